// The engine lints over component scripts, the script API and entity proxies: code that runs
// without an error and still does the wrong thing. Text only, line by line.

#include "lint_internal.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace vorn::lsp {

using namespace lint_detail;

namespace {

// Matches anywhere in the path, so the part in front of the component folder does not matter.
bool is_component_script(std::string_view path) {
    return contains(path, ".component/init.luau");
}

// Every line stripped of comments and strings, each followed by "\n", with each line's start.
struct StrippedText {
    // `starts` has one entry for each line, in the order of `numbered_lines`, so both can be read
    // with the same index. The joined text lets a rule follow brackets across lines.
    std::string text;
    std::vector<std::size_t> starts;
};

StrippedText stripped_text(std::string_view source) {
    StrippedText out;
    for (const auto& line : numbered_lines(source)) {
        out.starts.push_back(out.text.size());
        out.text += strip_strings_and_comments(line.second);
        out.text += '\n';
    }
    return out;
}

// Spaces and tabs, then "=" that is not "==" (an "=" that ends the text counts).
bool assignment_follows(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    // The bounds test comes before the look at the next byte, so an `=` at the very end is still
    // read correctly.
    return at < text.size() && text[at] == '=' && (at + 1 >= text.size() || text[at + 1] != '=');
}

}  // namespace

// Accepts only a quote, one letter and the same quote again, and ignores what follows: `"w")`
// gives `w`, while `"wa"` gives nothing because its third byte is not the quote.
std::optional<char> quoted_letter(std::string_view text) {
    if (text.size() < 3 || (text[0] != '"' && text[0] != '\'') || !is_alpha(text[1]) ||
        text[2] != text[0])
        return std::nullopt;
    return text[1];
}

// `col` is one-based and `lint_finding` takes a zero-based column, hence the subtraction. The
// letter `w` leads to the suggestion `"KeyW"`, while the message quotes the letter as it was
// written.
Diagnostic keycode_diagnostic(char letter, std::uint32_t line, std::uint32_t col,
                              std::string_view context) {
    const char upper =
        letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    Diagnostic d = lint_finding("engine-keycode-shorthand", Severity::Warning, line, col - 1,
                                "Single-letter `\"" + std::string(1, letter) +
                                    "\"` is not a KeyCode — the input system uses `\"Key" +
                                    std::string(1, upper) + "\"`. Context: `" +
                                    std::string(context) + "`. See issue #2531.");
    d.suggestion = "\"Key" + std::string(1, upper) + "\"";
    return d;
}

namespace lint_detail {

// Looks for `public =` between the parentheses of a `declare(` call that begins a line. The call
// may span several lines, so the search runs over the joined stripped text and not over the single
// line.
Findings rule_declare_with_public(std::string_view path, std::string_view source) {
    Findings out;
    if (!is_component_script(path)) return out;
    const auto lines = numbered_lines(source);
    std::optional<StrippedText> scan;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view raw = lines[i].second;
        if (!starts_with(trim_start(raw), "declare(")) continue;
        // The joined text is built at the first `declare(` and then reused, so scripts without one
        // skip that work.
        if (!scan) scan = stripped_text(source);
        const std::string_view text = scan->text;
        // The scan starts just behind the 8 bytes of `declare(`, so its parenthesis is already
        // counted.
        int depth = 1;
        for (std::size_t at = scan->starts[i] + indent_of(raw) + 8; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '(' || c == '{') ++depth;
            if (c == ')' || c == '}') {
                // Reaching 0 means that the call has closed. In `declare({}) public = {}` the
                // depth goes 1, 2, 1, 0 and the later `public` is not seen; in `declare({ public =
                // {} })` it is found at depth 2.
                if (--depth == 0) break;
                continue;
            }
            // The word check keeps longer names that merely contain `public` from matching.
            if (text.compare(at, 6, "public") != 0 || !is_whole_word(text, at, 6)) continue;
            const std::size_t next = skip_gaps(text, at + 6);
            if (next < text.size() && text[next] == '=') {
                // The finding is placed on the `declare` itself, not on the key, and the `break`
                // below limits it to one for each call.
                out.push_back(lint_finding(
                    "engine-declare-with-public", Severity::Error, lines[i].first, indent_of(raw),
                    "`declare({ public = ... })` is the wrong form — `public` is not a declare "
                    "key. The runtime `public` table will be nil. Use `declare { executionOrder = "
                    "..., bindings = ... }` (no parens) AND a separate top-level `public = { ... "
                    "}` block. See issue #1390."));
                break;
            }
        }
    }
    return out;
}

