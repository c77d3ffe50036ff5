/*
 * Checks the steps that carry outside input and command-line options into a world, without running
 * the engine loop. The input tests push events on a queue, drain it into the world for a given
 * viewport size and read the result back from the world's input resource. The override tests pass
 * option strings straight to the world and read its resources and the log ring. The last test
 * needs no world: it only turns options into a query string.
 */
#include "modes.hpp"

#include <ecs/transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/camera_renders.hpp>
#include <vorn_engine/input.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

namespace vorn::native {
namespace {

using InjectedInputEvent = input::InputEvent;

class TickStepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = engine::EcsWorld::create();
        queue_ = engine::new_injected_input_queue();
        // The ring is shared by the whole process, and CameraOverride expects exactly one entry,
        // so records left by earlier tests or by building the world are removed last.
        log::log_ring_clear();
    }
    engine::InputResource& input() { return *engine::get_input_resource_mut(*world_); }
    std::unique_ptr<engine::EcsWorld> world_;
    std::shared_ptr<engine::InjectedInputQueue> queue_;
};

TEST_F(TickStepsTest, InjectedPositionsScaleAndClampToTheViewport) {
    // Positions are fractions of the viewport: 0.5 of 1920 is 960 and 0.5 of 1080 is 540. In the
    // second case 1.5 is held at 1 and -0.2 at 0, so the largest position is the full width, 1920,
    // not 1919.
    struct Case {
        float x, y, px, py;
    } cases[] = {{0.5f, 0.5f, 960, 540}, {1.5f, -0.2f, 1920, 0}};
    for (const Case& c : cases) {
        queue_->push({InjectedInputEvent::MouseMove{c.x, c.y}});
        apply_injected_input(*queue_, *world_, 1920, 1080);
        EXPECT_FLOAT_EQ(input().mouse_position[0], c.px);
        EXPECT_FLOAT_EQ(input().mouse_position[1], c.py);
    }
}

TEST_F(TickStepsTest, WheelFlipsTheVerticalDeltaAndKeysApplyInOrder) {
    queue_->push({InjectedInputEvent::MouseWheel{0, 1}});
    queue_->push({InjectedInputEvent::KeyDown{"KeyA", false}});
    queue_->push({InjectedInputEvent::KeyDown{"KeyA", true}});
    apply_injected_input(*queue_, *world_, 100, 100);
    const auto& events = input().frame_events;
    ASSERT_EQ(events.size(), 3u);
    // std::get throws when the event is of another kind, so these three lines check the order as
    // well as the values.
    EXPECT_FLOAT_EQ(std::get<input::InputEvent::MouseWheel>(events[0].event).dy, -1);
    EXPECT_FALSE(std::get<input::InputEvent::KeyDown>(events[1].event).repeat);
    EXPECT_TRUE(std::get<input::InputEvent::KeyDown>(events[2].event).repeat);
    EXPECT_TRUE(queue_->events.empty());
}

// A posted button means the same button in the world's state, in the frame's events and in the
// window's numbering the injection takes.
TEST_F(TickStepsTest, InjectedButtonsReachTheWorldAsThemselves) {
    using input::MouseButton;
    for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
        queue_->push({InjectedInputEvent::MouseDown{button, 0.5f, 0.5f}});
        apply_injected_input(*queue_, *world_, 100, 100);
        // Built anew for each button, so the comparison also fails if a button from an earlier
        // round is still held.
        std::array<bool, 3> held{};
        held[input::button_index(button)] = true;
        EXPECT_EQ(input().mouse_buttons, held) << input::button_name(button);
        const auto& events = input().frame_events;
        ASSERT_FALSE(events.empty());
        // The press just applied is the newest event, so back() finds it even when events of
        // earlier rounds are still listed.
        EXPECT_EQ(std::get<input::InputEvent::MouseDown>(events.back().event).button, button);
        queue_->push({InjectedInputEvent::MouseUp{button, 0.5f, 0.5f}});
        apply_injected_input(*queue_, *world_, 100, 100);
        EXPECT_EQ(input().mouse_buttons, (std::array<bool, 3>{})) << input::button_name(button);
    }
}

