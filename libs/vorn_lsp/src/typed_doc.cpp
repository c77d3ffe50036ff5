/*
 * Writes Luau source that reports documentation and types at run time through `__typed_doc` and
 * `__typed_types`. Each call is wrapped in a test that the function exists, so the generated code
 * does nothing where it is not defined. Docs and type declarations arrive already parsed, while
 * the fields and types of globals are read here straight from the source text, by simple scans
 * that step over strings and comments where braces and commas matter.
 */
#include "typed_source_internal.hpp"

#include <algorithm>
#include <optional>

namespace vorn::lsp {

using detail::is_blank;
using detail::quote;
using detail::starts_with;
using detail::trim;
using detail::trim_start;

// The description fields, args and examples are always written. The optional ones are left out
// when unset, so the receiver finds nil there and not a made-up value.
std::string render_typed_doc(const TypedDoc& doc, std::string_view path,
                             std::string_view source_name) {
    std::string out = R"(if type(__typed_doc) == "function" then __typed_doc({)";
    out += "path=" + quote(path) + ", ";
    out += "source=" + quote(source_name) + ", ";
    out += "description=" + quote(doc.description) + ", ";
    out += "returns_desc=" + quote(doc.returns_desc) + ", ";
    if (doc.deprecated) out += "deprecated=" + quote(*doc.deprecated) + ", ";
    if (doc.hidden) out += "hidden=true, ";
    if (doc.returns_type) out += "returns_type=" + quote(*doc.returns_type) + ", ";
    out += "args={";
    for (std::size_t i = 0; i < doc.params.size(); ++i) {
        const TypedParam& p = doc.params[i];
        std::string_view desc;
        // Parameters set the order and the descriptions are looked up by name. The first match
        // wins, a parameter without one gets an empty description, and a description naming no
        // parameter is dropped.
        for (const ArgDoc& arg : doc.arg_docs) {
            if (arg.name == p.name) {
                desc = arg.desc;
                break;
            }
        }
        // The parentheses around the second part make it a std::string first; without them two C
        // string literals would be added, which does not compile.
        out += (i ? ", " : "") +
               ("{name=" + quote(p.name) + ", type=" + quote(p.type) + ", desc=" + quote(desc) +
                ", optional=" + (p.optional ? "true" : "false") + "}");
    }
    out += "}, examples={";
    for (std::size_t i = 0; i < doc.examples.size(); ++i)
        out += (i ? ", " : "") + quote(doc.examples[i]);
    out += "}";
    if (!doc.generics.empty()) {
        out += ", generics={";
        for (std::size_t i = 0; i < doc.generics.size(); ++i)
            out += (i ? ", " : "") + quote(doc.generics[i]);
        out += "}";
    }
    return out + "}) end";
}

// Removes one pair of parentheses, and only when it encloses the whole text: `(A | B)` becomes `A
// | B`, but `(A) | (B)` stays as it is, because its first parenthesis closes before the end.
std::string strip_wrapping_parens(std::string_view raw) {
    std::string_view text = trim(raw);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::string(text);
    std::size_t depth = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (depth == 0) {
                // The opening "(" closes here: it wraps the text only when this is the end.
                if (i + 1 == text.size()) return std::string(trim(text.substr(1, i - 1)));
                return std::string(text);
            }
            --depth;
        }
    }
    return std::string(text);
}

