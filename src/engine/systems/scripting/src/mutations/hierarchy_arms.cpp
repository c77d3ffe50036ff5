// Re-parenting and un-parenting, optionally keeping the entity where it is in the world.

#include <mutex>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "execution/world_space.hpp"
#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

namespace detail {

namespace {

using components::transform::Transform;

glm::mat4 hierarchy_arms_local_matrix(const ecs::World& world, ecs::Entity entity) {
    const auto* t = world.get<Transform>(entity);
    if (!t) return glm::mat4(1.0f);
    return glm::translate(glm::mat4(1.0f), t->translation) * glm::mat4_cast(t->rotation) *
           glm::scale(glm::mat4(1.0f), t->scale);
}

// Under itself or its own descendant the entity would become its own ancestor, and every
// walk of its subtree would loop.
bool is_ancestor_or_self(const ecs::World& world, ecs::Entity candidate, ecs::Entity of) {
    for (std::optional<ecs::Entity> at = of; at; at = world.parent_of(*at)) {
        if (*at == candidate) return true;
    }
    return false;
}

// Writes the decomposed matrix into the entity's local transform. A matrix that does not
// decompose into finite parts (a parent of zero scale) leaves the transform as it was.
void write_local_matrix(ecs::World& world, ecs::Entity entity, const glm::mat4& local,
                        std::string_view operation) {
    auto* t = world.get_mut<Transform>(entity);
    if (!t) return;
    if (is_finite(local)) {
        const auto parts = transform_checks::decompose_transform_matrix(local);
        if (is_finite(parts.scale) && is_finite(parts.rotation) && is_finite(parts.translation)) {
            t->translation = parts.translation;
            t->rotation = parts.rotation;
            t->scale = parts.scale;
            return;
        }
    }
    warn_world_write_skipped(operation);
}

void keep_world_under(ecs::World& world, ecs::Entity child, ecs::Entity parent) {
    write_local_matrix(
        world, child,
        glm::inverse(hierarchy_world_matrix(world, parent)) * hierarchy_world_matrix(world, child),
        "entity.setParent(keepWorldTransform)");
}

void keep_world_as_root(ecs::World& world, ecs::Entity child) {
    write_local_matrix(world, child, hierarchy_world_matrix(world, child),
                       "entity.unparent(keepWorldTransform)");
}

// The snapshot and the callback records both answer "who is my parent" to scripts.
void cache_parent(ecs::World& world, const std::string& child,
                  const std::optional<std::string>& parent) {
    if (auto* snapshot = world.resource<EntityCacheSnapshot>(); snapshot && snapshot->rows) {
        std::unique_lock lock(snapshot->rows->lock);
        if (auto it = snapshot->rows->records.find(child); it != snapshot->rows->records.end())
            it->second.parent_id = parent;
    }
    if (auto* records = world.resource<ScriptEntityRecords>(); records && records->shared) {
        std::unique_lock lock(records->shared->lock);
        if (auto it = records->shared->records.find(child); it != records->shared->records.end())
            it->second.parent_id = parent.value_or(std::string());
    }
}

void mark_index_dirty(ecs::World& world) {
    if (auto* index = world.resource_mut<EntityIdIndex>()) index->dirty = true;
}

void warn_cycle(std::string_view child, std::string_view parent) {
    VORN_LOG_TYPED(log::RecordLevel::Warn, "SCRIPT",
                   "[entity_set_parent] refused to parent '{}' under '{}': it is '{}' itself or "
                   "one of its descendants",
                   child, parent, child);
}

}  // namespace

glm::mat4 hierarchy_world_matrix(const ecs::World& world, ecs::Entity entity) {
    glm::mat4 matrix = hierarchy_arms_local_matrix(world, entity);
    std::optional<ecs::Entity> at = world.parent_of(entity);
    for (int level = 1; at && level < kHierarchyMatrixLevels; ++level) {
        matrix = hierarchy_arms_local_matrix(world, *at) * matrix;
        at = world.parent_of(*at);
    }
    return matrix;
}

}  // namespace detail

