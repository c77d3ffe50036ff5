// The joint table's slot over one rigged entity: which pose each joint reports (the entity's
// skeleton, the animated model, the model's bind pose), how the entity and its model's import
// options place the joints, and the defaults when anything is missing or fails.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>
#include <vorn_scripting/engine_callbacks/joint_callbacks.hpp>

#include "callback_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::Skeleton;
using components::scripting::Attributes;
using components::transform::ObjectTransform;
using scripting::JointTransform;

glm::mat4 move(float x, float y, float z) {
    return glm::translate(glm::mat4(1.0f), {x, y, z});
}

// Root, hip one unit up and knee half a unit down, both under the root. The bind pose puts
// the knee half a unit up instead, so the two poses are told apart.
Model rig() {
    Model model;
    model.nodes = {{"root", glm::mat4(1.0f), std::nullopt},
                   {"hip", move(0, 1, 0), 0},
                   {"knee", move(0, -0.5f, 0), 0}};
    ModelSkin skin;
    skin.joints = {1, 2};
    skin.bind_matrices = {move(0, 1, 0), move(0, 0.5f, 0)};
    skin.joint_names = {"hip"};  // the knee has no entry
    skin.joint_parents = {-1};   // nor a parent
    model.skins.push_back(skin);
    return model;
}

class JointTransformsTest : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        world.insert_resource(ModelStore{});
        world.insert_resource(ComponentRenderables{});
        models().lock()->emplace("mesh-rig", rig());
        models().lock()->emplace("mesh-plain", Model{});
        rigged = add("ent_rig");
        put(rigged, ObjectTransform{move(10, 0, 0)});
        shows("ent_rig", "mesh-rig");
        bind();
    }
    void bind() {
        joint_context = JointCallbackContext{&world, world.resource_mut<ModelStore>(),
                                             world.resource_mut<EntityIdIndex>()};
        table = joint_callback_table(&joint_context);
    }
    const ModelStore& models() { return *world.resource<ModelStore>(); }
    void shows(const std::string& id, const std::string& mesh) {
        RenderInstanceState state;
        state.owner = id;
        state.instance_name = "model:" + id;
        state.model = mesh;
        world.resource_mut<ComponentRenderables>()->register_instance(state);
    }
    void attribute(const std::string& key, nlohmann::json value) {
        Attributes attributes;
        if (const auto* had = world.get<Attributes>(rigged)) attributes = *had;
        attributes.data[key] = vorn::reflect::JsonValue(std::move(value));
        put(rigged, attributes);
    }
    std::vector<JointTransform> joints(const std::string& id = "ent_rig") {
        return table.joint_transforms(table.context, id.data(), id.size());
    }
    static std::vector<glm::vec3> positions(const std::vector<JointTransform>& list) {
        std::vector<glm::vec3> out;
        for (const auto& joint : list)
            out.emplace_back(joint.position.x, joint.position.y, joint.position.z);
        return out;
    }

    ecs::Entity rigged;
    JointCallbackContext joint_context;
    scripting::JointCallbackTable table;
};

TEST_F(JointTransformsTest, ASkinnedModelWithoutAPlayerReportsItsBindPosePlacedByTheEntity) {
    auto list = joints();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(positions(list), (std::vector<glm::vec3>{{10, 1, 0}, {10, 0.5f, 0}}));
    EXPECT_EQ(list[0].name, "hip");
    EXPECT_EQ(list[1].name, "");
    EXPECT_EQ(list[0].parent, -1);
    EXPECT_EQ(list[1].parent, -1);
    EXPECT_EQ(list[0].matrix[13], 1.0f);  // column-major: translation in 12..14
    EXPECT_EQ(list[0].matrix[15], 1.0f);

    // Moving the entity moves every joint by the same offset.
    put(rigged, ObjectTransform{move(13, 0, 2)});
    EXPECT_EQ(positions(joints()), (std::vector<glm::vec3>{{13, 1, 2}, {13, 0.5f, 2}}));
}

TEST_F(JointTransformsTest, AnAnimatedEntityReportsItsModelsNodePoseAndIdentityForABrokenNode) {
    put(rigged, AnimationPlayerComponent{});
    EXPECT_EQ(positions(joints()), (std::vector<glm::vec3>{{10, 1, 0}, {10, -0.5f, 0}}));

    // A node scaled to nothing cannot place its joint: one warning for it, and the joint sits at B.
    models().lock()->at("mesh-rig").nodes[1].local = glm::scale(move(0, 1, 0), glm::vec3(0.0f));
    logs.clear();
    auto list = joints();
    EXPECT_EQ(positions(list), (std::vector<glm::vec3>{{10, 0, 0}, {10, -0.5f, 0}}));
    EXPECT_EQ(count_logs("warning: Invalid global transform for node 1 (translation: [0.000, "
                         "1.000, 0.000], scale: "
                         "[0.000, 0.000, 0.000]), using identity"),
              1u);
    EXPECT_EQ(count_logs("Invalid global transform"), 1u);
}

