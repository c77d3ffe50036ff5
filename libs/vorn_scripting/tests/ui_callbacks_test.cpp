/*
 * Tests how a UI callback travels from the host into Luau handlers. The fixture builds one world
 * context whose handlers append a line to the Lua global `calls`, and each test dispatches an
 * event, then compares the collected lines, the log ring or the VM stack. A callback goes to the
 * instance that owns its id, else to the owner of its screen, else to every handler of the world.
 * The owner maps, the log ring and the registered environments outlive a single context, so they
 * are reset around each test.
 */
#include "vorn_scripting/ui_callbacks.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/ring.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// A world context with instances, a scene entrypoint and a registered environment whose
// handlers append what they received to the global `calls`.
class UiCallbackDispatch : public ::testing::Test {
  protected:
    // The owner maps and the log ring are shared beyond the context, so leftovers of an earlier
    // test would change the routing and the record counts here.
    void SetUp() override {
        log::log_ring_clear();
        ui_callback_owners().clear();
        ui_screen_owners().clear();
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<WorldScriptingContext>("ui", std::move(*vm));
        L = context->main_state();
        ASSERT_EQ(eval("calls = {}"), 0);
    }
    // The environment and the scheduler are looked up by way of the VM, so both are dropped while
    // L is still valid; resetting the context destroys the VM and leaves L dangling.
    void TearDown() override {
        unregister_callback_env("panel");
        forget_task_scheduler(L);
        context.reset();
    }
    // Runs a chunk leaving its results on the stack; 0 on success.
    int eval(const std::string& source, int results = 0) {
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        // A syntax error needs no check of its own: luau_compile encodes it in the bytecode, and
        // loading then fails with the message on the stack. Loading keeps no pointer into the
        // buffer, so it can be freed at once.
        int status = luau_load(L, "=test", bytecode, size, 0);
        std::free(bytecode);
        if (status != 0) return status;
        return lua_pcall(L, 0, results, 0);
    }
    // An environment whose onCallback records "<tag>:<id>:<what the event says>".
    int env(const std::string& tag, const std::string& body = "") {
        // A non-empty `body` replaces the whole handler and leaves `tag` unused; the body "nil"
        // gives an environment without an onCallback. In the recording handler a missing event
        // reads as "nil" for the event part and "nil" for the value, hence lines such as
        // "A:btn_gone:nil/nil".
        std::string handler =
            body.empty() ? "function(id, e) table.insert(calls, '" + tag +
                               ":' .. id .. ':' .. (e == nil and 'nil' or tostring(e.eventType) .. "
                               "'/' .. tostring(e.widgetId) .. '/' .. tostring(e.screen) .. '/' .. "
                               "tostring(e.mouseX) .. '/' .. tostring(e.button)) .. '/' .. "
                               "(e and type(e.value) == 'table' and tostring(e.value.n) or "
                               "tostring(e and e.value))) end"
                         : body;
        EXPECT_EQ(eval("return { onCallback = " + handler + " }", 1), 0);
        // lua_ref leaves the table on the stack, so it is popped separately; from then on the
        // reference keeps it alive.
        int ref = lua_ref(L, -1);
        lua_pop(L, 1);
        return ref;
    }
    void add_instance(const std::string& id, int ref) {
        ComponentInstanceRecord record;
        record.name = "@local::components." + id;
        record.instance_id = id;
        record.entity_id = "ent_" + id;
        record.env_ref = ref;
        context->instances.records.push_back(record);
    }
    // Reading also empties the list, so each comparison covers only the dispatches since the one
    // before.
    std::string calls() {
        EXPECT_EQ(eval("return table.concat(calls, ',')", 1), 0);
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        eval("calls = {}");
        return text;
    }
    std::size_t records_containing(std::string_view needle) {
        std::size_t n = 0;
        for (const auto& e : log::log_ring_snapshot())
            if (e.message.find(needle) != std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<WorldScriptingContext> context;
    lua_State* L = nullptr;
};

TEST_F(UiCallbackDispatch, OwnedCallbacksReachOnlyTheirOwnerAndOthersAreBroadcast) {
    add_instance("a", env("A"));
    add_instance("b", env("B"));
    // This instance has no handler at all and must be passed over without an error.
    add_instance("silent", env("", "nil"));
    SceneEntrypoint scene;
    scene.name = "main";
    scene.callback_ref = env("Scene");
    context->scene_entrypoints.emplace("main", scene);
    // onCallback behind __index is not found: the field is read raw.
    ASSERT_EQ(eval("return setmetatable({}, { __index = { onCallback = function() "
                   "table.insert(calls, 'meta') end } })",
                   1),
              0);
    add_instance("meta", lua_ref(L, -1));
    lua_pop(L, 1);
    ASSERT_EQ(
        eval("return { onCallback = function(id) table.insert(calls, 'Panel:' .. id) end }", 1), 0);
    register_callback_env("panel", L, -1);
    lua_pop(L, 1);

    // An environment of another VM never hears this world's callbacks.
    auto created = luau::LuauVm::create();
    ASSERT_TRUE(created.ok());
    std::optional<luau::LuauVm> other;
    // Held in an optional so that this VM can be destroyed in the middle of the test.
    other.emplace(std::move(*created));
    lua_State* O = other->main_state();
    lua_newtable(O);
    register_callback_env("foreign", O, -1);
    lua_pop(O, 1);

    ui_callback_owners()["btn_ok"] = "b";
    ui_screen_owners()["hud"] = "a";
    // The owner named here has no record in the context.
    ui_callback_owners()["btn_gone"] = "removed_instance";

    UiCallbackEvent click;
    click.widget_id = "ok";
    click.button = 0;
    EXPECT_TRUE(dispatch_ui_callback({"btn_ok", click}, *context).ok());
    // The fields after the id are event type, widget, screen, mouse x, button and value; those the
    // event leaves unset reach the script as nil.
    EXPECT_EQ(calls(), "B:btn_ok:Clicked/ok/nil/nil/0/nil");

    UiCallbackEvent hover;
    hover.widget_id = "bar";
    hover.screen = "hud";
    hover.kind = UiEventKind::Hovered;
    hover.mouse_x = 3.5f;
    EXPECT_TRUE(dispatch_ui_callback({"unmapped", hover}, *context).ok());
    EXPECT_EQ(calls(), "A:unmapped:Hovered/bar/hud/3.5/nil/nil") << "the screen's owner takes it";

    EXPECT_TRUE(dispatch_ui_callback({"btn_gone", std::nullopt}, *context).ok());
    // The order is fixed too: instance records as they were added, then the scene entrypoint, then
    // registered environments. "silent", "meta" and "foreign" leave no line.
    EXPECT_EQ(calls(),
              "A:btn_gone:nil/nil,B:btn_gone:nil/nil,Scene:btn_gone:nil/nil,Panel:btn_gone")
        << "an owner without an instance falls back to the broadcast";

    // The foreign environment stays registered although its VM is gone, so the next dispatch must
    // skip it without touching that VM.
    other.reset();
    EXPECT_TRUE(dispatch_ui_callback({"after_close", std::nullopt}, *context).ok());
    EXPECT_EQ(
        calls(),
        "A:after_close:nil/nil,B:after_close:nil/nil,Scene:after_close:nil/nil,Panel:after_close");
    // Dispatching has to leave the VM's stack as it found it, or repeated events would slowly fill
    // it.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(UiCallbackDispatch, AFailingHandlerIsLoggedOnceAndTheNextStillRuns) {
    // Level 0 keeps the source position out of the message, so the logged text can be matched
    // exactly.
    add_instance("a", env("", "function(id) error('bad click', 0) end"));
    add_instance("b", env("B"));
    add_instance("c", env("", "function(id) error('worse click', 0) end"));
    EXPECT_TRUE(dispatch_ui_callback({"any", std::nullopt}, *context).ok());
    EXPECT_EQ(calls(), "B:any:nil/nil");
    // One failure gives two different records, one from the UI dispatch and one from the coroutine
    // runner, and each may appear only once.
    EXPECT_EQ(records_containing("[Scripting] onCallback(UI) error: bad click"), 1u);
    EXPECT_EQ(records_containing("[dispatch] Coroutine error in onCallback(UI): bad click"), 1u);
    EXPECT_EQ(records_containing("[Scripting] onCallback(UI) error: worse click"), 1u);
}

TEST_F(UiCallbackDispatch, AHandlerThatCannotBeStartedIsLoggedAsASetupError) {
    add_instance("a", env("A"));
    // With no room for a live task the handler is refused before its first instruction, so `calls`
    // stays empty and the failure is logged as a setup error.
    TaskScheduler::get_or_create(L).max_live_tasks = 0;
    EXPECT_TRUE(dispatch_ui_callback({"full", std::nullopt}, *context).ok());
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(records_containing(
                  "[Scripting] onCallback(UI) setup error: dispatch_function_yieldable_with: max "
                  "concurrent tasks reached"),
              1u);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(UiCallbackDispatch, AHandlerMayWaitAndFinishesLater) {
    add_instance(
        "a",
        env("",
            "function(id) coroutine.yield('__waitFrames', 1); table.insert(calls, 'late') end"));
    EXPECT_TRUE(dispatch_ui_callback({"wait", std::nullopt}, *context).ok());
    EXPECT_EQ(calls(), "");
    // The handler yielded a wait for one frame and is parked in the scheduler. Nothing here
    // advances frames, so the insert after the yield has not run.
    EXPECT_EQ(TaskScheduler::get_or_create(L).waiting.size(), 1u);
}

TEST_F(UiCallbackDispatch, ValuesArriveAsLuauValuesWithDeepMapsCutOff) {
    add_instance("a", env("", "function(id, e) received = e.value end"));
    // The explicit length 7 keeps the NUL and what follows it in the key; a plain literal would
    // stop at "bad".
    UiValue::Map inner{
        {"n", UiValue(2.0)}, {"flag", UiValue(true)}, {std::string("bad\0key", 7), UiValue("x")}};
    UiValue deep(std::string("leaf"));
    // Twenty nested maps around a leaf, more than the conversion follows.
    for (int i = 0; i < 20; ++i)
        deep = UiValue(UiValue::Map{{"next", deep}});
    inner.emplace("deep", deep);
    UiCallbackEvent change;
    change.widget_id = "slider";
    change.kind = UiEventKind::ValueChanged;
    change.value = UiValue(inner);
    EXPECT_TRUE(dispatch_ui_callback({"slider_changed", change}, *context).ok());

    ASSERT_EQ(eval(R"(
        local depth, node = 0, received.deep
        while type(node) == 'table' do depth += 1; node = node.next end
        local keys = 0
        for _ in pairs(received) do keys += 1 end
        return received.n, received.flag, depth, node, keys)",
                   5),
              0);
    EXPECT_EQ(lua_tonumber(L, -5), 2.0);
    EXPECT_TRUE(lua_toboolean(L, -4));
    // `received` itself is depth 0 and `received.deep` depth 1, so the walk counts the tables at
    // depths 1 to 15 and then meets nil.
    EXPECT_EQ(lua_tonumber(L, -3), 15.0) << "the map at depth 16 becomes nil";
    EXPECT_TRUE(lua_isnil(L, -2));
    // The three keys left are n, flag and deep.
    EXPECT_EQ(lua_tonumber(L, -1), 3.0) << "a key holding NUL is skipped";
}

}  // namespace
}  // namespace vorn::scripting
