// Registration of component modules with declared fields: declaration parsing, the public
// proxy and private table, type templates, events, saved data and the per-type tables.

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/components.hpp>
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/ring.hpp"

#include "luau/api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vorn::scripting {
namespace {

// Stand-ins for the builtin library: Field descriptors, the entity proxy builder and the event
// module, each only as far as registration relies on it.
constexpr const char* kLibrary = R"(
  F = {}
  function F.number(default, sync) return { __vorn_field = true, kind = 'number', default = default, sync = sync } end
  function F.string(default, sync) return { __vorn_field = true, kind = 'string', default = default, sync = sync } end
  function F.asset(category, default)
    return { __vorn_field = true, kind = 'assetRef', category = category, default = default }
  end
  function F.private(default, serialized)
    return { __vorn_field = true, kind = 'number', default = default, serialized = serialized }
  end
  function F.alias(...) return { __vorn_field = true, kind = 'alias', aliasTargets = { ... } } end
  __build_entity_proxy = function(id) return { id = id } end
  setups = {}
  __component_events = {
    setup = function(schema, instance, entity)
      table.insert(setups, 'setup:' .. instance .. ':' .. entity)
      local names = {}
      for name in schema do table.insert(names, name) end
      table.sort(names)
      return { signals = { names = names }, emitter = { kind = 'emitter', names = names }, facade = { kind = 'facade' } }
    end,
    setupReload = function(previous, schema, instance, entity)
      table.insert(setups, 'reload:' .. instance)
      return { signals = previous, emitter = { kind = 'emitter' }, facade = { kind = 'facade' } }
    end,
  }
)";

class ComponentSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<WorldScriptingContext>("setup", std::move(*vm));
        L = context->main_state();
        install_mutation_sink(context->host, [this](ScriptMutationCommand command) {
            queued.push_back(std::move(command));
            return true;
        });
        lua_pushcfunction(L, core_declare, "declare");
        lua_setglobal(L, "declare");
        auto loaded = luau::exec_string(context->vm, kLibrary);
        ASSERT_TRUE(loaded.ok()) << loaded.error().display();
        (void)take_pending_sync_registrations();
        log::log_ring_clear();
    }
    void TearDown() override {
        clear_mutation_sink(context->host);
        forget_task_scheduler(L);
        for (const char* type : {"@local::components.Probe", "@local::components.Other"}) {
            forget_component_schemas(L, type);
            store_event_schema(type, {});
        }
        context.reset();
    }

    Result<void> try_add(const std::string& source, const std::string& id,
                         const std::string& type = "Probe",
                         const std::optional<ScriptValue>& data = std::nullopt) {
        return register_component_instance(*context, id, "ent_1", "@local::components." + type,
                                           std::nullopt, source, data, "", std::nullopt);
    }
    std::string add(const std::string& source, const std::string& type = "Probe",
                    const std::optional<ScriptValue>& data = std::nullopt) {
        const auto id = generate_component_instance_id();
        auto registered = try_add(source, id, type, data);
        EXPECT_TRUE(registered.ok()) << (registered.ok() ? "" : registered.error());
        return id;
    }
    // Runs `code` inside the instance's environment and returns its result as text.
    std::string eval(const std::string& id, const std::string& code) {
        auto* record = find_instance_record(context->instances.records, id);
        if (!record) return "<no instance>";
        auto compiled = luau::compile_source_default(code);
        if (!compiled.ok()) return "<compile error>";
        const int top = lua_gettop(L);
        if (!luau::load_bytecode(context->vm.state, "=eval", *compiled).ok()) return "<load error>";
        lua_getref(L, record->env_ref);
        lua_setfenv(L, -2);
        auto called = context->vm.state.pcall_with_traceback(0, 1);
        std::string out = called.ok()
                              ? (lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1))
                              : "<error> " + called.error().display();
        lua_settop(L, top);
        return out;
    }
    bool logged(const std::string& level, const std::string& text) {
        for (const auto& entry : log::log_ring_snapshot())
            if (entry.level == level && entry.message.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<WorldScriptingContext> context;
    lua_State* L = nullptr;
    std::vector<ScriptMutationCommand> queued;
};

// ---- Declarations -----------------------------------------------------------------------------

TEST_F(ComponentSetup, DeclarationFaultsRefuseTheInstanceWithTheirMessage) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"public = { speed = 5 }", "field 'public.speed' is a bare value, not a Field descriptor."},
        {"public = { speed = {} }", "field 'public.speed' is a raw table, not a Field descriptor."},
        {"public = { speed = { __vorn_field = true } }",
         "descriptor is missing its `kind` discriminator"},
        {"public = { fields = F.number(1) }",
         "'fields' is a reserved component-ref method name (declared in `public`)"},
        {"public = { n = { __vorn_field = true, kind = 'number', serialized = true } }",
         "field 'n': `Serialized` is private-only"},
        {"private = { c = '__vorn_computed__x' }", "'c': computed fields are public-only"},
        {"public = { a = F.alias() }",
         "field 'public.a' is a Field.alias with no target field names."},
        {"private = { a = F.alias('x') }", "'a': Field.alias is public-only"},
        {"public = { m = { __vorn_field = true, kind = 'assetRef' } }",
         "Field.assetRef on 'public.m' is missing its category — pass the category as the first "
         "argument, e.g. "
         "Field.assetRef(\"mesh\", nil, Sync)."},
        {"public = { x = F.number(1) }\nprivate = { x = F.private(2) }",
         "Component error in '@local::components.Probe': field 'x' is declared in both `public` "
         "and `private`"},
        {"public = { enabled = F.number(1) }",
         "'public.enabled' is a reserved property managed by the engine. Remove it from your "
         "component script — "
         "access it via entity(id).component.get(\"Type\").enabled instead."},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto failed = try_add(c.source, "sc_00000000000000" + std::to_string(10 + n++));
        ASSERT_FALSE(failed.ok()) << c.source;
        EXPECT_NE(failed.error().find(c.message), std::string::npos) << c.source << "\n"
                                                                     << failed.error();
    }
    EXPECT_TRUE(context->instances.records.empty());
}

