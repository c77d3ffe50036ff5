#pragma once
// The engine side of the script runtime's callback tables: the context record a table's
// context pointer names, the per-entity records scripts keep in step with immediate writes,
// and the tables filled with the slot bodies. The frame's publication allocates one
// CallbackContext per frame and installs the tables with it.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ecs/world.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_engine/string_key_hash.hpp>
#include <vorn_scripting/engine_callbacks/component_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/joint_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/mesh_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/physics_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/reflect_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/spawn_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/transform_callbacks.hpp>

namespace vorn::reflect {
class JsonValue;
}

namespace vorn::engine {

struct PhysicsWorld;
struct EntityIdIndex;
struct ModelStore;

// What the transform, component and reflect tables' context pointer points at. The slots
// never free, keep or change it.
struct CallbackContext {
    ecs::World* world = nullptr;
};

// A script's view of one entity for the current frame; the transform slots keep its parent
// id and its pending overrides in step with what they write.
struct ScriptEntityRecord {
    std::string parent_id;
    std::optional<glm::vec3> pending_position;
    std::optional<glm::vec3> pending_scale;
    std::optional<glm::quat> pending_rotation;
};

// World resource: records by EntityId, behind a read-write lock because the script runtime's
// readers may sit on other threads. The lock lives behind a pointer so the resource can move.
struct ScriptEntityRecords {
    struct Shared {
        std::shared_mutex lock;
        StringKeyMap<ScriptEntityRecord> records;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// Adds (or resets) the id's record when the world keeps records; spawning calls it.
void record_script_entity(ecs::World& world, const std::string& id, const std::string& parent_id);
void forget_script_entity(ecs::World& world, std::string_view id);

// The tables with every slot in place and `context` as their context.
scripting::TransformCallbackTable transform_callback_table(CallbackContext* context);
scripting::ReflectCallbackTable reflect_callback_table(CallbackContext* context);
scripting::ComponentCallbackTable component_callback_table(CallbackContext* context);

// The physics table's context. A slot answers its default when the world no longer holds
// these very resources (removed or replaced since the publication), so a table left behind
// never reaches freed memory.
struct PhysicsCallbackContext {
    PhysicsWorld* physics = nullptr;
    EntityIdIndex* index = nullptr;
    ecs::World* world = nullptr;
};
scripting::PhysicsCallbackTable physics_callback_table(PhysicsCallbackContext* context);

// The mesh table reads ModelStore, the renderer and ComponentRenderables through the world
// at each call, so its context is a plain world record of its own.
scripting::MeshCallbackTable mesh_callback_table(CallbackContext* context);

// The joint table's context. Like the physics table's, a slot answers its default once the
// world no longer holds these very resources.
struct JointCallbackContext {
    ecs::World* world = nullptr;
    ModelStore* models = nullptr;
    EntityIdIndex* index = nullptr;
};
scripting::JointCallbackTable joint_callback_table(JointCallbackContext* context);

// ---- Host callbacks
// -------------------------------------------------------------------------------

// The script entity cache row of the id's entity: none when the index does not bind the id,
// the entity is gone or its EntityId is another.
std::optional<vorn::reflect::JsonValue> entity_cache_row(ecs::World& world, std::string_view id);
// Rebuilds the script entity cache from every entity that carries an EntityId.
void entity_cache_full_reload(ecs::World& world);
// Spawns `count` plain entities named <prefix>1 ... <prefix><count> under the scene owner as
// given (possibly empty); their fresh ids in creation order.
std::vector<std::string> spawn_entities_now(ecs::World& world, std::string_view prefix,
                                            std::uint64_t count, std::string_view scene_owner);

}  // namespace vorn::engine
