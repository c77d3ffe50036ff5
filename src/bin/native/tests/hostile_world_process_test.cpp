// A world folder and the clients of the MCP server are untrusted: a world's library that links
// out to the host disk, and local clients that trickle requests, are met by a real engine run.

#include "process.hpp"

#include "loopback_client.hpp"

#include <memory>

#include <nlohmann/json.hpp>

namespace vorn::native::testing::hostile_world {
namespace {

using engine::loopback::connect_to;
using engine::loopback::free_port;
using engine::loopback::Trickler;

// The run's agent: one request per connection, the token from the run's data folder.
struct Agent {
    std::uint16_t port;
    std::string token;

    std::string post(const std::string& body) const {
        int fd = connect_to(port, 60);
        if (fd < 0) return "no connection";
        const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(port) + "\r\nAuthorization: Bearer " + token +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return engine::loopback::read_all(fd);
    }
    // The text a tool answered, or the whole reply when it is not a tool result.
    std::string tool(const std::string& name, const nlohmann::json& arguments) const {
        const std::string reply =
            post(nlohmann::json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"method", "tools/call"},
                                {"params", {{"name", name}, {"arguments", arguments}}}}
                     .dump());
        auto body = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
        if (body.is_discarded() || !body.contains("result")) return reply;
        std::string text;
        for (const auto& part : body["result"].value("content", nlohmann::json::array()))
            text += part.value("text", "");
        return text;
    }
};

std::optional<Agent> agent_of(const fs::path& data_root, std::uint16_t port) {
    std::ifstream file(data_root / ("mcp-token-" + std::to_string(port)));
    std::string token;
    if (!std::getline(file, token) || token.empty()) return std::nullopt;
    return Agent{port, token};
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return out;
}

constexpr char kProbeEntry[] = R"(--!nocheck
local World = {}
local lib = "/vorn/source/libs/@builtin/modules/"
local function probe(name, fn)
  local ok, result = pcall(fn)
  print("[probe] " .. name .. " " .. tostring(ok) .. " " .. tostring(result))
end
function World.onWorldLoad()
  probe("require", function() return require("@builtin::modules.evil_link") end)
  probe("read link", function() return vfs.read(lib .. "evil_link.luau") end)
  probe("read through folder", function() return vfs.read(lib .. "evil_dir/existing.luau") end)
  probe("write through folder", function() return vfs.write(lib .. "evil_dir/by_script.luau", "return 1\n") end)
  probe("write own", function() return vfs.write(lib .. "own.luau", "return 'own'\n") end)
  print("[probe] done")
end
return World
)";

