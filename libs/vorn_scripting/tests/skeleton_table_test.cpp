// `__skeleton`: which calls register a sink, which applies are queued and with what snapshot,
// and the joint records read back.

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_callbacks/joint_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "registered_vm_fixture.hpp"

#include <gtest/gtest.h>
#include <vorn_animation/pose_buffer.hpp>

#include <map>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// CPU buffers 1 (20 floats) and 2 (5 floats); every other id names nothing.
std::map<std::uint64_t, std::vector<float>>& buffers() {
    static std::map<std::uint64_t, std::vector<float>> held;
    return held;
}

SubstrateCallbackTable buffer_table() {
    SubstrateCallbackTable t;
    t.buffer_with_data = [](void*, std::uint64_t id, SubstrateWordsCallback callback, void* user) {
        auto found = buffers().find(id);
        if (found == buffers().end()) return false;
        callback(user, found->second.data(), found->second.size());
        return true;
    };
    return t;
}

std::vector<JointTransform> two_joints(void*, const char* id, std::size_t length) {
    if (std::string(id, length) != "rig") return {};
    JointTransform root;
    root.name = "hips";
    root.position = {1, 2, 3};
    for (int i = 0; i < 16; ++i)
        root.matrix[i] = static_cast<float>(i);
    JointTransform child;
    child.parent = 0;
    return {root, child};
}

class SkeletonTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        register_vm(false);
        ASSERT_TRUE(ensure_binding_module(L(), "skeleton"));
        clear_current_instance(L());
        (void)vorn::animation::take_pending_poses();
        buffers() = {{1, std::vector<float>(20, 0.5f)}, {2, std::vector<float>(5, 0.5f)}};
        install_substrate_callbacks(host(), buffer_table());
    }
    void TearDown() override {
        clear_current_instance(L());
        clear_substrate_callbacks(host());
        clear_joint_callbacks(host());
        (void)vorn::animation::take_pending_poses();
        RegisteredVmTest::TearDown();
    }
};

TEST_F(SkeletonTable, BindPoseNeedsATargetAndAtLeastOneBoneName) {
    struct Case {
        const char* call;
        const char* entity;  // of the sink, or nullptr for nil
        std::vector<std::string> bones;
        std::uint32_t stride;
    };
    const Case outside[] = {
        {"__skeleton.bindPose('npc', { boneOrder = { 'hips', 4, 'spine' } })",
         "npc",
         {"hips", "spine"},
         10},
        {"__skeleton.bindPose('npc', { boneOrder = { 'a' }, stride = 3.9 })", "npc", {"a"}, 3},
        {"__skeleton.bindPose('npc', { boneOrder = { 'a' }, stride = 0.5 })", "npc", {"a"}, 10},
        {"__skeleton.bindPose('npc', { boneOrder = { 'a' }, stride = 1e12 })",
         "npc",
         {"a"},
         4294967295u},
        {"__skeleton.bindPose('npc', { boneOrder = { 'a' } }, 'surplus')", "npc", {"a"}, 10},
        {"__skeleton.bindPose('np\\0c', { boneOrder = { 'a\\0b' } })", "np", {"a"}, 10},
        {"__skeleton.bindPose(nil, { boneOrder = { 'a' } })", nullptr, {}, 0},
        {"__skeleton.bindPose('npc', { boneOrder = { 1, 2 } })", nullptr, {}, 0},
        {"__skeleton.bindPose('npc', { boneOrder = 'hips' })", nullptr, {}, 0},
        {"__skeleton.bindPose('npc', {})", nullptr, {}, 0},
    };
    auto check = [&](const Case& c) {
        ASSERT_EQ(run(std::string("handle = ") + c.call), std::nullopt) << c.call;
        lua_getglobal(L(), "handle");
        if (!c.entity) {
            EXPECT_TRUE(lua_isnil(L(), -1)) << c.call;
            lua_pop(L(), 1);
            return;
        }
        ASSERT_TRUE(lua_isnumber(L(), -1)) << c.call;
        const auto handle = static_cast<std::uint64_t>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        auto sink = vorn::animation::pose_sink(handle);
        ASSERT_TRUE(sink) << c.call;
        EXPECT_EQ(sink->entity_id, c.entity) << c.call;
        EXPECT_EQ(sink->bone_order, c.bones) << c.call;
        EXPECT_EQ(sink->stride, c.stride) << c.call;
        EXPECT_TRUE(vorn::animation::unbind_pose_sink(handle));
    };
    for (const Case& c : outside)
        check(c);
    // Inside a component, anything but text names the running component's entity.
    set_current_instance("sc_1", "hero", L());
    check({"__skeleton.bindPose(nil, { boneOrder = { 'a' } })", "hero", {"a"}, 10});
}

TEST_F(SkeletonTable, ApplyPoseQueuesASnapshotOnlyForAKnownSinkAndALongEnoughCpuBuffer) {
    ASSERT_EQ(run(R"lua(
        local sink = __skeleton.bindPose('hero', { boneOrder = { 'hips', 'spine' } })
        assert(__skeleton.applyPose(sink, { id = 1 }) == true, 'cpu buffer')
        assert(__skeleton.applyPose(sink, { id = 2 }) == false, 'too short')
        assert(__skeleton.applyPose(sink, { id = 3 }) == false, 'no such buffer')
        assert(__skeleton.applyPose(sink, { id = 1, __kind = 'gpu' }) == false, 'gpu buffer')
        assert(__skeleton.applyPose(sink, {}) == false, 'no id')
        assert(__skeleton.applyPose(0, { id = 1 }) == false, 'handle 0')
        assert(__skeleton.applyPose(-sink, { id = 1 }) == false, 'negative handle')
        assert(__skeleton.applyPose(sink + 0.5, { id = 1 }) == true, 'fraction dropped')
        assert(__skeleton.unbindPose(sink) == true)
        assert(__skeleton.unbindPose(sink) == false)
        assert(__skeleton.applyPose(sink, { id = 1 }) == false, 'unbound')
    )lua"),
              std::nullopt);
    const auto pending = vorn::animation::take_pending_poses();
    ASSERT_EQ(pending.size(), 2u);  // queued applies outlive their sink
    EXPECT_EQ(pending[0].entity_id, "hero");
    EXPECT_EQ(pending[0].floats, std::vector<float>(20, 0.5f));
    EXPECT_EQ(pending[1].sink, pending[0].sink);
    clear_substrate_callbacks(host());
    ASSERT_EQ(run(R"lua(
        local sink = __skeleton.bindPose('hero', { boneOrder = { 'hips' } })
        assert(__skeleton.applyPose(sink, { id = 1 }) == false, 'no substrate')
    )lua"),
              std::nullopt);
}

TEST_F(SkeletonTable, JointTransformsAnswersOneRecordPerJoint) {
    ASSERT_EQ(run("assert(#__skeleton.jointTransforms('rig') == 0, 'no table installed')"),
              std::nullopt);
    install_joint_callbacks(host(), {two_joints, nullptr});
    ASSERT_EQ(run(R"lua(
        local joints = __skeleton.jointTransforms('rig')
        assert(#joints == 2, 'count')
        local root, child = joints[1], joints[2]
        assert(root.name == 'hips' and root.parent == -1, 'root')
        assert(root.position.x == 1 and root.position.y == 2 and root.position.z == 3, 'pos')
        assert(#root.matrix == 16 and root.matrix[1] == 0 and root.matrix[16] == 15, 'matrix')
        assert(child.name == '' and child.parent == 0, 'child')
        assert(#__skeleton.jointTransforms('other') == 0, 'no skin')
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
