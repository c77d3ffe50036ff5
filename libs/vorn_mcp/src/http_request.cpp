#include "vorn_mcp/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vorn::mcp {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool starts_with_lower(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

// Unsigned decimal with an optional leading "+"; nothing on anything else or on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split_lines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return lines;
}

// The value after the first colon of the first line named `name`; `seen_twice` is set when
// a later line carries the same name.
std::optional<std::string> header_value(const std::vector<std::string_view>& lines,
                                        std::string_view lower_name, bool& seen_twice) {
    std::optional<std::string> value;
    for (std::string_view line : lines) {
        if (!starts_with_lower(line, lower_name)) continue;
        if (line.size() == lower_name.size() || line[lower_name.size()] != ':') continue;
        if (value) {
            seen_twice = true;
            break;
        }
        value = std::string(trim(line.substr(lower_name.size() + 1)));
    }
    return value;
}

}  // namespace

std::size_t find_head_end(std::string_view buffer) {
    std::size_t at = buffer.find("\r\n\r\n");
    return at == std::string_view::npos ? at : at + 4;
}

std::optional<McpHttpRequest> parse_request_head(std::string_view raw_head) {
    const std::string head = replace_invalid_utf8(raw_head);
    const std::vector<std::string_view> lines = split_lines(head);
    if (lines.empty()) return std::nullopt;

    McpHttpRequest request;
    std::string_view first = lines.front();
    std::vector<std::string_view> words;
    while (words.size() < 2) {
        while (!first.empty() && is_space(first.front()))
            first.remove_prefix(1);
        if (first.empty()) break;
        std::size_t end = 0;
        while (end < first.size() && !is_space(first[end]))
            ++end;
        words.push_back(first.substr(0, end));
        first.remove_prefix(end);
    }
    if (words.size() < 2) return std::nullopt;
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);

    // The first content-length line decides, the request line included; its value is the text
    // between the line's first and second colon. A value that is no length leaves the body's
    // end unknown: reading it as empty would serve what the client did not send.
    for (std::string_view line : lines) {
        if (!starts_with_lower(line, "content-length:")) continue;
        std::string_view value = line.substr(line.find(':') + 1);
        value = value.substr(0, value.find(':'));
        if (auto length = parse_unsigned(trim(value)))
            request.content_length = *length;
        else
            request.framing_error = "Invalid Content-Length";
        break;
    }
    for (std::string_view line : lines) {
        if (!starts_with_lower(line, "x-vorn-actor:")) continue;
        std::string_view value = trim(line.substr(line.find(':') + 1));
        if (!value.empty()) request.actor = std::string(value);
        break;
    }

    // Header lines only: the request line is not a header.
    const std::vector<std::string_view> headers(lines.begin() + 1, lines.end());
    bool twice = false;
    request.host = header_value(headers, "host", twice);
    request.origin = header_value(headers, "origin", twice);
    request.authorization = header_value(headers, "authorization", twice);
    request.ide_authorization = header_value(headers, "x-claude-code-ide-authorization", twice);
    request.duplicated_access_header = twice;
    bool ignored = false;
    request.content_type = header_value(headers, "content-type", ignored);
    // Bodies are framed by their length only; a coded body would be read as its raw bytes.
    if (header_value(headers, "transfer-encoding", ignored))
        request.framing_error = "Transfer-Encoding is not supported; send Content-Length";
    return request;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < n) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The maximal valid prefix of a broken sequence is replaced by one U+FFFD.
        std::size_t taken = 1;
        bool valid = true;
        for (; taken < length; ++taken) {
            if (i + taken >= n) {
                valid = false;
                break;
            }
            const unsigned char c = byte(i + taken);
            const unsigned char lo = taken == 1 ? low : 0x80;
            const unsigned char hi = taken == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                valid = false;
                break;
            }
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            i += taken;
        }
    }
    return out;
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace vorn::mcp
