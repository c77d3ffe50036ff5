/*
 * Publishes input and camera state from C++ and reads it back, partly through Lua functions and
 * partly through camera_view_data(). The setters take no VM, so what they publish outlasts a test
 * and has to be cleared by the fixture or by the test itself. The Lua chunks check themselves with
 * assert, and run() returns nullopt when none of them raised.
 */
#include "vorn_scripting/engine_mirrors.hpp"

#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include "registered_vm_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class InputModule : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        register_vm(false);
        // Two keys are held, KeyW listed first, and the frame id is 41; the Lua checks below rely
        // on these values.
        set_input_snapshot(ScriptObject{{"keys", ScriptArray{"KeyW", "ShiftLeft"}}});
        set_input_frame_id(41);
    }
    void TearDown() override {
        clear_input_mirrors();
        clear_camera_mirrors();
        set_script_view_state({});
        // The scheduler is reset and then forgotten while the VM still exists, since both calls
        // need its main state.
        reset_task_scheduler(vm->main_state());
        forget_task_scheduler(vm->main_state());
        RegisteredVmTest::TearDown();
    }
};

TEST_F(InputModule, KeyQueriesReadTheHeldKeysOfTheSnapshot) {
    // The asked list decides the order: ShiftLeft wins although KeyW comes first in the snapshot.
    // An entry that is not a string, such as 5, matches nothing and raises no error. Reading the
    // frame id twice shows that a read does not advance it.
    EXPECT_EQ(run(R"lua(
        assert(input.isDown("KeyW") == true)
        assert(input.isDown("keyw") == false, "codes compare exactly")
        local any, which = input.isAnyDown({ "KeyQ", "ShiftLeft", "KeyW" })
        assert(any == true and which == "ShiftLeft", "the first held name of the list")
        any, which = input.isAnyDown({ "KeyQ", 5 })
        assert(any == false and which == nil)
        assert(input.isAnyDown({}) == false)
        assert(input.frameId() == 41 and input.frameId() == 41)
        assert(__vorn_input.isDown("KeyW") and __vorn_input.frameId() == 41)
    )lua"),
              std::nullopt);
}

TEST_F(InputModule, WrongArgumentsRaiseClearErrors) {
    // The final true makes string.find search for plain text, since the dot in "input.isAnyDown"
    // would otherwise match any character.
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(input.isDown, nil)
        assert(not ok and string.find(message, "string expected, got nil", 1, true), message)
        ok, message = pcall(input.isAnyDown, "KeyW")
        assert(not ok and string.find(message, "input.isAnyDown: expected table of key code strings", 1, true), message)
    )lua"),
              std::nullopt);
}

TEST_F(InputModule, ASnapshotWithoutKeysHoldsNothing) {
    set_input_snapshot(ScriptObject{});
    EXPECT_EQ(
        run(R"lua(assert(input.isDown("KeyW") == false and input.isAnyDown({ "KeyW" }) == false))lua"),
        std::nullopt);
}

const std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

double number_at(const ScriptValue& value, const std::string& key) {
    // The value must be an object with a number under the key; neither pointer is tested before
    // use.
    return *value.as_object()->at(key).as_number();
}

TEST(CameraViewData, AbsentUntilBothPositionAndProjectionArePublished) {
    clear_camera_mirrors();
    set_camera_projection({0, 60});
    EXPECT_FALSE(camera_view_data()) << "projection without position";
    // Drops the projection alone, so the next check sees a position without one.
    clear_camera_projection();
    set_camera_position({1, 2, 3});
    EXPECT_FALSE(camera_view_data()) << "position without projection";
    clear_camera_mirrors();
}

