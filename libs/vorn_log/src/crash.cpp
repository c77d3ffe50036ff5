#include "vorn_log/crash.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

namespace vorn::log {
namespace {

std::string capture_backtrace() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fmt::format("\n  {:>2}: {}", i, symbols != nullptr ? symbols[i] : "?");
    }
    std::free(symbols);
    return text;
}

struct ShutdownSlot {
    std::mutex mutex;
    std::optional<std::string> reason;
};
ShutdownSlot& shutdown_slot() {
    static ShutdownSlot* instance = new ShutdownSlot();
    return *instance;
}

// Per thread: the panics caught in the work this thread runs, for that work to report.
thread_local std::deque<std::string> t_caught_panics;

// ---- Signal-safe writing ------------------------------------------------------------------

void raw_write(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Appends to a fixed buffer without allocating.
struct SignalText {
    char data[512];
    std::size_t size = 0;
    void push(char c) {
        if (size + 1 >= sizeof(data)) return;  // one byte always stays free
        data[size] = c;
        ++size;
    }
    void add(const char* text) {
        while (*text != '\0')
            push(*text++);
    }
    void add_hex(unsigned long long value, int digits, bool upper) {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        for (int i = digits - 1; i >= 0; --i)
            push(alphabet[(value >> (i * 4)) & 0xF]);
    }
    void add_unsigned(unsigned long long value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 24);
        while (count > 0)
            push(digits[--count]);
    }
};

// The file sink's line prefix, written without stdio.
void write_file_prefixed(const char* text, std::size_t length) {
    int fd = log_file_descriptor();
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    SignalText prefix;
    prefix.add("[");
    prefix.add_unsigned(static_cast<unsigned long long>(now.tv_sec));
    prefix.add(".");
    unsigned long long millis = static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    char ms[4] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                  static_cast<char>('0' + millis % 10), '\0'};
    prefix.add(ms);
    prefix.add("] ");
    raw_write(fd, prefix.data, prefix.size);
    raw_write(fd, text, length);
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[NSIG];
std::atomic<bool> g_reported{false};
std::atomic<bool> g_installed{false};

void restore_default_and_reraise(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // A synchronous fault re-executes and now dies by the default action; an asynchronous one
    // (abort, kill) needs raising again.
    raise(signal);
}

const char* signal_label(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
    }
    return "SIGNAL";
}

int access_of(void* context) {
#if defined(__x86_64__)
    if (context == nullptr) return kAccessUnknown;
    auto* uc = static_cast<ucontext_t*>(context);
    auto err = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
    if (err & 0x10) return kAccessExecute;  // instruction fetch
    return (err & 0x2) ? kAccessWrite : kAccessRead;
#else
    (void)context;
    return kAccessUnknown;
#endif
}

unsigned long long program_counter(void* context) {
#if defined(__x86_64__)
    if (context == nullptr) return 0;
    return static_cast<unsigned long long>(
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return 0;
#endif
}

// Same text as crash_fault_name, but built without allocating.
void add_fault_name(SignalText& out, int signal, int code, bool have_address,
                    unsigned long long address, int access) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
            out.add("ACCESS_VIOLATION (");
            if (!have_address) {
                out.add("access)");
                return;
            }
            out.add(access == kAccessRead      ? "read"
                    : access == kAccessWrite   ? "write"
                    : access == kAccessExecute ? "execute"
                                               : "unknown operation on");
            out.add(" target=0x");
            out.add_hex(address, 16, false);
            out.add(")");
            return;
        case SIGILL:
            out.add("ILLEGAL_INSTRUCTION");
            return;
        case SIGFPE:
            out.add(code == FPE_INTDIV ? "INT_DIVIDE_BY_ZERO" : "FLOATING_POINT_FAULT");
            return;
        case SIGABRT:
            out.add("ABORT");
            return;
    }
    out.add("SIGNAL_");
    out.add_unsigned(static_cast<unsigned long long>(signal));
}

void write_crash_report(int signal, siginfo_t* info, void* context) {
    SignalText line;
    line.add("CRASH [SIGNAL]: ");
    bool have_address = (signal == SIGSEGV || signal == SIGBUS) && info != nullptr;
    add_fault_name(line, signal, info != nullptr ? info->si_code : 0, have_address,
                   have_address ? reinterpret_cast<unsigned long long>(info->si_addr) : 0,
                   access_of(context));
    line.add(" at address 0x");
    line.add_hex(program_counter(context), 16, false);
    line.add(" (signal ");
    line.add_unsigned(static_cast<unsigned long long>(signal));
    line.add(" ");
    line.add(signal_label(signal));
    line.add(")\n");
    raw_write(STDERR_FILENO, line.data, line.size);
    write_file_prefixed(line.data, line.size);

    static const char header[] = "Backtrace:\n";
    raw_write(STDERR_FILENO, header, sizeof(header) - 1);
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    int fd = log_file_descriptor();
    if (fd >= 0) {
        write_file_prefixed(header, sizeof(header) - 1);
        ::backtrace_symbols_fd(frames, count, fd);
    }
}

