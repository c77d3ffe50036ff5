// The pipeline cache: module compile, group 1 and 2 conventions, forward, variant and sky
// pipelines, lookup and eviction.

#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/gbuffer.hpp"

#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <wgsl/wgsl.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

// Turns WGSL text and render states into GPU pipelines, held under keys of shader, state, format,
// vertex packing and family. The material or sky maker must run first for a name, because it
// stores the module and layouts that the G-buffer, variant, transparency and script-draw makers
// look up by that name. Most packed-vertex pipelines are only described at first and wait in
// `pending` until `get_pipeline` asks for them. Failures are remembered, so that a broken shader
// is not compiled again and again, until `invalidate_shader` clears the name.
constexpr std::array<std::string_view, 4> kSkyShaders = {"cubemap_sky", "equirect_sky",
                                                         "procedural_sky", "solid_sky"};

// Matches a sky name alone or as the last part of a path: "shaders/solid_sky" matches,
// "my_solid_sky" does not, because the character before the name must be a slash. The size test
// comes first and keeps that index from going below zero.
bool owned_by_sky_pass(std::string_view name) {
    for (std::string_view sky : kSkyShaders) {
        if (name == sky) return true;
        if (name.size() > sky.size() && name.ends_with(sky) &&
            name[name.size() - sky.size() - 1] == '/')
            return true;
    }
    return false;
}

// Folds a value into a running hash. The seed is shifted and added in, so the order of the calls
// matters, and a zero value still changes the result. Unsigned arithmetic wraps, which is fine
// here.
std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// Folds the state's fields one at a time. A new field that takes part in comparing states should
// be added here too, or states differing only in it will all collide; a field that equality
// ignores must stay out, or equal keys could hash apart.
std::size_t hash_state(const RenderState& s) {
    std::size_t h = 0;
    // The added 1 keeps an absent cull mode, hashed as 0, apart from a mode whose own value is 0.
    h = mix(h, s.cull ? static_cast<std::size_t>(*s.cull) + 1 : 0);
    h = mix(h, static_cast<std::size_t>(s.topology));
    h = mix(h, static_cast<std::size_t>(s.depth_compare));
    h = mix(h, s.queue);
    h = mix(h, static_cast<std::size_t>(s.depth_bias));
    h = mix(h, std::hash<float>{}(s.depth_bias_slope));
    h = mix(h, std::hash<float>{}(s.depth_bias_clamp));
    // Packs small fields into one number: depth write in bit 0, `key_flag` from bit 1, blend from
    // bit 9 and `alpha_mode` from bit 11. Depth write with a blend value of 1 and the other two at
    // zero gives 1 + 512 = 513. A field wider than its gap would cost collisions but not
    // correctness, since the full key is still compared.
    h = mix(h, (s.depth_write ? 1u : 0u) | (s.key_flag << 1) |
                   (static_cast<unsigned>(s.blend) << 9) | (s.alpha_mode << 11));
    return h;
}

// Text for labels and logs. An absent mode reads the same as None because the pipelines treat the
// two alike.
const char* cull_name(const std::optional<gpu::CullMode>& cull) {
    if (!cull || *cull == gpu::CullMode::None) return "None";
    return *cull == gpu::CullMode::Front ? "Some(Front)" : "Some(Back)";
}

// Depth is reversed, so nearer means greater. After a depth pre-pass the stored depth is already
// that of the surface being drawn, and a strict Greater would reject it; GreaterEqual lets it
// through.
RenderState base_state(bool depth_prepass) {
    RenderState state;
    state.depth_compare =
        depth_prepass ? gpu::CompareFunction::GreaterEqual : gpu::CompareFunction::Greater;
    return state;
}

std::string binding_type_text(const wgsl::BindingInfo& binding) {
    return binding.type.empty() ? "unknown" : binding.type;
}

bool is_texture(wgsl::BindingKind kind) {
    using K = wgsl::BindingKind;
    return kind == K::SampledTexture || kind == K::MultisampledTexture || kind == K::DepthTexture ||
           kind == K::StorageTexture;
}

bool is_sampler(wgsl::BindingKind kind) {
    return kind == wgsl::BindingKind::Sampler || kind == wgsl::BindingKind::ComparisonSampler;
}

// Lists the group 1 textures in order of binding number, not of declaration. With "normal" at 3
// and "albedo" at 1 the result is albedo, normal, which lines up with the texture slots of
// `create_material_bind_group_layout`.
std::vector<std::string> reflect_texture_names(const wgsl::Reflection& reflection) {
    std::vector<std::pair<std::uint32_t, std::string>> found;
    for (const auto& binding : reflection.bindings)
        if (binding.group == 1 && is_texture(binding.kind))
            found.emplace_back(binding.binding, binding.name);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [binding, name] : found)
        names.push_back(std::move(name));
    return names;
}

// The shader's colour must not be multiplied by alpha beforehand, as the blend does that. Alpha
// itself enters with a factor of One, so coverage builds up: 0.5 over 0.5 gives 0.75.
gpu::BlendState alpha_blend() {
    using F = gpu::BlendFactor;
    return {{gpu::BlendOperation::Add, F::SrcAlpha, F::OneMinusSrcAlpha},
            {gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}};
}

// Colour is added at full strength, with no scaling by the source alpha, so a fading surface has
// to dim its own colour. Alpha still builds up as it does in `alpha_blend`.
gpu::BlendState additive_blend() {
    using F = gpu::BlendFactor;
    return {{gpu::BlendOperation::Add, F::One, F::One},
            {gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}};
}

