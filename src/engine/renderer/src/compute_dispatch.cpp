// Scripts' compute shaders: registration builds each shader's layout and pipeline from its
// declared bindings; a dispatch resolves every resource by name against its declared binding
// and records one compute pass into the pass's shared batch encoder.

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/gpu_textures.hpp"

#include "compute_dispatch_internal.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vorn::engine {

namespace cmd = gpu_texture_command;

// ---- Names in use --------------------------------------------------------------------------

void NameUseRegistry::mark(std::string_view name, double now_ms) {
    std::lock_guard lock(mutex_);
    if (!second_.contains(name)) first_.emplace(name);
    if (!times_.contains(name)) times_.emplace(std::string(name), now_ms);
}

void NameUseRegistry::take_up(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto found = first_.find(name); found != first_.end()) first_.erase(found);
    second_.emplace(name);
}

bool NameUseRegistry::recent(std::string_view name, double now_ms, double limit_ms) const {
    std::lock_guard lock(mutex_);
    auto time = times_.find(name);
    if (time == times_.end()) return false;
    return (first_.contains(name) || second_.contains(name)) && now_ms - time->second <= limit_ms;
}

void NameUseRegistry::forget(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto found = first_.find(name); found != first_.end()) first_.erase(found);
    if (auto found = second_.find(name); found != second_.end()) second_.erase(found);
    if (auto found = times_.find(name); found != times_.end()) times_.erase(found);
}

// ---- Declarations ----------------------------------------------------------------------------

Result<PassResourceKind> parse_pass_resource_kind(const cmd::BindingDeclaration& d) {
    using K = PassResourceKind;
    static const std::pair<std::string_view, K::Kind> kKinds[] = {
        {"texture_3d", K::Texture3D},
        {"texture_2d", K::Texture2D},
        {"texture_depth", K::TextureDepth},
        {"storage_3d", K::StorageTexture3D},
        {"storage_2d", K::StorageTexture2D},
        {"sampler", K::Sampler},
        {"storage_buffer", K::StorageBuffer},
        {"uniform_buffer", K::UniformBuffer},
        {"vertex_buffer", K::VertexBuffer},
        {"vertex_layout", K::VertexLayout},
        {"acceleration_structure", K::AccelerationStructure}};
    for (const auto& [name, kind] : kKinds) {
        if (d.kind != name) continue;
        PassResourceKind out{.kind = kind, .read_only = d.read_only};
        if (kind == K::StorageTexture3D || kind == K::StorageTexture2D) {
            auto format = parse_gpu_texture_format(d.format);
            if (!format)
                return make_error(fmt::format("unknown format '{}' for {}", d.format, name));
            out.format = *format;
        }
        return out;
    }
    return make_error(fmt::format("unknown binding kind '{}'", d.kind));
}

std::string describe_pass_resource_kind(const PassResourceKind& k) {
    using K = PassResourceKind;
    static constexpr const char* kNames[] = {
        "Texture3D",        "Texture2D",    "TextureDepth",         "StorageTexture3D",
        "StorageTexture2D", "Sampler",      "StorageBuffer",        "UniformBuffer",
        "VertexBuffer",     "VertexLayout", "AccelerationStructure"};
    std::string out = kNames[k.kind];
    if (k.kind == K::StorageTexture3D || k.kind == K::StorageTexture2D)
        out += fmt::format(" {{ format: {} }}", gpu_texture_format_display_name(k.format));
    else if (k.kind == K::StorageBuffer || k.kind == K::VertexBuffer)
        out += fmt::format(" {{ read_only: {} }}", k.read_only ? "true" : "false");
    return out;
}

