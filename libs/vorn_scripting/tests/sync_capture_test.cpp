/*
 * Checks what the scripting layer hands to the multiplayer side: Lua values turned into wire
 * values, calls recorded by the synced function trampoline, encoded init data, and queued sync
 * registrations. Tests push Lua expressions or queue entries directly, then read back a wire
 * value, JSON text or the drained queue. The queues and the remote-call flag sit behind free
 * functions rather than in the fixture, so set-up empties and resets them first.
 */
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "component_proxy_fixture.hpp"

namespace vorn::scripting {
namespace {

using multiplayer::WireBytes;
using multiplayer::WireEntityRef;
using multiplayer::WireInstanceRef;
using multiplayer::WireVec3;

class SyncCapture : public testing::ComponentProxyFixture {
  protected:
    void SetUp() override {
        ComponentProxyFixture::SetUp();
        // Taking a queue also empties it, so entries left by an earlier test cannot change the
        // counts checked here.
        take_outgoing_synced_calls();
        take_pending_sync_registrations();
        set_remote_call_active(false);
    }
    // Clears the whole Lua stack after converting, so a test must not keep its own values there
    // across a call.
    WireValue wire(const std::string& expression) {
        push(expression);
        auto value = lua_value_to_wire_value(L, -1);
        lua_settop(L, 0);
        return value;
    }
    std::string bytes_json(const WireValue& value) {
        auto* bytes = std::get_if<WireBytes>(&value);
        if (!bytes) return "<not bytes>";
        return flexbuffer_to_json_text(bytes->bytes).value_or("<undecodable>");
    }
};

TEST_F(SyncCapture, LiveValuesBecomeWireValues) {
    // Only ent_7 gets a sync record. That is why {id = 'ent_8'} below stays a plain string, while
    // {id = 'ent_7'} becomes an entity reference to 77.
    multiplayer::entity_sync_map()["ent_7"] = multiplayer::EntitySyncRecord{1, 77, 0};
    set_instance_sync_id("sc_1", 55);
    EXPECT_EQ(wire("true"), WireValue(true));
    EXPECT_EQ(wire("2.5"), WireValue(2.5));
    EXPECT_EQ(wire("'a'"), WireValue(std::string("a")));
    EXPECT_EQ(wire("print"), WireValue());
    EXPECT_EQ(wire("{id = 'ent_8'}"), WireValue(std::string("ent_8")));
    EXPECT_EQ(wire("{id = 'ent_7'}"), WireValue(WireEntityRef{77}));
    EXPECT_EQ(wire("make_component_proxy({__instance_id = 'sc_1'})"),
              WireValue(WireInstanceRef{55}));
    // A component that is not a number does not stop the table from being a vector; it counts as
    // 0.
    EXPECT_EQ(wire("{x = 1, y = 'q', z = 3}"), WireValue(WireVec3{1, 0, 3}));
    // Entries 1 and 2 make the table an array, and the string key k is left out.
    EXPECT_EQ(bytes_json(wire("{[1] = 'a', [2] = 'b', k = 'v'}")), "[ \"a\", \"b\" ]");
    // A fractional key is cut towards zero, not rounded: 3.7 becomes "3".
    EXPECT_EQ(bytes_json(wire("{[3.7] = true}")), "{ \"3\": true }");
}

TEST_F(SyncCapture, DeepTablesTurnNullPastDepthTen) {
    // Twelve wrappers put leaf beyond the limit of ten, so a null stands where the deeper tables
    // were cut off.
    push("(function() local t = {leaf = 1} for i = 1, 12 do t = {n = t} end return t end)()");
    auto text = lua_table_to_json_text(L, -1);
    EXPECT_NE(text.find("\"n\":null"), std::string::npos) << text;
    EXPECT_EQ(text.find("leaf"), std::string::npos);
}

TEST_F(SyncCapture, TablesWithAmbiguousKeysAreRefusedNotEncoded) {
    // Both keys read as "a" up to the zero byte. The whole table becomes the empty value instead
    // of losing one of the entries.
    push("{['a\\0b'] = 1, ['a\\0c'] = 2}");
    EXPECT_EQ(lua_value_to_wire_value(L, -1), WireValue());
}

TEST_F(SyncCapture, SyncedMethodsRecordTheirArgumentsButNotTheInstance) {
    lua_newtable(L);
    lua_setglobal(L, "instance");
    push("function(self, a, b) return a, b end");
    // The closure takes its three upvalues in push order: the wrapped function, the instance id,
    // the method name.
    lua_pushliteral(L, "sc_1");
    lua_pushliteral(L, "fire");
    lua_pushcclosurek(L, synced_function_trampoline, "sync_rpc_fire", 3, nullptr);
    lua_setglobal(L, "fire");
    EXPECT_FALSE(
        run("instance.fire = fire local x, y = instance:fire(1, 'a') assert(x == 1 and y == 'a')"));
    auto calls = take_outgoing_synced_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].instance_id, "sc_1");
    EXPECT_EQ(calls[0].function, "fire");
    // The colon call passes instance as self, yet only 1 and 'a' are recorded.
    EXPECT_EQ(calls[0].arguments, (std::vector<WireValue>{1.0, std::string("a")}));