TEST_F(ComponentSetup, DescriptorsBecomeTheirDefaultsAndTheSchemaRecordsThem) {
    ASSERT_TRUE(luau::exec_string(context->vm, R"(
    env = setmetatable({ public = {
      speed = F.number(5, true), label = F.string('x'), alias = F.alias('speed'),
      shout = function() end, __hidden = 1, shown = '__vorn_computed__getter' } }, { __index = _G })
    envRef = env
  )")
                    .ok());
    lua_getglobal(L, "env");
    const int env_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    auto parsed = parse_public_declarations(L, env_ref, "@local::components.Probe");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->field_specs.size(), 2u);
    EXPECT_EQ(parsed->field_specs.at("speed").kind, "number");
    EXPECT_TRUE(parsed->field_specs.at("speed").serialized) << "public fields always serialize";
    EXPECT_EQ(parsed->synced_fields, (std::vector<SyncedField>{{"speed", "number", false}}));
    EXPECT_EQ(parsed->aliases.at("alias"), (std::vector<std::string>{"speed"}));
    auto result =
        luau::exec_string(context->vm,
                          "return tostring(env.public.speed) .. ',' .. tostring(env.public.alias)"
                          " .. ',' .. env.public.shown");
    ASSERT_TRUE(result.ok() && *result);
    EXPECT_EQ(**result, "5,nil,__vorn_computed__getter");
    lua_unref(L, env_ref);
}

// ---- Public proxy and private table -----------------------------------------------------------

