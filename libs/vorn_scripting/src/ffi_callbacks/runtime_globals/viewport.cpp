// Viewport: pointer and look hits, the viewport size, projection between screen and world, and the
// cameras.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

// Matrices are column-major: the element at (row, column) is at index column * 4 + row. The
// product a * b applies b first, then a.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            out[column * 4 + row] = sum;
        }
    return out;
}

// Treats v as a column vector, so m[12], m[13] and m[14] are the translation, which counts only as
// far as v[3] is nonzero.
Vec4 transform(const Mat4& m, const Vec4& v) {
    Vec4 out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return out;
}

// Gauss-Jordan with partial pivoting; none for a singular matrix.
std::optional<Mat4> inverse(const Mat4& m) {
    // The left half holds m and the right half the identity. Row operations that turn the left
    // half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            // The work array is indexed by row first, so the column-major input is transposed on
            // the way in and back again on the way out.
            a[row][column] = m[column * 4 + row];
            a[row][column + 4] = row == column ? 1.0 : 0.0;
        }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        // Taking the largest entry left in the column avoids dividing by a tiny or zero pivot when
        // another row offers a better one.
        for (int row = column + 1; row < 4; ++row)
            if (std::abs(a[row][column]) > std::abs(a[pivot][column])) pivot = row;
        // The limit is absolute, not relative to the matrix's scale. A NaN pivot does not trip it;
        // screen_ray catches that later with its length test.
        if (std::abs(a[pivot][column]) < 1e-12) return std::nullopt;
        std::swap(a[pivot], a[column]);
        const double scale = a[column][column];
        for (double& value : a[column])
            value /= scale;
        // Clears the column above the pivot as well as below it, so no back substitution is
        // needed. The factor is copied first because the inner loop overwrites the entry it came
        // from.
        for (int row = 0; row < 4; ++row) {
            if (row == column) continue;
            const double factor = a[row][column];
            for (int k = 0; k < 8; ++k)
                a[row][k] -= factor * a[column][k];
        }
    }
    Mat4 out{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[column * 4 + row] = a[row][column + 4];
    return out;
}

// World-space ray; screen_ray fills the direction with a unit vector, so a parameter along it is a
// distance.
struct Ray {
    Vec3 origin{};
    Vec3 direction{};
};

// The main camera as the screen functions use it: the renderer's own view and projection when
// it stored them, else the view-projection, position and projection the engine published.
struct ScreenCamera {
    Mat4 view_projection{};
    // Empty when the engine published no camera position; screen_ray then starts the ray at its
    // first unprojected point.
    std::optional<Vec3> eye;
    bool perspective = true;
};

// The renderer's pair is used only when both matrices are present. None when nothing was published
// either, or when the renderer's view matrix cannot be inverted.
std::optional<ScreenCamera> screen_camera() {
    const auto& view = view_state();
    if (view.view && view.projection) {
        // The view matrix maps world to camera, so its inverse maps camera to world and carries
        // the camera position in its last column.
        auto camera = inverse(*view.view);
        if (!camera) return std::nullopt;
        // The view is applied first, then the projection. The last element of a projection matrix
        // is 0 for a perspective one and 1 for an orthographic one, which decides the flag.
        return ScreenCamera{multiply(*view.projection, *view.view),
                            Vec3{(*camera)[12], (*camera)[13], (*camera)[14]},
                            (*view.projection)[15] == 0.0};
    }
    auto published = view_projection();
    if (!published) return std::nullopt;
    ScreenCamera out;
    for (std::size_t i = 0; i < 16; ++i)
        out.view_projection[i] = (*published)[i];
    if (auto position = camera_position())
        out.eye = Vec3{(*position)[0], (*position)[1], (*position)[2]};
    // Only tag 1 selects the non-perspective branch of screen_ray.
    out.perspective = camera_projection().tag != 1;
    return out;
}

