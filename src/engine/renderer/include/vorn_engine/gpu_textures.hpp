#pragma once
// The named GPU resources that script compute work binds: volume (3D) textures, 2D storage
// targets, double-buffered texture histories and samplers. Scripts queue commands; once a frame
// the frame system hands them to `GpuTextureManager::process`, which runs them in order behind
// the commands an earlier frame left pending. Material preparation and the passes find the
// resources by exact name.

#include "vorn_engine/workgroup_size.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::engine {

// The texel formats the texture commands accept.
enum class GpuTextureFormat { R8Unorm, R16Float, R32Float, Rgba8Unorm, Rgba16Float, Rgba32Float };

// "r8", "r16f"/"r16float", "r32f"/"r32float", "rgba8", "rgba16f"/"rgba16float",
// "rgba32f"/"rgba32float", matched exactly; none for any other name.
std::optional<GpuTextureFormat> parse_gpu_texture_format(std::string_view name);
// "R8Unorm", "Rgba16Float", ...: what messages print.
const char* gpu_texture_format_display_name(GpuTextureFormat format);
gpu::TextureFormat gpu_texel_format(GpuTextureFormat format);
std::uint32_t gpu_texture_format_bytes(GpuTextureFormat format);
// Writable by a compute shader under the device's default features.
bool gpu_texture_format_storage_capable(GpuTextureFormat format);
// Readable through a filtering sampler (the 8-bit and 16-bit-float formats).
bool gpu_texture_format_filterable(GpuTextureFormat format);

struct GpuTexture3D {
    gpu::Texture texture;   // "gpu_<name>"
    gpu::TextureView view;  // "gpu_<name>_view"
    std::uint32_t width = 0, height = 0, depth = 0;
    gpu::TextureUsage usage{};
    GpuTextureFormat format = GpuTextureFormat::Rgba16Float;
};

struct GpuStorageTarget {
    gpu::Texture texture;  // "gpu_rt_<name>"
    gpu::TextureView view;
    std::uint32_t width = 0, height = 0;
    GpuTextureFormat format = GpuTextureFormat::Rgba16Float;
};

// Two textures of one format; `current` names the one written this frame, the other holds
// what was written the frame before.
struct GpuTextureHistory {
    std::array<gpu::Texture, 2> textures;  // "gpu_history_<name>_a", "..._b"
    std::array<gpu::TextureView, 2> views;
    std::uint32_t current = 0;
    std::uint32_t width = 0, height = 0;
    GpuTextureFormat format = GpuTextureFormat::Rgba16Float;

    const gpu::TextureView& current_view() const { return views[current]; }
    const gpu::TextureView& previous_view() const { return views[1 - current]; }
};

namespace gpu_texture_command {
struct CreateTexture3D {
    std::string name, format;
    std::uint32_t width = 0, height = 0, depth = 0;
    bool storage = false;
};
struct WriteTexture3D {
    std::string name;
    std::vector<std::uint8_t> data;
};
struct ReadTexture3D {
    std::string name, key;
};
struct DestroyTexture3D {
    std::string name;
};
struct DestroySampler {
    std::string name;
};
struct CreateStorageTarget {
    std::string name, format;
    std::uint32_t width = 0, height = 0;
};
struct DestroyStorageTarget {
    std::string name;
};
struct CreateTextureHistory {
    std::string name, format;
    std::uint32_t width = 0, height = 0;
};
struct DestroyTextureHistory {
    std::string name;
};
struct CreateSampler {
    std::string name;
    bool linear = true, clamp = true;
};
// One declared binding of a compute shader: its kind name ("texture_2d", "storage_3d", ...),
// the texel format of a storage texture and whether a buffer is only read.
struct BindingDeclaration {
    std::string kind, format;
    bool read_only = false;
};
struct RegisterShader {
    std::string name, source, entry_point = "main";
    std::vector<BindingDeclaration> bindings;
    std::vector<std::string> names;  // kept with the shader for the render passes
    // Devices without ray queries bind an acceleration structure as a read-only buffer.
    bool acceleration_structure_fallback = false;
};
struct DestroyShader {
    std::string name;
};
// One scalar of a shader's parameter block: a signed 32-bit integer or a 32-bit float.
struct ParamField {
    std::string name;
    std::uint32_t offset = 0;
    bool integer = false;
};
// The parameter uniform "__params::<shader>" from its default bytes and field layout.
struct InitShaderParams {
    std::string shader;
    std::vector<std::uint8_t> defaults;
    std::vector<ParamField> fields;
};
// The script's number as it came: an integer field takes it whole, where an f32 would have
// rounded everything past 2^24.
struct SetShaderParam {
    std::string shader, parameter;
    double value = 0;
};
// One resource a dispatch binds: its kind name ("buffer", "storage_2d", ...) and its name
// ("scene_depth" carries none).
struct DispatchResource {
    std::string kind, name;
};
struct Dispatch {
    std::string shader;
    std::vector<DispatchResource> resources;
    std::array<std::uint32_t, 3> workgroups{1, 1, 1};
};
}  // namespace gpu_texture_command

