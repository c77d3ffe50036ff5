// The execute-hint registry and the lint that shows a hint before an agent's chunk runs.

#include "vorn_lsp/execute_hints.hpp"

#include "lint_internal.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vorn::lsp {

namespace {

// `match` is searched in error messages and `code_match` in the source of a chunk, so a hint
// without `code_match` shows up only through the error functions and never in the lint.
struct ExecuteHint {
    std::string id;
    std::string hint;
    std::shared_ptr<const re2::RE2> match;
    std::shared_ptr<const re2::RE2> code_match;  // null when absent
};

// `lock` guards `hints`: the functions below hold it while they read or change the vector.
struct Registry {
    std::mutex lock;
    std::vector<ExecuteHint> hints;
};

// The registry is allocated on first use and never deleted, so code that still runs during static
// destruction finds it alive.
Registry& registry() {
    static auto* state = new Registry();
    return *state;
}

// The patterns are shared, never changed after compiling: a copy is cheap and safe to search.
std::vector<ExecuteHint> snapshot() {
    // The list is copied under the lock and searched after the lock is released, so pattern
    // searches do not hold up registration, and a hint replaced meanwhile does not disturb a
    // running loop.
    Registry& r = registry();
    std::lock_guard hold(r.lock);
    return r.hints;
}

std::shared_ptr<const re2::RE2> compile(std::string_view pattern) {
    re2::RE2::Options options;
    // A bad pattern is reported through `ok()` and `error()`, which `register_execute_hint` turns
    // into its own error, so RE2 need not log it as well.
    options.set_log_errors(false);
    return std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                            options);
}

bool finds(const re2::RE2& pattern, std::string_view text) {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

Result<void> register_execute_hint(std::string_view id, std::string_view match,
                                   std::optional<std::string_view> code_match,
                                   std::string_view hint) {
    if (id.empty() || hint.empty()) return make_error("execute hint needs a non-empty id and hint");
    // Both patterns are compiled and checked before the lock is taken, so a rejected hint leaves
    // the registry as it was.
    ExecuteHint entry{std::string(id), std::string(hint), compile(match), nullptr};
    if (!entry.match->ok())
        return make_error("invalid match pattern for hint '" + entry.id +
                          "': " + entry.match->error());
    if (code_match) {
        entry.code_match = compile(*code_match);
        if (!entry.code_match->ok())
            return make_error("invalid code_match pattern for hint '" + entry.id +
                              "': " + entry.code_match->error());
    }
    Registry& r = registry();
    std::lock_guard hold(r.lock);
    for (ExecuteHint& existing : r.hints) {
        // A known id is replaced in place: it keeps its position, and so the order in which hints
        // are reported.
        if (existing.id == entry.id) {
            existing = std::move(entry);
            return {};
        }
    }
    r.hints.push_back(std::move(entry));
    return {};
}

std::vector<std::string> matching_error_hints(std::string_view message) {
    std::vector<std::string> out;
    for (const ExecuteHint& entry : snapshot()) {
        if (!finds(*entry.match, message)) continue;
        // Two ids may share one hint text; it is returned once, at the place of the first match.
        if (std::find(out.begin(), out.end(), entry.hint) == out.end()) out.push_back(entry.hint);
    }
    return out;
}

std::string append_error_hints(std::string_view message) {
    std::string out(message);
    for (const std::string& hint : matching_error_hints(message)) {
        const std::string line = "\nhint: " + hint;
        // A hint line that the message already carries is not added a second time.
        if (message.find(line) == std::string_view::npos) out += line;
    }
    return out;
}

std::vector<ExecuteHintEntry> execute_hint_entries() {
    std::vector<ExecuteHintEntry> out;
    for (const ExecuteHint& entry : snapshot())
        out.push_back(ExecuteHintEntry{entry.id, entry.hint, entry.code_match != nullptr});
    return out;
}

void clear_execute_hints() {
    Registry& r = registry();
    std::lock_guard hold(r.lock);
    r.hints.clear();
}

namespace lint_detail {

Findings rule_execute_hints(std::string_view path, std::string_view source) {
    Findings out;
    if (!starts_with(path, "=exec:")) return out;
    const std::vector<ExecuteHint> hints = snapshot();
    if (hints.empty()) return out;
    const auto lines = numbered_lines(source);
    // Filled on demand and kept across hints, so a line is stripped at most once however many
    // patterns search it.
    std::vector<std::optional<std::string>> stripped(lines.size());
    for (const ExecuteHint& entry : hints) {
        if (!entry.code_match) continue;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (is_blank_or_comment_line(lines[l].second)) continue;
            if (!stripped[l]) stripped[l] = strip_strings_and_comments(lines[l].second);
            re2::StringPiece text(*stripped[l]);
            re2::StringPiece found;
            // The search may match anywhere in the line, and the single submatch asked for is the
            // whole match, whose offset in the stripped text gives the zero-based column.
            if (!entry.code_match->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1))
                continue;
            out.push_back(lint_finding("execute-hint-" + entry.id, Severity::Hint, lines[l].first,
                                       static_cast<std::size_t>(found.data() - text.data()),
                                       entry.hint));
            // Each hint is reported once, on the first line it matches. Findings therefore follow
            // registration order, not line order.
            break;
        }
    }
    return out;
}

}  // namespace lint_detail
}  // namespace vorn::lsp
