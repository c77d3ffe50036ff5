#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"

namespace vorn::scripting {
namespace {

class WorldBindingTable : public testing::RegisteredVmTest {
  protected:
    void TearDown() override {
        clear_world_binding_service();
        (void)take_pending_mutations();
        RegisteredVmTest::TearDown();
    }
    std::string settled(const char* global) {
        lua_getglobal(L(), global);
        std::string key = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
        lua_pop(L(), 1);
        auto value = take_settled_promise(key);
        return value && value->as_string() ? *value->as_string() : "<pending>";
    }
};

TEST_F(WorldBindingTable, AWorldVmGetsOnlyCreateSwapAndIsConnected) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(type(__world.create) == "function" and type(__world.swap) == "function")
        for _, name in ipairs({ "configure", "awaitContentReady", "markReady", "markUnloading",
                                "establishWriteAccess", "startContentSync", "startRuntimeDataSync" }) do
            assert(__world[name] == nil, name)
        end
        assert(type(live.isConnected) == "function" and live.isConnected() == false)
        assert(rawget(live, "connect") == nil)
    )lua"),
              std::nullopt);
    auto create = api_doc_for("world/create");
    ASSERT_TRUE(create);
    EXPECT_TRUE(create->internal);
    EXPECT_FALSE(api_doc_for("world/configure"));
    EXPECT_FALSE(api_doc_for("live/connect"));
}

TEST_F(WorldBindingTable, ArgumentsAreCheckedBeforeTheSessionIsAsked) {
    std::vector<WorldBindingService::CreateRequest> created;
    WorldBindingService service;
    service.create = [&](const std::string& promise,
                         const WorldBindingService::CreateRequest& request) {
        created.push_back(request);
        resolve_promise(promise, ScriptValue("guid-1"));
    };
    install_world_binding_service(service);
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        bad_name = __world.create("My World", "Title")
        long_name = __world.create(string.rep("a", 129), "Title")
        bad_visibility = __world.create("mine", "Title", "secret")
        good = __world.create("my-world_2", "Title", nil, "studio")
        offline_swap = __world.swap("guid-1")
        bad_version = __world.swap("guid-1", "yesterday")
    )lua"),
              std::nullopt);
    const std::string slug = "ERR:world name must be 1-128 characters of a-z, 0-9, '-' and '_'";
    EXPECT_EQ(settled("bad_name"), slug);
    EXPECT_EQ(settled("long_name"), slug);
    EXPECT_EQ(settled("bad_visibility"),
              "ERR:visibility must be 'public', 'unlisted' or 'private'");
    EXPECT_EQ(settled("good"), "guid-1");
    EXPECT_EQ(settled("offline_swap"), "ERR:no live session in this engine");
    EXPECT_EQ(settled("bad_version"), "ERR:version must be 'latest' or 'passthrough:<commit_id>'");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].visibility, "public");
    EXPECT_EQ(created[0].org, "studio");
}

TEST_F(WorldBindingTable, TheTrustedVmConfiguresAndConnects) {
    WorldBindingService service;
    service.connect = [](const std::string& promise) {
        resolve_promise(promise, ScriptValue("c0ffee"));
    };
    service.is_connected = [] { return true; };
    install_world_binding_service(service);
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        assert(__world.configure({ worldGuid = "w1", spacetimeToken = "t", relay = 5, unknown = "x" }) == nil)
        connected = live.connect()
        assert(live.isConnected())
        no_token = __world.establishWriteAccess("w1", "")
    )lua"),
              std::nullopt);
    // The configuration waits for the router as one command; a number is no text.
    std::vector<WorldConfigure> queued;
    for (auto& entry : take_pending_mutations())
        if (auto* configure = std::get_if<WorldConfigure>(&entry.command.payload))
            queued.push_back(*configure);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].world_guid, "w1");
    EXPECT_EQ(queued[0].spacetime_token, "t");
    EXPECT_EQ(queued[0].relay, std::nullopt);
    EXPECT_EQ(queued[0].branch, std::nullopt);
    EXPECT_EQ(settled("connected"), "c0ffee");
    EXPECT_EQ(settled("no_token"), "ERR:worldGuid and a token are required");
}

}  // namespace
}  // namespace vorn::scripting
