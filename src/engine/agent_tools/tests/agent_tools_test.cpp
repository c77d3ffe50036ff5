// The agent tools that need no frame: the code preparation of execute, and the file and shell
// tools over a real scene VFS.

#include "vorn_engine/agent_tools.hpp"

#include "diagnostics_json.hpp"
#include "engine_code.hpp"

#include <vorn_log/ring.hpp>
#include <vorn_mcp/access_token.hpp>
#include <vorn_mcp/engine_state.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <result/base64.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

TEST(ExecuteCode, QuotedNewlinesAndScriptArguments) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"return 'a\nb'", "return 'a\\nb'"},
        {"return \"a\r\nb\"", "return \"a\\nb\""},
        {"x = 1\n-- it's a comment\nreturn 'y'", "x = 1\n-- it's a comment\nreturn 'y'"},
        {"return [[long\n'text]]", "return [[long\n'text]]"},
        {"--[==[ a\n ' ]==] return 1", "--[==[ a\n ' ]==] return 1"},
        {"return 'esc\\'\n'", "return 'esc\\'\\n'"},
        {"t[1] = 2", "t[1] = 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_quoted_newlines(c.in), c.out) << c.in;

    EXPECT_EQ(luau_literal(R"({"b":[1,true,null],"a":"q\"\n1"})"),
              R"({["a"] = "q\"\0101", ["b"] = {1, true, nil}})");
    EXPECT_EQ(luau_literal("2.5"), "2.5");
    EXPECT_EQ(luau_literal("not json"), "nil");
}

class FileTools : public ::testing::Test {
  protected:
    FileTools() : vfs_(std::make_shared<vfs::SceneVfs>()) {}

