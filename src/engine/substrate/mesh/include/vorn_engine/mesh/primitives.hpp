#pragma once
// Generators of the basic solids, each centred on the origin inside the unit box
// (-0.5 .. 0.5 on every axis) and returned as a one-mesh model (mesh_model.hpp).
//
// Curved solids seam at angle 0 (+z): the first and the last column of vertices share their
// positions but carry U = 0 and U = 1, so a texture wraps without a visible seam. Caps and
// flat faces have their own vertices, so edges stay sharp.

#include <cstdint>

#include "vorn_engine/mesh/mesh_model.hpp"

namespace vorn::engine::mesh {

// Edge length 1; 4 vertices per face, UVs spanning each face.
MeshModel generate_cube();

// Radius 0.5. `segments` columns around the y axis (at least 3) and `rings` rows from pole
// to pole (at least 2); smaller counts are raised to those minimums.
MeshModel generate_sphere(std::uint32_t segments, std::uint32_t rings);

// A 1 x 1 square in the xz plane facing +y, U along x and V along z.
MeshModel generate_plane();

// Radius 0.5 and height 1 with flat caps; `segments` at least 3 (smaller counts are raised).
MeshModel generate_cylinder(std::uint32_t segments);

// Radius 0.25 and overall height 1: two hemispheres joined by a straight section of
// height 0.5; 32 segments and 8 rows per hemisphere.
MeshModel generate_capsule();

// Corners at 0.5 on each axis; each of the 8 faces has its own vertices and flat normal.
MeshModel generate_octahedron();

}  // namespace vorn::engine::mesh
