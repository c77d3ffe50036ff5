#pragma once
// The GPU side of the renderer: every buffer, texture, sampler, layout and pipeline that
// outlives a frame, the mesh slabs, and the frame entry points that draw with them.

#include "vorn_engine/bounds_reduce.hpp"
#include "vorn_engine/compute_accel.hpp"
#include "vorn_engine/deferred_lighting.hpp"
#include "vorn_engine/frustum_cull.hpp"
#include "vorn_engine/gbuffer.hpp"
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/hiz_cull.hpp"
#include "vorn_engine/joint_uploads.hpp"
#include "vorn_engine/loading_screen.hpp"
#include "vorn_engine/material_bind_groups.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::engine {

struct AccelState;

class SystemProfiler;
class MaterialRegistry;
struct TextureCacheResource;
struct ScenePasses;
struct SkinningPrePass;
struct ShaderRegistry;
struct OitTransparency;

// ---- Vertex pools ----

// Every GPU mesh lives in one of two vertex layouts; the flag is the pool's id in maps.
enum class VertexPool : std::uint8_t { Standard = 0, PackedStatic = 1 };
inline constexpr std::array<VertexPool, 2> kVertexPools = {VertexPool::Standard,
                                                           VertexPool::PackedStatic};
const char* vertex_pool_name(VertexPool pool);      // "standard", "packed_static"
std::uint32_t vertex_pool_stride(VertexPool pool);  // 92, 32
gpu::VertexBufferLayout vertex_pool_layout(VertexPool pool);
// The eight words compute code reads vertices by: stride in words, encoding, then the word
// offsets of position, normal, uv, node index, tangent and colour.
std::array<std::uint32_t, 8> vertex_layout_words(VertexPool pool);

// ---- Mesh slabs ----

struct SlabRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const SlabRange&) const = default;
};

// First fit with alignment; the offset, or none when no range fits.
std::optional<std::uint64_t> take_range(std::vector<SlabRange>& free, std::uint64_t size,
                                        std::uint64_t alignment);
// Returns a range, merging it with the ranges it touches.
void free_range(std::vector<SlabRange>& free, std::uint64_t offset, std::uint64_t size);
// The size a slab grows to for `needed` more bytes, or none past `maximum`.
std::optional<std::uint64_t> slab_growth_target(std::uint64_t current, std::uint64_t needed,
                                                std::uint64_t maximum);

struct SlabAllocation {
    std::uint64_t vertex_offset = 0;
    std::uint64_t vertex_size = 0;
    std::uint64_t index_offset = 0;
    std::uint64_t index_size = 0;
    std::uint32_t submesh_count = 1;
    bool has_lightmap_uvs = false;
};

struct MeshSlabAllocator {
    static constexpr std::uint64_t kInitialSize = 4u << 20;

    std::vector<SlabRange> vertex_free;
    std::vector<SlabRange> index_free;
    gpu::Buffer vertex_buffer;
    gpu::Buffer index_buffer;
    std::map<std::string, std::optional<SlabAllocation>> allocations;
    std::map<std::uint64_t, gpu::Buffer> lightmap_uv_buffers;  // by vertex stride
    std::uint64_t vertex_capacity = 0;
    std::uint64_t index_capacity = 0;
    std::uint64_t max_buffer_size = 0;
};

Result<MeshSlabAllocator> create_mesh_slabs(const gpu::Device& device);
// Places a mesh's vertex and index bytes, growing a slab when needed; (vertex offset, index
// offset), or none when the mesh must draw from its own buffers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> slab_allocate(
    MeshSlabAllocator& slabs, const gpu::Device& device, const gpu::Queue& queue,
    std::uint64_t vertex_bytes, std::uint64_t vertex_alignment, std::uint64_t index_bytes);
void slab_release(MeshSlabAllocator& slabs, const std::string& mesh);
// The lightmap-UV buffer of a layout, or the vertex slab when the layout has none.
const gpu::Buffer& vertex_pool_by_stride(const MeshSlabAllocator& slabs, bool packed_static);

// One primitive of a model within the model's merged vertex and index lists.
struct MeshPrimitiveRange {
    std::uint64_t reserved = 0;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::uint32_t base_vertex = 0;
    std::uint32_t vertex_count = 0;
    bool operator==(const MeshPrimitiveRange&) const = default;
};
static_assert(sizeof(MeshPrimitiveRange) == 24);

// One primitive's draw from the shared slabs: the first index counts 32-bit indices from the
// slab's start; the merged indices already hold each primitive's base vertex, so base_vertex
// is the model's first slab vertex for every primitive.
struct SlabDrawRange {
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::uint32_t base_vertex = 0;
    bool operator==(const SlabDrawRange&) const = default;
};
static_assert(sizeof(SlabDrawRange) == 12);

// What the frame render reads per model key.
struct ModelTableEntry {
    std::uint64_t reserved = 0;
    std::uint64_t primitive_count = 0;
};

// A model's blend shapes on the GPU ("Morph Deltas [key]"): a header of target and vertex
// count, then one position and one normal delta per vertex and target, as vec4s.
struct MorphRecord {
    gpu::Buffer buffer;
    std::uint32_t target_count = 0;
    std::uint32_t vertex_count = 0;
};

