/*
 * Parses Luau literals out of source text and turns the result into JSON text. Values and tables
 * parse each other recursively, passing a depth count that ends the descent. Each parser treats
 * its input as starting at offset zero and reports how many characters it consumed, so the caller
 * must add that count to its own position. An expression that is not a literal is stepped over and
 * returned without a decoded value.
 */
#include "vorn_vfs/luau_value.hpp"

#include <cctype>
#include <cstdlib>

#include "json_reader.hpp"

namespace vorn::vfs {
namespace {

bool is_name_start(char c) {
    // The cast matters: a byte above 127 can be a negative char, and std::isalpha is undefined for
    // negative values other than EOF.
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Decimal floating-point only: hexadecimal and digit separators are not numbers here.
std::optional<double> decimal_number(std::string_view token) {
    // The grammar is checked by hand because std::strtod would accept hexadecimal and stop quietly
    // at trailing characters. `1_000` fails the full-length test with `i` at 1, `.` and `1e` fail
    // for want of digits, while `1.` and `.5` pass.
    std::string_view body = token;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (iequals(body, "inf") || iequals(body, "infinity") || iequals(body, "nan")) {
        return std::strtod(std::string(token).c_str(), nullptr);
    }
    std::size_t i = 0, digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    return std::strtod(std::string(token).c_str(), nullptr);
}

std::optional<ParsedLuauValue> parse_table_at(std::string_view text, int depth);

// Leading trivia is skipped but counted in `consumed`. The result is empty for blank input, an
// unclosed or line-broken string, or a failed table; a bare expression does not fail here, even
// when its token is empty.
std::optional<ParsedLuauValue> parse_value_at(std::string_view text, int depth) {
    const std::size_t start = skip_luau_trivia(text);
    if (start >= text.size()) return std::nullopt;
    const char first = text[start];
    if (first == '"' || first == '\'') {
        LuauValue value;
        value.kind = LuauValue::Kind::String;
        for (std::size_t i = start + 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 >= text.size()) return std::nullopt;
                value.text.push_back(text[++i]);
            } else if (c == '\n') {
                return std::nullopt;
            } else if (c == first) {
                return ParsedLuauValue{std::move(value), i + 1};
            } else {
                value.text.push_back(c);
            }
        }
        return std::nullopt;
    }
    if (first == '{') {
        auto table = parse_table_at(text.substr(start), depth);
        if (!table) return std::nullopt;
        // The table parser counted from its own brace, so the skipped trivia is added to make the
        // offset relative to `text`.
        table->consumed += start;
        return table;
    }
    // A bare expression runs to the first separator or closing bracket outside its own brackets,
    // and that character is left for the caller. In `Vector3.new(1, 2), x` the inner comma is seen
    // at nesting 1, so the scan stops at index 17.
    int nesting = 0;
    std::size_t i = start;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            // Brackets and commas inside quotes must not count. A backslash steps over two
            // characters, which can carry `i` past the end, hence the clamp before the substring
            // is taken.
            while (i < text.size() && text[i] != c)
                i += text[i] == '\\' ? 2 : 1;
            if (i >= text.size()) {
                i = text.size();
                break;
            }
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++nesting;
        } else if (c == ')' || c == ']' || c == '}') {
            if (nesting == 0) break;
            --nesting;
        } else if ((c == ',' || c == ';') && nesting == 0) {
            break;
        }
    }
    const std::string_view token = trim_ws(text.substr(start, i - start));
    LuauValue value;
    if (token == "true" || token == "false") {
        value.kind = LuauValue::Kind::Bool;
        value.boolean = token == "true";
    } else if (auto number = decimal_number(token)) {
        value.kind = LuauValue::Kind::Number;
        value.number = *number;
    }
    return ParsedLuauValue{std::move(value), i};
}

