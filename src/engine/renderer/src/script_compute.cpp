#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/renderer_state.hpp"

#include "compute_batch_commands.hpp"
#include "compute_dispatch_internal.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>

namespace vorn::engine {
namespace {

template <class... T>
struct Visitor : T... {
    using T::operator()...;
};
template <class... T>
Visitor(T...) -> Visitor<T...>;

using Names = std::vector<std::string_view>;

bool touches_any(const Names& names, const std::set<std::string, std::less<>>& set) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return set.find(name) != set.end(); });
}

}  // namespace

Names compute_command_buffer_names(const compute::ComputeCommand& command) {
    using namespace compute;
    return std::visit(
        Visitor{
            [](const CreateBuffer& c) { return Names{c.name}; },
            [](const WriteBuffer& c) { return Names{c.name}; },
            [](const Dispatch& c) { return Names(c.buffers.begin(), c.buffers.end()); },
            [](const DispatchOnVertices& c) { return Names(c.buffers.begin(), c.buffers.end()); },
            [](const ReadBuffer& c) { return Names{c.name}; },
            [](const CopyBufferToTexture& c) { return Names{c.buffer}; },
            [](const DestroyBuffer& c) { return Names{c.name}; },
            [](const TessellationHeightCopy& c) {
                return Names{c.height_buffer, c.params_buffer};
            },
            [](const CreateMeshFromBuffers& c) {
                Names names{c.vertex_buffer, c.index_buffer};
                if (c.lightmap_uv_buffer) names.push_back(*c.lightmap_uv_buffer);
                return names;
            },
            [](const auto&) { return Names{}; },
        },
        command);
}

Names compute_command_texture_names(const compute::ComputeCommand& command) {
    using namespace compute;
    return std::visit(
        Visitor{
            [](const CopyBufferToTexture& c) { return Names{c.texture}; },
            [](const DestroyTexture& c) { return Names{c.texture}; },
            [](const TessellationHeightCopy& c) { return Names{c.texture}; },
            [](const ConfigureFeatureTextures&) { return Names{kFeatureTextureArrayName}; },
            [](const FillFeatureTextureLayer& c) {
                return Names{c.texture, kFeatureTextureArrayName};
            },
            [](const auto&) { return Names{}; },
        },
        command);
}

std::vector<compute::ComputeCommand> take_compute_calls_in_order(
    ComputeCommandQueue* queue, std::vector<StampedComputeCommand> script_calls) {
    std::vector<compute::ComputeCommand> ready;
    std::vector<std::uint64_t> orders;
    if (queue != nullptr) {
        ready = std::exchange(queue->ready, {});
        orders = std::exchange(queue->ready_order, {});
    }
    std::vector<StampedComputeCommand> calls;
    calls.reserve(ready.size() + script_calls.size());
    std::size_t next_ready = 0;
    auto take_ready = [&] {
        const std::uint64_t order = next_ready < orders.size() ? orders[next_ready] : 0;
        calls.push_back({order, std::move(ready[next_ready++])});
    };
    for (StampedComputeCommand& call : script_calls) {
        // An unstamped ready command (0) goes ahead of every script call.
        while (next_ready < ready.size() &&
               (next_ready < orders.size() ? orders[next_ready] : 0) < call.order)
            take_ready();
        calls.push_back(std::move(call));
    }
    while (next_ready < ready.size())
        take_ready();

    std::vector<compute::ComputeCommand> merged;
    merged.reserve(calls.size());
    if (queue == nullptr || queue->held.empty()) {
        for (StampedComputeCommand& call : calls)
            merged.push_back(std::move(call.command));
        return merged;
    }
    // Each held name with the stamp of the earliest held command touching it.
    queue->held_order.resize(queue->held.size(), 0);
    std::map<std::string, std::uint64_t, std::less<>> held_since;
    auto hold_names = [&](const compute::ComputeCommand& command, std::uint64_t order) {
        for (const Names& names :
             {compute_command_buffer_names(command), compute_command_texture_names(command)})
            for (std::string_view name : names) {
                auto [at, added] = held_since.emplace(std::string(name), order);
                if (!added) at->second = std::min(at->second, order);
                queue->held_names.emplace(name);
            }
    };
    for (std::size_t i = 0; i < queue->held.size(); ++i)
        hold_names(queue->held[i], queue->held_order[i]);
    for (StampedComputeCommand& call : calls) {
        Names names = compute_command_buffer_names(call.command);
        Names textures = compute_command_texture_names(call.command);
        names.insert(names.end(), textures.begin(), textures.end());
        const bool behind = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            auto since = held_since.find(name);
            return since != held_since.end() && since->second < call.order;
        });
        if (!behind) {
            merged.push_back(std::move(call.command));
            continue;
        }
        hold_names(call.command, call.order);
        const auto place =
            std::upper_bound(queue->held_order.begin(), queue->held_order.end(), call.order);
        const auto index = place - queue->held_order.begin();
        queue->held_order.insert(place, call.order);
        queue->held.insert(queue->held.begin() + index, std::move(call.command));
    }
    return merged;
}

