// The input writers and the camera bindings: what each call form queues for the engine, and
// what the readers answer before and after the engine published a frame.

#include "vorn_scripting/camera_requests.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/ui.hpp>
#include "vorn_scripting/script_frame_state.hpp"
#include "vorn_scripting/simulated_input.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "registered_vm_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

using Sim = SimulatedInputEvent;

// Renders a queued event as one line of text, so the case tables can compare plain strings. The
// outer visit handles the emulate_* kinds itself and passes real device events to the inner
// visitor.
std::string describe(const Sim& queued) {
    using Event = input::InputEvent;
    auto button = [](input::MouseButton b) { return input::button_index(b); };
    auto event = [&](const Event& device) {
        // The visitor is instantiated once per event type, and if constexpr discards the branches
        // for other types, so a branch may use fields that just its own type has.
        return std::visit(
            [&](const auto& e) -> std::string {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Event::KeyDown>) return "key_down " + e.code;
                if constexpr (std::is_same_v<E, Event::KeyUp>) return "key_up " + e.code;
                if constexpr (std::is_same_v<E, Event::MouseDown>)
                    return fmt::format("mouse_down {}", button(e.button));
                if constexpr (std::is_same_v<E, Event::MouseUp>)
                    return fmt::format("mouse_up {}", button(e.button));
                if constexpr (std::is_same_v<E, Event::MouseMove>)
                    return fmt::format("move {} {}", e.x, e.y);
                if constexpr (std::is_same_v<E, Event::MouseWheel>)
                    return fmt::format("scroll {}", e.dy);
                if constexpr (std::is_same_v<E, Event::TouchDown>)
                    return fmt::format("touch_down {} {} {} {}", e.id, e.x, e.y, e.pressure);
                if constexpr (std::is_same_v<E, Event::TouchMove>)
                    return fmt::format("touch_move {} {} {} {}", e.id, e.x, e.y, e.pressure);
                if constexpr (std::is_same_v<E, Event::TouchUp>)
                    return fmt::format("touch_up {}", e.id);
                if constexpr (std::is_same_v<E, Event::TouchCancel>)
                    return fmt::format("touch_cancel {}", e.id);
                // A device kind without a branch gives text that matches no expected row, so it
                // shows up as a failed comparison.
                return "unexpected " + std::string(input::kind_name(device));
            },
            device.event);
    };
    // This visitor has no fallback text, so an alternative added to the event variant needs its
    // own branch here.
    return std::visit(
        [&](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Event>) return event(e);
            if constexpr (std::is_same_v<E, Sim::EmulateKey>)
                return fmt::format("emulate_key {} {}", e.code, e.held);
            if constexpr (std::is_same_v<E, Sim::EmulateMouseDelta>)
                return fmt::format("emulate_delta {} {}", e.dx, e.dy);
            if constexpr (std::is_same_v<E, Sim::EmulateMouseButton>)
                return fmt::format("emulate_button {} {}", button(e.button), e.held);
        },
        queued.event);
}

// Drains the queue as it reads it, so in a table of cases each row compares just the events its
// own snippet queued.
std::vector<std::string> taken() {
    std::vector<std::string> out;
    for (const auto& e : take_simulated_input())
        out.push_back(describe(e));
    return out;
}

class InputWriters : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        register_vm(false);
        clear_simulated_input();
        (void)take_pending_mutations(host());
    }
    void TearDown() override {
        clear_simulated_input();
        // One case publishes a snapshot; if it stayed, the case that expects input.snapshot() to
        // be nil before the first frame would depend on test order.
        clear_input_mirrors();
        (void)take_pending_mutations(host());
        RegisteredVmTest::TearDown();
    }
};

TEST_F(InputWriters, EachCallQueuesItsEventWithArgumentsConverted) {
    struct Case {
        const char* code;
        std::vector<std::string> queued;
    };
    // A key that is not a string queues nothing. Buttons are truncated and clamped to 0..255, so
    // 300 gives 255, -1 gives 0 and 2.9 gives 2. A coordinate of the wrong type becomes 0. An
    // omitted pressure is 1 while an explicit nil is 0. Touch ids clamp as unsigned 64-bit values:
    // -5 and NaN give 0, 1e30 gives the maximum. The held flag follows Lua truthiness, so 'yes' is
    // true and a missing argument is false.
    const Case cases[] = {
        {"input.simulateKeyDown('KeyA')", {"key_down KeyA"}},
        {"input.simulateKeyDown(42)", {}},
        {"__vorn_input.simulateKeyUp('Space')", {"key_up Space"}},
        {"input.simulateMouseDown()", {"mouse_down 0"}},
        {"input.simulateMouseDown(300)", {"mouse_down 255"}},
        {"input.simulateMouseDown(-1)", {"mouse_down 0"}},
        {"input.simulateMouseUp(2.9)", {"mouse_up 2"}},
        {"input.simulateMouseMove(10, 'x')", {"move 10 0"}},
        {"input.simulateScroll(-3)", {"scroll -3"}},
        {"input.simulateTouchDown(3, 10, 20)", {"touch_down 3 10 20 1"}},
        {"input.simulateTouchDown(3, 10, 20, nil)", {"touch_down 3 10 20 0"}},
        {"input.simulateTouchMove(-5, 1, 2, 0.5)", {"touch_move 0 1 2 0.5"}},
        {"input.simulateTouchUp(1e30)", {"touch_up 18446744073709551615"}},
        {"input.simulateTouchCancel(0 / 0)", {"touch_cancel 0"}},
        {"input.emulateKeyDown('KeyW') input.emulateKeyUp('KeyW')",
         {"emulate_key KeyW true", "emulate_key KeyW false"}},
        {"input.emulateKeyDown({})", {}},
        {"input.emulateMouseDelta(1.5, -2)", {"emulate_delta 1.5 -2"}},
        {"input.emulateMouseButton(1, 'yes')", {"emulate_button 1 true"}},
        {"input.emulateMouseButton(1)", {"emulate_button 1 false"}},
    };
    for (const auto& c : cases) {
        // Rows that queue nothing must still run without an error: a bad argument is ignored, not
        // raised.
        ASSERT_EQ(run(c.code), std::nullopt) << c.code;
        EXPECT_EQ(taken(), c.queued) << c.code;
    }
}