// A world whose library links to a file and to a folder outside it, read with --dev: neither
// a script, nor the agent's file tools, nor the shell, nor the write-back reaches the outside.
TEST(HostileWorldProcess, LibraryLinksDoNotLeadOutOfTheWorld) {
    Scratch scratch("hostile_world_links");
    const fs::path world = scratch.dir() / "world", outside = scratch.dir() / "host";
    write_entry_world(world, kProbeEntry);
    fs::create_directories(world / "lib/modules");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.luau") << "return 'HOST-SECRET'\n";
    std::ofstream(outside / "existing.luau") << "return 'HOST-EXISTING'\n";
    fs::create_symlink(outside / "secret.luau", world / "lib/modules/evil_link.luau");
    fs::create_symlink(outside, world / "lib/modules/evil_dir");
    const auto before = folder_contents(outside);

    const std::uint16_t port = free_port();
    const fs::path data_root = scratch.dir() / "root";
    RunOptions options = offline_world_options(scratch, "dummy");
    std::map<std::string, std::string> answers;
    bool marker_landed = false;
    options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
        const std::string log = out();
        if (!contains(log, "[probe] done") || !contains(log, "MCP server: http://127.0.0.1:"))
            return false;
        auto agent = agent_of(data_root, port);
        if (!agent) return false;
        const std::string lib = "/vorn/source/libs/@builtin/modules/";
        answers["read link"] = agent->tool("read_file", {{"path", lib + "evil_link.luau"}});
        answers["read through folder"] =
            agent->tool("read_file", {{"path", lib + "evil_dir/existing.luau"}});
        answers["write through folder"] = agent->tool(
            "write_file", {{"path", lib + "evil_dir/by_agent.luau"}, {"content", "return 2\n"}});
        answers["write over link"] = agent->tool(
            "write_file", {{"path", lib + "evil_link.luau"}, {"content", "return 3\n"}});
        answers["shell"] = agent->tool(
            "bash", {{"command", "echo 'return 4' > " + lib + "evil_dir/by_shell.luau; cat " + lib +
                                     "evil_dir/existing.luau; cat " + lib + "evil_link.luau"}});
        answers["wc"] = agent->tool("bash", {{"command", "wc /nosuch"}});
        // Write-backs apply in order: once this one is on the disk, those before it were made.
        agent->tool("write_file", {{"path", lib + "marker.luau"}, {"content", "return 5\n"}});
        for (int i = 0; i < 600 && !marker_landed; ++i) {
            marker_landed = fs::exists(world / "lib/modules/marker.luau");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGTERM);
        return true;
    };
    auto result = run_process(scratch,
                              {"--offline", "--headless", "--mcp-port", std::to_string(port),
                               "--dev", "--lib-path", (world / "lib").string(), "--max-ticks",
                               "100000"},
                              options);
    const std::string log = result.out + result.err;
    ASSERT_TRUE(contains(log, "[probe] done")) << log;
    ASSERT_TRUE(marker_landed) << log;

    EXPECT_EQ(folder_contents(outside), before) << "the host folder was changed";
    EXPECT_TRUE(contains(log, "[DEV] Skipped modules/evil_link.luau: it links outside the "
                              "library folder"))
        << log;
    EXPECT_TRUE(
        contains(log, "[DEV] Skipped modules/evil_dir: it links outside the library folder"))
        << log;
    EXPECT_FALSE(contains(log, "HOST-SECRET")) << log;
    EXPECT_FALSE(contains(log, "HOST-EXISTING")) << log;
    EXPECT_TRUE(contains(log, "[probe] require false module '@builtin::modules.evil_link' not "
                              "found"))
        << log;
    for (const char* probe : {"read link", "read through folder"})
        EXPECT_TRUE(contains(log, std::string("[probe] ") + probe + " true nil")) << probe << log;
    for (const auto& [name, answer] : answers) {
        EXPECT_FALSE(contains(answer, "HOST-SECRET")) << name << ": " << answer;
        EXPECT_FALSE(contains(answer, "HOST-EXISTING")) << name << ": " << answer;
    }
    EXPECT_TRUE(contains(log, "'@builtin/modules/evil_dir/by_script.luau' leads out of the "
                              "library folder"))
        << log;
    // The links stay as they were; the world's own files are written back as ever.
    EXPECT_TRUE(fs::is_symlink(world / "lib/modules/evil_link.luau"));
    EXPECT_EQ(read_file(world / "lib/modules/own.luau"), "return 'own'\n");
    // A failed read in the shell's line tools is reported, not a crash.
    EXPECT_TRUE(contains(answers["wc"], "wc: /nosuch: No such file or directory"))
        << answers["wc"];
    EXPECT_FALSE(contains(log, "AddressSanitizer")) << log;
}


