#pragma once
// The engine's one logging call. A record has a level, the engine's language tag and a type
// derived from the source path of the call site, and goes to three sinks in order: the log
// file, the in-memory ring and the console.
//
//   VORN_INFO("[installer] provisioned data root at {}", path);
//   VORN_LOG_TYPED(RecordLevel::Info, "MAIN", "ENGINE SHUTDOWN INITIATED: {}", reason);
//   log_at(level, "SCRIPT", message);   // level known only at run time

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::log {

// ---- Levels --------------------------------------------------------------------------------

enum class RecordLevel : std::uint8_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Temp = 5
};

std::string_view level_name(RecordLevel level);
inline int level_index(RecordLevel level) {
    return static_cast<int>(level);
}

// The tag every record the engine produces carries.
inline constexpr std::string_view kEngineLanguage = "CPPL";

// ---- Type from the call site's source path -------------------------------------------------

// The part of a compiler-recorded path that starts at the project's own folders ("libs/..."
// or "src/..."), so that where the checkout lives never changes a record's type. A file
// compiled through a batch in the build tree is named from there ("<build>/x/../../src/..."):
// what follows the last "../" is the path from the checkout.
constexpr std::string_view call_site_path(std::string_view file) {
    if (auto at = file.rfind("../"); at != std::string_view::npos) file = file.substr(at + 3);
    if (auto at = file.rfind("/libs/"); at != std::string_view::npos) return file.substr(at + 1);
    if (file.substr(0, 5) == "libs/" || file.substr(0, 4) == "src/") return file;
    if (auto at = file.find("/src/"); at != std::string_view::npos) return file.substr(at + 1);
    return file;
}

namespace detail {
constexpr bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
constexpr bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
// "libs/<name>/src/<name>.cpp": the file that carries a library's name is its root.
constexpr bool is_library_root(std::string_view path) {
    if (path.substr(0, 5) != "libs/") return false;
    auto rest = path.substr(5);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    auto name = rest.substr(0, slash);
    auto tail = rest.substr(slash);
    return tail.size() == 5 + name.size() + 4 && tail.substr(0, 5) == "/src/" &&
           tail.substr(5, name.size()) == name && tail.substr(5 + name.size()) == ".cpp";
}
}  // namespace detail

// The type table: the first test that holds decides.
constexpr std::string_view log_category_for_path(std::string_view path) {
    if (detail::contains(path, "render")) return "RENDERER";
    if (detail::contains(path, "ui/")) return "UI";
    if (detail::contains(path, "script")) return "SCRIPT";
    if (detail::contains(path, "world")) return "WORLD";
    if (detail::contains(path, "physics")) return "PHYSICS";
    if (detail::contains(path, "animation")) return "ANIMATION";
    if (detail::contains(path, "asset_loader")) return "ASSET_LOADER";
    if (detail::contains(path, "controller")) return "CONTROLLER";
    if (detail::ends_with(path, "main.js")) return "MAIN";
    if (detail::is_library_root(path)) return "MAIN";
    return "UNKNOWN";
}

// ---- Routing -------------------------------------------------------------------------------

// Whether the record goes on at all (runtime profile and, for DEBUG and TRACE, the console
// filter). Checked before the message is formatted.
bool record_passes(RecordLevel level, std::string_view type);
// Formats the record line and writes the sinks; assumes record_passes said yes.
void write_record(RecordLevel level, std::string_view type, std::string_view message);
// The run-time-level form: both steps.
void log_at(RecordLevel level, std::string_view type, std::string_view message);

// "[<level>] [<language>] [<type>] <message>"
std::string format_record_line(RecordLevel level, std::string_view type, std::string_view message);

// True in the player build: INFO, DEBUG and TRACE then reach no sink.
bool runtime_profile();
void set_runtime_profile(bool on);

// ---- Sinks ---------------------------------------------------------------------------------

// File sink: "[<unix seconds with 3 decimals>] <line>\n", flushed per line. No effect before a
// log file is installed.
// A script's own output line, written as "[Lua] <message>" with the type SCRIPT. Its INFO
// lines pass in the runtime profile too: they are the world's output, not engine chatter.
void log_script_output(RecordLevel level, std::string_view message);
void log_write_file_line(std::string_view line);
void log_write_file_at_level(int level_index, std::string_view line);
// Console sink: stderr for WARN and ERROR, stdout otherwise.
void log_write_console(int level_index, std::string_view line);

// Opens (truncating) the log file and installs it; once one is installed, a later file is
// created and closed again while the first stays.
// Returns the system's error text on failure.
bool install_log_file(const std::string& path, std::string* error);
// The open file's descriptor for the crash path (-1 when none).
int log_file_descriptor();

// ---- Metrics -------------------------------------------------------------------------------

struct LogMetricsSnapshot {
    std::uint64_t file_ns = 0, file_lines = 0, file_bytes = 0;
    std::uint64_t console_ns = 0, console_lines = 0;
    std::uint64_t ring_ns = 0, ring_entries = 0;
    std::uint64_t script_ns = 0, script_records = 0;
};

// Takes every counter and resets it to 0, one atomic exchange each (once per frame).
LogMetricsSnapshot take_log_metrics();
void add_file_metrics(std::uint64_t ns, std::uint64_t bytes);
void add_console_metrics(std::uint64_t ns);
void add_ring_metrics(std::uint64_t ns);
void add_script_metrics(std::uint64_t ns);

// Unix time in seconds.
double unix_seconds_now();

}  // namespace vorn::log

#define VORN_LOG_TYPED(level, type, ...)                                 \
    do {                                                                 \
        const ::vorn::log::RecordLevel vorn_log_level_ = (level);        \
        const ::std::string_view vorn_log_type_ = (type);                \
        if (::vorn::log::record_passes(vorn_log_level_, vorn_log_type_)) \
            ::vorn::log::write_record(vorn_log_level_, vorn_log_type_,   \
                                      ::fmt::format(__VA_ARGS__));       \
    } while (0)

#define VORN_LOG(level, ...)                                                           \
    do {                                                                               \
        constexpr ::std::string_view vorn_log_site_type_ =                             \
            ::vorn::log::log_category_for_path(::vorn::log::call_site_path(__FILE__)); \
        VORN_LOG_TYPED(level, vorn_log_site_type_, __VA_ARGS__);                       \
    } while (0)

#define VORN_TRACE(...) VORN_LOG(::vorn::log::RecordLevel::Trace, __VA_ARGS__)
#define VORN_DEBUG(...) VORN_LOG(::vorn::log::RecordLevel::Debug, __VA_ARGS__)
#define VORN_INFO(...) VORN_LOG(::vorn::log::RecordLevel::Info, __VA_ARGS__)
#define VORN_WARN(...) VORN_LOG(::vorn::log::RecordLevel::Warn, __VA_ARGS__)
#define VORN_ERROR(...) VORN_LOG(::vorn::log::RecordLevel::Error, __VA_ARGS__)