// The boolean that picks the queue is false for the primary and true for the overflow. An event
// goes to the primary, to the overflow while the primary is being taken, and nowhere while both
// are.
TEST_F(InputWriters, EventsQueuedWhileTheEngineTakesLandInTheOverflowQueue) {
    ASSERT_EQ(run("input.simulateKeyDown('First')"), std::nullopt);
    // Marks the primary queue as being taken, so 'Second' must go to the overflow queue.
    set_simulated_input_taken(false, true);
    ASSERT_EQ(run("input.simulateKeyDown('Second')"), std::nullopt);
    EXPECT_EQ(simulated_input_count(true), 1u);
    // Now both queues are marked, which leaves no place for 'Dropped'.
    set_simulated_input_taken(true, true);
    ASSERT_EQ(run("input.simulateKeyDown('Dropped')"), std::nullopt);
    // Both marks are lifted before draining, so that taken() sees the two queues in their normal
    // state.
    set_simulated_input_taken(true, false);
    set_simulated_input_taken(false, false);
    EXPECT_EQ(taken(), (std::vector<std::string>{"key_down First", "key_down Second"}))
        << "primary entries first, the dropped one gone";
    EXPECT_EQ(simulated_input_count(false) + simulated_input_count(true), 0u);
}

// The two calls use different table names, input and __vorn_input, yet land in the same mutation
// queue, in call order. They do not pass through the simulated input queue.
TEST_F(InputWriters, PointerLockRequestsAreDeferredWrites) {
    ASSERT_EQ(run("input.requestPointerLock() __vorn_input.releasePointerLock()"), std::nullopt);
    auto entries = take_pending_mutations(host());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].command.is<RequestPointerLock>());
    EXPECT_TRUE(entries[1].command.is<ReleasePointerLock>());
}

TEST_F(InputWriters, ReadersBeforeTheFirstFrameAndWithoutAList) {
    // select("#") counts the results, so it proves that isAnyDown returns two values even when the
    // second is nil. An empty list is a valid argument, while a bare string raises.
    EXPECT_EQ(run(R"lua(
        assert(input.snapshot() == nil)
        local events = input.events()
        assert(type(events) == "table" and #events == 0)
        assert(input.frameId() == 0)
        local held, which = input.isAnyDown({})
        assert(held == false and which == nil and select("#", input.isAnyDown({})) == 2)
        local ok, message = pcall(input.isAnyDown, "Space")
        assert(not ok and string.find(message, "input.isAnyDown: expected table of key code strings", 1, true), message)
    )lua"),
              std::nullopt);
    // The held key "42" is stored as text, so isDown(42) finds it once the number is converted. In
    // the mixed list, "KeyA" and 5 do not match, and the answer names "Space", the entry that did.
    set_input_snapshot(ScriptObject{{"keys", ScriptArray{"Space", "42"}}});
    EXPECT_EQ(run(R"lua(
        local held, which = input.isAnyDown({ "KeyA", 5, "Space" })
        assert(held == true and which == "Space")
        assert(input.isDown(42) == true, "a number is read as its text")
    )lua"),
              std::nullopt);
}

class CameraBindings : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        register_vm(false);
        (void)take_camera_render_requests();
    }
    void TearDown() override {
        (void)take_camera_render_requests();
        // The current instance and the active camera are cleared through L(), so this runs before
        // the base class tears the VM down. The other mirrors and ids take no VM and would
        // otherwise carry over into the next case.
        clear_current_instance(L());
        clear_camera_mirrors();
        set_main_camera_id(std::nullopt);
        set_editor_camera_id(std::nullopt);
        set_active_camera_id(L(), std::nullopt);
        RegisteredVmTest::TearDown();
    }
};

