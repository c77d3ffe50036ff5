/*
 * Feeds delta events into a manifest view and checks how each is classified, then checks which
 * blobs are fetched for paths in that view. Rows start out valid and a test alters the fields it
 * cares about, so a rejection can be tied to one rule. The prefetch tests share a fixture in which
 * a row in the view and its content in the provider are separate things: leaving out the content
 * makes a missing blob. Log messages are captured through a global observer, which has to be
 * removed before the captured locals go out of scope.
 */
#include <gtest/gtest.h>

#include "blob_test_support.hpp"
#include "vfs_log.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/manifest_view.hpp"

namespace vorn::vfs {
namespace {

using testing::digest_of;
using testing::MapProvider;
using K = ViewChange::Kind;

// Builds a row that passes the entry rules: a non-composite kind with both digest and size, and a
// checksum equal to the blob digest. The guid comes from the path given here, so it stays the same
// when a test later changes the path to simulate a rename.
ViewEntry row(std::string path, std::string content = "x") {
    ViewEntry e;
    e.path = std::move(path);
    e.asset_guid = "guid-" + e.path;
    e.checksum = digest_of(content);
    e.kind = "luau";
    e.blob_sha256 = digest_of(content);
    e.size_bytes = content.size();
    return e;
}

// Sends Update even for new row ids; the view decides between insert and change by whether it
// already knows the id.
DeltaEvent upsert(std::uint64_t id, ViewEntry e) {
    return {DeltaEvent::Op::Update, id, std::move(e)};
}

TEST(ManifestViewApply, RowRulesDropWithTheirMessages) {
    // Clearing only the digest leaves the size behind, and either one is enough to reject a
    // composite.
    ViewEntry composite_with_size = row("/vorn/source/a.material");
    composite_with_size.is_composite = true;
    composite_with_size.blob_sha256.reset();
    ViewEntry no_size = row("/vorn/source/b.luau");
    no_size.size_bytes.reset();
    ViewEntry local_override = row("/vorn/source/c.luau");
    local_override.is_override = true;
    // The upstream checksum equals the row's own, so the view derives is_override as false and the
    // declared true is a mismatch.
    ViewEntry pulled = row("/vorn/source/d.luau");
    pulled.origin = ViewOrigin{"w", "c", "a", "p", pulled.checksum};
    pulled.is_override = true;
    ViewEntry bad_digest = row("/vorn/source/e.luau");
    bad_digest.blob_sha256 = "../../../etc/passwd";
    ViewEntry empty_checksum = row("/vorn/source/f.luau");
    empty_checksum.checksum = "";
    struct Case {
        ViewEntry entry;
        std::string error;
    } cases[] = {
        {row("/vorn/sourcex/a"), "$path must start with /vorn/source/: /vorn/sourcex/a"},
        {row("/vorn/runtime/layers/x"),
         "$path must start with /vorn/source/: /vorn/runtime/layers/x"},
        {row("/vorn/source/../runtime/layers/main/entities/P/name"),
         "$path must be a canonical path under /vorn/source/: "
         "/vorn/source/../runtime/layers/main/entities/P/name"},
        {row("/vorn/source//a"),
         "$path must be a canonical path under /vorn/source/: /vorn/source//a"},
        {row("/vorn/source/a.luau.meta"),
         "$path must not name an engine-managed side file: /vorn/source/a.luau.meta"},
        {composite_with_size, "composite kind must not carry a blob_sha256 or size_bytes"},
        {no_size, "non-composite kind must carry both blob_sha256 and size_bytes"},
        {local_override,
         "Local origin cannot be flagged as an override (no upstream to diverge from)"},
        {pulled, "is_override mismatch: expected false, declared true"},
        {bad_digest, "blob_sha256 must be 64 lower-case hex characters: \"../../../etc/passwd\""},
        {empty_checksum, "checksum must be 64 lower-case hex characters: \"\""},
    };
    ManifestView view;
    for (const auto& c : cases) {
        // The id can be reused because a dropped event stores nothing; by_path is still empty
        // after the loop.
        ViewChange change = view.apply(upsert(1, c.entry));
        EXPECT_EQ(change.kind, K::Dropped) << c.error;
        EXPECT_EQ(change.reason, ViewChange::DropReason::InvalidEntry);
        EXPECT_EQ(change.error, c.error);
    }
    EXPECT_TRUE(view.by_path().empty());
    // A delete needs no row but does need a known id, while an insert without a row is dropped
    // whatever its id.
    EXPECT_EQ(view.apply({DeltaEvent::Op::Delete, 9, std::nullopt}).reason,
              ViewChange::DropReason::DeleteUnknownRowId);
    EXPECT_EQ(view.apply({DeltaEvent::Op::Insert, 9, std::nullopt}).reason,
              ViewChange::DropReason::NonDeleteWithoutRow);
}

// Row id 1 is used throughout, so each event is compared with the state left by the one before and
// the steps can't be reordered.
TEST(ManifestViewApply, ChangeClassification) {
    ManifestView view;
    ViewEntry a = row("/vorn/source/a.luau", "one");
    EXPECT_EQ(view.apply(upsert(1, a)).kind, K::Inserted);
    EXPECT_EQ(view.apply(upsert(1, a)).kind, K::Unchanged);
    a.refs_json = "{}";
    EXPECT_EQ(view.apply(upsert(1, a)).kind, K::MetadataChanged);
    ViewEntry b = a;
    // Only the blob digest changes and the checksum still belongs to "one", which shows that
    // BytesChanged follows the blob digest.
    b.blob_sha256 = digest_of("two");
    ViewChange bytes = view.apply(upsert(1, b));
    EXPECT_EQ(bytes.kind, K::BytesChanged);
    EXPECT_EQ(bytes.old_sha256, digest_of("one"));
    EXPECT_EQ(bytes.new_sha256, digest_of("two"));
    ViewEntry moved = b;
    moved.path = "/vorn/source/moved.luau";
    ViewChange renamed = view.apply(upsert(1, moved));
    EXPECT_EQ(renamed.kind, K::Renamed);
    EXPECT_EQ(renamed.old_path, "/vorn/source/a.luau");
    EXPECT_EQ(renamed.path, "/vorn/source/moved.luau");
    EXPECT_EQ(view.find("/vorn/source/a.luau"), nullptr);
    EXPECT_EQ(view.path_for_guid(moved.asset_guid), "/vorn/source/moved.luau");
    ViewEntry tombstone = moved;
    // The tombstone carries a path that was never stored, so the entry can only be found through
    // the row id.
    tombstone.path = "/vorn/source/elsewhere.luau";
    tombstone.kind = "tombstone";
    ViewChange removed = view.apply(upsert(1, tombstone));
    EXPECT_EQ(removed.kind, K::Removed);
    EXPECT_TRUE(view.by_path().empty())
        << "the tombstone removes the entry stored under the row's old path";
    // The tombstone emptied the path index but the row id is still known; otherwise this delete
    // would be Dropped with DeleteUnknownRowId.
    EXPECT_EQ(view.apply({DeltaEvent::Op::Delete, 1, std::nullopt}).kind, K::Removed);
}

class PrefetchTest : public ::testing::Test {
  protected:
    // Registers the content first so that the digest in the row can be fetched. The view is
    // changed without taking its lock, which works because rows are added before any fetch starts.
    void add_binary(const std::string& path, const std::string& content) {
        provider->add(content);
        ViewEntry e = row(path, content);
        view->view.apply(upsert(next_id++, e));
    }
    // A composite has no bytes of its own, so both digest and size must be cleared or the view
    // would drop the row.
    void add_folder(const std::string& path) {
        ViewEntry e = row(path);
        e.is_composite = true;
        e.blob_sha256.reset();
        e.size_bytes.reset();
        view->view.apply(upsert(next_id++, e));
    }
    std::shared_ptr<MapProvider> provider = std::make_shared<MapProvider>();
    // Members are initialised in declaration order, so the provider must stay above the store that
    // is built from it.
    std::shared_ptr<BlobStore> store = BlobStore::without_backend(provider);
    ManifestViewHandle view = std::make_shared<LockedManifestView>();
    std::uint64_t next_id = 1;
};

TEST_F(PrefetchTest, CapsDescendantsAndNeverHoldsTheViewLockWhileFetching) {
    add_folder("/vorn/source/big.bundle");
    for (int i = 0; i < 1500; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/vorn/source/big.bundle/f%04d.bin", i);
        add_binary(name, "blob " + std::to_string(i));
    }
    // Atomic because the fetch callback can run on several threads at once.
    std::atomic<int> write_lock_free{0};
    std::mutex probes;  // probes of parallel fetches must not contend with each other
    provider->during_fetch = [&] {
        std::lock_guard one_probe(probes);
        // An exclusive try-lock fails if any thread holds the view lock, even shared. Each success
        // therefore shows that the lock was free during that fetch.
        std::unique_lock<std::shared_mutex> probe(view->lock, std::try_to_lock);
        if (probe.owns_lock()) ++write_lock_free;
    };
    std::vector<std::string> warnings;
    detail::set_log_observer([&](detail::LogLevel level, const std::string& m) {
        if (level == detail::LogLevel::Warn) warnings.push_back(m);
    });
    prefetch_for_resolve(view, store, "/vorn/source/big.bundle");
    // The observer captures warnings by reference, so it must be gone before that vector is
    // destroyed.
    detail::set_log_observer(nullptr);
    // Of the 1500 descendants, 476 are left unfetched. Both counters are read straight after the
    // call, so prefetch_for_resolve has to finish its fetches before it returns.
    EXPECT_EQ(provider->fetch_calls, 1024);
    EXPECT_EQ(write_lock_free, 1024);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "prefetch_for_resolve: /vorn/source/big.bundle has 1500 binary descendants under "
              "/vorn/source/big.bundle/; capping at 1024 to protect engine throughput");
}

TEST_F(PrefetchTest, PathNotInViewFetchesNothing) {
    std::vector<std::string> debug;
    // Collects messages of every level, so the comparison below also shows that nothing else was
    // logged.
    detail::set_log_observer([&](detail::LogLevel, const std::string& m) { debug.push_back(m); });
    prefetch_for_resolve(view, store, "/vorn/source/nothing.png");
    detail::set_log_observer(nullptr);
    EXPECT_EQ(provider->fetch_calls, 0);
    EXPECT_EQ(
        debug,
        std::vector<std::string>{
            "prefetch_for_resolve: /vorn/source/nothing.png not in view; nothing to prefetch"});
}

// Covers three outcomes: content present, content absent from the provider, and a provider that
// reports a failure. Only absence puts a path in the unavailable set; "offline" says nothing about
// whether the blob exists.
TEST_F(PrefetchTest, PathFetchMarksOnlyMissingBlobsUnavailable) {
    add_binary("/vorn/source/here.png", "here");
    // The row is valid but its content is never given to the provider, so the fetch finds nothing.
    view->view.apply(upsert(next_id++, row("/vorn/source/gone.png", "gone")));
    ViewEntry down = row("/vorn/source/down.png", "down");
    // Failures are keyed by digest, not by path, so this must be the digest of the same content as
    // the row.
    provider->failures[digest_of("down")] = "offline";
    view->view.apply(upsert(next_id++, down));
    auto unavailable = std::make_shared<LockedPathSet>();
    for (const char* p :
         {"/vorn/source/here.png", "/vorn/source/gone.png", "/vorn/source/down.png"}) {
        fetch_path_blob(p, view, store, unavailable);
    }
    EXPECT_EQ(unavailable->paths, std::set<std::string>{"/vorn/source/gone.png"});
}

}  // namespace
}  // namespace vorn::vfs
