// Debug visualizations: a setup script run once, the entities it spawned, and their
// clearing.

#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <vorn_engine/engine_services.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/world_access.hpp>

#include "mutations/appliers.hpp"
#include "mutations/router_context.hpp"
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/visualization.hpp>

namespace vorn::engine {

namespace {

using router::PassState;
using router::RouterRun;

// Process-wide so that ids stay unique across world reloads.
std::atomic<std::uint64_t> visualization_counter{0};

// Gives the log text for an optional duration: an empty one reads "None", 5 reads "Some(5.0)" and
// 2.5 reads "Some(2.5)".
std::string duration_text(const std::optional<float>& duration) {
    if (!duration) return "None";
    const float seconds = *duration;
    // Whole seconds keep their ".0", as in "Some(5.0)".
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15f)
        return fmt::format("Some({:.1f})", seconds);
    // Fractions, infinities, NaN and magnitudes from 1e15 up land here, in the formatter's default
    // form.
    return fmt::format("Some({})", seconds);
}

// Sends each id through the ordinary entity despawn applier. Its result is ignored, so one id that
// is not applied does not stop the rest.
void despawn_all(MutationContext& ctx, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        sc::EntityDespawn despawn{id};
        (void)apply_mutation(ctx, despawn);
    }
}

}  // namespace

// Files the record first, then runs the setup script and requeues the commands it captured. A
// direct context is turned away before the run and pass pointers are dereferenced.
bool apply_mutation(MutationContext& ctx, sc::TriggerVisualization& c) {
    if (ctx.direct()) return false;
    auto& run = *ctx.run;
    auto& pass = *ctx.pass;
    const std::string id = "viz_" + std::to_string(++visualization_counter);
    if (!run.world.resource<VisualizationRegistry>())
        run.world.insert_resource(VisualizationRegistry{});
    {
        // This pointer's scope ends before the script runs, so it cannot be used afterwards by
        // mistake.
        auto* registry = run.world.resource_mut<VisualizationRegistry>();
        VisualizationRecord record;
        record.tool_name = c.tool_name;
        record.update_source = c.update_source;
        record.duration = c.duration;
        registry->entries[id] = std::move(record);
        // Names the visualization being set up for as long as its script runs; it is reset once
        // the captured commands are handled.
        registry->current = id;
    }
    VORN_INFO("[viz] starting visualization '{}' for tool '{}' (duration: {})", id, c.tool_name,
              duration_text(c.duration));
    sc::CapturedExec outcome;
    // An empty source is no error: the record stays, with no entities from a setup script.
    if (!c.source.empty()) {
        if (run.runtime && run.runtime->has_context()) {
            std::optional<scripting::WorldAccessScope> access;
            // Opens world access only when none is installed yet. The optional keeps the scope
            // alive until the captured run has returned.
            if (!scripting::world_access_installed()) access.emplace(&run.world);
            outcome = run.runtime->exec_captured(c.source, {});
        } else {
            outcome.error = "No active context";
        }
    }
    if (outcome.error) VORN_ERROR("[viz] start source error for '{}': {}", id, *outcome.error);
    // The setup ran script code: look the registry up again rather than trust the pointer.
    auto* registry = run.world.resource_mut<VisualizationRegistry>();
    // Commands captured before a script error are still handled. A spawn without an id is requeued
    // too, but is not recorded, so a later clear will not despawn it. The id is copied before the
    // command is moved away.
    for (auto& command : outcome.captured) {
        if (const auto* spawn = command.as<sc::EntitySpawn>(); spawn && spawn->id && registry) {
            if (auto it = registry->entries.find(id); it != registry->entries.end())
                it->second.entity_ids.push_back(*spawn->id);
        }
        router::requeue_mutation(pass, std::move(command));
    }
    if (registry) registry->current.reset();
    return true;
}

// Adds the entity to the first record found with this tool name, then stops. With no registry or
// no match the command still counts as applied.
bool apply_mutation(MutationContext& ctx, sc::VisualizationTrack& c) {
    if (ctx.direct()) return false;
    auto* registry = ctx.world.resource_mut<VisualizationRegistry>();
    if (!registry) return true;
    for (auto& [id, record] : registry->entries) {
        if (record.tool_name != c.tool_name) continue;
        record.entity_ids.push_back(c.entity_id);
        break;
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::VisualizationClear& c) {
    if (ctx.direct()) return false;
    std::vector<std::string> ids;
    if (auto* registry = ctx.world.resource_mut<VisualizationRegistry>()) {
        // The ids are moved out before the erase destroys their record. An unknown id leaves the
        // list empty, so the log reports 0 entities and nothing is despawned.
        if (auto it = registry->entries.find(c.id); it != registry->entries.end()) {
            ids = std::move(it->second.entity_ids);
            registry->entries.erase(it);
        }
    }
    VORN_INFO("[viz] clearing visualization '{}', despawning {} entities", c.id, ids.size());
    despawn_all(ctx, ids);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::VisualizationClearAll&) {
    if (ctx.direct()) return false;
    std::vector<std::string> ids;
    if (auto* registry = ctx.world.resource_mut<VisualizationRegistry>()) {
        // Gathers the ids of all records into one list before the registry is emptied, since the
        // despawns need them afterwards.
        for (auto& [id, record] : registry->entries)
            ids.insert(ids.end(), record.entity_ids.begin(), record.entity_ids.end());
        registry->entries.clear();
    }
    VORN_INFO("[viz] clearing all visualizations, despawning {} entities", ids.size());
    despawn_all(ctx, ids);
    return true;
}

}  // namespace vorn::engine
