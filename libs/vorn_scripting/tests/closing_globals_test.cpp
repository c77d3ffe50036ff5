/*
 * Runs Lua snippets against a VM with all globals registered and then checks the native side:
 * promises and delays, batched and deferred mutations, API documentation and log warnings.
 * Snippets assert for themselves; `run` returns nothing on success and the error text otherwise,
 * so comparing with std::nullopt both passes the test and shows what failed. Tests that look at
 * applied mutations install a sink on the host and clear it before they end. Time is passed in
 * explicitly, so no test waits.
 */
#include "vorn_scripting/script_run_state.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/visualization.hpp>

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

class ClosingGlobals : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        // Cleared only after registration, so that messages logged during setup do not count as a
        // test's own warnings.
        log::log_ring_clear();
    }
    // The installed modules are forgotten while the main state still exists; `vm` is destroyed
    // only afterwards, together with the fixture.
    void TearDown() override { forget_installed_binding_modules(vm->main_state()); }
    ScriptHost& host() { return script_host(vm->main_state()); }
    // Compiles, loads and calls the code with no arguments and no results. The first stage to fail
    // returns its text; std::nullopt means the chunk ran to its end.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }
    std::vector<std::string> messages_at(std::string_view level) {
        std::vector<std::string> out;
        for (const auto& entry : log::log_ring_snapshot())
            if (entry.level == level) out.push_back(entry.message);
        return out;
    }
    std::optional<luau::LuauVm> vm;
};

TEST_F(ClosingGlobals, AwaitChecksItsHandleAndRaisesRejections) {
    // Three outcomes of await: a non-string raises at once; inside a coroutine the handle itself
    // is yielded; and the value passed to resume becomes the result, unless it is a table with the
    // rejection key, whose value is then raised as the error without any position added. A table
    // without the key comes back as the same object, not as a copy.
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(await, 5)
        assert(not ok and string.find(message, "await() expects a promise handle (string), got number", 1, true), message)

        local function awaiting() return await("promise_x") end
        local co = coroutine.create(awaiting)
        local _, yielded = coroutine.resume(co)
        assert(yielded == "promise_x", "await yields its handle")
        local resumed, err = coroutine.resume(co, { ["@@promise_rejected@@"] = "it failed" })
        assert(not resumed and err == "it failed", tostring(err))

        co = coroutine.create(awaiting)
        coroutine.resume(co)
        local plain = { answer = 42 }
        local done, value = coroutine.resume(co, plain)
        assert(done and value == plain, "a table without the marker is returned unchanged")
    )lua"),
              std::nullopt);
}

TEST_F(ClosingGlobals, DelaysSettleAtTheFirstPassAtOrAfterTheirDueTime) {
    // Fixing the clock at 100 makes the due times known: delay(5) falls due at 105, and delay(-1)
    // is due by the pass at 100.
    set_script_clock(100.0);
    // Even a delay that is already due stays pending until a settling pass runs. A pending promise
    // answers with the single value false, which the select("#") check tells apart from a settled
    // one's two values.
    EXPECT_EQ(run(R"lua(
        soon = delay(-1)
        later = delay(5)
        assert(select("#", __promiseTryTake(soon)) == 1 and __promiseTryTake(soon) == false)
    )lua"),
              std::nullopt);
    settle_due_delays(host(), 100.0);
    // Only `soon` was due, so `later` is the one entry left.
    EXPECT_EQ(pending_delays(host()).size(), 1u);
    // A settled delay yields true and its value, here the string "true" and not a boolean.
    EXPECT_EQ(run(R"lua(
        local ok, value = __promiseTryTake(soon)
        assert(ok == true and value == "true", tostring(value))
        assert(__promiseTryTake(later) == false)
    )lua"),
              std::nullopt);
    // The pass time equals the due time of `later`, so this pins the bound as inclusive.
    settle_due_delays(host(), 105.0);
    EXPECT_TRUE(pending_delays(host()).empty());
}