// Looks for snake_case names of physics fields shortly after a `component.get("Physics")` call on
// the same line, and reports each known spelling at most once per line.
Findings rule_component_snake_case_field(std::string_view, std::string_view source) {
    struct Spelling {
        std::string_view snake, camel;
    };
    static constexpr std::array<Spelling, 9> kPhysics = {{
        {"gravity_scale", "gravityScale"},
        {"linear_damping", "linearDamping"},
        {"angular_damping", "angularDamping"},
        {"lock_rotation_x", "lockRotationX"},
        {"lock_rotation_y", "lockRotationY"},
        {"lock_rotation_z", "lockRotationZ"},
        {"lock_translation_x", "lockTranslationX"},
        {"lock_translation_y", "lockTranslationY"},
        {"lock_translation_z", "lockTranslationZ"},
    }};
    constexpr std::string_view call = "component.get(\"Physics\")";
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        // Only the comment is removed here: the call being searched for contains a string literal,
        // which stripping the strings would disturb.
        const std::string_view code = strip_line_comment(raw);
        const std::size_t at = code.find(call);
        if (at == std::string_view::npos) continue;
        const std::size_t start = at + call.size();
        // The search covers at most 120 bytes after the call, so a field name far down a long line
        // is not tied to it.
        std::size_t end = std::min(code.size(), start + 120);
        // A byte of the form 10xxxxxx at the cut means that the cut falls inside a UTF-8
        // character, so the end moves back to where that character starts.
        while (end > start && end < code.size() &&
               (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80)
            --end;
        const std::string_view window = code.substr(start, end - start);
        for (const Spelling& row : kPhysics) {
            for (std::size_t p = window.find(row.snake); p != std::string_view::npos;
                 p = window.find(row.snake, p + 1)) {
                // Names that only contain the spelling, such as `gravity_scale_factor`, are passed
                // over and the search goes on behind them.
                if (!is_whole_word(window, p, row.snake.size())) continue;
                Diagnostic d = lint_finding("engine-component-snake-case-field", Severity::Warning,
                                            number, start + p,
                                            "`Physics` proxy field is `" + std::string(row.camel) +
                                                "`, not `" + std::string(row.snake) +
                                                "`. Component fields are camelCase across the "
                                                "engine schema.");
                d.suggestion = std::string(row.camel);
                out.push_back(std::move(d));
                break;
            }
        }
    }
    return out;
}

// Checks the key argument of `pollKey(` and `isKeyDown(` and the index in `keys[`. Strings stay in
// the text, since the quoted letter is what the rule looks for.
Findings rule_keycode_shorthand(std::string_view, std::string_view source) {
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string_view code = strip_line_comment(raw);
        auto report = [&, n = number](std::string_view arg, std::string_view context) {
            const std::string_view rest = trim_start(arg);
            const std::optional<char> letter = quoted_letter(rest);
            if (!letter) return;
            // Holds only while `arg` is a tail of `code`, because the position is worked out from
            // the lengths. For `isKeyDown("w")` the sizes are 14 and 4, so the quote is at offset
            // 10 and the column is 11.
            const std::size_t quote = code.size() - rest.size();
            out.push_back(
                keycode_diagnostic(*letter, n, static_cast<std::uint32_t>(quote + 1), context));
        };
        for (std::string_view call :
             {std::string_view("pollKey("), std::string_view("isKeyDown(")}) {
            for (std::size_t at = code.find(call); at != std::string_view::npos;
                 at = code.find(call, at + call.size())) {
                std::string_view arg = code.substr(at + call.size());
                // The key is the second argument of `pollKey`, so the text up to the first comma
                // is dropped. A call with no comma after it on this line is skipped.
                if (call == "pollKey(") {
                    const std::size_t comma = arg.find(',');
                    if (comma == std::string_view::npos) continue;
                    arg.remove_prefix(comma + 1);
                }
                report(arg, call);
            }
        }
        for (std::size_t at = code.find("keys["); at != std::string_view::npos;
             at = code.find("keys[", at + 5)) {
            // Skips longer names that end in `keys`, such as `mykeys[`.
            if (at > 0 && is_ident_byte(code[at - 1])) continue;
            report(code.substr(at + 5), "keys[\"…\"]");
        }
    }
    return out;
}

