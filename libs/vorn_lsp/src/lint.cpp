/*
 * Lints one script by running Luau's own linter and the engine's rules and merging both into one
 * list of diagnostics. `lint_file` drives it: `run_luau_linter` calls the C interface, and
 * `lint_records_to_diagnostics` sorts the raw records and gives them names, one-based positions
 * and severities. The engine rules' findings are appended behind those, and the filters then run
 * over the combined list. The filters and the hook suggestions recognise findings by code name and
 * by the first quoted name in the message, so the code names and the wording of messages are part
 * of the contract between the steps.
 */
#include "vorn_lsp/lint.hpp"

#include "typed_source_internal.hpp"
#include "vorn_lsp/check.hpp"

#include <luau/lint.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <tuple>

namespace vorn::lsp {

using detail::starts_with;

namespace {

// Indexed by lint code plus 2, so the order must follow the codes: -2 is `analysis-disabled`, -1
// is `syntax`, 0 is `unknown` and 29 is the last entry. The filters below compare against some of
// these strings, so a renamed entry must be changed there too.
constexpr std::array<std::string_view, 32> kLintNames = {
    "analysis-disabled",
    "syntax",
    "unknown",
    "unknown-global",
    "deprecated-global",
    "global-used-as-local",
    "local-shadow",
    "same-line-statement",
    "multi-line-statement",
    "local-unused",
    "function-unused",
    "import-unused",
    "builtin-global-write",
    "placeholder-read",
    "unreachable-code",
    "unknown-type",
    "for-range",
    "unbalanced-assignment",
    "implicit-return",
    "duplicate-local",
    "format-string",
    "table-literal",
    "uninitialized-local",
    "duplicate-function",
    "deprecated-api",
    "table-operations",
    "duplicate-condition",
    "misleading-and-or",
    "comment-directive",
    "integer-parsing",
    "comparison-precedence",
    "redundant-native-attribute",
};

// The largest value is kept as it is, since adding 1 would wrap it to 0.
std::uint32_t one_based(std::uint32_t v) {
    return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Invalid UTF-8 sequences become U+FFFD, so a finding's message is always valid text.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. A stray continuation byte, or a lead byte of
        // 0xF8 and above, gives 0 and counts as invalid.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // The length check comes first, so the loop and the second-byte checks below never read
        // past the end.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // The lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, which UTF-8 forbids
        // as overlong.
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            // After 0xE0 a second byte below 0xA0 is overlong; after 0xED one from 0xA0 up would
            // encode a surrogate.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 up would
            // pass U+10FFFF.
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
            // Only one byte is skipped for each replacement, so decoding picks up again at the
            // next byte. The bytes E2 82 41 become two replacement characters and then `A`.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Rewords the linter's message for code 1 by cutting the name out of `Unknown global 'name';`. A
// message of another shape, or one with an empty name, is returned unchanged, so a change in the
// linter's wording costs only the friendlier text.
std::string rewrite_unknown_global(LuauLintCode code, std::string message) {
    constexpr std::string_view prefix = "Unknown global '";
    if (code != 1 || !starts_with(message, prefix)) return message;
    const std::string_view rest = std::string_view(message).substr(prefix.size());
    const std::size_t quote = rest.find('\'');
    if (quote == std::string_view::npos || quote == 0) return message;
    if (!starts_with(rest.substr(quote + 1), ";")) return message;
    const std::string name(rest.substr(0, quote));
    return "unknown global '" + name + "' — nothing in scope declares it; add a `local " + name +
           "`, or assign to it before this line";
}

// Changes ASCII letters only; other bytes, including those of multi-byte characters, pass through
// as they are.
std::string lint_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

std::string_view luau_lint_code_name(LuauLintCode code) {
    // The range check keeps `code + 2` between 0 and 31, the bounds of the table.
    if (code < -2 || code > 29) return "unknown";
    return kLintNames[static_cast<std::size_t>(code + 2)];
}

// Only the low byte counts, so 257 is read as 1. A result outside -2 to 29 becomes 0, the code
// named `unknown`.
LuauLintCode reduce_lint_code(std::int32_t code) {
    const auto low = static_cast<LuauLintCode>(static_cast<std::uint8_t>(code & 0xFF));
    return low < -2 || low > 29 ? LuauLintCode{0} : low;
}

// A null `records` means that the linter gave no result. It becomes one finding with code 0, so
// the failure is visible instead of looking like a script without problems.
std::vector<Diagnostic> lint_records_to_diagnostics(const std::vector<LintWarningRecord>* records,
                                                    const LintSeverityMap& severities) {
    struct Found {
        LuauLintCode code;
        LintWarningRecord at;
        std::string message;
    };
    std::vector<Found> found;
    if (!records) {
        found.push_back({0, {}, "Luau linter returned a null result"});
    } else {
        for (const LintWarningRecord& r : *records) {
            std::string message;
            // The text is taken by its length, not up to a terminator. A null pointer or a length
            // of zero or less leaves the message empty.
            if (r.message && r.message_length > 0)
                message = valid_utf8({r.message, static_cast<std::size_t>(r.message_length)});
            found.push_back({reduce_lint_code(r.code), r, std::move(message)});
        }
        // Orders by line, column and code, and equal records keep the linter's order. The code is
        // compared as an unsigned byte, so -2 and -1 count as 254 and 255 and come after the other
        // codes at the same position.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return std::tuple(a.at.begin_line, a.at.begin_col, static_cast<std::uint8_t>(a.code)) <
                   std::tuple(b.at.begin_line, b.at.begin_col, static_cast<std::uint8_t>(b.code));
        });
    }
    std::vector<Diagnostic> out;
    out.reserve(found.size());
    for (Found& f : found) {
        if (f.code == -2) {
            // The log line is written once per process, with the message of the first such record;
            // the finding itself is still returned on each run.
            static std::once_flag warned;
            std::call_once(warned, [&] {
                VORN_WARN("{} — upstream Luau lint coverage is reduced on this build", f.message);
            });
        }
        Diagnostic d;
        d.line = one_based(f.at.begin_line);
        d.col = one_based(f.at.begin_col);
        d.end_line = one_based(f.at.end_line);
        d.end_col = one_based(f.at.end_col);
        d.severity = Severity::Warning;
        // A syntax finding is always an error, and `severities` cannot lower it. Other codes are
        // warnings unless the map has an entry for them.
        if (f.code == -1) {
            d.severity = Severity::Error;
        } else if (auto it = severities.find(f.code); it != severities.end()) {
            d.severity = it->second;
        }
        d.code = std::string(luau_lint_code_name(f.code));
        d.message = rewrite_unknown_global(f.code, std::move(f.message));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<Diagnostic> run_luau_linter(std::string_view source,
                                        const std::vector<std::string>& globals,
                                        const LintSeverityMap& severities) {
    // Holds pointers into the strings of `globals`, which must stay unchanged until the linter
    // call returns.
    std::vector<const char*> names;
    names.reserve(globals.size());
    // A name with a NUL in it cannot cross as a C string; the linter may then call it unknown.
    for (const std::string& g : globals)
        if (g.find('\0') == std::string::npos) names.push_back(g.c_str());
    std::size_t count = 0;
    // The mask has every bit set, so no lint is switched off here; severities are applied
    // afterwards.
    luau_lint::LintResult* result = vorn_luau_lint(source.data(), source.size(), ~std::uint64_t{0},
                                                   names.data(), names.size(), &count);
    if (!result) return lint_records_to_diagnostics(nullptr, severities);
    std::vector<LintWarningRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        luau_lint::LintWarningRecord r;
        // An index for which no record is delivered is skipped, so `records` may end up shorter
        // than `count`.
        if (!vorn_luau_lint_warning(result, i, &r)) continue;
        records.push_back({r.code, r.begin_line, r.begin_col, r.end_line, r.end_col, r.message,
                           r.message_length});
    }
    // The messages point into the result: convert them before it goes.
    std::vector<Diagnostic> out = lint_records_to_diagnostics(&records, severities);
    vorn_luau_lint_free(result);
    return out;
}

// Gives the text between the first two single quotes, or nothing when there are fewer than two.
// The hook functions below use it to get the function or global a finding is about.
std::optional<std::string> first_quoted_name(std::string_view message) {
    const std::size_t open = message.find('\'');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = message.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(message.substr(open + 1, close - open - 1));
}

// Returns false only for a `comment-directive` finding on a line that holds one of the engine's
// own directives, which Luau's linter does not know. In doubt, as when the text has fewer lines
// than `d.line`, the finding is kept.
bool passes_directive_line_filter(const Diagnostic& d, std::string_view text) {
    if (d.code != "comment-directive" || d.line < 1) return true;
    std::string_view rest = text;
    for (std::uint32_t n = 1; n < d.line; ++n) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return true;
        rest.remove_prefix(nl + 1);
    }
    std::string_view line = rest.substr(0, rest.find('\n'));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
        line.remove_prefix(1);
    if (!starts_with(line, "--!")) return true;
    line.remove_prefix(3);
    // The word must follow `--!` directly: `--!desc: text` gives `desc`, while a space after the
    // `!` gives an empty word and the finding stays. A new engine directive needs an entry in the
    // list below.
    const std::string_view word = line.substr(0, line.find_first_of(": \t\r\f\v"));
    static constexpr std::array<std::string_view, 17> kDirectives = {
        "module",  "component", "desc",     "about",  "global",      "global-types",
        "require", "method",    "arg",      "return", "example",     "deprecated",
        "pass",    "default",   "constant", "hidden", "expect-error"};
    return std::find(kDirectives.begin(), kDirectives.end(), word) == kDirectives.end();
}

// Drops the unused-function and builtin-write findings about names in `hooks`, compared exactly. A
// message without a quoted name is kept.
bool passes_hook_name_filter(const std::vector<std::string>& hooks, const Diagnostic& d) {
    if (d.code != "function-unused" && d.code != "builtin-global-write") return true;
    const std::optional<std::string> name = first_quoted_name(d.message);
    return !name || std::find(hooks.begin(), hooks.end(), *name) == hooks.end();
}

void suggest_hook_names(std::vector<Diagnostic>& found, const std::vector<std::string>& hooks) {
    for (Diagnostic& d : found) {
        if (d.code != "function-unused" || d.suggestion) continue;
        const std::optional<std::string> name = first_quoted_name(d.message);
        // With up to two edits allowed, a name of three letters or fewer would be close to almost
        // any other short name.
        if (!name || name->size() < 4) continue;
        if (std::find(hooks.begin(), hooks.end(), *name) != hooks.end()) continue;
        const std::string lowered = lint_lower(*name);
        const std::string* pick = nullptr;
        // Starting at 3 with a strict comparison accepts distances 0 to 2, and the first of
        // equally close hooks wins. Distance 0 occurs when only the case of letters differs, as
        // for `onupdate` against `onUpdate`.
        std::size_t best = 3;
        for (const std::string& hook : hooks) {
            const std::size_t dist = edit_distance(lowered, lint_lower(hook));
            if (dist < best) {
                best = dist;
                pick = &hook;
            }
        }
        if (pick)
            d.suggestion = "'" + *name + "' is close to the engine-dispatched lifecycle hook '" +
                           *pick + "' — if you meant that callback, rename it to '" + *pick +
                           "' (the engine looks the hook up by exact name, so a near-miss never "
                           "fires).";
    }
}

// Returns the linter's findings first, sorted, and then those of the engine rules in rule order;
// the combined list is not sorted again.
std::vector<Diagnostic> lint_file(std::string_view path, std::string_view source,
                                  const LintSeverityMap& severities,
                                  const std::vector<std::string>& globals,
                                  const std::vector<std::string>& hooks) {
    std::vector<Diagnostic> out = run_luau_linter(source, globals, severities);
    for (EngineLintRule rule : engine_lints()) {
        std::vector<Diagnostic> found = rule(path, source);
        out.insert(out.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    // This filter does not depend on `hooks`, so it has to run before the early return below.
    std::erase_if(out,
                  [&](const Diagnostic& d) { return !passes_directive_line_filter(d, source); });
    if (hooks.empty()) return out;
    // Removing the real hooks first leaves only the other unused functions for the suggestion
    // step, which adds text but removes nothing.
    std::erase_if(out, [&](const Diagnostic& d) { return !passes_hook_name_filter(hooks, d); });
    suggest_hook_names(out, hooks);
    return out;
}

}  // namespace vorn::lsp
