// Input injection: the per-frame state, the frame's events and what the GUI receives.

#include "vorn_engine/input.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/script_ui.hpp"

#include <vorn_scripting/simulated_input.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using Frame = input::InputEvent;

// Feeds mouse, key, text, touch and simulated events into a world and compares what comes out in
// three places: the polled state in InputResource, the list of the frame's events, and the queue
// in UIResource that the GUI reads. The fixture gives each test a fresh world with a UIResource,
// and the tests check results before calling update_frame, because the end of a frame clears
// events and the pressed and released marks while held state stays. The last three tests need no
// world and check slot choice, key names and pointer scaling directly.
class InputInjection : public ::testing::Test {
  protected:
    // A test may call this again to start over with a new world. References taken from input() or
    // ui() before that point into the old world and must not be kept.
    void SetUp() override {
        world_ = EcsWorld::create();
        world_->insert_resource(UIResource{});
    }
    InputResource& input() { return *world_->resource<InputResource>(); }
    UIResource& ui() { return *world_->resource<UIResource>(); }
    // Lists the event kinds in the order they arrived, so that a test can compare the sequence in
    // one step.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : input().frame_events)
            out.push_back(input::kind_name(e));
        return out;
    }
    std::unique_ptr<EcsWorld> world_;
};

// Buttons 1 and 2 swap places between the window's numbering and the world's, and button 0 stays.
// Window button 3 still moves the cursor to (10, 20) but presses nothing and adds no event.
TEST_F(InputInjection, WindowButtonsMapToTheWorldsNumbering) {
    struct Case {
        std::uint32_t window;
        int world;  // -1: no button changes
    };
    const Case cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, -1}};
    for (const Case& c : cases) {
        // Each case needs a new world, since a button held from the case before would fail the
        // check that exactly one is down.
        SetUp();
        inject_mouse_button_down(*world_, c.window, 10, 20);
        EXPECT_EQ(input().mouse_position, (std::array<float, 2>{10, 20})) << c.window;
        // With -1 as the expected button the comparison is false for each index, so the loop then
        // asserts that no button is down.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(input().mouse_buttons[i], i == c.world) << c.window;
            EXPECT_EQ(input().mouse_pressed[i], i == c.world) << c.window;
        }
        EXPECT_EQ(input().frame_events.size(), c.world < 0 ? 0u : 1u);
        // The GUI gets the window numbering and ignores buttons above 2.
        if (c.window <= 2) {
            ASSERT_EQ(ui().input_queue.size(), 1u);
            EXPECT_EQ(ui().input_queue[0].button, c.window);
        } else {
            EXPECT_TRUE(ui().input_queue.empty());
        }
    }
}

// Both marks must survive a click that starts and ends between two frames. The held flag is
// already false by then, so code that polls it alone would miss the click.
TEST_F(InputInjection, PressAndReleaseInOneFrame) {
    inject_mouse_button_down(*world_, 0, 1, 1);
    inject_mouse_button_up(*world_, 0, 2, 2);
    EXPECT_TRUE(input().mouse_pressed[0]);
    EXPECT_TRUE(input().mouse_released[0]);
    EXPECT_FALSE(input().mouse_buttons[0]);
    update_frame(*world_, 0);
    EXPECT_FALSE(input().mouse_pressed[0]);
    EXPECT_FALSE(input().mouse_released[0]);
}