std::vector<compute::ComputeCommand> hold_back_compute_commands(
    ComputeCommandQueue& queue, const std::vector<PendingGpuTextureCommand>& pending) {
    // Buffer and texture names share one set: a texture named like a bound buffer waits too.
    std::set<std::string, std::less<>> held_names;
    for (const PendingGpuTextureCommand& entry : pending)
        if (const auto* dispatch = std::get_if<gpu_texture_command::Dispatch>(&entry.command))
            for (const auto& resource : dispatch->resources)
                if (resource.kind == "buffer") held_names.insert(resource.name);
    std::vector<compute::ComputeCommand> ordered = std::move(queue.held);
    std::vector<std::uint64_t> orders = std::move(queue.held_order);
    orders.resize(ordered.size(), 0);
    queue.held.clear();
    queue.held_order.clear();
    std::vector<compute::ComputeCommand> run_now;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        compute::ComputeCommand& command = ordered[i];
        Names names = compute_command_buffer_names(command);
        Names textures = compute_command_texture_names(command);
        names.insert(names.end(), textures.begin(), textures.end());
        if (!touches_any(names, held_names)) {
            run_now.push_back(std::move(command));
            continue;
        }
        for (std::string_view name : names)
            held_names.emplace(name);
        queue.held.push_back(std::move(command));
        queue.held_order.push_back(orders[i]);
    }
    queue.held_names = std::set<std::string>(held_names.begin(), held_names.end());
    return run_now;
}

// The window of the engine's vertex buffers that holds one resident mesh's vertices.
Result<gpu::BindGroupEntry> mesh_vertex_binding(const RendererState& state, const GpuMesh& mesh,
                                                const std::string& guid) {
    if (mesh.own_vertices) return gpu::BindGroupEntry{.buffer = mesh.own_vertices};
    const std::uint64_t stride = mesh.pool == VertexPool::Standard ? 92 : 32;
    const std::uint64_t alignment =
        gpu::device_limits(state.device).min_storage_buffer_offset_alignment;
    // A storage binding starts only at the device's offset alignment.
    if (alignment > 0 && mesh.vertex_offset % alignment != 0)
        return make_error(fmt::format(
            "model '{}' starts at byte {} of the shared vertex pool, where no storage binding "
            "can start (a multiple of {} is needed); bind \"@vertex\" and index it instead",
            guid, mesh.vertex_offset, alignment));
    return gpu::BindGroupEntry{.buffer = state.mesh_slabs.vertex_buffer,
                               .offset = mesh.vertex_offset,
                               .size = stride * mesh.vertex_count};
}

// The engine's vertex buffers among a dispatch's names, each beside its layout uniform:
// "@vertex" the shared pool and "@vertexlayout" its layout, "@vertex:<guid>" one resident
// mesh's vertices and "@vertexlayout:<guid>" theirs.
Result<EngineBufferBindings> engine_vertex_bindings(const RendererState& state,
                                                   const std::vector<std::string>& names) {
    EngineBufferBindings out;
    auto layout = [&](VertexPool pool) -> Result<gpu::BindGroupEntry> {
        auto found = state.vertex_layout_uniforms.find(pool);
        if (found == state.vertex_layout_uniforms.end() || !found->second)
            return make_error(fmt::format("the {} vertex layout has no uniform to bind",
                                          vertex_pool_name(pool)));
        return gpu::BindGroupEntry{.buffer = found->second};
    };
    auto resident = [&](const std::string& guid) -> Result<const GpuMesh*> {
        auto mesh = state.gpu_meshes.find(guid);
        if (mesh == state.gpu_meshes.end() || mesh->second.vertex_count == 0)
            return make_error(fmt::format("model '{}' is not resident in GPU memory", guid));
        return &mesh->second;
    };
    for (const std::string& name : names) {
        if (name == "@vertex") {
            if (!state.mesh_slabs.vertex_buffer)
                return make_error("the shared vertex pool holds no buffer to bind");
            auto words = layout(VertexPool::Standard);
            if (!words) return make_error(words.error());
            out[name] = {.buffer = state.mesh_slabs.vertex_buffer};
            out["@vertexlayout"] = *words;
        } else if (name.starts_with("@vertex:")) {
            const std::string guid = name.substr(8);
            auto mesh = resident(guid);
            if (!mesh) return make_error(mesh.error());
            auto window = mesh_vertex_binding(state, **mesh, guid);
            if (!window) return make_error(window.error());
            auto words = layout((*mesh)->pool);
            if (!words) return make_error(words.error());
            out[name] = *window;
            out["@vertexlayout:" + guid] = *words;
        } else if (name == "@vertexlayout") {
            auto words = layout(VertexPool::Standard);
            if (!words) return make_error(words.error());
            out[name] = *words;
        } else if (name.starts_with("@vertexlayout:")) {
            // A layout named on its own: the shader reads another mesh's vertices through a
            // buffer of its own, laid out as that mesh's are.
            auto mesh = resident(name.substr(14));
            if (!mesh) return make_error(mesh.error());
            auto words = layout((*mesh)->pool);
            if (!words) return make_error(words.error());
            out[name] = *words;
        }
    }
    return out;
}