// The position in the vector is the group number: engine 0, material 1, and the storage buffers 2
// when the shader has them. The `at` call throws for an unknown name, so callers first make the
// material layout or check that it exists.
Result<gpu::PipelineLayout> pipeline_layout(const PipelineManager& manager,
                                            const gpu::Device& device, const std::string& label,
                                            const std::string& name, bool with_extra) {
    std::vector<gpu::BindGroupLayout> layouts = {manager.engine_layout,
                                                 manager.material_layouts.at(name).layout};
    if (with_extra) {
        if (auto extra = manager.extra_layouts.find(name); extra != manager.extra_layouts.end())
            layouts.push_back(extra->second.layout);
    }
    auto made = gpu::create_pipeline_layout(device, {label, std::move(layouts)});
    if (!made) return make_error(made.error());
    return *made;
}

// What the pipelines read of a shader's text: its bindings and its group(1) uniform. Every
// renderer makes the pipelines of the same built-in shaders, and a material's shader is made
// again after an eviction, so each text that checks is parsed and reflected once; a text that
// does not check is checked anew each time.
struct PipelineShaderInterface {
    // Compared in full as the key of the list, so two different shaders can never be taken for
    // each other.
    std::string text;
    wgsl::Reflection reflection;
    // Empty when no group 1 uniform was reflected.
    std::optional<UniformLayout> uniform;
};

// Bounds the list. The entry added earliest leaves first, however recently it was used; callers
// still holding its shared pointer are not affected.
constexpr std::size_t kPipelineShaderInterfacesKept = 64;

// Returns the parsed facts for a text, or null when it does not check. The lock is let go while
// the text is compiled, so other threads are not held up. Two threads that miss on the same text
// will both parse it and both add an entry, and later searches take the first one.
std::shared_ptr<const PipelineShaderInterface> pipeline_shader_interface(
    const std::string& wgsl_text) {
    static std::mutex mutex;
    static std::deque<std::shared_ptr<const PipelineShaderInterface>> kept;
    {
        std::lock_guard lock(mutex);
        for (const auto& known : kept)
            if (known->text == wgsl_text) return known;
    }
    auto checked = wgsl::compile_wgsl(wgsl_text);
    if (!checked) return nullptr;
    auto made = std::make_shared<PipelineShaderInterface>();
    made->text = wgsl_text;
    made->reflection = wgsl::reflect(*checked);
    made->uniform = reflect_material_uniform(*checked);
    std::lock_guard lock(mutex);
    if (kept.size() >= kPipelineShaderInterfacesKept) kept.pop_front();
    kept.push_back(made);
    return made;
}

// The group(1) uniform layout of a shader, kept once per name.
void keep_uniform_layout(PipelineManager& manager, const std::string& name,
                         const PipelineShaderInterface* checked, bool log) {
    // The first layout stored wins until `invalidate_shader` removes it. A text that did not
    // check, or one with no such uniform, leaves no entry, and `uniform_layout_size` then reports
    // nothing.
    if (manager.uniform_layouts.contains(name) || !checked) return;
    // A copy, because the interface is const and shared by other callers, while the last line
    // moves from what it stores.
    std::optional<UniformLayout> uniform = checked->uniform;
    if (!uniform) return;
    if (log)
        VORN_INFO("[PipelineManager] Reflected uniform layout for '{}': {} fields, {} bytes", name,
                  uniform->members.size(), uniform->size);
    manager.uniform_layouts[name] = std::move(*uniform);
}

}  // namespace

std::uint64_t shader_name_hash(std::string_view name) {
    // FNV-1a: stable within a run, which is all the lookup index needs.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name) {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits
        // of the hash on platforms where char is signed.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Must give the same result as the overload below for the same pipeline; the two differ only in
// whether the name is hashed here or beforehand. Format, sample count, packing and family share
// one number, starting at bits 0, 8, 16 and 24.
std::size_t PipelineKeyHash::operator()(const PipelineKey& key) const {
    std::size_t h = mix(shader_name_hash(key.shader), hash_state(key.state));
    return mix(h, static_cast<std::size_t>(key.format) | (key.sample_count << 8) |
                      (std::size_t{key.packed} << 16) |
                      (static_cast<std::size_t>(key.family) << 24));
}

// Works from a name hash already computed, so a lookup key needs no string of its own. Any change
// to the packing belongs in both overloads.
std::size_t PipelineKeyHash::operator()(const PipelineLookupKey& key) const {
    std::size_t h = mix(key.shader_hash, hash_state(key.state));
    return mix(h, static_cast<std::size_t>(key.format) | (key.sample_count << 8) |
                      (std::size_t{key.packed} << 16) |
                      (static_cast<std::size_t>(key.family) << 24));
}

// Stores a finished pipeline and its index entry together. The index value is the full key, which
// lets `get_pipeline` check the real name behind a hash. An existing pipeline under the same key
// is replaced.
void PipelineManager::insert(const PipelineKey& key, gpu::RenderPipeline pipeline) {
    pipelines[key] = std::move(pipeline);
    lookup[{shader_name_hash(key.shader), key.state, key.format, key.sample_count, key.packed,
            key.family}] = key;
}

// Keeps the device and the descriptor so that `made_or_compiled` can create the pipeline later
// with nothing else at hand. An indexed entry goes into `lookup` at once, before the pipeline
// exists. An unindexed one is still found by its full key.
void PipelineManager::defer(const PipelineKey& key, const gpu::Device& device,
                            gpu::RenderPipelineDescriptor descriptor, std::string what,
                            bool indexed) {
    pending[key] = {device, std::move(descriptor), std::move(what)};
    if (indexed)
        lookup[{shader_name_hash(key.shader), key.state, key.format, key.sample_count, key.packed,
                key.family}] = key;
}

// Refused keys count as present, so a maker that asks this first does not defer a pipeline again
// after its compile has failed.
bool PipelineManager::has(const PipelineKey& key) const {
    return pipelines.contains(key) || pending.contains(key) || refused.contains(key);
}

// Differs from `has` in leaving out refused keys: it answers whether a pipeline can still be
// expected to draw.
bool pipeline_made_or_pending(const PipelineManager& manager, const PipelineKey& key) {
    return manager.pipelines.contains(key) || manager.pending.contains(key);
}

// Relaxes the depth test from Greater to GreaterEqual just for opaque, depth-writing states, as
// the pre-pass has already stored their depth. A blended state, one that does not write depth, or
// one with another comparison comes back unchanged. Pipeline making and lookup both go through
// this function, so their keys agree.
RenderState effective_render_state(bool depth_prepass, const RenderState& state) {
    RenderState out = state;
    if (depth_prepass && state.depth_compare == gpu::CompareFunction::Greater &&
        state.depth_write && state.blend == BlendMode::None)
        out.depth_compare = gpu::CompareFunction::GreaterEqual;
    return out;
}

std::vector<gpu::VertexBufferLayout> mesh_vertex_buffers(std::uint8_t packed) {
    const VertexPool pool = packed ? VertexPool::PackedStatic : VertexPool::Standard;
    // Previous positions are read from offset 0 at the stride of the main vertex pool, so that
    // buffer must use the same spacing as the current vertices. They arrive at location 6 and the
    // second UV set at location 7, so these two numbers are taken in every mesh shader.
    gpu::VertexBufferLayout previous{vertex_pool_stride(pool),
                                     gpu::VertexStepMode::Vertex,
                                     {{gpu::VertexFormat::Float32x3, 0, 6}}};
    gpu::VertexBufferLayout second_uv{
        8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 7}}};
    return {vertex_pool_layout(pool), previous, second_uv};
}

