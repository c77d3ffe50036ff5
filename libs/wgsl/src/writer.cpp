// WGSL text from a module. Binary and unary expressions are always parenthesised: the
// module does not keep the source's parentheses, and extra ones parse back to the same tree.
#include "wgsl/wgsl.hpp"

namespace wgsl {
namespace {

// Walks the module in two passes, first the directives and then the declarations in their recorded
// order, and builds the text in the shared buffer `out_`. Methods for declarations, blocks and
// statements append to that buffer, while those for expressions, lists, attributes and simple
// statements return strings, so their callers can place the pieces mid-line. Types, conditions and
// attribute arguments all go through the same recursive expression printer. Ids are resolved
// against the module, which has to outlive the writer, and `run` moves the buffer out, so an
// instance serves one call.
class Writer {
  public:
    explicit Writer(const Module& m) : m_(m) {}

    std::string run() {
        for (const Directive& d : m_.directives) {
            if (d.kind == DirectiveKind::Diagnostic) {
                // Reads two names without checking, so a diagnostic directive must carry at least
                // two. The `continue` skips the comma-separated form that the other directives
                // share.
                out_ += "diagnostic(" + d.names[0] + ", " + d.names[1] + ");\n";
                continue;
            }
            out_ += d.kind == DirectiveKind::Enable ? "enable " : "requires ";
            for (size_t i = 0; i < d.names.size(); ++i)
                out_ += (i ? ", " : "") + d.names[i];
            out_ += ";\n";
        }
        if (!m_.directives.empty()) out_ += "\n";
        for (const Declaration& d : m_.declarations) {
            switch (d.kind) {
                case DeclKind::Struct:
                    structure(m_.structs[d.index]);
                    break;
                case DeclKind::Global:
                    global(m_.globals[d.index]);
                    break;
                case DeclKind::Alias:
                    out_ += "alias " + m_.aliases[d.index].name + " = " +
                            expression(m_.aliases[d.index].type) + ";\n";
                    break;
                case DeclKind::Function:
                    function(m_.functions[d.index]);
                    break;
                case DeclKind::ConstAssert:
                    out_ +=
                        "const_assert " + expression(m_.const_asserts[d.index].condition) + ";\n";
                    break;
            }
        }
        // `out_` is a member, so a plain return would copy the whole text; the move hands it over
        // and ends this writer's use.
        return std::move(out_);
    }

  private:
    // Neither lookup tests for `kNone`, so callers compare an optional id with `kNone` before they
    // resolve it.
    const Expression& expr(ExprId id) const { return m_.expressions[id]; }
    const Statement& stmt(StmtId id) const { return m_.statements[id]; }

    // Each attribute ends in a space, so the result can be put straight before a keyword or name,
    // and an empty list adds nothing. One without arguments gets no parentheses: `@compute `, but
    // `@binding(1) `.
    std::string attributes(const std::vector<Attribute>& attrs) {
        std::string out;
        for (const Attribute& a : attrs) {
            out += "@" + a.name;
            if (!a.arguments.empty()) out += "(" + list(a.arguments) + ")";
            out += " ";
        }
        return out;
    }

    std::string list(const std::vector<ExprId>& items) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? ", " : "") + expression(items[i]);
        return out;
    }

    // The last member gets a comma too, which WGSL accepts, so no member needs special handling.
    void structure(const Struct& s) {
        out_ += attributes(s.attributes) + "struct " + s.name + " {\n";
        for (const StructMember& m : s.members)
            out_ += "  " + attributes(m.attributes) + m.name + ": " + expression(m.type) + ",\n";
        out_ += "}\n\n";
    }

    // The template list, type and initializer are each left out when absent. With storage and
    // read_write as template arguments the result reads `var<storage, read_write> name: T;`.
    void global(const GlobalVariable& g) {
        out_ += attributes(g.attributes);
        out_ += g.kind == GlobalKind::Var     ? "var"
                : g.kind == GlobalKind::Const ? "const"
                                              : "override";
        if (!g.template_args.empty()) out_ += "<" + list(g.template_args) + ">";
        out_ += " " + g.name;
        if (g.type != kNone) out_ += ": " + expression(g.type);
        if (g.initializer != kNone) out_ += " = " + expression(g.initializer);
        out_ += ";\n";
    }

