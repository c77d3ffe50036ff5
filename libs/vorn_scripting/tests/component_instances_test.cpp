/*
 * Exercises the registry of script component instances and the passes that call their hooks, from
 * plain table operations up to whole frames in a real Luau VM. The first tests fill an instance
 * table, the entity cache or the module registry by hand; the later ones use a fixture that
 * registers script sources and then drives the update and fixed-update passes. Probe scripts
 * append to a Lua global `calls`, whose joined text shows which hooks ran and in what order, while
 * commands sent to the host are caught in a vector. Engine mode, pause, materialization and active
 * flags are set through free functions and not on the context, so tests set them back before they
 * end.
 */
#include "vorn_scripting/component_instances.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_mcp/notices.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/components.hpp>
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace vorn::scripting {
namespace {

// ---- Hook lists -------------------------------------------------------------------------------

ComponentInstanceRecord hooked(std::int32_t env_ref, std::int32_t order, bool update = true,
                               bool fixed = true, bool editor = true) {
    // Fills in just what the hook lists need. No Lua environment stands behind env_ref, so such a
    // record serves for list tests and must not reach a pass that calls hooks.
    ComponentInstanceRecord record;
    record.env_ref = env_ref;
    record.execution_order = order;
    record.has_update = update;
    record.has_fixed_update = fixed;
    record.has_editor_update = editor;
    return record;
}

// Order decides first and the smaller reference breaks ties: 8 (-5), 9 (0), then 3 before 7, both
// at 10. The fixed tie-break keeps the call order the same from run to run.
TEST(HookLists, SortByExecutionOrderThenReferenceWhateverTheRegistrationOrder) {
    ComponentInstanceTable table;
    for (auto [ref, order] : std::vector<std::pair<int, int>>{{7, 10}, {9, 0}, {3, 10}, {8, -5}}) {
        table.records.push_back(hooked(ref, order));
        // The record has to be in the table already, because the add looks it up by reference to
        // learn its order and hooks.
        table.add_to_hook_lists(ref);
    }
    const std::vector<HookEntry> expected{{8, -5}, {9, 0}, {3, 10}, {7, 10}};
    EXPECT_EQ(table.update_list, expected);
    EXPECT_EQ(table.fixed_update_list, expected);
    EXPECT_EQ(table.editor_update_list, expected);
}

TEST(HookLists, AddingTwiceKeepsOneEntryAndDisabledOrUnknownInstancesStayOut) {
    ComponentInstanceTable table;
    table.records.push_back(hooked(1, 0));
    auto disabled = hooked(2, 0);
    disabled.enabled = false;
    table.records.push_back(disabled);
    table.add_to_hook_lists(1);
    table.add_to_hook_lists(1);
    // A disabled instance keeps its record but gets no list entry.
    table.add_to_hook_lists(2);
    // No record has this reference, so the add does nothing.
    table.add_to_hook_lists(99);
    EXPECT_EQ(table.update_list, (std::vector<HookEntry>{{1, 0}}));
    EXPECT_EQ(table.fixed_update_list.size(), 1u);
}

// The three lists are independent: 5 has no update and so appears in the fixed list alone of the
// two checked here.
TEST(HookLists, OnlyTheDefinedHooksListAnInstanceAndRemovalKeepsTheRestInOrder) {
    ComponentInstanceTable table;
    table.records.push_back(hooked(5, 0, false, true, false));
    table.records.push_back(hooked(6, 1));
    table.records.push_back(hooked(4, 2));
    for (int ref : {5, 6, 4})
        table.add_to_hook_lists(ref);
    EXPECT_EQ(table.update_list, (std::vector<HookEntry>{{6, 1}, {4, 2}}));
    EXPECT_EQ(table.fixed_update_list, (std::vector<HookEntry>{{5, 0}, {6, 1}, {4, 2}}));
    table.remove_from_hook_lists(6);
    // Removing a reference that is in no list is harmless.
    table.remove_from_hook_lists(42);
    EXPECT_EQ(table.update_list, (std::vector<HookEntry>{{4, 2}}));
    EXPECT_EQ(table.fixed_update_list, (std::vector<HookEntry>{{5, 0}, {4, 2}}));
    // Leaving the lists does not delete the record; the two are separate steps.
    EXPECT_EQ(table.records.size(), 3u);
}

// Notes are kept by instance and then by field, so the second "mesh" note replaces "old" and the
// snapshot holds one entry.
TEST(PendingAssetRefs, ASecondNoteForAFieldUpdatesItsEntry) {
    EXPECT_FALSE(has_pending_asset_refs("sc_a"));
    note_pending_asset_ref("sc_a", "mesh", "old");
    note_pending_asset_ref("sc_a", "mesh", "new");
    ASSERT_TRUE(has_pending_asset_refs("sc_a"));
    auto snapshot = snapshot_pending_asset_refs();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].second, (std::vector<PendingAssetRef>{{"mesh", "new"}}));
    // The notes live outside the test, so they are cleared here, which also shows that the
    // snapshot is then empty.
    clear_pending_asset_refs("sc_a");
    EXPECT_TRUE(snapshot_pending_asset_refs().empty());
}

// ---- Entity activity ---------------------------------------------------------------------------

ScriptValue entity_row(const std::string& id, const std::optional<std::string>& parent) {
    // A root entity has no parentId key at all, instead of one with a nil value.
    ScriptObject row{{"id", ScriptValue(id)}};
    if (parent) row.emplace("parentId", ScriptValue(*parent));
    return ScriptValue(std::move(row));
}

// Activity is found by walking up the parents. The rows include two entities that are each other's
// parent, where the walk must end and answer active, and a chain whose last entity has 69
// ancestors, which a small depth limit would get wrong if it answered inactive.
TEST(EntityActivity, AnInactiveAncestorDeactivatesTheWholeBranch) {
    ScriptArray rows{entity_row("grand", std::nullopt), entity_row("parent", "grand"),
                     entity_row("child", "parent"),     entity_row("loose", std::nullopt),
                     entity_row("loop_a", "loop_b"),    entity_row("loop_b", "loop_a")};
    // A chain of 70 active entities, deepest last.
    for (int i = 0; i < 70; ++i)
        rows.push_back(entity_row(
            "deep_" + std::to_string(i),
            i == 0 ? std::nullopt : std::optional<std::string>("deep_" + std::to_string(i - 1))));
    // This replaces the whole cached set. The active flags are set separately afterwards, and by
    // entity id.
    entity_cache_replace(std::move(rows));
    set_entity_self_active("grand", false);

    // An id missing from the cache counts as active, like one that was never marked.
    const std::pair<const char*, bool> cases[] = {
        {"child", false},  {"parent", false}, {"grand", false},  {"loose", true},
        {"unknown", true}, {"loop_a", true},  {"deep_69", true},
    };
    for (auto [entity, active] : cases)
        EXPECT_EQ(is_entity_active_in_hierarchy(entity), active) << entity;
    EXPECT_EQ(entity_parent_id("child"), std::optional<std::string>("parent"));

    // Lifting the one mark brings the branch back, since the descendants were never marked
    // themselves.
    set_entity_self_active("grand", true);
    EXPECT_TRUE(is_entity_active_in_hierarchy("child"));
    // Leaves an empty cache for the tests that follow.
    entity_cache_replace({});
}

