#include "vorn_engine/runtime_view_entries.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_scripting/component_registry.hpp>

#include <nlohmann/json.hpp>

#include <charconv>

namespace vorn::engine {

ComponentRegistryEntries::ComponentRegistryEntries(const scripting::ComponentRegistry& registry)
    : registry_(&registry) {}

std::optional<ComponentViewEntry> ComponentRegistryEntries::next() {
    const auto& types = registry_->types;
    auto it = started_ ? types.upper_bound(last_) : types.begin();
    if (it == types.end()) return std::nullopt;
    started_ = true;
    last_ = it->first;
    return ComponentViewEntry{it->first, it->second.source, it->second.module_path, std::nullopt,
                              it->second.builtin};
}

ShaderRegistryEntries::ShaderRegistryEntries(const ShaderRegistry& registry,
                                             std::vector<std::string> names)
    : registry_(&registry), names_(std::move(names)) {}

std::optional<NamedViewText> ShaderRegistryEntries::next() {
    while (at_ < names_.size()) {
        const std::string& name = names_[at_++];
        auto it = registry_->shaders.find(name);
        if (it != registry_->shaders.end()) return NamedViewText{name, it->second.source};
    }
    return std::nullopt;
}

MaterialRegistryEntries::MaterialRegistryEntries(const MaterialRegistry& registry,
                                                 std::vector<std::string> names)
    : registry_(&registry), names_(std::move(names)) {}

std::optional<NamedViewText> MaterialRegistryEntries::next() {
    while (at_ < names_.size()) {
        const std::string& name = names_[at_++];
        if (const MaterialDefinition* material = registry_->get(name))
            return NamedViewText{name, material_view_text(*material)};
    }
    return std::nullopt;
}

LoadedMeshSummaries::LoadedMeshSummaries(const LoadedModelPrimitives& models)
    : models_(&models), at_(models.begin()) {}

std::optional<NamedViewText> LoadedMeshSummaries::next() {
    if (at_ == models_->end()) return std::nullopt;
    NamedViewText entry{at_->first, mesh_summary_text(at_->first, at_->second)};
    ++at_;
    return entry;
}

std::string material_view_text(const MaterialDefinition& material) {
    // The names themselves go between quotes as they are; the property names are escaped as
    // JSON strings, and a name that is not UTF-8 has its bad bytes replaced rather than
    // failing the whole view.
    std::string properties = "[";
    bool first = true;
    for (const auto& [name, value] : material.properties) {
        (void)value;
        if (!first) properties += ", ";
        first = false;
        properties +=
            nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    properties += "]";
    return "name: \"" + material.name + "\"\nshader: \"" + material.shader +
           "\"\nproperties: " + properties + "\n";
}

std::string mesh_summary_text(std::string_view id, const std::vector<PrimitiveCounts>& primitives) {
    std::uint64_t vertices = 0;
    std::uint64_t indices = 0;
    for (const auto& primitive : primitives) {
        vertices += primitive.vertex_count;
        indices += primitive.index_count;
    }
    return "mesh_id: " + std::string(id) + "\nprimitives: " + std::to_string(primitives.size()) +
           "\nvertices: " + std::to_string(vertices) + "\nindices: " + std::to_string(indices) +
           "\n";
}

std::string peer_line(std::uint64_t id, std::string_view name, float latency_ms,
                      std::optional<std::uint64_t> local_id) {
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, latency_ms);
    std::string latency(buffer, written.ptr);
    std::string line = "peer_" + std::to_string(id) + ": " + std::string(name);
    if (local_id && *local_id == id) line += " (local)";
    return line + " (latency: " + latency + "ms)\n";
}

}  // namespace vorn::engine
