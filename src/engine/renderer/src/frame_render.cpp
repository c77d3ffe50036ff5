#include "vorn_engine/frame_render.hpp"

#include "compute_dispatch_internal.hpp"
#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/compute_compile.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/post_process_texture.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/script_materials.hpp"
#include "vorn_engine/script_shaders.hpp"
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
#include <vorn_scripting/script_value_field.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace vorn::engine {
namespace {

constexpr const char* kNoVolumeReadback =
    "the renderer cannot read volume textures back on this device";

// The read-back key a compute command carries, when it carries one.
const std::string* readback_key(const scripting::ComputeCommand& command) {
    if (!command.op.starts_with("read")) return nullptr;
    const auto* opts = command.opts.as_object();
    if (opts == nullptr) return nullptr;
    auto key = opts->find("key");
    return key == opts->end() ? nullptr : key->second.as_string();
}

std::string text_field(const scripting::ScriptValue& opts, const char* name,
                       const char* otherwise = "") {
    const auto* value = scripting::object_field(opts, name);
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr ? *text : otherwise;
}
// A count: whole, at least 0, saturating at the 32-bit range; 0 for anything else.
std::uint32_t count_of(const scripting::ScriptValue* value) {
    const double* number = value != nullptr ? value->as_number() : nullptr;
    if (number == nullptr || !(*number >= 0)) return 0;
    return *number >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*number);
}
std::uint32_t count_field(const scripting::ScriptValue& opts, const char* name) {
    return count_of(scripting::object_field(opts, name));
}
bool flag_field(const scripting::ScriptValue& opts, const char* name, bool otherwise) {
    const auto* value = scripting::object_field(opts, name);
    const bool* flag = value != nullptr ? value->as_bool() : nullptr;
    return flag != nullptr ? *flag : otherwise;
}

