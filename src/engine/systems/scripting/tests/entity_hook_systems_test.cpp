/*
 * Runs two systems in one schedule against a real Luau VM: one delivers queued hook events to
 * script handlers, the other calls on_<key> handlers for entity attributes. Handlers append a
 * description of their argument to the global table `calls`, which the tests read back as a
 * string. Events are used up by a run, whereas attributes call again in each one. The runtime
 * points to a context owned by the fixture, and some tests set that pointer to null to see what
 * happens without one.
 */
#include "vorn_engine/entity_hook_systems.hpp"

#include <ecs/schedule.hpp>
#include <ecs/transform.hpp>
#include <luau/api.hpp>
#include <vorn_components/hooks.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/task_scheduler.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_context.hpp>

#include "mutation_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using components::hooks::PendingHookEvents;
using components::identity::EntityId;
using components::scripting::Attributes;
using components::scripting::HookEvent;
using components::scripting::HookType;
using components::scripting::ScriptBehavior;
using nlohmann::json;

// Every handler notes what it was given; "boom" raises. The globals `calls` and `note` are the
// behaviours' shared view, reached through their environments.
constexpr const char* kHandlers = R"(
function update() end
local function describe(arg)
  local data = arg.data
  if arg.hook_type == "attribute" then
    local pos = data.position
    local where = pos == nil and "nil" or (pos[1] .. "/" .. pos[2] .. "/" .. pos[3])
    return self.id .. ":" .. arg.hook_type .. ":" .. data.attribute .. "=" .. tostring(data.value) .. "@" .. where ..
           " dt=" .. tostring(data.dt) .. " world=" .. tostring(note_world_access())
  end
  return self.id .. ":" .. arg.hook_type .. ":" .. tostring(data.n)
end
function on_speed(arg) table.insert(calls, describe(arg)) end
function on_click(arg) table.insert(calls, "on_on_click must never run") end
function on_on_click(arg) table.insert(calls, "on_on_click must never run") end
function handle(arg) table.insert(calls, describe(arg)) end
function boom(arg) error("handler broke") end
)";

class EntityHookSystemsTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        // The context takes over the VM, so scripts and globals are reached through context->vm
        // from here on.
        context = std::make_unique<sc::WorldScriptingContext>("hooks", std::move(*vm));
        ASSERT_TRUE(luau::exec_string(context->vm, "calls = {}").ok());
        lua_State* L = context->main_state();
        // A lambda without captures converts to the plain function pointer Lua wants. The returned
        // 1 is the number of results left on the stack.
        lua_pushcfunction(
            L,
            [](lua_State* state) -> int {
                lua_pushboolean(state, sc::world_access_installed());
                return 1;
            },
            "note_world_access");
        lua_setglobal(L, "note_world_access");
        // The runtime gets a plain pointer; the fixture's unique_ptr stays the owner and has to
        // outlive its use.
        runtime->context = context.get();
        world.insert_resource(profiler);
        world.insert_resource(PendingHookEvents{});
        schedule.add(
            process_hook_events_system("process_hook_events", label("process_hook_events")));
        // The clock is fixed at 0.5, which is the dt the handlers report. Ordering it after the
        // event system puts hook calls ahead of attribute calls in each run.
        schedule.add(process_attribute_behaviors_system("process_attribute_behaviors",
                                                        label("process_attribute_behaviors"),
                                                        [](const ecs::World&) { return 0.5; })
                         .after("process_hook_events"));
    }
    // The order matters: the runtime drops its pointer before the context dies, and the task
    // scheduler is looked up by the Lua state, so it must be forgotten while that state still
    // exists.
    void TearDown() override {
        runtime->context = nullptr;
        sc::forget_task_scheduler(context->main_state());
        context.reset();
        MutationTest::TearDown();
    }

    static std::string label(const std::string& name) {
        return "system.schedule.post_logic." + name;
    }
    void run_systems() { ASSERT_TRUE(schedule.run(world).ok()); }

    // Gives the entity an instance of the shared handlers under the script id "probe". Entities
    // that skip this have nothing to call.
    void behave(const std::string& id) {
        ASSERT_TRUE(sc::register_behavior(context.get(), id, "probe", kHandlers).ok());
    }
    // Inside this class this hides the base fixture's queue for commands. The number n travels in
    // the event data and comes back in `calls`, so it identifies the event.
    void queue(const std::string& id, HookType type, const std::string& handler, int n) {
        HookEvent event;
        event.entity_id = id;
        event.hook_type = type;
        event.data = vorn::reflect::JsonValue(json{{"n", n}});
        world.resource_mut<PendingHookEvents>()->events.emplace_back(std::move(event), handler);
    }
    std::size_t pending() { return world.resource<PendingHookEvents>()->events.size(); }
    // Reading also empties the table, so each call returns only what ran since the one before. A
    // script error gives "<error>", which cannot be mistaken for an empty result.
    std::string calls() {
        auto result = luau::exec_string(context->vm,
                                        "local c = table.concat(calls, ',') calls = {} return c");
        return result.ok() && *result ? **result : "<error>";
    }
    // An unset optional leaves the component out altogether. For the behaviour that is a different
    // case from one that exists but is disabled.
    ecs::Entity with_attributes(const std::string& id, std::map<std::string, json> values,
                                std::optional<bool> behavior_enabled, std::optional<glm::vec3> at) {
        Attributes attributes;
        for (auto& [key, value] : values)
            attributes.data.emplace(key, vorn::reflect::JsonValue(value));
        ecs::Entity e = world.spawn(EntityId{id}, std::move(attributes));
        if (behavior_enabled) {
            ScriptBehavior behavior;
            behavior.script_id = "probe";
            behavior.enabled = *behavior_enabled;
            (void)world.insert(e, std::move(behavior));
        }
        if (at) (void)world.insert(e, ecs::Transform{*at});
        return e;
    }

    std::unique_ptr<sc::WorldScriptingContext> context;
    SystemProfiler profiler;
    ecs::Schedule schedule{"post_logic"};
};

