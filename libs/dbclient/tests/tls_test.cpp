// Our client over wss against the stand-in's TLS listener, whose authority is made per run.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "standin_fixture.hpp"
#include "tls.hpp"

namespace dbclient::test {
namespace {

// Turns on the service's TLS listener for every test here and keeps track of the PEM files
// written, since the client takes its authority as a file path.
class TlsTest : public StandinTest {
  protected:
    standin::ServiceOptions service_options() const override {
        standin::ServiceOptions o;
        o.tls = true;
        return o;
    }

    // Runs even when a fatal assertion has ended the test body early, so no files stay behind.
    void TearDown() override {
        for (const auto& path : written)
            std::filesystem::remove(path);
    }

    std::string write_pem(const std::string& name, const std::string& pem) {
        // The process id keeps test processes running side by side from overwriting each other's
        // files. Within one test, reusing a name replaces the earlier file.
        auto path = std::filesystem::temp_directory_path() /
                    ("dbclient-tls-" + std::to_string(::getpid()) + "-" + name + ".pem");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path) << pem;
        written.push_back(path);
        return path.string();
    }

    std::vector<std::filesystem::path> written;
};

TEST_F(TlsTest, ConnectsOverWssWhenTheAuthorityIsTrusted) {
    auto o = options();
    o.uri = service->tls_uri();
    o.ca_file = write_pem("ca", service->ca_pem());
    auto conn = connect(std::move(o));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM world_data"}));
    auto result = call_reducer(*conn, "world_data_set", string_record({"w1", "default", "k", "1"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<ReducerOk>(result->result));
    // Read straight after the reply, so the row must already be in the cache when the reducer's
    // callback runs.
    EXPECT_EQ(cached(*conn, "world_data"), 1u);
    conn->close();
    // The exit details below are dereferenced, so the loop has to have ended first.
    ASSERT_TRUE(conn->wait_for_exit(wait_limit));
    EXPECT_TRUE(conn->pump_exit()->clean) << conn->pump_exit()->reason;
}

// The exchange is a separate HTTPS request before the upgrade, with its own handshake.
TEST_F(TlsTest, TokenIsExchangedOverTlsAndKeepsItsIdentity) {
    const std::string token = service->issue_token();
    const std::string port = std::to_string(service->tls_port());
    const std::string ca_file = write_pem("ca", service->ca_pem());
    // Both schemes lead to the same TLS port and must behave alike.
    for (const std::string& uri : {"wss://127.0.0.1:" + port, "https://127.0.0.1:" + port}) {
        SCOPED_TRACE(uri);
        auto o = options(token);
        o.uri = uri;
        o.ca_file = ca_file;
        o.exchange_token = true;
        auto conn = connect(std::move(o));
        ASSERT_TRUE(conn);
        // The service derives the expected identity from the original token, so the exchange may
        // not change who the client is.
        EXPECT_EQ(conn->identity(), service->identity_of(token));
    }
}

// Over TLS a dropped connection must not pass for a normal close, nor a normal close for a loss.
TEST_F(TlsTest, CloseByTheServiceEndsTheLoopCleanlyOrNot) {
    const std::string ca_file = write_pem("ca", service->ca_pem());
    // One service serves both rounds; closing its connections does not stop it from accepting the
    // next.
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "close frame" : "dropped");
        auto o = options();
        o.uri = service->tls_uri();
        o.ca_file = ca_file;
        auto conn = connect(std::move(o));
        ASSERT_TRUE(conn);
        service->close_connections(clean);
        ASSERT_TRUE(conn->wait_for_exit(wait_limit));
        EXPECT_EQ(conn->pump_exit()->clean, clean) << conn->pump_exit()->reason;
        // The reason is checked along with the flag, so that the text a user reads agrees with it.
        EXPECT_NE(conn->pump_exit()->reason.find(clean ? "closed normally" : "connection was lost"),
                  std::string::npos)
            << conn->pump_exit()->reason;
    }
}

TEST_F(TlsTest, RefusesAnUnknownAuthorityAndAWrongName) {
    auto other = standin::make_test_certificates({"127.0.0.1"});
    ASSERT_TRUE(other) << other.error();
    const std::string port = std::to_string(service->tls_port());
    struct Case {
        const char* name;
        std::string uri;
        std::string ca_file;
        const char* error;
    };
    const Case cases[] = {
        {"system authorities only", service->tls_uri(), "", "unable to get local issuer"},
        {"another authority", service->tls_uri(), write_pem("other", other->ca_pem),
         "unable to get local issuer"},
        {"name not on the certificate", "wss://localhost:" + port,
         write_pem("ca", service->ca_pem()), "hostname mismatch"},
        {"missing authority file", service->tls_uri(), "/nonexistent/ca.pem", "cannot load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        o.uri = c.uri;
        o.ca_file = c.ca_file;
        // Calls the client directly, because the fixture's connect would record the expected
        // refusal as a test failure.
        auto conn = Connection::connect(std::move(o));
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().find(c.error), std::string::npos) << conn.error();
    }
    // None of the four attempts may leave a connection on the service.
    EXPECT_EQ(service->connection_count(), 0u);
}

}  // namespace
}  // namespace dbclient::test