// The fixed shape of group 1: the uniform at 0, then texture i at 2i + 1 with its sampler at 2i +
// 2. Two textures fill bindings 1 to 4. With zero textures just the uniform remains.
Result<gpu::BindGroupLayout> create_material_bind_group_layout(const gpu::Device& device,
                                                               std::uint32_t textures) {
    const auto stages = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment;
    std::vector<gpu::BindGroupLayoutEntry> entries = {
        {.binding = 0, .visibility = stages, .type = gpu::BindingType::UniformBuffer}};
    for (std::uint32_t i = 0; i < textures; ++i) {
        entries.push_back({.binding = 2 * i + 1,
                           .visibility = stages,
                           .type = gpu::BindingType::SampledTexture,
                           .sample_type = gpu::TextureSampleType::Float,
                           .view_dimension = gpu::TextureViewDimension::D2});
        entries.push_back(
            {.binding = 2 * i + 2, .visibility = stages, .type = gpu::BindingType::Sampler});
    }
    auto made = gpu::create_bind_group_layout(device, {"Material Bind Group Layout", entries});
    if (!made) return make_error(made.error());
    return *made;
}

// Returns the module or an error that names the shader, and logs the failure either way. It
// records nothing in the manager; its callers add the name to `failed_shaders`.
Result<gpu::ShaderModule> compile_shader_module(const gpu::Device& device, const std::string& name,
                                                const std::string& wgsl_text) {
    auto module = gpu::create_shader_module_wgsl(device, name, wgsl_text);
    // A text that does not parse is reported in the parser's own words; parsed only once the
    // module failed: a text translated before is not parsed again.
    if (!module) {
        if (auto parsed = wgsl::parse_wgsl(wgsl_text); !parsed) {
            const std::string message = parsed.error().text();
            VORN_ERROR("Shader compilation failed for '{}': {}", name, message);
            return make_error(fmt::format("shader '{}': {}", name, message));
        }
        // Reached when the text parses but the device still refused the module, so the device's
        // own message is the useful one.
        VORN_ERROR("Shader compilation failed for '{}': {}", name, module.error());
        return make_error(fmt::format("shader '{}': {}", name, module.error()));
    }
    return *module;
}