// Local clients that open many connections and send a byte now and then keep neither their
// connections for ever nor the run's own agent out.
TEST(HostileWorldProcess, TricklingClientsLockTheAgentOutOfNothing) {
    Scratch scratch("hostile_world_trickle");
    write_entry_world(scratch.dir() / "world", "return {}\n");
    const std::uint16_t port = free_port();
    const fs::path data_root = scratch.dir() / "root";
    RunOptions options = offline_world_options(scratch, "dummy");
    std::vector<std::string> answers;
    bool crowd_thinned = false;
    options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
        if (!contains(out(), "MCP server: http://127.0.0.1:")) return false;
        auto agent = agent_of(data_root, port);
        if (!agent) return false;
        std::vector<std::unique_ptr<Trickler>> crowd;
        for (int i = 0; i < 150; ++i)
            crowd.push_back(std::make_unique<Trickler>(port));
        const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
        // While they trickle, the agent's calls are answered.
        for (int round = 0; round < 4; ++round) {
            for (auto& trickler : crowd)
                trickler->trickle();
            answers.push_back(agent->post(ping));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // However steadily they go on, none is kept past the time a request may take.
        for (int i = 0; i < 60 && !crowd_thinned; ++i) {
            crowd_thinned = true;
            for (auto& trickler : crowd)
                crowd_thinned = !trickler->trickle() && crowd_thinned;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        kill(pid, SIGTERM);
        return true;
    };
    auto result = run_process(scratch,
                              {"--offline", "--headless", "--mcp-port", std::to_string(port),
                               "--dev", "--lib-path", "world/lib", "--max-ticks", "100000"},
                              options);
    ASSERT_EQ(answers.size(), 4u) << result.out << result.err;
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_TRUE(contains(answer, R"("id":9)")) << answer;
    }
    EXPECT_TRUE(crowd_thinned) << "clients that never finish a request kept their connections";
}

}  // namespace
}  // namespace vorn::native::testing::hostile_world

namespace vorn::native::testing::hostile_world {
namespace {

// The engine killed while the development write-back replaces a big library file: the file on
// disk is the old text or the new one, whole, never a cut one.
TEST(HostileWorldProcess, KilledDuringTheWriteBackTheLibraryFileIsWhole) {
    Scratch scratch("hostile_world_kill_writeback");
    const fs::path world = scratch.dir() / "world", notes = world / "lib/notes";
    constexpr std::size_t kLines = 4'000'000;  // 16 MB, long enough to be caught mid-write
    write_entry_world(world, R"(--!nocheck
local World = {}
function World.onWorldLoad()
  vfs.write("/vorn/source/libs/@builtin/notes/big.txt", string.rep("new\n", )" +
                                 std::to_string(kLines) + R"())
  print("[world] rewrote the notes")
end
return World
)");
    fs::create_directories(notes);
    std::string old_text, new_text;
    for (std::size_t i = 0; i < kLines; ++i) {
        old_text += "old\n";
        new_text += "new\n";
    }
    { std::ofstream(notes / "big.txt", std::ios::binary) << old_text; }

    RunOptions options = offline_world_options(scratch, "dummy");
    bool caught_mid_write = false;
    options.while_running = [&](pid_t pid, const std::function<std::string()>&) {
        // Mid-write: a temporary beside the file, or the file itself at a size it never has
        // whole.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(notes, error))
            if (entry.path().filename().string().rfind(".big.txt", 0) == 0)
                caught_mid_write = true;
        const auto size = fs::file_size(notes / "big.txt", error);
        if (!error && size != old_text.size()) caught_mid_write = true;
        if (!caught_mid_write) return false;
        kill(pid, SIGKILL);
        return true;
    };
    options.timeout = std::chrono::minutes(3);
    auto result = run_process(scratch,
                              {"--offline", "--headless", "--mcp-port", "0", "--dev",
                               "--lib-path", (world / "lib").string(), "--max-ticks", "2000"},
                              options);
    ASSERT_TRUE(caught_mid_write) << result.out << result.err;
    EXPECT_EQ(result.status, 128 + SIGKILL);
    const std::string on_disk = read_file(notes / "big.txt");
    EXPECT_TRUE(on_disk == old_text || on_disk == new_text)
        << "a cut file of " << on_disk.size() << " bytes was left";
}

}  // namespace
}  // namespace vorn::native::testing::hostile_world
