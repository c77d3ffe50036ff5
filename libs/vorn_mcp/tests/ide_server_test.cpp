// The IDE server without sockets: how a request is read and routed, the event-stream framing,
// the session table, the methods an attached agent calls, and the push of analyzer findings,
// over a small world of files in memory.
#include "vorn_mcp/ide_server.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace vorn::mcp {
namespace {

using Json = nlohmann::json;

// Gives 0 when the ring cannot answer the query. Tests take a count before the action and compare
// with it afterwards, so matching lines logged earlier do not disturb them.
std::uint64_t log_count(const std::string& contains) {
    log::LogQuery query;
    query.contains = contains;
    auto count = log::log_ring_count(query);
    return count ? *count : 0;
}

// Files by VFS path; folders are implied by the paths. A file can be made unreadable, and the
// analyzer made not ready or given findings per path.
struct FakeWorld {
    // An ordered map, so a listing comes out in the same byte order of paths on every run.
    std::map<std::string, std::string> files;
    // Consulted by try_read alone. A path in here is still listed and can still be analysed, which
    // sets a read failure apart from a deleted file.
    std::set<std::string> unreadable;
    bool analyzer_ready = true;
    std::map<std::string, std::vector<analyzer::Diagnostic>> findings;
    // Counts the diagnose calls that got an answer. Calls refused while the analyzer is not ready
    // are not counted.
    int analysed = 0;

