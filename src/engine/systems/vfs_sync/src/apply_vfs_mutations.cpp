#include "vorn_engine/apply_vfs_mutations.hpp"

#include <ecs/query.hpp>
#include <ecs/transform.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/log.hpp>

#include <cstdio>

namespace vorn::engine {
namespace {

using components::identity::EntityId;

// Every named component a number, or none.
template <std::size_t N>
std::optional<std::array<float, N>> numbers(const nlohmann::json& object,
                                            const std::array<const char*, N>& keys) {
    if (!object.is_object()) return std::nullopt;
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto found = object.find(keys[i]);
        if (found == object.end() || !found->is_number()) return std::nullopt;
        out[i] = found->template get<float>();
    }
    return out;
}

std::string self_text(const vfs::SceneVfs& vfs) {
    char self[32];
    std::snprintf(self, sizeof self, "%p", static_cast<const void*>(&vfs));
    return self;
}

}  // namespace

void apply_set_transform(ecs::World& world, vfs::VfsMutation mutation) {
    const std::string& id = mutation.first;
    nlohmann::json document = nlohmann::json::parse(mutation.second, nullptr, false);
    if (document.is_discarded()) return;  // not JSON: dropped without a message
    const bool has_position = document.is_object() && document.contains("position");
    const bool has_rotation = document.is_object() && document.contains("rotation");
    const bool has_scale = document.is_object() && document.contains("scale");
    std::optional<ecs::Entity> target;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<ecs::Transform>>().each(
        [&](ecs::Entity entity, const EntityId& entity_id) {
            if (!target && entity_id.id == id) target = entity;
        });
    if (!target) {
        VORN_WARN("[VFS] SetTransform: entity '{}' not found in transform query", id);
        return;
    }
    if (has_position || has_rotation || has_scale) {
        ecs::Transform* transform = world.get_mut<ecs::Transform>(*target);
        if (has_position) {
            if (auto p = numbers<3>(document["position"], {"x", "y", "z"}))
                transform->translation = {(*p)[0], (*p)[1], (*p)[2]};
        }
        if (has_rotation) {
            if (auto r = numbers<4>(document["rotation"], {"x", "y", "z", "w"}))
                transform->rotation = glm::quat((*r)[3], (*r)[0], (*r)[1], (*r)[2]);
        }
        if (has_scale) {
            if (auto s = numbers<3>(document["scale"], {"x", "y", "z"}))
                transform->scale = {(*s)[0], (*s)[1], (*s)[2]};
        }
    }
    VORN_INFO("[VFS] SetTransform applied to '{}': pos={} rot={} scale={}", id, has_position,
              has_rotation, has_scale);
}

VfsMutationAppliers default_vfs_mutation_appliers() {
    VfsMutationAppliers appliers;
    appliers[static_cast<std::size_t>(vfs::VfsMutation::Kind::SetTransform)] = apply_set_transform;
    return appliers;
}

VfsApplyRun apply_vfs_mutations(ecs::World& world, vfs::SceneVfs& vfs,
                                const VfsMutationAppliers& appliers) {
    VfsApplyRun run;
    // Held mutations stay queued, in order, and are applied the first frame after release.
    if (vfs.side_effect_gate_raised.load()) {
        run.gated = true;
        return run;
    }
    std::vector<vfs::VfsMutation> batch = vfs.drain_mutations(kMutationsPerFrame);
    if (batch.empty()) return run;
    VORN_DEBUG("[VFS] drain_mutations: {} mutations drained (self={})", batch.size(),
               self_text(vfs));
    VORN_DEBUG("[VFS] Processing {} mutations", batch.size());
    run.applied = batch.size();
    for (vfs::VfsMutation& mutation : batch) {
        const auto kind = static_cast<std::size_t>(mutation.kind);
        if (kind < appliers.size() && appliers[kind]) {
            appliers[kind](world, std::move(mutation));
        } else {
            VORN_DEBUG("[VFS] {}: no apply step for this kind yet; dropped", mutation.display());
        }
    }
    vfs.applied_mutation_count.fetch_add(batch.size());
    return run;
}

}  // namespace vorn::engine
