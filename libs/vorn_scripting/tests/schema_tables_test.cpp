/*
 * Tests the helpers that describe component fields and events to scripts, the shared registries of
 * event publishers and subscriptions, and the path by which C++ raises Lua errors. Field and event
 * descriptions are written into Lua tables and read back from both C++ and Lua. The registries and
 * the log ring live outside the VM, so their contents are set up or cleared by the cases, while
 * instance references are kept per VM.
 */
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"
#include "luau_fixture.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

namespace vorn::scripting {
namespace {

// Light userdata, integers, the "none" tag and the out-of-list tag 12 all answer "unknown", so a
// caller gets a name for these too.
TEST(LuauTypeNames, EveryTagOfThisBuild) {
    struct Case {
        int tag;
        std::string_view name;
    };
    for (const auto& c : std::vector<Case>{{LUA_TNIL, "nil"},
                                           {LUA_TBOOLEAN, "boolean"},
                                           {LUA_TLIGHTUSERDATA, "unknown"},
                                           {LUA_TNUMBER, "number"},
                                           {LUA_TINTEGER, "unknown"},
                                           {LUA_TVECTOR, "vector"},
                                           {LUA_TSTRING, "string"},
                                           {LUA_TTABLE, "table"},
                                           {LUA_TFUNCTION, "function"},
                                           {LUA_TUSERDATA, "userdata"},
                                           {LUA_TTHREAD, "thread"},
                                           {LUA_TBUFFER, "buffer"},
                                           {12, "unknown"},
                                           {LUA_TNONE, "unknown"}}) {
        EXPECT_EQ(luau_type_name(c.tag), c.name) << c.tag;
    }
}

// For an identity starting with "@", a trailing ".component" is dropped and the part after the
// last separator is the name: "@mylib/components/door.component" becomes "@mylib/components/door",
// then "door". Without the "@" the text is returned whole, suffix included.
TEST(ComponentNames, FromSourceIdentities) {
    struct Case {
        std::string_view identity, name;
    };
    for (const auto& c : std::vector<Case>{
             {"@mylib::components.door.component", "door"},
             {"@mylib/components/door.component", "door"},
             {"door.component", "door.component"},
             {"@mylib.door", "door"},
             {"@door", "door"},
         }) {
        EXPECT_EQ(component_name_from_identity(c.identity), c.name) << c.identity;
        EXPECT_EQ(component_name_owned(c.identity), c.name);
    }
}

class FieldKindTables : public testing::LuauFixture {};

// The kind must end in exactly "Handle", so "Handles" gives nothing even with a category, and
// "MeshHandle" gives nothing without one. The final stack height of 3 is the three pushed tables:
// the lookups leave nothing behind.
TEST_F(FieldKindTables, HandleCategoryOnlyForKindsEndingInHandle) {
    push("{kind = 'TextureHandle', category = 'texture'}");
    EXPECT_EQ(handle_field_category(L, -1), "texture");
    push("{kind = 'Handles', category = 'texture'}");
    EXPECT_EQ(handle_field_category(L, -1), std::nullopt);
    push("{kind = 'MeshHandle'}");
    EXPECT_EQ(handle_field_category(L, -1), std::nullopt);
    EXPECT_EQ(lua_gettop(L), 3);
}

TEST_F(FieldKindTables, EntriesWrittenAndReadBack) {
    lua_newtable(L);  // component table
    lua_newtable(L);  // __field_kinds
    lua_pushliteral(L, "positive");
    // The constraint travels as a registry reference, and the entry receives the value it refers
    // to, here the string "positive".
    int constraint = lua_ref(L, -1);
    lua_pop(L, 1);
    set_field_kind_entry(L, -1, "speed",
                         FieldKindRecord{"number", std::nullopt, std::nullopt, constraint});
    set_field_kind_entry(L, -1, "target", FieldKindRecord{"entity", "actor", "Door", std::nullopt});
    // The length 8 is needed to build a name with a NUL inside; without it the string would stop
    // at "bad". Such a field is left out of the table, which is why the Lua count below is 2.
    set_field_kind_entry(L, -1, std::string("bad\0name", 8), FieldKindRecord{"number"});
    lua_setfield(L, -2, "__field_kinds");

    // The lookup takes the component table and finds __field_kinds in it, so the setfield above
    // had to come first; it also popped the inner table, leaving the component on top.
    EXPECT_EQ(field_kind_from_schema(L, -1, "speed"), "number");
    EXPECT_EQ(field_kind_from_schema(L, -1, "target"), "entity");
    EXPECT_EQ(field_kind_from_schema(L, -1, "missing"), std::nullopt);
    EXPECT_EQ(lua_gettop(L), 1);

    lua_setglobal(L, "component");
    EXPECT_FALSE(run(R"(
        local k = component.__field_kinds
        assert(k.speed.constraint == "positive")
        assert(k.target.category == "actor" and k.target.componentType == "Door")
        local count = 0
        for _ in k do count += 1 end
        assert(count == 2, "the NUL-named field is skipped")
    )"));
}

// One value is pushed in either case: nil for a component with no stored declarations, otherwise a
// table keyed by event name.
TEST_F(FieldKindTables, EventSchemaIsNilWithoutDeclarations) {
    push_event_schema(L, "NoEvents");
    EXPECT_TRUE(lua_isnil(L, -1));

    store_event_declarations(
        "Door", {EventDeclaration{"opened", true, {{"by", FieldKindRecord{"entity", "actor"}}}}});
    push_event_schema(L, "Door");
    lua_setglobal(L, "schema");
    EXPECT_FALSE(
        run("assert(schema.opened.sync == true and schema.opened.payload.by.kind == 'entity' "
            "and schema.opened.payload.by.category == 'actor')"));
}

class EventRegistries : public testing::LuauFixture {};

// Instance "a" owns one publisher and sub_2. Forgetting it must remove both, and drop sub_2 from
// the recent list without reordering sub_1 and sub_3.
TEST_F(EventRegistries, ForgettingAnInstanceKeepsOtherKeysInOrder) {
    {
        // The guard holds its lock until the brace closes, so the registries are free again when
        // forget_instance_events works on them.
        auto publishers = lock_event_publishers();
        publishers.value["a"] = EventPublisherRecord{"a", {"hit"}};
        publishers.value["b"] = EventPublisherRecord{"b", {"hit"}};
    }
    {
        auto registry = lock_event_registry();
        registry.value["sub_1"] = EventSubscriptionRecord{"sub_1", "b", "miss"};
        registry.value["sub_2"] = EventSubscriptionRecord{"sub_2", "a", "hit"};
        registry.value["sub_3"] = EventSubscriptionRecord{"sub_3", "b", "hit"};
    }
    lock_recent_events().value = {"sub_1", "sub_2", "sub_3"};
    instance_registry_ref_set(L, "a", 7);
    // Another VM keeps references of its own.
    auto other = luau::LuauVm::create();
    ASSERT_TRUE(other.ok());
    // The same instance id in a second VM has no reference, since these are stored per VM.
    EXPECT_EQ(instance_registry_ref_get(other->main_state(), "a"), std::nullopt);

    forget_instance_events("a");

    EXPECT_EQ(lock_event_publishers().value.count("a"), 0u);
    EXPECT_EQ(lock_event_registry().value.count("sub_2"), 0u);
    EXPECT_EQ(lock_recent_events().value, (std::vector<std::string>{"sub_1", "sub_3"}));
    EXPECT_EQ(instance_registry_ref_take(other->main_state(), "a"), std::nullopt);
    // Forgetting the events left the instance's reference in place. Taking it hands over the 7 and
    // removes it, so the next get finds nothing.
    EXPECT_EQ(instance_registry_ref_take(L, "a"), 7);
    EXPECT_EQ(instance_registry_ref_get(L, "a"), std::nullopt);
}

// ---- Raising script errors ----

class RaisingErrors : public testing::LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        lua_pushcfunction(
            L,
            [](lua_State* S) -> int {
                // raise_lua_error raises the value on top of the stack and does not come back, so
                // the lambda needs no return after it.
                lua_pushvalue(S, 1);
                raise_lua_error(S);
            },
            "raise");
        lua_setglobal(L, "raise");
        // The ring is shared by the process; clearing it keeps last_log from reading another
        // test's entry.
        log::log_ring_clear();
    }
    std::string last_log() {
        auto entries = log::log_ring_snapshot();
        return entries.empty() ? "" : entries.back().message;
    }
};

// The script must catch the very same table, not a text made from it. Finding the prefix at
// position 0 with rfind is a starts-with test; the lines that follow it are not compared.
TEST_F(RaisingErrors, TableErrorIsLoggedAsUnknownAndRaisedUnchanged) {
    EXPECT_FALSE(run("local t = {} local ok, e = pcall(raise, t) assert(not ok and e == t)"));
    EXPECT_EQ(last_log().rfind("[Lua] <unknown error>\n", 0), 0u) << last_log();
}

TEST_F(RaisingErrors, NumberIsLoggedAsDecimalText) {
    EXPECT_FALSE(run("local ok, e = pcall(raise, 42) assert(not ok)"));
    EXPECT_EQ(last_log().rfind("[Lua] 42\n", 0), 0u) << last_log();
}

// The doubled backslash lets Lua see \255, a byte that cannot occur in UTF-8. Only the log text is
// replaced; pcall still receives the original bytes.
TEST_F(RaisingErrors, InvalidUtf8IsLoggedAsPlaceholderButRaisedAsBytes) {
    EXPECT_FALSE(run("local ok, e = pcall(raise, 'a\\255b') assert(e == 'a\\255b')"));
    EXPECT_EQ(last_log().rfind("[Lua] <non-utf8 error>", 0), 0u) << last_log();
}

// With no function on the call stack there is nothing to add after the message, so the whole entry
// can be compared. The error value stays on the stack for the caller.
TEST_F(RaisingErrors, NoFramesGiveASingleLine) {
    lua_pushliteral(L, "outside any call");
    lua_error_text(L);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(last_log(), "[Lua] outside any call");
    auto entries = log::log_ring_snapshot();
    EXPECT_EQ(entries.back().level, "ERROR");
}

}  // namespace
}  // namespace vorn::scripting
