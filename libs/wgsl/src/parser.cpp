#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "lexer.hpp"
#include "names.hpp"
#include "wgsl/wgsl.hpp"

namespace wgsl {
namespace {

using detail::Code;
using detail::Spelled;
using detail::Tok;
using detail::Token;

// Nesting deeper than this is refused: it only comes from generated or hostile text, and
// every later stage recurses over the same tree.
constexpr int kMaxNesting = 256;
// Left-nested operator chains (a + b + c ...) are built without recursion but are
// walked recursively later.
constexpr int kMaxExpressionDepth = 1000;

// An operator table's row: a symbol and what it stands for.
template <class Op>
struct SymbolOp {
    Spelled symbol;
    Op op;
};

struct ParseFailure {
    Error error;
};

class Parser {
  public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {
        // Every expression and statement takes at least one token: reserving up front keeps
        // the arenas from being copied as they grow.
        module_.expressions.reserve(tokens_.size());
        module_.statements.reserve(tokens_.size() / 2);
        depths_.reserve(tokens_.size());
    }

    Module run() {
        while (peek_ident("enable") || peek_ident("requires") || peek_ident("diagnostic")) {
            directive();
        }
        while (!at_end())
            global_declaration();
        return std::move(module_);
    }

  private:
    // ---- tokens -----------------------------------------------------------------------
    // The position never passes the End token that closes the list: only a look further
    // ahead needs clamping.
    const Token& peek() const { return tokens_[pos_]; }
    const Token& peek(size_t ahead) const {
        size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[i];
    }
    bool at_end() const { return peek().kind == Tok::End; }
    bool peek_symbol(Spelled s) const {
        const Token& t = peek();
        return t.kind == Tok::Symbol && t.code == s.code;
    }
    bool peek_ident(Spelled s, size_t ahead = 0) const {
        const Token& t = ahead == 0 ? peek() : peek(ahead);
        return t.kind == Tok::Identifier && t.code == s.code;
    }
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    bool accept_symbol(Spelled s) {
        if (!peek_symbol(s)) return false;
        next();
        return true;
    }
    bool accept_ident(Spelled s) {
        if (!peek_ident(s)) return false;
        next();
        return true;
    }

    static std::string describe(const Token& t) {
        switch (t.kind) {
            case Tok::End:
                return "end of file";
            case Tok::TemplateStart:
                return "'<'";
            case Tok::TemplateEnd:
                return "'>'";
            default:
                return "'" + std::string(t.text) + "'";
        }
    }

    [[noreturn]] void fail(const std::string& message, SourceSpan span) {
        throw ParseFailure{Error{message, span, {}}};
    }
    [[noreturn]] void fail_expected(const std::string& what) {
        fail("expected " + what + ", found " + describe(peek()), peek().span);
    }
    // The context is a view: most calls pass a literal, and no message is built unless
    // the symbol is missing.
    void expect_symbol(Spelled s, std::string_view context) {
        if (!accept_symbol(s)) {
            fail_expected("'" + std::string(detail::spelling(s.code)) + "' " +
                          std::string(context));
        }
    }
    void expect_template_end() {
        if (peek().kind != Tok::TemplateEnd) fail_expected("'>' to close the template list");
        next();
    }

    std::string identifier(const char* what) { return std::string(identifier_view(what)); }
    std::string_view identifier_view(const char* what) {
        const Token& t = peek();
        if (t.kind != Tok::Identifier) fail_expected(what);
        if (t.code >= detail::kFirstWord && t.code != Code::Underscore) {
            fail("'" + std::string(t.text) + "' is a keyword and cannot be used as " + what,
                 t.span);
        }
        if (t.text.size() >= 2 && t.text[0] == '_' && t.text[1] == '_') {
            fail("identifiers may not start with '__': '" + std::string(t.text) + "'", t.span);
        }
        if (t.code == Code::Underscore) fail("'_' cannot be used as " + std::string(what), t.span);
        next();
        return t.text;
    }

