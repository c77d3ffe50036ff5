/*
 * Builds a ComponentDoc from the text of a component's Luau source by matching lines and scanning
 * characters; it has no full parser behind it. extract_component_doc drives the work in separate
 * passes over the same lines, each pass filling its own part of the result. For the public and
 * private tables, find_table_body cuts out the body, parse_table_fields splits it into name and
 * value pairs, and describe_field_value turns a value into a type and a default. The bracket-aware
 * scanners each start a fresh LiteralSkipper, so commas and brackets inside strings do not count.
 * Nothing is kept between calls.
 */
#include "vorn_vfs/component_docs.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "text_util.hpp"
#include "vorn_fs/path.hpp"

namespace vorn::vfs {
namespace {

using fs::ends_with;
using fs::starts_with;

// extract_component_doc compares these with the whole name after "function ", case included. The
// array size must follow the list: a smaller one fails to compile, a larger one leaves empty
// entries that would match a function line with no name.
constexpr std::array<std::string_view, 11> kLifecycleCallbacks = {
    "awake",    "start",     "update",    "fixedUpdate", "editorUpdate", "onPropertyChange",
    "onEnable", "onDisable", "onDestroy", "onCallback",  "onError",
};

// Lets find_table_body tell a whole key from the start of a longer word: with the key "public", a
// match inside "publicity" is dropped because the next character is "i".
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters may be non-ASCII: any byte of a multi-byte sequence counts as one.
bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    // Digits may appear anywhere but first, so "slot2" passes, while "2slot" and a bracketed table
    // key such as "[1]" fail.
    if (!letter(text[0])) return false;
    for (char c : text) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent, and then
// requires the text to be used up. "-1.5e3", "5." and ".5" pass; ".", "1e" and "0x10" fail.
bool is_decimal_number(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // The count covers both sides of the point, so one digit on either side is enough, but a lone
    // sign or point is refused.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

// The value after a key on a line: an optional "=", then trimmed.
std::string_view value_after_key(std::string_view line, std::string_view key) {
    // The line must already start with the key, since its length is cut off unchecked.
    // "executionOrder = 5," gives "5,"; the trailing comma is left to the caller.
    std::string_view rest = trim_start(line.substr(key.size()));
    if (starts_with(rest, "=")) rest.remove_prefix(1);
    return trim(rest);
}

// Copies the text without its Luau comments, tracking quotes so that "--" inside a string
// survives. parse_table_fields needs this before it splits, because a comma or "=" in a comment
// would otherwise produce false entries.
std::string strip_comments(std::string_view body) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (quote) {
            out += c;
            // The escaped character is copied together with its backslash, so an escaped quote
            // does not end the string.
            if (c == '\\' && i + 1 < body.size()) {
                out += body[++i];
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            out += c;
            continue;
        }
        if (c == '-' && i + 1 < body.size() && body[i + 1] == '-') {
            std::size_t j = i + 2;
            if (j < body.size() && body[j] == '[') {
                std::size_t k = j + 1;
                while (k < body.size() && body[k] == '=')
                    ++k;
                if (k < body.size() && body[k] == '[') {
                    // The closing bracket must carry as many "=" as the opening one. For "--[==["
                    // at i = 0, j is 2 and k stops at 5, so k - j - 1 = 2 and the search is for
                    // "]==]".
                    const std::string close = "]" + std::string(k - j - 1, '=') + "]";
                    const auto end = body.find(close, k + 1);
                    const std::string_view inside =
                        body.substr(k + 1, end == std::string_view::npos ? std::string_view::npos
                                                                         : end - k - 1);
                    // A long comment that is not closed swallows the rest of the text, as does a
                    // line comment with no newline after it.
                    if (end == std::string_view::npos) return out;
                    for (char ch : inside) {
                        if (ch == '\n') out += '\n';
                    }
                    i = end + close.size() - 1;
                    continue;
                }
            }
            const auto nl = body.find('\n', i);
            if (nl == std::string_view::npos) return out;
            // Stops one short of the newline so that the loop's increment lands on it and it is
            // copied, keeping the next line apart from this one.
            i = nl - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// Steps over string literals in Luau source: code() is true when text[i] is code, false
// for a literal and its quotes; an escaped character is stepped over with its backslash.
class LiteralSkipper {
  public:
    // Must be called for each index in increasing order, because the open quote is remembered
    // between calls. It can move i forward itself, so callers pass their own loop variable and
    // read text[i] only after a true result.
    bool code(std::string_view text, std::size_t& i) {
        const char c = text[i];
        if (quote_) {
            if (c == '\\') {
                // On a backslash at the very end this moves i to text.size(), and the caller's
                // loop then goes one further, so loops have to test with "<" and not "!=".
                ++i;
            } else if (c == quote_) {
                quote_ = 0;
            }
            return false;
        }
        if (c == '"' || c == '\'') {
            quote_ = c;
            return false;
        }
        return true;
    }

  private:
    char quote_ = 0;
};

// The first argument inside the "(" at `open`, up to a comma or closing bracket at depth 0.
std::string_view first_argument(std::string_view text, std::size_t open) {
    // The scan starts after the opening bracket, so depth 0 means directly inside the call. For
    // "(f(1, 2), 3)" the first comma is at depth 1 and is passed over, giving "f(1, 2)". An
    // unclosed call yields everything that remains.
    int depth = 0;
    LiteralSkipper strings;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (!strings.code(text, i)) continue;
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return trim(text.substr(open + 1, i - open - 1));
            --depth;
        }
        if (c == ',' && depth == 0) return trim(text.substr(open + 1, i - open - 1));
    }
    return trim(text.substr(open + 1));
}

// The text between the "(" at `open` and its matching ")".
std::string_view argument_list(std::string_view text, std::size_t open) {
    // Unlike first_argument, this scan includes the opening bracket itself, so depth becomes 1 at
    // once and returns to 0 at its partner. The three bracket kinds share one counter.
    int depth = 0;
    LiteralSkipper strings;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (!strings.code(text, i)) continue;
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && --depth == 0)
            return text.substr(open + 1, i - open - 1);
    }
    return text.substr(open + 1);
}

// True when one of the top-level arguments of a "Field." call is exactly Serialized, in whatever
// position. "Field.number(5, Serialized)" qualifies; the same word nested in a table argument does
// not.
bool declared_serialized(std::string_view value) {
    if (!starts_with(value, "Field.")) return false;
    const auto open = value.find('(');
    if (open == std::string_view::npos) return false;
    for (const auto& arg : split_top_level_commas(argument_list(value, open))) {
        if (arg == "Serialized") return true;
    }
    return false;
}

}  // namespace