namespace detail {

// Puts all declarations of one source into a single call. `global` is written only when true,
// whereas `exported` and `generic` are always spelled out for each type.
std::string render_types_call(const std::vector<TypeDecl>& types, std::string_view source_name,
                              bool global_types) {
    std::string out = R"(if type(__typed_types) == "function" then __typed_types({)";
    out += "source=" + quote(source_name) + ", ";
    if (global_types) out += "global=true, ";
    out += "types={";
    for (std::size_t i = 0; i < types.size(); ++i) {
        const TypeDecl& d = types[i];
        out += (i ? ", " : "") + ("{name=" + quote(d.name) + ", definition=" + quote(d.definition) +
                                  ", exported=" + (d.exported ? "true" : "false") +
                                  ", generic=" + (d.generic ? "true" : "false") + "}");
    }
    return out + "}}) end";
}

namespace {

// From a quote at `at`: the offset after the same quote, a backslash escaping the next byte.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
    // Stepping over an escape can go beyond the end of the text, so an unclosed string gives
    // exactly text.size() and callers can use the result as an offset.
    char q = text[at];
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != q)
        i += text[i] == '\\' ? 2 : 1;
    return i < text.size() ? i + 1 : text.size();
}

std::size_t skip_line_comment(std::string_view text, std::size_t at) {
    std::size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
}

// The text between the braces of the first unindented "local M = {" (or "local M: T = {").
std::optional<std::string_view> module_table_body(std::string_view source) {
    // Works in two steps: find the line that opens the table, then match its braces. A declaration
    // without a brace on the same line is passed over, as in `local M = setmetatable({`. A type
    // annotation with no `=` on its line ends the search with none.
    std::size_t brace = std::string_view::npos;
    for (std::size_t from = 0; from < source.size() && brace == std::string_view::npos;) {
        std::size_t nl = source.find('\n', from);
        std::string_view line =
            source.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        std::size_t line_at = from;
        from = nl == std::string_view::npos ? source.size() : nl + 1;
        if (!starts_with(line, "local M")) continue;
        std::string_view rest = trim_start(line.substr(7));
        std::size_t eq = 0;
        if (starts_with(rest, ":")) {
            eq = rest.find('=');
            if (eq == std::string_view::npos) return std::nullopt;
        } else if (!starts_with(rest, "=")) {
            // Another name that merely starts with M, as in `local Map = {`, ends up here because
            // `ap` follows.
            continue;
        }
        std::string_view value = trim_start(rest.substr(eq + 1));
        if (!starts_with(value, "{")) continue;
        // value is the tail of line, so the difference in length is the brace's column: in `local
        // M = {` that is 11 - 1 = 10.
        brace = line_at + (line.size() - value.size());
    }
    if (brace == std::string_view::npos) return std::nullopt;

    // Starts on the opening brace, so the count is 1 before any closing one is met and cannot
    // wrap. Braces in strings and line comments are skipped; a table that never closes gives none.
    std::size_t depth = 0;
    for (std::size_t i = brace; i < source.size();) {
        char c = source[i];
        if (c == '-' && source.substr(i, 2) == "--") {
            i = skip_line_comment(source, i);
        } else if (c == '"' || c == '\'') {
            i = skip_quoted(source, i);
        } else {
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) return source.substr(brace + 1, i - brace - 1);
            ++i;
        }
    }
    return std::nullopt;
}

