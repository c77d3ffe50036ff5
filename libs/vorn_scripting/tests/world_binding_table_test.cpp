/*
 * Checks how `__world` and `live` calls turn into queued commands. A snippet runs in a VM
 * registered as trusted or not, its valid calls put commands on the mutation queue of `host()`,
 * and the test takes them from there to compare their fields. Nothing executes the commands, so
 * the promises stay open and only their ids are compared. Taking empties the queue, so each check
 * sees only what was queued since the last take. Engine mode and live connection are global state
 * that the fixture puts back.
 */
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/promises.hpp"

namespace vorn::scripting {
namespace {

// The VM is registered by each test, as the trust flag decides which bindings exist.
class WorldBindingTable : public testing::RegisteredVmTest {
  protected:
    // `swap` can change the engine mode, which belongs to no VM, so the mode found here is kept
    // and restored in TearDown.
    void SetUp() override { previous_mode = current_engine_mode(); }
    // Leftover commands are dropped first, while `host()` can still be used, so a failed test
    // leaves none for the next.
    void TearDown() override {
        (void)take_pending_mutations(host());
        set_live_connected(false);
        set_current_engine_mode(previous_mode);
        RegisteredVmTest::TearDown();
    }
    std::string global_text(const char* name) {
        lua_getglobal(L(), name);
        std::string text = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "<none>";
        lua_pop(L(), 1);
        return text;
    }
    // The one command of the expected variant that the snippet queued.
    template <typename Command>
    std::optional<Command> only_queued() {
        // Takes the whole queue, so commands of other kinds are thrown away with it. None or
        // several of the wanted kind is reported as a failure and yields nullopt, which lets the
        // caller stop with ASSERT_TRUE before reading a field.
        std::optional<Command> found;
        int count = 0;
        for (auto& entry : take_pending_mutations(host())) {
            if (const auto* command = entry.command.as<Command>()) {
                found = *command;
                ++count;
            }
        }
        if (count != 1) ADD_FAILURE() << count << " commands of the kind queued";
        return count == 1 ? found : std::nullopt;
    }
    std::string previous_mode;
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
    // The same VM must see the change, so `isConnected` has to read the flag on each call and not
    // keep the value from registration.
    set_live_connected(true);
    EXPECT_EQ(run("assert(live.isConnected() == true)"), std::nullopt);
    auto create = api_doc_for("world/create");
    ASSERT_TRUE(create);
    EXPECT_TRUE(create->internal);
    EXPECT_FALSE(api_doc_for("world/configure"));
    EXPECT_FALSE(api_doc_for("live/connect"));
}

// A failing check raises at once, hands out no promise and queues nothing; a number is never
// taken as text.
TEST_F(WorldBindingTable, ArgumentErrorsRaiseTheirMessageAndQueueNothing) {
    register_vm(true);
    // Each row pairs a call with its complete message. The number 12 is refused even though Lua
    // could turn it into text, and "\0abc" counts as empty because it starts with a zero byte.
    const std::pair<const char*, const char*> cases[] = {
        {R"(__world.create("", "Title"))",
         "world.create(name, title, visibility?, org?): name must be a non-empty string"},
        {R"(__world.create(12, "Title"))",
         "world.create(name, title, visibility?, org?): name must be a non-empty string"},
        {R"(__world.create("mine", ""))", "world.create: title must be a non-empty string"},
        {R"(__world.swap(12))",
         "world.swap(worldGuid, version?, mode?, branch?): worldGuid must be a non-empty string"},
        {R"(__world.swap("\0abc"))",
         "world.swap(worldGuid, version?, mode?, branch?): worldGuid must be a non-empty string"},
        {R"(__world.swap("g", "pass"))",
         "world.swap: version must be 'latest' or 'passthrough:<commit>'"},
        {R"(__world.swap("g", "latest", "pause"))",
         "world.swap: mode must be 'edit', 'play', or omitted"},
        {R"(__world.establishWriteAccess(nil, "jwt"))",
         "world.establishWriteAccess(worldGuid, jwt): worldGuid must be a non-empty string"},
        {R"(__world.establishWriteAccess("g", ""))",
         "world.establishWriteAccess(worldGuid, jwt): jwt must be a non-empty string"},
        {R"(__world.startContentSync(""))",
         "world.startContentSync(worldGuid, branch?): worldGuid must be a non-empty string"},
        {R"(__world.startRuntimeDataSync({}))",
         "world.startRuntimeDataSync(worldGuid): worldGuid must be a non-empty string"},
    };
    // Sets a known mode, so that the row with "pause" would show up if it switched anything.
    set_current_engine_mode("edit");
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(call);
        // `pcall` keeps the raised message in `err`. Had the call succeeded, `err` would hold its
        // result and the comparison below would fail. The exact match also rules out a chunk
        // position in front of the message.
        ASSERT_EQ(run(std::string("ok, err = pcall(function() return ") + call + " end)"),
                  std::nullopt);
        EXPECT_EQ(global_text("err"), message);
        EXPECT_TRUE(take_pending_mutations(host()).empty());
    }
    EXPECT_EQ(current_engine_mode(), "edit") << "a refused mode never switches";
}

TEST_F(WorldBindingTable, SwapNormalisesItsArgumentsAndSwitchesTheModeAtOnce) {
    register_vm(true);
    struct Case {
        const char* call;
        WorldSwap expected;  // promise id filled from the result
    };
    // A missing version and an empty one both become "latest". The passthrough prefix is accepted
    // in capitals and the text is kept as given, while the mode "PLAY" is lowered to "play".
    const Case cases[] = {
        {R"(__world.swap("g1"))", {"", "g1", "latest", "", ""}},
        {R"(__world.swap("g1", ""))", {"", "g1", "latest", "", ""}},
        {R"(__world.swap("g1", "PASSTHROUGH:abc", nil, "dev"))",
         {"", "g1", "PASSTHROUGH:abc", "dev", ""}},
        {R"(__world.swap("g1", nil, "PLAY"))", {"", "g1", "latest", "", "play"}},
    };
    set_current_engine_mode("edit");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(run(std::string("promise = ") + c.call), std::nullopt);
        auto swap = only_queued<WorldSwap>();
        ASSERT_TRUE(swap);
        // The script gets the same id that the command carries, so whoever handles the command can
        // settle the right promise.
        EXPECT_EQ(swap->promise_id, global_text("promise"));
        EXPECT_TRUE(swap->promise_id.starts_with("promise_"));
        EXPECT_EQ(swap->world_guid, c.expected.world_guid);
        EXPECT_EQ(swap->version, c.expected.version);
        EXPECT_EQ(swap->branch, c.expected.branch);
        EXPECT_EQ(swap->mode, c.expected.mode);
    }
    // Only the last row names a mode, so the switch comes from it. The command was taken and never
    // carried out, which shows that the binding itself changes the mode.
    EXPECT_EQ(current_engine_mode(), "play");
}

