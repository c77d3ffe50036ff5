#pragma once
// The engine callback tables scripts read synchronously: refilled once a frame, after the
// entity id index has caught up with the entities that appeared or died since the last run.
//
// A table holds a context record naming the world it reads. The records live in a world
// resource, and when that resource goes (the world is torn down, or the resource removed)
// every table still naming one of its records is emptied, together with the immediate
// command sink bound to the world (all on the world's script host): a script then gets the
// callbacks' default answers, never a call into a world that no longer exists.

#include <cstddef>
#include <memory>
#include <string>

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::scripting {
class ComponentRuntime;
class ScriptHost;
}  // namespace vorn::scripting

namespace vorn::engine {

struct CallbackContext;
struct PhysicsCallbackContext;
struct SubstrateContext;
struct JointCallbackContext;

// The context records of the last publication, owned by the world.
class PublishedCallbackTables {
  public:
    PublishedCallbackTables() = default;
    PublishedCallbackTables(PublishedCallbackTables&& other) noexcept;
    PublishedCallbackTables& operator=(PublishedCallbackTables&& other) noexcept;
    ~PublishedCallbackTables();

    std::shared_ptr<CallbackContext> world_context;  // transform and component tables
    // The record the reflect table was last stored with: the world record of the publication
    // that last found a ReflectRegistry. A publication that skips the table keeps it alive.
    std::shared_ptr<CallbackContext> reflect_context;
    std::shared_ptr<PhysicsCallbackContext> physics_context;  // physics table
    std::shared_ptr<SubstrateContext> substrate_context;  // substrate table, a record of its own
    std::shared_ptr<CallbackContext> mesh_context;        // mesh table
    std::shared_ptr<JointCallbackContext> joint_context;  // joint table
    ecs::World* sink_world = nullptr;  // the world the installed sink and host callbacks apply to
    // The script host the tables and the sink went onto, and the runtime that has it: they
    // are taken off only while that runtime still has that host.
    scripting::ScriptHost* host = nullptr;
    std::weak_ptr<scripting::ComponentRuntime> runtime_ref;

    // Takes what the publications put on the host off it, while the runtime still has it.
    void release();
};

// One publication: the tables whose resources exist are (re)filled, the rest keep what they
// had. Inserts PublishedCallbackTables on its first run.
void publish_all_vtables(ecs::World& world);

// The entity id index brought up to date: a full rebuild while its id map is empty, else the
// ids added since the previous run and the entities that died.
ecs::Entry refresh_entity_id_index_system(std::string name);

// The exclusive post_logic system: the index refresh, then the publication, timed under
// `label`.
ecs::Entry publish_all_vtables_system(std::string name, std::string label);

}  // namespace vorn::engine
