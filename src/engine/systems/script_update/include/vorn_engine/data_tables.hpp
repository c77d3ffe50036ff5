#pragma once
// The read-only tables the per-frame script update fills for the editor panels and debugging
// scripts: the profiling provider, the memory table and the physics table. Each table is a
// snapshot taken on the main thread; scripts read the latest one through their globals.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <vorn_scripting/script_value.hpp>

namespace ecs {
class World;
}

namespace vorn::engine {

struct PhysicsWorld;
struct Renderer;
class SystemProfiler;

// The animation asset cache as the memory table reports it.
struct AssetCacheFigures {
    std::uint64_t size_bytes = 0;
    std::uint64_t count = 0;
    std::uint64_t max_bytes = 0;
};

// What the memory table reads of the renderer.
struct RendererFigures {
    std::uint64_t texture_cache_entries = 0;
    std::uint64_t mesh_count = 0;
    std::uint64_t mesh_bytes = 0;  // the three GPU buffers of every resident mesh
    std::uint64_t instance_count = 0;
    std::uint64_t instance_buffer_bytes = 0;  // the six per-instance GPU buffers
    std::uint64_t texture_count = 0;
    std::uint64_t texture_bind_groups = 0;
    std::uint64_t viewport_width = 0;
    std::uint64_t viewport_height = 0;
    std::uint64_t shadow_map_size = 0;
    std::uint64_t offscreen_targets = 0;
};
RendererFigures renderer_figures(const Renderer& renderer);

// {cpu = {asset_cache?, texture_cache?}, gpu = {...} or {} without a renderer, ecs =
// {entity_count}}.
scripting::ScriptValue memory_table(const std::optional<AssetCacheFigures>& asset_cache,
                                    const std::optional<RendererFigures>& renderer,
                                    std::size_t entity_count);
// {bodies = {total, dynamic, sleeping, static_kinematic}, colliders, contacts, joints, world =
// {gravity}}.
scripting::ScriptValue physics_table(const PhysicsWorld& physics);

// Every 30th call per counter rebuilds and publishes its table; the counters live in the
// world's EntityIdIndex, so a rebuilt world starts over. Without an EntityIdIndex nothing runs.
void refresh_memory_table(ecs::World& world, const std::optional<AssetCacheFigures>& asset_cache);
void refresh_physics_table(ecs::World& world);

// Stores the frame's delta for the profiling provider and installs the provider on the first
// call of the thread, or again when a world's wiring replaced the scripts' providers.
void refresh_profiling_provider(const SystemProfiler& profiler, float dt);

}  // namespace vorn::engine