TEST(CameraViewData, DescribesTheProjectionAndTheFrustum) {
    // Identity but for x scaled by 2, so the side planes show their normalisation.
    std::array<float, 16> matrix = kIdentity;
    matrix[0] = 2;
    set_view_projection(matrix);
    set_camera_position({1, 2, 3});
    set_viewport_size(640, 360);

    // Kind 0 is perspective with the angle in degrees: 90 becomes pi/2 radians, and the tangent of
    // half of it, 45 degrees, is 1.
    set_camera_projection({0, 90});
    auto perspective = camera_view_data();
    ASSERT_TRUE(perspective);
    const auto& p = *perspective->as_object();
    EXPECT_EQ(*p.at("projection").as_string(), "perspective");
    EXPECT_NEAR(number_at(*perspective, "fovY"), M_PI / 2, 1e-6);
    EXPECT_NEAR(number_at(*perspective, "tanHalfFovY"), 1.0, 1e-6);
    EXPECT_FALSE(p.count("orthoHeight"));
    EXPECT_EQ(number_at(p.at("position"), "z"), 3.0);
    EXPECT_EQ(number_at(p.at("viewport"), "w"), 640.0);
    EXPECT_EQ(p.at("viewProj").as_array()->size(), 16u);
    // Left is 2x >= -1, top y <= 1, far z <= 1, near z >= 0; normals point inward.
    const auto& frustum = *p.at("frustum").as_array();
    ASSERT_EQ(frustum.size(), 6u);
    // Each plane is a normal followed by an offset, divided by the normal's length. The left side
    // 2x + 1 >= 0 is (2, 0, 0, 1), of length 2, and becomes (1, 0, 0, 0.5). Index 2 is not
    // compared.
    const struct {
        std::size_t index;
        std::array<double, 4> plane;
    } planes[] = {{0, {1, 0, 0, 0.5}},
                  {1, {-1, 0, 0, 0.5}},
                  {3, {0, -1, 0, 1}},
                  {4, {0, 0, -1, 1}},
                  {5, {0, 0, 1, 0}}};
    for (const auto& expected : planes) {
        const auto& plane = *frustum[expected.index].as_array();
        ASSERT_EQ(plane.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(*plane[i].as_number(), expected.plane[i], 1e-12)
                << "plane " << expected.index << "[" << i << "]";
    }

    // Kind 1 is orthographic and its number is the view height. The angle fields must disappear,
    // as orthoHeight did for perspective.
    set_camera_projection({1, 12});
    auto orthographic = camera_view_data();
    ASSERT_TRUE(orthographic);
    EXPECT_EQ(*orthographic->as_object()->at("projection").as_string(), "orthographic");
    EXPECT_EQ(number_at(*orthographic, "orthoHeight"), 12.0);
    EXPECT_FALSE(orthographic->as_object()->count("fovY"));
    // This test has no fixture to clean up after it, so it clears the shared state itself.
    clear_camera_mirrors();
    set_script_view_state({});
}

TEST_F(InputModule, ScreenFunctionsUseThePublishedCamera) {
    // Without a camera screenToRay returns nil, while screenToPlanePoint returns no value at all,
    // which select('#') shows as 0.
    EXPECT_EQ(
        run("assert(screenToRay(10, 10) == nil and select('#', screenToPlanePoint(1, 1, 0)) == 0)"),
        std::nullopt);
    // With an identity matrix the world point (0, 0) is the middle of clip space, which is pixel
    // (100, 50) in a 200 by 100 viewport. The ray through that pixel starts at the origin and runs
    // along z.
    set_view_projection(kIdentity);
    set_camera_position({0, 0, 0});
    set_camera_projection({1, 2});
    set_viewport_size(200, 100);
    EXPECT_EQ(run(R"lua(
        local p = worldToScreen(0, 0, 0.5)
        assert(p.visible and p.x == 100 and p.y == 50, p.x .. "," .. p.y)
        local ray = screenToRay(100, 50)
        assert(ray.direction.z == 1 and ray.direction.x == 0, "orthographic rays run along the view")
        assert(math.abs(ray.origin.z) < 1e-9 and ray.origin.x == 0)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
