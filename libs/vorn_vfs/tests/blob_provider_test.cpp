/*
 * Seals a pack with one blob, writes it to disk, opens and mounts it, and puts it before a
 * map-backed remote in a provider chain. A BlobStore without a folder sends its requests down that
 * chain, and the remote's call counter and recorded batches show which side answered. The steps
 * depend on each other: the pack has to be sealed, opened and mounted before the store can find
 * its blob.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "blob_test_support.hpp"
#include "vorn_pack/crypto.hpp"
#include "vorn_pack/provider.hpp"
#include "vorn_pack/write.hpp"
#include "vorn_vfs/blob_store.hpp"

namespace vorn::vfs {
namespace {

using testing::digest_of;
using testing::MapProvider;
using testing::TempDir;

// The pack's own provider goes into the store unchanged: a world booted from a pack reads its
// blobs from the pack first and only asks the network for what the pack lacks.
TEST(BlobStoreOverProviderChain, PackFirstThenRemoteAndFailuresStayFinal) {
    TempDir dir;
    const pack::Key32 secret = pack::random_key();
    pack::PackContents contents;
    contents.world_guid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
    contents.source = pack::SpacetimeSource{"main"};
    contents.engine_min_version = "0.1.0";
    contents.blobs.push_back(fs::to_bytes("in the pack"));
    // The pack is sealed for the public key of `secret`, so open_pack needs the same secret below.
    auto sealed = pack::seal_pack(contents, pack::x25519_public_key(secret), 3);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    const std::filesystem::path file = dir.path() / "world.vornpack";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before PackFile::open reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()),
               static_cast<std::streamsize>(sealed->size()));
    auto source = pack::PackFile::open(file.string());
    ASSERT_TRUE(source.ok()) << source.error().message();
    auto opened = pack::open_pack(std::move(source).value(), secret);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    pack::MountedPackSlot slot;
    slot.mount(opened->pack);

    auto remote = std::make_shared<MapProvider>();
    remote->add("only remote");
    // The remote holds this blob too. A fetch count of 0 therefore shows that the pack was
    // preferred, not that the remote lacked it.
    remote->add("in the pack");
    remote->failures[digest_of("broken")] = "service down";
    auto chain = std::make_shared<persistence::FallbackBlobProvider>(
        std::make_shared<pack::PackBlobProvider>(slot), remote);
    auto store = BlobStore::without_backend(chain);

    auto from_pack = store->fetch(digest_of("in the pack"));
    ASSERT_TRUE(from_pack);
    EXPECT_EQ(fs::to_string(*from_pack), "in the pack");
    EXPECT_EQ(remote->fetch_calls, 0);
    EXPECT_EQ(fs::to_string(**store->read_cached(digest_of("in the pack"))), "in the pack")
        << "the pack answers at once";

    auto from_remote = store->fetch(digest_of("only remote"));
    ASSERT_TRUE(from_remote);
    EXPECT_EQ(fs::to_string(*from_remote), "only remote");
    // The store has no folder to keep the fetched bytes in, so this is a successful lookup with an
    // empty optional.
    EXPECT_FALSE(store->read_cached(digest_of("only remote"))->has_value());

    // A provider failure is reported as Backend and is not mistaken for a missing blob.
    EXPECT_EQ(store->fetch(digest_of("broken")).error().kind, BlobStoreError::Kind::Backend);
    EXPECT_EQ(store->fetch(digest_of("nowhere")).error().kind, BlobStoreError::Kind::NotFound);

    auto summary = store->fetch_many(
        {digest_of("in the pack"), digest_of("only remote"), digest_of("nowhere")});
    ASSERT_TRUE(summary);
    // One blob comes from the pack and one from the remote, which makes 2; "nowhere" is the
    // failure.
    EXPECT_EQ(summary->fetched, 2u);
    EXPECT_EQ(summary->failed, 1u);
    ASSERT_FALSE(remote->batches.empty());
    // The pack's blob is taken out before the batch reaches the remote, and the rest keep their
    // order.
    EXPECT_EQ(remote->batches.back(),
              (std::vector<std::string>{digest_of("only remote"), digest_of("nowhere")}));
}

}  // namespace
}  // namespace vorn::vfs
