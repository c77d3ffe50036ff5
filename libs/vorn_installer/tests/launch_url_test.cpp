#include "vorn_installer/launch_url.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include <map>
#include <thread>

namespace vorn::installer {
namespace {

using Args = std::vector<std::string>;

EnvLookup no_env() {
    return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

Redeemer must_not_redeem() {
    return [](const std::string&, const std::string&) -> RedeemResult {
        ADD_FAILURE() << "no request expected";
        return RedeemError{};
    };
}

TEST(LaunchUrl, ParseErrors) {
    struct Case {
        const char* url;
        const char* error;
    } cases[] = {
        {"http://x", "not a vorn:// URL: http://x"},
        {"vorn://open?world=a", "expected vorn://launch?\u2026, got vorn://open"},
        {"vorn://launch?mode=ref", "missing required query parameter: world"},
        {"vorn://launch?world=", "invalid value for world: "},
        {"vorn://launch?world=a&mode=Editor", "invalid value for mode: Editor"},
        {"vorn://launch?world=ab%2", "malformed URL: truncated percent escape near byte 2 in ab%2"},
        {"vorn://launch?world=%zz", "malformed URL: non-hex digit after % in %zz"},
    };
    for (const Case& c : cases) {
        auto url = parse_launch_url(c.url);
        ASSERT_FALSE(url.ok()) << c.url;
        EXPECT_EQ(url.error(), c.error);
    }
    EXPECT_EQ(percent_decode("%ff").error().rfind("malformed URL: non-UTF-8 after decoding: ", 0),
              0u);
}

TEST(LaunchUrl, ParsesForms) {
    auto url =
        parse_launch_url("vorn:launch/?world=a%2Fb+c&world=z&mode=editor&commit=&issuer=http://i");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url.value().world, "z");
    EXPECT_EQ(url.value().mode, LaunchMode::Editor);
    EXPECT_FALSE(url.value().commit.has_value());
    EXPECT_EQ(url.value().issuer, "http://i");
    EXPECT_EQ(parse_launch_url("vorn://launch?world=a%2Fb+c").value().world, "a/b+c");
}

TEST(LaunchPlan, WithoutALinkNothingChanges) {
    EXPECT_FALSE(plan_launch({"vorn-native"}, no_env(), must_not_redeem()).args);
    EXPECT_FALSE(plan_launch({"vorn-native", "--offline"}, no_env(), must_not_redeem()).args);
}

TEST(LaunchPlan, EditorModeWithoutHandoff) {
    auto plan = plan_launch(
        {"vorn-native", "--headless", "vorn://launch?world=w&mode=editor&commit=c1", "vorn:again"},
        no_env(), must_not_redeem());
    ASSERT_TRUE(plan.args);
    EXPECT_EQ(*plan.args, (Args{"vorn-native", "--headless", "vorn:again", "--world-guid", "w",
                                "--profile", "editor"}));
    EXPECT_EQ(plan.env, (std::vector<std::pair<std::string, std::string>>{
                            {"VORN_LAUNCH_MODE", "editor"}, {"VORN_LAUNCH_COMMIT", "c1"}}));
    plan = plan_launch({"vorn-native", "--profile=runtime", "vorn://launch?world=w&mode=editor"},
                       no_env(), must_not_redeem());
    EXPECT_EQ(*plan.args, (Args{"vorn-native", "--profile=runtime", "--world-guid", "w"}));
    EXPECT_EQ(plan.env.size(), 1u);
}

TEST(LaunchPlan, RedemptionOutcomes) {
    std::string seen_issuer;
    auto answer = [&](RedeemResult result) {
        return [&seen_issuer, result](const std::string& issuer, const std::string&) {
            seen_issuer = issuer;
            return result;
        };
    };
    const Args argv = {"vorn-native", "vorn://launch?world=w&handoff=t&issuer=http://i//"};
    auto plan = plan_launch(argv, no_env(), answer(RedeemResponse{"sess", "u1", {}}));
    EXPECT_EQ(seen_issuer, "http://i");
    EXPECT_EQ(plan.message, "vorn: redeemed launch token for user=u1 (0 scopes)\n");
    EXPECT_EQ(*plan.args, (Args{"vorn-native", "--world-guid", "w", "--user-token", "sess",
                                "--profile", "runtime"}));

    plan = plan_launch(argv, no_env(),
                       answer(RedeemError{RedeemError::Kind::Rejected, "http://i", 410, ""}));
    EXPECT_EQ(plan.exit_status, 2);
    EXPECT_EQ(plan.message,
              "vorn: launch token rejected by http://i (HTTP 410). The token was already used or "
              "has expired. "
              "Refresh the world page and try \"Open in desktop engine\" again.\n");

    plan = plan_launch(argv, no_env(),
                       answer(RedeemError{RedeemError::Kind::Unexpected, "http://i", 500, "boom"}));
    EXPECT_EQ(plan.exit_status, 3);
    EXPECT_EQ(
        plan.message,
        "vorn: launch token redemption failed: launch token issuer http://i returned an unexpected "
        "response: HTTP 500: boom\n");

    plan = plan_launch({"vorn-native", "vorn://launch?world=w&handoff=t"}, no_env(),
                       must_not_redeem());
    EXPECT_EQ(plan.exit_status, 3);
    EXPECT_EQ(plan.message,
              "vorn: launch token redemption failed: issuer URL is empty \u2014 pass an `issuer` "
              "query param in "
              "the launch URL or configure a default issuer\n");

    plan =
        plan_launch({"vorn-native", "vorn://launch?world=w&mode=x"}, no_env(), must_not_redeem());
    EXPECT_EQ(plan.exit_status, 2);
    EXPECT_EQ(plan.message, "vorn: malformed launch URL: invalid value for mode: x\n");
}

TEST(LaunchPlan, IssuerFallsBackToTheEnvironment) {
    std::string seen;
    auto env = [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "PONDRAKE_ISSUER") return std::string("http://env/");
        return std::nullopt;
    };
    plan_launch({"vorn-native", "vorn://launch?world=w&handoff=t"}, env,
                [&](const std::string& issuer, const std::string&) -> RedeemResult {
                    seen = issuer;
                    return RedeemResponse{"s", "u", {"a", "b"}};
                });
    EXPECT_EQ(seen, "http://env");
}

TEST(RedeemResponse, Decoding) {
    EXPECT_TRUE(
        decode_redeem_response(R"({"session_token":"s","user_id":"u","scopes":null,"x":1})").ok());
    EXPECT_EQ(decode_redeem_response(R"({"session_token":"s","user_id":"u","scopes":["a"]})")
                  .value()
                  .scopes.size(),
              1u);
    for (const char* bad : {R"({"session_token":"s"})", R"({"session_token":"s","user_id":3})",
                            R"({"session_token":"s","user_id":"u","user_id":"v"})", "not json",
                            R"({"session_token":"s","user_id":"u","scopes":"a"})"})
        EXPECT_FALSE(decode_redeem_response(bad).ok()) << bad;
}

// One canned HTTP answer on a loopback port; records the request it got.
class CannedServer {
  public:
    explicit CannedServer(std::string response)
        : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
        thread_ = std::thread([this, response] {
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket);
            boost::asio::streambuf buffer;
            boost::system::error_code error;
            boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
            std::string head(boost::asio::buffers_begin(buffer.data()),
                             boost::asio::buffers_end(buffer.data()));
            request_ = head;
            boost::asio::write(socket, boost::asio::buffer(response), error);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        });
    }
    ~CannedServer() {
        if (thread_.joinable()) thread_.join();
    }
    // The request as received, once the exchange is over.
    std::string wait_request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }
    std::string issuer() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::string request_;
};

