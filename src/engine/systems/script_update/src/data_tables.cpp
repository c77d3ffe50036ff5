/*
 * Builds the memory and physics figures that scripts read as tables, and gives the script layer a
 * callback that yields a profiling snapshot. The refresh functions take their inputs from world
 * resources, turn them into a ScriptValue tree and publish it. Their frame counters live in the
 * world's EntityIdIndex, so a world without that resource publishes neither table. Profiling works
 * the other way round: the snapshot is built when the callback runs, from thread-local state that
 * refresh_profiling_provider has left behind.
 */
#include "vorn_engine/data_tables.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::engine {

namespace {

using scripting::ScriptArray;
using scripting::ScriptObject;
using scripting::ScriptValue;

// Both tables are rebuilt on this frame of their counter and then every this many frames.
constexpr std::uint32_t kTableRefreshFrames = 30;

// Script numbers are doubles, so counts are exact up to 2^53 and rounded beyond it.
ScriptValue count(std::uint64_t value) {
    return ScriptValue(static_cast<double>(value));
}
// NaN and infinity become a default ScriptValue, so no non-finite number reaches a script.
ScriptValue finite(float value) {
    return std::isfinite(value) ? ScriptValue(static_cast<double>(value)) : ScriptValue();
}

// Counts up; true (and back to 0) on every 30th call.
bool frame_due(std::uint32_t& frames) {
    if (++frames < kTableRefreshFrames) return false;
    frames = 0;
    return true;
}

// The frame time is rewritten on each refresh; the other two fields change only when the provider
// is installed.
struct ProfilingProviderState {
    bool installed = false;
    std::optional<SystemProfiler> profiler;
    float dt = 0;
};
thread_local ProfilingProviderState t_profiling;

ScriptValue profiling_snapshot() {
    // The profiler kept at installation wins, and the shared slot is the fallback. With neither,
    // the script gets an empty object, so it can still index the result.
    std::optional<SystemProfiler> handle =
        t_profiling.profiler ? t_profiling.profiler : profiler_in_slot();
    if (!handle) return ScriptValue(ScriptObject{});
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value, which is tested next.
    auto parsed =
        nlohmann::json::parse(build_perf_snapshot(*handle, t_profiling.dt), nullptr, false);
    if (parsed.is_discarded()) return ScriptValue(ScriptObject{});
    return scripting::script_value_from_json(vorn::reflect::JsonValue(std::move(parsed)));
}

}  // namespace

RendererFigures renderer_figures(const Renderer& renderer) {
    RendererFigures figures;
    // The software device creates no GPU meshes, instances or textures; their counts stay 0
    // until the renderer keeps such objects.
    figures.viewport_width = renderer.target.width;
    figures.viewport_height = renderer.target.height;
    figures.shadow_map_size = renderer.shadow_map_size;
    return figures;
}

// An absent input leaves its keys out: without a renderer, gpu is an empty object. The cpu, gpu
// and ecs keys themselves are present in either case.
ScriptValue memory_table(const std::optional<AssetCacheFigures>& asset_cache,
                         const std::optional<RendererFigures>& renderer, std::size_t entity_count) {
    ScriptObject cpu, gpu;
    if (asset_cache)
        cpu["asset_cache"] =
            ScriptValue(ScriptObject{{"size_bytes", count(asset_cache->size_bytes)},
                                     {"count", count(asset_cache->count)},
                                     {"max_bytes", count(asset_cache->max_bytes)}});
    if (renderer) {
        const RendererFigures& r = *renderer;
        cpu["texture_cache"] = ScriptValue(ScriptObject{{"count", count(r.texture_cache_entries)}});
        gpu["meshes"] = ScriptValue(
            ScriptObject{{"count", count(r.mesh_count)}, {"total_bytes", count(r.mesh_bytes)}});
        gpu["instances"] = ScriptValue(ScriptObject{
            {"count", count(r.instance_count)}, {"buffers_bytes", count(r.instance_buffer_bytes)}});
        gpu["textures"] = ScriptValue(ScriptObject{{"count", count(r.texture_count)},
                                                   {"bind_groups", count(r.texture_bind_groups)}});
        // Colour plus depth at 8 bytes a pixel, the shadow map at 4.
        const std::uint64_t target_bytes =
            r.viewport_width * r.viewport_height * 8 + r.shadow_map_size * r.shadow_map_size * 4;
        // A 1920x1080 viewport with a 2048 shadow map gives 2073600 * 8 + 4194304 * 4 = 33366016
        // bytes.
        gpu["render_targets"] = ScriptValue(ScriptObject{
            {"total_bytes", count(target_bytes)},
            {"viewport",
             ScriptValue(ScriptArray{count(r.viewport_width), count(r.viewport_height)})},
            {"shadow_map_size", count(r.shadow_map_size)},
            {"offscreen_count", count(r.offscreen_targets)}});
    }
    return ScriptValue(
        ScriptObject{{"cpu", ScriptValue(std::move(cpu))},
                     {"gpu", ScriptValue(std::move(gpu))},
                     {"ecs", ScriptValue(ScriptObject{{"entity_count", count(entity_count)}})}});
}