    struct DepthGuard {
        Parser& p;
        DepthGuard(Parser& parser, SourceSpan span) : p(parser) {
            if (++p.depth_ > kMaxNesting) {
                p.fail("nesting is too deep (more than " + std::to_string(kMaxNesting) + " levels)",
                       span);
            }
        }
        ~DepthGuard() { --p.depth_; }
    };

    // A node whose children are parsed already, made in place in the arena: `list` is its
    // arguments or template arguments, when it has them. The reference lasts until the next
    // node is added. Its name is empty, so callers append the spelling to it: that copies the
    // characters directly, where assigning takes std::string's general replace path.
    Expression& emplace(ExprKind kind, SourceSpan span, ExprId left = kNone,
                        ExprId right = kNone, const std::vector<ExprId>* list = nullptr) {
        int depth = 1;
        if (left != kNone) depth = 1 + expression_depth(left);
        if (right != kNone) depth = std::max(depth, 1 + expression_depth(right));
        if (list) {
            for (ExprId child : *list)
                depth = std::max(depth, 1 + expression_depth(child));
        }
        if (depth > kMaxExpressionDepth) fail("expression is too deeply nested", span);
        Expression& e = module_.expressions.emplace_back();
        e.kind = kind;
        e.span = span;
        e.left = left;
        e.right = right;
        depths_.push_back(depth);
        return e;
    }
    ExprId last_expression() const {
        return static_cast<ExprId>(module_.expressions.size() - 1);
    }
    StmtId add(Statement&& s) {
        module_.statements.push_back(std::move(s));
        return static_cast<StmtId>(module_.statements.size() - 1);
    }

    // ---- directives and attributes ------------------------------------------------------
    void directive() {
        Directive d;
        d.span = peek().span;
        Code word = next().code;
        if (word == Code::Diagnostic) {
            d.kind = DirectiveKind::Diagnostic;
            diagnostic_control(d.names);
        } else {
            d.kind = word == Code::Enable ? DirectiveKind::Enable : DirectiveKind::Requires;
            do {
                if (peek_symbol(";")) break;
                d.names.push_back(identifier("an extension name"));
            } while (accept_symbol(","));
            if (d.names.empty()) fail_expected("an extension name");
        }
        expect_symbol(";", "after directive");
        module_.directives.push_back(std::move(d));
    }

    void diagnostic_control(std::vector<std::string>& names) {
        expect_symbol("(", "after 'diagnostic'");
        names.push_back(identifier("a diagnostic severity"));
        expect_symbol(",", "after the diagnostic severity");
        std::string rule = identifier("a diagnostic rule name");
        if (accept_symbol(".")) rule += "." + identifier("a diagnostic rule name");
        names.push_back(rule);
        accept_symbol(",");
        expect_symbol(")", "to close the diagnostic control");
    }

    std::vector<Attribute> attributes() {
        std::vector<Attribute> list;
        while (peek_symbol("@")) {
            Attribute a;
            a.span = next().span;
            if (peek().kind != Tok::Identifier) fail_expected("an attribute name after '@'");
            a.name = std::string(next().text);
            if (accept_symbol("(")) {
                while (!peek_symbol(")")) {
                    a.arguments.push_back(expression());
                    if (!accept_symbol(",")) break;
                }
                expect_symbol(")", "to close the attribute arguments");
            }
            list.push_back(std::move(a));
        }
        return list;
    }

