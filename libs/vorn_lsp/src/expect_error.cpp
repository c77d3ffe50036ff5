// `--!expect-error` directives: the errors a script expects on the statement below a directive
// are taken out of its findings, and an expectation that nothing meets becomes a finding.

#include "typed_source_internal.hpp"
#include "vorn_lsp/driver.hpp"

#include <algorithm>

namespace vorn::lsp {

using detail::is_blank;
using detail::starts_with;
using detail::trim_start;

namespace {

// Directives that guard the same statement are merged into one group. `line` is that of the first
// of them, `target` is empty when no statement follows, and `any` is set by a directive without
// codes.
struct ExpectGroup {
    std::uint32_t line = 0;
    std::optional<std::uint32_t> target;
    std::vector<std::string> codes;
    bool any = false;
};

// The codes of a directive comment, or nothing when the comment is not a directive.
std::optional<std::vector<std::string>> directive_codes(std::string_view comment) {
    // The caller has checked that the comment begins with `--`, so dropping two bytes stays in
    // range.
    std::string_view rest = comment.substr(2);
    if (!starts_with(rest, "!")) return std::nullopt;
    rest = trim_start(rest.substr(1));
    constexpr std::string_view kWord = "expect-error";
    if (!starts_with(rest, kWord)) return std::nullopt;
    rest.remove_prefix(kWord.size());
    // The word must end here, so `--!expect-errors` is not taken for a directive.
    if (!rest.empty() && rest.front() != ':' && !is_blank(rest.front())) return std::nullopt;
    if (starts_with(rest, ":")) rest.remove_prefix(1);
    // A second `--` starts a free note. `--!expect-error: a, b -- why` yields the codes `a` and
    // `b`.
    if (std::size_t note = rest.find("--"); note != std::string_view::npos)
        rest = rest.substr(0, note);
    std::vector<std::string> codes;
    std::string piece;
    for (char c : rest) {
        if (c == ',' || is_blank(c)) {
            // Empty pieces are dropped, so a comma followed by a space separates just once. The
            // `clear` below puts the moved-from string back into a known state.
            if (!piece.empty()) codes.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) codes.push_back(std::move(piece));
    return codes;
}

// Builds the finding for an unmet expectation. `reported` describes what the target line does
// report, to help when the directive names the wrong code; when it is empty that sentence is left
// out.
Diagnostic expect_unfulfilled(std::uint32_t line, std::string message,
                              const std::vector<std::string>& reported) {
    if (!reported.empty()) {
        message += " It reports ";
        for (std::size_t i = 0; i < reported.size(); ++i)
            message += (i > 0 ? ", " : "") + reported[i];
        message += ".";
    }
    return Diagnostic::error("expect-error-unfulfilled", line, 1, std::move(message))
        .with_suggestion("Delete the directive once the call it guards checks clean.");
}

}  // namespace

// Works in three steps: collect statement and directive lines, group the directives by the
// statement they guard, then remove the expected errors from `list` and add a finding for each
// expectation left unmet.
std::vector<Diagnostic> apply_expect_errors(std::string_view source, std::vector<Diagnostic> list) {
    std::vector<std::uint32_t> statements;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> directives;
    std::uint32_t number = 0;
    // The loop ends once `next_line` has moved `from` past the end of the source.
    for (std::size_t from = 0; from <= source.size();) {
        std::string_view line = detail::next_line(source, from);
        ++number;
        std::string_view t = trim_start(line);
        if (t.empty()) continue;
        // A statement line here is one that is neither blank nor starts with `--`.
        if (!starts_with(t, "--")) {
            statements.push_back(number);
        } else if (auto codes = directive_codes(t)) {
            directives.emplace_back(number, std::move(*codes));
        }
    }
    if (directives.empty()) return list;

    std::vector<ExpectGroup> groups;
    for (auto& [line, codes] : directives) {
        std::optional<std::uint32_t> target;
        if (auto it = std::upper_bound(statements.begin(), statements.end(), line);
            it != statements.end())
            target = *it;
        // Empty targets compare equal too, so directives with no statement below them form one
        // group and give one finding.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ExpectGroup& g) { return g.target == target; });
        if (group == groups.end()) {
            groups.push_back(ExpectGroup{line, target, {}, false});
            group = std::prev(groups.end());
        }
        for (std::string& code : codes)
            if (std::find(group->codes.begin(), group->codes.end(), code) == group->codes.end())
                group->codes.push_back(std::move(code));
        // Moving the strings out leaves the size of `codes` unchanged, so empty still means that
        // the directive named no code.
        if (codes.empty()) group->any = true;
    }

    std::vector<Diagnostic> built;
    for (const ExpectGroup& g : groups) {
        if (!g.target) {
            built.push_back(Diagnostic::error("expect-error-unfulfilled", g.line, 1,
                                              "`--!expect-error` has no statement below it to "
                                              "apply to."));
            continue;
        }
        const std::uint32_t target = *g.target;
        std::vector<std::string> matched;
        // Used as the `remove_if` predicate, it also records the codes it removes. It captures by
        // reference, so copies of the predicate fill the same `matched`. Only errors can be
        // removed; a warning on the target line stays even if its code is listed.
        auto matches = [&](const Diagnostic& d) {
            if (d.line != target || d.severity != Severity::Error) return false;
            if (!g.any &&
                (!d.code || std::find(g.codes.begin(), g.codes.end(), *d.code) == g.codes.end()))
                return false;
            matched.push_back(d.code.value_or(""));
            return true;
        };
        list.erase(std::remove_if(list.begin(), list.end(), matches), list.end());
        // Collected after the removal, so it names only what the directive did not absorb.
        std::vector<std::string> reported;
        for (const Diagnostic& d : list) {
            if (d.line != target) continue;
            std::string text =
                d.code ? "`" + *d.code + "` (" + std::string(severity_name(d.severity)) + ")"
                       : std::string(severity_name(d.severity));
            if (std::find(reported.begin(), reported.end(), text) == reported.end())
                reported.push_back(std::move(text));
        }
        const std::string on = std::to_string(target);
        // Each listed code must have met at least one error, and each that did not gets its own
        // finding. With `any` set, the listed codes no longer matter and one error of whatever
        // code is enough.
        if (!g.any) {
            for (const std::string& code : g.codes)
                if (std::find(matched.begin(), matched.end(), code) == matched.end())
                    built.push_back(
                        expect_unfulfilled(g.line,
                                           "`--!expect-error " + code + "` expects a `" + code +
                                               "` error on line " + on + ", which reports none.",
                                           reported));
        } else if (matched.empty()) {
            built.push_back(expect_unfulfilled(
                g.line,
                "`--!expect-error` expects an error on line " + on + ", which reports none.",
                reported));
        }
    }
    list.insert(list.end(), std::make_move_iterator(built.begin()),
                std::make_move_iterator(built.end()));
    return list;
}

}  // namespace vorn::lsp
