// The checker's expressions: names, operators, table constructors, member reads, calls with
// their argument checks, and function literals.

#include "check_internal.hpp"

#include <algorithm>

#include "vorn_analyzer/api_doc_types.hpp"

namespace vorn::lsp {

using analyzer::BinaryOp;
using analyzer::Expr;
using analyzer::Type;
using analyzer::TypeField;
using analyzer::UnaryOp;

namespace {

// The reference points into the type arena. Interning a new type may move the records, so fetch it
// again, or copy what is needed, after any call that can intern.
const Type& type_of(const CheckContext& c, TypeId id) {
    return c.types.type_at(id);
}

// Reading a FieldDesc<T> member gives a T. In a union the first member that unwraps replaces the
// whole union, so FieldDesc<number> | nil reads as number. A type with nothing to unwrap comes
// back with the same id, which is how the recursion tells that a member did not change.
TypeId unwrap_field_desc(CheckContext& c, TypeId id) {
    const Type& t = type_of(c, id);
    if (const auto* n = t.as<Type::Named>(); n && n->name == "FieldDesc" && n->args.size() == 1)
        return n->args.front();
    if (const auto* u = t.as<Type::Union>()) {
        for (TypeId m : u->members)
            if (TypeId unwrapped = unwrap_field_desc(c, m); unwrapped != m) return unwrapped;
    }
    return id;
}

// Counts characters by skipping UTF-8 continuation bytes, whose top two bits are 10. A two-byte
// letter therefore has length 1.
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

// Adds in 64 bits and clamps to the largest 32-bit column, so a very long expression cannot wrap
// round to a small end column. A span whose end is not after its start counts as width 0.
std::uint32_t saturating_end(std::uint32_t col, const Expr& e) {
    std::uint64_t width = e.span.end > e.span.start ? e.span.end - e.span.start : 0;
    std::uint64_t end = std::uint64_t{col} + width;
    return end > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(end);
}

// Searches from the innermost scope outwards, so the nearest entry wins. The pointer refers to the
// entry inside the scope's map and is valid only while that entry exists.
const std::pair<const std::string, std::set<std::string>>* find_toolbox(const Scope& scope,
                                                                        std::string_view name) {
    for (const Scope* s = &scope; s; s = s->parent)
        if (auto it = s->toolboxes.find(name); it != s->toolboxes.end()) return &*it;
    return nullptr;
}

// Picks one explanation for an unresolved name, trying them from most to least specific: a local
// declared further down, a tool toolbox, a similar visible name, and finally a plain "nothing
// declares it". Each path reports the same code, and only the similar-name path sets a suggestion.
void unknown_global(const Expr& e, const std::string& name, const Scope& scope,
                    CheckContext& context, std::vector<Diagnostic>& diagnostics) {
    // Names starting with an underscore and names of one character are not reported. The length is
    // counted in characters, so a single non-ASCII letter is exempt as well.
    if (name.substr(0, 1) == "_" || utf8_length(name) == 1) return;
    std::string message;
    if (auto it = context.later_locals.find(name);
        it != context.later_locals.end() && it->second > e.span.line) {
        message = "unknown global '" + name + "' — it is declared later in this file (line " +
                  std::to_string(it->second) +
                  ") as a local, so it is not in scope here and this reference reads the global '" +
                  name + "', which is nil. Move the declaration above this line, or " +
                  "forward-declare it (`local " + name + "`) before first use and assign it later.";
        diagnostics.push_back(
            Diagnostic::error("unknown-global", e.span.line, e.span.col, std::move(message)));
        return;
    }
    // Views into the scopes' own keys, gathered from the inside out. The set drops an outer name
    // already seen in an inner scope, so a shadowed name is offered only once.
    std::vector<std::string_view> visible;
    std::set<std::string_view> seen;
    for (const Scope* s = &scope; s; s = s->parent)
        for (const auto& entry : s->values)
            if (seen.insert(entry.first).second) visible.push_back(entry.first);
    std::optional<std::string> pick;
    if (find_toolbox(scope, name)) {
        message = "unknown global '" + name + "' — '" + name +
                  "' is a tool toolbox, not a Luau global. From Luau invoke a tool with " +
                  "`tools.use(\"" + name + "\", \"<tool>\", ...)`; over MCP use `use_tool { " +
                  "toolbox = \"" + name + "\", tool, args }`.";
        // Finds the shortest visible name that extends the toolbox name; for scene, sceneView is
        // chosen over sceneViewport. Names under three characters are left out because they are a
        // prefix of too many others, and internal names are not offered.
        std::optional<std::string_view> longer;
        if (name.size() >= 3)
            for (std::string_view v : visible)
                if (!is_internal_name(v) && v.size() > name.size() &&
                    v.substr(0, name.size()) == name && (!longer || v.size() < longer->size()))
                    longer = v;
        if (longer)
            message += " A Luau global `" + std::string(*longer) +
                       "` also exists — if you meant that one, reach it as `" +
                       std::string(*longer) + ".` directly.";
    } else if ((pick = closest_name(visible, name))) {
        message = "unknown global '" + name + "' — did you mean '" + *pick + "'?";
    } else {
        message = "unknown global '" + name + "' — nothing in scope declares it; add a `local " +
                  name + "`, or assign to it before this line";
    }
    Diagnostic d = Diagnostic::error("unknown-global", e.span.line, e.span.col, message);
    if (pick) d.suggestion = *pick;
    diagnostics.push_back(std::move(d));
}

// Resolves object.name for each shape of type. Errors go to the vector passed in and not to the
// context, which lets the union case try each member separately and throw away the failures it
// does not need.
TypeId member_type(TypeId object, const std::string& name, const Expr& at, CheckContext& c,
                   std::vector<Diagnostic>& diagnostics,
                   const std::pair<const std::string, std::set<std::string>>* toolbox) {
    const Type& t = type_of(c, object);
    if (const auto* table = t.as<Type::Table>()) {
        for (const TypeField& f : table->fields)
            if (f.name == name) return unwrap_field_desc(c, f.type);
        // Lets a tuple-like table of up to four values be read as x, y, z and w. The fields must
        // be named "1", "2" and so on in order. With three fields, z has position 2 and reads the
        // third; w has position 3, which is not below the size, so it is reported as unknown.
        if (!table->indexer && table->sealed) {
            static constexpr std::string_view kAxes[] = {"x", "y", "z", "w"};
            auto axis = std::find(std::begin(kAxes), std::end(kAxes), name);
            std::size_t position = static_cast<std::size_t>(axis - std::begin(kAxes));
            bool tuple = axis != std::end(kAxes) && table->fields.size() <= 4 &&
                         table->fields.size() > position;
            for (std::size_t i = 0; tuple && i < table->fields.size(); ++i)
                tuple = table->fields[i].name == std::to_string(i + 1);
            if (tuple) return unwrap_field_desc(c, table->fields[position].type);
        }
        // A table that can be indexed by any string accepts every member name, so the name itself
        // cannot be wrong and the indexer's value type is the answer.
        if (table->indexer && is_subtype(TypeArena::string, table->indexer->key, c))
            return unwrap_field_desc(c, table->indexer->value);
        // An unsealed table may lack the field at this point without being wrong, so the read
        // gives nil, as it does at run time. Tables built by check_table are unsealed and take
        // this path.
        if (!table->sealed) return TypeArena::nil;
        // The scope's map entry has a const key, while the message helper takes a pair with a
        // plain one, so the toolbox is copied into a local that outlives the call.
        std::optional<std::pair<std::string, std::set<std::string>>> box;
        if (toolbox) box.emplace(toolbox->first, toolbox->second);
        Diagnostic d =
            Diagnostic::error("unknown-member", at.span.line, at.span.col,
                              unknown_member_message(type_to_string(c, object), name, table->fields,
                                                     box ? &*box : nullptr));
        if (auto pick = closest_member(table->fields, name)) d.suggestion = *pick;
        diagnostics.push_back(std::move(d));
        // Returning unknown keeps one mistake from spreading: reading a further member of unknown
        // gives unknown again with no new diagnostic.
        return TypeArena::unknown;
    }
    // A member read on a function is answered from its first return type, and a function that
    // returns nothing gives unknown.
    if (const auto* fn = t.as<Type::Function>()) {
        if (fn->returns.empty()) return TypeArena::unknown;
        return member_type(fn->returns.front(), name, at, c, diagnostics, toolbox);
    }
    // Members that are neither tables nor functions, such as the nil of an optional table, are
    // left out. A single any, unknown or named member makes the whole result unknown, since the
    // field might come from there.
    if (const auto* u = t.as<Type::Union>()) {
        std::vector<TypeId> kept;
        for (TypeId m : u->members) {
            const Type& mt = type_of(c, m);
            if (mt.as<Type::Any>() || mt.as<Type::Unknown>() || mt.as<Type::Named>())
                return TypeArena::unknown;
            if (mt.as<Type::Table>() || mt.as<Type::Function>()) kept.push_back(m);
        }
        std::vector<TypeId> clean;
        std::optional<std::vector<Diagnostic>> first_failure;
        for (TypeId m : kept) {
            // Each member is tried with its own diagnostics. One clean member is enough: for
            // sealed tables {a: number} | {b: string}, reading a gives number and the second
            // member's error is dropped. Only when no member succeeds is the first failure
            // reported.
            std::vector<Diagnostic> own;
            TypeId r = member_type(m, name, at, c, own, toolbox);
            if (own.empty()) {
                clean.push_back(r);
            } else if (!first_failure) {
                first_failure = std::move(own);
            }
        }
        if (!clean.empty()) return analyzer::make_union(c.types, clean);
        if (first_failure)
            diagnostics.insert(diagnostics.end(), first_failure->begin(), first_failure->end());
        return TypeArena::unknown;
    }
    return TypeArena::unknown;
}

// Searches unions, intersections and the arguments of named types for the generic numbered g.
// Other shapes, including tables and functions, answer false without being searched.
bool mentions_generic(const CheckContext& c, TypeId t, std::uint32_t g) {
    const Type& type = type_of(c, t);
    if (const auto* u = type.as<Type::Union>())
        return std::any_of(u->members.begin(), u->members.end(),
                           [&](TypeId m) { return mentions_generic(c, m, g); });
    if (const auto* i = type.as<Type::Intersection>())
        return std::any_of(i->members.begin(), i->members.end(),
                           [&](TypeId m) { return mentions_generic(c, m, g); });
    if (const auto* n = type.as<Type::Named>())
        return std::any_of(n->args.begin(), n->args.end(),
                           [&](TypeId m) { return mentions_generic(c, m, g); });
    if (const auto* v = type.as<Type::Var>()) return v->number == g;
    return false;
}

// Walks the parameter type t beside the argument type x and records what generic g would have to
// be. The results are only candidates: check_call_args merges them into one union, and the
// argument is compared with the substituted parameter afterwards.
void collect_generic_candidates(const CheckContext& c, TypeId t, TypeId x, std::uint32_t g,
                                std::vector<TypeId>& out) {
    const Type& type = type_of(c, t);
    if (const auto* v = type.as<Type::Var>()) {
        if (v->number == g) out.push_back(x);
    } else if (const auto* u = type.as<Type::Union>()) {
        // With T | nil and a number argument, just one member mentions T, so T receives number. If
        // several members mention it there is no telling which one the argument belongs to, and
        // nothing is collected.
        std::vector<TypeId> mentioning;
        for (TypeId m : u->members)
            if (mentions_generic(c, m, g)) mentioning.push_back(m);
        if (mentioning.size() == 1) collect_generic_candidates(c, mentioning.front(), x, g, out);
    } else if (const auto* i = type.as<Type::Intersection>()) {
        for (TypeId m : i->members)
            collect_generic_candidates(c, m, x, g, out);
    } else if (const auto* n = type.as<Type::Named>()) {
        // Two named types with equally many arguments are matched argument by argument, so Box<T>
        // against Box<number> gives number. Otherwise the whole argument type is matched against
        // each type argument, so Box<T> given a plain string yields string.
        const auto* xn = type_of(c, x).as<Type::Named>();
        if (xn && xn->args.size() == n->args.size()) {
            for (std::size_t k = 0; k < n->args.size(); ++k)
                collect_generic_candidates(c, n->args[k], xn->args[k], g, out);
        } else {
            for (TypeId a : n->args)
                collect_generic_candidates(c, a, x, g, out);
        }
    }
}

bool named_as(const CheckContext& c, TypeId t, std::string_view name) {
    const auto* n = type_of(c, t).as<Type::Named>();
    return n && n->name == name;
}

// Describes where an asset argument stands in the source. An empty literal tells
// asset_reference_findings that the value is not static, and category selects which of its rules
// applies.
AssetArgSite site_at(const Expr& e, std::optional<std::string> literal, bool category) {
    return AssetArgSite{std::move(literal),
                        e.span.line,
                        e.span.col,
                        e.span.line,
                        saturating_end(e.span.col, e),
                        category};
}

// Returns one type per argument in source order, so indexes into the result and into args stay
// interchangeable. The check functions rely on this.
std::vector<TypeId> check_args(const std::vector<Expr>& args, Scope& scope, CheckContext& c,
                               std::vector<Diagnostic>& diagnostics) {
    std::vector<TypeId> types;
    types.reserve(args.size());
    for (const Expr& a : args)
        types.push_back(check_expr(a, scope, c, diagnostics));
    return types;
}

// True for a string-literal type and for a union made up of such types, like "get" | "set". These
// are the parameters that can tell one overload from another before a full check.
bool is_literal_param(const CheckContext& c, TypeId t) {
    const Type& type = type_of(c, t);
    if (type.as<Type::StringLiteral>()) return true;
    const auto* u = type.as<Type::Union>();
    return u && std::all_of(u->members.begin(), u->members.end(), [&](TypeId m) {
               return type_of(c, m).as<Type::StringLiteral>() != nullptr;
           });
}

// Finds the function type or overloads behind a call, checks the arguments once, then picks an
// overload. For a method call, callee is the type of the receiver and is replaced by the type of
// the method found on it.
TypeId check_call(TypeId callee, const Expr& call, const Expr::Call& form, Scope& scope,
                  CheckContext& c, std::vector<Diagnostic>& diagnostics) {
    if (form.is_method) {
        if (!form.method) return TypeArena::unknown;
        const auto* table = type_of(c, callee).as<Type::Table>();
        if (!table) return TypeArena::unknown;
        std::optional<TypeId> found;
        for (const TypeField& f : table->fields)
            if (f.name == *form.method) {
                found = f.type;
                break;
            }
        // A declared field takes precedence; the indexer is asked only if no field has the
        // method's name and the table can be indexed by strings.
        if (!found && table->indexer && is_subtype(TypeArena::string, table->indexer->key, c))
            found = table->indexer->value;
        if (!found) {
            Diagnostic d =
                Diagnostic::error("unknown-member", call.span.line, call.span.col,
                                  unknown_member_message(type_to_string(c, callee), *form.method,
                                                         table->fields, nullptr));
            if (auto pick = closest_member(table->fields, *form.method)) d.suggestion = *pick;
            diagnostics.push_back(std::move(d));
            return TypeArena::unknown;
        }
        callee = *found;
    }
    // Copies: checking arguments interns types, which may move the arena's records.
    std::vector<Type::Function> overload_types;
    const Type& ct = type_of(c, callee);
    if (const auto* fn = ct.as<Type::Function>()) {
        // A plain function is one overload, and an intersection gives one per member. If any
        // member is not a function the list is emptied, so the call's result is unknown and no
        // argument errors are raised against a partial set.
        overload_types.push_back(*fn);
    } else if (const auto* inter = ct.as<Type::Intersection>()) {
        for (TypeId part : inter->members) {
            const auto* fn = type_of(c, part).as<Type::Function>();
            if (!fn) {
                overload_types.clear();
                break;
            }
            overload_types.push_back(*fn);
        }
    }
    // The pointers are taken only after overload_types is complete, because a later push_back
    // could reallocate it and leave them dangling.
    std::vector<const Type::Function*> overloads;
    for (const Type::Function& fn : overload_types)
        overloads.push_back(&fn);
    // Done once, before any overload is tried, so that errors inside the arguments are reported
    // once and not once per overload. It also runs when the callee is not callable, so those
    // errors still appear.
    std::vector<TypeId> arg_types = check_args(form.args, scope, c, diagnostics);
    if (overloads.empty()) return TypeArena::unknown;
    // A call or ... in the last position can expand to any number of values in Luau, so the
    // written argument count is not the real one.
    const bool multi_tail = !form.args.empty() && (form.args.back().as<Expr::Call>() ||
                                                   form.args.back().as<Expr::Vararg>());
    // Publishes the asset sites of the chosen overload only. Attempts that lose keep theirs in
    // their own result, so an argument is not recorded under a signature that was not used.
    auto commit = [&](CallArgCheck& check) {
        c.asset_sites.insert(c.asset_sites.end(), check.asset_sites.begin(),
                             check.asset_sites.end());
        return check.result_type;
    };
    if (overloads.size() == 1) {
        CallArgCheck check = check_call_args(*overloads.front(), arg_types, multi_tail,
                                             form.is_method, form.args, call, c, diagnostics);
        return commit(check);
    }

    // Overloads whose string-literal parameters the arguments match come first.
    std::vector<long> scores(overloads.size(), 0);
    for (std::size_t o = 0; o < overloads.size(); ++o) {
        const auto& params = overloads[o]->params;
        // A method call passes its receiver implicitly, so the first parameter is passed over to
        // line parameter j up with written argument j.
        std::size_t skip = form.is_method && !params.empty() ? 1 : 0;
        for (std::size_t j = 0; j + skip < params.size() && scores[o] >= 0; ++j) {
            TypeId p = params[j + skip].type;
            if (!is_literal_param(c, p) || j >= arg_types.size()) continue;
            TypeId a = arg_types[j];
            // An argument of type any or unknown could be the right literal or not, so it neither
            // raises the score nor rules the overload out.
            if (a == TypeArena::any || a == TypeArena::unknown) continue;
            if (is_subtype(a, p, c)) {
                // Each matching literal adds a point and one mismatch disqualifies. With overloads
                // taking "a" and "b" first, the argument "b" scores them -1 and 1, so only the
                // second is tried.
                ++scores[o];
            } else {
                scores[o] = -1;
            }
        }
    }
    long best_score = -1;
    for (long s : scores)
        best_score = std::max(best_score, s);
    // Keeps the overloads that share the top score. If every overload was ruled out, best_score is
    // -1 and all of them stay in, so there is still an attempt to report errors from.
    std::vector<std::size_t> candidates;
    for (std::size_t o = 0; o < overloads.size(); ++o)
        if (best_score < 0 || scores[o] == best_score) candidates.push_back(o);
    struct Attempt {
        std::size_t index;
        CallArgCheck check;
        std::vector<Diagnostic> found;
    };
    std::optional<Attempt> best;
    // Ranks failed attempts by which one the caller most likely meant: the longest run of correct
    // leading arguments, then fewer errors, then more optional parameters, then having a vararg.
    // The later overload wins a full tie, which makes the choice definite.
    auto better = [&](const Attempt& a, const Attempt& b) {
        if (a.check.clean_prefix != b.check.clean_prefix)
            return a.check.clean_prefix > b.check.clean_prefix;
        if (a.found.size() != b.found.size()) return a.found.size() < b.found.size();
        auto optional_count = [&](std::size_t i) {
            return std::count_if(overloads[i]->params.begin(), overloads[i]->params.end(),
                                 [](const TypeField& f) { return f.optional; });
        };
        if (optional_count(a.index) != optional_count(b.index))
            return optional_count(a.index) > optional_count(b.index);
        bool va = overloads[a.index]->vararg.has_value();
        bool vb = overloads[b.index]->vararg.has_value();
        if (va != vb) return va;
        return a.index > b.index;
    };
    // Tries the candidates in declaration order and accepts the first without errors. Each attempt
    // collects into its own vector, so the errors of overloads that did not fit are not shown.
    for (std::size_t o : candidates) {
        Attempt attempt{o, {}, {}};
        attempt.check = check_call_args(*overloads[o], arg_types, multi_tail, form.is_method,
                                        form.args, call, c, attempt.found);
        if (attempt.found.empty()) return commit(attempt.check);
        if (!best || better(attempt, *best)) best = std::move(attempt);
    }
    // best holds a value here: candidates has at least one entry, and each one that did not return
    // above was compared and possibly stored.
    diagnostics.insert(diagnostics.end(), best->found.begin(), best->found.end());
    return commit(best->check);
}

// Finds the first item written as key = value with this name. The pointer is owned by the syntax
// tree; null means there is no such item, and items in bracket or positional form are not
// considered.
const Expr* table_item(const Expr::Table& table, std::string_view key) {
    for (const Expr::TableField& item : table.fields)
        if (const auto* named = std::get_if<Expr::Named>(&item); named && named->name == key)
            return named->value.get();
    return nullptr;
}

// A typed function is registered through the table that lists its parameters' types, so its
// type comes from that table's type texts rather than from the wrapped literal, whose
// parameters carry no annotations.
std::optional<TypeId> typed_function_type(const Expr::Call& form, TypeId wrapped, Scope& scope,
                                          CheckContext& c) {
    // The first argument is the parameter table and wrapped is the type of the third. With any
    // other shape there is no type to build, and the caller falls back to unknown.
    if (form.args.size() != 3) return std::nullopt;
    const auto* spec = form.args[0].as<Expr::Table>();
    const auto* wrapped_fn = type_of(c, wrapped).as<Type::Function>();
    if (!spec || !wrapped_fn) return std::nullopt;
    // A copy: interning below may move the arena's records.
    const Type::Function fn_copy = *wrapped_fn;
    const Type::Function* fn = &fn_copy;
    // A child scope holds the generic names, so they are visible to the parameter type texts
    // resolved below but not to code after the call.
    Scope generics(&scope);
    std::vector<std::uint32_t> generic_numbers;
    if (const Expr* list = table_item(*spec, "__generics"))
        if (const auto* names = list->as<Expr::Table>())
            for (const Expr::TableField& item : names->fields)
                if (const auto* p = std::get_if<Expr::Positional>(&item))
                    if (const auto* s = p->value->as<Expr::String>()) {
                        // Each declared generic gets a fresh number, which keeps its T apart from
                        // the T of another function when types are substituted.
                        std::uint32_t n = c.next_generic++;
                        generic_numbers.push_back(n);
                        generics.types.type_params[s->value] = c.types.intern(Type{Type::Var{n}});
                    }
    Type::Function out;
    out.generics = generic_numbers;
    out.returns = fn->returns;
    // The wrapped literal declared the same generics in the same order; its returns name them.
    std::map<std::uint32_t, TypeId> same;
    // Pairs the wrapped literal's generic numbers with the new ones by position. If the literal's
    // T is 4 and the new T is 9, a return type mentioning 4 is rewritten to mention 9, so binding
    // T from the arguments also reaches the result.
    for (std::size_t i = 0; i < fn->generics.size() && i < generic_numbers.size(); ++i)
        same[fn->generics[i]] = c.types.intern(Type{Type::Var{generic_numbers[i]}});
    if (!same.empty())
        for (TypeId& r : out.returns)
            r = analyzer::substitute_type_vars(c.types, r, same);
    // The explicit self goes first because check_call_args removes the first parameter on a method
    // call. Without it, the first real parameter would be dropped instead.
    if (const Expr* method = table_item(*spec, "__method"))
        if (const auto* flag = method->as<Expr::Bool>(); flag && flag->value)
            out.params.push_back(TypeField{"self", TypeArena::unknown, false});
    // Positional items that are tables describe parameters; named items such as __generics and
    // __method are skipped here. An entry needs both a name and a type given as string literals to
    // be counted.
    for (const Expr::TableField& item : spec->fields) {
        const auto* p = std::get_if<Expr::Positional>(&item);
        const auto* entry = p ? p->value->as<Expr::Table>() : nullptr;
        if (!entry) continue;
        const Expr* name = table_item(*entry, "name");
        const Expr* text = table_item(*entry, "type");
        const Expr* optional = table_item(*entry, "optional");
        const auto* name_s = name ? name->as<Expr::String>() : nullptr;
        const auto* text_s = text ? text->as<Expr::String>() : nullptr;
        if (!name_s || !text_s) continue;
        if (name_s->value == "...") {
            out.vararg = TypeArena::unknown;
            continue;
        }
        // A type text that does not parse leaves the parameter as any, so calls are not rejected
        // because of it. Errors from resolving the text are dropped here and are not reported at
        // the registration call.
        TypeId t = TypeArena::any;
        if (auto parsed = analyzer::parse_type_text(text_s->value)) {
            std::vector<Diagnostic> ignored;
            t = resolve_type_expr(*parsed, generics, c, ignored);
        }
        const auto* flag = optional ? optional->as<Expr::Bool>() : nullptr;
        out.params.push_back(TypeField{name_s->value, t, flag && flag->value});
    }
    return c.types.intern(Type{std::move(out)});
}

// Builds the type of a table literal. The result is unsealed, so reading a field it does not list
// gives nil in member_type instead of an error.
TypeId check_table(const Expr::Table& table, Scope& scope, CheckContext& c,
                   std::vector<Diagnostic>& diagnostics) {
    Type::Table out;
    out.sealed = false;
    std::size_t positional = 0;
    for (const Expr::TableField& item : table.fields) {
        if (const auto* p = std::get_if<Expr::Positional>(&item)) {
            TypeId v = check_expr(*p->value, scope, c, diagnostics);
            // Positional values become fields named "1", "2" and so on, counted apart from named
            // and keyed items. In {5, a = 1, 6} the 6 is field "2".
            out.fields.push_back(TypeField{std::to_string(++positional), v, false});
        } else if (const auto* n = std::get_if<Expr::Named>(&item)) {
            TypeId v = check_expr(*n->value, scope, c, diagnostics);
            out.fields.push_back(TypeField{n->name, v, false});
        } else {
            const auto& k = std::get<Expr::Keyed>(item);
            TypeId key = check_expr(*k.key, scope, c, diagnostics);
            TypeId value = check_expr(*k.value, scope, c, diagnostics);
            // A bracketed string-literal key, ["a"] = v, is the same field as a = v. Other keys
            // are merged into one indexer whose key and value types widen to a union with each
            // further item.
            if (const auto* lit = type_of(c, key).as<Type::StringLiteral>()) {
                out.fields.push_back(TypeField{lit->text, value, false});
            } else if (!out.indexer) {
                out.indexer = Type::Indexer{key, value};
            } else {
                out.indexer =
                    Type::Indexer{analyzer::make_union(c.types, {out.indexer->key, key}),
                                  analyzer::make_union(c.types, {out.indexer->value, value})};
            }
        }
    }
    // Ordering by name makes the field list independent of the order in which the items were
    // written. The sort is stable, so repeated names keep their source order and lookups that stop
    // at the first match find the earliest. Names compare as text, so "10" comes before "2".
    std::stable_sort(out.fields.begin(), out.fields.end(),
                     [](const TypeField& a, const TypeField& b) { return a.name < b.name; });
    return c.types.intern(Type{std::move(out)});
}

// The left operand is checked first, because for and and or its outcome decides what is known
// while the right one is checked.
TypeId check_binary(const Expr& e, const Expr::Binary& b, Scope& scope, CheckContext& c,
                    std::vector<Diagnostic>& diagnostics) {
    TypeId left = check_expr(*b.lhs, scope, c, diagnostics);
    if (b.op == BinaryOp::And || b.op == BinaryOp::Or) {
        // The right operand is checked in a scope of its own, so its narrowing does not leak.
        Scope narrowed(&scope);
        // In x and x.name the right side runs only if x is truthy, so x is narrowed that way
        // first; for or the falsy facts hold instead.
        std::vector<Refinement> refinements = collect_refinements(*b.lhs, narrowed, c);
        if (b.op == BinaryOp::And) {
            apply_truthy(narrowed, refinements, c);
        } else {
            apply_falsy(narrowed, refinements, c);
        }
        TypeId right = check_expr(*b.rhs, narrowed, c, diagnostics);
        // The left value is the result of and only when it is falsy, and of or only when it is
        // truthy. Just that part of its type joins the right operand's type.
        TypeId part = b.op == BinaryOp::And ? and_left_part(c, left) : or_left_part(c, left);
        return analyzer::make_union(c.types, {part, right});
    }
    TypeId right = check_expr(*b.rhs, scope, c, diagnostics);
    const std::uint32_t line = e.span.line, col = e.span.col;
    switch (b.op) {
        case BinaryOp::Concat: {
            TypeId text = analyzer::make_union(c.types, {TypeArena::number, TypeArena::string});
            expect_subtype(left, text, line, col, c, diagnostics,
                           "concat operand must be a string or number");
            expect_subtype(right, text, line, col, c, diagnostics,
                           "concat operand must be a string or number");
            return TypeArena::string;
        }
        // Values of any two types may be compared for equality, so the operands are checked only
        // for errors of their own.
        case BinaryOp::Eq:
        case BinaryOp::Ne:
            return TypeArena::boolean;
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge: {
            auto loose = [](TypeId t) { return t == TypeArena::any || t == TypeArena::unknown; };
            if (loose(left) || loose(right)) return TypeArena::boolean;
            // A type must fit one side and not the other. One that fits both number and string, or
            // neither, as the union number | string does, counts as no definite kind and is
            // reported when ordered with < or >.
            auto numeric = [&](TypeId t) {
                return is_subtype(t, TypeArena::number, c) && !is_subtype(t, TypeArena::string, c);
            };
            auto textual = [&](TypeId t) {
                return is_subtype(t, TypeArena::string, c) && !is_subtype(t, TypeArena::number, c);
            };
            if (!((numeric(left) && numeric(right)) || (textual(left) && textual(right))))
                diagnostics.push_back(Diagnostic::error(
                    "type-mismatch", line, col,
                    "comparison operands must both be numbers or both be strings"));
            return TypeArena::boolean;
        }
        default:
            expect_subtype(left, TypeArena::number, line, col, c, diagnostics,
                           "arithmetic operand must be a number");
            expect_subtype(right, TypeArena::number, line, col, c, diagnostics,
                           "arithmetic operand must be a number");
            return TypeArena::number;
    }
}

}  // namespace

TypeId resolve_type_expr(const analyzer::TypeExpr& type, const Scope& scope, CheckContext& context,
                         std::vector<Diagnostic>& diagnostics) {
    return analyzer::eval_type_expr(context.types, scope.types, type, diagnostics);
}

// Checks written arguments against one signature in stages: the count, then the generics, then
// each type, then the asset categories. Asset sites go into the returned value and not into the
// context, so a caller can try several overloads and keep only one result.
CallArgCheck check_call_args(const Type::Function& function, const std::vector<TypeId>& arg_types,
                             bool multi_tail, bool is_method, const std::vector<Expr>& args,
                             const Expr& call, CheckContext& c,
                             std::vector<Diagnostic>& diagnostics) {
    std::vector<TypeField> params = function.params;
    // Works on a copy without the receiver's parameter, so that params[i] and args[i] refer to the
    // same argument and the numbers in messages match what is written.
    if (is_method && !params.empty()) params.erase(params.begin());
    const std::size_t p = params.size(), a = arg_types.size();
    // Counts parameters that are neither marked optional nor able to hold nil, since an omitted
    // argument arrives as nil.
    std::size_t required = 0;
    for (const TypeField& f : params)
        if (!f.optional && !is_subtype(TypeArena::nil, f.type, c)) ++required;
    const bool has_vararg = function.vararg.has_value();
    // With an expanding last argument only the a - 1 before it are certain, so too few is not
    // reported and too many only when those alone exceed p. For f(x, g()) with one parameter, a is
    // 2 and 1 > 1 is false. The subtraction needs at least one argument whenever multi_tail is
    // set, which check_call ensures.
    const bool wrong =
        multi_tail ? (!has_vararg && a - 1 > p) : (a < required || (!has_vararg && a > p));
    if (wrong)
        diagnostics.push_back(Diagnostic::error("arg-count-mismatch", call.span.line, call.span.col,
                                                "expected " + std::to_string(required) + ".." +
                                                    std::to_string(p) + " args, got " +
                                                    std::to_string(a)));

    // Each generic becomes the union of all types found for it: f(a: T, b: T) called with a number
    // and a boolean binds T to number | boolean. A generic no argument mentions becomes unknown.
    std::map<std::uint32_t, TypeId> bindings;
    for (std::uint32_t g : function.generics) {
        std::vector<TypeId> candidates;
        for (std::size_t i = 0; i < p && i < a; ++i)
            collect_generic_candidates(c, params[i].type, arg_types[i], g, candidates);
        bindings[g] =
            candidates.empty() ? TypeArena::unknown : analyzer::make_union(c.types, candidates);
    }
    auto bound = [&](TypeId t) {
        return bindings.empty() ? t : analyzer::substitute_type_vars(c.types, t, bindings);
    };

    CallArgCheck out;
    bool clean = true;
    for (std::size_t i = 0; i < a; ++i) {
        // Comparing the diagnostic count before and after shows whether this argument failed. A
        // wrong argument count was reported earlier, so it does not shorten the clean prefix.
        const std::size_t before = diagnostics.size();
        bool checked = false;
        if (i < p) {
            TypeId expected = bound(params[i].type);
            if (params[i].optional) expected = analyzer::make_optional(c.types, expected);
            expect_subtype(arg_types[i], expected, call.span.line, call.span.col, c, diagnostics,
                           "arg " + std::to_string(i + 1) + " type mismatch");
            checked = true;
            // The declared parameter type is tested, not the substituted one. A plain string
            // argument is recorded without a literal, a string-literal type with its text, and
            // other argument types, such as a table, are not recorded.
            if (named_as(c, params[i].type, "AssetRef") || named_as(c, params[i].type, "RefArg")) {
                const Type& at = type_of(c, arg_types[i]);
                if (at.as<Type::String>()) {
                    out.asset_sites.push_back(site_at(args[i], std::nullopt, false));
                } else if (const auto* lit = at.as<Type::StringLiteral>()) {
                    out.asset_sites.push_back(site_at(args[i], lit->text, false));
                }
            }
        } else if (has_vararg) {
            expect_subtype(arg_types[i], *function.vararg, call.span.line, call.span.col, c,
                           diagnostics, "vararg type mismatch");
            checked = true;
        }
        // An argument beyond the parameters of a function without a vararg was compared with
        // nothing, so it does not count as correct.
        if (!checked) continue;
        if (diagnostics.size() != before) clean = false;
        // Counts only the arguments before the first mismatch: for good, bad, good the prefix is
        // 1. The ranking of overloads in check_call uses this number.
        if (clean) ++out.clean_prefix;
    }
    // Loops over parameters and not arguments, because an omitted category must be recorded too.
    // In that case the site covers the whole call, as there is no argument to point at.
    for (std::size_t j = 0; j < p; ++j) {
        const Type& pt = type_of(c, params[j].type);
        bool qualifies = named_as(c, params[j].type, "AssetCategory");
        // An optional category is a union with nil, so the members are examined as well as the
        // type itself.
        if (const auto* u = pt.as<Type::Union>())
            qualifies = std::any_of(u->members.begin(), u->members.end(),
                                    [&](TypeId m) { return named_as(c, m, "AssetCategory"); });
        if (!qualifies) continue;
        if (j >= a) {
            out.asset_sites.push_back(site_at(call, std::nullopt, true));
            continue;
        }
        const Type& at = type_of(c, arg_types[j]);
        if (at.as<Type::String>()) {
            out.asset_sites.push_back(site_at(args[j], std::nullopt, true));
        } else if (const auto* t = at.as<Type::Table>()) {
            bool literal = false;
            // The first of these keys present in the table decides. For {category = kind, path =
            // "x"}, category is found first, and if kind is not a string literal the argument is
            // recorded although path is one.
            for (std::string_view key : {"type", "category", "path"}) {
                auto f = std::find_if(t->fields.begin(), t->fields.end(),
                                      [&](const TypeField& field) { return field.name == key; });
                if (f != t->fields.end()) {
                    literal = type_of(c, f->type).as<Type::StringLiteral>() != nullptr;
                    break;
                }
            }
            if (!literal) out.asset_sites.push_back(site_at(args[j], std::nullopt, true));
        }
    }
    // A call used as an expression gives one value, so only the first return type is used, with
    // the generics replaced by what the arguments bound them to.
    out.result_type = function.returns.empty() ? TypeArena::nil : bound(function.returns.front());
    return out;
}

// Returns the type of an expression and appends any errors found inside it. Each call may intern
// types, so callers hold on to type ids, which can be looked up again, and not to references from
// type_of.
TypeId check_expr(const Expr& e, Scope& scope, CheckContext& c,
                  std::vector<Diagnostic>& diagnostics) {
    if (e.as<Expr::Nil>()) return TypeArena::nil;
    if (e.as<Expr::Bool>()) return TypeArena::boolean;
    if (e.as<Expr::Number>()) return TypeArena::number;
    // Keeps the text in the type instead of widening to string. Overload selection, table keys and
    // the asset checks all depend on seeing the literal.
    if (const auto* s = e.as<Expr::String>())
        return c.types.intern(Type{Type::StringLiteral{s->value}});
    if (e.as<Expr::Vararg>()) return TypeArena::unknown;
    if (const auto* n = e.as<Expr::Name>()) {
        if (const Binding* b = lookup_binding(scope, n->name)) return b->current;
        unknown_global(e, n->name, scope, c, diagnostics);
        return TypeArena::unknown;
    }
    // The key is checked for its own errors but not compared with the indexer's key type. Without
    // an indexer the result is unknown, even for a table with known fields.
    if (const auto* ix = e.as<Expr::Index>()) {
        TypeId object = check_expr(*ix->object, scope, c, diagnostics);
        check_expr(*ix->key, scope, c, diagnostics);
        const auto* t = type_of(c, object).as<Type::Table>();
        return t && t->indexer ? t->indexer->value : TypeArena::unknown;
    }
    if (const auto* f = e.as<Expr::Field>()) {
        // Collected from the outside in: for a.b.c it holds c and then b when the loop reaches the
        // root a. It is reversed before the lookup, and parentheses along the way are ignored.
        std::vector<std::string> path{f->name};
        const Expr* root = f->object.get();
        while (true) {
            if (const auto* inner = root->as<Expr::Field>()) {
                path.push_back(inner->name);
                root = inner->object.get();
            } else if (const auto* paren = root->as<Expr::Paren>()) {
                root = paren->inner.get();
            } else {
                break;
            }
        }
        if (const auto* name = root->as<Expr::Name>()) {
            std::reverse(path.begin(), path.end());
            // A type established by an earlier test on this exact path takes precedence over the
            // declared field type. The object is still checked so that errors inside it are
            // reported, but its type is not needed.
            if (auto narrowed = lookup_narrowed_path(scope, name->name, path)) {
                check_expr(*f->object, scope, c, diagnostics);
                return unwrap_field_desc(c, *narrowed);
            }
        }
        TypeId object = check_expr(*f->object, scope, c, diagnostics);
        const std::pair<const std::string, std::set<std::string>>* toolbox = nullptr;
        // Toolbox details are attached only when the object is a bare name, since toolboxes are
        // looked up by that name. They affect only the wording of an unknown-member error.
        if (const auto* root = f->object->as<Expr::Name>())
            toolbox = find_toolbox(scope, root->name);
        return member_type(object, f->name, e, c, diagnostics, toolbox);
    }
    if (const auto* call = e.as<Expr::Call>()) {
        // For a method call this is the receiver's type, and for any other call the function's
        // own. Checking it first reports an unknown name in callee position before errors in the
        // arguments.
        TypeId callee = check_expr(*call->callee, scope, c, diagnostics);
        const auto* name = call->callee->as<Expr::Name>();
        // A literal require gives the module's own type if one can be found. A computed path, a
        // module without a type, or a scope with no require binding is handled as an ordinary call
        // below.
        if (name && !call->is_method && name->name == "require" && call->args.size() == 1 &&
            lookup_binding(scope, "require"))
            if (const auto* literal = call->args.front().as<Expr::String>())
                if (auto module = detail::require_module_type(literal->value, c)) {
                    check_expr(call->args.front(), scope, c, diagnostics);
                    return *module;
                }
        // These calls are typed from the parameter table and do not go through check_call. The
        // leading underscore also keeps unknown_global silent when the name is not declared in
        // scope.
        if (name && !call->is_method && name->name == "__typed_function") {
            std::vector<TypeId> args = check_args(call->args, scope, c, diagnostics);
            if (args.size() == 3)
                if (auto typed = typed_function_type(*call, args[2], scope, c)) return *typed;
            return TypeArena::unknown;
        }
        return check_call(callee, e, *call, scope, c, diagnostics);
    }
    if (const auto* fn = e.as<Expr::Function>())
        return detail::check_function_expr(fn->body, scope, c, diagnostics);
    if (const auto* b = e.as<Expr::Binary>()) return check_binary(e, *b, scope, c, diagnostics);
    if (const auto* u = e.as<Expr::Unary>()) {
        TypeId operand = check_expr(*u->operand, scope, c, diagnostics);
        // not gives a boolean for an operand of any type. The other operators give a number, and
        // only negation requires its operand to be one.
        if (u->op == UnaryOp::Not) return TypeArena::boolean;
        if (u->op == UnaryOp::Neg)
            expect_subtype(operand, TypeArena::number, e.span.line, e.span.col, c, diagnostics,
                           "negation operand must be a number");
        return TypeArena::number;
    }
    if (const auto* t = e.as<Expr::Table>()) return check_table(*t, scope, c, diagnostics);
    if (const auto* cast = e.as<Expr::Cast>()) {
        TypeId t = check_expr(*cast->expr, scope, c, diagnostics);
        TypeId a = resolve_type_expr(*cast->type, scope, c, diagnostics);
        // A cast may narrow or widen, so it is enough that either type fits the other. The
        // asserted type is returned even after an error, so that later code is checked against
        // what was written.
        if (!is_subtype(t, a, c) && !is_subtype(a, t, c))
            diagnostics.push_back(Diagnostic::error(
                "type-mismatch", cast->expr->span.line, cast->expr->span.col,
                "type assertion '::' between unrelated types '" + type_to_string(c, t) + "' and '" +
                    type_to_string(c, a) + "'"));
        return a;
    }
    if (const auto* ie = e.as<Expr::IfElse>()) {
        check_expr(*ie->cond, scope, c, diagnostics);
        // The facts are collected once from the condition and applied to two sibling scopes, as
        // truthy for one branch and falsy for the other. Neither branch sees the other's
        // narrowing, and nothing remains in the outer scope.
        std::vector<Refinement> refinements = collect_refinements(*ie->cond, scope, c);
        Scope then_scope(&scope);
        apply_truthy(then_scope, refinements, c);
        TypeId a = check_expr(*ie->then_expr, then_scope, c, diagnostics);
        Scope else_scope(&scope);
        apply_falsy(else_scope, refinements, c);
        TypeId b = check_expr(*ie->else_expr, else_scope, c, diagnostics);
        return analyzer::make_union(c.types, {a, b});
    }
    // Parentheses are the one kind left at this point. A new kind of expression needs its own
    // branch above, because std::get throws when the variant holds something else.
    const auto& paren = std::get<Expr::Paren>(e.kind);
    return check_expr(*paren.inner, scope, c, diagnostics);
}

}  // namespace vorn::lsp
