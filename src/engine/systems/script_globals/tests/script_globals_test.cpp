/*
 * Checks what scripts and the C++ accessors read after the publisher has run. Most cases use a
 * fixture that owns a small world and a VM: a test fills resources, publishes, and then runs Luau
 * code whose asserts look at the result. The mouse gate is tested as a plain function, one case
 * drives a full engine frame, and one compares the two clocks the system relies on. The scripting
 * cells live outside the fixture's world, so each test that publishes has to leave them cleared
 * for the next.
 */
#include "vorn_engine/script_globals.hpp"

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/world_args.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_args.hpp"

#include <ecs/world.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace vorn::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string kLabel = "system.schedule.post_logic.publish_script_globals";

// A world with input and a VM with every global, so each case checks what a script reads.
class PublishScriptGlobals : public ::testing::Test {
  protected:
    // The ASSERT checks leave SetUp at the first failure, so the VM is not dereferenced when it
    // could not be created.
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = scripting::register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        // Present by default because input() needs it; the case about a world without input
        // removes it again.
        world.insert_resource(InputResource{});
    }
    // Destroying the world does not reset the cells, so without these calls a test could read
    // values published by the one before. The scheduler and module entries are dropped here while
    // the VM still exists: fixture members are destroyed only after TearDown.
    void TearDown() override {
        scripting::clear_input_mirrors();
        scripting::clear_camera_mirrors();
        scripting::set_script_view_state({});
        scripting::clear_world_args();
        scripting::reset_task_scheduler(vm->main_state());
        scripting::forget_task_scheduler(vm->main_state());
        scripting::forget_installed_binding_modules(vm->main_state());
    }
    // Dereferences without a check, so it may be called only while the world holds an
    // InputResource.
    InputResource& input() { return *world.resource_mut<InputResource>(); }
    void publish() { publish_script_globals(world, kLabel); }
    // Compiles, loads and calls the code, and returns the error text of the first stage that
    // fails, or nullopt when all succeed. Comparing the result with std::nullopt makes a failed
    // Luau assert show up, with its traceback, in the test's message. Calls in one test share the
    // VM, so a global set by one is visible to the next.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=test", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    void install_renderer(Renderer renderer) {
        world.insert_resource(RendererResource{std::make_shared<Renderer>(std::move(renderer))});
    }
    ecs::World world;
    // Empty until SetUp creates it, because creation can fail and ASSERT macros cannot be used in
    // a constructor.
    std::optional<luau::LuauVm> vm;
};

// An empty viewport here stands for a null pointer, which is a different case from a GameViewport
// whose rect is not set. When inside is false the position is not looked at, and everything must
// be zero.
struct GateCase {
    const char* name;
    std::optional<GameViewport> viewport;
    std::array<float, 2> cursor;
    bool inside;
    std::array<float, 2> position;  // as published when inside
};

TEST(GateMouse, ViewportDecidesWhatTheMouseReports) {
    const GameViewport unset{};
    const GameViewport rect{std::array<float, 4>{100, 50, 300, 250}};
    // The rect spans x from 100 to 300 and y from 50 to 250. The max edge (300, 250) still counts
    // as inside and gives (200, 200), while one step past it, y = 251, is outside.
    const GateCase cases[] = {
        {"no viewport: absolute", std::nullopt, {120, 60}, true, {120, 60}},
        {"viewport unset: absolute", unset, {20, 30}, true, {20, 30}},
        {"inside: relative to the viewport", rect, {150, 100}, true, {50, 50}},
        {"on the min edge: inside at zero", rect, {100, 50}, true, {0, 0}},
        {"on the max edge: inside", rect, {300, 250}, true, {200, 200}},
        {"left of it: outside", rect, {99.5f, 100}, false, {}},
        {"below it: outside", rect, {150, 251}, false, {}},
        {"NaN x: outside", rect, {kNaN, 100}, false, {}},
        {"NaN y: outside", rect, {150, kNaN}, false, {}},
    };
    for (const auto& c : cases) {
        InputResource input;
        input.mouse_position = c.cursor;
        // All the other fields get non-zero values, so a zeroed mouse cannot be mistaken for one
        // passed through. The three button patterns differ from each other, so mixed-up arrays
        // would fail as well.
        input.mouse_delta = {3, -4};
        input.mouse_buttons = {true, false, true};
        input.mouse_pressed = {true, false, false};
        input.mouse_released = {false, true, false};
        input.scroll_delta = 2.5f;
        // The address points into the case itself, which outlives the call.
        const GatedMouse mouse = gate_mouse(input, c.viewport ? &*c.viewport : nullptr);
        if (c.inside) {
            EXPECT_EQ(mouse.position, c.position) << c.name;
            EXPECT_EQ(mouse.delta, input.mouse_delta) << c.name;
            EXPECT_EQ(mouse.buttons, input.mouse_buttons) << c.name;
            EXPECT_EQ(mouse.pressed, input.mouse_pressed) << c.name;
            EXPECT_EQ(mouse.released, input.mouse_released) << c.name;
            EXPECT_EQ(mouse.scroll, 2.5f) << c.name;
        } else {
            const GatedMouse zero{};
            EXPECT_EQ(mouse.position, zero.position) << c.name;
            EXPECT_EQ(mouse.delta, zero.delta) << c.name;
            EXPECT_EQ(mouse.buttons, zero.buttons) << c.name;
            EXPECT_EQ(mouse.pressed, zero.pressed) << c.name;
            EXPECT_EQ(mouse.released, zero.released) << c.name;
            EXPECT_EQ(mouse.scroll, 0.0f) << c.name;
        }
    }
}