// Queues a rename whose id is the script's first argument, giving tests a recognisable write per
// call. The argument must be a string or a number, since lua_tostring gives null for other types.
int queue_probe(lua_State* L) {
    EntityRename rename;
    rename.id = lua_tostring(L, 1);
    queue_script_mutation(L, rename);
    return 0;
}

TEST_F(ClosingGlobals, BatchReleasesItsWritesEvenWhenTheBodyFails) {
    std::vector<std::string> applied;
    // The sink keeps a reference to the local `applied`, so it has to be cleared before this test
    // returns. as<EntityRename>() can be dereferenced directly because the probe queues nothing
    // but renames.
    install_mutation_sink(host(), [&](ScriptMutationCommand command) {
        applied.push_back(command.as<EntityRename>()->id);
        return true;
    });
    lua_pushcfunction(vm->main_state(), queue_probe, "probe");
    lua_setglobal(vm->main_state(), "probe");
    // error(..., 0) adds no position to the message, so the text can be compared exactly. The last
    // call shows that batch refuses a body that is not a function.
    EXPECT_EQ(run(R"lua(
        batch(function()
            probe("a")
            probe("b")
        end)
        local ok, message = pcall(batch, function()
            probe("c")
            error("body failed", 0)
        end)
        assert(not ok and message == "body failed", message)
        ok, message = pcall(batch, 5)
        assert(not ok)
    )lua"),
              std::nullopt);
    // "c" was queued before its body raised and still reaches the sink: a failing body releases
    // its writes instead of discarding them or leaving the batch open.
    EXPECT_EQ(applied, (std::vector<std::string>{"a", "b", "c"}));
    clear_mutation_sink(host());
}

TEST_F(ClosingGlobals, BatchedWritesReachTheSinkOnlyAfterTheBody) {
    std::vector<std::string> applied;
    install_mutation_sink(host(), [&](ScriptMutationCommand command) {
        applied.push_back(command.as<EntityRename>()->id);
        return true;
    });
    lua_pushcfunction(vm->main_state(), queue_probe, "probe");
    lua_setglobal(vm->main_state(), "probe");
    // A lambda without captures converts to a C function; it therefore finds the host from the
    // calling state instead of from the fixture.
    lua_pushcfunction(
        vm->main_state(),
        [](lua_State* L) {
            lua_pushnumber(L, static_cast<double>(pending_mutation_count(script_host(L))));
            return 1;
        },
        "held");
    lua_setglobal(vm->main_state(), "held");
    // The count is 2 inside the body and 0 right after it, so the writes leave the queue before
    // batch returns to the script.
    EXPECT_EQ(run(R"lua(
        batch(function()
            probe("a")
            probe("b")
            assert(held() == 2, "writes inside the body are held back")
        end)
        assert(held() == 0)
    )lua"),
              std::nullopt);
    EXPECT_EQ(applied, (std::vector<std::string>{"a", "b"}));
    clear_mutation_sink(host());
}

TEST_F(ClosingGlobals, RegisterDocSplitsTheParameterSpec) {
    // Parameters are split at commas and their fields at colons, as name, type, description and an
    // optional `opt`. Spaces around fields are trimmed, so " b : string : second : opt" becomes b,
    // string, second, optional. "broken:x" has only two fields and is dropped, which leaves two
    // parameters.
    EXPECT_EQ(run(R"lua(
        __registerDoc("M.move", "M.move(a, b?)", "Moves.", "a:number:first, b : string : second : opt,broken:x", "boolean", "done")
        __registerDoc("M.bare", "M.bare()", "Bare.", "", "number", "")
    )lua"),
              std::nullopt);
    auto move = api_doc_for("M.move");
    ASSERT_TRUE(move);
    ASSERT_EQ(move->params.size(), 2u);
    EXPECT_EQ(move->params[1], (ParamSpec{"b", "string", "second", true}));
    EXPECT_EQ(move->returns, std::make_pair(std::string("boolean"), std::string("done")));
    EXPECT_EQ(api_doc_kind_for("M.move"), std::optional<std::uint8_t>(4));
    auto bare = api_doc_for("M.bare");
    ASSERT_TRUE(bare);
    // An empty spec gives no parameters, and a return type with an empty description gives no
    // return entry at all.
    EXPECT_TRUE(bare->params.empty());
    EXPECT_FALSE(bare->returns);
}

