/*
 * Casts one ray through the cursor and one through the centre of the view each time update_picking
 * runs, and reports what they meet. screen_to_ray undoes the view projection to get a ray;
 * pick_ray then looks for a candidate among the physics colliders and another among the render
 * objects' oriented bounds, and keeps the closer one. Both results go to the scripts as tables in
 * the shared script view state, while only the cursor's hit raises hover and select events. Input,
 * physics and a renderer holding a view projection must be present in the world before a ray is
 * cast.
 */
#include "picking.hpp"

#include "vorn_engine/collider_geometry.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiling.hpp"

#include <vorn_components/hooks.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vorn::engine {
namespace {

// In world units. The collider cast and the render bounds test share this limit, so their two
// candidates compete over the same range.
constexpr float kMaxPickDistance = 10000.0f;

glm::vec3 vec(const PickPoint& p) {
    return {p[0], p[1], p[2]};
}
PickPoint point(const glm::vec3& v) {
    return {v.x, v.y, v.z};
}

// What a ray met. describe_hit fills the identity fields; pick_ray adds the distance, the hit
// point and the label position afterwards, so those hold their defaults in between.
struct PickHit {
    ecs::Entity entity;
    std::string entity_id;
    std::string name;
    // Zero-based position in RenderObjectOrder; empty when the entity's id is not in that list.
    std::optional<std::uint64_t> object_index;
    // Where a label for the hit belongs in the window, slightly above the object, and not where
    // the cursor is. Empty when that point cannot be projected.
    std::optional<std::array<float, 2>> screen_pos;
    PickPoint hit_point{};
    float distance = 0;
    bool selectable = true;
};

struct PickView {
    PickMatrix view_projection{};
    float width = 0, height = 0;
};

// The hit entity's id, name, place in the render order and selectability; none without an
// EntityId.
std::optional<PickHit> describe_hit(const ecs::World& world, ecs::Entity entity) {
    const auto* id = world.get<components::identity::EntityId>(entity);
    if (id == nullptr) return std::nullopt;
    PickHit hit;
    hit.entity = entity;
    hit.entity_id = id->id;
    const auto* name = world.get<components::identity::Name>(entity);
    // An entity without a Name is shown under its id.
    hit.name = name ? name->name : id->id;
    if (const auto* order = world.resource<RenderObjectOrder>()) {
        auto at = std::find(order->entity_ids.begin(), order->entity_ids.end(), id->id);
        if (at != order->entity_ids.end())
            hit.object_index = static_cast<std::uint64_t>(at - order->entity_ids.begin());
    }
    hit.selectable = is_selectable(world.get<components::scripting::Attributes>(entity));
    return hit;
}

// The entity carrying the id: through the id index, else the first one found carrying it
// (an entity spawned since the index was last brought up to date).
std::optional<ecs::Entity> entity_with_id(const ecs::World& world, const std::string& id) {
    if (auto found = find_entity_by_id(world, id)) return found;
    std::optional<ecs::Entity> out;
    world.for_each_entity([&](ecs::Entity e) {
        // The walk has no early exit here, so later entities are skipped once a match is held.
        if (out) return;
        const auto* held = world.get<components::identity::EntityId>(e);
        if (held != nullptr && held->id == id) out = e;
    });
    return out;
}

// Makes one collider candidate and one render object candidate, then returns the closer. The
// distances compare directly because the ray direction has unit length, which makes both of them
// world lengths from the same origin.
std::optional<PickHit> pick_ray(const ecs::World& world, const PhysicsWorld& physics,
                                const PickRay& ray, const PickView& view) {
    const glm::vec3 o = vec(ray.origin), d = vec(ray.direction);
    // Colliders: the nearest one that belongs to an entity.
    std::optional<PickHit> collider_hit;
    for (const RayHit& hit :
         physics.cast_ray(o, d, kMaxPickDistance, std::numeric_limits<std::size_t>::max())) {
        auto handle = physics.collider_handle(hit.collider);
        auto entity = handle ? entity_of_collider(physics, *handle) : std::nullopt;
        // A collider that no entity owns does not block the ray; the search goes on to the next
        // hit.
        if (!entity) continue;
        collider_hit = describe_hit(world, *entity);
        if (collider_hit) {
            collider_hit->distance = hit.distance;
            collider_hit->hit_point = point(o + d * hit.distance);
            // The label starts at the hit point and moves to 0.2 above the middle of the
            // collider's top when its box is known. A box from (0, 0, 0) to (2, 1, 4) puts it at
            // (1, 1.2, 2).
            glm::vec3 label = o + d * hit.distance;
            if (auto box = physics.collider_aabb(*handle))
                label = {(box->min.x + box->max.x) / 2, box->max.y + 0.2f,
                         (box->min.z + box->max.z) / 2};
            collider_hit->screen_pos =
                world_to_screen(point(label), view.view_projection, view.width, view.height);
        }
        break;  // a nearest collider without an EntityId hides the ones behind it
    }
    // Render objects, by their oriented bounds, for meshes without colliders.
    std::optional<PickHit> object_hit;
    if (const auto* scene = world.resource<RenderScene>()) {
        if (auto nearest = nearest_render_object(*scene, ray)) {
            const Renderable& object = scene->renderables[nearest->index];
            // nearest_render_object skips objects that have neither an owner nor an instance name,
            // so one of the two is there to look up.
            const std::string& id = object.owner ? *object.owner : object.instance_name;
            if (auto entity = entity_with_id(world, id)) {
                object_hit = describe_hit(world, *entity);
                if (object_hit) {
                    object_hit->distance = nearest->distance;
                    const glm::vec3 at = o + d * nearest->distance;
                    object_hit->hit_point = point(at);
                    object_hit->screen_pos = world_to_screen(
                        point(at + glm::vec3(0, 0.2f, 0)), view.view_projection, view.width,
                        view.height);
                }
            }
        }
    }
    // On equal distances the collider wins.
    if (collider_hit && object_hit)
        return collider_hit->distance <= object_hit->distance ? collider_hit : object_hit;
    return collider_hit ? collider_hit : object_hit;
}

// Turns a hit into the table the scripts read. No hit gives a default script value, and the
// screen_pos and object_index keys are left out when unknown, so scripts must test for them.
scripting::ScriptValue hit_table(const std::optional<PickHit>& hit) {
    using scripting::ScriptArray;
    using scripting::ScriptValue;
    if (!hit) return ScriptValue();
    scripting::ScriptObject table;
    table["entity_id"] = ScriptValue(hit->entity_id);
    table["name"] = ScriptValue(hit->name);
    table["hit_point"] =
        ScriptValue(ScriptArray{ScriptValue(double(hit->hit_point[0])),
                                ScriptValue(double(hit->hit_point[1])),
                                ScriptValue(double(hit->hit_point[2]))});
    table["distance"] = ScriptValue(double(hit->distance));
    if (hit->screen_pos)
        table["screen_pos"] = ScriptValue(ScriptArray{ScriptValue(double((*hit->screen_pos)[0])),
                                                      ScriptValue(double((*hit->screen_pos)[1]))});
    if (hit->object_index) table["object_index"] = ScriptValue(double(*hit->object_index));
    return ScriptValue(std::move(table));
}

void publish_hits(scripting::ScriptValue pointer, scripting::ScriptValue look) {
    // Starts from the current state and replaces just the two hits, so that the other fields of
    // the view state survive the write.
    scripting::ScriptViewState state = scripting::script_view_state();
    state.pointer_hit = std::move(pointer);
    state.look_hit = std::move(look);
    scripting::set_script_view_state(std::move(state));
}

}  // namespace