    // ---- global declarations ------------------------------------------------------------
    void global_declaration() {
        if (accept_symbol(";")) return;
        if (peek_ident("enable") || peek_ident("requires") || peek_ident("diagnostic")) {
            fail("directives must come before any declaration", peek().span);
        }
        std::vector<Attribute> attrs = attributes();
        const Token& t = peek();
        if (t.kind != Tok::Identifier) fail_expected("a declaration");
        if (t.code == Code::Fn) return function(std::move(attrs));
        if (t.code == Code::Var || t.code == Code::Override || t.code == Code::Const) {
            return global_variable(std::move(attrs));
        }
        if (!attrs.empty() && t.code != Code::Struct) {
            fail("attributes are not allowed on " + describe(t), attrs.front().span);
        }
        if (t.code == Code::Struct) return structure();
        if (t.code == Code::Alias) return alias();
        if (t.code == Code::ConstAssert) {
            ConstAssert c;
            c.span = next().span;
            c.condition = expression();
            expect_symbol(";", "after const_assert");
            declare(DeclKind::ConstAssert, module_.const_asserts.size());
            module_.const_asserts.push_back(c);
            return;
        }
        fail_expected("a declaration ('fn', 'var', 'const', 'override', 'struct', 'alias')");
    }

    void declare(DeclKind kind, size_t index) {
        module_.declarations.push_back({kind, static_cast<uint32_t>(index)});
    }

    void global_variable(std::vector<Attribute> attrs) {
        GlobalVariable g;
        g.span = peek().span;
        Code word = next().code;
        g.kind = word == Code::Var        ? GlobalKind::Var
                 : word == Code::Override ? GlobalKind::Override
                                          : GlobalKind::Const;
        g.attributes = std::move(attrs);
        if (g.kind == GlobalKind::Var && peek().kind == Tok::TemplateStart)
            g.template_args = template_list();
        g.name = identifier("a variable name");
        if (accept_symbol(":")) g.type = type_specifier();
        if (accept_symbol("=")) g.initializer = expression();
        if (!peek_symbol(";")) expect_symbol(";", "after the declaration of '" + g.name + "'");
        next();
        declare(DeclKind::Global, module_.globals.size());
        module_.globals.push_back(std::move(g));
    }

    void structure() {
        Struct s;
        s.span = next().span;
        s.name = identifier("a struct name");
        expect_symbol("{", "to open the struct body");
        while (!peek_symbol("}")) {
            StructMember m;
            m.attributes = attributes();
            m.span = peek().span;
            m.name = identifier("a member name");
            expect_symbol(":", "after the member name");
            m.type = type_specifier();
            s.members.push_back(std::move(m));
            if (!accept_symbol(",")) break;
        }
        expect_symbol("}", "to close the struct body");
        accept_symbol(";");
        declare(DeclKind::Struct, module_.structs.size());
        module_.structs.push_back(std::move(s));
    }

    void alias() {
        TypeAlias a;
        a.span = next().span;
        a.name = identifier("an alias name");
        expect_symbol("=", "after the alias name");
        a.type = type_specifier();
        expect_symbol(";", "after the alias");
        declare(DeclKind::Alias, module_.aliases.size());
        module_.aliases.push_back(std::move(a));
    }

    void function(std::vector<Attribute> attrs) {
        Function f;
        f.span = next().span;
        f.attributes = std::move(attrs);
        f.name = identifier("a function name");
        expect_symbol("(", "to open the parameter list");
        while (!peek_symbol(")")) {
            Parameter p;
            p.attributes = attributes();
            p.span = peek().span;
            p.name = identifier("a parameter name");
            expect_symbol(":", "after the parameter name");
            p.type = type_specifier();
            f.parameters.push_back(std::move(p));
            if (!accept_symbol(",")) break;
        }
        expect_symbol(")", "to close the parameter list");
        if (accept_symbol("->")) {
            f.return_attributes = attributes();
            f.return_type = type_specifier();
        }
        if (!peek_symbol("{")) fail_expected("'{' to open the body of '" + f.name + "'");
        f.body = block();
        declare(DeclKind::Function, module_.functions.size());
        module_.functions.push_back(std::move(f));
    }

    // ---- types --------------------------------------------------------------------------
    std::vector<ExprId> template_list() {
        DepthGuard guard(*this, peek().span);
        next();  // TemplateStart
        size_t mark = scratch_.size();
        while (peek().kind != Tok::TemplateEnd) {
            ExprId argument = expression();
            scratch_.push_back(argument);
            if (!accept_symbol(",")) break;
        }
        expect_template_end();
        return take_scratch(mark);
    }