TEST_F(WorldBindingTable, EachPromiseBindingQueuesItsCommandWithTheReturnedPromise) {
    register_vm(true);
    ASSERT_EQ(run(R"lua(
        created = __world.create("mine", "My world", "", "")
        studio = __world.create("mine", "My world", "unlisted", "studio")
        access = __world.establishWriteAccess("g1", "jwt")
        sync = __world.startContentSync("g1")
        data = __world.startRuntimeDataSync("g1")
        connected = live.connect()
        content = __world.awaitContentReady()
    )lua"),
              std::nullopt);
    // Commands come out in the order of the calls, and the indexes below rely on that: 0 and 1 are
    // the two creates, 6 is `awaitContentReady`.
    auto queued = take_pending_mutations(host());
    ASSERT_EQ(queued.size(), 7u);
    auto at = [&](std::size_t i) -> const ScriptMutationCommand& { return queued[i].command; };
    const auto& created = *at(0).as<WorldCreate>();
    EXPECT_EQ(created.promise_id, global_text("created"));
    EXPECT_EQ(created.name, "mine");
    EXPECT_EQ(created.title, "My world");
    // The script passed "" for visibility, which falls back to "public"; an empty org stays empty.
    EXPECT_EQ(created.visibility, "public");
    EXPECT_EQ(created.org, "");
    const auto& studio = *at(1).as<WorldCreate>();
    EXPECT_EQ(studio.visibility, "unlisted");
    EXPECT_EQ(studio.org, "studio");
    const auto& access = *at(2).as<WorldEstablishWriteAccess>();
    EXPECT_EQ(access.promise_id, global_text("access"));
    EXPECT_EQ(access.jwt, "jwt");
    const auto& sync = *at(3).as<WorldStartContentSync>();
    EXPECT_EQ(sync.world_guid, "g1");
    EXPECT_EQ(sync.branch, "");
    EXPECT_EQ(at(4).as<WorldStartRuntimeDataSync>()->promise_id, global_text("data"));
    EXPECT_EQ(at(5).as<LiveConnect>()->promise_id, global_text("connected"));
    EXPECT_EQ(at(6).as<WorldAwaitContentReady>()->promise_id, global_text("content"));
    // Two creates of the same name still get a promise each.
    EXPECT_NE(created.promise_id, studio.promise_id);
}

TEST_F(WorldBindingTable, ConfigureQueuesOnlyNonEmptyTextFields) {
    register_vm(true);
    // `configure` returns nil instead of a promise. An empty string counts as not given, yet a
    // command is still queued, with none of its fields set.
    ASSERT_EQ(run(R"lua(assert(__world.configure({ spacetimeUri = "" }) == nil))lua"),
              std::nullopt);
    auto empty = only_queued<WorldConfigure>();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->world_guid || empty->spacetime_uri || empty->spacetime_database ||
                 empty->spacetime_token || empty->relay || empty->branch || empty->mode ||
                 empty->source_mode);

    // `relay = 5` is dropped because it is not a string, and the key `unknown` is ignored; neither
    // stops the other fields from being taken.
    ASSERT_EQ(run(R"lua(__world.configure({ worldGuid = "w1", spacetimeToken = "t", relay = 5,
                                            mode = "edit", sourceMode = "latest", unknown = "x" }))lua"),
              std::nullopt);
    auto configure = only_queued<WorldConfigure>();
    ASSERT_TRUE(configure);
    EXPECT_EQ(configure->world_guid, "w1");
    EXPECT_EQ(configure->spacetime_token, "t");
    EXPECT_EQ(configure->relay, std::nullopt) << "a number is no text";
    EXPECT_EQ(configure->mode, "edit");
    EXPECT_EQ(configure->source_mode, "latest");
    EXPECT_EQ(configure->branch, std::nullopt);

    // A bad argument fails when it is indexed, which happens before anything is queued.
    ASSERT_EQ(run(R"lua(ok, err = pcall(__world.configure, 5))lua"), std::nullopt);
    EXPECT_NE(global_text("err").find("attempt to index number"), std::string::npos)
        << global_text("err");
    EXPECT_TRUE(take_pending_mutations(host()).empty());
}

}  // namespace
}  // namespace vorn::scripting
