#pragma once
// The trusted VM with the script router and an async runtime, against the stand-in service:
// scripts run their live bindings and the test waits for the promise they return.

#include <gtest/gtest.h>

#include <filesystem>

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>

#include <thread>

#include "registered_vm_fixture.hpp"
#include "service.hpp"
#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_scripting/component_runtime.hpp"
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine::testing {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

// The process's runtime outlives every test, as the engine's does.
inline void publish_process_runtime() {
    static AsyncRuntime* process_runtime = [] {
        auto built = AsyncRuntime::build();
        return built ? built->release() : nullptr;
    }();
    ASSERT_TRUE(process_runtime);
    publish_native_runtime_handle(process_runtime->handle());
}

class LiveSession : public scripting::testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        auto built = AsyncRuntime::build();
        ASSERT_TRUE(built);
        runtime = std::move(*built);
        char pattern[] = "/tmp/live_session_engine_XXXXXX";
        data_dir = mkdtemp(pattern);
        register_vm(true);
        // The trusted VM writes to this world, as the engine's does to the loaded one.
        world.insert_resource(
            scripting::ScriptingResource{std::make_shared<scripting::ComponentRuntime>()});
        scripting::world_script_host(world)->attach(L());
    }
    void TearDown() override {
        world.remove_resource<SpacetimeClientResource>();
        scripting::set_live_connected(false);
        runtime.reset();
        std::filesystem::remove_all(data_dir);
        RegisteredVmTest::TearDown();
    }

    void configure(std::optional<std::string> uri, std::optional<std::string> token,
                   std::optional<std::string> database = std::nullopt) {
        WorldInitConfigResource init;
        init.config.spacetime_uri = std::move(uri);
        init.config.spacetime_token = std::move(token);
        init.config.spacetime_database = std::move(database);
        world.insert_resource(std::move(init));
    }
    void add_resource(bool with_runtime = true) {
        auto resource =
            make_spacetime_client_resource(with_runtime ? runtime->handle() : nullptr, data_dir);
        resource.handshake_limit = 500ms;
        resource.poll_step = 10ms;
        world.insert_resource(std::move(resource));
    }

    // Runs the script's live.connect() and waits for the promise it returns.
    std::string connect_from_script() { return await_from_script("promise = live.connect()"); }

    // Runs a script that sets the global `promise` and waits for that promise.
    std::string await_from_script(const std::string& code) {
        if (auto failed = run(code)) return "script failed: " + *failed;
        lua_getglobal(L(), "promise");
        const std::string key = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        for (int i = 0; i < 1000; ++i) {
            // The binding queued its command; the router hands it to the live session.
            process_script_mutations_router(world);
            scripting::drain_async_completions();
            if (auto value = scripting::take_settled_promise(key)) {
                if (value->as_string()) return *value->as_string();
                const auto* object = std::get_if<scripting::ScriptObject>(&value->data);
                if (!object) return "<not text>";
                const auto reason = object->find(std::string(scripting::kPromiseRejectedKey));
                return reason != object->end() && reason->second.as_string()
                           ? "rejected: " + *reason->second.as_string()
                           : "<not text>";
            }
            std::this_thread::sleep_for(10ms);
        }
        return "<never settled>";
    }

    // live.isConnected() answers what the router last saw of the connection.
    bool script_sees_connected() {
        process_script_mutations_router(world);
        return !run("assert(live.isConnected())").has_value();
    }

    std::unique_ptr<standin::Service> service;
    std::unique_ptr<AsyncRuntime> runtime;
    std::filesystem::path data_dir;
    ecs::World world;
};

}  // namespace vorn::engine::testing
