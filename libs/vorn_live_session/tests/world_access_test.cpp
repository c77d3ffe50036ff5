/*
 * Tests creating worlds, gaining write access to them and the shared waiting for replies, against
 * a service run inside the process. Each test gets its own service, a connected client and a token
 * for "user-1". The functions ending in `_answer` return one string, either the result or "ERR:"
 * and the error, so the tests compare whole texts. The authorization record is reached without a
 * client, so its state does not belong to one connection. The last test needs no service and
 * decodes replies built by hand.
 */
#include <gtest/gtest.h>

#include "service.hpp"
#include "vorn_live_session/sdk_reply.hpp"
#include "vorn_live_session/world_access.hpp"

namespace vorn::live_session {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

class WorldAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        // Registers the procedures the tests call by name, among them the ones for creating a
        // world and filling its access list.
        standin::add_session_calls(*service);
        auto connected = SpacetimeClient::connect(
            {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
        ASSERT_TRUE(connected) << connected.error().display();
        client = std::move(*connected);
        // Minted by the same service that will check it. The token goes along as an argument of
        // each call and is separate from the one the client connected with.
        jwt = service->mint_jwt("user-1", "spacetime", 1h);
    }

    std::unique_ptr<standin::Service> service;
    std::shared_ptr<SpacetimeClient> client;
    std::string jwt;
};

TEST_F(WorldAccess, ACreatedWorldIsOwnedAndWritable) {
    const std::string guid = world_create_answer(*client, {jwt, "my-world", "Mine", "public", ""});
    ASSERT_FALSE(guid.starts_with("ERR:")) << guid;
    auto acl = service->rows("world_acl_mirror");
    // Exactly one row, so creating the world made its creator the owner and gave nobody else an
    // entry.
    ASSERT_EQ(acl.size(), 1u);
    EXPECT_EQ(std::get<std::string>(acl[0][1]), guid);
    EXPECT_EQ(std::get<std::string>(acl[0][3]), "owner");

    // The first 35 characters are the whole expected prefix (4 for "ERR:", 17 and 14 for the two
    // parts after it). The reason that follows is left open.
    EXPECT_EQ(world_create_answer(*client, {"forged", "x", "X", "public", ""}).substr(0, 35),
              "ERR:procedure error: unauthorized: ");
}

TEST_F(WorldAccess, WriteAccessFailuresAreRecordedPerWorld) {
    const std::string guid = world_create_answer(*client, {jwt, "w", "W", "private", ""});
    ASSERT_FALSE(guid.starts_with("ERR:")) << guid;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Beginning again for the same world keeps the count, so the second round brings
        // `attempts` to 2 and does not restart it at 1.
        begin_world_authorization("missing-world");
        EXPECT_EQ(establish_write_access_answer(*client, "missing-world", jwt),
                  "ERR:procedure error: unknown world missing-world");
    }
    auto record = world_authorization_record();
    EXPECT_EQ(record.world_guid, "missing-world");
    EXPECT_EQ(record.attempts, 2u);
    EXPECT_EQ(record.stage, AuthorizeStage::PopulateAcl);
    EXPECT_EQ(record.message, "procedure error: unknown world missing-world");

    // Another world's success leaves the record; this world's empties it.
    EXPECT_EQ(
        establish_write_access_answer(*client, guid, service->mint_jwt("user-2", "spacetime", 1h)),
        "ok");
    EXPECT_EQ(world_authorization_record().attempts, 2u);
    // Unlike the call for user-2 above, this one is preceded by a begin for `guid`; after that,
    // success for the world resets the record to its default value.
    begin_world_authorization(guid);
    EXPECT_EQ(establish_write_access_answer(*client, guid, jwt), "ok");
    EXPECT_EQ(world_authorization_record(), WorldAuthorizationRecord{});
}

TEST_F(WorldAccess, RepliesThatNeverComeOrDoNotDecodeEndTheCall) {
    service->drop_reply("populate_world_acl_for_caller");
    EXPECT_EQ(establish_write_access_answer(*client, "w", jwt, {200ms, 20ms}),
              "ERR:SDK error: populate_world_acl_for_caller: timed out after 200ms waiting for the "
              "SDK reply (pump still alive — likely a lost reply or a stuck reducer/procedure)");

    // Takes the place of the procedure of the same name from SetUp. Its reply is the single byte
    // 2, while a result knows only the tags 0 and 1.
    service->add_procedure(
        "request_create_world",
        [](standin::CallContext&) -> vorn::Result<dbclient::Bytes> { return dbclient::Bytes{2}; });
    const std::string bad = world_create_answer(*client, {jwt, "x", "X", "public", ""});
    EXPECT_TRUE(bad.starts_with(
        "ERR:SDK error: Failed to BSATN deserialize procedure return value: unknown tag 0x2"))
        << bad;
    EXPECT_EQ(service->call_count("populate_world_acl_for_caller"), 1u);  // only the lost one

    service->close_connections(true);
    // Without this wait the next call could start while the pump still runs and would then fail
    // with a different text.
    ASSERT_TRUE(client->wait_for_pump_exit(10s));
    EXPECT_EQ(establish_write_access_answer(*client, "w", jwt),
              "ERR:SDK error: populate_world_acl_for_caller: SDK pump dead before callback could "
              "fire: SDK pump exited cleanly");
}

