// The render-flag pseudo components. Scripts switch mesh rendering, shadows and textures by
// adding a component of that name, though no such component type exists; any other name that
// reaches here is a script's mistake and is reported where its author looks.

#include <fmt/format.h>
#include <vorn_engine/mutation_helpers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/task_scheduler_log.hpp>

#include "mutations/router_context.hpp"

namespace vorn::engine::router {

namespace {

constexpr std::string_view kRenderFlagComponents[] = {"MeshRenderingEnabled", "ShadowsEnabled",
                                                      "TexturesEnabled"};

}  // namespace

void apply_render_flag_component(RouterRun& run, PassState& pass, std::string_view entity_id,
                                 std::string_view type,
                                 const std::optional<vorn::reflect::JsonValue>& data) {
    for (std::size_t flag = 0; flag < std::size(kRenderFlagComponents); ++flag) {
        if (type != kRenderFlagComponents[flag]) continue;
        run.render_flags[flag] = data ? json_enabled_flag(*data) : true;
        return;
    }
    if (!resolve_entity_by_id(run, pass, entity_id)) {
        VORN_WARN("[process_script_mutations_router] entity.component.add: entity not found: {}",
                  entity_id);
        return;
    }
    VORN_ERROR(
        "[component_add] ERROR: '{}' is not a registered component type. List available components "
        "with "
        "asset.list(\"component\"). Entity: '{}'",
        type, entity_id);
    (void)scripting::emit_script_log(
        run.host, "error",
        fmt::format("component.add('{}') failed: '{}' is not a registered component type", type,
                    type),
        std::nullopt, std::string(entity_id));
}

}  // namespace vorn::engine::router
