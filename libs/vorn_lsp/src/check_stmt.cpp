// The checker's statements, scopes, function literals, the module entry and the global
// environment every module starts from.

#include "check_internal.hpp"

#include <algorithm>

#include "vorn_analyzer/api_doc_types.hpp"

namespace vorn::lsp {

using analyzer::Block;
using analyzer::Expr;
using analyzer::Stmt;
using analyzer::Type;
using analyzer::TypeField;

const Binding* lookup_binding(const Scope& scope, std::string_view name) {
    for (const Scope* s = &scope; s; s = s->parent)
        if (auto it = s->values.find(name); it != s->values.end()) return &it->second;
    return nullptr;
}

void define_narrowed_local(Scope& scope, const std::string& name, TypeId type) {
    Binding b;
    if (auto it = scope.values.find(name); it != scope.values.end()) {
        b.declared = it->second.declared;
        b.annotated = it->second.annotated;
    }
    b.current = type;
    scope.values.insert_or_assign(name, b);
}

void declare_annotated(Scope& scope, const std::string& name, TypeId type) {
    scope.values.insert_or_assign(name, Binding{type, type, true, true});
}

bool assign_in_defining_scope(Scope& scope, const std::string& name, TypeId type) {
    Scope* barrier = nullptr;
    for (Scope* s = &scope; s; s = s->parent) {
        if (s->values.count(name)) {
            if (!barrier) {
                define_narrowed_local(*s, name, type);
                return true;
            }
            // Beyond a function body's own scopes the body works on its copy of the binding.
            Binding copy = s->values.at(name);
            copy.current = type;
            barrier->values.insert_or_assign(name, copy);
            return true;
        }
        if (s->barrier && !barrier) barrier = s;
    }
    return false;
}

void define_type_name(Scope& scope, const std::string& name, TypeId type) {
    scope.types.type_params.insert_or_assign(name, type);
}

std::unique_ptr<Scope> flatten_scope(const Scope& scope) {
    auto out = std::make_unique<Scope>();
    for (const Scope* s = &scope; s; s = s->parent) {
        for (const auto& [name, b] : s->values)
            out->values.try_emplace(name, b);
        for (const auto& [name, t] : s->types.type_params)
            out->types.type_params.try_emplace(name, t);
        for (const auto& [name, alias] : s->types.aliases)
            out->types.aliases.try_emplace(name, alias);
        for (const auto& [name, tools] : s->toolboxes)
            out->toolboxes.try_emplace(name, tools);
    }
    return out;
}

namespace detail {

TypeId tuple_type(CheckContext& context, const std::vector<TypeId>& types) {
    Type::Table t;
    for (std::size_t i = 0; i < types.size(); ++i)
        t.fields.push_back(TypeField{std::to_string(i + 1), types[i], false});
    std::stable_sort(t.fields.begin(), t.fields.end(),
                     [](const TypeField& a, const TypeField& b) { return a.name < b.name; });
    return context.types.intern(Type{std::move(t)});
}

TypeId first_field_type(const CheckContext& context, TypeId table, std::string_view name) {
    if (const auto* t = context.types.type_at(table).as<Type::Table>())
        for (const TypeField& f : t->fields)
            if (f.name == name) return f.type;
    return TypeArena::unknown;
}

std::optional<std::vector<TypeId>> tuple_view(const CheckContext& c, TypeId id) {
    const auto* t = c.types.type_at(id).as<Type::Table>();
    if (!t || !t->sealed || t->indexer || t->fields.empty()) return std::nullopt;
    std::vector<TypeId> out(t->fields.size(), TypeArena::unknown);
    std::vector<bool> seen(t->fields.size(), false);
    for (const TypeField& f : t->fields) {
        std::size_t n = 0;
        for (char ch : f.name) {
            if (ch < '0' || ch > '9' || n > t->fields.size()) return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (f.name.empty() || f.name[0] == '0' || n == 0 || n > out.size() || seen[n - 1])
            return std::nullopt;
        seen[n - 1] = true;
        out[n - 1] = f.type;
    }
    return out;
}

}  // namespace detail

namespace {

using detail::check_block;
using detail::check_function_expr;
using detail::tuple_view;

TypeId with_field_path(CheckContext& c, TypeId type, const std::vector<std::string>& names,
                       std::size_t from, TypeId leaf) {
    Type::Table t;
    t.sealed = false;
    if (const auto* table = c.types.type_at(type).as<Type::Table>()) t = *table;
    auto it = std::find_if(t.fields.begin(), t.fields.end(),
                           [&](const TypeField& f) { return f.name == names[from]; });
    const bool last = from + 1 == names.size();
    if (it != t.fields.end()) {
        if (!last) it->type = with_field_path(c, it->type, names, from + 1, leaf);
    } else {
        Type::Table empty;
        empty.sealed = false;
        TypeId value =
            last ? leaf : with_field_path(c, c.types.intern(Type{empty}), names, from + 1, leaf);
        t.fields.push_back(TypeField{names[from], value, false});
    }
    std::stable_sort(t.fields.begin(), t.fields.end(),
                     [](const TypeField& a, const TypeField& b) { return a.name < b.name; });
    return c.types.intern(Type{std::move(t)});
}

void predeclare_member_path(const std::vector<std::string>& path, TypeId t, Scope& scope,
                            CheckContext& c) {
    const Binding* b = lookup_binding(scope, path.front());
    if (!b) return;
    TypeId r = with_field_path(c, b->current, path, 1, t);
    if (r != b->current) assign_in_defining_scope(scope, path.front(), r);
}

// root.a.b as names, or nothing when the expression is not such a chain.
std::optional<std::vector<std::string>> field_chain(const Expr& e) {
    if (const auto* n = e.as<Expr::Name>()) return std::vector<std::string>{n->name};
    if (const auto* f = e.as<Expr::Field>()) {
        auto inner = field_chain(*f->object);
        if (inner) inner->push_back(f->name);
        return inner;
    }
    return std::nullopt;
}

void check_field_assign(const Expr& object, TypeId type, const std::string& field, TypeId value,
                        std::uint32_t line, std::uint32_t col, Scope& scope, CheckContext& c,
                        std::vector<Diagnostic>& diagnostics) {
    const auto* t = c.types.type_at(type).as<Type::Table>();
    if (!t) return;
    const auto* root = object.as<Expr::Name>();
    auto it = std::find_if(t->fields.begin(), t->fields.end(),
                           [&](const TypeField& f) { return f.name == field; });
    if (it != t->fields.end()) {
        if (!t->sealed) {
            TypeId u = analyzer::make_union(c.types, {it->type, value});
            if (u == it->type) return;
            Type::Table changed = *t;
            changed.fields[static_cast<std::size_t>(it - t->fields.begin())].type = u;
            TypeId next = c.types.intern(Type{std::move(changed)});
            if (root) assign_in_defining_scope(scope, root->name, next);
            return;
        }
        TypeId expected = it->type;
        if (const auto* n = c.types.type_at(expected).as<Type::Named>();
            n && n->name == "FieldDesc" && n->args.size() == 1)
            expected = n->args.front();
        if (value != TypeArena::nil && !is_subtype(value, expected, c))
            diagnostics.push_back(Diagnostic::error(
                "type-mismatch", line, col,
                "field `" + field + "`: expected `" + short_type_display(c, expected) + "`, got `" +
                    short_type_display(c, value) + "`"));
        return;
    }
    if (!t->sealed) {
        Type::Table changed = *t;
        changed.fields.push_back(TypeField{field, value, false});
        std::stable_sort(changed.fields.begin(), changed.fields.end(),
                         [](const TypeField& a, const TypeField& b) { return a.name < b.name; });
        TypeId next = c.types.intern(Type{std::move(changed)});
        if (root) assign_in_defining_scope(scope, root->name, next);
        return;
    }
    if (t->indexer && is_subtype(TypeArena::string, t->indexer->key, c) &&
        is_subtype(value, t->indexer->value, c))
        return;
    Diagnostic d = Diagnostic::error(
        "unknown-member", line, col,
        unknown_member_message(type_to_string(c, type), field, t->fields, nullptr));
    if (auto pick = closest_member(t->fields, field)) d.suggestion = *pick;
    diagnostics.push_back(std::move(d));
}

void assign_function_path(const std::vector<std::string>& path, TypeId f, const Stmt& stmt,
                          Scope& scope, CheckContext& c, std::vector<Diagnostic>& diagnostics) {
    if (path.empty()) return;
    if (path.size() == 1) {
        if (lookup_binding(scope, path.front())) define_narrowed_local(scope, path.front(), f);
        return;
    }
    const Binding* root = lookup_binding(scope, path.front());
    TypeId object = root ? root->current : TypeArena::unknown;
    Expr chain{Expr::Name{path.front()}, stmt.span};
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        object = detail::first_field_type(c, object, path[i]);
        chain = Expr{Expr::Field{analyzer::Box<Expr>(std::move(chain)), path[i]}, stmt.span};
    }
    check_field_assign(chain, object, path.back(), f, stmt.span.line, stmt.span.col, scope, c,
                       diagnostics);
}

TypeId check_method_body(bool is_method, const analyzer::FunctionBody& body, Scope& scope,
                         CheckContext& c, std::vector<Diagnostic>& diagnostics) {
    return check_function_expr(body, scope, c, diagnostics, is_method);
}

bool is_call_to(const Expr& e, std::string_view name) {
    const auto* call = e.as<Expr::Call>();
    if (!call || call->is_method) return false;
    const auto* callee = call->callee->as<Expr::Name>();
    return callee && callee->name == name;
}

void check_assign(const Stmt::Assign& a, Scope& scope, CheckContext& c,
                  std::vector<Diagnostic>& diagnostics) {
    std::vector<TypeId> values;
    for (const Expr& v : a.values)
        values.push_back(check_expr(v, scope, c, diagnostics));
    for (std::size_t i = 0; i < a.targets.size(); ++i) {
        const Expr& target = a.targets[i];
        TypeId d = i < values.size() ? values[i] : TypeArena::unknown;
        if (const auto* f = target.as<Expr::Field>()) {
            TypeId object = check_expr(*f->object, scope, c, diagnostics);
            check_field_assign(*f->object, object, f->name, d, target.span.line, target.span.col,
                               scope, c, diagnostics);
        } else if (const auto* ix = target.as<Expr::Index>()) {
            check_expr(*ix->object, scope, c, diagnostics);
            check_expr(*ix->key, scope, c, diagnostics);
        } else if (const auto* n = target.as<Expr::Name>()) {
            const Binding* b = lookup_binding(scope, n->name);
            if (c.component && (n->name == "public" || n->name == "private")) {
                if (const auto* dt = c.types.type_at(d).as<Type::Table>()) {
                    Type::Table merged = *dt;
                    if (b)
                        if (const auto* bt = c.types.type_at(b->current).as<Type::Table>())
                            for (const TypeField& f : bt->fields)
                                if (std::none_of(
                                        merged.fields.begin(), merged.fields.end(),
                                        [&](const TypeField& m) { return m.name == f.name; }))
                                    merged.fields.push_back(f);
                    if (n->name == "public") {
                        for (const char* key : {"entityId", "instanceId", "type"})
                            if (std::none_of(merged.fields.begin(), merged.fields.end(),
                                             [&](const TypeField& m) { return m.name == key; }))
                                merged.fields.push_back(TypeField{key, TypeArena::string, false});
                    } else {
                        merged.sealed = true;
                    }
                    std::stable_sort(
                        merged.fields.begin(), merged.fields.end(),
                        [](const TypeField& x, const TypeField& y) { return x.name < y.name; });
                    d = c.types.intern(Type{std::move(merged)});
                }
            }
            if (!b) continue;
            if (b->annotated) {
                if (is_subtype(d, *b->declared, c)) {
                    define_narrowed_local(scope, n->name, d);
                } else {
                    diagnostics.push_back(Diagnostic::error(
                        "type-mismatch", target.span.line, target.span.col,
                        "cannot assign `" + short_type_display(c, d) + "` to `" + n->name + "` (`" +
                            short_type_display(c, *b->declared) + "`)"));
                }
            } else {
                define_narrowed_local(scope, n->name, d);
            }
        }
    }
}

void check_return(const Stmt::Return& r, Scope& scope, CheckContext& c,
                  std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns) {
    if (r.values.empty()) {
        returns.push_back(TypeArena::nil);
        return;
    }
    if (r.values.size() == 1) {
        const Expr& v = r.values.front();
        TypeId t = check_expr(v, scope, c, diagnostics);
        if (const auto* call = v.as<Expr::Call>()) {
            std::vector<Diagnostic> thrown_away;
            TypeId callee = check_expr(*call->callee, scope, c, thrown_away);
            if (call->is_method && call->method) {
                const auto* table = c.types.type_at(callee).as<Type::Table>();
                callee =
                    table ? detail::first_field_type(c, callee, *call->method) : TypeArena::unknown;
            }
            if (const auto* fn = c.types.type_at(callee).as<Type::Function>();
                fn && fn->returns.size() >= 2)
                t = detail::tuple_type(c, fn->returns);
        }
        returns.push_back(t);
        return;
    }
    std::vector<TypeId> types;
    for (const Expr& v : r.values)
        types.push_back(check_expr(v, scope, c, diagnostics));
    returns.push_back(detail::tuple_type(c, types));
}

void check_stmt(const Stmt& stmt, Scope& scope, CheckContext& c,
                std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns);

// A block that cannot fall through to the statement after it.
bool block_terminates(const Block& block) {
    return std::any_of(block.stmts.begin(), block.stmts.end(), [](const Stmt& s) {
        if (s.as<Stmt::Return>() || s.as<Stmt::Break>() || s.as<Stmt::Continue>()) return true;
        const auto* e = s.as<Stmt::ExprStmt>();
        if (!e) return false;
        if (is_call_to(e->expr, "error")) return true;
        if (!is_call_to(e->expr, "assert")) return false;
        const auto& args = e->expr.as<Expr::Call>()->args;
        if (args.empty()) return false;
        const auto* flag = args.front().as<Expr::Bool>();
        return (flag && !flag->value) || args.front().as<Expr::Nil>();
    });
}

// What a branch that falls through leaves behind: the outer names it rebound and the member
// paths it narrowed.
struct BranchExit {
    std::vector<std::pair<std::string, TypeId>> names;
    std::vector<std::pair<std::pair<std::string, std::vector<std::string>>, TypeId>> paths;
};

BranchExit capture_branch_exit(const Scope& branch, const Block* block) {
    std::set<std::string> local;
    if (block)
        for (const Stmt& s : block->stmts) {
            if (const auto* l = s.as<Stmt::Local>()) {
                for (const analyzer::LocalBinding& b : l->bindings)
                    local.insert(b.name);
            } else if (const auto* lf = s.as<Stmt::LocalFunction>()) {
                local.insert(lf->name);
            } else if (const auto* tf = s.as<Stmt::TypedFunction>();
                       tf && tf->is_local && tf->path.size() == 1) {
                local.insert(tf->path.front());
            }
        }
    BranchExit exit;
    for (const auto& [name, b] : branch.values)
        if (!local.count(name) && branch.parent && lookup_binding(*branch.parent, name))
            exit.names.emplace_back(name, b.current);
    for (const auto& [path, t] : branch.narrowed)
        if (!local.count(path.first)) exit.paths.emplace_back(path, t);
    return exit;
}

void check_if(const Stmt::If& stmt, Scope& scope, CheckContext& c,
              std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns) {
    std::vector<Refinement> earlier;
    std::vector<BranchExit> exits;
    for (const analyzer::IfClause& clause : stmt.clauses) {
        check_expr(clause.cond, scope, c, diagnostics);
        std::vector<Refinement> refinements = collect_refinements(clause.cond, scope, c);
        Scope child(&scope);
        apply_falsy(child, earlier, c);
        apply_truthy(child, refinements, c);
        check_block(clause.block, child, c, diagnostics, returns);
        if (!block_terminates(clause.block))
            exits.push_back(capture_branch_exit(child, &clause.block));
        earlier.insert(earlier.end(), refinements.begin(), refinements.end());
    }
    {
        Scope child(&scope);
        apply_falsy(child, earlier, c);
        if (stmt.else_block) {
            check_block(*stmt.else_block, child, c, diagnostics, returns);
            if (!block_terminates(*stmt.else_block))
                exits.push_back(capture_branch_exit(child, stmt.else_block.get()));
        } else {
            exits.push_back(capture_branch_exit(child, nullptr));
        }
    }
    if (exits.empty()) return;
    std::vector<std::string> names;
    for (const BranchExit& e : exits)
        for (const auto& entry : e.names)
            if (std::find(names.begin(), names.end(), entry.first) == names.end())
                names.push_back(entry.first);
    std::vector<std::pair<std::string, TypeId>> rebound;
    for (const std::string& name : names) {
        const Binding* b = lookup_binding(scope, name);
        if (!b) continue;
        std::vector<TypeId> types;
        for (const BranchExit& e : exits) {
            auto it = std::find_if(e.names.begin(), e.names.end(),
                                   [&](const auto& entry) { return entry.first == name; });
            types.push_back(it != e.names.end() ? it->second : b->current);
        }
        TypeId u = analyzer::make_union(c.types, types);
        if (u != b->current) rebound.emplace_back(name, u);
    }
    std::vector<std::pair<std::pair<std::string, std::vector<std::string>>, TypeId>> narrowed;
    for (const auto& first : exits.front().paths) {
        const auto& path = first.first;
        std::vector<TypeId> types;
        for (const BranchExit& e : exits) {
            auto it = std::find_if(e.paths.begin(), e.paths.end(),
                                   [&](const auto& entry) { return entry.first == path; });
            if (it == e.paths.end()) break;
            types.push_back(it->second);
        }
        if (types.size() == exits.size())
            narrowed.emplace_back(path, analyzer::make_union(c.types, types));
    }
    for (const auto& [name, u] : rebound)
        define_narrowed_local(scope, name, u);
    for (const auto& [path, u] : narrowed)
        scope.narrowed.insert_or_assign(path, u);
}

void check_stmt(const Stmt& stmt, Scope& scope, CheckContext& c,
                std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns) {
    if (const auto* a = stmt.as<Stmt::Assign>()) {
        check_assign(*a, scope, c, diagnostics);
    } else if (const auto* l = stmt.as<Stmt::Local>()) {
        std::vector<TypeId> values;
        for (std::size_t i = 0; i < l->values.size() && i < l->bindings.size(); ++i)
            values.push_back(check_expr(l->values[i], scope, c, diagnostics));
        for (std::size_t i = 0; i < l->bindings.size(); ++i) {
            const analyzer::LocalBinding& b = l->bindings[i];
            TypeId t = i < values.size() ? values[i] : TypeArena::unknown;
            if (!b.type) {
                define_narrowed_local(scope, b.name, t == TypeArena::nil ? TypeArena::unknown : t);
                continue;
            }
            TypeId declared = resolve_type_expr(*b.type, scope, c, diagnostics);
            if (!is_subtype(t, declared, c))
                diagnostics.push_back(Diagnostic::error(
                    "type-mismatch", stmt.span.line, stmt.span.col,
                    "local `" + b.name + "`: expected `" + short_type_display(c, declared) +
                        "`, got `" + short_type_display(c, t) + "`"));
            declare_annotated(scope, b.name, declared);
        }
    } else if (const auto* lf = stmt.as<Stmt::LocalFunction>()) {
        define_narrowed_local(scope, lf->name, TypeArena::unknown);
        define_narrowed_local(scope, lf->name,
                              check_function_expr(lf->body, scope, c, diagnostics));
    } else if (const auto* f = stmt.as<Stmt::FunctionDecl>()) {
        TypeId t = check_method_body(f->is_method, f->body, scope, c, diagnostics);
        assign_function_path(f->path, t, stmt, scope, c, diagnostics);
    } else if (const auto* tf = stmt.as<Stmt::TypedFunction>()) {
        TypeId t = check_method_body(tf->is_method, tf->body, scope, c, diagnostics);
        if (tf->is_local || tf->path.size() == 1) {
            if (!tf->path.empty()) define_narrowed_local(scope, tf->path.front(), t);
        } else {
            assign_function_path(tf->path, t, stmt, scope, c, diagnostics);
        }
    } else if (const auto* i = stmt.as<Stmt::If>()) {
        check_if(*i, scope, c, diagnostics, returns);
    } else if (const auto* w = stmt.as<Stmt::While>()) {
        check_expr(w->cond, scope, c, diagnostics);
        std::vector<Refinement> refinements = collect_refinements(w->cond, scope, c);
        Scope child(&scope);
        apply_truthy(child, refinements, c);
        check_block(w->body, child, c, diagnostics, returns);
    } else if (const auto* r = stmt.as<Stmt::Repeat>()) {
        Scope child(&scope);
        check_block(r->body, child, c, diagnostics, returns);
        check_expr(r->cond, child, c, diagnostics);
    } else if (const auto* g = stmt.as<Stmt::GenericFor>()) {
        for (const Expr& it : g->iterators)
            check_expr(it, scope, c, diagnostics);
        Scope child(&scope);
        for (const std::string& name : g->names)
            define_narrowed_local(child, name, TypeArena::unknown);
        check_block(g->body, child, c, diagnostics, returns);
    } else if (const auto* n = stmt.as<Stmt::NumericFor>()) {
        TypeId start = check_expr(n->initial, scope, c, diagnostics);
        TypeId end = check_expr(n->limit, scope, c, diagnostics);
        expect_subtype(start, TypeArena::number, n->initial.span.line, n->initial.span.col, c,
                       diagnostics, "for-numeric start must be a number");
        expect_subtype(end, TypeArena::number, n->limit.span.line, n->limit.span.col, c,
                       diagnostics, "for-numeric end must be a number");
        if (n->step) {
            TypeId step = check_expr(*n->step, scope, c, diagnostics);
            expect_subtype(step, TypeArena::number, n->step->span.line, n->step->span.col, c,
                           diagnostics, "for-numeric step must be a number");
        }
        Scope child(&scope);
        define_narrowed_local(child, n->var, TypeArena::number);
        check_block(n->body, child, c, diagnostics, returns);
    } else if (const auto* ret = stmt.as<Stmt::Return>()) {
        check_return(*ret, scope, c, diagnostics, returns);
    } else if (const auto* e = stmt.as<Stmt::ExprStmt>()) {
        check_expr(e->expr, scope, c, diagnostics);
        // `assert(x)` narrows x for the rest of the block.
        if (is_call_to(e->expr, "assert"))
            if (const auto& args = e->expr.as<Expr::Call>()->args; !args.empty())
                apply_truthy(scope, collect_refinements(args.front(), scope, c), c);
    } else if (const auto* d = stmt.as<Stmt::Do>()) {
        Scope child(&scope);
        check_block(d->body, child, c, diagnostics, returns);
    } else if (const auto* decl = stmt.as<Stmt::Declare>()) {
        check_expr(decl->table, scope, c, diagnostics);
    }
}

// What several declared returns look like to a caller expecting one value.
TypeId adapt_to_declared(CheckContext& c, TypeId inferred, TypeId declared) {
    auto tuple = tuple_view(c, declared);
    if (!tuple || tuple->size() < 2) return inferred;
    for (std::size_t i = 1; i < tuple->size(); ++i)
        if (!is_subtype(TypeArena::nil, (*tuple)[i], c)) return inferred;
    auto widen = [&](TypeId value) {
        if (c.types.type_at(value).as<Type::Table>()) return value;
        std::vector<TypeId> items(tuple->size(), TypeArena::nil);
        items[0] = value;
        return detail::tuple_type(c, items);
    };
    if (c.types.type_at(inferred).as<Type::Table>()) return inferred;
    if (const auto* u = c.types.type_at(inferred).as<Type::Union>()) {
        const std::vector<TypeId> parts = u->members;
        std::vector<TypeId> members;
        for (TypeId m : parts)
            members.push_back(widen(m));
        return analyzer::make_union(c.types, members);
    }
    return widen(inferred);
}

}  // namespace

namespace detail {

void check_block(const Block& block, Scope& scope, CheckContext& context,
                 std::vector<Diagnostic>& diagnostics, std::vector<TypeId>& returns) {
    for (const Stmt& stmt : block.stmts)
        check_stmt(stmt, scope, context, diagnostics, returns);
}

TypeId check_function_expr(const analyzer::FunctionBody& body, Scope& scope, CheckContext& c,
                           std::vector<Diagnostic>& diagnostics, bool bind_self) {
    Scope copy(&scope);
    copy.barrier = true;
    if (bind_self) define_narrowed_local(copy, "self", TypeArena::unknown);
    Scope fn_scope(&copy);
    Type::Function out;
    for (const analyzer::GenericParam& g : body.generics) {
        if (g.is_pack) {
            diagnostics.push_back(Diagnostic::warning(
                "type-pack-unsupported", g.span.line, g.span.col,
                "type packs are not yet fully type-checked; pack-typed generics here treated as "
                "`unknown` (issue #2753 — follow-up work tracked separately)"));
            define_type_name(fn_scope, g.name, TypeArena::unknown);
            continue;
        }
        std::uint32_t n = c.next_generic++;
        define_type_name(fn_scope, g.name, c.types.intern(Type{Type::Var{n}}));
        out.generics.push_back(n);
    }
    for (const analyzer::Param& p : body.params) {
        if (!p.type) {
            define_narrowed_local(fn_scope, p.name, TypeArena::unknown);
            out.params.push_back(TypeField{p.name, TypeArena::unknown, true});
            continue;
        }
        TypeId t = resolve_type_expr(*p.type, fn_scope, c, diagnostics);
        declare_annotated(fn_scope, p.name, t);
        out.params.push_back(TypeField{p.name, t, p.optional});
    }
    if (body.has_vararg) out.vararg = TypeArena::unknown;
    std::vector<TypeId> returns;
    check_block(body.block, fn_scope, c, diagnostics, returns);
    TypeId inferred = returns.empty() ? TypeArena::nil : analyzer::make_union(c.types, returns);
    TypeId result = inferred;
    if (body.return_type) {
        TypeId declared = resolve_type_expr(*body.return_type, fn_scope, c, diagnostics);
        if (!(returns.empty() && declared == TypeArena::never) &&
            !is_subtype(adapt_to_declared(c, inferred, declared), declared, c))
            diagnostics.push_back(
                Diagnostic::error("type-mismatch", body.span.line, body.span.col,
                                  "return type: expected `" + short_type_display(c, declared) +
                                      "`, got `" + short_type_display(c, inferred) + "`"));
        result = declared;
    }
    if (auto tuple = tuple_view(c, result)) {
        out.returns = *tuple;
    } else {
        out.returns = {result};
    }
    return c.types.intern(Type{std::move(out)});
}

}  // namespace detail

void collect_type_aliases(const Block& block, Scope& scope, CheckContext& context,
                          std::vector<Diagnostic>& diagnostics) {
    for (const Stmt& stmt : block.stmts) {
        const auto* alias = stmt.as<Stmt::TypeAlias>();
        if (!alias) continue;
        if (!alias->generics.empty()) {
            scope.types.aliases.insert_or_assign(
                alias->name, analyzer::TypeAliasDef{alias->generics, alias->type});
            continue;
        }
        define_type_name(scope, alias->name,
                         resolve_type_expr(alias->type, scope, context, diagnostics));
    }
}

ModuleResult check_module(const Block& block, Scope& scope, CheckContext& context) {
    context.later_locals.clear();
    for (const Stmt& stmt : block.stmts) {
        if (const auto* l = stmt.as<Stmt::Local>()) {
            for (const analyzer::LocalBinding& b : l->bindings)
                context.later_locals.try_emplace(b.name, b.span.line);
        } else if (const auto* lf = stmt.as<Stmt::LocalFunction>()) {
            context.later_locals.try_emplace(lf->name, stmt.span.line);
        }
    }
    auto predeclare = [&](const std::vector<std::string>& path) {
        if (path.size() == 1) {
            define_narrowed_local(scope, path.front(), TypeArena::unknown);
        } else if (path.size() > 1) {
            predeclare_member_path(path, TypeArena::unknown, scope, context);
        }
    };
    for (const Stmt& stmt : block.stmts) {
        if (const auto* f = stmt.as<Stmt::FunctionDecl>()) {
            predeclare(f->path);
        } else if (const auto* tf = stmt.as<Stmt::TypedFunction>(); tf && !tf->is_local) {
            predeclare(tf->path);
        } else if (const auto* a = stmt.as<Stmt::Assign>();
                   a && a->targets.size() == 1 && a->values.size() == 1 &&
                   is_call_to(a->values.front(), "__typed_function")) {
            if (auto chain = field_chain(a->targets.front())) predeclare(*chain);
        }
    }
    ModuleResult result;
    std::vector<TypeId> returns;
    check_block(block, scope, context, result.diagnostics, returns);
    if (!returns.empty()) result.module_type = analyzer::make_union(context.types, returns);
    return result;
}

const std::vector<std::string_view>& builtin_global_names() {
    static const std::vector<std::string_view> names = {"assert",
                                                        "error",
                                                        "pcall",
                                                        "xpcall",
                                                        "print",
                                                        "require",
                                                        "select",
                                                        "type",
                                                        "typeof",
                                                        "tostring",
                                                        "tonumber",
                                                        "ipairs",
                                                        "pairs",
                                                        "next",
                                                        "unpack",
                                                        "setmetatable",
                                                        "getmetatable",
                                                        "rawget",
                                                        "rawset",
                                                        "rawequal",
                                                        "rawlen",
                                                        "newproxy",
                                                        "collectgarbage",
                                                        "_G",
                                                        "_VERSION",
                                                        "setfenv",
                                                        "getfenv",
                                                        "loadstring",
                                                        "math",
                                                        "string",
                                                        "table",
                                                        "os",
                                                        "io",
                                                        "debug",
                                                        "task",
                                                        "bit32",
                                                        "buffer",
                                                        "coroutine",
                                                        "utf8",
                                                        "__FILE__",
                                                        "SCRIPT_ARGS",
                                                        "__typed_function",
                                                        "__typed_doc",
                                                        "__typed_types",
                                                        "__typed_source_name"};
    return names;
}

std::unique_ptr<Scope> build_global_env(const std::vector<ApiDoc>& docs,
                                        const std::vector<GlobalDecl>& decls,
                                        CheckContext& context) {
    auto scope = std::make_unique<Scope>();
    auto vector_type = [&](std::initializer_list<const char*> names, const char* optional) {
        Type::Table t;
        for (const char* n : names)
            t.fields.push_back(
                TypeField{n, TypeArena::number, optional && std::string_view(n) == optional});
        return context.types.intern(Type{std::move(t)});
    };
    define_type_name(*scope, "vec2", vector_type({"x", "y"}, nullptr));
    define_type_name(*scope, "vec3", vector_type({"x", "y", "z"}, nullptr));
    define_type_name(*scope, "quat", vector_type({"w", "x", "y", "z"}, nullptr));
    define_type_name(*scope, "color", vector_type({"a", "b", "g", "r"}, "a"));

    // Global type declarations refer to one another in any order: resolve to a fixed point.
    std::vector<const GlobalDecl*> active;
    for (const GlobalDecl& d : decls)
        if (d.flags == 0) active.push_back(&d);
    std::map<std::string, TypeId> previous;
    for (std::size_t pass = 0; pass < active.size(); ++pass) {
        bool changed = false;
        for (const GlobalDecl* d : active) {
            define_type_name(*scope, d->name, context.types.intern(Type{Type::Named{d->name, {}}}));
            TypeId t = TypeArena::any;
            if (std::string_view text = d->type;
                text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                if (auto parsed = analyzer::parse_type_text(text)) {
                    std::vector<Diagnostic> ignored;
                    t = resolve_type_expr(*parsed, *scope, context, ignored);
                }
            }
            auto [it, fresh] = previous.try_emplace(d->name, t);
            if (fresh || it->second != t) changed = true;
            it->second = t;
            define_type_name(*scope, d->name, t);
        }
        if (!changed) break;
    }

    // The documentation tree; tools are reached through their toolbox, not as members.
    DocNode tree;
    for (const ApiDoc& doc : docs) {
        std::string_view path = doc.path;
        if (path.empty()) continue;
        if (path.substr(0, 6) == "tools/" && path.find('/', 6) != std::string_view::npos) continue;
        DocNode* node = &tree;
        for (std::size_t start = 0;;) {
            const std::size_t slash = path.find('/', start);
            node = &node->children[std::string(path.substr(start, slash - start))];
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        node->doc = doc;
    }

    // Documentation types see the type names above, never the values bound below.
    const std::unique_ptr<Scope> snapshot = flatten_scope(*scope);
    const std::set<std::string> hidden = hidden_namespaces(docs);
    for (const auto& [name, node] : tree.children) {
        if (name == "globals" || is_reserved_namespace(name) || hidden.count(name)) continue;
        define_narrowed_local(*scope, name, namespace_type(node, *snapshot, context));
    }
    if (auto globals = tree.children.find("globals"); globals != tree.children.end()) {
        for (const auto& [name, child] : globals->second.children) {
            auto top = tree.children.find(name);
            const TypeId type =
                top == tree.children.end()
                    ? namespace_type(child, *snapshot, context)
                    : namespace_type(merge_doc_nodes(top->second, child), *snapshot, context);
            define_narrowed_local(*scope, name, type);
        }
    }

    for (const ApiDoc& doc : docs) {
        std::string_view path = doc.path;
        if (path.substr(0, 6) != "tools/") continue;
        std::string_view rest = path.substr(6);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0) continue;
        auto& tools = scope->toolboxes[std::string(rest.substr(0, slash))];
        std::string_view tool = rest.substr(slash + 1);
        tool = tool.substr(0, tool.find('/'));
        if (!tool.empty()) tools.emplace(tool);
    }

    Type::Function protected_call;
    protected_call.params.push_back(TypeField{"fn", TypeArena::any, false});
    protected_call.vararg = TypeArena::any;
    protected_call.returns = {TypeArena::boolean};
    const TypeId pcall_type = context.types.intern(Type{std::move(protected_call)});
    define_narrowed_local(*scope, "pcall", pcall_type);
    define_narrowed_local(*scope, "xpcall", pcall_type);

    for (std::string_view name : builtin_global_names())
        if (!lookup_binding(*scope, name))
            define_narrowed_local(*scope, std::string(name), TypeArena::any);
    return scope;
}

}  // namespace vorn::lsp
