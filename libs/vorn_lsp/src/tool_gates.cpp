// Where agent tools may be called: never from another tool, never from shipped code as if
// `tools` were a namespace, from components only through a handle and only when the tool is
// component-safe; and every use of a deprecated API name. The checks read the text line by line
// with comments and string contents blanked, so a mention in either never counts.

#include "typed_source_internal.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <algorithm>

namespace vorn::lsp {

using detail::starts_with;

namespace {

// Plain ASCII ranges keep the answer independent of the locale; a byte of a multi-byte character
// is not a name byte.
bool tool_gates_is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The level of a long bracket "[==[" (or "]==]") starting at i, or none.
std::optional<std::size_t> long_bracket(std::string_view s, std::size_t i, char open) {
    // The level is the count of `=` signs: `[==[` gives 2 and `[[` gives 0. Level 0 is a real
    // result, so callers must test the optional and not the number.
    if (i >= s.size() || s[i] != open) return std::nullopt;
    std::size_t j = i + 1;
    while (j < s.size() && s[j] == '=')
        ++j;
    if (j < s.size() && s[j] == open) return j - i - 1;
    return std::nullopt;
}

// Index l of the result is line l + 1 of the text, which the checks rely on for their positions. A
// text ending in a newline yields a last empty line, and an empty text yields one empty line. A
// carriage return before the newline is dropped.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t nl = text.find('\n', from);
        std::string_view line =
            text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return lines;
}

// Turns doc paths into the dotted form used in source: `tools/box/run` becomes `tools.box.run`.
// Docs that are not tool functions, and paths holding an `@`, are left out.
std::vector<std::string> tool_names(const std::vector<ApiDoc>& docs) {
    std::vector<std::string> out;
    for (const ApiDoc& d : docs) {
        if (!d.tool_function || !starts_with(d.path, "tools/") ||
            d.path.find('@') != std::string::npos)
            continue;
        std::string name = d.path;
        std::replace(name.begin(), name.end(), '/', '.');
        out.push_back(std::move(name));
    }
    return out;
}

// Each line of the text with long brackets, short strings and comments blanked.
std::vector<std::string> blanked_lines(std::string_view text) {
    // Long brackets must go first, on the whole text, because they can span lines; the second pass
    // sees one line at a time. Both passes put a space for each byte, so an offset in a blanked
    // line is also the offset in the source line.
    std::vector<std::string> lines = split_lines(blank_long_brackets(text));
    for (std::string& line : lines)
        line = blank_line_strings_and_comment(line);
    return lines;
}

}  // namespace

// Blanks long strings and long comments only. Short strings and line comments are stepped over and
// copied unchanged, so that a `[[` inside them does not open a bracket. Newlines stay and the
// length never changes, which keeps lines and columns valid for the callers.
std::string blank_long_brackets(std::string_view s) {
    std::string out(s);
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    // Gives the offset just after the closing bracket of the same level, or the end of the text
    // when it is never closed, so an unclosed bracket blanks all that follows.
    auto close_of = [&](std::size_t from, std::size_t level) {
        std::string closing = "]" + std::string(level, '=') + "]";
        std::size_t at = s.find(closing, from);
        return at == std::string_view::npos ? s.size() : at + closing.size();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            if (auto level = long_bracket(s, i + 2, '[')) {
                // The search starts behind the opening: two dashes, two brackets and the `=`
                // signs. For `--[=[x]=]` at 0 the level is 1 and the search starts at 5, on the
                // `x`.
                std::size_t end = close_of(i + 2 + *level + 2, *level);
                blank(i, end);
                i = end;
            } else {
                // The skip stops on the newline itself, which the next round steps over as an
                // ordinary byte.
                std::size_t nl = s.find('\n', i);
                i = nl == std::string_view::npos ? s.size() : nl;
            }
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string. This can carry j past the end of the text, hence the bounds check before
            // s[j] is read again. A bare newline ends an unclosed string, which limits the damage
            // to its own line.
            while (j < s.size() && s[j] != c && s[j] != '\n')
                j += s[j] == '\\' ? 2 : 1;
            i = j < s.size() && s[j] == c ? j + 1 : j;
        } else if (auto level = long_bracket(s, i, '[')) {
            std::size_t end = close_of(i + *level + 2, *level);
            blank(i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// Works on one line that has already been through blank_long_brackets, since it treats `--` as a
// comment up to the line's end. Quotes are blanked along with the contents, and an unclosed string
// is blanked to the end of the line. The length stays the same.
std::string blank_line_strings_and_comment(std::string_view line) {
    std::string out(line);
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '"' || c == '\'') {
            out[i++] = ' ';
            while (i < line.size() && line[i] != c) {
                // The backslash and the byte after it are blanked as a pair; otherwise the quote
                // in `\"` would look like the end of the string.
                if (line[i] == '\\' && i + 1 < line.size()) out[i++] = ' ';
                out[i++] = ' ';
            }
            if (i < line.size()) out[i++] = ' ';
        } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
            for (std::size_t k = i; k < out.size(); ++k)
                out[k] = ' ';
            break;
        } else {
            ++i;
        }
    }
    return out;
}

