/*
 * Checks how tool-call events are parsed, stored and reported. Event text becomes either a start
 * or an end, and malformed bodies must give a telling error. Recorded events go into one shared
 * call log, where an end completes the start with the same call id, and finished calls can also be
 * read back from the log ring. Since that state outlives a test, the log is cleared before entries
 * are counted.
 */
#include <vorn_log/ring.hpp>
#include <vorn_mcp/mcp_log.hpp>

#include <gtest/gtest.h>

namespace vorn::mcp {
namespace {

TEST(McpLog, EventsDecode) {
    auto start = parse_mcp_log_event(
        R"({"call_id":3,"timestamp_ms":10,"tool_name":"execute","arguments_json":"{}","kind":"start"})");
    ASSERT_TRUE(start) << start.error();
    const auto& s = std::get<McpLogStart>(*start);
    EXPECT_EQ(s.call_id, 3u);
    EXPECT_FALSE(s.instance);
    EXPECT_FALSE(s.comment);
    // The array form has no field names, so position decides: kind, call id 12, timestamp 5000,
    // duration 40, error flag, summary.
    auto array = parse_mcp_log_event(R"(["end", 12, 5000, 40, false, "ok"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(std::get<McpLogEnd>(*array).duration_ms, 40u);

    struct Case {
        const char* body;
        const char* error;
    };
    for (const Case& c : {
             Case{R"({"call_id":1})", "missing field `kind`"},
             Case{R"({"kind":"Start"})", "unknown variant `Start`"},
             Case{R"({"kind":7})", "expected a string"},
             Case{R"({"kind":"start","call_id":1,"timestamp_ms":1,"tool_name":"t"})",
                  "missing field `arguments_json`"},
             Case{R"({"kind":"start","call_id":1,"call_id":2})", "duplicate field `call_id`"},
             Case{R"({"kind":"end","call_id":1,"timestamp_ms":1,"duration_ms":1,"is_error":1,)"
                  R"("result_summary":"x"})",
                  "expected a boolean"},
             Case{R"({"kind":"end","call_id":1,"timestamp_ms":1,"duration_ms":-5,"is_error":true,)"
                  R"("result_summary":"x"})",
                  "expected an unsigned integer"},
             Case{R"(["end", 12, 5000])", "invalid length"},
             Case{"42", "internally tagged enum McpLogEvent"},
             Case{R"({"kind":"end"} x)", "parse"},
         }) {
        auto event = parse_mcp_log_event(c.body);
        ASSERT_FALSE(event) << c.body;
        // Only a fragment has to match, so the parser may add position or context around it.
        EXPECT_NE(event.error().find(c.error), std::string::npos)
            << c.body << ": " << event.error();
    }
}

TEST(McpLog, CallsPairAndCredentialsAreRedacted) {
    clear_mcp_call_log();
    record_mcp_log_event(McpLogStart{
        7, 100, "execute", std::nullopt, std::string("spawn a crate"),
        R"({"code":"return 1","__actor":"Bearer eyJ.secret.sig","nested":{"Authorization":"t"},)"
        R"("list":["bearer abc","plain"]})"});
    record_mcp_log_event(McpLogEnd{7, 150, 50, false, "ok"});
    // No start was recorded for call 9, so its end makes an entry of its own with a placeholder
    // name.
    record_mcp_log_event(McpLogEnd{9, 160, 5, true, "boom"});
    auto log = mcp_call_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].state, McpCallState::Succeeded);
    EXPECT_EQ(log[0].duration_ms, 50u);
    EXPECT_EQ(log[0].arguments.find("secret"), std::string::npos) << log[0].arguments;
    // Keys come back sorted, not in input order. Values under `__actor` and `Authorization` are
    // replaced whole, even the harmless "t", while a bearer token under another key loses only
    // what follows the scheme, matched in any case.
    EXPECT_EQ(log[0].arguments,
              R"({"__actor":"[redacted]","code":"return 1","list":["Bearer [redacted]","plain"],)"
              R"("nested":{"Authorization":"[redacted]"}})");
    EXPECT_EQ(log[1].tool_name, "<unknown:9>");
    EXPECT_EQ(log[1].state, McpCallState::Failed);

    log::LogQuery query;
    query.include_mcp = true;
    query.type = "MCP";
    auto records = log::log_ring_query(query);
    ASSERT_TRUE(records);
    ASSERT_GE(records->size(), 2u);
    // Counted from the end, because the ring may already hold records from elsewhere.
    EXPECT_EQ(records->at(records->size() - 2).message, "\u2713 execute \u2014 spawn a crate");
    EXPECT_EQ(records->back().level, "WARN");

    // Text that does not parse has no keys to go by, so one bearer mark blanks all of it.
    EXPECT_EQ(redact_tool_arguments("not json with Bearer x"), "[redacted]");
    EXPECT_EQ(redact_tool_arguments("not json"), "not json");

    for (int i = 0; i < 510; ++i)
        record_mcp_log_event(McpLogStart{static_cast<std::uint64_t>(100 + i), 1, "t", std::nullopt,
                                         std::nullopt, "{}"});
    EXPECT_EQ(mcp_call_log().size(), kMcpLogCapacity);
    // Ids 100 to 609 follow the two earlier entries, 512 in all. With 110 in front, 500 remain:
    // those two and the ten oldest starts were dropped.
    EXPECT_EQ(mcp_call_log().front().call_id, 110u);
}

}  // namespace
}  // namespace vorn::mcp
