// The engine-side steps of the per-frame script update: the camera target copied from the
// active camera, the debris countdown and the deferred collector step.

#include "vorn_engine/post_update.hpp"

#include <ecs/world.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/script_frame_state.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vorn_engine/hierarchy.hpp"

namespace vorn::engine {
namespace {

namespace cam = components::camera;
namespace tf = components::transform;
using components::identity::EntityId;

// Passing no camera id makes the sync pick the entity named "__player_local". Position and angles
// come from its transform, the remaining settings from CameraData.
TEST(CameraTargetSync, CopiesThePlayersCameraPoseAndSettings) {
    ecs::World world;
    world.insert_resource(CameraTarget{});
    cam::CameraData data;
    data.distance = 8.0f;
    data.height = 3.0f;
    // The short spelling must come out as Mode::Isometric, so the text goes through the same
    // mapping as parse_camera_mode.
    data.mode = "iso";
    data.target = "ent_followed";
    tf::Transform pose;
    pose.translation = {1, 2, 3};
    world.spawn(EntityId{"__player_local"}, cam::Camera{}, pose, data);

    // Looking straight down -Z: yaw 0, pitch 0.
    camera_target_sync(world, std::nullopt);
    const CameraTarget& target = *world.resource<CameraTarget>();
    EXPECT_EQ(target.position, glm::vec3(1, 2, 3));
    EXPECT_NEAR(target.yaw, 0.0f, 1e-6);
    EXPECT_NEAR(target.pitch, 0.0f, 1e-6);
    EXPECT_EQ(target.distance, 8.0f);
    EXPECT_EQ(target.height, 3.0f);
    EXPECT_EQ(target.mode, CameraTarget::Mode::Isometric);
    EXPECT_EQ(target.follow_target, std::optional<std::string>("ent_followed"));
}

// The local and world poses disagree, which shows which one was used: (9, 9, 9) would mean the
// local transform, (4, 5, 6) the world one.
TEST(CameraTargetSync, WorldTransformWinsAndAMissingCameraLeavesTheTargetAlone) {
    ecs::World world;
    world.insert_resource(CameraTarget{});
    tf::Transform local;
    local.translation = {9, 9, 9};
    // Turned a quarter to the left about Y: forward becomes -X.
    const glm::quat turn = glm::angleAxis(static_cast<float>(M_PI / 2), glm::vec3(0, 1, 0));
    // Translation is on the left, so the rotation is applied first and does not move the position,
    // which stays at (4, 5, 6).
    GlobalTransform global{glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)) *
                           glm::mat4_cast(turn)};
    world.spawn(EntityId{"cam_main"}, cam::Camera{}, local, global);

    camera_target_sync(world, std::string("cam_main"));
    const CameraTarget& target = *world.resource<CameraTarget>();
    EXPECT_NEAR(target.position.x, 4.0f, 1e-5);
    EXPECT_NEAR(target.position.z, 6.0f, 1e-5);
    // Turning left gives a negative yaw: forward becomes (-1, 0, 0) and yaw is about -1.571.
    EXPECT_NEAR(target.yaw, -static_cast<float>(M_PI / 2), 1e-5);

    // A copy, because `target` refers to the live resource and would change along with it.
    CameraTarget before = target;
    camera_target_sync(world, std::nullopt);  // no "__player_local" camera
    EXPECT_EQ(world.resource<CameraTarget>()->position, before.position);
}

// Yaw and pitch follow the camera's forward vector whether the pose comes from the local
// transform or from the world transform (whose decomposition must not flip the rotation).
TEST(CameraTargetSync, YawAndPitchFromTheForwardVector) {
    const float quarter = static_cast<float>(M_PI / 2), sixth = static_cast<float>(M_PI / 6);
    const glm::quat down = glm::angleAxis(-sixth, glm::vec3(1, 0, 0));  // nose 30 degrees down
    const glm::quat left = glm::angleAxis(quarter, glm::vec3(0, 1, 0));
    struct Case {
        const char* name;
        glm::quat rotation;
        float yaw, pitch;
    };
    // Combined case, worked through: `down` takes forward (0, 0, -1) to about (0, -0.5, -0.866),
    // then `left` takes that to (-0.866, -0.5, 0). Yaw is therefore -90 degrees and pitch +30, so
    // looking down counts as positive pitch. The glm::quat constructor takes w first, which makes
    // (1, 0, 0, 0) the identity.
    const Case cases[] = {
        {"straight down -Z", glm::quat(1, 0, 0, 0), 0.0f, 0.0f},
        {"turned left", left, -quarter, 0.0f},
        {"looking down", down, 0.0f, sixth},
        {"turned left, looking down", left * down, -quarter, sixth},
    };
    for (const Case& c : cases) {
        // Both sources of the pose must give the same angles for the same rotation.
        for (bool with_world : {false, true}) {
            ecs::World world;
            world.insert_resource(CameraTarget{});
            tf::Transform local;
            // In the world variant the local rotation is left at identity, so reading the wrong
            // transform would give yaw 0 and pitch 0 and fail the turned cases.
            local.rotation = with_world ? glm::quat(1, 0, 0, 0) : c.rotation;
            ecs::Entity camera = world.spawn(EntityId{"__player_local"}, cam::Camera{}, local);
            if (with_world) (void)world.insert(camera, GlobalTransform{glm::mat4_cast(c.rotation)});

            camera_target_sync(world, std::nullopt);
            const CameraTarget& target = *world.resource<CameraTarget>();
            EXPECT_NEAR(target.yaw, c.yaw, 1e-5)
                << c.name << (with_world ? " (world)" : " (local)");
            EXPECT_NEAR(target.pitch, c.pitch, 1e-5)
                << c.name << (with_world ? " (world)" : " (local)");
        }
    }
}

