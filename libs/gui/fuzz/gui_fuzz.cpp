// libFuzzer entry point for what outside data reaches in the GUI library: the dock layout
// document (what reads must write and read back to the same layout) and text layout of
// arbitrary bytes. Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./gui_fuzz -max_len=65536 libs/gui/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gui/dock.hpp"
#include "gui/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto layout = gui::read_dock_layout(text); layout.ok()) {
        auto written = gui::write_dock_layout(*layout);
        if (!written.ok()) std::abort();
        auto again = gui::read_dock_layout(*written);
        if (!again.ok() || !(*again == *layout)) std::abort();
    }
    static gui::Fonts* fonts = [] {
        auto* f = new gui::Fonts;
        (void)f->add_face_file("dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        return f;
    }();
    if (size > 0) {
        gui::TextFormat format;
        format.size = float(data[0] % 64) + 1;
        (void)fonts->layout(gui::LayoutJob::simple(std::string(text), format, float(data[0]) * 2),
                            1 + data[0] % 8);
        fonts->end_pass();
    }
    return 0;
}