// Cuts at commas outside all brackets, so `a = f(1, 2) :: T, b = 3 :: U` gives two entries.
// Strings and comments stay in the pieces but their commas do not split. The pieces are views into
// body and live no longer than its text. A comma at the end adds no empty entry.
std::vector<std::string_view> split_entries(std::string_view body) {
    std::vector<std::string_view> out;
    std::size_t depth = 0;
    std::size_t piece = 0;
    for (std::size_t i = 0; i < body.size();) {
        char c = body[i];
        if (c == '-' && body.substr(i, 2) == "--") {
            i = skip_line_comment(body, i);
            continue;
        }
        if (c == '"' || c == '\'') {
            i = skip_quoted(body, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            out.push_back(body.substr(piece, i - piece));
            piece = i + 1;
        }
        ++i;
    }
    if (!trim(body.substr(piece)).empty()) out.push_back(body.substr(piece));
    return out;
}

// The key and type of an entry "key = value :: Type", after its leading comments.
std::optional<std::pair<std::string, std::string>> typed_entry(std::string_view entry) {
    // A comment written after an entry's comma lands at the front of the next entry, so leading
    // comments are removed before the key is read. One that never ends leaves no entry.
    entry = trim_start(entry);
    while (starts_with(entry, "--")) {
        std::size_t end = 0;
        if (starts_with(entry, "--[[")) {
            end = entry.find("]]", 4);
            if (end == std::string_view::npos) return std::nullopt;
            end += 2;
        } else {
            end = entry.find('\n');
            if (end == std::string_view::npos) return std::nullopt;
        }
        entry = trim_start(entry.substr(end));
    }
    entry = trim(entry);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trim(entry.substr(0, eq));
    // Keys in brackets, such as `["a b"]`, are not identifiers and are skipped, as are entries
    // without a cast.
    if (!is_identifier(key)) return std::nullopt;
    // The parentheses may be around the whole cast: `(5 :: number)` becomes `5 :: number`, and the
    // type is `number`. The type is unwrapped the same way, yet a function type like `(number) ->
    // ()` survives, since its first parenthesis closes early.
    std::string value = strip_wrapping_parens(entry.substr(eq + 1));
    std::size_t cast = value.find("::");
    if (cast == std::string::npos) return std::nullopt;
    std::string type = strip_wrapping_parens(std::string_view(value).substr(cast + 2));
    std::string_view t = trim(type);
    while (!t.empty() && t.back() == ',')
        t.remove_suffix(1);
    t = trim(t);
    if (t.empty()) return std::nullopt;
    return std::pair{std::string(key), std::string(t)};
}

// Ends in a semicolon and a space so that calls can be put one after another on a line.
std::string field_call(std::string_view path, std::string_view type) {
    return R"(if type(__typed_doc) == "function" then __typed_doc({path=)" + quote(path) +
           ", returns_type=" + quote(type) + R"(, kind="field"}) end; )";
}

}  // namespace

// Collects from two places: the typed entries of the module table M, and `local Name: Type` lines
// whose name is one of the globals. With no globals there is nothing to report and the source is
// not read.
std::string global_field_calls(std::string_view source, const std::vector<std::string>& globals) {
    if (globals.empty()) return {};
    std::vector<std::pair<std::string, std::string>> fields;
    if (std::optional<std::string_view> body = module_table_body(source))
        for (std::string_view entry : split_entries(*body))
            if (auto field = typed_entry(entry)) fields.push_back(std::move(*field));

    std::string out;
    // Every global gets every field, since all are taken to expose the same table: two globals and
    // three fields give six calls.
    for (const std::string& g : globals)
        for (const auto& [key, type] : fields)
            out += field_call("globals/" + g + "/" + key, type);

    // Names already reported, so that only the first annotated declaration of a global counts.
    std::vector<std::string> typed;
    for (std::size_t from = 0; from < source.size();) {
        std::size_t nl = source.find('\n', from);
        // The line is trimmed, so unlike the search for M this one also accepts indented
        // declarations.
        std::string_view line = trim(
            source.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        from = nl == std::string_view::npos ? source.size() : nl + 1;
        if (line.size() < 6 || !starts_with(line, "local") || (line[5] != ' ' && line[5] != '\t'))
            continue;
        std::string_view rest = line.substr(6);
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) continue;
        // All the text before the first colon must equal a global's name. `local x = a:b()` yields
        // `x = a` and drops out here.
        std::string name(trim(rest.substr(0, colon)));
        if (std::find(globals.begin(), globals.end(), name) == globals.end()) continue;
        std::string_view after = rest.substr(colon + 1);
        // The type runs up to the `=`, or to the end of the line if there is none: `local Scene:
        // SceneApi = {}` reports `SceneApi` for `globals/Scene`.
        std::string_view type = trim(after.substr(0, after.find('=')));
        if (type.empty() || std::find(typed.begin(), typed.end(), name) != typed.end()) continue;
        typed.push_back(name);
        out += field_call("globals/" + name, type);
    }
    return out;
}

}  // namespace detail
}  // namespace vorn::lsp
