#include "vorn_log/ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::log {
namespace {

class LogRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ring_clear();
        base_ = log_ring_stats().last_seq;
    }
    std::vector<std::string> messages(const LogQuery& query) {
        auto result = log_ring_query(query);
        EXPECT_TRUE(result.ok()) << result.error();
        std::vector<std::string> out;
        if (result.ok())
            for (const LogEntry& e : result.value())
                out.push_back(e.message);
        return out;
    }
    std::uint64_t base_ = 0;
};

TEST_F(LogRingTest, SequenceNumbersIncreaseByOne) {
    log_push_ring("INFO", "UNKNOWN", "a");
    log_push_ring("INFO", "UNKNOWN", "b");
    auto entries = log_ring_snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].seq, base_ + 1);
    EXPECT_EQ(entries[1].seq, base_ + 2);
    EXPECT_EQ(log_ring_stats().last_seq, base_ + 2);
}

TEST_F(LogRingTest, FullRingDropsTheOldest) {
    for (std::size_t i = 0; i < kLogRingCapacity + 1; ++i)
        log_push_ring("INFO", "UNKNOWN", "x");
    auto stats = log_ring_stats();
    EXPECT_EQ(stats.buffered, kLogRingCapacity);
    EXPECT_EQ(stats.dropped, 1u);
    EXPECT_EQ(log_ring_snapshot().front().seq, base_ + 2);
}

TEST_F(LogRingTest, EvictedErrorStaysFindableThroughTheRetainedIndex) {
    log_push_ring("ERROR", "UNKNOWN", "disk exploded");
    for (std::size_t i = 0; i < kLogRingCapacity; ++i)
        log_push_ring("INFO", "UNKNOWN", "filler");
    LogQuery query;
    query.level = 4;
    EXPECT_EQ(messages(query), std::vector<std::string>{"disk exploded"});
}

TEST_F(LogRingTest, RetainedIndexKeepsNewestOfEachShape) {
    log_push_ring("ERROR", "UNKNOWN", "retry 3 failed");
    log_push_ring("ERROR", "UNKNOWN", "retry 4 failed");
    LogQuery query;
    query.level = 4;
    EXPECT_EQ(messages(query), (std::vector<std::string>{"retry 3 failed", "retry 4 failed"}));
    for (std::size_t i = 0; i < kLogRingCapacity; ++i)
        log_push_ring("INFO", "UNKNOWN", "filler");
    EXPECT_EQ(messages(query), std::vector<std::string>{"retry 4 failed"});
}

TEST_F(LogRingTest, QueryFilters) {
    log_push_ring("DEBUG", "RENDERER", "frame took 3 ms");
    log_push_ring("WARN", "UI", "Layout Overflow");
    log_push_ring("FANCY", "UI", "odd level");
    log_push_ring("TEMP", "MAIN", "temporary");
    log_push_ring("INFO", "MCP", "tool call");

    struct Case {
        const char* name;
        LogQuery query;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"default hides MCP",
                     {},
                     {"frame took 3 ms", "Layout Overflow", "odd level", "temporary"}});
    {
        LogQuery q;
        q.level = 3;
        cases.push_back({"level WARN admits TEMP", q, {"Layout Overflow", "temporary"}});
    }
    {
        LogQuery q;
        q.level = 2;
        q.type = "ui";
        cases.push_back({"unknown level counts as INFO; type ignores case",
                         q,
                         {"Layout Overflow", "odd level"}});
    }
    {
        LogQuery q;
        q.type = "mcp";
        cases.push_back({"type mcp selects MCP", q, {"tool call"}});
    }
    {
        LogQuery q;
        q.contains = "OVERFLOW";
        cases.push_back({"contains ignores case", q, {"Layout Overflow"}});
    }
    {
        LogQuery q;
        q.pattern = "took \\d+ ms$";
        cases.push_back({"pattern searches", q, {"frame took 3 ms"}});
    }
    {
        LogQuery q;
        q.pattern = "";
        q.include_mcp = true;
        q.since = base_ + 3;
        cases.push_back({"since and empty pattern", q, {"temporary", "tool call"}});
    }
    {
        LogQuery q;
        q.limit = 2;
        q.newest_first = true;
        cases.push_back({"limit keeps newest, then reversed", q, {"temporary", "odd level"}});
    }
    {
        LogQuery q;
        q.limit = 0;
        cases.push_back({"limit 0 selects nothing", q, {}});
    }
    for (const Case& c : cases)
        EXPECT_EQ(messages(c.query), c.expected) << c.name;
}

