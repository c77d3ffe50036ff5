/*
 * Runs the manifest pump on a real thread, feeds it deltas through a small channel and checks what
 * reaches the in-memory files, the view, the asset markers and the synced flag. The fixture
 * gathers the shared objects in one PumpArgs, which a test may change until start() copies it into
 * the thread. After that, input goes in through the channel and results are read from the shared
 * objects. As the pump works concurrently, tests wait for the progress count or poll for the end
 * state before they assert. The last test needs no pump: it checks how manifest rows and paths are
 * translated.
 */
#include <gtest/gtest.h>

#include <thread>

#include <future>
#include <map>

#include "vorn_content_sync/manifest_pump.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/refs.hpp"

namespace vorn::content_sync {
namespace {

using namespace std::chrono_literals;
using vfs::DeltaEvent;

std::string digest_of(std::string_view text) {
    return persistence::sha256_hex(text).str();
}

class MapProvider : public persistence::BlobProvider {
  public:
    // The key is the same digest that text_row puts in blob_sha256, so a row built from an added
    // text finds its bytes. The map has no lock, so texts are added before the pump starts.
    void add(std::string_view text) {
        blobs[digest_of(text)] = fs::Bytes(text.begin(), text.end());
    }
    // The promise is already fulfilled when the future is returned, so the pump never has to wait
    // for this provider.
    std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
        std::promise<persistence::BlobAnswer> answer;
        auto it = blobs.find(sha);
        if (it == blobs.end())
            answer.set_value(vorn::err(persistence::BlobProviderError::not_found(sha)));
        else
            answer.set_value(it->second);
        return answer.get_future();
    }
    std::map<std::string, fs::Bytes> blobs;
};

constexpr const char* kGuids[] = {"6f1c2b1e-0000-4000-8000-000000000001",
                                  "6f1c2b1e-0000-4000-8000-000000000002",
                                  "6f1c2b1e-0000-4000-8000-000000000003"};

// Checksum and blob name are both the digest of the text, so "alpha" gives a row of 5 bytes whose
// blob MapProvider can serve if that text was added. The guid argument indexes kGuids unchecked
// and must be 0 to 2.
vfs::ViewEntry text_row(const std::string& path, const std::string& text, int guid) {
    vfs::ViewEntry e;
    e.path = path;
    e.asset_guid = kGuids[guid];
    e.checksum = digest_of(text);
    e.kind = "txt";
    e.blob_sha256 = e.checksum;
    e.size_bytes = text.size();
    e.is_text = true;
    return e;
}

// The id identifies the row: a later delete carries the id and no row at all.
ManifestDelta insert(std::uint64_t id, vfs::ViewEntry row) {
    return {"w", id, DeltaEvent::Op::Insert, std::move(row)};
}

class Pump : public ::testing::Test {
  protected:
    void SetUp() override {
        provider = std::make_shared<MapProvider>();
        for (const char* t : {"alpha", "beta", "gamma"})
            provider->add(t);
        args.events = channel;
        args.view = std::make_shared<vfs::LockedManifestView>();
        args.vfs = vfs;
        args.blobs = vfs::BlobStore::without_backend(provider);
        args.content_synced = synced;
        args.progress = progress;
    }
    void TearDown() override {
        // Closing the channel is what lets the pump return, so it must come before the join, which
        // would otherwise wait forever. The joinable check covers tests that have already joined
        // the thread themselves.
        channel->close();
        if (pump.joinable()) pump.join();
    }
    void start() {
        // The thread gets its own copy of args. Assigning to a field later does not reach a
        // running pump, while the objects behind the pointers stay shared with the test.
        pump = std::thread([a = args] { run_manifest_pump(a); });
    }
    // Polls for at least two seconds before giving up. It compares with >= because the count may
    // pass n between two looks.
    bool wait_progress(std::uint64_t n) {
        for (int i = 0; i < 1000 && progress->load() < n; ++i)
            std::this_thread::sleep_for(2ms);
        return progress->load() >= n;
    }
    std::optional<std::string> text(const std::string& path) {
        auto bytes = vfs->memfs().read(path);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

    std::shared_ptr<MapProvider> provider;
    // Small enough for the lag test to overflow it with a handful of sends.
    std::shared_ptr<DeltaChannel> channel = std::make_shared<DeltaChannel>(4);
    std::shared_ptr<vfs::SceneVfs> vfs = std::make_shared<vfs::SceneVfs>();
    std::shared_ptr<std::atomic<bool>> synced = std::make_shared<std::atomic<bool>>(false);
    // Counts handled deltas and has nothing to do with row ids: the marker test sends id 1 three
    // times and waits for 1, 2 and 3.
    std::shared_ptr<std::atomic<std::uint64_t>> progress =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    PumpArgs args;
    std::thread pump;
};

TEST_F(Pump, TheBarrierWaitsForItsRowsAndCountsEveryDelta) {
    start();
    // The barrier arrives first and asks for three deltas. It does not count itself, or the two
    // that follow would already satisfy it and the flag would be up too early.
    channel->send(ContentSynced{"w", 3});
    channel->send(insert(1, text_row("/vorn/source/a.txt", "alpha", 0)));
    // A counted tombstone (an untranslatable row) still counts.
    channel->send(ManifestDelta{"w", 2, DeltaEvent::Op::Insert, std::nullopt});
    ASSERT_TRUE(wait_progress(2));
    EXPECT_FALSE(synced->load());
    // This path lies outside /vorn/source, yet it must still be counted, or the count would stop
    // at 2 and the barrier would never be met.
    channel->send(insert(3, text_row("/other/x.txt", "beta", 1)));  // dropped by the view
    ASSERT_TRUE(wait_progress(3));
    // The barrier raises the flag before it releases the gate: wait for both.
    for (int i = 0; i < 500 && (!synced->load() || vfs->side_effect_gate_raised); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(synced->load());
    EXPECT_FALSE(vfs->side_effect_gate_raised);
    EXPECT_EQ(text("/vorn/source/a.txt"), "alpha");
    EXPECT_FALSE(vfs->exists("/other/x.txt"));
}

// A blob that does not come in time lands as the identity alone (the read path fetches it
// later); a row's reference table becomes the file's ".refs" side file, and one that is not
// a table fails that row only.
TEST_F(Pump, SlowBytesLandMetaOnlyAndReferenceTablesBecomeSideFiles) {
    struct SlowProvider : persistence::BlobProvider {
        std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
            // The task captures copies of the digest and the gate, so it does not touch the
            // provider once fetch has returned.
            return std::async(std::launch::async, [sha, gate = gate] {
                gate.wait_for(5s);
                return persistence::BlobAnswer(
                    vorn::err(persistence::BlobProviderError::not_found(sha)));
            });
        }
        std::shared_future<void> gate;
    };
    std::promise<void> release;
    auto slow = std::make_shared<SlowProvider>();
    // Shared, because each fetch task waits on its own copy of the gate, and a plain future cannot
    // be copied.
    slow->gate = release.get_future().share();
    args.blobs = vfs::BlobStore::without_backend(slow);
    // Far below the 5 s the provider may hold an answer, so the pump gives up on the bytes while
    // the fetch is still pending.
    args.eager_fetch_limit = 50ms;
    start();
    channel->send(insert(1, text_row("/vorn/source/slow.txt", "alpha", 0)));
    ASSERT_TRUE(wait_progress(1));
    EXPECT_FALSE(text("/vorn/source/slow.txt")) << "no bytes waited for";
    EXPECT_TRUE(vfs->memfs().read("/vorn/source/slow.txt.meta"));
    // Ends the pending fetch now, with a not-found answer, instead of after its 5 s.
    release.set_value();

    args.blobs = vfs::BlobStore::without_backend(provider);
    vfs::RefsFile table;
    table.dynamic = true;
    vfs::ViewEntry with_refs = text_row("/vorn/source/r.luau", "beta", 1);
    with_refs.refs_json = table.to_json();
    vfs::ViewEntry bad_refs = text_row("/vorn/source/bad.luau", "gamma", 2);
    bad_refs.refs_json = "{not a table";
    // The new provider is only in the fixture's args, so the old pump has to end and another
    // start. The closed channel cannot carry more deltas and is replaced, while the files landed
    // so far stay in the shared vfs.
    channel->close();
    pump.join();
    channel = std::make_shared<DeltaChannel>(4);
    args.events = channel;
    start();
    channel->send(insert(2, with_refs));
    channel->send(insert(3, bad_refs));
    for (int i = 0;
         i < 1000 && !(text("/vorn/source/bad.luau") && text("/vorn/source/r.luau.refs")); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(text("/vorn/source/r.luau.refs"), table.to_json());
    // The broken table costs the row its side file, not its text.
    EXPECT_EQ(text("/vorn/source/bad.luau"), "gamma");
    EXPECT_FALSE(text("/vorn/source/bad.luau.refs"));
}

// An asset is marked once its content lands; a change of its bytes drops the marker, and only
// content that lands brings it back (a newer local write keeps the old row's bytes out).
TEST_F(Pump, ChangedBytesDropTheAssetsMarkerUntilTheNewContentLands) {
    // Gives the confirming row at the end of the test a blob that can be fetched.
    provider->add("local");
    start();
    channel->send(insert(1, text_row("/vorn/source/a.txt", "alpha", 0)));
    ASSERT_TRUE(wait_progress(1));
    EXPECT_TRUE(vfs->has_asset_marker(kGuids[0]));
    EXPECT_FALSE(vfs->has_asset_marker(kGuids[1]));

    ASSERT_TRUE(vfs->write("/vorn/source/a.txt", fs::to_bytes("local")));
    // Row id, path and guid stay the same and only the text differs, so the pump sees new bytes
    // for an asset it already knows.
    auto update = [](const std::string& text) {
        return ManifestDelta{"w", 1, DeltaEvent::Op::Update,
                             text_row("/vorn/source/a.txt", text, 0)};
    };
    channel->send(update("beta"));
    ASSERT_TRUE(wait_progress(2));
    EXPECT_EQ(text("/vorn/source/a.txt"), "local");
    EXPECT_FALSE(vfs->has_asset_marker(kGuids[0])) << "the landed content is no longer the row's";

    // The module confirms the local write.
    channel->send(update("local"));
    ASSERT_TRUE(wait_progress(3));
    // The row's digest now matches what the file holds, so the marker returns.
    EXPECT_TRUE(vfs->has_asset_marker(kGuids[0]));
    vfs->forget_asset_marker(kGuids[0]);
    vfs->forget_asset_marker(kGuids[2]);  // absent: nothing happens
    EXPECT_FALSE(vfs->has_asset_marker(kGuids[0]));
}

TEST_F(Pump, ALaggingPumpRecoversFromTheSnapshotAndDropsWhatItLacks) {
    // The snapshot lists a and c but not b. Since b has landed by the time of the overflow,
    // recovery has to remove a file as well as add one.
    std::vector<ManifestDelta> snapshot = {insert(1, text_row("/vorn/source/a.txt", "alpha", 0)),
                                           insert(3, text_row("/vorn/source/c.txt", "gamma", 2))};
    args.resync = [&] { return snapshot; };
    start();
    channel->send(insert(1, text_row("/vorn/source/a.txt", "alpha", 0)));
    channel->send(insert(2, text_row("/vorn/source/b.txt", "beta", 1)));
    ASSERT_TRUE(wait_progress(2));
    ASSERT_EQ(text("/vorn/source/b.txt"), "beta");
    {
        // Holding the view keeps the pump inside one delta while the channel overflows: the
        // delete of b and the insert of c are among what it loses.
        std::unique_lock hold(args.view->lock);
        // Gives the pump a delta to block on. The sleep leaves it time to take that delta from the
        // channel before the flood begins.
        channel->send(insert(1, text_row("/vorn/source/a.txt", "alpha", 0)));
        std::this_thread::sleep_for(20ms);
        channel->send(ManifestDelta{"w", 2, DeltaEvent::Op::Delete, std::nullopt});
        // With the delete above, these make seven sends while the pump is blocked, more than the
        // channel's four slots can hold.
        for (int i = 0; i < 6; ++i)
            channel->send(insert(3, text_row("/vorn/source/c.txt", "gamma", 2)));
    }
    // The recovery removes what the snapshot lacks before it raises the flag: wait for both.
    for (int i = 0; i < 1000 && (vfs->exists("/vorn/source/b.txt") || !synced->load()); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(vfs->exists("/vorn/source/b.txt"));
    EXPECT_EQ(text("/vorn/source/c.txt"), "gamma");
    EXPECT_EQ(text("/vorn/source/a.txt"), "alpha");
    EXPECT_TRUE(synced->load());
    // The pump is still running, so the view is read under its lock. Two paths remain, a and c.
    std::shared_lock guard(args.view->lock);
    EXPECT_EQ(args.view->view.by_path().size(), 2u);
}

TEST_F(Pump, RowsUnderATombstonedRootStayOutUntilASnapshotSettlesIt) {
    vfs::ViewEntry tomb;
    tomb.path = "/vorn/source/gone";
    tomb.asset_guid = kGuids[2];
    tomb.checksum = digest_of("x");
    tomb.kind = "tombstone";
    tomb.is_composite = true;
    // The snapshot still holds the tombstone and no row below it, so a resync gives b.txt no way
    // back in.
    args.resync = [&] { return std::vector<ManifestDelta>{insert(7, tomb)}; };
    start();
    // Two deltas are due, the tombstone and the row beneath it. The second is kept out of the
    // files but has to count, or the flag would never rise.
    channel->send(ContentSynced{"w", 2});
    channel->send(insert(7, tomb));
    channel->send(insert(8, text_row("/vorn/source/gone/b.txt", "beta", 1)));
    ASSERT_TRUE(wait_progress(2));
    // The watermark is counted before the barrier is judged: wait for the flag itself.
    for (int i = 0; i < 500 && !synced->load(); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(vfs->exists("/vorn/source/gone/b.txt"));
    EXPECT_TRUE(synced->load());
}

TEST_F(Pump, AClosedChannelReleasesTheGateWithoutContentSynced) {
    start();
    channel->close();
    pump.join();
    // The end of the pump releases the gate, but as no barrier was ever sent, the content is not
    // reported as synced.
    EXPECT_FALSE(vfs->side_effect_gate_raised);
    EXPECT_FALSE(synced->load());
}

TEST(RowTranslation, RowsBecomeViewEntriesUnderTheSourceRoot) {
    world_module::ManifestEntryRow row{};
    row.row_id = 4;
    row.world_guid = "w";
    row.branch = "main";
    row.path = "source/a/b.txt";
    row.asset_guid = kGuids[0];
    row.checksum_sha_256 = digest_of("alpha");
    row.kind = "txt";
    row.blob_sha_256 = row.checksum_sha_256;
    row.size_bytes = 5;
    // With this kind and all the origin columns filled in, the row gets an origin and is marked as
    // an override.
    row.origin_kind = "pulled";
    row.origin_world_guid = "other";
    row.origin_commit_id = "c1";
    row.origin_asset_guid = kGuids[1];
    row.origin_path = "/vorn/source/b.txt";
    row.origin_checksum = digest_of("older");
    auto d = translate_manifest_row(row, DeltaEvent::Op::Insert);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->row->path, "/vorn/source/a/b.txt");
    EXPECT_FALSE(d->row->is_composite);
    ASSERT_TRUE(d->row->origin);
    EXPECT_TRUE(d->row->is_override);

    // A pulled row missing an origin column degrades to a local one.
    row.origin_path.reset();
    d = translate_manifest_row(row, DeltaEvent::Op::Update);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->row->origin);
    EXPECT_FALSE(d->row->is_override);

    // The plus turns each lambda into a plain function pointer. Without it the three would have
    // different types and could not share one list.
    for (auto bad : {+[](world_module::ManifestEntryRow& r) { r.checksum_sha_256 = "ABC"; },
                     +[](world_module::ManifestEntryRow& r) { r.asset_guid = "not-a-guid"; },
                     +[](world_module::ManifestEntryRow& r) { r.asset_version_id = "short"; }}) {
        // A fresh copy each round, so that just one column is broken at a time.
        auto copy = row;
        bad(copy);
        EXPECT_FALSE(translate_manifest_row(copy, DeltaEvent::Op::Insert));
        // A delete needs no readable columns.
        EXPECT_TRUE(translate_manifest_row(copy, DeltaEvent::Op::Delete));
    }
    // Paths already under the root stay as they are. Otherwise leading slashes and a leading
    // "source" are dropped and the root is put in front, so "//x" and "/source/x" both become
    // /vorn/source/x.
    for (auto [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"/vorn/source", "/vorn/source"},
                                                          {"/source/x", "/vorn/source/x"},
                                                          {"//x", "/vorn/source/x"},
                                                          {"/vorn/source/y", "/vorn/source/y"}})
        EXPECT_EQ(normalize_manifest_path(in), out);
}

}  // namespace
}  // namespace vorn::content_sync
