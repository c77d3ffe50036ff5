// The engine lints of the library's conventions (hot-reloadable requires, errors that point at
// the caller, documented typed functions), the notice-template cap and the asset.list query
// tables written as literals.

#include "lint_internal.hpp"

#include <re2/re2.h>
#include <vorn_vfs/asset_query.hpp>
#include <vorn_vfs/luau_scan.hpp>

#include <array>

namespace vorn::lsp::lint_detail {

namespace {

// A path that library_path_parts rejects gives false. When file is given, the last path segment
// must equal it too: with modules and init.luau, src/lua/lib/modules/ui/init.luau passes and
// src/lua/lib/modules/ui/button.luau does not.
bool library_kind_is(std::string_view path, std::initializer_list<std::string_view> kinds,
                     std::optional<std::string_view> file = std::nullopt) {
    const std::optional<LibraryPathParts> parts = library_path_parts(path);
    if (!parts || (file && parts->file != *file)) return false;
    return std::find(kinds.begin(), kinds.end(), parts->kind) != kinds.end();
}

// Unicode scalar values, counted by their lead bytes.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

const re2::RE2& notice_template_pattern() {
    // Built once; RE2 is safe to search from several threads.
    static const re2::RE2 pattern(
        R"re((?:notices\s*\.\s*post\s*\(\s*|template\s*=\s*)"([^"]*)")re");
    return pattern;
}

}  // namespace

// A line must start with local in its first column, so a require indented inside a function body
// is passed over. Files of a module other than init.luau are not checked.
Findings rule_module_sibling_require_hotreload(std::string_view path, std::string_view source) {
    Findings out;
    if (!library_kind_is(path, {"modules"}, "init.luau")) return out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        if (!starts_with(raw, "local ")) continue;
        for (std::string_view pattern :
             {"require(\"@builtin::modules.", "require('@builtin::modules.", "require(\"modules.",
              "require('modules."}) {
            const std::size_t at = raw.find(pattern);
            if (at == std::string_view::npos) continue;
            out.push_back(lint_finding(
                "engine-module-sibling-require-hotreload", Severity::Hint, number, at,
                "Top-of-module sibling require — engine hot-reload does not invalidate this "
                "capture. After editing the required module, use `restart_instance` to pick up "
                "changes. See `feedback_require_cache_restart` and PR #2324 retrospective."));
            break;
        }
    }
    return out;
}

// Finds calls whose sole argument is one string literal. error("x") is reported, while error("x",
// 2) and error("x" .. y) are not, because something other than a closing parenthesis follows the
// literal.
Findings rule_bare_error_string(std::string_view path, std::string_view source) {
    Findings out;
    if (!library_kind_is(path, {"modules", "components", "tools"})) return out;
    for (const auto& [number, raw] : numbered_lines(source)) {
        // Cutting the comment off the end leaves earlier offsets unchanged, so o below is still
        // the right column in the raw line.
        const std::string_view code = strip_line_comment(raw);
        for (std::string_view opener : {"error(\"", "error('"}) {
            const char quote = opener.back();
            std::size_t from = 0;
            while (true) {
                const std::size_t o = code.find(opener, from);
                if (o == std::string_view::npos) break;
                // Walks to the closing quote. A backslash takes the next byte with it, so an
                // escaped quote does not end the literal. Without a closing quote the rest of the
                // line is given up for this opener.
                std::size_t c = o + opener.size();
                while (c < code.size() && code[c] != quote)
                    c += code[c] == '\\' && c + 1 < code.size() ? 2 : 1;
                if (c >= code.size()) break;
                const std::size_t next = skip_gaps(code, c + 1);
                if (next < code.size() && code[next] == ')')
                    out.push_back(lint_finding("engine-bare-error-string", Severity::Hint, number,
                                               o,
                                               "`error(msg)` reports the current line as the "
                                               "error site. In library code prefer `error(msg, "
                                               "2)` so the *caller's* line is reported."));
                from = c + 1;
            }
        }
    }
    return out;
}

Findings rule_notice_template_length(std::string_view path, std::string_view source) {
    Findings out;
    // The limit follows the path: a body of 201 characters is reported in general but passes under
    // /vorn/trusted/, where the limit is 500. A body exactly at the limit passes.
    const std::size_t cap = starts_with(path, "/vorn/trusted/") ? 500 : 200;
    const re2::RE2& pattern = notice_template_pattern();
    for (const auto& [number, raw] : numbered_lines(source)) {
        if (is_blank_or_comment_line(raw)) continue;
        // The piece points into the source without copying, and the groups RE2 fills in point
        // there too. That is why subtracting text.data() from a group pointer gives a byte offset
        // in the line.
        const re2::StringPiece text(raw.data(), raw.size());
        std::size_t from = 0;
        std::array<re2::StringPiece, 2> groups;
        while (from <= text.size() &&
               pattern.Match(text, from, text.size(), re2::RE2::UNANCHORED, groups.data(), 2)) {
            const std::string_view body(groups[1].data(), groups[1].size());
            const std::size_t length = char_count(body);
            if (length > cap)
                out.push_back(lint_finding(
                    "engine-notice-template-length", Severity::Warning, number,
                    static_cast<std::size_t>(groups[1].data() - text.data()),
                    "notice template is " + std::to_string(length) + " chars; the render cap is " +
                        std::to_string(cap) +
                        " and the rest is cut to a spill file. Move varying detail into params."));
            // Continues after the whole match, so one line can give several findings. The from + 1
            // branch guarantees progress, since a match that did not move the position would
            // repeat forever.
            const std::size_t end = static_cast<std::size_t>(groups[0].end() - text.data());
            from = end > from ? end : from + 1;
        }
    }
    return out;
}

Findings rule_undocumented_typed_function(std::string_view path, std::string_view source) {
    Findings out;
    if (!is_engine_source_path(path)) return out;
    bool pending = false, discarded = false;
    std::uint32_t code_line = 0;
    for (const auto& [number, raw] : numbered_lines(source)) {
        const std::string_view t = trim_start(raw);
        auto opens_block = [&] {
            for (std::string_view d : {"--!desc ", "--!arg ", "--!return ", "--!example "})
                if (starts_with(t, d)) return true;
            return false;
        };
        if (opens_block()) {
            pending = true;
            discarded = false;
        } else if (starts_with(t, "--!  ")) {
        } else if (starts_with(t, "--!")) {
            // Other --! lines drop the waiting block without marking it as discarded, so a later
            // finding uses the general message. Indented continuation lines are tested before this
            // branch and leave the state alone.
            pending = discarded = false;
        } else if (t.empty() || starts_with(t, "--")) {
        } else if (starts_with(t, "typed function ") || starts_with(t, "local typed function ") ||
                   starts_with(t, "function ") || starts_with(t, "local function ")) {
            // Plain, local and local typed functions are not reported, but they do use up a
            // waiting block, because the reset below runs for them too.
            if (starts_with(t, "typed function ") && !pending) {
                std::string message =
                    discarded
                        ? "`typed function` publishes this as a documented API, but the `--!` doc "
                          "block above it was discarded by the code on line " +
                              std::to_string(code_line) +
                              " — the parser attaches a block to the next function declaration, "
                              "so move the block directly above the signature (or move that code "
                              "above the block)."
                        : "`typed function` publishes this as a documented API, so it needs a "
                          "`--!desc` block directly above the signature — a block placed inside "
                          "the body, or separated from it by a statement, does not reach it and "
                          "the function is published with an empty description.";
                out.push_back(lint_finding("engine-undocumented-typed-function", Severity::Warning,
                                           number, indent_of(raw), std::move(message)));
            }
            pending = discarded = false;
        } else if (pending) {
            // Clearing pending means further statements do not come here, so code_line stays at
            // the first one after the block.
            discarded = true;
            code_line = number;
            pending = false;
        }
    }
    return out;
}

Findings rule_asset_list_query(std::string_view, std::string_view source) {
    using Problem = vfs::AssetListOptionError;
    Findings out;
    if (!contains(source, "asset.list")) return out;
    for (const vfs::AssetListCall& call : vfs::scan_asset_list_calls(source)) {
        // substr throws when its start lies beyond the end of the string, so such an offset is
        // skipped before the span is cut.
        if (!call.is_table || call.offset > source.size()) continue;
        const std::string_view span = source.substr(call.offset, call.length);
        // Moves a finding to the place where key is assigned inside the call. The line and index
        // given to lint_finding are just provisional: if the key is not found, the result is the
        // line of the call and column 1.
        auto place = [&](Diagnostic d, std::string_view key) {
            if (auto at = find_key_assignment(source, call.offset, span, key)) {
                d.line = at->first;
                d.col = at->second;
            } else {
                d.line = call.line;
                d.col = 1;
            }
            return d;
        };
        const std::vector<Problem> problems = vfs::validate_asset_query(call.query, true);
        // When type and category are both present, the loop below already reports that, so the
        // softer hint about the older spelling is left out.
        const bool both = std::any_of(problems.begin(), problems.end(), [](const Problem& p) {
            return p.kind == Problem::Kind::TypeAndCategory;
        });
        const bool category =
            call.query.kind == vfs::LuauValue::Kind::Table &&
            std::any_of(call.query.fields.begin(), call.query.fields.end(),
                        [](const vfs::LuauField& f) { return f.key == "category"; });
        if (!both && category) {
            Diagnostic d = lint_finding(
                "engine-asset-list-category-key", Severity::Warning, call.line, 0,
                "`category` is the older spelling of `asset.list`'s type filter; use `type` — the "
                "same word `asset.categories()` lists and every returned entry carries as "
                "`entry.type`.");
            d.suggestion = "type";
            out.push_back(place(std::move(d), "category"));
        }
        for (const Problem& problem : problems) {
            std::string_view code;
            switch (problem.kind) {
                case Problem::Kind::NotAnOption:
                    code = "engine-asset-list-unknown-key";
                    break;
                case Problem::Kind::OptionInsideGroup:
                    code = "engine-asset-list-key-not-in-group";
                    break;
                case Problem::Kind::TypeAndCategory:
                    code = "engine-asset-list-duplicate-type-key";
                    break;
                case Problem::Kind::WrongType:
                    code = "engine-asset-list-bad-value";
                    break;
            }
            // A problem that names no key is placed where category is assigned, or at the call if
            // that is not found either.
            out.push_back(place(lint_finding(code, Severity::Error, call.line, 0, problem.message),
                                problem.key ? std::string_view(*problem.key) : "category"));
        }
    }
    return out;
}

}  // namespace vorn::lsp::lint_detail
