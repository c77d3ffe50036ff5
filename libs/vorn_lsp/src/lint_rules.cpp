// The engine lints that read the text of a file (API misuses, silenced findings, expressions
// fixed by their text) and the text helpers every engine lint shares. No parser: each rule is a
// pure function of the path and the text, line by line.

#include "lint_internal.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace vorn::lsp {

using namespace lint_detail;

namespace lint_detail {

// index is a zero-based byte offset into the line, while the stored column counts from one: index
// 0 becomes column 1. line is taken as it is, since numbered_lines already counts from one.
Diagnostic lint_finding(std::string_view code, Severity severity, std::uint32_t line,
                        std::size_t index, std::string message) {
    Diagnostic d;
    d.code = std::string(code);
    d.severity = severity;
    d.line = line;
    d.col = static_cast<std::uint32_t>(index + 1);
    d.message = std::move(message);
    return d;
}

namespace {

// The multi-byte White_Space characters: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_wide_space(std::string_view c) {
    if (c.size() == 2) return c == "\xC2\x85" || c == "\xC2\xA0";
    if (c.size() != 3) return false;
    if (c == "\xE1\x9A\x80" || c == "\xE3\x80\x80" || c == "\xE2\x81\x9F") return true;
    // The rest of the set shares the lead bytes E2 80, so the last byte decides: 80 to 8A stand
    // for U+2000 to U+200A, and A8, A9 and AF for U+2028, U+2029 and U+202F.
    if (c[0] != '\xE2' || c[1] != '\x80') return false;
    const auto last = static_cast<unsigned char>(c[2]);
    return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF;
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Gives the byte length of one white-space character at the start, or 0 when there is none. It
// does not measure a whole run: for two leading spaces it returns 1, so trimming means cutting and
// calling again until it gives 0.
std::size_t white_space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(s[0])) return 1;
    for (std::size_t n : {std::size_t(2), std::size_t(3)})
        if (s.size() >= n && is_wide_space(s.substr(0, n))) return n;
    return 0;
}

// Mirror of white_space_at_start for the last character. Matching two or three bytes from the end
// works in valid UTF-8 because C2, E1, E2 and E3 are lead bytes, so a matching suffix cannot be
// the tail of a longer character.
std::size_t white_space_at_end(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(s.back())) return 1;
    for (std::size_t n : {std::size_t(2), std::size_t(3)})
        if (s.size() >= n && is_wide_space(s.substr(s.size() - n))) return n;
    return 0;
}

bool is_library_source_path(std::string_view path) {
    return starts_with(path, "src/lua/") || starts_with(path, "./src/lua/") ||
           contains(path, "/src/lua/") || contains(path, "/source/libs/@builtin/");
}

// Accepts the same paths as is_library_source_path, tested in another order. Rules use one or the
// other, so a new source root has to be added to both to keep them in step.
bool is_engine_source_path(std::string_view path) {
    return starts_with(path, "src/lua/") || contains(path, "/src/lua/") ||
           starts_with(path, "./src/lua/") || contains(path, "/source/libs/@builtin/");
}

}  // namespace lint_detail

