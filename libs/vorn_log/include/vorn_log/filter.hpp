#pragma once
// The console filter (from --log-level, --log-language, --log-type) and the environment
// filter that decides which records of the underlying libraries reach the file and the ring.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::log {

struct FilterList {
    std::set<std::string> include;
    std::set<std::string> exclude;
};

// "+A,-B,C": A and C included, B excluded; blank items skipped.
FilterList parse_filter_list(const std::optional<std::string>& value);

struct ConsoleLogFilter {
    FilterList level;
    FilterList language;
    FilterList type;
};

// Installs the process-wide console filter; a second install is ignored.
void install_console_filter(ConsoleLogFilter filter);
// Whether the console shows a record.
bool log_filter_allows(std::string_view level, std::string_view language, std::string_view type);
// Makes the level include set exactly {level} and the exclude set empty, installing a filter
// with only that entry when none is installed yet.
void set_console_level_floor(std::string_view level);
// Decides with a given filter (no process state); what log_filter_allows runs.
bool console_filter_decides(const ConsoleLogFilter& filter, std::string_view level,
                            std::string_view language, std::string_view type);

// ---- Library records -----------------------------------------------------------------------

enum class LibraryLevel { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The variable that holds the library filter directives.
inline constexpr const char* kLibraryLogEnv = "VORN_LIB_LOG";
// Used when the variable is not set.
inline constexpr const char* kLibraryLogDefault = "info,gpu::hal=error,ecs::error_handler=error";

class LibraryLogFilter {
  public:
    // Problems in the directives are reported to `warnings` (one text each) and skipped.
    static LibraryLogFilter parse(std::string_view spec, std::vector<std::string>* warnings);
    ~LibraryLogFilter();
    LibraryLogFilter(LibraryLogFilter&&) noexcept;
    LibraryLogFilter& operator=(LibraryLogFilter&&) noexcept;

    bool enabled(LibraryLevel level, std::string_view target) const;
    bool message_matches(std::string_view message) const;
    LibraryLevel max_level() const;

  private:
    LibraryLogFilter();
    struct Directive {
        std::string target;
        LibraryLevel level;
    };
    std::vector<Directive> directives_;  // sorted by target length
    struct Pattern;
    std::unique_ptr<Pattern> pattern_;
};

// Installs the bridge filter from the environment; a second install is ignored.
void install_library_filter();
// The bridge: how a library reports a record. Goes to the file and the ring only.
void log_library_record(LibraryLevel level, std::string_view target, std::string_view message);
bool log_bridge_enabled(LibraryLevel level, std::string_view target);

}  // namespace vorn::log
