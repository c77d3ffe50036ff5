#include <gtest/gtest.h>

#include "content_service.hpp"
#include "service.hpp"
#include "vorn_content_sync/module_calls.hpp"

namespace vorn::content_sync {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class ModuleCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(testing::start_content_service(service));
        auto connected = live_session::SpacetimeClient::connect(
            {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
        ASSERT_TRUE(connected) << connected.error().display();
        client = std::move(*connected);
    }
    // path -> (checksum, blob, size)
    std::map<std::string,
             std::tuple<std::string, std::optional<std::string>, std::optional<std::uint64_t>>>
    manifest() const {
        std::map<std::string,
                 std::tuple<std::string, std::optional<std::string>, std::optional<std::uint64_t>>>
            out;
        for (const auto& row : service->rows("manifest_entries")) {
            std::optional<std::string> blob;
            if (auto* s = std::get_if<std::string>(&row[8])) blob = *s;
            std::optional<std::uint64_t> size;
            if (auto* n = std::get_if<std::uint64_t>(&row[9])) size = *n;
            out[std::get<std::string>(row[3])] = {std::get<std::string>(row[6]), blob, size};
        }
        return out;
    }
    UpsertOp upsert(const std::string& path, std::optional<Bytes> bytes) const {
        return UpsertOp{"w",
                        "main",
                        path,
                        "6f1c2b1e-0000-4000-8000-000000000001",
                        std::string(64, 'c'),
                        std::move(bytes),
                        std::nullopt};
    }

    std::unique_ptr<standin::Service> service;
    std::shared_ptr<live_session::SpacetimeClient> client;
};

TEST_F(ModuleCalls, TextGoesInlineWithLfLineEndsAndLargerBytesThroughTheStorage) {
    const Bytes crlf = bytes_of("line\r\nnext\r\n");
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/a.luau", crlf), *client));
    const std::string lf_digest = sha256_hex(bytes_of("line\nnext\n"));
    auto m = manifest();
    EXPECT_EQ(m["/vorn/source/a.luau"], std::make_tuple(lf_digest, std::optional(lf_digest),
                                                        std::optional<std::uint64_t>(10)));
    EXPECT_EQ(service->call_count("put_text_blob"), 1u);

    const Bytes exact(kInlineTextLimit, 'a');
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/exact.txt", exact), *client));
    EXPECT_EQ(service->call_count("request_blob_upload_url"), 0u);
    const Bytes over(kInlineTextLimit + 1, 'a');
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/over.txt", over), *client));
    Bytes binary = bytes_of("\x01\xff\r\n");
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/img.png", binary), *client));
    EXPECT_EQ(service->call_count("request_blob_upload_url"), 2u);
    EXPECT_EQ(service->call_count("finalize_blob"), 2u);
    EXPECT_EQ(service->stored_blob(sha256_hex(binary)), std::string("\x01\xff\r\n"));
    EXPECT_EQ(std::get<0>(manifest()["/vorn/source/img.png"]), sha256_hex(binary));

    // A category asset carries the meta checksum and no blob.
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/m.material", std::nullopt), *client));
    EXPECT_EQ(manifest()["/vorn/source/m.material"],
              std::make_tuple(std::string(64, 'c'), std::optional<std::string>(),
                              std::optional<std::uint64_t>()));
}

TEST_F(ModuleCalls, ARefusedPutNamesItsStatusAndTheStartOfTheBody) {
    service->fail_uploads(403);
    auto failed = sync_outgoing_op(upsert("/vorn/source/b.bin", bytes_of("\xff")), *client);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(
        "blob_put_async: bucket I/O error: PUT returned 403 Forbidden: "))
        << failed.error();
    EXPECT_TRUE(is_transient_error(failed.error()));
    EXPECT_TRUE(manifest().empty());
}

TEST_F(ModuleCalls, ASlowStorageEndsThePutAtItsLimit) {
    service->delay_uploads(3s);
    CallLimits limits;
    limits.put_timeout = 300ms;
    auto failed = sync_outgoing_op(upsert("/vorn/source/b.bin", bytes_of("\xff")), *client, limits);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("timeout"), std::string::npos) << failed.error();
    EXPECT_TRUE(is_transient_error(failed.error()));
}

TEST_F(ModuleCalls, DeletesMovesAndSubtrees) {
    for (const char* p : {"/vorn/source/d/x.txt", "/vorn/source/d/y.txt", "/vorn/source/e.txt"})
        ASSERT_TRUE(sync_outgoing_op(upsert(p, bytes_of(p)), *client));
    ASSERT_TRUE(
        sync_outgoing_op(MoveOp{"w", "main", "/vorn/source/e.txt", "/vorn/source/f.txt"}, *client));
    // A row already gone counts as deleted.
    ASSERT_TRUE(sync_outgoing_op(DeleteOp{"w", "main", "/vorn/source/e.txt"}, *client));
    ASSERT_TRUE(sync_outgoing_op(DeleteSubtreeOp{"w", "main", "/vorn/source/d/", {}}, *client));
    auto m = manifest();
    EXPECT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.count("/vorn/source/f.txt"));

    auto missing =
        sync_outgoing_op(MoveOp{"w", "main", "/vorn/source/none", "/vorn/source/z"}, *client);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "rename_manifest_entry: no manifest entry for /vorn/source/none");
}

TEST_F(ModuleCalls, ARefusedSubtreeDeleteFallsBackOrFails) {
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/d/x.txt", bytes_of("x")), *client));
    service->add_reducer("delete_manifest_subtree",
                         [](standin::CallContext&) -> vorn::Result<void> {
                             return vorn::make_error("subtree deletes are off");
                         });
    // With no paths to fall back on, the refusal is the result: the rows are still there.
    auto refused = sync_outgoing_op(DeleteSubtreeOp{"w", "main", "/vorn/source/d/", {}}, *client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "delete_manifest_subtree: subtree deletes are off");
    // With paths, one row at a time; a missing row is no failure.
    ASSERT_TRUE(sync_outgoing_op(
        DeleteSubtreeOp{
            "w", "main", "/vorn/source/d/", {"/vorn/source/d/x.txt", "/vorn/source/d/gone"}},
        *client));
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(service->call_count("delete_manifest_entry"), 2u);
}

TEST_F(ModuleCalls, AReplyThatNeverComesEndsTheCallAtItsLimitAndIsTransient) {
    service->drop_reply("upsert_manifest_entry");
    CallLimits limits;
    limits.manifest_reply = 300ms;
    limits.blob_calls.poll = 20ms;
    auto failed = sync_outgoing_op(upsert("/vorn/source/a.txt", bytes_of("a")), *client, limits);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("upsert_manifest_entry SDK: timeout: "))
        << failed.error();
    EXPECT_TRUE(is_transient_error(failed.error()));
}

TEST_F(ModuleCalls, TheModulesOwnRefusalIsPermanent) {
    auto bad = upsert("/vorn/source/m.material", std::nullopt);
    bad.checksum = "short";
    auto refused = sync_outgoing_op(bad, *client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "upsert_manifest_entry: checksum must be 64 lower-case hex digits");
    EXPECT_FALSE(is_transient_error(refused.error()));
}

}  // namespace
}  // namespace vorn::content_sync
