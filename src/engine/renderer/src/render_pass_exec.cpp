#include "vorn_engine/render_pass_exec.hpp"

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/post_process_variants.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <mutex>
#include <variant>

namespace vorn::engine {

namespace rp = render_pass;

namespace {

const char* render_pass_exec_format_name(gpu::TextureFormat format) {
    using F = gpu::TextureFormat;
    switch (format) {
        case F::R8Unorm:
            return "R8Unorm";
        case F::RG8Unorm:
            return "Rg8Unorm";
        case F::RGBA8Unorm:
            return "Rgba8Unorm";
        case F::RGBA8UnormSrgb:
            return "Rgba8UnormSrgb";
        case F::BGRA8Unorm:
            return "Bgra8Unorm";
        case F::BGRA8UnormSrgb:
            return "Bgra8UnormSrgb";
        case F::R16Float:
            return "R16Float";
        case F::RG16Float:
            return "Rg16Float";
        case F::RGBA16Float:
            return "Rgba16Float";
        case F::R32Float:
            return "R32Float";
        case F::RG32Float:
            return "Rg32Float";
        case F::RGBA32Float:
            return "Rgba32Float";
        case F::RGB10A2Unorm:
            return "Rgb10a2Unorm";
        case F::Depth32Float:
            return "Depth32Float";
        default:
            return "another format";
    }
}

const char* phase_name(const rp::ScriptRenderPass& pass) {
    return rp::render_pass_phase_name(pass.phase);
}

const std::string* find_slot(const std::vector<std::pair<std::string, std::string>>& table,
                             const std::string& slot) {
    for (const auto& [name, value] : table)
        if (name == slot) return &value;
    return nullptr;
}

const rp::PassInputSource* find_input(const rp::ScriptRenderPass& pass, const std::string& slot) {
    for (const auto& [name, source] : pass.inputs)
        if (name == slot) return &source;
    return nullptr;
}

// A storage entry's scene target, when it names one by "@scene.<name>".
std::optional<rp::SceneTarget> storage_scene_target(std::string_view text) {
    constexpr std::string_view kScene = "@scene.";
    if (!text.starts_with(kScene)) return std::nullopt;
    return rp::parse_scene_target(text.substr(kScene.size()));
}

const TextureCacheEntry* render_target(const ScriptPassContext& context, std::string_view name) {
    return context.targets != nullptr ? context.targets->cache.get(name) : nullptr;
}

// A "@texture." input's view: from the frame's collected inputs when the frame collected them.
std::optional<gpu::TextureView> texture_input(const ScriptPassContext& context,
                                              const std::string& asset) {
    if (context.texture_inputs != nullptr) {
        auto found = context.texture_inputs->find(asset);
        if (found == context.texture_inputs->end()) return std::nullopt;
        return found->second;
    }
    const TextureCacheEntry* texture = render_target(context, asset);
    if (texture == nullptr || !texture->view) return std::nullopt;
    return texture->view;
}

using Resolved =
    std::variant<gpu::TextureView, gpu::Sampler, gpu::Buffer, std::shared_ptr<gpu::TlasObject>>;

// One binding of a compute pass from its declared kind and name, or the message saying why not.
Result<Resolved> resolve_binding(const ScriptPassContext& context, const rp::ScriptRenderPass& pass,
                                 const FrameTargets& frame, const std::string& shader,
                                 const PassResourceKind& declared, const std::string& n) {
    using K = PassResourceKind;
    using Src = rp::PassInputSource::Kind;
    switch (declared.kind) {
        case K::Texture3D:
        case K::StorageTexture3D:
            return make_error(fmt::format(
                "3D-texture binding '{}' is not a render-pass resource — use the compute.dispatch "
                "path",
                n));
        case K::StorageTexture2D: {
            const std::string* target = find_slot(pass.storage, n);
            if (target == nullptr)
                return make_error(
                    fmt::format("no storage RT bound to slot '{}' (set storage.{})", n, n));
            const gpu::TextureFormat want = gpu_texel_format(declared.format);
            if (auto scene = storage_scene_target(*target)) {
                const auto& image = frame.scene[static_cast<std::size_t>(*scene)];
                if (*scene == rp::SceneTarget::Lights || !image)
                    return make_error(fmt::format("'{}' is not available to write at phase {}",
                                                  *target, phase_name(pass)));
                if (image->format != want)
                    return make_error(fmt::format(
                        "'{}' is {} but the shader declares {} — declare the binding in the "
                        "channel's format",
                        *target, render_pass_exec_format_name(image->format),
                        render_pass_exec_format_name(want)));
                if (!image->storage)
                    return make_error(
                        fmt::format("'{}' is not writable by a compute pass at phase {}", *target,
                                    phase_name(pass)));
                return Resolved{image->view};
            }
            const TextureCacheEntry* rt = render_target(context, *target);
            if (rt == nullptr || !rt->view)
                return make_error(fmt::format("storage RT '{}' not found", *target));
            // A target made without storage usage cannot be written either: its format is
            // then not one a storage binding takes.
            if (rt->format != want || !render_target_allows_storage(rt->format))
                return make_error(
                    fmt::format("storage RT '{}' format {} != shader binding format {} — create "
                                "the RT with a matching storage-capable format",
                                *target, render_pass_exec_format_name(rt->format),
                                render_pass_exec_format_name(want)));
            return Resolved{rt->view};
        }
        case K::Sampler: {
            auto sampler = context.textures != nullptr ? context.textures->sampler("linear_clamp")
                                                       : std::nullopt;
            if (!sampler) return make_error("engine default sampler unavailable");
            return Resolved{*sampler};
        }
        case K::StorageBuffer: {
            std::string name = n;
            if (const std::string* mapped = find_slot(pass.buffers, n)) {
                name = *mapped;
                if (context.buffers == nullptr || context.buffers->get(name) == nullptr)
                    return make_error(fmt::format(
                        "buffers.{} maps to buffer '{}', which does not exist — the buffer a pass "
                        "binds is the handle its owner holds, from shaderRef:createBuffer or "
                        "substrate.createBuffer",
                        n, name));
            } else if (const rp::PassInputSource* input = find_input(pass, n)) {
                if (input->kind == Src::FrameCamera) {
                    if (!frame.camera)
                        return make_error(
                            "@frame.camera unavailable — no camera has drawn yet (singular "
                            "view-projection)");
                    return Resolved{*frame.camera};
                }
                if (input->kind == Src::Scene && input->scene == rp::SceneTarget::Lights) {
                    if (!frame.lights)
                        return make_error(
                            "@scene.lights unavailable — renderer has no light buffer");
                    return Resolved{*frame.lights};
                }
                return make_error(fmt::format(
                    "buffer slot '{}' bound to {}, which is not a @frame.*/@scene.lights buffer — "
                    "bind @frame.camera or @scene.lights, or leave it unbound to use a named "
                    "compute buffer",
                    n, rp::describe_pass_input_source(*input)));
            }
            const ComputeBufferRecord* record =
                context.buffers != nullptr ? context.buffers->get(name) : nullptr;
            if (record == nullptr)
                return make_error(fmt::format(
                    "storage buffer '{}' not found — create a compute buffer with this name",
                    name));
            if ((record->usage & kBufferUsageStorage) == 0)
                return make_error(fmt::format(
                    "buffer '{}' bound as storage but was created without storage usage", name));
            context.buffers->note_bound(name);
            return Resolved{record->buffer};
        }
        case K::UniformBuffer: {
            const std::string name = "__params::" + shader;
            const ComputeBufferRecord* record =
                context.buffers != nullptr ? context.buffers->get(name) : nullptr;
            if (record == nullptr)
                return make_error(fmt::format("params buffer '{}' not found", name));
            if ((record->usage & kBufferUsageUniform) == 0)
                return make_error(fmt::format(
                    "buffer '{}' bound as uniform but was created without uniform usage", name));
            return Resolved{record->buffer};
        }
        case K::VertexBuffer:
        case K::VertexLayout:
            return make_error(fmt::format(
                "binding '{}' comes from a `vertices` binding, which names a mesh — dispatch this "
                "shader with dispatchOnVertices instead of running it as a render pass",
                n));
        case K::AccelerationStructure: {
            // The shader's layout decides the form: the fallback's triangles, or the top level.
            const RegisteredComputeShader* registered = context.textures->shader(shader);
            const bool fallback =
                registered == nullptr || registered->acceleration_structure_fallback;
            if (fallback && context.scene_buffer) return Resolved{*context.scene_buffer};
            if (!fallback && context.scene_tlas) return Resolved{context.scene_tlas};
            return make_error(
                "scene acceleration structure unavailable — enable ray tracing "
                "(rendering.setRaytrace) with visible geometry");
        }
        case K::Texture2D:
        case K::TextureDepth:
            break;
    }
    const rp::PassInputSource* input = find_input(pass, n);
    if (input == nullptr)
        return make_error(fmt::format("no input bound to slot '{}' (set inputs.{})", n, n));
    switch (input->kind) {
        case Src::FrameCamera:
            return make_error(fmt::format(
                "slot '{}' is a texture binding bound to a @frame.* buffer — declare it as a "
                "`buffer` binding, or bind a @scene.*/RT texture",
                n));
        case Src::Texture: {
            auto view = texture_input(context, input->name);
            if (!view)
                return make_error(fmt::format(
                    "input @texture.{} is not GPU-resident — create the texture's GPU handle "
                    "(`texRef:handle()`; `keepCpu` retains pixels)",
                    input->name));
            return Resolved{*view};
        }
        case Src::Rt: {
            const TextureCacheEntry* rt = render_target(context, input->name);
            if (rt == nullptr || !rt->view)
                return make_error(fmt::format("input RT '{}' not found", input->name));
            return Resolved{rt->view};
        }
        case Src::Scene:
            break;
    }
    const auto& image = frame.scene[static_cast<std::size_t>(input->scene)];
    if (input->scene == rp::SceneTarget::Lights || !image)
        return make_error(fmt::format("input @scene.{} unavailable at this phase",
                                      rp::scene_target_name(input->scene)));
    return Resolved{image->view};
}

}  // namespace

std::vector<const rp::ScriptRenderPass*> passes_for_phase(
    const std::vector<rp::ScriptRenderPass>& passes, rp::RenderPassPhase phase) {
    std::vector<const rp::ScriptRenderPass*> at;
    for (const auto& pass : passes)
        if (pass.phase == phase) at.push_back(&pass);
    std::stable_sort(at.begin(), at.end(),
                     [](const auto* a, const auto* b) { return a->order < b->order; });
    return at;
}

PassTextureInputs collect_pass_texture_inputs(const TextureCache& textures,
                                              const RenderPassQueue& queue) {
    PassTextureInputs inputs;
    for (std::size_t p = 0; p < rp::kRenderPassPhaseCount; ++p)
        for (const rp::ScriptRenderPass* pass :
             passes_for_phase(queue.passes, static_cast<rp::RenderPassPhase>(p)))
            for (const auto& [slot, input] : pass->inputs) {
                if (input.kind != rp::PassInputSource::Kind::Texture || inputs.contains(input.name))
                    continue;
                const TextureCacheEntry* texture = textures.get(input.name);
                if (texture != nullptr && texture->view)
                    inputs.emplace(input.name, texture->view);
                else
                    VORN_WARN(
                        "[renderpass] input '{}' = @texture.{} is not GPU-resident — a pass "
                        "samples a texture asset only after its GPU handle exists",
                        slot, input.name);
            }
    return inputs;
}

bool run_phase(const RenderPassQueue& queue, rp::RenderPassPhase phase, const FrameTargets& frame,
               const ScriptPassContext& context, const gpu::CommandEncoder& encoder) {
    const auto passes = passes_for_phase(queue.passes, phase);
    for (const rp::ScriptRenderPass* pass : passes) {
        if (pass->debug_channel &&
            static_cast<std::int64_t>(*pass->debug_channel) != std::int64_t(frame.debug_channel))
            continue;
        const bool runs =
            pass->kind == rp::PassKind::Fragment || pass->kind == rp::PassKind::Compute;
        if (runs && pass->debug_channel && frame.debug_channel != 0 && queue.channels) {
            std::unique_lock lock(queue.channels->lock);
            queue.channels->served.insert(frame.debug_channel);
        }
        if (pass->kind == rp::PassKind::Compute)
            run_script_compute_pass(context, encoder, *pass, frame);
        else if (pass->kind == rp::PassKind::Fragment)
            draw_feature_pass(context, encoder, *pass, frame);
    }
    return !passes.empty();
}

bool run_script_compute_pass(const ScriptPassContext& context, const gpu::CommandEncoder& encoder,
                             const rp::ScriptRenderPass& pass, const FrameTargets& frame) {
    const char* phase = phase_name(pass);
    const std::string shader_name = pass.effect.value_or("");
    if (shader_name.empty()) {
        VORN_WARN(
            "[renderpass] compute pass at phase {} has no compute shader — set `shader` to a "
            ".computeShader. Pass skipped.",
            phase);
        return false;
    }
    const RegisteredComputeShader* shader =
        context.textures != nullptr ? context.textures->shader(shader_name) : nullptr;
    if (shader == nullptr) {
        VORN_WARN(
            "[renderpass] compute shader '{}' is not registered — compile it as a .computeShader. "
            "Pass skipped.",
            shader_name);
        return false;
    }
    if (shader->names.size() != shader->kinds.size()) {
        VORN_WARN(
            "[renderpass] compute shader '{}' has no named bindings — register it as a "
            ".computeShader so its inputs/storage bind by name. Pass skipped.",
            shader_name);
        return false;
    }

    std::array<std::uint32_t, 3> counts{};
    if (pass.dispatch) {
        counts = *pass.dispatch;
    } else {
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < shader->kinds.size() && !first; ++i)
            if (shader->kinds[i].kind == PassResourceKind::StorageTexture2D) first = i;
        const std::string* target =
            first ? find_slot(pass.storage, shader->names[*first]) : nullptr;
        if (target == nullptr) {
            VORN_WARN(
                "[renderpass] compute pass '{}' states no `dispatch`, and no `storage` slot is "
                "bound to a storage2d binding to size one from — set `dispatch = {{x,y,z}}`, or "
                "bind the shader's storage texture. Pass skipped.",
                shader_name);
            return false;
        }
        const std::string& slot = shader->names[*first];
        std::uint32_t width = frame.width, height = frame.height;
        if (!storage_scene_target(*target)) {
            const TextureCacheEntry* rt = render_target(context, *target);
            if (rt == nullptr) {
                VORN_WARN(
                    "[renderpass] compute pass '{}' derives its dispatch from `storage.{}`, whose "
                    "RT '{}' is not allocated — create it with renderer.texture.create. Pass "
                    "skipped.",
                    shader_name, slot, *target);
                return false;
            }
            width = rt->width, height = rt->height;
        }
        if (!shader->workgroup_size) {
            VORN_WARN(
                "[renderpass] compute pass '{}' states no `dispatch` and its entry point's "
                "@workgroup_size is not an integer literal, so the grid covering `storage.{}` "
                "cannot be derived — set `dispatch = {{x,y,z}}`. Pass skipped.",
                shader_name, slot);
            return false;
        }
        const std::uint32_t wx = std::max<std::uint32_t>((*shader->workgroup_size)[0], 1);
        const std::uint32_t wy = std::max<std::uint32_t>((*shader->workgroup_size)[1], 1);
        counts = {(width + wx - 1) / wx, (height + wy - 1) / wy, 1};
    }

