#pragma once
// The agent toolbox registry: every tool function an agent or a script can call, grouped by
// toolbox, with the Luau modules that implement them. Functions come from tool-definition
// files (YAML), from the annotated Luau sources of the built-in tools and from tools a world
// registers while it runs. The registry holds no lock: the world guards it.

#include <result/result.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::code_mode {

struct ApiParam {
    std::string name;
    std::string type;
    std::string description;
    bool required = false;
    bool operator==(const ApiParam&) const = default;
};

struct ToolSourceBuiltin {
    bool operator==(const ToolSourceBuiltin&) const = default;
};
struct ToolSourceLibrary {
    std::string name;
    bool operator==(const ToolSourceLibrary&) const = default;
};
struct ToolSourceRuntime {
    std::string namespace_name;  // "namespace" in the file
    bool operator==(const ToolSourceRuntime&) const = default;
};
using ToolSource = std::variant<ToolSourceBuiltin, ToolSourceLibrary, ToolSourceRuntime>;

struct ToolImplementation {
    std::string source;
    bool operator==(const ToolImplementation&) const = default;
};

struct VisualizationDef {
    std::optional<std::string> source;
    std::optional<std::string> lib;
    std::optional<float> duration;
    bool operator==(const VisualizationDef&) const = default;
};

enum class ToolAccess { Global, ExecuteOnly };

struct ApiFunctionDef {
    std::string name;
    std::string description;
    std::string category;
    std::string signature;
    std::vector<ApiParam> parameters;
    std::optional<std::string> returns;
    std::vector<std::string> examples;
    std::vector<std::string> tags;
    ToolSource source = ToolSourceBuiltin{};
    std::optional<ToolImplementation> implementation;
    std::optional<VisualizationDef> visualization;
    ToolAccess access = ToolAccess::Global;
    bool component_safe = false;
    bool operator==(const ApiFunctionDef&) const = default;
};

struct LuauModuleDef {
    std::string path;
    std::string source;
    std::optional<std::string> source_file;
    std::optional<std::string> namespace_name;  // never read from a file
    bool operator==(const LuauModuleDef&) const = default;
};

struct ToolDefinitionFile {
    std::string category;
    std::vector<ApiFunctionDef> functions;
    std::optional<LuauModuleDef> module;
};

// One YAML document whose root is a mapping; the error names the broken rule and, where the
// reader knows it, the line and column.
Result<ToolDefinitionFile> parse_tool_definition_file(std::string_view text);
// The JSON form run-time registrations carry: the same members, a unit variant as the string
// of its name, a struct variant as an object with one member named after the variant.
Result<ApiFunctionDef> parse_api_function_json(std::string_view text);
// The JSON form of a function, member by member (for the tool-bundle registrations).
std::string api_function_json(const ApiFunctionDef& def);

// ---- Annotated tool sources -----------------------------------------------------------------

struct ParsedToolFunction {
    std::string name;  // "<toolbox>.<function>"
    std::string description;
    std::string signature;
    std::vector<ApiParam> parameters;
    std::optional<std::string> returns;
    std::vector<std::string> examples;
};

// The annotated definitions of one tool source, in source order; never fails.
std::vector<ParsedToolFunction> parse_tool_source(std::string_view source, std::string_view toolbox,
                                                  std::string_view tool);
// Whether a code line sets `componentSafe` or `allowInComponent` to true.
bool tool_flags_from_annotations(std::string_view source);

// ---- The registry ---------------------------------------------------------------------------

// One row of a built-in tool table: "<toolbox>/<tool>", the toolbox's library path, the
// tool's init.luau and its optional .metadata JSON.
struct BuiltinToolEntry {
    std::string tool_id;
    std::string toolbox_file;
    std::string source;
    std::optional<std::string> metadata;
};

class ToolboxRegistry {
  public:
    // Adds the function at the end, under its category; the generation stays.
    void append(ApiFunctionDef def);
    // A run-time registration: append, then a new generation. A taken name is added again.
    void register_function(ApiFunctionDef def);
    // Removes the first function of that exact name; false when there is none.
    bool unregister(std::string_view name);
    // Each toolbox ends with one module; a new one is named by `module_identity` of the
    // toolbox's library path (by default "@builtin::" and the path with '/' read as '.').
    void register_luau_native_tools(
        const std::vector<BuiltinToolEntry>& rows,
        const std::function<std::string(std::string_view)>& module_identity = {});
    void hide_toolboxes(const std::vector<std::string>& names);

