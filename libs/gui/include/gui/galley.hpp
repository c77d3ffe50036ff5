#pragma once
// A galley: text laid out into rows of positioned glyphs, ready to paint. Built by the text
// layout (gui/text.hpp); painted by a text shape; immutable once built and shared by reference.

#include <algorithm>
#include <cstdint>
#include <span>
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
    // The row's glyphs and decorations: ranges of the galley's arrays (Galley::glyphs_of and
    // Galley::decorations_of give them).
    uint32_t glyph_begin = 0, glyph_end = 0;
    uint32_t decoration_begin = 0, decoration_end = 0;
};

struct Galley {
    std::string text;
    std::vector<GalleyRow> rows;
    // Every row's glyphs, row after row, in one block: painting walks it without visiting the
    // rows. Decorations likewise (a row's backgrounds before its lines).
    std::vector<GalleyGlyph> glyphs;
    std::vector<GalleyDecoration> decorations;
    Rect rect;        // the layout box (rows' union), origin at the galley's top-left
    Rect ink_bounds;  // what the glyphs actually cover
    float pixels_per_point = 1;
    uint64_t atlas_generation = 0;  // the atlas the uv rectangles refer to
    bool elided = false;            // rows were cut by a row limit

    Size size() const { return {rect.width, rect.height}; }
    std::span<const GalleyGlyph> glyphs_of(const GalleyRow& row) const {
        return range(glyphs, row.glyph_begin, row.glyph_end);
    }
    std::span<const GalleyDecoration> decorations_of(const GalleyRow& row) const {
        return range(decorations, row.decoration_begin, row.decoration_end);
    }

  private:
    // A range out of bounds (a row from another galley) gives what lies inside.
    template <class T>
    static std::span<const T> range(const std::vector<T>& all, uint32_t begin, uint32_t end) {
        const size_t e = std::min<size_t>(end, all.size());
        const size_t b = std::min<size_t>(begin, e);
        return {all.data() + b, e - b};
    }
};

}  // namespace gui
