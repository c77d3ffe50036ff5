#include "vorn_engine/accel_structures.hpp"

#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <fmt/format.h>

#include <gpu/gpu.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

namespace vorn::engine {

namespace {

constexpr std::uint32_t kStandardVertexBytes = 92;
constexpr std::uint32_t kPackedStaticVertexBytes = 32;

struct MeshTotals {
    std::uint64_t vertices = 0;
    std::uint64_t indices = 0;
    std::size_t submeshes = 0;
};

MeshTotals mesh_totals(const GpuMesh& mesh) {
    MeshTotals totals;
    totals.submeshes = mesh.primitives.size();
    for (const MeshPrimitiveRange& range : mesh.primitives) {
        totals.vertices += range.vertex_count;
        totals.indices += range.index_count;
    }
    return totals;
}

// Counts past what a structure's geometry record holds are refused rather than wrapped, which
// would size the structure for a fraction of what the build then reads.
std::optional<std::uint32_t> geometry_count(std::uint64_t count) {
    if (count > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(count);
}

BlasEntry make_entry(std::string label, std::uint32_t vertices, std::uint32_t indices,
                     bool index_format_32) {
    BlasEntry entry;
    entry.label = std::move(label);
    entry.size = {vertices, index_format_32, indices};
    entry.vertex_count = vertices;
    entry.index_count = indices;
    return entry;
}

}  // namespace

std::array<float, 12> accel_instance_transform(const std::array<float, 4>& rotation,
                                               const std::array<float, 3>& translation,
                                               const std::array<float, 3>& scale) {
    const float x = rotation[0], y = rotation[1], z = rotation[2], w = rotation[3];
    const float r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
    };
    std::array<float, 12> rows{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            rows[i * 4 + j] = r[i][j] * scale[j];
        rows[i * 4 + 3] = translation[i];
    }
    return rows;
}

std::uint64_t tlas_capacity_for(std::uint64_t instance_count) {
    return std::bit_ceil(std::max<std::uint64_t>(instance_count, 1));
}

AccelPlan plan_scene_acceleration(AccelState& state, std::span<const AccelRenderInstance> instances,
                                  const std::unordered_map<std::string, GpuMesh>& meshes,
                                  const SkinningPrePass* skinning) {
    AccelPlan plan;
    std::vector<AccelInstance> collected;
    std::unordered_set<std::string> skinned_seen;
    std::vector<std::pair<std::string, std::string>> skinned_builds;  // key, mesh

    for (const AccelRenderInstance& instance : instances) {
        if (instance.hidden || instance.slot == kNoRenderSlot || !instance.mesh) continue;
        AccelInstance record;
        record.mesh = *instance.mesh;
        record.transform =
            accel_instance_transform(instance.rotation, instance.translation, instance.scale);
        record.custom_index = instance.slot;

        std::optional<std::string> skin_key;
        std::optional<SkinSlice> slice;
        if (skinning) {
            for (const std::optional<std::string>* key :
                 {&instance.skin_key, &instance.entity_key}) {
                if (!*key) continue;
                slice = named_record_lookup_pair(*skinning, **key);
                if (slice) {
                    skin_key = **key;
                    break;
                }
            }
        }
        if (!skin_key) {
            record.kind = AccelInstanceKind::Static;
            record.blas_key = record.mesh;
            collected.push_back(std::move(record));
            continue;
        }
        auto mesh = meshes.find(record.mesh);
        if (mesh == meshes.end()) continue;
        const MeshTotals totals = mesh_totals(mesh->second);
        const std::optional<std::uint32_t> index_total = geometry_count(totals.indices);
        if (totals.submeshes == 0 || slice->vertex_count == 0 || !index_total || *index_total < 3)
            continue;
        auto entry = state.skinned_blas.find(*skin_key);
        if (entry == state.skinned_blas.end() ||
            entry->second.vertex_count != slice->vertex_count ||
            entry->second.index_count != *index_total) {
            BlasEntry made = make_entry("blas-skinned:" + *skin_key, slice->vertex_count,
                                        *index_total, mesh->second.index_format_32 != 0);
            plan.created.push_back(made.label);
            state.skinned_blas.insert_or_assign(*skin_key, std::move(made));
        }
        if (skinned_seen.insert(*skin_key).second)
            skinned_builds.emplace_back(*skin_key, record.mesh);
        record.kind = AccelInstanceKind::Skinned;
        record.blas_key = *skin_key;
        collected.push_back(std::move(record));
    }

    std::erase_if(state.skinned_blas,
                  [&](const auto& entry) { return !skinned_seen.contains(entry.first); });

    std::vector<std::string> static_made;
    for (const AccelInstance& record : collected) {
        if (record.kind != AccelInstanceKind::Static || state.static_blas.contains(record.mesh))
            continue;
        auto mesh = meshes.find(record.mesh);
        if (mesh == meshes.end()) continue;
        const MeshTotals totals = mesh_totals(mesh->second);
        const std::optional<std::uint32_t> vertices = geometry_count(totals.vertices);
        const std::optional<std::uint32_t> indices = geometry_count(totals.indices);
        if (!vertices || !indices || *vertices == 0 || *indices < 3) continue;
        BlasEntry made = make_entry("blas:" + record.mesh, *vertices, *indices,
                                    mesh->second.index_format_32 != 0);
        plan.created.push_back(made.label);
        state.static_blas.emplace(record.mesh, std::move(made));
        static_made.push_back(record.mesh);
    }

    for (AccelInstance& record : collected) {
        const auto& blas =
            record.kind == AccelInstanceKind::Static ? state.static_blas : state.skinned_blas;
        if (blas.contains(record.blas_key)) plan.instances.push_back(std::move(record));
    }
    const std::uint64_t blas_total = state.static_blas.size() + state.skinned_blas.size();
    if (plan.instances.empty()) {
        state.tlas.reset();
        plan.stats = {blas_total, 0, 0};
        return plan;
    }

    const std::uint64_t n = plan.instances.size();
    if (!state.tlas || state.tlas_capacity < n) {
        state.tlas_capacity = tlas_capacity_for(n);
        state.tlas.emplace();
        state.tlas->instances.assign(state.tlas_capacity, std::nullopt);
        plan.tlas_created = true;
    }
    for (std::uint64_t j = 0; j < state.tlas_capacity; ++j) {
        if (j < n) {
            const AccelInstance& record = plan.instances[j];
            state.tlas->instances[j] = TlasEntry{record.kind, record.blas_key, record.transform,
                                                 record.custom_index, 0xFF};
        } else {
            state.tlas->instances[j].reset();
        }
    }

    for (const std::string& name : static_made) {
        const GpuMesh& mesh = meshes.at(name);
        plan.builds.push_back({AccelInstanceKind::Static, name, name, 0,
                               mesh.pool == VertexPool::PackedStatic ? kPackedStaticVertexBytes
                                                                     : kStandardVertexBytes,
                               false});
    }
    for (const auto& [key, mesh_name] : skinned_builds) {
        if (!state.skinned_blas.contains(key) || !meshes.contains(mesh_name) || !skinning) continue;
        std::optional<SkinSlice> slice = named_record_lookup_pair(*skinning, key);
        if (!slice) continue;
        plan.builds.push_back({AccelInstanceKind::Skinned, key, mesh_name,
                               static_cast<std::uint32_t>(slice->offset / kStandardVertexBytes),
                               kStandardVertexBytes, true});
    }
    plan.stats = {blas_total, static_made.size(), n};
    return plan;
}

namespace {

bool build_input(const gpu::Buffer& buffer) {
    return buffer &&
           gpu::has(gpu::buffer_usage(buffer), gpu::BufferUsage::AccelerationStructureInput);
}

gpu::IndexFormat index_format_of(const BlasGeometrySize& size) {
    return size.index_format_32 ? gpu::IndexFormat::Uint32 : gpu::IndexFormat::Uint16;
}

// Static structures are traced for the life of the state, skinned ones remade every frame.
Result<void> make_missing_blas(std::unordered_map<std::string, BlasEntry>& entries,
                               const gpu::Device& device, gpu::AccelerationStructureFlags flags) {
    for (auto& [key, entry] : entries) {
        if (entry.blas) continue;
        auto made = gpu::create_blas(device, {entry.label,
                                              flags,
                                              {entry.size.vertex_count, index_format_of(entry.size),
                                               entry.size.index_count}});
        if (!made) return make_error(made.error());
        entry.blas = *made;
    }
    return {};
}

Result<void> carry_out(AccelState& state, const AccelPlan& plan, const gpu::Device& device,
                       const gpu::Queue& queue,
                       const std::unordered_map<std::string, GpuMesh>& meshes,
                       const SkinningPrePass* skinning) {
    using gpu::AccelerationStructureFlags;
    if (auto made = make_missing_blas(state.static_blas, device,
                                      AccelerationStructureFlags::PreferFastTrace);
        !made)
        return made;
    if (auto made = make_missing_blas(state.skinned_blas, device,
                                      AccelerationStructureFlags::PreferFastBuild);
        !made)
        return made;
    if (!state.tlas) return {};  // nothing to trace: no instance has a structure
    TlasPackage& package = *state.tlas;
    if (!package.tlas) {
        auto made =
            gpu::create_tlas(device, {package.label, AccelerationStructureFlags::PreferFastTrace,
                                      static_cast<std::uint32_t>(state.tlas_capacity)});
        if (!made) return make_error(made.error());
        package.tlas = *made;
    }

    std::vector<gpu::BlasBuildEntry> builds;
    builds.reserve(plan.builds.size());
    for (const BlasBuild& build : plan.builds) {
        const bool skinned = build.kind == AccelInstanceKind::Skinned;
        const auto& entries = skinned ? state.skinned_blas : state.static_blas;
        const BlasEntry& entry = entries.at(build.key);
        const GpuMesh& mesh = meshes.at(build.mesh);
        gpu::BlasBuildEntry out;
        out.blas = entry.blas;
        out.triangles.vertex_buffer =
            build.post_skinned && skinning ? skinning->post_skinned_vertices : mesh.vertex_buffer;
        out.triangles.first_vertex = build.first_vertex;
        out.triangles.vertex_stride = build.vertex_stride;
        out.triangles.vertex_count = entry.vertex_count;
        out.triangles.index_buffer = mesh.index_buffer;
        out.triangles.index_format = index_format_of(entry.size);
        out.triangles.index_count = entry.index_count;
        builds.push_back(std::move(out));
    }
    std::vector<std::optional<gpu::TlasInstance>> instances(package.instances.size());
    for (std::size_t j = 0; j < package.instances.size(); ++j) {
        const std::optional<TlasEntry>& entry = package.instances[j];
        if (!entry) continue;
        const auto& entries =
            entry->kind == AccelInstanceKind::Skinned ? state.skinned_blas : state.static_blas;
        instances[j] = gpu::TlasInstance{entries.at(entry->blas_key).blas, entry->transform,
                                         entry->custom_index, entry->mask};
    }
    auto encoder = gpu::create_command_encoder(device, {"accel-build"});
    gpu::build_acceleration_structures(encoder, builds, package.tlas, instances);
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
        return make_error(submitted.error());
    return {};
}

}  // namespace

Result<AccelStats> build_scene_acceleration(AccelState& state, const gpu::Device& device,
                                            const gpu::Queue& queue,
                                            std::span<const AccelRenderInstance> instances,
                                            const std::unordered_map<std::string, GpuMesh>& meshes,
                                            const SkinningPrePass* skinning) {
    // A mesh whose buffers builds cannot read (one a compute pass wrote, say) is not traceable:
    // its instances are left out, as those of a missing mesh are, rather than failing the
    // build of every other instance with it.
    std::vector<AccelRenderInstance> traceable;
    traceable.reserve(instances.size());
    for (const AccelRenderInstance& instance : instances) {
        if (instance.mesh) {
            auto mesh = meshes.find(*instance.mesh);
            if (mesh != meshes.end() && !build_input(mesh->second.vertex_buffer)) continue;
            if (mesh != meshes.end() && !build_input(mesh->second.index_buffer)) continue;
        }
        traceable.push_back(instance);
    }
    const std::uint64_t capacity_before = state.tlas_capacity;
    const bool had_tlas = state.tlas.has_value();
    AccelPlan plan = plan_scene_acceleration(state, traceable, meshes, skinning);
    // A regrown top-level structure is made anew for its capacity.
    if (state.tlas && (plan.tlas_created || !had_tlas || capacity_before != state.tlas_capacity))
        state.tlas->tlas = nullptr;
    if (auto done = carry_out(state, plan, device, queue, meshes, skinning); !done) {
        // A structure made but never built must not be traced: the ones made this frame go,
        // and a later frame makes and builds them again.
        for (const BlasBuild& build : plan.builds) {
            if (build.kind == AccelInstanceKind::Static)
                state.static_blas.erase(build.key);
            else
                state.skinned_blas.erase(build.key);
        }
        std::erase_if(state.static_blas, [](const auto& entry) { return !entry.second.blas; });
        std::erase_if(state.skinned_blas, [](const auto& entry) { return !entry.second.blas; });
        state.tlas.reset();
        return make_error(done.error());
    }
    return plan.stats;
}

RaytraceInstance raytrace_instance_of(const Renderable& renderable) {
    RaytraceInstance out;
    const RenderMatrix& m = renderable.world;  // column-major
    out.translation = {m[12], m[13], m[14]};
    float scale[3];
    for (int c = 0; c < 3; ++c)
        scale[c] = std::sqrt(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] +
                             m[c * 4 + 2] * m[c * 4 + 2]);
    const float det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                      m[8] * (m[1] * m[6] - m[5] * m[2]);
    if (det < 0) scale[0] = -scale[0];
    out.scale = {scale[0], scale[1], scale[2]};
    if (std::fabs(scale[0]) > 1e-20f && scale[1] > 1e-20f && scale[2] > 1e-20f) {
        auto r = [&](int row, int column) { return m[column * 4 + row] / scale[column]; };
        const float trace = r(0, 0) + r(1, 1) + r(2, 2);
        float x, y, z, w;
        if (trace > 0) {
            const float s = std::sqrt(trace + 1.0f) * 2;
            w = 0.25f * s, x = (r(2, 1) - r(1, 2)) / s, y = (r(0, 2) - r(2, 0)) / s,
            z = (r(1, 0) - r(0, 1)) / s;
        } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
            const float s = std::sqrt(1.0f + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
            w = (r(2, 1) - r(1, 2)) / s, x = 0.25f * s, y = (r(0, 1) + r(1, 0)) / s,
            z = (r(0, 2) + r(2, 0)) / s;
        } else if (r(1, 1) > r(2, 2)) {
            const float s = std::sqrt(1.0f + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
            w = (r(0, 2) - r(2, 0)) / s, x = (r(0, 1) + r(1, 0)) / s, y = 0.25f * s,
            z = (r(1, 2) + r(2, 1)) / s;
        } else {
            const float s = std::sqrt(1.0f + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
            w = (r(1, 0) - r(0, 1)) / s, x = (r(0, 2) + r(2, 0)) / s, y = (r(1, 2) + r(2, 1)) / s,
            z = 0.25f * s;
        }
        const float length = std::sqrt(x * x + y * y + z * z + w * w);
        if (length > 0 && std::isfinite(length))
            out.rotation = {x / length, y / length, z / length, w / length};
    }
    if (!renderable.mesh.empty()) out.mesh = renderable.mesh;
    if (!renderable.instance_name.empty()) out.skin_key = renderable.instance_name;
    out.entity_key = renderable.owner;
    out.slot = renderable.render_slot;
    out.hidden = renderable.flags.hidden;
    return out;
}

void drop_scene_tlas(AccelState& state) {
    state.tlas.reset();
}

gpu::Tlas built_scene_tlas(const AccelState* state) {
    if (state == nullptr || !state->tlas) return nullptr;
    return state->tlas->tlas;
}

bool accel_stats_log_due(const AccelStats& stats,
                         std::optional<std::array<std::uint64_t, 2>>& last_logged) {
    const std::array<std::uint64_t, 2> pair = {stats.blas_total, stats.tlas_instances};
    if (stats.static_built == 0 && last_logged == pair) return false;
    last_logged = pair;
    return true;
}

std::string accel_stats_log_line(const AccelStats& stats) {
    return fmt::format("[raytrace] BLAS: {} (+{} built this frame), TLAS instances: {}",
                       stats.blas_total, stats.static_built, stats.tlas_instances);
}

}  // namespace vorn::engine