// Judges mostly by the first character, without checking that the literal is complete. Anything
// unrecognised, including nil, a variable or a call, becomes "any".
std::string infer_literal_type(std::string_view value) {
    if (value == "true" || value == "false") return "boolean";
    if (starts_with(value, "\"") || starts_with(value, "'")) return "string";
    if (starts_with(value, "{")) return "table";
    if (value != "nil" && is_decimal_number(value)) return "number";
    return "any";
}

// Returns the type first and the default second. "Field.number(5, Serialized)" has its bracket at
// 12, so the type is the 6 characters from offset 6, "number", and the default is "5". Other
// values keep their full text as the default and get an inferred type.
std::pair<std::string, std::string> describe_field_value(std::string_view value) {
    const auto open = value.find('(');
    if (starts_with(value, "Field.") && open != std::string_view::npos) {
        std::string type(trim(value.substr(6, open - 6)));
        if (type == "bool") type = "boolean";
        return {type, std::string(first_argument(value, open))};
    }
    return {infer_literal_type(value), std::string(value)};
}

// Pieces are trimmed and empty ones dropped, so a trailing comma adds nothing: "a, f(b, c)," gives
// "a" and "f(b, c)".
std::vector<std::string> split_top_level_commas(std::string_view text) {
    std::vector<std::string> out;
    int depth = 0;
    LiteralSkipper strings;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        const std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!strings.code(text, i)) continue;
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            take(i);
            start = i + 1;
        }
    }
    // The last piece has no comma after it and has to be taken by hand.
    take(text.size());
    return out;
}

