/*
 * Holds a parsed Luau file as nested blocks of statements, expressions and type annotations.
 * TypeExpr, Expr and Stmt each pair a Span with a variant named `kind`, and readers pick an
 * alternative through `as`, which gives null when the node holds another one. Statements contain
 * expressions and inner blocks, a function expression leads back to a Block through its
 * FunctionBody, and a `typeof` type leads from types back to expressions. This recursion runs
 * through Box or std::vector, since a node cannot contain its own type by value.
 */
#pragma once
// The analyzer's syntax tree of one Luau file: a plain owned value. Every node owns its children,
// copying is deep, and nothing refers back to the tokens or the source text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::analyzer {

// Byte offsets into the source and the 1-based line and byte column of `start`.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    bool operator==(const Span&) const = default;
};

// An owning pointer that copies what it points to, so tree nodes stay values. Empty where a
// field is optional and absent.
template <class T>
class Box {
  public:
    Box() = default;
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        // The new copy is complete before the old value is released, so assigning from a box
        // inside this one's own subtree still reads live data.
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    explicit operator bool() const { return p_ != nullptr; }
    // Constness stops at the box: a const Box still hands out a mutable T. Dereferencing an empty
    // box is undefined, so optional fields need a test first.
    T& operator*() const { return *p_; }
    T* operator->() const { return p_.get(); }
    T* get() const { return p_.get(); }

  private:
    std::unique_ptr<T> p_;
};

struct Expr;
struct Stmt;
struct TypeExpr;

struct ParseError {
    std::string message;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
};

struct Block {
    std::vector<Stmt> stmts;
    Span span;
};

struct GenericParam {
    std::string name;
    Span span;
    bool is_pack = false;  // written `T...`
};

struct Param {
    std::string name;
    // Empty where no annotation was written, unlike TypedParam, which stores `any` there.
    Box<TypeExpr> type;
    Span span;
    bool optional = false;  // `x?`, or an optional annotation
};

struct FunctionBody {
    std::vector<GenericParam> generics;
    std::vector<Param> params;
    Block block;
    Box<TypeExpr> return_type;
    Span span;  // from the `function` keyword to the closing `end`
    bool has_vararg = false;
};

struct TypeExpr {
    struct Nil {};
    struct Boolean {};
    struct Number {};
    struct String {};
    struct Any {};
    struct Unknown {};
    struct Never {};
    struct StringLiteral {
        std::string value;
    };
    struct Named {
        std::string name;  // at most one "." inside: `Module.Type`
        std::vector<TypeExpr> args;
    };
    struct Indexer {
        Box<TypeExpr> key;
        Box<TypeExpr> value;
    };
    struct Prop {
        std::string name;
        Box<TypeExpr> type;
        bool optional = false;
    };
    struct Element {
        Box<TypeExpr> type;
    };
    using TableTypeEntry = std::variant<Indexer, Prop, Element>;
    struct Table {
        std::vector<TableTypeEntry> entries;
    };
    struct Function {
        std::vector<TypeExpr> params;
        std::vector<TypeExpr> returns;
        Box<TypeExpr> vararg;
    };
    struct Union {
        std::vector<TypeExpr> members;
    };
    struct Intersection {
        std::vector<TypeExpr> members;
    };
    struct Optional {
        Box<TypeExpr> inner;
    };
    struct Typeof {
        Box<Expr> expr;
    };
    struct PackRef {
        std::string name;
    };
    struct Pack {
        std::vector<TypeExpr> types;
    };
    using Kind =
        std::variant<Nil, Boolean, Number, String, Any, Unknown, Never, StringLiteral, Named, Table,
                     Function, Union, Intersection, Optional, Typeof, PackRef, Pack>;

    // A default-constructed node holds the first alternative, Nil, so reordering the variant
    // changes what an unfilled node means.
    Kind kind;
    Span span;

    template <class K>
    const K* as() const {
        // The pointer refers into this node and dangles once the node is destroyed or `kind` takes
        // another alternative.
        return std::get_if<K>(&kind);
    }
};

enum class BinaryOp : std::uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    FloorDiv,
    Mod,
    Pow,
    Concat,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    And,
    Or,
};

enum class UnaryOp : std::uint8_t { Neg, Not, Len };