TEST_F(EntityHookSystemsTest, EventsReachTheirHandlersInQueueOrderAndTheQueueEmpties) {
    behave("ent_a");
    queue("ent_a", HookType::Select, "handle", 1);
    queue("ent_a", HookType::Hover, "handle", 2);
    queue("ent_a", HookType::CollisionEnd, "handle", 3);
    run_systems();
    EXPECT_EQ(calls(), "ent_a:select:1,ent_a:hover:2,ent_a:collision_end:3");
    EXPECT_EQ(pending(), 0u);
    run_systems();
    EXPECT_EQ(calls(), "") << "a delivered event is not delivered again";
}

// The event's index doubles as its n, so the expected text begins "ent_a:select:0,ent_a:hover:1"
// and a wrong name or a wrong order both show.
TEST_F(EntityHookSystemsTest, EveryKindCarriesItsName) {
    behave("ent_a");
    const std::vector<std::pair<HookType, std::string>> kinds = {
        {HookType::Select, "select"},
        {HookType::Hover, "hover"},
        {HookType::Target, "target"},
        {HookType::Action, "action"},
        {HookType::Bind, "bind"},
        {HookType::Spawn, "spawn"},
        {HookType::Despawn, "despawn"},
        {HookType::CollisionStart, "collision_start"},
        {HookType::CollisionEnd, "collision_end"}};
    std::string expected;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        queue("ent_a", kinds[i].first, "handle", static_cast<int>(i));
        expected +=
            (i ? "," : "") + std::string("ent_a:") + kinds[i].second + ":" + std::to_string(i);
    }
    run_systems();
    EXPECT_EQ(calls(), expected);
}

// A broken handler is reported and the rest of the frame's events still arrive; a missing
// instance or function is silent.
TEST_F(EntityHookSystemsTest, AFailingHandlerIsLoggedAndTheNextEventStillRuns) {
    behave("ent_a");
    // Of these four events the first raises, the second has no instance, the third names no
    // existing function and the fourth must still arrive.
    queue("ent_a", HookType::Select, "boom", 1);
    queue("ent_nobody", HookType::Select, "handle", 2);
    queue("ent_a", HookType::Select, "not_defined", 3);
    queue("ent_a", HookType::Action, "handle", 4);
    logs.clear();
    run_systems();
    EXPECT_EQ(calls(), "ent_a:action:4");
    EXPECT_EQ(count_logs("[process_pending_hook_events] Failed to call boom for ent_a: "), 1u);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.find("Failed to call boom") != std::string::npos &&
               line.find("handler broke") != std::string::npos;
    })) << "the error text rides along";
    // A total of one proves that the missing instance and the missing function logged nothing.
    EXPECT_EQ(count_logs("Failed to call"), 1u);
    // World access must be taken down even when a handler raised an error.
    EXPECT_FALSE(sc::world_access_installed());
}

// The run without a context still drains the queue, so restoring the context later must not bring
// the event back.
TEST_F(EntityHookSystemsTest, EventsQueuedBeforeAContextExistsAreLostNotDelayed) {
    runtime->context = nullptr;
    queue("ent_a", HookType::Select, "handle", 1);
    run_systems();
    EXPECT_EQ(pending(), 0u);
    runtime->context = context.get();
    behave("ent_a");
    run_systems();
    EXPECT_EQ(calls(), "");
}

// The handler itself reports whether world access is installed: true during the call, and false
// again once the systems have finished.
TEST_F(EntityHookSystemsTest, HandlersRunWithTheWorldInstalled) {
    behave("ent_a");
    with_attributes("ent_a", {{"speed", 2}}, true, glm::vec3(1, 2, 3));
    run_systems();
    EXPECT_EQ(calls(), "ent_a:attribute:speed=2@1/2/3 dt=0.5 world=true");
    EXPECT_FALSE(sc::world_access_installed());
}