// ---- Module resolution ------------------------------------------------------------------------

TEST(ComponentModules, ShortNames) {
    // Keys starting with '@' are cut to the part after the last separator, and a ".component"
    // ending is dropped. A key without '@' keeps its slashes, so "props/Door" stays whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"@builtin::components.Door", "Door"},
        {"@mylib/props/Door.component", "Door"},
        {"Door", "Door"},
        {"props/Door", "props/Door"},
        {"@x", "x"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(component_short_name(key), expected) << key;
}

// A name is matched by its last part against the registered components. One match gives the full
// path, several give an error listing them, and none gives the name back unchanged.
TEST(ComponentModules, ResolutionOfNames) {
    register_component_type_source("@local::components.Door", "return {}", std::nullopt);
    EXPECT_EQ(resolve_component_module_cached("Door.component").module_path,
              "@local::components.Door");
    // "props/Door" finds the one registered Door although no "props" occurs in its path. The
    // answer is cached, so the registration below has to drop it for the ambiguity to appear.
    EXPECT_EQ(resolve_component_module_cached("props/Door").module_path, "@local::components.Door");
    EXPECT_EQ(resolve_component_module_cached("@nothing::here").module_path, "@nothing::here");
    EXPECT_EQ(resolve_component_module_cached("a::b").module_path, "a::b");
    EXPECT_EQ(resolve_component_module_cached("Window").module_path, "Window");

    // A second Door, registered through the other function, counts as a candidate in the same way.
    register_component_source("@lib::components.Door", "return {}");
    auto ambiguous = resolve_component_module_cached("props/Door");
    EXPECT_FALSE(ambiguous.ok());
    EXPECT_NE(ambiguous.error.find("component identity 'props/Door' is ambiguous; use one of: "),
              std::string::npos);
    EXPECT_NE(ambiguous.error.find("@local::components.Door"), std::string::npos);
    EXPECT_NE(ambiguous.error.find("@lib::components.Door"), std::string::npos);
    // A registered name is itself even when others share its short name.
    EXPECT_EQ(resolve_component_module_cached("@lib::components.Door").module_path,
              "@lib::components.Door");

    // The cached ambiguity goes with the next registration change.
    remove_component_type_source("@local::components.Door");
    // With one of the two gone the name is unique again and no longer an error.
    EXPECT_EQ(resolve_component_module_cached("props/Door").module_path, "@lib::components.Door");
}

// A slash path under a library gets "::components." after the library name, and its other slashes
// become dots. A path that already has "::" just has its slashes turned into dots, and a dotted
// name is left alone.
TEST(ComponentModules, ModuleIdentities) {
    EXPECT_EQ(component_module_identity("@x/y", std::nullopt), "@x::components.y");
    EXPECT_EQ(component_module_identity("@mylib/props/Door", std::nullopt),
              "@mylib::components.props.Door");
    EXPECT_EQ(component_module_identity("@x::y/z", std::nullopt), "@x::y.z");
    EXPECT_EQ(component_module_identity("@x", std::nullopt), "@x");
    EXPECT_EQ(component_module_identity("scripts.Door", std::nullopt), "scripts.Door");
    // A bare name falls to the local components unless a known path matches it.
    EXPECT_EQ(component_module_identity("Door", std::nullopt), "@local::components.Door");
    set_known_require_path("@builtin::components.door");
    // The match ignores case, but the result keeps the spelling that was asked for: "Door" and not
    // the "door" of the known path.
    EXPECT_EQ(component_module_identity("Door", std::nullopt), "@builtin::components.Door");
    clear_known_require_paths();
}

// ---- Registration and the hook passes ---------------------------------------------------------

class ComponentInstances : public ::testing::Test {
  protected:
    // Builds a context around a fresh VM, catches the host's commands and defines the Lua globals
    // the probes rely on. Registration would have no builder for self.entity without the last
    // step.
    void SetUp() override {
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<WorldScriptingContext>("components", std::move(*vm));
        L = context->main_state();
        // Returning true tells the sender that the command was accepted. The lambda holds `this`,
        // so the sink must be cleared before the fixture goes away.
        install_mutation_sink(context->host, [this](ScriptMutationCommand command) {
            queued.push_back(std::move(command));
            return true;
        });
        // The builtin library's entity proxy builder, which registration needs for self.entity.
        ASSERT_TRUE(luau::exec_string(context->vm,
                                      "calls = {}\n"
                                      "__build_entity_proxy = function(id) return { id = id } end")
                        .ok());
    }
    // The sink and the scheduler are released while the context still exists, because both are
    // found through it. The deadline is set to 0 in case a test ended early with one armed.
    void TearDown() override {
        clear_mutation_sink(context->host);
        luau::set_execute_deadline(0);
        forget_task_scheduler(L);
        context.reset();
    }

    // Registers a source under a new id and returns that id even if registration failed, after
    // noting the failure. The module name is the same for all callers, so it is the one that the
    // expected messages below contain.
    std::string add(const std::string& source, const std::string& entity = "ent_1") {
        const auto id = generate_component_instance_id();
        auto registered =
            register_component_instance(*context, id, entity, "@local::components.Probe",
                                        std::nullopt, source, std::nullopt, "", std::nullopt);
        EXPECT_TRUE(registered.ok()) << (registered.ok() ? "" : registered.error());
        return id;
    }
    // Gives an empty string when no hook has written anything, and "<error>" when the chunk itself
    // fails, so the two cannot be confused.
    std::string calls() {
        auto result = luau::exec_string(context->vm, "return table.concat(calls, ',')");
        return result.ok() && *result ? **result : "<error>";
    }

    std::unique_ptr<WorldScriptingContext> context;
    // Borrowed from the context and dead once the context is reset.
    lua_State* L = nullptr;
    std::vector<ScriptMutationCommand> queued;
};

// Defines both start and init so that the tests can show start taking precedence: "init" must
// never turn up in the expected text. The update hooks write the time step they were given.
constexpr const char* kLifecycleModule = R"(
  function awake() table.insert(calls, 'awake:' .. self.entityId) end
  function start() table.insert(calls, 'start') end
  function init() table.insert(calls, 'init') end
  function update(dt) table.insert(calls, 'update:' .. dt) end
  function fixedUpdate(dt) table.insert(calls, 'fixed:' .. dt) end
  function editorUpdate() table.insert(calls, 'editor') end
)";

