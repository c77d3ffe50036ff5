#pragma once
// A development run of the real engine with an agent talking to it over MCP: the real library
// and trusted entrypoint, the test's own world entry script and library component types, and
// JSON-RPC messages POSTed to the engine's MCP endpoint as an agent's client sends them.

#include <cctype>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "process.hpp"

namespace vorn::native::testing {

inline std::size_t hostile_script_count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Printed by a task of every world below some frames after the hostile part started: the
// engine, and the VM's other tasks, went on.
inline constexpr const char* kAlive =
    "task.spawn(function() task.waitFrames(20) print('HOSTILE-ALIVE') end)\n";

// A development run whose default world is the hostile one: the real library and trusted
// entrypoint, and this test's world entry script in the default world template.
struct HostileWorld {
    explicit HostileWorld(const std::string& name, const std::string& on_world_load,
                          const std::map<std::string, std::string>& components = {})
        : scratch("hostile_" + name) {
        const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
        if (components.empty()) {
            fs::create_directory_symlink(source / "lib", scratch.dir() / "lib");
        } else {
            // The real library, entry by entry, beside the run's own component types.
            const fs::path lib = scratch.dir() / "lib";
            fs::create_directories(lib / "components");
            for (const auto& entry : fs::directory_iterator(source / "lib"))
                if (entry.path().filename() != "components")
                    fs::create_directory_symlink(entry.path(), lib / entry.path().filename());
            for (const auto& entry : fs::directory_iterator(source / "lib" / "components"))
                fs::create_directory_symlink(entry.path(),
                                             lib / "components" / entry.path().filename());
            for (const auto& [type, code] : components) {
                const fs::path folder = lib / "components" / (type + ".component");
                fs::create_directories(folder);
                std::ofstream(folder / "init.luau") << "--!nocheck\n" << code << "return {}\n";
            }
        }
        const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
        fs::create_directories(templates);
        fs::copy_file(source / "trusted" / ".entrypoint.luau",
                      scratch.dir() / "trusted" / ".entrypoint.luau");
        std::ofstream(templates / ".world_entrypoint.luau")
            << "--!nocheck\nlocal World = {}\nfunction World.onWorldLoad()\n"
            << on_world_load << "end\nreturn World\n";
    }
    std::vector<std::string> args(std::optional<int> max_ticks) const {
        std::vector<std::string> out = {
            "--offline",  "--headless", "--dev", "--lib-path", (scratch.dir() / "lib").string(),
            "--mcp-port", "0"};
        // A run of a fixed number of ticks need not wait out the frame pacing; an open-ended run
        // stays paced, so that it does not spin through frames until it is stopped.
        if (max_ticks)
            out.insert(out.end(),
                       {"--max-ticks", std::to_string(*max_ticks), "--headless-uncapped"});
        return out;
    }
    RunOptions options(const std::map<std::string, std::optional<std::string>>& env) const {
        RunOptions options;
        options.env = env;
        options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
        options.env["VORN_LOG_DIR"] = std::nullopt;
        return options;
    }
    Scratch scratch;
};
// ---- An agent over MCP --------------------------------------------------------------------

inline int hostile_free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer came
    std::string body;
};

// One JSON-RPC message POSTed to the engine's MCP endpoint, as an agent's client sends it.
inline HttpAnswer post_mcp(int port, const std::string& token, const std::string& message,
                    std::chrono::seconds timeout) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return answer;
    }
    const std::string request =
        "POST /engine/mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
        "\r\nContent-Length: " +
        std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + message;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char chunk[4096];
    for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), 0)) > 0;)
        raw.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    if (raw.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(raw.c_str() + 9);
    if (auto body = raw.find("\r\n\r\n"); body != std::string::npos)
        answer.body = raw.substr(body + 4);
    return answer;
}

inline std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

inline std::string execute_call(int id, const std::string& code) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"execute","arguments":{"code":)" +
           json_text(code) + "}}}";
}

// An engine with its MCP server up, driven by `agent` with the port and the token; SIGTERM
// once the agent is done. Returns the whole log.
// `plain` runs the engine's own default world instead of the development library's;
// `components` adds library component types (name -> source of its init.luau).
inline std::string run_with_agent(
    const std::string& name, RunOptions options,
    const std::function<void(int, const std::string&, const std::function<std::string()>&)>& agent,
    bool plain = false, const std::map<std::string, std::string>& components = {}) {
    HostileWorld world(name, std::string(kAlive) + "print('HOSTILE-READY')\n", components);
    const int port = hostile_free_port();
    options.env["VORN_DATA_DIR"] = (world.scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    bool driven = false;
    options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
        if (out().find("MCP server: http://127.0.0.1:") == std::string::npos ||
            out().find(plain ? "default world loaded" : "HOSTILE-ALIVE") == std::string::npos)
            return false;
        std::string token =
            read_file(world.scratch.dir() / "root" / ("mcp-token-" + std::to_string(port)));
        while (!token.empty() && token.back() == '\n')
            token.pop_back();
        // The default world settles over its first seconds; the agent comes to a world at rest.
        if (plain) std::this_thread::sleep_for(std::chrono::seconds(5));
        agent(port, token, out);
        driven = true;
        kill(pid, SIGTERM);
        return true;
    };
    std::vector<std::string> args = world.args(std::nullopt);
    if (plain) args = {"--offline", "--headless", "--mcp-port", "0"};
    const auto at = std::find(args.begin(), args.end(), "--mcp-port");
    *(at + 1) = std::to_string(port);
    auto result = run_process(world.scratch, args, options);
    const std::string log = result.out + result.err;
    EXPECT_TRUE(driven) << log;
    EXPECT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_EQ(hostile_script_count_of(log, "Stopping: SIGTERM received"), 1u) << log;
    return log;
}
}  // namespace vorn::native::testing
