#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gui/context.hpp"
#include "gui/style.hpp"

namespace gui {
namespace {

RawInput at_time(double t, std::vector<Event> events = {}) {
    RawInput in;
    in.time = t;
    in.screen_rect = Rect{0, 0, 800, 600};
    in.events = std::move(events);
    return in;
}

TEST(GuiIds, SaltingDependsOnEveryPartAndItsOrder) {
    Id w = Id::from("button");
    EXPECT_EQ(w, Id::from("button"));
    EXPECT_NE(w, Id::from("button2"));
    EXPECT_NE(w.with("__vui_trans").with("background"), w.with("background").with("__vui_trans"));
    EXPECT_NE(w.with("a").with("bc"), w.with("ab").with("c"));  // salt lengths count
    EXPECT_NE(w.with(uint64_t{1}), w.with(uint64_t{2}));
    EXPECT_NE(Id::from(""), Id{});
    // Ids name memory that a copied context or a saved layout reads back: the hash is fixed.
    EXPECT_EQ(Id::from("button").value, Id::from("button").value);
    EXPECT_EQ(Id::from("x").with("y").value, Id::from("x").with("y").value);
}

struct Transition {
    float from = 0, to = 0;
    bool operator==(const Transition&) const = default;
};

TEST(GuiMemory, TypedEntriesUnderOneIdAreIndependent) {
    Memory m;
    Id id = Id::from("w");
    m.insert_temp<float>(id, 2.5f);
    m.insert_temp<Transition>(id, {1, 2});
    ASSERT_NE(m.get_temp<float>(id), nullptr);
    EXPECT_EQ(*m.get_temp<float>(id), 2.5f);
    EXPECT_EQ(*m.get_temp<Transition>(id), (Transition{1, 2}));
    EXPECT_EQ(m.get_temp<int>(id), nullptr);
    EXPECT_EQ(m.get_temp<float>(id.with("other")), nullptr);

    int made = 0;
    auto make = [&] {
        ++made;
        return std::string("first");
    };
    std::string& s = m.get_temp_or_insert_with<std::string>(id, make);
    s += "!";
    EXPECT_EQ(m.get_temp_or_insert_with<std::string>(id, make), "first!");
    EXPECT_EQ(made, 1);
    // Entries live behind their own allocation: growing the table does not move them.
    for (int i = 0; i < 1000; ++i)
        m.insert_temp<int>(Id::from(uint64_t(i)), i);
    EXPECT_EQ(&s, m.get_temp<std::string>(id));

    EXPECT_TRUE(m.remove_temp<float>(id));
    EXPECT_FALSE(m.remove_temp<float>(id));
    EXPECT_NE(m.get_temp<Transition>(id), nullptr);
}

TEST(GuiMemory, CopyBetweenContextsReplacesSameKeysAndKeepsOthers) {
    Context main, target;
    Id shared = Id::from("shared"), own = Id::from("own");
    main.memory().insert_temp<int>(shared, 1);
    target.memory().insert_temp<int>(shared, 9);
    target.memory().insert_temp<int>(own, 5);
    target.copy_memory_from(main);
    EXPECT_EQ(*target.memory().get_temp<int>(shared), 1);
    EXPECT_EQ(*target.memory().get_temp<int>(own), 5);
    // A deep copy: later changes in one context do not show in the other.
    *main.memory().get_temp<int>(shared) = 2;
    EXPECT_EQ(*target.memory().get_temp<int>(shared), 1);
}

TEST(GuiAnimation, AnimateBoolFollowsTheFixedClock) {
    Context ctx;
    Id id = Id::from("fold");
    struct Step {
        double time;
        bool value;
        float expected;
        bool wants_frame;
    };
    // Style animation time is 1/12 s; the first sight does not animate.
    const Step steps[] = {
        {0.0, false, 0.0f, false},          {1.0, true, 0.0f, true},
        {1.0 + 1.0 / 24, true, 0.5f, true}, {1.0 + 1.0 / 12, true, 1.0f, false},
        {5.0, true, 1.0f, false},
    };
    for (const Step& s : steps) {
        ctx.begin_pass(at_time(s.time));
        EXPECT_NEAR(ctx.animate_bool(id, s.value), s.expected, 1e-4) << "t=" << s.time;
        PassOutput out = ctx.end_pass();
        EXPECT_EQ(out.repaint_after == 0, s.wants_frame) << "t=" << s.time;
    }
}

TEST(GuiAnimation, NewTargetStartsFromTheCurrentValue) {
    Context ctx;
    Id id = Id::from("x");
    auto at = [&](double t, float target, float seconds) {
        ctx.begin_pass(at_time(t));
        float v = ctx.animate_value_with_time(id, target, seconds);
        (void)ctx.end_pass();
        return v;
    };
    EXPECT_FLOAT_EQ(at(0, 10, 1), 10);
    EXPECT_FLOAT_EQ(at(1, 20, 1), 10);
    EXPECT_FLOAT_EQ(at(1.5, 20, 1), 15);
    EXPECT_FLOAT_EQ(at(1.5, 0, 1), 15);  // turned back half-way: from 15, not from 20
    EXPECT_FLOAT_EQ(at(2.0, 0, 1), 7.5f);
    // Script numbers: NaN targets keep the target, bad times are instant.
    EXPECT_FLOAT_EQ(at(3.0, std::nanf(""), 1), 0);
    EXPECT_FLOAT_EQ(at(3.0, 4, -1), 4);
    EXPECT_FLOAT_EQ(at(3.0, 8, std::nanf("")), 8);
    EXPECT_FLOAT_EQ(at(3.0, 9, std::numeric_limits<float>::infinity()), 8);  // capped, not stuck
}

TEST(GuiPasses, DiscardRunsAnotherPassWithoutTheEvents) {
    Context ctx;
    ctx.set_max_passes(3);
    std::vector<size_t> events_seen;
    std::vector<double> times;
    RawInput in = at_time(7, {event::PointerButtonEvent{{5, 5}, PointerButton::Primary, true, {}}});
    PassOutput out = ctx.run(in, [&](Context& c) {
        events_seen.push_back(c.input().raw.events.size());
        times.push_back(c.time());
        if (c.needs_sizing_pass(Id::from("window"))) {
            EXPECT_TRUE(c.will_discard());
        }
    });
    EXPECT_EQ(out.passes, 2);
    EXPECT_EQ(events_seen, (std::vector<size_t>{1, 0}));
    EXPECT_EQ(times, (std::vector<double>{7, 7}));
    EXPECT_FALSE(out.discard_requested);
    ASSERT_EQ(out.discard_reasons.size(), 1u);

    // The button pressed in the first pass is still held in the second and in the next frame.
    EXPECT_TRUE(ctx.input().pointer_down(PointerButton::Primary));

    // A body that always discards stops at the pass limit.
    int passes = 0;
    out = ctx.run(at_time(8), [&](Context& c) {
        ++passes;
        c.request_discard("always");
    });
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(out.passes, 3);
    EXPECT_EQ(out.repaint_after, 0);

    ctx.forget_size(Id::from("window"));
    out = ctx.run(at_time(9), [&](Context& c) { (void)c.needs_sizing_pass(Id::from("window")); });
    EXPECT_EQ(out.passes, 2);
}

TEST(GuiPasses, PassLimitsAndScaleAreClamped) {
    Context ctx;
    struct Case {
        float ppp;
        float expected;
    };
    const Case cases[] = {{0, 1},
                          {-3, 1},
                          {1.5f, 1.5f},
                          {8, 8},
                          {20, 8},
                          {std::numeric_limits<float>::infinity(), 8},
                          {std::nanf(""), 8}};
    for (const Case& c : cases) {
        ctx.set_pixels_per_point(c.ppp);
        EXPECT_EQ(ctx.pixels_per_point(), c.expected) << c.ppp;
    }
    // Inside a pass the scale changes for the next pass only: shapes of one pass share one scale.
    ctx.begin_pass(at_time(0));
    ctx.set_pixels_per_point(2);
    EXPECT_EQ(ctx.pixels_per_point(), 8);
    EXPECT_EQ(ctx.end_pass().pixels_per_point, 8);
    ctx.begin_pass(at_time(0));
    EXPECT_EQ(ctx.pixels_per_point(), 2);
    (void)ctx.end_pass();

    for (int n : {-5, 0, 1, 8, 9, 1 << 30}) {
        ctx.set_max_passes(n);
        EXPECT_GE(ctx.max_passes(), 1);
        EXPECT_LE(ctx.max_passes(), 8);
    }
}

TEST(GuiInput, EventsKeepTheirOrderAndCount) {
    Context ctx;
    using namespace event;
    auto press = [](Vec2 p, bool down) {
        return PointerButtonEvent{p, PointerButton::Primary, down, {}};
    };
    auto key = [](Key k, bool down, bool repeat = false) {
        return KeyEvent{k, {}, down, repeat, {}};
    };
    ctx.begin_pass(
        at_time(0, {PointerMoved{{10, 10}}, press({10, 10}, true), press({10, 10}, false),
                    press({12, 10}, true), press({12, 10}, false), key(Key::Enter, true),
                    key(Key::Enter, true, true), key(Key::Enter, false),
                    MouseWheel{WheelUnit::Line, {0, -2}, {}},
                    MouseWheel{WheelUnit::Point, {3, 0}, {}}, Zoom{2}, Zoom{-1}}));
    const InputState& in = ctx.input();
    EXPECT_EQ(in.presses[0], 2);  // two clicks in one frame stay two
    EXPECT_EQ(in.releases[0], 2);
    EXPECT_FALSE(in.pointer_down(PointerButton::Primary));
    ASSERT_TRUE(in.press_origin);  // kept for the pass of the release
    EXPECT_EQ(*in.press_origin, (Vec2{12, 10}));
    EXPECT_EQ(in.key_presses(Key::Enter), 2);
    EXPECT_EQ(in.key_presses(Key::Escape), 0);
    EXPECT_EQ(in.scroll_delta, (Vec2{3, -32}));
    EXPECT_EQ(in.zoom_factor, 2);
    EXPECT_EQ(in.raw.events.size(), 12u);
    (void)ctx.end_pass();

    // Hostile numbers from injections: NaN and huge positions are made finite.
    float nan = std::nanf(""), huge = 1e30f;
    ctx.begin_pass(
        at_time(1, {PointerMoved{{nan, huge}}, MouseWheel{WheelUnit::Page, {nan, huge}, {}}}));
    ASSERT_TRUE(ctx.input().pointer_pos);
    EXPECT_TRUE(std::isfinite(ctx.input().pointer_pos->x));
    EXPECT_TRUE(std::isfinite(ctx.input().pointer_pos->y));
    EXPECT_TRUE(std::isfinite(ctx.input().scroll_delta.y));
    EXPECT_FALSE(ctx.input().press_origin);
    (void)ctx.end_pass();

    ctx.begin_pass(at_time(2, {PointerGone{}}));
    EXPECT_FALSE(ctx.input().pointer_pos);
    (void)ctx.end_pass();
    // No time given: the clock stays where it was.
    RawInput no_time;
    ctx.begin_pass(no_time);
    EXPECT_EQ(ctx.time(), 2);
    EXPECT_EQ(ctx.input().screen_rect, (Rect{0, 0, 800, 600}));
    (void)ctx.end_pass();
}

TEST(GuiContexts, EachHasItsOwnStyleAndMemoryAndSharesFontsByReference) {
    auto style = std::make_shared<Style>();
    style->animation_time = 1;
    Context main(style), target;
    EXPECT_EQ(main.style().animation_time, 1);
    EXPECT_NE(target.style().animation_time, 1);
    main.memory().insert_temp<int>(Id::from("a"), 1);
    EXPECT_EQ(target.memory().get_temp<int>(Id::from("a")), nullptr);
    std::shared_ptr<Fonts> fonts;  // the font set itself is tested with the text layout
    main.set_fonts(fonts);
    target.set_fonts(main.fonts());
    EXPECT_EQ(main.fonts(), target.fonts());
    target.set_style(nullptr);  // a missing style falls back to the default one
    EXPECT_EQ(target.style().animation_time, 1.0f / 12.0f);
}

}  // namespace
}  // namespace gui