// A mesh on the GPU: its ranges in the slabs, or buffers of its own when it did not fit.
struct GpuMesh {
    std::vector<MeshPrimitiveRange> primitives;
    std::vector<std::uint32_t> indices;  // the merged indices, kept for CPU-side queries
    std::optional<std::vector<SlabDrawRange>> slab_draws;  // only while placed in the slabs
    std::vector<std::array<float, 2>> lightmap_uvs;        // one per vertex
    // The model's own copies, made whether or not it found room in the slabs: "VB:" and
    // "LMUV:" with the key, and "IB:" holding 16-bit indices whenever the largest one fits.
    gpu::Buffer vertex_buffer;
    gpu::Buffer index_buffer;
    gpu::Buffer lightmap_uv_buffer;
    std::uint32_t index_format_32 = 1;  // 0: `index_buffer` holds 16-bit indices
    VertexPool pool = VertexPool::Standard;
    gpu::Buffer own_vertices;  // set only when the mesh is not in the slabs
    gpu::Buffer own_indices;
    gpu::Buffer own_lightmap_uvs;     // with own buffers, when the mesh has a second UV set
    std::uint64_t vertex_offset = 0;  // bytes into the vertex buffer
    std::uint64_t index_offset = 0;   // bytes into the index buffer
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    // A storage copy of the vertices for the skinning pre-pass ("VSB:" and the mesh name); set
    // only for a mesh with skin weights.
    gpu::Buffer vertex_storage;
    // The box of its vertex positions (min, max); none for a mesh without vertices.
    std::optional<std::array<std::array<float, 3>, 2>> local_bounds;
};

// One mesh in the standard layout: 92-byte vertices and 32-bit triangle indices.
struct StandardMeshData {
    struct Vertex {
        std::array<float, 3> position{};
        std::array<float, 3> normal{};
        std::array<float, 2> uv{};
        std::array<float, 4> color{1, 1, 1, 1};
        std::array<float, 4> tangent{};
        std::uint32_t node_index = 0;
        std::array<std::uint16_t, 4> joints{};  // skinned meshes only
        std::array<float, 4> weights{};
    };
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    // The second (lightmap) UV set, one per vertex; empty when the mesh has none. It lives
    // beside the vertices, in the lightmap-UV buffer at the same vertex positions.
    std::vector<std::array<float, 2>> lightmap_uvs;
    // The primitives the lists were merged from, in order; empty counts as one primitive over
    // everything.
    std::vector<MeshPrimitiveRange> primitives;
};
// The 92-byte vertex records of the standard pool.
std::vector<std::byte> standard_vertex_bytes(const StandardMeshData& mesh);
// The 32-byte records of the packed pool: normal and tangent as snorm8, uv as unorm16, colour
// as unorm8, what the shaders' unpack functions undo.
std::vector<std::byte> packed_static_vertex_bytes(const StandardMeshData& mesh);
// Packed when nothing is lost but precision: no joint or weight, uv and colour within [0, 1].
VertexPool choose_vertex_pool(const StandardMeshData& mesh);

// ---- Pipelines ----

// The placeholder every shader without a pipeline draws with.
inline constexpr const char* kErrorShader = kErrorShaderName;

// ---- The frame ----

// The frame's scene is the world's `RenderScene` (render_scene.hpp), filled by the scene
// extraction before the frame; each renderable is one thing to draw.
using RenderObject = Renderable;

struct FrameCamera {
    std::array<float, 3> position{0, 0, 5};
    std::array<float, 4> orientation{0, 0, 0, 1};  // quaternion x, y, z, w
    float fov_y_degrees = 60.0f;
    float near = 0.1f;
    float far = 1000.0f;
    bool orthographic = false;
    float ortho_height = 10.0f;
    std::uint32_t layer_mask = 0xFFFFFFFFu;
};

enum class RenderTargetMode : std::uint8_t { Viewport = 0, Scaled = 1, Direct = 2 };