// The held set, the pressed and released sets, the event list and the GUI queue follow different
// rules. A repeat or a release of a key that was not held still makes an event, but it does not
// mark the key as pressed or released.
TEST_F(InputInjection, KeysTrackHeldPressedReleasedAndEmulation) {
    // This sets up a key held by emulation, which is in both sets at once.
    input().keys_emulated.insert("KeyW");
    input().keys.insert("KeyW");
    inject_key_event(*world_, "KeyW", false, false, false, false);
    EXPECT_TRUE(input().keys_emulated.empty());        // a real press takes the key over
    EXPECT_FALSE(input().keys_pressed.count("KeyW"));  // it was already held

    inject_key_event(*world_, "KeyA", true, false, false, false);
    inject_key_event(*world_, "KeyA", true, false, false, true);
    inject_key_up(*world_, "KeyQ", false, false, false);  // never held
    EXPECT_EQ(input().keys_pressed, (std::set<std::string>{"KeyA"}));
    EXPECT_TRUE(input().keys_released.empty());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"key.down", "key.down", "key.down", "key.up"}));
    // Index 2 is the second KeyA event, after KeyW and the first KeyA. Its repeat flag comes from
    // the last argument.
    EXPECT_TRUE(std::get<Frame::KeyDown>(input().frame_events[2].event).repeat);
    EXPECT_EQ(ui().input_queue.back().key, "Q");
    // KeyA came with a modifier flag set and KeyQ with none, so the GUI modifiers follow the
    // latest event.
    EXPECT_TRUE(ui().modifiers == GuiModifiers{});

    inject_key_up(*world_, "KeyA", false, false, false);
    EXPECT_EQ(input().keys_released, (std::set<std::string>{"KeyA"}));
    update_frame(*world_, 0);
    EXPECT_TRUE(input().keys_pressed.empty());
    EXPECT_TRUE(input().keys_released.empty());
    // KeyA is gone after its release, while KeyW stays held across the end of the frame.
    EXPECT_EQ(input().keys, (std::set<std::string>{"KeyW"}));
}

// The two axes of the wheel and the cursor step are kept differently. From (10, 10) to (13, 14)
// the delta is (3, 4), not the sum of both moves. Two wheel steps of -2 add up to -4, while the
// horizontal 3 is read from the event.
TEST_F(InputInjection, CursorDeltaIsTheLastStepAndWheelSumsVertically) {
    inject_mouse_move(*world_, 10, 10);
    inject_mouse_move(*world_, 13, 14);
    EXPECT_EQ(input().mouse_delta, (std::array<float, 2>{3, 4}));
    auto move = std::get<Frame::MouseMove>(input().frame_events[1].event);
    EXPECT_EQ(move.dx, 3);
    inject_mouse_wheel(*world_, 3, -2);
    inject_mouse_wheel(*world_, 3, -2);
    EXPECT_EQ(input().scroll_delta, -4);
    EXPECT_EQ(std::get<Frame::MouseWheel>(input().frame_events[2].event).dx, 3);
}

// Newline and tab pass the filter, while the bell, escape and delete characters are dropped.
// U+0085 and U+00A0 share the lead byte C2, so the filter has to judge whole UTF-8 characters and
// not single bytes.
TEST_F(InputInjection, TextReachesTheGuiWithoutControlCharacters) {
    struct Case {
        std::string text, for_ui;
    };
    // The literal is split after \x07 because b is a hex digit, and the compiler would otherwise
    // read it as part of the escape.
    const Case cases[] = {
        {"a\x07"
         "b\n",
         "ab\n"},
        {"tab\there", "tab\there"},
        {"\x1b\x7f", ""},
        {"x\xc2\x85y\xc2\xa0", "xy\xc2\xa0"},  // U+0085 dropped, U+00A0 kept
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_for_ui(c.text), c.for_ui);

    // The frame's event keeps the text as it was typed, and the filter applies to the GUI's copy.
    inject_text(*world_,
                "a\x07"
                "b\n");
    EXPECT_EQ(std::get<Frame::Text>(input().frame_events[0].event).text,
              "a\x07"
              "b\n");
    ASSERT_EQ(ui().input_queue.size(), 1u);
    EXPECT_EQ(ui().input_queue[0].text, "ab\n");

    ui().input_queue.clear();
    ui().has_new_input = false;
    // Text that is filtered down to nothing adds no queue entry, but it still marks the GUI as
    // having new input.
    inject_text(*world_, "\x1b");
    EXPECT_TRUE(ui().input_queue.empty());
    EXPECT_TRUE(ui().has_new_input);
}

