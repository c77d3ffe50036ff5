/*
 * Runs BlobStore against a temporary cache folder and a provider held in memory, and checks that
 * bytes are served or stored only under the digest they hash to. A fetch tries the folder, asks
 * the provider on a miss, verifies the answer and writes it to the folder. Tests steer the
 * provider through its public maps and read its counters afterwards. The last tests use a store
 * without a folder, and folders that do not exist yet or cannot be made.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "blob_test_support.hpp"
#include "vfs_log.hpp"
#include "vorn_vfs/blob_store.hpp"

namespace vorn::vfs {
namespace {

using testing::digest_of;
using testing::MapProvider;
using testing::TempDir;

class BlobStoreTest : public ::testing::Test {
  protected:
    // The store is opened here and not in a constructor because a failing ASSERT returns from the
    // function, which a constructor does not allow.
    void SetUp() override {
        provider = std::make_shared<MapProvider>();
        auto opened = BlobStore::open(dir.path() / "cache", provider);
        ASSERT_TRUE(opened);
        store = *opened;
    }
    // Gives tests the path the store uses for a digest, so they can inspect or damage the file
    // behind its back.
    std::filesystem::path file_of(const std::string& digest) {
        return BlobStore::blob_path(dir.path() / "cache", digest);
    }

    // Declared first and so destroyed last: the fixture releases its store before the folder is
    // removed.
    TempDir dir;
    std::shared_ptr<MapProvider> provider;
    std::shared_ptr<BlobStore> store;
};

TEST_F(BlobStoreTest, CacheLayoutAndHitWithoutProvider) {
    auto digest = store->put(fs::to_bytes("hello"));
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, digest_of("hello"));
    // The first two characters of the digest name a subfolder, so a digest starting with ab12 lies
    // at cache/ab/ab12...
    EXPECT_EQ(file_of(*digest), dir.path() / "cache" / digest->substr(0, 2) / *digest);
    EXPECT_TRUE(std::filesystem::exists(file_of(*digest)));
    auto fetched = store->fetch(*digest);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fs::to_string(*fetched), "hello");
    // The provider was never given this blob, so the fetch could succeed from the cache alone.
    EXPECT_EQ(provider->fetch_calls, 0);
}

// Cached files are read in one piece sized from the file: empty blobs, blobs around the
// read sizes and large ones come back whole, and a file cut short no longer verifies.
TEST_F(BlobStoreTest, CachedBlobsOfEverySizeReadBackWhole) {
    // The middle sizes lie one below, at and one above 64 KiB, and the last is 1048579 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{(1 << 20) + 3}}) {
        fs::Bytes bytes(size);
        // The value is cut to 8 bits, so size 65537 starts with 1, 132, 7. The pattern repeats
        // after 256 bytes, so content moved by a smaller distance no longer matches.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + size);
        auto digest = store->put(bytes);
        ASSERT_TRUE(digest) << size;
        auto cached = store->read_cached(*digest);
        ASSERT_TRUE(cached && cached->has_value()) << size;
        EXPECT_TRUE(**cached == bytes) << size;
        auto fetched = store->fetch(*digest);
        ASSERT_TRUE(fetched) << size;
        EXPECT_TRUE(*fetched == bytes) << size;
        // An empty file has nothing to cut off, and size - 1 would wrap around to a huge number.
        if (size == 0) continue;
        std::filesystem::resize_file(file_of(*digest), size - 1);
        auto cut = store->read_cached(*digest);
        // A damaged file is an error, unlike an absent one, which is a success with an empty
        // optional.
        ASSERT_FALSE(cut) << size;
        EXPECT_EQ(cut.error().kind, BlobStoreError::Kind::ChecksumMismatch) << size;
    }
}

TEST_F(BlobStoreTest, ConcurrentFetchesOfOneDigestMakeOneProviderCall) {
    provider->add("shared bytes");
    const std::string digest = digest_of("shared bytes");
    // Atomic because one thread writes it while the other spins on it.
    std::atomic<bool> second_started{false};
    // Runs inside the provider call and holds it open until the second thread has started. The
    // pause then gives that thread time to enter the store. Without the overlap the second fetch
    // could be answered from the cache, which would also give one provider call and prove nothing
    // about joining.
    provider->during_fetch = [&] {
        while (!second_started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    // Both start as errors, so an answer that was never assigned fails the checks below.
    BlobResult<fs::Bytes> first = err(BlobStoreError{});
    BlobResult<fs::Bytes> second = err(BlobStoreError{});
    std::thread a([&] { first = store->fetch(digest); });
    std::thread b([&] {
        // Set before the fetch, not after it: the second fetch waits for the first, which waits
        // for this flag, so the other order would hang.
        second_started = true;
        second = store->fetch(digest);
    });
    // The results are written by the threads, so both must be joined before they are read.
    a.join();
    b.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(provider->fetch_calls, 1);
    // The entry for the shared call must be gone once it has finished.
    EXPECT_EQ(store->inflight_count(), 0u);
}

TEST_F(BlobStoreTest, ProviderAnswersBecomeStoreErrors) {
    const std::string wanted = digest_of("wanted");
    // The provider answers with bytes that belong to another digest, which the store can notice
    // only by hashing them.
    provider->blobs[wanted] = fs::to_bytes("other");
    const std::string missing = digest_of("missing");
    const std::string broken = digest_of("broken");
    provider->failures[broken] = "service down";
    // The three rows are wrong bytes, a blob the provider does not know and a provider failure.
    // They must stay apart by kind, and the text carries the digest or the provider's message.
    struct Case {
        std::string digest;
        BlobStoreError::Kind kind;
        std::string text;
    } cases[] = {
        {wanted, BlobStoreError::Kind::ChecksumMismatch,
         "checksum mismatch on " + wanted + ": bytes hashed to " + digest_of("other")},
        {missing, BlobStoreError::Kind::NotFound, "blob " + missing + " not found upstream"},
        {broken, BlobStoreError::Kind::Backend, "blob store backend: service down"},
    };
    for (const auto& c : cases) {
        auto result = store->fetch(c.digest);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_FALSE(std::filesystem::exists(file_of(c.digest))) << "nothing is written";
    }
}

TEST_F(BlobStoreTest, MalformedDigestsNeverNameAFile) {
    // The samples fail on length, on characters or on both. The last has 16 + 48 = 64 characters,
    // the right length, so only its characters rule it out, and 64 capital A's show that
    // upper-case hex is refused.
    for (const std::string& bad : std::vector<std::string>{
             "../x", "", "a", std::string(64, 'A'), "../../etc/passwd" + std::string(48, 'a')}) {
        EXPECT_EQ(store->fetch(bad).error().kind, BlobStoreError::Kind::InvalidDigest) << bad;
        EXPECT_EQ(store->read_cached(bad).error().kind, BlobStoreError::Kind::InvalidDigest) << bad;
        EXPECT_FALSE(store->insert(bad, fs::to_bytes("x"))) << bad;
        EXPECT_FALSE(store->evict(bad)) << bad;
    }
    // A malformed digest is turned away before the provider is asked.
    EXPECT_EQ(provider->fetch_calls, 0);
}

TEST_F(BlobStoreTest, DamagedCacheFileIsNotServedAndIsReplacedByFetch) {
    provider->add("good");
    const std::string digest = digest_of("good");
    // The subfolder is made by hand because an ofstream does not create missing folders and
    // nothing has been stored yet.
    std::filesystem::create_directories(file_of(digest).parent_path());
    std::ofstream(file_of(digest)) << "tampered";
    auto cached = store->read_cached(digest);
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error().kind, BlobStoreError::Kind::ChecksumMismatch);
    // Where read_cached reports the mismatch, fetch treats the damaged file as a miss, asks the
    // provider and overwrites it.
    auto fetched = store->fetch(digest);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fs::to_string(*fetched), "good");
    auto again = store->read_cached(digest);
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::to_string(**again), "good");
}

TEST_F(BlobStoreTest, PinnedDigestSurvivesEviction) {
    auto digest = *store->put(fs::to_bytes("keep"));
    store->pin({digest});
    // Evicting a pinned blob reports success but keeps the file, so the result does not tell a
    // caller whether anything was removed.
    ASSERT_TRUE(store->evict(digest));
    EXPECT_TRUE(std::filesystem::exists(file_of(digest)));
    // A digest that was never pinned is accepted here and does not stop the other one from being
    // unpinned.
    store->unpin({digest, digest_of("never pinned")});
    ASSERT_TRUE(store->evict(digest));
    EXPECT_FALSE(std::filesystem::exists(file_of(digest)));
    EXPECT_TRUE(store->evict(digest)) << "evicting an absent blob succeeds";
}

TEST_F(BlobStoreTest, FetchManyDeduplicatesAndDropsWrongBytes) {
    provider->add("one");
    const std::string one = digest_of("one");
    const std::string liar = digest_of("liar");
    provider->blobs[liar] = fs::to_bytes("not the liar");
    const std::string gone = digest_of("gone");
    auto cached = *store->put(fs::to_bytes("cached"));
    std::vector<std::string> warnings;
    detail::set_log_observer([&](detail::LogLevel level, const std::string& m) {
        if (level == detail::LogLevel::Warn) warnings.push_back(m);
    });
    // Six requests name four digests. One is cached, "one" is fetched, and two fail: liar because
    // of its hash, gone because it is absent. 1 + 1 + 2 = 4, so repeats are not counted.
    auto summary = store->fetch_many({one, one, one, liar, gone, cached});
    // Removed before the assertions, since a failing one would return and leave an observer that
    // refers to the local `warnings`.
    detail::set_log_observer(nullptr);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->already_cached, 1u);
    EXPECT_EQ(summary->fetched, 1u);
    EXPECT_EQ(summary->failed, 2u);
    ASSERT_EQ(provider->batches.size(), 1u);
    // The provider sees the repeated digest once, in order of first appearance, and does not see
    // the cached one.
    EXPECT_EQ(provider->batches[0], (std::vector<std::string>{one, liar, gone}));
    // The missing blob counts as failed without a warning; wrong bytes get one.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "[blob-store] bulk fetch of " + liar + " returned bytes hashing to " +
                               digest_of("not the liar") +
                               "; dropping (never persisting wrong bytes)");
    EXPECT_FALSE(std::filesystem::exists(file_of(liar)));
}

TEST_F(BlobStoreTest, CacheOnlyPutLandsInTheCacheFolder) {
    auto digest = store->put_cache_only(fs::to_bytes("binary"));
    ASSERT_TRUE(digest);
    EXPECT_TRUE(std::filesystem::exists(file_of(*digest)));
    // Counts the entries of the digest's subfolder, which nothing else has written to, so the blob
    // must be the single entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_of(*digest).parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

TEST(BlobStoreWithoutBackend, RelaysItsProviderAndKeepsCacheOnlyBytes) {
    auto provider = std::make_shared<MapProvider>();
    provider->add("remote");
    // The provider's `local` map answers without a fetch, and read_cached may use that. The blob
    // "remote" is in the other map, so read_cached finds nothing for it even after two fetches.
    provider->local[digest_of("local")] = fs::to_bytes("local");
    auto store = BlobStore::without_backend(provider);
    EXPECT_TRUE(store->fetch(digest_of("remote")));
    EXPECT_TRUE(store->fetch(digest_of("remote")));
    EXPECT_EQ(provider->fetch_calls, 2) << "nothing is cached without a folder";
    EXPECT_EQ(fs::to_string(**store->read_cached(digest_of("local"))), "local");
    EXPECT_FALSE(store->read_cached(digest_of("remote"))->has_value());
    // The provider does not know this digest, so the bytes read back below must have been kept by
    // the store itself.
    auto digest = store->put_cache_only(fs::to_bytes("written in a pack boot"));
    ASSERT_TRUE(digest);
    auto back = store->read_cached(*digest);
    ASSERT_TRUE(back && back->has_value());
    EXPECT_EQ(fs::to_string(**back), "written in a pack boot");
    EXPECT_TRUE(store->evict(*digest));
    auto many = store->fetch_many({digest_of("remote")});
    EXPECT_EQ(many->fetched, 1u);
}

// Opening leaves no trace on disk (a cache folder named by the user's environment stays
// absent until a blob lands); the first write makes the whole path.
TEST(BlobStoreOpen, TheFolderAppearsWithTheFirstBlob) {
    TempDir dir;
    // None of the three levels exists, so checking the topmost one shows that opening made no part
    // of the path.
    const auto root = dir.path() / "not" / "yet" / "cache";
    auto opened = BlobStore::open(root, std::make_shared<MapProvider>());
    ASSERT_TRUE(opened);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));
    // A missing cache folder reads as a miss, not as an io error.
    auto missing = (*opened)->read_cached(digest_of("absent"));
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_FALSE(missing->has_value());
    auto digest = (*opened)->put(fs::to_bytes("first"));
    ASSERT_TRUE(digest);
    EXPECT_TRUE(std::filesystem::exists(BlobStore::blob_path(root, *digest)));
}

TEST(BlobStoreOpen, UncreatableFolderIsAnIoError) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // The parent is a regular file, so no folder can be made below it. The error has to come from
    // opening, not from the first write.
    auto opened = BlobStore::open(dir.path() / "file" / "cache", std::make_shared<MapProvider>());
    ASSERT_FALSE(opened);
    // rfind with position 0 tests for a prefix; the text after it is left unchecked.
    EXPECT_EQ(opened.error().text().rfind("blob store io: create root ", 0), 0u);
}

}  // namespace
}  // namespace vorn::vfs