using GpuTextureCommand =
    std::variant<gpu_texture_command::CreateTexture3D, gpu_texture_command::WriteTexture3D,
                 gpu_texture_command::ReadTexture3D, gpu_texture_command::DestroyTexture3D,
                 gpu_texture_command::DestroySampler, gpu_texture_command::CreateStorageTarget,
                 gpu_texture_command::DestroyStorageTarget,
                 gpu_texture_command::CreateTextureHistory,
                 gpu_texture_command::DestroyTextureHistory, gpu_texture_command::CreateSampler,
                 gpu_texture_command::RegisterShader, gpu_texture_command::DestroyShader,
                 gpu_texture_command::InitShaderParams, gpu_texture_command::SetShaderParam,
                 gpu_texture_command::Dispatch>;

// The kind of one declared binding of a registered compute shader.
struct PassResourceKind {
    enum Kind {
        Texture3D,
        Texture2D,
        TextureDepth,
        StorageTexture3D,
        StorageTexture2D,
        Sampler,
        StorageBuffer,
        UniformBuffer,
        VertexBuffer,
        VertexLayout,
        AccelerationStructure,
    } kind = Texture2D;
    GpuTextureFormat format = GpuTextureFormat::Rgba16Float;  // the two storage textures
    bool read_only = false;                                   // storage and vertex buffers

    bool operator==(const PassResourceKind&) const = default;
};
// The kind a declaration names, or the message naming what is wrong with it.
Result<PassResourceKind> parse_pass_resource_kind(
    const gpu_texture_command::BindingDeclaration& declaration);
// "Texture2D", "StorageTexture2D { format: Rgba16Float }", "StorageBuffer { read_only: true }".
std::string describe_pass_resource_kind(const PassResourceKind& kind);

struct RegisteredComputeShader {
    std::vector<PassResourceKind> kinds;
    std::vector<std::string> names;
    std::optional<std::array<std::uint32_t, 3>> workgroup_size;
    gpu::ComputePipeline pipeline;
    gpu::BindGroupLayout layout;
    // Its acceleration-structure slots read the compute fallback's triangle buffer.
    bool acceleration_structure_fallback = false;
};

class ComputeBufferStore;
class TextureCache;
class GpuTiming;
struct LazyCompileRequests;

// Names in two sets with the time each was first marked, behind one lock: the shaders that
// dispatches asked for (first set) and that the compile side took up (second), or the targets
// that compute work touched. Shared by the main thread and the script compute batch.
class NameUseRegistry {
  public:
    // Into the first set unless the second holds it; a time already recorded stays.
    void mark(std::string_view name, double now_ms);
    void take_up(std::string_view name);
    // Marked in either set no more than `limit_ms` ago.
    bool recent(std::string_view name, double now_ms, double limit_ms = 10000.0) const;
    void forget(std::string_view name);

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> first_, second_;
    std::map<std::string, double, std::less<>> times_;
};

// What dispatches bind beside the manager's own resources, and whom they tell; any may be
// missing.
// Engine buffers a dispatch binds by name: each one's buffer and window.
using EngineBufferBindings = std::map<std::string, gpu::BindGroupEntry, std::less<>>;

struct ComputeDispatchSources {
    ComputeBufferStore* buffers = nullptr;  // parameter uniforms are made here
    const TextureCache* textures = nullptr;
    NameUseRegistry* compile_requests = nullptr;   // shaders that dispatches wait for
    LazyCompileRequests* lazy_compiles = nullptr;  // where the scripts learn what to compile
    NameUseRegistry* target_uses = nullptr;        // targets that dispatches wrote
    GpuTiming* timing = nullptr;
    // What a shader's acceleration-structure slot binds: the scene's top-level structure on
    // the hardware backend, the fallback's triangles (the first `scene_triangle_bytes` of the
    // buffer; 0: all of it) on the compute one.
    std::shared_ptr<gpu::TlasObject> scene_tlas;
    std::optional<gpu::Buffer> scene_triangles;
    std::uint64_t scene_triangle_bytes = 0;
    // The engine's vertex buffers and their layouts that dispatches may name ("@vertex",
    // "@vertex:<guid>", "@vertexlayout", "@vertexlayout:<guid>").
    const EngineBufferBindings* engine_buffers = nullptr;
    // Where a recorded dispatch notes the meshes it bound through "@vertex:<guid>": their
    // culling boxes follow what the shader may have moved.
    std::unordered_set<std::string>* written_meshes = nullptr;
};

