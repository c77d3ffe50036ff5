// The renderer's named compute buffers: write and read-back windows checked against the
// buffer's size, and read-backs handed out only by a later delivery.

#include "vorn_engine/compute_buffers.hpp"

#include <gtest/gtest.h>

#include <vorn_log/ring.hpp>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

class ComputeBufferStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::set_log_listener(
            [this](const log::LogEntry& entry) { logs.push_back(entry.message); });
    }
    void TearDown() override { log::set_log_listener(nullptr); }
    bool logged(const std::string& text) const {
        for (const auto& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    ComputeBufferStore store;
    std::vector<std::string> logs;
};

TEST_F(ComputeBufferStoreTest, CreateGivesStorageAndCopyUsageAndReplacesByName) {
    ASSERT_TRUE(store.create("heights", 64, false, true));
    const auto* record = store.get("heights");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->label, "compute_buf_heights");
    EXPECT_EQ(record->usage, 0x8Cu | kBufferUsageIndex);
    EXPECT_EQ(record->bytes, std::vector<std::uint8_t>(64, 0));
    EXPECT_TRUE(logged("[compute] Created buffer 'heights' (size: 64 bytes)"));

    ASSERT_FALSE(store.write("heights", 0, counting_bytes(8)));
    ASSERT_TRUE(store.create("heights", 16, true, false));
    EXPECT_EQ(store.get("heights")->bytes,
              std::vector<std::uint8_t>(16, 0));  // the old contents went with it
    EXPECT_EQ(store.get("heights")->usage, 0x8Cu | kBufferUsageVertex);

    // A size a script could ask for must not exhaust memory.
    EXPECT_FALSE(store.create("huge", kMaxComputeBufferBytes + 4, false, false));
    EXPECT_EQ(store.get("huge"), nullptr);
}

TEST_F(ComputeBufferStoreTest, WritesLandOnlyWhenTheyFit) {
    ASSERT_TRUE(store.create("buf", 64, false, false));
    EXPECT_FALSE(store.write("buf", 48, counting_bytes(16)));
    EXPECT_EQ(store.get("buf")->bytes[48 + 15], 15);

    const std::vector<std::uint8_t> before = store.get("buf")->bytes;
    EXPECT_EQ(store.write("buf", 52, counting_bytes(16)),
              "Write exceeds buffer size: offset 52 + data 16 > buffer 64");
    EXPECT_EQ(store.write("buf", ~std::uint64_t(0) - 2, counting_bytes(8)),
              "Write exceeds buffer size: offset 18446744073709551613 + data 8 > buffer 64");
    EXPECT_EQ(store.get("buf")->bytes, before);
    EXPECT_EQ(store.write("missing", 0, counting_bytes(4)), "Buffer 'missing' not found");
    EXPECT_TRUE(logged("[compute] Failed to write buffer 'missing': Buffer 'missing' not found"));
}

TEST_F(ComputeBufferStoreTest, ReadWindowsAreCheckedAndFailuresRecordedUnderTheKey) {
    ASSERT_TRUE(store.create("buf", 64, false, false));
    struct Case {
        std::uint32_t first, count;
        const char* error;  // null: the read starts
    };
    const std::vector<Case> cases = {
        {0, 0, nullptr},
        {8, 8, nullptr},
        {16, 0, "Buffer 'buf': a read of no words has nothing to answer with"},
        {20, 1, "Buffer 'buf' is 16 words long; a read starting at word 20 is past its end"},
        {8, 10,
         "Buffer 'buf' has 8 words after word 8; a read of 10 would run 2 words past its end"},
        {0xFFFFFFFFu, 0xFFFFFFFFu,
         "Buffer 'buf' is 16 words long; a read starting at word 4294967295 is past its end"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto error =
            store.read("buf", "key_" + std::to_string(i), cases[i].first, cases[i].count);
        if (cases[i].error)
            EXPECT_EQ(error, std::string(cases[i].error)) << i;
        else
            EXPECT_FALSE(error) << i << ": " << error.value_or("");
    }
    EXPECT_EQ(store.read("nope", "key_x", 0, 1), "Buffer 'nope' not found");
    const auto failed = store.take_failed();
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0].key, "key_2");
    EXPECT_EQ(failed[4].key, "key_x");
    EXPECT_TRUE(store.take_failed().empty());
}

TEST_F(ComputeBufferStoreTest, ReadBacksCopyAtRequestAndArriveAtTheNextDelivery) {
    ASSERT_TRUE(store.create("buf", 16, false, false));
    ASSERT_FALSE(store.write("buf", 0, counting_bytes(16)));
    ASSERT_FALSE(store.read("buf", "k", 1, 2));
    EXPECT_TRUE(store.take_completed().empty());  // never within the request
    EXPECT_TRUE(store.has_pending_readbacks());
    // What was copied is what arrives, whatever happens to the buffer afterwards.
    ASSERT_FALSE(store.write("buf", 4, std::vector<std::uint8_t>(8, 0xFF)));
    store.destroy("buf");
    EXPECT_TRUE(logged("[compute] Destroyed buffer 'buf'"));
    store.deliver();
    auto done = store.take_completed();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done["k"], (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_FALSE(store.has_pending_readbacks());
    EXPECT_TRUE(store.take_completed().empty());

    const auto lines = logs.size();
    store.destroy("never-made");
    EXPECT_EQ(logs.size(), lines);
}

}  // namespace
}  // namespace vorn::engine
