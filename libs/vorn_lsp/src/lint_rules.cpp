// The engine lints: textual checks line by line, no parser. Each is a pure function of the path
// and the text.

#include "typed_source_internal.hpp"
#include "vorn_lsp/lint.hpp"

#include <array>

namespace vorn::lsp {

using detail::starts_with;

namespace {

bool is_ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Diagnostic finding(const char* code, Severity severity, std::uint32_t line, std::size_t index,
                   std::string message) {
    Diagnostic d;
    d.code = code;
    d.severity = severity;
    d.line = line;
    d.col = static_cast<std::uint32_t>(index + 1);
    d.message = std::move(message);
    return d;
}

// The length of the code part and, when `blanked` is given, the code part with strings blanked.
std::size_t scan_code(std::string_view line, std::string* blanked) {
    bool in_string = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!in_string) {
            if (c == '"' || c == '\'') {
                in_string = true;
                quote = c;
                if (blanked) *blanked += ' ';
                continue;
            }
            if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') return i;
            if (blanked) *blanked += c;
            continue;
        }
        if (c == '\\') {
            if (blanked) *blanked += ' ';
            if (i + 1 < line.size()) {
                ++i;
                if (blanked) *blanked += ' ';
            }
            continue;
        }
        if (c == quote) in_string = false;
        if (blanked) *blanked += ' ';
    }
    return line.size();
}

std::vector<Diagnostic> divide_by_zero(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::string_view pattern : {std::string_view("/0"), std::string_view("/ 0")}) {
            for (std::size_t i = line.find(pattern); i != std::string::npos;
                 i = line.find(pattern, i + pattern.size())) {
                const std::size_t e = i + pattern.size();
                bool report;
                if (line.compare(e, 2, ".0") == 0 && line.size() >= e + 2) {
                    report = e + 2 >= line.size() || !is_digit(line[e + 2]);
                } else {
                    report = e >= line.size() || (!is_ident_byte(line[e]) && line[e] != '.');
                }
                if (report)
                    out.push_back(finding("engine-divide-by-zero", Severity::Warning, number, i,
                                          "Division by literal zero produces inf/nan in Luau. Add "
                                          "an explicit zero check."));
            }
        }
    }
    return out;
}

bool is_name_byte(char c) {
    return is_ident_byte(c) || c == '.' || c == ':';
}

std::vector<Diagnostic> compare_nan(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::string_view op : {std::string_view("=="), std::string_view("~=")}) {
            const std::string result = op == "==" ? "false" : "true";
            for (std::string_view nan : {" 0 / 0", " 0/0", " 0.0 / 0.0", " 0.0/0.0",
                                         " math.huge - math.huge", " math.huge-math.huge"}) {
                const std::size_t at = line.find(std::string(op) + std::string(nan));
                if (at == std::string::npos) continue;
                out.push_back(finding(
                    "engine-compare-nan", Severity::Warning, number, at,
                    "Comparison against literal NaN — `" + std::string(op) + " NaN` is always " +
                        result +
                        ", regardless of the LHS. Use the standard NaN check `x ~= x`, or guard "
                        "with `x == x` (true unless NaN)."));
            }
        }
        std::size_t i = 0;
        while (i < line.size()) {
            if (!is_ident_start(line[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < line.size() && is_ident_byte(line[j]))
                ++j;
            std::size_t s = i;
            while (s > 0 && (is_name_byte(line[s - 1]) || line[s - 1] == '_'))
                --s;
            const std::string_view name = std::string_view(line).substr(s, j - s);
            for (std::string_view op : {std::string_view("~="), std::string_view("==")}) {
                const std::string glue = " " + std::string(op) + " ";
                if (line.compare(j, glue.size(), glue) != 0) continue;
                std::size_t k = j + glue.size();
                while (k < line.size() && is_name_byte(line[k]))
                    ++k;
                if (std::string_view(line).substr(j + glue.size(), k - j - glue.size()) != name)
                    continue;
                const std::string n(name);
                const std::string result = op == "==" ? "true" : "false";
                out.push_back(finding(
                    "engine-compare-nan", Severity::Info, number, s,
                    "`" + n + " " + std::string(op) + " " + n + "` is always " + result +
                        " unless `" + n +
                        "` is NaN — the idiomatic NaN check. If that's intended, add a short "
                        "comment (e.g. `-- NaN guard`) so it doesn't read as a typo; if you meant "
                        "to compare two different values, that's the bug."));
            }
            i = j;
        }
    }
    return out;
}

std::vector<Diagnostic> empty_if_block(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    const std::vector<std::pair<std::uint32_t, std::string_view>> lines = numbered_lines(source);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view code = trim(strip_line_comment(lines[n].second));
        if (!starts_with(code, "if ")) continue;
        bool report = ends_with(code, " then end");
        if (!report && ends_with(code, " then")) {
            for (std::size_t m = n + 1; m < lines.size(); ++m) {
                if (is_blank_or_comment_line(lines[m].second)) continue;
                const std::string_view next = trim(lines[m].second);
                report = starts_with(next, "else") || next == "end";
                break;
            }
        }
        if (report)
            out.push_back(finding("engine-empty-if-block", Severity::Warning, lines[n].first,
                                  column_of(lines[n].second, "if ") - 1,
                                  "Empty `if` block — likely a forgotten placeholder."));
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::string_view>> numbered_lines(std::string_view text) {
    std::vector<std::pair<std::uint32_t, std::string_view>> out;
    std::uint32_t number = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(++number, line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string_view strip_line_comment(std::string_view line) {
    return line.substr(0, scan_code(line, nullptr));
}

std::string strip_strings_and_comments(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    scan_code(line, &out);
    return out;
}

bool is_blank_or_comment_line(std::string_view line) {
    const std::string_view rest = trim(line);
    return rest.empty() || starts_with(rest, "--");
}

std::uint32_t column_of(std::string_view line, std::string_view needle) {
    const std::size_t at = line.find(needle);
    return at == std::string_view::npos ? 1 : static_cast<std::uint32_t>(at + 1);
}

std::span<const EngineLintRule> engine_lints() {
    static constexpr std::array<EngineLintRule, 3> rules = {divide_by_zero, compare_nan,
                                                            empty_if_block};
    return rules;
}

}  // namespace vorn::lsp
