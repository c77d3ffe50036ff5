#pragma once
// Error texts captured on the current thread while engine code ran on behalf of a script, so
// that a code-execution request can report what failed underneath it even though the failure
// itself was swallowed (the engine callbacks never let one reach the script runtime).

#include <string>
#include <vector>

namespace vorn::log {

// Only the newest texts are kept; older ones drop off the front.
inline constexpr std::size_t kCapturedErrorLimit = 256;

void capture_error(std::string message);
// Moves the thread's whole list out, leaving it empty.
std::vector<std::string> take_captured_errors();

}  // namespace vorn::log
