#include "vorn_engine/frame_render.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <fmt/format.h>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>

#include <algorithm>
#include <string>

namespace vorn::engine {
namespace {

constexpr const char* kNoVolumeReadback =
    "the renderer cannot read volume textures back on this device";

// The read-back key a compute command carries, when it carries one.
const std::string* readback_key(const scripting::ComputeCommand& command) {
    if (command.op != "readTexture3D") return nullptr;
    const auto* opts = command.opts.as_object();
    if (opts == nullptr) return nullptr;
    auto key = opts->find("key");
    return key == opts->end() ? nullptr : key->second.as_string();
}

// The script work the renderer cannot carry out yet, taken and dropped.
FrameRenderTake drain_script_queues() {
    FrameRenderTake took;
    const auto compute = scripting::take_compute_commands();
    took.compute = compute.size();
    for (const auto& command : compute) {
        if (const std::string* key = readback_key(command)) {
            scripting::fail_readback(*key, kNoVolumeReadback);
            ++took.failed_readbacks;
        }
    }
    took.environment = scripting::take_environment_commands().size();
    took.postprocess = scripting::take_postprocess_commands().size();
    took.material = scripting::take_material_gpu_commands().size();
    took.shader = scripting::take_shader_commands().size();
    if (took.total() > 0)
        VORN_DEBUG(
            "[render] dropped {} script render commands the device cannot carry out (compute {}, "
            "environment {}, "
            "postprocess {}, material {}, shader {})",
            took.total(), took.compute, took.environment, took.postprocess, took.material,
            took.shader);
    return took;
}

// The engine's own shaders join a world's registry before its first drawn frame.
void ensure_builtin_shaders(ecs::World& world) {
    const auto* shaders = world.resource<ShaderRegistry>();
    if (shaders == nullptr) return;
    const ShaderRecord* standard = shader_map_get_by_name(*shaders, "standard");
    if (standard == nullptr || !standard->is_builtin)
        register_builtin_shaders(*world.resource_mut<ShaderRegistry>());
}

// Materials are prepared when one carries a structural change; that run also takes the
// value changes of the others.
void prepare_materials(ecs::World& world, Renderer& renderer) {
    RendererState& state = *renderer.state;
    const auto* materials = world.resource<MaterialRegistry>();
    if (materials == nullptr || world.resource<ShaderRegistry>() == nullptr) return;
    const bool dirty = std::any_of(materials->materials().begin(), materials->materials().end(),
                                   [](const auto& entry) { return entry.second.structure_dirty; });
    if (!dirty) return;
    auto* textures = world.resource_mut<TextureCacheResource>();
    prepare_dirty_materials(
        state, renderer_scene_passes(state), *world.resource_mut<ShaderRegistry>(),
        *world.resource_mut<MaterialRegistry>(), textures != nullptr ? &textures->cache : nullptr,
        &renderer.compute_buffers);
}

// What the scripts read back about the frame: shadow memory by light kind, the draws, the
// ray-tracing path.
void publish_frame_report(const Renderer& renderer, const FrameStats* stats) {
    const RendererState& state = *renderer.state;
    scripting::RenderingReport report;
    report.max_anisotropy = static_cast<int>(renderer.max_anisotropy);
    report.hardware_ray_query = false;  // the compute path
    report.shadow_directional = static_cast<double>(state.shadow_resolution) *
                                state.shadow_resolution * state.shadow_cascade_count * 4.0;
    report.shadow_spot = 33554432.0;
    report.shadow_point = 25165824.0;
    if (stats != nullptr) {
        report.draws = stats->draw_calls;
        report.instances = stats->instances;
    }
    scripting::publish_rendering_report(std::move(report));
}

}  // namespace

std::optional<std::string> sky_material(const ecs::World& world) {
    const auto* sky = world.resource<SkySettings>();
    if (sky == nullptr || sky->sky_type == SkyType::None) return std::nullopt;
    const std::string& name = sky->material_name;
    if (name.empty() || name == "none") return std::nullopt;
    if (const auto* materials = world.resource<MaterialRegistry>())
        if (auto key = materials->resolve_name(name)) return key;
    return name;
}

std::optional<std::string> RenderErrorReporter::failed(const std::string& error,
                                                       Clock::time_point now) {
    failing_ = true;
    ++unreported_;
    if (last_report_ && now - *last_report_ < kInterval) return std::nullopt;
    std::string line = fmt::format("Render error (x{} since last report): {}", unreported_, error);
    VORN_ERROR("{}", line);
    unreported_ = 0;
    last_report_ = now;
    return line;
}

std::optional<std::string> RenderErrorReporter::succeeded() {
    if (!failing_) return std::nullopt;
    std::string line = fmt::format("Render recovered; {} error(s) went unreported", unreported_);
    VORN_WARN("{}", line);
    failing_ = false;
    unreported_ = 0;
    last_report_.reset();
    return line;
}

FrameRenderTake render_frame(ecs::World& world) {
    extract_render_scene(world);
    const auto* resource = world.resource<RendererResource>();
    std::shared_ptr<Renderer> renderer =
        resource != nullptr && resource->renderer && resource->renderer->state ? resource->renderer
                                                                               : nullptr;
    if (renderer != nullptr) {
        ensure_builtin_shaders(world);
        prepare_materials(world, *renderer);
    }
    FrameRenderTake took = drain_script_queues();
    // This frame's script passes are read by its render; the next frame brings its own.
    auto empty_passes = [&] {
        if (const auto* passes = world.resource<RenderPassQueue>();
            passes != nullptr && !passes->passes.empty())
            world.resource_mut<RenderPassQueue>()->passes.clear();
    };
    if (renderer == nullptr) {
        empty_passes();
        return took;
    }

    static const RenderScene kEmptyScene;
    const auto* scene = world.resource<RenderScene>();
    FrameRenderParams params;
    if (const auto* given = world.resource<FrameRenderParams>()) params = *given;
    FrameSources sources;
    sources.shaders = world.resource<ShaderRegistry>();
    sources.materials = world.resource<MaterialRegistry>();
    sources.sky_material = sky_material(world);
    const scripting::RenderingSettings switches = scripting::rendering_settings();
    sources.shadows = switches.shadows;
    sources.depth_prepass = switches.depth_prepass;
    sources.targets = world.resource_mut<TextureCacheResource>();
    sources.retargeted = world.resource_mut<MaterialRegistry>();
    if (const auto* viewport = world.resource<GameViewportTarget>();
        viewport != nullptr && viewport->enabled) {
        const auto& target = viewport->pair[viewport->current == 0 ? 1 : 0];
        sources.target = target.texture;
        sources.target_view = target.view;
    }
    auto drawn = renderer_frame(*renderer, scene ? *scene : kEmptyScene, params,
                                world.resource<SystemProfiler>(), sources);

    publish_frame_report(*renderer, drawn ? &*drawn : nullptr);

    if (!world.contains_resource<RenderErrorReporter>())
        world.insert_resource(RenderErrorReporter{});
    if (!drawn) {
        // While the window keeps failing validation the device state is the one report.
        if (!device_error_latched())
            world.resource_mut<RenderErrorReporter>()->failed(drawn.error(),
                                                              RenderErrorReporter::Clock::now());
    } else if (world.resource<RenderErrorReporter>()->failing()) {
        world.resource_mut<RenderErrorReporter>()->succeeded();
    }
    empty_passes();
    return took;
}

}  // namespace vorn::engine
