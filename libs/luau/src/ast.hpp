// Syntax tree produced by the parser and consumed by the compiler. Nodes live in an arena and are
// freed together; names are resolved to locals or globals while parsing.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include <string>
#include <string_view>
#include <vector>

namespace luau_compiler {

class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (char* b : blocks_)
            delete[] b;
    }
    void* allocate(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > remaining_) {
            size_t blockSize = size > 32768 ? size : 32768;
            char* block = new char[blockSize];
            blocks_.push_back(block);
            cursor_ = block;
            remaining_ = blockSize;
        }
        void* p = cursor_;
        cursor_ += size;
        remaining_ -= size;
        return p;
    }
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        return new (allocate(sizeof(T))) T{static_cast<Args&&>(args)...};
    }
    std::string_view copy(std::string_view s) {
        char* p = (char*)allocate(s.size() + 1);
        memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
        return std::string_view(p, s.size());
    }

  private:
    std::vector<char*> blocks_;
    char* cursor_ = nullptr;
    size_t remaining_ = 0;
};

template <typename T>
struct Span {
    T* data = nullptr;
    size_t size = 0;
    T& operator[](size_t i) const { return data[i]; }
    T* begin() const { return data; }
    T* end() const { return data + size; }
};

template <typename T>
Span<T> toSpan(Arena& arena, const std::vector<T>& v) {
    Span<T> s;
    s.size = v.size();
    if (!v.empty()) {
        s.data = (T*)arena.allocate(sizeof(T) * v.size());
        for (size_t i = 0; i < v.size(); ++i)
            new (&s.data[i]) T(v[i]);
    }
    return s;
}

struct Location {
    int line = 0;
};

struct AstFunction;

// A comment starting with "--!"; `header` when no token comes before it.
struct HotComment {
    bool header = false;
    int line = 0;
    int col = 0;
    std::string_view text;  // after the "--!"
};

// A local variable; the compiler fills in its register.
struct AstLocal {
    std::string_view name;
    int line = 0;
    int col = 0;                   // 0-based, of the name
    AstFunction* owner = nullptr;  // function declaring it
    bool captured = false;         // referenced from a nested function
    bool written = false;          // assigned after its declaration
    int reg = -1;
};

enum class ExprKind : uint8_t {
    Nil,
    True,
    False,
    Number,
    String,
    Varargs,
    Local,
    Global,
    IndexName,
    IndexExpr,
    Call,
    Function,
    Table,
    Unary,
    Binary,
    Group,
    IfElse,
    Interp,
    Integer,
};

enum class UnaryOp : uint8_t { Not, Minus, Len };
enum class BinaryOp : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    IDiv,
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

struct AstExpr {
    ExprKind kind;
    int line;
    int col;  // 0-based byte column of its first token
};

struct AstExprNumber : AstExpr {
    double value;
    bool imprecise;  // an integer literal that `value` only approximates
};
struct AstExprInteger : AstExpr {
    int64_t value;
};  // a literal with the `i` suffix
struct AstExprString : AstExpr {
    std::string_view value;
};
struct AstExprLocal : AstExpr {
    AstLocal* local;
    bool upvalue;
};
struct AstExprGlobal : AstExpr {
    std::string_view name;
};
struct AstExprIndexName : AstExpr {
    AstExpr* object;
    std::string_view name;
};
struct AstExprIndexExpr : AstExpr {
    AstExpr* object;
    AstExpr* index;
};
struct AstExprCall : AstExpr {
    AstExpr* func;  // for method calls: the object
    Span<AstExpr*> args;
    bool self;
    std::string_view method;
};
struct AstExprFunction : AstExpr {
    AstFunction* func;
};
struct AstTableItem {
    enum Kind : uint8_t { List, Record, General } kind;
    AstExpr* key;  // Record: AstExprString; General: any
    AstExpr* value;
};
struct AstExprTable : AstExpr {
    Span<AstTableItem> items;
};
struct AstExprUnary : AstExpr {
    UnaryOp op;
    AstExpr* expr;
};
struct AstExprBinary : AstExpr {
    BinaryOp op;
    AstExpr* left;
    AstExpr* right;
};
struct AstExprGroup : AstExpr {
    AstExpr* expr;
};
struct AstExprIfElse : AstExpr {
    AstExpr* cond;
    AstExpr* then;
    AstExpr* otherwise;
};
struct AstExprInterp : AstExpr {
    Span<std::string_view> strings;  // one more than expressions
    Span<AstExpr*> exprs;
};

enum class StatKind : uint8_t {
    Block,
    If,
    While,
    Repeat,
    Break,
    Continue,
    Return,
    Expr,
    Local,
    For,
    ForIn,
    Assign,
    CompoundAssign,
    Function,
    LocalFunction,
};

struct AstStat {
    StatKind kind;
    int line;
    int col;         // 0-based byte column of its first token
    int endLine;     // of its last token
    bool semicolon;  // followed by ";"
};

struct AstStatBlock : AstStat {
    Span<AstStat*> body;
};
struct AstStatIf : AstStat {
    AstExpr* cond;
    AstStatBlock* then;
    AstStat* otherwise; /* block or if */
};
struct AstStatWhile : AstStat {
    AstExpr* cond;
    AstStatBlock* body;
};
struct AstStatRepeat : AstStat {
    AstStatBlock* body;
    AstExpr* cond;
};
struct AstStatReturn : AstStat {
    Span<AstExpr*> list;
};
struct AstStatExpr : AstStat {
    AstExpr* expr;
};
struct AstStatLocal : AstStat {
    Span<AstLocal*> vars;
    Span<AstExpr*> values;
};
struct AstStatFor : AstStat {
    AstLocal* var;
    AstExpr* from;
    AstExpr* to;
    AstExpr* step;
    AstStatBlock* body;
};
struct AstStatForIn : AstStat {
    Span<AstLocal*> vars;
    Span<AstExpr*> values;
    AstStatBlock* body;
};
struct AstStatAssign : AstStat {
    Span<AstExpr*> vars;
    Span<AstExpr*> values;
};
struct AstStatCompoundAssign : AstStat {
    BinaryOp op;
    AstExpr* var;
    AstExpr* value;
};
struct AstStatFunction : AstStat {
    AstExpr* name;
    AstFunction* func;
};
struct AstStatLocalFunction : AstStat {
    AstLocal* name;
    AstFunction* func;
};

struct AstFunction {
    int line = 0;
    int endLine = 0;
    std::string_view debugName;
    AstLocal* self = nullptr;
    Span<AstLocal*> params;
    bool vararg = false;
    AstStatBlock* body = nullptr;
    AstFunction* parent = nullptr;
    int depth = 0;
    int nativeLine = 0;  // of its @native attribute; 0 without one
    int nativeCol = 0;
};

}  // namespace luau_compiler