struct FrameRenderParams {
    FrameCamera camera;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
    RenderTargetMode target_mode = RenderTargetMode::Direct;
    float model_scale = 1.0f;
    std::uint32_t debug_channel = 0;
    std::array<float, 3> extra_vector{};
    bool transparency_enabled = true;
    bool shadows_enabled = false;
    bool second_view_flag = false;
    std::array<float, 4> clear_color{0.1f, 0.1f, 0.12f, 1.0f};
    // The model shown as the mouse cursor, drawn into the cursor target after the scene: its
    // key and the model's name; none while no model cursor is shown.
    struct CursorModel {
        std::string key;
        std::string model;
    };
    std::optional<CursorModel> cursor_model;
    std::array<std::uint32_t, 2> cursor_target_size{0, 0};  // 0 counts as 1
    std::array<float, 16> cursor_transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// What the frame's stages counted, for statistics and tests.
struct FrameStats {
    std::uint32_t draw_calls = 0;
    std::uint32_t instances = 0;
    bool presented = false;
    bool skipped = false;  // not drawn: nothing would have taken it (`draw_untaken_frames`)
};

// Set while acquiring the window's image keeps failing validation; cleared by the first
// frame that acquires one. Other systems stay quiet about per-frame failures meanwhile.
bool device_error_latched();

enum class SurfaceAcquisition : std::uint8_t { Acquired, Occluded };
// The frame's acquisition with its bounded retries: `acquire` asks for the next image,
// `reconfigure` configures the surface again.
Result<SurfaceAcquisition> acquire_with_recovery(const std::function<gpu::SurfaceStatus()>& acquire,
                                                 const std::function<void()>& reconfigure);

// The frame's view-projection (reversed depth: near at 1, far at 0).
std::array<float, 16> camera_view_projection(const FrameCamera& camera, std::uint32_t width,
                                             std::uint32_t height);

// ---- Shadow cascades ----

// The cascaded-shadow block the shaders read, byte for byte.
struct ShadowCascadesUniform {
    std::array<std::array<float, 16>, 4> view_proj{};
    std::array<float, 4> splits{};
    std::uint32_t count = 0;
    std::uint32_t transmittance = 0;
    float fade_fraction = 0;
    float softness = 0;
};
static_assert(sizeof(ShadowCascadesUniform) == 288);
static_assert(offsetof(ShadowCascadesUniform, splits) == 256);
static_assert(offsetof(ShadowCascadesUniform, count) == 272);

struct CascadeFitInput {
    FrameCamera camera;
    float aspect = 1.0f;
    std::uint32_t shadow_resolution = 2048;
    std::uint32_t cascade_count = 4;
    float shadow_distance = 200.0f;
    float split_lambda = 0.85f;
    std::array<float, 3> light_dir{0, -1, 0};
};
struct CascadeFit {
    std::vector<std::array<float, 16>> matrices;  // light view-projection per cascade
    std::vector<float> splits;                    // far distance per cascade
    std::uint32_t count = 0;
};
// Splits the view range and fits one light-space orthographic projection around each slice.
CascadeFit fit_shadow_cascades(const CascadeFitInput& input);
// The one light matrix of the non-cascaded shadow path: the sun 100 units behind the camera.
std::array<float, 16> directional_light_matrix(const std::array<float, 3>& camera_position,
                                               const std::array<float, 3>& light_dir);
// Fills and uploads the cascade block (count 0 and zeros when `fit` carries none).
Result<void> upload_shadow_cascades(RendererState& state, const CascadeFit& fit);

// Uploads a mesh under its name, replacing one of that name. A mesh the packed pool cannot
// hold goes to the standard one whatever `pool` asks.
Result<void> upload_mesh(Renderer& renderer, const std::string& name, const StandardMeshData& mesh,
                         VertexPool pool = VertexPool::Standard);
bool remove_mesh(Renderer& renderer, const std::string& name);

// Registers a shader from its WGSL source; a source that does not translate logs its error
// and leaves the shader drawing with "__error__". False on that failure.
bool register_shader(Renderer& renderer, const std::string& name, const std::string& wgsl);

// What a frame draws with besides the scene: the shaders that pipelines are built from (a
// shader without a record draws only with pipelines made before), the materials the scene's
// objects name, the sky material, and a colour target to draw into instead of the output (the
// game viewport's).
struct RenderPassQueue;
struct FrameSources {
    const ShaderRegistry* shaders = nullptr;
    const MaterialRegistry* materials = nullptr;
    std::optional<std::string> sky_material;
    bool shadows = true;  // the scripts' switch, over the frame parameters' own
    bool depth_prepass = false;
    gpu::Texture target;
    gpu::TextureView target_view;
    // The world's render targets: the screen-sized ones follow each view drawn. Materials
    // sampling a re-made target re-resolve through `retargeted`.
    TextureCacheResource* targets = nullptr;
    MaterialRegistry* retargeted = nullptr;
    // This frame's script passes, run at their hooks.
    const RenderPassQueue* passes = nullptr;
    // The scripts gave the GPU work this frame (compute, texture commands) that may read what
    // the frame draws.
    bool script_gpu_work = false;
};

// The size a view is drawn at under the render scale (0.25 to 1; anything else leaves sizes
// alone): an explicit target's, scaled (kind 0); else the surface's, scaled (kind 1), or
// the surface's as it is when scaling left it unchanged (kind 2). Sides stay at least 1.
struct RenderSize {
    std::uint32_t width = 0, height = 0;
    std::uint8_t kind = 2;
    bool operator==(const RenderSize&) const = default;
};
RenderSize render_size(const std::optional<std::array<std::uint32_t, 2>>& target,
                       std::uint32_t surface_width, std::uint32_t surface_height, double scale);

// The frame's target: the game target at its own size while a viewport widget shows the game;
// else the output at the renderer's size, or, when `render_scale` makes that smaller, the game
// target at the scaled size, stretched over the output afterwards.
struct RendererState;
void choose_target_mode(FrameRenderParams& params, const RendererState& state, bool viewport_shown,
                        double render_scale = 1.0);

// Draws and presents one frame of the main view through the scene's render graph (shadows,
// sky, the main and transparent passes); every stage is recorded in the profiler under
// "system.schedule.render.render_frame.<stage>" when one is given.
Result<FrameStats> renderer_frame(Renderer& renderer, const RenderScene& scene,
                                  const FrameRenderParams& params, const SystemProfiler* profiler,
                                  const FrameSources& sources = {});

// The model cursor's own small scene: the camera at (0, 0, 3) looking at the origin (30
// degrees, near 0.01, far 100, every layer), and the normal matrix of the model's placement
// (the identity for a placement that cannot be inverted).
FrameCamera cursor_camera();
// Whole pixels of the cursor target for a model cursor of that size, each at least 1,
// saturating.
std::array<std::uint32_t, 2> cursor_target_size(const std::array<float, 2>& size);
std::array<float, 16> cursor_normal_matrix(const std::array<float, 16>& transform);

// One view of the world drawn into a named offscreen target instead of the output.
struct OffscreenView {
    std::optional<std::array<float, 16>> view_projection;  // used as is when present
    bool clear = false;                                    // to `clear_color`
    std::array<double, 4> clear_color{0, 0, 0, 1};
    FrameCamera camera;
    float view_scalar = 1.0f;         // at least 0.0001
    std::uint32_t debug_channel = 0;  // not 0: an opaque black background
    bool transparent = true;
    bool draw_scene = true;
    bool draw_sky = true;
    bool post_process = false;  // the enabled post-process effects run over the view
    // The renderer's UI overlay is drawn into the view: under the all-layer effects when
    // post-processing applies, else over the finished view.
    bool ui_overlay = false;
};
struct OffscreenTarget;
// Draws `scene` as `view` sees it into `target` (none: it does not exist) with the target's
// own depth, motion vectors and uniform block, and submits it. Nothing is drawn, and success
// returned, while the renderer holds no mesh.
Result<FrameStats> render_offscreen_view(Renderer& renderer, const std::string& name,
                                         const OffscreenTarget* target, const OffscreenView& view,
                                         const RenderScene& scene, const FrameSources& sources);

// Keeps the output as it stands, before the UI, when a UI widget asks for its backdrop.
void capture_ui_backdrop(RendererState& state, const gpu::Texture& output);
// Runs the "backdrop_filter" effect over the kept backdrop into its filtered copy.
void filter_ui_backdrop(RendererState& state);

// Takes the pending screenshot from the frame just drawn (called by the frame's present).
// The texture's RGBA8 pixels, tightly packed, for callers that want the frame itself.
Result<std::vector<std::uint8_t>> read_output_pixels(Renderer& renderer);
// A colour texture's pixels as tightly packed RGBA8 (any readable format), waiting for the GPU.
Result<std::vector<std::uint8_t>> read_texture_pixels(RendererState& state,
                                                      const gpu::Texture& texture);
// Copies the frame just drawn into `presented_copy` (called by the frame's present); the copy is
// dropped when that fails.
Result<void> keep_presented_copy(RendererState& state);
// The frame just drawn: a headless target is read now; a window's frame is the copy its
// present kept (`keep_presented_frames`).
Result<std::vector<std::uint8_t>> read_drawn_frame(Renderer& renderer);
// Writes W x H RGBA8 pixels to `path` in the format its extension names.
Result<void> write_image_file(const std::string& path, std::uint32_t width, std::uint32_t height,
                              const std::vector<std::uint8_t>& rgba);
// One capture: the output read back and written; the error text on failure.
Result<void> capture_screenshot(Renderer& renderer, const std::string& path);

// ---- The record ----

struct StandardMaterialDefaults {
    static constexpr std::uint64_t kSize = 192;
};
// The default StandardMaterial in its 192-byte uniform layout.
std::vector<std::byte> default_standard_material_bytes();

// The 480-byte frame uniform block, laid out as the shaders' `Uniforms`.
struct UniformsCpu {
    std::array<float, 16> view_proj{};
    // The sky's colours (rgb; w unused but for `sky_solid`, whose w is 1 for a one-colour sky).
    std::array<float, 4> sky_zenith{0.1f, 0.3f, 0.6f, 0.0f};
    std::array<float, 4> sky_horizon{0.5f, 0.7f, 1.0f, 0.0f};
    std::array<float, 3> sky_ground{0.3f, 0.25f, 0.2f};
    float sky_exposure = 1.0f;
    std::array<float, 3> model_params{1, 2048, 0};
    float pad1 = 0;
    std::array<float, 4> sky_solid{0.2f, 0.2f, 0.2f, 0.0f};
    std::array<float, 3> light_dir{0, -1, 0};
    float pad2 = 0;
    std::array<float, 16> shadow_view_proj{};
    std::array<float, 4> render_flags{};
    std::array<float, 3> dir_color{1, 1, 1};
    float dir_intensity = 1.0f;
    std::array<float, 3> ambient_color{1, 1, 1};
    float ambient_intensity = 0.35f;
    std::uint32_t point_light_count = 0;
    std::uint32_t sky_enabled = 0;
    float sky_turbidity = 4.0f;
    float pad_lighting = 0;
    std::array<float, 3> camera_pos{};
    float time = 0;
    std::array<float, 16> prev_view_proj{};
    std::array<float, 3> wind_direction{1, 0, 0};
    float wind_strength = 0;
    float wind_gustiness = 0;
    float pad_wind[3] = {};
    std::array<float, 4> taa_jitter{};
    std::array<float, 16> inv_view_proj{};
};
// Byte for byte the shaders' `Uniforms` block.
static_assert(sizeof(UniformsCpu) == 480);
static_assert(offsetof(UniformsCpu, sky_zenith) == 64);
static_assert(offsetof(UniformsCpu, sky_ground) == 96);
static_assert(offsetof(UniformsCpu, model_params) == 112);
static_assert(offsetof(UniformsCpu, sky_solid) == 128);
static_assert(offsetof(UniformsCpu, light_dir) == 144);
static_assert(offsetof(UniformsCpu, shadow_view_proj) == 160);
static_assert(offsetof(UniformsCpu, render_flags) == 224);
static_assert(offsetof(UniformsCpu, dir_color) == 240);
static_assert(offsetof(UniformsCpu, point_light_count) == 272);
static_assert(offsetof(UniformsCpu, camera_pos) == 288);
static_assert(offsetof(UniformsCpu, prev_view_proj) == 304);
static_assert(offsetof(UniformsCpu, wind_direction) == 368);
static_assert(offsetof(UniformsCpu, taa_jitter) == 400);
static_assert(offsetof(UniformsCpu, inv_view_proj) == 416);

struct TextureWithView {
    gpu::Texture texture;
    gpu::TextureView view;
};

// A colour, one-sample "MSAA" and depth texture drawn together at one size (the game
// viewport's and the cursor model's); empty until first asked for.
struct TargetSet {
    TextureWithView color, msaa, depth, motion;
    std::uint32_t width = 0, height = 0;
    bool empty() const { return color.texture == nullptr; }
};

// A target script passes bind by name.
// The sun's shadow map: one Depth24Plus layer per cascade, with its views and the four
// cascade uniforms (always four, the most the cascade block holds).
struct ShadowCascadeArray {
    gpu::Texture texture;
    gpu::TextureView array_view;                // depth aspect, all layers
    std::vector<gpu::TextureView> layer_views;  // one per cascade
    gpu::TextureView first_layer_view;
    std::array<gpu::Buffer, 4> cascade_uniform_buffers;
    std::uint32_t resolution = 0, cascades = 0;
};

// What the passes that sample the sun's shadow map bind: the cascade array's view and the
// comparison sampler, both shared with their owners.
struct ShadowMapInputs {
    gpu::TextureView array_view;
    gpu::Sampler sampler;
};

// A renderer instance of one render object (40 bytes of record on the renderer's side).
struct RendererInstance {
    std::uint32_t node_offset = 0;
    std::uint32_t joint_offset = 0;
    std::uint32_t material_index = 0;
    std::uint32_t flags = 0;
    std::string object;  // the render object's id
    std::string mesh;
    bool live = false;
};

// The renderer's per-frame switches as the scripts' rendering settings set them.
struct RendererSwitches {
    bool gpu_culling = true, shadows = true, deferred = true, transmission_shadows = false,
         occlusion_culling = false, oit = false, raytrace = false;
    std::array<float, 2> projection_offset{0, 0};  // sub-pixel, finite
    float min_screen_size = 0;                     // pixels, at least 0
};

struct RendererState {
    // 1. Device and output.
    std::shared_ptr<GpuDevice> device_record;
    gpu::Device device;
    gpu::Queue queue;
    gpu::Surface surface;
    gpu::SurfaceConfiguration surface_config;
    std::optional<TextureWithView> headless_color_target;
    std::uint16_t max_anisotropy = 1;
    ShaderSourceLookup shader_source;
    RaytraceBackend ray_tracing = RaytraceBackend::Compute;
    ComputeAccel compute_accel;  // the compute backend's scene
    // The hardware backend's structures; made by renderer_new only for that backend.
    std::shared_ptr<AccelState> accel;

