#include "vorn_code_mode/registry.hpp"

#include <siphash/text_cache.hpp>
#include <vorn_log/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cwctype>
#include <memory>

namespace vorn::code_mode {

std::string merge_module_sources(std::string_view base, std::string_view extension) {
    std::string out = "local _base = (function()\n";
    out += base;
    out += "\nend)()\nlocal _ext = (function()\n";
    out += extension;
    out += "\nend)()\nfor k, v in pairs(_ext) do _base[k] = v end\nreturn _base";
    return out;
}

void ToolboxRegistry::append(ApiFunctionDef def) {
    by_toolbox_[def.category].push_back(functions_.size());
    functions_.push_back(std::move(def));
}

void ToolboxRegistry::register_function(ApiFunctionDef def) {
    append(std::move(def));
    ++generation_;
}

const ApiFunctionDef* ToolboxRegistry::find(std::string_view name) const {
    for (const ApiFunctionDef& def : functions_)
        if (def.name == name) return &def;
    return nullptr;
}

bool ToolboxRegistry::unregister(std::string_view name) {
    auto it = std::find_if(functions_.begin(), functions_.end(),
                           [&](const ApiFunctionDef& def) { return def.name == name; });
    if (it == functions_.end()) return false;
    std::size_t removed = static_cast<std::size_t>(it - functions_.begin());
    std::string category = it->category;
    functions_.erase(it);
    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < functions_.size(); ++i)
        if (functions_[i].category == category) remaining.push_back(i);
    if (remaining.empty())
        by_toolbox_.erase(category);
    else
        by_toolbox_[category] = std::move(remaining);
    for (auto& [toolbox, indices] : by_toolbox_) {
        if (toolbox == category) continue;
        for (std::size_t& index : indices)
            if (index > removed) --index;
    }
    ++generation_;
    return true;
}

namespace {

std::vector<std::string> tags_of(const std::optional<std::string>& metadata) {
    std::vector<std::string> tags;
    if (!metadata) return tags;
    nlohmann::json json = nlohmann::json::parse(*metadata, nullptr, false);
    if (!json.is_object()) return tags;
    auto it = json.find("tags");
    if (it == json.end() || !it->is_array()) return tags;
    for (const auto& tag : *it)
        if (tag.is_string()) tags.push_back(tag.get<std::string>());
    return tags;
}

// The module identity of "/vorn/source/libs/@builtin/<file>": the library name, "::", and
// the rest of the path with '/' read as '.'.
std::string builtin_module_identity(std::string_view toolbox_file) {
    std::string rest(toolbox_file);
    std::replace(rest.begin(), rest.end(), '/', '.');
    return "@builtin::" + rest;
}

// What one tool source's annotations say. Every world registers the same built-in tools, and
// reading their annotations was most of building a world's toolbox registry; the reading is a
// pure function of the text, so a process reads each text once.
struct RegistryParsedTool {
    std::vector<ParsedToolFunction> functions;
    bool component_safe = false;
};

std::shared_ptr<const RegistryParsedTool> registry_parsed_tool(std::string_view source,
                                                               std::string_view toolbox,
                                                               std::string_view tool) {
    // The built-in tools are a few hundred texts.
    static auto* cache = new hash::TextCache<RegistryParsedTool>(4096);
    return cache->get({toolbox, tool, source}, [&] {
        RegistryParsedTool parsed;
        parsed.functions = parse_tool_source(source, toolbox, tool);
        parsed.component_safe = tool_flags_from_annotations(source);
        return parsed;
    });
}

LuauModuleDef* module_of_namespace(std::vector<LuauModuleDef>& modules, std::string_view ns) {
    for (LuauModuleDef& module : modules)
        if (module.namespace_name && *module.namespace_name == ns) return &module;
    return nullptr;
}

}  // namespace

void ToolboxRegistry::register_luau_native_tools(
    const std::vector<BuiltinToolEntry>& rows,
    const std::function<std::string(std::string_view)>& module_identity) {
    std::size_t count = 0;
    for (const BuiltinToolEntry& row : rows) {
        std::size_t slash = row.tool_id.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == row.tool_id.size()) continue;
        std::string toolbox = row.tool_id.substr(0, slash);
        std::string tool = row.tool_id.substr(slash + 1);
        if (find(toolbox + "." + tool) != nullptr) continue;
        builtin_sources_.insert(toolbox);
        std::vector<std::string> tags = tags_of(row.metadata);
        const std::shared_ptr<const RegistryParsedTool> read =
            registry_parsed_tool(row.source, toolbox, tool);
        for (const ParsedToolFunction& parsed : read->functions) {
            ApiFunctionDef def;
            def.name = parsed.name;
            def.description = parsed.description;
            def.category = toolbox;
            def.signature = parsed.signature;
            def.parameters = parsed.parameters;
            def.returns = parsed.returns;
            def.examples = parsed.examples;
            def.tags = tags;
            def.source = ToolSourceRuntime{toolbox};
            def.component_safe = read->component_safe;
            append(std::move(def));
            ++count;
        }
        if (LuauModuleDef* existing = module_of_namespace(modules_, toolbox)) {
            existing->source = merge_module_sources(existing->source, row.source);
        } else {
            modules_.push_back({module_identity ? module_identity(row.toolbox_file)
                                                : builtin_module_identity(row.toolbox_file),
                                row.source, std::nullopt, toolbox});
        }
    }
    if (count > 0) {
        ++generation_;
        VORN_INFO("Loaded {} Luau-native tool function(s)", count);
    }
}

void ToolboxRegistry::hide_toolboxes(const std::vector<std::string>& names) {
    hidden_.insert(names.begin(), names.end());
}