// Prepares a shader for use by materials and returns its pipeline for unpacked vertices. It goes
// from refusals and cached results to the module, the checks of groups 1 and 2, the layouts and
// last the pipelines, each step storing its result by name for the other makers. Results are found
// by name and not by text or entry point, so changed text takes effect only after
// `invalidate_shader`.
Result<gpu::RenderPipeline> create_material_pipeline(
    PipelineManager& manager, const gpu::Device& device, const std::string& name,
    const std::string& wgsl_text, const std::string& vertex_entry,
    const std::string& fragment_entry, gpu::TextureFormat format) {
    if (owned_by_sky_pass(name)) {
        // Recorded as failed so that later calls for this name stop early as well.
        manager.failed_shaders.insert(name);
        return make_error(fmt::format(
            "shader '{}' is owned by a dedicated renderer subsystem, not the material pipeline",
            name));
    }
    if (manager.failed_shaders.contains(name))
        return make_error(fmt::format("shader '{}' previously failed pipeline creation", name));
    const RenderState state = base_state(manager.depth_prepass);
    // Unpacked vertices, one sample, Forward family. The packed twin further down is a copy of
    // this key with one field changed.
    const PipelineKey base{name, state, format, 1, 0, PipelineFamily::Forward};
    if (auto found = manager.pipelines.find(base); found != manager.pipelines.end())
        return found->second;

    if (!manager.shader_modules.contains(name)) {
        VORN_INFO("[PipelineManager] Compiling shader module '{}'", name);
        auto module = compile_shader_module(device, name, wgsl_text);
        if (!module) {
            manager.failed_shaders.insert(name);
            return make_error(module.error());
        }
        manager.shader_modules[name] = *module;
    }
    const auto checked = pipeline_shader_interface(wgsl_text);
    const wgsl::Reflection* reflection = checked ? &checked->reflection : nullptr;
    // An entry is written even if the text could not be reflected. `texture_binding_names` then
    // answers with an empty list, which is not the same as an unknown name.
    if (!manager.texture_names.contains(name))
        manager.texture_names[name] =
            reflection ? reflect_texture_names(*reflection) : std::vector<std::string>{};

    // Used when there is no reflection to count from: five texture and sampler pairs, which makes
    // a layout of bindings 0 to 10.
    std::uint32_t textures = 5;
    if (reflection) {
        textures = 0;
        bool incompatible = false;
        std::optional<std::string> binding0_not_struct;
        // Checks group 1 and counts its textures. Samplers pass uncounted, because the layout adds
        // one for each texture. Problems are logged as they are found and the return waits until
        // after the loop, so one attempt reports every bad binding.
        for (const auto& binding : reflection->bindings) {
            if (binding.group != 1) continue;
            if (is_texture(binding.kind)) {
                ++textures;
                if (binding.binding == 0) binding0_not_struct = binding_type_text(binding);
                continue;
            }
            if (is_sampler(binding.kind)) {
                if (binding.binding == 0) binding0_not_struct = binding_type_text(binding);
                continue;
            }
            // A uniform buffer is accepted only at binding 0 and only when reflection gave it a
            // struct layout. A uniform at binding 3, or a plain vector at binding 0, falls through
            // to the error below.
            const bool uniform_struct =
                binding.kind == wgsl::BindingKind::UniformBuffer && binding.layout;
            if (binding.binding == 0 && uniform_struct) continue;
            if (binding.binding == 0) binding0_not_struct = binding_type_text(binding);
            VORN_ERROR(
                "[PipelineManager] Shader '{}' has incompatible group 1 binding {} (type: {}). "
                "Group 1 must contain: uniform buffer @0 + texture/sampler pairs.",
                name, binding.binding, binding_type_text(binding));
            incompatible = true;
        }
        // Covers a texture or sampler at binding 0 too, which the loop lets past its own error but
        // which would sit where the uniform belongs.
        if (binding0_not_struct) {
            VORN_ERROR(
                "[PipelineManager] Shader '{}' must declare a uniform struct at @group(1) "
                "@binding(0) (found: {}). Material bind group layout reserves binding 0 for the "
                "material uniform buffer.",
                name, *binding0_not_struct);
            incompatible = true;
        }
        if (incompatible) {
            manager.failed_shaders.insert(name);
            return make_error(fmt::format(
                "shader '{}' has incompatible bind group 1 layout — must follow engine material "
                "conventions (uniform @0 + textures)",
                name));
        }
        // Each group 2 binding with a flag for read-only access. Anything but a storage buffer
        // fails the whole shader.
        std::vector<std::pair<std::uint32_t, bool>> storage;
        for (const auto& binding : reflection->bindings) {
            if (binding.group != 2) continue;
            if (binding.kind != wgsl::BindingKind::StorageBuffer &&
                binding.kind != wgsl::BindingKind::ReadOnlyStorageBuffer) {
                manager.failed_shaders.insert(name);
                return make_error(fmt::format(
                    "shader '{}' has unsupported bind group 2 layout: {}", name,
                    fmt::format(
                        "@group(2) binding {} uses unsupported address space {}; only "
                        "storage buffers are supported",
                        binding.binding,
                        binding.kind == wgsl::BindingKind::UniformBuffer ? "Uniform" : "Handle")));
            }
            storage.emplace_back(binding.binding,
                                 binding.kind == wgsl::BindingKind::ReadOnlyStorageBuffer);
        }
        // Pairs sort by binding number first, so the stored numbers and the layout entries run in
        // ascending order whatever the order in the shader.
        std::sort(storage.begin(), storage.end());
        if (storage.empty()) {
            // With no entry under the name, `pipeline_layout` builds two groups instead of three.
            manager.extra_layouts.erase(name);
        } else {
            std::vector<gpu::BindGroupLayoutEntry> entries;
            std::vector<std::uint32_t> numbers;
            for (auto [binding, read_only] : storage) {
                // Visible to the fragment stage alone, so a vertex shader cannot read these
                // buffers through this layout.
                entries.push_back({.binding = binding,
                                   .visibility = gpu::ShaderStage::Fragment,
                                   .type = read_only ? gpu::BindingType::ReadOnlyStorageBuffer
                                                     : gpu::BindingType::StorageBuffer});
                numbers.push_back(binding);
            }
            auto layout = gpu::create_bind_group_layout(
                device, {"Material Extra Bind Group Layout", entries});
            if (!layout) return make_error(layout.error());
            // The binding numbers are kept beside the layout, in the same order as its entries, so
            // a bind group can be matched to it later.
            manager.extra_layouts[name] = {std::move(numbers), *layout};
        }
    }
    // A layout already stored is kept with its slot count, so that pipelines and bind groups made
    // for this name go on sharing one layout.
    if (!manager.material_layouts.contains(name)) {
        auto layout = create_material_bind_group_layout(device, textures);
        if (!layout) return make_error(layout.error());
        manager.material_layouts[name] = {*layout, textures};
    }
    auto layout = pipeline_layout(manager, device,
                                  fmt::format("Material Pipeline Layout ({})", name), name, true);
    if (!layout) return make_error(layout.error());

    // Decides whether the second attachment, motion, is written. A shader entered elsewhere still
    // has to declare that attachment to fit the pass, but its writes are masked off.
    const bool forward = fragment_entry == "fs_forward";
    // Unpacked comes first and is compiled at once, so that a broken shader is found here and
    // returns before the packed twin is ever deferred.
    for (std::uint8_t packed : {0, 1}) {
        gpu::RenderPipelineDescriptor d;
        d.label = fmt::format("Material Pipeline ({})", name);
        d.layout = *layout;
        d.vertex = {manager.shader_modules[name], vertex_entry, mesh_vertex_buffers(packed)};
        d.primitive.cull_mode = gpu::CullMode::Back;
        d.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                 .depth_write_enabled = true,
                                                 .depth_compare = state.depth_compare,
                                                 .stencil_read_mask = 0,
                                                 .stencil_write_mask = 0};
        d.fragment = gpu::FragmentState{manager.shader_modules[name],
                                        fragment_entry,
                                        {{format, alpha_blend()},
                                         {gpu::TextureFormat::RG16Float, std::nullopt,
                                          forward ? gpu::ColorWrite::All : gpu::ColorWrite::None}}};
        PipelineKey key = base;
        key.packed = packed;
        if (packed) {
            manager.defer(key, device, std::move(d), "material pipeline", true);
            continue;
        }
        auto pipeline = gpu::create_render_pipeline(device, d);
        if (!pipeline) {
            manager.failed_shaders.insert(name);
            return make_error(fmt::format("shader '{}': {}", name, pipeline.error()));
        }
        // Reached only after the pipeline was created, so a shader that fails at this stage does
        // not publish a uniform size.
        keep_uniform_layout(manager, name, checked.get(), true);
        VORN_INFO("[PipelineManager] Created pipeline for shader '{}' (vs={}, fs={})", name,
                  vertex_entry, fragment_entry);
        // Remembered because `create_oit_pipelines` picks the fragment entry point from this set.
        if (forward) manager.forward_shaders.insert(name);
        manager.insert(key, *pipeline);
    }
    // The unpacked pass of the loop has inserted this key, or the function would have returned
    // already.
    return manager.pipelines.at(base);
}