namespace {

Diagnostic finding(const char* code, Severity severity, std::uint32_t line, std::size_t index,
                   std::string message) {
    return lint_finding(code, severity, line, index, std::move(message));
}

Diagnostic suggested(Diagnostic d, std::string_view suggestion) {
    d.suggestion = std::string(suggestion);
    return d;
}

// The length of the code part and, when `blanked` is given, the code part with strings blanked.
std::size_t scan_code(std::string_view line, std::string* blanked) {
    // Blanking writes one byte for each byte read, so an offset in the blanked text is also an
    // offset in the raw line, which the rules rely on for their columns. For a = "x" -- y the
    // result is 8, and the blanked text is a = followed by spaces up to that length.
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
        // The byte after a backslash is used up here, so an escaped quote is not compared with
        // quote and the string stays open.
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

// Works on the blanked line, so a path like "a/0" in a string is not taken for a division. The two
// patterns cover a zero right after the slash or after one space.
std::vector<Diagnostic> divide_by_zero(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::string_view pattern : {std::string_view("/0"), std::string_view("/ 0")}) {
            for (std::size_t i = line.find(pattern); i != std::string::npos;
                 i = line.find(pattern, i + pattern.size())) {
                const std::size_t e = i + pattern.size();
                bool report;
                // Decides whether the zero is the whole number. x/0 and x/0.0 are reported; x/0.5
                // is not because a dot follows that is not .0, and x/0.05 is not because another
                // digit follows .0. e is at most the line length, so compare does not throw.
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

// Dots and colons count as part of a name, so self.hp is compared as one operand.
bool is_name_byte(char c) {
    return is_ident_byte(c) || c == '.' || c == ':';
}

std::vector<Diagnostic> compare_nan(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::string_view op : {std::string_view("=="), std::string_view("~=")}) {
            // A comparison with NaN gives false for == and true for ~= whatever the other side is.
            // The self-comparison further down has the opposite values, since there the operand is
            // taken to be an ordinary value.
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
            // Extends the name to the left over dots and colons. In self.hp ~= self.hp the scan
            // first meets self, which is followed by a dot and not by the operator; at hp it
            // reaches back to the start, and the name becomes self.hp.
            std::size_t s = i;
            while (s > 0 && (is_name_byte(line[s - 1]) || line[s - 1] == '_'))
                --s;
            const std::string_view name = std::string_view(line).substr(s, j - s);
            for (std::string_view op : {std::string_view("~="), std::string_view("==")}) {
                const std::string glue = " " + std::string(op) + " ";
                if (line.compare(j, glue.size(), glue) != 0) continue;
                // Reads the right operand with the same name bytes, so the whole dotted name must
                // be equal: a == a is reported, a == a.b is not.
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
            // The first following line that holds more than blanks or a comment decides: else,
            // elseif or a bare end means the block is empty. A block holding just comments
            // therefore counts as empty, and a file that ends first gives no finding.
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

std::vector<Diagnostic> entity_name_getter_misuse(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    constexpr std::string_view pattern = ".name.get(";
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::size_t i = line.find(pattern); i != std::string::npos;
             i = line.find(pattern, i + pattern.size())) {
            // The field must hang on a value: entity(id).name.get() and e.name.get() are reported.
            // At index 0 there is no byte before the dot, so that test has to come first.
            if (i == 0 || !(is_ident_byte(line[i - 1]) || line[i - 1] == ')')) continue;
            out.push_back(suggested(
                finding("engine-entity-name-getter-misuse", Severity::Warning, number, i,
                        ".name is a plain string field, not a getter pair — drop the `.get()` "
                        "call. `entity(id).name` returns the name directly."),
                "entity(id).name"));
        }
    }
    return out;
}

std::vector<Diagnostic> deprecated_ui_v2(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    const std::string message = "ui_v2 is deprecated and being deleted; use `vui` for new UI work.";
    for (const auto& [number, text] : numbered_lines(source)) {
        // The require is looked for in the raw text, since blanking would remove the module name
        // from inside the quotes.
        std::size_t at = text.find("require(\"ui_v2");
        if (at == std::string_view::npos) at = text.find("require('ui_v2");
        if (at != std::string_view::npos) {
            out.push_back(suggested(
                finding("engine-deprecated-ui-v2", Severity::Warning, number, at, message),
                "require(\"vui\")"));
            continue;
        }
        const std::string line = strip_strings_and_comments(text);
        for (std::size_t i = line.find("ui_v2"); i != std::string::npos;
             i = line.find("ui_v2", i + 1)) {
            if (!is_whole_word(line, i, 5)) continue;
            out.push_back(suggested(
                finding("engine-deprecated-ui-v2", Severity::Warning, number, i, message), "vui"));
            break;
        }
    }
    return out;
}

// A discarded result is recognised by the call standing first on its line. local h = task.spawn(f)
// starts with local and is passed over.
std::vector<Diagnostic> unscoped_task_spawn(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        if (!starts_with(trim_start(text), "task.spawn(")) continue;
        out.push_back(suggested(
            finding("engine-unscoped-task-spawn", Severity::Hint, number, indent_of(text),
                    "`task.spawn` return value discarded — coroutine can't be cancelled. Bind to "
                    "a Janitor or store the handle."),
            "local handle = task.spawn(...)"));
    }
    return out;
}

bool starts_protected_call(std::string_view text) {
    return starts_with(text, "pcall(") || starts_with(text, "xpcall(");
}

// Covers two shapes. A protected call standing as a statement loses its status too and gets a
// hint; a local that keeps just the status gets a warning, because the error value is dropped.
std::vector<Diagnostic> silent_pcall_error(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string_view t = trim_start(text);
        const std::size_t at = indent_of(text);
        if (starts_protected_call(t)) {
            out.push_back(finding("engine-silent-pcall-error", Severity::Hint, number, at,
                                  "`pcall(...)` return value discarded — failures will be "
                                  "silently swallowed. At minimum wrap the body with a "
                                  "`log.warn(err)` and use `local ok, err = pcall(...)`."));
            continue;
        }
        if (!starts_with(t, "local ")) continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        std::vector<std::string_view> names;
        // 6 is the length of "local ". Those first six bytes hold no equals sign, so eq is at
        // least 6 and the subtraction cannot wrap.
        std::string_view list = t.substr(6, eq - 6);
        for (std::size_t comma = list.find(','); comma != std::string_view::npos;
             comma = list.find(',')) {
            names.push_back(trim(list.substr(0, comma)));
            list.remove_prefix(comma + 1);
        }
        names.push_back(trim(list));
        // local ok = pcall(f) and local ok, _ = pcall(f) count as dropped, while local ok, err =
        // pcall(f) does not. With three or more names no finding is made, even if the second is _.
        const bool dropped = names.size() == 1 || (names.size() == 2 && names[1] == "_");
        if (!dropped || !starts_protected_call(trim_start(t.substr(eq + 1)))) continue;
        out.push_back(finding("engine-silent-pcall-error", Severity::Warning, number, at,
                              "`pcall` error arm dropped — failures will be silently swallowed. "
                              "Capture as `local ok, err = pcall(...)` and at minimum "
                              "`log.warn(err)`."));
    }
    return out;
}

std::vector<Diagnostic> spawnmodel_collider_bypass(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::size_t at = text.find("sc.spawnModel(");
        if (at == std::string_view::npos) continue;
        bool off = false;
        // The option is matched as text, so the four ways of spacing the equals sign are listed,
        // and it has to stand on the same line as the call.
        for (std::string_view spelling :
             {"physics = false", "physics=false", "physics =false", "physics= false"})
            off = off || contains(text, spelling);
        if (!off) continue;
        out.push_back(finding("engine-spawnmodel-collider-bypass", Severity::Hint, number, at,
                              "`sc.spawnModel({physics=false})` still attaches a Collider (issue "
                              "#2458). For visual-only decor, use `entity.spawn` + `add Model` "
                              "instead."));
    }
    return out;
}

std::vector<Diagnostic> input_keys_missing(std::string_view, std::string_view source) {
    std::vector<Diagnostic> out;
    constexpr std::string_view pattern = "input.keys";
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string line = strip_strings_and_comments(text);
        for (std::size_t i = line.find(pattern); i != std::string::npos;
             i = line.find(pattern, i + pattern.size())) {
            if (!is_whole_word(line, i, pattern.size())) continue;
            out.push_back(suggested(
                finding("engine-input-keys-missing", Severity::Warning, number, i,
                        "`input.keys` does not exist on the `input` namespace — use "
                        "`getInputStateTable().keys` (returns an array of KeyCode strings like "
                        "\"KeyR\", not a {name=bool} dict). See issue #2347."),
                "getInputStateTable().keys"));
        }
    }
    return out;
}

