// Component scripts: their top-level functions that look like lifecycle hooks must be spelled
// and declared as the engine calls them, and the checker knows the names the engine gives every
// component (`self`, `public`, `private`, ...).

#include "vorn_analyzer/lexer.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <algorithm>
#include <map>

namespace vorn::lsp {

using analyzer::Keyword;
using analyzer::Token;
using analyzer::TokenKind;

namespace {

// Scans the token stream of a component script, without a syntax tree, for misspelled hooks,
// unknown init keys and unknown event names, and supplies the types of the component's built-in
// names. Each check lexes the text itself and returns its own list of diagnostics, so they can run
// in any order. The key and event checks share table_keys, closest_known and at_token, and ask the
// caller's lookup functions what a component type has, caching the answers for the length of one
// call. define_component_globals stands apart: it changes the scope and context it is given.
std::string component_checks_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// A hook `move` with parameters `dx` and `dy` gives `move(dx, dy)`, used both in the message and
// as the suggested replacement.
std::string signature(const LifecycleHookSpec& hook) {
    std::string out = hook.name + "(";
    for (std::size_t i = 0; i < hook.params.size(); ++i)
        out += (i > 0 ? ", " : "") + hook.params[i];
    return out + ")";
}

// Parameters of the list opening at `open`; at most 255.
std::uint32_t count_params(const std::vector<Token>& t, std::size_t open) {
    // `started` says that the current slot holds a parameter name; the slot is counted at its
    // comma or at the closing parenthesis. In `(dt: number, ...)`, `dt` starts a slot, `number`
    // follows a colon and is passed over, the comma makes 1 and the closing parenthesis makes 2.
    // `()` starts no slot and gives 0.
    std::uint32_t count = 0;
    int level = 0;
    bool started = false;
    for (std::size_t i = open; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (tok.is_punct("(")) {
            ++level;
            continue;
        }
        if (tok.is_punct(")")) {
            if (--level == 0) {
                if (started) ++count;
                break;
            }
            continue;
        }
        // Names inside nested parentheses, as in a function-typed parameter, sit at level 2 or
        // deeper and are not counted. Level 1 is reached only after the token at `open`, so
        // looking back one token below stays in range.
        if (level != 1) continue;
        if (tok.is_punct(",")) {
            if (started) ++count;
            started = false;
        } else if ((tok.kind == TokenKind::Identifier || tok.is_punct("...")) &&
                   (t[i - 1].is_punct("(") || t[i - 1].is_punct(","))) {
            started = true;
        }
        if (count >= 255) return 255;
    }
    return std::min<std::uint32_t>(count, 255);
}

}  // namespace

// Tracks block depth and judges a name only where `function` stands outside any block and without
// `local`. An exact hook name has its parameter count compared, a near one is reported as a
// misspelling, and an unrelated one is left alone. An empty hook list turns the check off.
std::vector<Diagnostic> check_lifecycle_hooks(std::string_view text,
                                              const std::vector<LifecycleHookSpec>& hooks) {
    std::vector<Diagnostic> out;
    if (hooks.empty()) return out;
    const std::vector<Token> t = analyzer::lex(text);
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        // `while` and `for` have no case of their own because their `do` opens the block; counting
        // them too would raise the depth twice for one `end`.
        if (tok.is_keyword(Keyword::Do) || tok.is_keyword(Keyword::If) ||
            tok.is_keyword(Keyword::Repeat)) {
            ++depth;
            continue;
        }
        if (tok.is_keyword(Keyword::End) || tok.is_keyword(Keyword::Until)) {
            // Clamped at zero, so that a stray `end` in half-typed text does not make a later
            // nested function look top-level.
            depth = std::max(depth - 1, 0);
            continue;
        }
        if (!tok.is_keyword(Keyword::Function)) continue;
        const bool local = i > 0 && t[i - 1].is_keyword(Keyword::Local);
        if (depth == 0 && !local && i + 1 < t.size() && t[i + 1].kind == TokenKind::Identifier) {
            const Token& name = t[i + 1];
            auto hook = std::find_if(hooks.begin(), hooks.end(), [&](const LifecycleHookSpec& h) {
                return h.name == name.text;
            });
            if (hook != hooks.end()) {
                if (i + 2 < t.size() && t[i + 2].is_punct("(")) {
                    std::uint32_t count = count_params(t, i + 2);
                    if (count != hook->arg_count)
                        out.push_back(Diagnostic::error("lifecycle-signature", name.line, name.col,
                                                        "wrong signature for '" + name.text +
                                                            "' — expected '" + signature(*hook) +
                                                            "', got " + std::to_string(count) +
                                                            " argument(s)")
                                          .with_suggestion(signature(*hook)));
                }
            } else {
                // A hook with the same letters is looked for first and gets the message about
                // case. Only without one are edit distances compared, also on lowered names, so
                // `Updte` is one edit from `update`.
                const std::string lowered = component_checks_ascii_lower(name.text);
                const LifecycleHookSpec* candidate = nullptr;
                for (const LifecycleHookSpec& h : hooks)
                    if (component_checks_ascii_lower(h.name) == lowered) {
                        candidate = &h;
                        break;
                    }
                const bool same_letters = candidate != nullptr;
                if (!candidate) {
                    // One more than the largest accepted distance. A later hook must be strictly
                    // nearer to replace the candidate, so the first of equals stays.
                    std::size_t best = 3;
                    for (const LifecycleHookSpec& h : hooks) {
                        std::size_t d =
                            edit_distance(component_checks_ascii_lower(h.name), lowered);
                        if (d <= 2 && d < best) {
                            best = d;
                            candidate = &h;
                        }
                    }
                }
                if (candidate) {
                    std::string message =
                        same_letters ? "lifecycle callbacks are lowercase — did you mean '" +
                                           candidate->name + "'?"
                                     : "unknown lifecycle callback '" + name.text +
                                           "' — did you mean '" + candidate->name + "'?";
                    out.push_back(
                        Diagnostic::error("lifecycle-unknown", name.line, name.col, message)
                            .with_suggestion(candidate->name));
                }
            }
        }
        // Reached for local, nested and anonymous functions too, since their bodies also close
        // with `end`. The depth is raised after the name test so that a top-level function is
        // still seen at depth 0.
        ++depth;
    }
    return out;
}