    ExprId type_specifier() { return named(peek().span, "a type"); }

    // An identifier with its template list, if any.
    ExprId named(SourceSpan span, const char* what) {
        std::string_view name = identifier_view(what);
        if (peek().kind == Tok::TemplateStart) {
            std::vector<ExprId> arguments = template_list();
            Expression& e = emplace(ExprKind::Identifier, span, kNone, kNone, &arguments);
            e.name.append(name);
            e.template_args = std::move(arguments);
            return last_expression();
        }
        emplace(ExprKind::Identifier, span).name.append(name);
        return last_expression();
    }

    // ---- statements ---------------------------------------------------------------------
    StmtId block() {
        DepthGuard guard(*this, peek().span);
        Statement s;
        s.kind = StmtKind::Block;
        s.span = peek().span;
        expect_symbol("{", "to open a block");
        size_t mark = scratch_.size();
        while (!peek_symbol("}")) {
            if (at_end())
                fail_expected("'}' to close the block opened at line " +
                              std::to_string(s.span.line));
            if (accept_symbol(";")) continue;
            StmtId child = statement();
            scratch_.push_back(child);
        }
        next();
        s.body = take_scratch(mark);
        return add(std::move(s));
    }

    StmtId statement() {
        DepthGuard guard(*this, peek().span);
        std::vector<Attribute> attrs = attributes();
        SourceSpan span = peek().span;
        Statement s;
        s.span = span;
        s.attributes = std::move(attrs);
        if (peek_symbol("{")) return block();
        if (accept_ident("return")) {
            s.kind = StmtKind::Return;
            if (!peek_symbol(";")) s.expr = expression();
            expect_symbol(";", "after return");
            return add(std::move(s));
        }
        if (peek_ident("if")) return if_statement(std::move(s));
        if (accept_ident("switch")) return switch_statement(std::move(s));
        if (accept_ident("loop")) return loop_statement(std::move(s));
        if (accept_ident("for")) return for_statement(std::move(s));
        if (accept_ident("while")) {
            s.kind = StmtKind::While;
            s.expr = expression();
            s.then_block = block();
            return add(std::move(s));
        }
        if (accept_ident("break")) {
            if (peek_ident("if"))
                fail("'break if' is only allowed at the end of a continuing block", span);
            s.kind = StmtKind::Break;
            expect_symbol(";", "after break");
            return add(std::move(s));
        }
        if (accept_ident("continue")) {
            s.kind = StmtKind::Continue;
            expect_symbol(";", "after continue");
            return add(std::move(s));
        }
        if (accept_ident("discard")) {
            s.kind = StmtKind::Discard;
            expect_symbol(";", "after discard");
            return add(std::move(s));
        }
        if (accept_ident("const_assert")) {
            s.kind = StmtKind::ConstAssert;
            s.expr = expression();
            expect_symbol(";", "after const_assert");
            return add(std::move(s));
        }
        StmtId simple = simple_statement(std::move(s));
        expect_symbol(";", "after statement");
        return simple;
    }

