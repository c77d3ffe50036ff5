// A world's scripts reach the world's files, its entities, their own VM's diagnostics and
// the per-frame promise settling through the slots a world fills and empties.

#include "vorn_engine/script_wiring.hpp"

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include "../src/shell_code_runtime.hpp"

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "vorn_engine/callback_tables.hpp"
#include "vorn_engine/code_exec_channel.hpp"
#include "vorn_engine/engine_callback_slots.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/script_modules.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::identity::Name;

// Counts log entries, not occurrences: a message that holds the text twice still adds one. The
// ring is read without naming a world, so the count is meaningful only because SetUp() clears it
// before each test.
std::size_t printed(std::string_view text) {
    std::size_t count = 0;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) ++count;
    return count;
}

// Each test fills the world and its files first, then calls start(), then drives scripts through
// eval(). A resource or file that the start-up itself should see has to be in place before
// start(); files a script merely requires later can also be written afterwards.
class ScriptWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        world_ = std::make_unique<ecs::World>();
        // context() dereferences this resource without a check, so it has to exist before any
        // helper touches the world.
        world_->insert_resource(scripting::ScriptingResource{});
        world_->insert_resource(PendingScriptingInit{});
        world_->insert_resource(WorldBootStage{});
        world_->insert_resource(EntityIdIndex{});
        vfs_ = std::make_shared<vfs::SceneVfs>();
    }
    void TearDown() override {
        // A test may have installed diagnostics on this world's context. They are detached while
        // the context still exists, so no pointer to it outlasts the world and reaches the next
        // test.
        install_script_diagnostics(nullptr);
        // The world goes explicitly here, while vfs_ is still held. Left to member destruction,
        // the order would be reversed, since vfs_ is declared after world_ and would be released
        // first.
        world_.reset();
    }

    void write(std::string_view path, std::string_view text) {
        vfs::WriteOptions options;
        options.require_binding = false;
        // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
        // failure already recorded. The path in the message shows which write it was.
        ASSERT_TRUE(vfs_->write_entry(path, vfs::Bytes(text.begin(), text.end()), options).ok())
            << path;
    }
    // Wires the runtime to the files first, then runs the pending initialisation, after which a
    // context must exist. Everything that evaluates code depends on that last check, as eval()
    // passes context() straight on.
    void start() {
        wire_script_runtime(*world_, vfs_);
        process_pending_scripting_init(*world_, vfs_.get());
        ASSERT_NE(context(), nullptr);
    }
    scripting::WorldScriptingContext* context() {
        return world_->resource<scripting::ScriptingResource>()->context();
    }
    // The chunk's first result as JSON text, or the error.
    std::string eval(const std::string& source) {
        // The result is dumped as JSON, so a script string arrives with its quotes and a whole
        // number as "42.0". A failure begins with a bare "error: ", which cannot be confused with
        // a returned string, because that would begin with a quote.
        auto result = exec_sync_in_context(context(), source, world_.get());
        if (!result) return "error: " + result.error();
        return result->get().dump();
    }

    std::unique_ptr<ecs::World> world_;
    std::shared_ptr<vfs::SceneVfs> vfs_;
};