ScriptValue physics_table(const PhysicsWorld& physics) {
    const auto bodies = physics.bodies();
    // A body whose sleeping state is unknown counts as awake. A sleeping kinematic body appears
    // both under sleeping and under static_kinematic.
    std::uint64_t dynamic = 0, sleeping = 0;
    for (const auto& body : bodies)
        if (physics.body_type(body) == RigidBodyType::Dynamic) ++dynamic;
    // The engine parks fixed bodies in its sleeping state; they never move, so they do not count
    // as sleeping bodies.
    for (const auto& body : bodies)
        if (physics.body_type(body) != RigidBodyType::Fixed &&
            physics.is_sleeping(body).value_or(false))
            ++sleeping;
    // static_kinematic is the remainder: 10 bodies with 6 dynamic ones give 4. The comparison
    // there keeps the unsigned subtraction from wrapping.
    const std::uint64_t total = bodies.size();
    return ScriptValue(ScriptObject{
        {"bodies", ScriptValue(ScriptObject{
                       {"total", count(total)},
                       {"dynamic", count(dynamic)},
                       {"sleeping", count(sleeping)},
                       {"static_kinematic", count(total > dynamic ? total - dynamic : 0)}})},
        {"colliders", ScriptValue(ScriptObject{{"total", count(physics.colliders().size())}})},
        {"contacts",
         ScriptValue(ScriptObject{{"pair_count", count(physics.contact_pair_count())}})},
        {"joints", ScriptValue(ScriptObject{{"count", count(physics.joint_count())}})},
        {"world", ScriptValue(ScriptObject{
                      {"gravity", ScriptValue(ScriptArray{finite(physics.gravity[0]),
                                                          finite(physics.gravity[1]),
                                                          finite(physics.gravity[2])})}})},
    });
}

// The frame counter is tested before the figures are gathered, so the frames in between cost only
// an increment. The null test must stay first, as the counter lives in the index.
void refresh_memory_table(ecs::World& world, const std::optional<AssetCacheFigures>& asset_cache) {
    auto* index = world.resource_mut<EntityIdIndex>();
    if (index == nullptr || !frame_due(index->memory_frames)) return;
    std::optional<RendererFigures> renderer;
    if (const auto* resource = world.resource<RendererResource>(); resource && resource->renderer)
        renderer = renderer_figures(*resource->renderer);
    // The entity count is the number of indexed ids, not of all entities in the world.
    publish_memory_table(memory_table(asset_cache, renderer, index->entity_to_id.size()));
}

void refresh_physics_table(ecs::World& world) {
    auto* index = world.resource_mut<EntityIdIndex>();
    // The counter restarts before the physics resource is looked up, so a world without one waits
    // another 30 calls for the next try.
    if (index == nullptr || !frame_due(index->physics_frames)) return;
    if (const auto* physics = world.resource<PhysicsWorld>())
        publish_physics_table(physics_table(*physics));
}

// The frame time is stored ahead of the early return so that a snapshot uses the latest one.
// Installation is skipped only when this thread has done it and the script layer still holds a
// provider; if the provider is gone, it is installed again.
void refresh_profiling_provider(const SystemProfiler& profiler, float dt) {
    t_profiling.dt = dt;
    if (t_profiling.installed && scripting::profiling_provider_installed()) return;
    t_profiling.installed = true;
    t_profiling.profiler = profiler;
    // State and slot are filled before the provider goes in, so a snapshot taken straight
    // afterwards finds a profiler.
    set_profiler_slot(profiler);
    scripting::install_profiling_provider(profiling_snapshot);
}

}  // namespace vorn::engine
