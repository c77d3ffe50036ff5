#pragma once
// Picking: what the world view shows under the cursor and at the centre of the view, found
// every frame, published to the scripts and turned into hover and select events.

#include <array>
#include <cstddef>
#include <optional>

#include <ecs/system.hpp>

namespace vorn::engine {

struct RenderScene;
namespace components::scripting {
struct Attributes;
}

using PickMatrix = std::array<float, 16>;  // column-major
using PickPoint = std::array<float, 3>;

struct PickRay {
    PickPoint origin{};
    PickPoint direction{};  // unit length
};

// The ray through a window point of a view of width x height pixels; the camera position is
// the origin when known. None for a matrix that cannot be inverted or a degenerate ray.
std::optional<PickRay> screen_to_ray(const PickMatrix& view_projection,
                                     const std::optional<PickPoint>& camera, float width,
                                     float height, float x, float y);
// Where a world point lands in the window; none behind the camera or for an empty view.
std::optional<std::array<float, 2>> world_to_screen(const PickPoint& point,
                                                    const PickMatrix& view_projection,
                                                    float width, float height);

// The nearest render object the ray meets within 10,000 units (its oriented bounds), by
// position in the scene's list; a camera inside a box meets it where the ray leaves it.
struct RenderObjectHit {
    std::size_t index = 0;
    float distance = 0;
};
std::optional<RenderObjectHit> nearest_render_object(const RenderScene& scene,
                                                     const PickRay& ray);

// The "selectable" attribute: absent, true, or any value but false, "false", "0" and "no".
bool is_selectable(const components::scripting::Attributes* attributes);

void update_picking(ecs::World& world);
ecs::Entry update_picking_entry();

}  // namespace vorn::engine
