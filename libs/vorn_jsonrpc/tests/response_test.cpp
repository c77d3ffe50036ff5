/*
 * Checks the text builders against whole envelopes, both for fragments that parse and for input
 * that must end in the fixed failure text.
 */
#include "vorn_jsonrpc/response.hpp"

#include <gtest/gtest.h>

namespace vorn::jsonrpc {
namespace {

// In both fallback cases the id passed in is valid, yet the expected text has id null, since the
// fallback replaces the whole envelope.
TEST(JsonRpcResponse, Envelopes) {
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"success keeps member order and has no error", jsonrpc_success(R"({"tools":[]})", "7"),
         R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})"},
        {"missing id is null", jsonrpc_success("1", "null"),
         R"({"jsonrpc":"2.0","id":null,"result":1})"},
        {"error without data", jsonrpc_error(kInvalidParams, "bad", R"("a")"),
         R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"bad"}})"},
        {"error with data", jsonrpc_error(-1, "x", "1", std::string(R"({"k":2})")),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"x","data":{"k":2}}})"},
        {"unserialisable result falls back", jsonrpc_success("{broken", "7"),
         jsonrpc_serialization_failure()},
        {"invalid UTF-8 falls back", jsonrpc_error(1, "\xff\xfe", "1"),
         jsonrpc_serialization_failure()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    // The fallback cases above compare with this function's own result, so its text is pinned here
    // separately.
    EXPECT_EQ(
        jsonrpc_serialization_failure(),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Serialization failed"}})");
}

}  // namespace
}  // namespace vorn::jsonrpc