// The first touch also drives mouse button 0, pressing it at the start and releasing it at the
// end. Touch 8 begins while the record of touch 7 is still there, so it gets slot 1 and leaves the
// mouse alone.
TEST_F(InputInjection, TouchSlotsAndThePrimaryTouchMouse) {
    inject_touch_start(*world_, 7, 5, 5, 1);
    EXPECT_TRUE(input().mouse_buttons[0]);
    EXPECT_TRUE(input().touch_capable);
    inject_touch_end(*world_, 7);
    EXPECT_FALSE(input().mouse_buttons[0]);

    // The ended slot-0 touch still holds its slot until the frame ends.
    inject_touch_start(*world_, 8, 1, 1, 1);
    EXPECT_EQ(input().touch(8)->slot, 1u);
    EXPECT_FALSE(input().mouse_buttons[0]);
    // Reusing the ended touch's id replaces its record and takes slot 0.
    inject_touch_start(*world_, 7, 2, 2, 1);
    EXPECT_EQ(input().touch(7)->slot, 0u);
    EXPECT_EQ(input().touch(7)->phase, TouchPhase::Began);

    // The end of the frame turns touch 7 from Began to Stationary. Touch 8 keeps slot 1, and its
    // move from x 1 to x 4 gives a dx of 3.
    update_frame(*world_, 0);
    inject_touch_move(*world_, 8, 4, 5, 1);
    EXPECT_EQ(input().touch(8)->phase, TouchPhase::Moved);
    EXPECT_EQ(input().touch(8)->dx, 3);
    EXPECT_EQ(input().touch(8)->slot, 1u);
    EXPECT_EQ(input().touch(7)->phase, TouchPhase::Stationary);

    // Unknown ids do nothing at all.
    std::size_t before = input().frame_events.size();
    inject_touch_move(*world_, 99, 0, 0, 0);
    inject_touch_end(*world_, 99);
    inject_touch_cancel(*world_, 99);
    EXPECT_EQ(input().frame_events.size(), before);
}

// Queued device events take the same path as real ones and leave events behind. Emulation changes
// just the state that scripts poll. The queue is applied directly instead of through a frame,
// because the end of the frame would clear the events before they could be checked.
TEST_F(InputInjection, SimulatedInputAppliesLikeADeviceAndEmulationOnlyPolls) {
    using Sim = scripting::SimulatedInputEvent;
    using Event = input::InputEvent;
    using input::MouseButton;
    // The queue is shared by the whole process, so entries from an earlier test must go first.
    scripting::clear_simulated_input();
    scripting::queue_simulated_input(Sim{Event{Event::KeyDown{"KeyA"}}});
    scripting::queue_simulated_input(Sim{Event{Event::MouseMove{10, 20}}});
    scripting::queue_simulated_input(Sim{Event{Event::MouseDown{MouseButton::Right}}});
    scripting::queue_simulated_input(Sim{Event{Event::MouseWheel{0, 2}}});
    scripting::queue_simulated_input(Sim{Sim::EmulateKey{"KeyW", true}});
    scripting::queue_simulated_input(Sim{Sim::EmulateMouseDelta{3, 4}});
    scripting::queue_simulated_input(Sim{Sim::EmulateMouseButton{MouseButton::Middle, true}});
    apply_simulated_input(world_->ecs());
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"key.down", "mouse.move", "mouse.down", "mouse.wheel"}))
        << "the emulation floor adds no events";
    EXPECT_TRUE(input().keys.count("KeyA") && input().keys.count("KeyW"));
    EXPECT_EQ(input().keys_emulated, (std::set<std::string>{"KeyW"}));
    // Right is index 1 and Middle is index 2 in the world's numbering.
    EXPECT_TRUE(input().mouse_buttons[1]);
    EXPECT_TRUE(input().mouse_buttons[2] && input().mouse_emulated[2]);
    // The press at the cursor made the last step zero; the floor's delta adds to it.
    EXPECT_EQ(input().mouse_delta, (std::array<float, 2>{3, 4}));
    // The emulated delta of (3, 4) does not move the cursor, which stays where the queued move put
    // it.
    EXPECT_EQ(input().mouse_position, (std::array<float, 2>{10, 20}));
    EXPECT_EQ(input().scroll_delta, 2.0f);

    // A real press owns the key: the floor's release no longer lifts it.
    inject_key_event(*world_, "KeyW", false, false, false, false);
    scripting::queue_simulated_input(Sim{Sim::EmulateKey{"KeyW", false}});
    // No real press took over the middle button, so this release does lift it, unlike the one for
    // KeyW.
    scripting::queue_simulated_input(Sim{Sim::EmulateMouseButton{MouseButton::Middle, false}});
    apply_simulated_input(world_->ecs());
    EXPECT_TRUE(input().keys.count("KeyW"));
    EXPECT_FALSE(input().mouse_buttons[2]);
    EXPECT_EQ(scripting::simulated_input_count(false) + scripting::simulated_input_count(true), 0u);
}