    // The three callbacks hold a pointer to this world, so it must outlive the access it returns.
    // Changes to the fields are seen through an access handed out earlier.
    IdeWorldAccess access() {
        IdeWorldAccess world;
        world.try_read = [this](const std::string& path) -> std::optional<std::string> {
            auto it = files.find(path);
            if (it == files.end() || unreadable.contains(path)) return std::nullopt;
            return it->second;
        };
        world.list =
            [this](const std::string& dir) -> std::optional<std::vector<McpDirectoryEntry>> {
            // The trailing slash keeps a sibling with the same beginning out: listing /a must not
            // pick up /ab/x.luau.
            const std::string prefix = dir + "/";
            std::vector<McpDirectoryEntry> out;
            std::set<std::string> folders;
            for (const auto& [path, text] : files) {
                if (path.rfind(prefix, 0) != 0) continue;
                const std::string rest = path.substr(prefix.size());
                const std::size_t slash = rest.find('/');
                // With dir /vorn/source, the path /vorn/source/sub/b.lua leaves "sub/b.lua", whose
                // slash at 3 makes it the folder "sub". The set lets a folder in once, however
                // many files lie below it. A rest without a slash is a file directly in dir.
                if (slash == std::string::npos)
                    out.push_back({rest, false});
                else if (folders.insert(rest.substr(0, slash)).second)
                    out.push_back({rest.substr(0, slash), true});
            }
            // Folders exist only through the files below them, so a folder without files is
            // reported as missing, not as empty.
            if (out.empty()) return std::nullopt;
            return out;
        };
        world.diagnose =
            [this](const std::string& path,
                   const std::string&) -> std::optional<std::vector<analyzer::Diagnostic>> {
            // No value means "not ready yet", which callers must tell apart from the empty vector
            // further down, meaning "analysed, nothing found".
            if (!analyzer_ready) return std::nullopt;
            ++analysed;
            auto it = findings.find(path);
            if (it == findings.end()) return std::vector<analyzer::Diagnostic>{};
            return it->second;
        };
        return world;
    }
};

// Leaves end position, code and severity at their defaults. The record test relies on that to see
// how a bare finding is written out.
analyzer::Diagnostic finding(std::string message, std::uint32_t line = 3, std::uint32_t col = 5) {
    analyzer::Diagnostic d;
    d.message = std::move(message);
    d.line = line;
    d.col = col;
    return d;
}

// Method and path are compared with their case, and a trailing slash makes another path. The query
// is cut off before the comparison, so /sse?anything=1 still opens the stream. OPTIONS is a
// preflight even on a path that is otherwise unknown. A head without a path, or an empty one, must
// come out as NotFound.
TEST(IdeServerRequests, RoutesAreExact) {
    struct Case {
        const char* head;
        IdeRoute route;
    } cases[] = {
        {"GET /sse HTTP/1.1\r\n\r\n", IdeRoute::EventStream},
        {"GET /sse?anything=1 HTTP/1.1\r\n\r\n", IdeRoute::EventStream},
        {"POST /messages?sessionId=x HTTP/1.1\r\n\r\n", IdeRoute::PostedMessage},
        {"OPTIONS /whatever HTTP/1.1\r\n\r\n", IdeRoute::Preflight},
        {"GET /SSE HTTP/1.1\r\n\r\n", IdeRoute::NotFound},
        {"get /sse HTTP/1.1\r\n\r\n", IdeRoute::NotFound},
        {"GET /sse/ HTTP/1.1\r\n\r\n", IdeRoute::NotFound},
        {"POST /sse HTTP/1.1\r\n\r\n", IdeRoute::NotFound},
        {"GET /messages HTTP/1.1\r\n\r\n", IdeRoute::NotFound},
        {"GET\r\n\r\n", IdeRoute::NotFound},
        {"\r\n\r\n", IdeRoute::NotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route_ide_request(parse_ide_request_head(c.head)), c.route) << c.head;

    // The query is kept raw: %20 is not decoded, and both parameters stay in one string for the
    // session lookup to split.
    const IdeHttpRequest request = parse_ide_request_head(
        "POST /messages?sessionId=a%20b&x=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(request.path, "/messages");
    EXPECT_EQ(request.query, "sessionId=a%20b&x=1");
    EXPECT_EQ(request.content_length, 12u);
}

// The token has 36 characters, so substr(0, 35) is one short and the appended "0" makes one too
// many; neither a prefix nor an extension passes. Header names match in either case, while the
// Authorization header needs the Bearer scheme before the token.
TEST(IdeServerRequests, OnlyTheWholeTokenAdmits) {
    const std::string token = "0a1b2c3d-0000-4000-8000-000000000000";
    struct Case {
        std::string headers;
        bool admitted;
    } cases[] = {
        {"x-claude-code-ide-authorization: " + token + "\r\n", true},
        {"X-Claude-Code-Ide-Authorization: " + token + "\r\n", true},
        {"Authorization: Bearer " + token + "\r\n", true},
        {"", false},
        {"x-claude-code-ide-authorization: " + token.substr(0, 35) + "\r\n", false},
        {"x-claude-code-ide-authorization: " + token + "0\r\n", false},
        {"x-claude-code-ide-authorization: \r\n", false},
        {"Authorization: " + token + "\r\n", false},
        // Two copies: the request cannot choose which one is checked.
        {"x-claude-code-ide-authorization: " + token +
             "\r\nx-claude-code-ide-authorization: " + token + "\r\n",
         false},
    };
    for (const Case& c : cases) {
        const IdeHttpRequest request =
            parse_ide_request_head("GET /sse HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(ide_request_authorized(request, token), c.admitted) << c.headers;
    }
    // An empty expected token must not equal the empty value of an absent header, or a server
    // without a token would admit everybody.
    EXPECT_FALSE(ide_request_authorized(parse_ide_request_head("GET /sse HTTP/1.1\r\n\r\n"), ""));
}

// A chunk is its length in hexadecimal, a line break, the bytes and another line break: 255 bytes
// give "ff" and 4096 give "1000". Empty input yields no bytes, because in chunked encoding a chunk
// of length zero ends the body and would close the stream.
TEST(IdeServerFraming, ChunksEventsAndFixedReplies) {
    EXPECT_EQ(sse_chunk(""), "");
    EXPECT_EQ(sse_chunk("abc"), "3\r\nabc\r\n");
    const std::string payload(255, 'x');
    EXPECT_EQ(sse_chunk(payload), "ff\r\n" + payload + "\r\n");
    EXPECT_EQ(sse_chunk(std::string(4096, 'y')).substr(0, 6), "1000\r\n");
    EXPECT_EQ(ide_endpoint_event("s-1"), "event: endpoint\ndata: /messages?sessionId=s-1\n\n");
    EXPECT_EQ(ide_message_event("{}"), "event: message\ndata: {}\n\n");
    // The lengths pin the fixed heads and replies, so a header added, dropped or reworded to
    // another length shows up here.
    EXPECT_EQ(kIdeStreamHead.size(), 129u);
    EXPECT_EQ(kIdeNoContentReply.size(), 65u);
    EXPECT_EQ(kIdeAcceptedReply.size(), 63u);
    // A browser lets a page send a preflighted cross-origin request only if the reply carries
    // Access-Control headers, and this one carries none.
    EXPECT_EQ(kIdeNoContentReply.find("Access-Control"), std::string_view::npos);

    // The name must match whole, so xsessionId does not count, and the first of two sessionId
    // parameters wins. The value is returned undecoded, a%2Fb staying as it is. A missing
    // parameter and an empty value both give an empty id, and empty parts between ampersands are
    // skipped.
    struct Case {
        const char* query;
        const char* id;
    } cases[] = {
        {"sessionId=abc", "abc"}, {"x=1&sessionId=abc&sessionId=d", "abc"},
        {"sessionId=", ""},       {"", ""},
        {"xsessionId=abc", ""},   {"sessionId=a%2Fb", "a%2Fb"},
        {"&&sessionId=z&", "z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ide_session_id_from_query(c.query), c.id) << c.query;
}

TEST(IdeServerSessions, TableQueuesAndBroadcast) {
    IdeSessionTable table;
    auto first = std::make_shared<IdeSessionQueue>();
    auto second = std::make_shared<IdeSessionQueue>();
    table.insert("a", first);
    table.insert("b", second);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find("a"), first);
    EXPECT_EQ(table.find("c"), nullptr);

    // Both queues get the broadcast. The later push goes to "b" alone and must come out behind it,
    // since a queue hands out messages in the order they arrived.
    table.broadcast("one");
    ASSERT_TRUE(table.find("b")->push("two"));
    // A wait of zero returns at once, so an empty queue shows as no value instead of holding up
    // the test.
    EXPECT_EQ(first->pop_for(std::chrono::milliseconds(0)), "one");
    EXPECT_EQ(first->pop_for(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(second->pop_for(std::chrono::milliseconds(0)), "one");
    EXPECT_EQ(second->pop_for(std::chrono::milliseconds(0)), "two");

    // A stream that ended while its entry is still listed is passed over.
    second->close();
    // The false result tells the sender that the message was not queued. The later pop confirms
    // that neither this one nor the broadcast was kept.
    EXPECT_FALSE(second->push("lost"));
    table.broadcast("three");
    EXPECT_EQ(first->pop_for(std::chrono::milliseconds(0)), "three");
    EXPECT_EQ(second->pop_for(std::chrono::milliseconds(0)), std::nullopt);

    // Only the queue's own stream removes its entry; a replaced entry's queue is closed.
    auto again = std::make_shared<IdeSessionQueue>();
    // Inserting under an id already in use, as when a client reconnects, replaces the queue and
    // closes the old one, so the stream that waited on it can end.
    table.insert("a", again);
    EXPECT_TRUE(first->closed());
    // The old stream cleans up after its successor is in place. If removal went by id alone, this
    // call would take the new entry out and cut off the live session.
    table.remove("a", first);
    EXPECT_EQ(table.find("a"), again);
    table.remove("a", again);
    table.remove("b", second);
    EXPECT_EQ(table.size(), 0u);
}

// ---- Methods ------------------------------------------------------------------------------------

class IdeRpc : public ::testing::Test {
  protected:
    // No value means the server stays silent, which the tests tell apart from an answer holding an
    // error. The access is built anew for each call, so changes a test makes to world_ between
    // calls take effect.
    std::optional<Json> rpc(const std::string& body, const ToolRegistry* registry = nullptr) {
        IdeWorldAccess access = world_.access();
        std::optional<std::string> answer = handle_ide_rpc(body, access, registry);
        if (!answer) return std::nullopt;
        // Compact, members in the envelope's order: the text is what dumping the parsed value
        // (members kept in their order) gives again.
        EXPECT_EQ(nlohmann::ordered_json::parse(*answer).dump(), *answer);
        // Plain Json sorts object members, so tests that use this value compare contents and not
        // member order. The order is covered by the text comparison before it.
        return Json::parse(*answer);
    }
    FakeWorld world_;
};

// The IDE's client is forgiving, and so is the server: the three methods answer a request
// without an id (as id null), anything else without one gets nothing, and what is not a request
// is dropped.
TEST_F(IdeRpc, AnswersAreTheSameTextWhateverTheId) {
    // The envelope keeps the order jsonrpc, id, then error, but an id is written back from a
    // parsed value with sorted members: {"b":2,"a":1} returns as {"a":1,"b":2}. The id -0.0 keeps
    // its sign and fraction. Params that are a string instead of an object hold no name, hence
    // "unknown tool: " with nothing behind it.
    struct Case {
        const char* body;
        std::optional<std::string> answer;
    } cases[] = {
        {R"({"method":"tools/call","params":{"name":"nothing"}})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"unknown tool: nothing"}})"},
        {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})",
         R"({"jsonrpc":"2.0","id":[1,{"a":1,"b":2}],"error":{"code":-32601,"message":"method not found: ping"}})"},
        {R"({"id":-0.0,"method":"tools/call","params":"x"})",
         R"({"jsonrpc":"2.0","id":-0.0,"error":{"code":-32601,"message":"unknown tool: "}})"},
        {R"({"method":"ping"})", std::nullopt},
        {R"({"id":8,"method":"ide_connected"})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"([{"id":1,"method":"tools/list"}])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handle_ide_rpc(c.body, world_.access(), nullptr), c.answer) << c.body;
}

TEST_F(IdeRpc, HandshakeListAndRefusals) {
    // A protocol version sent as a string is echoed back. If it is missing, or is a number such as
    // 7, the server answers with its own default.
    struct Case {
        std::string body;
        std::string version;
    } versions[] = {
        {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         "2024-11-05"},
        {R"({"id":1,"method":"initialize"})", kIdeProtocolVersion},
        {R"({"id":1,"method":"initialize","params":{"protocolVersion":7}})", kIdeProtocolVersion},
    };
    for (const Case& c : versions) {
        std::optional<Json> answer = rpc(c.body);
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ((*answer)["result"]["protocolVersion"], c.version);
        EXPECT_EQ((*answer)["result"]["serverInfo"], Json::parse(R"({"name":"vorn-engine",
            "version":"0.1.0"})"));
        EXPECT_EQ((*answer)["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
    }
    std::optional<Json> no_id = rpc(R"({"method":"initialize"})");
    ASSERT_TRUE(no_id);
    EXPECT_TRUE((*no_id)["id"].is_null());
    EXPECT_NE((*no_id)["result"]["instructions"].get<std::string>().find("VIRTUAL filesystem"),
              std::string::npos);

    std::optional<Json> tools = rpc(R"({"id":"t","method":"tools/list"})");
    ASSERT_TRUE(tools);
    // Number and order of the tools are pinned. getDiagnostics has no required argument, since
    // leaving out the uri asks about the whole world, while executeCode demands its code.
    ASSERT_EQ((*tools)["result"]["tools"].size(), 2u);
    EXPECT_EQ((*tools)["result"]["tools"][0]["name"], "getDiagnostics");
    EXPECT_FALSE((*tools)["result"]["tools"][0]["inputSchema"].contains("required"));
    EXPECT_EQ((*tools)["result"]["tools"][1]["name"], "executeCode");
    EXPECT_EQ((*tools)["result"]["tools"][1]["inputSchema"]["required"], Json::array({"code"}));

    // Taken before the loop because the ring may already hold this line. The list below contains
    // ide_connected once, so the count must rise by exactly one.
    const std::uint64_t attached = log_count("Claude Code attached (ide_connected)");
    struct Silent {
        const char* body;
    } silent[] = {
        {R"({"method":"notifications/initialized"})"},
        {R"({"id":4,"method":"ide_connected"})"},
        {R"({"method":"anything/else"})"},
        {R"(not json)"},
        {R"({"id":5})"},
        {R"({"id":5,"method":3})"},
        {R"([{"id":5,"method":"initialize"}])"},
    };
    // Having an id does not earn an answer here: ide_connected carries one and is still silent.
    // Text that is not JSON, a missing or non-string method and a batch are dropped without an
    // error reply.
    for (const Silent& c : silent)
        EXPECT_EQ(rpc(c.body), std::nullopt) << c.body;
    EXPECT_EQ(log_count("Claude Code attached (ide_connected)"), attached + 1);

    std::optional<Json> unknown = rpc(R"({"id":9,"method":"resources/list"})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["error"],
              Json::parse(R"({"code":-32601,"message":"method not found: resources/list"})"));
    std::optional<Json> tool = rpc(R"({"method":"tools/call","params":{"name":"nope"}})");
    ASSERT_TRUE(tool);
    EXPECT_TRUE((*tool)["id"].is_null());
    EXPECT_EQ((*tool)["error"]["message"], "unknown tool: nope");
}

TEST_F(IdeRpc, ExecuteCodeGoesThroughTheEngineTool) {
    // Without a registry the call still succeeds as JSON-RPC. The failure is told inside the
    // result through isError, where the agent reads it as tool output.
    EXPECT_EQ(
        rpc(R"({"id":1,"method":"tools/call","params":{"name":"executeCode"}})")->at("result"),
        Json::parse(R"({"content":[{"text":"engine MCP server not available",
                  "type":"text"}],"isError":true})"));

    ToolRegistry registry;
    std::vector<std::string> seen;
    std::string answer = R"("plain text")";
    bool failed = false;
    // The agent calls executeCode, but the tool looked up in the registry is "execute". The
    // handler reads answer and failed by reference, so the test can change both between calls.
    registry.register_tool({"execute", "", "{}"}, [&](const Json& arguments) {
        seen.push_back(arguments.dump());
        return ToolResult{answer, failed};
    });
    auto call = [&](const std::string& arguments) {
        return rpc(R"({"id":2,"method":"tools/call","params":{"name":"executeCode","arguments":)" +
                       arguments + "}}",
                   &registry)
            ->at("result");
    };
    // The tool's answer is JSON text. A JSON string is unwrapped, so the agent sees plain text
    // without quotes; the object in the next call is written out compactly with its members
    // sorted.
    EXPECT_EQ(call(R"({"code":"return 1","timeout":5})")["content"][0]["text"], "plain text");
    answer = R"({"b":1,"a":[true]})";
    failed = true;
    const Json result = call(R"({"code":42})");
    EXPECT_EQ(result["content"][0]["text"], R"({"a":[true],"b":1})");
    EXPECT_EQ(result["isError"], true);
    // Only code is passed on: timeout is dropped, and the number 42, not being a string, arrives
    // as empty code. The tool runs in both cases.
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"code":"return 1"})", R"({"code":""})"}));
}

TEST_F(IdeRpc, DiagnosticsOfTheWorldOrOneFile) {
    // Of these six files two are reported. clean.luau and notes.txt have no findings, lib.luau
    // lies under libs, and bad.luau is not UTF-8, so its finding is left out although one is set
    // for it.
    world_.files = {
        {"/vorn/source/a.luau", "x"},    {"/vorn/source/clean.luau", "y"},
        {"/vorn/source/notes.txt", "z"}, {"/vorn/source/libs/lib.luau", "l"},
        {"/vorn/source/sub/b.lua", "b"}, {"/vorn/source/bad.luau", "\xff\xfe"},
    };
    world_.findings["/vorn/source/a.luau"] = {finding("first"), finding("second", 1, 1)};
    world_.findings["/vorn/source/sub/b.lua"] = {finding("third")};
    world_.findings["/vorn/source/libs/lib.luau"] = {finding("library")};
    world_.findings["/vorn/source/bad.luau"] = {finding("binary")};

    // The findings travel as JSON text inside the content item, so the answer has to be parsed a
    // second time to reach them.
    auto diagnostics = [&](const std::string& arguments) {
        std::optional<Json> answer =
            rpc(R"({"id":1,"method":"tools/call","params":{"name":"getDiagnostics","arguments":)" +
                arguments + "}}");
        EXPECT_EQ(answer->at("result")["isError"], false);
        return Json::parse(answer->at("result")["content"][0]["text"].get<std::string>());
    };
    const Json all = diagnostics("{}");
    ASSERT_EQ(all.size(), 2u) << all;
    EXPECT_EQ(all[0]["uri"], "/vorn/source/a.luau");
    EXPECT_EQ(all[0]["diagnostics"].size(), 2u);
    EXPECT_EQ(all[1]["uri"], "/vorn/source/sub/b.lua");
    // A uri outside the source root, or one that is not a string, is handled as if none had been
    // given: the whole world is reported.
    EXPECT_EQ(diagnostics(R"({"uri":"/elsewhere/a.luau"})"), all);
    EXPECT_EQ(diagnostics(R"({"uri":5})"), all);

    const Json one = diagnostics(R"({"uri":"file:///vorn/source/sub/b.lua"})");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["uri"], "/vorn/source/sub/b.lua");
    // Mounted libraries are left out of the walk, not out of a request that names them.
    EXPECT_EQ(diagnostics(R"({"uri":"/vorn/source/libs/lib.luau"})").size(), 1u);
    // A file without findings gives an empty array, not an entry with an empty list.
    EXPECT_EQ(diagnostics(R"({"uri":"/vorn/source/clean.luau"})"), Json::array());
}

TEST_F(IdeRpc, TheWalkStopsAtItsDepthAndItsCap) {
    // Builds one chain of nested folders with a source file in each, so the number of files found
    // equals the depth the walk reached.
    std::string folder = "/vorn/source";
    for (int depth = 1; depth <= 25; ++depth) {
        folder += "/d" + std::to_string(depth);
        world_.files[folder + "/f.luau"] = "";
    }
    std::vector<std::string> paths = collect_source_files(world_.access());
    // A source 24 folders below the root is found, one 25 below is not.
    ASSERT_EQ(paths.size(), 24u);
    // The deepest file comes first in path order, because at each level the next folder's "d"
    // sorts before the "f" of f.luau.
    EXPECT_NE(paths.front().find("/d24/f.luau"), std::string::npos) << paths.front();
    for (const std::string& path : paths)
        EXPECT_EQ(path.find("/d25/"), std::string::npos);

    world_.files.clear();
    // Starting from 1000 keeps the numbers four digits wide, so path order equals numeric order
    // and the 200 files kept are m1000 to m1199.
    for (int i = 0; i < 250; ++i)
        world_.files["/vorn/source/m" + std::to_string(1000 + i) + ".luau"] = "";
    // The warning names the full 250, so the walk has to go on counting beyond the cap and cut the
    // list afterwards. One walk logs it once.
    const std::uint64_t warned = log_count("getDiagnostics capped at 200 files (world has 250)");
    paths = collect_source_files(world_.access());
    ASSERT_EQ(paths.size(), 200u);
    EXPECT_EQ(paths.front(), "/vorn/source/m1000.luau");
    EXPECT_EQ(paths.back(), "/vorn/source/m1199.luau");
    EXPECT_EQ(log_count("getDiagnostics capped at 200 files (world has 250)"), warned + 1);
}

TEST(IdeDiagnosticRecords, RangesSeveritiesAndCodes) {
    // A finding without an end gets one that is one character behind its start: column 5 ends at 6
    // on the same line. Its untouched severity comes out as 1, which is an error in LSP, and its
    // missing code as null.
    analyzer::Diagnostic plain = finding("plain", 3, 5);
    analyzer::Diagnostic ranged = finding("ranged", 2, 1);
    ranged.end_line = 4;
    ranged.end_col = 9;
    ranged.code = "W12";
    ranged.severity = analyzer::DiagnosticSeverity::Hint;
    // The largest column has no successor. Adding one would wrap to 0 and put the end before the
    // start, so the end stays at 0xFFFFFFFF.
    analyzer::Diagnostic edge = finding("edge", 1, 0xFFFFFFFFu);
    edge.severity = analyzer::DiagnosticSeverity::Warning;
    const Json records = Json::parse(diagnostics_to_lsp({plain, ranged, edge}));
    EXPECT_EQ(records[0], Json::parse(R"({"code":null,"message":"plain","range":{
        "end":{"character":6,"line":3},"start":{"character":5,"line":3}},"severity":1,
        "source":"vorn-lsp"})"));
    EXPECT_EQ(records[1]["range"]["end"], Json::parse(R"({"character":9,"line":4})"));
    EXPECT_EQ(records[1]["severity"], 4);
    EXPECT_EQ(records[1]["code"], "W12");
    EXPECT_EQ(records[2]["range"]["end"]["character"], 0xFFFFFFFFu);
    EXPECT_EQ(records[2]["severity"], 2);
    EXPECT_EQ(diagnostics_to_lsp({}), "[]");
}

// ---- The push -----------------------------------------------------------------------------------

class IdePush : public ::testing::Test {
  protected:
    // The notifications of one scan, as (uri, number of findings).
    std::vector<std::pair<std::string, std::size_t>> scan() {
        // Runs one scan and reduces each notification to what the tests compare. The text must be
        // compact with sorted members, and must carry no id, because a message with an id would be
        // a request awaiting a reply.
        std::vector<std::pair<std::string, std::size_t>> out;
        IdeWorldAccess access = world_.access();
        publisher_.scan(access, [&](const std::string& text) {
            const Json note = Json::parse(text);
            EXPECT_EQ(note.dump(), text);
            EXPECT_FALSE(note.contains("id"));
            EXPECT_EQ(note["method"], "textDocument/publishDiagnostics");
            out.emplace_back(note["params"]["uri"], note["params"]["diagnostics"].size());
        });
        return out;
    }
    using Sent = std::vector<std::pair<std::string, std::size_t>>;
    FakeWorld world_;
    // Remembers between scans what it has published, so the order of scans within a test matters.
    // Each test starts with a fresh one.
    IdeDiagnosticsPublisher publisher_;
};

TEST_F(IdePush, SendsWhatChangedAndWithdrawsWhatVanished) {
    world_.files = {
        {"/vorn/source/a.luau", "a"}, {"/vorn/source/b.luau", "b"}, {"/vorn/source/c.luau", "c"}};
    // The first scan reports clean files too, with an empty list. After that, silence means that
    // nothing changed.
    EXPECT_EQ(
        scan(),
        (Sent{{"/vorn/source/a.luau", 0}, {"/vorn/source/b.luau", 0}, {"/vorn/source/c.luau", 0}}));
    EXPECT_EQ(scan(), Sent{});

    // The finding is set together with the new text, since a scan analyses a file again when its
    // text differs from the last one seen. It stays set for the rest of the test, so b.luau keeps
    // reporting one.
    world_.files["/vorn/source/b.luau"] = "b changed";
    world_.findings["/vorn/source/b.luau"] = {finding("oops")};
    EXPECT_EQ(scan(), (Sent{{"/vorn/source/b.luau", 1}}));
    world_.files["/vorn/source/b.luau"] = "b changed";  // the same text again
    EXPECT_EQ(scan(), Sent{});

    world_.files.erase("/vorn/source/c.luau");
    // A deleted file is withdrawn by publishing an empty list for it, which clears what the client
    // still shows. It is then forgotten, so the next scan sends nothing.
    EXPECT_EQ(scan(), (Sent{{"/vorn/source/c.luau", 0}}));
    EXPECT_EQ(scan(), Sent{});

    // Unreadable after it was published: its last findings stand.
    world_.unreadable.insert("/vorn/source/b.luau");
    world_.files["/vorn/source/b.luau"] = "b again";
    EXPECT_EQ(scan(), Sent{});
    world_.unreadable.clear();
    world_.files["/vorn/source/a.luau"] = "\xc3";  // not UTF-8
    // b.luau is readable again and its "b again" differs from the "b changed" published last, so
    // it is sent. The text of a.luau changed as well, but as it is not UTF-8 it is neither
    // analysed and sent nor withdrawn.
    EXPECT_EQ(scan(), (Sent{{"/vorn/source/b.luau", 1}}));
}

TEST_F(IdePush, WaitsForTheAnalyzer) {
    world_.files = {{"/vorn/source/a.luau", "a"}, {"/vorn/source/b.luau", "b"}};
    world_.analyzer_ready = false;
    // A scan refused by the analyzer must not record the files as published. Otherwise they would
    // look unchanged once it is ready, and their first notifications would be lost.
    EXPECT_EQ(scan(), Sent{});
    EXPECT_EQ(scan(), Sent{});
    world_.analyzer_ready = true;
    EXPECT_EQ(scan(), (Sent{{"/vorn/source/a.luau", 0}, {"/vorn/source/b.luau", 0}}));
    // One analysis per file. The two scans before do not show here, because the counter rises only
    // once the analyzer is ready.
    EXPECT_EQ(world_.analysed, 2);
    EXPECT_EQ(scan(), Sent{});
    EXPECT_EQ(world_.analysed, 2) << "unchanged files were analysed again";
}

TEST_F(IdePush, OnlyTheFirstTwoHundredCount) {
    for (int i = 0; i < 200; ++i)
        world_.files["/vorn/source/m" + std::to_string(1000 + i) + ".luau"] = "";
    EXPECT_EQ(scan().size(), 200u);
    // A file listed first pushes the last one out of the cap: it is withdrawn.
    world_.files["/vorn/source/a.luau"] = "";
    // There are now 201 files and a.luau sorts before m1000, so the cut after 200 drops m1199.
    // That file still exists unchanged, yet its empty list is sent because the publisher no longer
    // follows it.
    EXPECT_EQ(scan(), (Sent{{"/vorn/source/a.luau", 0}, {"/vorn/source/m1199.luau", 0}}));
}

}  // namespace
}  // namespace vorn::mcp
