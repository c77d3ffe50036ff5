// The component table: switching a script component on or off at once, in the scripting
// context and in the entity's ScriptComponents list.

#include <fmt/format.h>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/world_access.hpp>

#include "execution/callback_guard.hpp"
#include "execution/world_support.hpp"

namespace vorn::engine {

namespace {

using components::scripting::ScriptComponents;

// Switches the instance in the runtime first and copies the flag into ScriptComponents afterwards,
// so a refused switch leaves the list unchanged. An entity with no ScriptComponents, or with no
// matching entry, still counts as success.
Result<void> set_enabled(ecs::World& world, std::string_view id, std::string_view type,
                         std::optional<std::string_view> instance_name, bool enabled) {
    auto* runtime = detail::runtime_of(world);
    std::optional<std::string> instance_id;
    // Without a runtime the id stays empty and the call ends in the not-found error below. Past
    // that check the runtime is therefore known to be non-null.
    if (runtime) instance_id = runtime->find_component_instance_id(id, type, instance_name);
    if (!instance_id)
        return make_error(
            fmt::format("component.setEnabled('{}') failed: not found on entity '{}'", type, id));
    if (!detail::context_runtime_of(world)) return make_error("No scripting context");
    {
        // A script calling in already runs with world access; an engine caller needs it for the
        // instance's onEnable / onDisable.
        std::optional<scripting::WorldAccessScope> access;
        // The enclosing block ends this scope right after the switch, on the error return too.
        if (!scripting::world_access_installed()) access.emplace(&world);
        if (auto set = runtime->set_instance_enabled(*instance_id, enabled); !set)
            return make_error(set.error());
    }
    // Looked up only after the switch, since onEnable or onDisable may have changed the world.
    auto entity = find_entity_by_id(world, id);
    if (!entity) return make_error(fmt::format("setEnabled failed: entity '{}' not found", id));
    if (auto* components = world.get_mut<ScriptComponents>(*entity)) {
        // The stored type is the resolved module path; a short name matches no entry.
        for (auto& entry : components->instances) {
            if (entry.type_name != type) continue;
            // Without a name the first entry of the type is taken. With the name "right", an entry
            // named "left" and an unnamed one are both passed over.
            if (instance_name && entry.instance_name != std::optional<std::string>(*instance_name))
                continue;
            entry.enabled = enabled;
            break;
        }
    }
    return {};
}

}  // namespace

// The table keeps the bare context pointer without owning it, so the context has to outlive the
// table's use.
scripting::ComponentCallbackTable component_callback_table(CallbackContext* context) {
    scripting::ComponentCallbackTable table;
    table.set_enabled = [](void* ctx, std::string_view id, std::string_view type,
                           std::optional<std::string_view> instance_name,
                           bool enabled) -> Result<void> {
        // guarded_slot returns a fallback fixed beforehand, which could not carry the failure's
        // text; this slot repeats its checks so that the caller gets the message as an error.
        constexpr std::string_view kSlot = "vtable_component_set_enabled";
        auto* record = static_cast<CallbackContext*>(ctx);
        if (!record || !record->world) {
            detail::report_null_context(kSlot);
            return make_error("null vtable context");
        }
        // Exceptions from the lookup, the runtime or the hooks end here as error results and do
        // not leave the slot.
        try {
            return set_enabled(*record->world, id, type, instance_name, enabled);
        } catch (const std::exception& failure) {
            detail::report_caught_failure(kSlot, failure.what());
            return make_error(
                fmt::format("[VTABLE] panic caught in {}: {}", kSlot, failure.what()));
        } catch (...) {
            detail::report_caught_failure(kSlot, "unknown panic payload");
            return make_error(
                fmt::format("[VTABLE] panic caught in {}: unknown panic payload", kSlot));
        }
    };
    table.context = context;
    return table;
}

}  // namespace vorn::engine