    std::vector<gpu::BindGroupEntry> entries;
    for (std::size_t i = 0; i < shader->kinds.size(); ++i) {
        const std::string& n = shader->names[i];
        auto resolved = resolve_binding(context, pass, frame, shader_name, shader->kinds[i], n);
        if (!resolved) {
            VORN_WARN("[renderpass] compute pass '{}' binding '{}': {} (phase {}) — pass skipped",
                      shader_name, n, resolved.error(), phase);
            return false;
        }
        gpu::BindGroupEntry entry{.binding = static_cast<std::uint32_t>(i)};
        if (auto* view = std::get_if<gpu::TextureView>(&*resolved)) entry.texture_view = *view;
        if (auto* sampler = std::get_if<gpu::Sampler>(&*resolved)) entry.sampler = *sampler;
        if (auto* buffer = std::get_if<gpu::Buffer>(&*resolved)) entry.buffer = *buffer;
        if (auto* tlas = std::get_if<std::shared_ptr<gpu::TlasObject>>(&*resolved))
            entry.acceleration_structure = *tlas;
        else if (shader->kinds[i].kind == PassResourceKind::AccelerationStructure)
            entry.size = context.scene_buffer_bytes;
        entries.push_back(std::move(entry));
    }
    if (context.textures->shader(shader_name) == nullptr) {
        VORN_WARN("[renderpass] compute pass '{}': compute pass '{}': shader not registered",
                  shader_name, shader_name);
        return false;
    }
    if (entries.size() != shader->kinds.size()) {
        VORN_WARN(
            "[renderpass] compute pass '{}': compute pass '{}': expected {} bindings, "
            "resolved {}",
            shader_name, shader_name, shader->kinds.size(), entries.size());
        return false;
    }
    if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) {
        VORN_WARN(
            "[renderpass] compute pass '{}': compute pass '{}': a workgroup dimension is 0, "
            "nothing would run [{}, {}, {}]",
            shader_name, shader_name, counts[0], counts[1], counts[2]);
        return false;
    }
    auto group = gpu::create_bind_group(
        context.device, {"renderpass_compute_" + shader_name + "_bg", shader->layout, entries});
    if (!group) {
        VORN_WARN("[renderpass] compute pass '{}': {}", shader_name, group.error());
        return false;
    }
    gpu::ComputePassDescriptor descriptor{"renderpass_compute_" + shader_name, std::nullopt};
    if (context.timing != nullptr)
        descriptor.timestamp_writes =
            context.timing->span_timestamp_writes("compute." + shader_name);
    gpu::ComputePassEncoder compute = gpu::begin_compute_pass(encoder, descriptor);
    compute.set_pipeline(shader->pipeline);
    compute.set_bind_group(0, *group);
    compute.dispatch_workgroups(counts[0], counts[1], counts[2]);
    compute.end();
    return true;
}

