#pragma once
// The static type checker: one parsed module checked statement by statement against a global
// environment built from the engine's API documentation. It never fails: every problem becomes
// a Diagnostic and whatever cannot be typed is `unknown`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_analyzer/syntax.hpp"
#include "vorn_analyzer/types.hpp"
#include "vorn_lsp/driver.hpp"

namespace vorn::lsp {

using analyzer::TypeArena;
using analyzer::TypeId;

// One recorded argument that the asset API receives as a reference or a category.
struct AssetArgSite {
    std::optional<std::string> literal;
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    bool is_category = false;
};

// The per-run state of one checker run; several modules may be checked with one context.
struct CheckContext {
    TypeArena types;
    // Top-level local names of the module being checked, with the line of their first
    // declaration; the unknown-global message tells a reader that a name comes too late.
    std::map<std::string, std::uint32_t, std::less<>> later_locals;
    bool component = false;
    std::uint32_t next_generic = 0;
    // The asset arguments of the calls checked so far, for the asset checks.
    std::vector<AssetArgSite> asset_sites;
};

struct Binding {
    std::optional<TypeId> declared;  // only for names declared with an annotation
    TypeId current = TypeArena::unknown;
    bool defined = true;
    bool annotated = false;
};

// One level of the lexical scope chain. A scope refers to its parent, which outlives it: the
// checker makes child scopes on its own stack. A function body starts below a barrier scope:
// what the body rebinds outside itself is written into the barrier, as into a copy of the
// enclosing scopes, so nothing it writes reaches the caller's scopes.
struct Scope {
    std::map<std::string, Binding, std::less<>> values;
    analyzer::TypeScope types;  // type names (in type_params) and generic aliases
    std::map<std::string, std::set<std::string>, std::less<>> toolboxes;
    // Narrowed types of member paths such as `a.b`: (root name, field names).
    std::map<std::pair<std::string, std::vector<std::string>>, TypeId> narrowed;
    Scope* parent = nullptr;
    bool barrier = false;