TEST_F(ComponentSetup, PublicFieldsLiveInTheBackingBehindTheProxy) {
    const auto id =
        add("public = { speed = F.number(5), name = F.string('door'), jump = function() end }\n"
            "private = { secret = F.private(3) }");
    EXPECT_EQ(eval(id, "return tostring(rawget(self, 'speed'))"), "nil");
    EXPECT_EQ(eval(id, "return tostring(self.speed)"), "5");
    EXPECT_EQ(eval(id, "return getmetatable(self)"), "Component<Probe:" + id + ">");
    EXPECT_EQ(eval(id, "return tostring(self)"), "Component<Probe:" + id + ">");
    EXPECT_EQ(eval(id, "return self.entityId .. ',' .. self.instanceId"), "ent_1," + id);
    EXPECT_EQ(
        eval(id, "return tostring(private.secret) .. ',' .. tostring(rawget(private, 'secret'))"),
        "3,nil");
    EXPECT_EQ(eval(id, "return getmetatable(self) == getmetatable(public) and 'same' or 'other'"),
              "same");
    EXPECT_EQ(public_methods_of_type("@local::components.Probe"),
              (std::vector<std::string>{"jump"}));

    // Instances of a type with a template have their own backings but share the schema table.
    const std::string simple = "public = { speed = F.number(5), name = F.string('door') }";
    const auto first = add(simple, "Other");
    const auto second = add(simple, "Other");
    auto* first_record = find_instance_record(context->instances.records, first);
    auto* second_record = find_instance_record(context->instances.records, second);
    ASSERT_TRUE(first_record && second_record);
    auto schema_of = [&](std::int32_t env_ref) {
        lua_getref(L, env_ref);
        lua_getfield(L, -1, "public");
        lua_getmetatable(L, -1);
        lua_rawgetfield(L, -1, "__backing");
        lua_rawgetfield(L, -1, "__schema");
        const void* schema = lua_topointer(L, -1);
        const void* backing = lua_topointer(L, -2);
        lua_pop(L, 5);
        return std::pair{schema, backing};
    };
    const auto [schema_a, backing_a] = schema_of(first_record->env_ref);
    const auto [schema_b, backing_b] = schema_of(second_record->env_ref);
    EXPECT_NE(backing_a, backing_b);
    EXPECT_EQ(schema_a, schema_b);
}

TEST_F(ComponentSetup, AModuleWithoutPublicKeepsItsPreparedSelf) {
    const auto id = add("function awake() end");
    EXPECT_EQ(eval(id, "return tostring(getmetatable(self))"), "nil");
    EXPECT_EQ(eval(id, "return self.entity.id"), "ent_1");
    EXPECT_EQ(eval(id, "return type(private)"), "nil");
}

TEST_F(ComponentSetup, SelfReportsErrorsOfItsInstance) {
    const auto id = add("function awake() end");
    queued.clear();
    EXPECT_EQ(eval(id, "self.reportError('broken wheel'); return #self.errors()"), "1");
    EXPECT_EQ(reported_instance_errors(id), (std::vector<std::string>{"broken wheel"}));
    ASSERT_EQ(queued.size(), 1u);
    auto* report = queued[0].as<ComponentErrorReport>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->entity_id, "ent_1");
    EXPECT_EQ(report->instance_id, id);
    EXPECT_EQ(eval(id, "self.clearError(); return #self.errors()"), "0");
    ASSERT_EQ(queued.size(), 2u);
    auto* cleared = queued[1].as<ComponentErrorClear>();
    ASSERT_NE(cleared, nullptr) << "the entity's recorded errors go too";
    EXPECT_EQ(cleared->entity_id, "ent_1");
    EXPECT_EQ(cleared->instance_id, id);
}

// ---- Type templates ---------------------------------------------------------------------------

TEST_F(ComponentSetup, ASimpleTypeIsParsedOnceAndLaterInstancesTakeTheTemplate) {
    const std::string source =
        "runs = (runs or 0) + 1\n"
        "public = { speed = F.number(5), name = F.string('a'), old = F.alias('speed') }\n"
        "function update() end";
    const auto first = add(source);
    ASSERT_EQ(context->type_templates.count("@local::components.Probe"), 1u);
    const auto fingerprint =
        context->type_templates.at("@local::components.Probe").source_fingerprint;
    ASSERT_TRUE(context->type_templates.at("@local::components.Probe").schema_refs.has_value());
    const auto second = add(source);
    EXPECT_EQ(eval(second, "return self.speed .. self.name .. tostring(rawget(public, 'old'))"),
              "5anil");
    EXPECT_EQ(eval(second, "return runs"), "1")
        << "the module runs for every instance, in its own environment";
    EXPECT_TRUE(find_instance_record(context->instances.records, second)->has_update);
    EXPECT_EQ(context->instances.update_list.size(), 2u);
    (void)first;

    // An edited source gets a new template.
    add(source + "\n-- edited");
    EXPECT_NE(context->type_templates.at("@local::components.Probe").source_fingerprint,
              fingerprint);

    // Lost registries make the template stale: the next instance is parsed again.
    forget_component_schemas(L, "@local::components.Probe");
    const auto reparsed = add(source + "\n-- edited");
    EXPECT_TRUE(component_schema_for(L, "@local::components.Probe").has_value());
    EXPECT_EQ(eval(reparsed, "return self.speed"), "5");
}

