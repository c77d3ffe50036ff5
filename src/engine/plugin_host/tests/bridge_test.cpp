// Plugin methods called from Luau: arguments become the JSON array the plugin receives (the C
// test plugin's `hello` echoes it back), every call returns a promise id at once, and a
// plugin cannot take over a global the VM already has.

#include <gtest/gtest.h>

#include "vorn_engine/plugin_bridge.hpp"

#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_plugin/driver.hpp>
#include <vorn_plugin/loader.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/promises.hpp>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <map>

namespace vorn::engine {
namespace {

namespace fs = std::filesystem;

struct Posted {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::string> by_promise;
    std::string wait(const std::string& id) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return by_promise.count(id) > 0; });
        return by_promise.count(id) ? by_promise[id] : "<none>";
    }
};

TEST(PluginBridge, ScriptCallsBecomePromisesWithTheirArgumentsAsJson) {
    const fs::path greeter = fs::path(VORN_BINARY_DIR) / "plugin_fixtures/greeter/plugin.wasm";
    if (!fs::exists(greeter)) GTEST_SKIP() << "component tools (test-tools/jco) not installed";
    auto vm = luau::LuauVm::create();
    ASSERT_TRUE(vm.ok());
    lua_State* L = vm->main_state();

    auto loaded = plugin::load_plugin(greeter, {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    plugin::record_plugin_namespace({"greeter", "greeter", loaded->manifest.namespaces[0].methods});
    plugin::record_plugin_namespace({"greeter", "print", loaded->manifest.namespaces[0].methods});
    register_plugin_namespace_module("greeter");
    register_plugin_namespace_module("print");
    log::log_ring_clear();
    ASSERT_TRUE(scripting::install_binding_namespaces(L).ok());
    // a global the VM already has stays what it was
    auto print_type = luau::exec_string(*vm, "return type(print)");
    ASSERT_TRUE(print_type.ok());
    EXPECT_EQ(print_type->value_or(""), "function");
    bool warned = false;
    for (const auto& e : log::log_ring_snapshot())
        warned |= e.message ==
                  "Plugin namespace 'print' of plugin 'greeter' not installed: a "
                  "global of that name exists";
    EXPECT_TRUE(warned);

    // before the host has loaded, a call settles at once with the error object
    auto early = luau::exec_string(*vm, "return greeter.hello('x')");
    ASSERT_TRUE(early.ok() && early->has_value());
    EXPECT_EQ(early->value().rfind("promise_", 0), 0u);
    auto settled = scripting::take_settled_promise(**early);
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(scripting::script_value_text(*settled).value_or(""),
              "{\"__plugin_error\":\"plugin system not initialized\"}");

    Posted posted;
    plugin::set_result_poster([&posted](std::string id, std::string json) {
        std::lock_guard lock(posted.mutex);
        posted.by_promise[id] = std::move(json);
        posted.cv.notify_all();
    });
    plugin::start_plugin_driver(std::move(*loaded));
    mark_plugin_dispatcher_ready();
    struct Case {
        const char* call;
        const char* arrives;
    };
    const Case cases[] = {
        {"greeter.hello()", "[]"},
        {"greeter.hello(1, nil, 2)", "[1.0,null,2.0]"},
        {"greeter.hello({10, 20, 30})", "[[10.0,20.0,30.0]]"},
        {"greeter.hello({[1] = 'a', [3] = 'c'})", "[[\"a\",null,\"c\"]]"},
        {"greeter.hello({b = 1, a = 2})", "[{\"a\":2.0,\"b\":1.0}]"},
        {"greeter.hello({[1] = true, x = false})", "[{\"1\":true,\"x\":false}]"},
        {"greeter.hello({})", "[[]]"},
        {"greeter.hello(0/0, math.huge, -math.huge)", "[null,null,null]"},
        {"greeter.hello('a\\0b', '\\255ok')", "[\"a\",\"\xef\xbf\xbdok\"]"},
        {"greeter.hello(print, vector.create(1, 2, 3), coroutine.create(print))",
         "[null,null,null]"},
        // an index far beyond the table's size is not padded out with nulls
        {"greeter.hello({[100000] = 1})", "[{\"100000\":1.0}]"},
        {"greeter.hello({[1.5] = 'x'})", "[[\"x\"]]"},
    };
    for (const auto& c : cases) {
        auto id = luau::exec_string(*vm, std::string("return ") + c.call);
        ASSERT_TRUE(id.ok() && id->has_value()) << c.call;
        auto answer = nlohmann::json::parse(posted.wait(**id), nullptr, false);
        ASSERT_TRUE(answer.is_object()) << c.call;
        EXPECT_EQ(answer["echo"].dump(), nlohmann::json::parse(c.arrives).dump()) << c.call;
    }
    // a table that holds itself arrives cut at a depth, without end
    auto cyclic = luau::exec_string(*vm, "local t = {} t.self = t return greeter.hello(t)");
    ASSERT_TRUE(cyclic.ok() && cyclic->has_value());
    EXPECT_NE(posted.wait(**cyclic).find("{\"self\":{\"self\":"), std::string::npos);
    plugin::stop_plugin_drivers();
    plugin::set_result_poster({});
}

}  // namespace
}  // namespace vorn::engine
