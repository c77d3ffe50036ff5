#pragma once
// The passes that draw a frame's scene: prepared materials, the mesh renderer (opaque runs
// and back-to-front blending, the magenta placeholder for a shader without pipelines), the
// directional cascade shadow pass, the sky pass and the forward main pass.

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/point_shadows.hpp"
#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/shadow_transmittance.hpp"

#include <gpu/gpu.hpp>
#include <vorn_render_pass/render_pass.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

inline constexpr std::uint32_t kInvalidSlot = 0xFFFFFFFFu;

// One render object of the frame, in the render scene's order.
struct RenderObjectInfo {
    std::uint64_t entity_id = 0;
    std::optional<std::string> owner_entity_id;  // the entity carrying the mesh, when known
    std::string name;
    std::optional<std::string> mesh_guid;
    std::optional<std::string> shader;
    std::optional<std::string> material;
    std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 3> world_position{};
    std::uint32_t layer_mask = 1;
    std::uint32_t slot = kInvalidSlot;
    bool hidden = false;
    bool visible = true;
    bool casts_shadows = true;
    bool receives_shadows = true;
    AlphaMode alpha_mode = AlphaMode::Opaque;
};

struct GpuMaterial {
    std::string shader;
    std::optional<std::array<float, 3>> shadow_tint;
    RenderState render_state;
    gpu::BindGroup bind_group;
    gpu::Buffer uniform_buffer;
    std::uint64_t uniform_size = 0;
    gpu::BindGroup extra_bind_group;
    std::uint32_t texture_flags = 0;
    bool excluded_from_depth_prepass = false;
    // Of its shader, for the pipelines made once a frame first needs them: a sky has no
    // variants, and a shader without a G-buffer stage no deferred pipelines.
    bool sky = false;
    bool gbuffer_output = false;
};

// A material waiting for its shader, uniform layout or textures, retried with a back-off.
struct MaterialWait {
    std::uint64_t next_retry_frame = 0;
    std::uint64_t first_wait_frame = 0;
    std::uint32_t backoff = 1;  // frames; doubled per wait up to 64
    bool logged = false;        // the long-wait warning was given
};

struct GpuMaterialStore {
    std::map<std::string, MaterialWait> waits;
    std::map<std::string, GpuMaterial> materials;
    std::map<std::string, gpu::BindGroup> default_bind_groups;  // by shader
    std::map<std::string, gpu::Buffer> default_uniforms;        // by shader
    std::map<std::string, gpu::BindGroup> default_extra_bind_groups;
    gpu::Buffer dummy_storage;  // "material_dummy_storage"
    // Compute targets a material named that it cannot sample, each reported once.
    std::set<std::string> reported_compute_targets;
    // Library materials something has drawn with or asked for; the others are left unprepared.
    std::set<std::string> wanted;
    // Names already looked up for `wanted`, under the registry generation they were looked up
    // in: every renderable names its material every frame, and a short name's lookup walks the
    // whole registry.
    std::set<std::string, std::less<>> wanted_names;
    std::uint64_t wanted_names_generation = 0;
};

struct MeshRenderer {
    std::vector<std::string> warned_fallbacks;
    std::vector<std::byte> last_indirect_args;
    // Set by a G-buffer draw that left some opaque run to the forward draw beside it.
    bool beside_gbuffer_pending = false;
};

// Opaque and Blend draw forward. On the deferred path GBuffer draws the opaque objects into the
// G-buffer's five targets, and BesideGBuffer draws forward the opaque objects whose shader has
// no G-buffer output. With order-independent transparency on, OitAccumulation and OitRevealage
// draw the blended objects into the two transparency sums instead of over the image.
enum class MeshDrawMode : std::uint8_t {
    Opaque = 0,
    Blend = 1,
    GBuffer = 2,
    BesideGBuffer = 3,
    OitAccumulation = 4,
    OitRevealage = 5
};

// The GPU objects of the depth-only passes.
struct ShadowRenderer {
    gpu::BindGroupLayout layout;                   // "Shadow Bind Group Layout"
    std::array<gpu::RenderPipeline, 2> pipelines;  // by packed flag
    std::vector<gpu::TextureView> cascade_views;   // one per cascade layer
    gpu::Texture cascade_source;                   // the array the views were made of
    std::vector<gpu::Buffer> cascade_uniforms;     // 80 bytes each
    std::vector<gpu::BindGroup> cascade_bind_groups;
    std::vector<gpu::Buffer> bound_buffers;  // what the bind groups were made from
    std::uint64_t frame_counter = 0;
    std::vector<gpu::TextureView> spot_views;  // one per spot-shadow layer
    std::vector<gpu::Buffer> spot_uniforms;
    std::vector<gpu::BindGroup> spot_bind_groups;
    // Layers whose last pass drew no caster, so that they hold only the cleared depth.
    std::vector<bool> cascade_clear, spot_clear;
    // The fingerprint of what each cascade layer was last drawn from (0: not to be trusted), so
    // that a layer whose casters and light matrix stayed as they were is not drawn again.
    std::vector<std::uint64_t> cascade_drawn_from;
    std::array<gpu::RenderPipeline, 2> depth_prepass_pipelines;  // by packed flag
    gpu::Buffer depth_prepass_uniform;                           // "Depth Prepass Uniform"
    gpu::BindGroup depth_prepass_bind_group;
    ShadowTransmittance transmittance;
    PointShadowRenderer points;  // the point lights' cube faces
};