    // 2. Frame uniforms and group 0.
    gpu::Buffer uniform_buffer;
    gpu::Buffer frame_camera_buffer;
    gpu::BindGroupLayout uniform_bind_group_layout;
    gpu::BindGroup uniform_bind_group;
    // Moved on by whatever replaces a resource group 0 binds; group 0 is rebuilt when it was
    // built for another generation.
    std::uint64_t resource_generation = 1;
    std::uint64_t uniform_bind_group_generation = 0;
    // Moved on by every change to what a shadow caster is drawn from besides its own record
    // (resident meshes, node transforms), so that a depth layer kept from an earlier pass is
    // known to be stale.
    std::uint64_t caster_source_generation = 0;
    UniformsCpu uniforms;
    std::map<std::string, std::array<float, 16>> prev_view_proj_by_view;
    // What the last uniform update of any view wrote; the main view's matrices apart.
    struct UniformsRecord {
        std::optional<std::array<float, 16>> shadow_view_proj, view_proj;
        std::optional<std::array<float, 16>> main_prev_view_proj, main_view_proj;
        std::optional<std::array<float, 3>> main_camera_pos, extra_vector;
        std::array<float, 3> camera_pos{};
        float model_scale = 1.0f;
        std::uint32_t shadow_resolution = 0;
        bool shadows_enabled = false, second_view_flag = false;
    } last_uniforms;

