/*
 * Stores types under ids and turns parsed type expressions into those ids. TypeArena::intern gives
 * back the existing id for an equal type, so interned types can be compared by id; the builders
 * work out their parts first and intern the whole last. eval_type_expr starts an Evaluator, which
 * walks the tree, resolves names through the substitution and the chain of scopes, and expands
 * generic aliases. Interning may move the stored types, so a reference into the arena must not be
 * kept across it.
 */
#include <algorithm>
#include <functional>

#include "vorn_analyzer/types.hpp"

namespace vorn::analyzer {
namespace {

void mix(std::size_t& h, std::size_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

// The length goes in first so that neighbouring lists do not run together: returns {1, 2} without
// generics mix 2, 1, 2, 0, while returns {1} with generics {2} mix 1, 1, 1, 2.
void mix_ids(std::size_t& h, const std::vector<TypeId>& ids) {
    mix(h, ids.size());
    for (TypeId id : ids)
        mix(h, id);
}

void mix_fields(std::size_t& h, const std::vector<TypeField>& fields) {
    mix(h, fields.size());
    for (const TypeField& f : fields) {
        mix(h, std::hash<std::string>{}(f.name));
        mix(h, f.type);
        mix(h, f.optional);
    }
}

// Field order affects the hash, so sorting lets `{a: A, b: B}` and `{b: B, a: A}` share an id.
// Names compare as text, which puts "10" before "2"; equal names keep their order.
void sort_fields(std::vector<TypeField>& fields) {
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TypeField& a, const TypeField& b) { return a.name < b.name; });
}

// Flattens members of the same kind, drops the neutral type, sorts and deduplicates; the
// absorbing type ends the walk.
template <class Kind>
TypeId normalise(TypeArena& arena, const std::vector<TypeId>& members, TypeId absorbing,
                 TypeId neutral) {
    // For string, nil and string (ids 3, 0, 3) this holds 3, 0, 3, then 0, 3, 3 once sorted, and
    // 0, 3 in the end. A single id left over is returned itself, without a node around it.
    std::vector<TypeId> kept;
    for (TypeId m : members) {
        if (m == absorbing) return absorbing;
        // `nested` points into the arena, so its members are copied out before the intern below
        // can move them.
        if (const auto* nested = arena.type_at(m).as<Kind>()) {
            kept.insert(kept.end(), nested->members.begin(), nested->members.end());
        } else if (m != neutral) {
            kept.push_back(m);
        }
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.empty()) return neutral;
    if (kept.size() == 1) return kept.front();
    return arena.intern(Type{Kind{std::move(kept)}});
}

const std::string kTypePackMessage =
    "type packs are not yet fully type-checked; pack here treated as `unknown` (issue #2753 — "
    "follow-up work tracked separately)";

// One evaluation: the plain form has no substitution; inside an alias expansion it carries the
// alias's parameters and the instantiations in progress.
struct Evaluator {
    TypeArena& arena;
    const TypeScope& scope;
    std::vector<Diagnostic>& diagnostics;
    const std::unordered_map<std::string, TypeId>* substitution = nullptr;
    std::set<AliasInstantiation>* in_progress = nullptr;

    TypeId pack_warning(const TypeExpr& at) {
        diagnostics.push_back(
            make_warning("type-pack-unsupported", at.span.line, at.span.col, kTypePackMessage));
        return TypeArena::unknown;
    }

    std::vector<TypeId> all(const std::vector<TypeExpr>& types) {
        std::vector<TypeId> ids;
        ids.reserve(types.size());
        for (const TypeExpr& t : types)
            ids.push_back(eval(t));
        return ids;
    }

    // The body of a generic alias with its parameters bound to the arguments.
    TypeId expand(const TypeAliasDef& alias, const std::vector<TypeId>& args,
                  std::set<AliasInstantiation>& progress) {
        std::unordered_map<std::string, TypeId> bound;
        // Indexes args without a check of its own; named has made sure that there is one argument
        // per parameter.
        for (std::size_t i = 0; i < alias.generics.size(); ++i)
            bound[alias.generics[i].name] = args[i];
        // The new bindings replace the outer ones instead of adding to them. The arguments are
        // already ids, so they no longer depend on outer parameter names.
        Evaluator inner{arena, scope, diagnostics, &bound, &progress};
        return inner.eval(alias.body);
    }