    Scope() = default;
    explicit Scope(Scope* outer) : parent(outer) { types.parent = outer ? &outer->types : nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

const Binding* lookup_binding(const Scope& scope, std::string_view name);
void define_narrowed_local(Scope& scope, const std::string& name, TypeId type);
void declare_annotated(Scope& scope, const std::string& name, TypeId type);
bool assign_in_defining_scope(Scope& scope, const std::string& name, TypeId type);
void define_type_name(Scope& scope, const std::string& name, TypeId type);
std::optional<TypeId> lookup_narrowed_path(const Scope& scope, const std::string& root,
                                           const std::vector<std::string>& fields);

// What a condition tells about a place (a name or a member path): its type when the condition
// holds and when it fails.
struct Refinement {
    std::string root;
    std::vector<std::string> fields;
    TypeId truthy = TypeArena::unknown;
    TypeId falsy = TypeArena::unknown;
};
std::vector<Refinement> collect_refinements(const analyzer::Expr& condition, const Scope& scope,
                                            CheckContext& context);
void apply_truthy(Scope& scope, const std::vector<Refinement>& refinements, CheckContext& context);
void apply_falsy(Scope& scope, const std::vector<Refinement>& refinements, CheckContext& context);
// `t` when it may be nil (nil), any or unknown (itself), else never: what `t and x` may give.
TypeId and_left_part(const CheckContext& context, TypeId t);
// `t` without nil: what `t or x` may give.
TypeId or_left_part(CheckContext& context, TypeId t);
// What of `a` is not a subtype of `b`.
TypeId subtract_type(CheckContext& context, TypeId a, TypeId b);

// A root scope holding every value, type name and toolbox visible from `scope`.
std::unique_ptr<Scope> flatten_scope(const Scope& scope);

// One node of the documentation tree: the record documenting the node itself, when there is
// one, and its children by path segment.
struct DocNode {
    std::optional<ApiDoc> doc;
    std::map<std::string, DocNode> children;
};

// The namespaces all of whose records are internal ("globals" and "component" never are).
std::set<std::string> hidden_namespaces(const std::vector<ApiDoc>& docs);
// "component" belongs to component scripts, never to the global environment.
bool is_reserved_namespace(std::string_view name);
// The overlay's records win; children present in both are merged by name.
DocNode merge_doc_nodes(const DocNode& base, const DocNode& overlay);
// The type a node's name stands for: a sealed table of its members, a function (returning that
// table when the node is callable), or a documented field's type.
TypeId namespace_type(const DocNode& node, const Scope& scope, CheckContext& context);
// The function type of one documented API function. `callable_namespace`, when given, is the
// table type of the namespace the function makes, and is what a call returns.
TypeId api_function_type(const ApiDoc& doc, std::optional<TypeId> callable_namespace,
                         CheckContext& context, const Scope& scope);

// The root scope every module check starts from.
std::unique_ptr<Scope> build_global_env(const std::vector<ApiDoc>& docs,
                                        const std::vector<GlobalDecl>& decls,
                                        CheckContext& context);

// The names the engine gives every component script (`self`, `public`, `private`, `declare`,
// `sync`, `events`), and the component rules of assignments to `public` and `private`.
void define_component_globals(CheckContext& context, Scope& scope);

struct ModuleResult {
    std::vector<Diagnostic> diagnostics;
    TypeId module_type = TypeArena::nil;
};

void collect_type_aliases(const analyzer::Block& block, Scope& scope, CheckContext& context,
                          std::vector<Diagnostic>& diagnostics);
// The module's top-level bindings are left in `scope`.
ModuleResult check_module(const analyzer::Block& block, Scope& scope, CheckContext& context);

TypeId check_expr(const analyzer::Expr& expr, Scope& scope, CheckContext& context,
                  std::vector<Diagnostic>& diagnostics);
TypeId resolve_type_expr(const analyzer::TypeExpr& type, const Scope& scope, CheckContext& context,
                         std::vector<Diagnostic>& diagnostics);

// May a value of type `a` stand where `b` is expected.
bool is_subtype(TypeId a, TypeId b, const CheckContext& context);
// A "type-mismatch" Error "<context_text>: expected `<b>`, got `<a>`" when `a` is no subtype.
void expect_subtype(TypeId actual, TypeId expected, std::uint32_t line, std::uint32_t col,
                    CheckContext& context, std::vector<Diagnostic>& diagnostics,
                    std::string_view context_text);

std::string type_to_string(const CheckContext& context, TypeId type);
// The rendering of messages: the full text up to 120 characters, else an abbreviation.
std::string short_type_display(const CheckContext& context, TypeId type);

// What `require("<path>")` typing needs while a file is checked: the file's path (switched to a
// required module's while that one is checked), the documentation for the module's fresh
// environment, the host that finds and reads modules, and each module's type once known.
struct CrossFileContext {
    std::string current_path;
    std::shared_ptr<const std::vector<ApiDoc>> docs;
    const AnalysisHost* host = nullptr;
    std::set<std::string> in_progress;
    std::map<std::string, TypeId> module_types;
};

// Makes the context the calling thread's for the object's life; the one before comes back
// after.
class CrossFileInstall {
  public:
    explicit CrossFileInstall(CrossFileContext& context);
    ~CrossFileInstall();
    CrossFileInstall(const CrossFileInstall&) = delete;
    CrossFileInstall& operator=(const CrossFileInstall&) = delete;

  private:
    CrossFileContext* previous_;
};

// The static type of one expression, in the global environment and, when a context file is
// given, the locals and aliases in scope at that module's end. A text that does not parse as an
// expression is `unknown`; what follows the first expression is ignored.
struct ExpressionType {
    CheckContext context;
    TypeId type = TypeArena::unknown;
    bool context_parsed = false;
};
ExpressionType type_of_expression(const AnalysisContext& context, std::string_view expression,
                                  const std::optional<std::string>& context_source,
                                  std::string_view context_path);

struct CallArgCheck {
    std::vector<AssetArgSite> asset_sites;
    std::size_t clean_prefix = 0;
    TypeId result_type = TypeArena::nil;
};

CallArgCheck check_call_args(const analyzer::Type::Function& function,
                             const std::vector<TypeId>& arg_types, bool multi_tail, bool is_method,
                             const std::vector<analyzer::Expr>& args, const analyzer::Expr& call,
                             CheckContext& context, std::vector<Diagnostic>& diagnostics);

// The texts of an unknown member of a sealed table.
std::string unknown_member_message(std::string_view owner, std::string_view member,
                                   const std::vector<analyzer::TypeField>& fields,
                                   const std::pair<std::string, std::set<std::string>>* toolbox);
// Single-byte insertions, deletions and substitutions between the two.
std::size_t edit_distance(std::string_view a, std::string_view b);
// Names beginning "__" are never offered.
bool is_internal_name(std::string_view name);
// 2 for one edit, 1 for two edits between names of more than four characters, else 0.
std::size_t near_miss_score(std::string_view name, std::string_view typed);
// The nearest near miss, the first of equally near ones; a name equal up to case is never one.
std::optional<std::string> closest_name(const std::vector<std::string_view>& candidates,
                                        std::string_view typed);
std::optional<std::string> closest_member(const std::vector<analyzer::TypeField>& fields,
                                          std::string_view typed);

}  // namespace vorn::lsp