    // 3. Default material resources.
    std::array<TextureWithView, 4> default_textures;  // white, flat normal, black, transparent
    gpu::Sampler default_material_sampler;
    gpu::Sampler nearest_material_sampler;
    gpu::Buffer default_material_uniform_buffer;
    gpu::BindGroup default_material_bind_group;
    MaterialBindGroups material_bind_groups;  // by shader
    LoadingScreen loading_screen;

    // 4. Shaders and pipelines.
    PipelineManager pipeline_manager;
    // The scene passes' GPU objects that outlive a frame (shadow casters, prepared materials).
    std::shared_ptr<ScenePasses> scene_passes;
    gpu::BindGroupLayout default_material_layout;  // five texture slots
    gpu::PipelineLayout mesh_pipeline_layout;      // group 0 + material group

    // 5. Mesh store.
    MeshSlabAllocator mesh_slabs;
    std::unordered_map<std::string, GpuMesh> gpu_meshes;
    std::map<VertexPool, gpu::Buffer> vertex_layout_uniforms;
    // Meshes of the world whose upload failed or that have no vertices: not tried again.
    std::unordered_set<std::string> failed_mesh_uploads;
    std::unordered_map<std::string, ModelTableEntry> model_table;
    std::unordered_map<std::string, MorphRecord> morph_records;  // by model key
    // Usages added to every mesh's own vertex and index buffers, for passes that read them
    // in other ways (a ray-tracing build, a copy).
    gpu::BufferUsage geometry_usage_extra = gpu::BufferUsage::None;
    // While set, each upload keeps its triangles' corner positions on the CPU (three per
    // triangle, in index order) for picking and queries that must not wait on the GPU.
    bool keep_cpu_triangles = false;
    std::unordered_map<std::string, std::vector<std::array<float, 3>>> cpu_triangles;

