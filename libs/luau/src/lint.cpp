// The linter: passes over the parser's tree (names already resolved to locals or globals) that
// point at code which runs but probably does not do what its author meant.
#include "luau/lint.hpp"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast.hpp"
#include "parser.hpp"

namespace luau_lint {

// Owns everything a caller sees from one run. Entry i of `offsets` belongs to entry i of `records`
// and says where its message starts in `pool`. The two vectors must grow together, because the
// final step of `vorn_luau_lint` pairs them by index to fill in the message pointers.
struct LintResult {
    std::vector<LintWarningRecord> records;
    // All message texts end to end, with no separator or terminator between them, so a message can
    // be read only together with its `message_length`. Appending may move the buffer, which is why
    // offsets rather than pointers are kept while it grows.
    std::string pool;
    std::vector<size_t> offsets;
};

namespace {

using namespace luau_compiler;

// A finding in the form `warn` leaves it: lines already counted from 0, columns as the tree gives
// them. It owns its text, since most messages are put together from pieces on the spot.
struct Warning {
    int code;
    int line, col, endLine, endCol;
    std::string text;
};

// The names the linter knows by name in `--!nolint`, in code order.
const char* const kRuleNames[CodeCount] = {
    "Unknown",
    "UnknownGlobal",
    "DeprecatedGlobal",
    "GlobalUsedAsLocal",
    "LocalShadow",
    "SameLineStatement",
    "MultiLineStatement",
    "LocalUnused",
    "FunctionUnused",
    "ImportUnused",
    "BuiltinGlobalWrite",
    "PlaceholderRead",
    "UnreachableCode",
    "UnknownType",
    "ForRange",
    "UnbalancedAssignment",
    "ImplicitReturn",
    "DuplicateLocal",
    "FormatString",
    "TableLiteral",
    "UninitializedLocal",
    "DuplicateFunction",
    "DeprecatedApi",
    "TableOperations",
    "DuplicateCondition",
    "MisleadingAndOr",
    "CommentDirective",
    "IntegerParsing",
    "ComparisonPrecedence",
    "RedundantNativeAttribute",
};

// The global environment every script starts with.
const char* const kBuiltinGlobals[] = {
    "_G",        "_VERSION", "assert",     "bit32",    "buffer",   "collectgarbage",
    "coroutine", "debug",    "error",      "gcinfo",   "getfenv",  "getmetatable",
    "integer",   "ipairs",   "loadstring", "math",     "newproxy", "next",
    "os",        "pairs",    "pcall",      "print",    "rawequal", "rawget",
    "rawlen",    "rawset",   "require",    "select",   "setfenv",  "setmetatable",
    "string",    "table",    "tonumber",   "tostring", "type",     "typeof",
    "unpack",    "utf8",     "vector",     "xpcall",
};

// Does double duty in `directives`: the set of accepted words and the candidates for a spelling
// suggestion. On equal distance the earlier entry is suggested, so the order here matters
// slightly.
const char* const kDirectives[] = {"strict", "nonstrict", "nocheck",
                                   "nolint", "native",    "optimize"};

std::string fmt(const char* f, std::string_view a) {
    std::string out;
    for (const char* p = f; *p; ++p) {
        // Reading `p[1]` stays in bounds even at the last character: the loop has shown that
        // `p[0]` is not the terminator, so `p[1]` is at worst the terminator itself.
        if (p[0] == '%' && p[1] == 's') {
            out += a;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Levenshtein distance with one row instead of a full table: after pass i, `row[j]` is the cost of
// turning the first i characters of `a` into the first j of `b`. "strct" to "strict" costs 1. Two
// swapped letters cost 2, because a swap is not a step of its own.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diag` carries the previous row's value for column j - 1, which the loop has already
        // overwritten by the time column j needs it. It must therefore be saved before `row[0]`
        // changes, and `up` does the same for each later column.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            // The three choices are dropping a character of `a`, adding one of `b`, or matching
            // the two, which is free when they are equal and costs 1 when they differ.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

// Strips any number of nested parentheses and passes null through. Checks that call this see
// through parentheses; those that test `kind` directly do not, and that difference is what lets
// parentheses silence several warnings.
AstExpr* ungroup(AstExpr* e) {
    while (e && e->kind == ExprKind::Group)
        e = static_cast<AstExprGroup*>(e)->expr;
    return e;
}

// The deepest the passes follow an expression tree. The parser bounds nesting, but a chain of
// binary operators is built in a loop and can be as deep as the source is long; the compiler
// refuses such sources, and the linter just stops looking deeper.
constexpr int kMaxExprDepth = 1000;  // as deep as the compiler goes

// Same expression, written the same way (calls included: a repeated check is still a repeat).
bool sameExpr(AstExpr* a, AstExpr* b, int depth = 0) {
    a = ungroup(a);
    b = ungroup(b);
    // Two absent expressions are equal, while an absent and a present one are not. Past this line
    // both pointers can be followed.
    if (!a || !b) return a == b;
    // `depth` is a copy, so this counts the levels above the current pair and not the nodes
    // visited so far. Giving up answers "different", which at worst loses a warning and cannot
    // invent one.
    if (++depth > kMaxExprDepth) return false;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
        case ExprKind::Nil:
        case ExprKind::True:
        case ExprKind::False:
        case ExprKind::Varargs:
            return true;
        case ExprKind::Number:
            // Numbers are compared by value and not by spelling, so `16` and `0x10` are the same
            // condition.
            return static_cast<AstExprNumber*>(a)->value == static_cast<AstExprNumber*>(b)->value;
        case ExprKind::Integer:
            return static_cast<AstExprInteger*>(a)->value == static_cast<AstExprInteger*>(b)->value;
        case ExprKind::String:
            return static_cast<AstExprString*>(a)->value == static_cast<AstExprString*>(b)->value;
        case ExprKind::Local:
            // Locals are compared by identity: two variables that share a name but come from
            // different declarations are different expressions. Globals have no declaration to
            // point to, so their names decide.
            return static_cast<AstExprLocal*>(a)->local == static_cast<AstExprLocal*>(b)->local;
        case ExprKind::Global:
            return static_cast<AstExprGlobal*>(a)->name == static_cast<AstExprGlobal*>(b)->name;
        case ExprKind::IndexName: {
            auto* x = static_cast<AstExprIndexName*>(a);
            auto* y = static_cast<AstExprIndexName*>(b);
            return x->name == y->name && sameExpr(x->object, y->object, depth);
        }
        case ExprKind::IndexExpr: {
            auto* x = static_cast<AstExprIndexExpr*>(a);
            auto* y = static_cast<AstExprIndexExpr*>(b);
            return sameExpr(x->object, y->object, depth) && sameExpr(x->index, y->index, depth);
        }
        case ExprKind::Call: {
            auto* x = static_cast<AstExprCall*>(a);
            auto* y = static_cast<AstExprCall*>(b);
            // The cheap fields go first, and the argument counts have to agree before the loop
            // below may index both lists with one counter.
            if (x->self != y->self || x->method != y->method || x->args.size != y->args.size ||
                !sameExpr(x->func, y->func, depth))
                return false;
            for (size_t i = 0; i < x->args.size; ++i)
                if (!sameExpr(x->args[i], y->args[i], depth)) return false;
            return true;
        }
        case ExprKind::Unary: {
            auto* x = static_cast<AstExprUnary*>(a);
            auto* y = static_cast<AstExprUnary*>(b);
            return x->op == y->op && sameExpr(x->expr, y->expr, depth);
        }
        case ExprKind::Binary: {
            auto* x = static_cast<AstExprBinary*>(a);
            auto* y = static_cast<AstExprBinary*>(b);
            return x->op == y->op && sameExpr(x->left, y->left, depth) &&
                   sameExpr(x->right, y->right, depth);
        }
        default:
            return false;  // functions, tables, interpolations: a new value each time
    }
}

// Also serves as the test for "is this a comparison": `binary` treats a null result as an operator
// it has nothing to say about.
const char* comparisonText(BinaryOp op) {
    switch (op) {
        case BinaryOp::Eq:
            return "==";
        case BinaryOp::Ne:
            return "~=";
        case BinaryOp::Lt:
            return "<";
        case BinaryOp::Le:
            return "<=";
        case BinaryOp::Gt:
            return ">";
        case BinaryOp::Ge:
            return ">=";
        default:
            return nullptr;
    }
}

// Matches only names that resolved to a global. After `local error = print`, a call to `error` is
// a local expression and fails this test, so the checks built on it leave shadowed names alone.
bool isGlobalNamed(AstExpr* e, std::string_view name) {
    return e && e->kind == ExprKind::Global && static_cast<AstExprGlobal*>(e)->name == name;
}

// `lib.member` with `lib` the global library of that name.
bool isLibraryMember(AstExpr* e, std::string_view lib, std::string_view member) {
    // Only the dotted spelling counts. `string["format"]` is an `IndexExpr` and is not recognized.
    if (!e || e->kind != ExprKind::IndexName) return false;
    auto* ix = static_cast<AstExprIndexName*>(e);
    return ix->name == member && isGlobalNamed(ix->object, lib);
}

// These two can yield any number of values when they stand last in a list. No `ungroup` here on
// purpose: `(f())` is cut to a single value by the language, and its kind is `Group`, so it
// rightly fails the test.
bool isMultiValue(AstExpr* e) {
    return e->kind == ExprKind::Call || e->kind == ExprKind::Varargs;
}

// Calls `f` on each expression directly inside `e`, in evaluation order; a function's body is
// statements, so a function expression has none.
template <typename F>
void forEachChild(AstExpr* e, F&& f) {
    // Both walkers, `expr` and `multiLineExpr`, rely on this for the tree's shape, so a kind of
    // expression missing here would have its contents skipped by both. The callback may get a null
    // pointer where the tree holds one; both callers test for it.
    switch (e->kind) {
        case ExprKind::IndexName:
            f(static_cast<AstExprIndexName*>(e)->object);
            break;
        case ExprKind::IndexExpr:
            f(static_cast<AstExprIndexExpr*>(e)->object);
            f(static_cast<AstExprIndexExpr*>(e)->index);
            break;
        case ExprKind::Call:
            f(static_cast<AstExprCall*>(e)->func);
            for (AstExpr* a : static_cast<AstExprCall*>(e)->args)
                f(a);
            break;
        case ExprKind::Table:
            for (const AstTableItem& i : static_cast<AstExprTable*>(e)->items) {
                // Only a `[key] = value` item has a key that is an expression to evaluate. For the
                // other item kinds just the value is passed on.
                if (i.kind == AstTableItem::General) f(i.key);
                f(i.value);
            }
            break;
        case ExprKind::Unary:
            f(static_cast<AstExprUnary*>(e)->expr);
            break;
        case ExprKind::Binary:
            f(static_cast<AstExprBinary*>(e)->left);
            f(static_cast<AstExprBinary*>(e)->right);
            break;
        case ExprKind::Group:
            f(static_cast<AstExprGroup*>(e)->expr);
            break;
        case ExprKind::IfElse:
            f(static_cast<AstExprIfElse*>(e)->cond);
            f(static_cast<AstExprIfElse*>(e)->then);
            f(static_cast<AstExprIfElse*>(e)->otherwise);
            break;
        case ExprKind::Interp:
            for (AstExpr* x : static_cast<AstExprInterp*>(e)->exprs)
                f(x);
            break;
        default:
            break;
    }
}

// How a statement (or block) leaves: never, or always in one way.
// Loops: a loop that only a return or an error can leave.
enum class Exit { None, Returns, Breaks, Continues, Errors, Loops };

// Words for the unreachable-code message. `block` does not ask for `None` or `Loops`, so the
// default stands for `Errors` alone.
const char* exitText(Exit e) {
    switch (e) {
        case Exit::Returns:
            return "returns";
        case Exit::Breaks:
            return "breaks";
        case Exit::Continues:
            return "continues";
        default:
            return "errors";
    }
}

// Serves one run over one tree. The main walk goes through `block`, `stat` and `expr` in roughly
// the order the code executes, reporting what can be decided on the spot and collecting facts
// about globals and locals. What depends on the whole file is reported by `run` afterwards, so
// `warnings` is grouped by pass and not sorted by line.
class Linter {
  public:
    // `hostGlobals` is kept by reference, so the set has to outlive the linter. The built-in names
    // are views of string literals and need no owner.
    Linter(uint64_t mask, const std::unordered_set<std::string_view>& hostGlobals)
        : mask_(mask), hostGlobals_(hostGlobals) {
        for (const char* g : kBuiltinGlobals)
            builtins_.insert(g);
    }

    void run(AstFunction* main, const std::vector<HotComment>& hot) {
        directives(hot);
        function_ = main;
        // The main chunk gets its scope by hand rather than through `function`, so it is not
        // checked for an implicit return: a script that returns a value on one path only is left
        // alone.
        scopes_.emplace_back();
        block(main->body);
        scopes_.pop_back();
        // A global is defined when the file assigns it anywhere: the assignment may run first.
        for (AstExprGlobal* g : globalReads_)
            if (!assignedGlobals_.count(g->name))
                warn(UnknownGlobal, g->line, g->col, g->col + int(g->name.size()),
                     fmt("Unknown global '%s'; consider assigning to it first", g->name));
        // A local is reported here only if the file really uses the global of that name, at any
        // place before or after it. A local called `string` in a file that does not touch the
        // global `string` stays quiet.
        for (AstLocal* l : globalShadows_) {
            auto it = globalFirstUse_.find(l->name);
            if (it != globalFirstUse_.end())
                warn(LocalShadow, l->line, l->col, l->col + int(l->name.size()),
                     fmt("Variable '%s' shadows a global variable used at line ", l->name) +
                         std::to_string(it->second));
        }
        reportGlobalsUsedAsLocals(main);
        // Unused locals have to wait until the walk is over, because a closure further down may
        // still read them.
        for (const Declared& d : declared_)
            reportUnused(d);
        // This check is a second walk of the whole tree with its own state, so it is skipped
        // outright when its warning is off instead of being left for `warn` to discard.
        if (enabled(MultiLineStatement)) multiLineBlock(main->body);
    }

    std::vector<Warning> warnings;

  private:
    enum class LocalKind { Variable, Function, Import, Param, Loop };
    // `info_` is a hash map with no useful order; this list remembers declarations in the order
    // they were met, so the unused reports come out the same way on each run.
    struct Declared {
        AstLocal* local;
        LocalKind kind;
    };

    // Bit n of the mask stands for warning code n. The bound comes first because shifting a 64-bit
    // value by 64 or more is undefined.
    bool enabled(int code) const { return code < 64 && ((mask_ >> code) & 1) != 0; }

    // The one place where a warning is stored, so switched-off codes are dropped here and callers
    // need not check. Callers pass tree coordinates: the line from 1, the columns as they stand.
    // The range stays on one line.
    void warn(int code, int line, int col, int endCol, std::string text) {
        if (!enabled(code)) return;
        // tree lines are 1-based
        int l = line > 0 ? line - 1 : 0;
        // The end is held at or after the start. Callers that only know a position pass `col`
        // twice and get an empty range there.
        warnings.push_back({code, l, col, l, std::max(endCol, col), std::move(text)});
    }

    // True for names the script did not have to define itself. Such names are exempt from the
    // unknown-global and used-as-local reports, and assigning to one is what `BuiltinGlobalWrite`
    // is about.
    bool known(std::string_view name) const {
        return builtins_.count(name) || hostGlobals_.count(name);
    }

    // ---- comment directives

    void directives(const std::vector<HotComment>& hot) {
        for (const HotComment& c : hot) {
            // "--! text" is prose (a comment continuing a documentation line), not a directive
            std::string_view text = c.text;
            if (text.empty() || text[0] == ' ' || text[0] == '\t') continue;
            // "--!nocheck: codes" names its directive before the colon
            size_t end = text.find_first_of(" \t:");
            std::string_view word = text.substr(0, end);
            std::string_view rest =
                end == std::string_view::npos ? std::string_view() : text.substr(end);
            // The stored text starts after `--!`, so three columns are added to reach the end of
            // the comment.
            const int endCol = c.col + 3 + int(c.text.size());
            bool isKnown = false;
            for (const char* d : kDirectives)
                isKnown = isKnown || word == d;
            if (!isKnown) {
                std::string msg = fmt("Unknown comment directive '%s'", word);
                std::string_view best;
                // Starting at 3 with a strict comparison means that a suggestion needs a distance
                // of 2 or less. For "strct" the first candidate, "strict", is at distance 1 and
                // wins. A word far from all of them leaves `best` empty and gets no suggestion.
                size_t bestDistance = 3;
                for (const char* d : kDirectives) {
                    size_t dist = editDistance(word, d);
                    if (dist < bestDistance) {
                        bestDistance = dist;
                        best = d;
                    }
                }
                if (!best.empty()) msg += fmt("; did you mean '%s'?", best);
                warn(CommentDirective, c.line, c.col, endCol, std::move(msg));
                continue;
            }
            // Tested after the spelling, so a misspelled directive is reported wherever it stands.
            // A correct one in the wrong place is reported and then skipped, so it changes neither
            // the mask nor the native flag.
            if (!c.header) {
                warn(CommentDirective, c.line, c.col, endCol,
                     "Comment directive is ignored because it is placed after the first "
                     "non-comment token");
                continue;
            }
            if (word == "native") nativeModule_ = true;
            if (word == "nolint") {
                bool any = false;
                size_t p = 0;
                // Splits the rest of the line at blanks. For ` LocalUnused LocalShadow` the first
                // round has p = 1 and q = 12, takes `LocalUnused`, and clears bit 7, its index in
                // `kRuleNames`. The next round starts from the blank at 12, and the search from
                // `rest.size()` ends the loop.
                while ((p = rest.find_first_not_of(" \t", p)) != std::string_view::npos) {
                    size_t q = rest.find_first_of(" \t", p);
                    std::string_view rule = rest.substr(p, q == std::string_view::npos ? q : q - p);
                    p = q == std::string_view::npos ? rest.size() : q;
                    any = true;
                    // An unknown name is reported and the others on the line still take effect.
                    // The mask changes at once, so switching off `CommentDirective` also quiets
                    // complaints about directives that follow.
                    int code = -1;
                    for (int i = 0; i < CodeCount; ++i)
                        if (rule == kRuleNames[i]) code = i;
                    if (code < 0)
                        warn(CommentDirective, c.line, c.col, endCol,
                             fmt("nolint directive refers to unknown lint rule '%s'", rule));
                    else
                        mask_ &= ~(uint64_t(1) << code);
                }
                if (!any) mask_ = 0;
            } else if (word == "optimize") {
                size_t p = rest.find_first_not_of(" \t");
                std::string_view level =
                    p == std::string_view::npos ? std::string_view() : rest.substr(p);
                // Trailing blanks go first because the level is compared as a whole string. `2 `
                // is accepted, while `02` and `2 3` are reported. The level is only validated
                // here; the linter makes no use of it.
                while (!level.empty() && (level.back() == ' ' || level.back() == '\t'))
                    level.remove_suffix(1);
                if (level.empty())
                    warn(CommentDirective, c.line, c.col, endCol,
                         "optimize directive requires an optimization level");
                else if (level != "0" && level != "1" && level != "2")
                    warn(CommentDirective, c.line, c.col, endCol,
                         fmt("optimize directive uses unknown optimization level '%s', 0..2 "
                             "expected",
                             level));
            }
        }
    }

    // ---- where each global is used

    // Where a global is used: in one function only (and written there first), or more widely.
    struct GlobalUses {
        // The function containing the first use the walk meets. A closure is a function of its
        // own, so a use inside it differs from one in the function around it.
        AstFunction* function = nullptr;
        bool wide = false;
        // Whether the walk met a write before any read. A function that reads the global first may
        // depend on the value an earlier call left behind, which a local would lose.
        bool firstIsWrite = false;
        int line = 0, col = 0;  // the first use
    };

    void noteGlobalUse(AstExprGlobal* g, AstFunction* in, bool write) {
        auto it = globalFirstUse_.find(g->name);
        // The smallest line is kept, not the first one met, since the walk does not strictly
        // follow the source: in an assignment the values are visited before the targets.
        if (it == globalFirstUse_.end() || g->line < it->second) globalFirstUse_[g->name] = g->line;
        auto [use, fresh] = globalUses_.try_emplace(g->name);
        if (fresh) {
            // Order of the walk decides here. For `x = x + 1` the value is walked first, so the
            // first use is a read and `firstIsWrite` stays false.
            use->second = {in, false, write, g->line, g->col};
        } else if (use->second.function != in) {
            use->second.wide = true;
        }
    }

    void reportGlobalsUsedAsLocals(AstFunction* main) {
        for (const auto& [name, use] : globalUses_) {
            // A global could be a local only if one function holds all its uses, that function is
            // not the main chunk, it writes before it reads, and the name is not provided from
            // outside. `function f() t = 1; print(t) end` meets all four for `t`. The map has no
            // fixed order, so neither do these reports.
            if (use.wide || use.function == main || !use.firstIsWrite || known(name)) continue;
            warn(GlobalUsedAsLocal, use.line, use.col, use.col + int(name.size()),
                 fmt("Global '%s' is only used in the enclosing function defined at line ", name) +
                     std::to_string(use.function->line) + "; consider changing it to local");
        }
    }

    // ---- locals

    struct Info {
        LocalKind kind;
        // Set by reads alone. A variable that is assigned but not read still counts as unused.
        bool used = false;
        // True unless `declare` says otherwise, so an entry that a map lookup creates for an
        // undeclared local cannot cause an uninitialized report.
        bool initialized = true;
    };

    // Searches the innermost scope first and the newest declaration first within it, which is the
    // order in which the language resolves a name. Testing `s-- > 0` before each step lets an
    // unsigned counter run down to 0 without wrapping.
    AstLocal* visible(std::string_view name) const {
        for (size_t s = scopes_.size(); s-- > 0;)
            for (size_t i = scopes_[s].size(); i-- > 0;)
                if (scopes_[s][i]->name == name) return scopes_[s][i];
        return nullptr;
    }

    // Declares the locals of one statement or parameter list, after its values were walked.
    void declare(const Span<AstLocal*>& vars, LocalKind kind, bool initialized,
                 AstLocal* implicitSelf = nullptr) {
        // Callers must have pushed the scope these locals belong to. Walking the values beforehand
        // matters too: in `local x = x` the right side means the outer `x`, and it is seen before
        // the new one is declared.
        for (size_t i = 0; i < vars.size; ++i) {
            AstLocal* l = vars[i];
            // The `self` of a method written with a colon is not in the source, so it is marked
            // used and kept out of `declared_`: there is nothing the author could rename or
            // remove.
            if (l == implicitSelf) {
                scopes_.back().push_back(l);
                info_[l] = {LocalKind::Param, true, true};
                continue;
            }
            bool duplicate = false;
            if (implicitSelf && l->name == "self") {
                warn(DuplicateLocal, l->line, l->col, l->col + int(l->name.size()),
                     "Function parameter 'self' already defined implicitly");
                duplicate = true;
            }
            // Looks only at earlier names in the same list. A plain `_` may repeat, as in `for _,
            // _ in t`, but `_x, _x` is still reported. The `!duplicate` test stops at the first
            // match, so one name gets one report. Columns in the text count from 1, hence the
            // added 1.
            for (size_t j = 0; j < i && !duplicate; ++j) {
                if (vars[j] != implicitSelf && vars[j]->name == l->name && l->name != "_") {
                    warn(DuplicateLocal, l->line, l->col, l->col + int(l->name.size()),
                         fmt(kind == LocalKind::Param ? "Function parameter '%s' already defined "
                                                        "on column "
                                                      : "Variable '%s' already defined on column ",
                             l->name) +
                             std::to_string(vars[j]->col + 1));
                    duplicate = true;
                }
            }
            // Duplicates are left out because their twin is already in scope: the shadow check
            // would find it and report the same name twice. A leading underscore marks a name as
            // unimportant and silences the check.
            if (!duplicate && !l->name.empty() && l->name[0] != '_') shadowCheck(l);
            // Must follow the shadow check, or the local would find itself and be reported as
            // shadowing its own declaration.
            scopes_.back().push_back(l);
            info_[l] = {kind, false, initialized};
            declared_.push_back({l, kind});
        }
    }

    // A local that hides another local is settled now, while the scopes still show what was
    // visible at this point. Otherwise it might hide a global, which goes on the waiting list.
    // Only one of the two can be reported for a given local.
    void shadowCheck(AstLocal* l) {
        if (AstLocal* prev = visible(l->name)) {
            warn(LocalShadow, l->line, l->col, l->col + int(l->name.size()),
                 fmt("Variable '%s' shadows previous declaration at line ", l->name) +
                     std::to_string(prev->line));
            return;
        }
        globalShadows_.push_back(l);  // decided once every use of globals is known
    }

    // Runs after the walk, once for each entry of `declared_`. A local function that is called
    // only from its own body counts as used, because that call reads its name.
    void reportUnused(const Declared& d) {
        AstLocal* l = d.local;
        const Info& info = info_[l];
        if (info.used || l->name.empty() || l->name[0] == '_') return;
        const int end = l->col + int(l->name.size());
        switch (d.kind) {
            case LocalKind::Variable:
                warn(LocalUnused, l->line, l->col, end,
                     fmt("Variable '%s' is never used; prefix with '_' to silence", l->name));
                break;
            case LocalKind::Function:
                warn(FunctionUnused, l->line, l->col, end,
                     fmt("Function '%s' is never used; prefix with '_' to silence", l->name));
                break;
            case LocalKind::Import:
                warn(ImportUnused, l->line, l->col, end,
                     fmt("Import '%s' is never used; prefix with '_' to silence", l->name));
                break;
            default:
                break;  // parameters and loop variables name a position, not a choice
        }
    }

    // ---- statements that go on at a line no deeper than their start

    // A statement being walked: its first column, the last line one of its expressions began
    // on, and whether it was reported.
    struct Continued {
        int startCol;
        int lastLine;
        bool reported;
    };

    // Each statement gets an entry of its own on `continued_`, so one inside a nested block or
    // function is measured against its own column, and its lines do not disturb the statement
    // around it.
    void multiLineBlock(AstStatBlock* b) {
        for (AstStat* s : b->body) {
            continued_.push_back({s->col, s->line, false});
            multiLineStat(s);
            continued_.pop_back();
        }
    }

    void multiLineFunction(AstFunction* f) { multiLineBlock(f->body); }

    // An `elseif` is a statement inside the `if`, so it is measured against the `if`.
    void multiLineStat(AstStat* s) {
        switch (s->kind) {
            case StatKind::Block:
                multiLineBlock(static_cast<AstStatBlock*>(s));
                return;
            case StatKind::If: {
                auto* i = static_cast<AstStatIf*>(s);
                multiLineExpr(i->cond, 0);
                multiLineBlock(i->then);
                // Calls `multiLineStat` directly and so adds no entry: the `elseif` condition is
                // compared with the column of the first `if`. A plain `else` arrives here as a
                // block, whose statements then get their own entries.
                if (i->otherwise) multiLineStat(i->otherwise);
                return;
            }
            case StatKind::While:
                multiLineExpr(static_cast<AstStatWhile*>(s)->cond, 0);
                multiLineBlock(static_cast<AstStatWhile*>(s)->body);
                return;
            case StatKind::Repeat:
                // `until` lines up with `repeat` by custom; its condition is not a continuation
                multiLineBlock(static_cast<AstStatRepeat*>(s)->body);
                return;
            case StatKind::Return:
                for (AstExpr* e : static_cast<AstStatReturn*>(s)->list)
                    multiLineExpr(e, 0);
                return;
            case StatKind::Expr:
                multiLineExpr(static_cast<AstStatExpr*>(s)->expr, 0);
                return;
            case StatKind::Local:
                for (AstExpr* e : static_cast<AstStatLocal*>(s)->values)
                    multiLineExpr(e, 0);
                return;
            case StatKind::For: {
                auto* f = static_cast<AstStatFor*>(s);
                multiLineExpr(f->from, 0);
                multiLineExpr(f->to, 0);
                if (f->step) multiLineExpr(f->step, 0);
                multiLineBlock(f->body);
                return;
            }
            case StatKind::ForIn: {
                auto* f = static_cast<AstStatForIn*>(s);
                for (AstExpr* e : f->values)
                    multiLineExpr(e, 0);
                multiLineBlock(f->body);
                return;
            }
            case StatKind::Assign: {
                auto* a = static_cast<AstStatAssign*>(s);
                for (AstExpr* e : a->vars)
                    multiLineExpr(e, 0);
                for (AstExpr* e : a->values)
                    multiLineExpr(e, 0);
                return;
            }
            case StatKind::CompoundAssign:
                multiLineExpr(static_cast<AstStatCompoundAssign*>(s)->var, 0);
                multiLineExpr(static_cast<AstStatCompoundAssign*>(s)->value, 0);
                return;
            case StatKind::Function:
                multiLineExpr(static_cast<AstStatFunction*>(s)->name, 0);
                multiLineFunction(static_cast<AstStatFunction*>(s)->func);
                return;
            case StatKind::LocalFunction:
                multiLineFunction(static_cast<AstStatLocalFunction*>(s)->func);
                return;
            default:
                return;
        }
    }

    // Each expression in source order, the first on a new line measured against the statement's
    // start. A table constructor is laid out as its author likes; a function's body is
    // statements of its own.
    void multiLineExpr(AstExpr* e, int depth) {
        if (!e || depth > kMaxExprDepth || e->kind == ExprKind::Table) return;
        // This reference points into a vector that nested functions push to, and a push may move
        // the elements. It is safe to use only up to the recursion below.
        Continued& top = continued_.back();
        if (!top.reported && e->line > top.lastLine) {
            top.lastLine = e->line;
            if (e->col <= top.startCol) {
                warn(MultiLineStatement, e->line, e->col, e->col,
                     "Statement spans multiple lines; use indentation to silence");
                top.reported = true;
            }
        }
        if (e->kind == ExprKind::Function) {
            multiLineFunction(static_cast<AstExprFunction*>(e)->func);
            return;
        }
        forEachChild(e, [&](AstExpr* x) { multiLineExpr(x, depth + 1); });
    }

    // ---- statements

    Exit block(AstStatBlock* b) {
        // `exit` holds how the first leaving statement leaves, and later statements do not replace
        // it. They are still walked after it, because their declarations and uses count for the
        // other checks.
        Exit exit = Exit::None;
        bool reported = false;
        for (size_t i = 0; i < b->body.size; ++i) {
            AstStat* s = b->body[i];
            // Code after an endless loop is not reported, but `exit` stays `Loops`, so the
            // enclosing function is still known not to run off its end. The flag limits this to
            // one report per block.
            if (exit != Exit::None && exit != Exit::Loops && !reported) {
                warn(UnreachableCode, s->line, s->col, s->col,
                     std::string("Unreachable code (previous statement always ") + exitText(exit) +
                         ")");
                reported = true;
            }
            if (i > 0) {
                AstStat* prev = b->body[i - 1];
                // Compares the end of the previous statement with the start of this one, so a
                // multi-line `if` followed by code on the line of its `end` counts too.
                // Remembering the line gives one report for `a() b() c()` instead of two, even
                // when nested blocks share that line.
                if (prev->endLine == s->line && !prev->semicolon && sameLineReported_ != s->line) {
                    sameLineReported_ = s->line;
                    warn(SameLineStatement, s->line, s->col, s->col,
                         "A new statement is on the same line; add semi-colon on previous "
                         "statement to silence");
                }
            }
            Exit e = stat(s);
            if (exit == Exit::None) exit = e;
        }
        duplicateFunctions(b);
        return exit;
    }

    // Opens a scope for the block and closes it again. Loops with variables and `repeat` manage
    // the scope themselves, because something besides the block's statements has to live in it.
    Exit scopedBlock(AstStatBlock* b) {
        scopes_.emplace_back();
        Exit e = block(b);
        scopes_.pop_back();
        return e;
    }

    // Turns a name such as `a.b.c` into that text, for use as a key and in the message. If the
    // path starts from anything else, such as a call, the result is empty and so is that of each
    // level above it, which tells the caller to skip the function.
    static std::string functionName(AstExpr* e) {
        if (e->kind == ExprKind::Global) return std::string(static_cast<AstExprGlobal*>(e)->name);
        if (e->kind == ExprKind::Local)
            return std::string(static_cast<AstExprLocal*>(e)->local->name);
        if (e->kind == ExprKind::IndexName) {
            auto* ix = static_cast<AstExprIndexName*>(e);
            std::string base = functionName(ix->object);
            return base.empty() ? base : base + "." + std::string(ix->name);
        }
        return {};
    }

    void duplicateFunctions(AstStatBlock* b) {
        // The table is made anew for each block, so defining the same function in the two branches
        // of an `if` is not a duplicate. `emplace` keeps the first line, so a third definition
        // also points back to the first.
        std::unordered_map<std::string, int> seen;
        for (AstStat* s : b->body) {
            if (s->kind != StatKind::Function) continue;
            auto* f = static_cast<AstStatFunction*>(s);
            std::string name = functionName(f->name);
            if (name.empty()) continue;
            auto [it, fresh] = seen.emplace(name, s->line);
            if (!fresh)
                warn(DuplicateFunction, s->line, s->col, s->col,
                     fmt("Duplicate function definition: '%s' also defined on line ", name) +
                         std::to_string(it->second));
        }
    }

    Exit stat(AstStat* s) {
        switch (s->kind) {
            case StatKind::Block:
                return scopedBlock(static_cast<AstStatBlock*>(s));
            case StatKind::If:
                return ifChain(static_cast<AstStatIf*>(s));
            case StatKind::While: {
                auto* w = static_cast<AstStatWhile*>(s);
                expr(w->cond);
                scopedBlock(w->body);
                // A loop is known not to end only if its condition is literally `true`,
                // parentheses aside, and no `break` belongs to it. In other cases the body may run
                // zero times, so a `return` inside it proves nothing about the code that follows.
                return ungroup(w->cond)->kind == ExprKind::True && !breaks(w->body) ? Exit::Loops
                                                                                    : Exit::None;
            }
            case StatKind::Repeat: {
                // the condition sees the body's locals
                auto* r = static_cast<AstStatRepeat*>(s);
                // `scopedBlock` would close the scope before the condition is walked, so the scope
                // is handled here and stays open for it.
                scopes_.emplace_back();
                block(r->body);
                expr(r->cond);
                scopes_.pop_back();
                return Exit::None;
            }
            case StatKind::Break:
                return Exit::Breaks;
            case StatKind::Continue:
                return Exit::Continues;
            case StatKind::Return:
                for (AstExpr* e : static_cast<AstStatReturn*>(s)->list)
                    expr(e);
                return Exit::Returns;
            case StatKind::Expr: {
                AstExpr* e = static_cast<AstStatExpr*>(s)->expr;
                expr(e);
                return alwaysErrors(e) ? Exit::Errors : Exit::None;
            }
            case StatKind::Local: {
                auto* l = static_cast<AstStatLocal*>(s);
                for (AstExpr* e : l->values)
                    expr(e);
                unbalanced(s, l->vars.size, l->values);
                // An import is exactly one variable set from one direct call to the global
                // `require`. `local f = require(m).f` is an index expression and so an ordinary
                // variable. The distinction only picks which unused warning applies.
                bool import =
                    l->vars.size == 1 && l->values.size == 1 &&
                    l->values[0]->kind == ExprKind::Call &&
                    isGlobalNamed(static_cast<AstExprCall*>(l->values[0])->func, "require");
                // With no values at all the variables start uninitialized. `local a, b = 1` counts
                // both as initialized; the shortfall there is a matter for `unbalanced`.
                declare(l->vars, import ? LocalKind::Import : LocalKind::Variable,
                        l->values.size > 0);
                return Exit::None;
            }
            case StatKind::For: {
                auto* f = static_cast<AstStatFor*>(s);
                // The bounds and the step are evaluated once, outside the loop, so they are walked
                // before the loop's scope opens and cannot see its variable.
                expr(f->from);
                expr(f->to);
                if (f->step) expr(f->step);
                forRange(f);
                scopes_.emplace_back();
                declare(Span<AstLocal*>{&f->var, 1}, LocalKind::Loop, true);
                block(f->body);
                scopes_.pop_back();
                return Exit::None;
            }
            case StatKind::ForIn: {
                auto* f = static_cast<AstStatForIn*>(s);
                for (AstExpr* e : f->values)
                    expr(e);
                scopes_.emplace_back();
                declare(f->vars, LocalKind::Loop, true);
                block(f->body);
                scopes_.pop_back();
                return Exit::None;
            }
            case StatKind::Assign: {
                auto* a = static_cast<AstStatAssign*>(s);
                // Values go before targets, in the order the reads and writes take effect.
                // `noteGlobalUse` depends on this to tell a global that is written first from one
                // that is read first.
                for (AstExpr* e : a->values)
                    expr(e);
                for (AstExpr* e : a->vars)
                    assignTarget(e);
                unbalanced(s, a->vars.size, a->values);
                return Exit::None;
            }
            case StatKind::CompoundAssign: {
                auto* a = static_cast<AstStatCompoundAssign*>(s);
                // The extra read below is for plain names only. For `t.x += 1`, `assignTarget`
                // walks `t` anyway, and reading the target first as well would repeat any warning
                // inside it.
                expr(a->value);
                // `x += 1` reads x as well
                if (a->var->kind == ExprKind::Local || a->var->kind == ExprKind::Global)
                    expr(a->var);
                assignTarget(a->var);
                return Exit::None;
            }
            case StatKind::Function: {
                auto* f = static_cast<AstStatFunction*>(s);
                // The function's name is treated as an assignment before the body is walked.
                // `function f()` therefore defines the global `f`, while `function t.f()` counts
                // as a read of `t`.
                assignTarget(f->name);
                function(f->func);
                return Exit::None;
            }
            case StatKind::LocalFunction: {
                auto* f = static_cast<AstStatLocalFunction*>(s);
                // the name is in scope inside its own body
                declare(Span<AstLocal*>{&f->name, 1}, LocalKind::Function, true);
                function(f->func);
                return Exit::None;
            }
        }
        return Exit::None;
    }

    Exit ifChain(AstStatIf* first) {
        // Conditions met so far in this chain. An `elseif` is reached only when all of these were
        // false, so an equal one cannot be the first to hold.
        std::vector<AstExpr*> conds;
        Exit all = Exit::Returns;
        bool hasElse = false;
        Exit result = Exit::None;
        // Follows the chain in a loop, not by recursion, so that one list of conditions covers all
        // of it and a long `elseif` ladder adds no stack depth.
        for (AstStatIf* i = first; i;) {
            expr(i->cond);
            for (AstExpr* prev : conds)
                if (sameExpr(prev, i->cond)) {
                    warn(
                        DuplicateCondition, i->cond->line, i->cond->col, i->cond->col,
                        "Condition has already been checked on line " + std::to_string(prev->line));
                    break;
                }
            conds.push_back(i->cond);
            Exit e = scopedBlock(i->then);
            // `all` starts as any value but `None` and drops to `None` as soon as one branch can
            // fall through. It answers yes or no; `result` says how the first leaving branch
            // leaves.
            if (e == Exit::None) all = Exit::None;
            if (result == Exit::None) result = e;
            AstStat* other = i->otherwise;
            i = nullptr;
            if (other && other->kind == StatKind::If) {
                i = static_cast<AstStatIf*>(other);
            } else if (other) {
                hasElse = true;
                Exit e2 = scopedBlock(static_cast<AstStatBlock*>(other));
                if (e2 == Exit::None) all = Exit::None;
            }
        }
        // Without an `else` the chain can be passed by, whatever its branches do. For `if a then
        // return elseif b then error() else return end` no branch falls through, so the answer is
        // the first one's, `Returns`.
        return hasElse && all != Exit::None ? result : Exit::None;
    }

    void function(AstFunction* f) {
        if (nativeModule_ && f->nativeLine)
            warn(RedundantNativeAttribute, f->nativeLine, f->nativeCol, f->nativeCol + 7,
                 "native attribute on a function is redundant in a native module; consider "
                 "removing it");
        // The enclosing function is put back afterwards, since functions nest and global uses
        // after this one belong to the outer function again. The parameters and the body's own
        // locals share one scope.
        AstFunction* outer = function_;
        function_ = f;
        scopes_.emplace_back();
        declare(f->params, LocalKind::Param, true, f->self);
        const Exit exit = block(f->body);
        scopes_.pop_back();
        function_ = outer;
        // Any exit but `None` means the end of the body cannot be reached, so there is no implicit
        // return to warn about. An endless loop and a closing `error()` both count.
        if (exit != Exit::None) return;
        // Falling off the end is suspicious only in a function that returns values elsewhere. A
        // bare `return` does not count, as it gives the caller the same nothing as the end does.
        if (const AstStatReturn* r = valueReturn(f->body)) {
            std::string name =
                f->debugName.empty() ? std::string("Function") : fmt("Function '%s'", f->debugName);
            warn(ImplicitReturn, f->endLine, 0, 0,
                 name +
                     " can implicitly return no values even though there's an explicit return "
                     "at line " +
                     std::to_string(r->line) + "; add explicit return to silence");
        }
    }

    // The first `return <values>` of this function (not of the functions inside it).
    static const AstStatReturn* valueReturn(AstStat* s) {
        // Searches in source order and stops at the first match. Nested functions are skipped by
        // falling into the default case, and so are those inside expressions, because no
        // expression is looked into.
        switch (s->kind) {
            case StatKind::Block:
                for (AstStat* x : static_cast<AstStatBlock*>(s)->body)
                    if (const AstStatReturn* r = valueReturn(x)) return r;
                return nullptr;
            case StatKind::Return: {
                auto* r = static_cast<AstStatReturn*>(s);
                return r->list.size > 0 ? r : nullptr;
            }
            case StatKind::If: {
                auto* i = static_cast<AstStatIf*>(s);
                if (const AstStatReturn* r = valueReturn(i->then)) return r;
                return i->otherwise ? valueReturn(i->otherwise) : nullptr;
            }
            case StatKind::While:
                return valueReturn(static_cast<AstStatWhile*>(s)->body);
            case StatKind::Repeat:
                return valueReturn(static_cast<AstStatRepeat*>(s)->body);
            case StatKind::For:
                return valueReturn(static_cast<AstStatFor*>(s)->body);
            case StatKind::ForIn:
                return valueReturn(static_cast<AstStatForIn*>(s)->body);
            default:
                return nullptr;
        }
    }

    // A `break` that leaves this loop (not one of an inner loop).
    static bool breaks(AstStat* s) {
        // Inner loops land in the default case, since a `break` inside them ends only them. Blocks
        // and both sides of an `if` belong to the loop being asked about and are searched.
        switch (s->kind) {
            case StatKind::Break:
                return true;
            case StatKind::Block:
                for (AstStat* x : static_cast<AstStatBlock*>(s)->body)
                    if (breaks(x)) return true;
                return false;
            case StatKind::If: {
                auto* i = static_cast<AstStatIf*>(s);
                return breaks(i->then) || (i->otherwise && breaks(i->otherwise));
            }
            default:
                return false;
        }
    }

    void formatString(AstExpr* literal) {
        auto* str = static_cast<AstExprString*>(literal);
        std::string_view f = str->value;
        const char* problem = nullptr;
        // One turn of the loop handles one specifier and leaves `i` on its last character for the
        // loop's own increment. It stops at the first problem, so a string gets at most one
        // report.
        for (size_t i = 0; i < f.size() && !problem; ++i) {
            if (f[i] != '%') continue;
            // Steps past the `%`, so a `%` at the very end of the string is caught before anything
            // is read beyond it.
            if (++i == f.size()) {
                problem = "unfinished format specifier";
                break;
            }
            if (f[i] == '%' || f[i] == '*') continue;
            // `strchr` also finds the terminating zero of its list, so a zero byte inside the Lua
            // string would pass for a flag; the extra `f[i]` test rules that out.
            while (i < f.size() && strchr("-+ #0", f[i]) && f[i])
                ++i;
            size_t digits = 0;
            // Reads up to three digits although two are allowed, so that a third shows up as too
            // many. `%100d` stops with digits = 3 and is reported, while `%5.2f` reads one digit
            // here and one after the dot and goes on to the `f`.
            while (i < f.size() && f[i] >= '0' && f[i] <= '9' && digits < 3) {
                ++i;
                ++digits;
            }
            if (digits > 2) {
                problem = "invalid width or precision";
                break;
            }
            if (i < f.size() && f[i] == '.') {
                ++i;
                digits = 0;
                while (i < f.size() && f[i] >= '0' && f[i] <= '9' && digits < 3) {
                    ++i;
                    ++digits;
                }
                if (digits > 2) {
                    problem = "invalid width or precision";
                    break;
                }
            }
            // The string may have ended after the flags, width or precision, as in `%5`. That has
            // to be settled before the conversion letter is looked at.
            if (i == f.size())
                problem = "unfinished format specifier";
            else if (!f[i] || !strchr("cdiouxXeEfgGqsaA", f[i]))
                problem = "invalid format specifier: must be a string format specifier or %";
        }
        if (problem)
            warn(FormatString, literal->line, literal->col, literal->col,
                 std::string("Invalid format string: ") + problem);
    }

    void assignTarget(AstExpr* e) {
        if (e->kind == ExprKind::Local) {
            // a write is not a use; it does initialize
            info_[static_cast<AstExprLocal*>(e)->local].initialized = true;
            return;
        }
        if (e->kind == ExprKind::Global) {
            auto* g = static_cast<AstExprGlobal*>(e);
            // Recorded for the check of unknown globals at the end of `run`, which forgives reads
            // of a name assigned anywhere in the file.
            assignedGlobals_.insert(g->name);
            noteGlobalUse(g, function_, true);
            if (known(g->name))
                warn(BuiltinGlobalWrite, g->line, g->col, g->col + int(g->name.size()),
                     fmt("Built-in global '%s' is overwritten here; consider using a local or "
                         "changing the name",
                         g->name));
            return;
        }
        if (e->kind == ExprKind::IndexName) {
            // Storing into a field reads the table that holds it, so `t.x = 1` marks `t` as used
            // and reports `t` if it is an unknown global.
            expr(static_cast<AstExprIndexName*>(e)->object);
        } else if (e->kind == ExprKind::IndexExpr) {
            expr(static_cast<AstExprIndexExpr*>(e)->object);
            expr(static_cast<AstExprIndexExpr*>(e)->index);
        } else {
            expr(e);
        }
    }

    // Recognizes `error(...)` and an `assert` whose first argument is literally `false` or `nil`.
    // Anything else is taken to return, so an ordinary function that happens to throw each time
    // does not make the code after it unreachable.
    bool alwaysErrors(AstExpr* e) {
        if (e->kind != ExprKind::Call) return false;
        auto* c = static_cast<AstExprCall*>(e);
        if (c->self) return false;
        if (isGlobalNamed(c->func, "error")) return true;
        if (isGlobalNamed(c->func, "assert") && c->args.size >= 1) {
            AstExpr* a = ungroup(c->args[0]);
            return a->kind == ExprKind::False || a->kind == ExprKind::Nil;
        }
        return false;
    }

    void unbalanced(AstStat* s, size_t vars, const Span<AstExpr*>& values) {
        // `local a, b` with no values is a plain declaration and not a mismatch.
        if (values.size == 0) return;
        // A call or `...` in last place may fill the remaining variables: `local a, b, c = 1, f()`
        // is fine, while `local a, b = 1` is reported. Surplus values are reported whatever the
        // last one is, since at least one has no variable to go to.
        if (vars > values.size && !isMultiValue(values[values.size - 1]))
            warn(UnbalancedAssignment, s->line, s->col, s->col,
                 "Assigning " + std::to_string(values.size) + " values to " + std::to_string(vars) +
                     " variables initializes extra variables with nil; add 'nil' to value list "
                     "to silence");
        else if (values.size > vars)
            warn(UnbalancedAssignment, s->line, s->col, s->col,
                 "Assigning " + std::to_string(values.size) + " values to " + std::to_string(vars) +
                     " variables leaves some values unused");
    }

    // Succeeds only for a number literal, with or without parentheses. On failure `out` keeps its
    // old value, which is how the default step in `forRange` survives.
    static bool constant(AstExpr* e, double& out) {
        e = ungroup(e);
        if (e && e->kind == ExprKind::Number) {
            out = static_cast<AstExprNumber*>(e)->value;
            return true;
        }
        return false;
    }

    void forRange(AstStatFor* f) {
        double from = 0, to = 0, step = 1;
        const bool hasStep = f->step != nullptr;
        // A step that is not a literal leaves the direction unknown, so nothing can be said about
        // the bounds. A missing step keeps the language's default of 1.
        if (hasStep && !constant(f->step, step)) return;
        const bool fromConst = constant(f->from, from);
        AstExpr* toExpr = ungroup(f->to);
        // Catches `for i = 0, #t`. It has to come before the test for constant bounds, because
        // `#t` is not a constant and would end the function there.
        if (fromConst && from == 0 && step > 0 && toExpr->kind == ExprKind::Unary &&
            static_cast<AstExprUnary*>(toExpr)->op == UnaryOp::Len) {
            warn(ForRange, f->line, f->col, f->col, "For loop starts at 0, but arrays start at 1");
            return;
        }
        if (!fromConst || !constant(f->to, to)) return;
        // With a step of 1, `for i = 10, 1` does not run at all, which is what makes it worth
        // reporting. Equal bounds run once and are fine, so both comparisons are strict.
        if (step > 0 && from > to)
            warn(ForRange, f->line, f->col, f->col,
                 hasStep ? "For loop should iterate backwards; did you forget to make the step "
                           "negative?"
                         : "For loop should iterate backwards; did you forget to specify -1 as "
                           "step?");
        else if (step < 0 && from < to)
            warn(ForRange, f->line, f->col, f->col,
                 "For loop should iterate forwards; did you forget to remove the negative step?");
    }

    // ---- expressions

    void readLocal(AstExprLocal* e) {
        Info& info = info_[e->local];
        info.used = true;
        if (e->local->name == "_")
            warn(PlaceholderRead, e->line, e->col, e->col + 1,
                 "Placeholder value '_' is read here; consider using a named variable");
        // A local assigned anywhere in its life is left alone, even if the assignment comes after
        // this read, since a loop or a closure may run it first. Each variable is reported at its
        // first read only.
        if (!info.initialized && !e->local->written && !uninitReported_.count(e->local)) {
            uninitReported_.insert(e->local);
            warn(UninitializedLocal, e->line, e->col, e->col + int(e->local->name.size()),
                 fmt("Variable '%s' defined at line ", e->local->name) +
                     std::to_string(e->local->line) +
                     " is never initialized or assigned; initialize with 'nil' to silence");
        }
    }

    void readGlobal(AstExprGlobal* g) {
        const int end = g->col + int(g->name.size());
        // The early return keeps `_` out of the tables of global uses, so it gets this one message
        // and not an unknown-global report as well.
        if (g->name == "_") {
            warn(PlaceholderRead, g->line, g->col, end,
                 "Placeholder value '_' is read here; consider using a named variable");
            return;
        }
        noteGlobalUse(g, function_, false);
        // Known names are dropped here; whether the rest are unknown is decided in `run`, once all
        // assignments have been seen.
        if (!known(g->name)) globalReads_.push_back(g);
    }

    void call(AstExprCall* c) {
        // For a method call `func` is the object before the colon. The one such call examined is
        // `("..."):format(...)`, where parentheses around the literal are part of the syntax and
        // must be looked through.
        if (c->self) {
            if (c->method == "format" && ungroup(c->func)->kind == ExprKind::String)
                formatString(ungroup(c->func));
            return;
        }
        if (isLibraryMember(c->func, "string", "format") && c->args.size >= 1 &&
            c->args[0]->kind == ExprKind::String)
            formatString(c->args[0]);
        const bool insert = isLibraryMember(c->func, "table", "insert");
        const bool remove = isLibraryMember(c->func, "table", "remove");
        // These argument counts are the forms with a position: `table.insert(t, pos, v)` and
        // `table.remove(t, pos)`. With fewer arguments the second one of `insert` is the value and
        // there is no index to judge.
        if ((insert && c->args.size == 3) || (remove && c->args.size == 2)) {
            const char* name = insert ? "table.insert" : "table.remove";
            AstExpr* index = c->args[1];
            double v = 0;
            // The kind is tested as well because `constant` sees through parentheses, while here
            // they are meant to silence the warning. The same holds for the two cases that follow,
            // which look at the kind of `index` as it is written.
            if (index->kind == ExprKind::Number && constant(index, v) && v == 0) {
                warn(TableOperations, index->line, index->col, index->col,
                     std::string(name) +
                         " uses index 0 but arrays are 1-based; did you mean 1 instead?");
            } else if (insert && index->kind == ExprKind::Unary &&
                       static_cast<AstExprUnary*>(index)->op == UnaryOp::Len &&
                       sameExpr(static_cast<AstExprUnary*>(index)->expr, c->args[0])) {
                warn(TableOperations, index->line, index->col, index->col,
                     "table.insert will insert the value before the last element, which is "
                     "likely a bug; consider removing the second argument or wrap it in "
                     "parentheses to silence");
            } else if (insert && index->kind == ExprKind::Binary) {
                auto* b = static_cast<AstExprBinary*>(index);
                AstExpr* len = b->left;
                double one = 0;
                // Matches `table.insert(t, #t + 1, v)`, which does the same as leaving the
                // position out. The table in `#t` must be the same expression as the first
                // argument, and only this order of operands is recognized.
                if (b->op == BinaryOp::Add && len->kind == ExprKind::Unary &&
                    static_cast<AstExprUnary*>(len)->op == UnaryOp::Len &&
                    sameExpr(static_cast<AstExprUnary*>(len)->expr, c->args[0]) &&
                    constant(b->right, one) && one == 1)
                    warn(TableOperations, index->line, index->col, index->col,
                         "table.insert will append the value to the table; consider removing "
                         "the second argument for efficiency");
            }
        }
        // Only calls are examined, so merely mentioning `table.getn` without calling it goes
        // unreported.
        for (const char* member : {"getn", "foreach", "foreachi"}) {
            if (isLibraryMember(c->func, "table", member))
                warn(DeprecatedApi, c->line, c->col, c->col,
                     std::string("Member 'table.") + member + "' is deprecated" +
                         (std::string_view(member) == "getn" ? ", use '#' instead" : ""));
        }
    }

    void binary(AstExprBinary* b) {
        if (b->op == BinaryOp::Or) {
            AstExpr* left = b->left;
            if (left->kind == ExprKind::Binary &&
                static_cast<AstExprBinary*>(left)->op == BinaryOp::And) {
                AstExpr* alt = static_cast<AstExprBinary*>(left)->right;
                // In `c and nil or y`, a true `c` gives nil and a false `c` gives itself, so both
                // ways end at `y`. Only a literal `nil` or `false` is certain to do this. A
                // parenthesized left side is a `Group` and is not examined.
                if (alt->kind == ExprKind::Nil || alt->kind == ExprKind::False)
                    warn(MisleadingAndOr, b->line, b->col, b->col,
                         std::string("The and-or expression always evaluates to the second "
                                     "alternative because the first alternative is ") +
                             (alt->kind == ExprKind::Nil ? "nil" : "false") +
                             "; consider using if-then-else expression instead");
            }
        }
        if (const char* op = comparisonText(b->op)) {
            AstExpr* left = b->left;
            // `not` binds tighter than a comparison, so `not a == b` compares the boolean `not a`
            // with `b`. Writing `(not a) == b` makes the left side a `Group` and shows that this
            // was meant.
            if ((b->op == BinaryOp::Eq || b->op == BinaryOp::Ne) && left->kind == ExprKind::Unary &&
                static_cast<AstExprUnary*>(left)->op == UnaryOp::Not) {
                warn(ComparisonPrecedence, b->line, b->col, b->col,
                     std::string("not X ") + op + " Y is equivalent to (not X) " + op +
                         " Y; consider using X " + (b->op == BinaryOp::Eq ? "~=" : "==") +
                         " Y, or wrap one of the expressions in parentheses to silence");
            } else if (left->kind == ExprKind::Binary) {
                // Comparisons group to the left, so `a < b < c` compares the result of `a < b`
                // with `c`. Looking at the left operand is therefore enough to find an
                // unparenthesized chain.
                if (const char* inner = comparisonText(static_cast<AstExprBinary*>(left)->op))
                    warn(ComparisonPrecedence, b->line, b->col, b->col,
                         std::string("X ") + inner + " Y " + op + " Z is equivalent to (X " +
                             inner + " Y) " + op +
                             " Z; wrap one of the expressions in parentheses to silence");
            }
        }
    }

    void expr(AstExpr* e) {
        // Each level of nesting costs real stack, so the walk stops here without a message.
        // `depth_` runs on through function bodies inside expressions, because those are walked
        // from within `exprAt`.
        if (!e || depth_ > kMaxExprDepth) return;
        ++depth_;
        exprAt(e);
        --depth_;
    }

    // `a and b and a`: a chain of one logical operator, walked flat (it may be very long).
    void logicChain(AstExprBinary* top) {
        // The parser nests `a and b and c` to the left, as `(a and b) and c`. The loop below
        // follows the left side down and gathers the outer node, then the inner one, and ends with
        // `e` at `a`.
        std::vector<AstExprBinary*> nodes;
        AstExpr* e = top;
        while (e->kind == ExprKind::Binary && static_cast<AstExprBinary*>(e)->op == top->op) {
            nodes.push_back(static_cast<AstExprBinary*>(e));
            e = nodes.back()->left;
        }
        // The leftmost operand goes first and the right sides are added from the innermost node
        // outwards, which gives `a, b, c` in source order. Each is then walked just one level
        // deeper than the chain, however long the chain is.
        std::vector<AstExpr*> operands{e};
        for (size_t i = nodes.size(); i-- > 0;)
            operands.push_back(nodes[i]->right);
        for (AstExpr* x : operands)
            expr(x);
        // Comparing each operand with all earlier ones grows with the square of the length.
        // Stopping at 64 operands caps it at 2016 comparisons; repeats further along are not
        // looked for.
        const size_t compared = std::min<size_t>(operands.size(), 64);
        for (size_t i = 1; i < compared; ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (!sameExpr(operands[j], operands[i])) continue;
                AstExpr* last = operands[i];
                warn(DuplicateCondition, last->line, last->col, last->col,
                     operands[j]->line == last->line
                         ? "Condition has already been checked on column " +
                               std::to_string(operands[j]->col + 1)
                         : "Condition has already been checked on line " +
                               std::to_string(operands[j]->line));
                break;
            }
        }
        // The inner nodes of the chain did not go through `exprAt`, so their own checks have to be
        // run here, or a misleading `and`/`or` within the chain would be missed.
        for (AstExprBinary* b : nodes)
            binary(b);
    }

    // Leaves and kinds with their own walker return early. The others have their children walked
    // first and are then checked themselves, so warnings about an inner expression come before
    // those about the one around it.
    void exprAt(AstExpr* e) {
        switch (e->kind) {
            case ExprKind::Number:
                if (static_cast<AstExprNumber*>(e)->imprecise)
                    warn(IntegerParsing, e->line, e->col, e->col,
                         "Number literal exceeded available precision and was truncated to "
                         "closest representable number");
                return;
            case ExprKind::Local:
                readLocal(static_cast<AstExprLocal*>(e));
                return;
            case ExprKind::Global:
                readGlobal(static_cast<AstExprGlobal*>(e));
                return;
            case ExprKind::Function:
                function(static_cast<AstExprFunction*>(e)->func);
                return;
            case ExprKind::Binary: {
                auto* b = static_cast<AstExprBinary*>(e);
                if (b->op == BinaryOp::And || b->op == BinaryOp::Or) {
                    logicChain(b);
                    return;
                }
                break;
            }
            default:
                break;
        }
        forEachChild(e, [this](AstExpr* x) { expr(x); });
        if (e->kind == ExprKind::Call) call(static_cast<AstExprCall*>(e));
        if (e->kind == ExprKind::Binary) binary(static_cast<AstExprBinary*>(e));
    }

    uint64_t mask_;
    // Views of strings held by the host; neither the linter nor the set copies them.
    const std::unordered_set<std::string_view>& hostGlobals_;
    std::unordered_set<std::string_view> builtins_;
    std::unordered_set<std::string_view> assignedGlobals_;
    // Lowest line on which each global is used, known names included; the shadow report in `run`
    // quotes it.
    std::unordered_map<std::string_view, int> globalFirstUse_;
    std::unordered_map<std::string_view, GlobalUses> globalUses_;
    // The scopes open at the current point of the walk, innermost last. Each push needs its pop on
    // the same path, or later names would seem to shadow locals that have ended.
    std::vector<std::vector<AstLocal*>> scopes_;
    // What the walk has learned about each local, keyed by identity, so that variables with equal
    // names stay apart. Entries outlive their scope because the unused check reads them at the
    // end.
    std::unordered_map<AstLocal*, Info> info_;
    std::vector<Declared> declared_;
    std::unordered_set<AstLocal*> uninitReported_;
    AstFunction* function_ = nullptr;          // the one being walked
    std::vector<AstExprGlobal*> globalReads_;  // of names neither built in nor the host's
    std::vector<AstLocal*> globalShadows_;     // locals that shadow no other local
    std::vector<Continued> continued_;         // the statements being walked, innermost last
    int depth_ = 0;
    // Zero can stand for "none yet" because lines in the tree count from 1.
    int sameLineReported_ = 0;
    bool nativeModule_ = false;
};

// Appends one record with its text, holding negative positions at 0 before they become unsigned.
// `message` cannot be filled in yet, as later calls may still move the pool.
void addRecord(LintResult& r, int32_t code, int line, int col, int endLine, int endCol,
               std::string_view text) {
    LintWarningRecord rec;
    rec.code = code;
    rec.begin_line = uint32_t(std::max(line, 0));
    rec.begin_col = uint32_t(std::max(col, 0));
    rec.end_line = uint32_t(std::max(endLine, 0));
    rec.end_col = uint32_t(std::max(endCol, 0));
    rec.message_length = int32_t(text.size());
    // The offset has to be taken before the text is appended, since the old size of the pool is
    // where the new text begins.
    r.offsets.push_back(r.pool.size());
    r.pool += text;
    r.records.push_back(rec);
}

}  // namespace
}  // namespace luau_lint

// Returns a result the caller must hand to `vorn_luau_lint_free`, or null if memory ran out or
// anything else was thrown. `count` is optional; it is cleared first and set only on success, so
// it is 0 whenever null is returned. A source that does not parse is no failure: it gives a result
// with the parse error as its one record.
extern "C" luau_lint::LintResult* vorn_luau_lint(const char* source, size_t size, uint64_t mask,
                                                 const char* const* globals, size_t global_count,
                                                 size_t* count) {
    using namespace luau_lint;
    if (count) *count = 0;
    std::unique_ptr<LintResult> result(new (std::nothrow) LintResult);
    if (!result) return nullptr;
    try {
        // the unknown-type and table-literal passes need type information this linter lacks
        mask &= ~((uint64_t(1) << UnknownType) | (uint64_t(1) << TableLiteral));
        // Owns the tree for the length of this block. Whatever should last longer has to be copied
        // into `result`, which `addRecord` does with the message text.
        luau_compiler::Arena arena;
        std::vector<luau_compiler::HotComment> hot;
        luau_compiler::AstFunction* main = nullptr;
        try {
            main = luau_compiler::parseChunk(arena, source ? source : "", source ? size : 0, &hot);
        } catch (luau_compiler::ParseError& e) {
            // The record is written without asking the mask, so a parse error is reported even
            // when all warnings are off. `main` stays null, and linting is skipped.
            const int line = e.line > 0 ? e.line - 1 : 0;
            addRecord(*result, kParseErrorCode, line, e.col, line, e.col, e.message);
        }
        if (main) {
            std::unordered_set<std::string_view> names;
            // A null list and null or empty entries are passed over. The set holds views of the
            // caller's strings, which therefore have to last until linting is finished.
            for (size_t i = 0; globals && i < global_count; ++i)
                if (globals[i] && *globals[i]) names.insert(globals[i]);
            Linter linter(mask, names);
            linter.run(main, hot);
            for (const Warning& w : linter.warnings)
                addRecord(*result, w.code, w.line, w.col, w.endLine, w.endCol, w.text);
        }
    } catch (...) {
        return nullptr;  // out of memory mid-way: nothing half-made escapes
    }
    // The pool stops growing before any record points into it.
    for (size_t i = 0; i < result->records.size(); ++i)
        result->records[i].message = result->pool.data() + result->offsets[i];
    if (count) *count = result->records.size();
    // Gives up ownership as the very last step; until here, leaving early in any way frees the
    // result.
    return result.release();
}

extern "C" bool vorn_luau_lint_warning(const luau_lint::LintResult* result, size_t index,
                                       luau_lint::LintWarningRecord* out) {
    // An index past the end gives false and leaves `out` untouched, so a caller may also simply
    // count up until it fails. The copied record still points into the result's pool, and its
    // message is valid only until the result is freed.
    if (!result || !out || index >= result->records.size()) return false;
    *out = result->records[index];
    return true;
}

// Passing null is fine, as deleting a null pointer does nothing. This ends the life of the records
// and of all message texts together.
extern "C" void vorn_luau_lint_free(luau_lint::LintResult* result) {
    delete result;
}
