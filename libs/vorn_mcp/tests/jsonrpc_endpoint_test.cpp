// The MCP method layer: the handshake, errors in their codes and shapes, resources from a
// small VFS tree, and tool calls shaped into MCP content.

#include "vorn_mcp/jsonrpc_endpoint.hpp"
#include "vorn_mcp/http_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include <map>

namespace vorn::mcp {
namespace {

using Json = nlohmann::json;

// A VFS of files and folders given by path; the folders are those the paths imply.
struct FakeTree {
    // The sorted order matters: source() relies on the paths below one folder being neighbours.
    std::map<std::string, std::string> files;

    // The callbacks read the tree through a pointer, so it must outlive the source, and files
    // added later are visible to it.
    McpResourceSource source() const {
        McpResourceSource s;
        s.try_read = [this](const std::string& path) -> std::optional<std::string> {
            auto found = files.find(path);
            if (found == files.end()) return std::nullopt;
            return found->second;
        };
        s.list = [this](const std::string& path) -> std::optional<std::vector<McpDirectoryEntry>> {
            std::vector<McpDirectoryEntry> entries;
            const std::string prefix = path + "/";
            // Kept apart from the entries so that a folder no file lies under is reported as
            // missing.
            bool exists = false;
            for (const auto& [file, bytes] : files) {
                if (file.rfind(prefix, 0) != 0) continue;
                exists = true;
                std::string rest = file.substr(prefix.size());
                std::size_t slash = rest.find('/');
                // For "scenes/main.scene/scene.json" the slash is at 6, giving the folder
                // "scenes". For "main.luau" no slash is found, so substr takes the whole rest and
                // the entry is a file.
                McpDirectoryEntry entry{rest.substr(0, slash), slash != std::string::npos};
                // Comparing with the last entry is enough to drop repeats, because paths sharing a
                // folder follow one another in the map.
                if (entries.empty() || entries.back().name != entry.name) entries.push_back(entry);
            }
            if (!exists) return std::nullopt;
            return entries;
        };
        return s;
    }
};

class JsonRpcEndpoint : public ::testing::Test {
  protected:
    // Gives every test three tools and four files. echo records what reached it, fail reports an
    // error of its own, and picture returns whatever image holds at the time of the call, so a
    // test can swap it.
    JsonRpcEndpoint() {
        registry.register_tool({"echo", "Echoes its arguments", R"({"type":"object"})"},
                               [this](const Json& arguments) {
                                   seen.push_back(arguments.dump());
                                   return ToolResult{arguments.dump(), false};
                               });
        registry.register_tool({"fail", "Always fails", "{}"},
                               [](const Json&) { return tool_result_error("it broke"); });
        registry.register_tool({"picture", "An image", "{}"}, [this](const Json&) {
            return ToolResult{image, false};
        });
        tree.files["/vorn/source/scenes/main.scene/scene.json"] = "{}";
        tree.files["/vorn/source/main.luau"] = "print(1)";
        // The first and last byte are not valid UTF-8, which shows how binary content is turned
        // into text when read as a resource.
        tree.files["/vorn/source/icon.png"] = std::string("\x89PNG\xff", 5);
        tree.files["/vorn/source/libs/@builtin/x.luau"] = "--";
    }

    // The answer's text as the endpoint wrote it.
    std::string text(const std::string& body) {
        return handle_mcp_jsonrpc(body, std::nullopt, registry, tree.source())
            .value_or("no response");
    }

    // A missing answer becomes a JSON string. Real answers are objects, so the two cannot be
    // confused in a comparison.
    Json call(const std::string& body, const std::optional<std::string>& actor = std::nullopt) {
        std::optional<std::string> answer =
            handle_mcp_jsonrpc(body, actor, registry, tree.source());
        if (!answer) return Json("no response");
        return Json::parse(*answer);
    }