// Finds the first match that does not continue a longer name or a field access, so `myeditorTools`
// and `x.editorTools` are passed over. Only the left side is tested: a caller must check what
// follows the word itself.
std::optional<std::size_t> find_word(std::string_view line, std::string_view word) {
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1))
        if (at == 0 || !(tool_gates_is_name_byte(line[at - 1]) || line[at - 1] == '.')) return at;
    return std::nullopt;
}

// Returns 1-based byte columns of the places where the name is followed, after optional spaces, by
// something that starts a call argument. `tools.box.run (x)` counts, while `tools.box.runner(x)`
// does not, because the next byte is `r`.
std::vector<std::uint32_t> find_call_columns(std::string_view line, std::string_view name) {
    std::vector<std::uint32_t> out;
    // An empty name would match at each offset and report every opening parenthesis that starts a
    // line or follows a non-name byte.
    if (name.empty()) return out;
    for (std::size_t at = line.find(name); at != std::string_view::npos;
         at = line.find(name, at + 1)) {
        if (at > 0 && (tool_gates_is_name_byte(line[at - 1]) || line[at - 1] == '.')) continue;
        std::size_t j = at + name.size();
        while (j < line.size() && line[j] == ' ')
            ++j;
        if (j < line.size() &&
            (line[j] == '(' || line[j] == '{' || line[j] == '"' || line[j] == '\''))
            out.push_back(static_cast<std::uint32_t>(at + 1));
    }
    return out;
}

// Runs three passes over the same blanked lines: calls to documented tools by full name, calls to
// `editorTools`, and a `componentSafe = true` in a text that also does a dynamic resolve. The
// results come in that order, not sorted by line.
std::vector<Diagnostic> check_tool_source_calls(std::string_view text,
                                                const std::vector<ApiDoc>& docs) {
    const std::vector<std::string> lines = blanked_lines(text);
    const std::vector<std::string> tools = tool_names(docs);
    std::vector<Diagnostic> out;
    auto calls_tool = [](std::string_view what) {
        return "tools never call tools — `" + std::string(what) +
               "` cannot be called from a tool source. Move the shared logic into a module and "
               "`require` it from both tools.";
    };
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (const std::string& name : tools)
            for (std::uint32_t col : find_call_columns(lines[l], name))
                out.push_back(Diagnostic::error("engine-tool-calls-tool",
                                                static_cast<std::uint32_t>(l + 1), col,
                                                calls_tool(name)));
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::uint32_t col : find_call_columns(lines[l], "editorTools"))
            out.push_back(Diagnostic::error("engine-tool-calls-tool",
                                            static_cast<std::uint32_t>(l + 1), col,
                                            calls_tool("editorTools")));
    // The lexer needs one text, so the blanked lines are joined again, one newline each. Without a
    // dynamic resolve the componentSafe flag is no conflict, and the last pass is skipped.
    std::string blanked;
    for (const std::string& line : lines)
        blanked += line + "\n";
    if (scan_dynamic_resolves(analyzer::lex(blanked)).empty()) return out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        auto at = find_word(line, "componentSafe");
        if (!at) continue;
        // 13 is the length of `componentSafe`. From here the line must read `=` and then `true`,
        // with only spaces between them.
        std::size_t j = *at + 13;
        while (j < line.size() && line[j] == ' ')
            ++j;
        if (j >= line.size() || line[j] != '=') continue;
        ++j;
        while (j < line.size() && line[j] == ' ')
            ++j;
        // j is at most the line's length here, so compare cannot throw; at the end of the line it
        // compares an empty piece and fails. `componentSafe == true` fails too, as the text after
        // the first `=` starts with another `=`.
        if (line.compare(j, 4, "true") != 0) continue;
        // Refuses a longer name that merely begins with `true`, such as `trueish`.
        if (j + 4 < line.size() && tool_gates_is_name_byte(line[j + 4])) continue;
        out.push_back(Diagnostic::error(
            "engine-dynamic-tool-not-component-safe", static_cast<std::uint32_t>(l + 1),
            static_cast<std::uint32_t>(*at + 1),
            "a tool that performs a dynamic resolve cannot be componentSafe — the push gate "
            "blocks any component that calls it. Drop componentSafe, or remove the dynamic "
            "resolve."));
        // One report is enough for the text, however often the flag is set.
        break;
    }
    return out;
}