// Arguments are just the texts one after another, each with its length in front; neither a count
// nor names are sent.
dbclient::Bytes text_args(std::initializer_list<std::string> texts) {
    dbclient::Writer w;
    for (const auto& t : texts)
        dbclient::write_string(w, t);
    // The move is written out because `w.bytes` is a member of a local, which a plain return would
    // copy.
    return std::move(w.bytes);
}

// A call by name and an awaited reducer share one wait and one set of failure texts.
TEST_F(WorldAccess, CallsByNameAndReducersReportTheirOutcome) {
    // The text it is sent picks the reply: "raw" gives no bytes at all, "refuse" gives tag 1 with
    // a reason, and anything else comes back under tag 0.
    service->add_procedure("echo", [](standin::CallContext& ctx) -> vorn::Result<dbclient::Bytes> {
        dbclient::Reader r(ctx.args);
        const std::string said = dbclient::read_string(r);
        if (said == "raw") return dbclient::Bytes{};
        dbclient::Writer w;
        w.bytes.push_back(said == "refuse" ? 1 : 0);
        dbclient::write_string(w, said == "refuse" ? "refused here" : said);
        return std::move(w.bytes);
    });
    auto echo = [&](const std::string& said) {
        auto r = call_text_procedure(*client, "echo", text_args({said}));
        return r ? *r : r.error().display();
    };
    EXPECT_EQ(echo("hello"), "hello");
    EXPECT_EQ(echo("refuse"), "procedure error: refused here");
    EXPECT_TRUE(
        echo("raw").starts_with("SDK error: Failed to BSATN deserialize procedure return value"))
        << echo("raw");

    // Adds the "world_data_set" reducer used from here on.
    standin::add_conformance_calls(*service);
    auto set = [&](const std::string& key) {
        auto r =
            call_reducer_awaited(*client, "world_data_set", text_args({"w", "shared", key, "{}"}));
        return r ? std::string("ok") : r.error().display();
    };
    EXPECT_EQ(set("k"), "ok");
    // A reducer's refusal carries the same "procedure error: " prefix as a procedure's, so callers
    // can treat both alike.
    EXPECT_EQ(set(""), "procedure error: key must be a non-empty string");

    // Set only after the two calls above, which need their replies.
    service->drop_reply("world_data_set");
    auto lost = call_reducer_awaited(*client, "world_data_set",
                                     text_args({"w", "shared", "k", "{}"}), {200ms, 20ms});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().display(),
              "SDK error: world_data_set: timed out after 200ms waiting for the SDK reply (pump "
              "still alive — likely a lost reply or a stuck reducer/procedure)");
}

// Covers the three ways a reply can end: a value, a refusal by the procedure and a failure of the
// connection. The last two differ in the prefix, "procedure error: " against "SDK error: ".
TEST(CreateReply, DecodesTheResultSum) {
    auto reply = [](dbclient::Bytes value) -> vorn::Result<dbclient::ProcedureResult> {
        return dbclient::ProcedureResult{dbclient::ProcedureReturned{std::move(value)}, 0, 0, 1};
    };
    dbclient::Writer ok;
    dbclient::write_u8(ok, 0);
    // Four texts in the order of the fields of WorldCreateResult; the short ones differ so that
    // two swapped fields would show.
    for (const char* s : {"g", "o", "d", "public"})
        dbclient::write_string(ok, s);
    auto created = decode_world_create_reply(reply(ok.bytes));
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, (WorldCreateResult{"g", "o", "d", "public"}));
    dbclient::Writer err;
    dbclient::write_u8(err, 1);
    dbclient::write_string(err, "name taken");
    EXPECT_EQ(decode_world_create_reply(reply(err.bytes)).error().display(),
              "procedure error: name taken");
    EXPECT_EQ(decode_world_create_reply(vorn::make_error("connection ended")).error().display(),
              "SDK error: connection ended");
}

}  // namespace
}  // namespace vorn::live_session