namespace {

// The status target of a plain dispatch: its buffer names, the fifth and later counted.
std::string dispatch_target(const std::vector<std::string>& names) {
    std::string target;
    const std::size_t shown = names.size() >= 5 ? 4 : names.size();
    for (std::size_t i = 0; i < shown; ++i)
        target += (i > 0 ? ", " : "") + names[i];
    if (names.size() >= 5) target += ", and " + std::to_string(names.size() - 4) + " more";
    return target;
}

// One run of the batch: the consecutive dispatches share the open encoder, and everything else
// submits it first so that its queue work is ordered after them.
class ComputeBatch {
  public:
    ComputeBatch(Renderer& renderer, TextureCacheResource* textures, double now)
        : renderer_(renderer), state_(*renderer.state), textures_(textures), now_(now) {}

    std::vector<std::string> run(std::vector<compute::DeferredComputeCommand> work) {
        renderer_.compute_buffers.begin_batch_run();
        for (compute::DeferredComputeCommand& item : work) {
            const Names buffer_names = compute_command_buffer_names(item.command);
            const Names texture_names = compute_command_texture_names(item.command);
            if (touches_any(buffer_names, hazard_buffers_) ||
                touches_any(texture_names, hazard_textures_)) {
                (void)defer(std::move(item.command), now_);
                continue;
            }
            if (!std::holds_alternative<compute::Dispatch>(item.command)) flush();
            apply(item);
        }
        flush();
        renderer_.pending_script_compute = std::move(deferred_);
        return std::move(created_);
    }

  private:
    // True when the command waited too long and was dropped instead.
    bool defer(compute::ComputeCommand command, double first) {
        const double start = first > 0 ? first : now_;
        if (now_ - start > 2000.0) return true;
        for (std::string_view name : compute_command_buffer_names(command))
            hazard_buffers_.emplace(name);
        for (std::string_view name : compute_command_texture_names(command))
            hazard_textures_.emplace(name);
        deferred_.push_back({std::move(command), start});
        return false;
    }

    gpu::CommandEncoder& encoder() {
        if (!encoder_) encoder_ = gpu::create_command_encoder(state_.device, {"script_compute_batch"});
        return encoder_;
    }

    void flush() {
        if (!encoder_) return;
        auto commands = gpu::finish(encoder_);
        encoder_ = {};
        if (!commands) {
            VORN_ERROR("[compute] script compute batch: {}", commands.error());
            return;
        }
        if (auto submitted = gpu::queue_submit(state_.queue, *commands); !submitted)
            VORN_ERROR("[compute] script compute batch: {}", submitted.error());
    }

    void apply(compute::DeferredComputeCommand& item) {
        ComputeBufferStore& buffers = renderer_.compute_buffers;
        std::visit(Visitor{
                       [&](const compute::RegisterComputeShader& c) { register_shader(c); },
                       [&](const compute::DestroyComputeShader& c) {
                           if (renderer_.compute_shaders.erase(c.name) > 0)
                               VORN_INFO("[compute] Destroyed shader '{}'", c.name);
                       },
                       [&](const compute::CreateBuffer& c) {
                           if (buffers.create(c.name, c.size, c.vertex, c.index))
                               created_.push_back(c.name);
                       },
                       [&](const compute::WriteBuffer& c) {
                           (void)buffers.write(c.name, c.offset, c.data);
                       },
                       [&](const compute::ReadBuffer& c) {
                           (void)buffers.read(c.name, c.result_key, c.first_word, c.word_count);
                       },
                       [&](const compute::DestroyBuffer& c) { buffers.destroy(c.name); },
                       [&](const compute::Dispatch& c) { dispatch(item.command, c); },
                       [&](const compute::DispatchOnVertices& c) { on_vertices(item.command, c); },
                       [&](const compute::CopyBufferToTexture& c) { copy_to_texture(c); },
                       [&](const compute::TessellationHeightCopy& c) { copy_heights(c); },
                       [&](const compute::DestroyTexture& c) {
                           if (textures_ != nullptr) (void)release_render_target(*textures_, c.texture);
                       },
                       [&](const compute::CreateMeshFromBuffers& c) {
                           create_mesh_from_buffers(renderer_, c);
                       },
                       [&](const compute::ConfigureFeatureTextures& c) {
                           configure_feature_textures(renderer_, c);
                       },
                       [&](const compute::FillFeatureTextureLayer& c) { fill_layer(item, c); },
                   },
                   item.command);
    }

    // A fill whose texture is not cached yet waits for it a while, in case the work that makes
    // it is still queued; past the wait, or unsuitable, it is warned about.
    void fill_layer(compute::DeferredComputeCommand& item,
                    const compute::FillFeatureTextureLayer& c) {
        const TextureCache* cache = textures_ != nullptr ? &textures_->cache : nullptr;
        const FeatureLayerFill outcome = fill_feature_texture_layer(renderer_, cache, c);
        if (outcome == FeatureLayerFill::Filled) return;
        const compute::FillFeatureTextureLayer fill = c;  // the command moves on when deferred
        if (outcome == FeatureLayerFill::NotCached &&
            !defer(std::move(item.command), item.first_deferred_ms))
            return;
        warn_feature_layer_not_filled(fill);
    }

