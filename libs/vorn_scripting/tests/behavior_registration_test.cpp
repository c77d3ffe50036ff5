/*
 * Drives register_behavior against a real Luau VM and checks what it leaves in the context's
 * instance lists, in the log and in a script-side `calls` table. Each test gets a fresh context;
 * scripts append to `calls`, and the fixture reads it back as one comma-joined string, so the
 * order of hooks can be compared as plain text. Tests that expect hooks switch the engine to play
 * mode first. Where registration must meet an already initialised context, one call_update runs
 * before it.
 */
#include "vorn_log/filter.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/world_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

class BehaviorRegistration : public ::testing::Test {
  protected:
    void SetUp() override {
        log::set_console_level_floor("DEBUG");
        // The log ring and the script log are reached through free functions and outlive the
        // context, so entries of an earlier test would upset the checks on whole line lists and
        // counts.
        log::log_ring_clear();
        clear_script_logs();
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<WorldScriptingContext>("behaviors", std::move(*vm));
        // This sink accepts each command and drops it, so a mutation from a script changes nothing
        // here.
        install_mutation_sink(context->host, [](ScriptMutationCommand) { return true; });
        // Scripts insert into `calls` without creating it, so it has to exist before the first
        // registration.
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
    }
    void TearDown() override {
        // The sink and the scheduler are found through the context, so both go before reset()
        // destroys it. The engine mode is not part of the context and is put back so that play
        // mode does not carry over into the next test.
        clear_mutation_sink(context->host);
        forget_task_scheduler(context->main_state());
        context.reset();
        set_current_engine_mode("edit");
    }

    // A fatal assertion returns only from this helper: after a failed registration the calling
    // test still runs on.
    void registered(const std::string& entity, const std::string& source,
                    const std::string& name = "scripts/probe") {
        auto result = register_behavior(context.get(), entity, name, source);
        ASSERT_TRUE(result.ok()) << result.error();
    }
    // An empty table gives "", while a chunk that fails or returns no value gives "<error>", so a
    // comparison fails with readable text instead of dereferencing nothing.
    std::string calls() {
        auto result = luau::exec_string(context->vm, "return table.concat(calls, ',')");
        return result.ok() && *result ? **result : "<error>";
    }
    // Lines come back in ring order as level, space, message, for example "WARN [Behavior] ...".
    std::vector<std::string> log_lines(std::string_view needle) {
        std::vector<std::string> out;
        for (const auto& e : log::log_ring_snapshot())
            if (e.message.find(needle) != std::string::npos)
                out.push_back(e.level + " " + e.message);
        return out;
    }
    // Ids keep the order of `records`, which lets a test check positions as well as presence; a
    // record without an id shows as "?".
    std::vector<std::string> record_ids() {
        std::vector<std::string> ids;
        for (const auto& r : context->instances.records)
            ids.push_back(r.instance_id.value_or("?"));
        return ids;
    }
    // The update list holds environment refs rather than entity ids, so the entity's record is
    // looked up first. The answer is false both without a record and with a record that is not
    // listed.
    bool in_update_list(const std::string& entity) {
        const auto* record = find_instance_record(context->instances.records, entity);
        if (!record) return false;
        for (const auto& [ref, order] : context->instances.update_list)
            if (ref == record->env_ref) return true;
        return false;
    }

    std::unique_ptr<WorldScriptingContext> context;
};

TEST_F(BehaviorRegistration, FailsWithoutAContextOrWhenTheSourceDoesNotLoad) {
    auto none = register_behavior(nullptr, "ent_1", "scripts/probe", "function update() end");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No scripting context");

    // The parameter list is never closed, so the chunk cannot compile. Only the start of the error
    // is compared, since the rest is Luau's own wording; rfind with position 0 acts as a
    // starts-with test.
    auto broken = register_behavior(context.get(), "ent_1", "scripts/broken", "function update(");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().rfind("Behavior error in 'scripts/broken' (entity 'ent_1'): ", 0), 0u)
        << broken.error();
    // A failed load must not leave a half-made record behind.
    EXPECT_TRUE(context->instances.records.empty());
}

// The source inserts 'load' at its top level, so `calls` counts how often the chunk itself ran.
TEST_F(BehaviorRegistration, TheSameNameAndSourceLoadOnce) {
    const std::string source = "table.insert(calls, 'load')\nfunction update() end";
    registered("ent_1", source);
    registered("ent_1", source);
    EXPECT_EQ(calls(), "load");
    EXPECT_EQ(record_ids(), std::vector<std::string>{"ent_1"});
    EXPECT_EQ(log_lines("Skipping unchanged"),
              std::vector<std::string>{
                  "DEBUG [WorldScriptingContext::register_behavior] Skipping unchanged behavior "
                  "'scripts/probe' for entity 'ent_1'"});
    // Another name with the same text is a different behaviour.
    registered("ent_1", source, "scripts/other");
    // Name and source together decide whether a registration is a repeat: two equal calls gave one
    // 'load', and the new name adds the second.
    EXPECT_EQ(calls(), "load,load");
}