TEST_F(ComponentInstances, IdsAreDistinctAndWellFormed) {
    std::set<std::string> ids;
    auto well_formed = [](const std::string& id) {
        // Three characters of prefix and 16 lowercase hexadecimal digits make 19.
        return id.size() == 19 && id.rfind("sc_", 0) == 0 &&
               id.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
    };
    for (int i = 0; i < 100; ++i) {
        auto id = generate_component_instance_id();
        EXPECT_TRUE(well_formed(id)) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a repeated id would make it smaller than 100.
    EXPECT_EQ(ids.size(), 100u);
}

// Awake and start run inside the first update pass and update follows in the same pass, so the
// first frame already has all three. Later passes call update alone.
TEST_F(ComponentInstances, AnInstanceReceivesItsLifecycleHooksInOrder) {
    set_current_engine_mode("play");
    const auto id = add(kLifecycleModule);
    EXPECT_EQ(calls(), "") << "nothing runs before the context's first init pass";
    EXPECT_TRUE(call_update(*context, 0.5).ok());
    call_fixed_update(*context, 0.25);
    EXPECT_TRUE(call_update(*context, 0.5).ok());
    EXPECT_EQ(calls(), "awake:ent_1,start,update:0.5,fixed:0.25,update:0.5");
    auto* record = find_instance_record(context->instances.records, id);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->awake_done && record->start_done);
    EXPECT_EQ(record->update_calls, 2u);
    EXPECT_EQ(record->fixed_update_calls, 1u);
    EXPECT_EQ(record->error_count, 0u);
    set_current_engine_mode("edit");
}

// Running out of stack must postpone the first init and not count as a script error: a later pass
// has to run awake and start as though nothing had happened.
TEST_F(ComponentInstances, AStackThatCannotGrowPostponesTheFirstInitAndLosesNoInstance) {
    set_current_engine_mode("play");
    const auto id = add(kLifecycleModule);
    const int base = lua_gettop(L);
    // Fills the stack in large steps and then in steps of 8, until fewer than 8 slots are left.
    // The large steps merely save time.
    while (lua_checkstack(L, 4096))
        for (int i = 0; i < 4096; ++i)
            lua_pushnil(L);
    while (lua_checkstack(L, 8))
        lua_pushnil(L);

    auto updated = call_update(*context, 0.5);
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error(), kInitStackExhausted);
    // This flag staying false is what makes the next call try the init again.
    EXPECT_FALSE(context->initialized);
    // Dropping the filler gives the room back; the second attempt below depends on it.
    lua_settop(L, base);
    auto* record = find_instance_record(context->instances.records, id);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->awake_done);
    EXPECT_EQ(record->error_count, 0u);
    EXPECT_EQ(calls(), "");

    // Once the stack has room the postponed pass runs in full, update hooks included.
    EXPECT_TRUE(call_update(*context, 0.5).ok());
    EXPECT_EQ(calls(), "awake:ent_1,start,update:0.5");
    EXPECT_TRUE(context->initialized);
    set_current_engine_mode("edit");
}

TEST_F(ComponentInstances, AnInstanceAddedAfterInitStartsAtOnceWithInitWhenItHasNoStart) {
    // With no instances registered this pass just marks the context as initialized. From then on a
    // registration runs the starting hooks itself.
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    ASSERT_TRUE(context->initialized);
    add("function awake() table.insert(calls, 'awake') end\n"
        "function init() table.insert(calls, 'init') end\n"
        "function onEnable() table.insert(calls, 'enable') end");
    // No update pass has run since the add, so registration called these. init stands in for the
    // missing start, and onEnable comes last.
    EXPECT_EQ(calls(), "awake,init,enable");
}

TEST_F(ComponentInstances, ALateAwakeFailureDisablesTheInstanceAndIsReportedOnce) {
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    // Empties the log, the command queue and the notices, so that the counts of one below refer to
    // this failure alone.
    clear_script_logs();
    queued.clear();
    (void)mcp::take_pending_notices();
    // Level 0 keeps the source position out of the error, so the reported text starts with "no
    // mesh" itself.
    const auto id =
        add("function awake() error('no mesh', 0) end\n"
            "function start() table.insert(calls, 'start') end\n"
            "function onEnable() table.insert(calls, 'enable') end");
    EXPECT_EQ(calls(), "start") << "start still runs; a disabled instance gets no onEnable";
    const auto* record = find_instance_record(context->instances.records, id);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->enabled);
    EXPECT_TRUE(context->instances.update_list.empty());
    // The hook call queues the bare error text for the inspector.
    ASSERT_EQ(queued.size(), 1u);
    // The command carries the bare error, while the log line further down adds the hook, the
    // component and the entity. The two are built differently, so both are checked.
    auto* report = queued[0].as<ComponentErrorReport>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->instance_id, id);
    EXPECT_EQ(report->message.rfind("no mesh", 0), 0u) << report->message;
    // The script log carries the full message, attributed to the component and the entity.
    const auto logged = thread_script_log();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, "error");
    EXPECT_EQ(
        logged[0].message.rfind(
            "awake() error in component '@local::components.Probe' (entity 'ent_1'): no mesh", 0),
        0u);
    EXPECT_EQ(logged[0].component, "@local::components.Probe");
    EXPECT_EQ(logged[0].entity, "ent_1");
    // The coding agent hears of it once.
    const auto notices = mcp::take_pending_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].source, "engine.components");
    EXPECT_EQ(notices[0].template_text, "component awake failed, component disabled");
    EXPECT_EQ(notices[0].severity, mcp::NoticeSeverity::Error);
    // One snapshot means that the notice was raised once. Its parameters are compared by position,
    // so their order matters here.
    ASSERT_EQ(notices[0].param_snapshots.size(), 1u);
    const auto& params = notices[0].param_snapshots[0];
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0],
              (std::pair<std::string, std::string>{"component", "@local::components.Probe"}));
    EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"entity", "ent_1"}));
    EXPECT_EQ(params[2].first, "error");
    EXPECT_EQ(params[2].second.rfind("no mesh", 0), 0u);
}

// Pausing holds back update but not the first init: awake and start still run, and editorUpdate is
// called in the place of update.
TEST_F(ComponentInstances, PausedWorldsRunOnlyEditorUpdate) {
    add(kLifecycleModule);
    // Set before the first pass, so that the init itself happens in a paused world.
    set_script_paused(true, nullptr);
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_script_paused(false, nullptr);
    EXPECT_EQ(calls(), "awake:ent_1,start,editor");
}

