#include <gtest/gtest.h>

#include <atomic>

#include "address.hpp"
#include "standin_fixture.hpp"

namespace dbclient::test {
namespace {

using standin::Row;

Row world_data_row(std::uint64_t id, const std::string& world, const std::string& key,
                   const std::string& value) {
    return Row{id, world, std::string("default"), key, value, std::int64_t{0}, std::string("t")};
}

std::optional<standin::Row> decode(const std::string& table, ByteView bytes) {
    auto row =
        standin::decode_row(*standin::find_table(standin::world_module_tables(), table), bytes);
    return row ? std::optional(*row) : std::nullopt;
}

TEST(ServiceAddress, ParsesTheFourSchemesAndRefusesTheRest) {
    struct Case {
        const char* uri;
        bool ok;
        bool tls;
        const char* host;
        std::uint16_t port;
        const char* base;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:3000", true, false, "127.0.0.1", 3000, ""},
        {"  wss://db.example/base/  ", true, true, "db.example", 443, "/base"},
        {"http://host", true, false, "host", 80, ""},
        {"https://[::1]:8443/", true, true, "::1", 8443, ""},
        {"WSS://host", false},
        {"ftp://host", false},
        {"host:3000", false},
        {"ws://:3000", false},
        {"ws://host:0", false},
        {"ws://host:70000", false},
        {"ws://host:", false},
        {"ws://user@host", false},
        {"ws://host/path?x=1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto parsed = parse_service_address(c.uri);
        ASSERT_EQ(parsed.ok(), c.ok) << (parsed ? "" : parsed.error());
        if (!c.ok) continue;
        EXPECT_EQ(parsed->tls, c.tls);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->base_path, c.base);
    }
    EXPECT_EQ(percent_encode("a b/c?&=~"), "a%20b%2Fc%3F%26%3D~");
}

TEST_F(StandinTest, AnonymousConnectionGetsANewIdentityAndToken) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    auto token = conn->token();
    ASSERT_TRUE(token);
    EXPECT_EQ(service->identity_of(*token), conn->identity());
}

TEST_F(StandinTest, TokenKeepsItsIdentityInTheHeaderAndWhenExchanged) {
    std::string token = service->issue_token();
    for (bool exchange : {false, true}) {
        SCOPED_TRACE(exchange ? "exchanged" : "header");
        auto o = options(token);
        o.exchange_token = exchange;
        auto conn = connect(std::move(o));
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->identity(), service->identity_of(token));
    }
}

TEST_F(StandinTest, RefusedUpgradesCarryTheirStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool exchange;
        const char* database;
        const char* status;
    };
    const Case cases[] = {
        {"bad token in the header", "forged", false, "vorn-vfs", "401"},
        {"bad token exchanged", "forged", true, "vorn-vfs", "401"},
        {"unknown module", std::nullopt, false, "no-such-module", "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options(c.token);
        o.exchange_token = c.exchange;
        o.database = c.database;
        auto conn = Connection::connect(std::move(o));
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().find(c.status), std::string::npos) << conn.error();
    }
}

TEST_F(StandinTest, ServiceThatCannotBeReachedFailsToConnect) {
    const std::string port = std::to_string(service->port());
    const std::pair<std::string, const char*> cases[] = {
        {"ws://127.0.0.1:1", "TCP connect"},
        // The stand-in speaks no TLS: the handshake fails and says so.
        {"wss://127.0.0.1:" + port, "TLS handshake"},
        {"ftp://127.0.0.1:" + port, "must begin with"},
    };
    for (const auto& [uri, error] : cases) {
        SCOPED_TRACE(uri);
        auto o = options();
        o.uri = uri;
        auto conn = Connection::connect(std::move(o));
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().find(error), std::string::npos) << conn.error();
    }
}