// What outlives a frame of the scene passes.
struct SplatPassState;

struct ScenePasses {
    ShadowRenderer shadow;
    MeshRenderer mesh;
    GpuMaterialStore materials;
    gpu::TextureView scene_occlusion_cleared_for;  // the occlusion target last cleared
    // The splat programs, their layouts and pipelines (made with the renderer).
    std::shared_ptr<SplatPassState> splat;
    // The main view's objects of the last frame, kept so that each frame writes over them
    // instead of allocating the list and its strings again.
    std::vector<RenderObjectInfo> frame_objects;
    // Beside `frame_objects`, for each object the end of the run it belongs to: consecutive
    // slots of one mesh, shader, material and layer mask, opaque and shown, which every pass
    // draws as one. Cut once when the list is written, so that the passes step from run to
    // run instead of comparing the names of 10,000 objects each.
    std::vector<std::uint32_t> frame_run_ends;
    // Each renderable's forward pipeline and resident mesh while a frame orders them.
    std::vector<const gpu::RenderPipeline*> frame_pipelines;
    std::vector<const GpuMesh*> frame_meshes;
    // A material's deferred pipelines and its pipelines for after the depth pre-pass are made
    // only once a frame takes that path: until then they would be compiled for nothing. Set
    // by the first deferred frame, after which preparing a material makes its deferred ones.
    bool gbuffer_pipelines_wanted = false;
    // False once a material was prepared while the pre-pass was off: the next frame with the
    // pre-pass makes the copies it lacks.
    bool prepass_copies_complete = true;
};

struct SceneLight {
    std::array<float, 3> direction{0.25f, -1.0f, 0.5f};  // the way the light travels
    std::array<float, 3> color{1, 1, 1};
    float intensity = 3.0f;
    std::array<float, 3> ambient_color{1, 1, 1};
    float ambient_intensity = 0.25f;
};

struct SceneFrameInput {
    std::span<const RenderObjectInfo> objects;
    FrameCamera camera;
    SceneLight light;
    // Cascade view-projections (at most 4) and each cascade's far distance from the camera.
    std::vector<std::array<float, 16>> cascades;
    std::array<float, 4> cascade_splits{};
    struct SpotShadow {
        std::array<float, 16> view_proj{};
        std::uint32_t layer = 0;
    };
    std::vector<SpotShadow> spot_shadows;
    // The cube faces of the lights holding a point-shadow slot.
    std::span<const PointShadowFace> point_faces;
    bool shadows = true;
    std::optional<std::string> sky_material;
    std::optional<std::array<double, 4>> clear_color;
    bool clear_main = false;  // false keeps the sky pass's output
    bool draw_meshes = true;
    bool depth_prepass = false;
    // Opaque objects go through the G-buffer and the deferred resolve when the renderer has
    // both for this view (a view with a depth of its own needs the G-buffer at its size).
    bool deferred = false;
    // The G-buffer of a view drawn into a target of its own size; none: the renderer's own.
    const GBuffer* gbuffer = nullptr;
    // Translucent casters tint the sun's light instead of blocking it.
    bool transmission_shadows = false;
    std::uint32_t layer_mask = 0xFFFFFFFFu;
    // A named offscreen target's colour view to draw into instead of the output; it must
    // match the output's size and format, whose depth it shares.
    std::optional<gpu::TextureView> target;
    // The target's own depth and motion-vector views, for a target of another size.
    std::optional<gpu::TextureView> target_depth;
    std::optional<gpu::TextureView> target_motion;
    // The caller sized the OIT sums to this view and lays them over its colour: blended objects
    // add into them even when the view has a depth target of its own.
    bool oit_composited = false;
    // Called at each of the scripts' hook points the scene recording passes, between passes.
    std::function<void(render_pass::RenderPassPhase)> phase_hook;
};

// A node of the scene's render graph.
class RenderGraphPass {
  public:
    virtual ~RenderGraphPass() = default;
    virtual std::string name() const = 0;
    virtual std::uint32_t order() const = 0;
    // True asks the graph to stop after this pass.
    virtual Result<bool> execute() = 0;
};

// Passes run by `order`, equal orders in insertion order; the first error ends the run.
class RenderGraph {
  public:
    // Told each pass's name and how long its recording took.
    using PassTiming = std::function<void(const std::string&, std::chrono::nanoseconds)>;
    void add(RenderGraphPass& pass);
    Result<void> run(const PassTiming& timing = {});

  private:
    struct Entry {
        std::string name;
        RenderGraphPass* pass = nullptr;
        std::uint32_t insertion = 0;
        std::uint32_t order = 0;
    };
    std::vector<Entry> entries_;
};