// While the gate is closed the world counts as unfinished, so update is held, yet awake, start and
// editorUpdate go ahead.
TEST_F(ComponentInstances, AClosedMaterializationGateHoldsUpdateButNotEditorUpdate) {
    add(kLifecycleModule);
    set_materialized(false);
    EXPECT_FALSE(materialization_gate_open());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_materialized(true);
    EXPECT_TRUE(materialization_gate_open());
    EXPECT_EQ(calls(), "awake:ent_1,start,editor");
}

// Unlike a failing update, a failing editorUpdate neither raises the error count nor reaches
// onError. The probe defines onError so that its silence means something.
TEST_F(ComponentInstances, AnEditorUpdateFailureIsLoggedOnly) {
    const auto id =
        add("function editorUpdate() error('bad gizmo', 0) end\n"
            "function onError(message) table.insert(calls, 'onError') end");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(find_instance_record(context->instances.records, id)->error_count, 0u);
}

// An inactive entity loses the per-frame hooks, update and fixedUpdate, but its instance is still
// awakened and started.
TEST_F(ComponentInstances, InactiveEntitiesAreSkipped) {
    add(kLifecycleModule, "ent_off");
    set_entity_self_active("ent_off", false);
    set_current_engine_mode("play");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    call_fixed_update(*context, 0.1);
    set_entity_self_active("ent_off", true);
    set_current_engine_mode("edit");
    EXPECT_EQ(calls(), "awake:ent_off,start");
}

