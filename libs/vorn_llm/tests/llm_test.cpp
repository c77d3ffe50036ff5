// The chat-completions client: the request a conversation becomes, the reader of streamed
// answers, and whole exchanges with a scripted service on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "standin/scripted_server.hpp"
#include "vorn_llm/blocking.hpp"
#include "vorn_llm/client.hpp"

namespace vorn::llm {
namespace {

using namespace std::chrono_literals;
using http::standin::Reply;
using http::standin::ScriptedServer;
using Strings = std::vector<std::string>;

// Comparing the JSON texts makes failures readable and puts event_json under test along with the
// reader.
Strings as_json(const std::vector<AgentStreamEvent>& events) {
    Strings out;
    for (const auto& e : events)
        out.push_back(event_json(e));
    return out;
}

// The first line feed ends the data line; the second adds the blank line that closes a server-sent
// event, which the reader skips.
std::string data(const std::string& chunk) {
    return "data: " + chunk + "\n\n";
}
// The text is pasted into the JSON as it is, so it must hold nothing that needs escaping.
std::string content(const std::string& text) {
    return data(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})");
}
// The delta is empty, so the chunk yields only the closing events.
std::string finish(const std::string& reason) {
    return data(R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}]})");
}
// Takes the inside of the list: one fragment, or several separated by commas.
std::string tool(const std::string& fragments) {
    return data(R"({"choices":[{"delta":{"tool_calls":[)" + fragments + "]}}]}");
}

// The expected texts list their keys in ascending order, as event_json writes them, so "text"
// stands before "type".
const std::string kDeltaHel = R"({"text":"Hel","type":"text-delta"})";
const std::string kDeltaLo = R"({"text":"lo","type":"text-delta"})";
const std::string kNoReason = R"({"stop_reason":null,"type":"message-delta"})";
const std::string kDoneHello = R"({"text":"Hello","type":"done"})";
const std::string kBlockEnd = R"({"type":"content-block-end"})";