std::string path_parent_dir(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string path_file_stem(std::string_view path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::size_t slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? last : last.substr(0, dot);
}

namespace {

// One code point of UTF-8 text; U+FFFD for a malformed sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    int extra = lead < 0x80         ? 0
                : (lead >> 5) == 6  ? 1
                : (lead >> 4) == 14 ? 2
                : (lead >> 3) == 30 ? 3
                                    : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0)) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += 1 + extra;
    return cp;
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
    if (cp == 0xFFFD) return false;
    // Every assigned letter and digit outside ASCII: the wide-character classes of the C
    // library under a UTF-8 locale are not relied on, so the common scripts are ranged here.
    static const std::pair<char32_t, char32_t> ranges[] = {
        {0x00AA, 0x00AA},  {0x00B2, 0x00B3}, {0x00B5, 0x00B5}, {0x00B9, 0x00BA}, {0x00BC, 0x00BE},
        {0x00C0, 0x00D6},  {0x00D8, 0x00F6}, {0x00F8, 0x02FF}, {0x0370, 0x0373}, {0x0376, 0x03FF},
        {0x0400, 0x0481},  {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0561, 0x0587}, {0x05D0, 0x05EA},
        {0x0620, 0x064A},  {0x0660, 0x0669}, {0x0904, 0x0939}, {0x0966, 0x096F}, {0x0E01, 0x0E30},
        {0x10A0, 0x10FF},  {0x1100, 0x11FF}, {0x1E00, 0x1FFF}, {0x2070, 0x2079}, {0x2080, 0x2089},
        {0x2150, 0x2189},  {0x2460, 0x249B}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},  {0xAC00, 0xD7A3}, {0xFF10, 0xFF19}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
        {0x20000, 0x2FA1F}};
    for (auto [lo, hi] : ranges)
        if (cp >= lo && cp <= hi) return true;
    return false;
}

}  // namespace

bool is_tool_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        if (cp != U'_' && !is_alphanumeric(cp)) return false;
    }
    return true;
}

void load_tool_definitions(const std::vector<std::pair<std::string, std::string>>& files,
                           const std::map<std::string, std::string>& module_map,
                           ToolboxRegistry& registry) {
    std::size_t count = 0;
    std::set<std::string> claimed;
    std::vector<LuauModuleDef>& modules = registry.modules();
    auto lookup = [&](const std::string& key) -> std::optional<std::string> {
        auto it = module_map.find(key);
        if (it == module_map.end()) return std::nullopt;
        return it->second;
    };
    for (const auto& [raw_key, text] : files) {
        auto parsed = parse_tool_definition_file(text);
        if (!parsed) {
            VORN_ERROR("[code-mode] Failed to load tool definitions: {}",
                       "Failed to parse " + raw_key + ": " + parsed.error());
            return;
        }
        ToolDefinitionFile file = std::move(*parsed);
        std::string key = raw_key;
        std::replace(key.begin(), key.end(), '\\', '/');
        std::string folder = path_parent_dir(key);
        std::string stem = path_file_stem(key);
        std::string toolbox = file.category;
        if (!folder.empty()) toolbox = folder.substr(folder.rfind('/') + 1);

        std::set<std::string> segments;
        for (const ApiFunctionDef& def : file.functions) {
            std::size_t dot = def.name.find('.');
            if (dot != std::string::npos) segments.insert(def.name.substr(0, dot));
        }
        std::optional<std::string> ns;
        if (segments.size() == 1) ns = *segments.begin();

        for (ApiFunctionDef& def : file.functions) {
            if (def.category.empty()) def.category = toolbox;
            registry.append(std::move(def));
            ++count;
        }

        std::string default_key = (folder.empty() ? "" : folder + "/") + stem + ".luau";
        std::optional<std::string> module_text;
        if (file.module && file.module->source_file) {
            module_text = lookup(folder.empty() ? *file.module->source_file
                                                : folder + "/" + *file.module->source_file);
        } else if (file.module) {
            if (!file.module->source.empty()) module_text = file.module->source;
        } else {
            module_text = lookup(default_key);
            claimed.insert(default_key);
        }
        if (!module_text) continue;

        std::string name;
        if (file.module) {
            name = file.module->path;
        } else if (!folder.empty()) {
            std::string dotted = folder;
            std::replace(dotted.begin(), dotted.end(), '/', '.');
            name = "@builtin::tools." + dotted;
        } else {
            name = "@builtin::tools." + ns.value_or(stem);
        }
        if (ns) {
            if (LuauModuleDef* existing = module_of_namespace(modules, *ns)) {
                existing->source = merge_module_sources(existing->source, *module_text);
                VORN_INFO("Merged module '{}' into existing namespace '{}'", raw_key, *ns);
                continue;
            }
        }
        modules.push_back({name, *module_text, std::nullopt, ns});
    }
    for (const auto& [key, text] : module_map) {
        if (key.size() < 5 || key.compare(key.size() - 5, 5, ".luau") != 0) continue;
        if (claimed.count(key)) continue;
        std::string rest = key.substr(0, key.size() - 5);
        std::size_t slash = rest.rfind('/');
        std::string folder = slash == std::string::npos ? "" : rest.substr(0, slash);
        std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        if (name.empty()) continue;
        std::replace(folder.begin(), folder.end(), '/', '.');
        modules.push_back(
            {folder.empty() ? "@builtin::tools." + name : "@builtin::tools." + folder + "." + name,
             text, std::nullopt, std::nullopt});
    }
    registry.bump_generation();
    VORN_INFO("Loaded {} code-mode tool definitions", count);
}

}  // namespace vorn::code_mode