namespace {

// The keys of the table opening at `open`: names directly after "{" or "," and before "=", at
// the table's own level.
std::vector<std::size_t> table_keys(const std::vector<Token>& t, std::size_t open) {
    // Holds token indexes rather than names, so callers can report the key's position and look at
    // its value two tokens on. `{ a = 1, b = { c = 2 } }` gives the indexes of `a` and `b`; `c`
    // sits at level 2. If the table is not closed, the scan runs to the end of the tokens.
    std::vector<std::size_t> keys;
    int level = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (tok.is_punct("{") || tok.is_punct("(") || tok.is_punct("[")) {
            ++level;
        } else if (tok.is_punct("}") || tok.is_punct(")") || tok.is_punct("]")) {
            if (level <= 1) break;
            --level;
        } else if (level == 1 && tok.kind == TokenKind::Identifier && i + 1 < t.size() &&
                   t[i + 1].is_punct("=") && (t[i - 1].is_punct("{") || t[i - 1].is_punct(","))) {
            keys.push_back(i);
        }
    }
    return keys;
}

// The nearest name one or two edits away, never one equal up to case.
std::optional<std::string> closest_known(const std::vector<std::string>& candidates,
                                         std::string_view name) {
    std::optional<std::string> best;
    // Starting at 3 lets distances 1 and 2 in, and the strict comparison keeps the earlier of
    // equally near names. The distance itself is case-sensitive, so a wrong capital costs one
    // edit.
    std::size_t best_distance = 3;
    const std::string lowered = component_checks_ascii_lower(name);
    for (const std::string& c : candidates) {
        if (component_checks_ascii_lower(c) == lowered) continue;
        std::size_t d = edit_distance(c, name);
        if (d >= 1 && d <= 2 && d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// Stretches the diagnostic over the token, taking the width from its source offsets and the end
// line from its start, which suits a token on one line. The guard keeps the unsigned subtraction
// from wrapping and gives zero width instead.
Diagnostic at_token(Diagnostic d, const Token& t) {
    d.end_line = t.line;
    d.end_col = t.col + static_cast<std::uint32_t>(t.end > t.start ? t.end - t.start : 0);
    return d;
}

bool component_checks_is_name(const Token& t, std::string_view name) {
    return t.kind == TokenKind::Identifier && t.text == name;
}

}  // namespace

// Looks at `component.add("Type", { ... })` and `component.addSynced` with a literal type and
// table; a table passed through a variable is not examined. When `field_names` has no value for a
// type, its keys are not judged, whereas an empty list makes every key but `name` and `enabled`
// unknown.
std::vector<Diagnostic> check_component_init_keys(
    const std::function<std::optional<std::vector<std::string>>(std::string_view)>& field_names,
    std::string_view text) {
    std::vector<Diagnostic> out;
    if (!field_names) return out;
    const std::vector<Token> t = analyzer::lex(text);
    // Lookups without a value are stored as well, so each type is asked for once per call.
    std::map<std::string, std::optional<std::vector<std::string>>> cache;
    for (std::size_t e = 0; e + 6 < t.size();) {
        if (!(component_checks_is_name(t[e], "component") && t[e + 1].is_punct(".") &&
              (component_checks_is_name(t[e + 2], "add") ||
               component_checks_is_name(t[e + 2], "addSynced")) &&
              t[e + 3].is_punct("(") && t[e + 4].kind == TokenKind::String &&
              t[e + 5].is_punct(",") && t[e + 6].is_punct("{"))) {
            ++e;
            continue;
        }
        const std::string& type = t[e + 4].text;
        auto it = cache.find(type);
        if (it == cache.end()) it = cache.emplace(type, field_names(type)).first;
        if (it->second) {
            for (std::size_t k : table_keys(t, e + 6)) {
                const std::string& key = t[k].text;
                if (key == "name" || key == "enabled") continue;
                if (std::find(it->second->begin(), it->second->end(), key) != it->second->end())
                    continue;
                std::string message =
                    "'" + key + "' is not a field of component '" + type + "' and will be skipped";
                auto pick = closest_known(*it->second, key);
                if (pick) message += " — did you mean '" + *pick + "'?";
                Diagnostic d = at_token(Diagnostic::warning("engine-component-unknown-init-key",
                                                            t[k].line, t[k].col, message),
                                        t[k]);
                if (pick) d.suggestion = *pick;
                out.push_back(std::move(d));
            }
        }
        // Resumes just inside the table rather than behind it, so a matching call nested among its
        // values is checked too.
        e += 7;
    }
    return out;
}

// The first loop finds the script's own `events` table and the last one tests the uses, so a use
// may come before the declaration.
std::vector<Diagnostic> check_component_events(
    const std::function<std::vector<std::string>(std::string_view)>& event_names,
    std::string_view text) {
    std::vector<Diagnostic> out;
    const std::vector<Token> t = analyzer::lex(text);
    std::optional<std::vector<std::string>> declared;
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        if (!component_checks_is_name(t[i], "events") || !t[i + 1].is_punct("=") ||
            !t[i + 2].is_punct("{"))
            continue;
        if (i > 0 && (t[i - 1].is_punct(".") || t[i - 1].is_punct(":") ||
                      t[i - 1].is_keyword(Keyword::Local)))
            continue;
        // Set even for an empty table: without a value plain `events.x` is not judged, but with an
        // empty list every such use is an error. A key is taken only if its value starts with the
        // name `Event`, and the search ends at the first table that fits.
        declared.emplace();
        for (std::size_t k : table_keys(t, i + 2))
            if (k + 2 < t.size() && component_checks_is_name(t[k + 2], "Event"))
                declared->push_back(t[k].text);
        break;
    }
    std::map<std::string, std::vector<std::string>> cache;
    auto check_reference = [&](std::size_t at, const Token& name, bool qualified) {
        const std::vector<std::string>* known = nullptr;
        std::string subject;
        if (qualified) {
            // Counting back from `events`, the seven tokens must spell `component.get("Type").`;
            // another owner, as in `foo.events.x`, cannot be tied to a component type and is
            // ignored. The test `at < 7` keeps the look back in range.
            if (at < 7 || !component_checks_is_name(t[at - 7], "component") ||
                !t[at - 6].is_punct(".") || !component_checks_is_name(t[at - 5], "get") ||
                !t[at - 4].is_punct("(") || t[at - 3].kind != TokenKind::String ||
                !t[at - 2].is_punct(")") || !t[at - 1].is_punct("."))
                return;
            if (!event_names) return;
            const std::string& type = t[at - 3].text;
            auto it = cache.find(type);
            if (it == cache.end()) it = cache.emplace(type, event_names(type)).first;
            known = &it->second;
            subject = "component `" + type + "`";
        } else {
            if (!declared) return;
            known = &*declared;
            subject = "this component";
        }
        if (std::find(known->begin(), known->end(), name.text) != known->end()) return;
        std::string message = "'" + name.text + "' is not a declared event of " + subject;
        auto pick = closest_known(*known, name.text);
        if (pick) message += " — did you mean '" + *pick + "'?";
        Diagnostic d = at_token(
            Diagnostic::error("engine-component-unknown-event", name.line, name.col, message),
            name);
        if (pick) d.suggestion = *pick;
        out.push_back(std::move(d));
    };
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (!component_checks_is_name(t[i], "events")) continue;
        const bool qualified = i > 0 && (t[i - 1].is_punct(".") || t[i - 1].is_punct(":"));
        if (t[i + 1].is_punct(".") && i + 2 < t.size() && t[i + 2].kind == TokenKind::Identifier) {
            check_reference(i, t[i + 2], qualified);
        } else if (t[i + 1].is_punct("[")) {
            // The closing bracket must follow the string directly, so `events["hit"]` is checked
            // like `events.hit`, while `events["a" .. b]` counts as computed. That warning is
            // given whatever owner stands before `events`, and it marks just the opening bracket.
            if (i + 3 < t.size() && t[i + 2].kind == TokenKind::String && t[i + 3].is_punct("]")) {
                check_reference(i, t[i + 2], qualified);
            } else {
                Diagnostic d = Diagnostic::warning(
                    "engine-component-computed-event-name", t[i + 1].line, t[i + 1].col,
                    "component event selection must be a literal event name, not a computed "
                    "`events[expr]` — event names are resolved statically so a subscription can "
                    "be validated and pinned");
                d.end_line = t[i + 1].line;
                d.end_col = t[i + 1].col + 1;
                out.push_back(std::move(d));
            }
        }
    }
    return out;
}

// Names given the type `any` here relate to every type in is_subtype, so expect_subtype reports
// nothing for them.
void define_component_globals(CheckContext& context, Scope& scope) {
    using analyzer::Type;
    using analyzer::TypeField;
    Type::Table pub;
    for (const char* field : {"entityId", "instanceId", "type"})
        pub.fields.push_back(TypeField{field, TypeArena::string, false});
    // The indexer admits string keys beyond the three named fields, with values of type `any`.
    // `private` has no fixed fields and gets the indexer alone.
    pub.indexer = Type::Indexer{TypeArena::string, TypeArena::any};
    Type::Table priv;
    priv.indexer = Type::Indexer{TypeArena::string, TypeArena::any};
    define_narrowed_local(scope, "self", TypeArena::any);
    define_narrowed_local(scope, "public", context.types.intern(Type{std::move(pub)}));
    define_narrowed_local(scope, "private", context.types.intern(Type{std::move(priv)}));
    for (const char* name : {"declare", "sync", "events"})
        define_narrowed_local(scope, name, TypeArena::any);
    context.component = true;
}

}  // namespace vorn::lsp