TEST_F(StandinTest, SubscriptionBringsTheMatchingRowsThenEachTransaction) {
    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        if (auto r = db.insert("world_data", world_data_row(100, "w1", "a", "1")); !r) return r;
        return db.insert("world_data", world_data_row(101, "w2", "a", "1"));
    }));
    auto conn = connect();
    ASSERT_TRUE(conn);
    std::vector<std::string> inserted;
    std::vector<std::pair<std::string, std::string>> updated;
    conn->on_insert("world_data", [&](ByteView row) {
        inserted.push_back(std::get<std::string>((*decode("world_data", row))[3]));
    });
    conn->on_update("world_data", [&](ByteView old_row, ByteView new_row) {
        updated.emplace_back(std::get<std::string>((*decode("world_data", old_row))[4]),
                             std::get<std::string>((*decode("world_data", new_row))[4]));
    });
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data WHERE world_guid = 'w1'"}));
    EXPECT_EQ(cached(*conn, "world_data"), 1u);

    // The caller's own transaction comes inside its reducer result and is applied first.
    std::size_t cached_at_reply = 0;
    auto done = std::make_shared<std::promise<vorn::Result<ReducerResult>>>();
    conn->call_reducer("world_data_set", string_record({"w1", "default", "b", "2"}),
                       [&, done](vorn::Result<ReducerResult> r) {
                           cached_at_reply = cached(*conn, "world_data");
                           done->set_value(std::move(r));
                       });
    auto future = done->get_future();
    auto result = await(future, "world_data_set");
    ASSERT_TRUE(result) << result.error();
    const auto* ok = std::get_if<ReducerOk>(&result->result);
    ASSERT_NE(ok, nullptr);
    ASSERT_EQ(ok->transaction_update.query_sets.size(), 1u);
    EXPECT_EQ(ok->transaction_update.query_sets[0].tables[0].table_name, "world_data");
    EXPECT_EQ(cached_at_reply, 2u);

    // An upsert of a cached key is one update; another world's row never arrives.
    ASSERT_TRUE(call_reducer(*conn, "world_data_set", string_record({"w1", "default", "a", "3"})));
    ASSERT_TRUE(call_reducer(*conn, "world_data_set", string_record({"w2", "default", "c", "4"})));
    EXPECT_EQ(inserted, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(updated, (std::vector<std::pair<std::string, std::string>>{{"1", "3"}}));
    EXPECT_EQ(cached(*conn, "world_data"), 2u);
}

TEST_F(StandinTest, RefusedReducerCarriesTheModuleTextAndChangesNothing) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data"}));
    auto result = call_reducer(*conn, "world_data_set", string_record({"w1", "default", "", "1"}));
    ASSERT_TRUE(result) << result.error();
    const auto* err = std::get_if<ReducerErr>(&result->result);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(bsatn_string(err->error), "key must be a non-empty string");
    EXPECT_EQ(cached(*conn, "world_data"), 0u);
    EXPECT_TRUE(service->rows("world_data").empty());

    auto unknown = call_reducer(*conn, "no_such_reducer", {});
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(std::holds_alternative<ReducerInternalError>(unknown->result));
}

TEST_F(StandinTest, ProcedureReturnsAResultOfAnOptionalString) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(call_reducer(*conn, "put_text_blob", string_record({"w1", "abc", "hello"})));
    for (const auto& [sha, some] : {std::pair{"abc", true}, std::pair{"missing", false}}) {
        SCOPED_TRACE(sha);
        auto result = call_procedure(*conn, "get_text_blob", string_record({sha}));
        ASSERT_TRUE(result) << result.error();
        const auto* returned = std::get_if<ProcedureReturned>(&result->status);
        ASSERT_NE(returned, nullptr);
        Reader r(returned->value);
        ASSERT_TRUE(read_result_tag(r));
        ASSERT_EQ(read_option_tag(r), some);
        if (some) {
            EXPECT_EQ(read_string(r), "hello");
        }
        read_end(r, "reply");
        EXPECT_TRUE(r.ok());
    }
}

TEST_F(StandinTest, OtherClientsTransactionsArriveAsTransactionUpdates) {
    auto conn = connect();
    auto other = connect();
    ASSERT_TRUE(conn && other);
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data WHERE world_guid = 'w1'"}));
    auto inserted = std::make_shared<std::promise<std::string>>();
    conn->on_insert("world_data", [inserted](ByteView row) {
        inserted->set_value(std::get<std::string>((*decode("world_data", row))[3]));
    });
    ASSERT_TRUE(call_reducer(*other, "world_data_set", string_record({"w1", "default", "k", "1"})));
    auto future = inserted->get_future();
    EXPECT_EQ(await(future, "the other client's row"), "k");
}