namespace {

gpu::BindGroupLayoutEntry layout_entry(std::uint32_t binding, const PassResourceKind& k,
                                       bool acceleration_fallback) {
    using K = PassResourceKind;
    gpu::BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = gpu::ShaderStage::Compute;
    switch (k.kind) {
        case K::Texture3D:
        case K::Texture2D:
        case K::TextureDepth:
            e.type = gpu::BindingType::SampledTexture;
            e.sample_type = k.kind == K::TextureDepth ? gpu::TextureSampleType::Depth
                                                      : gpu::TextureSampleType::Float;
            e.view_dimension = k.kind == K::Texture3D ? gpu::TextureViewDimension::D3
                                                      : gpu::TextureViewDimension::D2;
            break;
        case K::StorageTexture3D:
        case K::StorageTexture2D:
            e.type = gpu::BindingType::StorageTexture;
            e.storage_access = k.kind == K::StorageTexture3D ? gpu::StorageTextureAccess::ReadWrite
                                                             : gpu::StorageTextureAccess::WriteOnly;
            e.storage_format = gpu_texel_format(k.format);
            e.view_dimension = k.kind == K::StorageTexture3D ? gpu::TextureViewDimension::D3
                                                             : gpu::TextureViewDimension::D2;
            break;
        case K::Sampler:
            e.type = gpu::BindingType::Sampler;
            break;
        case K::StorageBuffer:
        case K::VertexBuffer:
            e.type = k.read_only ? gpu::BindingType::ReadOnlyStorageBuffer
                                 : gpu::BindingType::StorageBuffer;
            break;
        case K::UniformBuffer:
        case K::VertexLayout:
            e.type = gpu::BindingType::UniformBuffer;
            break;
        case K::AccelerationStructure:
            // Without ray queries the scene is read as the fallback's triangle buffer.
            e.type = acceleration_fallback ? gpu::BindingType::ReadOnlyStorageBuffer
                                           : gpu::BindingType::AccelerationStructure;
            break;
    }
    return e;
}

}  // namespace

void GpuTextureManager::register_shader(const gpu::Device& device, const cmd::RegisterShader& c) {
    auto fail = [&](const std::string& error) {
        VORN_ERROR("[gpu] register_shader '{}': {}", c.name, error);
    };
    RegisteredComputeShader shader;
    for (const cmd::BindingDeclaration& declaration : c.bindings) {
        auto kind = parse_pass_resource_kind(declaration);
        if (!kind) return fail(kind.error());
        shader.kinds.push_back(*kind);
    }
    auto module = compile_shader_module(device, c.name, c.source);
    if (!module) {
        // The compiler's text without its own "shader '<name>': " lead.
        std::string text = module.error();
        const std::string lead = fmt::format("shader '{}': ", c.name);
        if (text.starts_with(lead)) text.erase(0, lead.size());
        return fail(fmt::format("GPU compute shader '{}': {}", c.name, text));
    }
    // A device without ray queries has only the buffer form, whatever the command says.
    shader.acceleration_structure_fallback =
        c.acceleration_structure_fallback ||
        !gpu::has(gpu::device_features(device), gpu::Feature::RayQuery);
    gpu::BindGroupLayoutDescriptor layout{"gpu_" + c.name + "_bgl", {}};
    for (std::uint32_t i = 0; i < shader.kinds.size(); ++i)
        layout.entries.push_back(
            layout_entry(i, shader.kinds[i], shader.acceleration_structure_fallback));
    auto group_layout = gpu::create_bind_group_layout(device, layout);
    if (!group_layout) return fail(group_layout.error());
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"gpu_" + c.name + "_layout", {*group_layout}});
    if (!pipeline_layout) return fail(pipeline_layout.error());
    auto pipeline = gpu::create_compute_pipeline(
        device, {"gpu_" + c.name + "_pipeline", *pipeline_layout, *module, c.entry_point});
    if (!pipeline) return fail(pipeline.error());
    shader.names = c.names;
    shader.workgroup_size = find_workgroup_size(c.source, c.entry_point);
    shader.pipeline = *pipeline;
    shader.layout = *group_layout;
    const std::size_t count = shader.kinds.size();
    shaders_.insert_or_assign(c.name, std::move(shader));
    VORN_INFO("[gpu] Registered shader '{}' (entry: '{}', bindings: {})", c.name, c.entry_point,
              count);
}

const RegisteredComputeShader* GpuTextureManager::shader(std::string_view name) const {
    auto found = shaders_.find(name);
    return found == shaders_.end() ? nullptr : &found->second;
}

// ---- Parameters ------------------------------------------------------------------------------