namespace {

// The scene depth test of a material's state. The bias is authored for forward depth;
// reversed depth points it the other way.
gpu::DepthStencilState material_depth_state(const RenderState& state) {
    // Negated in 64 bits because the lowest 32-bit value has no positive counterpart: a bias of
    // -2147483648 becomes 2147483648 and is then clamped to 2147483647. A usual bias of 2 simply
    // becomes -2.
    const std::int64_t bias = -static_cast<std::int64_t>(state.depth_bias);
    return gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                  .depth_write_enabled = state.depth_write,
                                  .depth_compare = state.depth_compare,
                                  .stencil_read_mask = 0,
                                  .stencil_write_mask = 0,
                                  .depth_bias = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                      bias, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max())),
                                  .depth_bias_slope_scale = -state.depth_bias_slope,
                                  .depth_bias_clamp = -state.depth_bias_clamp};
}

// A state and the copy an opaque depth-writing draw takes after the depth pre-pass. The copy
// is made only while the pre-pass runs: a frame without it never draws with one, and each
// pipeline costs the software driver a compile. The scene passes make the copies a material
// lacks when the pre-pass is switched on; a state without a copy comes twice and is made once.
std::array<RenderState, 2> with_prepass_copy(const RenderState& given, bool depth_prepass) {
    return {given, effective_render_state(depth_prepass, given)};
}

}  // namespace

// Makes the deferred-shading pipelines for a state, at most four: given state and pre-pass copy,
// each unpacked and packed. The shader must already have its module and layout; without them
// nothing is made. The first failure ends the call, and it does not put the name into
// `failed_shaders`, so forward drawing with the shader goes on.
void create_gbuffer_pipelines(PipelineManager& manager, const gpu::Device& device,
                              const std::string& name, gpu::TextureFormat format,
                              const RenderState& given) {
    for (const RenderState& state : with_prepass_copy(given, manager.depth_prepass)) {
        for (std::uint8_t packed : {0, 1}) {
            const PipelineKey key{name, state, format, 1, packed, PipelineFamily::GBuffer};
            // Also catches the second round when both states are the same, since the first round
            // has made or deferred the key by then.
            if (manager.has(key)) continue;
            auto module = manager.shader_modules.find(name);
            auto material = manager.material_layouts.find(name);
            if (module == manager.shader_modules.end() ||
                material == manager.material_layouts.end())
                return;
            std::vector<gpu::BindGroupLayout> groups = {manager.engine_layout,
                                                        material->second.layout};
            if (auto extra = manager.extra_layouts.find(name); extra != manager.extra_layouts.end())
                groups.push_back(extra->second.layout);
            auto layout = gpu::create_pipeline_layout(
                device, {fmt::format("GBuffer Layout ({})", name), std::move(groups)});
            if (!layout) {
                VORN_ERROR("[PipelineManager] G-buffer layout of '{}' failed: {}", name,
                           layout.error());
                return;
            }
            gpu::RenderPipelineDescriptor d;
            d.label = fmt::format("GBuffer Pipeline ({})", name);
            d.layout = *layout;
            d.vertex = {module->second, "vs_main", mesh_vertex_buffers(packed)};
            d.primitive.topology = state.topology;
            d.primitive.front_face = gpu::FrontFace::Ccw;
            d.primitive.cull_mode = state.cull.value_or(gpu::CullMode::None);
            d.depth_stencil = material_depth_state(state);
            // Five surface attachments and a motion attachment, in the order the pass must bind
            // them. None has a blend state, so the blend mode of the given state plays no part in
            // the pipeline.
            d.fragment = gpu::FragmentState{module->second,
                                            "fs_gbuffer",
                                            {{kGBufferFormats[0]},
                                             {kGBufferFormats[1]},
                                             {kGBufferFormats[2]},
                                             {kGBufferFormats[3]},
                                             {kGBufferFormats[4]},
                                             {gpu::TextureFormat::RG16Float}}};
            if (packed) {
                // The final false leaves the key out of the index, as with the unpacked pipeline
                // below.
                manager.defer(key, device, std::move(d), "G-buffer pipeline", false);
                continue;
            }
            auto pipeline = gpu::create_render_pipeline(device, d);
            if (!pipeline) {
                VORN_ERROR("[PipelineManager] G-buffer pipeline of '{}' failed: {}", name,
                           pipeline.error());
                return;
            }
            // Deferred draws look these up by their full key; the draw index stays forward-only.
            manager.pipelines.emplace(key, *pipeline);
        }
    }
}