TEST(ChatStreamReader, AnswersBecomeEventsInOrder) {
    struct Case {
        const char* what;
        Strings pieces;  // the body's pieces; the body then ends
        Strings events;
    };
    const std::string start_a = R"({"id":"c1","name":"look","type":"tool-use-start"})";
    // Built through the JSON library, because the fragments contain quotes that must be escaped in
    // the expected text.
    auto args = [](const char* json) {
        return nlohmann::json{{"partial_json", json}, {"type", "input-json-delta"}}.dump();
    };
    // The cases cover the stream's endings, lines cut or ended in other ways, lines without use,
    // and tool calls. Where the last "data: [DONE]" has no line feed it never becomes a line, and
    // finish() supplies the same closing events. In the spoiled chunk the first fragment is well
    // formed, yet it too is dropped; the following three chunks fail on the indexes 0.5, -1 and
    // 500, the last against the default limit of 128.
    for (const Case& c : std::vector<Case>{
             {"done line",
              {content("Hel"), content("lo"), "data: [DONE]\n"},
              {kDeltaHel, kDeltaLo, kNoReason, kDoneHello}},
             {"finish reason ends it",
              {content("Hel"), content("lo"), finish("stop"), "data: [DONE]\n", content("x")},
              {kDeltaHel, kDeltaLo, kBlockEnd, R"({"stop_reason":"stop","type":"message-delta"})",
               kDoneHello}},
             {"a line cut across pieces, CR LF, no space after the colon",
              {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"Hel\"}}]}\r\n",
               "data:[DONE]\r\n"},
              {kDeltaHel, kNoReason, R"({"text":"Hel","type":"done"})"}},
             {"done with a space and a carriage return",
              {"data: [DONE]\r\n"},
              {kNoReason, R"({"text":"","type":"done"})"}},
             {"the body ends without done",
              {content("Hel"), content("lo"), "data: [DONE]"},
              {kDeltaHel, kDeltaLo, kNoReason, kDoneHello}},
             {"other lines are ignored",
              {"event: x\nid: 4\n: note\ndata: not json\ndata: {\"other\":1}\n",
               "data: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":{\"content\":5}}]}\n",
               content("")},
              {R"({"text":"","type":"text-delta"})", kNoReason, R"({"text":"","type":"done"})"}},
             {"a tool call assembled from three fragments",
              {tool(R"({"index":0,"id":"c1","function":{"name":"look","arguments":""}})"),
               tool(R"({"index":0,"function":{"arguments":"{\"a\":"}})"),
               tool(R"({"index":0,"function":{"arguments":"1}"}})"), finish("tool_calls")},
              {start_a, args("{\"a\":"), args("1}"), kBlockEnd,
               R"({"stop_reason":"tool_calls","type":"message-delta"})",
               R"({"text":"","type":"done"})"}},
             {"the name after the arguments",
              {tool(R"({"index":0,"id":"c1","function":{"arguments":"{}"}})"),
               tool(R"({"index":0,"function":{"name":"look"}})")},
              {args("{}"), start_a, kNoReason, R"({"text":"","type":"done"})"}},
             {"an index 1 first leaves an empty call at 0, announced never",
              {tool(R"({"index":1,"id":"c1","function":{"name":"look"}})")},
              {start_a, kNoReason, R"({"text":"","type":"done"})"}},
             {"one fragment without an index spoils its chunk",
              {tool(R"({"index":0,"id":"c1","function":{"name":"look"}},{"id":"c2"})"),
               tool(R"({"index":0.5,"id":"c1","function":{"name":"look"}})"),
               tool(R"({"index":-1,"id":"c1","function":{"name":"look"}})"),
               tool(R"({"index":500,"id":"c1","function":{"name":"look"}})")},
              {kNoReason, R"({"text":"","type":"done"})"}},
             {"an id and name completed at the end are announced then",
              {tool(R"({"index":0,"id":"c1"})"),
               tool(R"({"index":0.0,"function":{"name":"look"}})"), "data: [DONE]\n"},
              {start_a, kNoReason, R"({"text":"","type":"done"})"}},
         }) {
        // Each case gets a fresh reader, since one that has ended produces nothing more.
        ChatStreamReader reader;
        std::vector<AgentStreamEvent> events;
        for (const auto& piece : c.pieces)
            reader.feed(piece, events);
        // Called for every case, also after "[DONE]" or a finish reason, where it must add no
        // second ending.
        reader.finish(events);
        EXPECT_EQ(as_json(events), c.events) << c.what;
    }

    // a reading failure, and a line without end, each end the stream with one error
    ClientLimits small;
    // The line made by content("Hel") is 47 bytes long and passes under this limit.
    small.max_line = 64;
    ChatStreamReader reader(small);
    std::vector<AgentStreamEvent> events;
    reader.feed(content("Hel"), events);
    // A hundred bytes without a line feed exceed the limit of 64 before any line is complete. The
    // error arises inside feed, and the finish that follows must not add a Done.
    reader.feed(std::string(100, 'x'), events);
    reader.finish(events);
    EXPECT_EQ(
        as_json(events),
        (Strings{
            kDeltaHel,
            R"({"message":"Stream error: a line passed the limit of 64 bytes","type":"error"})"}));
    ChatStreamReader broken;
    events.clear();
    // Reports the failure directly, as the reader thread does when the body's next piece is an
    // error.
    broken.fail("connection reset", events);
    broken.finish(events);
    EXPECT_EQ(as_json(events),
              (Strings{R"({"message":"Stream error: connection reset","type":"error"})"}));
}

// No OPENAI_* variable set while the test runs, nor after it.
struct EnvGuard {
    // The environment belongs to the whole process, so a variable left by one test would change
    // the settings resolved in another. Earlier values are removed, not restored.
    static void clear() {
        for (const char* name : {"OPENAI_MODEL", "OPENAI_BASE_URL", "OPENAI_API_KEY"})
            ::unsetenv(name);
    }
    EnvGuard() { clear(); }
    // Runs as well when an ASSERT leaves the test early, so variables set halfway do not remain.
    ~EnvGuard() { clear(); }
};