TEST_F(ClosingGlobals, BuiltinDocumentationReplacesTheFullerCoreRecords) {
    auto type_of = api_doc_for("globals/typeof");
    // The record kept for typeof is the short one: a signature and one sentence, with an empty
    // parameter list.
    ASSERT_TRUE(type_of);
    EXPECT_EQ(type_of->signature, "typeof(value) -> string");
    EXPECT_EQ(type_of->description, "Returns detailed type name.");
    EXPECT_TRUE(type_of->params.empty());
    EXPECT_TRUE(api_doc_for("globals/gcinfo")->internal);
    EXPECT_FALSE(api_doc_for("globals/pcall")->internal);
    EXPECT_TRUE(api_doc_for("debug")->internal);
    auto await_doc = api_doc_for("globals/await");
    ASSERT_TRUE(await_doc);
    ASSERT_EQ(await_doc->params.size(), 1u);
    EXPECT_EQ(await_doc->params[0].type, "string");
    EXPECT_EQ(await_doc->returns->first, "any");
    EXPECT_EQ(deprecated_doc_note("globals/editorTools"),
              std::optional<std::string>(
                  "call the tool directly with tools.use(\"<toolbox>\", \"<tool>\", ...)"));
}

TEST_F(ClosingGlobals, PairsHonoursIterAndFallsBackWhenItFails) {
    // The proxy table is empty itself, so x can only come from its __iter. The second table's
    // __iter raises, and pairs then walks the table's own fields. A nil argument still raises.
    EXPECT_EQ(run(R"lua(
        local proxy = setmetatable({}, { __iter = function(t) return next, { x = 1 }, nil end })
        local seen = {}
        for k, v in pairs(proxy) do seen[k] = v end
        assert(seen.x == 1, "pairs did not use __iter")

        local broken = setmetatable({ y = 2 }, { __iter = function() error("no iteration") end })
        seen = {}
        for k, v in pairs(broken) do seen[k] = v end
        assert(seen.y == 2, "pairs did not fall back to the table itself")

        assert(not pcall(pairs, nil))
    )lua"),
              std::nullopt);
    auto warnings = messages_at("WARN");
    // One warning for three calls to pairs: neither the working __iter nor the refused nil adds
    // another.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("[Lua] __iter error: ", 0), 0u);
    EXPECT_NE(warnings[0].find("no iteration"), std::string::npos);
}

TEST_F(ClosingGlobals, QueueScopesCountDepthAndDropTheirPendingWrites) {
    // Two enters are followed by three exits; the extra exit leaves the depth at 0, so a later
    // enter would still count as 1.
    EXPECT_EQ(run(R"lua(
        assert(__native_queue.depth() == 0)
        __native_queue.enter()
        __native_queue.enter()
        assert(__native_queue.depth() == 2)
        __native_queue.exit()
        __native_queue.exit()
        __native_queue.exit()
        assert(__native_queue.depth() == 0, "depth went below zero")
    )lua"),
              std::nullopt);
    // With a queue depth of 1 the write is counted as deferred. The depth is set back to 0 before
    // the script runs, so clear_my_pending is seen to work outside a scope as well.
    mutation_scopes(host()).in_queue_depth = 1;
    queue_script_mutation(host(), EntityRename{});
    mutation_scopes(host()).in_queue_depth = 0;
    EXPECT_EQ(pending_deferred_count(host()), 1u);
    EXPECT_EQ(run("__native_queue.clear_my_pending()"), std::nullopt);
    EXPECT_EQ(pending_deferred_count(host()), 0u);
}

