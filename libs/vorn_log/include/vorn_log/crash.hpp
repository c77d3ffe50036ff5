#pragma once
// Records written on the way out: panics (internal failures that unwind), the panics the
// engine callbacks caught and survived, crash reports for processor faults, the shutdown
// reason of orderly stops and the line written at process exit.

#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::log {

// An internal failure: carries the place it was raised and the backtrace taken there.
class PanicError : public std::runtime_error {
  public:
    PanicError(std::string message, std::source_location where);
    const std::string& location() const { return location_; }
    const std::string& backtrace() const { return backtrace_; }

  private:
    std::string location_;
    std::string backtrace_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Writes the two panic lines ("[PANIC] [<location>] <message>" and its backtrace) to stderr,
// the file and the ring (skipped when the ring is busy) for the exception being handled.
void log_current_panic();
// The same for an explicit location and message (used by tests and the terminate hook).
void log_panic(std::string_view location, std::string_view message, std::string_view backtrace);

// The location/message pair for an exception pointer, "<non-string panic payload>" when the
// payload carries no text.
struct PanicInfo {
    std::string location;
    std::string message;
    std::string backtrace;
};
PanicInfo describe_exception(std::exception_ptr error);

void record_caught_panic(std::string text);
std::vector<std::string> take_caught_panics();
inline constexpr std::size_t kCaughtPanicCapacity = 256;

// Installs the fault handlers (chaining to handlers installed before), the at-exit record
// and the terminate hook. Idempotent.
void install_crash_handlers();

// The fault's name as reported, e.g. "ACCESS_VIOLATION (write target=0x0000000000000010)".
std::string crash_fault_name(int signal, int code, bool have_address, unsigned long long address,
                             int access);
enum FaultAccess { kAccessUnknown = -1, kAccessRead = 0, kAccessWrite = 1, kAccessExecute = 8 };

// Stores the first reason only and logs "ENGINE SHUTDOWN INITIATED: <reason>" for it.
void record_shutdown_reason(std::string reason);
std::optional<std::string> shutdown_reason();
// The at-exit line for the recorded reason (or its absence).
std::string atexit_line();

}  // namespace vorn::log
