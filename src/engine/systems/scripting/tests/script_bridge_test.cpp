// Scripts in a world VM reaching live entities through the callback tables, and writing to them
// through the immediate sink, as each frame's publication installs them.

#include <optional>
#include <string>

#include <luau/api.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/mutation_queue.hpp>

#include "callback_fixture.hpp"
#include "execution/world_space.hpp"
#include "reflect_probe.hpp"

namespace vorn::engine::testing {
namespace {

namespace sc = ::vorn::scripting;
using components::transform::Transform;

// Gives every test a fresh VM whose script host has the transform and reflect tables, built on the
// fixture's context, and a sink that applies writes to the world at once. Scripts check themselves
// with assert, and run() brings a failure back to C++ as text.
class ScriptBridge : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        vorn::reflect::ReflectRegistry registry;
        // Gauge is the component the scripts insert by name, so it has to be registered before the
        // registry moves into the world.
        registry.register_native_component<reflect_probe::Gauge>(world, true);
        world.insert_resource(std::move(registry));
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = sc::register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        sc::install_transform_callbacks(sc::script_host(vm->main_state()),
                                        transform_callback_table(&context));
        sc::install_reflect_callbacks(sc::script_host(vm->main_state()),
                                      reflect_callback_table(&context));
        install_immediate_sink(world, sc::script_host(vm->main_state()));
        // Drops whatever setup logged, since one test compares the whole log and not just a count
        // of matching lines.
        logs.clear();
    }
    void TearDown() override {
        sc::clear_mutation_sink(sc::script_host(vm->main_state()));
        sc::clear_transform_callbacks(sc::script_host(vm->main_state()));
        sc::clear_reflect_callbacks(sc::script_host(vm->main_state()));
        if (vm) sc::forget_installed_binding_modules(vm->main_state());
        CallbackTest::TearDown();
    }
    // Compiles, loads and calls the code, stopping at the first stage that fails and returning its
    // error text. An empty result therefore means that every assert the script reached held, and
    // comparing with std::nullopt prints the message when one did not.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, sc::engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        // Calls the chunk that loading left on the stack, with no arguments and no results, so a
        // script can report only by raising an error.
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::optional<luau::LuauVm> vm;
};

// With the parent's x scale at 0, the child's world x is the same for any local x, so no local
// position can reach 5 or 6. Both writes must leave the child at 1, 2, 3.
TEST_F(ScriptBridge, WorldWritesUnderACollapsedParentAreSkippedWithOneWarning) {
    Transform flat;
    flat.scale = {0, 1, 1};
    auto parent = add("parent", flat);
    Transform start;
    start.translation = {1, 2, 3};
    auto child = add("child", start);
    ASSERT_TRUE(world.set_parent(child, parent));
    // The warn-once state lives outside the fixture, so an earlier test could have used up the
    // warning that is expected here.
    detail::reset_world_write_warning();
    EXPECT_EQ(run(R"lua(
    __native_transform.worldPosition("child", 5, 5, 5)
    __native_transform.worldPosition("child", 6, 6, 6)
    local x, y, z = __native_transform.position("child")
    assert(x == 1 and y == 2 and z == 3, "the skipped write changed the position")
  )lua"),
              std::nullopt);
    // Comparing the entire log proves that the second skipped write stayed silent.
    EXPECT_EQ(logs, std::vector<std::string>{"WARN transform.setWorldPosition: skipped a "
                                             "world-space write — the entity's parent transform "
                                             "collapses an axis (zero scale), so no local value "
                                             "places it at the requested world transform"});
}

// The entity exists, so the unregistered component is the only reason to fail. The script gets an
// error it can catch, and the log gets a line naming both the component and the entity.
TEST_F(ScriptBridge, InsertSyncOfAComponentThatCannotBeInsertedRaisesAndLogs) {
    add("ent_1");
    EXPECT_EQ(run(R"lua(
    local ok, message = pcall(__native.insertSync, "ent_1", "NoSuchComp", {})
    assert(not ok, "insertSync did not raise")
    assert(string.find(message, "NoSuchComp", 1, true), message)
  )lua"),
              std::nullopt);
    EXPECT_EQ(
        count_logs(
            "ERROR [native_insert] 'NoSuchComp' on 'ent_1' failed: Component 'NoSuchComp' is not "
            "registered as insertable"),
        1u);
}