// Starts or advances a material's wait at `frame`; true once, when it has waited 600 frames.
bool note_material_wait(GpuMaterialStore& store, std::uint64_t frame, const std::string& key);
void clear_material_wait(GpuMaterialStore& store, const std::string& key);
// ["a", "b"]
std::string format_name_list(const std::vector<std::string>& names);
// The colour directional light keeps through a material: none for an opaque caster.
std::optional<std::array<float, 3>> material_shadow_tint(const UniformLayout& layout,
                                                         std::span<const std::byte> bytes,
                                                         BlendMode blend);

class TextureCache;

// Slots holding data rather than colour ("normal", "roughness", "_orm", ...) are read linearly.
bool texture_slot_is_srgb(std::string_view slot);
// The cache's name of a constant-colour texture: "color:1,0.5,0,1".
std::string colour_texture_name(const std::array<float, 4>& colour);
// The texture-presence bit of a standard slot name; 0 for any other slot.
std::uint32_t material_texture_flag(std::string_view slot);
inline constexpr std::uint64_t kTextureWaitGiveUpFrames = 1800;

// Prepares the materials carrying a dirty mark: pipelines, uniform bytes, bind groups. Fresh
// materials go first, then at most four waiting ones whose retry is due; after 2 ms the rest
// waits for the next call. Texture slots bind what `textures` holds or makes; a material
// naming a texture it lacks waits for it (and binds the fallback after 1,800 frames). Without
// a cache every slot binds its fallback. A group(2) binding takes the compute buffer of
// `buffers` the material names for it, else a shared placeholder. Returns the number handled.
std::uint32_t prepare_dirty_materials(RendererState& state, ScenePasses& passes,
                                      ShaderRegistry& shaders, MaterialRegistry& materials,
                                      TextureCache* textures = nullptr,
                                      const ComputeBufferStore* buffers = nullptr);

// Every world registers the whole built-in library, and most of it goes unused: a library
// material is prepared only once something draws with it or asks for it.
bool material_awaits_use(const GpuMaterialStore& store, const std::string& key,
                         const MaterialDefinition& definition);
// Asks for the material `name` finds (a key or a short name) to be prepared.
void want_material(GpuMaterialStore& store, const MaterialRegistry& materials,
                   const std::string& name);

// Records the draws of `objects` into an open pass.
void draw_renderables(MeshRenderer& renderer, gpu::RenderPassEncoder& pass,
                      const RendererState& state, std::span<const RenderObjectInfo> objects,
                      const GpuMaterialStore& materials, MeshDrawMode mode, std::uint32_t pass_mask,
                      gpu::TextureFormat target, const std::array<float, 3>& camera_position,
                      FrameStats& stats);

// The fixed depth pre-pass pipeline of one vertex layout over the shadow bind group layout.
Result<gpu::RenderPipeline> create_depth_prepass_pipeline(const RendererState& state,
                                                          const gpu::BindGroupLayout& layout,
                                                          std::uint8_t packed);
// Pipelines (once), the uniform buffer (once) and a fresh bind group.
Result<void> prepare_depth_prepass(RendererState& state, ShadowRenderer& shadow);
Result<void> write_depth_prepass_uniform(const gpu::Buffer& buffer,
                                         const std::array<float, 16>& view_proj, float scale,
                                         const gpu::Queue& queue);
// The pre-pass laid this recording's depth: the passes after it load that depth instead of
// clearing it. A view with a depth target of its own never has it laid by the pre-pass.
bool prepass_depth_laid(const RendererState& state, const SceneFrameInput& input);

// The indexed indirect arguments of the draws (20 bytes each).
std::vector<std::array<std::uint32_t, 5>> build_indirect_args(
    const RendererState& state, std::span<const RenderObjectInfo> objects,
    const GpuMaterialStore& materials, MeshDrawMode mode, std::uint32_t pass_mask,
    const std::array<float, 3>& camera_position);

// The scene passes the renderer keeps from frame to frame, made on first use.
ScenePasses& renderer_scene_passes(RendererState& state);

// A shader's source changed: its pipelines and module are evicted, and the scene passes drop
// the default groups made over its old layout. Materials of the shader are prepared again
// once marked dirty.
void invalidate_scene_shader(RendererState& state, const std::string& name);

// Records one frame's scene into `target` after its per-slot records and frame uniforms are
// written: the depth pre-pass when asked for, then the graph of the shadow, sky and main
// passes (with the transparent draw). Without `shaders` only pipelines made before draw.
Result<void> record_scene_graph(RendererState& state, ScenePasses& passes,
                                const ShaderRegistry* shaders, const SceneFrameInput& input,
                                const std::array<float, 16>& view_proj,
                                const gpu::TextureView& target, const gpu::CommandEncoder& encoder,
                                FrameStats& stats, const RenderGraph::PassTiming& timing = {});

// One frame of the scene into the renderer's output (or the input's target): shadows, sky, the
// opaque and transparent draws, submitted.
Result<FrameStats> render_scene_frame(Renderer& renderer, ScenePasses& passes,
                                      ShaderRegistry& shaders, MaterialRegistry& materials,
                                      const SceneFrameInput& input,
                                      TextureCache* textures = nullptr);

}  // namespace vorn::engine