struct Expr {
    struct Nil {};
    struct Bool {
        bool value = false;
    };
    struct Number {
        // A double keeps integers exact only up to 2^53, so 9007199254740993 is held as
        // 9007199254740992.
        double value = 0;
    };
    struct String {
        std::string value;
    };
    struct Vararg {};
    struct Name {
        std::string name;
    };
    struct Index {
        Box<Expr> object;
        Box<Expr> key;
    };
    struct Field {
        Box<Expr> object;
        std::string name;
    };
    // For `obj:run(1)` the callee is `obj` and `method` is "run", so the callee alone does not
    // tell which function is called.
    struct Call {
        Box<Expr> callee;  // the receiver of a method call
        std::vector<Expr> args;
        std::optional<std::string> method;
        bool is_method = false;
    };
    struct Function {
        FunctionBody body;
    };
    struct Binary {
        BinaryOp op = BinaryOp::Add;
        Box<Expr> lhs;
        Box<Expr> rhs;
    };
    struct Unary {
        UnaryOp op = UnaryOp::Neg;
        Box<Expr> operand;
    };
    struct Keyed {
        Box<Expr> key;
        Box<Expr> value;
    };
    // The index is implied by counting positional entries only: in `{ "a", x = 1, "b" }` the text
    // "b" has index 2, not 3.
    struct Positional {
        Box<Expr> value;
    };
    struct Named {
        std::string name;
        Box<Expr> value;
    };
    using TableField = std::variant<Keyed, Positional, Named>;
    struct Table {
        std::vector<TableField> fields;
    };
    struct Cast {
        Box<Expr> expr;
        Box<TypeExpr> type;
    };
    // There is room for one condition, so an `elseif` arm has to be a further IfElse inside
    // `else_expr`.
    struct IfElse {
        Box<Expr> cond;
        Box<Expr> then_expr;
        Box<Expr> else_expr;
    };
    // Parentheses matter to meaning: `(f())` yields exactly one value where `f()` may yield
    // several, so dropping this node would change value counts.
    struct Paren {
        Box<Expr> inner;
    };
    using Kind = std::variant<Nil, Bool, Number, String, Vararg, Name, Index, Field, Call, Function,
                              Binary, Unary, Table, Cast, IfElse, Paren>;

    Kind kind;
    Span span;

    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind);
    }
};

struct LocalBinding {
    std::string name;
    Box<TypeExpr> type;
    Span span;
};

struct IfClause {
    Expr cond;
    Block block;
};

struct TypedParam {
    std::string name;
    TypeExpr type;  // `any` where the parameter has no annotation
    Span span;
    bool optional = false;
};

struct TypedSignature {
    std::vector<TypedParam> params;
    Box<TypeExpr> return_type;
    bool has_vararg = false;
};

struct Stmt {
    struct Assign {
        std::vector<Expr> targets;  // each a Name, Index or Field
        std::vector<Expr> values;
    };
    // The two lists may differ in length: `local a, b = f()` has two bindings and one value, so a
    // binding's position is not a valid index into `values`.
    struct Local {
        std::vector<LocalBinding> bindings;
        std::vector<Expr> values;
    };
    struct LocalFunction {
        std::string name;
        FunctionBody body;
    };
    struct FunctionDecl {
        // `function a.b:c()` gives a, b, c here; only `is_method` tells it from `function
        // a.b.c()`.
        std::vector<std::string> path;
        bool is_method = false;
        FunctionBody body;
    };
    struct TypedFunction {
        std::vector<std::string> path;
        bool is_method = false;
        bool is_local = false;
        FunctionBody body;
        TypedSignature signature;
    };
    struct If {
        // `if a ... elseif b ... else ...` gives two clauses, tested in order, and an
        // `else_block`.
        std::vector<IfClause> clauses;
        Box<Block> else_block;
    };
    struct While {
        Expr cond;
        Block body;
    };
    // In Luau the condition can see the body's locals, as in `repeat local ok = f() until ok`, so
    // the body's scope must stay open while `cond` is examined.
    struct Repeat {
        Block body;
        Expr cond;
    };
    struct GenericFor {
        std::vector<std::string> names;
        // One call can supply several loop values, as `pairs(t)` does, so this count need not
        // match `names`.
        std::vector<Expr> iterators;
        Block body;
    };
    struct NumericFor {
        std::string var;
        Expr initial;
        Expr limit;
        // Empty when no step is written; Luau then counts by 1.
        Box<Expr> step;
        Block body;
    };
    struct Return {
        std::vector<Expr> values;
    };
    struct Break {};
    struct Continue {};
    struct ExprStmt {
        Expr expr;
    };
    struct Do {
        Block body;
    };
    struct TypeAlias {
        std::string name;
        std::vector<GenericParam> generics;
        TypeExpr type;
        bool exported = false;
    };
    struct Declare {
        Expr table;  // always a Table
    };
    using Kind = std::variant<Assign, Local, LocalFunction, FunctionDecl, TypedFunction, If, While,
                              Repeat, GenericFor, NumericFor, Return, Break, Continue, ExprStmt, Do,
                              TypeAlias, Declare>;

    // A default Stmt is an Assign with no targets and no values, because Assign comes first in the
    // variant.
    Kind kind;
    Span span;

    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind);
    }
};

}  // namespace vorn::analyzer