TEST(ChatRequest, TheConversationIsCheckedInOrderAndSentAsTheServiceExpects) {
    EnvGuard env;
    // All three settings are given, so in the table neither the environment nor a default plays a
    // part.
    LlmProviderConfig config{"m", "http://h", "k"};
    struct Case {
        const char* messages;
        const char* tools;  // nullptr: none
        // The whole body for a good request, or the beginning of the error text for a bad one.
        const char* body_or_error;
    };
    // One row pairs a bad role with unreadable tools and expects the role's error, which fixes
    // that messages are checked first. The role 5 is no string and counts as missing. Other rows
    // show content left out when it is a list or null, the first system text moved to the front
    // and trimmed, and 5 sent as 5.0. The last row takes tools in wrapped and flat form, with
    // "input_schema" standing in for absent "parameters" and null parameters becoming an empty
    // object.
    for (
        const Case& c : std::vector<Case>{
            {"[]", nullptr, R"({"messages":[],"model":"m","stream":true})"},
            {"{}", nullptr, "messages_json must be a JSON array"},
            {"[", nullptr, "messages_json parse error: "},
            {R"([{"role":5}])", "{", "message entry missing 'role'"},
            {R"([{"role":"user","content":["part"]},{"role":"tool","content":null,"tool_call_id":"t"}])",
             nullptr,
             R"({"messages":[{"role":"user"},{"role":"tool","tool_call_id":"t"}],"model":"m","stream":true})"},
            {R"([{"role":"system","content":"A"},{"role":"user","content":"hi"},{"role":"system","content":"B"}])",
             nullptr,
             R"({"messages":[{"content":"A","role":"system"},{"content":"hi","role":"user"}],"model":"m","stream":true})"},
            {R"([{"role":"user","content":"hi"},{"role":"system","content":"  A  "}])", nullptr,
             R"({"messages":[{"content":"A","role":"system"},{"content":"hi","role":"user"}],"model":"m","stream":true})"},
            {R"([{"role":"system","content":"   "}])", nullptr,
             R"({"messages":[],"model":"m","stream":true})"},
            {R"([{"role":"assistant","tool_calls":[{"n":5}]}])", nullptr,
             R"({"messages":[{"role":"assistant","tool_calls":[{"n":5.0}]}],"model":"m","stream":true})"},
            {"[]", "  ", R"({"messages":[],"model":"m","stream":true})"},
            {"[]", "[]", R"({"messages":[],"model":"m","stream":true})"},
            {"[]", R"([{"name":"  "}])", R"({"messages":[],"model":"m","stream":true})"},
            {"[]", "{", "tools_json parse error: "},
            {"[]", "{}", "tools_json must be a JSON array"},
            {"[]", R"([{"description":"x"}])", "tool entry missing 'name'"},
            {"[]",
             R"([{"type":"function","function":{"name":"a"}},{"name":"b","input_schema":{"type":"object"}},)"
             R"({"function":null,"name":"c","parameters":{"max":5}},{"name":"d","parameters":null,"input_schema":{}}])",
             R"({"messages":[],"model":"m","stream":true,"tools":[)"
             R"({"function":{"description":"","name":"a","parameters":{}},"type":"function"},)"
             R"({"function":{"description":"","name":"b","parameters":{"type":"object"}},"type":"function"},)"
             R"({"function":{"description":"","name":"c","parameters":{"max":5.0}},"type":"function"},)"
             R"({"function":{"description":"","name":"d","parameters":{}},"type":"function"}]})"},
        }) {
        auto tools = c.tools ? std::optional<std::string>(c.tools) : std::nullopt;
        auto request = build_chat_request(config, c.messages, tools);
        // Body and error share one string, so a wrong outcome of either sort shows up in the
        // failure message.
        const std::string got = request ? request->body : request.error();
        // Only the prefix is compared, because the rest of a parse error is the JSON library's
        // wording. For a body this is still exact: nothing but white space could follow a complete
        // JSON object.
        EXPECT_TRUE(got.starts_with(c.body_or_error)) << c.messages << " / " << got;
    }

    // settings: command line, else environment, else default; blank counts as none
    auto request = build_chat_request({std::nullopt, " http://h:9/v1/ ", "k"}, "[]", {});
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->url, "http://h:9/v1/chat/completions");
    // The model was not given and the guard has cleared the variable, which leaves the default.
    EXPECT_EQ(nlohmann::json::parse(request->body)["model"], "qwen");
    // Five spellings of one address, with and without slashes, "/v1" and outer blanks, must come
    // to the same base.
    for (const char* base :
         {"http://h", "http://h/", "http://h/v1", "http://h/v1/", "  http://h  "})
        EXPECT_EQ(normalise_base_url(base), "http://h") << base;
    // Only one "/v1" is cut, so a service whose own path ends in "/v1" can be named by writing it
    // twice.
    EXPECT_EQ(normalise_base_url("http://h/v1/v1"), "http://h/v1");
    ::setenv("OPENAI_MODEL", "from-env", 1);
    ::setenv("OPENAI_BASE_URL", "http://env:1", 1);
    // With no options at all, the model and the address come from the variables just set.
    EXPECT_EQ(resolve_settings({}).model, "from-env");
    EXPECT_EQ(resolve_settings({}).base_url, "http://env:1");
    EXPECT_EQ(resolve_settings({" "}).model, "qwen")
        << "a blank option does not reach the environment";
    ::setenv("OPENAI_MODEL", "  ", 1);
    // A blank variable is read but then rejected, so the default applies here as well.
    EXPECT_EQ(resolve_settings({}).model, "qwen");
    EXPECT_EQ(resolve_settings({}).api_key, "");
    // Blanking the model's variable leaves the address alone, as each setting is resolved by
    // itself.
    EXPECT_EQ(resolve_settings({}).base_url, "http://env:1");
    ::unsetenv("OPENAI_BASE_URL");
    EXPECT_EQ(resolve_settings({}).base_url, kDefaultBaseUrl);
    // Neither an option nor the environment gives a key, and its fallback is empty, so building
    // the request fails.
    auto keyless = build_chat_request({"m"}, "[]", {});
    ASSERT_FALSE(keyless);
    EXPECT_EQ(keyless.error(), "LLM api_key is empty \u2014 set --llm-api-key or $OPENAI_API_KEY");
    // The key is present, so the model alone decides here.
    auto modelless = build_chat_request({"  ", {}, "k"}, "[]", {});
    ASSERT_TRUE(modelless) << "a blank model falls back to the default";
    EXPECT_EQ(build_chat_request({}, "{}", {}).error(), "messages_json must be a JSON array")
        << "the conversation is checked before the key";
}