    // Tries the alias parameters first, then an instantiation already in progress, then an alias
    // if there are arguments or a scope's type parameter if there are none. What is left,
    // including an alias name without arguments or with the wrong number of them, stays a Named
    // type.
    TypeId named(const TypeExpr& at, const TypeExpr::Named& ref) {
        if (ref.args.empty() && substitution) {
            auto it = substitution->find(ref.name);
            if (it != substitution->end()) return it->second;
        }
        std::vector<TypeId> args = all(ref.args);
        AliasInstantiation key{ref.name, args};
        if (in_progress && in_progress->count(key))
            return arena.intern(Type{Type::Named{ref.name, std::move(args)}});
        if (!args.empty()) {
            if (const TypeAliasDef* alias = lookup_type_alias(scope, ref.name)) {
                bool has_pack = std::any_of(alias->generics.begin(), alias->generics.end(),
                                            [](const GenericParam& g) { return g.is_pack; });
                if (has_pack) return pack_warning(at);
                if (alias->generics.size() == args.size()) {
                    // Take `List<T> = { value: T, next: List<T>? }`. `List<number>` is expanded
                    // here with an empty set; the List<number> inside is not found there, so it is
                    // entered and expanded too; the next one is found and becomes Named. The
                    // result is unfolded two levels deep.
                    if (!in_progress) {
                        // The outermost instantiation does not enter the set.
                        std::set<AliasInstantiation> progress;
                        return expand(*alias, args, progress);
                    }
                    in_progress->insert(key);
                    TypeId result = expand(*alias, args, *in_progress);
                    // The set holds just the expansions around the current one. If the key stayed,
                    // a second `Box<number>` beside the first would become Named instead of being
                    // expanded.
                    in_progress->erase(key);
                    return result;
                }
            }
        } else if (auto param = lookup_type_param(scope, ref.name)) {
            return *param;
        }
        return arena.intern(Type{Type::Named{ref.name, std::move(args)}});
    }

    TypeId table(const TypeExpr::Table& t) {
        std::vector<TypeField> fields;
        std::vector<TypeId> positional;
        std::optional<Type::Indexer> indexer;
        bool saw_named = false, saw_indexer = false;
        for (const auto& entry : t.entries) {
            if (const auto* prop = std::get_if<TypeExpr::Prop>(&entry)) {
                fields.push_back(TypeField{prop->name, eval(*prop->type), prop->optional});
                saw_named = true;
            } else if (const auto* element = std::get_if<TypeExpr::Element>(&entry)) {
                positional.push_back(eval(*element->type));
            } else {
                const auto& ix = std::get<TypeExpr::Indexer>(entry);
                TypeId key = eval(*ix.key);
                TypeId value = eval(*ix.value);
                indexer = Type::Indexer{key, value};
                saw_indexer = true;
            }
        }
        return build_table_type(arena, std::move(fields), indexer, positional, saw_named,
                                saw_indexer);
    }

    TypeId function(const TypeExpr::Function& f) {
        Type::Function fn;
        // The tree holds no parameter names, so p1, p2 and so on are made up; `(a: number) -> nil`
        // and `(b: number) -> nil` therefore share an id.
        for (std::size_t i = 0; i < f.params.size(); ++i)
            fn.params.push_back(TypeField{"p" + std::to_string(i + 1), eval(f.params[i]), false});
        if (f.vararg) fn.vararg = eval(*f.vararg);
        fn.returns = all(f.returns);
        return arena.intern(Type{std::move(fn)});
    }

    TypeId pack(const TypeExpr::Pack& p) {
        Type::Table t;
        for (std::size_t i = 0; i < p.types.size(); ++i)
            t.fields.push_back(TypeField{std::to_string(i + 1), eval(p.types[i]), false});
        return arena.intern(Type{std::move(t)});
    }