    // Declarations, assignments, increments and calls: the statements allowed in a for header.
    StmtId simple_statement(Statement s) {
        if (peek_ident("var") || peek_ident("let") || peek_ident("const")) {
            Code word = next().code;
            s.kind = word == Code::Var   ? StmtKind::Var
                     : word == Code::Let ? StmtKind::Let
                                         : StmtKind::Const;
            if (s.kind == StmtKind::Var && peek().kind == Tok::TemplateStart)
                s.template_args = template_list();
            s.name = identifier("a variable name");
            if (accept_symbol(":")) s.type = type_specifier();
            if (accept_symbol("=")) {
                s.expr = expression();
            } else if (s.kind != StmtKind::Var) {
                fail_expected("'=' and an initializer for '" + s.name + "'");
            }
            return add(std::move(s));
        }
        if (peek_ident("_")) {
            next();
            s.kind = StmtKind::Assign;
            expect_symbol("=", "after '_'");
            s.value = expression();
            return add(std::move(s));
        }
        ExprId target = unary();
        if (accept_symbol("++")) {
            s.kind = StmtKind::Increment;
            s.expr = target;
            return add(std::move(s));
        }
        if (accept_symbol("--")) {
            s.kind = StmtKind::Decrement;
            s.expr = target;
            return add(std::move(s));
        }
        static constexpr SymbolOp<AssignOp> kAssign[] = {
            {"=", AssignOp::Plain},       {"+=", AssignOp::Add},        {"-=", AssignOp::Subtract},
            {"*=", AssignOp::Multiply},   {"/=", AssignOp::Divide},     {"%=", AssignOp::Remainder},
            {"&=", AssignOp::And},        {"|=", AssignOp::Or},         {"^=", AssignOp::Xor},
            {"<<=", AssignOp::ShiftLeft}, {">>=", AssignOp::ShiftRight}};
        for (auto [symbol, op] : kAssign) {
            if (accept_symbol(symbol)) {
                s.kind = StmtKind::Assign;
                s.op = op;
                s.expr = target;
                s.value = expression();
                return add(std::move(s));
            }
        }
        if (module_.expressions[target].kind == ExprKind::Call) {
            s.kind = StmtKind::Call;
            s.expr = target;
            return add(std::move(s));
        }
        fail_expected("an assignment or a function call");
    }

    StmtId if_statement(Statement s) {
        next();  // if
        s.kind = StmtKind::If;
        s.expr = expression();
        s.then_block = block();
        if (accept_ident("else")) {
            if (peek_ident("if")) {
                DepthGuard guard(*this, peek().span);
                Statement inner;
                inner.span = peek().span;
                s.else_block = if_statement(std::move(inner));
            } else {
                s.else_block = block();
            }
        }
        return add(std::move(s));
    }

    StmtId switch_statement(Statement s) {
        s.kind = StmtKind::Switch;
        s.expr = expression();
        attributes();
        expect_symbol("{", "to open the switch body");
        while (!peek_symbol("}")) {
            SwitchClause c;
            c.span = peek().span;
            attributes();
            if (accept_ident("default")) {
                c.selectors.push_back(kNone);
            } else if (accept_ident("case")) {
                do {
                    if (peek_symbol(":") || peek_symbol("{")) break;
                    if (accept_ident("default")) {
                        c.selectors.push_back(kNone);
                    } else {
                        c.selectors.push_back(expression());
                    }
                } while (accept_symbol(","));
                if (c.selectors.empty()) fail_expected("a case selector");
            } else {
                fail_expected("'case' or 'default' in the switch body");
            }
            accept_symbol(":");
            c.body = block();
            s.clauses.push_back(std::move(c));
        }
        next();
        return add(std::move(s));
    }

    StmtId loop_statement(Statement s) {
        s.kind = StmtKind::Loop;
        attributes();
        expect_symbol("{", "to open the loop body");
        while (!peek_symbol("}")) {
            if (at_end()) fail_expected("'}' to close the loop");
            if (accept_symbol(";")) continue;
            if (peek_ident("continuing")) {
                Statement c;
                c.kind = StmtKind::Block;
                c.span = next().span;
                attributes();
                expect_symbol("{", "to open the continuing block");
                while (!peek_symbol("}")) {
                    if (at_end()) fail_expected("'}' to close the continuing block");
                    if (accept_symbol(";")) continue;
                    if (peek_ident("break") && peek_ident("if", 1)) {
                        Statement b;
                        b.kind = StmtKind::BreakIf;
                        b.span = next().span;
                        next();
                        b.expr = expression();
                        expect_symbol(";", "after break if");
                        c.body.push_back(add(std::move(b)));
                        if (!peek_symbol("}"))
                            fail("'break if' must be the last statement of the continuing block",
                                 peek().span);
                        break;
                    }
                    c.body.push_back(statement());
                }
                expect_symbol("}", "to close the continuing block");
                s.continuing = add(std::move(c));
                if (!peek_symbol("}"))
                    fail("the continuing block must be the last part of the loop", peek().span);
                break;
            }
            s.body.push_back(statement());
        }
        expect_symbol("}", "to close the loop");
        return add(std::move(s));
    }