namespace {

std::string params_key(std::string_view shader) {
    return "__params::" + std::string(shader);
}

// A parameter's four bytes: an integer field drops the fraction and saturates (NaN gives 0).
std::array<std::uint8_t, 4> param_bytes(double value, bool integer) {
    std::array<std::uint8_t, 4> bytes{};
    if (integer) {
        std::int32_t number = 0;
        if (std::isnan(value))
            number = 0;
        else if (value >= 2147483647.0)
            number = std::numeric_limits<std::int32_t>::max();
        else if (value <= -2147483648.0)
            number = std::numeric_limits<std::int32_t>::min();
        else
            number = static_cast<std::int32_t>(value);
        std::memcpy(bytes.data(), &number, 4);
    } else {
        const float single = static_cast<float>(value);
        std::memcpy(bytes.data(), &single, 4);
    }
    return bytes;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const std::string& name : names)
        out += (out.size() > 1 ? ", \"" : "\"") + name + "\"";
    return out + "]";
}

}  // namespace

void GpuTextureManager::destroy_shader(const std::string& name, ComputeBufferStore* buffers) {
    shaders_.erase(name);
    if (buffers != nullptr) buffers->destroy(params_key(name));
    param_layouts_.erase(name);
    param_values_.erase(name);
}

void GpuTextureManager::init_shader_params(const cmd::InitShaderParams& c,
                                           ComputeBufferStore* buffers) {
    const std::string key = params_key(c.shader);
    std::vector<std::uint8_t> defaults = c.defaults;
    auto values = param_values_.find(c.shader);
    if (values != param_values_.end()) {
        std::vector<std::string> unknown;
        for (const auto& [name, value] : values->second)
            if (std::none_of(c.fields.begin(), c.fields.end(),
                             [&](const cmd::ParamField& f) { return f.name == name; }))
                unknown.push_back(name);  // the map keeps them sorted
        for (const cmd::ParamField& field : c.fields) {
            auto value = values->second.find(field.name);
            if (value == values->second.end() || std::uint64_t{field.offset} + 4 > defaults.size())
                continue;
            const auto bytes = param_bytes(value->second, field.integer);
            std::copy(bytes.begin(), bytes.end(), defaults.begin() + field.offset);
        }
        if (!unknown.empty()) {
            std::vector<std::string> declared;
            for (const cmd::ParamField& field : c.fields)
                declared.push_back(field.name);
            VORN_WARN("[compute] setParam on '{}': {} reach no field — the shader declares {}",
                      c.shader, quoted_list(unknown), quoted_list(declared));
        }
    }
    if (buffers == nullptr) {
        VORN_ERROR("[compute] params buffer '{}': no compute buffers to hold it", key);
        return;
    }
    if (auto error = buffers->create_uniform(key, defaults)) {
        VORN_ERROR("[compute] params buffer '{}': {}", key, *error);
        return;
    }
    auto& layout = param_layouts_[c.shader];
    layout.clear();
    for (const cmd::ParamField& field : c.fields)
        layout.insert_or_assign(field.name, std::pair{field.offset, field.integer});
    if (values != param_values_.end())
        std::erase_if(values->second,
                      [&](const auto& entry) { return !layout.contains(entry.first); });
}

void GpuTextureManager::set_shader_param(const cmd::SetShaderParam& c,
                                         ComputeBufferStore* buffers) {
    auto layout = param_layouts_.find(c.shader);
    if (layout == param_layouts_.end()) {
        param_values_[c.shader][c.parameter] = c.value;  // applied when the parameters exist
        return;
    }
    auto field = layout->second.find(c.parameter);
    if (field == layout->second.end()) {
        VORN_WARN("[compute] setParam '{}.{}': the shader declares no param by that name", c.shader,
                  c.parameter);
        return;
    }
    const auto bytes = param_bytes(c.value, field->second.second);
    const std::optional<std::string> error =
        buffers != nullptr
            ? buffers->write(params_key(c.shader), field->second.first, bytes)
            : std::optional<std::string>("Buffer '" + params_key(c.shader) + "' not found");
    if (error) VORN_ERROR("[compute] setParam '{}.{}': {}", c.shader, c.parameter, *error);
    param_values_[c.shader][c.parameter] = c.value;
}

// ---- Scene depth -------------------------------------------------------------------------------

std::optional<gpu::TextureView> GpuTextureManager::scene_depth_view() const {
    if (scene_depth_) return scene_depth_;
    if (scene_depth_fallback_view_) return scene_depth_fallback_view_;
    return std::nullopt;
}

