#include "address.hpp"

#include <charconv>

namespace dbclient {

vorn::Result<ServiceAddress> parse_service_address(std::string_view uri) {
    const std::string_view blanks = " \t\r\n";
    auto first = uri.find_first_not_of(blanks);
    if (first == std::string_view::npos) return vorn::make_error("the service address is empty");
    uri = uri.substr(first, uri.find_last_not_of(blanks) - first + 1);
    const std::string quoted = "'" + std::string(uri) + "'";

    ServiceAddress address;
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) {
        return vorn::make_error("service address " + quoted + " has no scheme");
    }
    std::string_view scheme = uri.substr(0, scheme_end);
    if (scheme == "ws" || scheme == "http") {
        address.tls = false;
        address.port = 80;
    } else if (scheme == "wss" || scheme == "https") {
        address.tls = true;
        address.port = 443;
    } else {
        return vorn::make_error("service address " + quoted +
                                " must begin with ws://, wss://, http:// or https://");
    }
    std::string_view rest = uri.substr(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
    if (!path.empty() && path.front() != '/') {
        return vorn::make_error("service address " + quoted + " carries a query or fragment");
    }
    if (path.find_first_of("?#") != std::string_view::npos) {
        return vorn::make_error("service address " + quoted + " carries a query or fragment");
    }
    if (authority.find('@') != std::string_view::npos) {
        return vorn::make_error("service address " + quoted + " carries user information");
    }

    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return vorn::make_error("service address " + quoted + " has an unclosed IPv6 host");
        }
        address.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return vorn::make_error("service address " + quoted + " has a malformed host");
            }
            port_text = after.substr(1);
            if (port_text.empty())
                return vorn::make_error("service address " + quoted + " has an empty port");
        }
    } else {
        auto colon = authority.rfind(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty())
                return vorn::make_error("service address " + quoted + " has an empty port");
        }
    }
    if (address.host.empty()) return vorn::make_error("service address " + quoted + " has no host");
    if (!port_text.empty()) {
        unsigned port = 0;
        auto [end, ec] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
            port > 65535) {
            return vorn::make_error("service address " + quoted + " has an invalid port");
        }
        address.port = static_cast<std::uint16_t>(port);
    }
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    address.base_path = std::string(path);
    return address;
}

std::string percent_encode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace dbclient