TEST_F(LogRingTest, LimitAppliesToHeldAndRetainedSeparately) {
    for (int i = 0; i < 3; ++i)
        log_push_ring("ERROR", "UNKNOWN", "shape " + std::string(1, 'a' + i));
    for (std::size_t i = 0; i < kLogRingCapacity; ++i)
        log_push_ring("ERROR", "UNKNOWN", "held 1");
    LogQuery query;
    query.limit = 2;
    auto result = log_ring_query(query);
    ASSERT_TRUE(result.ok());
    // Two retained (newest two of the evicted shapes) plus two held.
    ASSERT_EQ(result.value().size(), 4u);
    EXPECT_EQ(result.value()[0].message, "shape b");
    EXPECT_EQ(result.value()[1].message, "shape c");
}

TEST_F(LogRingTest, InvalidPatternIsAnError) {
    LogQuery query;
    query.pattern = "(unclosed";
    auto result = log_ring_query(query);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("invalid regex: ", 0), 0u) << result.error();
    EXPECT_FALSE(log_ring_count(query).ok());
}

TEST_F(LogRingTest, PatternThatWouldNeedHugeMemoryIsRefused) {
    LogQuery query;
    query.pattern = "((a{1,1000}){1,1000}){1,1000}";
    EXPECT_FALSE(log_ring_query(query).ok());
}

TEST_F(LogRingTest, CountAndStatsAndClear) {
    log_push_ring("ERROR", "UNKNOWN", "e1");
    log_push_ring("WARN", "UNKNOWN", "w1");
    log_push_ring("INFO", "MCP", "m1");
    LogQuery query;
    query.include_mcp = true;
    EXPECT_EQ(log_ring_count(query).value(), 3u);
    auto stats = log_ring_stats();
    EXPECT_GE(stats.errors, 1u);
    EXPECT_GE(stats.warnings, 1u);
    EXPECT_EQ(stats.capacity, kLogRingCapacity);
    EXPECT_EQ(stats.last_engine_seq, base_ + 2);
    std::uint64_t errors_before = stats.errors;
    log_ring_clear();
    log_push_ring("INFO", "UNKNOWN", "after");
    stats = log_ring_stats();
    EXPECT_EQ(stats.buffered, 1u);
    EXPECT_EQ(stats.last_seq, base_ + 4);
    EXPECT_EQ(stats.errors, errors_before);
    EXPECT_EQ(log_ring_count(query).value(), 1u);
}

TEST_F(LogRingTest, ListenerSeesEachNewEntry) {
    std::vector<std::string> seen;
    set_log_listener([&](const LogEntry& e) { seen.push_back(e.message); });
    log_push_ring("INFO", "UNKNOWN", "heard");
    set_log_listener(nullptr);
    log_push_ring("INFO", "UNKNOWN", "unheard");
    EXPECT_EQ(seen, std::vector<std::string>{"heard"});
}

TEST(LogFingerprint, TokensByShape) {
    EXPECT_EQ(log_fingerprint("job 4711 took 16ms"), log_fingerprint("job 99 took 16ms"));
    EXPECT_EQ(log_fingerprint("job 4711 took 16ms"), "job \x01 took 16ms");
    EXPECT_EQ(log_fingerprint("id a1b2c3!"), "id \x02!");
    EXPECT_EQ(log_fingerprint("abc1"), "abc1");
}

TEST(LogFormat, EntriesAndToolSummary) {
    LogEntry e{42, 1.5, "WARN", "UI", "hello"};
    EXPECT_EQ(format_log_entries({e}), "    42 [1.500] [WARN] [UI] hello\n");
    EXPECT_EQ(format_tool_call_summary(false, "edit_file", std::nullopt), "\u2713 edit_file");
    EXPECT_EQ(format_tool_call_summary(true, "edit_file", std::string("  ")), "\u2717 edit_file");
    EXPECT_EQ(format_tool_call_summary(true, "x", std::string("bad")), "\u2717 x \u2014 bad");
}

// A test frees what its listener captured once it has taken the listener down, while other
// threads may be logging: replacing a listener waits for the calls still inside it.
TEST(LogListener, ReplacingWaitsForCallsStillRunningOnOtherThreads) {
    std::atomic<bool> entered{false}, finished{false};
    set_log_listener([&](const LogEntry&) {
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    std::thread logger([] { log_push_ring("INFO", "TEST", "from another thread"); });
    while (!entered.load())
        std::this_thread::yield();
    set_log_listener(nullptr);
    EXPECT_TRUE(finished.load());
    logger.join();
    // From inside a listener, replacing it does not wait for its own call.
    bool replaced = false;
    set_log_listener([&](const LogEntry&) {
        set_log_listener(nullptr);
        replaced = true;
    });
    log_push_ring("INFO", "TEST", "replace me");
    EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace vorn::log
