// libFuzzer entry point for the style texts the UI reads itself: grid track lists
// (`gridTemplateColumns`), text shadows and text strokes, the SVG markup svg widgets
// rasterise, and the source code editors fold (its regions, folded view and merged edits). Any text
// gives a result or an error, never a crash, a hang or an unbounded list. Built by CMake wherever
// the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_ui_fuzz -max_len=4096 libs/vorn_ui/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "code_fold.hpp"
#include "text_effects.hpp"
#include "vorn_ui/grid_tracks.hpp"
#include "vorn_ui/lua_ui.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::ui;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tracks = parse_grid_track_list(text);
    if (tracks && (tracks->empty() || tracks->size() > max_grid_tracks)) std::abort();
    (void)parse_grid_track(text);
    for (const TextShadow& shadow : parse_text_shadows(text))
        if (shadow_samples(shadow.blur, shadow.color.a).size() > 1 + 5 * 20) std::abort();
    if (auto stroke = parse_text_stroke(text))
        if (ring_stamps(stroke->width).size() > 64 * 30) std::abort();
    UiMedia media;
    const SvgRaster* raster = svg_raster(media, text, 16, 16, "#ff0000", svg_fit_of(text));
    if (raster && (!raster->image || raster->image->pixels.size() != 16 * 16 * 4)) std::abort();
    const auto regions = detect_fold_regions(text);
    std::vector<std::uint32_t> all;
    for (const FoldRegion& r : regions) {
        if (r.start >= r.end) std::abort();
        all.push_back(r.start);
    }
    const FoldedView view = build_folded_view(text, regions, all);
    if (view.rows.empty()) std::abort();
    // The folded view edited into the text itself: the merge stays within the source's lines.
    const std::set<std::uint32_t> folded(all.begin(), all.end());
    (void)merge_folded_edit(text, text, view.rows, regions, folded);
    (void)merge_folded_edit(text, view.text, view.rows, regions, folded);
    return 0;
}
