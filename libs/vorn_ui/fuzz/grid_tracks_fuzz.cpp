// libFuzzer entry point for the grid track lists scripts write in `gridTemplateColumns`: any
// text gives tracks or an error, never a crash, a hang or an unbounded list. Built by CMake
// wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_ui_fuzz -max_len=4096 libs/vorn_ui/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_ui/grid_tracks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tracks = vorn::ui::parse_grid_track_list(text);
    if (tracks && (tracks->empty() || tracks->size() > vorn::ui::max_grid_tracks)) std::abort();
    (void)vorn::ui::parse_grid_track(text);
    return 0;
}