    set_remote_call_active(true);
    EXPECT_FALSE(run("instance:fire(2)"));
    EXPECT_TRUE(take_outgoing_synced_calls().empty()) << "received calls are not echoed";
    set_remote_call_active(false);

    // Level 0 keeps the position out of the message, so the text can be compared exactly after
    // passing through the trampoline.
    push("function() error('method failed', 0) end");
    lua_pushliteral(L, "sc_1");
    lua_pushliteral(L, "boom");
    lua_pushcclosurek(L, synced_function_trampoline, "sync_rpc_boom", 3, nullptr);
    lua_setglobal(L, "boom");
    EXPECT_EQ(run("boom(instance)"), "method failed");
}

TEST_F(SyncCapture, InitDataEncoding) {
    ScriptObject init{
        {"hp", ScriptValue(10.0)},
        {"pos", ScriptValue(ScriptObject{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}})},
        {"quat", ScriptValue(ScriptObject{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}, {"w", 4.0}})},
        {"mesh", ScriptValue(AssetRefValue{"guid-1", "mesh", std::nullopt})},
        {"tex", ScriptValue(ScriptObject{{"kind", "TextureHandle"}})},
        {"ref", ScriptValue(ScriptObject{{"__ref", "guid-2"}})},
        {"none", ScriptValue()},
    };
    auto entries = encode_init_data(ScriptValue(init), {{"tex", "resource"}});
    std::map<std::string, WireValue> by_name(entries.begin(), entries.end());
    // Counted before any lookup by name, because operator[] would add the missing entry.
    EXPECT_EQ(by_name.count("tex"), 0u) << "live GPU handles stay local";
    EXPECT_EQ(by_name["hp"], WireValue(10.0));
    EXPECT_EQ(by_name["pos"], WireValue(WireVec3{1, 2, 3}));
    // With a fourth component the object no longer fits a vector, so it travels as bytes with its
    // keys sorted.
    EXPECT_EQ(bytes_json(by_name["quat"]), "{ \"w\": 4.0, \"x\": 1.0, \"y\": 2.0, \"z\": 3.0 }");
    EXPECT_EQ(by_name["mesh"], WireValue(std::string("guid-1")));
    EXPECT_EQ(by_name["ref"], WireValue(std::string("guid-2")));
    EXPECT_EQ(by_name["none"], WireValue());
    EXPECT_TRUE(encode_init_data(ScriptValue(5.0), {}).empty());
}

TEST_F(SyncCapture, RegistrationsAreDroppedDuringASceneSwap) {
    scene_swap_begin();
    // An entry queued between begin and finish is discarded, not held back. The same entry queued
    // after the swap is kept.
    queue_pending_sync_entry(PendingSyncRegistration{"e1", "Health", "sc_1", {}});
    scene_swap_finish();
    EXPECT_TRUE(take_pending_sync_registrations().empty());
    queue_pending_sync_entry(PendingSyncRegistration{"e1", "Health", "sc_1", {}});
    EXPECT_EQ(take_pending_sync_registrations().size(), 1u);
}

TEST_F(SyncCapture, AForgottenInstanceLeavesNoRegistrationWaiting) {
    queue_pending_sync_entry(PendingSyncRegistration{"e1", "Health", "sc_1", {}});
    queue_pending_sync_entry(PendingSyncRegistration{"e2", "Health", "sc_2", {}});
    forget_pending_sync_registrations("sc_1");
    // Forgetting an id that has nothing queued leaves the other entries alone.
    forget_pending_sync_registrations("sc_9");
    auto waiting = take_pending_sync_registrations();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].instance_id, "sc_2");
}

}  // namespace
}  // namespace vorn::scripting