std::vector<Diagnostic> no_silenced_diagnostics(std::string_view path, std::string_view source) {
    std::vector<Diagnostic> out;
    if (!is_library_source_path(path)) return out;
    for (const auto& [number, text] : numbered_lines(source)) {
        const std::string_view t = trim_start(text);
        // The two --! directives must open the line, but the ---@diagnostic form is accepted
        // anywhere in it, so it is also found behind code. The column is the line's indent in
        // either case.
        if (!starts_with(t, "--!nocheck") && !starts_with(t, "--!nolint") &&
            !contains(t, "---@diagnostic disable"))
            continue;
        out.push_back(finding("engine-no-silenced-diagnostics", Severity::Warning, number,
                              indent_of(text),
                              "Silencing LSP diagnostics in src/lua/ is forbidden by CLAUDE.md — "
                              "fix the underlying type signature / API doc / global registration "
                              "so the LSP's view matches reality."));
    }
    return out;
}

std::vector<Diagnostic> builtin_self_reference(std::string_view path, std::string_view source) {
    std::vector<Diagnostic> out;
    if (!is_library_path(path)) return out;
    constexpr std::string_view prefix = "@builtin::";
    // Sections that count as siblings when a reference names them. This list is separate from the
    // kinds library_path_parts accepts for the checked file, and the two differ: services, tests
    // and editor are just here, tools is just there.
    static constexpr std::array<std::string_view, 6> kSelfKinds = {
        "modules", "components", "demos", "services", "tests", "editor"};
    for (const auto& [number, text] : numbered_lines(source)) {
        if (starts_with(trim_start(text), "--")) continue;
        for (std::string_view pattern :
             {std::string_view("require(\"@builtin::"), std::string_view("source = \"@builtin::"),
              std::string_view("source=\"@builtin::")}) {
            for (std::size_t at = text.find(pattern); at != std::string_view::npos;
                 at = text.find(pattern, at + pattern.size())) {
                const std::size_t from = at + pattern.size();
                const std::size_t quote = text.find('"', from);
                if (quote == std::string_view::npos) break;
                const std::string_view module = text.substr(from, quote - from);
                // For require("@builtin::modules.ui.button") the module is modules.ui.button and
                // the segment modules. Without a dot find gives npos and substr keeps the whole
                // name.
                const std::string_view segment = module.substr(0, module.find('.'));
                if (std::find(kSelfKinds.begin(), kSelfKinds.end(), segment) == kSelfKinds.end())
                    continue;
                // Cuts the prefix off the end of the pattern and puts the segment back, so the
                // example becomes require("modules. and replaces the start of the text, not the
                // whole call.
                const std::string fix =
                    std::string(pattern.substr(0, pattern.size() - prefix.size())) +
                    std::string(segment) + ".";
                out.push_back(suggested(
                    finding("engine-builtin-self-reference", Severity::Error, number, at,
                            "Files in src/lua/lib must reference siblings with a relative path — "
                            "drop the `@builtin::` prefix. The dev_library test enforces this at "
                            "CI time."),
                    fix));
            }
        }
    }
    return out;
}

