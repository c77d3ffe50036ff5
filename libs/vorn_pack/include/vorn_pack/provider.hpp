#pragma once
// The process's mounted pack and the blob provider that serves blobs out of it.

#include <optional>
#include <shared_mutex>
#include <string>

#include "vorn_pack/pack.hpp"
#include "vorn_persistence_core/blob_provider.hpp"

namespace vorn::pack {

// Either nothing or one shared pack. Readers copy the reference under the read lock
// and read blobs without it, so a fetch that started before a new mount finishes on
// the pack it started with.
class MountedPackSlot {
  public:
    void mount(SharedMountedPack pack);
    SharedMountedPack mounted() const;
    // Nothing when no pack is mounted, else the outcome of the pack's read_blob.
    std::optional<Result<Bytes, PackError>> read_blob(std::string_view sha) const;

  private:
    mutable std::shared_mutex mutex_;
    SharedMountedPack pack_;
};

// The one slot of the process; it starts empty and nothing empties it.
MountedPackSlot& mounted_pack_slot();
inline void mount_pack(SharedMountedPack pack) {
    mounted_pack_slot().mount(std::move(pack));
}
inline SharedMountedPack mounted_pack() {
    return mounted_pack_slot().mounted();
}
inline std::optional<Result<Bytes, PackError>> read_mounted_blob(std::string_view sha) {
    return mounted_pack_slot().read_blob(sha);
}

// Bytes, NotFound for a digest the pack lacks (carrying the digest as written), or
// Failed with the pack error's text; Failed "no pack is mounted in this process" when
// the slot is empty.
persistence::BlobAnswer pack_fetch(const MountedPackSlot& slot, const std::string& sha);
inline persistence::BlobAnswer pack_fetch(const std::string& sha) {
    return pack_fetch(mounted_pack_slot(), sha);
}

class PackBlobProvider final : public persistence::BlobProvider {
  public:
    explicit PackBlobProvider(const MountedPackSlot& slot = mounted_pack_slot()) : slot_(&slot) {}

    // Deferred: the file read, decryption and decompression run on the waiting thread.
    std::future<persistence::BlobAnswer> fetch(std::string sha) const override;
    // The same read, done at once; any failure answers nothing.
    std::optional<Bytes> fetch_local(const std::string& sha) const override;

  private:
    const MountedPackSlot* slot_;
};

}  // namespace vorn::pack