// Reports a `local` that hides an engine namespace or a standard global. Only lines that begin
// with `local ` are looked at, and only the first name of a list is checked.
Findings rule_namespace_shadow(std::string_view path, std::string_view source) {
    static constexpr std::array<std::string_view, 5> kNamespaces = {"task", "log", "vfs", "mathx",
                                                                    "nx"};
    static constexpr std::array<std::string_view, 20> kStandard = {
        "string",   "table", "math",   "print",  "ipairs",       "pairs",        "tostring",
        "tonumber", "error", "pcall",  "xpcall", "setmetatable", "getmetatable", "select",
        "type",     "next",  "rawget", "rawset", "assert",       "require"};
    // A library may use its own name for a local. That name is its innermost folder without the
    // part from the last dot on, so a folder `task.lib` gives `task`; a folder without a dot gives
    // no exemption.
    std::optional<std::string> own;
    if (const auto parts = library_path_parts(path); parts && !parts->dirs.empty()) {
        const std::string& folder = parts->dirs.back();
        if (const std::size_t dot = folder.rfind('.'); dot != std::string::npos)
            own = folder.substr(0, dot);
    }
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string_view t = trim_start(raw);
        if (!starts_with(t, "local ")) continue;
        const std::string_view after = t.substr(6);
        // `local function` declares a function, and the word after `local ` is then not the
        // declared name.
        if (starts_with(after, "function ")) continue;
        std::size_t n = 0;
        while (n < after.size() && is_ident_byte(after[n]))
            ++n;
        if (n == 0) continue;
        const std::string_view name = after.substr(0, n);
        const bool engine =
            std::find(kNamespaces.begin(), kNamespaces.end(), name) != kNamespaces.end();
        const bool standard =
            !engine && std::find(kStandard.begin(), kStandard.end(), name) != kStandard.end();
        if ((!engine && !standard) || (own && *own == name)) continue;
        const std::string_view rest = trim_start(after.substr(n));
        // The name must be followed by the end of the line, `=` or `,`. Other text, such as a type
        // annotation, means that the line is skipped.
        if (!rest.empty() && rest.front() != '=' && rest.front() != ',') continue;
        const std::string nm(name);
        // The column is the indent plus the 6 bytes of `local `, which points at the name.
        out.push_back(lint_finding(
            "engine-namespace-shadow", Severity::Hint, number, indent_of(raw) + 6,
            "`local " + nm + "` shadows the `" + nm + ".*` " +
                (engine ? "engine namespace" : "Lua standard-library global") +
                ". Inside this scope `" + nm +
                ".<method>` resolves to the local, not the global — pick a different name (e.g. `" +
                nm + "Ent`, `" + nm + "Proxy`). See issues #2469 (cam), #2788 (builtins)."));
    }
    return out;
}

