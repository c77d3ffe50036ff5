// The joint table's slot: the world matrix of every joint of a skinned entity, from the
// entity's own skeleton when it has one, else from its model's skin in the animated or bind
// pose, placed by the entity's world matrix and its model's display transform.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>
#include <vorn_log/log.hpp>

#include "execution/callback_guard.hpp"
#include "execution/model_lookup.hpp"

namespace vorn::engine {

namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::Skeleton;
using components::identity::EntityId;
using components::scripting::Attributes;
using components::transform::ObjectTransform;
using scripting::JointTransform;

// The name under which this slot's failures are reported.
constexpr std::string_view kSlot = "vtable_joint_transforms";

// The joint's source matrix, name and parent before the entity's placement is applied.
struct JointSource {
    // The defaults are what a joint keeps when its source has no entry for it: the identity
    // matrix, an empty name and -1 for no parent.
    glm::mat4 matrix{1.0f};
    std::string name;
    std::int32_t parent = -1;
};

// Names, parents and bind matrices lie in lists parallel to the joints but may be shorter; an
// index past the end gives null rather than a read out of range.
template <class T>
const T* element(const std::vector<T>& list, std::size_t i) {
    return i < list.size() ? &list[i] : nullptr;
}

// With a cached pose there is one joint for each node index; without one there is a joint for each
// stored bind matrix.
std::vector<JointSource> skeleton_joints(const Skeleton& skeleton) {
    const auto& data = skeleton.data;
    const auto& pose = skeleton.cached_transforms.transforms;
    // The stored matrix of a joint is its model-space bind matrix; a skeleton baked without
    // them keeps the inverse binds, which give the same matrix inverted back.
    std::vector<glm::mat4> stored;
    if (data.bind_globals) {
        stored = *data.bind_globals;
    } else {
        for (const auto& inverse_bind : data.inverse_binds)
            stored.push_back(glm::inverse(inverse_bind));
    }
    std::vector<JointSource> joints;
    if (!pose.empty()) {
        for (std::size_t i = 0; i < data.node_indices.size(); ++i) {
            const auto node = data.node_indices[i];
            JointSource joint;
            // The pose is indexed by node, the bind matrices by joint. If joint 2 has node index 7
            // and the pose holds 5 matrices, joint 2 takes stored[2], or stays at identity when
            // that is missing as well.
            if (node < pose.size())
                joint.matrix = pose[node];
            else if (const auto* bind = element(stored, i))
                joint.matrix = *bind;
            joints.push_back(std::move(joint));
        }
    } else {
        for (const auto& bind : stored)
            joints.push_back(JointSource{bind, {}, -1});
    }
    // Names and parents go by the joint's position in the list, not by its node index, so this one
    // pass serves both branches above.
    for (std::size_t i = 0; i < joints.size(); ++i) {
        if (const auto* name = element(data.bone_names, i)) joints[i].name = *name;
        if (const auto* parent = element(data.parent_indices, i)) joints[i].parent = *parent;
    }
    return joints;
}

// A global transform a joint can be placed by: finite, with a translation and three axes of
// usable length.
bool decomposable(const glm::mat4& m, glm::vec3& translation, glm::vec3& scale) {
    // Translation and scale are filled in before the first return, since the caller prints them
    // when the answer is false.
    translation = glm::vec3(m[3]);
    for (int axis = 0; axis < 3; ++axis)
        scale[axis] = glm::length(glm::vec3(m[axis]));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    for (int axis = 0; axis < 3; ++axis)
        if (!(scale[axis] > 1e-8f)) return false;
    return true;
}

std::vector<glm::mat4> animated_globals(const Model& model) {
    std::vector<glm::mat4> locals;
    locals.reserve(model.nodes.size());
    // The player's sampled locals replace these for the nodes its clips drive; the engine keeps
    // no clip channels on the player yet, so every node stands in its model pose.
    for (const auto& node : model.nodes)
        locals.push_back(node.local);
    auto globals = global_node_transforms(model, locals);
    for (std::size_t i = 0; i < globals.size(); ++i) {
        glm::vec3 t, s;
        // Each node is judged by its finished global matrix. Replacing one with identity does not
        // recompute the others, so a node's children keep the globals they already had.
        if (decomposable(globals[i], t, s)) continue;
        VORN_WARN(
            "warning: Invalid global transform for node {} (translation: [{:.3f}, {:.3f}, {:.3f}], "
            "scale: [{:.3f}, "
            "{:.3f}, {:.3f}]), using identity",
            i, t.x, t.y, t.z, s.x, s.y, s.z);
        globals[i] = glm::mat4(1.0f);
    }
    return globals;
}

// Only the first skin is read, and the caller must have checked that there is one, as front() on
// an empty list is undefined.
std::vector<JointSource> skin_joints(const Model& model, bool animated) {
    const ModelSkin& skin = model.skins.front();
    std::vector<glm::mat4> globals;
    // Without animation the globals stay empty. The index test below then fails for every joint,
    // and that is how the bind pose gets chosen.
    if (animated) globals = animated_globals(model);
    std::vector<JointSource> joints;
    joints.reserve(skin.joints.size());
    for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        JointSource joint;
        if (skin.joints[i] < globals.size())
            joint.matrix = globals[skin.joints[i]];
        else if (const auto* bind = element(skin.bind_matrices, i))
            joint.matrix = *bind;
        if (const auto* name = element(skin.joint_names, i)) joint.name = *name;
        if (const auto* parent = element(skin.joint_parents, i)) joint.parent = *parent;
        joints.push_back(std::move(joint));
    }
    return joints;
}