TEST_F(CameraBindings, ScheduleRenderFormsAndDefaults) {
    struct Case {
        const char* code;
        bool in_component;
        std::optional<CameraRenderRequest> request;
    };
    // What scheduleRender() queues with no arguments inside a component of entity "cam". The rows
    // below state just their differences from it.
    CameraRenderRequest defaults{"cam", "viewport"};
    // Copies the defaults and applies one row's edits, so a field that a call changes by mistake
    // fails the comparison of the whole request.
    auto with = [&](auto edit) {
        CameraRenderRequest r = defaults;
        edit(r);
        return r;
    };
    // The argument count picks the form. Five arguments are the component form (output, priority,
    // fov, near, far): 'ent_1' is the output, 'viewport' is no number and leaves the priority at
    // its default, and 5, 60 and 0.1 become fov, near and far. A sixth argument shifts everything,
    // so 'ent_1' is the entity, 'viewport' the output and 5 the priority. Priorities truncate and
    // clamp to 32 bits: 3.9 gives 3 and 1e12 gives 2147483647. An orthoHeight given as the text
    // '10' is read as a number.
    const Case cases[] = {
        {"__cameraBindings.scheduleRender()", true, defaults},
        {"__cameraBindings.scheduleRender()", false, std::nullopt},
        {"__cameraBindings.scheduleRender('ent_1', 'viewport', 5, 60, 0.1)", true,
         with([](auto& r) {
             r.output = "ent_1";
             r.fov = 5;
             r.near = 60;
             r.far = 0.1f;
         })},
        {"__cameraBindings.scheduleRender('ent_1', 'viewport', 5, 60, 0.1, 500)", false,
         with([](auto& r) {
             r.entity_id = "ent_1";
             r.priority = 5;
             r.near = 0.1f;
             r.far = 500;
         })},
        {"__cameraBindings.scheduleRender('tex', 3.9)", true, with([](auto& r) {
             r.output = "tex";
             r.priority = 3;
         })},
        {"__cameraBindings.scheduleRender('viewport', 1e12)", true,
         with([](auto& r) { r.priority = 2147483647; })},
        // Six or more arguments led by a string are the explicit form.
        {"__cameraBindings.scheduleRender('cam', 'viewport', 0, 60, 0.1, 1000, { projection = "
         "'orthographic', orthoHeight = 10 })",
         false, with([](auto& r) {
             r.projection = "orthographic";
             r.ortho_height = 10;
         })},
        {"__cameraBindings.scheduleRender('cam', 'viewport', 0, 60, 0.1, 1000, { orthoHeight = "
         "'10' })",
         false, with([](auto& r) { r.ortho_height = 10; })},
    };
    for (const auto& c : cases) {
        // The instance is set or cleared for each row, so none inherits the component of the row
        // before. The explicit form works without one; the short form then queues nothing.
        if (c.in_component)
            set_current_instance("sc_1", "cam", L());
        else
            clear_current_instance(L());
        ASSERT_EQ(run(c.code), std::nullopt) << c.code;
        // Taking the requests also empties the list for the next row.
        auto requests = take_camera_render_requests();
        if (!c.request) {
            EXPECT_TRUE(requests.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(requests.size(), 1u) << c.code;
        EXPECT_EQ(requests[0], *c.request) << c.code;
    }
}

TEST_F(CameraBindings, ReadersAnswerWhatTheRenderStagePublished) {
    EXPECT_EQ(run(R"lua(
        assert(__camera.main() == nil and __camera.active() == nil and __camera.editor() == nil)
        assert(__camera.viewData() == nil, "nothing before the first frame")
    )lua"),
              std::nullopt);
    // The length 10 covers the eight characters of "ent_main", the NUL and the "x". Without it the
    // string would end at the NUL, and the reader's result "ent_mainx" could not be checked.
    set_main_camera_id(std::string("ent_main\0x", 10));
    set_editor_camera_id("ent_editor");
    set_active_camera_id(L(), "ent_editor");
    set_camera_position({1, 2, 3});
    // Kind 0 is perspective with a vertical angle in degrees. The reader answers in radians: 90
    // becomes about 1.5707964, and the tangent of half of it, 45 degrees, is 1.
    set_camera_projection({0, 90});
    EXPECT_EQ(run(R"lua(
        assert(__camera.main() == "ent_mainx", "NUL characters are dropped")
        assert(__camera.editor() == "ent_editor" and __camera.active() == "ent_editor")
        local view = __camera.viewData()
        assert(math.abs(view.fovY - 1.5707964) < 1e-6 and math.abs(view.tanHalfFovY - 1) < 1e-6)
        assert(view.orthoHeight == nil and view.position.y == 2 and #view.frustum == 6)
    )lua"),
              std::nullopt);
    // Kind 1 is orthographic, and the second number is now the view height, 12. The angle fields
    // must disappear instead of keeping values from the perspective view above.
    set_camera_projection({1, 12});
    EXPECT_EQ(run(R"lua(
        local view = __camera.viewData()
        assert(view.projection == "orthographic" and view.orthoHeight == 12)
        assert(view.fovY == nil and view.tanHalfFovY == nil)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