std::vector<Diagnostic> bare_single_segment_require(std::string_view path,
                                                    std::string_view source) {
    std::vector<Diagnostic> out;
    if (!is_library_path(path)) return out;
    constexpr std::string_view open = "require(\"";
    for (const auto& [number, text] : numbered_lines(source)) {
        if (starts_with(trim_start(text), "--")) continue;
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find(open, from);
            if (at == std::string_view::npos) break;
            const std::size_t name_at = at + open.size();
            const std::size_t close = text.find("\")", name_at);
            if (close == std::string_view::npos) break;
            const std::string name(text.substr(name_at, close - name_at));
            // Reports names without a dot or slash that do not begin with @. require("button") is
            // reported at the b and gets the suggestion .button; require("modules.ui") and
            // require("./button") are left alone. An empty name has no front, hence the first
            // test.
            if (!name.empty() && name.front() != '@' &&
                name.find_first_of("./") == std::string::npos)
                out.push_back(suggested(
                    finding("engine-bare-single-segment-require", Severity::Error, number, name_at,
                            "`require(\"" + name +
                                "\")` is ambiguous — same-directory imports must use an explicit "
                                "relative path like `\"." +
                                name + "\"`."),
                    "." + name));
            from = close + 2;
        }
    }
    return out;
}
}  // namespace

// The views point into text, so the result must not outlive the buffer behind it. Lines count from
// one; "a\r\nb\n" gives 1 with a and 2 with b, as a final newline starts no further line, and
// empty text gives an empty list.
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

// Counts from one and gives 1 when needle is missing. empty_if_block takes one off again because
// finding expects a zero-based index, and the fallback keeps that subtraction from going below 0.
std::uint32_t column_of(std::string_view line, std::string_view needle) {
    const std::size_t at = line.find(needle);
    return at == std::string_view::npos ? 1 : static_cast<std::uint32_t>(at + 1);
}

// The roots must begin the path or follow a slash, so mysrc/lua/lib/ does not count. Unlike
// library_path_parts this also accepts src/lua/trusted/ and does not look at the kind of the file.
bool is_engine_library_path(std::string_view path) {
    if (contains(path, "/source/libs/@builtin/")) return true;
    for (std::string_view root :
         {std::string_view("src/lua/lib/"), std::string_view("src/lua/trusted/")})
        if (starts_with(path, root) || contains(path, "/" + std::string(root))) return true;
    return false;
}

