// The engine's documented script API as types: the documentation tree's namespaces, their
// members and the function type of each documented function.

#include "check_internal.hpp"

#include "vorn_analyzer/api_doc_types.hpp"

namespace vorn::lsp {

using analyzer::ApiDocTextKind;
using analyzer::Type;
using analyzer::TypeField;

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// What every agent tool call answers with.
TypeId tool_result_type(CheckContext& context) {
    Type::Table t;
    t.fields = {
        TypeField{"durationMs", TypeArena::number, false},
        TypeField{"error", TypeArena::string, true}, TypeField{"ok", TypeArena::boolean, false},
        TypeField{"tool", TypeArena::string, false}, TypeField{"value", TypeArena::any, true}};
    return context.types.intern(Type{std::move(t)});
}

}  // namespace

bool is_reserved_namespace(std::string_view name) {
    return name == "component";
}

std::set<std::string> hidden_namespaces(const std::vector<ApiDoc>& docs) {
    std::set<std::string> internal_only, visible;
    for (const ApiDoc& doc : docs) {
        std::string ns = doc.path.substr(0, doc.path.find('/'));
        if (ns.empty() || ns == "globals" || is_reserved_namespace(ns)) continue;
        (doc.internal ? internal_only : visible).insert(std::move(ns));
    }
    for (const std::string& ns : visible)
        internal_only.erase(ns);
    return internal_only;
}

DocNode merge_doc_nodes(const DocNode& base, const DocNode& overlay) {
    DocNode merged;
    merged.doc = overlay.doc ? overlay.doc : base.doc;
    merged.children = base.children;
    for (const auto& [name, child] : overlay.children) {
        auto it = merged.children.find(name);
        if (it == merged.children.end()) {
            merged.children.emplace(name, child);
        } else {
            it->second = merge_doc_nodes(it->second, child);
        }
    }
    return merged;
}

TypeId api_function_type(const ApiDoc& doc, std::optional<TypeId> callable_namespace,
                         CheckContext& context, const Scope& scope) {
    bool typed_params = false;
    for (const ApiDocParam& p : doc.params)
        typed_params = typed_params || !trimmed(p.type).empty();
    const bool has_paren = doc.signature.find('(') != std::string::npos;

    // Generic names resolve only inside this record's types.
    analyzer::TypeScope generic_names;
    generic_names.parent = &scope.types;
    Type::Function out;
    for (const std::string& name : doc.generics) {
        const std::uint32_t n = context.next_generic++;
        generic_names.type_params.insert_or_assign(name, context.types.intern(Type{Type::Var{n}}));
        out.generics.push_back(n);
    }
    const analyzer::TypeScope& names = doc.generics.empty() ? scope.types : generic_names;

    if (!callable_namespace) {
        const std::string_view signature = trimmed(doc.signature);
        if (!signature.empty() && signature.front() == '(') {
            if (auto parsed = analyzer::parse_type_text(signature);
                parsed && (parsed->as<analyzer::TypeExpr::Function>() ||
                           parsed->as<analyzer::TypeExpr::Intersection>()))
                return analyzer::api_doc_type_from_expr(
                    *parsed, signature, doc.name, ApiDocTextKind::Signature, context.types, names);
        }
    }

    for (const ApiDocParam& p : doc.params)
        out.params.push_back(TypeField{
            p.name,
            analyzer::api_doc_type(p.type, doc.name, ApiDocTextKind::Arg, context.types, names),
            p.optional});

    if (callable_namespace) {
        out.returns = {*callable_namespace};
    } else if (doc.tool_function) {
        out.returns = {tool_result_type(context)};
    } else if (has_paren && !typed_params) {
        out.returns = {TypeArena::any};
    } else if (!trimmed(doc.returns).empty()) {
        const TypeId returned = analyzer::api_doc_type(
            doc.returns, doc.name, ApiDocTextKind::Returns, context.types, names);
        if (auto items = detail::tuple_view(context, returned)) {
            out.returns = *items;
        } else {
            out.returns = {returned};
        }
    } else {
        out.returns = {TypeArena::nil};
    }

    if (doc.signature.find("...") != std::string::npos || (has_paren && !typed_params))
        out.vararg = TypeArena::any;
    return context.types.intern(Type{std::move(out)});
}

TypeId namespace_type(const DocNode& node, const Scope& scope, CheckContext& context) {
    auto field_type = [&](const ApiDoc& doc) {
        return analyzer::api_doc_type(doc.signature, doc.path, ApiDocTextKind::Field, context.types,
                                      scope.types);
    };
    if (node.children.empty()) {
        if (!node.doc) return context.types.intern(Type{Type::Table{}});
        if (node.doc->is_field) return field_type(*node.doc);
        return api_function_type(*node.doc, std::nullopt, context, scope);
    }
    if (node.doc && node.doc->is_field) return field_type(*node.doc);
    Type::Table members;
    for (const auto& [name, child] : node.children)
        members.fields.push_back(TypeField{name, namespace_type(child, scope, context), false});
    const TypeId table = context.types.intern(Type{std::move(members)});
    if (!node.doc) return table;
    return api_function_type(*node.doc, table, context, scope);
}

}  // namespace vorn::lsp