// Reports each call that spells out a documented tool's full name. The message is built once per
// tool, before the text is scanned, and names the toolbox so that the reader gets a call they can
// paste.
std::vector<Diagnostic> check_ambient_tool_calls(std::string_view text,
                                                 const std::vector<ApiDoc>& docs) {
    std::vector<std::pair<std::string, std::string>> tools;
    for (std::string& name : tool_names(docs)) {
        // The toolbox is the part between the first two dots: in `tools.box.run` they sit at 5 and
        // 9, so three bytes from offset 6 give `box`. With one dot the rest of the name is taken.
        std::size_t first = name.find('.');
        std::size_t second = name.find('.', first + 1);
        std::string tb =
            first == std::string::npos
                ? "<ns>"
                : name.substr(first + 1,
                              second == std::string::npos ? std::string::npos : second - first - 1);
        std::string message =
            "`tools.<toolbox>.<tool>` is not a callable namespace — `" + name +
            "` cannot be called from shipped code (components, scenes, modules). Reach the tool "
            "through `use_tool { toolbox = \"" +
            tb + "\", tool, args }` (MCP), or bind a toolbox handle in Luau: `local " + tb +
            " = editorTools(\"" + tb + "\")` then `" + tb + ".<tool>(...)`.";
        // The name can be moved only now, as the message above still reads it.
        tools.emplace_back(std::move(name), std::move(message));
    }
    std::vector<Diagnostic> out;
    if (tools.empty()) return out;
    const std::vector<std::string> lines = blanked_lines(text);
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (const auto& [name, message] : tools)
            for (std::uint32_t col : find_call_columns(lines[l], name))
                out.push_back(Diagnostic::error("engine-ambient-tool-call",
                                                static_cast<std::uint32_t>(l + 1), col, message));
    return out;
}