// Splits what follows the library root. src/lua/lib/modules/ui/button/init.luau gives kind
// modules, dirs ui and button, and file init.luau; src/lua/lib/modules/a.luau gives the same kind
// with no dirs.
std::optional<LibraryPathParts> library_path_parts(std::string_view path) {
    std::optional<std::string_view> rest;
    for (std::string_view root :
         {"src/lua/lib/", "./src/lua/lib/", "/src/lua/lib/", "/source/libs/@builtin/"}) {
        if (const std::size_t at = path.find(root); at != std::string_view::npos) {
            rest = path.substr(at + root.size());
            break;
        }
    }
    if (!rest) return std::nullopt;
    std::vector<std::string> segments;
    for (std::size_t slash = rest->find('/'); slash != std::string_view::npos;
         slash = rest->find('/')) {
        segments.emplace_back(rest->substr(0, slash));
        rest->remove_prefix(slash + 1);
    }
    segments.emplace_back(*rest);
    // At least a kind and a file name are needed, so a file lying directly in the root is not a
    // library path. The check also protects front() and the range from begin() + 1 to end() - 1
    // below.
    if (segments.size() < 2) return std::nullopt;
    const std::string& kind = segments.front();
    if (kind != "modules" && kind != "components" && kind != "tools" && kind != "demos")
        return std::nullopt;
    LibraryPathParts parts;
    parts.kind = kind;
    parts.file = segments.back();
    parts.dirs.assign(segments.begin() + 1, segments.end() - 1);
    return parts;
}

bool is_library_path(std::string_view path) {
    return library_path_parts(path).has_value();
}

std::optional<std::string> source_tree_path(std::string_view path) {
    namespace fs = std::filesystem;
    auto below_cwd = [](const fs::path& relative) -> std::optional<std::string> {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        return (cwd / relative).string();
    };
    constexpr std::string_view vfs_root = "/source/libs/@builtin/";
    // This test has to come before the one for absolute paths: a virtual path can begin with a
    // slash and would otherwise be returned as it is. /source/libs/@builtin/modules/a.luau becomes
    // src/lua/lib/modules/a.luau below the working directory.
    if (const std::size_t at = path.find(vfs_root); at != std::string_view::npos)
        return below_cwd(fs::path("src/lua/lib") / std::string(path.substr(at + vfs_root.size())));
    if (starts_with(path, "src/lua/lib/")) return below_cwd(std::string(path));
    if (starts_with(path, "./src/lua/lib/")) return below_cwd(std::string(path.substr(2)));
    if (fs::path(std::string(path)).is_absolute()) return std::string(path);
    return std::nullopt;
}

// span has to be the part of source that starts at span_start, as rule_asset_list_query passes it.
// Gives the one-based line and column of the first place where key is assigned in code, or
// nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_key_assignment(std::string_view source,
                                                                           std::size_t span_start,
                                                                           std::string_view span,
                                                                           std::string_view key) {
    // The search below steps on by key.size(), so an empty key would find the same place again
    // without end.
    if (key.empty()) return std::nullopt;
    // Starts as spaces and receives the code bytes at their own positions, so strings and comments
    // stay blank while p remains an offset into span.
    std::string blank(span.size(), ' ');
    for (std::size_t i = 0; i < span.size(); ++i) {
        const char c = span[i];
        if (c == '"' || c == '\'') {
            for (++i; i < span.size() && span[i] != c; ++i) {
                if (span[i] == '\n') blank[i] = '\n';
                if (span[i] == '\\' && i + 1 < span.size()) {
                    ++i;
                    if (span[i] == '\n') blank[i] = '\n';
                }
            }
            continue;
        }
        if (c == '-' && i + 1 < span.size() && span[i + 1] == '-') {
            while (i + 1 < span.size() && span[i + 1] != '\n')
                ++i;
            continue;
        }
        blank[i] = c;
    }
    for (std::size_t p = blank.find(key); p != std::string::npos;
         p = blank.find(key, p + key.size())) {
        if (!is_whole_word(blank, p, key.size())) continue;
        const std::string_view after = trim_start(std::string_view(blank).substr(p + key.size()));
        if (!starts_with(after, "=") || starts_with(after, "==")) continue;
        const std::size_t a = std::min(span_start + p, source.size());
        const std::string_view before = source.substr(0, a);
        const auto line =
            static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n'));
        const std::size_t nl = before.rfind('\n');
        const auto col = static_cast<std::uint32_t>(nl == std::string_view::npos ? a + 1 : a - nl);
        return std::pair{line, col};
    }
    return std::nullopt;
}