    StmtId for_statement(Statement s) {
        s.kind = StmtKind::For;
        expect_symbol("(", "after 'for'");
        if (!peek_symbol(";")) {
            Statement init;
            init.span = peek().span;
            s.init = simple_statement(std::move(init));
        }
        expect_symbol(";", "after the for initializer");
        if (!peek_symbol(";")) s.expr = expression();
        expect_symbol(";", "after the for condition");
        if (!peek_symbol(")")) {
            Statement update;
            update.span = peek().span;
            if (peek_ident("var") || peek_ident("let") || peek_ident("const")) {
                fail("a declaration is not allowed in the for update", peek().span);
            }
            s.update = simple_statement(std::move(update));
        }
        expect_symbol(")", "to close the for header");
        s.then_block = block();
        return add(std::move(s));
    }

    // ---- expressions --------------------------------------------------------------------
    int expression_depth(ExprId id) const { return id < depths_.size() ? depths_[id] : 1; }

    ExprId binary(BinaryOp op, ExprId left, ExprId right, SourceSpan span) {
        emplace(ExprKind::Binary, span, left, right).binary = op;
        return last_expression();
    }

    // The code of the next token when it is a symbol, Code::None otherwise: the operator
    // levels below each switch on it once instead of testing symbol after symbol.
    Code peek_operator() const {
        const Token& t = peek();
        return t.kind == Tok::Symbol ? t.code : Code::None;
    }

    ExprId expression() {
        DepthGuard guard(*this, peek().span);
        ExprId first = unary();
        // Bitwise chains may not mix operators or combine with other binary operators.
        Code symbol = peek_operator();
        if (symbol == Code::And || symbol == Code::Or || symbol == Code::Xor) {
            BinaryOp op = symbol == Code::And  ? BinaryOp::And
                          : symbol == Code::Or ? BinaryOp::Or
                                               : BinaryOp::Xor;
            ExprId left = first;
            while (peek_operator() == symbol) {
                SourceSpan op_span = next().span;
                left = binary(op, left, unary(), op_span);
            }
            reject_mixing();
            return left;
        }
        ExprId left = relational(first);
        symbol = peek_operator();
        if (symbol == Code::AndAnd || symbol == Code::OrOr) {
            BinaryOp op = symbol == Code::AndAnd ? BinaryOp::LogicalAnd : BinaryOp::LogicalOr;
            while (peek_operator() == symbol) {
                SourceSpan op_span = next().span;
                left = binary(op, left, relational(unary()), op_span);
            }
            Code after = peek_operator();
            if (after == Code::AndAnd || after == Code::OrOr) {
                fail("mixing '&&' and '||' requires parentheses", peek().span);
            }
        }
        reject_mixing();
        return left;
    }

    void reject_mixing() {
        switch (peek_operator()) {
            case Code::And:
            case Code::Or:
            case Code::Xor:
            case Code::AndAnd:
            case Code::OrOr:
            case Code::ShiftLeft:
            case Code::ShiftRight:
            case Code::Less:
            case Code::Greater:
            case Code::LessEqual:
            case Code::GreaterEqual:
            case Code::EqualEqual:
            case Code::NotEqual:
                fail("operator " + describe(peek()) + " cannot follow here without parentheses",
                     peek().span);
            default:
                return;
        }
    }

