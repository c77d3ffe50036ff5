#include "vorn_log/crash.hpp"
#include "vorn_log/ring.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vorn::log {
namespace {

TEST(CrashFaultName, Table) {
    struct Case {
        int signal, code;
        bool have_address;
        unsigned long long address;
        int access;
        const char* name;
    } cases[] = {
        {SIGSEGV, 0, true, 0x10, kAccessWrite,
         "ACCESS_VIOLATION (write target=0x0000000000000010)"},
        {SIGSEGV, 0, true, 0x10, kAccessRead, "ACCESS_VIOLATION (read target=0x0000000000000010)"},
        {SIGSEGV, 0, true, 0xdead, kAccessExecute,
         "ACCESS_VIOLATION (execute target=0x000000000000dead)"},
        {SIGSEGV, 0, true, 1, kAccessUnknown,
         "ACCESS_VIOLATION (unknown operation on target=0x0000000000000001)"},
        {SIGBUS, 0, false, 0, kAccessUnknown, "ACCESS_VIOLATION (access)"},
        {SIGILL, 0, false, 0, kAccessUnknown, "ILLEGAL_INSTRUCTION"},
        {SIGFPE, FPE_INTDIV, false, 0, kAccessUnknown, "INT_DIVIDE_BY_ZERO"},
        {SIGABRT, 0, false, 0, kAccessUnknown, "ABORT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crash_fault_name(c.signal, c.code, c.have_address, c.address, c.access), c.name);
}

TEST(ShutdownReason, FirstReasonWinsAndNamesTheExit) {
    EXPECT_NE(atexit_line().find("no shutdown reason recorded \u2014 exit did not pass"),
              std::string::npos);
    log_ring_clear();
    record_shutdown_reason("first");
    record_shutdown_reason("second");
    EXPECT_EQ(shutdown_reason(), "first");
    EXPECT_EQ(atexit_line(),
              "PROCESS_EXIT: atexit handler called \u2014 process terminating (shutdown initiated: "
              "first)");
    auto entries = log_ring_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, "MAIN");
    EXPECT_EQ(entries[0].message, "ENGINE SHUTDOWN INITIATED: first");
}

TEST(CaughtPanics, KeepNewest256PerThread) {
    for (int i = 0; i < 300; ++i)
        record_caught_panic(std::to_string(i));
    auto taken = take_caught_panics();
    ASSERT_EQ(taken.size(), kCaughtPanicCapacity);
    EXPECT_EQ(taken.front(), "44");
    EXPECT_EQ(taken.back(), "299");
    EXPECT_TRUE(take_caught_panics().empty());
}

TEST(Panic, DescribesPayloads) {
    try {
        panic("bad state 7");
    } catch (...) {
        auto info = describe_exception(std::current_exception());
        EXPECT_EQ(info.message, "bad state 7");
        EXPECT_NE(info.location.find("crash_test.cpp:"), std::string::npos);
    }
    auto info = describe_exception(std::make_exception_ptr(42));
    EXPECT_EQ(info.message, "<non-string panic payload>");
    EXPECT_EQ(info.location, "<unknown>");
}

TEST(Panic, LogLinesReachTheRing) {
    log_ring_clear();
    log_panic("a.cpp:3", "boom", "trace");
    auto entries = log_ring_snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "[PANIC] [a.cpp:3] boom");
    EXPECT_EQ(entries[0].level, "ERROR");
    EXPECT_EQ(entries[1].message, "[PANIC backtrace] trace");
}

TEST(CrashHandlersDeathTest, AbortIsReportedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            install_crash_handlers();
            std::abort();
        },
        "CRASH \\[SIGNAL\\]: ABORT at address 0x[0-9a-f]+ \\(signal 6 SIGABRT\\)");
}

TEST(CrashHandlersDeathTest, EarlierHandlerKeepsTheFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A handler installed before ours that recovers (here: by leaving) must see the fault and
    // we must not report it.
    EXPECT_EXIT(
        {
            struct sigaction earlier {};
            earlier.sa_handler = [](int) { _exit(42); };
            sigemptyset(&earlier.sa_mask);
            sigaction(SIGILL, &earlier, nullptr);
            install_crash_handlers();
            raise(SIGILL);
        },
        ::testing::ExitedWithCode(42), "^$");
}

}  // namespace
}  // namespace vorn::log