bool draw_feature_pass(const ScriptPassContext& context, const gpu::CommandEncoder& encoder,
                       const rp::ScriptRenderPass& pass, const FrameTargets& frame) {
    using Src = rp::PassInputSource::Kind;
    const char* phase = phase_name(pass);
    struct Target {
        gpu::TextureView view;
        gpu::TextureFormat format;
        rp::OutputBlend blend = rp::OutputBlend::Replace;
        bool is_default = false;  // the phase's own colour image
    };
    std::vector<Target> targets;
    bool output_ok = true;
    if (!pass.outputs.empty()) {
        for (const rp::PassOutput& out : pass.outputs) {
            if (out.scene) {
                // A colour attachment cannot be a depth image.
                if (*out.scene == rp::SceneTarget::Depth) {
                    VORN_WARN(
                        "[renderpass] output @scene.depth is a depth image, not a colour target, "
                        "at phase {} — target skipped",
                        phase);
                    continue;
                }
                const auto& image = frame.scene[static_cast<std::size_t>(*out.scene)];
                if (*out.scene == rp::SceneTarget::Lights || !image) {
                    VORN_WARN(
                        "[renderpass] output @scene.{} unavailable at phase {} — target "
                        "skipped",
                        rp::scene_target_name(*out.scene), phase);
                    continue;
                }
                targets.push_back({image->view, image->format, out.blend});
            } else if (const TextureCacheEntry* rt = render_target(context, out.name)) {
                targets.push_back({rt->view, rt->format, out.blend});
            } else {
                VORN_WARN("[renderpass] output RT '{}' not found at phase {} — target skipped",
                          out.name, phase);
            }
        }
    } else if (pass.output) {
        if (const TextureCacheEntry* rt = render_target(context, *pass.output)) {
            targets.push_back({rt->view, rt->format});
        } else {
            VORN_WARN("[renderpass] output RT '{}' not found at phase {} — pass skipped",
                      *pass.output, phase);
            output_ok = false;
        }
    } else {
        targets.push_back({context.default_target, frame.color_format});
        targets.back().is_default = true;
    }

    bool inputs_ok = true;
    std::size_t resolved = 0;
    std::optional<gpu::TextureView> source;
    for (const auto& [slot, input] : pass.inputs) {
        std::optional<gpu::TextureView> view;
        bool found = false;
        switch (input.kind) {
            case Src::FrameCamera:
                found = frame.camera.has_value();
                if (!found)
                    VORN_WARN(
                        "[renderpass] input '{}' = @frame.camera unavailable — no camera "
                        "has drawn yet (singular view-projection) (phase {}) — pass skipped",
                        slot, phase);
                break;
            case Src::Texture:
                view = texture_input(context, input.name);
                if (!view)
                    VORN_WARN(
                        "[renderpass] input '{}' = @texture.{} is not GPU-resident at phase "
                        "{} — sample requires the texture's GPU handle (call "
                        "`texRef:handle()`; `keepCpu` retains pixels). Pass skipped.",
                        slot, input.name, phase);
                break;
            case Src::Rt:
                if (const TextureCacheEntry* t = render_target(context, input.name)) view = t->view;
                if (!view)
                    VORN_WARN(
                        "[renderpass] input '{}' RT '{}' not found at phase {} — pass "
                        "skipped",
                        slot, input.name, phase);
                break;
            case Src::Scene:
                if (input.scene == rp::SceneTarget::Lights) {
                    found = frame.lights.has_value();
                    if (!found)
                        VORN_WARN(
                            "[renderpass] input '{}' = @scene.lights unavailable — "
                            "renderer has no light buffer (phase {}) — pass skipped",
                            slot, phase);
                } else if (const auto& image = frame.scene[static_cast<std::size_t>(input.scene)]) {
                    view = image->view;
                } else {
                    VORN_WARN(
                        "[renderpass] input '{}' (@scene.{}) unavailable at phase {} — "
                        "pass skipped",
                        slot, rp::scene_target_name(input.scene), phase);
                }
                break;
        }
        if (view && !source) source = view;
        if (view || found)
            ++resolved;
        else
            inputs_ok = false;
    }
    if (!inputs_ok || !output_ok) return false;
    if (pass.inputs.empty()) {
        const auto& color = frame.scene[static_cast<std::size_t>(rp::SceneTarget::Color)];
        if (!color) {
            VORN_WARN(
                "[renderpass] no input declared and @scene.color unavailable at phase {} — "
                "pass skipped",
                phase);
            return false;
        }
        source = color->view;
    } else if (!source) {
        VORN_WARN(
            "[renderpass] no texture input among {} resolved input(s) at phase {} — a "
            "fragment pass samples a texture (@scene.*/RT/@texture.*); "
            "@frame.camera/@scene.lights buffer inputs are not yet drawn from here. Pass "
            "skipped.",
            resolved, phase);
        return false;
    }
    const std::string effect_name = pass.effect.value_or("__blit__");
    PostProcessRenderer* post = context.post;
    if (!pass.outputs.empty() && targets.empty()) {
        VORN_WARN(
            "[renderpass] no output target resolved at phase {} (all declared outputs "
            "unavailable) — pass skipped",
            phase);
        return false;
    }
    // Effects are built for the frame's colour format; what is built already is kept.
    if (post != nullptr) compile_post_process_effects(*post, context.device, frame.color_format);
    const std::optional<PostProgram> program =
        post != nullptr ? post_program(*post, effect_name) : std::nullopt;
    if (!program) {
        if (pass.outputs.empty())
            VORN_WARN("[renderpass] blit_view_to: effect '{}' not compiled — pass skipped",
                      effect_name);
        else
            VORN_WARN("[renderpass] draw_feature_pass: effect '{}' not compiled — pass skipped",
                      effect_name);
        return false;
    }
    if (PostProcessEffect* effect = find_post_process_effect(*post, effect_name))
        if (auto uploaded = upload_post_process_params(context.queue, *effect); !uploaded)
            VORN_WARN("[renderpass] effect '{}': parameters not written: {}", effect_name,
                      uploaded.error());
    const std::uint32_t width = std::max<std::uint32_t>(frame.width, 1);
    const std::uint32_t height = std::max<std::uint32_t>(frame.height, 1);
    const gpu::TextureView depth = frame.scene_depth       ? *frame.scene_depth
                                   : post->depth_copy.view ? post->depth_copy.view
                                                           : post->far_depth_view;
    const std::string span = "post." + effect_name;
    auto pipeline_for =
        [&](const PostProgram& drawn,
            const std::vector<PostTarget>& list) -> std::optional<gpu::RenderPipeline> {
        ProgramPipeline chosen = program_pipeline(*post, context.device, drawn, list);
        using Failure = ProgramPipeline::Failure;
        switch (chosen.failure) {
            case Failure::None:
                return chosen.pipeline;
            case Failure::Codegen:
                VORN_WARN(
                    "[renderpass] effect '{}': MRT codegen for {} targets failed: {} — pass "
                    "skipped",
                    drawn.name, list.size(), chosen.error);
                break;
            case Failure::Module:
                VORN_WARN(
                    "[renderpass] effect '{}': MRT module ({} targets) failed to compile: {} — "
                    "pass skipped",
                    drawn.name, list.size(), chosen.error);
                break;
            case Failure::Pipeline:
                VORN_WARN(
                    "[renderpass] effect '{}': no pipeline draws its {} target(s) ({}): {} — "
                    "pass skipped",
                    drawn.name, list.size(), render_pass_exec_format_name(list[0].format),
                    chosen.error);
                break;
        }
        return std::nullopt;
    };
    auto draw = [&](const PostProgram& drawn, const gpu::RenderPipeline& pipeline,
                    const gpu::TextureView& from, const std::vector<PostDrawTarget>& into,
                    const std::array<float, 4>& params) {
        auto drawn_ok = draw_post_program(*post, context.device, encoder, drawn, pipeline, from,
                                          depth, into, width, height, params, span);
        if (!drawn_ok)
            VORN_WARN("[renderpass] effect '{}': {} (phase {}) — pass skipped", drawn.name,
                      drawn_ok.error(), phase);
        return static_cast<bool>(drawn_ok);
    };
    // One pass cannot sample an image it draws into.
    auto samples_a_target = [&] {
        for (const Target& target : targets)
            if (target.view == *source) return true;
        return false;
    };

    if (!pass.outputs.empty()) {
        // Every target keeps what it holds; each one's blend mode says how the colour joins it.
        if (samples_a_target()) {
            VORN_WARN(
                "[renderpass] effect '{}' samples the image it draws into at phase {} — pass "
                "skipped",
                effect_name, phase);
            return false;
        }
        std::vector<PostTarget> list;
        std::vector<PostDrawTarget> into;
        for (const Target& target : targets) {
            list.push_back({target.format, target.blend});
            into.push_back({target.view, true});
        }
        auto pipeline = pipeline_for(*program, list);
        return pipeline && draw(*program, *pipeline, *source, into, pass.params);
    }

    const Target& target = targets.front();
    auto blit = [&](const std::string& name, const gpu::TextureView& from,
                    const gpu::TextureView& into, gpu::TextureFormat format, bool blend,
                    const std::array<float, 4>& params) {
        auto drawn_ok = blit_view_to(*post, name, context.device, context.queue, encoder, from,
                                     into, width, height, params, format, blend);
        if (!drawn_ok)
            VORN_WARN("[renderpass] effect '{}': {} (phase {}) — pass skipped", name,
                      drawn_ok.error(), phase);
        return static_cast<bool>(drawn_ok);
    };
    // Replacing the phase's own image goes through Color B, so that the pass may read the image
    // it replaces.
    const bool through_b = !pass.blend && target.is_default && post->color_b.view &&
                           post->width == width && post->height == height &&
                           target.view != post->color_b.view && *source != post->color_b.view;
    if (through_b)
        return blit(effect_name, *source, post->color_b.view, post->format, false, pass.params) &&
               blit("__blit__", post->color_b.view, target.view, target.format, false, {});
    if (samples_a_target()) {
        VORN_WARN(
            "[renderpass] effect '{}' samples the image it draws into at phase {} — pass "
            "skipped",
            effect_name, phase);
        return false;
    }
    // Blended over what the target holds by alpha, or replacing it on opaque black.
    return blit(effect_name, *source, target.view, target.format, pass.blend, pass.params);
}

bool script_passes_name_target(const RenderPassQueue& queue, std::string_view name) {
    for (const rp::ScriptRenderPass& pass : queue.passes) {
        for (const auto& [slot, source] : pass.inputs)
            if (source.kind == rp::PassInputSource::Kind::Rt && source.name == name) return true;
        if (pass.output && *pass.output == name) return true;
        for (const rp::PassOutput& out : pass.outputs)
            if (!out.scene && out.name == name) return true;
        for (const auto& [slot, target] : pass.storage)
            if (target == name) return true;
    }
    return false;
}

}  // namespace vorn::engine
