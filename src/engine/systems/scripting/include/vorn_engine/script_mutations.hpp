#pragma once
// How queued script writes become world changes.
//
//   queue_script_mutation ──> immediate sink (the kind's applier, direct) ── applied at once
//                        └──> pending queue / ring ──> process_script_mutations_router
//                                                      (the kind's applier, deferred),
//                                                      once per frame in post_logic
//
// Each kind has one applier, which works on the ecs::World that holds the engine's
// resources (EntityIdIndex, PhysicsWorld, ScriptingResource, ComponentRegistry, SceneLayers,
// SyncInbox, ...). Each failing command is reported through the log and dropped; none stops
// another.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_components/data_request.hpp>
#include <vorn_scripting/locks.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/ui.hpp>

namespace ecs {
class World;
}

namespace vorn::engine {

// ---- The router
// ----------------------------------------------------------------------------------
inline constexpr std::size_t kRouterPassLimit = 10;
inline constexpr std::size_t kDeferredDrainBudget = 1000;
inline constexpr std::uint64_t kPendingParentFrameLimit = 300;
inline constexpr std::string_view kRouterSystemLabel =
    "system.schedule.post_logic.process_script_mutations_router";

// The exclusive post_logic system. Commands still pending after the last allowed pass stay
// queued for the next frame, in order.
void process_script_mutations_router(ecs::World& world);

// What the router keeps from one run to the next, as a world resource; the router inserts
// it on its first run when the world has none.
struct MutationRouterState {
    // Entity id -> locks. Scripts read the copy every run publishes, never this table.
    std::map<std::string, scripting::EntityLocks> entity_locks;
    // The pose of the last camera entity the router moved.
    struct CameraPose {
        glm::vec3 position{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    } camera_pose;
};

// The cursor a script asked for (none: the system pointer); `changed` until the window
// side has taken it.
struct ScriptCursorState {
    std::optional<scripting::ScriptCursorSpec> spec;
    bool changed = false;
};

// Registered component type -> the file that registered it, behind the
// "/registered/components/" projection; `changed` until the projection is rebuilt.
struct ComponentProjection {
    std::map<std::string, std::string> paths;
    bool changed = false;
};

// A fetch by URL that scripts asked for; the data-request systems take them in order.
struct ScriptDataRequest {
    std::string name;
    std::string url;
    std::optional<ecs::Entity> entity;
    components::data_request::DataRequestType type =
        components::data_request::DataRequestType::Bytes;
    std::uint8_t state = 0;
    std::uint64_t sequence = 0;  // filled by push_data_request
};
struct ScriptDataRequests {
    std::vector<ScriptDataRequest> requests;
    std::uint64_t sequence = 0;
};
// Appends the request under the list's running sequence number; returns the next one.
std::uint64_t push_data_request(ScriptDataRequests& list, ScriptDataRequest request);

// ---- The immediate applier and the sink
// ------------------------------------------------------------ Applies the command now (direct);
// false when it waits for the router.
bool apply_script_mutation(ecs::World& world, scripting::ScriptMutationCommand command);
// apply_script_mutation bound to `world`, with the edit tracking of the sink.
scripting::MutationSink make_immediate_sink(ecs::World& world);
// Installs make_immediate_sink(world) as the sink of the world's script host.
void install_immediate_sink(ecs::World& world, scripting::ScriptHost& host);

// ---- Entities
// ------------------------------------------------------------------------------------- The entity
// EntityIdIndex binds the id to, alive or not; none without the index.
std::optional<ecs::Entity> find_entity_by_id(const ecs::World& world, std::string_view id);
// Despawns the entity and its subtree with script teardown and the destroy signals;
// false when the id is unknown or its entity is gone.
bool despawn_entity_now(ecs::World& world, std::string_view id);

// ---- Physics entity operations (shared with the physics callbacks)
// -------------------------------- True when the Physics component or the body was written.
// Physics values must be finite: one NaN or infinity spreads through the solver and every
// transform it drives, so writes carrying one are refused whole (with a warning) and change
// nothing.
bool physics_values_finite(std::string_view what, std::initializer_list<float> values);
bool set_entity_linear_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 velocity);
bool add_entity_linear_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 delta);
bool set_entity_angular_velocity(ecs::World& world, ecs::Entity entity, glm::vec3 velocity);
bool set_entity_gravity_scale(ecs::World& world, ecs::Entity entity, float scale);
bool set_entity_mass(ecs::World& world, ecs::Entity entity, float mass);
bool set_entity_linear_damping(ecs::World& world, ecs::Entity entity, float damping);
bool set_entity_angular_damping(ecs::World& world, ecs::Entity entity, float damping);
bool set_entity_rotation_locks(ecs::World& world, ecs::Entity entity, bool x, bool y, bool z);
bool set_entity_translation_locks(ecs::World& world, ecs::Entity entity, bool x, bool y, bool z);
bool set_entity_ccd_enabled(ecs::World& world, ecs::Entity entity, bool enabled);
bool set_body_type_synced(ecs::World& world, ecs::Entity entity, std::string_view body_type);

}  // namespace vorn::engine
