// An outside program on the library: only <gui/...> (and the shared result header), libgui.a
// and its text and vector-graphics packages. A button found through fontconfig's DejaVu Sans,
// clicked by injected events, tessellated to meshes; a dock layout written and read back.
#include <gui/context.hpp>
#include <gui/dock.hpp>
#include <gui/tessellate.hpp>
#include <gui/text.hpp>
#include <gui/ui.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the exit status 1 so that main can report and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "gui consumer: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main() {
    // The font configuration finds the face; Debian's fonts-dejavu-core puts it here otherwise.
    auto font = gui::find_system_font("DejaVu Sans");
    // Without a match the fixed path is tried with face index 0; if it cannot be loaded the
    // program ends with status 1.
    std::string path = font ? font->path : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    auto fonts = std::make_shared<gui::Fonts>();
    if (!fonts->add_face_file("regular", path, font ? font->face_index : 0)) {
        return fail("cannot load " + path);
    }
    fonts->set_family("default", {"regular"});

    gui::Context ctx;
    ctx.set_fonts(fonts);
    gui::Response button;
    int clicks = 0;
    double time = 0;
    // Runs one pass and advances the clock by 0.1, so time grows from pass to pass. button and
    // clicks are captured by reference and outlive the call, which is how the code below learns
    // where the button is.
    auto frame = [&](std::vector<gui::Event> events) {
        gui::RawInput input;
        input.time = (time += 0.1);
        input.screen_rect = gui::Rect{0, 0, 640, 480};
        input.events = std::move(events);
        return ctx.run(std::move(input), [&](gui::Context& c) {
            gui::Ui ui(c, gui::LayerId::background(), gui::Id::from("root"), c.input().screen_rect);
            ui.heading("Consumer");
            button = ui.button("Press me");
            if (button.clicked) ++clicks;
        });
    };
    // A pass without events, only to lay the button out; its rect is unknown before.
    frame({});
    gui::Vec2 at{button.rect.x + button.rect.width / 2, button.rect.y + button.rect.height / 2};
    gui::PassOutput out = frame({gui::event::PointerMoved{at},
                                 gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, true, {}},
                                 gui::event::PointerButtonEvent{at, gui::PointerButton::Primary, false, {}}});
    // Move, press and release arrive in one pass. The count must be exactly 1, so a click seen
    // twice fails like a lost one.
    if (clicks != 1) return fail("the click did not reach the button");
    std::vector<gui::ClippedPrimitive> primitives =
        gui::tessellate_shapes(out.shapes, ctx.tessellation_options());
    size_t triangles = 0;
    for (const gui::ClippedPrimitive& p : primitives) {
        // Three indices make a triangle; primitives that are not meshes are left out of the count.
        if (const gui::Mesh* mesh = std::get_if<gui::Mesh>(&p.primitive)) triangles += mesh->indices.size() / 3;
    }
    if (triangles < 10) return fail("too little was drawn");

    gui::DockLayout layout = gui::DockLayout::with_tabs({"scene", "log"});
    auto text = gui::write_dock_layout(layout);
    if (!text) return fail("write layout: " + text.error());
    auto read = gui::read_dock_layout(*text);
    if (!read) return fail("read layout: " + read.error());
    // Compares the two texts, so the layout is judged by what is written and needs no comparison
    // of its own.
    auto again = gui::write_dock_layout(*read);
    if (!again || *again != *text) return fail("the layout did not survive a round trip");
    // Malformed text has to give a result without a value.
    if (gui::read_dock_layout("{not json")) return fail("broken layout text was accepted");
    std::printf("gui consumer: ok, %zu triangles\n", triangles);
    return 0;
}
