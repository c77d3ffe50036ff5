#pragma once
// Passes of a context with injected events on a fixed clock, with Debian's DejaVu Sans
// (fonts-dejavu-core) as the only face.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/context.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

namespace gui::testing {

inline constexpr const char* dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline event::PointerButtonEvent press(Vec2 p, bool down = true,
                                       PointerButton b = PointerButton::Primary) {
    return {p, b, down, {}};
}

class PassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto fonts = std::make_shared<Fonts>();
        ASSERT_TRUE(fonts->add_face_file("dejavu", dejavu_sans).ok())
            << "fonts-dejavu-core missing";
        fonts->set_family("default", {"dejavu"});
        ctx.set_fonts(fonts);
    }
    // One frame: the clock moves on by 0.1 s.
    PassOutput frame_with(const std::function<void(Context&)>& body,
                          std::vector<Event> events = {}) {
        RawInput in;
        in.time = (time += 0.1);
        in.screen_rect = screen;
        in.events = std::move(events);
        return ctx.run(std::move(in), body);
    }
    // One frame with a region over the whole screen on `layer`.
    PassOutput frame_ui(const std::function<void(Ui&)>& body, std::vector<Event> events = {}) {
        return frame_with(
            [&](Context& c) {
                Ui ui(c, layer, Id::from("root"), c.input().screen_rect);
                body(ui);
            },
            std::move(events));
    }
    void click_ui(const std::function<void(Ui&)>& body, Vec2 p) {
        frame_ui(body, {event::PointerMoved{p}, press(p), press(p, false)});
    }
    Context ctx;
    double time = 0;
    Rect screen{0, 0, 800, 600};
    LayerId layer = LayerId::background();
};

}  // namespace gui::testing