// The pass asks a count of inactive marks whether it may skip the walk up the parents: marks
// repeated, lifted on another entity or dropped with the entity must leave the count right.
TEST_F(ComponentInstances, EveryInactiveMarkKeepsItsInstanceFromRunning) {
    add("function update() table.insert(calls, 'off') end", "ent_off");
    add("function update() table.insert(calls, 'on') end", "ent_on");
    set_current_engine_mode("play");
    // Runs the init beforehand, so that the steps below see nothing but update calls.
    EXPECT_TRUE(call_init(*context).ok());
    struct Step {
        const char* what;
        std::vector<std::pair<const char*, bool>> marks;
        const char* expected;
    };
    // The marks carry over from one step to the next. Two marks on ent_off count as one, so the
    // single lift in the third step frees it; marking and lifting ent_on must take away its own
    // mark and not that of ent_off. The last step marks again so that the purge has something to
    // drop.
    const Step steps[] = {
        {"marked twice", {{"ent_off", false}, {"ent_off", false}}, "on"},
        {"another entity marked and lifted", {{"ent_on", false}, {"ent_on", true}}, "on"},
        {"a mark lifted", {{"ent_off", true}}, "off,on"},
        {"marked again", {{"ent_off", false}}, "on"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
        for (auto [entity, active] : step.marks)
            set_entity_self_active(entity, active);
        EXPECT_TRUE(call_update(*context, 0.1).ok());
        EXPECT_EQ(calls(), step.expected) << step.what;
    }
    // Dropping the inactive entity's state drops its mark with it.
    purge_entity_script_state("ent_off");
    ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_EQ(calls(), "off,on");
    set_current_engine_mode("edit");
}

// Only inactive marks are stored: an id never marked, marked and lifted, or marked twice must
// read back its flag, and a set must report a change only when the flag really moved.
TEST_F(ComponentInstances, ActiveFlagSetsReportOnlyRealChanges) {
    struct Step {
        const char* id;
        bool active;
        bool changed;
    };
    // The order matters, as each step starts from the state left by those before it: the second
    // false on ent_fresh changes nothing, and its true two steps later does. Both ids end up
    // active, so no mark is left for other tests.
    const Step steps[] = {
        {"ent_fresh", true, false},  {"ent_fresh", false, true}, {"ent_fresh", false, false},
        {"ent_second", false, true}, {"ent_fresh", true, true},  {"ent_fresh", true, false},
        {"ent_second", true, true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(set_entity_self_active(step.id, step.active), step.changed)
            << step.id << " set " << step.active;
        EXPECT_EQ(entity_self_active(step.id), step.active) << step.id;
    }
    EXPECT_TRUE(entity_self_active("ent_never_seen"));
}

TEST_F(ComponentInstances, ALoopingUpdateIsStoppedByTheWatchdog) {
    set_current_engine_mode("play");
    const auto id = add("function update() while true do end end");
    // Init runs before the deadline is armed, so the whole short budget belongs to the looping
    // update.
    EXPECT_TRUE(call_init(*context).ok());
    // Pre-armed with a short budget; each hook call keeps an already armed deadline.
    luau::set_execute_deadline(50);
    // The pass itself succeeds; the stopped hook shows up in the instance's error count and in one
    // queued report.
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    luau::set_execute_deadline(0);
    set_current_engine_mode("edit");
    EXPECT_EQ(find_instance_record(context->instances.records, id)->error_count, 1u);
    ASSERT_EQ(queued.size(), 1u);
    auto* report = queued[0].as<ComponentErrorReport>();
    ASSERT_NE(report, nullptr);
    EXPECT_NE(report->message.find(luau::kExecuteWatchdogText), std::string::npos)
        << report->message;
    EXPECT_TRUE(luau::exec_string(context->vm, "return 1").ok()) << "the VM stays usable";
}

// Records of ERROR and WARN level while the test runs.
struct LoggedLines {
    // The listener holds `this`, so the object has to stay where it was created and is declared
    // around the code it watches.
    LoggedLines() {
        log::set_log_listener([this](const log::LogEntry& entry) {
            if (entry.level == "ERROR" || entry.level == "WARN")
                lines.push_back(entry.level + " " + entry.message);
        });
    }
    // An empty listener takes the place of the one that refers to this object, so nothing is
    // called after it is gone.
    ~LoggedLines() { log::set_log_listener({}); }
    // Counts records that contain the text, not occurrences, so a record holding it twice counts
    // once. A bare "ERROR " therefore gives the number of error records.
    std::size_t count(const std::string& part) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // How many records hold each text.
    void expect(const std::vector<std::pair<std::string, std::size_t>>& counts) const {
        // On a mismatch all the captured lines are printed, since the count alone would not show
        // what was logged instead.
        for (const auto& [part, times] : counts)
            EXPECT_EQ(count(part), times) << part << "\n" << ::testing::PrintToString(lines);
    }
    std::vector<std::string> lines;
};

// After the watchdog stops a hook, that hook is switched off for the instance. Otherwise one
// endless loop would use up the budget in each frame and freeze the world for good.
TEST_F(ComponentInstances, AHookTheWatchdogStoppedIsNotCalledAgainUntilTheScriptIsReloaded) {
    set_current_engine_mode("play");
    const auto looping = add("function update() while true do end end", "ent_loop");
    add("function update() table.insert(calls, 'u') end", "ent_ok");
    EXPECT_TRUE(call_init(*context).ok());
    LoggedLines logged;
    for (int frame = 0; frame < 3; ++frame) {
        // Armed short for the pass: a hook that ran again would be stopped again.
        luau::set_execute_deadline(50);
        EXPECT_TRUE(call_update(*context, 0.1).ok());
        luau::set_execute_deadline(0);
    }
    set_current_engine_mode("edit");
    EXPECT_EQ(calls(), "u,u,u") << "the other instance goes on every frame";
    // Three frames but one error: the hook was called in the first frame only.
    EXPECT_EQ(find_instance_record(context->instances.records, looping)->error_count, 1u);
    // One report, and its copy in the script log; no dispatch record besides.
    logged.expect({
        {"ERROR ", 2},
        {"ERROR [Component] update() error in '@local::components.Probe' (entity 'ent_loop'): "
         "execute watchdog",
         1},
        {"ERROR [Lua] update() error in '@local::components.Probe' (entity 'ent_loop'): execute "
         "watchdog",
         1},
        {"; update() is disabled until the script is reloaded", 2},
    });

    // The script loaded again is a new instance, whose update runs.
    ASSERT_TRUE(unregister_component_instance(*context, looping).ok());
    add("function update() table.insert(calls, 'again') end", "ent_loop");
    set_current_engine_mode("play");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    // The text still holds the three earlier "u" entries, so the new one is searched for and not
    // compared whole.
    EXPECT_NE(calls().find("again"), std::string::npos) << calls();
}

TEST_F(ComponentInstances, AnUpdateFailingEveryFrameIsLoggedOnceThenCounted) {
    set_current_engine_mode("play");
    // Frames 1 to 25 fail with "same", 26 and 27 with "other". The level 0 keeps the texts free of
    // a position, so repeats compare equal.
    const auto id =
        add("frames = 0\n"
            "function update() frames += 1 if frames <= 25 then error('same', 0) end "
            "error('other', 0) end");
    LoggedLines logged;
    for (int frame = 0; frame < 27; ++frame)
        EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    // The count takes in all 27 failures, however few of them were logged.
    EXPECT_EQ(find_instance_record(context->instances.records, id)->error_count, 27u);
    const std::string probe = "update() error in '@local::components.Probe' (entity 'ent_1')";
    // The first "same" is logged in full and the 24 after it are repeats. The tenth repeat brings
    // a warning, and the first "other" brings the closing total of 24. Frame 27 is just one repeat
    // of "other" and adds nothing, so two distinct errors with three records each make the six.
    logged.expect({
        {"ERROR [dispatch] Coroutine error in update: same", 1},
        {"ERROR [Component] " + probe + ": same", 1},
        {"ERROR [Lua] " + probe + ": same", 1},
        {"WARN [Component] " + probe + " repeated 10 times since it was logged", 1},
        {"WARN [Component] the previous error in '@local::components.Probe' (entity 'ent_1') "
         "repeated 24 times in all",
         1},
        // A different error is news, and is logged in full.
        {"ERROR [Component] " + probe + ": other", 1},
        // Each error once: the dispatch record, the component's report and its script-log copy.
        {"ERROR ", 6},
    });
}

// An ordinary error, unlike a watchdog stop, leaves the hook in use, so two frames give two calls,
// two errors and two reports.
TEST_F(ComponentInstances, AHookFailureIsReportedAndHandedToOnError) {
    set_current_engine_mode("play");
    const auto id =
        add("function update() error('boom', 0) end\n"
            "function onError(message) table.insert(calls, message) end");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    // onError and the queued report get the same wording, so one prefix serves both checks.
    const std::string prefix =
        "update() error in '@local::components.Probe' (entity 'ent_1'): boom";
    EXPECT_EQ(calls().rfind(prefix, 0), 0u) << calls();
    // The entries are joined with commas, so a comma followed by the prefix can only be the start
    // of a later entry.
    EXPECT_NE(calls().find("," + prefix), std::string::npos) << "called again next frame";
    EXPECT_EQ(find_instance_record(context->instances.records, id)->error_count, 2u);
    std::size_t reports = 0;
    // Other kinds of command may be in the queue too, so just the error reports are picked out and
    // counted.
    for (auto& command : queued)
        if (auto* report = command.as<ComponentErrorReport>()) {
            ++reports;
            EXPECT_EQ(report->entity_id, "ent_1");
            EXPECT_EQ(report->instance_id, id);
            EXPECT_EQ(report->message.rfind(prefix, 0), 0u);
        }
    EXPECT_EQ(reports, 2u);
}

// An update that yields leaves a task waiting. Calling the hook again before that task ends would
// pile up one more task per frame, so the second pass passes it over.
TEST_F(ComponentInstances, AWaitingUpdateIsSkippedUntilItsTaskEnds) {
    set_current_engine_mode("play");
    add("function update() table.insert(calls, 'u'); coroutine.yield('__waitFrames', 1000) end");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    EXPECT_EQ(calls(), "u");
    // The one entry is the waiting update; a second one would mean that the hook had been started
    // again.
    EXPECT_EQ(context->suspended_hooks.size(), 1u);
}

// The pass remembers where each record was; a hook that removes another instance moves the
// records behind it, and the pass must still name and time the right ones.
TEST_F(ComponentInstances, AnInstanceRemovedDuringThePassMovesTheOthersAndTheirFiguresFollow) {
    // A lambda passed as a C function cannot capture anything, so the context and the id reach it
    // through statics.
    static WorldScriptingContext* removing_in = nullptr;
    static std::string removed;
    removing_in = context.get();
    // The result is ignored on purpose: the second frame calls this again for an instance that is
    // already gone, which returns an error.
    lua_pushcfunction(
        L,
        [](lua_State*) -> int {
            (void)unregister_component_instance(*removing_in, removed);
            return 0;
        },
        "removeSecond");
    lua_setglobal(L, "removeSecond");
    set_current_engine_mode("play");
    const auto first =
        add("function update() table.insert(calls, 'a:' .. self.entityId); removeSecond() end",
            "ent_a");
    // The id is set after the first instance was added but before any update runs, so the callback
    // has it in time.
    removed = add("function update() table.insert(calls, 'b:' .. self.entityId) end", "ent_b");
    const auto third =
        add("function update() table.insert(calls, 'c:' .. self.entityId) end", "ent_c");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    // In the first frame ent_b is removed before its turn and never runs. ent_c moves up one place
    // in the records and still runs exactly once, neither skipped nor repeated.
    EXPECT_EQ(calls(), "a:ent_a,c:ent_c,a:ent_a,c:ent_c");
    ASSERT_EQ(context->instances.records.size(), 2u);
    for (const auto& record : context->instances.records) {
        EXPECT_TRUE(record.instance_id == first || record.instance_id == third);
        // Two updates for both survivors: a count written to the remembered position instead of
        // the moved record would come out wrong here.
        EXPECT_EQ(record.update_calls, 2u) << *record.instance_id;
    }
}

// Hook times come from the processor's counter; they must still read in microseconds. A hook
// that spins for 3 ms of processor time took at least that long on the wall clock; the quick
// one beside it must not be charged for it.
TEST_F(ComponentInstances, HookTimesAreMeasuredInMicroseconds) {
    set_current_engine_mode("play");
    // os.clock counts processor seconds, so 0.003 is 3 ms of actual work.
    const auto slow = add(R"(
      function update()
        local start = os.clock()
        while os.clock() - start < 0.003 do end
      end)",
                          "ent_slow");
    const auto quick = add("function update() end", "ent_quick");
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    const auto* slow_record = find_instance_record(context->instances.records, slow);
    const auto* quick_record = find_instance_record(context->instances.records, quick);
    ASSERT_TRUE(slow_record && quick_record);
    // The lower bound leaves a tenth of the 3000 microseconds as room for differences between the
    // two clocks. The upper bound is wide enough for a slow machine yet would catch a wrong unit:
    // 3 ms given in nanoseconds would be at least 3,000,000.
    EXPECT_GE(slow_record->last_update_us, 2'700u);
    EXPECT_LT(slow_record->max_update_us, 2'000'000u);
    // If the slow neighbour's time were charged to the quick instance, its longest time would be
    // about as large as the slow one's.
    EXPECT_LT(quick_record->max_update_us, slow_record->last_update_us / 2);
}

// Instances of one source run one loaded copy of its code; each still has its own chunk locals,
// and a changed source (then the first again) gives each instance the code it was added with.
TEST_F(ComponentInstances, InstancesShareTheCodeButNotTheirState) {
    // `n` is a local of the chunk and not a field of the environment, so it stays separate only if
    // the chunk body runs anew for each instance.
    const std::string counting =
        "local n = 0 function update() n += 1 table.insert(calls, self.entityId .. '=' .. n) end";
    const std::string other = "function update() table.insert(calls, 'other') end";
    set_current_engine_mode("play");
    add(counting, "ent_a");
    add(counting, "ent_b");
    add(other, "ent_c");
    add(counting, "ent_d");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    set_current_engine_mode("edit");
    // All three counters go from 1 to 2 on their own. ent_d was added after the source had changed
    // and changed back, and still gets the counting code and not "other".
    EXPECT_EQ(calls(), "ent_a=1,ent_b=1,other,ent_d=1,ent_a=2,ent_b=2,other,ent_d=2");
    EXPECT_EQ(context->loaded_chunks.size(), 1u);  // by chunk name: the latest source's
}

// The passes call each instance's hooks without looking them up; whatever replaces a hook
// (the script itself, any table write, the host, a hot reload) is what runs next.
TEST_F(ComponentInstances, AHookReplacedInAnyWayIsTheOneCalledNext) {
    struct Case {
        const char* name;
        std::string source;
        std::string expected;  // three update passes and two fixed steps
    };
    // The passes run as update, fixed, update, fixed, update. A replacement made during a call
    // takes effect from the next call on, so the running function still finishes: hence "a,b,b"
    // and, with fixedUpdate in between, "u1,f,u2,f,u2".
    const std::vector<Case> cases = {
        {"reassigned by itself",
         "function update() table.insert(calls, 'a') "
         "update = function() table.insert(calls, 'b') end end",
         "a,b,b"},
        {"set to nil by itself", "function update() table.insert(calls, 'once') update = nil end",
         "once"},
        {"redefined by rawset",
         "function update() table.insert(calls, 'a') "
         "rawset(getfenv(1), 'update', function() table.insert(calls, 'r') end) end",
         "a,r,r"},
        {"redefined by another hook",
         "function update() table.insert(calls, 'u1') end\n"
         "function fixedUpdate() table.insert(calls, 'f') "
         "function update() table.insert(calls, 'u2') end end",
         "u1,f,u2,f,u2"},
        {"fixedUpdate reassigned",
         "function fixedUpdate() table.insert(calls, 'f1') "
         "fixedUpdate = function() table.insert(calls, 'f2') end end",
         "f1,f2"},
        {"cleared with the rest of the environment",
         "function update() table.insert(calls, 'u') table.clear(getfenv(1)) end", "u"},
    };
    set_current_engine_mode("play");
    for (const auto& c : cases) {
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
        const auto id = add(c.source);
        EXPECT_TRUE(call_update(*context, 0.1).ok());
        call_fixed_update(*context, 0.1);
        EXPECT_TRUE(call_update(*context, 0.1).ok());
        call_fixed_update(*context, 0.1);
        EXPECT_TRUE(call_update(*context, 0.1).ok());
        EXPECT_EQ(calls(), c.expected) << c.name;
        // Unregistering before the next case keeps this instance's hooks out of its text, and it
        // must also remove the environment from the context's table of watched ones.
        ASSERT_TRUE(unregister_component_instance(*context, id).ok());
        EXPECT_TRUE(context->hook_envs.empty()) << c.name;
    }

    // The host writes the environment; a hot reload registers the id again with a new source.
    ASSERT_TRUE(luau::exec_string(context->vm,
                                  "calls = {} replacement = function() "
                                  "table.insert(calls, 'host') end")
                    .ok());
    // A fixed id, so that the second registration below replaces the instance as a hot reload
    // does.
    const std::string id = "sc_00000000000000bb";
    auto reg = [&](const char* source) {
        ASSERT_TRUE(register_component_instance(*context, id, "ent_1", "@local::components.Probe",
                                                std::nullopt, source, std::nullopt, "",
                                                std::nullopt)
                        .ok());
    };
    reg("function update() table.insert(calls, 'v1') end");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    auto* record = find_instance_record(context->instances.records, id);
    ASSERT_NE(record, nullptr);
    // Pushes the environment and then the function. The field write takes the function off the
    // stack and the pop removes the environment, so the stack ends as it began.
    lua_getref(L, record->env_ref);
    lua_getglobal(L, "replacement");
    lua_setfield(L, -2, "update");
    lua_pop(L, 1);
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    reg("function update() table.insert(calls, 'v2') end");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_EQ(calls(), "v1,host,v2");
    // One entry left means that the reload dropped the old instance's environment and kept just
    // the new one.
    EXPECT_EQ(context->hook_envs.size(), 1u);
    set_current_engine_mode("edit");
}

// The chunk raises while it is being loaded, before any hook exists, so this counts as a load
// error. The component prefix is put in front of the loader's own message, which is why the name
// appears twice.
TEST_F(ComponentInstances, LoadFailuresAreReportedAndLeaveNoRecord) {
    auto failed = register_component_instance(*context, "sc_0000000000000001", "ent_1",
                                              "@local::components.Bad", std::nullopt,
                                              "error('no', 0)", std::nullopt, "", std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind(
                  "Component error in '@local::components.Bad' (entity 'ent_1'): Load error in "
                  "'@local::components.Bad': ",
                  0),
              0u)
        << failed.error();
    // A record left behind would have the passes treat a half-loaded instance as a live one.
    EXPECT_TRUE(context->instances.records.empty());
}

// The second registration takes the first instance out before adding its own. Without that, two
// records would share the id and update would run twice per frame.
TEST_F(ComponentInstances, RegisteringALiveIdRetiresTheOldInstance) {
    const std::string id = "sc_00000000000000aa";
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(register_component_instance(*context, id, "ent_1", "@local::components.Probe",
                                                std::nullopt, "function update() end", std::nullopt,
                                                "", std::nullopt)
                        .ok());
    EXPECT_EQ(context->instances.records.size(), 1u);
    EXPECT_EQ(context->instances.update_list.size(), 1u);
}

// Instance ids are the context's own: the same id registered in another context neither hides
// nor removes this context's record of it.
TEST_F(ComponentInstances, AnIdLiveInTwoContextsIsRetiredInEachOnItsOwn) {
    auto vm = luau::LuauVm::create();
    ASSERT_TRUE(vm.ok());
    // This context does not go through SetUp, so it needs its own entity proxy builder before
    // anything can be registered in it.
    auto other = std::make_unique<WorldScriptingContext>("other", std::move(*vm));
    ASSERT_TRUE(
        luau::exec_string(other->vm, "__build_entity_proxy = function(id) return { id = id } end")
            .ok());
    const std::string id = "sc_00000000000000cc";
    auto reg = [&](WorldScriptingContext& where) {
        ASSERT_TRUE(register_component_instance(where, id, "ent_1", "@local::components.Probe",
                                                std::nullopt, "function update() end", std::nullopt,
                                                "", std::nullopt)
                        .ok());
    };
    // Counts instead of finding, because a find would stop at the first match and hide a
    // duplicate.
    auto records_of_id = [&](WorldScriptingContext& where) {
        return std::count_if(
            where.instances.records.begin(), where.instances.records.end(),
            [&](const ComponentInstanceRecord& record) { return record.instance_id == id; });
    };
    reg(*context);
    reg(*other);
    reg(*context);  // the other context's registration must not hide the first record
    EXPECT_EQ(records_of_id(*context), 1);
    EXPECT_EQ(context->instances.update_list.size(), 1u);
    // Takes the id out of the other context alone; the next registration here must still find and
    // retire this context's own record.
    ASSERT_TRUE(unregister_component_instance(*other, id).ok());
    reg(*context);  // nor its removal
    EXPECT_EQ(records_of_id(*context), 1);
    EXPECT_EQ(records_of_id(*other), 0);
    EXPECT_EQ(context->instances.update_list.size(), 1u);
    // The scheduler entry is dropped while the other VM still exists; the context itself is freed
    // when the test ends.
    forget_task_scheduler(other->main_state());
}

// What a script's component add does with the slot: the new id, "__deferred" or the error.
int add_from_script(lua_State* L) {
    // Lua arguments are the entity, the type and an optional speed. The data is left unset without
    // the third, so a call with two arguments sends none.
    ComponentAddRequest request;
    request.entity_id = lua_tostring(L, 1);
    request.type = lua_tostring(L, 2);
    if (lua_gettop(L) >= 3)
        request.data = ScriptValue(ScriptObject{{"speed", ScriptValue(lua_tonumber(L, 3))}});
    auto added = add_component_through_registration(request);
    // Lua makes its own copy of the text, so the result object may go out of scope afterwards.
    lua_pushstring(L, added.ok() ? added->c_str() : added.error().c_str());
    return 1;
}

TEST_F(ComponentInstances, AComponentAddedFromAwakeRegistersAtOnce) {
    lua_pushcfunction(L, add_from_script, "add");
    lua_setglobal(L, "add");
    register_component_type_source(
        "@local::components.Child",
        "function awake() table.insert(calls, 'child:' .. self.entityId) end", std::nullopt);
    // Brings the context past its first init, so that the instance added below is awakened during
    // its own registration.
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    EXPECT_FALSE(component_registration_installed()) << "the frame's callback goes with the frame";
    // Outside a pass or a registration there is no context to add the component to, and the call
    // answers with an error instead of queueing.
    EXPECT_EQ(add_component_through_registration({"ent_1", "Child", {}, {}, ""}).error(),
              kNoRegistrationContext);

    add("function awake() table.insert(calls, add('ent_2', 'Child')) end");
    const auto parts = calls();
    // The child's entry comes first because its awake has already run by the time `add` returns
    // the new id to the outer awake, which then writes it.
    ASSERT_EQ(parts.rfind("child:ent_2,sc_", 0), 0u) << parts;
    // What follows the known prefix is the child's id, used below to look up its record.
    const auto child_id = parts.substr(std::string("child:ent_2,").size());
    const auto* child = find_instance_record(context->instances.records, child_id);
    ASSERT_NE(child, nullptr);
    // The script asked for the short name "Child"; the record holds the full module path.
    EXPECT_EQ(child->name, "@local::components.Child");
    EXPECT_TRUE(child->awake_done);
    // The registration installed the callback just for its own duration and has removed it again.
    EXPECT_FALSE(component_registration_installed());
    remove_component_type_source("@local::components.Child");
}

// No source is registered for this type, so it cannot be loaded on the spot. The script gets
// "__deferred" in place of an id, and the request goes out as a command with its data.
TEST_F(ComponentInstances, AComponentWithoutSourceIsQueuedForTheRouter) {
    lua_pushcfunction(L, add_from_script, "add");
    lua_setglobal(L, "add");
    EXPECT_TRUE(call_update(*context, 0.1).ok());
    // Drops whatever the first pass queued, so that the count below is that of the deferred add
    // alone.
    queued.clear();
    add("function awake() table.insert(calls, add('ent_3', '@later::components.Door', 4)) end");
    EXPECT_EQ(calls(), "__deferred");
    // The one record is the instance whose awake made the request.
    EXPECT_EQ(context->instances.records.size(), 1u) << "nothing is loaded";
    ASSERT_EQ(queued.size(), 1u);
    const auto* deferred = queued[0].as<ScriptComponentAdd>();
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(deferred->entity, "ent_3");
    EXPECT_EQ(deferred->type, "@later::components.Door");
    ASSERT_TRUE(deferred->data.has_value());
    // The data travels as JSON; turning it back must give the same object, with the 4 still a
    // number.
    EXPECT_EQ(script_value_from_json(*deferred->data),
              ScriptValue(ScriptObject{{"speed", ScriptValue(4.0)}}));
}

// ---- Teardown ---------------------------------------------------------------------------------

TEST_F(ComponentInstances, TeardownRunsTheLastHooksAndFreesTheId) {
    struct Case {
        bool enabled;
        const char* module;
        const char* expected_calls;
    };
    // onDisable is for instances that are enabled at the time, so the disabled one gets onDestroy
    // alone. A module with neither hook goes quietly.
    const Case cases[] = {
        {true,
         "function onDisable() table.insert(calls, 'disable') end\n"
         "function onDestroy() table.insert(calls, 'destroy') end",
         "disable,destroy"},
        {false,
         "function onDisable() table.insert(calls, 'disable') end\n"
         "function onDestroy() table.insert(calls, 'destroy') end",
         "destroy"},
        {true, "function update() end", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
        const auto id = add(c.module, "ent_t");
        // Written straight into the record, which skips whatever a regular disable would call, so
        // the text shows the teardown's own calls and nothing else.
        find_instance_record(context->instances.records, id)->enabled = c.enabled;
        ASSERT_TRUE(unregister_component_instance(*context, id).ok());
        EXPECT_EQ(calls(), c.expected_calls) << c.module;
        // The instance has to be gone from each of the lookups checked here: records, hook list,
        // index, environment reference and the entity's list. One left over would point at an
        // instance that no longer exists.
        EXPECT_EQ(find_instance_record(context->instances.records, id), nullptr);
        EXPECT_TRUE(context->instances.update_list.empty());
        EXPECT_TRUE(context->instance_index.empty());
        EXPECT_FALSE(instance_environment_ref(context->main_state(), id).has_value());
        EXPECT_TRUE(entity_instances(context->main_state(), "ent_t").empty());
        // A second removal is reported as an error and does not run the last hooks again.
        auto again = unregister_component_instance(*context, id);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), "Component instance '" + id + "' not found");
    }
}

// The index maps an environment reference to a position in the records. Taking out position 1
// moves the last record from 2 to 1, and its index entry has to follow or lookups would run past
// the end.
TEST_F(ComponentInstances, RemovingAMiddleRecordKeepsTheOtherIndicesRight) {
    const auto first = add("function update() end");
    const auto middle = add("function update() end");
    const auto last = add("function update() end");
    ASSERT_TRUE(unregister_component_instance(*context, middle).ok());
    ASSERT_EQ(context->instances.records.size(), 2u);
    for (std::size_t i = 0; i < context->instances.records.size(); ++i)
        EXPECT_EQ(context->instance_index.at(context->instances.records[i].env_ref), i);
    EXPECT_EQ(context->instances.records[1].instance_id, last);
    EXPECT_EQ(context->instances.update_list.size(), 2u);
    (void)first;
}

// An error in onDisable must not keep onDestroy from running or the record from being removed. It
// is reported once, with wording of its own that names the hook.
TEST_F(ComponentInstances, AFailingLastHookDoesNotStopTeardown) {
    const auto id =
        add("function onDisable() error('stuck', 0) end\n"
            "function onDestroy() table.insert(calls, 'destroy') end");
    // Leaves just the teardown's own report to be counted.
    queued.clear();
    ASSERT_TRUE(unregister_component_instance(*context, id).ok());
    EXPECT_EQ(calls(), "destroy");
    EXPECT_TRUE(context->instances.records.empty());
    ASSERT_EQ(queued.size(), 1u);
    const auto* report = queued[0].as<ComponentErrorReport>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->message.rfind("Error calling 'onDisable': ", 0), 0u) << report->message;
    EXPECT_NE(report->message.find("stuck"), std::string::npos);
}