// Makes the forward pipelines for a material's own state, where `create_material_pipeline` covers
// only the base state. Keys are independent: one that fails or cannot be built is skipped and the
// loop goes on. Unlike the G-buffer ones, these are indexed.
void create_pipeline_variants(PipelineManager& manager, const gpu::Device& device,
                              const std::string& name, gpu::TextureFormat format,
                              const RenderState& given) {
    for (const RenderState& state : with_prepass_copy(given, manager.depth_prepass)) {
        for (std::uint8_t packed : {0, 1}) {
            const PipelineKey key{name, state, format, 1, packed, PipelineFamily::Forward};
            if (manager.has(key)) continue;
            auto module = manager.shader_modules.find(name);
            if (module == manager.shader_modules.end() || !manager.material_layouts.contains(name))
                continue;
            auto layout = pipeline_layout(
                manager, device, fmt::format("Variant ({} cull={})", name, cull_name(state.cull)),
                name, true);
            if (!layout) continue;
            gpu::RenderPipelineDescriptor d;
            d.label = fmt::format("Variant ({} cull={} dw={})", name, cull_name(state.cull),
                                  state.depth_write);
            d.layout = *layout;
            d.vertex = {module->second, "vs_main", mesh_vertex_buffers(packed)};
            d.primitive.topology = state.topology;
            d.primitive.cull_mode = state.cull.value_or(gpu::CullMode::None);
            // Stays empty for BlendMode::None, so an opaque surface overwrites what is there.
            // Motion is never blended, as mixing the vectors of two surfaces would describe
            // neither.
            std::optional<gpu::BlendState> blend;
            if (state.blend == BlendMode::Alpha) blend = alpha_blend();
            if (state.blend == BlendMode::Additive) blend = additive_blend();
            d.depth_stencil = material_depth_state(state);
            d.fragment = gpu::FragmentState{
                module->second,
                "fs_forward",
                {{format, blend}, {gpu::TextureFormat::RG16Float, std::nullopt}}};
            // Queued rather than compiled, so a scene without packed meshes never pays for these
            // pipelines.
            if (packed) {
                manager.defer(key, device, std::move(d), "variant", true);
                continue;
            }
            auto pipeline = gpu::create_render_pipeline(device, d);
            if (!pipeline) {
                VORN_ERROR("[PipelineManager] variant of '{}' failed: {}", name, pipeline.error());
                continue;
            }
            VORN_INFO(
                "[PipelineManager] Created pipeline variant: shader='{}' cull={} depth_write={} "
                "queue={}",
                name, cull_name(state.cull), state.depth_write, state.queue);
            manager.insert(key, *pipeline);
        }
    }
}

// Makes two pipelines, one for each target, that draw the same surface with different blending.
// Both are compiled at once, even for packed vertices, and just for the packing asked for. A
// failure marks the name in `oit_failed`, which stops further attempts until the shader is
// invalidated.
void create_oit_pipelines(PipelineManager& manager, const gpu::Device& device,
                          const std::string& name, const RenderState& state, std::uint8_t packed) {
    using F = gpu::BlendFactor;
    constexpr gpu::BlendOperation add = gpu::BlendOperation::Add;
    // The surface's own colour c and alpha a arrive unchanged. Accumulation sums (c a w, a w)
    // and revealage multiplies by (1 - a), with the weight w = 1: an exact order-independent
    // average needing nothing from the surface's shader, so every blended shader joins in.
    struct Target {
        gpu::TextureFormat format;
        gpu::BlendState blend;
        const char* label;
    };
    // The blend factors read the alpha the shader puts out, even where the target has no alpha
    // channel. Surfaces with alpha 0.25 and 0.5 take a revealage of 1 to 0.75 and then to 0.375,
    // in whichever order they are drawn.
    const std::array<Target, 2> targets = {
        Target{gpu::TextureFormat::RGBA16Float,
               {{add, F::SrcAlpha, F::One}, {add, F::One, F::One}},
               "Accumulation"},
        Target{gpu::TextureFormat::R8Unorm,
               {{add, F::Zero, F::OneMinusSrcAlpha}, {add, F::Zero, F::OneMinusSrcAlpha}},
               "Revealage"}};
    auto module = manager.shader_modules.find(name);
    if (module == manager.shader_modules.end() || !manager.material_layouts.contains(name) ||
        manager.oit_failed.contains(name))
        return;
    // Nothing transparent writes depth: every layer behind the nearest must still add in.
    RenderState test_only = state;
    test_only.depth_write = false;
    const char* fragment = manager.forward_shaders.contains(name) ? "fs_forward" : "fs_main";
    for (const Target& target : targets) {
        // The key carries the state as given and not the copy with depth writes off, because
        // lookups come with the material's own state. The target format is what tells the two
        // pipelines apart.
        const PipelineKey key{name, state, target.format, 1, packed, PipelineFamily::Oit};
        if (manager.pipelines.contains(key)) continue;
        auto layout = pipeline_layout(
            manager, device, fmt::format("OIT {} Layout ({})", target.label, name), name, true);
        if (!layout) {
            manager.oit_failed.insert(name);
            return;
        }
        gpu::RenderPipelineDescriptor d;
        d.label = fmt::format("OIT {} Pipeline ({})", target.label, name);
        d.layout = *layout;
        d.vertex = {module->second, "vs_main", mesh_vertex_buffers(packed)};
        d.primitive.topology = state.topology;
        d.primitive.cull_mode = state.cull.value_or(gpu::CullMode::None);
        d.depth_stencil = material_depth_state(test_only);
        // The motion attachment is declared so that the pipeline fits its pass, but masked, so a
        // transparent layer leaves the motion of what lies behind it.
        d.fragment = gpu::FragmentState{
            module->second,
            fragment,
            {{target.format, target.blend},
             {gpu::TextureFormat::RG16Float, std::nullopt, gpu::ColorWrite::None}}};
        auto pipeline = gpu::create_render_pipeline(device, d);
        if (!pipeline) {
            VORN_ERROR("[PipelineManager] OIT pipeline of '{}' failed: {}", name, pipeline.error());
            manager.oit_failed.insert(name);
            return;
        }
        manager.insert(key, *pipeline);
    }
}