// Calls no publish(), so it reads the cells in their cleared state. Events are an empty table even
// then, but the snapshot is nil, so a script has to check it before indexing.
TEST_F(PublishScriptGlobals, NothingPublishedReadsNilSnapshotAndEmptyEvents) {
    EXPECT_EQ(run(R"lua(
        assert(input.snapshot() == nil)
        local events = input.events()
        assert(type(events) == "table" and #events == 0)
        assert(input.frameId() == 0)
        assert(input.isDown("Space") == false)
    )lua"),
              std::nullopt);
}

TEST_F(PublishScriptGlobals, OutsideTheViewportTheMouseIsWithheldButKeysAndEventsAreNot) {
    world.insert_resource(GameViewport{std::array<float, 4>{0, 0, 100, 100}});
    input().press_key("KeyW");
    // The rect ends at 100 on both axes, so (400, 300) is outside it. The move event below carries
    // the same coordinates and must reach the script unchanged.
    input().mouse_position = {400, 300};
    input().mouse_delta = {5, 6};
    input().mouse_buttons = {true, false, false};
    input().scroll_delta = 3;
    input().frame_events.push_back({input::InputEvent::MouseMove{400, 300, 5, 6}});
    publish();
    EXPECT_EQ(run(R"lua(
        local s = input.snapshot()
        assert(s.mouse_buttons[1] == false and s.mouse_buttons[2] == false and s.mouse_buttons[3] == false)
        assert(s.mouse_position[1] == 0 and s.mouse_position[2] == 0)
        assert(s.mouse_delta[1] == 0 and s.mouse_delta[2] == 0)
        assert(s.scroll_delta == 0)
        assert(#s.keys == 1 and s.keys[1] == "KeyW")
        assert(input.isDown("KeyW"))
        local e = input.events()[1]
        assert(e.kind == "mouse.move" and e.x == 400 and e.y == 300 and e.dx == 5 and e.dy == 6)
    )lua"),
              std::nullopt);
}

TEST_F(PublishScriptGlobals, InsideTheViewportThePositionIsRelativeAndEventsStayRaw) {
    world.insert_resource(GameViewport{std::array<float, 4>{10, 20, 110, 120}});
    // x lies on the min edge, 10 - 10 = 0, and y gives 70 - 20 = 50. The pressed button in the
    // asserts shows that the 0 comes from the subtraction and not from a zeroed mouse.
    input().mouse_position = {10, 70};
    input().mouse_buttons = {false, true, false};
    input().frame_events.push_back(
        {input::InputEvent::MouseDown{input::MouseButton::Right, 10, 70}});
    publish();
    EXPECT_EQ(run(R"lua(
        local s = input.snapshot()
        assert(s.mouse_position[1] == 0 and s.mouse_position[2] == 50)
        assert(s.mouse_buttons[2] == true)
        local e = input.events()[1]
        assert(e.kind == "mouse.down" and e.button == "right" and e.x == 10 and e.y == 70)
    )lua"),
              std::nullopt);
}

TEST_F(PublishScriptGlobals, SnapshotCarriesEveryFieldAndNonFiniteNumbersReadNil) {
    input().press_key("Space");
    input().keys_emulated.insert("Space");
    // The key is already in the set after press_key, so this second insert adds nothing and the
    // script still counts one key.
    input().keys.insert("Space");
    input().keys_released.insert("KeyA");
    input().scroll_delta = kInf;
    input().pointer_locked = true;
    input().ui_focused = true;
    // Only x is NaN. The asserts expect x to read nil while y, pressure and id of the same touch
    // arrive intact, so one bad number does not drop the whole table.
    input().begin_touch(7, kNaN, 40, 0.5f);
    publish();
    EXPECT_EQ(run(R"lua(
        local s = input.snapshot()
        assert(#s.keys == 1 and s.keys[1] == "Space")
        assert(#s.keys_emulated == 1 and s.keys_emulated[1] == "Space")
        assert(#s.keys_pressed == 1 and s.keys_pressed[1] == "Space")
        assert(#s.keys_released == 1 and s.keys_released[1] == "KeyA")
        assert(s.scroll_delta == nil, "an infinite scroll reads nil")
        assert(s.pointer_locked == true and s.ui_focused == true and s.touch_capable == true)
        local t = s.touches[1]
        assert(t.id == 7 and t.slot == 0 and t.x == nil and t.y == 40 and t.pressure == 0.5)
        assert(t.phase == "began")
    )lua"),
              std::nullopt);
}

// Pushes one event of each kind except the mouse move, which the test with the cursor outside the
// viewport covers. The asserts index by position, so they also fix the order: the first event
// pushed is e[1].
TEST_F(PublishScriptGlobals, EveryEventKindBecomesItsTable) {
    auto& events = input().frame_events;
    events.push_back({input::InputEvent::KeyDown{"KeyD", true}});
    events.push_back({input::InputEvent::KeyUp{"KeyD"}});
    events.push_back({input::InputEvent::MouseDown{input::MouseButton::Middle, 1, 2}});
    events.push_back({input::InputEvent::MouseUp{input::MouseButton::Left, 3, 4}});
    events.push_back({input::InputEvent::MouseWheel{0, kNaN}});
    events.push_back({input::InputEvent::Text{"hé"}});
    events.push_back({input::InputEvent::TouchDown{9, 5, 6, 1}});
    events.push_back({input::InputEvent::TouchMove{9, 7, 8, 2, 2, 0.25f}});
    events.push_back({input::InputEvent::TouchUp{9, 7, 8}});
    events.push_back({input::InputEvent::TouchCancel{10}});
    publish();
    // repeat is a Luau keyword, so that field must be read with brackets. Two nils here have
    // different causes: e[5].dy was NaN, while e[10].x is a field a cancel never has.
    EXPECT_EQ(run(R"lua(
        local e = input.events()
        assert(#e == 10)
        assert(e[1].kind == "key.down" and e[1].code == "KeyD" and e[1]["repeat"] == true)
        assert(e[2].kind == "key.up" and e[2].code == "KeyD")
        assert(e[3].kind == "mouse.down" and e[3].button == "middle" and e[3].x == 1 and e[3].y == 2)
        assert(e[4].kind == "mouse.up" and e[4].button == "left" and e[4].x == 3)
        assert(e[5].kind == "mouse.wheel" and e[5].dx == 0 and e[5].dy == nil)
        assert(e[6].kind == "text" and e[6].text == "hé")
        assert(e[7].kind == "touch.down" and e[7].id == 9 and e[7].pressure == 1)
        assert(e[8].kind == "touch.move" and e[8].dx == 2 and e[8].pressure == 0.25)
        assert(e[9].kind == "touch.up" and e[9].x == 7 and e[9].y == 8)
        assert(e[10].kind == "touch.cancel" and e[10].id == 10 and e[10].x == nil)
    )lua"),
              std::nullopt);
}

// end_frame empties the frame's events, and the second publish must overwrite the cell. If it
// skipped an empty list, scripts would handle the text "a" a second time.
TEST_F(PublishScriptGlobals, AQuietFrameReplacesTheEventsWithAnEmptyArray) {
    input().frame_events.push_back({input::InputEvent::Text{"a"}});
    publish();
    input().end_frame();
    publish();
    EXPECT_EQ(run(R"lua(
        local e = input.events()
        assert(type(e) == "table" and #e == 0)
    )lua"),
              std::nullopt);
}

// The first script stores the id in the global first, and the later one compares against it.
// end_frame is what advances the id; publishing alone leaves it as it is.
TEST_F(PublishScriptGlobals, FrameIdHoldsForTheFrameAndAdvancesAfterPostRender) {
    publish();
    EXPECT_EQ(run("first = input.frameId(); assert(input.frameId() == first)"), std::nullopt);
    EXPECT_EQ(scripting::published_frame_id(), input().frame_id);
    input().end_frame();
    publish();
    EXPECT_EQ(run("assert(input.frameId() > first)"), std::nullopt);
    EXPECT_EQ(scripting::published_frame_id(), input().frame_id);
}

TEST_F(PublishScriptGlobals, ALiftedTouchIsPublishedOnceAsEnded) {
    input().begin_touch(3, 10, 10, 1);
    // Ending the frame here puts the touch's start and its lift in different frames, so the phase
    // read below comes from the lift alone.
    input().end_frame();
    input().end_touch(3);
    publish();
    EXPECT_EQ(run(R"lua(
        local t = input.snapshot().touches
        assert(#t == 1 and t[1].id == 3 and t[1].phase == "ended")
    )lua"),
              std::nullopt);
    // The ended touch stays in the list until this call removes it, which is why scripts see it
    // for exactly one published frame.
    input().end_frame();
    publish();
    EXPECT_EQ(run("assert(#input.snapshot().touches == 0)"), std::nullopt);
}

// The script changes the tables it was given and then reads again. The second read must still show
// KeyA and no events, so one script cannot alter what another one sees.
TEST_F(PublishScriptGlobals, ReadersGetCopies) {
    input().press_key("KeyA");
    publish();
    EXPECT_EQ(run(R"lua(
        local s = input.snapshot()
        s.keys[1] = "KeyZ"
        table.insert(input.events(), { kind = "forged" })
        assert(input.snapshot().keys[1] == "KeyA")
        assert(#input.events() == 0)
    )lua"),
              std::nullopt);
}

// The cells are filled directly first, so the test can tell a value that was reset from one that
// was never set. The 2 in the matrix differs from an identity matrix and marks it as the one that
// must survive.
TEST_F(PublishScriptGlobals, WithoutARendererTheViewIsEmptyButTheMatrixStays) {
    scripting::set_view_projection({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    scripting::set_camera_position({1, 2, 3});
    scripting::set_camera_projection({0, 45});
    scripting::set_viewport_size(640, 480);
    publish();
    EXPECT_EQ(run(R"lua(
        local size = getViewportSize()
        assert(size.width == 0 and size.height == 0)
    )lua"),
              std::nullopt);
    EXPECT_FALSE(scripting::camera_position());
    // A tag of -1 means no projection is set; 0 and 1 are perspective and orthographic.
    EXPECT_EQ(scripting::camera_projection().tag, -1);
    ASSERT_TRUE(scripting::view_projection());
    EXPECT_EQ((*scripting::view_projection())[0], 2.0f);
}

// Each case gives a renderer state and the size and projection cell expected from it. A fresh
// renderer is installed per case, but the cells are not cleared in between, so each publish must
// overwrite what the last one left.
TEST_F(PublishScriptGlobals, RendererStateReachesTheCells) {
    struct Case {
        const char* name;
        std::optional<std::array<std::uint32_t, 2>> main_viewport;
        std::optional<Renderer::MainCameraProjection> projection;
        std::array<std::uint32_t, 2> size;
        scripting::CameraProjectionCell cell;
    };
    const Case cases[] = {
        {"before the first render: the surface size, no projection",
         std::nullopt,
         std::nullopt,
         {800, 600},
         {-1, 0}},
        {"perspective without a field of view: 60 degrees",
         std::array<std::uint32_t, 2>{320, 200},
         Renderer::MainCameraProjection{false, std::nullopt, 0},
         {320, 200},
         {0, 60}},
        {"perspective with its field of view",
         std::array<std::uint32_t, 2>{320, 200},
         Renderer::MainCameraProjection{false, 75.0f, 0},
         {320, 200},
         {0, 75}},
        {"orthographic: its height",
         std::array<std::uint32_t, 2>{16, 9},
         Renderer::MainCameraProjection{true, std::nullopt, 12.5f},
         {16, 9},
         {1, 12.5f}},
    };
    for (const auto& c : cases) {
        Renderer renderer;
        renderer.target.width = 800;
        renderer.target.height = 600;
        renderer.main_viewport_size = c.main_viewport;
        renderer.main_camera_projection = c.projection;
        // Position and matrix are set only together with a projection, so the first case has no
        // camera at all and its position cell must end up empty.
        if (c.projection) {
            renderer.main_camera_position = std::array<float, 3>{4, 5, 6};
            // The 7 at index 12 is the mark checked below; a plain identity matrix would hold 0
            // there.
            renderer.main_view_projection =
                std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1};
        }
        install_renderer(std::move(renderer));
        publish();
        EXPECT_EQ(scripting::viewport_size(), c.size) << c.name;
        EXPECT_EQ(scripting::camera_projection(), c.cell) << c.name;
        EXPECT_EQ(scripting::camera_position().has_value(), c.projection.has_value()) << c.name;
        if (c.projection) {
            ASSERT_TRUE(scripting::view_projection()) << c.name;
            EXPECT_EQ((*scripting::view_projection())[12], 7.0f) << c.name;
        }
    }
}

TEST_F(PublishScriptGlobals, WorldArgumentsMirrorTheResourceIncludingRemovals) {
    // Written straight into the cell while the world has no WorldArgs, so the publish has to clear
    // it rather than leave it alone.
    scripting::set_world_args({{"stale", "1"}});
    publish();
    EXPECT_EQ(run(R"lua(assert(getWorldArg("stale") == nil))lua"), std::nullopt);

    world.insert_resource(WorldArgs{{{"level", "3"}, {"mode", "race"}}});
    publish();
    EXPECT_EQ(run(R"lua(assert(getWorldArg("level") == "3" and getWorldArg("mode") == "race"))lua"),
              std::nullopt);

    // Erasing from the resource must reach the scripts too. An update that only added or changed
    // entries would leave "mode" at "race".
    world.resource_mut<WorldArgs>()->values.erase("mode");
    publish();
    EXPECT_EQ(run(R"lua(assert(getWorldArg("level") == "3" and getWorldArg("mode") == nil))lua"),
              std::nullopt);
}

TEST_F(PublishScriptGlobals, TheClockIsPublishedForGetTime) {
    // A negative time cannot come from the real clock here, so a reading of zero or more shows
    // that publish() replaced it.
    scripting::publish_script_clock(-1);
    publish();
    EXPECT_GE(scripting::script_clock(), 0.0);
    EXPECT_EQ(run("assert(getTime() >= 0)"), std::nullopt);
}

// The input cells were not written in this test, so the snapshot is still empty, while the launch
// argument shows that the run carried on past the input step.
TEST_F(PublishScriptGlobals, AWorldWithoutInputStillPublishesTheRest) {
    world.remove_resource<InputResource>();
    world.insert_resource(WorldArgs{{{"k", "v"}}});
    publish();
    EXPECT_FALSE(scripting::input_snapshot());
    EXPECT_EQ(scripting::world_arg("k"), "v");
}

// In the engine's frame the publisher runs before post_render clears the frame's input, so a
// key pressed this frame reaches the scripts as pressed.
TEST(PublishScriptGlobalsInTheFrame, TheFramesPressedKeysArePublished) {
    auto world = EcsWorld::create();
    inject_key_event(*world, "KeyK", false, false, false, false);
    // Read before the update, because the frame's end advances the id. The published id must equal
    // this one, and the resource's own id must be larger afterwards.
    const std::uint64_t frame = world->ecs().resource<InputResource>()->frame_id;
    update_frame(*world, 0.1f);
    auto snapshot = scripting::input_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->as_object()->at("keys_pressed"),
              scripting::ScriptValue(scripting::ScriptArray{"KeyK"}));
    EXPECT_EQ(scripting::input_frame_id(), frame);
    EXPECT_GT(world->ecs().resource<InputResource>()->frame_id, frame);
    // This case has no fixture and so no TearDown; it clears the cells itself to keep its key from
    // showing up in later tests.
    scripting::clear_input_mirrors();
    scripting::clear_camera_mirrors();
    scripting::set_script_view_state({});
    scripting::clear_world_args();
}

// The system takes its start time from the script runtime's clock and ends on the profiler's:
// each side's reading lies between two of the other's, whichever of them was read first.
TEST(EngineClock, TheScriptRuntimeAndTheProfilerReadOneClock) {
    using namespace std::chrono_literals;
    // The unqualified calls below are the profiler's clock. The 3 ms pauses keep the readings
    // apart, so clocks with different starting points would break at least one of the comparisons
    // unless they were only a few milliseconds apart.
    const double script_first = luau::engine_clock_ms();
    std::this_thread::sleep_for(3ms);
    const double profiler_first = engine_clock_ms();
    std::this_thread::sleep_for(3ms);
    const double script_then = luau::engine_clock_ms();
    std::this_thread::sleep_for(3ms);
    const double profiler_then = engine_clock_ms();
    EXPECT_LE(script_first, profiler_first);
    EXPECT_LE(profiler_first, script_then);
    EXPECT_LE(script_then, profiler_then);
}

}  // namespace
}  // namespace vorn::engine