// A command an earlier frame left for a later one, with when it was first put off (ms on the
// process clock; 0 for one never put off).
struct PendingGpuTextureCommand {
    GpuTextureCommand command;
    double first_deferred_ms = 0;
};

// The answer to one volume read-back: its key and the texels, rows tightly packed.
struct GpuReadbackResult {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

// How long a dispatch waits for its shader before it is dropped.
inline constexpr double kComputeShaderWaitMs = 10000.0;

class GpuTextureManager {
  public:
    // Runs `pending` (emptied, then refilled with what must wait) and then `commands`, in order.
    // `now_ms` is the process clock; the read-back results of the pass come back in command
    // order. A failing command logs its message and the pass goes on.
    std::vector<GpuReadbackResult> process(const gpu::Device& device, const gpu::Queue& queue,
                                           std::vector<PendingGpuTextureCommand>& pending,
                                           std::vector<GpuTextureCommand> commands, double now_ms,
                                           const ComputeDispatchSources& sources = {});

    // Every history's current index flips, so last frame's current texture reads as previous.
    void flip_histories();

    // Lookups by exact name; none creates anything.
    const GpuTexture3D* texture_3d(std::string_view name) const;
    const GpuStorageTarget* storage_target(std::string_view name) const;
    // The storage targets' names, in name order.
    std::vector<std::string> storage_target_names() const;
    const GpuTextureHistory* history(std::string_view name) const;
    std::optional<gpu::Sampler> sampler(std::string_view name) const;
    std::optional<gpu::TextureView> storage_target_view(std::string_view name) const;
    // A storage target, else a history's current texture, of a format a filtering sampler
    // reads; none for any other format.
    std::optional<gpu::TextureView> sampleable_view(std::string_view name) const;
    // The format of a storage target or history a material cannot sample, for its report.
    std::optional<GpuTextureFormat> unsampleable_format(std::string_view name) const;
    bool has_shader(std::string_view name) const { return shaders_.contains(name); }
    const RegisteredComputeShader* shader(std::string_view name) const;
    // Runs a dispatch whose shader is registered, recording into `batch` (opened on demand).
    Result<void> dispatch(const gpu::Device& device, const gpu::Queue& queue,
                          const gpu_texture_command::Dispatch& c,
                          const ComputeDispatchSources& sources, gpu::CommandEncoder& batch,
                          double now_ms);

    // The scene depth that dispatches and passes bind: the frame's depth copy once one was
    // published, else the 1 x 1 far-depth fallback once made; none before either.
    void publish_scene_depth(const gpu::TextureView& view) { scene_depth_ = view; }
    std::optional<gpu::TextureView> scene_depth_view() const;
    // Makes the fallback ("scene_depth fallback (1x1 far)", R32Float 0.0) when missing.
    Result<void> ensure_scene_depth_fallback(const gpu::Device& device, const gpu::Queue& queue);
    bool has_scene_depth_fallback() const { return scene_depth_fallback_ != nullptr; }
    const std::map<std::string, GpuTextureHistory, std::less<>>& histories() const {
        return histories_;
    }

  private:
    Result<void> run(const gpu::Device& device, const gpu::Queue& queue,
                     const GpuTextureCommand& command, std::vector<GpuReadbackResult>& results);
    void create_sampler(const gpu::Device& device, const std::string& name, bool linear,
                        bool clamp);
    void register_shader(const gpu::Device& device, const gpu_texture_command::RegisterShader& c);
    void destroy_shader(const std::string& name, ComputeBufferStore* buffers);
    void init_shader_params(const gpu_texture_command::InitShaderParams& c,
                            ComputeBufferStore* buffers);
    void set_shader_param(const gpu_texture_command::SetShaderParam& c,
                          ComputeBufferStore* buffers);
    std::optional<gpu::TextureView> scene_depth_;
    gpu::Texture scene_depth_fallback_;
    gpu::TextureView scene_depth_fallback_view_;

    std::map<std::string, GpuTextureHistory, std::less<>> histories_;
    std::map<std::string, GpuTexture3D, std::less<>> textures_3d_;
    std::map<std::string, GpuStorageTarget, std::less<>> storage_targets_;
    std::map<std::string, gpu::Sampler, std::less<>> samplers_;
    std::map<std::string, RegisteredComputeShader, std::less<>> shaders_;
    NameUseRegistry compile_requests_;  // when the renderer keeps none
    // Per shader: each parameter's (offset, integer) and the values set so far.
    std::map<std::string, std::map<std::string, std::pair<std::uint32_t, bool>>, std::less<>>
        param_layouts_;
    std::map<std::string, std::map<std::string, double>, std::less<>> param_values_;
};

// Milliseconds since a process-wide instant fixed at the first call.
double process_clock_ms();

}  // namespace vorn::engine