// Needs no world or files: only the mapping from a require text to candidate paths is checked. The
// lists are compared in order, so the plain file must come before the folder's init file.
TEST(WorldModuleCandidates, RequireTextsMapIntoTheSourceTreeOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> candidates;
    };
    // The accepted spellings all reduce to a path below /source. For example
    // "@local.source.game.rules", "@local/game/rules" and "game/rules" give the same two
    // candidates, while a text that already ends in .luau gives just itself.
    const Case cases[] = {
        {"/source/util", {"/source/util.luau", "/source/util/init.luau"}},
        {"/source/util.luau", {"/source/util.luau"}},
        {"/vorn/source/game/rules", {"/source/game/rules.luau", "/source/game/rules/init.luau"}},
        {"@local.source.game.rules", {"/source/game/rules.luau", "/source/game/rules/init.luau"}},
        {"@local/game/rules", {"/source/game/rules.luau", "/source/game/rules/init.luau"}},
        {"game/rules", {"/source/game/rules.luau", "/source/game/rules/init.luau"}},
        // Nothing outside the world's sources, and no trusted or library names.
        {"/source/../trusted/.entrypoint", {}},
        {"../outside", {}},
        {"/source/a//b", {}},
        {"/source/", {}},
        {"/vorn/trusted/.entrypoint", {}},
        {"@builtin::modules.prelude", {}},
        {"/etc/passwd", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(world_module_candidates(c.text), c.candidates) << c.text;
}

TEST_F(ScriptWiringTest, RequireLoadsModulesFromTheWorldsFilesWhileTheWorldLives) {
    write("/source/util.luau", "return { answer = 42 }");
    write("/source/lib/init.luau", "return 'folder module'");
    start();
    // The module's table is built by Luau, whose numbers are doubles, hence "42.0" and not "42".
    EXPECT_EQ(eval("return require('/source/util').answer"), "42.0");
    EXPECT_EQ(eval("return require('@local.source.lib')"), "\"folder module\"");
    // rfind with position 0 matches only at the start, so "not npos" means that the text begins
    // with "error:". The same idiom is used for the later failure.
    EXPECT_NE(eval("return require('/source/missing')").rfind("error:", 0), std::string::npos);

    // The world's wiring gone: its files are no longer read.
    write("/source/later.luau", "return 1");
    // later.luau does exist in the files and was not required before, so neither a missing file
    // nor an already loaded module can explain the error; the removed wiring is the only thing
    // that changed.
    world_->remove_resource<ScriptRuntimeWiring>();
    EXPECT_NE(eval("return require('/source/later')").rfind("error:", 0), std::string::npos);
}

TEST_F(ScriptWiringTest, AFolderModuleRunsAsItsFoldersInitFile) {
    // debug.info(1, 's') returns the source name of the running chunk, so each module reports the
    // name it was loaded under. kit has a second module beside its init file and gets the
    // ".__init" suffix; solo has only the init file and keeps the plain name.
    write("/source/kit/init.luau", "return debug.info(1, 's')");
    write("/source/kit/part.luau", "return 1");
    write("/source/solo/init.luau", "return debug.info(1, 's')");
    write("/source/flat.luau", "return debug.info(1, 's')");
    start();
    EXPECT_EQ(eval("return require('@local.source.kit')"), "\"@local.source.kit.__init\"");
    EXPECT_EQ(eval("return require('@local.source.solo')"), "\"@local.source.solo\"");
    EXPECT_EQ(eval("return require('@local.source.flat')"), "\"@local.source.flat\"");

    // A library asset stays named as itself even when modules lie below it.
    register_module_sources({{"@wiretest::asset", "return debug.info(1, 's')"},
                             {"@wiretest::asset.part", "return 1"},
                             {"@wiretest::folder", "return debug.info(1, 's')"},
                             {"@wiretest::folder.part", "return 1"}});
    // The library index is set without naming a world, so it outlives this test's world. It is
    // saved here and put back at the end to leave other tests unaffected.
    const std::vector<LibraryIndexEntry> saved = library_index();
    std::vector<LibraryIndexEntry> index = saved;
    // Only the asset is entered in the index; the folder is not. Both have a ".part" module below
    // them, so this entry is the sole difference behind the two expected names.
    index.push_back({"module", "@wiretest::asset", "luau"});
    set_library_index(index);
    EXPECT_EQ(eval("return require('@wiretest::asset')"), "\"@wiretest::asset\"");
    EXPECT_EQ(eval("return require('@wiretest::folder')"), "\"@wiretest::folder.__init\"");
    // The checks above are EXPECTs, which do not leave the test on failure, so this restore is
    // still reached.
    set_library_index(saved);
}

// Package and module folders carry their suffix in the folder name, so their files are found
// through the world's index rather than by turning the key's dots into slashes.
TEST_F(ScriptWiringTest, PackagesAndModuleFoldersAreRequiredThroughTheWorldsIndex) {
    write("/source/ui.package/package.yaml", "name: ui\n");
    write("/source/ui.package/button.luau", "return { label = 'ok' }");
    // Covers three ways to reach another module from inside a package: "~.button" within the same
    // package, "../top.luau" up into /source, and ".button" beside the file itself.
    write("/source/ui.package/menu.luau",
          "local b = require('~.button') return { label = b.label, up = require('../top.luau'), "
          "sibling = require('.button') }");
    // The assert makes loading top.luau fail unless the folder module and its own ".part" both
    // resolve, so the later check for "top" covers a chain of three files.
    write("/source/top.luau", "assert(require('./kit.module').part) return 'top'");
    write("/source/kit.module/init.luau",
          "return { name = debug.info(1, 's'), part = require('.part') }");
    write("/source/kit.module/part.luau", "return 'part'");
    start();
    EXPECT_EQ(eval("return require('~ui.button').label"), "\"ok\"");
    // Luau compares tables by identity, so true means both spellings produced the very same module
    // table, not two loads with equal contents. The sibling check below relies on the same rule.
    EXPECT_EQ(eval("return require('~ui/button') == require('~ui.button')"), "true");
    EXPECT_EQ(eval("return require('~ui.menu').label"), "\"ok\"");
    EXPECT_EQ(eval("return require('~ui.menu').up"), "\"top\"");
    EXPECT_EQ(eval("return require('~ui.menu').sibling == require('~ui.button')"), "true");
    // The folder's entry is named as its init file, so ".part" lies inside the folder.
    EXPECT_EQ(eval("return require('@local.source.kit.module').name"),
              "\"@local.source.kit.module.__init\"");
    EXPECT_EQ(eval("return require('@local.source.kit.module').part"), "\"part\"");
    // The message must quote the text as the script wrote it, not a path derived from it.
    const std::string missing = eval("return require('~ui.absent')");
    EXPECT_NE(missing.find("module '~ui.absent' not found"), std::string::npos) << missing;
}

TEST_F(ScriptWiringTest, DelayPromisesSettleOnceTheScriptClockPassesThem) {
    start();
    // The clock is set by hand, so the test does not depend on real time. The delay starts at 10.0
    // and lasts 0.5, so it is due at 10.5: the frame at 10.0 must not settle it, the one at 10.6
    // must.
    scripting::set_script_clock(10.0);
    // The await sits inside a spawned task, so the chunk itself returns true at once while the
    // task stays suspended.
    ASSERT_EQ(eval("task.spawn(function() await(delay(0.5)) print('[wiring-test] delay done') end) "
                   "return true"),
              "true");
    // Settling comes before the scheduler tick, as the print is expected after a single frame once
    // the clock has passed the due time.
    auto frame = [&] {
        settle_script_promises(*world_);
        scripting::tick_task_scheduler(context()->main_state(), 0.016, false, false);
    };
    frame();
    EXPECT_EQ(printed("[wiring-test] delay done"), 0u);

    scripting::set_script_clock(10.6);
    frame();
    // Exactly one: the task must have resumed, and only once.
    EXPECT_EQ(printed("[wiring-test] delay done"), 1u);
}

TEST_F(ScriptWiringTest, ShellRequestsSettleAtTheFramesSettlingAndNeverPileUp) {
    start();
    // Removes the shell service after start(), so that the requests below meet a world with no
    // shell to answer them.
    scripting::clear_shell_service();
    for (int frame = 0; frame < 100; ++frame) {
        // The promise id comes back as JSON text, quotes included. That is why the prefix check
        // begins with a quote, and why the id can be pasted unchanged into the next chunk as a
        // string literal.
        std::string promise = eval("return __shell.runAsync('ls')");
        ASSERT_EQ(promise.rfind("\"shell_", 0), 0u) << promise;
        settle_script_promises(*world_);
        // Checked in every round, right after settling, so a single request left behind fails at
        // the frame that left it instead of showing up as slow growth.
        ASSERT_TRUE(scripting::take_shell_async_requests().empty()) << "frame " << frame;
        // Without the engine's shell session the promise answers so instead of never settling.
        std::string settled =
            eval("local ok, json = __promiseTryTake(" + promise + ") return ok and json");
        EXPECT_NE(settled.find("shell not initialized"), std::string::npos) << settled;
    }
}

TEST_F(ScriptWiringTest, TheShellWorksOnTheWorldsFilesAndKeepsItsState) {
    start();
    // The command is placed raw between single quotes in the Luau source, so it must contain no
    // single quote, backslash or line break.
    auto run = [&](const std::string& command) {
        return nlohmann::json::parse(
            eval("local r = __shell.run('" + command +
                 "') return {out = r.stdout, err = r.stderr, code = r.exitCode}"));
    };
    auto written = run("echo hi > /vorn/source/note.txt && cd /vorn/source");
    EXPECT_EQ(written["code"], 0) << written.dump();
    // A separate shell call: the relative name note.txt and the output of pwd are right only if
    // the cd from the previous call was kept.
    auto read = run("cat note.txt; pwd");
    EXPECT_EQ(read["out"], "hi\n/vorn/source\n") << read.dump();
}

// pd and vorn hand their snippets to the world's own VM: a world without the version-control
// and tool bindings answers with the snippet's runtime error, never "no code execution runtime".
TEST_F(ScriptWiringTest, PdAndVornRunTheirSnippetsInTheWorldsContext) {
    start();
    // Here the command is quoted by dumping it as a JSON string, which also works as a Luau
    // literal for these commands.
    auto run = [&](const std::string& command) {
        return nlohmann::json::parse(
            eval("local r = __shell.run(" + nlohmann::json(command).dump() +
                 ") return {out = r.stdout, err = r.stderr, code = r.exitCode}"));
    };
    // Pairs each command with the field its snippet tries to read from a nil value. The name shows
    // that the snippet really ran in the VM and how far it got.
    struct Case {
        const char* command;
        const char* missing;
    } cases[] = {{"pd status", "'vcsStatus'"}, {"pd log -n 2", "'log'"}, {"vorn", "'toolboxes'"}};
    for (const Case& c : cases) {
        auto ran = run(c.command);
        EXPECT_EQ(ran["code"], 1) << ran.dump();
        // A failed run puts its error and any printed lines on stderr, so stdout has to stay
        // empty.
        EXPECT_EQ(ran["out"], "") << ran.dump();
        const std::string err = ran["err"];
        EXPECT_EQ(err.rfind("Runtime error: ", 0), 0u) << err;
        EXPECT_NE(err.find("attempt to index nil with " + std::string(c.missing)),
                  std::string::npos)
            << err;
    }
    // Argument errors are pd's own and run nothing.
    EXPECT_EQ(run("pd commit")["err"], "pd commit: missing -m <message>");
}

// The world's code runtime: printed lines and the returned value on success, the error and the
// printed lines on failure; code asked for from another thread goes through the frame's queue.
TEST_F(ScriptWiringTest, TheWorldsCodeRuntimeRunsLuauAndReportsItsOutput) {
    ToolContext tools;
    // The world gets a copy, yet the test later watches the queue through its own tools, so both
    // copies must refer to the same queue. The insert has to precede world_code_runtime(), which
    // copies the resource once, when the runtime is made.
    world_->insert_resource(ToolContext(tools));
    start();
    // The runtime remembers the thread that creates it as the frame's thread. Calls made directly
    // from this test therefore run at once in the world's context.
    shell::CodeRuntime runtime = world_code_runtime(*world_);
    EXPECT_TRUE(runtime.supports("lua"));
    EXPECT_FALSE(runtime.supports("python"));
    // The language is checked before any thread or context is chosen, so the program text is not
    // run at all.
    EXPECT_EQ(runtime.run("python", "print(1)", "/vorn"),
              (shell::ShellResult{"", "Unsupported language: python", 1}));

    // Log lines come first, then the value with an indent of two. JSON objects are written with
    // sorted keys, so "a" precedes "b", and the whole number prints as 1, unlike the "1.0" that
    // eval() would give, while 2.5 is kept.
    shell::ShellResult ok =
        runtime.run("luau", "print('one') print('two') return {b = 1, a = {2.5, 'x'}}", "/vorn");
    EXPECT_EQ(ok, (shell::ShellResult{"[info] one\n[info] two\n{\n  \"a\": [\n    2.5,\n    "
                                      "\"x\"\n  ],\n  \"b\": 1\n}\n",
                                      "", 0}));
    // With nothing returned, the value stays JSON null, which code_outcome_result() leaves out, so
    // only the printed line remains.
    EXPECT_EQ(runtime.run("lua", "print('only')", "/vorn"),
              (shell::ShellResult{"[info] only\n", "", 0}));

    // Level 0 tells error() to add no source position, so "boom" directly follows the prefix.
    shell::ShellResult failed = runtime.run("luau", "print('before') error('boom', 0)", "/vorn");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind("Runtime error: boom", 0), 0u) << failed.err;
    // The tail is 22 characters: 8 for the blank line and "Logs:" heading with their line breaks,
    // and 14 for "[info] before" with its own.
    EXPECT_EQ(failed.err.substr(failed.err.size() - 22), "\n\nLogs:\n[info] before\n")
        << failed.err;
    // Incomplete source is rejected when it is compiled, before a thread is created to run it.
    EXPECT_EQ(runtime.run("luau", "return (", "/vorn").exit_code, 1);
    // The code printed nothing, so no "Logs:" part follows and the message can be compared whole.
    EXPECT_EQ(runtime.run("luau", "coroutine.yield()", "/vorn").err,
              "Unexpected yield: the code waits for a later frame, which a shell command run on "
              "the frame's thread (shell.run) cannot wait for; run it through shell.runAsync");

    // Off the frame's thread the code is queued; this test stands in for the frame.
    shell::ShellResult queued;
    // The new thread is neither the remembered frame thread nor running scripts, so its call is
    // queued and blocks until a result for its id is delivered. It writes queued by reference,
    // which is why that is read only after the join.
    std::thread caller([&] { queued = runtime.run("lua", "return 'q'", "/vorn"); });
    std::optional<CodeExecRequest> request;
    while (!request) {
        // The lock is released at the end of every pass, giving the caller a chance to add its
        // request. The request is copied, not removed from the queue.
        std::lock_guard lock(tools.requests->mutex);
        if (!tools.requests->value.empty()) request = tools.requests->value.front();
    }
    EXPECT_EQ(request->code, "return 'q'");
    CodeExecResult result;
    // The caller waits for this id alone, so the result has to carry it. It must also arrive
    // within the ten seconds that run_queued() allows.
    result.id = request->id;
    result.ok = true;
    result.logs = {"[info] ran"};
    // The value travels as JSON text, so a string keeps its quotes. It is parsed and dumped again
    // for the output, giving the log line followed by "q" in quotes.
    result.value_json = "\"q\"";
    deliver_code_exec_result(tools, result);
    caller.join();
    EXPECT_EQ(queued, (shell::ShellResult{"[info] ran\n\"q\"\n", "", 0}));
}

