#pragma once
// The VFS's own log records. They go to the engine's logging call; tests may observe them.

#include <functional>
#include <string>

namespace vorn::vfs::detail {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

void vfs_log(LogLevel level, const std::string& message);
// Whether a record of the level reaches any sink (checked before formatting costly records).
bool vfs_log_admits(LogLevel level);

// Test hook: every record is also handed to the observer while one is installed.
using LogObserver = std::function<void(LogLevel, const std::string&)>;
void set_log_observer(LogObserver observer);

}  // namespace vorn::vfs::detail