// The pointer ray through screen pixel (sx, sy) of the main viewport; none before a main
// camera rendered or with a degenerate camera.
std::optional<Ray> screen_ray(double sx, double sy) {
    const auto& view = view_state();
    // The size divides the pixel coordinates below, so an empty viewport must stop here.
    if (view.viewport_width <= 0 || view.viewport_height <= 0) return std::nullopt;
    auto camera = screen_camera();
    if (!camera) return std::nullopt;
    auto unproject = inverse(camera->view_projection);
    if (!unproject) return std::nullopt;
    // Pixels become clip coordinates from -1 to 1, with y flipped because pixel rows grow
    // downwards. In an 800 by 600 viewport, pixel (200, 150) gives (-0.5, 0.5) and the centre
    // (400, 300) gives (0, 0).
    const double nx = 2.0 * sx / view.viewport_width - 1.0;
    const double ny = 1.0 - 2.0 * sy / view.viewport_height;
    // Two depths inside the clip range, so that reversed and infinite-far projections stay finite.
    auto point_at = [&](double depth) -> std::optional<Vec3> {
        // Unprojecting yields homogeneous coordinates that must be divided by the fourth; one
        // close to zero means a point at infinity, which has no position.
        Vec4 p = transform(*unproject, {nx, ny, depth, 1.0});
        if (std::abs(p[3]) < 1e-12) return std::nullopt;
        return Vec3{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    };
    auto a = point_at(0.25);
    auto b = point_at(0.75);
    if (!a || !b) return std::nullopt;
    // Without a known eye the first depth stands in for it: the near side is then the one the
    // projection puts first, which holds for every projection but a reversed one.
    const Vec3 eye = camera->eye.value_or(*a);
    Ray ray;
    // Both points lie on the ray; the one nearer the eye marks the near side.
    auto distance2 = [&](const Vec3& p) {
        return (p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) +
               (p[2] - eye[2]) * (p[2] - eye[2]);
    };
    // Sorting by distance makes the direction point away from the eye whether depth grows or
    // shrinks with distance.
    const Vec3& near_point = distance2(*a) <= distance2(*b) ? *a : *b;
    // Compares addresses, not values: near_point refers to one of the two points, so this picks
    // the other.
    const Vec3& far_point = &near_point == &*a ? *b : *a;
    Vec3 d{far_point[0] - near_point[0], far_point[1] - near_point[1],
           far_point[2] - near_point[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The negated comparison also rejects a NaN length, which a plain "less than" test would let
    // through.
    if (!(length > 1e-12) || !std::isfinite(length)) return std::nullopt;
    ray.direction = {d[0] / length, d[1] / length, d[2] / length};
    if (camera->perspective && camera->eye) {
        ray.origin = eye;
    } else {
        // Orthographic rays all run along the view direction: the ray starts where the camera
        // plane meets it.
        const double back = (near_point[0] - eye[0]) * ray.direction[0] +
                            (near_point[1] - eye[1]) * ray.direction[1] +
                            (near_point[2] - eye[2]) * ray.direction[2];
        // Slides the near point back along the ray until it is level with the eye. With the eye at
        // (0, 10, 0), direction (0, -1, 0) and near point (3, 8, 0), back is 2 and the origin
        // becomes (3, 10, 0).
        ray.origin = {near_point[0] - ray.direction[0] * back,
                      near_point[1] - ray.direction[1] * back,
                      near_point[2] - ray.direction[2] * back};
    }
    return ray;
}

// Leaves one new table on the stack, which the caller stores with lua_setfield.
void push_vec3(lua_State* L, const Vec3& v) {
    lua_createtable(L, 0, 3);
    set_field(L, "x", v[0]);
    set_field(L, "y", v[1]);
    set_field(L, "z", v[2]);
}

int g_getPointerHitTable(lua_State* L) {
    return push_value(L, view_state().pointer_hit);
}
int g_getLookHitTable(lua_State* L) {
    return push_value(L, view_state().look_hit);
}

int g_getViewportSize(lua_State* L) {
    lua_createtable(L, 0, 2);
    set_field(L, "width", view_state().viewport_width);
    set_field(L, "height", view_state().viewport_height);
    return 1;
}

// Returns a table in every case: with no camera, or a point that fails the test on w, x and y are
// 0 and visible is false.
int g_worldToScreen(lua_State* L) {
    const auto& view = view_state();
    double x = 0, y = 0;
    bool visible = false;
    if (auto camera = screen_camera()) {
        Vec4 clip = transform(camera->view_projection,
                              {lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3), 1.0});
        // For a perspective camera w is positive only in front of it. Dividing by a negative w
        // would mirror a point behind the camera onto the screen.
        if (clip[3] > 1e-9 && std::isfinite(clip[3])) {
            visible = true;
            // The reverse of the mapping in screen_ray. Clip x and y of 1 with w of 2 give 0.5
            // each, which in an 800 by 600 viewport is pixel (600, 150).
            x = (clip[0] / clip[3] * 0.5 + 0.5) * view.viewport_width;
            y = (1.0 - (clip[1] / clip[3] * 0.5 + 0.5)) * view.viewport_height;
        }
    }
    lua_createtable(L, 0, 3);
    set_field(L, "x", x);
    set_field(L, "y", y);
    set_bool_field(L, "visible", visible);
    return 1;
}

int g_screenToRay(lua_State* L) {
    auto ray = screen_ray(lua_tonumber(L, 1), lua_tonumber(L, 2));
    if (!ray) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 2);
    push_vec3(L, ray->origin);
    lua_setfield(L, -2, "origin");
    push_vec3(L, ray->direction);
    lua_setfield(L, -2, "direction");
    return 1;
}

// Solves origin.y + t * direction.y = plane_y for t. From origin (0, 10, 0) along (0.6, -0.8, 0)
// to the plane at 2, t is 10 and the point is (6, 2, 0).
int g_screenToPlanePoint(lua_State* L) {
    const double plane_y = lua_tonumber(L, 3);
    auto ray = screen_ray(lua_tonumber(L, 1), lua_tonumber(L, 2));
    // Returning 0 gives the script no values at all, not a nil. The limit on the y component keeps
    // nearly parallel rays from dividing by almost zero.
    if (!ray || std::abs(ray->direction[1]) < 1e-9 || !std::isfinite(plane_y)) return 0;
    const double t = (plane_y - ray->origin[1]) / ray->direction[1];
    if (t < 0) return 0;
    lua_pushnumber(L, ray->origin[0] + ray->direction[0] * t);
    // Pushes the given height, not one computed from t, so the result lies on the plane without
    // rounding error.
    lua_pushnumber(L, plane_y);
    lua_pushnumber(L, ray->origin[2] + ray->direction[2] * t);
    return 3;
}

int g_getCamerasTable(lua_State* L) {
    return push_value(L, view_state().cameras);
}

}  // namespace