// Reports each `self.id` in a component script. Strings and comments are stripped first, so
// mentions in text do not count.
Findings rule_component_self_id(std::string_view path, std::string_view source) {
    Findings out;
    if (!is_component_script(path)) return out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        for (std::size_t at = line.find("self.id"); at != std::string::npos;
             at = line.find("self.id", at + 1)) {
            // Without this check `self.identity` and `myself.id` would match as well.
            if (!is_whole_word(line, at, 7)) continue;
            Diagnostic d = lint_finding("engine-component-self-id", Severity::Error, number, at,
                                        "`self.id` was renamed to `self.entityId` in PR #2509 — "
                                        "`self.id` returns nil and downstream code fails open.");
            d.suggestion = "self.entityId";
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Walks the whole stripped script byte by byte as a small state machine that knows when it stands
// at a key of the top-level `public` or `private` table. In `public = { speed = 1, type = 2 }` the
// brace opens the table at depth 1, the comma puts `type` in key position, and `type` is reported
// because it is a framework field.
Findings rule_component_reserved_field(std::string_view path, std::string_view source) {
    static constexpr std::array<std::string_view, 10> kFramework = {
        "entityId", "entity",      "instanceId", "type",   "data",
        "enabled",  "reportError", "clearError", "errors", "events"};
    static constexpr std::array<std::string_view, 3> kReflection = {"getField", "setField",
                                                                    "fields"};
    Findings out;
    if (!is_component_script(path)) return out;
    const std::string text = stripped_text(source).text;
    std::size_t paren = 0, brace = 0, public_depth = 0, private_depth = 0;
    // `pending` means that `public =` or `private =` was seen and its brace is still to come;
    // `active` means that the table is open, with its depth recorded. `key` is true only right
    // after the opening brace or a comma, where a field name may stand.
    bool public_active = false, private_active = false;
    bool public_pending = false, private_pending = false, key = false;
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Line and column are counted by hand. This works because `stripped_text` ends each line
        // with exactly one newline. `key` is left alone, so a field may stand on the line after
        // its comma.
        if (c == '\n') {
            ++line;
            line_start = i + 1;
            continue;
        }
        if (is_gap(c)) continue;
        if (c == '(') {
            ++paren;
            key = false;
        } else if (c == ')') {
            // A stray closing bracket must not take the unsigned depth below 0, where it would
            // wrap to a huge value; the brace count is guarded in the same way.
            paren = paren == 0 ? 0 : paren - 1;
        } else if (c == ',') {
            // Commas inside parentheses or in nested tables separate other things, so only a comma
            // at the table's own depth leads to a new key.
            key = paren == 0 && ((public_active && brace == public_depth) ||
                                 (private_active && brace == private_depth));
        } else if (c == '{') {
            // The depth is raised before it is stored, so the recorded value is the depth inside
            // the table.
            ++brace;
            if (public_pending && !public_active) {
                public_active = true;
                public_depth = brace;
                public_pending = false;
                key = true;
            } else if (private_pending) {
                key = !private_active;
                if (!private_active) {
                    private_active = true;
                    private_depth = brace;
                    private_pending = false;
                }
            } else {
                key = false;
            }
        } else if (c == '}') {
            // Compared before the depth is lowered, so it is the brace of the table itself that
            // ends it and not that of a nested table.
            if (public_active && brace == public_depth) public_active = false;
            if (private_active && brace == private_depth) private_active = false;
            brace = brace == 0 ? 0 : brace - 1;
            key = false;
        } else if (is_ident_start(c)) {
            std::size_t j = i;
            while (j < text.size() && is_ident_byte(text[j]))
                ++j;
            const std::string_view word = std::string_view(text).substr(i, j - i);
            const bool assigned = assignment_follows(text, j);
            // Only an assignment outside all brackets opens one of the two tables; a `public` key
            // in a nested table does not.
            if (paren == 0 && brace == 0 && assigned && (word == "public" || word == "private")) {
                (word == "public" ? public_pending : private_pending) = true;
            } else if (key && paren == 0 && assigned) {
                const bool in_public = public_active && brace == public_depth;
                const bool in_private = !in_public && private_active && brace == private_depth;
                // The reflection names are refused in both tables, the framework names only in
                // `public`.
                const bool reflection =
                    std::find(kReflection.begin(), kReflection.end(), word) != kReflection.end();
                const bool framework = in_public && std::find(kFramework.begin(), kFramework.end(),
                                                              word) != kFramework.end();
                const std::string name(word);
                if ((in_public || in_private) && reflection) {
                    const std::string table = in_public ? "public" : "private";
                    out.push_back(lint_finding(
                        "engine-component-reserved-field", Severity::Error, line, i - line_start,
                        "`" + table + "." + name +
                            "` collides with the reserved component-ref reflection method `" +
                            name +
                            "` — the engine serves `fields`, `getField`, and `setField` on every "
                            "component ref before the backing lookup. `component.add` refuses "
                            "registration when this name is declared in either `public` or "
                            "`private`. Rename this field or method."));
                } else if (framework) {
                    out.push_back(lint_finding(
                        "engine-component-reserved-field", Severity::Error, line, i - line_start,
                        "`public." + name + "` collides with the reserved framework field `" +
                            name +
                            "` — the engine manages it on every component. The first write "
                            "refuses it at runtime (`" +
                            name +
                            " is read-only (framework field)`) and the component is disabled. "
                            "Rename this field; the framework owns `entityId`, `entity`, "
                            "`instanceId`, `type`, `data`, `enabled`, `reportError`, "
                            "`clearError`, `errors`, `events`."));
                }
            }
            // Whatever the word was, the key position is used up. The index then goes to the last
            // byte of the word, so that the loop's increment lands just behind it.
            key = false;
            i = j - 1;
        } else {
            key = false;
        }
    }
    return out;
}

// Reports `ref.getField(...)` and its two siblings called with a dot. Engine library paths are
// left out altogether.
Findings rule_reflection_dot_call(std::string_view path, std::string_view source) {
    Findings out;
    if (is_engine_library_path(path)) return out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        for (std::string_view name : {"getField", "setField", "fields"}) {
            for (std::size_t i = line.find(name); i != std::string::npos;
                 i = line.find(name, i + 1)) {
                // A dot and at least one byte of receiver must stand before the name, which also
                // keeps the next read in range.
                if (i < 2 || line[i - 1] != '.') continue;
                const char receiver = line[i - 2];
                // The receiver has to end like an expression: a name, a call or an index. This
                // rules out the second dot of a `..` before the name.
                if (!is_ident_byte(receiver) && receiver != ')' && receiver != ']') continue;
                const std::size_t after = i + name.size();
                if (after < line.size() && is_ident_byte(line[after])) continue;
                const std::size_t open = skip_gaps(line, after);
                if (open >= line.size() || line[open] != '(') continue;
                // Walks back over the dotted receiver to see whether the word `function` stands
                // before it, since that is a definition and not a call. For `function M.getField(`
                // the text before the dot shrinks from `function M` to `function`, and the line is
                // skipped.
                std::string_view before = std::string_view(line).substr(0, i - 1);
                while (!before.empty() && (is_ident_byte(before.back()) || before.back() == '.'))
                    before.remove_suffix(1);
                before = trim_end(before);
                if (ends_with(before, "function") &&
                    (before.size() == 8 || !is_ident_byte(before[before.size() - 9])))
                    continue;
                const std::string n(name);
                out.push_back(lint_finding(
                    "engine-reflection-dot-call", Severity::Warning, number, i,
                    "`" + n +
                        "` is an instance method on the component-ref reflection triad "
                        "(`fields`/`getField`/`setField`) — call it with ':' (`ref:" +
                        n +
                        "(...)`), not '.'. A dot-call passes no implicit `self` and fails at "
                        "runtime: \"" +
                        n + ": call as ref:" + n + "(...) — instance methods take ':'\"."));
            }
        }
    }
    return out;
}

