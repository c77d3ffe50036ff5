// Engine calls that return a promise handle: a handle thrown away, and a local holding one that
// is used without being awaited. A line scan of the text; no parse is needed.

#include "typed_source_internal.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <array>
#include <map>

namespace vorn::lsp {

using detail::starts_with;
using detail::trim;

namespace {

// Walks script text line by line and warns where a promise handle is dropped or read as if it were
// the resolved value. A line first has discarded calls reported, then a `local` binding recorded
// in a map of pending names, then uses of those names marked consumed or reported, and last a
// plain reassignment can drop a name. The map is carried from line to line, so a binding affects
// the lines below it.
constexpr std::array<std::string_view, 12> kPromiseCalls = {
    "scene.save",      "scene.load",    "scene.saveToDisk", "scene.loadFromDisk", "world.create",
    "world.swap",      "delay",         "vfs.readAsync",    "http.get_bytes",     "http.get_json",
    "http.post_bytes", "http.post_json"};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A false result screens out left sides such as `a, b` or `t.x`, so analyze_flow tracks single
// plain names.
bool promise_check_is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!is_name_byte(c)) return false;
    return true;
}

struct PendingPromise {
    std::string_view call;
    std::uint32_t line = 0;
    // Once true, the name is not reported again until a new `local` binding replaces the entry.
    bool consumed = false;
};

// Accepts a wrapper when the name is the whole argument after it. For `h`, `await(h)` and
// `pcall(task.await, h)` count, while `await(h2)` leaves `2)` behind the name and does not.
bool is_consumed(std::string_view line, std::string_view name) {
    // A leading underscore counts as consumed at once, which keeps fire-and-forget handles quiet.
    if (starts_with(name, "_")) return true;
    for (std::string_view wrapper :
         {"await(", "task.await(", "pcall(task.await,", "pcall(await,"}) {
        std::size_t at = line.find(wrapper);
        if (at == std::string_view::npos) continue;
        std::string_view rest = detail::trim_start(line.substr(at + wrapper.size()));
        if (!starts_with(rest, name)) continue;
        rest = detail::trim_start(rest.substr(name.size()));
        if (starts_with(rest, ")") || starts_with(rest, ",")) return true;
    }
    return false;
}

}  // namespace

