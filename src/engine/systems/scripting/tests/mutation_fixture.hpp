#pragma once
// A world with the resources the appliers use, a scripted stand-in for the component
// runtime, and a capture of the log lines written meanwhile.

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
#include <vorn_scripting/router_exchange.hpp>

namespace vorn::engine::testing {

namespace sc = ::vorn::scripting;

// Records what the appliers ask of the script runtime; instance creation can be told to
// fail and to "run an awake()" that queues commands.
class FakeComponentRuntime : public sc::ComponentRuntime {
  public:
    bool has_context() const override { return true; }
    sc::WorldScriptingContext* world_context() override { return context; }
    bool destroy_observed() const override { return observe_destroy; }

    Result<sc::InstanceCreated> create_instance(const sc::InstanceRequest& request) override {
        if (fail_create) return Error{"boom"};
        std::string id =
            request.instance_id ? *request.instance_id : "sc_fake_" + std::to_string(++counter);
        instances[id] = request;
        created.push_back(request.entity_id + ":" + request.type);
        sc::InstanceCreated out{id, {}};
        if (awake) out.awake_mutations = awake(request);
        return out;
    }
    Result<void> release_instance(std::string_view instance_id) override {
        released.emplace_back(instance_id);
        if (!instances.erase(std::string(instance_id)))
            return Error{"Component instance '" + std::string(instance_id) + "' not found"};
        return {};
    }
    Result<void> set_instance_enabled(std::string_view instance_id, bool enabled) override {
        if (!instances.count(std::string(instance_id))) return Error{"not found"};
        enabled_changes.push_back(std::string(instance_id) + (enabled ? ":on" : ":off"));
        return {};
    }
    std::optional<std::string> find_component_instance_id(
        std::string_view entity, std::string_view type, std::optional<std::string_view>) override {
        for (const auto& [id, request] : instances)
            if (request.entity_id == entity && request.type == type) return id;
        return std::nullopt;
    }
    void raise_lifecycle_event(std::string_view event, std::string_view entity_id) override {
        events.push_back(std::string(event) + ":" + std::string(entity_id));
    }
    void note_entity_despawned(std::string_view id) override {
        despawned.emplace_back(id);
        outgoing.emplace_back(id);
    }
    std::vector<std::string> take_outgoing_despawns() override {
        return std::exchange(outgoing, {});
    }
    void dispatch_component_on_error(std::string_view key, std::string_view message,
                                     std::string_view reference, std::string_view origin) override {
        on_errors.push_back(std::string(key) + "|" + std::string(message) + "|" +
                            std::string(reference) + "|" + std::string(origin));
    }
    // An instance answers calls of the functions listed for it; "explode" raises.
    Result<void> call_instance_function(std::string_view instance_id, std::string_view function,
                                        const std::vector<vorn::reflect::JsonValue>&) override {
        if (!instances.count(std::string(instance_id))) return Error{"instance not found"};
        if (function == "explode") return Error{"attempt to call a nil value"};
        calls.push_back(std::string(instance_id) + "." + std::string(function));
        return {};
    }
    void dispatch_network_event(std::string_view name, double number,
                                const std::vector<vorn::reflect::JsonValue>& arguments) override {
        calls.push_back("event:" + std::string(name) + ":" +
                        std::to_string(static_cast<int>(number)) + ":" +
                        std::to_string(arguments.size()));
    }
    bool dispatch_remote_event(std::string_view instance_id, std::string_view event,
                               const vorn::reflect::JsonValue&) override {
        if (!instances.count(std::string(instance_id))) return false;
        calls.push_back("remote:" + std::string(instance_id) + ":" + std::string(event));
        return true;
    }
    sc::CapturedExec exec_captured(
        std::string_view source, const std::vector<vorn::reflect::JsonValue>& arguments) override {
        executed_source = std::string(source);
        executed_arguments = arguments;
        return {};
    }
    void resolve_promise(std::string_view id, const vorn::reflect::JsonValue& value) override {
        promises.push_back(std::string(id) + "=" + value.get().dump());
    }
    void reject_promise(std::string_view id, std::string_view error) override {
        promises.push_back(std::string(id) + "!" + std::string(error));
    }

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

class MutationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sc::reset_mutation_queues();
        sc::reset_router_exchange();
        sc::lock_table().clear();
        sc::set_current_engine_mode("play");
        world.insert_resource(EntityIdIndex{});
        world.insert_resource(PhysicsWorld{});
        world.insert_resource(SceneLayers{std::string("root-layer")});
        world.insert_resource(sc::ComponentRegistry{});
        runtime = std::make_shared<FakeComponentRuntime>();
        world.insert_resource(sc::ScriptingResource{runtime});
        vorn::log::set_log_listener(
            [this](const vorn::log::LogEntry& entry) { logs.push_back(entry.message); });
    }
    void TearDown() override {
        vorn::log::set_log_listener(nullptr);
        sc::reset_mutation_queues();
        sc::set_current_engine_mode("edit");
        sc::take_edit_mode_writes();
    }

    // Queues without a sink, so the router applies it.
    void queue(sc::ScriptMutationCommand command) { sc::queue_script_mutation(std::move(command)); }
    void frame() { process_script_mutations_router(world); }

    std::optional<ecs::Entity> entity(const std::string& id) {
        return find_entity_by_id(world, id);
    }
    std::string name_of(ecs::Entity e) { return world.get<components::identity::Name>(e)->name; }
    std::optional<std::string> parent_id(ecs::Entity e) {
        auto parent = world.parent_of(e);
        if (!parent) return std::nullopt;
        return world.get<components::identity::EntityId>(*parent)->id;
    }
    std::size_t count_logs(const std::string& part) const {
        return std::count_if(logs.begin(), logs.end(), [&](const std::string& m) {
            return m.find(part) != std::string::npos;
        });
    }
    void register_type(const std::string& name) {
        world.resource_mut<sc::ComponentRegistry>()->register_type(name, "return {}");
    }
    static sc::EntitySpawn spawn(std::string id, std::string name = {},
                                 std::optional<std::string> parent = {}) {
        sc::EntitySpawn s;
        s.id = id;
        s.name = name.empty() ? id : name;
        s.parent = std::move(parent);
        return s;
    }

    ecs::World world;
    std::shared_ptr<FakeComponentRuntime> runtime;
    std::vector<std::string> logs;
};

}  // namespace vorn::engine::testing