// Maps the pixel to clip space, sends it back through the inverse matrix to a point on the far
// plane, and aims at that point from the camera or, without one, from the matching point on the
// near plane.
std::optional<PickRay> screen_to_ray(const PickMatrix& view_projection,
                                     const std::optional<PickPoint>& camera, float width,
                                     float height, float x, float y) {
    const glm::mat4 m = glm::make_mat4(view_projection.data());
    const float det = glm::determinant(m);
    // The finite test also rejects a matrix with NaN in it, which would pass the size comparison.
    if (!std::isfinite(det) || std::fabs(det) < 1e-12f) return std::nullopt;
    const glm::mat4 inverse = glm::inverse(m);
    // A zero size becomes 1 to keep the divisions below defined.
    const float w = width == 0 ? 1 : width, h = height == 0 ? 1 : height;
    // Window y grows downwards and clip y upwards, hence the flipped sign. In an 800 x 600 view,
    // pixel (400, 0) gives nx = 0 and ny = 1, the middle of the top edge.
    const float nx = 2 * x / w - 1, ny = 1 - 2 * y / h;
    // Reversed depth: 0 is the far plane, 1 the near one.
    const glm::vec4 far = inverse * glm::vec4(nx, ny, 0, 1);
    // With w near zero the point lies at infinity and the divide would not give a usable position.
    if (std::fabs(far.w) < 1e-8f) return std::nullopt;
    const glm::vec3 p0 = glm::vec3(far) / far.w;
    glm::vec3 origin;
    if (camera) {
        origin = vec(*camera);
    } else {
        const glm::vec4 near = inverse * glm::vec4(nx, ny, 1, 1);
        if (std::fabs(near.w) < 1e-8f) return std::nullopt;
        origin = glm::vec3(near) / near.w;
    }
    const glm::vec3 d = p0 - origin;
    const float length = glm::length(d);
    if (!std::isfinite(length) || length < 1e-8f) return std::nullopt;
    return PickRay{point(origin), point(d / length)};
}