// Reports a numeric `for` whose third expression is a literal 0. The work lies in telling a step
// from a limit, which look alike at the end of the line.
Findings rule_numeric_for_zero_step(std::string_view, std::string_view source) {
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        const std::size_t f = line.find("for ");
        if (f == std::string::npos) continue;
        for (std::string_view step : {", 0 do", ",0 do", ", 0.0 do", ",0.0 do"}) {
            const std::size_t q = line.find(step);
            // The zero has to come behind the `for ` that was found; otherwise it belongs to
            // something earlier on the line.
            if (q == std::string::npos || q < f + 4) continue;
            std::optional<std::size_t> assign;
            // Finds the `=` of the loop header and passes over those that belong to `==`, `<=`,
            // `>=` and `~=`.
            for (std::size_t e = f + 4; e < q; ++e) {
                if (line[e] != '=') continue;
                const char next = e + 1 < line.size() ? line[e + 1] : ' ';
                const char prev = line[e - 1];
                if (next == '=' || prev == '<' || prev == '=' || prev == '>' || prev == '~')
                    continue;
                assign = e;
                break;
            }
            if (!assign) continue;
            int depth = 0;
            for (std::size_t k = *assign + 1; k < q; ++k) {
                const char c = line[k];
                if (c == '(' || c == '[' || c == '{') ++depth;
                if (c == ')' || c == ']' || c == '}') --depth;
                // A comma outside brackets before the zero proves that there are three
                // expressions. `for i = 1, 10, 0 do` is reported, while in `for i = 1, 0 do` the
                // zero is the limit, and in `for i = f(1, 2), 0 do` the earlier comma lies inside
                // the call.
                if (c == ',' && depth == 0) {
                    out.push_back(lint_finding("engine-numeric-for-zero-step", Severity::Warning,
                                               number, q,
                                               "Numeric `for` loop with step 0 — the loop variable "
                                               "never advances. Almost certainly a bug."));
                    break;
                }
            }
        }
    }
    return out;
}