TEST_F(BehaviorRegistration, SelfNamesTheEntityAndTheHooksRunAtTheFirstInitPass) {
    set_current_engine_mode("play");
    registered("ent_7", R"(
    function awake() table.insert(calls, 'awake:' .. self.id .. ':' .. self.entityId) end
    function start() table.insert(calls, 'start') end
    function init() table.insert(calls, 'init') end
    function update(dt) table.insert(calls, 'update') end
  )");
    EXPECT_EQ(calls(), "") << "an uninitialised context leaves the hooks to its first init pass";
    ASSERT_TRUE(call_update(*context, 0.1).ok());
    // The first pass runs awake, start and update in that order. `init` is defined too but leaves
    // no entry, because `start` takes its place.
    EXPECT_EQ(calls(), "awake:ent_7:ent_7,start,update");

    // Once the context is initialised, a new behaviour's awake and start run at registration;
    // with both start and init defined only start is called.
    registered("ent_8", R"(
    function awake() table.insert(calls, 'awake8') end
    function start() table.insert(calls, 'start8') end
    function init() table.insert(calls, 'init8') end
  )");
    // No second call_update was made, so 'awake8' and 'start8' can only come from the registration
    // itself.
    EXPECT_EQ(calls(), "awake:ent_7:ent_7,start,update,awake8,start8");
    const auto* record = find_instance_record(context->instances.records, "ent_8");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->awake_done && record->start_done);
}

TEST_F(BehaviorRegistration, AChangedSourceReplacesTheRecordInPlaceAndTearsTheOldOneDown) {
    set_current_engine_mode("play");
    registered(
        "ent_1",
        "function update() end\nfunction onDestroy() table.insert(calls, 'destroy:old') end");
    registered("ent_2", "function update() end");
    ASSERT_TRUE(call_update(*context, 0.1).ok());
    // The ref is copied out now because the next registration replaces this record.
    const auto old_ref = find_instance_record(context->instances.records, "ent_1")->env_ref;

    registered("ent_1",
               "function awake() table.insert(calls, 'awake:new') end\nfunction update() end");
    EXPECT_EQ(record_ids(), (std::vector<std::string>{"ent_1", "ent_2"})) << "same place, same id";
    // The old behaviour's onDestroy runs before the new one's awake.
    EXPECT_EQ(calls(), "destroy:old,awake:new");
    const auto* record = find_instance_record(context->instances.records, "ent_1");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->env_ref, old_ref);
    // The index maps an environment ref to a position in `records`. The old key must be gone, and
    // the new one must point at slot 0, still ahead of ent_2 in slot 1.
    EXPECT_EQ(context->instance_index.count(old_ref), 0u);
    EXPECT_EQ(context->instance_index.at(record->env_ref), 0u);
    EXPECT_TRUE(in_update_list("ent_1"));
    for (const auto& [ref, order] : context->instances.update_list)
        EXPECT_NE(ref, old_ref);
}

TEST_F(BehaviorRegistration, AFailingAwakeLeavesTheBehaviourRegisteredButDisabled) {
    set_current_engine_mode("play");
    ASSERT_TRUE(call_update(*context, 0.1).ok());  // initialise the empty context
    // Registration itself still succeeds although awake raises; the failure shows in the record's
    // `enabled` flag and in the log.
    registered(
        "ent_1",
        "function awake() error('nope') end\nfunction start() table.insert(calls, 'start') end\n"
        "function update() end");
    const auto* record = find_instance_record(context->instances.records, "ent_1");
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->enabled);
    EXPECT_FALSE(in_update_list("ent_1"));
    EXPECT_EQ(calls(), "") << "no start hook after a failed awake";
    // Exactly one error line is expected, so the failure is neither swallowed nor reported twice.
    const auto errors = log_lines("auto-disabling script");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("ERROR [Behavior] awake() error in 'scripts/probe' (entity 'ent_1'): ", 0),
        0u)
        << errors[0];
}

TEST_F(BehaviorRegistration, AnEditorOnlyBehaviourIsWarnedAboutAndStillJoinsTheEditorPass) {
    // `editorUpdate` is not among the lifecycle hooks the warning lists, so a script with nothing
    // else triggers it.
    registered("ent_1", "function editorUpdate() end");
    const std::string warning =
        "Script 'scripts/probe' for entity 'ent_1' has no lifecycle methods (awake, start, update, "
        "fixedUpdate, "
        "onDestroy). Script will not execute automatically.";
    EXPECT_EQ(log_lines("[Behavior] Script"),
              std::vector<std::string>{"WARN [Behavior] " + warning});
    // The same text goes to two places: to the log ring with a "[Behavior] " prefix and to the
    // thread's script log without it.
    bool logged = false;
    for (const auto& record : thread_script_log())
        logged = logged || record.message == warning;
    EXPECT_TRUE(logged);
    const auto* record = find_instance_record(context->instances.records, "ent_1");
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(context->instances.editor_update_list.size(), 1u);
    // Entries pair an environment ref with an order, so `first` ties the entry to this behaviour's
    // record.
    EXPECT_EQ(context->instances.editor_update_list[0].first, record->env_ref);
    EXPECT_TRUE(context->instances.update_list.empty());
}

}  // namespace
}  // namespace vorn::scripting
