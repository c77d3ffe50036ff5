#pragma once
// Deno, the npm test peer, as a child process whose output lines tests and benchmarks read.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace webtransport::testing {

using namespace std::chrono_literals;

inline const std::filesystem::path kDenoDir =
    std::filesystem::path(VORN_SOURCE_DIR) / "test-tools" / "deno";

// The platform package holds the binary; the wrapper package links it in only when its
// install script ran.
inline std::filesystem::path deno_binary() {
    auto platform = kDenoDir / "node_modules" / "@deno" / "linux-x64-glibc" / "deno";
    return std::filesystem::exists(platform) ? platform
                                             : kDenoDir / "node_modules" / "deno" / "deno";
}

// `deno run` of one script of test-tools/deno with the flags the peer scripts need.
inline std::vector<std::string> deno_run(const std::string& script, const std::string& ca_file) {
    return {deno_binary().string(),
            "run",
            "--quiet",
            "--no-prompt",
            "--unstable-net",
            "--allow-net",
            "--allow-read",
            "--cert",
            ca_file,
            "--v8-flags=--expose-gc",
            (kDenoDir / script).string()};
}

// A child process whose standard output is read line by line with a deadline.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (auto& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // The next line starting with `prefix`, skipping others; none after `timeout`.
    std::optional<std::string> line_starting(const std::string& prefix,
                                             std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t newline;
            while ((newline = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                seen_ += line + "\n";
                if (line.rfind(prefix, 0) == 0) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string seen_;
};

}  // namespace webtransport::testing