TEST_F(ScriptWiringTest, DiagnosticsDescribeTheWorldVmUntilItsContextIsDropped) {
    start();
    install_script_diagnostics(context());
    auto table = nlohmann::json::parse(eval("return getLuauVmDataTable()"));
    EXPECT_GT(table["memory_kb"].get<double>(), 0.0);
    EXPECT_EQ(table["gc_mode"], "incremental");
    // No script components exist in this world, so all the counts are zero and the details list is
    // empty.
    EXPECT_EQ(table["scripts"],
              nlohmann::json(
                  {{"total", 0.0}, {"enabled", 0.0}, {"with_errors", 0.0}, {"total_errors", 0.0}}));
    EXPECT_TRUE(table["script_details"].empty());

    // Only the diagnostics are detached; the context itself lives on, which is why eval() can
    // still run and receive nil, shown as "null".
    install_script_diagnostics(nullptr);
    EXPECT_EQ(eval("return getLuauVmDataTable()"), "null");
}

TEST_F(ScriptWiringTest, DeferredCollectorRunsAtTheEndOfTheFrame) {
    start();
    ASSERT_EQ(eval("luauGcSetMode(1) return true"), "true");
    // The tables hang on a local, so all 20000 become unreachable once the chunk returns and are
    // there for the collector to reclaim.
    ASSERT_EQ(eval("local t = {} for i = 1, 20000 do t[i] = { i } end return #t"), "20000.0");
    lua_State* L = context()->main_state();
    // LUA_GCCOUNT reports the heap in kilobytes. It is read after the chunk has ended, so the
    // comparison covers just the collection call.
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    collect_deferred_script_vms(*world_);
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before);
}

