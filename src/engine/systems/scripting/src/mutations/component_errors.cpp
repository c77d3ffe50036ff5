// Script-reported component errors on an entity's ComponentErrors, shared by the immediate
// applier and the router's world commands. Records are keyed by the reporting instance.

#include <algorithm>

#include <vorn_components/component_errors.hpp>

#include "execution/applier_support.hpp"

namespace vorn::engine::detail {

namespace {

using components::scripting::ComponentErrorRecord;
using components::scripting::ComponentErrors;

constexpr std::uint8_t kEngineOrigin = 0;
constexpr std::uint8_t kScriptOrigin = 1;

}  // namespace

// Edits a copy and inserts it back, so an entity's first report also creates the component. Two
// script reports in a row from one instance leave only the second.
void report_component_error(ecs::World& world, ecs::Entity entity,
                            const scripting::ComponentErrorReport& command) {
    if (!world.contains(entity)) return;
    ComponentErrors errors;
    if (const auto* existing = world.get<ComponentErrors>(entity)) errors = *existing;
    auto& records = errors.by_component[command.instance_id];
    // Engine records of the same instance stay; only the earlier script report makes way.
    std::erase_if(records, [](const ComponentErrorRecord& r) { return r.origin == kScriptOrigin; });
    // Only the first detail line is kept, and an empty message is stored as "unknown error".
    records.push_back(ComponentErrorRecord{
        command.instance_id, command.message.empty() ? "unknown error" : command.message,
        command.details.empty() ? std::string() : command.details.front(), kScriptOrigin});
    (void)world.insert(entity, std::move(errors));
}

void clear_reported_component_errors(ecs::World& world, ecs::Entity entity,
                                     std::string_view instance_id) {
    if (!world.contains(entity)) return;
    auto* errors = world.get_mut<ComponentErrors>(entity);
    if (!errors) return;
    // A lookup with find, unlike operator[], adds no empty entry for an unknown instance.
    auto it = errors->by_component.find(std::string(instance_id));
    if (it == errors->by_component.end()) return;
    // Wider than the erase on report: a record of origin 2 would go here but outlast a new report.
    std::erase_if(it->second,
                  [](const ComponentErrorRecord& r) { return r.origin != kEngineOrigin; });
    // Emptied lists go first, so that the component itself can be removed once no instance has
    // records left.
    if (it->second.empty()) errors->by_component.erase(it);
    if (errors->by_component.empty()) world.remove<ComponentErrors>(entity);
}

}  // namespace vorn::engine::detail
