#pragma once
// In-engine terminals: a process-wide registry of sessions, each a terminal emulator screen
// that a host process may run in. A session starts without a process; a spawn opens a
// pseudo-terminal of the screen's size and starts the command in it, with one thread reading
// its output into the screen, one writing queued input and resizes, and one waiting for its end.
//
// Lock order: the registry before a session; a session's state and killer locks are never held
// together. The terminal widget reads and writes a session's state fields under `mutex` and the
// screen under `screen_mutex`, taking both at once (std::scoped_lock) where it needs both. The
// reader thread feeds the emulator under `screen_mutex` alone, a bounded slice at a time, so
// the registry and the state fields never wait for the emulator's work on a whole read.

#include "vorn_pty/terminal_screen.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::pty {

inline constexpr std::uint16_t kInitialRows = 30;
inline constexpr std::uint16_t kInitialCols = 100;
inline constexpr std::size_t kScrollbackLines = 5000;

struct PtySpawnOptions {
    std::string cmd;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // applied in order after env_remove
    std::vector<std::string> env_remove;
    std::optional<std::string> cwd;
};

struct TerminalSize {
    std::uint16_t rows = kInitialRows;
    std::uint16_t cols = kInitialCols;
};

struct ResizeRequest {
    bool pending = false;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
};

// The running child as its killer and exit watcher see it.
struct ChildProcess;

struct PtySession {
    explicit PtySession(std::string title);

    // ---- State, behind `mutex`
    std::mutex mutex;
    std::shared_ptr<std::atomic<bool>> running;  // a fresh flag per process
    std::string pending_input;
    std::string title;
    std::string exit_note;
    std::optional<std::string> pending_event;  // an exit not yet reported by poll
    std::uint64_t scroll_offset = 0;           // lines scrolled back; 0 = live
    ResizeRequest resize_request;
    TerminalSize size;
    bool focus_request = false;
    bool focused = false;
    bool exited = true;

    // ---- Screen, behind `screen_mutex`
    std::mutex screen_mutex;
    TerminalScreen screen;

    // ---- Killer, behind `killer_mutex`
    std::mutex killer_mutex;
    std::shared_ptr<ChildProcess> killer;
};

struct TerminalListing {
    std::uint64_t id = 0;
    std::string title;
    bool running = false;
};

struct TerminalEvent {
    std::uint64_t id = 0;
    std::string note;
};

struct TerminalRegistry {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<PtySession>> sessions;
    std::atomic<std::uint64_t> next_id{1};
};

// The process-wide registry: set once, by the first engine world; later calls keep it, so
// terminals survive world swaps. Until then `terminal_registry` answers null.
void install_terminal_registry();
TerminalRegistry* terminal_registry();

std::shared_ptr<PtySession> pty_get_session(TerminalRegistry& registry, std::uint64_t id);
// Nothing on success, else the reason ("terminal 4 does not exist", "spawn sh: ...").
std::optional<std::string> pty_spawn_session(TerminalRegistry& registry, std::uint64_t id,
                                             const PtySpawnOptions& options);
// Stops the session's current process; harmless without one.
void pty_kill_session(PtySession& session);

// Registry operations of the script API and the widget; unknown ids change nothing.
std::uint64_t pty_create(TerminalRegistry& registry, std::string title);
void pty_write(TerminalRegistry& registry, std::uint64_t id, std::string_view bytes);
void pty_resize(TerminalRegistry& registry, std::uint64_t id, std::uint16_t rows,
                std::uint16_t cols);
void pty_destroy(TerminalRegistry& registry, std::uint64_t id);
std::vector<TerminalListing> pty_list(TerminalRegistry& registry);
// Each process end once, in id order.
std::vector<TerminalEvent> pty_poll(TerminalRegistry& registry);

// How a child's end reads: "Session ended" for code 0, else "Exited (code N)"; a signal counts
// as code 128 + signal number, as shells report it.
std::string exit_note_for_status(int wait_status);

}  // namespace vorn::pty
