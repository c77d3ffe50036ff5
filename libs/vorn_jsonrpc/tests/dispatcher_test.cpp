/*
 * Pins the text of the envelopes, the refusals of the strict reader, what the lenient one accepts
 * and the choice of handler. Replies are mostly compared as whole strings, so member order and
 * spacing count too. The table cases carry a name or body that is printed when a check fails.
 */
#include "vorn_jsonrpc/dispatcher.hpp"

#include <gtest/gtest.h>

namespace vorn::jsonrpc {
namespace {

// The byte 0xFF is not valid UTF-8 and must come out as EF BF BD, the encoding of U+FFFD, with the
// rest of the envelope intact. Number, string and null ids are written back as given.
TEST(JsonRpcEnvelope, MembersInFieldOrderAndInvalidTextReplaced) {
    struct Case {
        const char* name;
        std::optional<std::string> actual;
        // An empty optional means that envelope must give no text at all.
        std::optional<std::string> expected;
    } cases[] = {
        {"success", success(7, Json{{"tools", Json::array()}}),
         R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})"},
        {"null id", success(nullptr, 1), R"({"jsonrpc":"2.0","id":null,"result":1})"},
        {"error", failure("a", kInvalidParams, "bad"),
         R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"bad"}})"},
        {"invalid UTF-8 is replaced", failure(1, 1, "\xff"),
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1,\"message\":\"\xEF\xBF\xBD\"}}"},
        {"no answer", envelope(1, Reply{}), std::nullopt},
        {"error reply", envelope(2.5, Error{kMethodNotFound, "x"}),
         R"({"jsonrpc":"2.0","id":2.5,"error":{"code":-32601,"message":"x"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The envelope as a JSON value: its members in field order, absent optionals left out, a
// negative code an integer; the fallback is fixed.
TEST(JsonRpcEnvelope, TheValuesHoldTheirMembersInFieldOrder) {
    // Joins the member names with commas, so that one comparison covers both presence and order.
    auto keys = [](const OrderedJson& value) {
        std::string out;
        for (const auto& [key, _] : value.items())
            out += (out.empty() ? "" : ",") + key;
        return out;
    };
    const OrderedJson ok = jsonrpc_success(Json{{"b", 1}, {"a", 2}}, 7);
    EXPECT_EQ(keys(ok), "jsonrpc,id,result");
    EXPECT_EQ(ok["id"], 7);

    // The id is left at its default to show that it is written as null rather than left out.
    JsonRpcResponse error_response;
    error_response.error = JsonRpcError{-32602, "bad", std::nullopt};
    const OrderedJson error = to_json_value(error_response);
    EXPECT_EQ(keys(error), "jsonrpc,id,error");
    EXPECT_TRUE(error["id"].is_null()) << "a request without an id is answered with id null";
    EXPECT_EQ(keys(error["error"]), "code,message");
    EXPECT_TRUE(error["error"]["code"].is_number_integer());
    EXPECT_EQ(error.dump(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"bad"}})");
    // Only data changes from the checks above, so the extra member must come from it.
    error_response.error->data = Json::array({1});
    EXPECT_EQ(keys(to_json_value(error_response)["error"]), "code,message,data");

    EXPECT_EQ(jsonrpc_serialization_failure().dump(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Serialization failed"}})");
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
        // ASSERT leaves the test before std::get could throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.body;
        // An empty expected text asks only for a refusal, as the wording for trailing characters
        // comes from the JSON library.
        if (*c.error) {
            EXPECT_EQ(std::get<std::string>(read), c.error) << c.body;
        }
    }
    // The brackets are never closed, yet the depth message wins because the callback throws while
    // they are still being read: inside the outer object the 129th bracket is reported at depth
    // 129, above the limit of 128.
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
    // The optional must be filled and hold a JSON null; the strict reader leaves it empty for such
    // a body.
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
    // echo moves the params out of the caller's request, so it needs them to be present and leaves
    // them moved from. The id is untouched and can still be used for the envelope.
    methods.on("echo", [](Request& request) -> Reply { return std::move(*request.params); })
        .on("quiet", [](Request&) -> Reply { return {}; });
    Request echo{1, "echo", Json{{"k", 2}}};
    EXPECT_EQ(envelope(*echo.id, methods.dispatch(echo)),
              R"({"jsonrpc":"2.0","id":1,"result":{"k":2}})");
    Request quiet{1, "quiet", std::nullopt};
    EXPECT_EQ(envelope(1, methods.dispatch(quiet)), std::nullopt);
    // The capital E makes this a different name, so the unknown handler must run and quote it as
    // sent.
    Request other{1, "Echo", std::nullopt};
    EXPECT_EQ(
        envelope(1, methods.dispatch(other)),
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Echo"}})");
}

}  // namespace
}  // namespace vorn::jsonrpc
