#include "vorn_scripting/component_instances_setup.hpp"

#include "vorn_log/log.hpp"
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/world_context.hpp"

namespace vorn::scripting {

std::size_t dispatch_asset_reload(WorldScriptingContext& context,
                                  const std::vector<TrackedAssetRef>& request) {
    std::size_t invoked = 0;
    for (const TrackedAssetRef& holder : request) {
        const ComponentInstanceRecord* record =
            find_instance_record(context.instances.records, holder.instance_id);
        if (record == nullptr || !record->has_on_asset_reload) continue;
        // The hook may add instances, which moves the records: copy what the call needs.
        const std::int32_t env_ref = record->env_ref;
        std::optional<InstanceContext> instance;
        if (record->entity_id) instance = InstanceContext{holder.instance_id, *record->entity_id};
        auto called = call_instance_hook(context, env_ref, "onAssetReload",
                                         {ScriptValue(holder.field)}, instance);
        if (!called)
            VORN_ERROR("[onAssetReload] '{}' field '{}' callback error: {}", holder.instance_id,
                       holder.field, called.error());
        ++invoked;
    }
    return invoked;
}

}  // namespace vorn::scripting
