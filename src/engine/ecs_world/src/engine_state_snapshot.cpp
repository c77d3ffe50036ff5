#include "vorn_engine/engine_state_snapshot.hpp"

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_scripting/edit_tracking.hpp>

#include <ecs/system.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vorn::engine {
namespace {

constexpr std::string_view kSystemPrefix = "system.schedule.";
constexpr std::size_t kTopSystems = 8;

std::mutex frame_ms_mutex;
std::optional<double> smoothed_frame_ms;
// The table the published summary source reads; the source follows the world that runs.
std::optional<SystemProfiler> summarized_profiler;

}  // namespace

mcp::PerfSummary summarize_systems(const std::vector<std::pair<std::string, ProfileStat>>& stats) {
    mcp::PerfSummary summary;
    std::vector<std::pair<std::string, double>> systems;
    for (const auto& [label, stat] : stats)
        if (label.rfind(kSystemPrefix, 0) == 0) {
            systems.emplace_back(label, static_cast<double>(stat.avg_ms));
            summary.systems_ms += stat.avg_ms;
        }
    std::stable_sort(systems.begin(), systems.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (systems.size() > kTopSystems) systems.resize(kTopSystems);
    for (auto& [label, avg] : systems)
        summary.top_systems.emplace_back(label.substr(kSystemPrefix.size()), avg);
    return summary;
}

double next_frame_ms(std::optional<double> previous, double frame_ms) {
    return previous ? std::fma(*previous, 0.9, frame_ms * 0.1) : frame_ms;
}

ecs::Entry publish_engine_state_snapshot_entry(std::string label) {
    return ecs::system(
        "publish_engine_state_snapshot",
        [label = std::move(label)](
            ecs::Res<SystemProfiler> profiler, ecs::Res<FrameTime> time,
            ecs::OptionalRes<WorldBinding> binding, ecs::OptionalRes<GameplayPaused> paused,
            ecs::OptionalRes<SceneLayers> layers, ecs::OptionalRes<EditorState> editor) {
            double start = engine_clock_ms();
            mcp::EngineStateSnapshot snapshot;
            snapshot.mode = scripting::current_engine_mode();
            if (snapshot.mode.empty()) snapshot.mode = "edit";
            snapshot.paused = static_cast<bool>(paused);
            snapshot.timeScale = time->time_scale;
            if (const SceneLayers* scene_layers = layers.get();
                scene_layers != nullptr && scene_layers->active)
                if (const SceneLayer* layer = scene_layers->find(*scene_layers->active)) {
                    snapshot.activeLayer = layer->name;
                    snapshot.activeScene = layer->scene.value_or(*scene_layers->active);
                }
            // The world's title lives in the script runtime's thread state; until that exists
            // the identity carries the guid alone.
            if (const WorldBinding* bound = binding.get())
                snapshot.world = mcp::WorldIdentity{bound->world_guid, {}};
            snapshot.gameplayReady = !snapshot.paused && materialization_gate_open();
            snapshot.agentGate = mcp::agent_mutation_gate();
            if (const EditorState* selection = editor.get())
                snapshot.selection = selection->selected_entity_id;
            mcp::publish_engine_state(std::move(snapshot));

            // The summary copies and sorts the whole timing table, so it is worked out when an
            // agent asks for it; each frame only moves the smoothed frame time on.
            bool source_due = false;
            {
                std::lock_guard lock(frame_ms_mutex);
                smoothed_frame_ms = next_frame_ms(smoothed_frame_ms,
                                                  static_cast<double>(time->frame_delta) * 1000.0);
                if (!summarized_profiler || !summarized_profiler->same_table(profiler.get())) {
                    summarized_profiler = profiler.get();
                    source_due = true;
                }
            }
            if (source_due)
                mcp::publish_perf_summary_source([table = profiler.get()] {
                    mcp::PerfSummary summary = summarize_systems(table.snapshot());
                    std::lock_guard lock(frame_ms_mutex);
                    summary.frame_ms = smoothed_frame_ms.value_or(0.0);
                    return summary;
                });
            warn_slow_system(profiler.get(), label, start);
        });
}

}  // namespace vorn::engine
