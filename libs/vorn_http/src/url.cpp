// The addresses the engine posts to come from other parties' replies: read strictly.
#include <cctype>

#include "vorn_http/http.hpp"

namespace vorn::http {

vorn::Result<Url> parse_url(std::string_view url) {
    Url out;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return vorn::err("not an http(s) address: " + std::string(url));
    out.scheme = std::string(url.substr(0, scheme_end));
    for (char& c : out.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.scheme != "http" && out.scheme != "https")
        return vorn::err("not an http(s) address: " + std::string(url));
    std::string_view rest = url.substr(scheme_end + 3);
    const auto path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    out.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
    if (out.target.front() != '/') out.target.insert(out.target.begin(), '/');
    if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
    if (authority.find('@') != std::string_view::npos)
        return vorn::err("an address with credentials is refused: " + std::string(url));
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return vorn::err("bad address: " + std::string(url));
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return vorn::err("bad address: " + std::string(url));
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return vorn::err("no host in address: " + std::string(url));
    out.host = std::string(host);
    for (char& c : out.host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.port = port.empty() ? (out.scheme == "https" ? "443" : "80") : std::string(port);
    for (char c : out.port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return vorn::err("bad port in address: " + std::string(url));
    return out;
}

std::string origin(const Url& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return url.scheme + "://" + (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
}

bool is_loopback(const Url& url) {
    return url.host == "127.0.0.1" || url.host == "::1" || url.host == "localhost";
}

std::string escape_path_segment(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace vorn::http
