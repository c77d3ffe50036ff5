#pragma once
// Grid track lists as scripts write them in `gridTemplateColumns`: "1fr 2fr 100px",
// "repeat(4, 1fr)". The grid only counts the tracks; their sizes are read and checked.

#include <cstddef>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace vorn::ui {

struct GridTrackSize {
    enum class Kind : unsigned char { Auto, Pixels, Percent, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;  // pixels, a fraction of the whole (0.5 for 50%), or fraction units
    friend bool operator==(const GridTrackSize&, const GridTrackSize&) = default;
};

struct GridTrack {
    GridTrackSize min, max;
    friend bool operator==(const GridTrack&, const GridTrack&) = default;
};

// A list longer than this is refused: a repeat count could otherwise ask for any number.
inline constexpr std::size_t max_grid_tracks = 4096;

// One track: "auto", "<n>fr", "<n>px", "<n>%" or a plain number of pixels.
Result<GridTrack> parse_grid_track(std::string_view token);
// Tracks separated by white space outside parentheses, with "repeat(count, track)".
Result<std::vector<GridTrack>> parse_grid_track_list(std::string_view text);

}  // namespace vorn::ui
