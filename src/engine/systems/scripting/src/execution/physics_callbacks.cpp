// The physics table's slots: scene queries and body reads on PhysicsWorld. Physics writes are
// commands (their appliers: mutations/transform_appliers.cpp).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_engine/collider_geometry.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>

#include "execution/physics_slot.hpp"

namespace vorn::engine {

namespace {

using scripting::CallbackVec3;
using scripting::SleepState;
using scripting::Vec3Result;

// Given to physics_slot as the default of get_gravity; the slot's body reads the world's own
// gravity.
constexpr CallbackVec3 kDefaultGravity{0.0f, -9.81f, 0.0f};

// A null vector reads as zero, so a ray with a null direction has no length and ray_hits returns
// nothing for it.
glm::vec3 to_glm(const CallbackVec3* v) {
    return v ? glm::vec3(v->x, v->y, v->z) : glm::vec3(0.0f);
}

using detail::live;
using detail::LiveContext;
using detail::physics_slot;

std::optional<ecs::Entity> resolve(const LiveContext& c, std::string_view id) {
    return c.index.lookup(id);
}

// `found` tells that the id resolved, not that a body exists: an entity without a body, or whose
// body yields no velocity, still reports found, with the vector left at its initial values. An
// unknown id returns the default result.
Vec3Result velocity_of(LiveContext& c, std::string_view id, bool angular) {
    auto entity = resolve(c, id);
    if (!entity) return {};
    Vec3Result result;
    result.found = true;
    auto body = c.physics.entity_bodies.find(*entity);
    if (body == c.physics.entity_bodies.end()) return result;
    auto value = angular ? c.physics.angular_velocity(body->second)
                         : c.physics.linear_velocity(body->second);
    if (value) {
        result.x = value->x;
        result.y = value->y;
        result.z = value->z;
    }
    return result;
}

// ---- Scene queries --------------------------------------------------------------------------

// The entities owning bodies, looked up from the body's side.
std::unordered_map<RigidBodyHandle, ecs::Entity, ArenaHandleHash> body_owners(
    const PhysicsWorld& physics) {
    std::unordered_map<RigidBodyHandle, ecs::Entity, ArenaHandleHash> owners;
    owners.reserve(physics.entity_bodies.size() + physics.body_entities.size());
    for (const auto& [body, entity] : physics.body_entities)
        owners.emplace(body, entity);
    // emplace keeps an entry that is already there, so body_entities wins where the two maps
    // disagree and entity_bodies only fills gaps. If the first maps a body to A and the second has
    // B holding it, the owner is A.
    for (const auto& [entity, body] : physics.entity_bodies)
        owners.emplace(body, entity);
    return owners;
}

// An entity the index has no id for is still reported, under its ECS text form, instead of being
// dropped.
std::string id_text(const LiveContext& c, ecs::Entity entity) {
    const std::string* id = c.index.id_of(entity);
    return id != nullptr ? *id : ecs::to_string(entity);
}

// Ids are resolved once, before the hits are walked, so the later tests compare entities. An id
// that resolves to nothing excludes nothing.
std::unordered_set<ecs::Entity> excluded_entities(const LiveContext& c,
                                                  std::span<const std::string_view> ids) {
    std::unordered_set<ecs::Entity> out;
    for (auto id : ids)
        if (auto entity = resolve(c, id)) out.insert(*entity);
    return out;
}

// `direction` is kept as the script gave it, at whatever length; ray_hits and to_script_hit each
// normalise it, so distances along a ray are in world units.
struct RayQuery {
    glm::vec3 origin;
    glm::vec3 direction;
    float max_distance;
};

RayQuery ray_query(const CallbackVec3* origin, const CallbackVec3* direction, float max_distance) {
    return RayQuery{to_glm(origin), to_glm(direction), max_distance};
}

// The entity and hit of each of the nearest max_hits collider hits; a hit whose collider has
// no entity still uses up its place.
std::vector<std::pair<ecs::Entity, RayHit>> ray_hits(const LiveContext& c, const RayQuery& q,
                                                     std::uint64_t max_hits) {
    std::vector<std::pair<ecs::Entity, RayHit>> out;
    const float length = glm::length(q.direction);
    // The negated comparison turns away a NaN length too, along with directions too short to
    // normalise.
    if (!(length >= 1e-6f) || max_hits == 0) return out;
    const glm::vec3 unit = q.direction / length;
    const auto owners = body_owners(c.physics);
    // Clamps the 64-bit count where size_t is narrower.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_hits, SIZE_MAX));
    for (const RayHit& hit : c.physics.cast_ray(q.origin, unit, q.max_distance, limit)) {
        // The collider's own entity comes first here, then its body's.
        std::optional<ecs::Entity> entity;
        if (auto collider = c.physics.collider_handle(hit.collider))
            entity = entity_of_collider(c.physics, *collider);
        if (!entity) {
            // The hit itself names the body, so this works even when collider_handle finds
            // nothing.
            if (auto owner = owners.find(hit.collider.body); owner != owners.end())
                entity = owner->second;
        }
        if (entity) out.emplace_back(*entity, hit);
    }
    return out;
}

scripting::RaycastHit to_script_hit(const LiveContext& c, ecs::Entity entity, glm::vec3 point,
                                    glm::vec3 normal, float distance) {
    return scripting::RaycastHit{
        id_text(c, entity), {point.x, point.y, point.z}, {normal.x, normal.y, normal.z}, distance};
}

// The point is rebuilt from the ray: origin (0, 0, 0), direction (0, 0, 2) and distance 3 give (0,
// 0, 3). Normalising needs a direction that is not zero, which holds for hits from ray_hits
// because it returns none for a shorter direction than 1e-6.
scripting::RaycastHit to_script_hit(const LiveContext& c, const RayQuery& q, ecs::Entity entity,
                                    const RayHit& hit) {
    const glm::vec3 point = q.origin + glm::normalize(q.direction) * hit.distance;
    return to_script_hit(c, entity, point, hit.normal, hit.distance);
}

// `query_hits` is how many collider hits to ask for and `keep` how many to return; they can differ
// because excluded entities are removed after the cast and would otherwise use up places. Hits
// keep the order cast_ray gave them, and an entity with several colliders may appear more than
// once.
std::vector<scripting::RaycastHit> filtered_hits(const LiveContext& c, const RayQuery& q,
                                                 std::uint64_t query_hits, std::uint64_t keep,
                                                 std::span<const std::string_view> exclude) {
    const auto excluded = excluded_entities(c, exclude);
    std::vector<scripting::RaycastHit> out;
    for (const auto& [entity, hit] : ray_hits(c, q, query_hits)) {
        if (out.size() >= keep) break;
        if (!excluded.count(entity)) out.push_back(to_script_hit(c, q, entity, hit));
    }
    return out;
}

// Sweeps report their failures on the error stream only, in their own words.
std::optional<scripting::RaycastHit> sweep(std::string_view name, void* context,
                                           const CastShape& shape, const CallbackVec3* origin,
                                           const CallbackVec3* direction, float max_distance,
                                           std::span<const std::string_view> exclude) {
    auto resources = live(context);
    if (!resources) return std::nullopt;
    auto& c = *resources;
    try {
        const auto excluded = excluded_entities(c, exclude);
        const auto owners = body_owners(c.physics);
        const glm::vec3 from = to_glm(origin);
        const glm::vec3 motion = to_glm(direction);
        // The filter returns true for a body to pass over: one without an owner as well as an
        // excluded one. The hit therefore comes from an owned body, which owners.at below relies
        // on. Since filtering happens during the sweep, no extra hits need to be requested as in
        // the ray slots.
        auto hit =
            c.physics.cast_shape(shape, from, motion, max_distance, [&](RigidBodyHandle body) {
                auto owner = owners.find(body);
                return owner == owners.end() || excluded.count(owner->second) > 0;
            });
        if (!hit) return std::nullopt;
        // `motion` is not normalised here, so hit->distance is applied in lengths of it: direction
        // (0, 0, 2) and distance 3 put the reported point 6 units from the start.
        return to_script_hit(c, owners.at(hit->collider.body), from + motion * hit->distance,
                             hit->normal, hit->distance);
    } catch (const std::exception& failure) {
        // A string_view need not end in a null character, so its length is passed along with the
        // pointer.
        std::fprintf(stderr, "[PANIC] [physics] %.*s: %s\n", int(name.size()), name.data(),
                     failure.what());
    } catch (...) {
        std::fprintf(stderr, "[PANIC] [physics] %.*s: unknown panic\n", int(name.size()),
                     name.data());
    }
    return std::nullopt;
}

// The ray and overlap slots run inside physics_slot, while the two cast slots go through sweep,
// which does its own context check and error handling. The slot lambdas capture nothing and reach
// their state through ctx.
void add_query_slots(scripting::PhysicsCallbackTable& table) {
    using Hits = std::vector<scripting::RaycastHit>;
    using Hit = std::optional<scripting::RaycastHit>;
    using Exclusions = std::span<const std::string_view>;
    table.raycast = [](void* ctx, const CallbackVec3* origin, const CallbackVec3* direction,
                       float max_distance) {
        return physics_slot("vtable_raycast", ctx, Hit{}, [&](LiveContext& c) -> Hit {
            const auto q = ray_query(origin, direction, max_distance);
            // With a limit of one, a nearest collider that belongs to no entity means no hit, even
            // if an owned one lies behind it.
            auto hits = ray_hits(c, q, 1);
            if (hits.empty()) return std::nullopt;
            return to_script_hit(c, q, hits[0].first, hits[0].second);
        });
    };
    table.raycast_all = [](void* ctx, const CallbackVec3* origin, const CallbackVec3* direction,
                           float max_distance, std::uint64_t max_hits) {
        return physics_slot("vtable_raycast_all", ctx, Hits{}, [&](LiveContext& c) {
            return filtered_hits(c, ray_query(origin, direction, max_distance), max_hits, max_hits,
                                 {});
        });
    };
    table.raycast_filtered = [](void* ctx, const CallbackVec3* origin,
                                const CallbackVec3* direction, float max_distance,
                                Exclusions exclude) {
        return physics_slot("vtable_raycast_filtered", ctx, Hit{}, [&](LiveContext& c) -> Hit {
            // Takes the first entity not excluded among the 32 nearest collider hits; if those are
            // all excluded or without an entity, the result is empty.
            auto hits =
                filtered_hits(c, ray_query(origin, direction, max_distance), 32, 1, exclude);
            if (hits.empty()) return std::nullopt;
            return std::move(hits[0]);
        });
    };
    table.raycast_all_filtered = [](void* ctx, const CallbackVec3* origin,
                                    const CallbackVec3* direction, float max_distance,
                                    std::uint64_t max_hits, Exclusions exclude) {
        return physics_slot("vtable_raycast_all_filtered", ctx, Hits{}, [&](LiveContext& c) {
            // One more hit is requested per excluded id: 5 wanted with 2 exclusions queries 7. The
            // comparison comes before the addition because the sum could wrap round to a small
            // number; in that case the query uses UINT64_MAX.
            const std::uint64_t query =
                max_hits > UINT64_MAX - exclude.size() ? UINT64_MAX : max_hits + exclude.size();
            return filtered_hits(c, ray_query(origin, direction, max_distance), query, max_hits,
                                 exclude);
        });
    };
    table.overlap_sphere = [](void* ctx, const CallbackVec3* centre, float radius) {
        return physics_slot(
            "vtable_overlap_sphere", ctx, std::vector<std::string>{}, [&](LiveContext& c) {
                // Here the body's entity comes first, unlike the ray slots' collider-first order.
                const auto owners = body_owners(c.physics);
                // A vector with a linear search keeps entities in the order the overlap found
                // them, while one with several colliders is still listed once.
                std::vector<ecs::Entity> entities;
                for (const ColliderRef& collider :
                     c.physics.overlap_sphere(to_glm(centre), radius)) {
                    std::optional<ecs::Entity> entity;
                    if (auto owner = owners.find(collider.body); owner != owners.end()) {
                        entity = owner->second;
                    } else if (auto handle = c.physics.collider_handle(collider);
                               handle && !c.physics.collider_parent(*handle)) {
                        // A collider without a body is known by its own entity.
                        if (auto own = c.physics.collider_entities.find(*handle);
                            own != c.physics.collider_entities.end())
                            entity = own->second;
                    }
                    // This also drops a collider on a body without an owner: it has a parent, so
                    // its own entity is not tried.
                    if (!entity) continue;
                    if (std::find(entities.begin(), entities.end(), *entity) == entities.end())
                        entities.push_back(*entity);
                }
                std::vector<std::string> ids;
                ids.reserve(entities.size());
                for (auto entity : entities)
                    ids.push_back(id_text(c, entity));
                return ids;
            });
    };
    table.sphere_cast = [](void* ctx, const CallbackVec3* origin, float radius,
                           const CallbackVec3* direction, float max_distance, Exclusions exclude) {
        // A sphere carries its size in the radius and leaves the extents at zero; box_cast does
        // the reverse.
        CastShape ball{ColliderShapeKind::Sphere, glm::vec3(0.0f), radius};
        return sweep("sphere_cast", ctx, ball, origin, direction, max_distance, exclude);
    };
    table.box_cast = [](void* ctx, const CallbackVec3* origin, const CallbackVec3* half_extents,
                        const CallbackVec3* direction, float max_distance, Exclusions exclude) {
        CastShape box{ColliderShapeKind::Box, to_glm(half_extents), 0.0f};
        return sweep("box_cast", ctx, box, origin, direction, max_distance, exclude);
    };
}

}  // namespace

// The table keeps the raw context pointer, so the caller must keep that object alive for as long
// as slots are called with it.
scripting::PhysicsCallbackTable physics_callback_table(PhysicsCallbackContext* context) {
    scripting::PhysicsCallbackTable table;
    table.get_gravity = [](void* ctx) {
        return physics_slot("vtable_get_gravity", ctx, kDefaultGravity, [](LiveContext& c) {
            return CallbackVec3{c.physics.gravity[0], c.physics.gravity[1], c.physics.gravity[2]};
        });
    };
    table.get_velocity = [](void* ctx, std::string_view id) {
        return physics_slot("vtable_get_velocity", ctx, Vec3Result{},
                            [&](LiveContext& c) { return velocity_of(c, id, false); });
    };
    table.get_angular_velocity = [](void* ctx, std::string_view id) {
        return physics_slot("vtable_get_angular_velocity", ctx, Vec3Result{},
                            [&](LiveContext& c) { return velocity_of(c, id, true); });
    };
    table.is_sleeping = [](void* ctx, std::string_view id) {
        return physics_slot("vtable_is_sleeping", ctx, SleepState::NoBody, [&](LiveContext& c) {
            // Only a body that exists counts; the Physics handle is not consulted.
            auto entity = resolve(c, id);
            if (!entity) return SleepState::NoBody;
            auto body = c.physics.entity_bodies.find(*entity);
            if (body == c.physics.entity_bodies.end()) return SleepState::NoBody;
            // An empty answer for the handle becomes NoBody, so a script cannot mistake it for an
            // awake body.
            auto asleep = c.physics.is_sleeping(body->second);
            if (!asleep) return SleepState::NoBody;
            return *asleep ? SleepState::Asleep : SleepState::Awake;
        });
    };
    add_query_slots(table);
    detail::add_collider_slots(table);
    table.context = context;
    return table;
}

}  // namespace vorn::engine
