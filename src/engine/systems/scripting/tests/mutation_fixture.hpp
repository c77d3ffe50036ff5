#pragma once
// A world with the resources the appliers use, a scripted stand-in for the component
// runtime, and a capture of the log lines written meanwhile. The bodies live in
// mutation_fixture.cpp: compiled once, not again in each of the files that use them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/locks.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/router_exchange.hpp>

namespace vorn::engine::testing {

namespace sc = ::vorn::scripting;

// Records what the appliers ask of the script runtime; instance creation can be told to
// fail and to "run an awake()" that queues commands.
class FakeComponentRuntime : public sc::ComponentRuntime {
  public:
    FakeComponentRuntime();
    ~FakeComponentRuntime() override;

    bool has_context() const override;
    sc::WorldScriptingContext* world_context() override;
    bool destroy_observed() const override;

    Result<sc::InstanceCreated> create_instance(const sc::InstanceRequest& request) override;
    Result<void> release_instance(std::string_view instance_id) override;
    Result<void> set_instance_enabled(std::string_view instance_id, bool enabled) override;
    std::optional<std::string> find_component_instance_id(std::string_view entity,
                                                          std::string_view type,
                                                          std::optional<std::string_view>) override;
    void raise_lifecycle_event(std::string_view event, std::string_view entity_id) override;
    void note_entity_despawned(std::string_view id) override;
    std::vector<std::string> take_outgoing_despawns() override;
    void dispatch_component_on_error(std::string_view key, std::string_view message,
                                     std::string_view reference, std::string_view origin) override;
    // An instance answers calls of the functions listed for it; "explode" raises.
    Result<void> call_instance_function(std::string_view instance_id, std::string_view function,
                                        const std::vector<vorn::reflect::JsonValue>&) override;
    void dispatch_network_event(std::string_view name, double number,
                                const std::vector<vorn::reflect::JsonValue>& arguments) override;
    bool dispatch_remote_event(std::string_view instance_id, std::string_view event,
                               const vorn::reflect::JsonValue&) override;
    sc::CapturedExec exec_captured(std::string_view source,
                                   const std::vector<vorn::reflect::JsonValue>& arguments) override;
    void resolve_promise(std::string_view id, const vorn::reflect::JsonValue& value) override;
    void reject_promise(std::string_view id, std::string_view error) override;

    sc::WorldScriptingContext* context = nullptr;  // a test that needs a real context sets one
    bool observe_destroy = false;
    bool fail_create = false;
    std::function<std::vector<sc::ScriptMutationCommand>(const sc::InstanceRequest&)> awake;
    std::map<std::string, sc::InstanceRequest> instances;
    std::vector<std::string> created, released, enabled_changes, events, despawned, promises;
    std::vector<std::string> outgoing, on_errors, calls;
    std::string executed_source;
    std::vector<vorn::reflect::JsonValue> executed_arguments;
    int counter = 0;
};

// How a command reaches the world in a parameterised test: applied at once, or queued and
// applied by the next frame's router.
enum class Applier { Immediate, Router };

class MutationTest : public ::testing::Test {
  protected:
    MutationTest();
    ~MutationTest() override;
    void SetUp() override;
    void TearDown() override;

    // Queues without a sink, so the router applies it.
    void queue(sc::ScriptMutationCommand command);
    void frame();
    // The host of the world's runtime, which the router takes the writes from.
    sc::ScriptHost& host() { return *sc::world_script_host(world); }

    std::optional<ecs::Entity> entity(const std::string& id);
    std::string name_of(ecs::Entity e);
    std::optional<std::string> parent_id(ecs::Entity e);
    std::size_t count_logs(const std::string& part) const;
    void register_type(const std::string& name);
    static sc::EntitySpawn spawn(std::string id, std::string name = {},
                                 std::optional<std::string> parent = {});

    ecs::World world;
    std::shared_ptr<FakeComponentRuntime> runtime;
    std::vector<std::string> logs;
};

}  // namespace vorn::engine::testing
