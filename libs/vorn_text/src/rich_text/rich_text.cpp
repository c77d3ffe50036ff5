#include "vorn_text/text_style.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vorn::text {
namespace {

// One open tag; it sets at most one of the style fields.
struct RichTextTag {
    std::string name;
    TextSpan style;
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<float> read_float(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

RichTextTag open_tag(std::string name, const std::optional<std::string>& value) {
    RichTextTag tag{std::move(name), {}};
    const std::string& n = tag.name;
    TextSpan& s = tag.style;
    if (n == "color" || n == "c") {
        if (value) s.color = parse_text_color(*value);
    } else if (n == "size" || n == "s") {
        if (value) s.size = read_float(*value);
    } else if (n == "b" || n == "bold") {
        s.weight = 700;
    } else if (n == "i" || n == "italic") {
        s.italic = true;
    } else if (n == "weight" || n == "w") {
        if (value) s.weight = parse_font_weight(*value);
    } else if (n == "font" || n == "f") {
        if (value) s.font_family = *value;
    } else if (n == "alpha" || n == "a") {
        if (value)
            if (auto alpha = read_float(*value)) s.alpha = std::clamp(*alpha, 0.0f, 1.0f);
    }
    return tag;
}

// Bottom to top, higher entries overriding lower ones; a colour drops an alpha from below.
TextSpan resolve_span_style(const std::vector<RichTextTag>& stack, std::string text) {
    TextSpan span;
    for (const auto& tag : stack) {
        const TextSpan& s = tag.style;
        if (s.color) {
            span.color = s.color;
            span.alpha.reset();
        }
        if (s.alpha) span.alpha = s.alpha;
        if (s.size) span.size = s.size;
        if (s.weight) span.weight = s.weight;
        if (s.italic) span.italic = s.italic;
        if (s.font_family) span.font_family = s.font_family;
    }
    span.text = std::move(text);
    return span;
}

}  // namespace

std::vector<TextSpan> parse_rich_text(std::string_view input) {
    std::vector<TextSpan> spans;
    std::vector<RichTextTag> stack;
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        spans.push_back(resolve_span_style(stack, std::move(pending)));
        pending.clear();
    };
    std::size_t i = 0;
    while (i < input.size()) {
        if (input[i] != '<') {
            pending.push_back(input[i++]);
            continue;
        }
        const std::size_t close = input.find('>', i + 1);
        if (close == std::string_view::npos) {
            pending.push_back(input[i++]);
            continue;
        }
        std::string_view content = input.substr(i + 1, close - i - 1);
        const bool closing = !content.empty() && content.front() == '/';
        if (closing) content.remove_prefix(1);
        std::string_view name_part = content;
        std::optional<std::string> value;
        if (const auto eq = content.find('='); eq != std::string_view::npos) {
            name_part = content.substr(0, eq);
            value = std::string(trim(content.substr(eq + 1)));
        }
        std::string name(trim(name_part));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.empty()) {
            pending.push_back(input[i++]);
            continue;
        }
        i = close + 1;
        flush();
        if (closing) {
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (it->name == name) {
                    stack.erase(std::next(it).base());
                    break;
                }
            }
        } else {
            stack.push_back(open_tag(std::move(name), value));
        }
    }
    flush();
    if (spans.empty()) spans.emplace_back();
    return spans;
}

}  // namespace vorn::text