TEST_F(ComponentSetup, TypesWithPrivateFieldsOrFunctionDefaultsGetNoTemplate) {
    add("public = { speed = F.number(5) }\nprivate = { secret = F.private(1) }");
    EXPECT_EQ(context->type_templates.count("@local::components.Probe"), 0u);
    add("public = { cb = { __vorn_field = true, kind = 'number', default = function() end } }",
        "Other");
    EXPECT_EQ(context->type_templates.count("@local::components.Other"), 0u);
}

TEST_F(ComponentSetup, AssetReferenceDefaultsFromATemplateAreNotSharedBetweenInstances) {
    const std::string source =
        "public = { mesh = F.asset('mesh', { __ref = 'guid-1', type = 'mesh', tags = { 'a' } }) }";
    const auto first = add(source);
    ASSERT_EQ(context->type_templates.count("@local::components.Probe"), 1u);
    const auto second = add(source);
    const auto third = add(source);
    EXPECT_EQ(eval(second, "return self.mesh.__ref .. self.mesh.tags[1]"), "guid-1a");
    // One instance editing its reference in place leaves the others alone.
    EXPECT_EQ(
        eval(second, "self.mesh.__ref = 'guid-2'; self.mesh.tags[1] = 'b'; return self.mesh.__ref"),
        "guid-2");
    EXPECT_EQ(eval(third, "return self.mesh.__ref .. self.mesh.tags[1]"), "guid-1a");
    EXPECT_EQ(eval(first, "return self.mesh.__ref"), "guid-1");
}

// ---- Events -----------------------------------------------------------------------------------

TEST_F(ComponentSetup, DeclaredEventsAreBoundAsEmitterAndFacade) {
    const auto id =
        add("public = { speed = F.number(1) }\n"
            "events = { opened = { __vorn_event = true }, hit = { __vorn_event = true, sync = true,"
            " payload = { by = F.string('') } } }");
    EXPECT_EQ(eval(id, "return events.kind .. ':' .. table.concat(events.names, ',')"),
              "emitter:hit,opened");
    EXPECT_EQ(eval(id, "return getmetatable(public) and 'sealed' or 'open'"), "sealed");
    EXPECT_EQ(eval(id, "return setups[1]"), "setup:" + id + ":ent_1");
    auto* record = find_instance_record(context->instances.records, id);
    lua_getref(L, record->env_ref);
    lua_getfield(L, -1, "public");
    lua_getmetatable(L, -1);
    lua_rawgetfield(L, -1, "__backing");
    lua_rawgetfield(L, -1, "__events_facade");
    lua_getfield(L, -1, "kind");
    EXPECT_STREQ(lua_tostring(L, -1), "facade");
    lua_pop(L, 6);
    {
        auto publishers = lock_event_publishers();
        ASSERT_EQ(publishers.value.count(id), 1u);
        auto& publisher = publishers.value.at(id);
        EXPECT_EQ(publisher.event_names, (std::vector<std::string>{"hit", "opened"}));
        EXPECT_EQ(publisher.entity_id, "ent_1");
        EXPECT_EQ(publisher.component_type, "@local::components.Probe");
        ASSERT_EQ(publisher.events.size(), 2u);
        EXPECT_TRUE(publisher.events.at("hit").sync);
        EXPECT_FALSE(publisher.events.at("opened").sync);
        EXPECT_EQ(publisher.events.at("opened").last_fired_ms, std::nullopt);
        // What the event tracking bindings record as the events fire.
        publisher.events.at("hit").fires = 3;
        publisher.events.at("opened").fires = 2;
    }
    {
        auto registry = lock_event_registry();
        registry.value["sub_1"] = EventSubscriptionRecord{"sub_1", id, "opened"};
        registry.value["sub_2"] = EventSubscriptionRecord{"sub_2", id, "hit"};
    }

    // Binding the same instance again reuses its signal table and keeps the counters of events
    // still declared; subscriptions to an event no longer declared go.
    auto narrowed = *component_events_for("@local::components.Probe");
    narrowed.erase("opened");
    store_event_schema("@local::components.Probe", narrowed);
    ASSERT_TRUE(bind_component_events(L, record->env_ref, id, "@local::components.Probe").ok());
    EXPECT_EQ(eval(id, "return setups[2]"), "reload:" + id);
    {
        auto publishers = lock_event_publishers();
        const auto& events = publishers.value.at(id).events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.at("hit").fires, 3u);
    }
    {
        auto registry = lock_event_registry();
        EXPECT_EQ(registry.value.count("sub_1"), 0u);
        EXPECT_EQ(registry.value.count("sub_2"), 1u);
    }
    forget_component_event_signals(L, id);
    forget_instance_events(id);
}