    // A compute buffer's rows become an ordinary cached texture, without leaving the GPU.
    void copy_to_texture(const compute::CopyBufferToTexture& c) {
        struct Texel {
            const char* name;
            gpu::TextureFormat format;
            std::uint32_t bytes;
        };
        static constexpr Texel kTexels[] = {{"rgba16f", gpu::TextureFormat::RGBA16Float, 8},
                                            {"rgba32f", gpu::TextureFormat::RGBA32Float, 16},
                                            {"rgba8", gpu::TextureFormat::RGBA8Unorm, 4}};
        const Texel* texel = nullptr;
        for (const Texel& candidate : kTexels)
            if (c.format == candidate.name) texel = &candidate;
        if (texel == nullptr) {
            VORN_ERROR("[compute] copyBufferToTexture '{}': unknown format '{}' — use rgba16f, "
                       "rgba32f or rgba8",
                       c.texture, c.format);
            return;
        }
        const std::uint64_t row = std::uint64_t{texel->bytes} * c.width;
        if (row % 256 != 0) {
            VORN_ERROR("[compute] copyBufferToTexture '{}': a row is {} bytes ({} texels x {}), "
                       "which is not a multiple of {} — pick a width whose rows land on that "
                       "boundary",
                       c.texture, row, c.width, texel->bytes, 256);
            return;
        }
        const ComputeBufferRecord* buffer = renderer_.compute_buffers.get(c.buffer);
        if (buffer == nullptr) {
            VORN_ERROR("[compute] copyBufferToTexture: buffer '{}' not found", c.buffer);
            return;
        }
        // A product past 2^64 needs more than any buffer holds.
        const std::uint64_t needed = c.height != 0 && row > UINT64_MAX / c.height
                                         ? UINT64_MAX
                                         : row * c.height;
        if (buffer->size < needed) {
            VORN_ERROR("[compute] copyBufferToTexture '{}': buffer '{}' holds {} bytes, {}x{} "
                       "needs {}",
                       c.texture, c.buffer, buffer->size, c.width, c.height, needed);
            return;
        }
        auto refuse = [&](const std::string& reason) {
            VORN_ERROR("[compute] copyBufferToTexture '{}': {}", c.texture, reason);
        };
        if (textures_ == nullptr) return refuse("there is no texture cache to hold it");
        // An empty side, or one past the device's, would fail the copy's whole encoder.
        const std::uint32_t side = gpu::device_limits(state_.device).max_texture_dimension_2d;
        if (c.width == 0 || c.height == 0 || c.width > side || c.height > side)
            return refuse(fmt::format("{}x{} is not a texture size the device can make (1 to {} "
                                      "texels a side)",
                                      c.width, c.height, side));
        auto texture = gpu::create_texture(
            state_.device,
            {"compute_buffer_texture_" + c.texture,
             {c.width, c.height, 1},
             1,
             1,
             gpu::TextureDimension::D2,
             texel->format,
             gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst |
                 gpu::TextureUsage::TextureBinding});
        if (!texture) return refuse(texture.error());
        auto encoder = gpu::create_command_encoder(state_.device, {"compute_buffer_to_texture"});
        gpu::copy_buffer_to_texture(encoder,
                                    {buffer->buffer, {0, static_cast<std::uint32_t>(row), c.height}},
                                    {*texture}, {c.width, c.height, 1});
        auto commands = gpu::finish(encoder);
        if (!commands) return refuse(commands.error());
        if (auto submitted = gpu::queue_submit(state_.queue, *commands); !submitted)
            return refuse(submitted.error());
        auto view = gpu::create_texture_view(*texture);
        if (!view) return refuse(view.error());
        TextureCacheEntry entry;
        entry.texture = *texture;
        entry.view = *view;
        entry.width = c.width;
        entry.height = c.height;
        entry.format = texel->format;
        (void)textures_->cache.insert(c.texture, std::move(entry));
    }

