#include "vorn_log/init.hpp"

#include "vorn_log/crash.hpp"
#include "vorn_log/data_dir.hpp"
#include "vorn_log/filter.hpp"
#include "vorn_log/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vorn::log {

std::string log_folder() {
    // An empty value counts as unset: joined with the file name it would put the log at "/".
    const char* env = std::getenv("VORN_LOG_DIR");
    if (env != nullptr && *env != '\0') return env;
    return resolve_data_path("data/logs").string();
}

std::string log_file_path(const std::string& folder, std::uint16_t mcp_port) {
    if (mcp_port == 0) return folder + "/engine.log";
    return folder + "/engine-" + std::to_string(mcp_port) + ".log";
}

void init_logging(const LoggingOptions& options) {
    ConsoleLogFilter filter;
    filter.level = parse_filter_list(options.log_level);
    filter.language = parse_filter_list(options.log_language);
    filter.type = parse_filter_list(options.log_type);
    install_console_filter(std::move(filter));

    std::string folder = log_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string path = log_file_path(folder, options.mcp_port);
    std::string error;
    if (!install_log_file(path, &error))
        std::fprintf(stderr, "[vorn_log] Failed to create log file %s: %s\n", path.c_str(),
                     error.c_str());

    install_library_filter();
    install_crash_handlers();
}

}  // namespace vorn::log