// Which entities get attribute calls and what each call carries.
TEST_F(EntityHookSystemsTest, AttributesCallTheirHandlersEveryFrame) {
    struct Case {
        const char* name;
        std::map<std::string, json> attributes;
        std::optional<bool> behavior;  // none: no ScriptBehavior at all
        std::optional<glm::vec3> at;
        const char* expected;
    };
    // For the on_click key, both on_click and on_on_click would leave a marker in `calls`, so the
    // empty result shows that neither was called.
    const std::vector<Case> cases = {
        {"speed calls on_speed",
         {{"speed", 7}},
         true,
         glm::vec3(1, 2, 3),
         "ent_x:attribute:speed=7@1/2/3 dt=0.5 world=true"},
        {"no Transform gives a nil position",
         {{"speed", "fast"}},
         true,
         std::nullopt,
         "ent_x:attribute:speed=fast@nil dt=0.5 world=true"},
        {"an on_ key calls nothing", {{"on_click", true}}, true, glm::vec3(0), ""},
        {"a disabled behaviour gets no calls", {{"speed", 1}}, false, glm::vec3(0), ""},
        {"no behaviour gets no calls", {{"speed", 1}}, std::nullopt, glm::vec3(0), ""},
        {"a key without a handler is silent", {{"colour", "red"}}, true, glm::vec3(0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        behave("ent_x");
        // Each case despawns its entity at the end, so the next one sees only its own attributes.
        ecs::Entity e = with_attributes("ent_x", c.attributes, c.behavior, c.at);
        logs.clear();
        run_systems();
        EXPECT_EQ(calls(), c.expected);
        // Nothing is queued or changed in between: the attribute alone brings the second call.
        run_systems();
        EXPECT_EQ(calls(), c.expected) << "called anew every frame";
        EXPECT_EQ(count_logs("Failed to call"), 0u);
        (void)world.despawn(e);
    }
}

TEST_F(EntityHookSystemsTest, AFailingAttributeHandlerIsLoggedAndTheOthersStillRun) {
    behave("ent_a");
    behave("ent_b");
    with_attributes("ent_a", {{"speed", 1}}, true, std::nullopt);
    // Defined as a VM global, not in the shared handlers; the behaviour finds it through its
    // environment.
    ASSERT_TRUE(
        luau::exec_string(context->vm, "function on_boom() error('attribute broke') end").ok());
    // The failing key and the working one sit on the same entity, so the error must not end that
    // entity's remaining calls.
    with_attributes("ent_b", {{"boom", 1}, {"speed", 2}}, true, std::nullopt);
    logs.clear();
    run_systems();
    EXPECT_EQ(count_logs("[process_attribute_behaviors] Failed to call on_boom for ent_b: "), 1u);
    // Searched for piece by piece, so the test does not depend on the order in which entities are
    // visited.
    const std::string seen = calls();
    EXPECT_NE(seen.find("ent_a:attribute:speed=1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("ent_b:attribute:speed=2"), std::string::npos) << seen;
}

TEST_F(EntityHookSystemsTest, WithoutAContextAttributesCallNothing) {
    behave("ent_a");
    with_attributes("ent_a", {{"speed", 1}}, true, std::nullopt);
    // Only the runtime loses the context. The fixture still owns it, so `calls` stays readable.
    runtime->context = nullptr;
    run_systems();
    runtime->context = context.get();
    EXPECT_EQ(calls(), "");
}

// A value too deep to become a script table fails that one call, with both lines logged.
TEST_F(EntityHookSystemsTest, AnArgumentThatCannotBePushedFailsOnlyItsCall) {
    behave("ent_a");
    // Wraps the number 1 in 600 nested arrays, one level per turn.
    json deep = 1;
    for (int i = 0; i < 600; ++i)
        deep = json::array({deep});
    queue("ent_a", HookType::Select, "handle", 1);
    // The helper accepts only an int, so the first event's data is replaced in the queue. Its
    // handler exists, which leaves the argument as the only cause of failure.
    world.resource_mut<PendingHookEvents>()->events.front().first.data =
        vorn::reflect::JsonValue(json{{"n", deep}});
    queue("ent_a", HookType::Select, "handle", 2);
    logs.clear();
    run_systems();
    EXPECT_EQ(calls(), "ent_a:select:2");
    // One line comes from the failed push and one from the system that made the call.
    EXPECT_EQ(count_logs("[Scripting] call_instance_function push_script_value error: "), 1u);
    EXPECT_EQ(count_logs("[process_pending_hook_events] Failed to call handle for ent_a: "), 1u);
    // The stack must be back at zero: values left from the half-built argument would pile up with
    // each failure.
    EXPECT_EQ(lua_gettop(context->main_state()), 0);
}

}  // namespace
}  // namespace vorn::engine::testing
