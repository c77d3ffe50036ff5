#pragma once
// A private X server for window tests: SDL2 without a display has no Vulkan.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace gpu::testing {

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
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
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
};

}  // namespace gpu::testing
