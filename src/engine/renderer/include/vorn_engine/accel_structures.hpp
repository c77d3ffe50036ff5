#pragma once
// The hardware ray-tracing road's bookkeeping: which bottom-level structures the frame's render
// instances need, which are made or rebuilt this frame, and what the top-level structure holds.
// The GPU builds follow this plan; keeping the choices apart from them lets them be checked on
// a device without acceleration structures.

#include "vorn_engine/render_scene.hpp"

#include <gpu/acceleration.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

struct GpuMesh;
struct SkinningPrePass;

// A render instance as the ray-tracing build sees it.
using AccelRenderInstance = RaytraceInstance;

enum class AccelInstanceKind : std::uint8_t { Static, Skinned };

// One instance of this frame's top-level structure.
struct AccelInstance {
    AccelInstanceKind kind = AccelInstanceKind::Static;
    std::string blas_key;  // the mesh name, or the skin key for a skinned one
    std::string mesh;
    std::array<float, 12> transform{};  // rows x, y, z of the affine matrix
    std::uint32_t custom_index = 0;     // the instance's slot
};

// The triangle geometry a bottom-level structure is sized for: three 32-bit floats a vertex,
// opaque.
struct BlasGeometrySize {
    std::uint32_t vertex_count = 0;
    bool index_format_32 = true;
    std::uint32_t index_count = 0;
    bool operator==(const BlasGeometrySize&) const = default;
};

struct BlasEntry {
    std::string label;  // "blas:<mesh>" or "blas-skinned:<key>"
    BlasGeometrySize size;
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    gpu::Blas blas;  // made by the build for a new or replaced entry
};

struct TlasEntry {
    AccelInstanceKind kind = AccelInstanceKind::Static;
    std::string blas_key;
    std::array<float, 12> transform{};
    std::uint32_t custom_index = 0;
    std::uint8_t mask = 0xFF;
};

struct TlasPackage {
    std::string label = "scene-tlas";
    std::vector<std::optional<TlasEntry>> instances;  // tlas_capacity entries
    gpu::Tlas tlas;  // made by the build for tlas_capacity instances
};

// Present in the renderer only with the hardware backend. Static structures live as long as
// it does; the top-level one is dropped on every frame with ray tracing off.
struct AccelState {
    std::optional<TlasPackage> tlas;
    std::uint64_t tlas_capacity = 0;
    std::unordered_map<std::string, BlasEntry> static_blas;   // by mesh name
    std::unordered_map<std::string, BlasEntry> skinned_blas;  // by skin key
};

struct AccelStats {
    std::uint64_t blas_total = 0;
    std::uint64_t static_built = 0;
    std::uint64_t tlas_instances = 0;
    bool operator==(const AccelStats&) const = default;
};

// One bottom-level build of this frame: where its vertices come from.
struct BlasBuild {
    AccelInstanceKind kind = AccelInstanceKind::Static;
    std::string key;
    std::string mesh;
    std::uint32_t first_vertex = 0;
    std::uint32_t vertex_stride = 92;  // 32 for a packed static mesh
    bool post_skinned = false;         // from the skinning pre-pass's buffer, else the mesh's own
    bool operator==(const BlasBuild&) const = default;
};

struct AccelPlan {
    std::vector<AccelInstance> instances;  // the top-level structure's, in order
    std::vector<std::string> created;      // labels of the structures made this frame
    std::vector<BlasBuild> builds;         // statics made this frame, then every skinned one
    bool tlas_created = false;
    AccelStats stats;
};

// T * R * S, its three rows.
std::array<float, 12> accel_instance_transform(const std::array<float, 4>& rotation,
                                               const std::array<float, 3>& translation,
                                               const std::array<float, 3>& scale);

// The instance count a top-level structure is made for: the next power of two.
std::uint64_t tlas_capacity_for(std::uint64_t instance_count);

// Updates `state` for this frame's instances (entries made, replaced and forgotten, the
// top-level structure grown and refilled) and says what the GPU has to build. `skinning` may be
// null (no skinned instance then).
AccelPlan plan_scene_acceleration(AccelState& state, std::span<const AccelRenderInstance> instances,
                                  const std::unordered_map<std::string, GpuMesh>& meshes,
                                  const SkinningPrePass* skinning);

// The plan carried out on the GPU: structures made for new and replaced entries, this frame's
// bottom-level builds and the top-level build over the instances, submitted as one command
// buffer "accel-build". On failure nothing half-built stays: the structures made this frame
// and the top-level one are dropped and made again by a later frame.
Result<AccelStats> build_scene_acceleration(AccelState& state, const gpu::Device& device,
                                            const gpu::Queue& queue,
                                            std::span<const AccelRenderInstance> instances,
                                            const std::unordered_map<std::string, GpuMesh>& meshes,
                                            const SkinningPrePass* skinning);

// The render instance of a renderable for the ray-tracing build: its world matrix split into
// scale, rotation and translation (a mirrored matrix keeps its mirror in the x scale), keyed
// for a skinning slice by its instance name, then its owner.
RaytraceInstance raytrace_instance_of(const Renderable& renderable);

// A frame with ray tracing off: the next build makes a new top-level structure.
void drop_scene_tlas(AccelState& state);
// "scene-tlas" as this frame's build left it; none without the hardware state or a build.
gpu::Tlas built_scene_tlas(const AccelState* state);

// Whether the frame's counts are worth a log line: something was built, or the pair (total,
// instances) differs from the last one logged, which `last_logged` then holds.
bool accel_stats_log_due(const AccelStats& stats,
                         std::optional<std::array<std::uint64_t, 2>>& last_logged);
std::string accel_stats_log_line(const AccelStats& stats);

}  // namespace vorn::engine