// Covers the insert functions and remove within one script, where each has() must already see the
// write before it. insertMany returns 2 for three ids because ghost does not exist. A handle has
// 24 characters: the 8 of "promise_" and 16 hex digits. Inserting a Gauge that b already has still
// returns a new handle.
TEST_F(ScriptBridge, NativeTableInsertsIntoLiveEntitiesAtOnce) {
    auto a = add("a");
    add("b");
    EXPECT_EQ(run(R"lua(
    assert(__native.has("a", "Gauge") == false)
    __native.insertSync("a", "Gauge", { level = 7 })
    assert(__native.has("a", "Gauge") == true, "insertSync is visible at once")
    assert(__native.insertMany({ "a", "ghost", "b" }, "Gauge", {}) == 2)
    local handle = __native.insert("b", "Gauge")
    assert(type(handle) == "string" and string.match(handle, "^promise_[0-9a-f]+$"), handle)
    assert(#handle == 24, handle)
    assert(__native.insert("b", "Gauge") ~= handle, "each insertion draws a fresh id")
    __native.remove("b", "Gauge")
    assert(__native.has("b", "Gauge") == false)
  )lua"),
              std::nullopt);
    // Looks at the world itself and not through the script's tables; the remove above was for b,
    // so a keeps its Gauge.
    EXPECT_TRUE(world.has<reflect_probe::Gauge>(a));
}

// worldPosition writes when given three numbers and reads when given only the id. The parent sits
// at x = 10, so world x 12 is stored as local x 2. An unrotated child faces along negative z. The
// quaternion 0, 0, 0, 2 is scaled to unit length, so w reads back as 1.
TEST_F(ScriptBridge, TransformTableReadsAndWritesLiveEntities) {
    Transform moved;
    moved.translation = {10, 0, 0};
    auto parent = add("parent", moved);
    auto child = add("child");
    ASSERT_TRUE(world.set_parent(child, parent));
    EXPECT_EQ(run(R"lua(
    __native_transform.worldPosition("child", 12, 1, 0)
    local x, y, z = __native_transform.position("child")
    assert(x == 2 and y == 1 and z == 0, "local " .. x .. "," .. y .. "," .. z)
    local wx = __native_transform.worldPosition("child")
    assert(wx == 12, "world x " .. wx)
    __native_transform.positionAdd("child", 1, 0, 0)
    local fx, fy, fz = __native_transform.direction("child", "forward")
    assert(fx == 0 and fy == 0 and fz == -1)
    local ok, message = pcall(__native_transform.scale, "nobody")
    assert(not ok and string.find(message, "entity 'nobody' does not exist", 1, true), message)
    ok, message = pcall(__native_transform.position, "nobody")
    assert(not ok and string.find(message, "nobody", 1, true), message)
    __native_transform.rotation("child", 0, 0, 0, 2)
    local qx, qy, qz, qw = __native_transform.rotation("child")
    assert(qw == 1, "rotation stored at unit length")
  )lua"),
              std::nullopt);
    // Local x is 12 - 10 = 2 from the world write, plus 1 from positionAdd; the later rotation
    // leaves the translation alone.
    EXPECT_EQ(transform(child).translation, glm::vec3(3, 1, 0));
}

// Removes the tables that SetUp installed, while the global functions stay registered. The two
// groups then fail differently: a transform read still looks the id up and reports it as missing,
// whereas a reflect query reports that there is no world.
TEST_F(ScriptBridge, WithoutInstalledTablesTheFunctionsRaise) {
    sc::clear_transform_callbacks(sc::script_host(vm->main_state()));
    sc::clear_reflect_callbacks(sc::script_host(vm->main_state()));
    // Transforms fall back to the scripts' records; an id they do not know is an error.
    EXPECT_EQ(run(R"lua(
    local ok, message = pcall(__native_transform.position, "a")
    assert(not ok and string.find(message, "entity 'a' does not exist", 1, true), message)
    ok, message = pcall(__native.has, "a", "Name")
    assert(not ok and string.find(message, "no world", 1, true), message)
  )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine::testing
