#pragma once
// The transform chain that runs four times a frame (sync simple transforms, mark dirty
// trees, propagate parent transforms, the visualization overlay, sync object transforms),
// the render schedule's hierarchy gate and the clean-up of marked entities.
//
// Each *_entry makes one schedule entry named after its system; with a label the system
// records its run under it (and warns when slow), without one it is not measured.

#include <ecs/schedule.hpp>
#include <ecs/transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {

// The world matrix of an entity: its parent's global transform composed with its local
// one. Written only by the transform chain (and the visualization overlay).
struct GlobalTransform {
    glm::mat4 matrix{1.0f};
    bool operator==(const GlobalTransform&) const = default;
};

// The tree entities whose global transform mark_dirty_trees found stale; propagation
// recomputes them and everything below them, then clears the marks.
struct TransformTreeMarks {
    std::set<ecs::Entity> dirty;
};

// The local matrix last worked out for each entity slot, with the transform it came from. The
// chain runs four times a frame and each run looks again at a new or moved entity: a transform
// that did not change since is not multiplied out again. Without it the chain computes afresh.
struct LocalMatrixCache {
    struct Entry {
        ecs::Transform transform;
        glm::mat4 matrix{1.0f};
        bool filled = false;
    };
    std::vector<Entry> by_slot;
};

ecs::Entry sync_simple_transforms_entry(std::optional<std::string> label);
ecs::Entry mark_dirty_trees_entry(std::optional<std::string> label);
ecs::Entry propagate_parent_transforms_entry();
// The visualization overlay: global = (parent global x local) x VizTransform, on change.
ecs::Entry apply_viz_transform_entry(std::optional<std::string> label);
ecs::Entry sync_object_transforms_from_global_entry(std::optional<std::string> label);
ecs::Entry hierarchy_gate_entry();
// Pulls constrained entities' local transforms towards their targets, late in post_logic.
ecs::Entry evaluate_transform_constraints_entry(std::string label);
ecs::Entry cleanup_marked_entities_entry(std::string label);

// The constraint arithmetic: slerp along the shorter arc (normalised lerp when nearly
// equal), and the shortest-arc rotation from unit vector a to unit vector b.
glm::quat constraint_slerp(glm::quat q, glm::quat r, float w);
glm::quat shortest_arc(const glm::vec3& a, const glm::vec3& b);

}  // namespace vorn::engine
