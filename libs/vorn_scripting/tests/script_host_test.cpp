#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/entity.hpp>
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/script_run_state.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/world_context.hpp"
#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::scripting {
namespace {

// One loaded world: its context with the script API, and the writes its sink was offered.
struct World {
    explicit World(std::string name)
        : context(std::make_unique<WorldScriptingContext>(std::move(name),
                                                          luau::LuauVm::create(0).value())) {
        EXPECT_TRUE(register_all_globals(context->vm));
    }
    ~World() { forget_installed_binding_modules(context->main_state()); }

    void run(const std::string& code) {
        auto ran = luau::exec_string(context->vm, code);
        ASSERT_TRUE(ran) << ran.error().message;
    }
    std::vector<std::string> despawned() {
        std::vector<std::string> ids;
        for (auto& entry : take_pending_mutations(context->host))
            if (const auto* despawn = entry.command.as<EntityDespawn>()) ids.push_back(despawn->id);
        return ids;
    }

    std::unique_ptr<WorldScriptingContext> context;
};

using Ids = std::vector<std::string>;

TEST(ScriptHost, EveryThreadOfAVmReachesTheHostOfItsWorld) {
    World world("reached");
    lua_State* L = world.context->main_state();
    EXPECT_EQ(&script_host(L), &world.context->host);
    EXPECT_EQ(world.context->host.context(), world.context.get());
    // Threads start without thread data of their own: the lookup goes through the main state.
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(lua_getthreaddata(thread), nullptr);
    EXPECT_EQ(&script_host(thread), &world.context->host);
    lua_pop(L, 1);
}

// Two worlds in one process, their scripts interleaved on one thread: each world's writes,
// from its main chunk, its coroutines and its queue() scopes, land in its own queues only, each
// world's sink is offered only its own, and each world's scripts call its own engine callbacks.
TEST(ScriptHost, TwoWorldsInterleavedKeepTheirQueuesAndSinksApart) {
    World a("a");
    World b("b");
    a.run("entity.despawn('ent_a1')");
    b.run("entity.despawn('ent_b1')");
    a.run("coroutine.wrap(function() entity.despawn('ent_a2') end)()");
    b.run("task.spawn(function() entity.despawn('ent_b2') end)");
    EXPECT_EQ(a.despawned(), (Ids{"ent_a1", "ent_a2"}));
    EXPECT_EQ(b.despawned(), (Ids{"ent_b1", "ent_b2"}));

    // A queue() scope opened in one world defers that world's writes, not the other's.
    ++mutation_scopes(a.context->host).in_queue_depth;
    a.run("entity.despawn('ent_a3')");
    b.run("entity.despawn('ent_b3')");
    --mutation_scopes(a.context->host).in_queue_depth;
    EXPECT_EQ(pending_deferred_count(a.context->host), 1u);
    EXPECT_EQ(pending_deferred_count(b.context->host), 0u);
    EXPECT_EQ(b.despawned(), (Ids{"ent_b3"}));

    Ids applied_a, applied_b;
    auto sink_into = [](Ids& applied) {
        return [&applied](ScriptMutationCommand& command) {
            if (const auto* despawn = command.as<EntityDespawn>()) applied.push_back(despawn->id);
            return true;
        };
    };
    install_mutation_sink(a.context->host, sink_into(applied_a));
    install_mutation_sink(b.context->host, sink_into(applied_b));
    b.run("entity.despawn('ent_b4')");
    a.run("entity.despawn('ent_a4')");
    b.run("entity.despawn('ent_b5')");
    EXPECT_EQ(applied_a, (Ids{"ent_a4"}));
    EXPECT_EQ(applied_b, (Ids{"ent_b4", "ent_b5"}));
    EXPECT_TRUE(a.despawned().empty());
    EXPECT_TRUE(b.despawned().empty());

    Ids spawned_a, spawned_b;
    auto batch_into = [](Ids& spawned, std::string tag) {
        return [&spawned, tag](std::string_view prefix, std::uint64_t count, std::string_view) {
            std::vector<std::string> ids;
            for (std::uint64_t i = 1; i <= count; ++i)
                ids.push_back(tag + std::string(prefix) + std::to_string(i));
            spawned.insert(spawned.end(), ids.begin(), ids.end());
            return ids;
        };
    };
    install_batch_spawn_callback(a.context->host, batch_into(spawned_a, "A:"));
    install_batch_spawn_callback(b.context->host, batch_into(spawned_b, "B:"));
    a.run("entity.batchSpawn(2, 'x')");
    b.run("entity.batchSpawn(1, 'y')");
    EXPECT_EQ(spawned_a, (Ids{"A:x1", "A:x2"}));
    EXPECT_EQ(spawned_b, (Ids{"B:y1"}));

    int world_a = 0, world_b = 0;
    install_transform_callbacks(a.context->host, TransformCallbackTable{.context = &world_a});
    install_transform_callbacks(b.context->host, TransformCallbackTable{.context = &world_b});
    EXPECT_EQ(transform_callbacks(a.context->main_state())->context, &world_a);
    EXPECT_EQ(transform_callbacks(b.context->main_state())->context, &world_b);
}

// What runs in one world (its component instance, agent-executed code, entrypoint code, the
// task being resumed) is that world's alone, and so are its tasks.
TEST(ScriptHost, TwoWorldsKeepWhatTheyAreRunningApart) {
    World a("a");
    World b("b");
    lua_State* La = a.context->main_state();
    lua_State* Lb = b.context->main_state();
    set_current_instance("sc_00000000000000a1", "ent_a", La);
    EXPECT_EQ(current_script_origin(La).component, "sc_00000000000000a1");
    EXPECT_EQ(current_script_origin_label(Lb), "engine");
    EXPECT_FALSE(current_instance(Lb).has_value());
    clear_current_instance(La);

    {
        ExecuteScope executing(a.context->host.run());
        entrypoint_depth(Lb) = 1;
        EXPECT_EQ(current_script_origin_label(La), "execute");
        EXPECT_EQ(current_script_origin_label(Lb), "entrypoint");
        a.run("task.spawn(function() task.wait(5) end)");
        b.run("task.spawn(function() task.wait(5) end) task.spawn(function() task.wait(5) end)");
        entrypoint_depth(Lb) = 0;
    }
    EXPECT_EQ(execute_depth(La), 0);
    auto& tasks_a = TaskScheduler::get_or_create(La);
    auto& tasks_b = TaskScheduler::get_or_create(Lb);
    EXPECT_EQ(tasks_a.waiting.size(), 1u);
    EXPECT_EQ(tasks_b.waiting.size(), 2u);
    EXPECT_EQ(tasks_a.execute_depths.size(), 1u) << "a's task was spawned by executed code";
    EXPECT_TRUE(tasks_b.execute_depths.empty());
    EXPECT_EQ(tasks_b.entrypoint_depths.size(), 2u);

    current_task_cell(La) = CurrentTask{La, tasks_a.waiting.front().task};
    EXPECT_FALSE(current_task_cell(Lb).has_value());
    current_task_cell(La).reset();
    reset_task_scheduler(La);
    reset_task_scheduler(Lb);

    // Each world's scripts read and write the files of their own world's VFS, from any thread.
    auto files_a = std::make_shared<vfs::SceneVfs>();
    auto files_b = std::make_shared<vfs::SceneVfs>();
    a.context->host.set_vfs(files_a);
    b.context->host.set_vfs(files_b);
    lua_State* thread = lua_newthread(La);
    EXPECT_EQ(scene_vfs(thread), files_a);
    lua_pop(La, 1);
    a.run("assert(__vfs.write('notes.txt', 'from a'))");
    b.run("assert(__vfs.write('notes.txt', 'from b'))");
    a.run("task.spawn(function() assert(__vfs.read('notes.txt') == 'from a') end)");
    b.run("assert(__vfs.read('notes.txt') == 'from b')");
    ASSERT_TRUE(files_a->try_read("/vorn/source/notes.txt"));
    EXPECT_EQ(fs::to_string(*files_a->try_read("/vorn/source/notes.txt")), "from a");
    EXPECT_EQ(fs::to_string(*files_b->try_read("/vorn/source/notes.txt")), "from b");
    // A world's delays wait on its own host and settle only with its own pass.
    a.run("pending = delay(0)");
    EXPECT_EQ(pending_delays(a.context->host).size(), 1u);
    EXPECT_TRUE(pending_delays(b.context->host).empty());
    settle_due_delays(b.context->host, 1e9);
    EXPECT_EQ(pending_delays(a.context->host).size(), 1u);
    settle_due_delays(a.context->host, 1e9);
    EXPECT_TRUE(pending_delays(a.context->host).empty());

    // A world without a VFS finds no files, whatever another world holds.
    b.context->host.set_vfs(nullptr);
    b.run("assert(not __vfs.exists('notes.txt'))");
    a.run("assert(__vfs.exists('notes.txt'))");
    reset_task_scheduler(La);
}

// Writes a VM made before it had a world (the trusted VM's boot) go to the world it is
// attached to, in order, and a queue() drain promise keeps waiting for the same writes.
TEST(ScriptHost, AVmAttachedToAWorldBringsWhatItQueuedWithoutOne) {
    auto early = luau::LuauVm::create(0).value();
    ASSERT_TRUE(register_all_globals(early));
    lua_State* L = early.main_state();
    ASSERT_TRUE(luau::exec_string(early, "entity.despawn('ent_early1')"));
    ScriptHost& own = script_host(L);
    ++mutation_scopes(own).in_queue_depth;
    ASSERT_TRUE(luau::exec_string(early, "entity.despawn('ent_early2')"));
    --mutation_scopes(own).in_queue_depth;
    own.mutations().drain_promises.push_back({"drain", next_deferred_sequence(own)});
    {
        World world("later");
        world.run("entity.despawn('ent_world')");
        ++mutation_scopes(world.context->host).in_queue_depth;
        world.run("entity.despawn('ent_ring')");
        --mutation_scopes(world.context->host).in_queue_depth;
        world.context->host.attach(L);
        EXPECT_EQ(world.despawned(), (Ids{"ent_world", "ent_early1"}));
        auto& moved = world.context->host.mutations();
        ASSERT_EQ(moved.ring.size(), 2u);
        EXPECT_EQ(moved.ring.back().command.as<EntityDespawn>()->id, "ent_early2");
        ASSERT_EQ(moved.drain_promises.size(), 1u);
        // It waits for the moved ring entry and no longer: settled once both are drained.
        EXPECT_EQ(moved.drain_promises[0].sequence, moved.ring.back().sequence + 1);
        EXPECT_EQ(pending_mutation_count(own) + pending_deferred_count(own), 0u);
        forget_installed_binding_modules(L);
    }
}

// A host attached to another world's VM (the trusted VM follows the loaded world) lets it go
// when it is dropped, and a VM that closes leaves the host it was attached to.
TEST(ScriptHost, AttachmentsEndWithTheHostOrTheVm) {
    auto other = luau::LuauVm::create(0).value();
    lua_State* L = other.main_state();
    ScriptHost& own = script_host(L);
    {
        World world("loaded");
        world.context->host.attach(L);
        EXPECT_EQ(&script_host(L), &world.context->host);
    }
    EXPECT_EQ(attached_script_host(L), nullptr);
    EXPECT_EQ(&script_host(L), &own);  // its own host again, kept in its VM record

    auto world = std::make_unique<World>("outlived");
    {
        auto closing = luau::LuauVm::create(0).value();
        world->context->host.attach(closing.main_state());
    }
    world.reset();  // would write into the closed state had the close not detached it
}

}  // namespace
}  // namespace vorn::scripting
