#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "content_service.hpp"
#include "service.hpp"
#include "vorn_content_sync/module_calls.hpp"
#include "vorn_content_sync/pipeline.hpp"

namespace vorn::content_sync {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Each test gets a service of its own, so rows and call counts start from nothing and exact counts
// can be asserted.
class ModuleCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT inside the helper leaves the helper alone. Without this wrapper SetUp would
        // carry on with a null service.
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
        // Columns are read by position: 3 is the path, 6 the checksum, 8 the blob and 9 the size.
        // A blob or size column of another type is taken as absent. The map is keyed by path
        // alone, so the same path on two branches would collapse into one entry.
        for (const auto& row : service->rows("manifest_entries")) {
            std::optional<std::string> blob;
            if (auto* s = std::get_if<std::string>(&row[8])) blob = *s;
            std::optional<std::uint64_t> size;
            if (auto* n = std::get_if<std::uint64_t>(&row[9])) size = *n;
            out[std::get<std::string>(row[3])] = {std::get<std::string>(row[6]), blob, size};
        }
        return out;
    }
    // The checksum is a placeholder that shows where a stored value came from: an upsert with
    // bytes must end up with their computed digest, while one without bytes keeps the 64 c's.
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
    // Declared after the service, so the fixture drops its client before the service goes away.
    std::shared_ptr<live_session::SpacetimeClient> client;
};

TEST_F(ModuleCalls, TextGoesInlineWithLfLineEndsAndLargerBytesThroughTheStorage) {
    // These are 12 bytes; with LF line ends they become 10, and both the digest and the size in
    // the row must be those of the converted text.
    const Bytes crlf = bytes_of("line\r\nnext\r\n");
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/a.luau", crlf), *client));
    const std::string lf_digest = sha256_hex(bytes_of("line\nnext\n"));
    auto m = manifest();
    EXPECT_EQ(m["/vorn/source/a.luau"], std::make_tuple(lf_digest, std::optional(lf_digest),
                                                        std::optional<std::uint64_t>(10)));
    EXPECT_EQ(service->call_count("put_text_blob"), 1u);

    // The limit is inclusive: text of exactly this size still goes inline, and one byte more takes
    // the storage route.
    const Bytes exact(kInlineTextLimit, 'a');
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/exact.txt", exact), *client));
    EXPECT_EQ(service->call_count("request_blob_upload_url"), 0u);
    const Bytes over(kInlineTextLimit + 1, 'a');
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/over.txt", over), *client));
    // Binary content has to keep its CR LF, as converting it would corrupt the file and change its
    // digest.
    Bytes binary = bytes_of("\x01\xff\r\n");
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/img.png", binary), *client));
    // Two uploads by now, over.txt and img.png, each with its own finalize.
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
    // Even a 403 counts as transient, so the caller may send the same op again.
    EXPECT_TRUE(is_transient_error(failed.error()));
    // The row is written after the blob is stored, so a failed put leaves no row naming bytes the
    // storage lacks.
    EXPECT_TRUE(manifest().empty());
}

TEST_F(ModuleCalls, ASlowStorageEndsThePutAtItsLimit) {
    service->delay_uploads(3s);
    CallLimits limits;
    // A tenth of the storage's delay, so the client's own limit ends the call well before an
    // answer could come.
    limits.put_timeout = 300ms;
    auto failed = sync_outgoing_op(upsert("/vorn/source/b.bin", bytes_of("\xff")), *client, limits);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("timeout"), std::string::npos) << failed.error();
    EXPECT_TRUE(is_transient_error(failed.error()));
}