    ExprId relational(ExprId first) {
        ExprId left = shift(first);
        BinaryOp op;
        switch (peek_operator()) {
            case Code::EqualEqual: op = BinaryOp::Equal; break;
            case Code::NotEqual: op = BinaryOp::NotEqual; break;
            case Code::Less: op = BinaryOp::Less; break;
            case Code::LessEqual: op = BinaryOp::LessEqual; break;
            case Code::Greater: op = BinaryOp::Greater; break;
            case Code::GreaterEqual: op = BinaryOp::GreaterEqual; break;
            default: return left;
        }
        SourceSpan span = next().span;
        return binary(op, left, shift(unary()), span);
    }

    ExprId shift(ExprId first) {
        Code symbol = peek_operator();
        if (symbol == Code::ShiftLeft || symbol == Code::ShiftRight) {
            BinaryOp op = symbol == Code::ShiftLeft ? BinaryOp::ShiftLeft : BinaryOp::ShiftRight;
            SourceSpan span = next().span;
            return binary(op, first, unary(), span);
        }
        ExprId left = multiplicative(first);
        for (symbol = peek_operator(); symbol == Code::Plus || symbol == Code::Minus;
             symbol = peek_operator()) {
            BinaryOp op = symbol == Code::Plus ? BinaryOp::Add : BinaryOp::Subtract;
            SourceSpan span = next().span;
            left = binary(op, left, multiplicative(unary()), span);
        }
        return left;
    }

    ExprId multiplicative(ExprId left) {
        while (true) {
            BinaryOp op;
            switch (peek_operator()) {
                case Code::Star: op = BinaryOp::Multiply; break;
                case Code::Slash: op = BinaryOp::Divide; break;
                case Code::Percent: op = BinaryOp::Remainder; break;
                default: return left;
            }
            SourceSpan span = next().span;
            left = binary(op, left, unary(), span);
        }
    }

    ExprId unary() {
        DepthGuard guard(*this, peek().span);
        UnaryOp op;
        switch (peek_operator()) {
            case Code::Minus: op = UnaryOp::Negate; break;
            case Code::Bang: op = UnaryOp::Not; break;
            case Code::Tilde: op = UnaryOp::Complement; break;
            case Code::Star: op = UnaryOp::Deref; break;
            case Code::And: op = UnaryOp::AddressOf; break;
            case Code::MinusMinus:
            case Code::AndAnd:
                // "--x" and "&&x" lex as one token but are two unary operators.
                fail("write " + describe(peek()) +
                         " as two separate operators with a space or parentheses",
                     peek().span);
            default:
                return postfix(primary());
        }
        SourceSpan span = next().span;
        ExprId operand = unary();
        emplace(ExprKind::Unary, span, operand).unary = op;
        return last_expression();
    }

    ExprId postfix(ExprId base) {
        int chain = 0;
        while (true) {
            if (++chain > kMaxNesting * 4) fail("expression is too long", peek().span);
            if (peek_symbol("[")) {
                SourceSpan span = next().span;
                ExprId index = expression();
                expect_symbol("]", "to close the index");
                emplace(ExprKind::Index, span, base, index);
                base = last_expression();
            } else if (peek_symbol(".")) {
                SourceSpan span = next().span;
                if (peek().kind != Tok::Identifier) fail_expected("a member name after '.'");
                emplace(ExprKind::Member, span, base).name.append(next().text);
                base = last_expression();
            } else {
                return base;
            }
        }
    }

    ExprId primary() {
        const Token& t = peek();
        if (t.kind == Tok::IntLiteral) return int_literal(next());
        if (t.kind == Tok::FloatLiteral) return float_literal(next());
        if (accept_symbol("(")) {
            ExprId inner = expression();
            expect_symbol(")", "to close the parenthesis");
            return inner;
        }
        if (t.kind != Tok::Identifier) fail_expected("an expression");
        if (t.code == Code::True || t.code == Code::False) {
            next();
            Expression& e = emplace(ExprKind::BoolLiteral, t.span);
            e.bool_value = t.code == Code::True;
            e.name.append(t.text);
            return last_expression();
        }
        ExprId callee = named(t.span, "an expression");
        if (!peek_symbol("(")) return callee;
        SourceSpan span = next().span;
        size_t mark = scratch_.size();
        while (!peek_symbol(")")) {
            ExprId argument = expression();
            scratch_.push_back(argument);
            if (!accept_symbol(",")) break;
        }
        expect_symbol(")", "to close the argument list");
        std::vector<ExprId> arguments = take_scratch(mark);
        emplace(ExprKind::Call, span, callee, kNone, &arguments).arguments = std::move(arguments);
        return last_expression();
    }