// Round to nearest even; out-of-range values become infinity, NaN stays NaN.
std::uint16_t float_to_half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) return sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u);
    const int unbiased = static_cast<int>(exponent) - 127;
    if (unbiased > 15) return sign | 0x7C00u;
    if (unbiased >= -14) {
        std::uint32_t half = (std::uint32_t(unbiased + 15) << 10) | (mantissa >> 13);
        const std::uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    if (unbiased < -25) return sign;
    mantissa |= 0x800000u;
    const int shift = -unbiased - 1;  // 14..24
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// Floats packed into the texel bytes of a format; none for an unknown format.
std::optional<std::vector<std::uint8_t>> pack_floats(const scripting::ScriptValue& floats,
                                                     const std::string& format_name) {
    auto format = parse_gpu_texture_format(format_name);
    if (!format) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const auto* list = floats.as_array();
    if (list == nullptr) return bytes;
    for (const auto& item : *list) {
        const double* number = item.as_number();
        const float value = number != nullptr ? static_cast<float>(*number) : 0.0f;
        switch (*format) {
            case GpuTextureFormat::R8Unorm:
            case GpuTextureFormat::Rgba8Unorm: {
                const float unit = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
                bytes.push_back(static_cast<std::uint8_t>(std::lround(unit * 255.0f)));
                break;
            }
            case GpuTextureFormat::R16Float:
            case GpuTextureFormat::Rgba16Float: {
                const std::uint16_t half = float_to_half(value);
                bytes.push_back(static_cast<std::uint8_t>(half & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(half >> 8));
                break;
            }
            default: {
                std::uint8_t raw[4];
                std::memcpy(raw, &value, 4);
                bytes.insert(bytes.end(), raw, raw + 4);
            }
        }
    }
    return bytes;
}

std::vector<std::uint8_t> byte_list(const scripting::ScriptValue& value) {
    std::vector<std::uint8_t> bytes;
    if (const auto* list = value.as_array())
        for (const auto& item : *list)
            bytes.push_back(
                static_cast<std::uint8_t>(std::min<std::uint32_t>(count_of(&item), 255)));
    return bytes;
}

std::array<std::uint32_t, 3> workgroup_counts(const scripting::ScriptValue& opts) {
    std::array<std::uint32_t, 3> counts{1, 1, 1};
    const auto* value = scripting::object_field(opts, "workgroups");
    if (value == nullptr) return counts;
    if (value->as_number() != nullptr) {
        counts[0] = count_of(value);
        return counts;
    }
    if (const auto* list = value->as_array())
        for (std::size_t i = 0; i < list->size() && i < 3; ++i)
            counts[i] = count_of(&(*list)[i]);
    return counts;
}

std::vector<gpu_texture_command::DispatchResource> dispatch_resources(
    const scripting::ScriptValue& opts) {
    std::vector<gpu_texture_command::DispatchResource> resources;
    const auto* value = scripting::object_field(opts, "resources");
    const auto* list = value != nullptr ? value->as_array() : nullptr;
    if (list == nullptr) return resources;
    for (const auto& entry : *list) {
        gpu_texture_command::DispatchResource resource;
        if (const auto* pair = entry.as_array()) {
            if (!pair->empty() && (*pair)[0].as_string()) resource.kind = *(*pair)[0].as_string();
            if (pair->size() > 1 && (*pair)[1].as_string()) resource.name = *(*pair)[1].as_string();
        } else {
            resource.kind = text_field(entry, "kind");
            resource.name = text_field(entry, "name");
        }
        resources.push_back(std::move(resource));
    }
    return resources;
}

// A registration's `bindings`: each a `kind` with an optional `format` and `readOnly`.
std::vector<gpu_texture_command::BindingDeclaration> binding_declarations(
    const scripting::ScriptValue& opts) {
    std::vector<gpu_texture_command::BindingDeclaration> declarations;
    const auto* value = scripting::object_field(opts, "bindings");
    const auto* list = value != nullptr ? value->as_array() : nullptr;
    if (list == nullptr) return declarations;
    for (const auto& entry : *list)
        declarations.push_back({text_field(entry, "kind"), text_field(entry, "format"),
                                flag_field(entry, "readOnly", false)});
    return declarations;
}

}  // namespace

RendererSwitches renderer_switches(const scripting::RenderingSettings& settings) {
    auto finite_or_zero = [](double value) {
        return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
    };
    RendererSwitches switches;
    switches.gpu_culling = settings.culling_mode == "gpu";
    switches.shadows = settings.shadows;
    switches.deferred = settings.deferred;
    switches.transmission_shadows = settings.transmission_shadows;
    switches.occlusion_culling = settings.occlusion_culling;
    switches.oit = settings.oit;
    switches.raytrace = settings.raytrace;
    switches.projection_offset = {finite_or_zero(settings.projection_offset[0]),
                                  finite_or_zero(settings.projection_offset[1])};
    switches.min_screen_size = std::max(finite_or_zero(settings.min_screen_size), 0.0f);
    return switches;
}

std::optional<GpuTextureCommand> convert_script_texture_command(
    const scripting::ComputeCommand& command) {
    namespace cmd = gpu_texture_command;
    const std::string& op = command.op;
    const std::string& name = command.name;
    const auto& opts = command.opts;
    if (op == "createTexture3D")
        return cmd::CreateTexture3D{name,
                                    text_field(opts, "format", "rgba16f"),
                                    count_field(opts, "width"),
                                    count_field(opts, "height"),
                                    count_field(opts, "depth"),
                                    flag_field(opts, "storage", false)};
    if (op == "writeTexture3D") return cmd::WriteTexture3D{name, byte_list(opts)};
    if (op == "writeFloatsTexture3D") {
        const auto* floats = scripting::object_field(opts, "floats");
        auto bytes = pack_floats(floats ? *floats : scripting::ScriptValue(),
                                 text_field(opts, "format", "rgba16f"));
        if (!bytes) return std::nullopt;
        return cmd::WriteTexture3D{name, std::move(*bytes)};
    }
    if (op == "readTexture3D") {
        const std::string* key = readback_key(command);
        return cmd::ReadTexture3D{name, key != nullptr ? *key : std::string()};
    }
    if (op == "destroyTexture3D") return cmd::DestroyTexture3D{name};
    if (op == "createStorageTexture2D")
        return cmd::CreateStorageTarget{name, text_field(opts, "format", "rgba16f"),
                                        count_field(opts, "width"), count_field(opts, "height")};
    if (op == "destroyStorageTexture2D") return cmd::DestroyStorageTarget{name};
    if (op == "createTextureHistory")
        return cmd::CreateTextureHistory{name, text_field(opts, "format", "rgba16f"),
                                         count_field(opts, "width"), count_field(opts, "height")};
    if (op == "destroyTextureHistory") return cmd::DestroyTextureHistory{name};
    if (op == "createSampler") {
        bool linear = flag_field(opts, "filter", true);
        if (text_field(opts, "filter") == "nearest") linear = false;
        return cmd::CreateSampler{name, linear, flag_field(opts, "clamp", true)};
    }
    if (op == "destroySampler") return cmd::DestroySampler{name};
    if (op == "registerShaderEx")
        return cmd::RegisterShader{name, text_field(opts, "source"),
                                   text_field(opts, "entry", "main"), binding_declarations(opts)};
    if (op == "destroyShaderEx") return cmd::DestroyShader{name};
    if (op == "setParam") {
        const auto* value = scripting::object_field(opts, "value");
        const double* number = value != nullptr ? value->as_number() : nullptr;
        return cmd::SetShaderParam{name, text_field(opts, "prop"),
                                   number != nullptr ? *number : 0.0};
    }
    if (op == "dispatchEx")
        return cmd::Dispatch{name, dispatch_resources(opts), workgroup_counts(opts)};
    return std::nullopt;
}

std::optional<compute::ComputeCommand> convert_script_compute_command(
    const scripting::ComputeCommand& command) {
    const std::string& op = command.op;
    const auto& opts = command.opts;
    if (op == "registerShader") {
        // A handle without a source names an asset, which the scripts compile when asked.
        const auto* source = scripting::object_field(opts, "source");
        if (source == nullptr || source->as_string() == nullptr) return std::nullopt;
        compute::RegisterComputeShader shader{command.name, *source->as_string(),
                                              text_field(opts, "entryPoint", "main")};
        if (const auto* count = scripting::object_field(opts, "bindings");
            count != nullptr && count->as_number())
            shader.binding_count = count_of(count);
        if (const auto* list = scripting::object_field(opts, "readOnlyBindings"))
            if (const auto* items = list->as_array())
                for (const auto& item : *items)
                    shader.read_only_bindings.push_back(count_of(&item));
        return shader;
    }
    if (op == "dispatch") {
        compute::Dispatch dispatch{command.name, {}};
        if (const auto* list = scripting::object_field(opts, "buffers"))
            if (const auto* items = list->as_array())
                for (const auto& item : *items)
                    dispatch.buffers.push_back(item.as_string() ? *item.as_string() : "");
        const auto counts = workgroup_counts(opts);
        dispatch.x = counts[0], dispatch.y = counts[1], dispatch.z = counts[2];
        return dispatch;
    }
    if (op == "dispatchOnVertices") {
        compute::DispatchOnVertices over{command.name, text_field(opts, "model"), {}};
        if (const auto* list = scripting::object_field(opts, "buffers"))
            if (const auto* items = list->as_array())
                for (const auto& item : *items)
                    over.buffers.push_back(item.as_string() ? *item.as_string() : "");
        const auto counts = workgroup_counts(opts);
        over.x = counts[0], over.y = counts[1], over.z = counts[2];
        return over;
    }
    if (op == "destroyShader") return compute::DestroyComputeShader{command.name};
    if (op == "copyBufferToTexture")
        return compute::CopyBufferToTexture{
            text_field(opts, "buffer"), command.name, text_field(opts, "format", "rgba16f"),
            count_field(opts, "width"), count_field(opts, "height")};
    if (op == "destroyTexture") return compute::DestroyTexture{command.name};
    if (op == "featureTextureConfigure")
        return compute::ConfigureFeatureTextures{
            count_field(opts, "width"), count_field(opts, "height"), count_field(opts, "layers")};
    if (op == "featureTextureSetLayer")
        return compute::FillFeatureTextureLayer{command.name, count_field(opts, "layer"),
                                                count_field(opts, "x"), count_field(opts, "y")};
    return std::nullopt;
}

namespace {

// The scripts' render work: with a renderer to run them, the texture commands go to
// `texture_commands` and the raw-WGSL shader work to `compute_commands`; what cannot be carried
// out is taken and dropped.
// Where compute.compile calls assemble: the world's include modules and the ray-trace backend
// the renderer chose.
struct ComputeCompileContext {
    const ShaderModuleMap* includes = nullptr;
    bool hardware_ray_queries = false;
};

FrameRenderTake drain_script_queues(std::vector<GpuTextureCommand>* texture_commands,
                                    std::vector<StampedComputeCommand>* compute_commands,
                                    const ComputeCompileContext& compile = {}) {
    FrameRenderTake took;
    auto compute = scripting::take_compute_commands();
    for (auto& command : compute) {
        if (texture_commands != nullptr && compile.includes != nullptr && command.op == "compile") {
            for (GpuTextureCommand& made : compile_script_compute_shader(
                     command, *compile.includes, compile.hardware_ray_queries))
                texture_commands->push_back(std::move(made));
            continue;
        }
        if (texture_commands != nullptr)
            if (auto converted = convert_script_texture_command(command)) {
                texture_commands->push_back(std::move(*converted));
                continue;
            }
        if (compute_commands != nullptr)
            if (auto converted = convert_script_compute_command(command)) {
                compute_commands->push_back({command.order, std::move(*converted)});
                continue;
            }
        ++took.compute;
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

// A material binding a buffer that a batch made anew holds the buffer it replaced.
void mark_materials_naming(ecs::World& world, const std::vector<std::string>& created) {
    if (created.empty() || !world.contains_resource<MaterialRegistry>()) return;
    auto* materials = world.resource_mut<MaterialRegistry>();
    for (const auto& [key, definition] : materials->materials())
        for (const auto& [binding, name] : definition.bindings)
            if (std::find(created.begin(), created.end(), name) != created.end()) {
                materials->lookup(key)->structure_dirty = true;
                break;
            }
}

TextureCacheResource* script_textures(ecs::World& world) {
    return world.contains_resource<TextureCacheResource>()
               ? world.resource_mut<TextureCacheResource>()
               : nullptr;
}

// No batch will run the world's queued compute work without a renderer: it is dropped rather
// than kept growing, and each read fails under its key, so that a script polling it learns that
// nothing will answer.
void drop_unrunnable_compute(ecs::World& world) {
    if (!world.contains_resource<ComputeCommandQueue>()) return;
    auto& queue = *world.resource_mut<ComputeCommandQueue>();
    for (auto* list : {&queue.ready, &queue.held})
        for (const compute::ComputeCommand& command : *list)
            if (const auto* read = std::get_if<compute::ReadBuffer>(&command))
                scripting::fail_readback(read->result_key, "no renderer in this world");
    queue.ready.clear();
    queue.ready_order.clear();
    queue.held.clear();
    queue.held_order.clear();
    queue.held_names.clear();
}

// The script compute and texture queues, run before the frame is drawn: the immediate compute
// list, the texture commands behind those an earlier frame left, then the ordered compute list
// minus what must wait for a pending dispatch; last, every history flips.
void run_script_gpu_work(ecs::World& world, Renderer& renderer,
                         std::vector<GpuTextureCommand> texture_commands,
                         std::vector<StampedComputeCommand> script_compute) {
    RendererState& state = *renderer.state;
    auto* queue = world.contains_resource<ComputeCommandQueue>()
                      ? world.resource_mut<ComputeCommandQueue>()
                      : nullptr;
    std::vector<compute::ComputeCommand> immediate =
        take_compute_calls_in_order(queue, std::move(script_compute));
    if (!immediate.empty() || !renderer.pending_script_compute.empty())
        mark_materials_naming(world, run_script_compute_batch(renderer, std::move(immediate),
                                                              script_textures(world)));
    if (!texture_commands.empty() || !state.pending_gpu_texture_commands.empty()) {
        const auto* textures = world.resource<TextureCacheResource>();
        ComputeDispatchSources sources{
            .buffers = &renderer.compute_buffers,
            .textures = textures != nullptr ? &textures->cache : nullptr,
            .compile_requests = state.compute_compile_requests.get(),
            .lazy_compiles = renderer.lazy_compute_requests.get(),
            .target_uses = state.compute_target_uses.get(),
            .timing = state.gpu_timing.get(),
            .scene_tlas = built_scene_tlas(state.accel.get())};
        if (const gpu::Buffer* triangles =
                compute_accel_scene_buffer(state.compute_accel, &sources.scene_triangle_bytes))
            sources.scene_triangles = *triangles;
        // The engine's vertex buffers these dispatches name; one that cannot be bound is left
        // out, so its dispatch fails on the name.
        EngineBufferBindings engine_buffers;
        auto add_engine_buffers = [&](const GpuTextureCommand& command) {
            if (const auto* dispatch = std::get_if<gpu_texture_command::Dispatch>(&command))
                for (const auto& resource : dispatch->resources)
                    if (resource.kind == "buffer" && resource.name.starts_with("@vertex"))
                        if (auto bound = engine_vertex_bindings(state, {resource.name}))
                            engine_buffers.merge(*bound);
        };
        for (const GpuTextureCommand& command : texture_commands) add_engine_buffers(command);
        for (const PendingGpuTextureCommand& kept : state.pending_gpu_texture_commands)
            add_engine_buffers(kept.command);
        sources.engine_buffers = &engine_buffers;
        sources.written_meshes = &renderer.compute_written_meshes;
        auto results = state.gpu_textures.process(
            state.device, state.queue, state.pending_gpu_texture_commands,
            std::move(texture_commands), process_clock_ms(), sources);
        for (auto& result : results)
            scripting::deliver_readback(result.key, std::move(result.bytes));
    }
    if (queue != nullptr) {
        auto run_now = hold_back_compute_commands(*queue, state.pending_gpu_texture_commands);
        if (!run_now.empty())
            mark_materials_naming(world, run_script_compute_batch(renderer, std::move(run_now),
                                                                  script_textures(world)));
    }
    state.gpu_textures.flip_histories();
}

// The engine's own shaders join a world's registry before its first drawn frame.
void ensure_builtin_shaders(ecs::World& world) {
    const auto* registry = world.resource<ShaderRegistry>();
    if (registry == nullptr) return;
    if (const ShaderRecord* standard = shader_map_get_by_name(*registry, "standard");
        standard != nullptr && standard->is_builtin)
        return;
    ensure_builtin_shaders(*world.resource_mut<ShaderRegistry>());
}

// Materials are prepared when one carries a structural change; that run also takes the
// value changes of the others.
void prepare_materials(ecs::World& world, Renderer& renderer) {
    RendererState& state = *renderer.state;
    const auto* materials = world.resource<MaterialRegistry>();
    if (materials == nullptr || world.resource<ShaderRegistry>() == nullptr) return;
    // What this frame draws with is prepared before it draws.
    GpuMaterialStore& store = renderer_scene_passes(state).materials;
    if (const auto* scene = world.resource<RenderScene>())
        for (const Renderable& renderable : scene->renderables)
            if (renderable.material) want_material(store, *materials, *renderable.material);
    if (std::optional<std::string> sky = sky_material(world)) want_material(store, *materials, *sky);
    if (const auto* passes = world.resource<RenderPassQueue>())
        for (const auto& pass : passes->passes)
            if (pass.effect && !pass.effect->empty())
                want_material(store, *materials, *pass.effect);
    const bool dirty = std::any_of(
        materials->materials().begin(), materials->materials().end(), [&](const auto& entry) {
            return entry.second.structure_dirty &&
                   !material_awaits_use(store, entry.first, entry.second);
        });
    if (!dirty) return;
    auto* textures = world.resource_mut<TextureCacheResource>();
    prepare_dirty_materials(
        state, renderer_scene_passes(state), *world.resource_mut<ShaderRegistry>(),
        *world.resource_mut<MaterialRegistry>(), textures != nullptr ? &textures->cache : nullptr,
        &renderer.compute_buffers);
}

// What the scripts read back about the frame: shadow memory by light kind, the draws, the
// occlusion counters, the ray-tracing path.
void publish_frame_report(const Renderer& renderer, const FrameStats* stats) {
    const RendererState& state = *renderer.state;
    scripting::RenderingReport report;
    // Counted for an earlier frame; none while the test is off.
    if (state.switches.occlusion_culling) {
        const HizStats occlusion = read_hiz_stats(state.hi_z);
        report.occlusion_tested = occlusion.tested;
        report.occlusion_culled = occlusion.culled;
    }
    report.max_anisotropy = static_cast<int>(renderer.max_anisotropy);
    report.hardware_ray_query = state.ray_tracing == RaytraceBackend::Hardware;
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
    // A one-colour sky is the library's solid sky whatever material an earlier sky named.
    const std::string name = sky->sky_type == SkyType::Solid ? "sky_solid" : sky->material_name;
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
        deliver_compute_readbacks(*renderer);
        for (auto& [name, bytes] : take_finished_readbacks(*renderer))
            scripting::deliver_readback(name, std::move(bytes));
        ensure_builtin_shaders(world);
        prepare_materials(world, *renderer);
    }
    std::vector<GpuTextureCommand> texture_commands;
    if (renderer != nullptr && renderer->state) {
        RendererState& state = *renderer->state;
        TextureCache* cache = world.contains_resource<TextureCacheResource>()
                                  ? &world.resource_mut<TextureCacheResource>()->cache
                                  : nullptr;
        PostProcessTextureSources sources{.gpu_textures = &state.gpu_textures,
                                          .cache = cache,
                                          .defaults = cache,
                                          .device = &state.device,
                                          .queue = &state.queue};
        if (const auto* waiting = world.resource<WaitingTextureUploads>();
            waiting != nullptr && waiting->upload_now != nullptr)
            sources.upload_now = [&world, upload = waiting->upload_now](const std::string& name) {
                return upload(world, name);
            };
        apply_script_post_process(state.post_process, sources);
    }
    // Shaders compile into the world's registry whether or not a renderer draws them.
    // The registry is taken for writing only when there is something to write: one marked
    // changed is listed again in the runtime views.
    if (world.contains_resource<ShaderRegistry>())
        if (auto shader_commands = scripting::take_shader_commands(); !shader_commands.empty())
            apply_script_shader_commands(*world.resource_mut<ShaderRegistry>(),
                                         renderer != nullptr ? renderer->state.get() : nullptr,
                                         std::move(shader_commands),
                                         world.contains_resource<MaterialRegistry>()
                                             ? world.resource_mut<MaterialRegistry>()
                                             : nullptr);
    // Materials register after the shaders they name, so a new one starts from its defaults.
    if (world.contains_resource<MaterialRegistry>())
        apply_script_material_commands(*world.resource_mut<MaterialRegistry>(),
                                       world.resource<ShaderRegistry>(),
                                       scripting::take_material_gpu_commands());
    std::vector<StampedComputeCommand> compute_commands;
    static const ShaderModuleMap kBuiltinIncludes = builtin_shader_module_map();
    const auto* registry = world.resource<ShaderRegistry>();
    const ComputeCompileContext compile{
        .includes = registry != nullptr ? &registry->modules : &kBuiltinIncludes,
        .hardware_ray_queries =
            renderer != nullptr && renderer->state->ray_tracing == RaytraceBackend::Hardware};
    FrameRenderTake took = drain_script_queues(renderer != nullptr ? &texture_commands : nullptr,
                                               renderer != nullptr ? &compute_commands : nullptr,
                                               compile);
    // Script GPU work may read what the frame draws, so a frame with some is drawn for it.
    const bool script_gpu_work = renderer != nullptr &&
                                 (!texture_commands.empty() || !compute_commands.empty() ||
                                  !renderer->state->pending_gpu_texture_commands.empty() ||
                                  !renderer->pending_script_compute.empty());
    if (renderer != nullptr)
        run_script_gpu_work(world, *renderer, std::move(texture_commands),
                            std::move(compute_commands));
    // This frame's script passes are read by its render; the next frame brings its own.
    auto empty_passes = [&] {
        if (const auto* passes = world.resource<RenderPassQueue>();
            passes != nullptr && !passes->passes.empty())
            world.resource_mut<RenderPassQueue>()->passes.clear();
    };
    if (renderer == nullptr) {
        empty_passes();
        drop_unrunnable_compute(world);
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
    RendererState& state = *renderer->state;
    state.switches = renderer_switches(switches);
    state.uniforms.wind_direction = {static_cast<float>(switches.wind_direction[0]),
                                     static_cast<float>(switches.wind_direction[1]),
                                     static_cast<float>(switches.wind_direction[2])};
    state.uniforms.wind_strength = static_cast<float>(switches.wind_strength);
    state.uniforms.wind_gustiness = static_cast<float>(switches.wind_gustiness);
    sources.shadows = switches.shadows;
    sources.depth_prepass = switches.depth_prepass;
    sources.targets = world.resource_mut<TextureCacheResource>();
    sources.retargeted = world.resource_mut<MaterialRegistry>();
    sources.passes = world.resource<RenderPassQueue>();
    sources.script_gpu_work = script_gpu_work;
    bool into_viewport = false;
    if (const auto* viewport = world.resource<GameViewportTarget>();
        viewport != nullptr && viewport->enabled) {
        const auto& target = viewport->pair[viewport->current == 0 ? 1 : 0];
        sources.target = target.texture;
        sources.target_view = target.view;
        into_viewport = true;
    } else {
        const auto* shown = world.resource<GameViewport>();
        choose_target_mode(params, state, shown != nullptr && shown->rect.has_value(),
                           switches.resolution_scale);
    }
    auto drawn = renderer_frame(*renderer, scene ? *scene : kEmptyScene, params,
                                world.resource<SystemProfiler>(), sources);

    // A frame left undrawn leaves the scripts the figures of the last one drawn.
    if (!drawn || !drawn->skipped) publish_frame_report(*renderer, drawn ? &*drawn : nullptr);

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
    // A frame drawn into the game viewport leaves its read-backs to the next frame's start.
    if (!into_viewport) {
        auto finished = take_finished_readbacks(*renderer);
        if (!finished.empty())
            VORN_INFO("[render_frame_system] draining {} readback results to FFI", finished.size());
        for (auto& [name, bytes] : finished) {
            VORN_INFO("[render_frame_system] pushing readback '{}' ({} bytes) to FFI", name,
                      bytes.size());
            scripting::deliver_readback(name, std::move(bytes));
        }
    }
    empty_passes();
    return took;
}

}  // namespace vorn::engine
