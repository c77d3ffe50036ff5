#include "vorn_engine/tool_location.hpp"

#include <optional>
#include <variant>

namespace vorn::engine {
namespace {

std::string_view last_segment(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> without_suffix(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    return text.substr(0, text.size() - suffix.size());
}

std::optional<ToolLocation> from_folders(std::string_view path) {
    std::optional<std::string_view> folder;
    for (std::string_view file : {"/tool.yaml", "/init.luau", "/init.lua"})
        if ((folder = without_suffix(path, file))) break;
    if (!folder) return std::nullopt;
    auto tool = without_suffix(last_segment(*folder), ".tool");
    if (!tool) return std::nullopt;
    const std::size_t slash = folder->rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto toolbox = without_suffix(last_segment(folder->substr(0, slash)), ".toolbox");
    if (!toolbox) return std::nullopt;
    return ToolLocation{std::string(*tool), std::string(*toolbox)};
}

ToolLocation from_definition(const code_mode::ApiFunctionDef& definition) {
    const std::string& name = definition.name;
    for (char separator : {'/', '.'})
        if (const std::size_t at = name.find(separator); at != std::string::npos)
            return {name.substr(at + 1), name.substr(0, at)};
    if (const auto* library = std::get_if<code_mode::ToolSourceLibrary>(&definition.source))
        return {name, library->name};
    if (const auto* runtime = std::get_if<code_mode::ToolSourceRuntime>(&definition.source))
        return {name, runtime->namespace_name};
    return {name, definition.category};
}

}  // namespace

ToolLocation resolve_tool_location(const code_mode::ApiFunctionDef& definition,
                                   std::string_view path) {
    if (auto located = from_folders(path)) return std::move(*located);
    return from_definition(definition);
}

}  // namespace vorn::engine