    // 6. Per-object buffers, by render slot; each grows on demand.
    struct PerObject {
        gpu::Buffer object_transforms, prev_object_transforms, normal_matrices, object_visuals,
            object_data, instance_offsets, node_transforms, joint_matrices, global_joint_transforms,
            morph_weights, occludable, vertex_pull_data, render_layer_mask, mesh_local_bounds,
            bounds_source, object_bounds, skinned_reduced_bounds, visibility;
        gpu::Buffer indirect_draws;
    } objects;
    // A world's slot table may own the per-slot arrays instead (`adopt_slot_arrays`): every
    // renderable is then drawn at its own stable slot, and the frame writes none of them.
    std::uint32_t adopted_slot_capacity = 0;  // 0: the frame packs slots itself
    std::uint32_t adopted_slot_version = 0;
    std::vector<std::uint32_t> slot_scratch;  // the slot of each entry of `order_scratch`
    // How many packed slots hold the neutral visuals and shader data, and in which buffers.
    std::uint64_t neutral_slots_written = 0;
    gpu::Buffer neutral_visuals_in, neutral_data_in;
    // Renderer instances of the world's render objects, by handle; a generation moved on by
    // `clear_render_instances`, so that the world's setup heals every object it had filed.
    std::vector<RendererInstance> instances;
    std::vector<std::uint64_t> free_instances;
    std::uint32_t instance_counter = 0;  // instances made since the last clear
    std::uint64_t instance_generation = 0;
    std::uint64_t object_bounds_generation = 0;  // moved on whenever the bounds buffer is replaced
    // Post-process effects and their targets, shared by the views drawn.
    PostProcessRenderer post_process;
    // Set while some UI widget asks for the frame behind it blurred.
    bool backdrop_filter_enabled = false;
    // The frame as it stood before the UI was drawn over it, and its copy through the
    // "backdrop_filter" effect, which the UI shows as "backdrop_filtered" one frame later.
    TextureWithView ui_backdrop, ui_backdrop_filtered;
    // Where each model instance's node and joint matrices sit in the buffers above.
    NodeSlotTable node_slots;
    std::vector<float> object_matrix_scratch;  // per-frame CPU copies, kept to avoid allocations
    std::vector<float> normal_matrix_scratch;
    std::vector<std::uint32_t> instance_scratch;
    std::vector<std::uint32_t> visibility_scratch;
    std::vector<std::uint32_t> order_scratch;
    std::vector<float> local_bounds_scratch;  // 8 floats a slot, the culling's record
    std::vector<std::uint32_t> layer_mask_scratch;
    std::vector<std::uint32_t> bounds_source_scratch;
    std::vector<std::uint32_t> occludable_scratch;

    // 7. Lights and shadows.
    gpu::Buffer point_lights, spot_shadows, point_shadows, shadow_uniform_buffer,
        shadow_cascades_buffer;
    gpu::Sampler shadow_map_sampler;
    TextureWithView shadow_cascades;  // the cascade array's texture and array view
    ShadowCascadeArray shadow_cascade_array;
    ShadowMapInputs shadow_map_inputs;  // group 0 and the deferred resolve sample these
    TextureWithView spot_shadow_array;
    TextureWithView point_shadow_array;

    // 8. Targets that follow the output size.
    TextureWithView depth;
    gpu::TextureView depth_only_view;
    TextureWithView msaa;
    TextureWithView motion_vectors;
    TextureWithView scene_occlusion;
    TextureWithView scene_depth_stub;
    // The order-independent transparency targets and their composite, made with the renderer.
    std::shared_ptr<OitTransparency> oit;
    // The deferred path's surface targets, at the size of the view the frame draws (the
    // output's, or the game viewport's), and the resolve that copies them onto its colour.
    std::optional<GBuffer> gbuffer;
    std::optional<GBuffer> offscreen_gbuffer;  // the offscreen views', at the last one's size
    std::optional<DeferredPipeline> deferred_pipeline;
    std::uint32_t width = 1, height = 1;
    // The occlusion culling's depth pyramid and its passes.
    HiZ hi_z;
    bool hi_z_failed = false;  // its passes could not be made: no occlusion culling

