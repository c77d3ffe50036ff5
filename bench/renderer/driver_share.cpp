/*
 * Interrupts one thread on a CPU-time timer, classifies each interrupted call stack by the
 * libraries it passes through, and scales the measured CPU time by the resulting ratio. `start`
 * records the code ranges and arms the timer, `begin` and `end` bracket the stretches that count,
 * and `driver_seconds` combines time and samples. The ranges, the flag and the counters are
 * globals because the signal handler has no object to work on, so instances share them. `start`,
 * `begin` and `end` belong on the same thread, since both the timer and the clock follow the
 * caller.
 */
#include "driver_share.hpp"

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vorn::engine::bench {
namespace {

// Executable ranges of the loaded libraries, each marked the driver's or not. Filled before
// the timer starts and only read by the signal handler.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool driver = false;
};
constexpr std::size_t kMaxRanges = 512;
std::array<CodeRange, kMaxRanges> g_ranges;
std::size_t g_range_count = 0;

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_samples{0};
std::atomic<std::uint64_t> g_driver_samples{0};

// Compares only the file name: "/usr/lib/libvulkan_lvp.so" becomes "libvulkan_lvp.so" and matches
// "libvulkan". The main program is listed with an empty name and so is not the driver's.
bool driver_library(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::string_view prefix : {"libvulkan", "libVkLayer", "libLLVM", "libgallium", "libdrm"})
        if (name.starts_with(prefix)) return true;
    return false;
}

int add_ranges(dl_phdr_info* info, std::size_t, void*) {
    const bool driver = driver_library(info->dlpi_name ? info->dlpi_name : "");
    for (int i = 0; i < info->dlpi_phnum && g_range_count < kMaxRanges; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        // Segment addresses are relative to the library's load address: loaded at 0x70000000 with
        // p_vaddr 0x1000 and p_memsz 0x2000, the range is 0x70001000 up to, not including,
        // 0x70003000.
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        g_ranges[g_range_count++] = {begin, begin + segment.p_memsz, driver};
    }
    // A nonzero result would end the walk over the libraries.
    return 0;
}

// 1: the driver's, 0: ours, -1: no library holds it (code the driver compiled).
int owner_of(std::uintptr_t address) {
    for (std::size_t i = 0; i < g_range_count; ++i)
        if (address >= g_ranges[i].begin && address < g_ranges[i].end)
            return g_ranges[i].driver ? 1 : 0;
    return -1;
}

void on_sample(int, siginfo_t*, void*) {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    // The signal can land between a failing call and the code that reads its errno, so the value
    // is put back on the way out.
    const int saved_errno = errno;
    std::array<void*, 96> frames;
    const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
    bool driver = false;
    // Both 1 and -1 count as the driver's, and the first such frame settles the sample.
    for (int i = 0; i < depth && !driver; ++i)
        driver = owner_of(reinterpret_cast<std::uintptr_t>(frames[i])) != 0;
    g_samples.fetch_add(1, std::memory_order_relaxed);
    if (driver) g_driver_samples.fetch_add(1, std::memory_order_relaxed);
    errno = saved_errno;
}

std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Not constexpr: glibc works out SIGRTMIN at run time.
const int kSampleSignal = SIGRTMIN + 5;

}  // namespace

bool DriverShare::start(std::chrono::microseconds period, std::string* error) {
    if (running_) return true;
    g_range_count = 0;
    dl_iterate_phdr(add_ranges, nullptr);
    // The first call loads the unwinder; it must not happen inside the handler.
    std::array<void*, 4> warm;
    backtrace(warm.data(), static_cast<int>(warm.size()));

    struct sigaction action {};
    action.sa_sigaction = on_sample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(kSampleSignal, &action, nullptr) != 0) {
        *error = std::string("sigaction: ") + std::strerror(errno);
        return false;
    }
    sigevent event{};
    // Directs the signal to this very thread, so the handler walks the stack of the thread being
    // measured.
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kSampleSignal;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer{};
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0) {
        *error = std::string("timer_create: ") + std::strerror(errno);
        return false;
    }
    itimerspec interval{};
    // 250 us becomes 250,000 ns. tv_nsec must stay below 1,000,000,000, so the period must be
    // under one second; a zero period would leave the timer disarmed.
    interval.it_interval.tv_nsec = static_cast<long>(period.count()) * 1000;
    interval.it_value = interval.it_interval;
    if (timer_settime(timer, 0, &interval, nullptr) != 0) {
        *error = std::string("timer_settime: ") + std::strerror(errno);
        timer_delete(timer);
        return false;
    }
    timer_ = timer;
    running_ = true;
    return true;
}

void DriverShare::stop() {
    if (!running_) return;
    // Cleared before the timer goes, so a signal still pending returns at once. The handler stays
    // installed, as the default action of a real-time signal ends the process.
    g_counting.store(false);
    timer_delete(static_cast<timer_t>(timer_));
    running_ = false;
}

void DriverShare::begin() {
    begun_ns_ = thread_cpu_ns();
    g_counting.store(true, std::memory_order_relaxed);
}

void DriverShare::end() {
    g_counting.store(false, std::memory_order_relaxed);
    // Adds to earlier stretches until `reset`, so one total can cover many frames.
    cpu_seconds_ += static_cast<double>(thread_cpu_ns() - begun_ns_) * 1e-9;
}

void DriverShare::reset() {
    cpu_seconds_ = 0.0;
    g_samples.store(0);
    g_driver_samples.store(0);
}

std::uint64_t DriverShare::samples() const {
    return g_samples.load();
}

std::uint64_t DriverShare::driver_samples() const {
    return g_driver_samples.load();
}

double DriverShare::driver_seconds() const {
    const std::uint64_t all = samples();
    // With 2 s measured and 50 of 200 samples in the driver, this gives 0.5 s. Without samples it
    // gives 0, which leaves all the time to `ours_seconds`.
    return all == 0 ? 0.0 : cpu_seconds_ * static_cast<double>(driver_samples()) / all;
}

}  // namespace vorn::engine::bench