void call_previous(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
}

// First-chance handler: a handler that was there before us may own the fault (a runtime that
// maps memory on demand, a sanitizer); it decides. We report only faults that would otherwise
// meet the default action.
void crash_signal_handler(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signal];
    bool previous_is_handler = (previous.sa_flags & SA_SIGINFO) ? previous.sa_sigaction != nullptr
                                                                : (previous.sa_handler != SIG_DFL &&
                                                                   previous.sa_handler != SIG_IGN);
    if (previous_is_handler) {
        call_previous(previous, signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO) && signal != SIGSEGV &&
        signal != SIGBUS && signal != SIGILL && signal != SIGFPE) {
        return;
    }
    // One report per process: a fault while reporting goes straight to the default action.
    if (!g_reported.exchange(true)) write_crash_report(signal, info, context);
    restore_default_and_reraise(signal);
}

void log_atexit_handler() {
    std::string line = atexit_line();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    log_write_file_line(line);
}

void terminate_hook() {
    if (auto current = std::current_exception()) {
        PanicInfo info = describe_exception(current);
        log_panic(info.location, info.message, info.backtrace);
    } else {
        log_panic("<unknown>", "terminate called without an active exception", capture_backtrace());
    }
    std::abort();
}

}  // namespace

PanicError::PanicError(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)),
      location_(fmt::format("{}:{}", where.file_name(), where.line())),
      backtrace_(capture_backtrace()) {}

void panic(std::string message, std::source_location where) {
    throw PanicError(std::move(message), where);
}

PanicInfo describe_exception(std::exception_ptr error) {
    PanicInfo info{"<unknown>", "<non-string panic payload>", {}};
    try {
        std::rethrow_exception(error);
    } catch (const PanicError& e) {
        info = {e.location(), e.what(), e.backtrace()};
    } catch (const std::exception& e) {
        info.message = e.what();
    } catch (const char* text) {
        info.message = text;
    } catch (const std::string& text) {
        info.message = text;
    } catch (...) {
    }
    if (info.backtrace.empty()) info.backtrace = capture_backtrace();
    return info;
}

void log_panic(std::string_view location, std::string_view message, std::string_view backtrace) {
    std::string first = fmt::format("[PANIC] [{}] {}", location, message);
    std::string second = fmt::format("[PANIC backtrace] {}", backtrace);
    for (const std::string* line : {&first, &second}) {
        std::fprintf(stderr, "%s\n", line->c_str());
        std::fflush(stderr);
        log_write_file_line(*line);
        log_push_ring_main("ERROR", *line);
    }
}

void log_current_panic() {
    PanicInfo info = describe_exception(std::current_exception());
    log_panic(info.location, info.message, info.backtrace);
}

void record_caught_panic(std::string text) {
    if (t_caught_panics.size() >= kCaughtPanicCapacity) t_caught_panics.pop_front();
    t_caught_panics.push_back(std::move(text));
}

std::vector<std::string> take_caught_panics() {
    std::vector<std::string> out(std::make_move_iterator(t_caught_panics.begin()),
                                 std::make_move_iterator(t_caught_panics.end()));
    t_caught_panics.clear();
    return out;
}

void install_crash_handlers() {
    if (g_installed.exchange(true)) return;
    // The handlers must run even when the fault is a stack overflow.
    static char* alternate = new char[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = 1 << 16;
    sigaltstack(&stack, nullptr);
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = crash_signal_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &g_previous[signal]);
    }
    std::atexit(log_atexit_handler);
    std::set_terminate(terminate_hook);
}

std::string crash_fault_name(int signal, int code, bool have_address, unsigned long long address,
                             int access) {
    SignalText text;
    add_fault_name(text, signal, code, have_address, address, access);
    return std::string(text.data, text.size);
}

void record_shutdown_reason(std::string reason) {
    {
        ShutdownSlot& slot = shutdown_slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.reason) return;
        slot.reason = reason;
    }
    VORN_LOG_TYPED(RecordLevel::Info, "MAIN", "ENGINE SHUTDOWN INITIATED: {}", reason);
}

std::optional<std::string> shutdown_reason() {
    ShutdownSlot& slot = shutdown_slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.reason;
}

std::string atexit_line() {
    if (auto reason = shutdown_reason())
        return "PROCESS_EXIT: atexit handler called \u2014 process terminating (shutdown "
               "initiated: " +
               *reason + ")";
    return "PROCESS_EXIT: atexit handler called \u2014 process terminating (no shutdown reason "
           "recorded \u2014 exit did not pass through an attributed shutdown path)";
}

}  // namespace vorn::log
