#pragma once
// A private X server for window tests: SDL2 without a display has no Vulkan.

#include <dirent.h>
#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace gpu::testing {

// A window test that stops making progress (the window system, the driver's presentation
// thread or the server itself stuck) would otherwise sit until CTest's timeout and leave only
// "Timeout" behind. Past its deadline the watchdog prints every thread's stack and aborts, so
// the log says where it hung.
class HangReporter {
  public:
    HangReporter(std::chrono::seconds deadline, std::function<void()> before_abort) {
        thread_ = std::thread([this, deadline, before_abort = std::move(before_abort)] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, deadline, [this] { return done_; })) return;
            report(deadline);
            before_abort();
            abort();
        });
    }
    ~HangReporter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HangReporter(const HangReporter&) = delete;
    HangReporter& operator=(const HangReporter&) = delete;

  private:
    static std::atomic<bool>& printed() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static void print_own_stack(int) {
        if (__sanitizer_print_stack_trace) {
            __sanitizer_print_stack_trace();
        } else {
            void* frames[64];
            backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
        }
        printed().store(true);
    }
    static void report(std::chrono::seconds deadline) {
        fprintf(stderr, "window test still running after %lld s; the stack of every thread:\n",
                static_cast<long long>(deadline.count()));
        struct sigaction action {};
        action.sa_handler = print_own_stack;
        sigaction(SIGUSR2, &action, nullptr);
        pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(tasks)) {
                pid_t tid = atoi(entry->d_name);
                if (tid <= 0 || tid == self) continue;
                fprintf(stderr, "--- thread %d\n", tid);
                printed().store(false);
                if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0) continue;
                for (int i = 0; i < 200 && !printed().load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            closedir(tasks);
        }
        fflush(stderr);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Starts Xvfb with -displayfd so that the server picks a free display number itself;
// tests running in parallel never collide.
class Xvfb {
  public:
    explicit Xvfb(const char* screen = "320x240x24") : screen_(screen) {}
    bool start() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen_,
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // A server that neither starts nor exits must fail the test, not hang it.
        std::string number;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            pollfd ready{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                number.clear();
                break;
            }
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    const std::string& display() const { return display_; }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the server and points SDL's X11 video driver at it.
    bool start_for_sdl() {
        if (!start()) return false;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Without a session bus, SDL's D-Bus start-up leaks inside libdbus; the window
        // needs no bus, so give it an address that fails at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        return true;
    }

  private:
    const char* screen_;
    pid_t pid_ = -1;
    std::string display_;
    // Every window test lives no longer than its server; a few seconds is normal even
    // under the sanitizers on a loaded machine.
    HangReporter hang_reporter_{std::chrono::seconds(120), [this] {
                                    if (pid_ > 0) kill(pid_, SIGKILL);
                                }};
};

}  // namespace gpu::testing