    ToolRegistry registry;
    FakeTree tree;
    // The arguments as the tools received them, in call order. An empty list proves that echo did
    // not run.
    std::vector<std::string> seen;
    std::string image = R"({"type":"image","data":"AAAA"})";
};

// The id is null even where the body holds a readable 1, since a refused body is not used for
// anything. That covers repeated members, text behind the object, a batch, and a jsonrpc or method
// member of the wrong type.
TEST_F(JsonRpcEndpoint, UnreadableBodiesAreParseErrors) {
    for (const char* body :
         {"", "not json", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
          R"({"jsonrpc":"2.0","id":1})", R"({"id":1,"method":3})",
          R"({"id":1,"method":"ping","method":"ping"})", R"({"id":1,"method":"ping"} trailing)",
          R"({"jsonrpc":2,"id":1,"method":"ping"})"}) {
        Json answer = call(body);
        EXPECT_EQ(answer["error"]["code"], -32700) << body;
        // Only the prefix is compared, as the rest of the message depends on what was wrong.
        EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("Parse error: ", 0), 0u)
            << body;
        EXPECT_TRUE(answer["id"].is_null()) << body;
    }
    // The brackets balance and the method is a valid ping, so the nesting depth alone gets this
    // body refused.
    std::string deep(200, '[');
    deep = R"({"id":1,"method":"ping","params":)" + deep + std::string(200, ']') + "}";
    EXPECT_EQ(call(deep)["error"]["code"], -32700);
}

// The bytes as the server receives them: invalid UTF-8 is replaced before the body is read, and
// an id that the replacement changed would come back as one the client never sent.
TEST_F(JsonRpcEndpoint, IdsComeBackAsSentOrNotAtAll) {
    // Two kinds of case lie close together. Replacement characters that stand for broken bytes
    // make the id unreadable, while one the client sent itself is valid UTF-8 and comes back
    // unchanged. Broken bytes in the arguments do not cost the request its id, and the tool still
    // runs.
    struct Case {
        const char* name;
        std::string bytes;
        Json id;  // null: refused as unreadable
        bool runs_tool;
    } cases[] = {
        {"invalid bytes in a string id", "{\"id\":\"\xff\xfe\",\"method\":\"ping\"}", nullptr, false},
        {"cut sequence in a nested id", "{\"id\":{\"k\":[\"a\xc3\"]},\"method\":\"ping\"}",
         nullptr, false},
        {"invalid bytes in an id key", "{\"id\":{\"\xc0\xaf\":1},\"method\":\"ping\"}", nullptr,
         false},
        {"a call with such an id runs nothing",
         "{\"id\":\"\xed\xa0\x80\",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}",
         nullptr, false},
        {"lone surrogate escape", R"({"id":"\udc80","method":"ping"})", nullptr, false},
        {"invalid bytes elsewhere keep the id",
         "{\"id\":\"ok\",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\","
         "\"arguments\":{\"t\":\"\xff\"}}}",
         "ok", true},
        {"a sent replacement character is an id like any",
         "{\"id\":\"\xef\xbf\xbd\",\"method\":\"ping\"}", "\xef\xbf\xbd", false},
    };
    for (const Case& c : cases) {
        // The record is shared by all cases, so it is emptied before each one to count that case's
        // tool runs alone.
        seen.clear();
        const std::string body = replace_invalid_utf8(c.bytes);
        // The last argument tells the endpoint whether replacement altered the body. From the body
        // alone it could not know if a replacement character in an id was sent or put there. The
        // lone surrogate is plain ASCII on the wire, so the flag is false for it and the refusal
        // must come from reading the id.
        std::optional<std::string> answer =
            handle_mcp_jsonrpc(body, std::nullopt, registry, tree.source(), body != c.bytes);
        ASSERT_TRUE(answer) << c.name;
        // Replacing once more changes nothing, which shows that the answer itself is valid UTF-8.
        EXPECT_EQ(replace_invalid_utf8(*answer), *answer) << c.name;
        Json parsed = Json::parse(*answer);
        EXPECT_EQ(parsed["id"], c.id) << c.name;
        if (c.id.is_null()) {
            EXPECT_EQ(parsed["error"]["code"], -32700) << c.name;
        }
        EXPECT_EQ(seen.size(), c.runs_tool ? 1u : 0u) << c.name;
    }
}

// The answer's text itself: ids of every JSON kind come back written as they were read, members
// in key order, and a tool's arguments reach it as the value the request held.
TEST_F(JsonRpcEndpoint, AnswersAreTheSameTextWhateverTheId) {
    // 18446744073709551615 is the largest unsigned 64-bit value and would lose digits if it passed
    // through a double. Arguments are reparsed values, so 2.50 becomes 2.5, 1e5 becomes 100000.0,
    // and the surrogate pair becomes four UTF-8 bytes. __actor is removed from the top level of an
    // arguments object, but one nested in an array is left alone.
    struct Case {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"({"id":-0.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0.0,"result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"},
        {R"({"id":1.5e-300,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.5e-300,"result":{}})"},
        {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})",
         R"({"jsonrpc":"2.0","id":[1,{"a":1,"b":2}],"result":{}})"},
        {R"({"id":true,"method":"nope"})",
         R"({"jsonrpc":"2.0","id":true,"error":{"code":-32601,"message":"Method not found: nope"}})"},
        {R"({"id":6,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Missing params"}})"},
        {R"({"id":"s","method":"tools/call","params":{"name":"echo","arguments":{"z":[1,2.50,-0.0,1e5],"a":"\ud83d\ude00","__actor":"x"}}})",
         "{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"result\":{\"content\":[{\"text\":\"{\\\"a\\\":\\\"\xF0\x9F\x98\x80\\\",\\\"z\\\":[1,2.5,-0.0,100000.0]}\",\"type\":\"text\"}]}}"},
        {R"({"id":7,"method":"tools/call","params":{"name":"echo","arguments":[1,{"__actor":1}]}})",
         R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"[1,{\"__actor\":1}]","type":"text"}]}})"},
        {"[]",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: batch requests are not supported"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handle_mcp_jsonrpc(c.body, std::nullopt, registry, tree.source()), c.answer)
            << c.body;
}