    TypeId eval(const TypeExpr& t) {
        using T = TypeExpr;
        const auto& k = t.kind;
        if (std::holds_alternative<T::Nil>(k)) return TypeArena::nil;
        if (std::holds_alternative<T::Boolean>(k)) return TypeArena::boolean;
        if (std::holds_alternative<T::Number>(k)) return TypeArena::number;
        if (std::holds_alternative<T::String>(k)) return TypeArena::string;
        if (std::holds_alternative<T::Any>(k)) return TypeArena::any;
        if (std::holds_alternative<T::Unknown>(k)) return TypeArena::unknown;
        if (std::holds_alternative<T::Never>(k)) return TypeArena::never;
        if (const auto* s = t.as<T::StringLiteral>())
            return arena.intern(Type{Type::StringLiteral{s->value}});
        if (const auto* n = t.as<T::Named>()) return named(t, *n);
        if (const auto* tt = t.as<T::Table>()) return table(*tt);
        if (const auto* f = t.as<T::Function>()) return function(*f);
        if (const auto* u = t.as<T::Union>()) return make_union(arena, all(u->members));
        if (const auto* i = t.as<T::Intersection>())
            return make_intersection(arena, all(i->members));
        if (const auto* o = t.as<T::Optional>()) return make_optional(arena, eval(*o->inner));
        if (t.as<T::Typeof>()) return TypeArena::unknown;
        if (t.as<T::PackRef>()) return pack_warning(t);
        // Pack is the last kind left. A new kind without a branch above would reach this std::get
        // and throw std::bad_variant_access.
        return pack(std::get<T::Pack>(k));
    }
};

}  // namespace

// Whatever is hashed must also count in the == that intern uses, or equal types could get two ids;
// a part left out here merely costs extra comparisons. Kinds without content hash to their index
// alone.
std::size_t type_hash(const Type& type) {
    std::size_t h = type.kind.index();
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Type::StringLiteral>) {
                mix(h, std::hash<std::string>{}(k.text));
            } else if constexpr (std::is_same_v<K, Type::Table>) {
                mix_fields(h, k.fields);
                mix(h, k.indexer.has_value());
                if (k.indexer) {
                    mix(h, k.indexer->key);
                    mix(h, k.indexer->value);
                }
                mix(h, k.sealed);
            } else if constexpr (std::is_same_v<K, Type::Function>) {
                mix_fields(h, k.params);
                mix_ids(h, k.returns);
                mix_ids(h, k.generics);
                // The added one keeps a missing vararg, 0, apart from a vararg of nil, whose id 0
                // becomes 1.
                mix(h, k.vararg ? *k.vararg + 1ULL : 0ULL);
            } else if constexpr (std::is_same_v<K, Type::Union> ||
                                 std::is_same_v<K, Type::Intersection>) {
                mix_ids(h, k.members);
            } else if constexpr (std::is_same_v<K, Type::Named>) {
                mix(h, std::hash<std::string>{}(k.name));
                mix_ids(h, k.args);
            } else if constexpr (std::is_same_v<K, Type::Var>) {
                mix(h, k.number);
            }
        },
        type.kind);
    return h;
}

// This order gives nil 0, boolean 1, number 2, string 3, any 4, unknown 5 and never 6. The
// constants such as TypeArena::nil have to agree with it, because eval returns them without a
// lookup.
TypeArena::TypeArena() {
    intern(Type{Type::Nil{}});
    intern(Type{Type::Boolean{}});
    intern(Type{Type::Number{}});
    intern(Type{Type::String{}});
    intern(Type{Type::Any{}});
    intern(Type{Type::Unknown{}});
    intern(Type{Type::Never{}});
}

TypeId TypeArena::intern(Type type) {
    std::size_t h = type_hash(type);
    auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it)
        if (types_[it->second] == type) return it->second;
    // An id is an index into types_, so entries must keep their positions once added.
    auto id = static_cast<TypeId>(types_.size());
    types_.push_back(std::move(type));
    index_.emplace(h, id);
    return id;
}

// any takes over the whole union and never adds nothing, so `string | never` is string and a union
// of no members is never.
TypeId make_union(TypeArena& arena, const std::vector<TypeId>& members) {
    return normalise<Type::Union>(arena, members, TypeArena::any, TypeArena::never);
}

// Here never takes over and unknown adds nothing, so `string & unknown` is string.
TypeId make_intersection(TypeArena& arena, const std::vector<TypeId>& members) {
    return normalise<Type::Intersection>(arena, members, TypeArena::never, TypeArena::unknown);
}

// Applying it twice changes nothing: string gives the union of 0 and 3, and adding nil again
// flattens and deduplicates to the same id.
TypeId make_optional(TypeArena& arena, TypeId type) {
    return make_union(arena, {type, TypeArena::nil});
}

