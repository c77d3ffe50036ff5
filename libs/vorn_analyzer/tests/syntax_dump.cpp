/*
 * Turns a syntax tree into one line of text by recursion. The overloads for expressions, types and
 * statements visit the node's variant and build the node's text around the text of its children.
 * The kinds call one another: a cast prints its type, typeof prints an expression, and a function
 * body prints a whole block. Calls share nothing but constant name tables, so the result depends
 * on the tree alone. Spaces, separators and brackets are part of what a test compares, so changing
 * one here changes the expected strings that contain it.
 */
#include "syntax_dump.hpp"

namespace vorn::analyzer::testing {
namespace {

// Merges several lambdas into one visitor by inheriting from all of them. The using declaration
// puts their call operators into one overload set; without it a call would be ambiguous between
// the bases.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the base list from the initialisers, since a lambda's type has no name that could be
// written between the angle brackets.
template <class... F>
Overload(F...) -> Overload<F...>;

// Works for any item type that has a dump overload. An empty vector gives an empty string, so the
// caller supplies whatever brackets should remain around nothing.
template <class T>
std::string list(const std::vector<T>& items) {
    std::string out;
    for (const T& item : items) {
        if (!out.empty()) out += ", ";
        out += dump(item);
    }
    return out;
}

// The table is indexed by the enumerator's numeric value, so its order must match BinaryOp: value
// 0 prints Add and value 7 prints Concat. Adding or moving an operator there needs the same change
// here.
const char* op_name(BinaryOp op) {
    static const char* names[] = {"Add", "Sub", "Mul", "Div", "FloorDiv", "Mod", "Pow", "Concat",
                                  "Eq",  "Ne",  "Lt",  "Le",  "Gt",       "Ge",  "And", "Or"};
    return names[static_cast<int>(op)];
}

// Function expressions and the function statements share this text; the statements put their
// keywords and name in front. One optional typed parameter, a vararg and a return type read as
// fn(x?: number, ...): string [return x].
std::string body(const FunctionBody& f) {
    std::string out = "fn";
    if (!f.generics.empty()) {
        out += "<";
        for (std::size_t i = 0; i < f.generics.size(); ++i) {
            if (i) out += ", ";
            out += f.generics[i].name + (f.generics[i].is_pack ? "..." : "");
        }
        out += ">";
    }
    out += "(";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = f.params[i];
        if (i) out += ", ";
        out += p.name + (p.optional ? "?" : "") + (p.type ? ": " + dump(*p.type) : "");
    }
    // The vararg is a flag and not an entry of params, so it brings its own separator, and none
    // when it stands alone: fn(...).
    if (f.has_vararg) out += f.params.empty() ? "..." : ", ...";
    out += ")";
    if (f.return_type) out += ": " + dump(*f.return_type);
    return out + " " + dump(f.block);
}

std::string path(const std::vector<std::string>& names, bool is_method) {
    std::string out;
    // Only the last name of a method is preceded by a colon: a, b, c gives a.b:c for a method and
    // a.b.c otherwise. The first name is tested before that, so a path of one name has no
    // separator.
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : (is_method && i + 1 == names.size()) ? ":" : ".") + names[i];
    return out;
}

}  // namespace

