// vorn-native: the engine executable.

#include "run.hpp"

#include <vorn_installer/launch_url.hpp>
#include <vorn_log/crash.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    // A launch link is turned into ordinary options before anything else runs.
    if (auto rewritten = vorn::installer::rewrite_args_for_launch_url(arguments))
        arguments = std::move(*rewritten);
    try {
        auto result = vorn::native::run(arguments);
        if (!result) {
            std::fprintf(stderr, "Error: %s\n", result.error().c_str());
            return 1;
        }
        return result.value();
    } catch (...) {
        // An internal failure that unwound this far: its record first, then the status.
        vorn::log::log_current_panic();
        return 101;
    }
}