TEST_F(ComponentSetup, EventDeclarationFaults) {
    struct Case {
        const char* events;
        const char* message;
    };
    const Case cases[] = {
        {"{ e = 1 }", "event 'events.e' must be an Event(payload?, syncMode?) descriptor."},
        {"{ e = {} }", "event 'events.e' is not an Event(...) descriptor (missing __vorn_event)"},
        {"{ e = { __vorn_event = true, payload = { p = 1 } } }",
         "event 'events.e' payload member 'p' must be a Field.<kind>() descriptor."},
        {"{ e = { __vorn_event = true, sync = true, payload = { r = { __vorn_field = true, kind = "
         "'resource',"
         " category = 'texture' } } } }",
         "component '@local::components.Probe' event 'e' is Sync but payload member 'r' has "
         "non-serialisable kind "
         "'resource'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto failed = try_add(std::string("public = {}\nevents = ") + c.events,
                              "sc_00000000000000" + std::to_string(30 + n++));
        ASSERT_FALSE(failed.ok()) << c.events;
        EXPECT_NE(failed.error().find(c.message), std::string::npos) << failed.error();
    }
    // The same member on an event that is not replicated is fine.
    add("public = {}\nevents = { e = { __vorn_event = true, payload = { r = { __vorn_field = true, "
        "kind = 'resource',"
        " category = 'texture' } } } }");
}

TEST_F(ComponentSetup, AFailingEventSetupNamesWhatItRaised) {
    const std::pair<const char*, const char*> cases[] = {{"error('no signals', 0)", "no signals"},
                                                         {"error({})", "<no message>"}};
    int n = 0;
    for (const auto& [raise, expected] : cases) {
        ASSERT_TRUE(
            luau::exec_string(
                context->vm, std::string("__component_events.setup = function() ") + raise + " end")
                .ok());
        auto failed = try_add("public = {}\nevents = { e = { __vorn_event = true } }",
                              "sc_00000000000000" + std::to_string(50 + n++));
        ASSERT_FALSE(failed.ok());
        EXPECT_NE(
            failed.error().find(
                std::string("component events: setup() failed for '@local::components.Probe': ") +
                expected),
            std::string::npos)
            << failed.error();
    }
}

// ---- Saved data -------------------------------------------------------------------------------

TEST_F(ComponentSetup, SavedDataFillsDeclaredFieldsAndRefusesTheRest) {
    const ScriptValue data(ScriptObject{{"speed", ScriptValue(9.0)},
                                        {"entityId", ScriptValue("ent_9")},
                                        {"stale", ScriptValue(1.0)},
                                        {"kept", ScriptValue(4.0)},
                                        {"loose", ScriptValue(5.0)}});
    const auto id =
        add("public = { speed = F.number(1) }\n"
            "private = { kept = F.private(0, true), loose = F.private(0, false) }",
            "Probe", data);
    EXPECT_EQ(eval(id, "return self.speed .. ',' .. self.entityId"), "9,ent_1");
    EXPECT_EQ(eval(id, "return private.kept .. ',' .. private.loose"), "4,0")
        << "only serialized private fields are restored";
    EXPECT_TRUE(logged("WARN", "'Component<Probe:" + id +
                                   ">.entityId' on entity 'ent_1': read-only (framework field)"));
    EXPECT_TRUE(
        logged("WARN",
               ".stale' on entity 'ent_1': not declared in component schema — refusing to write "
               "number from snapshot data"));
    EXPECT_FALSE(logged("WARN", ".kept'")) << "a declared private field is the private applier's";
}

