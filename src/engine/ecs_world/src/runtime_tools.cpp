#include "vorn_engine/runtime_tools.hpp"

#include "vorn_engine/agent_tools.hpp"
#include "vorn_engine/script_update.hpp"

#include <ecs/world.hpp>

namespace vorn::engine {
namespace {

// The world's contexts read the catalogue text when they are made; the module list stays as
// it was at construction.
void store_catalogue(ecs::World& world, std::optional<CatalogueText> changed) {
    if (!changed) return;
    if (auto* data = world.resource_mut<CodeModeData>())
        data->api_spec = std::move(changed->api_spec);
}

SharedToolboxRegistry registry_of(const ecs::World& world) {
    const auto* resource = world.resource<ToolboxRegistryResource>();
    return resource ? resource->registry : nullptr;
}

}  // namespace

void apply_runtime_tool_registration(ecs::World& world, std::string_view definition_json) {
    store_catalogue(world, register_runtime_tool(registry_of(world), definition_json));
}

void apply_runtime_tool_removal(ecs::World& world, std::string_view name) {
    store_catalogue(world, unregister_runtime_tool(registry_of(world), name));
}

}  // namespace vorn::engine