TEST_F(TickStepsTest, EmptyViewportHoldsEventsAndTheQueueIsBounded) {
    for (std::size_t i = 0; i < engine::kInjectedInputCapacity + 10; ++i)
        queue_->push({InjectedInputEvent::Text{"x"}});
    // One zero dimension is enough to make the viewport empty; the events then stay queued instead
    // of being scaled by zero.
    apply_injected_input(*queue_, *world_, 0, 1080);
    EXPECT_EQ(queue_->events.size(), engine::kInjectedInputCapacity);
    // The ten pushes beyond the capacity are counted as rejected.
    EXPECT_EQ(queue_->rejected_count(), 10u);
    EXPECT_TRUE(input().frame_events.empty());
    apply_injected_input(*queue_, *world_, 10, 10);
    EXPECT_TRUE(queue_->events.empty());
    EXPECT_EQ(input().frame_events.size(), engine::kInjectedInputCapacity);
}

TEST_F(TickStepsTest, CameraOverride) {
    EXPECT_TRUE(apply_camera_override(*world_, "0,5,10,-20,0,15"));
    auto* camera = world_->resource<engine::CameraState>();
    EXPECT_FLOAT_EQ(camera->position[1], 5);
    // The string holds x, y, z, pitch, yaw and distance, with angles in degrees; the state keeps
    // radians, so -20 becomes -0.349.
    EXPECT_NEAR(camera->pitch, -0.34906584f, 1e-6);
    EXPECT_FLOAT_EQ(camera->distance, 15);
    auto entries = log::log_ring_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message,
              "Camera override applied: position=(0.00, 5.00, 10.00), pitch=-20.00\u00b0, "
              "yaw=0.00\u00b0, "
              "distance=15.00");
    // Five numbers, seven numbers, spaces after the commas and a field that is not a number are
    // each refused.
    for (const char* bad : {"1,2,3,4,5", "1,2,3,4,5,6,7", "1, 2, 3, 4, 5, 6", "1,2,x,4,5,6", ""})
        EXPECT_FALSE(apply_camera_override(*world_, bad)) << bad;
    // The view looks from the position, down by the pitch.
    const auto* placed = world_->ecs().resource<engine::ViewportPlacement>();
    ASSERT_NE(placed, nullptr);
    EXPECT_FLOAT_EQ(placed->position[2], 10);
    // glm's constructor takes w first, while the placement stores it last, so index 3 leads.
    const glm::quat view(placed->rotation[3], placed->rotation[0], placed->rotation[1],
                         placed->rotation[2]);
    const glm::vec3 forward = view * glm::vec3(0, 0, -1);
    EXPECT_NEAR(forward.y, -std::sin(0.34906584f), 1e-5);
    EXPECT_NEAR(forward.z, -std::cos(0.34906584f), 1e-5);
    // A pitch beyond the limit does not make the string invalid: -120 is accepted and held at
    // pitch_min.
    EXPECT_TRUE(apply_camera_override(*world_, "0,0,0,-120,0,1"));
    EXPECT_FLOAT_EQ(world_->resource<engine::CameraState>()->pitch,
                    world_->resource<engine::CameraState>()->pitch_min);
}

TEST_F(TickStepsTest, SelectOverrideNeedsIdAndTransform) {
    using engine::components::identity::EntityId;
    world_->ecs().spawn(EntityId{"a"});
    // "ab" has a transform but only begins with the wanted id, so a prefix match would wrongly
    // select it.
    world_->ecs().spawn(ecs::Transform{}, EntityId{"ab"});
    apply_select_override(*world_, "a");
    EXPECT_FALSE(world_->resource<engine::EditorState>()->selected_entity_id.has_value());
    // The first "a" without a transform is still there, so the search has to go on past it to
    // reach this one.
    world_->ecs().spawn(ecs::Transform{}, EntityId{"a"});
    apply_select_override(*world_, "a");
    EXPECT_EQ(world_->resource<engine::EditorState>()->selected_entity_id, "a");
    EXPECT_EQ(log::log_ring_snapshot().back().message, "Selected object: a");
}

TEST(WorldInitQuery, FromOptions) {
    Args args;
    EXPECT_EQ(world_init_query(args), "");
    args.select = "a b";
    // The value goes in as it is: the space is not percent-encoded.
    EXPECT_EQ(world_init_query(args), "?select=a b");
    args = Args{};
    args.camera = "0,5,10,-20,0,15";
    args.offline = true;
    EXPECT_EQ(world_init_query(args), "?camera=0,5,10,-20,0,15&offline=1");
}

}  // namespace
}  // namespace vorn::native