// Takes events until next() returns none, which happens once the reader thread has finished and
// the queue is empty.
std::vector<AgentStreamEvent> drain(EventStream& stream) {
    std::vector<AgentStreamEvent> events;
    while (auto e = stream.next())
        events.push_back(std::move(*e));
    return events;
}

// Replies are pushed before the calls that use them. One provider serves several exchanges, which
// shows that a failed call leaves nothing behind that disturbs the next.
TEST(NativeLlmProvider, StreamsFromAServiceAndReportsItsFailures) {
    EnvGuard env;
    auto started = ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    // The address ends in "/v1/" on purpose; the request target checked below must still contain
    // "/v1" once.
    auto config = std::make_shared<LlmProviderConfig>(
        LlmProviderConfig{"tiny", server.url() + "/v1/", "secret"});
    ClientLimits limits;
    // Far below the default of 90 seconds, so that the silent reply further down ends quickly. The
    // value returns in that error's text.
    limits.idle = 200ms;
    NativeLlmProvider provider(config, limits);
    const std::string messages = R"([{"role":"user","content":"hi"}])";

    server.push({200, "text/event-stream", {content("Hel"), content("lo"), finish("stop")}, 5ms});
    auto stream = provider.stream(messages, {});
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(as_json(drain(**stream)),
              (Strings{kDeltaHel, kDeltaLo, kBlockEnd,
                       R"({"stop_reason":"stop","type":"message-delta"})", kDoneHello}));
    auto got = server.received();
    // Exactly one request for one call, and an ASSERT because the lines below read got[0].
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/chat/completions");
    EXPECT_EQ(got[0].headers["authorization"], "Bearer secret");
    EXPECT_EQ(got[0].headers["content-type"], "application/json");
    // The keys are in ascending order, and "tools" is absent because none were passed.
    EXPECT_EQ(got[0].body,
              R"({"messages":[{"content":"hi","role":"user"}],"model":"tiny","stream":true})");

    // whole answers: the joined deltas without done, the error event's message
    server.push({200, "text/event-stream", {content("Hel"), content("lo")}});
    // This reply has neither a finish reason nor "[DONE]". The end of the body makes the reader
    // emit a Done with "Hello", which complete returns.
    EXPECT_EQ(provider.complete(messages, {}).value(), "Hello");
    server.push({401, "text/plain", {"denied"}});
    // Outside 2xx the body is not read as events; its text follows the status in the error.
    EXPECT_EQ(provider.complete(messages, {}).error(), "Inference error 401: denied");
    // The single byte 0xff is not valid UTF-8, so the error text carries the replacement
    // character, EF BF BD, in its place.
    server.push({500, "text/plain", {"\xff"}});
    EXPECT_EQ(provider.stream(messages, {}).error(), "Inference error 500: \xEF\xBF\xBD");
    // "Hel" arrives before the silence, yet complete returns only the error and not the partial
    // text.
    server.push({200, "text/event-stream", {content("Hel")}, 0ms, Reply::End::Silent});
    EXPECT_EQ(provider.complete(messages, {}).error(), "Stream error: no data for 200 ms");
    // The fault lies in the conversation, so the call returns before connecting and no reply is
    // pushed for it.
    EXPECT_EQ(provider.complete("{}", {}).error(), "messages_json must be a JSON array");

    // Relies on nothing listening on port 1 of this machine: the connection fails, and there is no
    // status to report.
    NativeLlmProvider closed(
        std::make_shared<LlmProviderConfig>(LlmProviderConfig{"m", "http://127.0.0.1:1", "k"}));
    auto refused = closed.complete(messages, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Inference request failed: ")) << refused.error();
    // CR LF ends a header line in HTTP/1.1, so this key would add a second header to the request.
    // The call has to end as a failed request instead.
    NativeLlmProvider injected(std::make_shared<LlmProviderConfig>(
        LlmProviderConfig{"m", server.url(), "k\r\nX-Evil: 1"}));
    EXPECT_TRUE(injected.complete(messages, {}).error().starts_with("Inference request failed: "));
}

TEST(NativeLlmProvider, DroppingAStreamStopsItsRequest) {
    EnvGuard env;
    auto started = ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    // The limits stay at their defaults. With 90 seconds of allowed silence, a quick end can only
    // come from dropping the stream.
    NativeLlmProvider provider(
        std::make_shared<LlmProviderConfig>(LlmProviderConfig{"m", server.url(), "k"}));
    // one answer that keeps sending, one that goes silent: both end when the caller leaves
    server.push({200, "text/event-stream", {content("Hel")}, 0ms, Reply::End::Trickle});
    server.push({200, "text/event-stream", {content("Hel")}, 0ms, Reply::End::Silent});
    for (int k = 0; k < 2; k++) {
        auto stream = provider.stream("[]", {});
        ASSERT_TRUE(stream) << stream.error();
        // Waiting for one event makes sure the answer is already streaming when the caller leaves.
        auto first = (*stream)->next();
        ASSERT_TRUE(first);
        EXPECT_EQ(event_json(*first), kDeltaHel);
        const auto before = std::chrono::steady_clock::now();
        // Destroys the stream, which cancels the body and joins the reader thread, so the time
        // measured includes the thread's end.
        stream->reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        // The count grows over both rounds, so the second one expects two clients gone.
        EXPECT_TRUE(server.wait_clients_gone(k + 1, 5s));
    }
}

// Only the four structural codes block, spelt exactly; the copies keep every field.
TEST(BlockingDiagnostics, KeepsTheStructuralCodesExactlyAndWholly) {
    // A type local to the test: blocking_diagnostics works on any element type with suitable
    // members, not on one fixed struct.
    struct Finding {
        std::string path;
        int line = 0;
        std::optional<std::string> code;
        std::string message;
    };
    // Of the seven findings three must go: "Syntax" for its capital letter, the one without a
    // code, and "type-mismatch". The kept ones lie between them, which also tests that their order
    // is preserved.
    const std::vector<Finding> findings = {
        {"/vorn/source/a.luau", 3, "syntax", "expected 'end'"},
        {"/vorn/source/b.luau", 1, "Syntax", "wrong case"},
        {"/vorn/source/c.luau", 7, std::nullopt, "no code"},
        {"/vorn/source/d.luau", 2, "type-mismatch", "not structural"},
        {"/vorn/source/e.luau", 9, "lifecycle-unknown", "unknown hook 'onTick'"},
        {"/vorn/source/f.luau", 4, "require-unresolved", "no module"},
        {"/vorn/source/g.luau", 5, "lifecycle-signature", "wrong arity"},
    };
    const auto kept = blocking_diagnostics(findings);
    // An ASSERT, because the lines below index up to kept[3].
    ASSERT_EQ(kept.size(), 4u);
    // Path, line and message are checked on the first finding to show that more than the code is
    // copied.
    EXPECT_EQ(kept[0].path, "/vorn/source/a.luau");
    EXPECT_EQ(kept[0].line, 3);
    EXPECT_EQ(kept[0].message, "expected 'end'");
    EXPECT_EQ(kept[1].code, "lifecycle-unknown");
    EXPECT_EQ(kept[2].code, "require-unresolved");
    EXPECT_EQ(kept[3].code, "lifecycle-signature");
    // No findings give an empty result; the element type is spelt out because an empty list cannot
    // supply it.
    EXPECT_TRUE(blocking_diagnostics(std::vector<Finding>{}).empty());
}

}  // namespace
}  // namespace vorn::llm