Result<void> GpuTextureManager::ensure_scene_depth_fallback(const gpu::Device& device,
                                                            const gpu::Queue& queue) {
    if (scene_depth_fallback_) return {};
    gpu::TextureDescriptor descriptor;
    descriptor.label = "scene_depth fallback (1x1 far)";
    descriptor.size = {1, 1, 1};
    descriptor.format = gpu::TextureFormat::R32Float;
    descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(texture.error());
    // Reversed depth: 0.0 is the far plane, what a frame without geometry holds.
    const float far = 0.0f;
    if (auto written =
            gpu::queue_write_texture(queue, {*texture, 0, {}, gpu::TextureAspect::All},
                                     std::as_bytes(std::span(&far, 1)), {0, 4, 1}, {1, 1, 1});
        !written)
        return make_error(written.error());
    auto view = gpu::create_texture_view(*texture, {.label = descriptor.label});
    if (!view) return make_error(view.error());
    scene_depth_fallback_ = *texture;
    scene_depth_fallback_view_ = *view;
    return {};
}

// ---- Dispatch -----------------------------------------------------------------------------------

namespace {

enum class ResourceKind {
    Texture3D,
    Texture2D,
    StorageTexture2D,
    HistoryPrev,
    HistoryCurr,
    Sampler,
    Buffer,
    SceneDepth,
    SceneAcceleration  // supplied by the engine, never named by a script
};

struct Resource {
    ResourceKind kind;
    std::string name;
};

std::string describe(const Resource& r) {
    static constexpr const char* kNames[] = {"Texture3D",   "Texture2D",   "StorageTexture2D",
                                             "HistoryPrev", "HistoryCurr", "Sampler",
                                             "Buffer",      "SceneDepth"};
    if (r.kind == ResourceKind::SceneDepth) return "SceneDepth";
    if (r.kind == ResourceKind::SceneAcceleration) return "SceneAcceleration";
    return fmt::format("{}(\"{}\")", kNames[static_cast<int>(r.kind)], r.name);
}

Result<Resource> parse_resource(const cmd::DispatchResource& r) {
    static const std::pair<std::string_view, ResourceKind> kKinds[] = {
        {"texture_3d", ResourceKind::Texture3D},
        {"texture_2d", ResourceKind::Texture2D},
        {"storage_2d", ResourceKind::StorageTexture2D},
        {"history_prev", ResourceKind::HistoryPrev},
        {"history_curr", ResourceKind::HistoryCurr},
        {"sampler", ResourceKind::Sampler},
        {"buffer", ResourceKind::Buffer},
        {"scene_depth", ResourceKind::SceneDepth}};
    for (const auto& [name, kind] : kKinds)
        if (r.kind == name) return Resource{kind, r.name};
    return make_error(fmt::format("unknown resource kind '{}'", r.kind));
}

bool is_buffer_kind(PassResourceKind::Kind k) {
    using K = PassResourceKind;
    return k == K::StorageBuffer || k == K::UniformBuffer || k == K::VertexBuffer ||
           k == K::VertexLayout;
}

bool names_mesh_vertices(const Resource& r) {
    return r.kind == ResourceKind::Buffer && (r.name == "@vertex" || r.name.starts_with("@vertex:"));
}

// Fills the slots the engine supplies: uniform slots take the shader's parameters, the
// acceleration-structure slot the scene's structure, the vertex slot the first mesh vertex
// buffer named and the layout slot that buffer's layout; the others the given resources in
// order.
Result<std::vector<Resource>> bind_vertex_layout_inputs(const std::string& key,
                                                        const std::vector<PassResourceKind>& kinds,
                                                        std::vector<Resource> given) {
    using K = PassResourceKind;
    const bool has_vertices = std::any_of(kinds.begin(), kinds.end(), [](const K& k) {
        return k.kind == K::VertexBuffer || k.kind == K::VertexLayout;
    });
    std::optional<Resource> vertices;
    if (has_vertices)
        if (auto found = std::find_if(given.begin(), given.end(), names_mesh_vertices);
            found != given.end()) {
            vertices = *found;
            given.erase(found);
        }
    std::size_t supplied = 0;
    for (const K& k : kinds)
        if (k.kind == K::UniformBuffer || k.kind == K::VertexBuffer ||
            k.kind == K::VertexLayout || k.kind == K::AccelerationStructure)
            ++supplied;
    const std::size_t expected = kinds.size() - supplied;
    if (given.size() != expected) {
        std::string text = fmt::format("'{}': expected {} resources, got {}", key, expected,
                                       given.size());
        if (supplied > 0)
            text += fmt::format(" (the other {} slot(s) — its params uniform and any `vertices` "
                                "binding — are supplied by the engine)",
                                supplied);
        return make_error(std::move(text));
    }
    if (has_vertices && !vertices)
        return make_error(fmt::format(
            "'{}': it declares a `vertices` binding and no mesh vertex buffer was bound. Dispatch "
            "it with dispatchOnVertices, or name the mesh's buffer `{}:<mesh guid>`",
            key, "@vertex"));
    std::vector<Resource> completed;
    std::size_t next = 0;
    for (const K& kind : kinds) {
        if (kind.kind == K::UniformBuffer) {
            completed.push_back({ResourceKind::Buffer, "__params::" + key});
        } else if (kind.kind == K::AccelerationStructure) {
            completed.push_back({ResourceKind::SceneAcceleration, ""});
        } else if (kind.kind == K::VertexBuffer) {
            completed.push_back(*vertices);
        } else if (kind.kind == K::VertexLayout) {
            // "@vertex" -> "@vertexlayout", "@vertex:<guid>" -> "@vertexlayout:<guid>"
            completed.push_back(
                {ResourceKind::Buffer, "@vertexlayout" + vertices->name.substr(7)});
        } else {
            completed.push_back(std::move(given[next++]));
        }
    }
    return completed;
}

}  // namespace

