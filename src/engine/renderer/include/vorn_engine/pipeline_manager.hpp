#pragma once
// Every render pipeline that draws with a registered shader, cached under the shader's
// name, the material's render state, the colour target, the vertex layout and the pipeline
// family. A shader's module is compiled once; when its source changes everything kept for
// its name is evicted and rebuilt on next use.

#include "vorn_engine/material_values.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::engine {

enum class BlendMode : std::uint8_t { None = 0, Alpha = 1, Additive = 2 };

// The per-material state that selects a pipeline. Depth compares are in the engine's
// reversed-depth terms.
struct RenderState {
    std::optional<gpu::CullMode> cull = gpu::CullMode::Back;  // none: no culling
    gpu::PrimitiveTopology topology = gpu::PrimitiveTopology::TriangleList;
    gpu::CompareFunction depth_compare = gpu::CompareFunction::Greater;
    std::uint32_t queue = 2000;
    std::int32_t depth_bias = 0;
    float depth_bias_slope = 0.0f;
    float depth_bias_clamp = 0.0f;
    bool depth_write = true;
    std::uint8_t key_flag = 1;
    BlendMode blend = BlendMode::None;
    std::uint8_t alpha_mode = 0;
    bool operator==(const RenderState&) const = default;
};

enum class PipelineFamily : std::uint8_t {
    Forward = 0,
    GBuffer = 2,
    Sky = 3,
    Instanced = 4,
    Cluster = 6,
    // Blended surfaces adding into the order-independent transparency sums; keyed by the
    // target they write (Rgba16Float accumulation, R8Unorm revealage).
    Oit = 7
};

struct PipelineKey {
    std::string shader;
    RenderState state;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t sample_count = 1;
    std::uint8_t packed = 0;  // 0 the standard vertex layout, 1 the packed static one
    PipelineFamily family = PipelineFamily::Forward;
    bool operator==(const PipelineKey&) const = default;
};

// The same key with the name replaced by its hash, so a draw's lookup allocates nothing.
struct PipelineLookupKey {
    std::uint64_t shader_hash = 0;
    RenderState state;
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    std::uint32_t sample_count = 1;
    std::uint8_t packed = 0;
    PipelineFamily family = PipelineFamily::Forward;
    bool operator==(const PipelineLookupKey&) const = default;
};

struct PipelineKeyHash {
    std::size_t operator()(const PipelineKey& key) const;
    std::size_t operator()(const PipelineLookupKey& key) const;
};

inline constexpr const char* kErrorShaderName = "__error__";

// A pipeline of the packed vertex layout, described but not compiled: most frames draw no
// packed mesh, and the software driver compiles every pipeline to machine code. The first
// lookup that wants it compiles it.
struct PendingPipeline {
    gpu::Device device;
    gpu::RenderPipelineDescriptor descriptor;
    // What the failure's log line calls it: "variant", "G-buffer pipeline", ...
    std::string what;
};

struct PipelineManager {
    // Mutable: a draw's lookup compiles what is pending for its key. Pointers into the map stay
    // valid across that insertion, so a draw may hold the ones it found before.
    mutable std::unordered_map<PipelineKey, gpu::RenderPipeline, PipelineKeyHash> pipelines;
    mutable std::unordered_map<PipelineKey, PendingPipeline, PipelineKeyHash> pending;
    // Pending keys whose compile failed: logged once, and never described again, so their
    // draws fall back as if they had failed when first made.
    mutable std::unordered_set<PipelineKey, PipelineKeyHash> refused;
    std::unordered_map<PipelineLookupKey, PipelineKey, PipelineKeyHash> lookup;
    gpu::BindGroupLayout engine_layout;
    struct MaterialLayout {
        gpu::BindGroupLayout layout;
        std::optional<std::uint32_t> texture_slots;
    };
    std::map<std::string, MaterialLayout> material_layouts;
    std::map<std::string, gpu::ShaderModule> shader_modules;
    std::map<std::string, UniformLayout> uniform_layouts;
    std::map<std::string, std::vector<std::string>> texture_names;
    struct ExtraLayout {
        std::vector<std::uint32_t> bindings;
        gpu::BindGroupLayout layout;
    };
    std::map<std::string, ExtraLayout> extra_layouts;
    std::set<std::string> failed_shaders;
    std::set<std::string> forward_shaders;
    // Shaders whose transparency-sum pipelines failed: not retried (nor logged) every frame.
    std::set<std::string> oit_failed;
    // Shaders the renderer brings itself: a world's files cannot replace them.
    std::set<std::string> builtin_shaders;
    // The error of the last failed compile of a shader, by name (it draws with "__error__").
    std::map<std::string, std::string> failed;
    bool depth_prepass = false;