TEST_F(JointTransformsTest, TheEntitysSkeletonWinsOverTheModelsSkin) {
    Skeleton skeleton;
    skeleton.data.node_indices = {1, 5};
    skeleton.data.bind_globals = std::vector<glm::mat4>{move(0, 2, 0), move(0, 3, 0)};
    skeleton.data.bone_names = {"spine", "head"};
    skeleton.data.parent_indices = {-1, 0};
    skeleton.cached_transforms.transforms = {glm::mat4(1.0f), move(0, 7, 0)};
    put(rigged, skeleton);
    // Posed: node 1 is within the pose, node 5 is not and falls back to its stored matrix.
    auto list = joints();
    EXPECT_EQ(positions(list), (std::vector<glm::vec3>{{10, 7, 0}, {10, 3, 0}}));
    EXPECT_EQ(list[1].name, "head");
    EXPECT_EQ(list[1].parent, 0);

    // Not posed: one joint per stored matrix; inverse binds stand in when no bind matrices were
    // kept.
    skeleton.cached_transforms.transforms.clear();
    skeleton.data.bind_globals.reset();
    skeleton.data.inverse_binds = {move(0, -2, 0), move(0, -3, 0), move(0, -4, 0)};
    put(rigged, skeleton);
    list = joints();
    EXPECT_EQ(positions(list), (std::vector<glm::vec3>{{10, 2, 0}, {10, 3, 0}, {10, 4, 0}}));
    EXPECT_EQ(list[2].name, "");
    EXPECT_EQ(list[2].parent, -1);
}

TEST_F(JointTransformsTest, ImportOptionsChooseTheStoredModelAndItsDisplayTransform) {
    // A centred import is stored under its own key; until it is loaded there is no skin to read.
    attribute("model_center_mode", "center");
    EXPECT_TRUE(joints().empty());
    Model centred = rig();
    centred.skins[0].bind_matrices = {move(0, 4, 0), move(0, 5, 0)};
    models().lock()->emplace("centered::mesh-rig", centred);
    EXPECT_EQ(positions(joints()), (std::vector<glm::vec3>{{10, 4, 0}, {10, 5, 0}}));

    // The original scale undoes the import's normalisation: scale 1 / 0.5, then move by (1, 0, 0).
    models().lock()->at("centered::mesh-rig").normalization_scale = 0.5f;
    models().lock()->at("centered::mesh-rig").normalization_offset = {1, 0, 0};
    attribute("model_scale_mode", "original");
    EXPECT_EQ(positions(joints()), (std::vector<glm::vec3>{{11, 8, 0}, {11, 10, 0}}));

    // Without the model B is the bare world matrix, which a skeleton still uses.
    models().lock()->erase("centered::mesh-rig");
    Skeleton skeleton;
    skeleton.data.bind_globals = std::vector<glm::mat4>{move(0, 1, 0)};
    put(rigged, skeleton);
    EXPECT_EQ(positions(joints()), (std::vector<glm::vec3>{{10, 1, 0}}));
}

TEST_F(JointTransformsTest, MissingInputsGiveAnEmptyListWithoutALogLine) {
    auto plain = add("ent_plain");
    put(plain, ObjectTransform{});
    shows("ent_plain", "mesh-plain");
    add("ent_no_mesh");
    auto unplaced = add("ent_unplaced");
    (void)unplaced;
    shows("ent_unplaced", "mesh-rig");
    for (const std::string id : {"ent_plain", "ent_no_mesh", "ent_unplaced", "ent_unknown"})
        EXPECT_TRUE(joints(id).empty()) << id;
    world.remove_resource<ComponentRenderables>();
    EXPECT_TRUE(joints().empty());
    EXPECT_EQ(count_logs("[VTABLE]"), 0u);
}

TEST_F(JointTransformsTest, NullOrStaleContextsAndAPoisonedStoreGiveAnEmptyList) {
    EXPECT_TRUE(table.joint_transforms(nullptr, "ent_rig", 7).empty());
    EXPECT_EQ(
        count_logs("[VTABLE] null context pointer in vtable_joint_transforms — returning default"),
        1u);

    try {
        auto held = models().lock();
        throw std::runtime_error("loader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(joints().empty());
    EXPECT_EQ(
        count_logs(
            "[VTABLE] panic caught in vtable_joint_transforms: ArcMutexResource mutex poisoned"),
        1u);

    // The store removed after publication: the old context names memory that is gone.
    world.remove_resource<ModelStore>();
    EXPECT_TRUE(joints().empty());
    EXPECT_EQ(count_logs("[VTABLE] null context pointer in vtable_joint_transforms"), 2u);
}

}  // namespace
}  // namespace vorn::engine::testing
