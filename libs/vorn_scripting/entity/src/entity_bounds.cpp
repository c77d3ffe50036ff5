// Entity boxes for the entity proxy: the engine measures meshes in the entity's own space, the
// script side places them in the world, because only here are the content boxes scripts
// publish for their own geometry known.

#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace vorn::scripting {

namespace {

struct Box {
    std::array<float, 3> lo{}, hi{};
};

void grow(std::optional<Box>& box, const Box& more) {
    if (!box) {
        box = more;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        box->lo[i] = std::min(box->lo[i], more.lo[i]);
        box->hi[i] = std::max(box->hi[i], more.hi[i]);
    }
}

// Column-major world matrix; none when the transform table cannot place the entity.
std::optional<std::array<float, 16>> world_matrix(lua_State* L, std::string_view id) {
    const auto* table = transform_callbacks(L);
    if (!table || !table->get_world_matrix) return std::nullopt;
    Mat4Result result = table->get_world_matrix(table->context, id);
    if (!result.found) return std::nullopt;
    std::array<float, 16> m{};
    std::copy(std::begin(result.m), std::end(result.m), m.begin());
    return m;
}

Box world_aabb(const Box& local, const std::array<float, 16>& m) {
    Box out;
    out.lo.fill(std::numeric_limits<float>::infinity());
    out.hi.fill(-std::numeric_limits<float>::infinity());
    for (int corner = 0; corner < 8; ++corner) {
        const float p[3] = {corner & 1 ? local.hi[0] : local.lo[0],
                            corner & 2 ? local.hi[1] : local.lo[1],
                            corner & 4 ? local.hi[2] : local.lo[2]};
        for (int r = 0; r < 3; ++r) {
            const float v = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
            out.lo[r] = std::min(out.lo[r], v);
            out.hi[r] = std::max(out.hi[r], v);
        }
    }
    return out;
}

}  // namespace

std::optional<EntityBounds> measure_entity_bounds(lua_State* L, std::string_view id,
                                                  BoundsScope scope) {
    const BoundsResult mesh = scope == BoundsScope::Own ? vtable_mesh_get_bounds(L, id)
                                                        : vtable_get_bounds_recursive(L, id);
    std::optional<Box> local;
    if (mesh.found)
        local = Box{{mesh.min_x, mesh.min_y, mesh.min_z}, {mesh.max_x, mesh.max_y, mesh.max_z}};
    const auto settings = rendering_settings();
    if (auto content = settings.bounds.find(std::string(id)); content != settings.bounds.end()) {
        Box box;
        for (int i = 0; i < 3; ++i) {
            box.lo[i] = static_cast<float>(content->second.min[i]);
            box.hi[i] = static_cast<float>(content->second.max[i]);
        }
        grow(local, box);
    }
    if (!local) return std::nullopt;

    Box placed = *local;
    if (auto m = world_matrix(L, id)) {
        if (scope == BoundsScope::Oriented) {
            // Rotation and position divided out, scale kept: the world length of each axis.
            for (int axis = 0; axis < 3; ++axis) {
                const float s = std::hypot((*m)[axis * 4], (*m)[axis * 4 + 1], (*m)[axis * 4 + 2]);
                placed.lo[axis] = local->lo[axis] * s;
                placed.hi[axis] = local->hi[axis] * s;
            }
        } else {
            placed = world_aabb(*local, *m);
        }
    }
    EntityBounds out;
    for (int i = 0; i < 3; ++i) {
        out.min[i] = placed.lo[i];
        out.max[i] = placed.hi[i];
    }
    return out;
}

}  // namespace vorn::scripting
