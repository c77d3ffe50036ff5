// What conditions tell the checker: the places a condition tests, their types when it holds and
// when it fails, and the narrowed scopes those types are written into.

#include "check_internal.hpp"

#include <algorithm>

namespace vorn::lsp {

using analyzer::BinaryOp;
using analyzer::Expr;
using analyzer::Type;
using analyzer::TypeField;
using analyzer::UnaryOp;

TypeId and_left_part(const CheckContext& c, TypeId t) {
    if (t == TypeArena::any || t == TypeArena::unknown) return t;
    return is_subtype(TypeArena::nil, t, c) ? TypeArena::nil : TypeArena::never;
}

TypeId or_left_part(CheckContext& c, TypeId t) {
    return subtract_type(c, t, TypeArena::nil);
}

TypeId subtract_type(CheckContext& c, TypeId a, TypeId b) {
    if (a == b) return TypeArena::never;
    if (a == TypeArena::any || a == TypeArena::unknown) return a;
    if (const auto* u = c.types.type_at(a).as<Type::Union>()) {
        const std::vector<TypeId> members = u->members;
        std::vector<TypeId> kept;
        for (TypeId m : members)
            if (m == TypeArena::any || m == TypeArena::unknown || !is_subtype(m, b, c))
                kept.push_back(m);
        return analyzer::make_union(c.types, kept);
    }
    return is_subtype(a, b, c) ? TypeArena::never : a;
}

std::optional<TypeId> lookup_narrowed_path(const Scope& scope, const std::string& root,
                                           const std::vector<std::string>& fields) {
    const std::pair<std::string, std::vector<std::string>> key{root, fields};
    for (const Scope* s = &scope; s; s = s->parent)
        if (auto it = s->narrowed.find(key); it != s->narrowed.end()) return it->second;
    return std::nullopt;
}

namespace {

struct Place {
    std::string root;
    std::vector<std::string> fields;
};

std::optional<Place> place_of(const Expr& e) {
    std::vector<std::string> fields;
    const Expr* at = &e;
    while (true) {
        if (const auto* f = at->as<Expr::Field>()) {
            fields.push_back(f->name);
            at = f->object.get();
        } else if (const auto* p = at->as<Expr::Paren>()) {
            at = p->inner.get();
        } else if (const auto* n = at->as<Expr::Name>()) {
            std::reverse(fields.begin(), fields.end());
            return Place{n->name, std::move(fields)};
        } else {
            return std::nullopt;
        }
    }
}

std::optional<TypeId> type_at_path(CheckContext& c, TypeId t, const std::vector<std::string>& path,
                                   std::size_t from) {
    if (from == path.size()) return t;
    const Type& type = c.types.type_at(t);
    if (const auto* table = type.as<Type::Table>()) {
        for (const TypeField& f : table->fields)
            if (f.name == path[from]) return type_at_path(c, f.type, path, from + 1);
        if (table->indexer && is_subtype(TypeArena::string, table->indexer->key, c))
            return type_at_path(c, table->indexer->value, path, from + 1);
        return std::nullopt;
    }
    if (const auto* u = type.as<Type::Union>()) {
        const std::vector<TypeId> members = u->members;
        std::vector<TypeId> found;
        for (TypeId m : members)
            if (auto r = type_at_path(c, m, path, from)) found.push_back(*r);
        if (found.empty()) return std::nullopt;
        return analyzer::make_union(c.types, found);
    }
    return std::nullopt;
}

struct Gatherer {
    const Scope& scope;
    CheckContext& c;
    std::vector<Refinement>& out;

    // The bound place's type, or nothing when the root is unbound or the path leads nowhere.
    std::optional<std::pair<Place, TypeId>> typed_place(const Expr& e) {
        std::optional<Place> p = place_of(e);
        if (!p) return std::nullopt;
        const Binding* b = lookup_binding(scope, p->root);
        if (!b) return std::nullopt;
        std::optional<TypeId> t = type_at_path(c, b->current, p->fields, 0);
        if (!t) return std::nullopt;
        return std::pair{std::move(*p), *t};
    }

    void add(Place place, TypeId truthy, TypeId falsy, bool negated) {
        if (negated) std::swap(truthy, falsy);
        out.push_back(Refinement{std::move(place.root), std::move(place.fields), truthy, falsy});
    }

