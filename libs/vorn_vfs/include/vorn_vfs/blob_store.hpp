#pragma once
// BlobStore: the content-addressed cache of blob bytes, one file per SHA-256 digest in a
// folder named by the digest's first two characters. Missing blobs come from a provider and
// are hashed before they are kept or returned; concurrent fetches of one digest share one
// download (the provider's futures are waited on by the fetching thread, so a deferred
// answer runs once, under the digest's gate); pinned digests survive eviction. Every digest is
// checked (64 lower-case hex characters) before it names a file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "result/result.hpp"
#include "vorn_fs/fs_error.hpp"
#include "vorn_persistence_core/blob_provider.hpp"

namespace vorn::vfs {

struct BlobStoreError {
    enum class Kind { Io, NotFound, ChecksumMismatch, Backend, InvalidDigest };
    Kind kind = Kind::Io;
    std::string message;   // Io, Backend, InvalidDigest
    std::string digest;    // NotFound, ChecksumMismatch (requested), InvalidDigest
    std::string received;  // ChecksumMismatch: digest of the bytes received

    // "blob store io: ...", "blob ... not found upstream", "checksum mismatch on ...: bytes
    // hashed to ...", "blob store backend: ...", "invalid blob digest ...: ...".
    std::string text() const;
};

template <class T>
using BlobResult = Result<T, BlobStoreError>;

struct FetchManySummary {
    std::size_t already_cached = 0;
    std::size_t fetched = 0;
    std::size_t failed = 0;
};

class BlobStore {
  public:
    // A store over a cache folder, created with its parents when missing.
    static BlobResult<std::shared_ptr<BlobStore>> open(const std::filesystem::path& root,
                                                       persistence::SharedBlobProvider provider);
    // A store with no folder (a world run from a sealed pack): it relays its provider and keeps
    // the bytes of cache-only writes in memory so that they can be read back.
    static std::shared_ptr<BlobStore> without_backend(persistence::SharedBlobProvider provider);

    // The final file of a digest: <root>/<first two characters>/<digest>.
    static std::filesystem::path blob_path(const std::filesystem::path& root,
                                           const std::string& digest);

    // Local bytes only; never waits for the network. Cached bytes are verified against their
    // digest: a damaged cache file is reported, never served.
    BlobResult<std::optional<fs::Bytes>> read_cached(const std::string& digest);
    // The blob's bytes, from the cache or from the provider (hashed, then cached).
    BlobResult<fs::Bytes> fetch(const std::string& digest);
    BlobResult<FetchManySummary> fetch_many(const std::vector<std::string>& digests);
    // Stores bytes under their own digest.
    BlobResult<std::string> put(const fs::Bytes& bytes);
    // Stores bytes the caller vouches for under the digest.
    BlobResult<void> insert(const std::string& digest, const fs::Bytes& bytes);
    // The write pipeline's form: the digest, or the disk layer's message.
    Result<std::string> put_cache_only(const fs::Bytes& bytes);
    BlobResult<void> evict(const std::string& digest);

    void pin(const std::vector<std::string>& digests);
    void unpin(const std::vector<std::string>& digests);
    bool is_pinned(const std::string& digest) const;

    bool has_backend() const { return root_.has_value(); }
    // Digests with a fetch under way (coalescing entries); empty when idle.
    std::size_t inflight_count() const;

  private:
    BlobStore(std::optional<std::filesystem::path> root, persistence::SharedBlobProvider provider)
        : root_(std::move(root)), provider_(std::move(provider)) {}

    // The verified cached bytes, none when absent or damaged, or an I/O failure.
    BlobResult<std::optional<fs::Bytes>> read_verified(const std::string& digest) const;
    void release(const std::string& digest);

    const std::optional<std::filesystem::path> root_;
    const persistence::SharedBlobProvider provider_;
    mutable std::mutex inflight_lock_;
    std::map<std::string, std::shared_ptr<std::mutex>> inflight_;
    mutable std::mutex pinned_lock_;
    std::set<std::string> pinned_;
    mutable std::mutex memory_lock_;
    std::map<std::string, fs::Bytes> memory_;  // cache-only bytes of a store without a folder
};

}  // namespace vorn::vfs
