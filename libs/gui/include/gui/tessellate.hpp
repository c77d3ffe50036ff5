#pragma once
// Tessellation: shapes into triangle meshes at a given scale, anti-aliased by feathering (a
// one-pixel band on every edge that fades to transparent). Output positions are in points; the
// painter multiplies by `pixels_per_point`.

#include <variant>
#include <vector>

#include "gui/shape.hpp"

namespace gui {

struct TessellationOptions {
    float pixels_per_point = 1;  // clamped to [1, 8]
    bool feathering = true;
    float feathering_pixels = 1;
    // Size of the font atlas in texels, for glyph coordinates (glyphs store texel rectangles).
    Vec2 font_atlas_size{1, 1};
    // Galleys of another atlas generation point at glyphs that are gone: skipped (0: no check).
    uint64_t font_atlas_generation = 0;
    // Shapes wholly outside their clip rect are dropped.
    bool coarse_culling = true;
};

struct ClippedPrimitive {
    gui::Rect clip_rect;
    std::variant<Mesh, shape::Callback> primitive;
};

// Every shape in order; neighbouring meshes with the same clip and texture are merged.
std::vector<ClippedPrimitive> tessellate_shapes(const std::vector<ClippedShape>& shapes,
                                                const TessellationOptions& options);
// The same into `out`, replacing what it held: its meshes keep their buffers, so a caller that
// passes one vector every pass stops allocating once the buffers have grown.
void tessellate_shapes(const std::vector<ClippedShape>& shapes, const TessellationOptions& options,
                       std::vector<ClippedPrimitive>& out);
// One shape appended to `out` (callbacks add nothing; images set out's texture).
void tessellate_shape(const Shape& shape, const TessellationOptions& options, Mesh& out);

// The outline of a rectangle with rounded corners, clockwise on screen, from the left end of the
// top-left arc; radii are limited to half the shorter side, segments per corner to [2, 64].
std::vector<Vec2> rounded_rect_path(const gui::Rect& rect, CornerRadius radius,
                                    float pixels_per_point);

struct Convexity {
    bool convex = false;
    int orientation = 1;  // +1 when the shoelace sum is 0 or more
};
Convexity polygon_is_convex(const std::vector<Vec2>& points);
// Ear-clipping triangulation of a simple polygon (either orientation): index triples.
std::vector<uint32_t> triangulate_polygon(const std::vector<Vec2>& points);
// The parts of the mesh's triangles inside the polygon, texture coordinates and colours
// re-interpolated at the cuts. Concave polygons are cut along their triangulation.
Mesh clip_mesh_to_polygon(const Mesh& mesh, const std::vector<Vec2>& polygon);

}  // namespace gui