// Collects the contents of quoted strings and ignores all text between them, which is why callers
// can pass a list with its braces and commas. Empty strings are left out, and a quote with no
// partner ends the search.
std::vector<std::string> quoted_strings(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '"' && c != '\'') {
            ++i;
            continue;
        }
        const auto close = text.find(c, i + 1);
        if (close == std::string_view::npos) break;
        if (close > i + 1) out.emplace_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return out;
}

std::string header_description(std::string_view source) {
    std::vector<std::string> texts;
    bool started = false;
    for (std::string_view raw : split_lines(source)) {
        const std::string_view line = trim(raw);
        // Blank lines and directive or annotation lines are passed over wherever they occur in the
        // header, so they do not end it.
        if (line.empty() || starts_with(line, "--!") || starts_with(line, "---@")) continue;
        if (starts_with(line, "-- ")) {
            const std::string_view text = line.substr(3);
            // A first comment line that is short and does not end in "." or ":" is taken as a
            // title and left out. "-- Door" is dropped, whereas "-- Opens a door." is kept. The
            // limit of 39 counts bytes, and later lines are kept whatever their length.
            if (started || text.size() > 39 || ends_with(text, ".") || ends_with(text, ":"))
                texts.emplace_back(text);
            started = true;
        } else if (line == "--") {
            // A bare "--" becomes an empty line between paragraphs, but not before the first text
            // line; those left at the end are removed below.
            if (started) texts.emplace_back();
        } else {
            break;
        }
    }
    while (!texts.empty() && texts.back().empty())
        texts.pop_back();
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        out += texts[i];
    }
    return out;
}

// Tries each occurrence of the key until one is first on its line, is a whole word and is followed
// by a single "=" and "{". The result excludes the outer braces but still holds any comments,
// which parse_table_fields removes.
std::optional<std::string> find_table_body(std::string_view source, std::string_view key) {
    std::size_t from = 0;
    while (true) {
        const auto at = source.find(key, from);
        if (at == std::string_view::npos || key.empty()) return std::nullopt;
        from = at + 1;
        // Finds the start of the line holding the match. A match at 0 has no character before it
        // and is handled apart, since at - 1 would wrap around.
        const auto line_start = source.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t begin =
            (line_start == std::string_view::npos || at == 0) ? 0 : line_start + 1;
        if (!trim(source.substr(begin, at - begin)).empty()) continue;
        std::size_t i = at + key.size();
        if (i < source.size() && is_word_char(source[i])) continue;
        while (i < source.size() && is_blank(source[i]))
            ++i;
        if (i >= source.size() || source[i] != '=' ||
            (i + 1 < source.size() && source[i + 1] == '='))
            continue;
        ++i;
        while (i < source.size() && is_blank(source[i]))
            ++i;
        if (i >= source.size() || source[i] != '{') continue;
        std::string body;
        int depth = 1;
        char quote = 0;
        for (++i; i < source.size(); ++i) {
            const char c = source[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
            body += c;
        }
        return body;
    }
}

// Keeps entries of the form name = value and skips positional items, bracketed keys and functions.
// "speed = 5, [1] = 2, onHit = function() end" yields just speed with "5".
std::vector<std::pair<std::string, std::string>> parse_table_fields(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : split_top_level_commas(strip_comments(body))) {
        int depth = 0;
        LiteralSkipper strings;
        std::optional<std::size_t> eq;
        for (std::size_t i = 0; i < entry.size() && !eq; ++i) {
            if (!strings.code(entry, i)) continue;
            const char c = entry[i];
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            if (c != '=' || depth != 0) continue;
            // Comparison operators also contain "=", so "==" is stepped over as a pair here and
            // "<=", ">=" and "~=" are recognised by the character before.
            if (i + 1 < entry.size() && entry[i + 1] == '=') {
                ++i;
                continue;
            }
            if (i > 0 && (entry[i - 1] == '<' || entry[i - 1] == '>' || entry[i - 1] == '~' ||
                          entry[i - 1] == '='))
                continue;
            eq = i;
        }
        if (!eq) continue;
        const std::string_view name = trim(std::string_view(entry).substr(0, *eq));
        const std::string_view value = trim(std::string_view(entry).substr(*eq + 1));
        if (!is_identifier(name) || starts_with(value, "function")) continue;
        out.emplace_back(std::string(name), std::string(value));
    }
    return out;
}

