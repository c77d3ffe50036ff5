#pragma once
// Start of logging inside the start-up sequence.

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::log {

struct LoggingOptions {
    std::optional<std::string> log_level;
    std::optional<std::string> log_language;
    std::optional<std::string> log_type;
    std::uint16_t mcp_port = 7600;
};

// "<folder>/engine-<port>.log", or "<folder>/engine.log" with port 0.
std::string log_file_path(const std::string& folder, std::uint16_t mcp_port);
// The folder: VORN_LOG_DIR when set and not empty, else "data/logs" relative to the working
// directory.
std::string log_folder();

// Console filter, log file, library bridge, crash handlers, at-exit record and panic hook.
void init_logging(const LoggingOptions& options);

}  // namespace vorn::log
