#pragma once
// The analyzer's semantic types: every type lives once in a TypeArena and is named by a 32-bit
// TypeId, so comparing two ids is comparing two types. Unions and intersections are normalised
// when built, and the annotations of the syntax tree evaluate into these types.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_analyzer/diagnostic.hpp"
#include "vorn_analyzer/syntax.hpp"

namespace vorn::analyzer {

using TypeId = std::uint32_t;

// A table field or a function parameter.
struct TypeField {
    std::string name;
    TypeId type = 0;
    bool optional = false;
    bool operator==(const TypeField&) const = default;
};

struct Type {
    struct Nil {
        bool operator==(const Nil&) const = default;
    };
    struct Boolean {
        bool operator==(const Boolean&) const = default;
    };
    struct Number {
        bool operator==(const Number&) const = default;
    };
    struct String {
        bool operator==(const String&) const = default;
    };
    struct StringLiteral {
        std::string text;
        bool operator==(const StringLiteral&) const = default;
    };
    struct Any {
        bool operator==(const Any&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    struct Never {
        bool operator==(const Never&) const = default;
    };
    struct Indexer {
        TypeId key = 0;
        TypeId value = 0;
        bool operator==(const Indexer&) const = default;
    };
    struct Table {
        std::vector<TypeField> fields;  // ordered by name, byte-wise
        std::optional<Indexer> indexer;
        bool sealed = true;  // written in an annotation; clear for inferred table constructors
        bool operator==(const Table&) const = default;
    };
    struct Function {
        std::vector<TypeField> params;
        std::vector<TypeId> returns;
        std::vector<std::uint32_t> generics;
        std::optional<TypeId> vararg;
        bool operator==(const Function&) const = default;
    };
    struct Union {
        std::vector<TypeId> members;  // two or more, ascending, distinct
        bool operator==(const Union&) const = default;
    };
    struct Intersection {
        std::vector<TypeId> members;
        bool operator==(const Intersection&) const = default;
    };
    // A named type not expanded here: a plain alias, an unknown name, or a generic alias that
    // could not be instantiated.
    struct Named {
        std::string name;
        std::vector<TypeId> args;
        bool operator==(const Named&) const = default;
    };
    // A type variable of the checker.
    struct Var {
        std::uint32_t number = 0;
        bool operator==(const Var&) const = default;
    };
    using Kind = std::variant<Nil, Boolean, Number, String, StringLiteral, Any, Unknown, Never,
                              Table, Function, Union, Intersection, Named, Var>;

    Kind kind;
    bool operator==(const Type&) const = default;

    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind);
    }
};

std::size_t type_hash(const Type& type);

class TypeArena {
  public:
    // The seven fixed types, interned first by every arena.
    static constexpr TypeId nil = 0;
    static constexpr TypeId boolean = 1;
    static constexpr TypeId number = 2;
    static constexpr TypeId string = 3;
    static constexpr TypeId any = 4;
    static constexpr TypeId unknown = 5;
    static constexpr TypeId never = 6;

    TypeArena();

    // The id of an equal type already in the arena, or of the type appended.
    TypeId intern(Type type);
    // An id the arena did not hand out is a programming error.
    const Type& type_at(TypeId id) const { return types_.at(id); }
    std::size_t size() const { return types_.size(); }

  private:
    std::vector<Type> types_;
    std::unordered_multimap<std::size_t, TypeId> index_;
};

TypeId make_union(TypeArena& arena, const std::vector<TypeId>& members);
TypeId make_intersection(TypeArena& arena, const std::vector<TypeId>& members);
// The union of the type and nil, in that order.
TypeId make_optional(TypeArena& arena, TypeId type);
// The table rule of annotations: named fields and positional elements become fields sorted by
// name, unless there are only positional elements, which make an array (indexed by number).
TypeId build_table_type(TypeArena& arena, std::vector<TypeField> named,
                        std::optional<Type::Indexer> indexer, const std::vector<TypeId>& positional,
                        bool saw_named, bool saw_indexer);
// Every Var replaced by its entry in the map; unions and intersections renormalised.
TypeId substitute_type_vars(TypeArena& arena, TypeId type,
                            const std::map<std::uint32_t, TypeId>& vars);

// One alias definition of the checker's scopes.
struct TypeAliasDef {
    std::vector<GenericParam> generics;
    TypeExpr body;
};

// One scope of the checker's type environment; names are looked up innermost first.
struct TypeScope {
    std::unordered_map<std::string, TypeId> type_params;
    std::unordered_map<std::string, TypeAliasDef> aliases;
    const TypeScope* parent = nullptr;
};

const TypeAliasDef* lookup_type_alias(const TypeScope& scope, const std::string& name);
std::optional<TypeId> lookup_type_param(const TypeScope& scope, const std::string& name);

// The key of a generic alias instantiation: the alias name with its argument ids.
using AliasInstantiation = std::pair<std::string, std::vector<TypeId>>;

// Evaluates an annotation. Never fails: unresolved names stay Named, type packs give unknown
// with a "type-pack-unsupported" warning appended to `diagnostics`.
TypeId eval_type_expr(TypeArena& arena, const TypeScope& scope, const TypeExpr& type,
                      std::vector<Diagnostic>& diagnostics);
// The same inside an alias expansion: `substitution` maps the alias's parameters to their
// arguments, `in_progress` holds the instantiations being expanded.
TypeId eval_type_expr_with(TypeArena& arena, const TypeScope& scope, const TypeExpr& type,
                           const std::unordered_map<std::string, TypeId>& substitution,
                           std::set<AliasInstantiation>& in_progress,
                           std::vector<Diagnostic>& diagnostics);

}  // namespace vorn::analyzer
