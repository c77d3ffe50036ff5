// Component scripts: their top-level functions that look like lifecycle hooks must be spelled
// and declared as the engine calls them, and the checker knows the names the engine gives every
// component (`self`, `public`, `private`, ...).

#include "vorn_analyzer/lexer.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/engine_checks.hpp"

#include <algorithm>

namespace vorn::lsp {

using analyzer::Keyword;
using analyzer::Token;
using analyzer::TokenKind;

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string signature(const LifecycleHookSpec& hook) {
    std::string out = hook.name + "(";
    for (std::size_t i = 0; i < hook.params.size(); ++i)
        out += (i > 0 ? ", " : "") + hook.params[i];
    return out + ")";
}

// Parameters of the list opening at `open`; at most 255.
std::uint32_t count_params(const std::vector<Token>& t, std::size_t open) {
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

std::vector<Diagnostic> check_lifecycle_hooks(std::string_view text,
                                              const std::vector<LifecycleHookSpec>& hooks) {
    std::vector<Diagnostic> out;
    if (hooks.empty()) return out;
    const std::vector<Token> t = analyzer::lex(text);
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (tok.is_keyword(Keyword::Do) || tok.is_keyword(Keyword::If) ||
            tok.is_keyword(Keyword::Repeat)) {
            ++depth;
            continue;
        }
        if (tok.is_keyword(Keyword::End) || tok.is_keyword(Keyword::Until)) {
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
                const std::string lowered = ascii_lower(name.text);
                const LifecycleHookSpec* candidate = nullptr;
                for (const LifecycleHookSpec& h : hooks)
                    if (ascii_lower(h.name) == lowered) {
                        candidate = &h;
                        break;
                    }
                const bool same_letters = candidate != nullptr;
                if (!candidate) {
                    std::size_t best = 3;
                    for (const LifecycleHookSpec& h : hooks) {
                        std::size_t d = edit_distance(ascii_lower(h.name), lowered);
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
        ++depth;
    }
    return out;
}

void define_component_globals(CheckContext& context, Scope& scope) {
    using analyzer::Type;
    using analyzer::TypeField;
    Type::Table pub;
    for (const char* field : {"entityId", "instanceId", "type"})
        pub.fields.push_back(TypeField{field, TypeArena::string, false});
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