TEST_F(ModuleCalls, DeletesMovesAndSubtrees) {
    // Each file's content is its own path, which gives every file a different blob.
    for (const char* p : {"/vorn/source/d/x.txt", "/vorn/source/d/y.txt", "/vorn/source/e.txt"})
        ASSERT_TRUE(sync_outgoing_op(upsert(p, bytes_of(p)), *client));
    ASSERT_TRUE(
        sync_outgoing_op(MoveOp{"w", "main", "/vorn/source/e.txt", "/vorn/source/f.txt"}, *client));
    // A row already gone counts as deleted.
    ASSERT_TRUE(sync_outgoing_op(DeleteOp{"w", "main", "/vorn/source/e.txt"}, *client));
    // The empty list holds the paths to fall back on, which are not needed while the module
    // accepts the subtree delete.
    ASSERT_TRUE(sync_outgoing_op(DeleteSubtreeOp{"w", "main", "/vorn/source/d/", {}}, *client));
    auto m = manifest();
    EXPECT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.count("/vorn/source/f.txt"));

    // Unlike a delete, a move needs its source row and fails without it. The error is the
    // reducer's name followed by the module's own message.
    auto missing =
        sync_outgoing_op(MoveOp{"w", "main", "/vorn/source/none", "/vorn/source/z"}, *client);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "rename_manifest_entry: no manifest entry for /vorn/source/none");
}

TEST_F(ModuleCalls, ARefusedSubtreeDeleteFallsBackOrFails) {
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/d/x.txt", bytes_of("x")), *client));
    // Registering the name again replaces the working reducer that the fixture set up.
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
    // Both listed paths were asked for, including the one with no row.
    EXPECT_EQ(service->call_count("delete_manifest_entry"), 2u);
}

TEST_F(ModuleCalls, AReplyThatNeverComesEndsTheCallAtItsLimitAndIsTransient) {
    service->drop_reply("upsert_manifest_entry");
    CallLimits limits;
    // Shortens the wait for the manifest reply, so the test does not sit through the default
    // limit.
    limits.manifest_reply = 300ms;
    limits.blob_calls.poll = 20ms;
    auto failed = sync_outgoing_op(upsert("/vorn/source/a.txt", bytes_of("a")), *client, limits);
    ASSERT_FALSE(failed);
    // The name in front shows that the text blob had already gone through and that the second
    // call, the one for the row, timed out.
    EXPECT_TRUE(failed.error().starts_with("upsert_manifest_entry SDK: timeout: "))
        << failed.error();
    // Without a reply the caller cannot tell whether the row was written, so the op stays open to
    // another try.
    EXPECT_TRUE(is_transient_error(failed.error()));
}

TEST_F(ModuleCalls, TheModulesOwnRefusalIsPermanent) {
    // Without bytes there is no digest to compute, so the checksum set here reaches the module
    // unchanged.
    auto bad = upsert("/vorn/source/m.material", std::nullopt);
    bad.checksum = "short";
    auto refused = sync_outgoing_op(bad, *client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "upsert_manifest_entry: checksum must be 64 lower-case hex digits");
    // The same op would be refused again, so a retry would be pointless.
    EXPECT_FALSE(is_transient_error(refused.error()));
}

// A blob the module does not have is asked of the fallback (the shared library's content
// service); one the module has never reaches it.
TEST_F(ModuleCalls, ThePipelinesBlobsComeFromTheModuleThenTheFallback) {
    // Holds a single blob, "shared", and records each digest it is asked for, which lets the test
    // tell who answered a fetch.
    struct Shelf final : persistence::BlobProvider {
        std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
            asked.push_back(sha);
            std::promise<persistence::BlobAnswer> answer;
            if (sha == sha256_hex(bytes_of("shared")))
                answer.set_value(persistence::Bytes(bytes_of("shared")));
            else
                answer.set_value(vorn::err(persistence::BlobProviderError::not_found(sha)));
            return answer.get_future();
        }
        // Mutable because fetch is const and still has to record the request.
        mutable std::vector<std::string> asked;
    };
    const auto dir =
        std::filesystem::temp_directory_path() / ("fallback-" + std::to_string(::getpid()));
    // Blobs left in the cache by an earlier process with the same id could answer a fetch without
    // the module or the fallback being asked.
    std::filesystem::remove_all(dir);
    auto shelf = std::make_shared<Shelf>();
    PipelineOptions options;
    options.world_guid = "w";
    options.cache_root = dir / "blobs";
    options.blob_cache_dir = dir / "blobs";
    options.fallback_blobs = shelf;
    auto started = ContentSyncPipeline::start(options, client, std::make_shared<vfs::SceneVfs>());
    ASSERT_TRUE(started) << started.error();
    const std::string mine = sha256_hex(bytes_of("mine"));
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/mine.txt", bytes_of("mine")), *client));

    auto own = (*started)->blobs()->fetch(mine);
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(*own, bytes_of("mine"));
    EXPECT_TRUE(shelf->asked.empty());
    auto shared = (*started)->blobs()->fetch(sha256_hex(bytes_of("shared")));
    ASSERT_TRUE(shared) << shared.error().text();
    EXPECT_EQ(*shared, bytes_of("shared"));
    // In neither place, so the module and then the shelf are asked and the fetch fails. With
    // "shared" before it, the shelf has seen two requests.
    auto nowhere = (*started)->blobs()->fetch(std::string(64, 'd'));
    EXPECT_FALSE(nowhere);
    EXPECT_EQ(shelf->asked.size(), 2u);
    // The pipeline goes first, since the directory removed next is its cache.
    started->reset();
    std::filesystem::remove_all(dir);
}

