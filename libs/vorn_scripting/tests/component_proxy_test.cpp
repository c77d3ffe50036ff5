#include "component_proxy_fixture.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"

namespace vorn::scripting {
namespace {

const char* kHealthComponent = R"(
    changes = {}
    env = {
        __scene_owner = 'layerA',
        onPropertyChanged = function(key, new, old) table.insert(changes, {key = key, new = new, old = old}) end,
        greet = function() return 'hi' end,
    }
    backing = {
        __label = 'Component<Health:sc_1>', __type_name = 'Health', __entity_id = 'e1', __instance_id = 'sc_1',
        __env = env, __data = {note = 'd'}, __events_facade = {facade = true},
        __schema = {hp = true, speed = true, tint = true, pos = true, enabled = true, maxHp = true, target = true, mesh = true},
        __field_kinds = {
            hp = {kind = 'number', constraint = {kind = 'min', value = 0}},
            tint = {kind = 'color'}, pos = {kind = 'vec3'}, target = {kind = 'entityRef'}, mesh = {kind = 'assetRef', category = 'mesh'},
        },
        hp = 10, speed = '__vorn_computed__speed', enabled = true,
    }
    proxy = make_component_proxy(backing)
    function __vorn_check_field_constraint(value, constraint)
        if value < constraint.value then return false, 'below minimum' end
        return true
    end
)";

class ComponentAssignment : public testing::ComponentProxyFixture {
  protected:
    void SetUp() override {
        ComponentProxyFixture::SetUp();
        ASSERT_FALSE(run(kHealthComponent));
    }
};

TEST_F(ComponentAssignment, RefusalsLeaveTheFieldUnchanged) {
    struct Case {
        std::string statement, message;
    };
    const std::vector<Case> cases = {
        {"proxy.events = 1", "Component<Health:sc_1>.events is read-only (component events)"},
        {"proxy.instanceId = 'x'",
         "Component<Health:sc_1>.instanceId is read-only (framework field)"},
        {"proxy.speed = 3", "Component<Health:sc_1>.speed is computed (read-only)"},
        {"proxy.__type_name = 'X'",
         "Component<Health:sc_1>.__type_name is reserved (internal metadata key)"},
        {"proxy.hq = 1",
         "Component<Health:sc_1> has no declared field 'hq'. Did you mean 'hp'? (sealed proxy — "
         "declare it in `public = { ... }` first)"},
        {"proxy.zzzzzzzz = 1",
         "Component<Health:sc_1> has no declared field 'zzzzzzzz' (sealed proxy — declare it in "
         "`public = { ... }` first)"},
        {"proxy.hp = 'lots'",
         "Component<Health:sc_1>.hp: cannot assign string — declared as `number`."},
        {"proxy.hp = -1", "Component 'Health': public.hp: below minimum"},
        {"proxy.tint = 'mauve'",
         "Component<Health:sc_1>.tint: 'mauve' names no colour — declared as `color` (a name like "
         "`white`, a hex string like `#222222`, or a table with r,g,b, optionally a)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.statement), c.message) << c.statement;
    EXPECT_FALSE(
        run("assert(backing.hp == 10 and backing.speed == '__vorn_computed__speed' and #changes == "
            "0)"));
    EXPECT_TRUE(take_synced_field_writes().empty());
}

TEST_F(ComponentAssignment, ConstraintWithoutHookFailsClosed) {
    EXPECT_FALSE(run("__vorn_check_field_constraint = nil"));
    EXPECT_EQ(
        run("proxy.hp = 5"),
        "Component 'Health': public.hp: field constraint declared but no validator hook installed");
    EXPECT_FALSE(run("proxy.hp = nil"));  // nil never reaches the hook
    EXPECT_FALSE(run("__vorn_check_field_constraint = function() error({}) end"));
    EXPECT_EQ(run("proxy.hp = 5"),
              "Component 'Health': public.hp: field constraint hook raised a non-string error");
    EXPECT_FALSE(run("__vorn_check_field_constraint = function() return false, 42 end"));
    EXPECT_EQ(run("proxy.hp = 5"), "Component 'Health': public.hp: 42");
    EXPECT_FALSE(run("__vorn_check_field_constraint = function() return false end"));
    EXPECT_EQ(run("proxy.hp = 5"),
              "Component 'Health': public.hp: field constraint rejected the value");
}

TEST_F(ComponentAssignment, WriteLockRefusesOnlyThatComponent) {
    lock_table()["e1"].components["Health"].write = true;
    lock_table()["e1"].components["Mana"].remove = true;
    EXPECT_EQ(run("proxy.hp = 5"),
              "write to 'Health' on entity 'e1' refused — component has write-lock set. Call "
              "entity(\"e1\").component.unlock('Health', { write = true }) first.");
    lock_table()["e1"].components["Health"].write = false;
    EXPECT_FALSE(run("proxy.hp = 5"));
}

TEST_F(ComponentAssignment, PeerOwnedEntityRefusesTheWriteWithAnError) {
    multiplayer::entity_sync_map()["e1"] =
        multiplayer::EntitySyncRecord{7, 1, multiplayer::kEntitySyncOwned};
    EXPECT_EQ(run("proxy.hp = 5"),
              "[sync] write to Health.hp refused — entity 'e1' is owned by peer 7 (local peer "
              "None); only the owner "
              "may mutate a synced entity. Claim it first via multiplayer.claimOwnership.");
    sync_session_tls().local_peer_id = 3;
    EXPECT_EQ(run("proxy.hp = 5").value_or("").find("(local peer Some(3))") != std::string::npos,
              true);
    EXPECT_FALSE(run("assert(backing.hp == 10 and #changes == 0)"));
    sync_session_tls().local_peer_id = 7;
    EXPECT_FALSE(run("proxy.hp = 5 assert(backing.hp == 5)"));
}

TEST_F(ComponentAssignment, EnabledGoesThroughTheQueueInsideAQueueScope) {
    mutation_scopes(script_host(L)).in_queue_depth = 1;
    EXPECT_FALSE(run("proxy.enabled = false assert(backing.enabled == false)"));
    auto deferred = drain_pending_deferred_mutations(script_host(L), 10);
    ASSERT_EQ(deferred.size(), 1u);
    auto* command = deferred[0].command.as<ScriptComponentSetEnabled>();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->entity, "e1");
    EXPECT_EQ(command->type, "Health");
    EXPECT_FALSE(command->enabled);
}

struct SetEnabledCalls {
    int calls = 0;
    bool fail = false;
};

Result<void> record_set_enabled(void* context, std::string_view, std::string_view,
                                std::optional<std::string_view>, bool) {
    auto* calls = static_cast<SetEnabledCalls*>(context);
    ++calls->calls;
    if (calls->fail) return make_error("no such instance");
    return {};
}

TEST_F(ComponentAssignment, EnabledCallsTheEngineAndReportsItsFailure) {
    SetEnabledCalls calls;
    install_component_callbacks(script_host(L), ComponentCallbackTable{record_set_enabled, &calls});
    EXPECT_FALSE(run("proxy.enabled = false assert(backing.enabled == false)"));
    EXPECT_EQ(calls.calls, 1);
    EXPECT_EQ(pending_mutation_count(script_host(L)) + pending_deferred_count(script_host(L)), 0u);

    calls.fail = true;
    EXPECT_EQ(run("proxy.enabled = true"),
              "[component.enabled] set_enabled failed for 'Health' on 'e1': no such instance");
    EXPECT_FALSE(run("assert(backing.enabled == false)"));
}

TEST_F(ComponentAssignment, NotificationsFollowValueChanges) {
    EXPECT_FALSE(run("proxy.hp = 10 assert(#changes == 0)"));  // same value: stored, not announced
    EXPECT_FALSE(
        run("proxy.maxHp = nil assert(#changes == 1 and changes[1].key == 'maxHp' and "
            "changes[1].old == nil)"));
    EXPECT_FALSE(run(R"(
        env.onPropertyChanged = function(key, new, old)
            table.insert(changes, {key = key})
            proxy.maxHp = 99
        end
        proxy.hp = 11
        assert(#changes == 2 and backing.maxHp == 99 and backing.__notifying == false)
        proxy[1] = 'first'
        assert(rawget(backing, 1) == 'first' and #changes == 3 and changes[3].key == 1)
    )"));
    EXPECT_FALSE(run(
        "env.onPropertyChanged = function() error({}) end proxy.hp = 12 assert(backing.hp == 12)"));
    auto messages = log_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "WARN [onPropertyChanged] error: <unknown error>");
}

TEST_F(ComponentAssignment, ValuesAreNormalisedAndRecorded) {
    EXPECT_FALSE(run(R"(
        proxy.tint = 'red'
        assert(backing.tint.r == 1 and backing.tint.g == 0 and backing.tint.a == 1)
        proxy.pos = {1, 2, 3}
        assert(backing.pos.x == 1 and backing.pos.z == 3)
        proxy.target = {id = 'e5'}
        assert(backing.target == 'e5')
    )"));
    auto writes = take_synced_field_writes();
    EXPECT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::pair<std::string, std::string>{"sc_1", "tint"}));
    EXPECT_EQ(instance_written_fields("sc_1"), (std::set<std::string>{"pos", "target", "tint"}));
    EXPECT_TRUE(take_dirty_entities().empty()) << "no save marks outside edit mode";

    set_current_engine_mode("edit");
    EXPECT_FALSE(run("proxy.hp = 3"));
    EXPECT_EQ(take_dirty_entities(), (DirtyEntities{{"layerA", {"e1"}}}));
}

// Nothing drains the list while no multiplayer session runs: a script writing its fields every
// frame must not grow it.
TEST_F(ComponentAssignment, SyncedWritesListEachFieldOnceUntilDrainedOrForgotten) {
    using Writes = std::vector<std::pair<std::string, std::string>>;
    EXPECT_FALSE(run("for frame = 1, 1000 do proxy.hp = frame proxy.tint = 'red' end"));
    EXPECT_EQ(take_synced_field_writes(), (Writes{{"sc_1", "hp"}, {"sc_1", "tint"}}));

    EXPECT_FALSE(run("proxy.hp = 1"));
    EXPECT_EQ(take_synced_field_writes(), (Writes{{"sc_1", "hp"}}))
        << "a drained field is listed again";

    EXPECT_FALSE(run("proxy.hp = 2"));
    record_synced_field_write("sc_2", "hp");
    forget_instance_written_fields("sc_1");
    EXPECT_EQ(take_synced_field_writes(), (Writes{{"sc_2", "hp"}}))
        << "a forgotten instance has nothing to send";
}

TEST_F(ComponentAssignment, ExecuteRunsOutsideEditModeMarkPlayAuthoredEntities) {
    execute_depth(L) = 1;
    EXPECT_FALSE(run("proxy.hp = 4"));
    EXPECT_EQ(play_authored_entities(), (std::vector<std::string>{"e1"}));
}

TEST_F(ComponentAssignment, AssetFieldsAreCheckedAgainstTheirTypeExpression) {
    EXPECT_FALSE(run("backing.__asset_fields = {mesh = 'AssetRef<mesh>'}"));
    EXPECT_EQ(run("proxy.mesh = 'nowhere'"), "asset: 'nowhere' not found as type 'mesh'");
    EXPECT_EQ(run("proxy.mesh = {__ref = 'g', type = 'material'}"),
              "mesh: AssetRef envelope type 'material' is not one of [mesh]");
    set_pending_asset_field_waits("sc_1", {"mesh"});
    EXPECT_FALSE(run("proxy.mesh = {__ref = 'g', type = 'mesh'}"));
    EXPECT_EQ(take_asset_ready_instances(), (std::vector<std::string>{"sc_1"}));
    EXPECT_EQ(asset_field_binding("sc_1", "mesh"), "g")
        << "the field is bound to the asset it now holds";
    EXPECT_EQ(asset_field_users("g"), (std::vector<InstanceField>{{"sc_1", "mesh"}}));
    EXPECT_FALSE(run("proxy.mesh = nil"));
    EXPECT_EQ(asset_field_binding("sc_1", "mesh"), std::nullopt);
    EXPECT_TRUE(asset_field_users("g").empty());
    clear_asset_tracking();
}

// ---- Member access ----

class ComponentMemberAccess : public ComponentAssignment {};

TEST_F(ComponentMemberAccess, FrameworkNamesShadowFields) {
    EXPECT_FALSE(run(R"(
        assert(proxy.type == 'Health' and proxy.instanceId == 'sc_1' and proxy.entityId == 'e1')
        assert(proxy.__type == 'Component<Health:sc_1>' and proxy.data.note == 'd' and proxy.events.facade)
        assert(proxy.enabled == true and proxy.hp == 10 and proxy.maxHp == nil)
        assert(proxy.greet() == 'hi')
        assert(proxy.__instance_id == 'sc_1')
    )"));
    EXPECT_EQ(run("return proxy.hq"),
              "Component<Health:sc_1> has no field 'hq'. Did you mean 'hp'?");
}

TEST_F(ComponentMemberAccess, EntityIsBuiltOnceAndCached) {
    EXPECT_FALSE(run("assert(proxy.entity == nil)"));  // no global `entity`
    EXPECT_FALSE(run(R"(
        calls = 0
        function entity(id) calls += 1 return {id = id} end
        assert(proxy.entity.id == 'e1' and proxy.entity.id == 'e1' and calls == 1)
    )"));
}

TEST_F(ComponentMemberAccess, ComputedFieldsCallTheirGetter) {
    EXPECT_FALSE(run("assert(proxy.speed == '__vorn_computed__speed')"));  // no registry yet
    ASSERT_FALSE(
        load("return {__vorn_computed__speed = function(p) return p.hp * 2 end, "
             "__vorn_computed__bad = function() error('getter broke', 0) end}"));
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_setfield(L, LUA_REGISTRYINDEX, "__vorn_computed_registry__");
    EXPECT_FALSE(run("assert(proxy.speed == 20)"));
    EXPECT_EQ(run("backing.broken = '__vorn_computed__bad' backing.__schema.broken = true return "
                  "proxy.broken"),
              "getter broke");
}

TEST_F(ComponentMemberAccess, EntityRefsAndAssetTablesAreWrapped) {
    EXPECT_FALSE(run(R"(
        backing.target = ''
        assert(proxy.target == nil)
        backing.target = 'e5'
        assert(proxy.target == 'e5')
        function __build_entity_proxy(id) return {__id = id} end
        assert(proxy.target.__id == 'e5')
        local plain = {__ref = 'g', path = ''}
        backing.mesh = plain
        local wrapped = proxy.mesh
        assert(getmetatable(wrapped) ~= nil and rawget(backing, 'mesh') == wrapped)
        assert(wrapped.exists ~= nil)
    )"));
}

TEST_F(ComponentMemberAccess, InstanceMethods) {
    ComponentSchema public_fields{{"hp", FieldSpec{"number"}}, {"b", FieldSpec{"string"}}};
    public_fields["b"].sync = true;
    store_public_schema(L, "Health", public_fields);
    ComponentSchema private_fields{{"secret", FieldSpec{"number"}}};
    private_fields["secret"].serialized = true;
    store_private_schema(L, "Health", private_fields);

    EXPECT_FALSE(run(R"(
        env.private = {secret = 1}
        assert(proxy:getField('hp') == 10 and proxy:getField('secret') == 1)
        proxy:setField('secret', 2)
        assert(env.private.secret == 2)
        proxy:setField('hp', 7)
        assert(backing.hp == 7 and #changes == 1)
        local list = proxy:fields()
        assert(#list == 3)
        assert(list[1].name == 'b' and list[1].access == 'public' and list[1].sync == true)
        assert(list[2].name == 'hp' and list[3].name == 'secret' and list[3].access == 'private' and list[3].serialized)
    )"));
    struct Case {
        std::string call, message;
    };
    for (const auto& c : std::vector<Case>{
             {"proxy.getField('hp')",
              "getField: call as ref:getField(...) — instance methods take ':'"},
             {"local other = make_component_proxy({}) proxy.fields(other)",
              "fields: call as ref:fields(...) — instance methods take ':'"},
             {"proxy:getField(5)", "getField(name): name must be a string, got number"},
             {"proxy:setField(true, 1)",
              "setField(name, value): name must be a string, got boolean"},
             {"proxy:getField('nope')", "getField('nope'): 'Health' declares no such field"},
             {"proxy:setField('hp', 'x')",
              "Component<Health:sc_1>.hp: cannot assign string — declared as `number`."},
         }) {
        EXPECT_EQ(run(c.call), c.message) << c.call;
    }
    forget_component_schemas(L, "Health");
}

// The builder receives the id as given; an id with a NUL byte never reaches it.
TEST_F(ComponentAssignment, EntityProxiesAreBuiltFromTheIdAsGiven) {
    ASSERT_FALSE(run("function __build_entity_proxy(id) return { id = id, built = true } end"));
    const int top = lua_gettop(L);
    ASSERT_TRUE(push_entity_proxy(L, "ent_0123456789abcdef"));
    ASSERT_EQ(lua_getfield(L, -1, "id"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "ent_0123456789abcdef");
    lua_settop(L, top);
    EXPECT_FALSE(push_entity_proxy(L, std::string_view("ent_\0x", 6)));
    EXPECT_EQ(lua_gettop(L), top);

    // The builder is looked up anew for every proxy, in the VM that asks.
    ASSERT_FALSE(run("function __build_entity_proxy(id) return { id = id, again = true } end"));
    ASSERT_TRUE(push_entity_proxy(L, "ent_1"));
    EXPECT_EQ(lua_getfield(L, -1, "again"), LUA_TBOOLEAN);
    lua_settop(L, top);
    lua_State* other = luaL_newstate();
    EXPECT_FALSE(push_entity_proxy(other, "ent_1")) << "a VM without the prelude has no builder";
    EXPECT_EQ(lua_gettop(other), 0);
    lua_pushcfunction(
        other,
        [](lua_State* state) {
            lua_createtable(state, 0, 1);
            lua_pushfstring(state, "%s!", lua_tostring(state, 1));
            lua_setfield(state, -2, "id");
            return 1;
        },
        "builder");
    lua_setglobal(other, "__build_entity_proxy");
    ASSERT_TRUE(push_entity_proxy(other, "ent_1"));
    ASSERT_EQ(lua_getfield(other, -1, "id"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(other, -1), "ent_1!");
    lua_close(other);
    ASSERT_TRUE(push_entity_proxy(L, "ent_2"));
    EXPECT_EQ(lua_getfield(L, -1, "again"), LUA_TBOOLEAN);
    lua_settop(L, top);
}

// The prelude's builder is called once; later proxies are copies of its proxy with the id put
// in, alike to what the builder makes in every way a script can see. Builders from other chunks,
// of another shape, and ids the builder refuses are still called.
TEST_F(ComponentAssignment, PreludeProxiesAreLikeTheBuildersOwn) {
    const auto load_builder = [&](const char* chunk, const char* fields) {
        const std::string code = std::string(R"(
            built = 0
            local Meta = { __tostring = function(self) return 'entity(' .. rawget(self, 'id') .. ')' end }
            proxy_meta = Meta
            rawset(_G, '__build_entity_proxy', function(id)
                built += 1
                if type(id) ~= 'string' or id == '' then
                    error('__build_entity_proxy expects an entity id string', 2)
                end
                return setmetatable()") + fields + R"(, Meta)
            end))";
        size_t size = 0;
        char* bytecode = luau_compile(code.data(), code.size(), nullptr, &size);
        const int status = luau_load(L, chunk, bytecode, size, 0);
        std::free(bytecode);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    };
    const auto built = [&] {
        lua_getglobal(L, "built");
        const int n = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return n;
    };
    // Keys in iteration order, the metatable's identity and the text.
    const auto describe = [&](const std::string& proxy) {
        return run("local p = " + proxy + R"(
            local keys = {}
            for k, v in next, p do table.insert(keys, k .. '=' .. v) end
            error(table.concat(keys, ',') .. '|' .. tostring(getmetatable(p) == proxy_meta) .. '|' .. tostring(p), 0))")
            .value_or("no error");
    };
    const std::string id = "ent_00000000000000aa";
    const int top = lua_gettop(L);

    load_builder("@builtin::modules.prelude", "{ id = id, __id = id }");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(push_entity_proxy(L, id));
        lua_setglobal(L, "from_host");
    }
    EXPECT_EQ(built(), 1) << "only the first proxy needs the builder";
    EXPECT_EQ(describe("from_host"), describe("__build_entity_proxy('" + id + "')"));
    EXPECT_EQ(describe("from_host"), "id=" + id + ",__id=" + id + "|true|entity(" + id + ")");
    ASSERT_TRUE(push_entity_proxy(L, "ent_1"));
    lua_setglobal(L, "other");
    EXPECT_EQ(run("assert(rawget(other, 'id') == 'ent_1' and rawget(other, '__id') == 'ent_1')\n"
                  "assert(rawget(from_host, 'id') == '" + id + "')"),
              std::nullopt)
        << "each copy holds its own id";
    auto refused = push_entity_proxy(L, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "__build_entity_proxy expects an entity id string");
    EXPECT_EQ(lua_gettop(L), top);

    struct Case {
        const char* chunk;
        const char* fields;
    };
    for (const Case& c : {Case{"=test", "{ id = id, __id = id }"},
                          Case{"@builtin::modules.prelude", "{ id = id, __id = id, extra = 1 }"},
                          Case{"@builtin::modules.prelude", "{ id = id, __id = 'x' }"}}) {
        load_builder(c.chunk, c.fields);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(push_entity_proxy(L, id));
            lua_pop(L, 1);
        }
        EXPECT_EQ(built(), 3) << c.chunk << " " << c.fields << ": every proxy is the builder's";
    }
    EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
}  // namespace vorn::scripting