std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(RedeemLaunchToken, OverHttp) {
    struct Case {
        int status;
        std::string body;
        RedeemError::Kind kind;
        bool ok;
    } cases[] = {
        {200, R"({"session_token":"s","user_id":"u"})", RedeemError::Kind::Network, true},
        {404, "", RedeemError::Kind::Rejected, false},
        {410, "", RedeemError::Kind::Rejected, false},
        {500, "down", RedeemError::Kind::Unexpected, false},
        {200, R"({"session_token":"s"})", RedeemError::Kind::MalformedJson, false},
    };
    for (const Case& c : cases) {
        RedeemResult result;
        {
            CannedServer server(http_answer(c.status, c.body));
            result = redeem_launch_token(server.issuer(), "tok");
        }
        if (c.ok) {
            ASSERT_TRUE(std::holds_alternative<RedeemResponse>(result)) << c.status;
            EXPECT_EQ(std::get<RedeemResponse>(result).session_token, "s");
        } else {
            ASSERT_TRUE(std::holds_alternative<RedeemError>(result)) << c.status;
            EXPECT_EQ(std::get<RedeemError>(result).kind, c.kind) << c.status;
            EXPECT_EQ(std::get<RedeemError>(result).status, c.status);
        }
    }
    auto unreachable = redeem_launch_token("http://127.0.0.1:1", "tok");
    ASSERT_TRUE(std::holds_alternative<RedeemError>(unreachable));
    EXPECT_EQ(std::get<RedeemError>(unreachable).kind, RedeemError::Kind::Network);
}

TEST(RedeemLaunchToken, SendsTheTokenAsJson) {
    CannedServer server(http_answer(200, R"({"session_token":"s","user_id":"u"})"));
    redeem_launch_token(server.issuer() + "", "tok");
    std::string request = server.wait_request();
    EXPECT_EQ(request.rfind("POST /v1/auth/redeem-launch-token HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace vorn::installer
