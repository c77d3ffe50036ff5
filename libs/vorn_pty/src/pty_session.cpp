#include "vorn_pty/pty_session.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::pty {

struct ChildProcess {
    pid_t pid = -1;
    // Set once the child is reaped, under `mutex`: a kill after that would reach whatever
    // process the system gave the number to next.
    std::mutex mutex;
    bool reaped = false;
};

namespace {

constexpr std::size_t kReaderChunk = 8192;
constexpr auto kWriterPeriod = std::chrono::milliseconds(4);
constexpr int kReaderPollMs = 50;
// After its process is gone, the reader still takes what is already buffered, up to this much.
constexpr std::size_t kDrainLimit = 1 << 20;
// The screen is given the output in slices, so a reader of the screen waits for at most one.
constexpr std::size_t kFeedSlice = 1024;

std::string error_text(int error) {
    return std::strerror(error);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

void set_variable(Environment& env, const std::string& name, const std::string& value) {
    for (auto& [key, current] : env)
        if (key == name) {
            current = value;
            return;
        }
    env.emplace_back(name, value);
}

Environment command_environment(const PtySpawnOptions& options, std::uint64_t id) {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (const std::string& name : options.env_remove)
        std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
    for (const auto& [name, value] : options.env)
        set_variable(env, name, value);
    set_variable(env, "VORN_TERMINAL_ID", std::to_string(id));
    return env;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program is looked up in the child's own PATH, before the fork: the child may do no more
// than async-signal-safe calls.
std::optional<std::string> resolve_program(const std::string& cmd, const Environment& env) {
    if (cmd.find('/') != std::string::npos) return cmd;
    std::string search = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [name, value] : env)
        if (name == "PATH") search = value;
    std::size_t start = 0;
    while (start <= search.size()) {
        const auto end = std::min(search.find(':', start), search.size());
        std::string folder = search.substr(start, end - start);
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + cmd;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whole writes through interruptions and short writes; false when the process side is gone.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void reader_loop(int fd, std::shared_ptr<PtySession> session,
                 std::shared_ptr<std::atomic<bool>> running) {
    char buffer[kReaderChunk];
    std::size_t drained = 0;
    while (true) {
        const bool live = running->load();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, live ? kReaderPollMs : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (ready < 0 || !live) break;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!live && (drained += static_cast<std::size_t>(n)) > kDrainLimit) break;
        const std::string_view output(buffer, static_cast<std::size_t>(n));
        for (std::size_t at = 0; at < output.size(); at += kFeedSlice) {
            std::string replies;
            {
                std::lock_guard lock(session->screen_mutex);
                session->screen.feed(output.substr(at, kFeedSlice));
                replies = session->screen.take_replies();
            }
            if (replies.empty()) continue;
            std::lock_guard lock(session->mutex);
            session->pending_input += replies;
        }
    }
    running->store(false);
    ::close(fd);
}

void writer_loop(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<PtySession> session,
                 int master) {
    while (running->load()) {
        std::string input;
        {
            std::lock_guard lock(session->mutex);
            input = std::exchange(session->pending_input, std::string());
        }
        if (!input.empty() && !write_all(master, input)) break;
        ResizeRequest request;
        {
            std::lock_guard lock(session->mutex);
            request = std::exchange(session->resize_request, ResizeRequest{});
            if (request.pending) session->size = TerminalSize{request.rows, request.cols};
        }
        if (request.pending) {
            {
                std::lock_guard lock(session->screen_mutex);
                session->screen.resize(request.rows, request.cols);
            }
            winsize size{request.rows, request.cols, 0, 0};
            (void)::ioctl(master, TIOCSWINSZ, &size);
        }
        std::this_thread::sleep_for(kWriterPeriod);
    }
    ::close(master);
}

void exit_watcher(std::shared_ptr<ChildProcess> child, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<PtySession> session) {
    std::string note;
    siginfo_t info{};
    int waited = 0;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    if (waited != 0) {
        note = "Session ended (" + error_text(errno) + ")";
    } else {
        std::lock_guard lock(child->mutex);
        int status = 0;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->reaped = true;
        note = exit_note_for_status(status);
    }
    running->store(false);
    std::lock_guard lock(session->mutex);
    // A process replaced by a newer spawn ends quietly: the newer one still runs.
    if (session->running != running) return;
    session->exited = true;
    session->exit_note = note;
    session->pending_event = note;
}

void kill_child(ChildProcess& child) {
    std::lock_guard lock(child.mutex);
    if (!child.reaped && child.pid > 0) (void)::kill(child.pid, SIGKILL);
}

std::atomic<TerminalRegistry*> g_registry{nullptr};

}  // namespace

PtySession::PtySession(std::string title_text)
    : title(std::move(title_text)), screen(kInitialRows, kInitialCols, kScrollbackLines) {}

std::string exit_note_for_status(int status) {
    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    return code == 0 ? "Session ended" : fmt::format("Exited (code {})", code);
}

void install_terminal_registry() {
    static std::once_flag once;
    std::call_once(once, [] { g_registry.store(new TerminalRegistry()); });
}

TerminalRegistry* terminal_registry() {
    return g_registry.load();
}

std::shared_ptr<PtySession> pty_get_session(TerminalRegistry& registry, std::uint64_t id) {
    std::lock_guard lock(registry.mutex);
    auto found = registry.sessions.find(id);
    return found == registry.sessions.end() ? nullptr : found->second;
}

void pty_kill_session(PtySession& session) {
    {
        std::lock_guard lock(session.mutex);
        if (session.running) session.running->store(false);
    }
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(session.killer_mutex);
        child = std::move(session.killer);
    }
    if (child) kill_child(*child);
}

std::optional<std::string> pty_spawn_session(TerminalRegistry& registry, std::uint64_t id,
                                             const PtySpawnOptions& options) {
    auto session = pty_get_session(registry, id);
    if (!session) return fmt::format("terminal {} does not exist", id);
    pty_kill_session(*session);

    TerminalSize size;
    bool resized = false;
    {
        std::lock_guard lock(session->mutex);
        // A size asked for while nothing ran is the one the new process starts with.
        resized = session->resize_request.pending;
        if (resized) {
            session->size =
                TerminalSize{session->resize_request.rows, session->resize_request.cols};
            session->resize_request = ResizeRequest{};
        }
        size = session->size;
    }
    if (resized) {
        std::lock_guard lock(session->screen_mutex);
        session->screen.resize(size.rows, size.cols);
    }

    int master = -1, slave = -1;
    winsize window{size.rows, size.cols, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &window) != 0)
        return "openpty: " + error_text(errno);
    (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
    (void)::fcntl(slave, F_SETFD, FD_CLOEXEC);

    const Environment env = command_environment(options, id);
    const auto program = resolve_program(options.cmd, env);
    auto fail_spawn = [&](int error) {
        close_fd(master);
        close_fd(slave);
        return "spawn " + options.cmd + ": " + error_text(error);
    };
    if (!program) return fail_spawn(ENOENT);

    std::vector<std::string> env_lines;
    for (const auto& [name, value] : env)
        env_lines.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(options.cmd.c_str()));
    for (const std::string& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (std::string& line : env_lines)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

    // The child reports a failed chdir or exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail_spawn(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail_spawn(error);
    }
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        (void)::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        int failure[2] = {0, 0};  // stage (0 = working directory, 1 = exec), errno
        if (cwd && ::chdir(cwd) != 0) {
            failure[1] = errno;
        } else {
            ::execve(program->c_str(), argv.data(), envp.data());
            failure[0] = 1;
            failure[1] = errno;
        }
        (void)!::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    close_fd(slave);
    int failure[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close_fd(master);
        if (failure[0] == 0)
            return "spawn " + options.cmd + ": cwd " + *options.cwd + ": " + error_text(failure[1]);
        return "spawn " + options.cmd + ": " + error_text(failure[1]);
    }

