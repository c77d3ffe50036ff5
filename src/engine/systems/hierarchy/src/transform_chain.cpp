// The transform chain. Each registration keeps its own change ticks, so a registration that
// runs after another one only sees what changed since its own last run.

#include "vorn_engine/hierarchy.hpp"

#include "vorn_profiling/profiling.hpp"

#include <vorn_components/transform.hpp>

#include <ecs/hierarchy.hpp>
#include <ecs/system.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using components::transform::ObjectTransform;
using components::transform::Transform;
using components::transform::VizTransform;

glm::mat4 local_matrix(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

// The cached matrix when the slot's transform is bit for bit the one it was computed from, so
// the answer is always what local_matrix would give.
glm::mat4 cached_local_matrix(LocalMatrixCache* cache, ecs::Entity e, const Transform& t) {
    static_assert(sizeof(Transform) == 10 * sizeof(float), "compared as plain bytes");
    if (cache == nullptr) return local_matrix(t);
    if (e.index >= cache->by_slot.size())
        cache->by_slot.resize(std::max<size_t>(size_t{e.index} + 1, cache->by_slot.size() * 2));
    LocalMatrixCache::Entry& entry = cache->by_slot[e.index];
    if (!entry.filled || std::memcmp(&entry.transform, &t, sizeof(Transform)) != 0) {
        entry.transform = t;
        entry.matrix = local_matrix(t);
        entry.filled = true;
    }
    return entry.matrix;
}

// Records the run when the registration is measured; unmeasured ones cost nothing.
class RunTimer {
  public:
    RunTimer(const std::optional<std::string>& label,
             const ecs::OptionalRes<SystemProfiler>& profiler)
        : label_(label),
          profiler_(profiler.get()),
          start_(label && profiler_ ? engine_clock_ms() : 0) {}
    ~RunTimer() {
        if (label_ && profiler_ != nullptr) warn_slow_system(*profiler_, *label_, start_);
    }
    RunTimer(const RunTimer&) = delete;
    RunTimer& operator=(const RunTimer&) = delete;

  private:
    const std::optional<std::string>& label_;
    const SystemProfiler* profiler_;
    double start_;
};

void set_global(ecs::Query<ecs::Write<GlobalTransform>>& globals, ecs::Entity entity,
                const glm::mat4& matrix) {
    if (auto item = globals.get(entity)) std::get<0>(*item).matrix = matrix;
}

}  // namespace

ecs::Entry sync_simple_transforms_entry(std::optional<std::string> label) {
    return ecs::system(
        "sync_simple_transforms",
        [label = std::move(label)](
            ecs::Query<ecs::Entity, ecs::Read<Transform>, ecs::Without<GlobalTransform>> missing,
            ecs::Query<ecs::Entity, ecs::Read<Transform>, ecs::Read<GlobalTransform>,
                       ecs::Without<ecs::ChildOf>, ecs::Without<ecs::Children>,
                       ecs::Changed<Transform>>
                changed,
            ecs::Query<ecs::Entity, ecs::Read<Transform>, ecs::Without<ecs::ChildOf>,
                       ecs::Without<ecs::Children>, ecs::Added<GlobalTransform>>
                added,
            ecs::Query<ecs::Read<Transform>, ecs::Without<ecs::ChildOf>,
                       ecs::Without<ecs::Children>>
                loose,
            ecs::Query<ecs::Write<GlobalTransform>> globals,
            ecs::RemovedComponents<ecs::ChildOf> unparented, ecs::Commands commands,
            ecs::OptionalResMut<LocalMatrixCache> matrices,
            ecs::OptionalRes<SystemProfiler> profiler) {
            RunTimer timer(label, profiler);
            LocalMatrixCache* cache = matrices.get();
            // Every transformed entity carries a global transform; a child's is settled by the
            // propagation, which sees it as just added.
            missing.each([&](ecs::Entity e, const Transform& t) {
                commands.insert(e, GlobalTransform{cached_local_matrix(cache, e, t)});
            });
            std::vector<std::pair<ecs::Entity, glm::mat4>> writes;
            changed.each([&](ecs::Entity e, const Transform& t, const GlobalTransform& g) {
                glm::mat4 m = cached_local_matrix(cache, e, t);
                if (m != g.matrix) writes.emplace_back(e, m);
            });
            added.each([&](ecs::Entity e, const Transform& t) {
                writes.emplace_back(e, cached_local_matrix(cache, e, t));
            });
            for (ecs::Entity e : unparented)
                if (auto item = loose.get(e))
                    writes.emplace_back(e, cached_local_matrix(cache, e, std::get<0>(*item)));
            for (const auto& [e, m] : writes)
                set_global(globals, e, m);
        });
}

ecs::Entry mark_dirty_trees_entry(std::optional<std::string> label) {
    return ecs::system(
        "mark_dirty_trees",
        [label = std::move(label)](
            ecs::Query<ecs::Entity, ecs::Changed<Transform>> moved,
            ecs::Query<ecs::Entity, ecs::Added<GlobalTransform>> appeared,
            ecs::Query<ecs::Entity, ecs::Changed<ecs::ChildOf>> reparented,
            ecs::Query<ecs::Entity, ecs::Maybe<ecs::ChildOf>, ecs::Maybe<ecs::Children>> tree,
            ecs::RemovedComponents<ecs::ChildOf> unparented, ecs::ResMut<TransformTreeMarks> marks,
            ecs::OptionalRes<SystemProfiler> profiler) {
            RunTimer timer(label, profiler);
            auto mark_if_in_tree = [&](ecs::Entity e) {
                if (auto item = tree.get(e);
                    item && (std::get<1>(*item) != nullptr || std::get<2>(*item) != nullptr))
                    marks->dirty.insert(e);
            };
            moved.each(mark_if_in_tree);
            appeared.each(mark_if_in_tree);
            reparented.each([&](ecs::Entity e) { marks->dirty.insert(e); });
            for (ecs::Entity e : unparented)
                mark_if_in_tree(e);
        });
}