std::optional<std::array<float, 2>> world_to_screen(const PickPoint& p,
                                                    const PickMatrix& view_projection,
                                                    float width, float height) {
    if (width == 0 || height == 0) return std::nullopt;
    const glm::vec4 clip = glm::make_mat4(view_projection.data()) * glm::vec4(vec(p), 1);
    // Points at or behind the camera have w of zero or less; dividing by it would mirror them into
    // the view.
    if (clip.w <= 1e-6f) return std::nullopt;
    // Clip coordinates from -1 to 1 become pixels, with y flipped back. In an 800 x 600 view, x/w
    // = y/w = 0.5 lands at (600, 150).
    return std::array<float, 2>{width * (clip.x / clip.w * 0.5f + 0.5f),
                                height * (1 - (clip.y / clip.w * 0.5f + 0.5f))};
}

// Moves the ray into each object's local space and runs a slab test against its local bounds,
// which amounts to testing the oriented box in the world.
std::optional<RenderObjectHit> nearest_render_object(const RenderScene& scene,
                                                     const PickRay& ray) {
    std::optional<RenderObjectHit> best;
    for (std::size_t i = 0; i < scene.renderables.size(); ++i) {
        const Renderable& object = scene.renderables[i];
        if (!object.local_bounds || object.flags.hidden) continue;
        if (!object.owner && object.instance_name.empty()) continue;
        const glm::mat4 world = glm::make_mat4(object.world.data());
        const glm::mat3 axes(world);
        // A flattened axis has no inside to hit.
        if (glm::length(axes[0]) < 1e-8f || glm::length(axes[1]) < 1e-8f ||
            glm::length(axes[2]) < 1e-8f)
            continue;
        const glm::mat3 inverse = glm::inverse(axes);
        const glm::vec3 o = inverse * (vec(ray.origin) - glm::vec3(world[3]));
        // Must not be normalised again: keeping the scale makes the slab distances world
        // distances. A box from -1 to 1 scaled by 2, seen from z = 10 looking down -z, has local
        // origin 5 and step -0.5, giving entry 8 and exit 12.
        const glm::vec3 d = inverse * vec(ray.direction);
        const auto& [lo, hi] = *object.local_bounds;
        float tmin = -std::numeric_limits<float>::infinity();
        float tmax = std::numeric_limits<float>::infinity();
        bool missed = false;
        for (int axis = 0; axis < 3 && !missed; ++axis) {
            // A ray parallel to this pair of faces never crosses them, so it can hit only if its
            // origin already lies between them.
            if (std::fabs(d[axis]) < 1e-8f) {
                missed = o[axis] < lo[axis] || o[axis] > hi[axis];
                continue;
            }
            float t1 = (lo[axis] - o[axis]) / d[axis];
            float t2 = (hi[axis] - o[axis]) / d[axis];
            if (t1 > t2) std::swap(t1, t2);
            // tmin is the latest entry and tmax the earliest exit over the axes so far; the ray
            // misses once entry comes after exit. A NaN bound is ignored.
            if (!std::isnan(t1)) tmin = std::max(tmin, t1);
            if (!std::isnan(t2)) tmax = std::min(tmax, t2);
            missed = tmin > tmax;
        }
        // A negative exit means the whole box is behind the origin.
        if (missed || tmax < 0) continue;
        const float distance = tmin >= 0 ? tmin : tmax;
        if (distance > kMaxPickDistance) continue;
        // The strict comparison keeps the earlier object in the list on a tie.
        if (!best || distance < best->distance) best = RenderObjectHit{i, distance};
    }
    return best;
}

