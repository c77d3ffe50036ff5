/*
 * Checks how blob fetches are answered from the pack mounted in a slot. A PackBlobProvider is
 * bound to the slot, not to a pack, so a new mount changes what later fetches see. fetch reports a
 * typed error through its future, while fetch_local turns failure into nullopt. The remount tests
 * rest on shared ownership: a replaced pack lives on while a holder or a running fetch still uses
 * it.
 */
#include <gtest/gtest.h>

#include "pack_fixture.hpp"
#include "vorn_pack/provider.hpp"

namespace vorn::pack::testing {
namespace {

using persistence::BlobProviderError;

// The shared pointer keeps the pack and its byte source alive after the OpenedPack it came from is
// gone.
SharedMountedPack pack_with(const KeyPair& key, const std::vector<Bytes>& blobs) {
    PackParts p = sealed_parts(key);
    for (const auto& b : blobs)
        p.add_blob(b);
    return open_bytes(p.bytes(), key.secret).value().pack;
}

std::string sha(const Bytes& b) {
    return persistence::sha256_hex(b).str();
}

const Bytes kOne = to_bytes("one"), kTwo = to_bytes("two"), kThree = to_bytes("three");

TEST(PackProvider, EmptySlotFailsEveryFetch) {
    MountedPackSlot slot;
    PackBlobProvider provider(slot);
    auto r = provider.fetch(sha(kOne)).get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              BlobProviderError::failed(sha(kOne), "no pack is mounted in this process"));
    EXPECT_EQ(provider.fetch_local(sha(kOne)), std::nullopt);
    EXPECT_EQ(slot.read_blob(sha(kOne)), std::nullopt);
}

TEST(PackProvider, AnswersBytesNotFoundOrFailed) {
    KeyPair key;
    MountedPackSlot slot;
    PackParts p = sealed_parts(key);
    p.add_blob(kOne);
    p.add_blob(kTwo);
    p.index.blobs[sha(kTwo)].plain_len += 1;  // a corrupt entry
    // The index was changed before it was sealed here, so the wrong length passes authentication
    // and shows up only when the blob is read.
    slot.mount(open_bytes(p.bytes(), key.secret).value().pack);
    PackBlobProvider provider(slot);

    std::string upper = sha(kOne);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(provider.fetch(upper).get().value(), kOne);
    EXPECT_EQ(provider.fetch_local(sha(kOne)), kOne);

    std::string missing = "ABCDEF";
    auto r = provider.fetch(missing).get();
    ASSERT_FALSE(r.ok());
    // The provider's error keeps the caller's spelling, whereas the pack's own message names the
    // digest in lower case.
    EXPECT_EQ(r.error(), BlobProviderError::not_found("ABCDEF"));  // as requested

    auto bad = provider.fetch(sha(kTwo)).get();
    ASSERT_FALSE(bad.ok());
    // A blob that is listed but unreadable is Failed, not not-found, so a caller can tell damage
    // from absence.
    EXPECT_EQ(bad.error().kind, BlobProviderError::Kind::Failed);
    EXPECT_EQ(bad.error().message, "blob " + sha(kTwo) + " decompressed to 3 bytes, index said 4");
    EXPECT_EQ(provider.fetch_local(sha(kTwo)), std::nullopt);
}

TEST(PackProvider, FetchManyKeepsRequestOrder) {
    KeyPair key;
    MountedPackSlot slot;
    slot.mount(pack_with(key, {kOne, kThree}));
    PackBlobProvider provider(slot);
    auto answers = provider.fetch_many({sha(kOne), sha(kTwo), sha(kThree)}).get();
    // There is one answer for each request, and the miss in the middle does not stop the one after
    // it.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(*answers[0], kOne);
    ASSERT_FALSE(answers[1].ok());
    EXPECT_TRUE(answers[1].error().is_not_found());
    EXPECT_EQ(*answers[2], kThree);
}

TEST(PackProvider, ANewMountServesLaterFetchesWhileHoldersKeepTheOld) {
    KeyPair key;
    MountedPackSlot slot;
    slot.mount(pack_with(key, {kOne}));
    SharedMountedPack first = slot.mounted();
    slot.mount(pack_with(key, {kTwo}));
    PackBlobProvider provider(slot);
    EXPECT_TRUE(provider.fetch(sha(kTwo)).get().ok());
    // A blob of the replaced pack is a plain miss; the slot does not fall back to earlier mounts.
    EXPECT_TRUE(provider.fetch(sha(kOne)).get().error().is_not_found());
    // A holder of the first pack still reads from it after the remount.
    EXPECT_EQ(first->read_blob(sha(kOne)).value(), kOne);
}

// Holds every read after the pack is open until the test lets it go.
class GatedSource final : public PackByteSource {
  public:
    // The promise is held by pointer and has to outlive the source.
    GatedSource(Bytes bytes, std::shared_future<void> gate, std::promise<void>& entered)
        : inner_(std::move(bytes)), gate_(std::move(gate)), entered_(&entered) {}
    std::uint64_t len() const override { return inner_.len(); }
    Result<Bytes, PackError> read_at(std::uint64_t offset, std::uint64_t len) const override {
        if (armed) {
            // A promise can be set once, so a second read while armed would throw. The test relies
            // on a blob read making a single call here.
            entered_->set_value();
            gate_.wait();
        }
        return inner_.read_at(offset, len);
    }
    mutable bool armed = false;

  private:
    MemorySource inner_;
    std::shared_future<void> gate_;
    std::promise<void>* entered_;
};

TEST(PackProvider, AFetchUnderWayFinishesOnThePackItStartedWith) {
    KeyPair key;
    PackParts first_parts = sealed_parts(key);
    first_parts.add_blob(kOne);
    std::promise<void> release, entered;
    // The gate opens when release is set; entered signals the other way, from the reading thread
    // to the test.
    std::shared_future<void> gate = release.get_future().share();
    auto source = std::make_unique<GatedSource>(first_parts.bytes(), gate, entered);
    GatedSource* raw = source.get();
    MountedPackSlot slot;
    slot.mount(open_pack(std::move(source), key.secret).value().pack);
    // Opening does reads of its own, so arming any earlier would block this thread before it could
    // release the gate.
    raw->armed = true;

    PackBlobProvider provider(slot);
    // The launch policy matters: a deferred call would not start until get(), and the wait below
    // would hang.
    auto under_way =
        std::async(std::launch::async, [&] { return provider.fetch(sha(kOne)).get(); });
    // Once the read has begun, the fetch has already picked its pack; mounting sooner could let it
    // pick the new one.
    entered.get_future().wait();
    slot.mount(pack_with(key, {kTwo}));  // the first pack is now held only by the fetch
    release.set_value();
    EXPECT_EQ(under_way.get().value(), kOne);
    EXPECT_TRUE(provider.fetch(sha(kOne)).get().error().is_not_found());
}

TEST(PackProvider, ProcessSlotIsOneForTheProcess) {
    EXPECT_EQ(&mounted_pack_slot(), &mounted_pack_slot());
}

}  // namespace
}  // namespace vorn::pack::testing