std::string dump(const Expr& e) {
    // std::visit needs the same return type from all handlers, hence the explicit std::string on
    // those that return a bare literal.
    return std::visit(
        Overload{
            [](const Expr::Nil&) -> std::string { return "nil"; },
            [](const Expr::Bool& b) -> std::string { return b.value ? "true" : "false"; },
            [](const Expr::Number& n) {
                // std::to_string writes six decimals, so 1.5 starts as 1.500000 and is cut to 1.5.
                // For 10 the loop strips 10.000000 down to 10 and stops once the point is gone,
                // which keeps the zero of the ten. Digits past the sixth decimal are lost.
                std::string s = std::to_string(n.value);
                while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.'))
                    s.pop_back();
                return s;
            },
            [](const Expr::String& s) { return "\"" + s.value + "\""; },
            [](const Expr::Vararg&) -> std::string { return "..."; },
            [](const Expr::Name& n) { return n.name; },
            [](const Expr::Index& i) {
                return "Index(" + dump(*i.object) + ", " + dump(*i.key) + ")";
            },
            [](const Expr::Field& f) { return "Field(" + dump(*f.object) + ", " + f.name + ")"; },
            [](const Expr::Call& c) {
                // The method name is dereferenced only under is_method. A call of m on a with
                // argument 1 prints Method(a, m, [1]), a plain call of a prints Call(a, [1]).
                if (c.is_method)
                    return "Method(" + dump(*c.callee) + ", " + *c.method + ", [" + list(c.args) +
                           "])";
                return "Call(" + dump(*c.callee) + ", [" + list(c.args) + "])";
            },
            [](const Expr::Function& f) { return body(f.body); },
            [](const Expr::Binary& b) {
                // Prefix form makes the grouping of the tree visible: a product beneath a sum
                // prints Add(a, Mul(b, c)).
                return std::string(op_name(b.op)) + "(" + dump(*b.lhs) + ", " + dump(*b.rhs) + ")";
            },
            [](const Expr::Unary& u) {
                // Indexed by the operator's numeric value, so this order is tied to the unary enum
                // as well.
                static const char* names[] = {"Neg", "Not", "Len"};
                return std::string(names[static_cast<int>(u.op)]) + "(" + dump(*u.operand) + ")";
            },
            [](const Expr::Table& t) {
                std::string out;
                for (const auto& field : t.fields) {
                    if (!out.empty()) out += ", ";
                    // The three field forms stay distinguishable and in source order, as in
                    // {[k]=1, x=2, 3}. The last branch takes whatever is neither keyed nor named
                    // as positional; std::get throws if a further form is ever added.
                    if (auto* k = std::get_if<Expr::Keyed>(&field))
                        out += "[" + dump(*k->key) + "]=" + dump(*k->value);
                    else if (auto* n = std::get_if<Expr::Named>(&field))
                        out += n->name + "=" + dump(*n->value);
                    else
                        out += dump(*std::get<Expr::Positional>(field).value);
                }
                return "{" + out + "}";
            },
            [](const Expr::Cast& c) {
                return "Cast(" + dump(*c.expr) + ", " + dump(*c.type) + ")";
            },
            [](const Expr::IfElse& i) {
                return "IfElse(" + dump(*i.cond) + ", " + dump(*i.then_expr) + ", " +
                       dump(*i.else_expr) + ")";
            },
            [](const Expr::Paren& p) { return "(" + dump(*p.inner) + ")"; },
        },
        e.kind);
}

std::string dump(const TypeExpr& t) {
    // An Optional node prints as Opt(number) and is not rewritten as a union with nil, so a test
    // can tell the two trees apart.
    return std::visit(
        Overload{
            [](const TypeExpr::Nil&) -> std::string { return "nil"; },
            [](const TypeExpr::Boolean&) -> std::string { return "boolean"; },
            [](const TypeExpr::Number&) -> std::string { return "number"; },
            [](const TypeExpr::String&) -> std::string { return "string"; },
            [](const TypeExpr::Any&) -> std::string { return "any"; },
            [](const TypeExpr::Unknown&) -> std::string { return "unknown"; },
            [](const TypeExpr::Never&) -> std::string { return "never"; },
            [](const TypeExpr::StringLiteral& s) { return "\"" + s.value + "\""; },
            [](const TypeExpr::Named& n) {
                return n.args.empty() ? n.name : n.name + "<" + list(n.args) + ">";
            },
            [](const TypeExpr::Table& tt) {
                std::string out;
                for (const auto& entry : tt.entries) {
                    if (!out.empty()) out += ", ";
                    if (auto* i = std::get_if<TypeExpr::Indexer>(&entry))
                        out += "[" + dump(*i->key) + "]: " + dump(*i->value);
                    else if (auto* p = std::get_if<TypeExpr::Prop>(&entry))
                        out += p->name + (p->optional ? "?" : "") + ": " + dump(*p->type);
                    else
                        out += dump(*std::get<TypeExpr::Element>(entry).type);
                }
                return "{" + out + "}";
            },
            [](const TypeExpr::Function& f) {
                // The vararg's type follows the dots, and the returns keep their parentheses for
                // any count: (number, ...string) -> (any), or () -> () for neither.
                std::string params = list(f.params);
                if (f.vararg) params += (params.empty() ? "..." : ", ...") + dump(*f.vararg);
                return "(" + params + ") -> (" + list(f.returns) + ")";
            },
            [](const TypeExpr::Union& u) { return "Union(" + list(u.members) + ")"; },
            [](const TypeExpr::Intersection& i) { return "Inter(" + list(i.members) + ")"; },
            [](const TypeExpr::Optional& o) { return "Opt(" + dump(*o.inner) + ")"; },
            [](const TypeExpr::Typeof& o) { return "Typeof(" + dump(*o.expr) + ")"; },
            [](const TypeExpr::PackRef& p) { return p.name + "..."; },
            [](const TypeExpr::Pack& p) { return "Pack(" + list(p.types) + ")"; },
        },
        t.kind);
}