// String matching is exact, so "False" leaves an entity selectable, and so does the number 0.
bool is_selectable(const components::scripting::Attributes* attributes) {
    if (attributes == nullptr) return true;
    auto it = attributes->data.find("selectable");
    if (it == attributes->data.end()) return true;
    const nlohmann::json& value = it->second.get();
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text != "false" && text != "0" && text != "no";
    }
    return true;
}

void update_picking(ecs::World& world) {
    const auto* input = world.resource<InputResource>();
    const auto* physics = world.resource<PhysicsWorld>();
    // Returns without publishing, so the script view state keeps the hits it had.
    if (input == nullptr || physics == nullptr) return;
    std::array<float, 2> cursor = input->mouse_position;
    if (const auto* viewport = world.resource<SceneViewportRect>(); viewport && viewport->rect) {
        const auto& r = *viewport->rect;  // min x, min y, max x, max y
        // The edges count as inside. Outside the viewport both hits are cleared, the centre one
        // included.
        if (cursor[0] < r[0] || cursor[0] > r[2] || cursor[1] < r[1] || cursor[1] > r[3]) {
            publish_hits({}, {});
            return;
        }
        // Rays are built from positions relative to the view: with the rectangle starting at (100,
        // 50), a cursor at (500, 350) becomes (400, 300).
        cursor = {cursor[0] - r[0], cursor[1] - r[1]};
    }
    const auto* renderer = world.resource<RendererResource>();
    if (input->ui_focused || renderer == nullptr || !renderer->renderer ||
        !renderer->renderer->main_view_projection) {
        publish_hits({}, {});
        return;
    }
    const Renderer& r = *renderer->renderer;
    PickView view{*r.main_view_projection, float(r.target.width), float(r.target.height)};
    std::optional<PickPoint> camera;
    if (r.main_camera_position) camera = *r.main_camera_position;
    std::optional<PickHit> pointer, look;
    if (auto ray = screen_to_ray(view.view_projection, camera, view.width, view.height, cursor[0],
                                 cursor[1]))
        pointer = pick_ray(world, *physics, *ray, view);
    if (auto ray = screen_to_ray(view.view_projection, camera, view.width, view.height,
                                 view.width * 0.5f, view.height * 0.5f))
        look = pick_ray(world, *physics, *ray, view);
    publish_hits(hit_table(pointer), hit_table(look));
    // The hit at the centre of the view is published but raises no event.
    if (!pointer) return;
    components::hooks::PickHover hover;
    hover.entity = pointer->entity;
    // The event carries the cursor position within the view, unlike the scripts' screen_pos, which
    // is the label position.
    hover.screen_pos = {cursor[0], cursor[1]};
    hover.hit_point = vec(pointer->hit_point);
    hover.hit_distance = pointer->distance;
    hover.object_index = pointer->object_index;
    const ecs::Entity target = pointer->entity;
    (void)world.trigger(hover, target);
    // Hover fires for unselectable entities too; selectability holds back only the select event,
    // which fires when button 0 is released.
    if (pointer->selectable && input->mouse_released[0]) {
        components::hooks::PickSelect select;
        // Copies the shared event fields, so select reports the same hit as the hover just
        // triggered.
        static_cast<components::hooks::PickEvent&>(select) = hover;
        (void)world.trigger(select, target);
    }
}

ecs::Entry update_picking_entry() {
    // The label is built once, when the entry is made, and kept in the closure for each later run.
    return ecs::system("update_picking", [label = system_label("post_logic", "update_picking")](
                                             ecs::World& world) {
        const double start = engine_clock_ms();
        update_picking(world);
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, label, start);
    });
}

}  // namespace vorn::engine