TEST_F(ComponentSetup, SavedAssetReferencesAreTrackedForReloadsAndForgottenWithTheInstance) {
    const std::string mesh = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::string other = "0a1b2c3d-0000-4000-8000-00000000ffff";
    runtime_mesh_insert(mesh);
    const std::string source = "public = { mesh = F.asset('mesh'), spare = F.asset('mesh') }";
    const auto id =
        add(source, "Probe",
            ScriptValue(ScriptObject{{"mesh", ScriptValue(mesh)}, {"spare", ScriptValue(other)}}));
    runtime_mesh_remove(mesh);
    EXPECT_EQ(asset_ref_holders(mesh), (std::vector<TrackedAssetRef>{{id, "mesh"}}));
    EXPECT_TRUE(asset_ref_holders(other).empty())
        << "an unresolved reference is pending, not tracked";
    track_asset_ref(id, "mesh", other);
    EXPECT_TRUE(asset_ref_holders(mesh).empty()) << "a field holds one reference at a time";
    forget_tracked_asset_refs(id);
    EXPECT_TRUE(asset_ref_holders(other).empty());
    clear_pending_asset_refs(id);
}

TEST_F(ComponentSetup, AReloadedAssetCallsOnAssetReloadOnTheInstancesHoldingIt) {
    const std::string mesh = "0a1b2c3d-0000-4000-8000-00000000cafe";
    runtime_mesh_insert(mesh);
    context->initialized = true;
    const auto listening =
        add("public = { mesh = F.asset('mesh'), spare = F.asset('mesh') }\n"
            "heard = {}\n"
            "function onAssetReload(field) table.insert(heard, field) "
            "if field == 'spare' then error('spare broke') end end",
            "Probe",
            ScriptValue(ScriptObject{{"mesh", ScriptValue(mesh)}, {"spare", ScriptValue(mesh)}}));
    const auto deaf = add("public = { mesh = F.asset('mesh') }", "Other",
                          ScriptValue(ScriptObject{{"mesh", ScriptValue(mesh)}}));
    runtime_mesh_remove(mesh);
    auto holders = asset_ref_holders(mesh);
    ASSERT_EQ(holders.size(), 3u);
    holders.push_back(TrackedAssetRef{"gone", "mesh"});
    log::log_ring_clear();
    // The instance without the hook and the one that is gone are not called; a failing hook
    // is reported and still counts.
    EXPECT_EQ(dispatch_asset_reload(*context, holders), 2u);
    EXPECT_EQ(eval(listening, "table.sort(heard) return table.concat(heard, ',')"), "mesh,spare");
    EXPECT_TRUE(
        logged("ERROR", "[onAssetReload] '" + listening + "' field 'spare' callback error:"));
    EXPECT_TRUE(logged("ERROR", "spare broke"));
    forget_tracked_asset_refs(listening);
    forget_tracked_asset_refs(deaf);
}