    // 9. Render targets besides the output.
    TargetSet game_targets;
    TargetSet cursor_targets;
    // The renderer instance the cursor model is drawn as, and the instance generation it was
    // made in (clearing the instances frees it); none while no model cursor is shown.
    struct CursorInstance {
        std::string model;
        std::uint64_t handle = 0;
        std::uint64_t generation = 0;
    };
    std::optional<CursorInstance> cursor_instance;
    // Slot 0's per-object records, kept while the cursor draws through slot 0.
    gpu::Buffer cursor_slot_save;

    // 10. Environment.
    TextureWithView reflection_probes;  // cube array view
    gpu::Sampler environment_sampler;
    gpu::Buffer reflection_probe_buffer;
    gpu::Buffer probe_volumes;
    TextureWithView feature_textures;
    gpu::Sampler feature_sampler;
    TextureWithView shadow_transmittance;
    gpu::Sampler shadow_transmittance_sampler;
    // Scripts' named compute textures and samplers, and the commands left for a later frame.
    GpuTextureManager gpu_textures;
    std::vector<PendingGpuTextureCommand> pending_gpu_texture_commands;
    // Shaders that dispatches wait for, and targets that compute work wrote.
    std::shared_ptr<NameUseRegistry> compute_compile_requests = std::make_shared<NameUseRegistry>();
    std::shared_ptr<NameUseRegistry> compute_target_uses = std::make_shared<NameUseRegistry>();

    // 12. The skinning pre-pass, made with the first skinned instance; the frame runs it when
    // the job system left it jobs.
    std::shared_ptr<SkinningPrePass> skinning;
    // Reduces the skinned slices to the bounds culling reads for them, made with the first
    // skinned slot; this frame's jobs, one per drawn skinned slot.
    std::shared_ptr<VertexBoundsReduce> bounds_reduce;
    // The per-view visibility cull, made by the first frame; its visibility buffer is
    // `objects.visibility`, lent for each dispatch.
    std::optional<FrustumCull> frustum_cull;
    bool frustum_cull_failed = false;
    // Slots the shadow views cull over while a frame records them; 0 draws their casters unculled.
    std::uint32_t shadow_cull_slots = 0;
    // Slots of the camera's slice the occlusion test refines this frame; 0 leaves it as the
    // frustum left it.
    std::uint32_t occlusion_cull_slots = 0;
    std::array<float, 3> shadow_cull_position{};  // the camera's, for the distance bands
    std::vector<ReduceJob> skinned_reduce_jobs;
    // Meshes whose vertices a compute shader wrote: each reduced from the buffer it lives in.
    std::vector<std::pair<gpu::Buffer, ReduceJob>> compute_written_reduce_jobs;

    // 13. GPU timing (also the process-wide instance).
    std::shared_ptr<GpuTiming> gpu_timing;

    // 14. Frame parameters.
    std::uint32_t shadow_resolution = 2048;
    std::uint32_t shadow_cascade_count = 4;
    float shadow_distance = 200.0f;
    float shadow_split_lambda = 0.85f;
    float shadow_fade_fraction = 0.0f;
    float shadow_softness = 0.0f;
    // The cascades the last upload carried, for the cascade culling and the shadow pass.
    std::array<std::array<float, 16>, 4> cascade_matrices{};
    std::array<float, 4> cascade_splits{};
    std::uint32_t active_cascades = 0;
    std::array<float, 3> light_dir{0.25f, -1.0f, 0.5f};
    std::array<float, 3> dir_color{1, 1, 1};
    float dir_intensity = 1.0f;
    std::array<float, 3> ambient_color{1, 1, 1};
    float ambient_intensity = 0.35f;
    std::uint32_t point_light_count = 0;
    std::uint32_t sky_enabled = 0;
    float sky_turbidity = 4.0f;
    // The sky's colours for the sky shaders, in the uniform block's form (see UniformsCpu).
    std::array<float, 4> sky_zenith{0.1f, 0.3f, 0.6f, 0.0f};
    std::array<float, 4> sky_horizon{0.5f, 0.7f, 1.0f, 0.0f};
    std::array<float, 3> sky_ground{0.3f, 0.25f, 0.2f};
    float sky_exposure = 1.0f;
    std::array<float, 4> sky_solid{0.2f, 0.2f, 0.2f, 0.0f};
    float shader_time = 0;
    std::uint64_t frame_index = 0;
    // The texture assets the script passes sample, resolved once for every view of a frame
    // (the frame index they were resolved at).
    std::unordered_map<std::string, gpu::TextureView> pass_texture_inputs;
    std::optional<std::uint64_t> pass_texture_inputs_frame;
    // The scripts' rendering switches, refreshed by every frame.
    RendererSwitches switches;