    bool typeof_refinement(const Expr& call_expr, const Expr& text, bool negated) {
        const auto* call = call_expr.as<Expr::Call>();
        const auto* s = text.as<Expr::String>();
        if (!call || call->is_method || call->args.size() != 1 || !s) return false;
        const auto* callee = call->callee->as<Expr::Name>();
        if (!callee || (callee->name != "typeof" && callee->name != "type")) return false;
        auto place = typed_place(call->args.front());
        if (!place) return false;
        TypeId g;
        if (s->value == "nil") {
            g = TypeArena::nil;
        } else if (s->value == "boolean") {
            g = TypeArena::boolean;
        } else if (s->value == "number") {
            g = TypeArena::number;
        } else if (s->value == "string") {
            g = TypeArena::string;
        } else {
            return false;
        }
        TypeId t = place->second;
        add(std::move(place->first), analyzer::make_intersection(c.types, {t, g}),
            subtract_type(c, t, g), negated);
        return true;
    }

    bool nil_refinement(const Expr& lhs, const Expr& rhs, bool negated) {
        const Expr* subject = rhs.as<Expr::Nil>() ? &lhs : lhs.as<Expr::Nil>() ? &rhs : nullptr;
        if (!subject) return false;
        auto place = typed_place(*subject);
        if (!place) return false;
        TypeId t = place->second;
        add(std::move(place->first), and_left_part(c, t), or_left_part(c, t), negated);
        return true;
    }

    bool literal_refinement(const Expr& lhs, const Expr& rhs, bool negated) {
        const auto* s = lhs.as<Expr::String>();
        const auto* n = rhs.as<Expr::Name>();
        if (!s || !n) {
            s = rhs.as<Expr::String>();
            n = lhs.as<Expr::Name>();
        }
        if (!s || !n) return false;
        const Binding* b = lookup_binding(scope, n->name);
        if (!b) return false;
        TypeId literal = c.types.intern(Type{Type::StringLiteral{s->value}});
        add(Place{n->name, {}}, literal, subtract_type(c, b->current, literal), negated);
        return true;
    }

    void gather(const Expr& e, bool negated) {
        if (const auto* p = e.as<Expr::Paren>()) return gather(*p->inner, negated);
        if (const auto* u = e.as<Expr::Unary>()) {
            if (u->op == UnaryOp::Not) gather(*u->operand, !negated);
            return;
        }
        if (const auto* n = e.as<Expr::Name>()) {
            if (const Binding* b = lookup_binding(scope, n->name))
                add(Place{n->name, {}}, or_left_part(c, b->current), and_left_part(c, b->current),
                    negated);
            return;
        }
        if (e.as<Expr::Field>()) {
            if (auto place = typed_place(e)) {
                TypeId t = place->second;
                add(std::move(place->first), or_left_part(c, t),
                    is_subtype(TypeArena::nil, t, c) ? TypeArena::nil : TypeArena::never, negated);
            }
            return;
        }
        const auto* b = e.as<Expr::Binary>();
        if (!b) return;
        if (b->op == BinaryOp::Eq || b->op == BinaryOp::Ne) {
            const bool flip = b->op == BinaryOp::Ne ? !negated : negated;
            if (typeof_refinement(*b->lhs, *b->rhs, flip)) return;
            if (typeof_refinement(*b->rhs, *b->lhs, flip)) return;
            if (nil_refinement(*b->lhs, *b->rhs, flip)) return;
            literal_refinement(*b->lhs, *b->rhs, flip);
            return;
        }
        if ((b->op == BinaryOp::And || b->op == BinaryOp::Or) && !negated) {
            gather(*b->lhs, false);
            gather(*b->rhs, false);
        }
    }
};

void apply_refinements(Scope& scope, const std::vector<Refinement>& refinements, bool truthy,
                       CheckContext& c) {
    std::vector<std::pair<std::pair<std::string, std::vector<std::string>>, std::vector<TypeId>>>
        places;
    for (const Refinement& r : refinements) {
        std::pair<std::string, std::vector<std::string>> key{r.root, r.fields};
        auto it = std::find_if(places.begin(), places.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == places.end()) {
            places.emplace_back(std::move(key), std::vector<TypeId>{});
            it = std::prev(places.end());
        }
        it->second.push_back(truthy ? r.truthy : r.falsy);
    }
    for (auto& [key, types] : places) {
        TypeId t = types.size() == 1 ? types.front() : analyzer::make_intersection(c.types, types);
        if (key.second.empty()) {
            define_narrowed_local(scope, key.first, t);
        } else {
            scope.narrowed.insert_or_assign(key, t);
        }
    }
}

}  // namespace

std::vector<Refinement> collect_refinements(const Expr& condition, const Scope& scope,
                                            CheckContext& context) {
    std::vector<Refinement> out;
    Gatherer{scope, context, out}.gather(condition, false);
    return out;
}

void apply_truthy(Scope& scope, const std::vector<Refinement>& refinements, CheckContext& context) {
    apply_refinements(scope, refinements, true, context);
}

void apply_falsy(Scope& scope, const std::vector<Refinement>& refinements, CheckContext& context) {
    apply_refinements(scope, refinements, false, context);
}

}  // namespace vorn::lsp