// Made anew for each call by joint_live and not kept, since its references hold only while the
// world keeps these resources.
struct JointLiveContext {
    ecs::World& world;
    const ModelStore& models;
    const EntityIdIndex& index;
};

// The context's resources while the world still holds exactly these.
std::optional<JointLiveContext> joint_live(void* context) {
    auto* record = static_cast<JointCallbackContext*>(context);
    if (!record || !record->world || !record->models || !record->index) return std::nullopt;
    ecs::World& world = *record->world;
    // The recorded pointers are compared with the world's current ones before they are followed,
    // so a replaced or removed resource gives no context. The world pointer itself is followed to
    // do this, so the world must still exist.
    if (world.resource<ModelStore>() != record->models ||
        world.resource<EntityIdIndex>() != record->index)
        return std::nullopt;
    return JointLiveContext{world, *record->models, *record->index};
}

// An empty list is the answer for every case that cannot be placed: an unknown or dead entity, no
// model name, or no ObjectTransform. A model missing from the store is not such a case, as the
// entity's own skeleton can still supply the joints.
std::vector<JointTransform> joint_transforms_of(const JointLiveContext& c, std::string_view id) {
    auto entity = c.index.lookup(id);
    if (!entity || !c.world.contains(*entity)) return {};
    const auto* own_id = c.world.get<EntityId>(*entity);
    const auto* renderables = c.world.resource<ComponentRenderables>();
    if (own_id == nullptr || renderables == nullptr) return {};
    auto mesh = detail::resolve_entity_model_name(*renderables, own_id->id);
    if (!mesh) return {};
    const auto* attributes = c.world.get<Attributes>(*entity);
    const std::string key = detail::model_cache_key(*mesh, attributes);
    const auto* object = c.world.get<ObjectTransform>(*entity);
    if (object == nullptr) return {};
    const auto* skeleton = c.world.get<Skeleton>(*entity);
    const bool animated = c.world.get<AnimationPlayerComponent>(*entity) != nullptr;

    // The lock is held to the end of the function because model points into the map it guards. The
    // component lookups are done before it is taken.
    auto models = c.models.lock();
    const Model* model = model_map_get(*models, key);
    // Matrices apply from right to left: a joint's matrix first, then the model's display
    // transform, then the entity's world matrix.
    const glm::mat4 base =
        object->matrix *
        (model ? detail::model_scale_mode_matrix(*model, attributes) : glm::mat4(1.0f));
    std::vector<JointSource> joints;
    // A skeleton on the entity wins even if it yields no joints; the model's skin is then not
    // tried.
    if (skeleton != nullptr)
        joints = skeleton_joints(*skeleton);
    else if (model != nullptr && !model->skins.empty())
        joints = skin_joints(*model, animated);

    std::vector<JointTransform> out;
    out.reserve(joints.size());
    for (auto& joint : joints) {
        const glm::mat4 world_matrix = base * joint.matrix;
        JointTransform record;
        record.name = std::move(joint.name);
        record.parent = joint.parent;
        // The 16 numbers are laid out column by column: column 3, row 1 goes to index 13, so the
        // translation sits at 12, 13 and 14 and matches position below.
        for (int c4 = 0; c4 < 4; ++c4)
            for (int r = 0; r < 4; ++r)
                record.matrix[c4 * 4 + r] = world_matrix[c4][r];
        record.position = {world_matrix[3].x, world_matrix[3].y, world_matrix[3].z};
        out.push_back(std::move(record));
    }
    return out;
}

// Failures thrown while the joints are gathered are reported under the slot's name and end in an
// empty list, so the caller cannot tell them from an entity without joints by the result alone.
std::vector<JointTransform> joint_transforms(void* context, const char* id, std::size_t length) {
    auto resources = joint_live(context);
    if (!resources) {
        detail::report_null_context(kSlot);
        return {};
    }
    try {
        return joint_transforms_of(
            *resources, id == nullptr ? std::string_view() : std::string_view(id, length));
    } catch (const std::exception& failure) {
        detail::report_caught_failure(kSlot, failure.what());
    } catch (...) {
        detail::report_caught_failure(kSlot, "unknown panic payload");
    }
    return {};
}

}  // namespace

// The table stores the bare pointer, and joint_live casts it back to this same type. The context
// must outlive every call made through the table.
scripting::JointCallbackTable joint_callback_table(JointCallbackContext* context) {
    scripting::JointCallbackTable table;
    table.joint_transforms = &joint_transforms;
    table.context = context;
    return table;
}

}  // namespace vorn::engine
