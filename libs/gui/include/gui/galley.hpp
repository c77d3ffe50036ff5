#pragma once
// A galley: text laid out into rows of positioned glyphs, ready to paint. Built by the text
// layout (gui/text.hpp); painted by a text shape; immutable once built and shared by reference.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/geometry.hpp"

namespace gui {

struct GalleyGlyph {
    Rect rect;  // the glyph's quad in points, relative to the galley's top-left
    Rect uv;    // its image in the font atlas, in texels (x, y, width, height)
    Color32 color;
    uint32_t section = 0;
    uint32_t face = 0;         // the face that drew it (fallbacks differ from the first face)
    uint32_t byte_offset = 0;  // of its cluster in the galley's text
    float x = 0;               // pen position of the glyph's origin on its row, in points
    float advance = 0;
};

// Underline and strike-through lines, and section backgrounds.
struct GalleyDecoration {
    Rect rect;
    Color32 color;
};

struct GalleyRow {
    Rect rect;           // the row's box: from its left to its last advance, line height tall
    float baseline = 0;  // y of the baseline, relative to the galley
    uint32_t byte_begin = 0, byte_end = 0;  // the text the row shows
    bool ends_with_newline = false;
    std::vector<GalleyGlyph> glyphs;
    std::vector<GalleyDecoration> decorations;
};

struct Galley {
    std::string text;
    std::vector<GalleyRow> rows;
    Rect rect;        // the layout box (rows' union), origin at the galley's top-left
    Rect ink_bounds;  // what the glyphs actually cover
    float pixels_per_point = 1;
    uint64_t atlas_generation = 0;  // the atlas the uv rectangles refer to
    bool elided = false;            // rows were cut by a row limit

    Size size() const { return {rect.width, rect.height}; }
};

}  // namespace gui