    ExprId int_literal(const Token& t) {
        LiteralSuffix suffix = LiteralSuffix::None;
        std::string_view digits = t.text;
        char last = digits.back();
        if (last == 'i' || last == 'u') {
            suffix = last == 'i' ? LiteralSuffix::I : LiteralSuffix::U;
            digits.remove_suffix(1);
        }
        // The lexer let through only decimal digits without leading zeros, or "0x" and hex
        // digits.
        int base = 10;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        }
        unsigned long long v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        (void)end;
        if (ec == std::errc::result_out_of_range ||
            v > static_cast<unsigned long long>(INT64_MAX)) {
            fail("integer literal " + std::string(t.text) + " is too large", t.span);
        }
        if (suffix == LiteralSuffix::I && v > 2147483647ull) {
            fail("integer literal " + std::string(t.text) + " does not fit in i32", t.span);
        }
        if (suffix == LiteralSuffix::U && v > 4294967295ull) {
            fail("integer literal " + std::string(t.text) + " does not fit in u32", t.span);
        }
        Expression& e = emplace(ExprKind::IntLiteral, t.span);
        e.name.append(t.text);
        e.suffix = suffix;
        e.int_value = static_cast<int64_t>(v);
        return last_expression();
    }

    ExprId float_literal(const Token& t) {
        LiteralSuffix suffix = LiteralSuffix::None;
        std::string_view digits = t.text;
        char last = digits.back();
        bool hex = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
        bool exponent = digits.find_first_of("pP") != std::string_view::npos;
        if (last == 'f' || last == 'h') {
            if (!hex || exponent) {
                suffix = last == 'f' ? LiteralSuffix::F : LiteralSuffix::H;
                digits.remove_suffix(1);
            }
        }
        // Decimal literals take the quick way; hex ones and anything out of range go through
        // strtod, which rounds to infinity or zero the way later checks expect.
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (hex || ec != std::errc{} || end != digits.data() + digits.size()) {
            std::string text(digits);
            // A hex float without exponent ("0x1.8") is valid WGSL but not for strtod.
            if (hex && !exponent) text += "p0";
            value = std::strtod(text.c_str(), nullptr);
        }
        Expression& e = emplace(ExprKind::FloatLiteral, t.span);
        e.name.append(t.text);
        e.suffix = suffix;
        e.float_value = value;
        return last_expression();
    }

    // Lists being parsed (arguments, block bodies) gather on one stack, so each list is
    // allocated once at its final size instead of growing element by element.
    std::vector<uint32_t> take_scratch(size_t mark) {
        std::vector<uint32_t> list(scratch_.begin() + static_cast<std::ptrdiff_t>(mark),
                                   scratch_.end());
        scratch_.resize(mark);
        return list;
    }

    std::vector<uint32_t> scratch_;
    const std::vector<Token>& tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::vector<int> depths_;  // nesting depth of binary expressions, by id
    Module module_;
};

}  // namespace

Result<Module> parse_wgsl(std::string_view source) {
    // One token buffer per thread, reused: a large shader's tokens take megabytes, and
    // fresh memory for every parse costs more than the parse itself.
    thread_local std::vector<detail::Token> tokens;
    SourceSpan error_span;
    std::string error = detail::lex(source, tokens, error_span);
    if (!error.empty()) return Error{error, error_span, {}};
    try {
        return Parser(tokens).run();
    } catch (ParseFailure& failure) {
        return std::move(failure.error);
    }
}

}  // namespace wgsl