    // A cached height texture becomes a buffer that tessellation shaders read, with its size
    // and row pitch in the parameter buffer. Without the texture nothing is made.
    void copy_heights(const compute::TessellationHeightCopy& c) {
        const TextureCacheEntry* entry =
            textures_ != nullptr ? textures_->cache.get(c.texture) : nullptr;
        if (entry == nullptr || !entry->texture) return;
        // The pitch is counted in four-byte texels, and the copy reads the texture out.
        if (readback_texel_size(entry->format) != 4 ||
            !gpu::has(gpu::texture_descriptor(entry->texture).usage, gpu::TextureUsage::CopySrc)) {
            VORN_ERROR("[compute] tessellation heights '{}': the texture is not a copyable "
                       "four-byte-texel texture",
                       c.texture);
            return;
        }
        const std::uint32_t width = entry->width, height = entry->height;
        const std::uint64_t pitch = 256 * ((std::uint64_t{width} + 63) / 64);
        ComputeBufferStore& buffers = renderer_.compute_buffers;
        if (!buffers.create(c.height_buffer, pitch * height, false, false)) return;
        created_.push_back(c.height_buffer);
        const ComputeBufferRecord* target = buffers.get(c.height_buffer);
        auto encoder = gpu::create_command_encoder(state_.device, {"tess_height_copy"});
        gpu::copy_texture_to_buffer(
            encoder, {entry->texture},
            {target->buffer, {0, static_cast<std::uint32_t>(pitch), height}}, {width, height, 1});
        auto commands = gpu::finish(encoder);
        if (!commands || !gpu::queue_submit(state_.queue, *commands))
            VORN_ERROR("[compute] tessellation heights '{}': the copy did not run", c.texture);
        const auto word = [](std::uint64_t value) {
            const auto v = static_cast<std::uint32_t>(value);
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v),
                                             static_cast<std::uint8_t>(v >> 8),
                                             static_cast<std::uint8_t>(v >> 16),
                                             static_cast<std::uint8_t>(v >> 24)};
        };
        (void)buffers.write(c.params_buffer, 12, word(width));
        (void)buffers.write(c.params_buffer, 16, word(height));
        (void)buffers.write(c.params_buffer, 28, word(pitch / 4));
    }

    void register_shader(const compute::RegisterComputeShader& c) {
        auto fail = [&](const std::string& error) {
            VORN_ERROR("[compute] Failed to register shader '{}': compute shader '{}': {}", c.name,
                       c.name, error);
        };
        auto module = compile_shader_module(state_.device, c.name, c.source);
        if (!module) return fail(module.error());
        gpu::BindGroupLayoutDescriptor layout{"compute_" + c.name + "_bgl", {}};
        for (std::uint32_t i = 0; i < c.binding_count; ++i) {
            const bool read_only = std::find(c.read_only_bindings.begin(),
                                             c.read_only_bindings.end(),
                                             i) != c.read_only_bindings.end();
            gpu::BindGroupLayoutEntry entry;
            entry.binding = i;
            entry.visibility = gpu::ShaderStage::Compute;
            entry.type = read_only ? gpu::BindingType::ReadOnlyStorageBuffer
                                   : gpu::BindingType::StorageBuffer;
            layout.entries.push_back(entry);
        }
        auto group_layout = gpu::create_bind_group_layout(state_.device, layout);
        if (!group_layout) return fail(group_layout.error());
        auto pipeline_layout = gpu::create_pipeline_layout(
            state_.device, {"compute_" + c.name + "_layout", {*group_layout}});
        if (!pipeline_layout) return fail(pipeline_layout.error());
        auto pipeline = gpu::create_compute_pipeline(
            state_.device,
            {"compute_" + c.name + "_pipeline", *pipeline_layout, *module, c.entry_point});
        if (!pipeline) return fail(pipeline.error());
        renderer_.compute_shaders.insert_or_assign(
            c.name, ComputeShaderRecord{*pipeline, *group_layout, c.binding_count});
        VORN_INFO("[compute] Registered shader '{}' (entry: '{}', bindings: {})", c.name,
                  c.entry_point, c.binding_count);
    }

    void succeed(const std::string& key, const std::string& target) {
        // A failure after a success starts a new run of them, logged again.
        renderer_.compute_failure_lines.erase(key + "\n" + target);
        scripting::record_compute_dispatch(key, target, true, now_);
    }
    void fail(const std::string& key, const std::string& target, const std::string& reason) {
        // The same failure every frame is one line until it changes.
        std::string& last = renderer_.compute_failure_lines[key + "\n" + target];
        if (last != reason) {
            VORN_ERROR("[compute] dispatch '{}' ({}): {}", key, target, reason);
            last = reason;
        }
        scripting::record_compute_dispatch(key, target, false, now_, reason);
    }

    // The compile route of a shader on neither tier: the scripts are asked for it, and the
    // command waits for it for a while; false once the wait is over.
    bool waits_for_shader(compute::ComputeCommand& command, const std::string& shader) {
        NameUseRegistry& requests = *state_.compute_compile_requests;
        requests.mark(shader, now_);
        if (renderer_.lazy_compute_requests) renderer_.lazy_compute_requests->request(shader);
        if (!requests.recent(shader, now_, kComputeShaderWaitMs)) return false;
        for (std::string_view name : compute_command_buffer_names(command))
            hazard_buffers_.emplace(name);
        deferred_.push_back({std::move(command), now_});
        return true;
    }

    // A shader run over one resident model's vertices, bound read-write at slot 0 ahead of the
    // named buffers; its outcome is filed under the model. A compute buffer named like the
    // model then holds a copy of what the shader left in the vertices.
    void on_vertices(compute::ComputeCommand& command, const compute::DispatchOnVertices& c) {
        const std::string& target = c.mesh;
        ComputeBufferStore& buffers = renderer_.compute_buffers;
        for (const std::string& name : c.buffers)
            if (buffers.get(name) == nullptr && buffers.recently_destroyed(name)) {
                VORN_DEBUG("[compute] dispatch '{}' over '{}' dropped: binds a buffer destroyed "
                           "earlier this frame (teardown race)",
                           c.shader, target);
                return;
            }
        auto mesh = state_.gpu_meshes.find(target);
        if (mesh == state_.gpu_meshes.end() || mesh->second.vertex_count == 0)
            return fail(c.shader, target,
                        fmt::format("model '{}' is not resident in GPU memory", target));
        auto raw = renderer_.compute_shaders.find(c.shader);
        if (raw == renderer_.compute_shaders.end()) {
            if (const RegisteredComputeShader* mixed = state_.gpu_textures.shader(c.shader)) {
                state_.compute_compile_requests->forget(c.shader);
                return on_vertices_mixed(c, *mixed, mesh->second);
            }
            if (waits_for_shader(command, c.shader)) return;
            return fail(c.shader, target, "the compute shader is not registered on any tier");
        }
        state_.compute_compile_requests->forget(c.shader);
        compute::Dispatch over{c.shader, {"@vertex:" + target}, c.x, c.y, c.z};
        over.buffers.insert(over.buffers.end(), c.buffers.begin(), c.buffers.end());
        if (!dispatch_external(over, raw->second, target)) return;
        mirror_vertices(mesh->second, target);
    }

    // The tier with declared binding kinds over a model: buffers only, the model's vertices
    // first, then the command's buffers.
    void on_vertices_mixed(const compute::DispatchOnVertices& c,
                           const RegisteredComputeShader& shader, const GpuMesh& mesh) {
        const std::string& target = c.mesh;
        const bool buffers_only =
            std::all_of(shader.kinds.begin(), shader.kinds.end(), [](const PassResourceKind& k) {
                using K = PassResourceKind;
                return k.kind == K::StorageBuffer || k.kind == K::UniformBuffer ||
                       k.kind == K::VertexBuffer || k.kind == K::VertexLayout;
            });
        if (!buffers_only)
            return fail(c.shader, target,
                        fmt::format("'{}': has texture/sampler/acceleration-structure bindings — "
                                    "use compute.dispatchEx or a render-pass",
                                    c.shader));
        const std::string vertices = "@vertex:" + target;
        // The further names may be engine buffers too: another mesh, or a layout of its own.
        std::vector<std::string> names{vertices};
        names.insert(names.end(), c.buffers.begin(), c.buffers.end());
        auto engine = engine_vertex_bindings(names);
        if (!engine) return fail(c.shader, target, engine.error());
        gpu_texture_command::Dispatch over{c.shader, {{"buffer", vertices}}, {c.x, c.y, c.z}};
        for (const std::string& name : c.buffers)
            over.resources.push_back({"buffer", name});
        const ComputeDispatchSources sources{
            .buffers = &renderer_.compute_buffers,
            .compile_requests = state_.compute_compile_requests.get(),
            .lazy_compiles = renderer_.lazy_compute_requests.get(),
            .target_uses = state_.compute_target_uses.get(),
            .timing = state_.gpu_timing.get(),
            .written_meshes = &renderer_.compute_written_meshes};
        if (auto done =
                dispatch_with_engine_buffers(state_.gpu_textures, state_.device, state_.queue, over,
                                             sources, encoder(), now_, &*engine, false);
            !done)
            return fail(c.shader, target, done.error());
        renderer_.compute_written_meshes.insert(target);
        succeed(c.shader, target);
        mirror_vertices(mesh, target);
    }

    Result<EngineBufferBindings> engine_vertex_bindings(const std::vector<std::string>& names) const {
        return vorn::engine::engine_vertex_bindings(state_, names);
    }

    Result<gpu::BindGroupEntry> vertex_binding(const GpuMesh& mesh, const std::string& guid) const {
        return mesh_vertex_binding(state_, mesh, guid);
    }

    void mirror_vertices(const GpuMesh& mesh, const std::string& target) {
        const ComputeBufferRecord* mirror = renderer_.compute_buffers.get(target);
        if (mirror == nullptr) return;
        const std::uint64_t stride = mesh.pool == VertexPool::Standard ? 92 : 32;
        // Copies move whole words.
        const std::uint64_t bytes = std::min(stride * mesh.vertex_count, mirror->size) / 4 * 4;
        if (bytes == 0) return;
        if (mesh.own_vertices)
            gpu::copy_buffer_to_buffer(encoder(), mesh.own_vertices, 0, mirror->buffer, 0, bytes);
        else
            gpu::copy_buffer_to_buffer(encoder(), state_.mesh_slabs.vertex_buffer,
                                       mesh.vertex_offset, mirror->buffer, 0, bytes);
    }

    bool failed(const std::string& key, const std::string& target, const std::string& reason) {
        fail(key, target, reason);
        return false;
    }

    void dispatch(compute::ComputeCommand& command, const compute::Dispatch& c) {
        const std::string target = dispatch_target(c.buffers);
        const ComputeShaderRecord* raw = nullptr;
        if (auto found = renderer_.compute_shaders.find(c.shader);
            found != renderer_.compute_shaders.end())
            raw = &found->second;
        const RegisteredComputeShader* mixed = state_.gpu_textures.shader(c.shader);
        NameUseRegistry& requests = *state_.compute_compile_requests;
        if (raw == nullptr && mixed == nullptr) {
            if (waits_for_shader(command, c.shader)) return;
            return fail(c.shader, target,
                        fmt::format("the compute shader never compiled within {}ms, so the "
                                    "dispatch was dropped",
                                    static_cast<int>(kComputeShaderWaitMs)));
        }
        requests.forget(c.shader);
        const bool names_vertices =
            std::any_of(c.buffers.begin(), c.buffers.end(), [](const std::string& name) {
                return name == "@vertex" || name.starts_with("@vertex:");
            });
        if (raw != nullptr && names_vertices) {
            (void)dispatch_external(c, *raw, target);
            return;
        }
        if (raw != nullptr) return dispatch_raw(c, *raw, target);
        // The mixed tier binds named buffers only through a plain dispatch.
        const bool buffers_only =
            std::all_of(mixed->kinds.begin(), mixed->kinds.end(), [](const PassResourceKind& k) {
                using K = PassResourceKind;
                return k.kind == K::StorageBuffer || k.kind == K::UniformBuffer ||
                       k.kind == K::VertexBuffer || k.kind == K::VertexLayout;
            });
        if (mixed->kinds.empty())
            return fail(c.shader, target,
                        "the compute shader declares no bindings on the tier holding it");
        if (!buffers_only)
            return fail(c.shader, target,
                        fmt::format("'{}': has texture/sampler/acceleration-structure bindings — "
                                    "use compute.dispatchEx or a render-pass",
                                    c.shader));
        gpu_texture_command::Dispatch mixed_dispatch{c.shader, {}, {c.x, c.y, c.z}};
        for (const std::string& name : c.buffers)
            mixed_dispatch.resources.push_back({"buffer", name});
        const ComputeDispatchSources sources{.buffers = &renderer_.compute_buffers,
                                             .compile_requests = &requests,
                                             .lazy_compiles = renderer_.lazy_compute_requests.get(),
                                             .target_uses = state_.compute_target_uses.get(),
                                             .timing = state_.gpu_timing.get(),
                                             .written_meshes = &renderer_.compute_written_meshes};
        // A layout named without its vertices is the engine's to bind as well.
        const bool names_engine_buffers =
            std::any_of(c.buffers.begin(), c.buffers.end(),
                        [](const std::string& name) { return name.starts_with("@vertex"); });
        if (names_engine_buffers) {
            // With the engine's buffers bound the outcome is this dispatch's to record.
            auto engine = engine_vertex_bindings(c.buffers);
            if (!engine) return fail(c.shader, target, engine.error());
            if (auto done = dispatch_with_engine_buffers(state_.gpu_textures, state_.device,
                                                         state_.queue, mixed_dispatch, sources,
                                                         encoder(), now_, &*engine, false);
                !done)
                return fail(c.shader, target, done.error());
            return succeed(c.shader, target);
        }
        // The manager records the outcome of what it runs itself.
        if (auto done = state_.gpu_textures.dispatch(state_.device, state_.queue, mixed_dispatch,
                                                     sources, encoder(), now_);
            !done)
            fail(c.shader, target, done.error());
    }

    // The engine's vertex buffers a dispatch names: "@vertex" the shared pool, "@vertex:<guid>"
    // one resident mesh's vertices. They take the first slots, the named buffers the rest.
    // True when the dispatch was recorded.
    bool dispatch_external(const compute::Dispatch& c, const ComputeShaderRecord& shader,
                           const std::string& target) {
        const std::string& key = c.shader;
        std::vector<gpu::BindGroupEntry> external;
        std::vector<std::string> named, meshes;
        bool problem = false;
        for (const std::string& name : c.buffers) {
            if (name == "@vertex") {
                if (!state_.mesh_slabs.vertex_buffer) {
                    fail(key, "@vertex", "the shared vertex pool holds no buffer to bind");
                    problem = true;
                    continue;
                }
                external.push_back({.buffer = state_.mesh_slabs.vertex_buffer});
            } else if (name.starts_with("@vertex:")) {
                const std::string guid = name.substr(8);
                auto mesh = state_.gpu_meshes.find(guid);
                if (mesh == state_.gpu_meshes.end() || mesh->second.vertex_count == 0) {
                    fail(key, guid,
                         fmt::format("model '{}' is not resident in GPU memory", guid));
                    problem = true;
                    continue;
                }
                auto window = vertex_binding(mesh->second, guid);
                if (!window) {
                    fail(key, guid, window.error());
                    problem = true;
                    continue;
                }
                external.push_back(*window);
                meshes.push_back(guid);
            } else {
                named.push_back(name);
            }
        }
        if (problem) return false;
        if (auto past = past_limit(c)) return failed(key, target, *past);
        const std::size_t e = external.size(), m = named.size();
        if (e + m != shader.binding_count) {
            VORN_ERROR(
                "compute dispatch '{}' (external+named): {} external + {} named buffer(s) != {} "
                "declared binding(s) — dispatch skipped",
                key, e, m, shader.binding_count);
            return failed(key, target,
                        fmt::format("Shader '{}' expects {} bindings, got {} (external: {}, "
                                    "named: {})",
                                    key, shader.binding_count, e + m, e, m));
        }
        std::vector<gpu::BindGroupEntry> entries = std::move(external);
        for (const std::string& name : named) {
            const ComputeBufferRecord* record = renderer_.compute_buffers.get(name);
            if (record == nullptr)
                return failed(key, target, fmt::format("Buffer '{}' not found", name));
            entries.push_back({.buffer = record->buffer});
        }
        for (const std::string& name : named)
            renderer_.compute_buffers.note_bound(name);
        for (std::uint32_t slot = 0; slot < entries.size(); ++slot)
            entries[slot].binding = slot;
        auto group = gpu::create_bind_group(
            state_.device, {"compute_" + key + "_model_bg", shader.layout, entries});
        if (!group) return failed(key, target, group.error());
        record_pass(key, "compute_" + key + "_model_pass", shader, *group, c);
        // Their culling boxes follow what the shader may have moved.
        for (const std::string& guid : meshes)
            renderer_.compute_written_meshes.insert(guid);
        succeed(key, target);
        return true;
    }

    // A count the device cannot run would fail the shared encoder, and every dispatch in it.
    std::optional<std::string> past_limit(const compute::Dispatch& c) const {
        const std::uint32_t limit =
            gpu::device_limits(state_.device).max_compute_workgroups_per_dimension;
        if (c.x <= limit && c.y <= limit && c.z <= limit) return std::nullopt;
        return fmt::format(
            "workgroup counts [{}, {}, {}] are past the device's limit of {} per dimension", c.x,
            c.y, c.z, limit);
    }

    void record_pass(const std::string& key, const std::string& label,
                     const ComputeShaderRecord& shader, const gpu::BindGroup& group,
                     const compute::Dispatch& c) {
        gpu::ComputePassDescriptor descriptor{label, std::nullopt};
        if (state_.gpu_timing)
            descriptor.timestamp_writes = state_.gpu_timing->span_timestamp_writes("compute." + key);
        gpu::ComputePassEncoder pass = gpu::begin_compute_pass(encoder(), descriptor);
        pass.set_pipeline(shader.pipeline);
        pass.set_bind_group(0, group);
        pass.dispatch_workgroups(c.x, c.y, c.z);
        pass.end();
    }

    void dispatch_raw(const compute::Dispatch& c, const ComputeShaderRecord& shader,
                      const std::string& target) {
        const std::string& key = c.shader;
        if (c.buffers.size() != shader.binding_count) {
            VORN_ERROR(
                "compute dispatch '{}': caller supplied {} buffer name(s) but register_shader "
                "declared {} binding(s) — dispatch skipped",
                key, c.buffers.size(), shader.binding_count);
            return fail(key, target,
                        fmt::format("Shader '{}' expects {} bindings, got {}", key,
                                    shader.binding_count, c.buffers.size()));
        }
        if (auto past = past_limit(c)) return fail(key, target, *past);
        std::vector<gpu::BindGroupEntry> entries;
        for (std::uint32_t slot = 0; slot < c.buffers.size(); ++slot) {
            const ComputeBufferRecord* record = renderer_.compute_buffers.get(c.buffers[slot]);
            if (record == nullptr)
                return fail(key, target, fmt::format("Buffer '{}' not found", c.buffers[slot]));
            if ((record->usage & kBufferUsageStorage) == 0)
                return fail(key, target,
                            fmt::format("buffer '{}' bound as storage but was created without "
                                        "storage usage",
                                        c.buffers[slot]));
            entries.push_back({.binding = slot, .buffer = record->buffer});
        }
        auto group = gpu::create_bind_group(state_.device,
                                            {"compute_" + key + "_bg", shader.layout, entries});
        if (!group) return fail(key, target, group.error());
        for (const std::string& name : c.buffers)
            renderer_.compute_buffers.note_bound(name);
        record_pass(key, "compute_" + key + "_pass", shader, *group, c);
        succeed(key, target);
    }

    Renderer& renderer_;
    RendererState& state_;
    TextureCacheResource* textures_;
    const double now_;
    std::set<std::string, std::less<>> hazard_buffers_, hazard_textures_;
    std::vector<compute::DeferredComputeCommand> deferred_;
    std::vector<std::string> created_;
    gpu::CommandEncoder encoder_;
};

}  // namespace