// A null id counts as no id. notifications/initialized stays silent even when sent with one.
TEST_F(JsonRpcEndpoint, RequestsWithoutIdRunNothing) {
    for (const char* body : {R"({"method":"tools/call","params":{"name":"echo"}})",
                             R"({"id":null,"method":"tools/call","params":{"name":"echo"}})",
                             R"({"id":4,"method":"notifications/initialized"})"})
        EXPECT_EQ(call(body), Json("no response")) << body;
    // The tool must not have run at all. Silence alone would also fit a call that ran and had its
    // result thrown away.
    EXPECT_TRUE(seen.empty());
}

// A client that gives up on a call cancels it from another connection: the tool hears of it
// while it runs, and the call gets no answer; the same id from another actor, or an id not
// running, cancels nothing.
TEST_F(JsonRpcEndpoint, ACancelledCallIsToldAndGetsNoAnswer) {
    // Raised on the thread that runs the tool and read by the test thread, hence atomic.
    std::atomic<int> started{0};
    registry.register_tool({"wait", "Waits to be cancelled", "{}"}, [&](const Json&) {
        auto cancellation = current_tool_call_cancellation();
        EXPECT_NE(cancellation, nullptr);
        std::atomic<bool> told{false};
        // The callback may run on the thread that sends the cancellation, so told is atomic. It is
        // registered before started is raised; the other way round, the test could cancel while
        // nobody was listening yet.
        if (cancellation) cancellation->on_cancel([&] { told = true; });
        ++started;
        // The limit lets an uncancelled call finish by itself. The second half of the test depends
        // on that and takes the full two seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!told && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ToolResult{told ? "\"told\"" : "\"timed out\"", false};
    });
    // The id is inserted as raw JSON, so "\"a\"" is sent as a string and "7" as a number. The tool
    // calls below write theirs the same way, so the two match in type as well.
    const auto cancel = [&](const char* id, const std::optional<std::string>& actor) {
        return call(std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)") +
                        R"("params":{"requestId":)" + id + "}}",
                    actor);
    };
    auto waiting = [&](const char* id, const std::optional<std::string>& actor) {
        // The async policy is needed: a deferred task would not start until get(), and the loops
        // waiting for started would never end. The id and actor are copied because the parameters
        // are gone once this lambda returns.
        return std::async(std::launch::async, [&, id, actor] {
            return call(std::string(R"({"jsonrpc":"2.0","id":)") + id +
                            R"(,"method":"tools/call","params":{"name":"wait"}})",
                        actor);
        });
    };
    EXPECT_EQ(cancel("\"nobody\"", std::nullopt), Json("no response"));

    auto first = waiting("\"a\"", std::string("alice"));
    // Waits until the tool is running. A cancellation sent earlier could find no call under this
    // id and would have no effect.
    while (started < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cancel("\"a\"", std::string("bob")), Json("no response"));
    EXPECT_EQ(cancel("\"a\"", std::string("alice")), Json("no response"));
    // The tool still returns a result after being told, but the endpoint withholds it.
    EXPECT_EQ(first.get(), Json("no response"));

    // Not cancelled: answered as usual, and a cancellation after the answer changes nothing.
    started = 0;
    auto second = waiting("7", std::nullopt);
    while (started < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Json answered = second.get();
    EXPECT_EQ(answered["id"], 7);
    EXPECT_EQ(answered["result"]["content"][0]["text"], "timed out");
    EXPECT_EQ(cancel("7", std::nullopt), Json("no response"));
    // The cancellation belongs to a running tool call, so this thread, which is outside of one,
    // has none.
    EXPECT_EQ(current_tool_call_cancellation(), nullptr);
}