// What one script line queues, written as text so that a case reads as one line.
std::string describe_queued(const ScriptMutationCommand& command) {
    // as<T>() gives null for a command of another kind, so the chain works like a switch on the
    // type. Durations are printed as whole tenths, so 1.5 becomes "15", and absent optional values
    // print as "-". A kind not handled here falls back to its catalogue name, which makes an
    // unexpected command visible in the comparison.
    if (const auto* t = command.as<TriggerVisualization>()) {
        return "trigger " + t->tool_name + " [" + t->source + "] " +
               (t->duration ? std::to_string(static_cast<int>(*t->duration * 10))
                            : std::string("-")) +
               " " + t->update_source.value_or("-");
    }
    if (const auto* t = command.as<VisualizationTrack>())
        return "track " + t->tool_name + " " + t->entity_id;
    if (const auto* c = command.as<VisualizationClear>()) return "clear " + c->id;
    if (command.as<VisualizationClearAll>()) return "clear all";
    return std::string(mutation_kind_name(command.kind()));
}

TEST_F(ClosingGlobals, VisualizationGlobalsQueueTheirMutations) {
    struct Case {
        const char* call;
        std::vector<std::string> queued;  // durations in tenths of a second
    };
    // Rows wrapped in pcall expect an empty queue, whether or not the call raises: a trigger
    // without a text source and a track without an entity queue nothing. A numeric string passes
    // as a duration, so "2" is shown as 20, while nil leaves the duration unset and still lets an
    // update source follow.
    const Case cases[] = {
        {R"lua(_viz_trigger("popIn:ent_1", ""))lua", {"trigger popIn:ent_1 [] - -"}},
        {R"lua(_viz_trigger("t", "setup()", 1.5, "tick()"))lua", {"trigger t [setup()] 15 tick()"}},
        {R"lua(_viz_trigger("t", "s", "2"))lua", {"trigger t [s] 20 -"}},
        {R"lua(_viz_trigger("t", "s", nil, "tick()"))lua", {"trigger t [s] - tick()"}},
        {R"lua(pcall(_viz_trigger, "t"))lua", {}},
        {R"lua(pcall(_viz_trigger, "t", 5))lua", {}},
        {R"lua(_viz_track("t", "ent_9"))lua", {"track t ent_9"}},
        {R"lua(pcall(_viz_track, "t"))lua", {}},
        {R"lua(_viz_clear("viz_3", "outline"))lua", {"clear viz_3"}},
        {R"lua(_viz_clear("viz_3", ""))lua", {"clear viz_3"}},
        {R"lua(_viz_clear_all(""))lua", {"clear all"}},
        {R"lua(_viz_clear_all("ent_anything"))lua", {"clear all"}},
    };
    for (const auto& c : cases) {
        // Emptied before each row, so commands from an earlier one cannot show up in its result.
        reset_mutation_queues(host());
        EXPECT_EQ(run(c.call), std::nullopt) << c.call;
        std::vector<std::string> queued;
        // Taking the pending mutations also hands them over in queue order, which is the order
        // compared below.
        for (const auto& entry : take_pending_mutations(host()))
            queued.push_back(describe_queued(entry.command));
        EXPECT_EQ(queued, c.queued) << c.call;
    }
    // The four kinds keep their numbers in the kind catalogue.
    EXPECT_EQ(ScriptMutationCommand(TriggerVisualization{}).kind(), 177);
    // Together with the check above, this pins both ends of the run of four numbers, 177 to 180.
    EXPECT_EQ(ScriptMutationCommand(VisualizationClearAll{}).kind(), 180);
    for (const char* name : {"_viz_trigger", "_viz_track", "_viz_clear", "_viz_clear_all"}) {
        auto doc = api_doc_for(std::string("globals/") + name);
        ASSERT_TRUE(doc) << name;
        EXPECT_TRUE(doc->internal) << name;
    }
}

}  // namespace
}  // namespace vorn::scripting