    // Files a pipeline under its key and the key's lookup entry.
    void insert(const PipelineKey& key, gpu::RenderPipeline pipeline);
    // Files a descriptor to be compiled on the key's first lookup; `indexed` also gives it the
    // draw index's entry, as `insert` does.
    void defer(const PipelineKey& key, const gpu::Device& device,
               gpu::RenderPipelineDescriptor descriptor, std::string what, bool indexed);
    // Made, pending, or refused: a creator leaves the key alone.
    bool has(const PipelineKey& key) const;
};

// Made or waiting for its first lookup.
bool pipeline_made_or_pending(const PipelineManager& manager, const PipelineKey& key);

std::uint64_t shader_name_hash(std::string_view name);
RenderState effective_render_state(bool depth_prepass, const RenderState& state);

// The base forward pipelines of a material shader, both vertex layouts; the standard
// layout's pipeline.
Result<gpu::RenderPipeline> create_material_pipeline(
    PipelineManager& manager, const gpu::Device& device, const std::string& name,
    const std::string& wgsl, const std::string& vertex_entry, const std::string& fragment_entry,
    gpu::TextureFormat format);
// The forward pipelines of a material's state, and of its pre-pass copy while the manager's
// `depth_prepass` is on, both vertex layouts; keys already present are kept.
void create_pipeline_variants(PipelineManager& manager, const gpu::Device& device,
                              const std::string& name, gpu::TextureFormat format,
                              const RenderState& state);
// The same for the deferred pipelines, which write the five G-buffer targets.
void create_gbuffer_pipelines(PipelineManager& manager, const gpu::Device& device,
                              const std::string& name, gpu::TextureFormat format,
                              const RenderState& state);
// The two pipelines that add a blended surface of `name` into the transparency sums, one per
// target, for one vertex layout; keys already present are kept, and a shader that cannot make
// them simply has none (its surfaces stay out of the sums).
void create_oit_pipelines(PipelineManager& manager, const gpu::Device& device,
                          const std::string& name, const RenderState& state, std::uint8_t packed);
Result<gpu::RenderPipeline> create_sky_pipeline(PipelineManager& manager, const gpu::Device& device,
                                                const std::string& name, const std::string& wgsl,
                                                gpu::TextureFormat format);
// The draw-time lookup; the state is first adjusted for this frame's depth pre-pass
// unless `follow_prepass` is false (the placeholder keeps its own compare). A pending
// pipeline is compiled here; one that fails is logged and found as none.
const gpu::RenderPipeline* get_pipeline(const PipelineManager& manager, const std::string& name,
                                        gpu::TextureFormat format, const RenderState& state,
                                        std::uint8_t packed,
                                        PipelineFamily family = PipelineFamily::Forward,
                                        bool follow_prepass = true);
void invalidate_shader(PipelineManager& manager, const std::string& name);
// The pipeline that draws geometry of script buffers with a material's shader and state:
// `Instanced` reads a fourth vertex buffer of per-instance matrices ("vs_instanced"), `Cluster`
// the per-slot data of its instance index ("vs_cluster"). Made on first use; none while the
// shader has no module or material layout, or when the shader cannot make it.
const gpu::RenderPipeline* ensure_script_draw_pipeline(
    PipelineManager& manager, const gpu::Device& device, const std::string& name,
    gpu::TextureFormat format, const RenderState& state, PipelineFamily family);

std::optional<std::vector<std::string>> texture_binding_names(const PipelineManager& manager,
                                                              const std::string& name);
std::optional<std::uint32_t> uniform_layout_size(const PipelineManager& manager,
                                                 const std::string& name);
std::optional<std::uint32_t> material_layout_get(const PipelineManager& manager,
                                                 const std::string& name);

// The three vertex buffers every mesh pipeline reads: the layout's vertices, the previous
// positions in the same stride, and the second UV set.
std::vector<gpu::VertexBufferLayout> mesh_vertex_buffers(std::uint8_t packed);
// Group 1: the uniform at 0, then a filterable texture and a filtering sampler per slot.
Result<gpu::BindGroupLayout> create_material_bind_group_layout(const gpu::Device& device,
                                                               std::uint32_t textures);
// The module of a shader; logs "Shader compilation failed for '{}': {}" on failure.
Result<gpu::ShaderModule> compile_shader_module(const gpu::Device& device, const std::string& name,
                                                const std::string& wgsl);

}  // namespace vorn::engine