TEST_F(JsonRpcEndpoint, HandshakePingAndUnknownMethods) {
    // The parameters of initialize are not needed: the answer names the server's own protocol
    // version although the request gave none.
    EXPECT_EQ(
        text(R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":{"a":1}})"),
        R"({"jsonrpc":"2.0","id":"x","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"vorn-engine-mcp","version":"0.1.0"}}})");
    EXPECT_EQ(text(R"({"id":{"k":[1]},"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":{"k":[1]},"result":{}})");
    EXPECT_EQ(
        text(R"({"id":2,"method":"prompts/list"})"),
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: prompts/list"}})");
}

TEST_F(JsonRpcEndpoint, ToolCalls) {
    // Malformed params are JSON-RPC errors with -32602. A failing or unknown tool is a normal
    // result with isError, so the model gets to read the message. Tool names are matched with
    // their case, hence "Echo" is unknown, and a call without arguments hands the tool an empty
    // object.
    struct Case {
        const char* body;
        const char* result;
    } cases[] = {
        {R"({"id":1,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing params"}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":5}})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing 'name' in params"}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"echo"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{}","type":"text"}]}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"__actor":"forged","b":1}}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"b\":1}","type":"text"}]}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"fail"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"annotations":{"audience":["assistant"],"priority":1.0},"text":"it broke","type":"text"}],"isError":true}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"Echo"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"annotations":{"audience":["assistant"],"priority":1.0},"text":"Unknown tool: Echo","type":"text"}],"isError":true}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"picture"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"data":"AAAA","mimeType":"image/png","type":"image"}]}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.body), c.result) << c.body;

    // The actor header reaches the tool; a client cannot choose it.
    call(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"__actor":"x"}}})",
         std::string("agent-7"));
    // The value sent by the client is dropped and the actor given alongside the request is put in
    // its place, so "x" turns into "agent-7".
    EXPECT_EQ(seen.back(), R"({"__actor":"agent-7"})");

    // An image answer is split up: mime_type is renamed to mimeType, with image/png as the default
    // seen above, and members that do not belong to an image, here width, follow as JSON in a
    // second text item.
    image = R"({"type":"image","data":"AAAA","mime_type":"image/jpeg","width":2})";
    EXPECT_EQ(
        call(R"({"id":1,"method":"tools/call","params":{"name":"picture"}})")["result"].dump(),
        R"({"content":[{"data":"AAAA","mimeType":"image/jpeg","type":"image"},{"text":"{\"width\":2}","type":"text"}]})");
}

