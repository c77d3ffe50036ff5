// The built-in module table, its aliases and include expansion.

#include "vorn_engine/shader_modules.hpp"

#include "text_lines.hpp"

#include <vorn_engine/builtin_library.hpp>

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

// Module name -> the library text it is compiled from.
constexpr std::array<std::pair<std::string_view, std::string_view>, kBuiltinShaderModuleCount>
    kModuleFiles = {{
        {"@builtin::shaderModules.engine_bindings", "@builtin::shaders.modules.engine_bindings"},
        {"@builtin::shaderModules.shadow_bias", "@builtin::shaders.modules.shadow_bias"},
        {"@builtin::shaderModules.depth", "@builtin::shaders.modules.depth"},
        {"@builtin::shaderModules.shadows", "@builtin::shaders.modules.shadows"},
        {"vorn::scene_depth", "@builtin::shaders.modules.scene_depth"},
        {"@builtin::shaderModules.pbr_shading", "@builtin::shaders.modules.pbr_shading"},
        {"@builtin::shaderModules.texturing", "@builtin::shaders.modules.texturing"},
        {"vorn::surface", "@builtin::shaders.modules.surface"},
        {"vorn::sky", "@builtin::shaders.modules.sky"},
        {"vorn::post", "@builtin::shaders.modules.post"},
        {"vorn::screen", "@builtin::shaders.modules.screen"},
    }};

using detail::for_each_line;
using detail::is_space;
using detail::trim;
using detail::trim_start;

constexpr int kMaxIncludeDepth = 8;

Result<void> expand_into(std::string_view source, const ShaderModuleMap& modules,
                         std::set<std::string_view>& included, int depth, std::string& out) {
    if (depth > kMaxIncludeDepth)
        return make_error(
            fmt::format("#include nesting exceeded {} levels (cyclic include?)", kMaxIncludeDepth));
    if (source.find("#include") == std::string_view::npos) {
        out.append(source);
        return {};
    }
    const auto& aliases = build_shader_module_aliases();
    Result<void> status;
    for_each_line(source, [&](std::string_view line) {
        std::string_view stripped = trim_start(line);
        if (!stripped.starts_with("#include")) {
            out.append(line);
            out.push_back('\n');
            return true;
        }
        std::string_view requested = stripped.substr(8);
        if (std::size_t comment = requested.find("//"); comment != std::string_view::npos)
            requested = requested.substr(0, comment);
        requested = trim(requested);
        while (!requested.empty() && (requested.front() == '"' || requested.front() == '<' ||
                                      requested.front() == '>' || is_space(requested.front())))
            requested.remove_prefix(1);
        while (!requested.empty() && (requested.back() == '"' || requested.back() == '<' ||
                                      requested.back() == '>' || is_space(requested.back())))
            requested.remove_suffix(1);
        auto alias = aliases.find(requested);
        std::string_view resolved = alias == aliases.end() ? requested : alias->second;
        auto module = modules.find(std::string(resolved));
        if (module == modules.end()) {
            status = make_error(
                fmt::format("#include of unknown shader module \"{}\"", std::string(requested)));
            return false;
        }
        const std::string& text = module->second.second;
        // Identical source counts as one module, whatever name reached it.
        if (!included.insert(text).second) return true;
        std::string expanded;
        expanded.reserve(text.size() + 256);
        if (auto inner = expand_into(text, modules, included, depth + 1, expanded); !inner) {
            status = inner;
            return false;
        }
        out.append(expanded);
        out.push_back('\n');
        return true;
    });
    return status;
}

}  // namespace

const std::array<BuiltinShaderModule, kBuiltinShaderModuleCount>& builtin_shader_modules() {
    static const std::array<BuiltinShaderModule, kBuiltinShaderModuleCount> table = [] {
        std::array<BuiltinShaderModule, kBuiltinShaderModuleCount> made{};
        const CompiledLibrary library = compiled_builtin_library();
        for (std::size_t i = 0; i < kModuleFiles.size(); ++i) {
            made[i].name = kModuleFiles[i].first;
            for (const LibraryRefText& text : library.ref_texts) {
                if (text.name == kModuleFiles[i].second) made[i].source = text.text;
            }
        }
        return made;
    }();
    return table;
}

const std::map<std::string_view, std::string_view>& build_shader_module_aliases() {
    static const std::map<std::string_view, std::string_view> aliases = [] {
        std::map<std::string_view, std::string_view> made;
        for (const BuiltinShaderModule& module : builtin_shader_modules()) {
            for_each_line(module.source, [&](std::string_view line) {
                line = trim(line);
                if (line.empty()) return true;
                if (!line.starts_with("//")) return false;  // the header ends here
                line = trim_start(line.substr(2));
                if (line.starts_with("@alias:")) line = trim(line.substr(7));
                if (!line.empty() && std::none_of(line.begin(), line.end(), is_space))
                    made[line] = module.name;
                return true;
            });
        }
        return made;
    }();
    return aliases;
}

ShaderModuleMap builtin_shader_module_map() {
    ShaderModuleMap map;
    for (const BuiltinShaderModule& module : builtin_shader_modules())
        map[std::string(module.name)] = {std::string(module.name), std::string(module.source)};
    return map;
}

std::string_view shader_base_name(std::string_view name) {
    const char separator =
        name.starts_with("@") && name.find('/') == std::string_view::npos ? '.' : '/';
    std::size_t at = name.rfind(separator);
    std::string_view segment = at == std::string_view::npos ? name : name.substr(at + 1);
    for (std::string_view suffix : {".wgsl", ".glsl", ".shader"}) {
        if (segment.ends_with(suffix)) {
            segment.remove_suffix(suffix.size());
            break;
        }
    }
    return segment;
}

Result<std::string> expand_shader_includes(std::string_view source,
                                           const ShaderModuleMap& modules) {
    std::set<std::string_view> included;
    std::string out;
    if (source.find("#include") != std::string_view::npos) out.reserve(source.size() + 256);
    if (auto expanded = expand_into(source, modules, included, 0, out); !expanded)
        return make_error(expanded.error());
    return out;
}

}  // namespace vorn::engine