// Expects the opening brace at index 0 and returns `consumed` just past the matching closing one.
// The outermost table has depth 0, so a limit of L accepts L - 1 nested levels.
std::optional<ParsedLuauValue> parse_table_at(std::string_view text, int depth) {
    if (text.empty() || text.front() != '{') return std::nullopt;
    // A hostile source must not be able to exhaust the stack.
    if (depth + 1 >= kLuauTableDepthLimit) return std::nullopt;
    std::vector<LuauValue> items;
    std::vector<LuauField> fields;
    std::size_t pos = 1;
    while (true) {
        pos += skip_luau_trivia(text.substr(pos));
        if (pos >= text.size()) return std::nullopt;
        const char c = text[pos];
        if (c == ',' || c == ';') {
            ++pos;
            continue;
        }
        if (c == '}') {
            LuauValue value;
            // One named field makes the result a Table, and positional items gathered beside it
            // are not carried over. Without fields it is an Array, so `{}` becomes an empty array.
            if (!fields.empty()) {
                value.kind = LuauValue::Kind::Table;
                value.fields = std::move(fields);
            } else {
                value.kind = LuauValue::Kind::Array;
                value.items = std::move(items);
            }
            return ParsedLuauValue{std::move(value), pos + 1};
        }
        if (is_name_start(c)) {
            std::size_t end = pos;
            while (end < text.size() && is_name_char(text[end]))
                ++end;
            // A name is a key only when a single `=` follows; `a == b` is an expression and goes
            // to the positional branch.
            const std::size_t eq = end + skip_luau_trivia(text.substr(end));
            if (eq < text.size() && text[eq] == '=' &&
                !(eq + 1 < text.size() && text[eq + 1] == '=')) {
                auto parsed = parse_value_at(text.substr(eq + 1), depth + 1);
                if (!parsed) return std::nullopt;
                fields.push_back(
                    LuauField{std::string(text.substr(pos, end - pos)), std::move(parsed->value)});
                // For `{a = 5}`, `eq` is 3, the value parser consumes 2 characters from index 4,
                // and `pos` lands on the brace at 6.
                pos = eq + 1 + parsed->consumed;
                continue;
            }
        }
        auto parsed = parse_value_at(text.substr(pos), depth + 1);
        if (!parsed) return std::nullopt;
        items.push_back(std::move(parsed->value));
        pos += parsed->consumed;
        // A stray `)` or `]` stops the value parser with nothing consumed; without this test the
        // loop would not advance.
        if (parsed->consumed == 0) return std::nullopt;
    }
}

// Conversion is all or nothing: one element of kind Other, however deep, empties the result for
// the whole value.
std::optional<detail::Json> to_json(const LuauValue& value) {
    switch (value.kind) {
        case LuauValue::Kind::String:
            return detail::Json(value.text);
        case LuauValue::Kind::Number:
            return detail::Json(value.number);
        case LuauValue::Kind::Bool:
            return detail::Json(value.boolean);
        case LuauValue::Kind::Array: {
            detail::Json out = detail::Json::array();
            for (const auto& item : value.items) {
                auto converted = to_json(item);
                if (!converted) return std::nullopt;
                out.push_back(std::move(*converted));
            }
            return out;
        }
        case LuauValue::Kind::Table: {
            detail::Json out = detail::Json::object();
            for (const auto& [key, item] : value.fields) {
                auto converted = to_json(item);
                if (!converted) return std::nullopt;
                // Assigning by key means a repeated field keeps its last value.
                out[key] = std::move(*converted);
            }
            return out;
        }
        case LuauValue::Kind::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Returns the offset of the first character that is neither blank nor in a `--` comment, or the
// text's length if there is none.
std::size_t skip_luau_trivia(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else {
            break;
        }
    }
    return i;
}

std::optional<ParsedLuauValue> parse_luau_value(std::string_view text) {
    return parse_value_at(text, 0);
}
// No leading trivia is skipped here, so the first character must be the brace.
std::optional<ParsedLuauValue> parse_luau_table(std::string_view text) {
    return parse_table_at(text, 0);
}

std::optional<std::string> luau_value_to_json_text(const LuauValue& value) {
    auto json = to_json(value);
    if (!json) return std::nullopt;
    // Indent -1 gives compact output. The replace handler substitutes invalid UTF-8, where the
    // default handler would throw.
    return json->dump(-1, ' ', false, detail::Json::error_handler_t::replace);
}

}  // namespace vorn::vfs