// Adds to the ambient check the calls made through a handle. It first collects the locals bound to
// `editorTools("<toolbox>")`, then looks for `handle.tool` calls for each documented tool of that
// toolbox that is not component-safe.
std::vector<Diagnostic> check_component_tool_calls(std::string_view text,
                                                   const std::vector<ApiDoc>& docs) {
    std::vector<Diagnostic> out = check_ambient_tool_calls(text, docs);
    const std::vector<std::string> lines = blanked_lines(text);
    // A second copy with short strings intact, because the toolbox name is inside one and is blank
    // in `lines`. Both copies have the same lines and offsets, so an index found in one can be
    // used in the other.
    const std::vector<std::string> raw = split_lines(blank_long_brackets(text));
    // Pairs of the local's name and the toolbox it is bound to.
    std::vector<std::pair<std::string, std::string>> handles;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        auto at = find_word(line, "editorTools");
        if (!at) continue;
        // Reads leftwards from the call: an `=`, then a name, then `local` at the very start of
        // the line. In `local fx = editorTools("effects")` this leaves `local fx`, from which the
        // name `fx` is taken.
        std::string_view before = detail::trim_end(std::string_view(line).substr(0, *at));
        if (before.empty() || before.back() != '=') continue;
        before = detail::trim_end(before.substr(0, before.size() - 1));
        std::size_t name_start = before.size();
        while (name_start > 0 && tool_gates_is_name_byte(before[name_start - 1]))
            --name_start;
        // No name stands before the `=`. This also turns away `x == editorTools(...)`, where
        // another `=` is left at the end.
        if (name_start == before.size()) continue;
        std::string_view lead = before.substr(0, name_start);
        if (!starts_with(lead, "local") || lead.size() < 6) continue;
        if (detail::trim_end(lead) != "local") continue;
        // 11 is the length of `editorTools`. In the `fx` example the word starts at 11, the
        // parenthesis is at 22 and the quote at 23.
        std::size_t j = *at + 11;
        while (j < line.size() && line[j] == ' ')
            ++j;
        if (j >= line.size() || line[j] != '(') continue;
        ++j;
        // From the parenthesis on, the unblanked line is read at the same offset.
        const std::string& r = raw[l];
        while (j < r.size() && r[j] == ' ')
            ++j;
        if (j >= r.size() || (r[j] != '"' && r[j] != '\'')) continue;
        // The toolbox name ends at the next quote of the same kind; an unclosed or empty name
        // binds nothing.
        std::size_t close = r.find(r[j], j + 1);
        if (close == std::string::npos || close == j + 1) continue;
        handles.emplace_back(std::string(before.substr(name_start)),
                             r.substr(j + 1, close - j - 1));
    }
    if (handles.empty()) return out;
    for (const ApiDoc& d : docs) {
        if (!d.tool_function || d.component_safe || !starts_with(d.path, "tools/")) continue;
        // 6 is the length of `tools/`. What remains must be a toolbox and a tool, both non-empty,
        // split at the first slash.
        std::string_view rest = std::string_view(d.path).substr(6);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) continue;
        std::string toolbox(rest.substr(0, slash)), tool(rest.substr(slash + 1));
        for (const auto& [handle, box] : handles) {
            if (box != toolbox) continue;
            for (std::size_t l = 0; l < lines.size(); ++l)
                for (std::uint32_t col : find_call_columns(lines[l], handle + "." + tool))
                    out.push_back(Diagnostic::error(
                        "engine-tool-in-component", static_cast<std::uint32_t>(l + 1), col,
                        "tool `" + toolbox + "." + tool +
                            "` cannot be called from a component — tools write the VFS / create "
                            "persistent assets / make HTTP calls / queue heavy work and must not "
                            "run during gameplay. If it is genuinely safe for per-frame "
                            "component code, opt it in with `declare { componentSafe = true }` in "
                            "its tool `init.luau`."));
        }
    }
    return out;
}

// Reports any mention of a deprecated name, not just calls, so reading a value or passing a
// function along counts too. These are warnings, while the tool checks give errors.
std::vector<Diagnostic> check_deprecated_api(std::string_view text,
                                             const std::vector<ApiDoc>& docs) {
    std::vector<std::pair<std::string, std::string>> deprecated;
    for (const ApiDoc& d : docs) {
        if (!d.deprecated) continue;
        std::string name;
        if (starts_with(d.path, "globals/")) {
            // Globals are written without their prefix in source, so `globals/Scene/find` is
            // searched as `Scene.find`; 8 is the length of `globals/`. Tools keep theirs and
            // become `tools.box.run`.
            name = d.path.substr(8);
            if (name.empty()) continue;
        } else if (starts_with(d.path, "tools/") && d.path.find('@') == std::string::npos) {
            name = d.path;
        } else {
            continue;
        }
        std::replace(name.begin(), name.end(), '/', '.');
        deprecated.emplace_back(std::move(name), *d.deprecated);
    }
    std::vector<Diagnostic> out;
    if (deprecated.empty()) return out;
    const std::vector<std::string> lines = blanked_lines(text);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        for (const auto& [name, note] : deprecated) {
            for (std::size_t at = line.find(name); at != std::string::npos;
                 at = line.find(name, at + name.size())) {
                // Both ends are tested, since no call syntax is required here: `Scene.find` must
                // match neither `MyScene.find` nor `Scene.finder`. A dot after the name is
                // allowed, so a deprecated table is also reported when one of its members is used.
                if (at > 0 && (tool_gates_is_name_byte(line[at - 1]) || line[at - 1] == '.'))
                    continue;
                if (at + name.size() < line.size() &&
                    tool_gates_is_name_byte(line[at + name.size()]))
                    continue;
                out.push_back(Diagnostic::warning(
                    "engine-deprecated-api", static_cast<std::uint32_t>(l + 1),
                    static_cast<std::uint32_t>(at + 1), "`" + name + "` is deprecated: " + note));
            }
        }
    }
    return out;
}

}  // namespace vorn::lsp
