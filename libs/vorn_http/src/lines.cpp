// Lines of a streamed body, as server-sent events carry them. The bytes come from a service
// over the network: every line is made valid UTF-8 and none grows without bound.
#include "vorn_http/http.hpp"

namespace vorn::http {

namespace {

// The length of the valid UTF-8 sequence at the start of the bytes, 0 when none is.
std::size_t valid_sequence(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    char32_t cp = 0;
    if ((c >> 5) == 6) {
        n = 2;
        cp = c & 0x1f;
    } else if ((c >> 4) == 14) {
        n = 3;
        cp = c & 0x0f;
    } else if ((c >> 3) == 30) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; k++) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t n = valid_sequence(bytes);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

vorn::Result<std::vector<std::string>> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    // a line feed never occurs inside a multi-byte sequence, so splitting before decoding
    // keeps characters whole across pieces
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const auto take = end == std::string_view::npos ? bytes.size() : end;
        if (pending_.size() + take > max_line_) {
            pending_.clear();
            return vorn::make_error("a line passed the limit of " + std::to_string(max_line_) +
                                    " bytes");
        }
        pending_.append(bytes.substr(0, take));
        if (end == std::string_view::npos) break;
        lines.push_back(to_valid_utf8(pending_));
        pending_.clear();
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string_view> sse_data(std::string_view line) {
    line = trim_white_space(line);
    if (!line.starts_with("data:")) return std::nullopt;
    return trim_white_space(line.substr(5));
}

}  // namespace vorn::http