// Matches only the two calls written without a gap, and reports the first such place on a line.
Findings rule_tostring_of_tostring(std::string_view, std::string_view source) {
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        const std::size_t at = line.find("tostring(tostring(");
        if (at == std::string::npos) continue;
        out.push_back(lint_finding("engine-tostring-of-tostring", Severity::Hint, number, at,
                                   "`tostring(tostring(x))` is a no-op — the inner call already "
                                   "returns a string."));
    }
    return out;
}

// Reports `local a, b = screenToRay(...)`, where several names are bound to a call that returns
// one table. The call must come first on the right-hand side, with or without `_G.` in front.
Findings rule_screen_to_ray_destructure(std::string_view, std::string_view source) {
    Findings out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        const std::size_t local = line.find("local ");
        if (local == std::string::npos) continue;
        const std::string_view after = std::string_view(line).substr(local + 6);
        const std::size_t eq = after.find('=');
        // A line whose first `=` is part of `==` is not read as an assignment.
        if (eq == std::string_view::npos || (eq + 1 < after.size() && after[eq + 1] == '='))
            continue;
        std::string_view value = trim_start(after.substr(eq + 1));
        if (starts_with(value, "_G.")) value.remove_prefix(3);
        // A comma left of the `=` is what shows that more than one name is bound.
        if (!contains(trim(after.substr(0, eq)), ",") || !starts_with(value, "screenToRay("))
            continue;
        Diagnostic d = lint_finding(
            "engine-screen-to-ray-destructure", Severity::Warning, number,
            column_of(raw, "screenToRay") - 1,
            "`screenToRay` returns a single ray table { origin, direction }, not multiple values "
            "— this destructure silently assigns `(table, nil, ...)`. Bind once and read the "
            "fields: `local ray = screenToRay(sx, sy); ray.origin.x, ray.direction.x, ...`. For "
            "the common cursor-on-ground case, use `screenToPlanePoint(sx, sy, plane_y)` which "
            "does multi-return (x, y, z).");
        d.suggestion = "local ray = screenToRay(sx, sy)";
        out.push_back(std::move(d));
    }
    return out;
}

// Reports key polling through a receiver called `state` or `State`. Engine library paths are
// exempt.
Findings rule_raw_key_poll(std::string_view path, std::string_view source) {
    Findings out;
    if (is_engine_library_path(path)) return out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(raw);
        for (std::string_view call : {"keyDown(", "keyPressed(", "keyReleased("}) {
            for (std::size_t at = line.find(call); at != std::string::npos;
                 at = line.find(call, at + 1)) {
                // The 6 bytes of `state.` must fit in front of the call; without this test the
                // subtraction below would wrap.
                if (at < 6) continue;
                const std::string_view prefix = std::string_view(line).substr(at - 6, 6);
                if (prefix != "state." && prefix != "State.") continue;
                // The receiver must be the whole word, so `gamestate.keyDown(` is passed over
                // while `input.state.keyDown(` is reported.
                if (at > 6 && is_ident_byte(line[at - 7])) continue;
                out.push_back(lint_finding(
                    "engine-raw-key-poll", Severity::Warning, number, at,
                    "Raw key polling makes this world keyboard-only. Bind an action instead: read "
                    "`Vin.axes.value(\"move\")` / `Vin.actions.held(\"jump\")` — the default "
                    "scheme "
                    "activates on first read, and actions carry keyboard, touch, and gamepad "
                    "bindings players can rebind. See `man topics/input` for the canonical action "
                    "names."));
            }
        }
    }
    return out;
}

