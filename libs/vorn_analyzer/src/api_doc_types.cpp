#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "result/quoted.hpp"
#include "text.hpp"
#include "vorn_analyzer/api_doc_types.hpp"
#include "vorn_analyzer/parser.hpp"
#include "vorn_log/log.hpp"

namespace vorn::analyzer {
namespace {

constexpr std::array<std::string_view, 8> kAlwaysDefined = {
    "buffer", "function", "nil", "self", "table", "thread", "userdata", "vector"};

using text::trim;

// Names that shape a table out of nothing the scope defines; a bare unknown name outside a
// table is left to the checker as a named type.
void undefined_names(const TypeExpr& t, bool in_table, const TypeScope& scope,
                     std::set<std::string>& out) {
    using T = TypeExpr;
    auto walk = [&](const TypeExpr& child, bool flag) { undefined_names(child, flag, scope, out); };
    if (const auto* n = t.as<T::Named>()) {
        bool known = std::find(kAlwaysDefined.begin(), kAlwaysDefined.end(), n->name) !=
                         kAlwaysDefined.end() ||
                     lookup_type_param(scope, n->name) || lookup_type_alias(scope, n->name);
        if (in_table && !known) out.insert(n->name);
        for (const TypeExpr& a : n->args)
            walk(a, in_table);
    } else if (const auto* table = t.as<T::Table>()) {
        for (const auto& entry : table->entries) {
            if (const auto* p = std::get_if<T::Prop>(&entry)) {
                walk(*p->type, true);
            } else if (const auto* e = std::get_if<T::Element>(&entry)) {
                walk(*e->type, true);
            } else {
                const auto& ix = std::get<T::Indexer>(entry);
                walk(*ix.key, true);
                walk(*ix.value, true);
            }
        }
    } else if (const auto* f = t.as<T::Function>()) {
        for (const TypeExpr& p : f->params)
            walk(p, in_table);
        if (f->vararg) walk(*f->vararg, in_table);
        for (const TypeExpr& r : f->returns)
            walk(r, in_table);
    } else if (const auto* u = t.as<T::Union>()) {
        for (const TypeExpr& m : u->members)
            walk(m, in_table);
    } else if (const auto* i = t.as<T::Intersection>()) {
        for (const TypeExpr& m : i->members)
            walk(m, in_table);
    } else if (const auto* pack = t.as<T::Pack>()) {
        for (const TypeExpr& m : pack->types)
            walk(m, in_table);
    } else if (const auto* o = t.as<T::Optional>()) {
        walk(*o->inner, in_table);
    }
}

void warn_once(const std::string& message) {
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.insert(message).second) return;
    }
    VORN_WARN("{}", message);
}

}  // namespace

std::string_view api_doc_text_kind_name(ApiDocTextKind kind) {
    switch (kind) {
        case ApiDocTextKind::Field:
            return "field";
        case ApiDocTextKind::Arg:
            return "arg";
        case ApiDocTextKind::Signature:
            return "signature";
        case ApiDocTextKind::Returns:
            break;
    }
    return "returns";
}

Result<TypeExpr, ParseError> parse_type_text(std::string_view text) {
    std::vector<Token> tokens = lex(text);
    fill_number_texts(tokens, text);
    Cursor cursor(std::move(tokens));
    return parse_type(cursor);
}

TypeId api_doc_type(std::string_view text, std::string_view item_name, ApiDocTextKind kind,
                    TypeArena& arena, const TypeScope& scope) {
    text = trim(text);
    if (text.empty()) return TypeArena::any;
    auto parsed = parse_type_text(text);
    if (!parsed) {
        VORN_WARN("lsp: failed to parse ApiDoc {} type for {}: {}", api_doc_text_kind_name(kind),
                  item_name, vorn::debug_quoted(text));
        return TypeArena::any;
    }
    return api_doc_type_from_expr(*parsed, text, item_name, kind, arena, scope);
}

TypeId api_doc_type_from_expr(const TypeExpr& parsed, std::string_view text,
                              std::string_view item_name, ApiDocTextKind kind, TypeArena& arena,
                              const TypeScope& scope) {
    std::set<std::string> undefined;
    undefined_names(parsed, false, scope, undefined);
    if (!undefined.empty()) {
        std::string names;
        for (const std::string& n : undefined)
            names += (names.empty() ? "" : ", ") + n;
        warn_once(fmt::format(
            "lsp: ApiDoc {} type for {} shapes a value out of names nothing defines ({}) — "
            "checked as any: {}",
            api_doc_text_kind_name(kind), item_name, names, vorn::debug_quoted(text)));
        return TypeArena::any;
    }
    std::vector<Diagnostic> dropped;
    return eval_type_expr(arena, scope, parsed, dropped);
}

}  // namespace vorn::analyzer
