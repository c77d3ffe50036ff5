// The code-mode load at world construction: the toolbox registry from the development
// library when one is mounted, else from the toolboxes compiled into the engine's library.
#include "vorn_engine/agent_tools.hpp"

#include <vorn_engine/builtin_library.hpp>
#include <vorn_engine/dev_library.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_vfs/module_identity.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <fstream>
#include <sstream>

namespace vorn::engine {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The segment before `suffix` when `segment` ends with it and is longer.
std::optional<std::string> stem(std::string_view segment, std::string_view suffix) {
    if (segment.size() <= suffix.size() || !ends_with(segment, suffix)) return std::nullopt;
    return std::string(segment.substr(0, segment.size() - suffix.size()));
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

}  // namespace

CodeModeInputs compiled_code_mode_inputs(
    const std::vector<std::pair<std::string, std::string>>& files) {
    CodeModeInputs inputs;
    inputs.hidden = {"cam", "sc"};
    for (const auto& [file, text] : files) {
        std::vector<std::string_view> parts = split_path(file);
        // <...>/<toolbox>.toolbox/<entry>, <entry> one of <tool>.tool/init.luau,
        // <name>.module/init.luau or <stem>.luau.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto toolbox = stem(parts[i], ".toolbox");
            if (!toolbox) continue;
            std::string toolbox_file;
            for (std::size_t k = 0; k <= i; ++k)
                toolbox_file += (k ? "/" : "") + std::string(parts[k]);
            const std::size_t rest = parts.size() - i - 1;
            if (rest == 2 && parts.back() == "init.luau") {
                if (auto tool = stem(parts[i + 1], ".tool")) {
                    inputs.modules[*toolbox + "/" + *tool + ".luau"] = text;
                    inputs.rows.push_back(
                        {*toolbox + "/" + *tool, toolbox_file, text, std::nullopt});
                } else if (auto name = stem(parts[i + 1], ".module")) {
                    inputs.modules[*toolbox + "/" + *name + ".luau"] = text;
                }
            } else if (rest == 1 && parts.back() == "README.md") {
                inputs.readmes[*toolbox] = text;
            } else if (rest == 1) {
                if (auto name = stem(parts[i + 1], ".luau"))
                    inputs.modules[*toolbox + "/" + *name + ".luau"] = text;
            }
            break;
        }
    }
    std::sort(inputs.rows.begin(), inputs.rows.end(),
              [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
    return inputs;
}

namespace {

CodeModeInputs dev_inputs(const DevCodeModeTables& tables) {
    CodeModeInputs inputs;
    for (const auto& [key, path] : tables.tools)
        if (auto text = read_text(path)) inputs.definition_files.emplace_back(key, *text);
    for (const auto& [key, path] : tables.companions)
        if (auto text = read_text(path)) inputs.modules[key] = *text;
    for (const LuauToolDefinition& tool : tables.luau_tools)
        inputs.rows.push_back({tool.name, tool.toolbox_path, tool.source, tool.metadata});
    // The development loader names hidden tools "<toolbox>/<tool>"; a bare name is a toolbox.
    inputs.hidden = {"cam", "sc"};
    for (const std::string& name : tables.hidden_from_search)
        if (name.find('/') == std::string::npos) inputs.hidden.push_back(name);
    return inputs;
}

std::vector<std::pair<std::string, std::string>> library_texts(const LoadedLibrary* loaded) {
    std::vector<std::pair<std::string, std::string>> files;
    if (loaded)
        for (const LibraryTextEntry& entry : loaded->texts)
            files.emplace_back(entry.file, entry.text);
    return files;
}

}  // namespace

CodeModeTools build_code_mode_tools(const CodeModeInputs& inputs) {
    auto registry = std::make_shared<Guarded<ToolboxRegistry>>();
    ToolboxRegistry& r = registry->value;
    code_mode::load_tool_definitions(inputs.definition_files, inputs.modules, r);
    r.register_luau_native_tools(inputs.rows, [](std::string_view toolbox_file) {
        return vfs::module_identity_for_path("/vorn/source/libs/@builtin/" +
                                             std::string(toolbox_file));
    });
    r.hide_toolboxes(inputs.hidden);
    for (const auto& [toolbox, readme] : inputs.readmes)
        r.set_purpose(toolbox, code_mode::readme_purpose(readme));
    // Every tool function is documented for the analyzer and the language service under
    // "tools/" and its dotted name as a path.
    for (const code_mode::ApiFunctionDef& def : r.functions()) {
        std::string key = "tools/" + def.name;
        std::replace(key.begin() + 6, key.end(), '.', '/');
        scripting::register_tool_doc(std::move(key), def.signature, def.description, def.examples,
                                     def.component_safe);
    }
    CodeModeTools tools;
    tools.api_spec = code_mode::generate_catalogue_source(r);
    tools.generation = r.generation();
    tools.modules = r.modules();
    tools.registry = std::move(registry);
    return tools;
}

std::optional<CatalogueText> register_runtime_tool(const SharedToolboxRegistry& toolboxes,
                                                   std::string_view definition_json) {
    if (!toolboxes) return std::nullopt;
    Result<code_mode::ApiFunctionDef> def = code_mode::parse_api_function_json(definition_json);
    if (!def) {
        // The name is worth giving even when the record around it is broken.
        nlohmann::json doc = nlohmann::json::parse(definition_json, nullptr, false);
        std::string name = "?";
        if (doc.is_object() && doc.contains("name") && doc["name"].is_string())
            name = doc["name"].get<std::string>();
        VORN_ERROR("[tools] failed to parse tool definition for '{}': {}", name, def.error());
        return std::nullopt;
    }
    const std::string name = def->name;
    std::lock_guard lock(toolboxes->mutex);
    ToolboxRegistry& registry = toolboxes->value;
    registry.register_function(std::move(*def));
    VORN_INFO("[tools] registered runtime tool '{}'", name);
    return CatalogueText{code_mode::generate_catalogue_source(registry), registry.generation()};
}

std::optional<CatalogueText> unregister_runtime_tool(const SharedToolboxRegistry& toolboxes,
                                                     std::string_view name) {
    if (!toolboxes) return std::nullopt;
    std::lock_guard lock(toolboxes->mutex);
    ToolboxRegistry& registry = toolboxes->value;
    if (!registry.unregister(name)) return std::nullopt;
    VORN_INFO("[tools] unregistered tool '{}'", name);
    return CatalogueText{code_mode::generate_catalogue_source(registry), registry.generation()};
}

void add_missing_toolboxes(CodeModeInputs& own, const CodeModeInputs& fallback) {
    auto toolbox_of = [](std::string_view key) {
        return std::string(key.substr(0, key.find('/')));
    };
    std::set<std::string> present;
    for (const auto& [key, text] : own.definition_files)
        present.insert(toolbox_of(key));
    for (const auto& [key, text] : own.modules)
        present.insert(toolbox_of(key));
    for (const auto& row : own.rows)
        present.insert(toolbox_of(row.tool_id));
    for (const auto& [toolbox, text] : own.readmes)
        present.insert(toolbox);
    for (const auto& [key, text] : fallback.definition_files)
        if (!present.contains(toolbox_of(key))) own.definition_files.emplace_back(key, text);
    std::sort(own.definition_files.begin(), own.definition_files.end());
    for (const auto& [key, text] : fallback.modules)
        if (!present.contains(toolbox_of(key))) own.modules.emplace(key, text);
    for (const auto& row : fallback.rows)
        if (!present.contains(toolbox_of(row.tool_id))) own.rows.push_back(row);
    std::sort(own.rows.begin(), own.rows.end(),
              [](const auto& a, const auto& b) { return a.tool_id < b.tool_id; });
    for (const auto& [toolbox, text] : fallback.readmes)
        if (!present.contains(toolbox)) own.readmes.emplace(toolbox, text);
    for (const std::string& name : fallback.hidden)
        if (std::find(own.hidden.begin(), own.hidden.end(), name) == own.hidden.end())
            own.hidden.push_back(name);
}

CodeModeTools load_code_mode_tools(const CompiledLibrary& library) {
    auto read = read_library_manifest(library);
    if (auto tables = dev_code_mode_tables(); tables && dev_library_mode()) {
        // A library folder need not hold the whole library: the toolboxes it lacks come from
        // the compiled-in copy, as its other missing entries do.
        CodeModeInputs inputs = dev_inputs(*tables);
        add_missing_toolboxes(
            inputs, compiled_code_mode_inputs(library_texts(std::get_if<LoadedLibrary>(&read))));
        return build_code_mode_tools(inputs);
    }
    return load_code_mode_tools(std::get_if<LoadedLibrary>(&read));
}

CodeModeTools load_code_mode_tools(const LoadedLibrary* loaded) {
    return build_code_mode_tools(compiled_code_mode_inputs(library_texts(loaded)));
}

}  // namespace vorn::engine
