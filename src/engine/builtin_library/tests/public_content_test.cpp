// Blobs in batches from the public content service: the reply's layout, the chunking of long
// requests and the fall back to single fetches when a batch cannot be used.

#include "public_content.hpp"

#include <vorn_log/record_hook.hpp>
#include <vorn_persistence_core/ids.hpp>

#include <gtest/gtest.h>

#include "standin/scripted_server.hpp"

#include <mutex>

namespace vorn::engine {
namespace {

std::string digest_of(const std::string& text) {
    return persistence::sha256_hex(std::string_view(text)).str();
}

// One reply entry: a flag byte, a big-endian u64 length, the bytes.
std::string batch_entry(std::uint8_t flag, const std::string& bytes) {
    std::string out(1, static_cast<char>(flag));
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((bytes.size() >> shift) & 0xFF);
    return out + bytes;
}
std::string batch_count(std::uint32_t count) {
    return {static_cast<char>(count >> 24), static_cast<char>(count >> 16),
            static_cast<char>(count >> 8), static_cast<char>(count)};
}
std::vector<std::uint8_t> as_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct WarnLines {
    std::vector<std::string> lines;
    std::mutex mutex;
    WarnLines() {
        log::set_log_record_hook([this](const log::LogEntry& entry) {
            std::lock_guard lock(mutex);
            if (entry.message.rfind("[public-content]", 0) == 0) lines.push_back(entry.message);
        });
    }
    ~WarnLines() { log::set_log_record_hook({}); }
};

TEST(PublicContentBatch, RepliesAreReadEntryByEntry) {
    const std::vector<std::string> two = {digest_of("a"), digest_of("b")};
    // A missing entry's bytes are skipped, and the next entry follows them.
    auto parsed = parse_content_batch_reply(
        as_bytes(batch_count(2) + batch_entry(0, "abcde") + batch_entry(1, "red") + "extra"), two);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    ASSERT_FALSE((*parsed)[0]);
    EXPECT_TRUE((*parsed)[0].error().is_not_found());
    ASSERT_TRUE((*parsed)[1]);
    EXPECT_EQ(*(*parsed)[1], as_bytes("red"));

    std::string huge = batch_count(1) + batch_entry(1, "");
    std::fill(huge.begin() + 5, huge.end(), '\xff');
    const std::pair<std::string, std::string> bad[] = {
        {"ab", "batch response too short: 2 bytes"},
        {batch_count(3) + batch_entry(1, "x"), "batch response count 3 != requested 2"},
        {batch_count(2) + batch_entry(1, "x") + "\x01\x00",
         "batch response truncated in header at byte 14"},
        {batch_count(2) + batch_entry(1, "x") + batch_entry(1, "yz").substr(0, 10),
         "batch response truncated in body at byte 23 (need 2, have 24)"},
    };
    for (const auto& [body, error] : bad) {
        auto result = parse_content_batch_reply(as_bytes(body), two);
        ASSERT_FALSE(result) << error;
        EXPECT_EQ(result.error(), error);
    }
    auto wrapped = parse_content_batch_reply(as_bytes(huge), {digest_of("a")});
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().rfind("batch response truncated in body at byte 13", 0), 0u);
}

TEST(PublicContentBatch, OnePostAnswersTheBatchInRequestOrder) {
    auto started = http::standin::ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    server.push({200,
                 "application/octet-stream",
                 {batch_count(2) + batch_entry(1, "red") + batch_entry(0, "")}});
    const std::vector<std::string> shas = {digest_of("red"), digest_of("none")};
    auto answers = make_public_content_provider(server.url() + "/")->fetch_many(shas).get();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(*answers[0], as_bytes("red"));
    ASSERT_FALSE(answers[1]);
    EXPECT_TRUE(answers[1].error().is_not_found());
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/content/batch");
    EXPECT_EQ(got[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(got[0].body, "{\"shas\":[\"" + shas[0] + "\",\"" + shas[1] + "\"]}");
}

TEST(PublicContentBatch, AChunkTheBatchCannotAnswerIsFetchedOneByOne) {
    struct Case {
        const char* what;
        http::standin::Reply batch;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"count off",
         {200,
          "application/octet-stream",
          {batch_count(3) + batch_entry(1, "a") + batch_entry(1, "b") + batch_entry(1, "c")}},
         "batch response count 3 != requested 2"},
        {"no endpoint",
         {404, "text/plain", {"no"}},
         "batch endpoint unavailable (HTTP 404 Not Found)"},
        {"server error", {500, "text/plain", {"no"}}, ""},
    };
    for (const Case& c : cases) {
        auto started = http::standin::ScriptedServer::start();
        ASSERT_TRUE(started) << started.error();
        auto& server = **started;
        server.push(c.batch);
        server.push({200, "application/octet-stream", {"a"}});
        server.push({404, "text/plain", {"none"}});
        WarnLines warnings;
        const std::vector<std::string> shas = {digest_of("a"), digest_of("none")};
        auto answers = make_public_content_provider(server.url())->fetch_many(shas).get();
        ASSERT_EQ(answers.size(), 2u) << c.what;
        ASSERT_TRUE(answers[0]) << c.what;
        EXPECT_EQ(*answers[0], as_bytes("a")) << c.what;
        EXPECT_FALSE(answers[1]) << c.what;
        const auto got = server.received();
        ASSERT_EQ(got.size(), 3u) << c.what;
        EXPECT_EQ(got[1].method, "GET") << c.what;
        EXPECT_EQ(got[2].target, "/v1/content/" + shas[1]) << c.what;
        std::lock_guard lock(warnings.mutex);
        ASSERT_EQ(warnings.lines.size(), 1u) << c.what;
        if (!c.reason.empty()) {
            EXPECT_EQ(warnings.lines[0], "[public-content] batch fetch of 2 blobs failed (" +
                                             c.reason + "); falling back to per-sha GET");
        }
    }
}

TEST(PublicContentBatch, LongBatchesGoInChunksOf256) {
    auto started = http::standin::ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    std::string first = batch_count(256);
    for (int i = 0; i < 256; ++i)
        first += batch_entry(0, "");
    server.push({200, "application/octet-stream", {first}});
    server.push({200, "application/octet-stream", {batch_count(1) + batch_entry(1, "last")}});
    std::vector<std::string> shas;
    for (int i = 0; i < 257; ++i)
        shas.push_back(digest_of(std::to_string(i)));
    auto answers = make_public_content_provider(server.url())->fetch_many(shas).get();
    ASSERT_EQ(answers.size(), 257u);
    EXPECT_FALSE(answers[255]);
    ASSERT_TRUE(answers[256]);
    EXPECT_EQ(*answers[256], as_bytes("last"));
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body, "{\"shas\":[\"" + shas[256] + "\"]}");
}

}  // namespace
}  // namespace vorn::engine
