#include "vorn_engine/behavior_systems.hpp"

#include <ecs/schedule.hpp>
#include <luau/api.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/task_scheduler.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "mutation_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using components::identity::EntityId;
using components::scripting::ScriptBehavior;

constexpr const char* kProbe = "table.insert(calls, 'load')\nfunction update() end";

class BehaviorSystemsTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        vorn::log::set_console_level_floor("DEBUG");
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<sc::WorldScriptingContext>("behaviors", std::move(*vm));
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
        runtime->context = context.get();
        world.insert_resource(DespawnVerificationSet{});
        world.insert_resource(profiler);
        schedule.add(register_behavior_scripts_system(
            "register_behavior_scripts", system_label("register_behavior_scripts"), memory));
        schedule.add(sync_behavior_registry_system("sync_behavior_registry",
                                                   system_label("sync_behavior_registry"))
                         .after("register_behavior_scripts"));
        schedule.add(verify_despawns_completed_system("verify_despawns_completed",
                                                      system_label("verify_despawns_completed"))
                         .after("sync_behavior_registry"));
    }
    void TearDown() override {
        runtime->context = nullptr;
        sc::forget_task_scheduler(context->main_state());
        context.reset();
        MutationTest::TearDown();
    }

    static std::string system_label(const std::string& name) {
        return "system.schedule.post_logic." + name;
    }
    void run_systems() { ASSERT_TRUE(schedule.run(world).ok()); }

    ecs::Entity with_behavior(const std::string& id, std::optional<std::string> source,
                              bool enabled = true) {
        ScriptBehavior behavior;
        behavior.script_id = "probe";
        behavior.script_source = std::move(source);
        behavior.enabled = enabled;
        return world.spawn(EntityId{id}, std::move(behavior));
    }
    ScriptBehavior& behavior_of(ecs::Entity e) { return *world.get_mut<ScriptBehavior>(e); }

    std::string calls() {
        auto result = luau::exec_string(context->vm, "return table.concat(calls, ',')");
        return result.ok() && *result ? **result : "<error>";
    }
    bool in_all_update_lists(const std::string& entity_id) {
        const auto* record = sc::find_instance_record(context->instances.records, entity_id);
        if (!record) return false;
        auto holds = [&](const std::vector<sc::HookEntry>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const sc::HookEntry& e) { return e.first == record->env_ref; });
        };
        return holds(context->instances.update_list) &&
               holds(context->instances.fixed_update_list) &&
               holds(context->instances.editor_update_list);
    }
    bool in_any_update_list(const std::string& entity_id) {
        const auto* record = sc::find_instance_record(context->instances.records, entity_id);
        if (!record) return false;
        for (const auto* list :
             {&context->instances.update_list, &context->instances.fixed_update_list,
              &context->instances.editor_update_list})
            for (const auto& entry : *list)
                if (entry.first == record->env_ref) return true;
        return false;
    }
    std::set<std::string>& dispatched() {
        return world.resource_mut<DespawnVerificationSet>()->ids;
    }

    std::unique_ptr<sc::WorldScriptingContext> context;
    std::shared_ptr<BehaviorRegistrationMemory> memory =
        std::make_shared<BehaviorRegistrationMemory>();
    SystemProfiler profiler;
    ecs::Schedule schedule{"post_logic"};
};

constexpr const char* kAllHooks =
    "function update() end\nfunction fixedUpdate() end\nfunction editorUpdate() end";

// Registration runs the behaviour's chunk and its awake/start, which may call world
// functions: they must find the world installed, and nothing may stay installed afterwards.
TEST_F(BehaviorSystemsTest, ABehaviourRegistersWithTheWorldInstalled) {
    static std::vector<bool> seen;
    seen.clear();
    lua_State* L = context->main_state();
    lua_pushcfunction(
        L,
        [](lua_State*) -> int {
            seen.push_back(sc::world_access_installed());
            return 0;
        },
        "note_world_access");
    lua_setglobal(L, "note_world_access");
    context->initialized = true;  // awake and start run at once in an initialised context
    with_behavior("ent_1",
                  "note_world_access()\nfunction awake() note_world_access() end\n"
                  "function start() note_world_access() end\nfunction update() end");
    run_systems();
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(sc::world_access_installed());
}

TEST_F(BehaviorSystemsTest, ABehaviourRegistersOncePerDistinctNameAndSource) {
    ecs::Entity e = with_behavior("ent_1", kProbe);
    run_systems();
    EXPECT_EQ(calls(), "load");
    EXPECT_EQ(count_logs("Registered behavior 'probe' for entity 'ent_1'"), 1u);
    EXPECT_EQ(memory->hashes.at("ent_1"), behavior_content_hash("probe", kProbe));

    // The component written again with the same text, or untouched: nothing registers.
    behavior_of(e).script_source = kProbe;
    run_systems();
    run_systems();
    EXPECT_EQ(calls(), "load");
    EXPECT_EQ(count_logs("Registered behavior"), 1u);
    EXPECT_EQ(count_logs("Skipping unchanged"), 0u) << "the system's own memory answers first";

    // The path, when present, names the behaviour: a new name is a new registration.
    behavior_of(e).script_path = "scripts/probe.luau";
    run_systems();
    EXPECT_EQ(calls(), "load,load");
    EXPECT_EQ(count_logs("Registered behavior 'scripts/probe.luau' for entity 'ent_1'"), 1u);
}

TEST_F(BehaviorSystemsTest, TheContentHashSeparatesNameFromSource) {
    EXPECT_EQ(behavior_content_hash("a", "b"), behavior_content_hash("a", "b"));
    EXPECT_NE(behavior_content_hash("ab", ""), behavior_content_hash("a", "b"));
    EXPECT_NE(behavior_content_hash("a", "b"), behavior_content_hash("b", "a"));
}

