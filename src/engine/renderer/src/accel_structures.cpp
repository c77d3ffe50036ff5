#include "vorn_engine/accel_structures.hpp"

#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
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

void drop_scene_tlas(AccelState& state) {
    state.tlas.reset();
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