TEST_F(StandinTest, RowHeldByTwoQuerySetsLeavesOnceWhenTheLastLetsGo) {
    ASSERT_TRUE(service->transact([](standin::Database& db) {
        return db.insert("world_data", world_data_row(1, "w1", "a", "1"));
    }));
    auto conn = connect();
    ASSERT_TRUE(conn);
    std::atomic<int> inserts = 0, deletes = 0;
    conn->on_insert("world_data", [&](ByteView) { ++inserts; });
    conn->on_delete("world_data", [&](ByteView) { ++deletes; });
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data WHERE world_guid = 'w1'"}));
    ASSERT_TRUE(
        subscribe(*conn, {"SELECT * FROM world_data WHERE key = 'a' AND world_guid = 'w1'"}));
    EXPECT_EQ(inserts, 1);
    std::uint64_t holders = 0;
    conn->read_cache([&](const ClientCache& cache) {
        holders = cache.table("world_data")->count(cache.table("world_data")->rows().front());
    });
    EXPECT_EQ(holders, 2u);

    // Changed, the row comes in both query sets as a delete and an insert: one update.
    std::atomic<int> updates = 0;
    conn->on_update("world_data", [&](ByteView, ByteView) { ++updates; });
    ASSERT_TRUE(call_reducer(*conn, "world_data_set", string_record({"w1", "default", "a", "2"})));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(deletes, 0);

    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        if (!db.remove("world_data", "row_id", std::uint64_t{1})) return vorn::make_error("gone");
        return {};
    }));
    // A reducer round trip orders the check after the broadcast.
    ASSERT_TRUE(call_reducer(*conn, "world_data_set", string_record({"w9", "default", "z", "0"})));
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(cached(*conn, "world_data"), 0u);
}

TEST_F(StandinTest, UnsubscribeLetsTheRowsGo) {
    ASSERT_TRUE(service->transact([](standin::Database& db) {
        return db.insert("world_data", world_data_row(1, "w1", "a", "1"));
    }));
    auto conn = connect();
    ASSERT_TRUE(conn);
    auto deleted = std::make_shared<std::promise<void>>();
    conn->on_delete("world_data", [deleted](ByteView) { deleted->set_value(); });
    std::uint32_t set = 0;
    {
        auto done = std::make_shared<std::promise<void>>();
        set = conn->subscribe({"SELECT * FROM world_data"}, {[done] { done->set_value(); }, {}});
        auto future = done->get_future();
        await(future, "the subscription");
    }
    conn->unsubscribe(set);
    auto future = deleted->get_future();
    await(future, "the dropped row");
    EXPECT_EQ(cached(*conn, "world_data"), 0u);
}

TEST_F(StandinTest, RefusedQueriesAndOneOffQueries) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    std::string error;
    EXPECT_FALSE(subscribe(*conn, {"SELECT * FROM nowhere"}, &error));
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;

    ASSERT_TRUE(service->transact([](standin::Database& db) {
        return db.insert("world_data", world_data_row(1, "it's", "a", "1"));
    }));
    for (const auto& [sql, rows] :
         {std::pair{"SELECT * FROM world_data WHERE world_guid = 'it''s'", 1u},
          std::pair{"SELECT * FROM world_data WHERE world_guid = 'its'", 0u}}) {
        SCOPED_TRACE(sql);
        auto done = std::make_shared<std::promise<vorn::Result<OneOffQueryResult>>>();
        conn->one_off_query(sql, [done](auto r) { done->set_value(std::move(r)); });
        auto future = done->get_future();
        auto result = await(future, "the query");
        ASSERT_TRUE(result);
        const auto* found = std::get_if<QueryRows>(&result->result);
        ASSERT_NE(found, nullptr);
        ASSERT_EQ(found->tables.size(), 1u);
        auto split = split_rows(found->tables[0].rows);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->size(), rows);
    }
}

TEST_F(StandinTest, CallsAfterTheConnectionEndedFailAtOnce) {
    auto conn = connect();
    ASSERT_TRUE(conn);
    conn->close();
    ASSERT_TRUE(conn->wait_for_exit(wait_limit));
    ASSERT_TRUE(conn->pump_exit()->clean) << conn->pump_exit()->reason;
    auto result = call_reducer(*conn, "world_data_set", {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("connection ended"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace dbclient::test