std::vector<Diagnostic> analyze_flow(std::string_view source) {
    std::vector<Diagnostic> out;
    std::map<std::string, PendingPromise, std::less<>> pending;
    std::uint32_t number = 0;
    // The bound is inclusive, so the loop ends only when next_line moves `from` past
    // source.size(); an empty source still gets one pass.
    for (std::size_t from = 0; from <= source.size();) {
        std::string_view raw = detail::next_line(source, from);
        ++number;
        const std::string_view t = trim(raw);
        if (t.empty() || starts_with(t, "--")) continue;

        for (std::string_view call : kPromiseCalls) {
            std::size_t at = t.find(call);
            if (at == std::string_view::npos || at + call.size() >= t.size() ||
                t[at + call.size()] != '(')
                continue;
            // An `=` before the call means the handle is stored, and `return`, `await(` or a
            // condition keyword means something receives it, so none of these is a discard.
            std::string_view prefix = trim(t.substr(0, at));
            if (prefix.find('=') != std::string_view::npos || ends_with(prefix, "await(") ||
                ends_with(prefix, "return") || ends_with(prefix, "if") ||
                ends_with(prefix, "elseif") || ends_with(prefix, "while") ||
                ends_with(prefix, "until"))
                continue;
            // Semicolons go first, so `delay(1);` is suggested as `await(delay(1))`, without a
            // semicolon inside the parentheses.
            std::string_view stmt = t;
            while (!stmt.empty() && stmt.back() == ';')
                stmt.remove_suffix(1);
            const std::string wrapped = "await(" + std::string(stmt) + ")";
            out.push_back(Diagnostic::warning(
                              "promise-not-awaited", number, static_cast<std::uint32_t>(at + 1),
                              "`" + std::string(call) + "()` returns a promise — use `" + wrapped +
                                  "`, store the handle, or assign to `_` to fire and forget")
                              .with_suggestion(wrapped));
        }

        if (starts_with(t, "local ")) {
            std::string_view rest = t.substr(6);
            if (std::size_t eq = rest.find('='); eq != std::string_view::npos) {
                std::string_view name = trim(rest.substr(0, eq));
                std::string_view rhs = trim(rest.substr(eq + 1));
                if (promise_check_is_identifier(name)) {
                    bool bound = false;
                    for (std::string_view call : kPromiseCalls) {
                        if (!starts_with(rhs, call)) continue;
                        std::string_view after = rhs.substr(call.size());
                        // `scene.saveToDisk(x)` also starts with `scene.save`; this test rejects
                        // the shorter name and lets the loop reach the right one.
                        if (!starts_with(after, "(") && !starts_with(after, " (")) continue;
                        pending.insert_or_assign(std::string(name),
                                                 PendingPromise{call, number, false});
                        bound = true;
                        break;
                    }
                    if (bound) continue;
                }
            }
        }

        // Runs over the whole map before the reporting loop, so a line that awaits a name does not
        // also report it.
        for (auto& [name, entry] : pending)
            if (!entry.consumed && is_consumed(t, name)) entry.consumed = true;

        for (auto& [name, entry] : pending) {
            if (entry.consumed) continue;
            if (starts_with(t, "local ") && t.find(name + " =") != std::string_view::npos) continue;
            for (std::size_t at = t.find(name); at != std::string_view::npos;
                 at = t.find(name, at + name.size())) {
                const std::size_t end = at + name.size();
                // Rejects a hit inside a longer word, such as `h` in `path`, and searches on
                // behind it.
                if ((at > 0 && is_name_byte(t[at - 1])) || (end < t.size() && is_name_byte(t[end])))
                    continue;
                std::string_view before = detail::trim_end(t.substr(0, at));
                std::string_view after = detail::trim_start(t.substr(end));
                // Awaiting, assigning to or returning the name does not read the handle as a
                // value. `h == x` does, so `==` is kept out of the assignment test.
                if (ends_with(before, "await(") ||
                    (starts_with(after, "=") && !starts_with(after, "==")) || before == "return" ||
                    ends_with(before, " return"))
                    continue;
                out.push_back(Diagnostic::warning(
                                  "promise-not-awaited", number, static_cast<std::uint32_t>(at + 1),
                                  "`" + name + "` holds a promise from `" +
                                      std::string(entry.call) + "()` (line " +
                                      std::to_string(entry.line) + ") — wrap in `await(" + name +
                                      ")` to get the resolved value")
                                  .with_suggestion("await(" + name + ")"));
                // One report per name and line; the entry stays unconsumed, so later lines can
                // report it again.
                break;
            }
        }

        bool statement_start = false;
        for (std::string_view word : {"local ", "return ", "if ", "elseif ", "while ", "for "})
            statement_start = statement_start || starts_with(t, word);
        if (statement_start) continue;
        std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (eq > 0 &&
            (t[eq - 1] == '!' || t[eq - 1] == '<' || t[eq - 1] == '>' || t[eq - 1] == '~'))
            continue;
        if (eq + 1 < t.size() && t[eq + 1] == '=') continue;
        std::string_view lhs = trim(t.substr(0, eq));
        auto it = pending.find(lhs);
        if (!promise_check_is_identifier(lhs) || it == pending.end()) continue;
        bool promise_again = false;
        for (std::string_view call : kPromiseCalls) {
            std::string c(call);
            promise_again = promise_again || t.find("= " + c + "(") != std::string_view::npos ||
                            t.find("= " + c + " (") != std::string_view::npos;
        }
        // Comes after the use check, so in `h = h.x` the second `h` is still reported, at column
        // 5, before the name is dropped. If the right side is another listed call, the name still
        // holds a promise and stays.
        if (!promise_again) pending.erase(it);
    }
    return out;
}

}  // namespace vorn::lsp