std::string dump(const Stmt& s) {
    return std::visit(
        Overload{
            [](const Stmt::Assign& a) { return list(a.targets) + " = " + list(a.values); },
            [](const Stmt::Local& l) {
                std::string out = "local ";
                for (std::size_t i = 0; i < l.bindings.size(); ++i) {
                    if (i) out += ", ";
                    out += l.bindings[i].name;
                    if (l.bindings[i].type) out += ": " + dump(*l.bindings[i].type);
                }
                // A declaration without values ends after its bindings, with no equals sign.
                if (!l.values.empty()) out += " = " + list(l.values);
                return out;
            },
            [](const Stmt::LocalFunction& f) {
                return "local function " + f.name + " " + body(f.body);
            },
            [](const Stmt::FunctionDecl& f) {
                return "function " + path(f.path, f.is_method) + " " + body(f.body);
            },
            [](const Stmt::TypedFunction& f) {
                return std::string(f.is_local ? "local " : "") + "typed function " +
                       path(f.path, f.is_method) + " " + body(f.body);
            },
            [](const Stmt::If& i) {
                // Later clauses follow without a keyword of their own, so two conditions and an
                // else print if a then [] b then [] else [].
                std::string out = "if";
                for (const IfClause& c : i.clauses)
                    out += " " + dump(c.cond) + " then " + dump(c.block);
                if (i.else_block) out += " else " + dump(*i.else_block);
                return out;
            },
            [](const Stmt::While& w) { return "while " + dump(w.cond) + " " + dump(w.body); },
            [](const Stmt::Repeat& r) {
                return "repeat " + dump(r.body) + " until " + dump(r.cond);
            },
            [](const Stmt::GenericFor& f) {
                std::string names;
                for (const auto& n : f.names)
                    names += (names.empty() ? "" : ", ") + n;
                return "for " + names + " in " + list(f.iterators) + " " + dump(f.body);
            },
            [](const Stmt::NumericFor& f) {
                // An absent step is left out and not shown as a default, so the text tells whether
                // the source tree had one.
                return "for " + f.var + " = " + dump(f.initial) + ", " + dump(f.limit) +
                       (f.step ? ", " + dump(*f.step) : "") + " " + dump(f.body);
            },
            [](const Stmt::Return& r) {
                return r.values.empty() ? "return" : "return " + list(r.values);
            },
            [](const Stmt::Break&) -> std::string { return "break"; },
            [](const Stmt::Continue&) -> std::string { return "continue"; },
            [](const Stmt::ExprStmt& e) { return dump(e.expr); },
            [](const Stmt::Do& d) { return "do " + dump(d.body); },
            [](const Stmt::TypeAlias& a) {
                // The generics are gathered first because the angle brackets depend on there being
                // some: type P<T...> = T, but type N = number.
                std::string g;
                for (const auto& p : a.generics)
                    g += (g.empty() ? "" : ", ") + p.name + (p.is_pack ? "..." : "");
                return std::string(a.exported ? "export " : "") + "type " + a.name +
                       (g.empty() ? "" : "<" + g + ">") + " = " + dump(a.type);
            },
            [](const Stmt::Declare& d) { return "declare " + dump(d.table); },
        },
        s.kind);
}

std::string dump(const Block& b) {
    // Statements are joined by semicolons inside square brackets, so an empty block still prints
    // as [] and nested blocks keep clear limits.
    std::string out;
    for (const Stmt& s : b.stmts)
        out += (out.empty() ? "" : "; ") + dump(s);
    return "[" + out + "]";
}

}  // namespace vorn::analyzer::testing
