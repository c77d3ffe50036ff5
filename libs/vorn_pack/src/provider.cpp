/*
 * Serves blobs from whichever pack is currently mounted. A slot holds one shared pointer behind a
 * reader-writer lock; mounting swaps it, and a lookup copies it and reads from that pack. The
 * result becomes bytes, not found when the pack lacks the digest, or failed for other errors and
 * an empty slot.
 */
#include "vorn_pack/provider.hpp"

#include <mutex>

namespace vorn::pack {

void MountedPackSlot::mount(SharedMountedPack pack) {
    SharedMountedPack previous;
    {
        std::unique_lock lock(mutex_);
        previous = std::move(pack_);
        pack_ = std::move(pack);
    }
    // `previous` is released outside the lock: closing its file must not block readers.
}

SharedMountedPack MountedPackSlot::mounted() const {
    std::shared_lock lock(mutex_);
    return pack_;
}

std::optional<Result<Bytes, PackError>> MountedPackSlot::read_blob(std::string_view sha) const {
    // The local copy keeps this pack alive while it is read without the lock, even if mount swaps
    // in another meanwhile.
    SharedMountedPack pack = mounted();
    if (!pack) return std::nullopt;
    return pack->read_blob(sha);
}

MountedPackSlot& mounted_pack_slot() {
    static MountedPackSlot slot;
    return slot;
}

persistence::BlobAnswer pack_fetch(const MountedPackSlot& slot, const std::string& sha) {
    using persistence::BlobProviderError;
    auto read = slot.read_blob(sha);
    if (!read) return err(BlobProviderError::failed(sha, "no pack is mounted in this process"));
    if (read->ok()) return std::move(*read).value();
    const PackError& e = read->error();
    if (e.kind == PackError::Kind::BlobNotInPack) return err(BlobProviderError::not_found(sha));
    return err(BlobProviderError::failed(sha, e.message()));
}

std::future<persistence::BlobAnswer> PackBlobProvider::fetch(std::string sha) const {
    // Deferred: the read runs on the thread that first waits for the result, against the pack
    // mounted at that time.
    return std::async(std::launch::deferred,
                      [slot = slot_, sha = std::move(sha)] { return pack_fetch(*slot, sha); });
}

std::optional<Bytes> PackBlobProvider::fetch_local(const std::string& sha) const {
    auto answer = pack_fetch(*slot_, sha);
    if (!answer) return std::nullopt;
    return std::move(answer).value();
}

}  // namespace vorn::pack