    // Return attributes are written after the arrow, since before `fn` they would apply to the
    // function itself. They appear only when there is a return type.
    void function(const Function& f) {
        out_ += "\n" + attributes(f.attributes) + "fn " + f.name + "(";
        for (size_t i = 0; i < f.parameters.size(); ++i) {
            const Parameter& p = f.parameters[i];
            out_ += (i ? ", " : "") + attributes(p.attributes) + p.name + ": " + expression(p.type);
        }
        out_ += ")";
        if (f.return_type != kNone)
            out_ += " -> " + attributes(f.return_attributes) + expression(f.return_type);
        out_ += " ";
        block(f.body, 0);
        out_ += "\n";
    }

    void indent(int depth) { out_.append(depth * 2, ' '); }

    // Starts on the current line and stops right after the closing brace, with no newline, so an
    // `if` can go on with ` else ` on the same line. `depth` is that of the line holding the
    // opening brace; the body sits one level deeper.
    void block(StmtId id, int depth) {
        out_ += "{\n";
        for (StmtId s : stmt(id).body)
            statement(s, depth + 1);
        indent(depth);
        out_ += "}";
    }

    // Returns the statement without indentation, semicolon or newline, because a `for` header
    // needs it inline; `statement` adds those for a stand-alone line. Kinds not handled here give
    // an empty string.
    std::string simple(const Statement& s) {
        switch (s.kind) {
            case StmtKind::Const:
            case StmtKind::Let:
            case StmtKind::Var: {
                std::string out = s.kind == StmtKind::Const ? "const"
                                  : s.kind == StmtKind::Let ? "let"
                                                            : "var";
                if (!s.template_args.empty()) out += "<" + list(s.template_args) + ">";
                out += " " + s.name;
                if (s.type != kNone) out += ": " + expression(s.type);
                if (s.expr != kNone) out += " = " + expression(s.expr);
                return out;
            }
            case StmtKind::Assign: {
                // Indexed by the numeric value of `op`, so the order must match the enumerators;
                // the same holds for the operator tables in `expression`.
                static const char* kOps[] = {
                    "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
                // An assignment with no target is WGSL's phony assignment, written `_ = value`.
                return (s.expr == kNone ? std::string("_") : expression(s.expr)) + " " +
                       kOps[static_cast<int>(s.op)] + " " + expression(s.value);
            }
            case StmtKind::Increment:
                return expression(s.expr) + "++";
            case StmtKind::Decrement:
                return expression(s.expr) + "--";
            case StmtKind::Call:
                return expression(s.expr);
            default:
                return "";
        }
    }

    // Writes one whole statement, from its indentation to its final newline, and recurses through
    // `block` for nested bodies.
    void statement(StmtId id, int depth) {
        const Statement& s = stmt(id);
        indent(depth);
        out_ += attributes(s.attributes);
        switch (s.kind) {
            case StmtKind::Block:
                block(id, depth);
                break;
            case StmtKind::Return:
                out_ += s.expr == kNone ? "return;" : "return " + expression(s.expr) + ";";
                break;
            case StmtKind::If: {
                out_ += "if " + expression(s.expr) + " ";
                block(s.then_block, depth);
                StmtId e = s.else_block;
                // Follows the chain of else branches in a loop, so `if a {} else if b {} else {}`
                // stays flat at one depth. An `if` inside an else block is not merged: there the
                // else branch is a block, which ends the loop and is printed with its own braces.
                while (e != kNone && stmt(e).kind == StmtKind::If) {
                    out_ += " else if " + expression(stmt(e).expr) + " ";
                    block(stmt(e).then_block, depth);
                    e = stmt(e).else_block;
                }
                if (e != kNone) {
                    out_ += " else ";
                    block(e, depth);
                }
                break;
            }
            case StmtKind::Switch:
                out_ += "switch " + expression(s.expr) + " {\n";
                for (const SwitchClause& c : s.clauses) {
                    indent(depth + 1);
                    out_ += "case ";
                    for (size_t i = 0; i < c.selectors.size(); ++i) {
                        // A `kNone` selector stands for `default`. Writing it after `case` is
                        // valid WGSL and lets it share a clause with values, as in `case 1,
                        // default: {`.
                        out_ += (i ? ", " : "") + (c.selectors[i] == kNone
                                                       ? std::string("default")
                                                       : expression(c.selectors[i]));
                    }
                    out_ += ": ";
                    block(c.body, depth + 1);
                    out_ += "\n";
                }
                indent(depth);
                out_ += "}";
                break;
            case StmtKind::Loop:
                out_ += "loop {\n";
                for (StmtId b : s.body)
                    statement(b, depth + 1);
                // The continuing block is stored apart from the loop body and written after it, as
                // WGSL requires it to be the last thing in the loop.
                if (s.continuing != kNone) {
                    indent(depth + 1);
                    out_ += "continuing ";
                    block(s.continuing, depth + 1);
                    out_ += "\n";
                }
                indent(depth);
                out_ += "}";
                break;
            case StmtKind::For:
                // Each of the three header parts may be missing, but both semicolons are always
                // written, so an empty header gives `for (; ; ) `.
                out_ += "for (" + (s.init != kNone ? simple(stmt(s.init)) : "") + "; " +
                        (s.expr != kNone ? expression(s.expr) : "") + "; " +
                        (s.update != kNone ? simple(stmt(s.update)) : "") + ") ";
                block(s.then_block, depth);
                break;
            case StmtKind::While:
                out_ += "while " + expression(s.expr) + " ";
                block(s.then_block, depth);
                break;
            case StmtKind::Break:
                out_ += "break;";
                break;
            case StmtKind::BreakIf:
                out_ += "break if " + expression(s.expr) + ";";
                break;
            case StmtKind::Continue:
                out_ += "continue;";
                break;
            case StmtKind::Discard:
                out_ += "discard;";
                break;
            case StmtKind::ConstAssert:
                out_ += "const_assert " + expression(s.expr) + ";";
                break;
            default:
                out_ += simple(s) + ";";
                break;
        }
        out_ += "\n";
    }

    std::string expression(ExprId id) {
        const Expression& e = expr(id);
        switch (e.kind) {
            case ExprKind::BoolLiteral:
                return e.bool_value ? "true" : "false";
            case ExprKind::IntLiteral:
            case ExprKind::FloatLiteral:
                // Literals are copied from their stored text; no number is formatted here, so no
                // digits are lost to rounding.
                return e.name;
            case ExprKind::Identifier:
                return e.template_args.empty() ? e.name
                                               : e.name + "<" + list(e.template_args) + ">";
            case ExprKind::Call:
                return expression(e.left) + "(" + list(e.arguments) + ")";
            case ExprKind::Index:
                return expression(e.left) + "[" + expression(e.right) + "]";
            case ExprKind::Member:
                return expression(e.left) + "." + e.name;
            // The outer parentheses also keep tokens apart: a double negation becomes `(-(-x))`,
            // where `--x` would read as a decrement, and `(*p).x` dereferences before the member
            // access.
            case ExprKind::Unary: {
                static const char* kOps[] = {"-", "!", "~", "&", "*"};
                return std::string("(") + kOps[static_cast<int>(e.unary)] + expression(e.left) +
                       ")";
            }
            // The tree's grouping becomes explicit: `a - (b - c)` gives `(a - (b - c))`. Inside a
            // template list the parentheses also stop a `>` operator from closing the list.
            case ExprKind::Binary: {
                static const char* kOps[] = {"+",  "-",  "*",  "/",  "%",  "&", "|",  "^", "<<",
                                             ">>", "&&", "||", "==", "!=", "<", "<=", ">", ">="};
                return "(" + expression(e.left) + " " + kOps[static_cast<int>(e.binary)] + " " +
                       expression(e.right) + ")";
            }
        }
        return "";
    }

    const Module& m_;
    std::string out_;
};

}  // namespace

// Builds a new writer for each call, so calls share no buffer.
std::string write_wgsl(const Module& module) {
    return Writer(module).run();
}

}  // namespace wgsl
