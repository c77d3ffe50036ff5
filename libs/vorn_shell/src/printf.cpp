// printf: formats its values under a format string. It never fails: a malformed piece prints
// literally and an unusable value reads as 0 or the empty text.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Bounds that keep one conversion (a huge width or precision) from allocating without limit.
constexpr std::uint64_t kMaxWidth = 1u << 20;
constexpr std::uint64_t kMaxPrecision = 65'535;

std::int64_t integer_value(const std::string& text) {
    std::int64_t value = 0;
    return parse_i64(text, value) ? value : 0;
}

double float_value(const std::string& text) {
    std::string_view t = text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 0;
    return value;
}

// One escape of the format starting at text[i] == '\\'; how many characters it used (0: none,
// print the backslash and what follows as they are).
std::size_t decode_escape(std::string_view text, std::size_t i, std::string& out) {
    const char c = text[i + 1];
    static constexpr std::string_view kSimple = "\\abfnrtv";
    static constexpr std::string_view kCodes = "\\\a\b\f\n\r\t\v";
    if (auto at = kSimple.find(c); at != std::string_view::npos) {
        out.push_back(kCodes[at]);
        return 2;
    }
    if (c < '0' || c > '7') return 0;
    int code = 0;
    std::size_t n = 0;
    while (n < 3 && i + 1 + n < text.size() && text[i + 1 + n] >= '0' && text[i + 1 + n] <= '7')
        code = code * 8 + (text[i + 1 + n++] - '0');
    out.push_back(static_cast<char>(code & 0xff));
    return 1 + n;
}

struct Spec {
    bool left = false, zero = false, plus = false, space = false;
    std::optional<std::uint64_t> width, precision;
    char conversion = 0;
};

std::string sign_prefix(std::string text, bool negative, const Spec& spec) {
    if (negative || starts_with(text, "-")) return text;
    if (spec.plus) return "+" + text;
    if (spec.space) return " " + text;
    return text;
}

std::string float_text(double v, const Spec& spec) {
    const char conv = spec.conversion;
    const bool upper = conv == 'E' || conv == 'G';
    std::string text;
    if (std::isnan(v)) {
        text = upper ? "NAN" : "NaN";
    } else if (std::isinf(v)) {
        text = std::string(v < 0 ? "-" : "") + (upper ? "INF" : "inf");
    } else if (conv == 'g' || conv == 'G') {
        char buffer[400];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
        text = ec == std::errc() ? std::string(buffer, end) : std::string();
    } else {
        const int precision = static_cast<int>(std::min(spec.precision.value_or(6), kMaxPrecision));
        const char* form = conv == 'e' || conv == 'E' ? "%.*e" : "%.*f";
        const int size = std::snprintf(nullptr, 0, form, precision, v);
        text.resize(static_cast<std::size_t>(std::max(size, 0)) + 1);
        std::snprintf(text.data(), text.size(), form, precision, v);
        text.pop_back();
        if (conv == 'E')
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return c == 'e' ? 'E' : c; });
    }
    return sign_prefix(std::move(text), std::signbit(v) && !std::isnan(v), spec);
}

std::string convert(const Spec& spec, const std::string& value) {
    const char conv = spec.conversion;
    if (conv == 'd' || conv == 'i') {
        const std::int64_t v = integer_value(value);
        return sign_prefix(std::to_string(v), v < 0, spec);
    }
    if (conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X') {
        const auto bits = static_cast<std::uint64_t>(integer_value(value));
        char buffer[32];
        const int base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bits, base);
        std::string text(buffer, end);
        if (conv == 'X')
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return c >= 'a' && c <= 'f' ? char(c - 32) : c; });
        return text;
    }
    if (conv == 'c') return std::string(value.substr(0, char_offset(value, 1)));
    if (conv == 's')
        return std::string(spec.precision ? value.substr(0, char_offset(value, *spec.precision))
                                          : value);
    return float_text(float_value(value), spec);
}

std::string fill(std::string text, const Spec& spec) {
    const std::size_t count = char_count(text);
    if (!spec.width || count >= *spec.width) return text;
    const std::size_t pad = static_cast<std::size_t>(*spec.width) - count;
    if (spec.left) return text + std::string(pad, ' ');
    if (spec.zero && spec.conversion != 'c' && spec.conversion != 's') {
        const bool signed_text =
            !text.empty() && (text[0] == '+' || text[0] == '-' || text[0] == ' ');
        text.insert(signed_text ? 1 : 0, pad, '0');
        return text;
    }
    return std::string(pad, ' ') + text;
}

}  // namespace

ShellResult printf_builtin(const Words& args) {
    if (args.empty()) return {};
    const std::string_view format = args[0];
    std::size_t next = 1;
    auto take = [&]() -> std::string { return next < args.size() ? args[next++] : std::string(); };
    std::string out;
    while (true) {
        const std::size_t pass_start = next;
        for (std::size_t i = 0; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '\\' && i + 1 < format.size()) {
                if (const std::size_t used = decode_escape(format, i, out)) {
                    i += used - 1;
                } else {
                    out += format.substr(i, 2);
                    ++i;
                }
                continue;
            }
            if (c != '%' || i + 1 >= format.size()) {
                out.push_back(c);
                continue;
            }
            Spec spec;
            std::size_t j = i + 1;
            for (; j < format.size(); ++j) {
                const char f = format[j];
                if (f == '-')
                    spec.left = true;
                else if (f == '0')
                    spec.zero = true;
                else if (f == '+')
                    spec.plus = true;
                else if (f == ' ')
                    spec.space = true;
                else if (f != '#')
                    break;
            }
            auto digits = [&] {
                const std::size_t start = j;
                while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                    ++j;
                return format.substr(start, j - start);
            };
            if (j < format.size() && format[j] == '*') {
                ++j;
                spec.width = parse_unsigned(take());
            } else {
                spec.width = parse_unsigned(digits());
            }
            if (j < format.size() && format[j] == '.') {
                ++j;
                if (j < format.size() && format[j] == '*') {
                    ++j;
                    spec.precision = parse_unsigned(take());
                } else {
                    spec.precision = parse_unsigned(digits()).value_or(0);
                }
            }
            if (spec.width && *spec.width > kMaxWidth) spec.width = kMaxWidth;
            static constexpr std::string_view kConversions = "diuoxXcseEfFgG%";
            if (j >= format.size() || kConversions.find(format[j]) == std::string_view::npos) {
                out += format.substr(i, 2);
                ++i;
                continue;
            }
            spec.conversion = format[j];
            i = j;
            if (spec.conversion == '%') {
                out.push_back('%');
                continue;
            }
            out += fill(convert(spec, take()), spec);
        }
        if (next == pass_start || next >= args.size()) break;
    }
    return ShellResult::success(out);
}

}  // namespace vorn::shell