ComponentDoc extract_component_doc(std::string_view name, std::string_view source) {
    ComponentDoc doc;
    doc.name = std::string(name);
    doc.description = header_description(source);
    const auto lines = split_lines(source);

    // Counts open blocks so that assignments inside functions and loops are not reported as
    // fields. An "if" counts when "then" ends the line; a one-line "if ... then ... end" has no
    // separate "end" line to undo it.
    std::int64_t depth = 0;
    for (std::string_view raw : lines) {
        const std::string_view line = trim(raw);
        if (starts_with(line, "function ") || line == "do" ||
            (starts_with(line, "if ") && ends_with(line, " then")) ||
            (starts_with(line, "for ") && contains(line, " do")) ||
            (starts_with(line, "while ") && ends_with(line, " do")) ||
            starts_with(line, "repeat")) {
            ++depth;
        }
        if (depth == 0 && starts_with(line, "public.")) {
            const std::string_view rest = line.substr(7);
            const auto eq = rest.find('=');
            if (!starts_with(rest, "function") && !contains(rest, "function(") &&
                eq != std::string_view::npos) {
                const std::string_view field = trim(rest.substr(0, eq));
                std::string_view value = rest.substr(eq + 1);
                // The trailing comment goes before the type is inferred: "public.speed = 5 --
                // fast" must give "5" and "number", whereas the uncut text would give "any".
                if (const auto comment = value.find("--"); comment != std::string_view::npos)
                    value = value.substr(0, comment);
                value = trim(value);
                if (!field.empty())
                    doc.public_fields.push_back(
                        {std::string(field), std::string(value), infer_literal_type(value)});
            }
        }
        if (line == "end" || starts_with(line, "until ")) {
            depth = std::max<std::int64_t>(depth - 1, std::numeric_limits<std::int32_t>::min());
        }
    }

    // Table entries follow the "public.name = value" fields found above. The two sources are not
    // merged, so a name present in both is listed twice.
    if (auto body = find_table_body(source, "public")) {
        for (auto& [field, value] : parse_table_fields(*body)) {
            auto [type, def] = describe_field_value(value);
            doc.public_fields.push_back({field, def, type});
        }
    }
    if (auto body = find_table_body(source, "private")) {
        for (auto& [field, value] : parse_table_fields(*body)) {
            auto [type, def] = describe_field_value(value);
            doc.private_fields.push_back({field, def, type, declared_serialized(value)});
        }
    }

    for (std::string_view raw : lines) {
        const std::string_view line = trim(raw);
        if (starts_with(line, "function public.")) {
            std::string_view rest = line.substr(16);
            while (ends_with(rest, ")"))
                rest.remove_suffix(1);
            const std::string_view fname = trim(rest.substr(0, rest.find('(')));
            if (!fname.empty())
                doc.public_functions.push_back({std::string(fname), std::string(rest) + ")"});
        }
        if (starts_with(line, "function ")) {
            const std::string_view rest = line.substr(9);
            const auto paren = rest.find('(');
            const std::string_view fname = trim(rest.substr(0, paren));
            for (std::string_view callback : kLifecycleCallbacks) {
                // A "function public.start()" line also reaches this loop, but its name is then
                // "public.start", which matches no callback.
                if (fname != callback) continue;
                std::string_view after =
                    paren == std::string_view::npos ? std::string_view{} : rest.substr(paren);
                while (!after.empty() && is_blank(after.back()))
                    after.remove_suffix(1);
                doc.lifecycle_callbacks.push_back(
                    {std::string(fname), std::string(fname) + std::string(after)});
            }
        }
    }

    // Declaration block: execution order and bindings.
    bool in_declare = false, order_seen = false, bindings_done = false;
    std::optional<std::string> bindings;
    for (std::string_view raw : lines) {
        const std::string_view line = trim(raw);
        if (!in_declare) {
            in_declare = starts_with(line, "declare {") || starts_with(line, "declare{");
            continue;
        }
        // Has to come before the test for a lone "}", because while a bindings list is open that
        // brace closes the list and not the declare block.
        if (bindings && !bindings_done) {
            *bindings += " ";
            *bindings += line;
            bindings_done = contains(line, "}");
            continue;
        }
        if (line == "}") {
            in_declare = false;
            continue;
        }
        if (!order_seen && starts_with(line, "executionOrder")) {
            // Set even if the number turns out to be unusable, so a later executionOrder line is
            // not consulted.
            order_seen = true;
            std::string_view value = value_after_key(line, "executionOrder");
            while (ends_with(value, ","))
                value.remove_suffix(1);
            std::int32_t order = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), order);
            // The whole value must be an integer that fits 32 bits. "-10," is accepted after its
            // comma is removed; "1.5" stops at the point and an overflow sets ec, and both leave
            // execution_order as it was.
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
                doc.execution_order = order;
        }
        if (!bindings && starts_with(line, "bindings")) {
            const std::string_view value = value_after_key(line, "bindings");
            if (starts_with(value, "{")) {
                bindings = std::string(value);
                bindings_done = contains(value, "}");
            }
        }
    }
    if (bindings) doc.bindings = quoted_strings(*bindings);

    // Sync block.
    bool in_sync = false, keyed = false;
    std::int64_t braces = 0;
    std::string properties, functions, loose;
    std::string* continuing = nullptr;
    auto balance = [](std::string_view s) {
        std::int64_t n = 0;
        for (char c : s)
            n += c == '{' ? 1 : c == '}' ? -1 : 0;
        return n;
    };
    for (std::string_view raw : lines) {
        const std::string_view line = trim(raw);
        if (!in_sync) {
            if (starts_with(line, "sync {") || starts_with(line, "sync{")) {
                in_sync = true;
                // The opening line counts too, so "sync {" starts at 1, and a nested "properties =
                // {" raises it to 2 until its own brace closes.
                braces = balance(line);
            }
            continue;
        }
        braces += balance(line);
        // Tested before anything is collected, so text on the line that closes the block is
        // ignored.
        if (braces < 1) {
            in_sync = false;
            continue;
        }
        if (continuing) {
            *continuing += " ";
            *continuing += line;
            if (contains(line, "}")) continuing = nullptr;
            continue;
        }
        std::string* target = nullptr;
        std::string_view value;
        if (starts_with(line, "properties")) {
            value = value_after_key(line, "properties");
            if (starts_with(value, "{")) target = &properties;
        } else if (starts_with(line, "functions")) {
            value = value_after_key(line, "functions");
            if (starts_with(value, "{")) target = &functions;
        }
        if (target) {
            keyed = true;
            *target = std::string(value);
            if (!contains(value, "}")) continuing = target;
        } else if (!line.empty() && !starts_with(line, "--")) {
            // Text outside the two keyed lists is kept in case the block is a plain list of names.
            // Comment lines are excluded so that quoted words in them are not taken for
            // properties.
            loose += " ";
            loose += line;
        }
    }
    // One keyed list of either kind is enough to discard the loose text. A block with just
    // "functions = {...}" therefore reports no properties.
    doc.sync_properties = quoted_strings(keyed ? properties : loose);
    doc.sync_functions = quoted_strings(functions);
    return doc;
}

}  // namespace vorn::vfs