TEST_F(ComponentSetup, AnInstanceWaitingForAnAssetRunsItsLifecycleOnceTheAssetRegisters) {
    const std::string mesh = "0a1b2c3d-0000-4000-8000-00000000beef";
    context->initialized = true;
    const std::string source =
        "public = { mesh = F.asset('mesh'), speed = F.number(1) }\n"
        "woke = 0\n"
        "function awake() woke = woke + 1 end\n"
        "function update() end";
    const auto id = add(source, "Probe", ScriptValue(ScriptObject{{"mesh", ScriptValue(mesh)}}));
    ASSERT_TRUE(has_pending_asset_refs(id));
    EXPECT_EQ(eval(id, "return woke"), "0");
    EXPECT_EQ(resume_instances_waiting_for_assets(*context), 0u) << "the asset is still missing";
    EXPECT_EQ(eval(id, "return woke"), "0");
    const auto env = find_instance_record(context->instances.records, id)->env_ref;
    EXPECT_TRUE(std::none_of(context->instances.update_list.begin(),
                             context->instances.update_list.end(),
                             [&](const HookEntry& e) { return e.first == env; }));

    runtime_mesh_insert(mesh);
    log::log_ring_clear();
    EXPECT_EQ(resume_instances_waiting_for_assets(*context), 1u);
    EXPECT_EQ(eval(id, "return woke"), "1");
    EXPECT_EQ(eval(id, "return type(self.mesh)"), "table") << "the field holds the asset now";
    EXPECT_FALSE(has_pending_asset_refs(id));
    EXPECT_EQ(asset_ref_holders(mesh), (std::vector<TrackedAssetRef>{{id, "mesh"}}));
    EXPECT_TRUE(logged("INFO", "field 'mesh' resolved after late asset registration"));
    EXPECT_TRUE(logged("INFO", "on 'ent_1' running DEFERRED lifecycle (asset fields resolved)"));
    EXPECT_TRUE(std::any_of(context->instances.update_list.begin(),
                            context->instances.update_list.end(),
                            [&](const HookEntry& e) { return e.first == env; }));
    EXPECT_EQ(resume_instances_waiting_for_assets(*context), 0u);
    EXPECT_EQ(eval(id, "return woke"), "1") << "the held-back lifecycle runs once";
    runtime_mesh_remove(mesh);
    forget_tracked_asset_refs(id);
}

TEST_F(ComponentSetup, AnInstanceGoneWhileWaitingIsForgottenWithoutALifecycle) {
    const std::string mesh = "0a1b2c3d-0000-4000-8000-00000000dead";
    context->initialized = true;
    const auto id = add("public = { mesh = F.asset('mesh') }\nfunction awake() error('no') end",
                        "Probe", ScriptValue(ScriptObject{{"mesh", ScriptValue(mesh)}}));
    ASSERT_TRUE(has_pending_asset_refs(id));
    ASSERT_TRUE(unregister_component_instance(*context, id).ok());
    runtime_mesh_insert(mesh);
    EXPECT_EQ(resume_instances_waiting_for_assets(*context), 0u);
    EXPECT_FALSE(has_pending_asset_refs(id));
    runtime_mesh_remove(mesh);
}

TEST_F(ComponentSetup, HotReloadRunsTheNewSourceForLiveInstancesAndKeepsTheirValues) {
    context->initialized = true;
    const std::string v1 =
        "public = { speed = F.number(1) }\n"
        "function version() return 'v1' end\n";
    const auto a = add(v1);
    const auto b = add(v1);
    const auto other = add(v1, "Other");
    EXPECT_EQ(eval(a, "self.speed = 7 return ''"), "");
    const std::string v2 =
        "public = { speed = F.number(1), extra = F.number(3) }\n"
        "woke = 0\n"
        "function awake() woke = woke + 1 end\n"
        "function version() return 'v2' end\n";
    auto reloaded =
        hot_reload_component_type(*context, "@local::components.Probe", v2, std::nullopt);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(*reloaded, 2u);
    const char* probe = "return version() .. ',' .. self.speed .. ',' .. self.extra .. ',' .. woke";
    EXPECT_EQ(eval(a, probe), "v2,7,3,1") << "the value set before the reload stays";
    EXPECT_EQ(eval(b, probe), "v2,1,3,1");
    EXPECT_EQ(eval(other, "return version()"), "v1") << "another type is left alone";
    EXPECT_EQ(find_instance_record(context->instances.records, a)->entity_id, "ent_1");
    auto none = hot_reload_component_type(*context, "@local::components.Missing", v2, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
}

// ---- Binding modules ----------------------------------------------------------------------------

bool g_refuse_module = false;
int g_module_installs = 0;
Result<void> flaky_module(lua_State*) {
    if (g_refuse_module) return make_error("flaky: namespace refused");
    ++g_module_installs;
    return {};
}

TEST_F(ComponentSetup, ADeclaredBindingModuleThatFailsRefusesTheInstanceWithItsMessage) {
    register_runtime_binding_module("test.flaky", flaky_module);
    g_refuse_module = true;
    auto failed =
        try_add("declare({ bindings = { 'test.flaky' } })\npublic = {}", "sc_0000000000000070");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "flaky: namespace refused");
    EXPECT_TRUE(context->instances.records.empty());

    // Not recorded as installed: the next registration tries again, and only once per VM.
    g_refuse_module = false;
    const int before = g_module_installs;
    add("declare({ bindings = { 'test.flaky', 'no.such.module' } })\npublic = {}");
    add("public = {}");
    EXPECT_EQ(g_module_installs, before + 1);
    EXPECT_TRUE(binding_module_installed(L, "test.flaky"));
}