Result<void> dispatch_with_engine_buffers(GpuTextureManager& manager, const gpu::Device& device,
                                          const gpu::Queue& queue, const cmd::Dispatch& c,
                                          const ComputeDispatchSources& sources,
                                          gpu::CommandEncoder& batch, double now_ms,
                                          const EngineBufferBindings* engine, bool records) {
    const std::string& s = c.shader;
    std::vector<Resource> resources;
    for (const cmd::DispatchResource& given : c.resources) {
        auto parsed = parse_resource(given);
        if (!parsed) return make_error(parsed.error());
        resources.push_back(std::move(*parsed));
    }
    // A buffer that this frame's compute work destroyed is gone by design, not by mistake.
    for (const Resource& r : resources)
        if (r.kind == ResourceKind::Buffer && sources.buffers != nullptr &&
            sources.buffers->recently_destroyed(r.name) &&
            sources.buffers->get(r.name) == nullptr) {
            VORN_DEBUG(
                "[gpu] dispatch '{}' dropped: reads a compute buffer destroyed earlier this frame "
                "(teardown race)",
                s);
            return {};
        }
    const bool wants_depth = std::any_of(resources.begin(), resources.end(), [](const Resource& r) {
        return r.kind == ResourceKind::SceneDepth;
    });
    if (wants_depth && !manager.has_scene_depth_fallback())
        if (auto made = manager.ensure_scene_depth_fallback(device, queue); !made)
            return make_error(fmt::format("scene depth fallback: {}", made.error()));
    const RegisteredComputeShader* shader = manager.shader(s);
    if (shader == nullptr)
        return make_error(fmt::format("GPU compute shader '{}' not registered", s));
    const auto& kinds = shader->kinds;
    if (resources.size() != kinds.size()) {
        auto completed = bind_vertex_layout_inputs(s, kinds, std::move(resources));
        if (!completed) return make_error(fmt::format("GPU compute dispatch {}", completed.error()));
        resources = std::move(*completed);
    }
    const auto& [x, y, z] = c.workgroups;
    if (x == 0 || y == 0 || z == 0)
        return make_error(fmt::format(
            "GPU compute dispatch '{}': zero workgroup dimension [{}, {}, {}]", s, x, y, z));
    // A count the device cannot run would fail the shared encoder, and every dispatch in it.
    if (const std::uint32_t limit = gpu::device_limits(device).max_compute_workgroups_per_dimension;
        x > limit || y > limit || z > limit)
        return make_error(fmt::format(
            "GPU compute dispatch '{}': workgroup counts [{}, {}, {}] are past the device's limit "
            "of {} per dimension",
            s, x, y, z, limit));

    using K = PassResourceKind;
    std::vector<gpu::BindGroupEntry> entries;
    std::vector<std::string> written;  // the targets this dispatch writes
    std::vector<std::string> meshes;   // the meshes whose vertices it binds
    for (std::uint32_t k = 0; k < kinds.size() && k < resources.size(); ++k) {
        const PassResourceKind& declared = kinds[k];
        const Resource& r = resources[k];
        const std::string& n = r.name;
        gpu::BindGroupEntry entry{.binding = k};
        auto incompatible = [&] {
            return make_error(
                fmt::format("GPU compute dispatch '{}' slot {}: binding kind {} is incompatible "
                            "with resource {}",
                            s, k, describe_pass_resource_kind(declared), describe(r)));
        };
        auto missing = [&](const char* what, const char* suffix = "") {
            return make_error(
                fmt::format("GPU compute dispatch '{}': {} '{}' not found{}", s, what, n, suffix));
        };
        const bool storage = declared.kind == K::StorageTexture2D;
        if (declared.kind == K::Texture3D || declared.kind == K::StorageTexture3D) {
            if (r.kind != ResourceKind::Texture3D) return incompatible();
            const GpuTexture3D* volume = manager.texture_3d(n);
            if (volume == nullptr) return missing("3D texture");
            if (declared.kind == K::StorageTexture3D) {
                if ((volume->usage & gpu::TextureUsage::StorageBinding) == gpu::TextureUsage{})
                    return make_error(fmt::format(
                        "3D texture '{}' bound as storage_3d but was created without storage usage",
                        n));
                written.push_back(n);
            }
            entry.texture_view = volume->view;
        } else if (declared.kind == K::Texture2D || storage) {
            if (r.kind == ResourceKind::StorageTexture2D) {
                const GpuStorageTarget* target = manager.storage_target(n);
                if (target == nullptr) return missing("render target");
                entry.texture_view = target->view;
                if (storage) written.push_back(n);
            } else if (r.kind == ResourceKind::HistoryCurr) {
                const GpuTextureHistory* pair = manager.history(n);
                if (pair == nullptr)
                    return missing("history texture",
                                   storage ? " (HistoryCurr)" : " (HistoryCurr read)");
                entry.texture_view = pair->current_view();
                if (storage) written.push_back(n);
            } else if (storage) {
                return incompatible();
            } else if (r.kind == ResourceKind::HistoryPrev) {
                const GpuTextureHistory* pair = manager.history(n);
                if (pair == nullptr) return missing("history texture", " (HistoryPrev)");
                entry.texture_view = pair->previous_view();
            } else if (r.kind == ResourceKind::SceneDepth) {
                auto depth = manager.scene_depth_view();
                if (!depth)
                    return make_error(fmt::format(
                        "GPU compute dispatch '{}': scene depth requested before the fallback was "
                        "created — ensure_scene_depth_fallback was not called",
                        s));
                entry.texture_view = *depth;
            } else if (r.kind == ResourceKind::Texture2D) {
                auto view = sources.textures != nullptr ? sources.textures->view(n) : std::nullopt;
                if (!view) {
                    const char* what = nullptr;
                    const char* kind = nullptr;
                    if (manager.storage_target(n)) {
                        what = "a compute storage target", kind = "storage_2d";
                    } else if (manager.history(n)) {
                        what = "a texture history", kind = "history_curr";
                    } else if (manager.texture_3d(n)) {
                        what = "a 3D texture", kind = "texture_3d";
                    } else if (manager.sampler(n)) {
                        what = "a sampler", kind = "sampler";
                    }
                    if (what != nullptr)
                        return make_error(fmt::format(
                            "GPU compute dispatch '{}' slot {}: '{}' is {}, which a dispatch binds "
                            "as {{ kind = '{}', name = \"{}\" }}. A 'texture_2d' resource names a "
                            "texture asset by guid.",
                            s, k, n, what, kind, n));
                    return make_error(fmt::format(
                        "GPU compute dispatch '{}' slot {}: texture asset '{}' is not GPU-resident "
                        "— a dispatch samples a texture asset only after its GPU handle exists "
                        "(call `texRef:handle()`; set `keepCpu` to retain its pixels)",
                        s, k, n));
                }
                entry.texture_view = *view;
            } else {
                return incompatible();
            }
        } else if (declared.kind == K::AccelerationStructure &&
                   r.kind == ResourceKind::SceneAcceleration) {
            const bool bound = shader->acceleration_structure_fallback
                                   ? sources.scene_triangles.has_value()
                                   : sources.scene_tlas != nullptr;
            if (!bound)
                return make_error(fmt::format(
                    "GPU compute dispatch '{}': scene acceleration structure unavailable — "
                    "enable ray tracing (rendering.setRaytrace) with visible geometry",
                    s));
            if (shader->acceleration_structure_fallback) {
                entry.buffer = *sources.scene_triangles;
                entry.size = sources.scene_triangle_bytes;
            } else {
                entry.acceleration_structure = sources.scene_tlas;
            }
        } else if (declared.kind == K::Sampler) {
            if (r.kind != ResourceKind::Sampler) return incompatible();
            auto found = manager.sampler(n);
            if (!found) return missing("sampler");
            entry.sampler = *found;
        } else if (is_buffer_kind(declared.kind)) {
            if (r.kind != ResourceKind::Buffer) return incompatible();
            // The engine's own vertex buffers bind as storage only, their layouts as uniforms.
            if (const auto found =
                    engine != nullptr ? engine->find(n) : EngineBufferBindings::const_iterator{};
                engine != nullptr && found != engine->end()) {
                const bool layout = n.starts_with("@vertexlayout");
                if (layout != (declared.kind == K::VertexLayout) ||
                    declared.kind == K::UniformBuffer)
                    return incompatible();
                entry.buffer = found->second.buffer;
                entry.offset = found->second.offset;
                entry.size = found->second.size;
                entries.push_back(std::move(entry));
                if (n.starts_with("@vertex:")) meshes.push_back(n.substr(8));
                continue;
            }
            const ComputeBufferRecord* record =
                sources.buffers != nullptr ? sources.buffers->get(n) : nullptr;
            if (record == nullptr) return missing("buffer");
            const bool uniform =
                declared.kind == K::UniformBuffer || declared.kind == K::VertexLayout;
            if (uniform && (record->usage & kBufferUsageUniform) == 0)
                return make_error(fmt::format(
                    "buffer '{}' bound as uniform but was created without uniform usage", n));
            if (!uniform && (record->usage & kBufferUsageStorage) == 0)
                return make_error(fmt::format(
                    "buffer '{}' bound as storage but was created without storage usage", n));
            entry.buffer = record->buffer;
            sources.buffers->note_bound(n);
        } else {
            return incompatible();  // depth textures and acceleration structures
        }
        entries.push_back(std::move(entry));
    }
    auto group = gpu::create_bind_group(device, {"gpu_" + s + "_bg", shader->layout, entries});
    if (!group) return make_error(group.error());
    if (!batch) batch = gpu::create_command_encoder(device, {"script_compute_batch"});
    gpu::ComputePassDescriptor pass_descriptor{"gpu_" + s + "_pass", std::nullopt};
    if (sources.timing != nullptr)
        pass_descriptor.timestamp_writes = sources.timing->span_timestamp_writes("compute." + s);
    gpu::ComputePassEncoder pass = gpu::begin_compute_pass(batch, pass_descriptor);
    pass.set_pipeline(shader->pipeline);
    pass.set_bind_group(0, *group);
    pass.dispatch_workgroups(x, y, z);
    pass.end();
    for (const std::string& target : written)
        if (sources.target_uses != nullptr) sources.target_uses->mark(target, now_ms);
    if (sources.written_meshes != nullptr)
        sources.written_meshes->insert(meshes.begin(), meshes.end());
    if (records)
        scripting::record_compute_dispatch(s, written.size() == 1 ? written[0] : "", true, now_ms);
    return {};
}

Result<void> GpuTextureManager::dispatch(const gpu::Device& device, const gpu::Queue& queue,
                                         const cmd::Dispatch& c,
                                         const ComputeDispatchSources& sources,
                                         gpu::CommandEncoder& batch, double now_ms) {
    return dispatch_with_engine_buffers(*this, device, queue, c, sources, batch, now_ms,
                                        sources.engine_buffers, true);
}

}  // namespace vorn::engine