// Finds calls that take a single plain name. x = entity( id ) gives column 5 and the name id;
// entity(5) and entity(a.b) give nothing.
std::vector<EntityLookup> find_entity_lookups(std::string_view line) {
    std::vector<EntityLookup> out;
    constexpr std::string_view call = "entity(";
    std::size_t b = 0;
    while (b + call.size() <= line.size()) {
        if (line.compare(b, call.size(), call) != 0) {
            ++b;
            continue;
        }
        // Leaves out longer names and members: myentity(id) and world.entity(id) are other
        // functions.
        if (b > 0 && (is_ident_byte(line[b - 1]) || line[b - 1] == '.')) {
            b += call.size();
            continue;
        }
        std::size_t s = b + call.size();
        while (s < line.size() && line[s] == ' ')
            ++s;
        std::size_t e = s;
        while (e < line.size() && is_ident_byte(line[e]))
            ++e;
        std::size_t t = e;
        while (t < line.size() && line[t] == ' ')
            ++t;
        if (s < e && t < line.size() && line[t] == ')' && !is_digit(line[s]))
            out.push_back(EntityLookup{static_cast<std::uint32_t>(b + 1),
                                       std::string(line.substr(s, e - s))});
        b = std::max(t, b + call.size());
    }
    return out;
}

// Returns the name declared by a line like local id = entity.spawn("x").id; which gives id. The
// line must not carry a trailing comment, because the value has to end in ).id apart from
// semicolons and white space.
std::optional<std::string> spawn_id_local(std::string_view line) {
    std::string_view rest = trim_start(line);
    if (!starts_with(rest, "local ")) return std::nullopt;
    rest.remove_prefix(6);
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(rest.substr(0, eq));
    if (!detail::is_identifier(name)) return std::nullopt;
    std::string_view value = trim(rest.substr(eq + 1));
    if (!starts_with(value, "entity.spawn(")) return std::nullopt;
    value = trim_end(value);
    while (!value.empty() && value.back() == ';')
        value.remove_suffix(1);
    value = trim_end(value);
    if (!ends_with(value, ").id")) return std::nullopt;
    return std::string(name);
}

std::span<const EngineLintRule> engine_lints() {
    // The array is static, so the returned span stays valid after the call. Its size is written
    // out: a further rule without raising 36 does not compile, and a higher number without a rule
    // leaves a value-initialised entry at the end.
    static constexpr std::array<EngineLintRule, 36> rules = {
        entity_name_getter_misuse,              // 1
        deprecated_ui_v2,                       // 2
        unscoped_task_spawn,                    // 3
        silent_pcall_error,                     // 4
        spawnmodel_collider_bypass,             // 5
        no_silenced_diagnostics,                // 6
        divide_by_zero,                         // 7
        compare_nan,                            // 8
        empty_if_block,                         // 9
        builtin_self_reference,                 // 10
        bare_single_segment_require,            // 11
        rule_loose_library_file,                // 12
        rule_missing_folder_readme,             // 13
        rule_missing_scene_entrypoint,          // 14
        rule_missing_typed_folder_init,         // 15
        rule_toolbox_child_not_module,          // 16
        input_keys_missing,                     // 17
        rule_declare_with_public,               // 18
        rule_component_snake_case_field,        // 19
        rule_keycode_shorthand,                 // 20
        rule_namespace_shadow,                  // 21
        rule_component_self_id,                 // 22
        rule_component_reserved_field,          // 23
        rule_reflection_dot_call,               // 24
        rule_module_sibling_require_hotreload,  // 25
        rule_numeric_for_zero_step,             // 26
        rule_tostring_of_tostring,              // 27
        rule_bare_error_string,                 // 28
        rule_screen_to_ray_destructure,         // 29
        rule_raw_key_poll,                      // 30
        rule_entity_spawn_id_roundtrip,         // 31
        rule_repeated_entity_fetch,             // 32
        rule_execute_hints,                     // 33
        rule_notice_template_length,            // 34
        rule_asset_list_query,                  // 35
        rule_undocumented_typed_function,       // 36
    };
    return rules;
}

}  // namespace vorn::lsp