    mcp::ToolResult run(const char* tool, const Json& args) {
        if (std::string(tool) == "read") return read_file_tool(args, vfs_);
        if (std::string(tool) == "write") return write_file_tool(args, vfs_);
        if (std::string(tool) == "edit") return edit_file_tool(args, vfs_);
        return bash_tool(args, vfs_);
    }
    static std::string text_of(const mcp::ToolResult& result) {
        Json value = Json::parse(result.content);
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    std::shared_ptr<vfs::SceneVfs> vfs_;
};

TEST_F(FileTools, WriteReadEditAndList) {
    const std::string path = "/vorn/source/a.luau";
    auto written = run("write", {{"path", "source/a.luau"}, {"content", "a = 1\r\nb = 2\r\n"}});
    ASSERT_FALSE(written.is_error) << written.content;
    EXPECT_EQ(text_of(run("read", {{"path", path}})), "a = 1\r\nb = 2\r\n");
    EXPECT_EQ(text_of(run("read", {{"path", path}, {"offset", 1}})), "a = 1\nb = 2");
    EXPECT_EQ(text_of(run("read", {{"path", path}, {"offset", 2}, {"limit", 1}})), "b = 2");
    EXPECT_EQ(text_of(run("read", {{"path", path}, {"offset", 4}})),
              "[read_file: offset 4 is past end of file (2 lines)]");

    // Found directly: the carriage returns stay; found only once line endings are
    // normalised: the whole file is written back with line feeds.
    EXPECT_FALSE(run("edit", {{"path", path}, {"old", "b = 2"}, {"new", "b = 3"}}).is_error);
    EXPECT_EQ(text_of(run("read", {{"path", path}})), "a = 1\r\nb = 3\r\n");
    EXPECT_FALSE(
        run("edit", {{"path", path}, {"old_string", "a = 1\nb"}, {"new_string", "a = 0\nb"}})
            .is_error);
    EXPECT_EQ(text_of(run("read", {{"path", path}})), "a = 0\nb = 3\n");

    struct Case {
        Json args;
        std::string message;
    } failures[] = {
        {{{"path", path}, {"old", "  a = 0"}, {"new", "x"}},
         "old_string not found in " + path +
             " (hint: the string was found after trimming leading/trailing whitespace \u2014 "
             "check your indentation)"},
        {{{"path", path}, {"old", "A = 0"}, {"new", "x"}},
         "old_string not found in " + path +
             " (hint: a case-insensitive match was found \u2014 check capitalization)"},
        {{{"path", path}, {"old", "c = 0"}, {"new", "x"}}, "old_string not found in " + path},
        {{{"path", path}, {"old", " = "}, {"new", "x"}},
         "old_string is not unique in " + path + " (found 2 occurrences)"},
        {{{"path", path}, {"new", "x"}}, "missing 'old_string' (or 'old') parameter"},
        {{{"path", "/vorn/source/none.luau"}, {"old", "a"}, {"new", "b"}},
         "/vorn/source/none.luau: not found"},
        {{{"old", "a"}, {"new", "b"}}, "missing 'path' parameter"},
    };
    for (const Case& c : failures) {
        auto result = run("edit", c.args);
        EXPECT_TRUE(result.is_error) << c.args.dump();
        EXPECT_NE(text_of(result).find(c.message), std::string::npos) << text_of(result);
    }

    auto all = run("edit", {{"path", path}, {"old", " = "}, {"new", "="}, {"replace_all", true}});
    EXPECT_EQ(Json::parse(all.content)["replacements"], 2);

    // A syntax error is written and reported; the next read names it again.
    auto broken = run("edit", {{"path", path}, {"old", "b=3"}, {"new", "b = ("}});
    EXPECT_TRUE(broken.is_error);
    EXPECT_EQ(Json::parse(broken.content)["diagnostics"][0]["code"], "syntax");
    EXPECT_NE(text_of(run("read", {{"path", path}})).find("\n\n--- diagnostics ---\n  "),
              std::string::npos);

    EXPECT_EQ(text_of(run("read", {{"path", "/vorn/source/none"}})),
              "/vorn/source/none: not found");
    auto listed = run("bash", {{"command", "ls /vorn/source"}});
    EXPECT_FALSE(listed.is_error) << listed.content;
    EXPECT_EQ(text_of(listed).rfind("a.luau\n", 0), 0u) << text_of(listed);
    EXPECT_EQ(text_of(run("bash", {{"command", "cat source/a.luau"}})), "a=0\nb = (\n");
    EXPECT_EQ(text_of(run("bash", Json::object())), "missing 'command' parameter");

    // with the engine's shell session installed, bash runs there
    scripting::install_shell_service([](const std::string& command) {
        return scripting::ShellResult{"ran: " + command, "", command == "false" ? 1 : 0, {}};
    });
    EXPECT_EQ(text_of(run("bash", {{"command", "echo x > f"}})), "ran: echo x > f");
    EXPECT_TRUE(run("bash", {{"command", "false"}}).is_error);
    scripting::clear_shell_service();
}

TEST(ShellCommands, WrittenFilesAndReadOnlyLinesAreToldApart) {
    struct Case {
        const char* command;
        std::vector<std::string> written;
        bool read_only;
    };
    const std::vector<Case> cases = {
        {"ls source | wc -l", {}, true},
        {"grep -rn spawn source", {}, true},
        {"find . -name x -delete", {}, false},
        {"cat a.luau > source/b.luau", {"/vorn/source/b.luau"}, false},
        {"echo 'x' >>'source/my file.lua'", {"/vorn/source/my file.lua"}, false},
        {"echo x &> /vorn/source/c.module; tee -a d.yaml e.txt < in",
         {"/vorn/source/c.module", "/vorn/d.yaml"},
         false},
        {"sed -i s/a/b/ source/x.luau && sed s/a/b/ source/y.luau", {"/vorn/source/x.luau"}, false},
        {"cp -r source/a.luau /vorn/source/../source/z.Scene", {"/vorn/source/z.Scene"}, false},
        {"dd if=a of=source/q.tool; mv a.txt b.txt", {"/vorn/source/q.tool"}, false},
        {"echo \\> not-a-redirect.luau", {}, false},
        {"cat $(ls)", {}, false},
        {"rm | ls", {}, false},
        {"ls |", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell_written_files(c.command), c.written) << c.command;
        EXPECT_EQ(is_read_only_command(c.command), c.read_only) << c.command;
    }
}

TEST_F(FileTools, BashReportsFindingsInTheFilesItWroteAndWaitsForTheGate) {
    ASSERT_FALSE(run("write", {{"path", "source/bad.luau"}, {"content", "x = ("}}).content.empty());
    scripting::install_shell_service([](const std::string& command) {
        return scripting::ShellResult{"ran: " + command, "", 0, {}};
    });
    auto wrote = run("bash", {{"command", "printf 'x = (' > source/bad.luau"}});
    ASSERT_FALSE(wrote.is_error) << wrote.content;
    const Json answer = Json::parse(wrote.content, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << wrote.content;
    EXPECT_EQ(answer["stdout"], "ran: printf 'x = (' > source/bad.luau");
    EXPECT_EQ(answer["diagnostics"][0]["code"], "syntax");
    EXPECT_EQ(answer["diagnostics"][0]["path"], "/vorn/source/bad.luau");
    log::log_ring_clear();
    EXPECT_EQ(text_of(run("bash", {{"command", "cat source/bad.luau\nls"}})),
              "ran: cat source/bad.luau\nls")
        << "a command that writes nothing answers its output alone";
    bool logged = false;
    for (const auto& entry : log::log_ring_snapshot())
        logged = logged || entry.message == "[MCP] bash: cat source/bad.luau ls";
    EXPECT_TRUE(logged) << "each call is logged on one line";

    mcp::set_agent_mutation_gate("the world is reloading.");
    auto refused = run("bash", {{"command", "echo x > source/c.luau"}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_NE(text_of(refused).find("bash refused"), std::string::npos) << text_of(refused);
    EXPECT_FALSE(run("bash", {{"command", "ls source | wc -l"}}).is_error);
    mcp::set_agent_mutation_gate(std::nullopt);
    scripting::clear_shell_service();
}

// While the live session is lost nothing that changes the world runs; a write made during play
// says that it reached only the play shadow.
TEST_F(FileTools, MutatingToolsWaitForTheGateAndPlayWritesSayTheyAreNotOnDisk) {
    const std::string path = "/vorn/source/p.luau";
    ASSERT_FALSE(run("write", {{"path", path}, {"content", "p = 1"}}).is_error);
    mcp::set_agent_mutation_gate("the world is reloading.");
    struct Refusal {
        mcp::ToolResult result;
        const char* tool;
    };
    const Refusal refusals[] = {
        {run("write", {{"path", path}, {"content", "p = 2"}}), "write_file"},
        {run("edit", {{"path", path}, {"old", "1"}, {"new", "3"}}), "edit_file"},
        {execute_tool(Json{{"code", "return 1"}}, ToolContext{}, vfs_, nullptr), "execute"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_TRUE(r.result.is_error) << r.tool;
        EXPECT_EQ(text_of(r.result).rfind(
                      std::string(r.tool) + " refused \u2014 the world is reloading. Read-only", 0),
                  0u)
            << text_of(r.result);
    }
    EXPECT_FALSE(run("read", {{"path", path}}).is_error);
    mcp::set_agent_mutation_gate(std::nullopt);
    EXPECT_EQ(text_of(run("read", {{"path", path}})), "p = 1") << "nothing was written";

    const Json durable =
        Json::parse(run("edit", {{"path", path}, {"old", "1"}, {"new", "2"}}).content);
    EXPECT_FALSE(durable.contains("durable")) << durable.dump();
    vfs_->play_write_lock = true;
    vfs_->read_only_workspace = true;
    for (const char* tool : {"write", "edit"}) {
        const Json answer =
            Json::parse(std::string(tool) == "write"
                            ? run("write", {{"path", path}, {"content", "p = 4"}}).content
                            : run("edit", {{"path", path}, {"old", "4"}, {"new", "5"}}).content);
        EXPECT_EQ(answer["durable"], false) << tool;
        EXPECT_EQ(
            answer["warning"],
            "NOT ON DISK \u2014 this write went to the play shadow. It is discarded when play "
            "exits unless you accept it.")
            << tool;
        EXPECT_TRUE(answer["playShadow"].get<std::string>().ends_with(
            "keep it with sceneAuthoring.acceptChanges."))
            << tool;
    }
    vfs_->play_write_lock = false;
    vfs_->read_only_workspace = false;
}

// A shader's compile failure reaches the agent through the next write or edit, once; it is no
// analyzer finding of the written text, so it alone does not make the answer an error.
TEST_F(FileTools, WritesAndEditsReportNewShaderProblems) {
    const std::string shader = "/vorn/source/shaders/glow.wgsl";
    const std::string script = "/vorn/source/b.luau";
    mcp::publish_shader_compile_failures({{shader, "E2: worse"}});
    auto written = run("write", {{"path", shader}, {"content", "fn main() {"}});
    EXPECT_FALSE(written.is_error) << written.content;
    Json answer = Json::parse(written.content);
    ASSERT_EQ(answer["diagnostics"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["diagnostics"][0]["code"], "shader-compile");
    EXPECT_EQ(answer["diagnostics"][0]["shader"], shader);

    auto edited = run("edit", {{"path", shader}, {"old", "{"}, {"new", "{ }"}});
    EXPECT_FALSE(Json::parse(edited.content).contains("diagnostics")) << "already reported";

    ASSERT_FALSE(run("write", {{"path", script}, {"content", "b = 1\n"}}).is_error);
    mcp::publish_shader_compile_failures({{shader, "E3: still"}});
    auto broken = run("edit", {{"path", script}, {"old", "b = 1"}, {"new", "b = ("}});
    EXPECT_TRUE(broken.is_error);
    answer = Json::parse(broken.content);
    ASSERT_EQ(answer["diagnostics"].size(), 2u) << answer.dump();
    EXPECT_EQ(answer["diagnostics"][0]["code"], "syntax") << "the text's own findings first";
    EXPECT_EQ(answer["diagnostics"][1]["message"],
              "shader '" + shader + "' failed to compile: E3: still");

    mcp::publish_shader_compile_failures({});
    Json forget = Json::array();
    new_shader_problems(forget);
}

TEST_F(FileTools, PicturesAndBinaries) {
    const std::string png("\x89PNG\r\n\x1a\nrest", 12);
    std::string b64;
    ASSERT_FALSE(
        run("write", {{"path", "/vorn/source/notes.txt"}, {"content_b64", "iVBORw0KGgpyZXN0"}})
            .is_error);
    Json picture = Json::parse(run("read", {{"path", "/vorn/source/notes.txt"}}).content);
    EXPECT_EQ(picture["type"], "image");
    EXPECT_EQ(picture["mime_type"], "image/png");
    EXPECT_EQ(picture["data"], "iVBORw0KGgpyZXN0");

    ASSERT_FALSE(
        run("write",
            {{"path", "/vorn/source/blob.bin"}, {"content", "/w=="}, {"encoding", "base64"}})
            .is_error);
    EXPECT_EQ(text_of(run("read", {{"path", "/vorn/source/blob.bin"}})).rfind("[binary: ", 0), 0u);
}

// The render loop's side of a capture, played by a thread: each request is answered by
// writing `frame` to its path (or nothing, as a renderer that gave up on it).
class Capture : public ::testing::Test {
  protected:
    mcp::ToolResult capture(const Json& args, std::optional<std::string> frame,
                            std::shared_ptr<vfs::SceneVfs> scene_vfs) {
        std::thread loop([&] {
            for (;;) {
                if (auto request = queue_.take()) {
                    if (frame) std::ofstream(request->path, std::ios::binary) << *frame;
                    queue_.finish(request->id);
                    return;
                }
                std::this_thread::yield();
            }
        });
        mcp::ToolResult result = capture_tool(args, queue_, scene_vfs);
        loop.join();
        return result;
    }

    CaptureQueue queue_;
    std::shared_ptr<vfs::SceneVfs> vfs_ = std::make_shared<vfs::SceneVfs>();
    const std::string png_{"\x89PNG\r\n\x1a\nframe", 13};
    const std::filesystem::path host_ =
        std::filesystem::temp_directory_path() / ("vorn_capture_" + std::to_string(::getpid()));
};

TEST_F(Capture, TheFrameIsReturnedAndSavedWhereThePathSays) {
    Json shot = Json::parse(
        capture({{"format", "png"}, {"save_path", "/source/tmp/shot.png"}}, png_, vfs_).content);
    EXPECT_EQ(shot["type"], "image");
    EXPECT_EQ(shot["mime_type"], "image/png");
    EXPECT_EQ(shot["data"], base64_encode(png_));
    EXPECT_EQ(shot["savedTo"], "/vorn/source/tmp/shot.png");
    auto saved = vfs_->read("/vorn/source/tmp/shot.png");
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::string(saved->begin(), saved->end()), png_);

    const std::string host = (host_ / "nested" / "shot.jpg").string();
    Json on_host = Json::parse(capture({{"save_path", host}}, png_, vfs_).content);
    EXPECT_EQ(on_host["mime_type"], "image/jpeg");
    EXPECT_EQ(on_host["savedTo"], host);
    EXPECT_TRUE(std::filesystem::exists(host));
    std::filesystem::remove_all(host_);
}

TEST_F(Capture, SavingFailuresAreReportedBesideTheImage) {
    struct Case {
        std::string save_path;
        std::string error_start;
    } cases[] = {
        {"/source/tmp/a.png", "/vorn/source/tmp/a.png names a VFS path, but this capture"},
        {"@lib/x.png", "/vorn/source/libs/@lib/x.png names a VFS path"},
        {"/proc/vorn/a.png", "could not create host directory /proc/vorn for save_path"},
    };
    for (const Case& c : cases) {
        Json shot = Json::parse(capture({{"save_path", c.save_path}}, png_, nullptr).content);
        EXPECT_EQ(shot["data"], base64_encode(png_)) << c.save_path;
        EXPECT_FALSE(shot.contains("savedTo")) << c.save_path;
        EXPECT_EQ(shot.value("saveError", "").rfind(c.error_start, 0), 0u)
            << c.save_path << ": " << shot.dump();
    }
}

TEST_F(Capture, AFrameTheRendererNeverWroteIsAFailure) {
    mcp::ToolResult result = capture(Json::object(), std::nullopt, vfs_);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(Json::parse(result.content), "capture failed");
}

TEST(CaptureQueue, AWaitThatGivesUpLeavesNoRequestBehind) {
    CaptureQueue queue;
    const std::uint64_t untaken = queue.submit("/tmp/a.png");
    EXPECT_FALSE(queue.wait(untaken, std::chrono::milliseconds(1)));
    EXPECT_FALSE(queue.take()) << "a request nobody waits for is withdrawn";

    const std::uint64_t taken = queue.submit("/tmp/b.png");
    ASSERT_EQ(queue.take()->id, taken);
    EXPECT_FALSE(queue.wait(taken, std::chrono::milliseconds(1)));
    EXPECT_FALSE(queue.finish(taken)) << "the render loop learns its file is unwanted";

    const std::uint64_t answered = queue.submit("/tmp/c.png");
    ASSERT_EQ(queue.take()->id, answered);
    EXPECT_TRUE(queue.finish(answered));
    EXPECT_TRUE(queue.wait(answered, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(CatalogueTools, ResolveToolName) {
    using Pair = std::pair<std::string, std::string>;
    struct Case {
        const char* toolbox;
        const char* tool;
        std::optional<Pair> pair;
        const char* error;  // a piece of the message when there is no pair
    };
    const Case cases[] = {
        {"", "entityOps.modify", Pair{"entityOps", "modify"}, nullptr},
        {"", "tools.entityOps.modify", Pair{"entityOps", "modify"}, nullptr},
        {" entityOps ", "entityOps.modify", Pair{"entityOps", "modify"}, nullptr},
        {"tools.entityOps", "modify", Pair{"entityOps", "modify"}, nullptr},
        {"caf\xc3\xa9", "t", Pair{"caf\xc3\xa9", "t"}, nullptr},
        {"entityOps", "entityOps.", std::nullopt, "Got toolbox=\"entityOps\", tool=\"\"."},
        {"", "a.b.c", std::nullopt, "tool=\"b.c\""},
        {"", "modify", std::nullopt, "Got tool=\"modify\" with no toolbox."},
        {"my box", "t", std::nullopt, "must be identifier segments"},
        {"a-b", "t", std::nullopt, "must be identifier segments"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_tool_name("use_tool", c.toolbox, c.tool);
        if (c.pair) {
            ASSERT_TRUE(std::holds_alternative<Pair>(resolved)) << c.tool;
            EXPECT_EQ(std::get<Pair>(resolved), *c.pair);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(resolved)) << c.tool;
            const std::string& message = std::get<std::string>(resolved);
            EXPECT_EQ(message.rfind("use_tool: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
}

TEST(CatalogueTools, SearchAndDescribeReadTheRegistry) {
    CodeModeInputs inputs = compiled_code_mode_inputs(
        {{"tools/lamp.toolbox/README.md", "# Lamp\n\nLights things up.\n"},
         {"tools/lamp.toolbox/on.tool/init.luau",
          "local M = {}\n--!desc Turns the lamp on. It glows.\n--!arg level how bright\n"
          "--!example tools.lamp.on(2)\nfunction M.on(level: number?)\nend\nreturn M\n"},
         {"tools/lamp.toolbox/shared.module/init.luau", "return {}"},
         {"tools/legacy/cam.toolbox/orbit.tool/init.luau", "function M.orbit()\nend\n"},
         {"modules/other.luau", "return {}"}});
    ASSERT_EQ(inputs.rows.size(), 2u);
    EXPECT_EQ(inputs.rows[1].tool_id, "lamp/on");
    EXPECT_EQ(inputs.rows[1].toolbox_file, "tools/lamp.toolbox");
    EXPECT_EQ(inputs.modules.count("lamp/shared.luau"), 1u);
    CodeModeTools tools = build_code_mode_tools(inputs);
    EXPECT_NE(tools.api_spec.find("name = \"lamp.on\""), std::string::npos);
    bool bound = false;
    for (const auto& module : tools.modules)
        if (module.namespace_name == std::optional<std::string>("lamp")) bound = true;
    EXPECT_TRUE(bound);

    Json overview = Json::parse(search_tools_tool(Json::object(), tools.registry).content);
    ASSERT_EQ(overview["toolboxes"].size(), 1u) << overview;  // cam is hidden
    EXPECT_EQ(overview["toolboxes"][0],
              (Json{{"toolbox", "lamp"}, {"purpose", "Lights things up."}, {"toolCount", 1}}));
    Json hits = Json::parse(search_tools_tool(Json{{"query", "lamp"}}, tools.registry).content);
    EXPECT_EQ(hits["functions"][0], (Json{{"tool", "lamp.on"}, {"purpose", "Turns the lamp on."}}));
    Json none = Json::parse(search_tools_tool(Json{{"toolbox", ""}}, tools.registry).content);
    EXPECT_EQ(none["count"], 0);

    Json described =
        Json::parse(describe_tool_tool(Json{{"tool", "lamp.on"}}, tools.registry).content);
    EXPECT_EQ(described["signature"], "on(level?: number)");
    EXPECT_EQ(described["args"][0]["optional"], true);
    EXPECT_EQ(described["examples"][0], "tools.use(\"lamp\", \"on\", 2)");
    mcp::ToolResult missing = describe_tool_tool(Json{{"tool", "lamp.off"}}, tools.registry);
    EXPECT_TRUE(missing.is_error);

    // Every registered function is documented under its name as a path.
    auto doc = scripting::api_doc_for("tools/lamp/on");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->signature, "on(level?: number)");
    ASSERT_EQ(doc->params.size(), 1u);
    EXPECT_EQ(doc->params[0].name, "level");
    EXPECT_TRUE(doc->params[0].optional);
    EXPECT_EQ(scripting::api_doc_kind_for("tools/lamp/on"), std::optional<std::uint8_t>(1));
}

// A tool's documentation reads its parameters and return type out of the signature.
TEST(CatalogueTools, ToolDocumentationReadsTheSignature) {
    struct Case {
        const char* signature;
        std::vector<std::string> params;  // "name:type" with "?" when optional
        std::optional<std::string> returns;
    } cases[] = {
        {"spawn(name: string, opts?: { pos: {number}, tag: string }) -> Entity",
         {"name:string", "opts?:{ pos: {number}, tag: string }"},
         "Entity"},
        {"f(a, b: number?, ...)", {"a:any", "b?:number?", "args:..."}, std::nullopt},
        {"g(cb: (x: number) -> number) -> boolean", {"cb:(x: number) -> number"}, "boolean"},
        {"none()", {}, std::nullopt},
        {"broken(a: string", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        scripting::register_tool_doc("tools/probe/sig", c.signature, "d", {"e"}, false);
        auto doc = scripting::api_doc_for("tools/probe/sig");
        ASSERT_TRUE(doc) << c.signature;
        std::vector<std::string> params;
        for (const auto& p : doc->params)
            params.push_back(p.name + (p.optional ? "?" : "") + ":" + p.type);
        EXPECT_EQ(params, c.params) << c.signature;
        EXPECT_EQ(doc->returns ? std::optional(doc->returns->first) : std::nullopt, c.returns)
            << c.signature;
        EXPECT_EQ(doc->examples, std::vector<std::string>{"e"});
    }
    scripting::register_tool_doc("tools/probe/safe", "safe()", "", {}, true);
    scripting::register_tool_doc("tools/probe/safe", "safe()", "", {}, true);
    const auto safe = scripting::component_safe_api_names();
    EXPECT_EQ(std::count(safe.begin(), safe.end(), "tools/probe/safe"), 1);
}

TEST(CatalogueTools, ALibraryFolderTakesTheToolboxesItLacksFromTheCompiledCopy) {
    // The folder has its own lamp (one tool), nothing of the others.
    CodeModeInputs own = compiled_code_mode_inputs(
        {{"tools/lamp.toolbox/on.tool/init.luau", "local M = {}\nfunction M.on()\nend\nreturn M\n"}});
    const CodeModeInputs compiled = compiled_code_mode_inputs(
        {{"tools/lamp.toolbox/off.tool/init.luau", "local M = {}\nfunction M.off()\nend\nreturn M\n"},
         {"tools/lamp.toolbox/shared.module/init.luau", "return 'compiled lamp'"},
         {"tools/door.toolbox/README.md", "# Door\n\nOpens things.\n"},
         {"tools/door.toolbox/open.tool/init.luau",
          "local M = {}\nfunction M.open()\nend\nreturn M\n"},
         {"tools/door.toolbox/shared.module/init.luau", "return 'door'"}});
    add_missing_toolboxes(own, compiled);
    std::vector<std::string> rows;
    for (const auto& row : own.rows)
        rows.push_back(row.tool_id);
    EXPECT_EQ(rows, (std::vector<std::string>{"door/open", "lamp/on"}));
    EXPECT_EQ(own.modules.count("door/shared.luau"), 1u);
    EXPECT_EQ(own.modules.count("lamp/shared.luau"), 0u) << "the folder's lamp is whole as it is";
    EXPECT_EQ(own.readmes.count("door"), 1u);
    CodeModeTools tools = build_code_mode_tools(own);
    EXPECT_NE(tools.api_spec.find("name = \"door.open\""), std::string::npos);
    EXPECT_EQ(tools.api_spec.find("name = \"lamp.off\""), std::string::npos);
}

TEST(CatalogueTools, CompactHits) {
    auto purpose = [](const std::string& description) {
        return compact_tool_hit(Json{{"name", "a.b"}, {"description", description}})["purpose"]
            .get<std::string>();
    };
    EXPECT_EQ(purpose("First  sentence\there. Second one."), "First sentence here.");
    std::string long_text;
    for (int i = 0; i < 60; ++i)
        long_text += "word ";
    std::string cut = purpose(long_text);
    EXPECT_LE(cut.size(), 140u + 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_NE(cut[cut.size() - 4], ' ');
    std::string long_sentence = std::string(200, 'x') + ". tail";
    EXPECT_EQ(purpose(long_sentence).substr(0, 140), std::string(140, 'x'));
    EXPECT_EQ(compact_tool_hit(Json::object())["tool"], "");
    EXPECT_EQ(compact_tool_hit(Json{{"identity", "x.y"}, {"name", "a.b"}})["tool"], "x.y");
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(EngineCode, LuauWriters) {
    EXPECT_EQ(luau_long_brackets("plain"), (std::pair<std::string, std::string>{"[[", "]]"}));
    EXPECT_EQ(luau_long_brackets("a]]b"), (std::pair<std::string, std::string>{"[=[", "]=]"}));
    EXPECT_EQ(luau_long_brackets("]]]=]"), (std::pair<std::string, std::string>{"[==[", "]==]"}));
    // A leading line feed survives the long string dropping the first one.
    EXPECT_EQ(long_quoted("\nx"), "[[\n\nx]]");
    EXPECT_EQ(luau_table_field("name", "1"), "name = 1");
    EXPECT_EQ(luau_table_field("2d", "1"), "[\"2d\"] = 1");
    EXPECT_EQ(luau_table_field("end", "1"), "[\"end\"] = 1");
    EXPECT_EQ(luau_table_field("a\"b\\", "1"), "[\"a\\\"b\\\\\"] = 1");

    struct Case {
        const char* value;
        std::uint64_t budget;
    };
    for (const Case& c : {Case{" 5000 ", 5000}, Case{"0", 20000}, Case{"abc", 20000}}) {
        ::setenv("VORN_TOOL_INLINE_BUDGET_MS", c.value, 1);
        EXPECT_EQ(tool_inline_budget_ms(), c.budget) << c.value;
    }
    ::unsetenv("VORN_TOOL_INLINE_BUDGET_MS");
    EXPECT_EQ(tool_inline_budget_ms(), 20000u);
}

TEST(ToolResults, TruncateJsonKeepsAPrefixAndSaysWhatWasLeftOut) {
    Json numbers = Json::array();
    for (int i = 0; i < 10000; ++i)
        numbers.push_back(i);
    Json record = {{"tool", "spawn"}, {"ok", true}, {"value", numbers}};
    shrink_tool_result(record);
    const Json& cut = record["value"];
    ASSERT_TRUE(cut.is_array());
    EXPECT_EQ(cut[0], 0);
    EXPECT_EQ(cut[cut.size() - 2], cut.size() - 2);
    EXPECT_EQ(cut.back()["__of"], 10000);
    EXPECT_EQ(cut.back()["__omitted"], 10000 - (cut.size() - 1));
    EXPECT_LE(json_text_length(cut), 4096u + 64u);
    EXPECT_GE(json_text_length(cut), 4000u);

    // An object keeps its first keys in key order; texts are never cut, however long.
    Json wide = Json::object();
    for (char c = 'a'; c <= 'z'; ++c)
        wide[std::string(1, c)] = std::string(100, c);
    Json kept = truncate_json(wide, 500);
    EXPECT_TRUE(kept.contains("a"));
    EXPECT_FALSE(kept.contains("z"));
    EXPECT_EQ(kept["__omittedKeys"], 26 - (kept.size() - 1));
    Json text_record = {{"value", std::string(100000, 'x')}};
    truncate_value_entry(text_record);
    EXPECT_EQ(text_record["value"].get<std::string>().size(), 100000u);
    // Within the budget nothing is rebuilt; the first child stays whatever its size.
    EXPECT_EQ(truncate_json(Json{1, 2, 3}, 100), (Json{1, 2, 3}));
    EXPECT_EQ(truncate_json(Json::array({std::string(50, 'q'), 1}), 10)[0], std::string(50, 'q'));
    EXPECT_EQ(pretty_json_text(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
    EXPECT_EQ(json_text_length(Json("\xff")), 0u);
}

TEST(ToolResults, RunsOfOneToolFoldIntoASummary) {
    auto call = [](const char* tool, bool ok, int n) {
        return Json{{"tool", tool}, {"ok", ok}, {"value", n}};
    };
    std::vector<Json> records = {
        call("spawn", true, 1),  call("spawn", false, 2),  call("spawn", true, 3),
        call("spawn", false, 4), call("spawn", true, 5),   call("modify", true, 6),
        call("modify", true, 7), call("modify", false, 8), Json{{"ok", true}}};
    std::vector<Json> out = summarise_tool_results(records);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0]["tool"], "spawn");
    EXPECT_EQ(out[0]["repeated"], 5);
    EXPECT_EQ(out[0]["ok"], 3);
    EXPECT_EQ(out[0]["failed"], 2);
    EXPECT_EQ(out[0]["first"], records[0]);
    EXPECT_EQ(out[0]["last"], records[4]);
    EXPECT_EQ(out[0]["failures"], (Json{records[1], records[3]}));
    EXPECT_EQ(out[1], records[5]);
    EXPECT_EQ(out[3], records[7]);
    EXPECT_EQ(out[4], records[8]);

    // At most five failures are kept, and a run without failures has no "failures" key.
    std::vector<Json> failing(8, call("swap", false, 0));
    EXPECT_EQ(summarise_tool_results(failing)[0]["failures"].size(), 5u);
    std::vector<Json> passing(4, call("swap", true, 0));
    EXPECT_FALSE(summarise_tool_results(passing)[0].contains("failures"));
}

TEST(Diagnostics, EqualNonErrorFindingsFoldIntoTheirFirst) {
    auto finding = [](const char* severity, int line, const char* message = "unused x") {
        return Json{{"severity", severity}, {"line", line},       {"col", 1},
                    {"code", "unused"},     {"message", message}, {"path", "/a.luau"}};
    };
    // Three equal warnings fold; two equal infos stay apart; errors never fold and come first.
    Json list = {finding("info", 1),     finding("warning", 3),
                 finding("error", 4),    finding("warning", 9),
                 finding("info", 2),     finding("error", 4),
                 finding("warning", 12), finding("warning", 5, "other"),
                 finding("error", 4)};
    Json out = consolidate_diagnostics(list);
    ASSERT_EQ(out.size(), 7u) << out.dump();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i], finding("error", 4));
    EXPECT_EQ(out[3]["occurrences"], 3);
    EXPECT_EQ(out[3]["lines"], (Json{3, 9, 12}));
    EXPECT_EQ(out[3]["line"], 3);
    EXPECT_EQ(out[4], finding("warning", 5, "other"));
    EXPECT_EQ(out[5], finding("info", 1));
    EXPECT_EQ(out[6], finding("info", 2));

    // Lines beyond forty are counted, not listed; a member without a line adds none.
    Json many = Json::array();
    for (int line = 1; line <= 45; ++line)
        many.push_back(finding("warning", line));
    Json lineless = finding("warning", 0);
    lineless.erase("line");
    many.push_back(lineless);
    Json folded = consolidate_diagnostics(many);
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0]["occurrences"], 46);
    EXPECT_EQ(folded[0]["lines"].size(), 40u);
    EXPECT_EQ(folded[0]["lines"].back(), 40);
    EXPECT_EQ(folded[0]["moreLines"], 5);

    // A differing path or suggestion keeps findings apart; an unknown severity sorts last.
    Json mixed = {Json{{"severity", "hint"}, {"message", "m"}}, finding("warning", 1),
                  finding("warning", 2), finding("warning", 3)};
    mixed[2]["path"] = "/b.luau";
    mixed[3]["suggestion"] = "drop it";
    Json kept = consolidate_diagnostics(mixed);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[3]["severity"], "hint");
    EXPECT_FALSE(kept[0].contains("occurrences"));
}

TEST(TaskAnswers, ScriptLinesAreFilteredByLevelAndEngineErrorsAdded) {
    const std::vector<std::string> lines = {"[debug] d", "[info] i",  "[warn] w",
                                            "[error] e", "[INFO] up", "plain text"};
    struct Case {
        int minimum;
        std::vector<std::string> kept;
    } cases[] = {
        {0, lines},
        {2, {"[warn] w", "[error] e", "[INFO] up", "plain text"}},
        {3, {"[error] e", "[INFO] up", "plain text"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter_script_logs(lines, c.minimum), c.kept) << c.minimum;
    EXPECT_EQ(logs_level_arg(Json{{"logs", "info"}}), 1);
    EXPECT_EQ(logs_level_arg(Json{{"logs", "verbose"}}), 3);
    EXPECT_EQ(logs_level_arg(Json{{"logs", 1}}), 3);

    // Only errors logged after the cursor, not the MCP call log, and none the script shows.
    log::log_push_ring("ERROR", "SCRIPT", "before the call");
    const std::uint64_t cursor = log_cursor_now();
    log::log_push_ring("ERROR", "SCRIPT", "[Lua] hello");
    log::log_push_ring("ERROR", "SCRIPT", "hello world");
    log::log_push_ring("WARN", "SCRIPT", "only a warning");
    log::log_push_ring("ERROR", "MCP", "a tool call");
    EXPECT_EQ(engine_log_lines(cursor, {"[info] hello"}),
              std::vector<std::string>{"[engine] [ERROR] hello world"});
    // The scheduler's record of the task's own failure is not repeated under the error.
    log::log_push_ring("ERROR", "SCRIPT", "[task] Coroutine error: boom");
    EXPECT_EQ(engine_log_lines(cursor, {"[info] hello"}, std::string("boom")),
              std::vector<std::string>{"[engine] [ERROR] hello world"});
}

TEST(TaskAnswers, HandlesErrorsAndWatchdogKills) {
    struct Case {
        Json value;
        std::optional<std::uint64_t> handle;
    } handles[] = {
        {5, 5u},
        {5.9, 5u},
        {-1, std::numeric_limits<std::uint64_t>::max()},
        {1e30, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())},
        {"5", std::nullopt},
        {Json::object(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : handles)
        EXPECT_EQ(task_handle_of(c.value), c.handle) << c.value.dump();

    EXPECT_EQ(task_error_text("Runtime error: boom\nStack trace:\n[C] function error"), "boom");
    EXPECT_EQ(task_error_text("script:3: plain"), "script:3: plain");
    EXPECT_EQ(task_error_text(std::nullopt), "execution failed");
    EXPECT_EQ(task_spawn_wrapper("return 1"), "return task.spawn(function() return 1\nend)");

    scripting::add_watchdog_abort(std::string("runaway.luau"));
    std::optional<Json> report = watchdog_kills_report();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["tasks"].back(), Json({{"source", "runaway.luau"}}));
    EXPECT_EQ((*report)["count"], (*report)["tasks"].size());
    Json answer = Json::object();
    insert_engine_state_json(answer);
    EXPECT_EQ(answer["watchdogKills"], *report);
    EXPECT_NE(with_engine_state_text("failed").find("\nWatchdog kills: {\"count\":"),
              std::string::npos);
}

// A token as the service writes one: header, claims and signature, each base64url without
// padding.
std::string bearer_token(const std::string& claims_json) {
    std::string payload = base64_encode(claims_json);
    for (char& c : payload)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!payload.empty() && payload.back() == '=')
        payload.pop_back();
    return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln";
}

TEST(ActorClaims, ABearerTokenNamesItsCallerOnlyOnceItVerifies) {
    std::vector<std::string> checked;
    mcp::set_actor_token_verifier([&](const std::string& token) {
        checked.push_back(token);
        return token.find(".c2ln") != std::string::npos;
    });
    const std::string agent =
        bearer_token(R"({"sub":"agent-7","username":"ada","is_agent":true,"parent_user":"u1"})");
    std::optional<ActorClaims> claims = actor_claims_from_bearer("  Bearer " + agent + " ");
    ASSERT_TRUE(claims);
    EXPECT_EQ(checked, std::vector<std::string>{agent}) << "the scheme word is not the token's";
    EXPECT_EQ(claims->sub, "agent-7");
    EXPECT_EQ(claims->parent_user, "u1");
    EXPECT_EQ(actor_label(*claims), "sub=agent-7 agent=true user=ada");

    const std::optional<ActorClaims> plain = actor_claims_from_bearer(
        "bearer " + bearer_token(R"({"sub":"s","username":5,"is_agent":1})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(actor_label(*plain), "sub=s agent=false") << "claims of another type are absent";

    const char* refused[] = {
        "",
        "no-dots-here",
        "a.eyJzdWIiOiJ4In0=.c2ln",  // padding is not base64url
        "a.eyJzdWIiOiJ4In0+.c2ln",
        "a.bm90IGpzb24.c2ln",  // "not json"
    };
    for (const char* text : refused)
        EXPECT_FALSE(actor_claims_from_bearer(text)) << text;
    EXPECT_FALSE(actor_claims_from_bearer(bearer_token(R"({"sub":""})")));
    EXPECT_FALSE(actor_claims_from_bearer(bearer_token(R"({"user":"x"})")));
    EXPECT_FALSE(actor_claims_from_bearer(bearer_token(R"(["sub"])")));

    // A signature that does not check out, or no verifier at all, names nobody.
    const std::string forged = bearer_token(R"({"sub":"admin"})");
    EXPECT_FALSE(actor_claims_from_bearer(forged.substr(0, forged.size() - 4) + "ZmFr"));
    mcp::set_actor_token_verifier({});
    EXPECT_FALSE(actor_claims_from_bearer(agent));
}

// One unpacking serves three readers; each keeps what it accepts. Tokens are unpadded URL-safe
// text, checked for canonical spare bits only where a signature is verified; pasted file
// content may mix both alphabets, padding and line breaks.
TEST(Base64Readers, EachKeepsItsOwnAcceptanceRules) {
    const std::optional<std::string> none;
    struct Case {
        const char* text;
        std::optional<std::string> canonical, token, pasted;
    } cases[] = {
        {"", "", "", ""},
        {"QQ", "A", "A", "A"},
        {"QR", none, "A", "A"},  // spare bits set
        {"Q", none, none, ""},   // a lone symbol
        {"-_-_", "\xfb\xff\xbf", "\xfb\xff\xbf", "\xfb\xff\xbf"},
        {"+/+/", none, none, "\xfb\xff\xbf"},
        {"QQ==", none, none, "A"},
        {"Z2Fp\r\nbW E=", none, none, "gaima"},
        {"QQ\t", none, none, none},
        {"QQ!", none, none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorn::decode_base64url(c.text, /*canonical=*/true), c.canonical) << c.text;
        EXPECT_EQ(vorn::decode_base64url(c.text, /*canonical=*/false), c.token) << c.text;
        EXPECT_EQ(base64_decode(c.text), c.pasted) << c.text;
    }
    EXPECT_EQ(vorn::decode_base64("QQ==").value(), "A");
    EXPECT_EQ(vorn::decode_base64("!A=B").error(), "Invalid symbol 33, offset 0.")
        << "a bad symbol before the padding is named first";
}

mcp::PerfSummary load_sample(double frame_ms, double systems_ms, std::size_t systems = 5) {
    mcp::PerfSummary sample;
    sample.frame_ms = frame_ms;
    sample.systems_ms = systems_ms;
    for (std::size_t i = 0; i < systems; ++i)
        sample.top_systems.emplace_back("post_logic.s" + std::to_string(i), 5.0 - i);
    return sample;
}

TEST(EngineLoad, ThePerfLineGrowsOnSlowFramesAndCpuJumps) {
    for (const char* name : {"VORN_PERF_SLOW_MS", "VORN_PERF_TOP_N"})
        unsetenv(name);
    const std::string top3 =
        " \u2014 post_logic.s0 5.0 \u00b7 post_logic.s1 4.0 \u00b7 post_logic.s2 3.0";
    struct Case {
        double frame, cpu;
        bool has_previous;
        double previous;
        bool jump;
        std::string line;
    } cases[] = {
        {12.0, 9.0, false, 0, false, "12.0ms frame"},
        {12.0, 9.0, true, 4.0, true, "12.0ms frame (cpu 9.0ms \u25b2 from 4.0ms)" + top3},
        {30.0, 9.0, false, 0, false, "\u26a0 slow \u2014 30.0ms frame (cpu 9.0ms)" + top3},
        {72.34, 65.0, false, 0, false, "\U0001f6d1 SEVERE \u2014 72.3ms frame (cpu 65.0ms)" + top3},
        {150.0, 9.0, false, 0, false,
         "\U0001f6d1 CATASTROPHIC \u2014 frame is 150.0ms (target 16.7ms)" + top3},
    };
    for (const Case& c : cases) {
        const mcp::PerfSummary sample = load_sample(c.frame, c.cpu);
        EXPECT_EQ(
            frame_load_line(sample, frame_severity(sample), c.has_previous, c.previous, c.jump, 3),
            c.line)
            << c.frame;
    }
    setenv("VORN_PERF_SLOW_MS", "10", 1);
    EXPECT_EQ(frame_severity(load_sample(12.0, 1.0)), 1);
    setenv("VORN_PERF_SLOW_MS", "-4", 1);
    EXPECT_EQ(frame_severity(load_sample(12.0, 1.0)), 0) << "a negative threshold is ignored";
    unsetenv("VORN_PERF_SLOW_MS");

    // "perf" compares with the previous "perf" of any call: both thresholds must be met.
    auto perf_after = [](double previous_cpu, double cpu) {
        mcp::publish_perf_summary(load_sample(12.0, previous_cpu));
        Json first = Json::object();
        attach_engine_load(first);
        mcp::publish_perf_summary(load_sample(12.0, cpu));
        Json second = Json::object();
        attach_engine_load(second);
        return second["perf"].get<std::string>();
    };
    EXPECT_EQ(perf_after(4.0, 9.0), "12.0ms frame (cpu 9.0ms \u25b2 from 4.0ms)" + top3);
    EXPECT_EQ(perf_after(1.0, 2.0), "12.0ms frame") << "below 1.5 ms";
    EXPECT_EQ(perf_after(10.0, 13.0), "12.0ms frame") << "below 50 %";
    setenv("VORN_PERF_TOP_N", "10", 1);
    EXPECT_TRUE(perf_after(4.0, 9.0).ends_with("post_logic.s3 2.0 \u00b7 post_logic.s4 1.0"))
        << "ten asked, five there";
    unsetenv("VORN_PERF_TOP_N");

    EXPECT_EQ(last_frame_sentence(load_sample(10.0, 20.0)), std::nullopt);
    EXPECT_EQ(last_frame_sentence(load_sample(30.0, 20.0)),
              "The last frame the engine published: \u26a0 slow \u2014 30.0ms frame (cpu 20.0ms)" +
                  top3 + ".");
    EXPECT_EQ(last_frame_sentence(load_sample(10.0, 120.0)),
              "The last frame the engine published: 10.0ms frame (cpu 120.0ms)" + top3 + ".");
}

TEST(EngineLoad, AShaderFailureIsReportedOnceUnderItsBestName) {
    mcp::publish_shader_compile_failures({{"0123abcd-0000-0000-0000-00000000abcd", "E1: bad"},
                                          {"/vorn/source/shaders/tint.wgsl", "E1: bad"},
                                          {"/vorn/source/shaders/glow.wgsl", "E2: worse"}});
    Json first = Json::array();
    new_shader_problems(first);
    ASSERT_EQ(first.size(), 2u) << first.dump();
    EXPECT_EQ(first[0]["shader"], "/vorn/source/shaders/tint.wgsl");
    EXPECT_EQ(first[0]["message"],
              "shader '/vorn/source/shaders/tint.wgsl' failed to compile: E1: bad");
    EXPECT_EQ(first[0]["code"], "shader-compile");
    Json again = Json::array();
    new_shader_problems(again);
    EXPECT_TRUE(again.empty()) << "still failing, already reported";

    mcp::publish_shader_compile_failures({{"@builtin::shaders.tint", "E1: bad"}});
    new_shader_problems(again);
    EXPECT_TRUE(again.empty());
    mcp::publish_shader_compile_failures({});
    new_shader_problems(again);
    mcp::publish_shader_compile_failures(
        {{"@builtin::shaders.tint", "E1: bad"}, {"/vorn/source/shaders/tint.wgsl", "E1: bad"}});
    new_shader_problems(again);
    ASSERT_EQ(again.size(), 1u) << "fixed, then failing again";
    EXPECT_EQ(again[0]["shader"], "@builtin::shaders.tint");
    mcp::publish_shader_compile_failures({});
    new_shader_problems(again);
}

}  // namespace
}  // namespace vorn::engine