    // Presentation.
    std::optional<std::string> pending_screenshot;
    // A copy of the last presented frame, made inside its present while `keep_presented_frames`
    // is set (a window's image is gone after it): compute samples it and readers copy it back.
    std::optional<TextureWithView> presented_copy;
    gpu::Texture current_output;  // the texture the last frame was drawn into
    bool presenting = false;      // inside the present stage, before the surface image goes
    std::uint32_t last_draw_calls = 0, last_instances = 0;
    std::deque<std::uint64_t> in_flight;  // submission indices of the last frames
};

// ---- Render targets ----

// The game-viewport set ("Game Viewport Color/MSAA/Depth Texture") in `format`.
Result<TargetSet> create_viewport_target_set(const gpu::Device& device, gpu::TextureFormat format,
                                             std::uint32_t width, std::uint32_t height);
// The set re-made when the size differs (0 counts as 1); its colour view.
Result<gpu::TextureView> ensure_game_render_target(Renderer& renderer, std::uint32_t width,
                                                   std::uint32_t height);
Result<gpu::TextureView> ensure_cursor_render_target(Renderer& renderer, std::uint32_t width,
                                                     std::uint32_t height);
// "Default Material Sampler": repeating, linear on every axis and mip, with this anisotropy.
gpu::SamplerDescriptor material_sampler_descriptor(std::uint16_t anisotropy);
// ---- Per-slot arrays owned by a slot table ----

// The GPU arrays of `capacity` stable slots: 64-byte transforms and normal matrices, 32-byte
// visuals, 64-byte data, 16-byte instance records and 8-byte vertex-pull entries.
struct SlotArrayBuffers {
    gpu::Buffer object_transforms, prev_object_transforms, normal_matrices, object_visuals,
        object_data, instance_data, vertex_pull_data;
    std::uint32_t capacity = 0;
    std::uint32_t version = 0;  // raised whenever the buffers are remade
};
// The renderer draws from these buffers from now on; group 0 is rebuilt when they are new.
void adopt_slot_arrays(RendererState& state, const SlotArrayBuffers& buffers);
// Back to arrays of the renderer's own (64 bytes each, grown by the frame), so that nothing
// writes into buffers a table still holds.
Result<void> release_slot_arrays(RendererState& state);

// ---- Renderer instances ----

struct RenderObjectRecord;
// True once the renderer can take instances (it has a device).
bool ready_for_instances(const RendererState& state);
// A new instance for the object; an error for an object without a mesh.
Result<std::uint64_t> add_instance(RendererState& state, const RenderObjectRecord& object);
// The handle is free for reuse; an unknown or freed handle does nothing.
void remove_instance(RendererState& state, std::uint64_t handle);
const RendererInstance* instance_record(const RendererState& state, std::uint64_t handle);
// Every instance dropped, the node, joint and instance buffers back to 64 bytes (those that
// had grown, each logged), the generation moved on and group 0 rebuilt.
void clear_render_instances(RendererState& state);

// Where a slot's vertices are read from: the mesh slabs' vertex buffer, or the skinning
// pre-pass's post-skinned buffer.
inline constexpr std::uint32_t kVertexPullSlab = 0;
inline constexpr std::uint32_t kVertexPullPostSkinned = 1;
// The slot's two words (first vertex word, source) at slot x 8 of `buffer`.
Result<void> write_vertex_pull_entry(const gpu::Buffer& buffer, const gpu::Queue& queue,
                                     std::uint32_t slot, std::uint32_t word_offset,
                                     std::uint32_t source);
// "Object Bounds Buffer" holds at least `count` 32-byte boxes; a buffer that had to be
// replaced starts with `count` empty boxes.
Result<void> ensure_object_bounds(RendererState& state, std::uint32_t count);

// ---- Shadow pass layouts and small operations ----

// "Shadow Bind Group Layout" (view uniform of at least 80 bytes) and its point-light form (96
// bytes, also read by the fragment stage): the uniform, joints, nodes, object transforms,
// instance data and the view's visibility at bindings 0-4 and 11.
Result<gpu::BindGroupLayout> create_shadow_bind_group_layout(const gpu::Device& device);
Result<gpu::BindGroupLayout> create_point_shadow_bind_group_layout(const gpu::Device& device);
struct ShadowBindGroupBuffers {
    gpu::Buffer uniform, joint_matrices, node_transforms, object_transforms, instance_offsets,
        visibility;
};
// "Shadow Uniform Bind Group" over a fresh layout, whole buffers.
Result<gpu::BindGroup> create_shadow_uniform_bind_group(const gpu::Device& device,
                                                        const ShadowBindGroupBuffers& buffers);
// The GPU format of a script texture kind (0-5), or none for another value.
std::optional<gpu::TextureFormat> texture_kind_format(std::uint8_t kind);
// A one-sample, one-mip 2D texture for drawing into and sampling.
Result<gpu::Texture> create_render_target_texture(const gpu::Device& device, std::uint32_t width,
                                                  std::uint32_t height, gpu::TextureFormat format,
                                                  const std::string& label);

// ---- Shadow maps ----

// `cascades` (1-4) layers of resolution x resolution.
Result<ShadowCascadeArray> create_shadow_cascade_array(const gpu::Device& device,
                                                       std::uint32_t resolution,
                                                       std::uint32_t cascades);
// Hands a (new) cascade array view and the shadow sampler to the record that samples the
// map, dropping the ones it held.
void set_shadow_map_inputs(ShadowMapInputs& record, gpu::TextureView array_view,
                           gpu::Sampler sampler);
// The five per-slot object buffers sized for `capacity` slots (at least 64 bytes each), their
// contents copied over on the GPU up to the smaller size and group 0 rebuilt; nothing when the
// transforms buffer already has that size.
Result<void> resize_object_buffers(RendererState& state, std::uint64_t capacity);

// The world's shadow settings: the resolution clamped to 64..8192 and the cascade count to
// 1..4 (0 counts as 1); the cascade array is made anew, and group 0 rebuilt, only when either
// differs from the renderer's. True when it was made anew.
Result<bool> apply_shadow_settings(RendererState& state, std::uint32_t resolution,
                                   std::uint32_t cascades);

}  // namespace vorn::engine
