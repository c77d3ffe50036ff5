#include "vorn_jsonrpc/dispatcher.hpp"

#include <gtest/gtest.h>

namespace vorn::jsonrpc {
namespace {

TEST(JsonRpcEnvelope, MembersInKeyOrderAndInvalidTextReplaced) {
    struct Case {
        const char* name;
        std::optional<std::string> actual;
        std::optional<std::string> expected;
    } cases[] = {
        {"success", success(7, Json{{"tools", Json::array()}}),
         R"({"id":7,"jsonrpc":"2.0","result":{"tools":[]}})"},
        {"null id", success(nullptr, 1), R"({"id":null,"jsonrpc":"2.0","result":1})"},
        {"error", failure("a", kInvalidParams, "bad"),
         R"({"error":{"code":-32602,"message":"bad"},"id":"a","jsonrpc":"2.0"})"},
        {"invalid UTF-8 is replaced", failure(1, 1, "\xff"),
         "{\"error\":{\"code\":1,\"message\":\"\xEF\xBF\xBD\"},\"id\":1,\"jsonrpc\":\"2.0\"}"},
        {"no answer", envelope(1, Reply{}), std::nullopt},
        {"error reply", envelope(2.5, Error{kMethodNotFound, "x"}),
         R"({"error":{"code":-32601,"message":"x"},"id":2.5,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(JsonRpcRead, StrictReadingRefusesWhatCannotBeOneRequest) {
    struct Case {
        const char* body;
        const char* error;  // nullptr: readable
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":1}})", nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", "batch requests are not supported"},
        {R"({"id":1,"method":"m","id":2})", "duplicate member 'id'"},
        {R"({"id":1})", "missing field 'method'"},
        {R"({"method":3})", "'method' must be a string"},
        {R"({"jsonrpc":2,"method":"m"})", "'jsonrpc' must be a string"},
        {R"("text")", "expected a request object"},
        {R"({"method":"m"} x)", ""},
    };
    for (const Case& c : cases) {
        auto read = read_request(c.body);
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<Request>(read)) << c.body;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.body;
        if (*c.error) {
            EXPECT_EQ(std::get<std::string>(read), c.error) << c.body;
        }
    }
    std::string deep(200, '[');
    auto read = read_request(R"({"method":"m","params":)" + deep);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "nesting deeper than 128 levels");
    // A null id is a notification's.
    auto null_id = read_request(R"({"id":null,"method":"m"})");
    EXPECT_FALSE(std::get<Request>(null_id).id);
}

TEST(JsonRpcRead, LenientReadingKeepsANullIdAndDefaultsParams) {
    auto request = read_request_leniently(R"({"id":null,"method":"m"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, Json(nullptr));
    EXPECT_EQ(request->params, Json::object());
    EXPECT_FALSE(read_request_leniently(R"({"id":1})"));
    EXPECT_FALSE(read_request_leniently("[1]"));
    EXPECT_FALSE(read_request_leniently("{broken"));
    EXPECT_FALSE(read_request_leniently(R"({"id":1,"method":"m"})")->id->is_null());
}

TEST(JsonRpcDispatcher, RunsTheMethodsHandlerOrTheUnknownOne) {
    Dispatcher methods([](Request& request) -> Reply {
        return Error{kMethodNotFound, "Method not found: " + request.method};
    });
    methods.on("echo", [](Request& request) -> Reply { return std::move(*request.params); })
        .on("quiet", [](Request&) -> Reply { return {}; });
    Request echo{1, "echo", Json{{"k", 2}}};
    EXPECT_EQ(envelope(*echo.id, methods.dispatch(echo)),
              R"({"id":1,"jsonrpc":"2.0","result":{"k":2}})");
    Request quiet{1, "quiet", std::nullopt};
    EXPECT_EQ(envelope(1, methods.dispatch(quiet)), std::nullopt);
    Request other{1, "Echo", std::nullopt};
    EXPECT_EQ(
        envelope(1, methods.dispatch(other)),
        R"({"error":{"code":-32601,"message":"Method not found: Echo"},"id":1,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace vorn::jsonrpc