    const std::vector<ApiFunctionDef>& functions() const { return functions_; }
    std::vector<LuauModuleDef>& modules() { return modules_; }
    const std::vector<LuauModuleDef>& modules() const { return modules_; }
    const std::map<std::string, std::vector<std::size_t>, std::less<>>& by_toolbox() const {
        return by_toolbox_;
    }
    const std::set<std::string, std::less<>>& hidden_toolboxes() const { return hidden_; }
    std::uint64_t generation() const { return generation_; }
    void bump_generation() { ++generation_; }

    // The first function of that name, if any.
    const ApiFunctionDef* find(std::string_view name) const;

    // The namespaces of the built-in Luau-native tools: their runtime entries are the
    // engine's own and are never offered as workflow suggestions.
    const std::set<std::string, std::less<>>& builtin_sources() const { return builtin_sources_; }

    // A toolbox's one-line purpose (the first text line of its README), for the overview.
    void set_purpose(const std::string& toolbox, std::string purpose) {
        purposes_[toolbox] = std::move(purpose);
    }
    std::string purpose(std::string_view toolbox) const;

  private:
    std::vector<ApiFunctionDef> functions_;
    std::vector<LuauModuleDef> modules_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_toolbox_;
    std::set<std::string, std::less<>> hidden_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::string, std::less<>> purposes_;
    std::set<std::string, std::less<>> builtin_sources_;
};

// The code-mode load: every definition file (keys "<toolbox>/<tool>.yaml", in order) into the
// registry, then every module of the map that no file claimed. A file that does not parse ends
// the load with one ERROR record; what earlier files added stays.
void load_tool_definitions(const std::vector<std::pair<std::string, std::string>>& files,
                           const std::map<std::string, std::string>& module_map,
                           ToolboxRegistry& registry);

// A toolbox or tool name: non-empty, every character '_' or a letter or digit of any script.
bool is_tool_identifier(std::string_view text);
std::string path_parent_dir(std::string_view path);
std::string path_file_stem(std::string_view path);

// The text by which two module sources of one toolbox become one table, the later members
// replacing the earlier ones.
std::string merge_module_sources(std::string_view base, std::string_view extension);

}  // namespace vorn::code_mode

namespace vorn::code_mode {

// The Luau chunk that returns the catalogue as plain data, toolbox by toolbox: what scripts
// read as `api_spec`. Built by concatenation; its exact text is part of the contract.
std::string generate_catalogue_source(const ToolboxRegistry& registry);
// Backslashes and double quotes escaped, line feeds as \n, carriage returns dropped.
std::string escape_luau_string(std::string_view text);
// "tools.<toolbox>.<tool>(args)" rewritten as "tools.use("<toolbox>", "<tool>", args)".
std::string example_in_use_form(std::string_view example);

}  // namespace vorn::code_mode

namespace vorn::code_mode {

// ---- Browsing the catalogue ----------------------------------------------------------------

struct ToolboxRow {
    std::string toolbox;
    std::string purpose;
    std::size_t tool_count = 0;
};
// One row per visible toolbox, by name.
std::vector<ToolboxRow> toolbox_overview(const ToolboxRegistry& registry);

// The tools of the visible toolboxes ranked for the query: each lower-cased run of ASCII
// letters and digits weighs 10 in a name, 3 as a word of the description and 2 as a word of
// the tags, scaled by its squared rarity; best first, ties by name. With no words the whole
// toolbox (or catalogue) by name. A limit below 1 counts as 1.
std::vector<const ApiFunctionDef*> search_functions(const ToolboxRegistry& registry,
                                                    std::string_view query,
                                                    const std::optional<std::string>& toolbox,
                                                    std::size_t limit);
// The one-line summary of a search: "<n> tool(s) matched '<q>'." and the like.
std::string search_summary(std::string_view query, const std::optional<std::string>& toolbox,
                           std::size_t shown, std::size_t total);

// The text a first line of README gives as a purpose: the first non-empty line that is no
// heading.
std::string readme_purpose(std::string_view readme);

}  // namespace vorn::code_mode

namespace vorn::code_mode {

// ---- Workflow tool suggestions ---------------------------------------------------------------

struct ToolSuggestion {
    std::string call;       // use_tool { toolbox = "<toolbox>", tool = "<tool>" }
    std::string signature;  // without the toolbox prefix
    std::string one_liner;
};

// At most one library or run-time tool that the code's identifiers point at clearly, never one
// the code already calls or one offered before (`offered` remembers them).
std::vector<ToolSuggestion> suggest_workflow_tools(const ToolboxRegistry& registry,
                                                   std::set<std::string>& offered,
                                                   std::string_view code);
// The hint a failed run ends with, when a tool is suggested.
std::optional<std::string> workflow_tool_hint(const ToolboxRegistry& registry,
                                              std::set<std::string>& offered,
                                              std::string_view code);

}  // namespace vorn::code_mode