// Two entities share the player's id. The one that has a world transform but no local Transform is
// passed over, although it was spawned first, and the second supplies the pose.
TEST(CameraTargetSync, AnEntityWithoutALocalTransformIsNoCamera) {
    ecs::World world;
    world.insert_resource(CameraTarget{});
    world.spawn(EntityId{"__player_local"}, cam::Camera{},
                GlobalTransform{glm::translate(glm::mat4(1.0f), {5, 5, 5})});
    tf::Transform pose;
    pose.translation = {1, 2, 3};
    world.spawn(EntityId{"__player_local"}, cam::Camera{}, pose);

    camera_target_sync(world, std::nullopt);
    EXPECT_EQ(world.resource<CameraTarget>()->position, glm::vec3(1, 2, 3));
}

TEST(CameraMode, NamesAndCustomTexts) {
    struct Case {
        const char* text;
        CameraTarget::Mode mode;
    };
    const Case cases[] = {{"third_person", CameraTarget::Mode::ThirdPerson},
                          {"thirdperson", CameraTarget::Mode::ThirdPerson},
                          {"first_person", CameraTarget::Mode::FirstPerson},
                          {"firstperson", CameraTarget::Mode::FirstPerson},
                          {"rts", CameraTarget::Mode::Rts},
                          {"isometric", CameraTarget::Mode::Isometric},
                          {"iso", CameraTarget::Mode::Isometric},
                          {"orbit", CameraTarget::Mode::Custom}};
    // A fresh target per case, so a mode or custom text from the previous case cannot make the
    // next one pass.
    for (const Case& c : cases) {
        CameraTarget target;
        parse_camera_mode(c.text, target);
        EXPECT_EQ(target.mode, c.mode) << c.text;
        // Text that matches no known name selects Custom and is kept verbatim ("orbit"); for a
        // recognised name custom_mode stays empty.
        EXPECT_EQ(target.custom_mode, c.mode == CameraTarget::Mode::Custom ? c.text : "") << c.text;
    }
}

TEST(Debris, CountsDownOnlyWithTimePassingAndDespawnsEveryExpiredEntry) {
    auto vm = luau::LuauVm::create();
    auto other = luau::LuauVm::create();
    ASSERT_TRUE(vm && other);
    lua_State* L = vm->main_state();
    // A reference to the VM's own list, so entries removed by count_down_debris are gone from
    // `list` as well.
    auto& list = scripting::debris_list(L);
    list = {{"ent_a", 0.5, 1}, {"ent_b", 2.0, 2}, {"ent_c", 0.25, 3}};
    // Each VM counts down its own list only.
    scripting::debris_list(other->main_state()) = {{"ent_other", 0.1, 4}};

    // Time scale 0: nothing moves.
    EXPECT_TRUE(count_down_debris(L, 0.0).empty());
    EXPECT_EQ(list.size(), 3u);

    // After half a second, ent_a is at 0.5 - 0.5 = 0 and ent_c at 0.25 - 0.5 = -0.25; both count
    // as expired, so reaching exactly zero is enough. ent_b is left with 2.0 - 0.5 = 1.5.
    auto expired = count_down_debris(L, 0.5);
    // Expired ids come back in list order, not by how long ago they ran out: ent_c expired first
    // but is reported second.
    EXPECT_EQ(expired, (std::vector<std::string>{"ent_a", "ent_c"}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].entity_id, "ent_b");
    EXPECT_DOUBLE_EQ(list[0].remaining_seconds, 1.5);
    // Expiry does not touch a world here. It queues one EntityDespawn per id on the VM's host, in
    // the same order as the returned ids.
    auto queued = scripting::take_pending_mutations(scripting::script_host(L));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].command.as<scripting::EntityDespawn>()->id, "ent_a");
    EXPECT_EQ(queued[1].command.as<scripting::EntityDespawn>()->id, "ent_c");
    EXPECT_EQ(scripting::debris_list(other->main_state()).size(), 1u);
}

TEST(DeferredGc, StepsOnlyInDeferredModeWithinItsBudget) {
    auto vm = luau::LuauVm::create();
    ASSERT_TRUE(vm);
    lua_State* L = vm->main_state();
    // Leaves 20000 small tables unreachable, so that a deferred step has real work to do.
    ASSERT_TRUE(luau::exec_string(*vm, "local t = {} for i = 1, 20000 do t[i] = {i} end t = nil"));

    // A new VM is not in deferred mode, so the call returns exactly 0.0 without stepping.
    EXPECT_EQ(step_deferred_gc(L), 0.0);
    scripting::set_script_gc_mode(L, scripting::ScriptGcMode::Deferred);
    double ms = step_deferred_gc(L);
    EXPECT_GE(ms, 0.0);
    EXPECT_LT(ms, 50.0) << "the step keeps to its budget (with slack for a loaded machine)";
    // The mode is the VM's own: another VM still collects as it allocates.
    auto other = luau::LuauVm::create();
    ASSERT_TRUE(other);
    EXPECT_EQ(scripting::script_gc_mode(other->main_state()), scripting::ScriptGcMode::Incremental);
    EXPECT_EQ(step_deferred_gc(other->main_state()), 0.0);
}

}  // namespace
}  // namespace vorn::engine