// Direct, the edge changes at once and the script reads it back on its next line. Deferred, the child is resolved now and the edge lands
// with the run's world commands, after the passes.
bool apply_mutation(MutationContext& ctx, scripting::EntitySetParent& c) {
    auto& world = ctx.world;
    auto child = ctx.entity(c.entity);
    auto parent = ctx.entity(c.parent);
    if (!ctx.direct() && (!child || !parent)) {
        VORN_LOG_TYPED(log::RecordLevel::Warn, "SCRIPT",
                       "[entity_set_parent] {} '{}' not found (may have been despawned)",
                       child ? "parent" : "entity", child ? c.parent : c.entity);
        return true;
    }
    if (!child || !parent) return true;
    if (detail::is_ancestor_or_self(world, *child, *parent)) {
        detail::warn_cycle(c.entity, c.parent);
        return true;
    }
    if (ctx.direct()) {
        const auto old_parent = world.parent_of(*child);
        const auto old_parent_id =
            old_parent ? detail::entity_id_of(world, *old_parent) : std::nullopt;
        if (c.keep_world_transform) detail::keep_world_under(world, *child, *parent);
        if (!world.set_parent(*child, *parent)) return true;
        detail::rows_parent_changed(c.entity, old_parent_id, c.parent);
        detail::mark_index_dirty(world);
        // The entity cache answers the script's next read of the parent and the pose.
        detail::cache_entity_parent(world, c.entity, c.parent);
        if (const auto* t = world.get<components::transform::Transform>(*child);
            t && c.keep_world_transform)
            detail::cache_entity_pose(world, c.entity, *t);
    } else {
        if (c.keep_world_transform && scripting::world_access_installed())
            detail::keep_world_under(world, *child, *parent);
        ctx.run->deferred_world_commands.push_back([child = *child, parent = *parent,
                                                    child_id = c.entity,
                                                    parent_id = c.parent](ecs::World& w) {
            // A parent change queued later in the run may have made this one a cycle; the world
            // refuses it then, and the entity stays where that change put it.
            if (!w.contains(child) || !w.contains(parent)) return;
            const auto old_parent = w.parent_of(child);
            const auto old_parent_id =
                old_parent ? detail::entity_id_of(w, *old_parent) : std::nullopt;
            // The scripts' rows follow the edge, or a later run would still see the old parent.
            if (w.set_parent(child, parent).ok())
                detail::rows_parent_changed(child_id, old_parent_id, parent_id);
        });
    }
    detail::cache_parent(world, c.entity, c.parent);
    return true;
}

bool apply_mutation(MutationContext& ctx, scripting::EntityUnparent& c) {
    auto& world = ctx.world;
    auto child = ctx.entity(c.entity);
    if (!child) {
        if (!ctx.direct())
            VORN_LOG_TYPED(log::RecordLevel::Error, "SCRIPT",
                           "[entity_unparent] entity '{}' not found", c.entity);
        return true;
    }
    if (ctx.direct()) {
        const auto old_parent = world.parent_of(*child);
        const auto old_parent_id =
            old_parent ? detail::entity_id_of(world, *old_parent) : std::nullopt;
        if (c.keep_world_transform) detail::keep_world_as_root(world, *child);
        (void)world.remove_parent(*child);
        detail::rows_parent_changed(c.entity, old_parent_id, std::nullopt);
        detail::mark_index_dirty(world);
    } else {
        if (c.keep_world_transform && scripting::world_access_installed())
            detail::keep_world_as_root(world, *child);
        ctx.run->deferred_world_commands.push_back(
            [child = *child, child_id = c.entity](ecs::World& w) {
                if (!w.contains(child)) return;
                const auto old_parent = w.parent_of(child);
                const auto old_parent_id =
                    old_parent ? detail::entity_id_of(w, *old_parent) : std::nullopt;
                if (w.remove_parent(child).ok())
                    detail::rows_parent_changed(child_id, old_parent_id, std::nullopt);
            });
    }
    detail::cache_parent(world, c.entity, std::nullopt);
    return true;
}

}  // namespace vorn::engine