// ---- Per-type and per-entity tables -------------------------------------------------------------

TEST_F(ComponentSetup, DeclarationsFillRolesInitKeysIndicesAndTheSyncQueue) {
    const auto id =
        add("declare({ role = 'door', initKeys = { 'b', 'a', 'b' }, syncedFunctions = { 'open', "
            "'gone' } })\n"
            "public = { speed = F.number(1, true), open = function() return 'opened' end }");
    EXPECT_EQ(component_role(L, "@local::components.Probe"), std::optional<std::string>("door"));
    EXPECT_EQ(component_init_keys(L, "@local::components.Probe"),
              (std::vector<std::string>{"a", "b"}));
    auto entries = entity_instances(L, "ent_1");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].instance_id, id);
    EXPECT_EQ(instance_environment_ref(L, id), entries[0].env_ref);
    auto* record = find_instance_record(context->instances.records, id);
    EXPECT_EQ(record->synced_fields, (std::vector<std::string>{"speed"}));
    EXPECT_EQ(record->synced_functions, (std::vector<std::string>{"open", "gone"}));
    // The synced function still answers locally through its wrapper.
    EXPECT_EQ(eval(id, "return self.open()"), "opened");
    auto registrations = take_pending_sync_registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].instance_id, id);

    // The tables are the VM's own: another VM knows neither the type nor the instance (its
    // environment reference would name a value of the first VM's registry).
    auto other_vm = luau::LuauVm::create();
    ASSERT_TRUE(other_vm.ok());
    WorldScriptingContext other("other", std::move(*other_vm));
    lua_State* O = other.main_state();
    EXPECT_FALSE(component_role(O, "@local::components.Probe").has_value());
    EXPECT_FALSE(component_init_keys(O, "@local::components.Probe").has_value());
    EXPECT_TRUE(entity_instances(O, "ent_1").empty());
    EXPECT_FALSE(instance_environment_ref(O, id).has_value());
    set_scene_load_origin(L, "ent_1", "@local::components.Probe", "component");
    EXPECT_FALSE(scene_load_origin(O, "ent_1", "@local::components.Probe").has_value());
    EXPECT_EQ(scene_load_origin(L, "ent_1", "@local::components.Probe"),
              std::optional<std::string>("component"));
    remove_scene_load_origin(L, "ent_1", "@local::components.Probe");
    EXPECT_FALSE(scene_load_origin(L, "ent_1", "@local::components.Probe").has_value());

    // A second registration without a role drops the type's role.
    add("public = {}");
    EXPECT_FALSE(component_role(L, "@local::components.Probe").has_value());
    EXPECT_EQ(component_init_keys(L, "@local::components.Probe"), std::vector<std::string>{});
    EXPECT_EQ(entity_instances(L, "ent_1").size(), 2u);
}

// Only a multiplayer session drains the sync queue: without one, instances that come and go
// every frame must not leave their registrations behind.
TEST_F(ComponentSetup, AnUnregisteredInstanceTakesItsWaitingSyncRegistrationWithIt) {
    (void)take_pending_sync_registrations();
    const auto kept = add("public = {}");
    for (int frame = 0; frame < 100; ++frame) {
        const auto id =
            add("declare({ syncedFunctions = { 'open' } })\npublic = { open = function() end }");
        ASSERT_TRUE(unregister_component_instance(*context, id).ok());
    }
    auto registrations = take_pending_sync_registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].instance_id, kept);
}

}  // namespace
}  // namespace vorn::scripting