// Blob storage behind https: the upload and the download trust the authorities the database
// connection was given (here the stand-in's own, made for this run), and nothing else.
TEST(ModuleCallsHttps, BlobsTravelOverHttpsTrustingOnlyTheClientsAuthorities) {
    std::unique_ptr<standin::Service> service;
    standin::ServiceOptions options;
    options.tls = true;
    options.https_blob_urls = true;
    ASSERT_NO_FATAL_FAILURE(testing::start_content_service(service, options));
    // Makes sure blobs really have https addresses. Over plain http the client without the
    // authority could upload as well, and the test would prove nothing.
    ASSERT_TRUE(service->blob_url(std::string(64, 'a')).starts_with("https://127.0.0.1:"));
    const auto ca = std::filesystem::temp_directory_path() /
                    ("cs-https-ca-" + std::to_string(::getpid()) + ".pem");
    // The temporary stream is closed at the end of this statement, so the certificate is fully on
    // disk before a client is given its path.
    std::ofstream(ca) << service->ca_pem();
    auto trusted = live_session::SpacetimeClient::connect(
        {service->tls_uri(), "vorn-vfs", service->issue_token(), {}, ca.string(), 5s});
    ASSERT_TRUE(trusted) << trusted.error().display();
    // Connects through the plain address, so its session works without any authority and the first
    // certificate it has to judge is the blob storage's.
    auto untrusted = live_session::SpacetimeClient::connect(
        {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
    ASSERT_TRUE(untrusted) << untrusted.error().display();

    const Bytes binary = bytes_of("\x89PNG\r\n\x1a\n\xff");
    const std::string digest = sha256_hex(binary);
    const UpsertOp op{
        "w",    "main",      "/vorn/source/img.png", "6f1c2b1e-0000-4000-8000-000000000001", digest,
        binary, std::nullopt};
    auto refused = sync_outgoing_op(op, **untrusted);
    ASSERT_FALSE(refused);
    // "PUT send" rather than "PUT returned": the connection failed before there was any HTTP
    // status.
    EXPECT_TRUE(refused.error().starts_with("blob_put_async: bucket I/O error: PUT send: "))
        << refused.error();
    EXPECT_TRUE(is_transient_error(refused.error()));
    EXPECT_FALSE(service->stored_blob(digest));
    // The refused upload stops the op, so the module is never told to finalize a blob that did not
    // arrive.
    EXPECT_EQ(service->call_count("finalize_blob"), 0u);

    ASSERT_TRUE(sync_outgoing_op(op, **trusted));
    EXPECT_EQ(service->stored_blob(digest), std::string(binary.begin(), binary.end()));
    EXPECT_EQ(service->call_count("finalize_blob"), 1u);

    auto fetched = ModuleBlobProvider("w", *trusted, CallLimits{}).fetch(digest).get();
    ASSERT_TRUE(fetched) << fetched.error().to_string();
    EXPECT_EQ(*fetched, binary);
    auto unfetched = ModuleBlobProvider("w", *untrusted, CallLimits{}).fetch(digest).get();
    ASSERT_FALSE(unfetched);
    EXPECT_FALSE(unfetched.error().is_not_found()) << "a refused certificate is no missing blob";
    std::filesystem::remove(ca);
}

// The warm-up stores every text blob the world's rows name, each under its computed digest,
// and counts only those matching the digest the module claimed.
TEST_F(ModuleCalls, TheWarmUpSeedsTheWorldsTextBlobsInOneCall) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("warm-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // Opened with the module as its provider, but the checks below use read_cached, so they see
    // what the warm-up stored and not what a fetch would bring.
    auto store =
        vfs::BlobStore::open(dir, std::make_shared<ModuleBlobProvider>("w", client, CallLimits{}));
    ASSERT_TRUE(store) << store.error().text();

    // A world without rows is a success with a total of zero, not an error.
    auto empty = warm_text_blobs(*client, "w", "main", **store);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->total, 0u);

    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/a.luau", bytes_of("alpha")), *client));
    ASSERT_TRUE(sync_outgoing_op(upsert("/vorn/source/b.luau", bytes_of("beta")), *client));
    // The same world on another branch. The warm-up for main must leave its blob out, which the
    // read of "other" confirms.
    ASSERT_TRUE(sync_outgoing_op(UpsertOp{"w", "dev", "/vorn/source/c.luau", "g",
                                          std::string(64, 'c'), bytes_of("other"), std::nullopt},
                                 *client));
    // A blob whose stored text does not hash to its name.
    const std::string claimed(64, 'e');
    // Writes to the tables directly, since an upsert computes the digest from the bytes and could
    // not store a text under a false name.
    ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
        if (auto r = db.insert("text_blobs",
                               standin::Row{claimed, std::string("forged"), std::uint64_t{6},
                                            std::uint64_t{1}, std::int64_t{0}});
            !r)
            return r;
        // The row of b.luau serves as a template, so its other columns stay valid. The copy gets
        // an id and path of its own and names the false digest as its blob.
        auto row = db.find_all("manifest_entries", {"world_guid", "path"},
                               {std::string("w"), std::string("/vorn/source/b.luau")});
        if (row.empty()) return vorn::make_error("no row");
        standin::Row copy = row.front();
        copy[0] = std::uint64_t{99};
        copy[3] = std::string("/vorn/source/forged.luau");
        copy[8] = claimed;
        return db.insert("manifest_entries", std::move(copy));
    }));

    auto warmed = warm_text_blobs(*client, "w", "main", **store);
    ASSERT_TRUE(warmed) << warmed.error();
    // Three blobs came back: alpha, beta and forged. Forged is stored too, but under the digest of
    // its real text rather than the 64 e's, so it is not counted as seeded.
    EXPECT_EQ(warmed->total, 3u);
    EXPECT_EQ(warmed->seeded, 2u);
    for (const char* text : {"alpha", "beta", "forged"}) {
        auto cached = (*store)->read_cached(sha256_hex(bytes_of(text)));
        // This shows just that the read worked; a miss passes it too, and the comparison that
        // follows is what proves the blob is there.
        ASSERT_TRUE(cached);
        EXPECT_EQ(*cached, bytes_of(text)) << text;
    }
    // The star looks past the successful read to the value inside, which is empty because the blob
    // was never stored.
    EXPECT_FALSE(*(*store)->read_cached(sha256_hex(bytes_of("other"))));

    // A module without the procedure: the error names the call, and reads fetch one by one.
    auto old = standin::Service::start();
    ASSERT_TRUE(old);
    auto old_client = live_session::SpacetimeClient::connect(
        {(*old)->uri(), "vorn-vfs", (*old)->issue_token(), {}, {}, 5s});
    ASSERT_TRUE(old_client);
    auto refused = warm_text_blobs(**old_client, "w", "main", **store);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("get_world_text_blobs"), std::string::npos) << refused.error();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::content_sync
