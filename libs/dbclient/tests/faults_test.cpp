// Our client against the stand-in service when the service misbehaves: each case ends in a
// known state with a clear reason, within its (shortened) limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "standin_fixture.hpp"

namespace dbclient::test {
namespace {

Bytes world_data_bytes(std::uint64_t id, const std::string& value) {
    const auto* schema = standin::find_table(standin::world_module_tables(), "world_data");
    return *standin::encode_row(
        *schema, standin::Row{id, std::string("w1"), std::string("default"), std::string("k"),
                              value, std::int64_t{0}, std::string("t")});
}

ServerMessage table_update(const std::string& table, std::vector<Bytes> inserts,
                           std::vector<Bytes> deletes) {
    return TransactionUpdate{{QuerySetUpdate{
        1,
        {TableUpdate{table,
                     {PersistentTableRows{make_row_list(inserts), make_row_list(deletes)}}}}}}};
}

// Records what the owner of a connection hears.
struct Heard {
    std::mutex mutex;
    std::vector<std::optional<std::string>> disconnects;
    ConnectionEvents events() {
        ConnectionEvents e;
        e.on_disconnect = [this](const std::optional<std::string>& error) {
            std::lock_guard lock(mutex);
            disconnects.push_back(error);
        };
        return e;
    }
};

class FaultTest : public StandinTest {
  protected:
    std::shared_ptr<Connection> open(ConnectOptions o) {
        return connect(std::move(o), heard.events());
    }

    // Waits for the loop to end and checks it ended for the expected reason.
    void expect_ended(Connection& conn, bool clean, const std::string& reason) {
        ASSERT_TRUE(conn.wait_for_exit(wait_limit)) << "the loop did not end";
        auto exit = conn.pump_exit();
        EXPECT_EQ(exit->clean, clean);
        EXPECT_NE(exit->reason.find(reason), std::string::npos) << exit->reason;
        std::lock_guard lock(heard.mutex);
        ASSERT_EQ(heard.disconnects.size(), 1u);
        EXPECT_EQ(heard.disconnects[0].has_value(), !clean);
    }

    Heard heard;
};

TEST_F(FaultTest, MalformedOrInconsistentServiceInputEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void(standin::Service&)> send;
        const char* reason;
    };
    const Case cases[] = {
        {"garbage frame",
         [](auto& s) {
             s.send_frame({0, 0xff, 1, 2});
         },
         "malformed message"},
        {"unknown compression",
         [](auto& s) {
             s.send_frame({7, 4, 0, 0, 0, 0});
         },
         "malformed message"},
        {"empty frame", [](auto& s) { s.send_frame({}); }, "malformed message"},
        {"unknown table", [](auto& s) { s.send_message(table_update("no_such_table", {}, {})); },
         "no_such_table"},
        {"malformed row",
         [](auto& s) {
             s.send_message(table_update("world_data", {{1, 2, 3}}, {}));
         },
         "cannot be read"},
        {"delete of an uncached row",
         [](auto& s) {
             s.send_message(table_update("world_data", {}, {world_data_bytes(5, "x")}));
         },
         "not cached"},
        {"duplicate unique value",
         [](auto& s) {
             s.send_message(table_update("world_data",
                                         {world_data_bytes(5, "x"), world_data_bytes(5, "y")}, {}));
         },
         "duplicated entry"},
        {"error for an applied query set",
         [](auto& s) {
             s.send_message(SubscriptionError{std::nullopt, 1, "dropped"});
         },
         "dropped applied query set 1"},
        {"second InitialConnection", [](auto& s) { s.send_message(InitialConnection{}); },
         "second InitialConnection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.disconnects.clear();
        auto conn = open(options());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data"}));
        service->drop_reply("world_data_set");
        auto waiting = std::make_shared<std::promise<vorn::Result<ReducerResult>>>();
        conn->call_reducer("world_data_set", string_record({"w1", "default", "k", "v"}),
                           [waiting](auto r) { waiting->set_value(std::move(r)); });
        ASSERT_TRUE(service->wait_for_calls("world_data_set", 1, wait_limit));
        c.send(*service);
        expect_ended(*conn, false, c.reason);
        // The call still waiting hears why it will never be answered.
        auto future = waiting->get_future();
        auto result = await(future, "the failed call");
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
        conn.reset();
        service = nullptr;
        SetUp();
    }
}

TEST_F(FaultTest, ServiceThatHangsAfterTheUpgradeIsGivenUp) {
    service->hang_after_upgrade(true);
    auto o = options();
    o.handshake_timeout = 200ms;
    auto conn = Connection::connect(std::move(o), heard.events());
    ASSERT_TRUE(conn) << conn.error();
    expect_ended(**conn, false, "no InitialConnection within 200 ms");
    EXPECT_FALSE((*conn)->identity());
}

TEST_F(FaultTest, SilentServiceEndsTheLoopAfterTheIdleLimit) {
    auto o = options();
    o.idle_timeout = 200ms;
    auto conn = open(std::move(o));
    ASSERT_TRUE(conn);
    expect_ended(*conn, false, "no message from the service within 200 ms");
}

TEST_F(FaultTest, LateOrLostRepliesFailTheCallAndKeepTheConnection) {
    auto o = options();
    o.call_timeout = 200ms;
    auto conn = open(std::move(o));
    ASSERT_TRUE(conn);
    service->delay_reply("world_data_set", 1s);
    service->drop_reply("get_text_blob");
    auto late = call_reducer(*conn, "world_data_set", string_record({"w1", "default", "k", "v"}));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "no reply to reducer world_data_set within 200 ms");
    auto lost = call_procedure(*conn, "get_text_blob", string_record({"abc"}));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "no reply to procedure get_text_blob within 200 ms");