TEST_F(JsonRpcEndpoint, ToolList) {
    Json tools = call(R"({"id":1,"method":"tools/list"})")["result"]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    // The schema was registered as text but must appear as a JSON object, not as a quoted string.
    EXPECT_EQ(
        tools[0].dump(),
        R"({"description":"Echoes its arguments","inputSchema":{"type":"object"},"name":"echo"})");
}

TEST_F(JsonRpcEndpoint, Resources) {
    Json list = call(R"({"id":1,"method":"resources/list"})")["result"]["resources"];
    std::vector<std::string> uris;
    for (const Json& r : list)
        uris.push_back(r["uri"]);
    // The world document comes first, then the files in path order. The file under libs is left
    // out of the list.
    EXPECT_EQ(uris,
              (std::vector<std::string>{"vorn://world", "vorn://vfs/vorn/source/icon.png",
                                        "vorn://vfs/vorn/source/main.luau",
                                        "vorn://vfs/vorn/source/scenes/main.scene/scene.json"}));
    EXPECT_EQ(list[2]["mimeType"], "text/x-lua; charset=utf-8");

    Json world = call(R"({"id":1,"method":"resources/read","params":{"uri":"vorn://world"}})");
    const std::string text = world["result"]["contents"][0]["text"];
    // libs is still named as a folder in the world document, although its files are not listed as
    // resources.
    EXPECT_NE(text.find("- `libs/`\n"), std::string::npos);
    EXPECT_NE(text.find("- `main.luau`\n"), std::string::npos);
    // A scene is shown by its folder, main.scene, and not by the scene.json inside it.
    EXPECT_NE(text.find("## Scenes\n- `scenes/main.scene`\n"), std::string::npos);
    EXPECT_EQ(world["result"]["contents"][0]["mimeType"], "text/markdown");

    Json png = call(
        R"({"id":1,"method":"resources/read","params":{"uri":"vorn://vfs/vorn/source/icon.png"}})");
    EXPECT_EQ(png["result"]["contents"][0]["mimeType"], "image/png");
    // The bytes 0x89 and 0xff are each replaced by U+FFFD, written as three bytes, while PNG
    // between them is kept.
    EXPECT_EQ(png["result"]["contents"][0]["text"], "\xEF\xBF\xBDPNG\xEF\xBF\xBD");

    // A missing uri and one of the wrong type both read as empty. They give the not-found message
    // with nothing behind the colon instead of an error about the params.
    for (const char* body : {R"({"id":1,"method":"resources/read"})",
                             R"({"id":1,"method":"resources/read","params":{"uri":3}})"})
        EXPECT_EQ(call(body)["error"]["message"], "Resource not found: ") << body;
    EXPECT_EQ(
        call(R"({"id":1,"method":"resources/read","params":{"uri":"vorn://vfs/nope"}})")["error"]
                                                                                        ["code"],
        -32002);
}

TEST_F(JsonRpcEndpoint, ResourceWalkIsBounded) {
    // The 400 files alone exceed the limit, so the list is cut to 300 entries in total.
    for (int i = 0; i < 400; ++i)
        tree.files["/vorn/source/many/f" + std::to_string(1000 + i) + ".txt"] = "x";
    EXPECT_EQ(call(R"({"id":1,"method":"resources/list"})")["result"]["resources"].size(), 300u);

    // In an empty tree every listing reports a missing folder. The document must still be built,
    // with a placeholder where the scenes would stand.
    FakeTree empty;
    std::string document = world_orientation_document(empty.source());
    EXPECT_NE(document.find("## Scenes\n_(no `scenes/` folder yet)_\n"), std::string::npos);
}

TEST(MimeTypes, ByExtension) {
    // The extension is compared without regard to case. A path without one falls back to plain
    // text.
    EXPECT_EQ(mime_type_for_path("/a/B.PNG"), "image/png");
    EXPECT_EQ(mime_type_for_path("/a/scene.scene"), "application/json");
    EXPECT_EQ(mime_type_for_path("/a/noext"), "text/plain; charset=utf-8");
    EXPECT_EQ(mime_type_for_path("/a/x.yml"), "application/yaml; charset=utf-8");
}

}  // namespace
}  // namespace vorn::mcp