    auto child = std::make_shared<ChildProcess>();
    child->pid = pid;
    const int reader = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) {
        const int error = errno;
        close_fd(master);
        // Nobody would wait for it otherwise; the hang-up of the closed terminal ends it.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return "clone reader: " + error_text(error);
    }

    auto running = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(session->mutex);
        session->running = running;
    }
    {
        std::lock_guard lock(session->killer_mutex);
        session->killer = child;
    }
    {
        std::lock_guard lock(session->mutex);
        session->exited = false;
        session->exit_note.clear();
        session->pending_event.reset();
        session->focus_request = true;
        session->focused = true;
        session->scroll_offset = 0;
        session->pending_input.clear();
    }
    std::thread(reader_loop, reader, session, running).detach();
    std::thread(writer_loop, running, session, master).detach();
    std::thread(exit_watcher, child, running, session).detach();
    log::log_at(
        log::RecordLevel::Info, "pty",
        fmt::format("terminal {}: spawned `{}` ({}x{})", id, options.cmd, size.cols, size.rows));
    return std::nullopt;
}

std::uint64_t pty_create(TerminalRegistry& registry, std::string title) {
    if (title.empty()) title = "Terminal";
    auto session = std::make_shared<PtySession>(std::move(title));
    std::lock_guard lock(registry.mutex);
    const std::uint64_t id = registry.next_id.fetch_add(1);
    registry.sessions[id] = std::move(session);
    return id;
}

void pty_write(TerminalRegistry& registry, std::uint64_t id, std::string_view bytes) {
    auto session = pty_get_session(registry, id);
    if (!session) return;
    std::lock_guard lock(session->mutex);
    session->pending_input.append(bytes);
}

void pty_resize(TerminalRegistry& registry, std::uint64_t id, std::uint16_t rows,
                std::uint16_t cols) {
    auto session = pty_get_session(registry, id);
    if (!session) return;
    std::lock_guard lock(session->mutex);
    session->resize_request =
        ResizeRequest{true, std::max<std::uint16_t>(rows, 1), std::max(cols, kMinimumScreenCols)};
}

void pty_destroy(TerminalRegistry& registry, std::uint64_t id) {
    std::shared_ptr<PtySession> session;
    {
        std::lock_guard lock(registry.mutex);
        auto found = registry.sessions.find(id);
        if (found == registry.sessions.end()) return;
        session = std::move(found->second);
        registry.sessions.erase(found);
    }
    pty_kill_session(*session);
}

std::vector<TerminalListing> pty_list(TerminalRegistry& registry) {
    std::vector<TerminalListing> out;
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, session] : registry.sessions) {
        std::lock_guard state(session->mutex);
        out.push_back(TerminalListing{id, session->title, !session->exited});
    }
    return out;
}

std::vector<TerminalEvent> pty_poll(TerminalRegistry& registry) {
    std::vector<TerminalEvent> out;
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, session] : registry.sessions) {
        std::lock_guard state(session->mutex);
        if (auto note = std::exchange(session->pending_event, std::nullopt))
            out.push_back(TerminalEvent{id, std::move(*note)});
    }
    return out;
}

}  // namespace vorn::pty