    // The late reply, when it comes, finds no caller and harms nothing.
    service->delay_reply("world_data_set", 0ms);
    ASSERT_TRUE(call_reducer(*conn, "put_text_blob", string_record({"w1", "abc", "t"})));
    EXPECT_FALSE(conn->pump_exit());
}

TEST_F(FaultTest, RefusedSubscriptionLeavesTheConnectionUp) {
    auto conn = open(options());
    ASSERT_TRUE(conn);
    service->fail_next_subscription("query set refused");
    std::string error;
    EXPECT_FALSE(subscribe(*conn, {"SELECT * FROM world_data"}, &error));
    EXPECT_EQ(error, "query set refused");
    EXPECT_TRUE(subscribe(*conn, {"SELECT * FROM world_data"}));
    EXPECT_FALSE(conn->pump_exit());
}

TEST_F(FaultTest, CloseByTheServiceEndsTheLoopCleanlyOrNot) {
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "close frame" : "dropped");
        heard.disconnects.clear();
        auto conn = open(options());
        ASSERT_TRUE(conn);
        service->drop_reply("world_data_set");
        auto waiting = std::make_shared<std::promise<vorn::Result<ReducerResult>>>();
        conn->call_reducer("world_data_set", string_record({"w1", "default", "k", "v"}),
                           [waiting](auto r) { waiting->set_value(std::move(r)); });
        ASSERT_TRUE(service->wait_for_calls("world_data_set", clean ? 1 : 2, wait_limit));
        service->close_connections(clean);
        expect_ended(*conn, clean, clean ? "closed normally" : "connection was lost");
        auto future = waiting->get_future();
        auto result = await(future, "the failed call");
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("connection ended before the reply"), std::string::npos)
            << result.error();
    }
}

TEST_F(FaultTest, ServiceThatNeverAnswersTheUpgradeTimesOut) {
    // A listener whose connections the kernel accepts and nobody ever reads.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    struct Case {
        const char* scheme;
        bool exchange;
        const char* error;
    };
    const Case cases[] = {
        {"ws", false, "WebSocket upgrade timed out"},
        {"ws", true, "token exchange timed out"},
        {"wss", false, "TLS handshake with 127.0.0.1 timed out"},
        {"https", true, "TLS handshake with 127.0.0.1 timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.exchange ? " token exchange" : " upgrade"));
        auto o = options(std::string("token"));
        o.exchange_token = c.exchange;
        o.uri = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        o.connect_timeout = 200ms;
        auto conn = Connection::connect(std::move(o));
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().find(c.error), std::string::npos) << conn.error();
    }
    ::close(listener);
}

}  // namespace
}  // namespace dbclient::test