TEST_F(ScriptWiringTest, ScriptTimingsReachTheWorldsProfilerWhileItIsWired) {
    // Inserted before start(), so the profiler is already in the world when the runtime is wired.
    world_->insert_resource(SystemProfiler{});
    start();
    ASSERT_EQ(eval("__renderfeature.setTick(function() end) return true"), "true");
    lua_update(*world_, 0.016);
    // Takes a new snapshot on every call, so each check sees the samples recorded up to that
    // moment.
    auto labels = [&] {
        std::set<std::string> out;
        for (const auto& [label, stat] : world_->resource<SystemProfiler>()->snapshot())
            out.insert(label);
        return out;
    };
    EXPECT_TRUE(
        labels().count("system.schedule.post_logic.lua_update.post_update.render_feature_tick"));
    EXPECT_TRUE(labels().count("system.schedule.post_logic.lua_update.post_update.task_scheduler"));

    world_->remove_resource<ScriptRuntimeWiring>();
    // record_profile_sample() is given no world; the sample could reach this profiler only through
    // the wiring just removed.
    scripting::record_profile_sample("after.teardown", 1.0);
    EXPECT_FALSE(labels().count("after.teardown"));
}

TEST_F(ScriptWiringTest, EntityTablesAnswerFromTheWorld) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"}, Name{"Alpha"});
    // This entity deliberately has no Name, so that the details query further down can show its id
    // used as the name.
    ecs::Entity b = world_->spawn(EntityId{"ent_b"});
    world_->resource_mut<EntityIdIndex>()->insert("ent_a", a);
    world_->resource_mut<EntityIdIndex>()->insert("ent_b", b);
    start();
    // The tables read the scripts' entity snapshot, which the published callbacks fill.
    publish_all_vtables(*world_);
    entity_cache_full_reload(*world_);
    EXPECT_EQ(eval("return #queryEntitiesTable()"), "2.0");
    // Names are looked up by row id, so the test does not depend on the order in which rows are
    // returned.
    EXPECT_EQ(eval("local names = {} for _, row in ipairs(queryEntitiesTable()) do names[row.id] = "
                   "row.name end "
                   "return names.ent_a"),
              "\"Alpha\"");
    // Only one entity is called Alpha; a count of 2 shows that both rows came back.
    EXPECT_EQ(eval("return #queryEntitiesFlex({ name = 'Alpha' })"), "2.0")
        << "filters are ignored";

    // A change of a row moves the revision; the next query sees it.
    const std::string revision = eval("return getEntitiesRevision()");
    (void)world_->insert(a, Name{"Renamed"});
    // The test reports the changed row by its id before it asks for the revision again, then
    // checks that the new name is visible without another full reload.
    scripting::entity_cache_mark_dirty("ent_a");
    EXPECT_NE(eval("return getEntitiesRevision()"), revision);
    EXPECT_EQ(eval("local names = {} for _, row in ipairs(queryEntitiesTable()) do names[row.id] = "
                   "row.name end "
                   "return names.ent_a"),
              "\"Renamed\"");
    EXPECT_EQ(eval("return getEntityDetailsTable('ent_b').name"), "\"ent_b\"");
    EXPECT_EQ(eval("return getEntityDetailsTable('ent_missing')"), "null");

    // A world torn down leaves the tables empty rather than pointing at it.
    world_->remove_resource<ScriptRuntimeWiring>();
    // The context is still alive, so the query runs normally and returns an empty table rather
    // than an error.
    EXPECT_EQ(eval("return #queryEntitiesTable()"), "0.0");
}

}  // namespace
}  // namespace vorn::engine