TEST_F(BehaviorSystemsTest, ChangingOnlyEnabledMovesTheInstanceWithoutRegisteringAgain) {
    ecs::Entity e = with_behavior("ent_1", kAllHooks);
    run_systems();
    ASSERT_TRUE(in_all_update_lists("ent_1"));

    behavior_of(e).enabled = false;
    run_systems();
    EXPECT_FALSE(in_any_update_list("ent_1"));
    EXPECT_NE(sc::find_instance_record(context->instances.records, "ent_1"), nullptr)
        << "still registered";

    behavior_of(e).enabled = true;
    run_systems();
    EXPECT_TRUE(in_all_update_lists("ent_1"));
    EXPECT_EQ(count_logs("Registered behavior"), 1u);
}

TEST_F(BehaviorSystemsTest, AnEmptiedSourceIsForgottenAndTheSameTextRegistersAgain) {
    ecs::Entity e = with_behavior("ent_1", kProbe);
    run_systems();
    behavior_of(e).script_source = "";
    run_systems();
    EXPECT_EQ(memory->hashes.count("ent_1"), 0u);

    behavior_of(e).script_source = kProbe;
    run_systems();
    EXPECT_EQ(count_logs("Registered behavior 'probe' for entity 'ent_1'"), 2u);
    EXPECT_EQ(memory->hashes.count("ent_1"), 1u);
}

TEST_F(BehaviorSystemsTest, AFailedRegistrationIsRetriedOnlyAfterTheComponentChangesAgain) {
    ecs::Entity e = with_behavior("ent_1", "function update(");
    run_systems();
    EXPECT_EQ(
        count_logs(
            "Failed to register behavior 'probe' for entity 'ent_1': Behavior error in 'probe'"),
        1u);
    EXPECT_EQ(memory->hashes.count("ent_1"), 0u);
    run_systems();
    EXPECT_EQ(count_logs("Failed to register behavior"), 1u);

    behavior_of(e).script_source = kProbe;
    run_systems();
    EXPECT_EQ(count_logs("Registered behavior 'probe' for entity 'ent_1'"), 1u);
}

TEST_F(BehaviorSystemsTest, BehavioursChangedBeforeTheContextExistsWaitForTheirNextChange) {
    runtime->context = nullptr;
    ecs::Entity e = with_behavior("ent_1", kAllHooks);
    memory->hashes["ent_stale"] = 1;
    run_systems();
    EXPECT_TRUE(memory->hashes.empty()) << "no context: the memory is cleared";

    runtime->context = context.get();
    run_systems();
    EXPECT_TRUE(context->instances.records.empty());

    behavior_of(e).enabled = true;  // any write counts as a change
    run_systems();
    EXPECT_TRUE(in_all_update_lists("ent_1"));
}

TEST_F(BehaviorSystemsTest, SyncSkipsABehaviourWithoutAnInstance) {
    ecs::Entity e = with_behavior("ent_1", std::nullopt, false);
    run_systems();
    behavior_of(e).enabled = true;
    run_systems();
    EXPECT_TRUE(context->instances.records.empty());
    EXPECT_TRUE(context->instances.update_list.empty());
}

TEST_F(BehaviorSystemsTest, EachSystemReportsItsTimeUnderItsLabel) {
    run_systems();
    std::set<std::string> labels;
    for (const auto& [label, stat] : profiler.snapshot())
        labels.insert(label);
    for (const char* name :
         {"register_behavior_scripts", "sync_behavior_registry", "verify_despawns_completed"})
        EXPECT_EQ(labels.count(system_label(name)), 1u) << name;
}

// ---- Despawn verification ----------------------------------------------------------------------

constexpr const char* kFailure =
    "[DESPAWN VERIFICATION FAILED] Entity 'ent_d' was dispatched for despawn last frame but still "
    "exists in ECS! "
    "The despawn mutation did not remove it. This is a bug in the despawn pipeline.";

TEST_F(BehaviorSystemsTest, ADespawnThatLandedPassesTheCheckSilently) {
    queue(spawn("ent_d"));
    frame();
    queue(sc::EntityDespawn{"ent_d"});
    frame();
    EXPECT_EQ(dispatched(), std::set<std::string>{"ent_d"})
        << "the router records what it dispatched";
    run_systems();
    EXPECT_TRUE(dispatched().empty());
    EXPECT_EQ(count_logs("DESPAWN VERIFICATION FAILED"), 0u);
}

TEST_F(BehaviorSystemsTest, AnEntityStillAliveAfterItsDespawnIsReportedOnce) {
    world.spawn(EntityId{"ent_d"});
    world.spawn(EntityId{"ent_other"});
    dispatched() = {"ent_d", "ent_gone"};
    run_systems();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), kFailure), 1);
    EXPECT_EQ(count_logs("DESPAWN VERIFICATION FAILED"), 1u);
    EXPECT_TRUE(dispatched().empty());
    run_systems();
    EXPECT_EQ(count_logs("DESPAWN VERIFICATION FAILED"), 1u) << "the set is emptied by every check";
}

TEST_F(BehaviorSystemsTest, AnIdSpawnedAgainAfterItsDespawnIsANewEntityNotAFailure) {
    queue(spawn("ent_d"));
    frame();
    queue(sc::EntityDespawn{"ent_d"});
    queue(spawn("ent_d"));
    frame();
    ASSERT_TRUE(entity("ent_d").has_value());
    EXPECT_TRUE(dispatched().empty());
    run_systems();
    EXPECT_EQ(count_logs("DESPAWN VERIFICATION FAILED"), 0u);
}

}  // namespace
}  // namespace vorn::engine::testing