ecs::Entry propagate_parent_transforms_entry() {
    return ecs::system("propagate_parent_transforms", [](ecs::World& world) {
        auto* marks = world.resource_mut<TransformTreeMarks>();
        if (marks == nullptr || marks->dirty.empty()) return;
        std::set<ecs::Entity> dirty = std::move(marks->dirty);
        marks->dirty.clear();
        auto has_dirty_ancestor = [&](ecs::Entity e) {
            for (auto parent = world.parent_of(e); parent; parent = world.parent_of(*parent))
                if (dirty.count(*parent)) return true;
            return false;
        };
        std::vector<std::pair<ecs::Entity, glm::mat4>> stack;
        for (ecs::Entity root : dirty) {
            if (!world.contains(root) || has_dirty_ancestor(root)) continue;
            glm::mat4 parent_matrix(1.0f);
            if (auto parent = world.parent_of(root))
                if (const auto* g = world.get<GlobalTransform>(*parent)) parent_matrix = g->matrix;
            stack.emplace_back(root, parent_matrix);
            while (!stack.empty()) {
                auto [e, parent_global] = stack.back();
                stack.pop_back();
                const auto* local = world.get<Transform>(e);
                const auto* global = world.get<GlobalTransform>(e);
                if (local == nullptr || global == nullptr)
                    continue;  // not part of the transform tree
                glm::mat4 m = parent_global * local_matrix(*local);
                if (m != global->matrix) world.get_mut<GlobalTransform>(e)->matrix = m;
                if (const auto* children = world.children_of(e))
                    for (ecs::Entity child : *children)
                        stack.emplace_back(child, m);
            }
        }
    });
}

ecs::Entry apply_viz_transform_entry(std::optional<std::string> label) {
    return ecs::system(
        "apply_viz_transform",
        [label = std::move(label)](
            ecs::Query<ecs::Entity, ecs::Read<VizTransform>, ecs::Read<Transform>,
                       ecs::Maybe<ecs::ChildOf>, ecs::With<GlobalTransform>,
                       ecs::Changed<VizTransform>>
                overlays,
            ecs::Query<ecs::Read<GlobalTransform>> parents,
            ecs::Query<ecs::Write<GlobalTransform>> globals,
            ecs::OptionalRes<SystemProfiler> profiler) {
            RunTimer timer(label, profiler);
            std::vector<std::pair<ecs::Entity, glm::mat4>> writes;
            overlays.each([&](ecs::Entity e, const VizTransform& viz, const Transform& local,
                              const ecs::ChildOf* parent) {
                glm::mat4 base = local_matrix(local);
                if (parent != nullptr)
                    if (auto item = parents.get(parent->parent))
                        base = std::get<0>(*item).matrix * base;
                glm::mat4 m = base * local_matrix(viz.transform);
                // Rebuilt from scale, rotation and translation, so an overlay never leaves shear.
                glm::vec3 axes[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
                glm::vec3 scale(glm::length(axes[0]), glm::length(axes[1]), glm::length(axes[2]));
                if (glm::determinant(glm::mat3(m)) < 0) scale.x = -scale.x;
                glm::mat3 rotation(1.0f);
                for (int i = 0; i < 3; ++i)
                    if (scale[i] != 0) rotation[i] = axes[i] / scale[i];
                glm::quat q = glm::normalize(glm::quat_cast(rotation));
                glm::mat4 rebuilt = glm::translate(glm::mat4(1.0f), glm::vec3(m[3])) *
                                    glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), scale);
                writes.emplace_back(e, rebuilt);
            });
            for (const auto& [e, m] : writes)
                set_global(globals, e, m);
        });
}

ecs::Entry sync_object_transforms_from_global_entry(std::optional<std::string> label) {
    return ecs::system(
        "sync_object_transforms_from_global",
        [label = std::move(label)](
            ecs::Query<ecs::Entity, ecs::Read<GlobalTransform>, ecs::Read<ObjectTransform>,
                       ecs::Changed<GlobalTransform>>
                changed,
            ecs::Query<ecs::Write<ObjectTransform>> objects,
            ecs::OptionalRes<SystemProfiler> profiler) {
            RunTimer timer(label, profiler);
            // Only unequal matrices are written, so the systems filtering on a changed
            // ObjectTransform stay idle for entities that did not really move.
            std::vector<std::pair<ecs::Entity, glm::mat4>> writes;
            changed.each([&](ecs::Entity e, const GlobalTransform& g, const ObjectTransform& o) {
                if (g.matrix != o.matrix) writes.emplace_back(e, g.matrix);
            });
            for (const auto& [e, m] : writes)
                if (auto item = objects.get(e)) std::get<0>(*item).matrix = m;
        });
}

}  // namespace vorn::engine