// `{number, string}` becomes an array, a number indexer over both types, while `{x: number,
// string}` becomes a record with the string as field "1". `{}` takes the record path through the
// empty test, so the array path has at least one element.
TypeId build_table_type(TypeArena& arena, std::vector<TypeField> named,
                        std::optional<Type::Indexer> indexer, const std::vector<TypeId>& positional,
                        bool saw_named, bool saw_indexer) {
    Type::Table table;
    if (saw_named || saw_indexer || positional.empty()) {
        table.fields = std::move(named);
        for (std::size_t i = 0; i < positional.size(); ++i)
            table.fields.push_back(TypeField{std::to_string(i + 1), positional[i], false});
        sort_fields(table.fields);
        table.indexer = indexer;
        return arena.intern(Type{std::move(table)});
    }
    // An array: the element union is interned as written, neither sorted nor deduplicated.
    TypeId element =
        positional.size() == 1 ? positional.front() : arena.intern(Type{Type::Union{positional}});
    table.indexer = Type::Indexer{TypeArena::number, element};
    return arena.intern(Type{std::move(table)});
}

// Rebuilds the type from its parts with the mapped vars replaced; a var missing from the map
// stays. Replacements are not substituted in turn: with 1 mapped to var 2 and 2 mapped to number,
// var 1 becomes var 2.
TypeId substitute_type_vars(TypeArena& arena, TypeId type,
                            const std::map<std::uint32_t, TypeId>& vars) {
    auto sub = [&](TypeId id) { return substitute_type_vars(arena, id, vars); };
    const Type::Kind kind = arena.type_at(type).kind;  // a copy: interning may move the list
    if (const auto* v = std::get_if<Type::Var>(&kind)) {
        auto it = vars.find(v->number);
        return it == vars.end() ? type : it->second;
    }
    if (const auto* t = std::get_if<Type::Table>(&kind)) {
        Type::Table out = *t;
        for (TypeField& f : out.fields)
            f.type = sub(f.type);
        sort_fields(out.fields);
        if (out.indexer)
            out.indexer = Type::Indexer{sub(out.indexer->key), sub(out.indexer->value)};
        return arena.intern(Type{std::move(out)});
    }
    if (const auto* f = std::get_if<Type::Function>(&kind)) {
        Type::Function out = *f;
        for (TypeField& p : out.params)
            p.type = sub(p.type);
        if (out.vararg) out.vararg = sub(*out.vararg);
        for (TypeId& r : out.returns)
            r = sub(r);
        return arena.intern(Type{std::move(out)});
    }
    if (const auto* u = std::get_if<Type::Union>(&kind)) {
        std::vector<TypeId> members;
        for (TypeId m : u->members)
            members.push_back(sub(m));
        // Goes through make_union again because a replacement can create duplicates: a var beside
        // number, mapped to number, collapses to plain number.
        return make_union(arena, members);
    }
    if (const auto* i = std::get_if<Type::Intersection>(&kind)) {
        std::vector<TypeId> members;
        for (TypeId m : i->members)
            members.push_back(sub(m));
        return make_intersection(arena, members);
    }
    if (const auto* n = std::get_if<Type::Named>(&kind)) {
        Type::Named out = *n;
        for (TypeId& a : out.args)
            a = sub(a);
        return arena.intern(Type{std::move(out)});
    }
    return type;
}

// Searches outward from the given scope, so an inner alias hides an outer one of the same name.
// The pointer refers to the entry in that scope's map and is good only while the entry exists.
const TypeAliasDef* lookup_type_alias(const TypeScope& scope, const std::string& name) {
    for (const TypeScope* s = &scope; s; s = s->parent) {
        auto it = s->aliases.find(name);
        if (it != s->aliases.end()) return &it->second;
    }
    return nullptr;
}

std::optional<TypeId> lookup_type_param(const TypeScope& scope, const std::string& name) {
    for (const TypeScope* s = &scope; s; s = s->parent) {
        auto it = s->type_params.find(name);
        if (it != s->type_params.end()) return it->second;
    }
    return std::nullopt;
}

TypeId eval_type_expr(TypeArena& arena, const TypeScope& scope, const TypeExpr& type,
                      std::vector<Diagnostic>& diagnostics) {
    return Evaluator{arena, scope, diagnostics}.eval(type);
}

TypeId eval_type_expr_with(TypeArena& arena, const TypeScope& scope, const TypeExpr& type,
                           const std::unordered_map<std::string, TypeId>& substitution,
                           std::set<AliasInstantiation>& in_progress,
                           std::vector<Diagnostic>& diagnostics) {
    // Because the set is not null, even the first instantiation enters it, so with an empty set
    // `List<number>` unfolds one level here and two in eval_type_expr. Entries added on the way
    // are removed again before a normal return.
    return Evaluator{arena, scope, diagnostics, &substitution, &in_progress}.eval(type);
}

}  // namespace vorn::analyzer