// Pairs a local that keeps the `.id` of a spawned entity with a later `entity(name)` lookup of the
// same name. The match is by name only and takes no account of scopes.
Findings rule_entity_spawn_id_roundtrip(std::string_view, std::string_view source) {
    Findings out;
    const auto lines = numbered_lines(source);
    // `lookups` and `spawn_ids` get one entry for each line, so one index serves them and `lines`.
    std::vector<std::vector<EntityLookup>> lookups;
    std::vector<std::optional<std::string>> spawn_ids;
    bool any = false;
    for (const auto& line : lines) {
        const std::string stripped = strip_strings_and_comments(line.second);
        spawn_ids.push_back(spawn_id_local(stripped));
        any = any || spawn_ids.back().has_value();
        lookups.push_back(find_entity_lookups(stripped));
    }
    if (!any) return out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!spawn_ids[l]) continue;
        const std::string& name = *spawn_ids[l];
        // Only lines below the spawn count. The first lookup found there gives the finding, which
        // is placed on the spawn line, and ends the search for that spawn.
        for (std::size_t m = l + 1; m < lines.size(); ++m) {
            const bool used = std::any_of(lookups[m].begin(), lookups[m].end(),
                                          [&](const EntityLookup& e) { return e.name == name; });
            if (!used) continue;
            out.push_back(lint_finding(
                "engine-entity-spawn-id-roundtrip", Severity::Warning, lines[l].first,
                column_of(lines[l].second, "entity.spawn") - 1,
                "`entity.spawn(...)` already returns the entity proxy — bind it directly (`local " +
                    name + " = entity.spawn(...)`) and use `" + name +
                    "`, instead of reading `.id` here and re-fetching with `entity(" + name +
                    ")`. Read `" + name + ".id` only where an id is actually needed."));
            break;
        }
    }
    return out;
}

// Reports `entity(name)` lookups that repeat an earlier one close by. The first pass collects
// names bound from a spawn, and the second walks the lookups in order and remembers for each name
// where it was last seen.
Findings rule_repeated_entity_fetch(std::string_view, std::string_view source) {
    Findings out;
    const auto lines = numbered_lines(source);
    std::vector<std::string> stripped;
    std::unordered_set<std::string> spawned;
    for (const auto& line : lines) {
        stripped.push_back(strip_strings_and_comments(line.second));
        if (auto name = spawn_id_local(stripped.back())) spawned.insert(std::move(*name));
    }
    struct Seen {
        std::uint32_t last = 0;
        bool reported = false;
    };
    std::unordered_map<std::string, Seen> seen;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::uint32_t n = lines[l].first;
        for (const EntityLookup& lookup : find_entity_lookups(stripped[l])) {
            // Names bound from a spawn are left to the rule above. They were collected from the
            // whole source, so a lookup above the spawn is skipped too.
            if (spawned.count(lookup.name)) continue;
            auto [it, fresh] = seen.try_emplace(lookup.name, Seen{n, false});
            // The first lookup of a name is only recorded.
            if (fresh) continue;
            Seen& record = it->second;
            const std::uint32_t gap = n > record.last ? n - record.last : 0;
            if (gap > 10) {
                record = Seen{n, false};
                continue;
            }
            if (!record.reported) {
                out.push_back(lint_finding(
                    "engine-repeated-entity-fetch", Severity::Warning, n, lookup.col - 1,
                    "`entity(" + lookup.name +
                        ")` re-fetches a proxy you already looked up — `entity(id)` returns a "
                        "proxy, so bind it once (`local e = entity(" +
                        lookup.name + ")`) and reuse `e`."));
                record.reported = true;
            }
            // Moves on even when nothing is reported, so a chain of close lookups stays one run
            // with a single finding.
            record.last = n;
        }
    }
    return out;
}

}  // namespace lint_detail
}  // namespace vorn::lsp