// Replaces the whole state for the calling thread only, so it must run on the thread whose scripts
// will read it.
void set_script_view_state(ScriptViewState state) {
    view_state() = std::move(state);
}

// Refers to this thread's slot itself, so the next set_script_view_state changes what the
// reference shows.
const ScriptViewState& script_view_state() {
    return view_state();
}

std::vector<GlobalRow> runtime_globals_support::viewport_rows() {
    return {
        {"getPointerHitTable",
         "getPointerHitTable() -> table | nil",
         false,
         {},
         "table | nil",
         "The physics raycast hit under the mouse pointer `{entityId, point, normal, distance}`, "
         "or nil.",
         g_getPointerHitTable},
        {"getLookHitTable",
         "getLookHitTable() -> table | nil",
         false,
         {},
         "table | nil",
         "The physics raycast hit at the screen centre (crosshair), same shape, or nil.",
         g_getLookHitTable},
        {"getViewportSize",
         "getViewportSize() -> { width: number, height: number }",
         false,
         {},
         "table",
         "The viewport size in pixels as one table `{ width, height }`, not two numbers.",
         g_getViewportSize},
        {"worldToScreen",
         "worldToScreen(x, y, z) -> { x, y, visible }",
         false,
         {{"x", "number", "", false}, {"y", "number", "", false}, {"z", "number", "", false}},
         "table",
         "Projects a world point to screen pixels, one table `{ x, y, visible }`; `visible` says "
         "whether the point is in front of the camera, so a point in front but outside the "
         "viewport is still visible and callers test x and y against `getViewportSize()`.",
         g_worldToScreen},
        {"screenToRay",
         "screenToRay(sx, sy) -> { origin: vec3, direction: vec3 } | nil",
         false,
         {{"sx", "number", "", false}, {"sy", "number", "", false}},
         "table | nil",
         "Unprojects screen pixels to a world ray `{ origin = {x,y,z}, direction = {x,y,z} }` with "
         "a unit direction, computed against the main viewport (offscreen capture, shadow and "
         "post-process passes do not disturb it); nil before a main camera has rendered.",
         g_screenToRay},
        {"screenToPlanePoint",
         "screenToPlanePoint(sx, sy, plane_y) -> x, y, z",
         false,
         {{"sx", "number", "", false},
          {"sy", "number", "", false},
          {"plane_y", "number", "", false}},
         "number, number, number",
         "The intersection of the pointer ray with the horizontal plane y = `plane_y`: three "
         "numbers (x, plane_y, z); no values at all when the ray is parallel to the plane, the "
         "plane is behind the camera or no main camera has rendered yet.",
         g_screenToPlanePoint},
        {"getCamerasTable",
         "getCamerasTable() -> table",
         true,
         {},
         "table",
         "The active camera descriptors.",
         g_getCamerasTable},
    };
}

}  // namespace vorn::scripting