// The used slots may be unsorted or repeated: {2, 0, 0} must give 1, and {0, 2} fills the gap at 1
// before going on to 3.
TEST(TouchSlots, SmallestFreeSlotIsTaken) {
    const std::pair<std::vector<std::uint64_t>, std::uint64_t> cases[] = {
        {{}, 0}, {{0, 2}, 1}, {{0, 1, 2}, 3}, {{1}, 0}, {{2, 0, 0}, 1}};
    for (const auto& [used, expected] : cases) {
        InputResource input;
        // The ids start at 100 so that the new touch with id 1 cannot match an existing record and
        // replace it.
        std::uint64_t id = 100;
        for (std::uint64_t slot : used)
            input.touches.push_back({id++, slot});
        EXPECT_EQ(input.begin_touch(1, 0, 0, 0), expected);
    }
}

// A null key means that the GUI has no name for the code. Single letters are accepted in either
// case and come out in upper case, but longer codes must match exactly, so "Space" works while
// "space" and "Keya" do not.
TEST(GuiKeys, WindowCodesToGuiKeys) {
    const std::pair<const char*, const char*> cases[] = {{"KeyA", "A"},
                                                         {"z", "Z"},
                                                         {"Q", "Q"},
                                                         {"Digit7", "7"},
                                                         {"5", "5"},
                                                         {"Enter", "Enter"},
                                                         {"F12", "F12"},
                                                         {"ArrowUp", "ArrowUp"},
                                                         {" ", "Space"},
                                                         {"Space", "Space"},
                                                         {"space", nullptr},
                                                         {"BracketLeft", "BracketLeft"},
                                                         {"Backslash", "Backslash"},
                                                         {"BracketRight", "BracketRight"},
                                                         {"ShiftLeft", nullptr},
                                                         {"Keya", nullptr},
                                                         {"F13", nullptr},
                                                         {"", nullptr}};
    for (const auto& [code, key] : cases) {
        auto name = gui_key_name(code);
        if (key == nullptr)
            EXPECT_FALSE(name.has_value()) << code;
        else
            EXPECT_EQ(name, std::string(key)) << code;
    }
}

// Pixels are divided by pixels_per_point, so 10 pixels at a scale of 2 give 5 points. The lower
// bound on the scale keeps a zero from causing a division by zero, and 1 pixel then becomes 1 /
// 0.001 = 1000 points.
TEST(GuiPointer, PixelsBecomePoints) {
    UIResource ui;
    ui.pixels_per_point = 2;
    ui_pointer_move(ui, 10, 20);
    EXPECT_EQ(ui.pointer_x, 5);
    ui.pixels_per_point = 0;  // taken as at least 0.001
    ui_pointer_move(ui, 1, 1);
    // The comparison allows for rounding because 0.001 has no exact float value.
    EXPECT_FLOAT_EQ(ui.pointer_x, 1000);
}

}  // namespace
}  // namespace vorn::engine