// The counterpart of `create_material_pipeline` for the sky, with the same caching by name and the
// same memory of failures. The key uses a default state and the Sky family, so it cannot meet a
// material's pipeline. Group 1 is not checked against the conventions here, and group 2 is never
// added.
Result<gpu::RenderPipeline> create_sky_pipeline(PipelineManager& manager, const gpu::Device& device,
                                                const std::string& name,
                                                const std::string& wgsl_text,
                                                gpu::TextureFormat format) {
    if (manager.failed_shaders.contains(name))
        return make_error(fmt::format("sky shader '{}' previously failed pipeline creation", name));
    RenderState state;
    const PipelineKey key{name, state, format, 1, 0, PipelineFamily::Sky};
    if (auto found = manager.pipelines.find(key); found != manager.pipelines.end())
        return found->second;
    if (!manager.shader_modules.contains(name)) {
        auto module = compile_shader_module(device, name, wgsl_text);
        if (!module) {
            manager.failed_shaders.insert(name);
            return make_error(module.error());
        }
        manager.shader_modules[name] = *module;
    }
    const auto checked = pipeline_shader_interface(wgsl_text);
    if (!manager.texture_names.contains(name))
        manager.texture_names[name] =
            checked ? reflect_texture_names(checked->reflection) : std::vector<std::string>{};
    if (!manager.material_layouts.contains(name)) {
        // The count comes from the reflected names. A text that could not be reflected therefore
        // gets a layout with no textures, where the material path assumes five.
        const auto textures = static_cast<std::uint32_t>(manager.texture_names[name].size());
        auto layout = create_material_bind_group_layout(device, textures);
        if (!layout) return make_error(layout.error());
        manager.material_layouts[name] = {*layout, textures};
    }
    auto layout = pipeline_layout(manager, device, fmt::format("Sky Pipeline Layout ({})", name),
                                  name, false);
    if (!layout) return make_error(layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = fmt::format("Sky Pipeline ({})", name);
    d.layout = *layout;
    // No vertex buffers are described, so the shader has to work out its positions without input
    // attributes. No depth state is set in this descriptor either.
    d.vertex = {manager.shader_modules[name], "vs_main", {}};
    d.fragment = gpu::FragmentState{manager.shader_modules[name], "fs_main", {{format}}};
    auto pipeline = gpu::create_render_pipeline(device, d);
    if (!pipeline) {
        manager.failed_shaders.insert(name);
        return make_error(fmt::format("sky shader '{}': {}", name, pipeline.error()));
    }
    keep_uniform_layout(manager, name, checked.get(), false);
    manager.insert(key, *pipeline);
    return *pipeline;
}

namespace {

// The key's pipeline, compiling it first when it is pending.
const gpu::RenderPipeline* made_or_compiled(const PipelineManager& manager,
                                            const PipelineKey& key) {
    // The manager is const, yet a pending pipeline is compiled and moved between its maps here, so
    // a lookup can change the cache and take as long as a compile. The pointer returned leads into
    // `pipelines` and must not be kept past an `invalidate_shader` of that name.
    if (auto found = manager.pipelines.find(key); found != manager.pipelines.end())
        return &found->second;
    auto waiting = manager.pending.find(key);
    if (waiting == manager.pending.end()) return nullptr;
    // The job is taken out before the compile, so whichever way it ends the key is no longer
    // pending: it moves to `pipelines` or to `refused`, and a refused key gives null from then on
    // without another try.
    const PendingPipeline job = std::move(waiting->second);
    manager.pending.erase(waiting);
    auto pipeline = gpu::create_render_pipeline(job.device, job.descriptor);
    if (!pipeline) {
        VORN_ERROR("[PipelineManager] {} of '{}' failed: {}", job.what, key.shader,
                   pipeline.error());
        manager.refused.insert(key);
        return nullptr;
    }
    return &manager.pipelines.emplace(key, *pipeline).first->second;
}

}  // namespace

// Finds the pipeline for a draw, compiling it on first use if it was deferred, and returns null
// when there is none. It creates nothing that was not prepared by one of the makers.
const gpu::RenderPipeline* get_pipeline(const PipelineManager& manager, const std::string& name,
                                        gpu::TextureFormat format, const RenderState& state,
                                        std::uint8_t packed, PipelineFamily family,
                                        bool follow_prepass) {
    // With both flags set, an opaque state is looked up under its GreaterEqual form, the same key
    // under which the makers stored the pre-pass copy.
    const RenderState effective =
        effective_render_state(follow_prepass && manager.depth_prepass, state);
    if (!manager.lookup.empty()) {
        auto hit =
            manager.lookup.find({shader_name_hash(name), effective, format, 1, packed, family});
        // Two names can share a hash, so the full name is compared before the hit is trusted.
        if (hit != manager.lookup.end() && hit->second.shader == name)
            if (const gpu::RenderPipeline* found = made_or_compiled(manager, hit->second))
                return found;
    }
    // The search by full key finds what the index leaves out, such as G-buffer pipelines, and also
    // covers a name whose index entry was taken by another with the same hash.
    return made_or_compiled(manager, {name, effective, format, 1, packed, family});
}

// Drops the module, the layouts, the pipelines and the failure marks of a name, so that the next
// make starts from new text. Layouts must go together with pipelines, since the new text may
// declare other bindings. Pointers from `get_pipeline` for this shader end here.
void invalidate_shader(PipelineManager& manager, const std::string& name) {
    const std::size_t modules = manager.shader_modules.erase(name);
    manager.texture_names.erase(name);
    manager.material_layouts.erase(name);
    manager.uniform_layouts.erase(name);
    manager.extra_layouts.erase(name);
    manager.failed_shaders.erase(name);
    manager.oit_failed.erase(name);
    // A pending pipeline counts as kept: which of a shader's pipelines were drawn with yet
    // is no matter to whoever replaces it.
    const auto of_name = [&](const auto& entry) { return entry.first.shader == name; };
    std::size_t evicted = std::erase_if(manager.pipelines, of_name);
    evicted += std::erase_if(manager.pending, of_name);
    std::erase_if(manager.refused, [&](const PipelineKey& key) { return key.shader == name; });
    // The index key holds only a hash, so the name is read from the full key stored as its value.
    // This keeps entries of another shader with an equal hash.
    std::erase_if(manager.lookup, [&](const auto& entry) { return entry.second.shader == name; });
    if (modules > 0 || evicted > 0)
        VORN_INFO("[PipelineManager] Invalidated shader '{}': {} module(s), {} pipeline(s) evicted",
                  name, modules, evicted);
}

// No value means that the name was never prepared or has been invalidated; an empty list means
// that no texture was found in its text.
std::optional<std::vector<std::string>> texture_binding_names(const PipelineManager& manager,
                                                              const std::string& name) {
    auto found = manager.texture_names.find(name);
    if (found == manager.texture_names.end()) return std::nullopt;
    return found->second;
}

std::optional<std::uint32_t> uniform_layout_size(const PipelineManager& manager,
                                                 const std::string& name) {
    auto found = manager.uniform_layouts.find(name);
    if (found == manager.uniform_layouts.end()) return std::nullopt;
    return found->second.size;
}

// Returns the number of texture slots and not the layout itself. For a material shader whose text
// could not be reflected this is the assumed 5.
std::optional<std::uint32_t> material_layout_get(const PipelineManager& manager,
                                                 const std::string& name) {
    auto found = manager.material_layouts.find(name);
    if (found == manager.material_layouts.end()) return std::nullopt;
    return found->second.texture_slots;
}

// Makes the pipeline for instanced or cluster draws on demand and returns it at once on later
// calls. Any family other than Instanced is built with the cluster entry point. The state is used
// exactly as given, with no pre-pass adjustment, and null tells the caller to skip the draw.
const gpu::RenderPipeline* ensure_script_draw_pipeline(
    PipelineManager& manager, const gpu::Device& device, const std::string& name,
    gpu::TextureFormat format, const RenderState& state, PipelineFamily family) {
    const PipelineKey key{name, state, format, 1, 0, family};
    if (auto found = manager.pipelines.find(key); found != manager.pipelines.end())
        return &found->second;
    auto module = manager.shader_modules.find(name);
    if (module == manager.shader_modules.end() || !manager.material_layouts.contains(name))
        return nullptr;
    const bool instanced = family == PipelineFamily::Instanced;
    const char* kind = instanced ? "Instanced" : "Cluster";
    auto layout = pipeline_layout(
        manager, device, fmt::format("{} Variant ({} cull={})", kind, name, cull_name(state.cull)),
        name, true);
    if (!layout) return nullptr;
    std::vector<gpu::VertexBufferLayout> buffers = mesh_vertex_buffers(0);
    if (instanced) {
        using F = gpu::VertexFormat;
        // A fourth buffer that advances once per instance: 64 bytes as four vectors of 16, at
        // locations 8 to 11, directly after the 6 and 7 used by `mesh_vertex_buffers`.
        buffers.push_back({64,
                           gpu::VertexStepMode::Instance,
                           {{F::Float32x4, 0, 8},
                            {F::Float32x4, 16, 9},
                            {F::Float32x4, 32, 10},
                            {F::Float32x4, 48, 11}}});
    }
    gpu::RenderPipelineDescriptor d;
    d.label = fmt::format("{} Variant ({} cull={} dw={})", kind, name, cull_name(state.cull),
                          state.depth_write);
    d.layout = *layout;
    d.vertex = {module->second, instanced ? "vs_instanced" : "vs_cluster", std::move(buffers)};
    d.primitive.topology = state.topology;
    d.primitive.front_face = gpu::FrontFace::Ccw;
    d.primitive.cull_mode = state.cull.value_or(gpu::CullMode::None);
    std::optional<gpu::BlendState> blend;
    if (state.blend == BlendMode::Alpha) blend = alpha_blend();
    if (state.blend == BlendMode::Additive) blend = additive_blend();
    d.depth_stencil = material_depth_state(state);
    d.fragment = gpu::FragmentState{
        module->second, "fs_forward", {{format, blend}, {gpu::TextureFormat::RG16Float}}};
    auto pipeline = gpu::create_render_pipeline(device, d);
    if (!pipeline) {
        // A shader without the entry points fails the same way every frame: said once.
        static std::mutex reported_mutex;
        // Keyed by kind and name without the state, so a second state of the same shader fails
        // silently. The set is static and shared between managers, which is why it has its own
        // lock.
        static std::set<std::string> reported;
        std::lock_guard lock(reported_mutex);
        if (reported.insert(fmt::format("{}:{}", kind, name)).second)
            VORN_ERROR("[PipelineManager] {} variant of '{}' failed: {}", kind, name,
                       pipeline.error());
        return nullptr;
    }
    VORN_INFO("[PipelineManager] Created {} pipeline variant: shader='{}' cull={} depth_write={}",
              instanced ? "INSTANCED" : "CLUSTER", name, cull_name(state.cull), state.depth_write);
    manager.insert(key, *pipeline);
    // Read back from the map, so that the caller gets a pointer to the stored pipeline and not to
    // the local result.
    return &manager.pipelines.at(key);
}

}  // namespace vorn::engine