std::vector<std::string> run_script_compute_batch(Renderer& renderer,
                                                  std::vector<compute::ComputeCommand> commands,
                                                  TextureCacheResource* textures) {
    if (!renderer.state) return {};
    std::vector<compute::DeferredComputeCommand> work = std::move(renderer.pending_script_compute);
    renderer.pending_script_compute.clear();
    work.reserve(work.size() + commands.size());
    for (compute::ComputeCommand& command : commands)
        work.push_back({std::move(command), 0});
    return ComputeBatch(renderer, textures, process_clock_ms()).run(std::move(work));
}

void deliver_compute_readbacks(Renderer& renderer) {
    ComputeBufferStore& store = renderer.compute_buffers;
    store.deliver();
    for (auto& [key, bytes] : store.take_completed())
        scripting::deliver_readback(key, std::move(bytes));
    for (auto& [buffer, bytes] : store.take_completed_by_buffer())
        scripting::note_buffer_readback(buffer, std::move(bytes));
    for (auto& failure : store.take_failed())
        scripting::fail_readback(failure.key, std::move(failure.reason));
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> take_finished_readbacks(
    Renderer& renderer) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> finished;
    for (auto& [name, bytes] : renderer.finished_readbacks)
        if (bytes) finished.emplace_back(name, std::move(*bytes));
    renderer.finished_readbacks.clear();
    return finished;
}

void mark_target_use(Renderer& renderer, std::string_view name, double now_ms) {
    if (renderer.state) renderer.state->compute_target_uses->mark(name, now_ms);
}

bool target_used_recently(Renderer& renderer, std::string_view name, double now_ms) {
    return renderer.state && renderer.state->compute_target_uses->recent(name, now_ms);
}

void forget_target_use(Renderer& renderer, std::string_view name) {
    if (renderer.state) renderer.state->compute_target_uses->forget(name);
}

void note_compute_compile_wanted(Renderer& renderer, std::string_view name, double now_ms) {
    if (renderer.state) renderer.state->compute_compile_requests->mark(name, now_ms);
}

}  // namespace vorn::engine