// The callback is a plain function and the test passes it no state, so it notes the ids in a
// global, which the test empties before use.
std::vector<std::string> g_released_instances;
std::vector<int> release_substrate(void*, std::string_view instance_id) {
    // The id comes as a view, so an owned copy is stored; the view need not stay valid after the
    // call.
    g_released_instances.emplace_back(instance_id);
    return {0};
}

TEST_F(ComponentInstances, TeardownReleasesEventsSubstrateAndTasksOfTheInstance) {
    // Replaces the script-side event library with one that tags the signals it makes. Reading the
    // tag back in teardown shows that the very signals made by setup were handed over.
    ASSERT_TRUE(
        luau::exec_string(
            context->vm,
            "__component_events = {\n"
            "  setup = function() return { signals = { tag = 'mine' }, emitter = {}, facade = {} } "
            "end,\n"
            "  teardown = function(signals) table.insert(calls, 'teardown:' .. signals.tag) end }")
            .ok());
    const auto id = add("public = {}\nevents = { opened = { __vorn_event = true } }");

    // An invented key, different from the context's own VM. The tasks are thus found by the
    // instance id they carry and not by the VM the instance lives in.
    const auto vm = reinterpret_cast<VmKey>(0x7710);
    auto& scheduler = TaskScheduler::get_or_create(vm);
    // Both tasks belong to the instance and are waiting; the clock they run on is the one
    // difference between them.
    for (TaskId task : {41, 42}) {
        scheduler.instance_contexts[task] = InstanceContext{id, "ent_1"};
        scheduler.waiting.push_back(WaitEntry{.vm = vm, .task = task});
    }
    scheduler.game_clock_tasks.insert(41);  // 42 runs on the real clock and is left alone

    g_released_instances.clear();
    SubstrateCallbackTable substrate;
    substrate.jobs_release_owner = release_substrate;
    // Installed just around the removal, so that no other host call reaches the recording
    // function.
    install_substrate_callbacks(context->host, substrate);
    ASSERT_TRUE(unregister_component_instance(*context, id).ok());
    clear_substrate_callbacks(context->host);
    EXPECT_EQ(calls(), "teardown:mine");
    // The teardown has already taken the signals out, so there is nothing left to take.
    EXPECT_FALSE(take_component_event_signals(id).has_value());
    EXPECT_EQ(g_released_instances, std::vector<std::string>{id});
    EXPECT_TRUE(is_cancelled(scheduler, 41));
    EXPECT_FALSE(is_cancelled(scheduler, 42));
    EXPECT_EQ(cancel_instance_tasks(id), 0u) << "a cancelled task is not counted twice";
    // The invented scheduler entry would otherwise stay behind for later tests.
    forget_task_scheduler(vm);
}

// Registration uses the counter's present value and then advances it, so the first instance gets
// 255 and the second 1: the wrap passes over 0. An empty source is a valid module and is enough
// here.
TEST_F(ComponentInstances, MemoryCategoriesWrapPast255To1) {
    context->memory_category_counter = 255;
    const auto first = add("");
    const auto second = add("");
    EXPECT_EQ(find_instance_record(context->instances.records, first)->memory_category, 255);
    EXPECT_EQ(find_instance_record(context->instances.records, second)->memory_category, 1);
}

}  // namespace
}  // namespace vorn::scripting
