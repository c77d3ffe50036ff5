/*
 * Keeps blobs in a folder under the SHA-256 of their bytes and gets absent ones from a provider. A
 * cached file is hashed again before it is handed out, and downloaded bytes are hashed before they
 * are stored. New files are written under a temporary name in the target folder and then renamed,
 * so a concurrent reader finds the whole blob or none under the final name. Without a root there
 * is no disk cache, and put_cache_only keeps its bytes in memory. The in-flight gates, the memory
 * map and the pins each have their own lock.
 */
#include "vorn_vfs/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vfs_log.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::vfs {
namespace {

namespace stdfs = std::filesystem;

std::string os_error(int code) {
    return std::strerror(code);
}

// The values stand in the order kind, message, digest, received; an I/O error leaves the last two
// empty.
BlobStoreError io_error(std::string message) {
    return {BlobStoreError::Kind::Io, std::move(message), {}, {}};
}

// Returns nothing for a valid digest and the error for a bad one, so a true result means failure.
// The store's methods run it before a digest from a caller becomes part of a path.
std::optional<BlobStoreError> check_digest(const std::string& digest) {
    auto parsed = persistence::parse_sha256_hex(digest);
    if (parsed.ok()) return std::nullopt;
    return BlobStoreError{
        BlobStoreError::Kind::InvalidDigest, parsed.error().message(), digest, {}};
}

std::string digest_of(const fs::Bytes& bytes) {
    return persistence::sha256_hex(bytes).str();
}

// Reads a whole file: the bytes, none when it does not exist, or the "read" message. The bytes
// land straight in the result, sized from the file's length, so a cached blob is copied once
// (out of the page cache) before it is hashed; a file that changes length meanwhile is still
// read to its end.
Result<std::optional<fs::Bytes>> read_file(const stdfs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the blob cannot exist there
        // and the answer is the same as for a missing file.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<fs::Bytes>{};
        return err("read " + path.string() + ": " + os_error(errno));
    }
    struct stat info {};
    std::size_t expected = 0;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) expected = static_cast<std::size_t>(info.st_size);
    // One byte past the expected length, so that the end of the file is seen without a
    // second read when the length was right.
    fs::Bytes bytes(expected + 1);
    // For a 10-byte file the buffer has 11 bytes: the first read can fill 10, and the next, with
    // room for one, returns 0 and ends the loop without the buffer growing.
    std::size_t done = 0;
    while (true) {
        // A read with no room left would return 0 and pass for the end of the file, so a full
        // buffer grows first, by at least 65536 bytes. A file whose length was reported as 0
        // starts with 1 byte and grows to 65537.
        if (done == bytes.size()) bytes.resize(bytes.size() + std::max<std::size_t>(bytes.size(), 1 << 16));
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the code is saved first.
            const int code = errno;
            ::close(fd);
            return err("read " + path.string() + ": " + os_error(code));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return std::optional<fs::Bytes>(std::move(bytes));
}

// Joins the final name, the process id and the clock, as in ab12.tmp.4242.1500, to keep different
// processes and moments apart. The file stays in the final folder because rename cannot cross file
// systems.
stdfs::path temporary_path(const stdfs::path& final_path) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    std::string name = final_path.filename().string();
    if (name.empty()) name = "blob";
    name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(nanos);
    return final_path.parent_path() / name;
}

Result<void> create_parent(const stdfs::path& final_path) {
    std::error_code ec;
    const stdfs::path parent = final_path.parent_path();
    // An empty parent means the current directory, which needs no creating; ec then stays clear.
    if (!parent.empty()) stdfs::create_directories(parent, ec);
    if (ec) return err("create dir " + parent.string() + ": " + ec.message());
    return {};
}

// Renames onto the final name; a target that already exists holds the same blob.
Result<void> finish_rename(const stdfs::path& tmp, const stdfs::path& final_path) {
    if (::rename(tmp.c_str(), final_path.c_str()) == 0) return {};
    // Saved before unlink, which may change errno and would then decide the test below.
    const int code = errno;
    ::unlink(tmp.c_str());
    if (code == EEXIST) return {};
    return err("rename " + tmp.string() + " -> " + final_path.string() + ": " + os_error(code));
}

// write may take only part of the bytes, so done moves on by what was accepted and the rest is
// offered again. On failure errno is left as write set it, and callers must read it before they
// call anything else.
bool write_all(int fd, const fs::Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The durable write protocol: temporary file, flush to the device, rename.
Result<void> write_blob_durable(const stdfs::path& final_path, const fs::Bytes& bytes) {
    if (auto made = create_parent(final_path); !made) return made;
    const stdfs::path tmp = temporary_path(final_path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err("create tmp " + tmp.string() + ": " + os_error(errno));
    if (!write_all(fd, bytes)) {
        const int code = errno;
        ::close(fd);
        return err("write " + tmp.string() + ": " + os_error(code));
    }
    // The flush must come before the rename: otherwise a crash could leave the final name pointing
    // at bytes that had not reached the device.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return err("sync " + tmp.string() + ": " + os_error(code));
    }
    ::close(fd);
    return finish_rename(tmp, final_path);
}

}  // namespace

std::string BlobStoreError::text() const {
    switch (kind) {
        case Kind::Io:
            return "blob store io: " + message;
        case Kind::NotFound:
            return "blob " + digest + " not found upstream";
        case Kind::ChecksumMismatch:
            return "checksum mismatch on " + digest + ": bytes hashed to " + received;
        case Kind::Backend:
            return "blob store backend: " + message;
        case Kind::InvalidDigest:
            return "invalid blob digest \"" + digest + "\": " + message;
    }
    // Reached only if kind holds a value outside the cases above.
    return message;
}

BlobResult<std::shared_ptr<BlobStore>> BlobStore::open(const stdfs::path& root,
                                                       persistence::SharedBlobProvider provider) {
    // The folder is made by the first blob written to it: opening a store is no reason to
    // leave a folder behind. One that could never be made (a file stands where a folder of
    // its path should be) fails now, as creating it would.
    std::error_code ec;
    // Climbs from root to the nearest ancestor that exists, which must be a directory. With root
    // /data/f/cache and a regular file at /data/f, the first step finds nothing, the second finds
    // the file and open fails. A relative path of which no part exists ends the climb when its
    // parent becomes empty.
    for (stdfs::path at = root; !at.empty(); at = at.parent_path()) {
        const auto status = stdfs::status(at, ec);
        // Tested before ec because status may set ec for a missing path too, and a missing folder
        // is no error here.
        if (status.type() == stdfs::file_type::not_found) {
            // The file system's root is its own parent, so the loop would not end without this
            // check.
            if (at == at.parent_path()) break;
            continue;
        }
        if (ec) return err(io_error("create root " + root.string() + ": " + ec.message()));
        if (!stdfs::is_directory(status))
            return err(io_error("create root " + root.string() + ": " +
                                std::make_error_code(std::errc::not_a_directory).message()));
        break;
    }
    return std::shared_ptr<BlobStore>(new BlobStore(root, std::move(provider)));
}

std::shared_ptr<BlobStore> BlobStore::without_backend(persistence::SharedBlobProvider provider) {
    return std::shared_ptr<BlobStore>(new BlobStore(std::nullopt, std::move(provider)));
}

// Spreads blobs over subfolders named by the first two characters: ab12... lands in ab/ab12...
// under root. The digest must have been checked before, since it goes into the path as it stands.
stdfs::path BlobStore::blob_path(const stdfs::path& root, const std::string& digest) {
    return root / digest.substr(0, 2) / digest;
}

// Callers must have made sure that root_ is set. An absent file is a success with an empty
// optional; a file whose bytes hash to something else is a ChecksumMismatch and stays on disk.
BlobResult<std::optional<fs::Bytes>> BlobStore::read_verified(const std::string& digest) const {
    auto read = read_file(blob_path(*root_, digest));
    if (!read) return err(io_error(read.error()));
    if (read->has_value() && digest_of(**read) != digest) {
        return err(
            BlobStoreError{BlobStoreError::Kind::ChecksumMismatch, {}, digest, digest_of(**read)});
    }
    return std::move(*read);
}

// Looks in memory, then on disk, then asks the provider for what it has locally, without calling
// its fetch. Unlike BlobStore::fetch, it reports a damaged file as an error.
BlobResult<std::optional<fs::Bytes>> BlobStore::read_cached(const std::string& digest) {
    if (auto bad = check_digest(digest)) return err(*bad);
    {
        std::lock_guard guard(memory_lock_);
        if (auto it = memory_.find(digest); it != memory_.end())
            return std::optional<fs::Bytes>(it->second);
    }
    if (root_) {
        auto cached = read_verified(digest);
        // An error and a hit both end the search; only a plain absence goes on to the provider.
        if (!cached || cached->has_value()) return cached;
    }
    return provider_->fetch_local(digest);
}

// Drops the gate of a digest once the map holds the last reference. Gates are copied under the
// same lock, so no thread can pick one up between the count and the erase.
void BlobStore::release(const std::string& digest) {
    std::lock_guard guard(inflight_lock_);
    auto it = inflight_.find(digest);
    if (it != inflight_.end() && it->second.use_count() == 1) inflight_.erase(it);
}

// Downloads under one gate per digest, so concurrent calls for the same blob take turns while
// other digests go on. With a root, the first caller stores the blob and those waiting find it in
// the second cache check.
BlobResult<fs::Bytes> BlobStore::fetch(const std::string& digest) {
    if (auto bad = check_digest(digest)) return err(*bad);
    // A damaged cache file is treated as missing: the download below replaces it.
    auto cached_once = [&]() -> BlobResult<std::optional<fs::Bytes>> {
        if (!root_) return std::optional<fs::Bytes>{};
        auto cached = read_verified(digest);
        if (!cached && cached.error().kind == BlobStoreError::Kind::ChecksumMismatch) {
            return std::optional<fs::Bytes>{};
        }
        return cached;
    };
    {
        auto cached = cached_once();
        if (!cached) return err(cached.error());
        if (cached->has_value()) return std::move(**cached);
    }
    std::shared_ptr<std::mutex> gate;
    {
        std::lock_guard guard(inflight_lock_);
        auto& slot = inflight_[digest];
        if (!slot) slot = std::make_shared<std::mutex>();
        gate = slot;
    }
    // A starting value only: each branch below assigns result.
    BlobResult<fs::Bytes> result = err(io_error("unreachable"));
    {
        std::lock_guard per_digest(*gate);
        // Checked again under the gate because another thread may have stored the blob while this
        // one waited.
        auto cached = cached_once();
        if (!cached) {
            result = err(cached.error());
        } else if (cached->has_value()) {
            result = std::move(**cached);
        } else {
            persistence::BlobAnswer answer = provider_->fetch(digest).get();
            if (!answer) {
                const auto& e = answer.error();
                result =
                    e.is_not_found()
                        ? err(BlobStoreError{BlobStoreError::Kind::NotFound, {}, digest, {}})
                        : err(BlobStoreError{BlobStoreError::Kind::Backend, e.message, digest, {}});
            } else if (const std::string received = digest_of(*answer); received != digest) {
                result = err(
                    BlobStoreError{BlobStoreError::Kind::ChecksumMismatch, {}, digest, received});
            } else if (auto stored = insert(digest, *answer); !stored) {
                result = err(stored.error());
            } else {
                result = std::move(*answer);
            }
        }
    }
    // The local reference must go before release, or the count would be at least 2 and the entry
    // would stay in the map. The lock on the gate ended with the block above, so the mutex is not
    // destroyed while held.
    gate.reset();
    release(digest);
    return result;
}

// Counts each distinct digest once, as failed, already cached or fetched: the list A, A, bad with
// A on disk gives one cached and one failed. A provider failure only adds to failed, but a disk
// error ends the call.
BlobResult<FetchManySummary> BlobStore::fetch_many(const std::vector<std::string>& digests) {
    FetchManySummary summary;
    std::set<std::string> seen;
    std::vector<std::string> missing;
    for (const auto& digest : digests) {
        if (!seen.insert(digest).second) continue;
        if (check_digest(digest)) {
            ++summary.failed;
            continue;
        }
        if (root_) {
            std::error_code ec;
            const stdfs::path path = blob_path(*root_, digest);
            const bool present = stdfs::exists(path, ec);
            if (ec) return err(io_error("stat " + path.string() + ": " + ec.message()));
            if (present) {
                ++summary.already_cached;
                continue;
            }
        }
        missing.push_back(digest);
    }
    if (missing.empty()) return summary;
    std::vector<persistence::BlobAnswer> answers = provider_->fetch_many(missing).get();
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // Answers belong to missing by position; a digest past the end of a short list counts as
        // failed.
        if (i >= answers.size() || !answers[i]) {
            ++summary.failed;
            continue;
        }
        const std::string received = digest_of(*answers[i]);
        if (received != missing[i]) {
            detail::vfs_log(detail::LogLevel::Warn,
                            "[blob-store] bulk fetch of " + missing[i] +
                                " returned bytes hashing to " + received +
                                "; dropping (never persisting wrong bytes)");
            ++summary.failed;
            continue;
        }
        if (auto stored = insert(missing[i], *answers[i]); !stored) return err(stored.error());
        ++summary.fetched;
    }
    return summary;
}

BlobResult<std::string> BlobStore::put(const fs::Bytes& bytes) {
    std::string digest = digest_of(bytes);
    if (auto stored = insert(digest, bytes); !stored) return err(stored.error());
    return digest;
}

// Without a root this succeeds and stores nothing. The bytes are not hashed here, so callers must
// pass the digest that matches them.
BlobResult<void> BlobStore::insert(const std::string& digest, const fs::Bytes& bytes) {
    if (auto bad = check_digest(digest)) return err(*bad);
    if (!root_) return {};
    if (auto written = write_blob_durable(blob_path(*root_, digest), bytes); !written) {
        return err(io_error(written.error()));
    }
    return {};
}

// Skips the flush to the device that insert makes, so after a power loss the blob may be gone or
// damaged; a later read then notices by its hash.
Result<std::string> BlobStore::put_cache_only(const fs::Bytes& bytes) {
    std::string digest = digest_of(bytes);
    if (!root_) {
        // Nothing on disk to land in: keep the bytes so that the write is not lost.
        std::lock_guard guard(memory_lock_);
        memory_[digest] = bytes;
        return digest;
    }
    const stdfs::path final_path = blob_path(*root_, digest);
    if (auto made = create_parent(final_path); !made) return err(made.error());
    const stdfs::path tmp = temporary_path(final_path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !write_all(fd, bytes)) {
        const int code = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return err("write " + tmp.string() + ": " + os_error(code));
    }
    ::close(fd);
    if (auto renamed = finish_rename(tmp, final_path); !renamed) return err(renamed.error());
    return digest;
}

// Succeeds without removing a file when the blob is pinned, when there is no root, or when the
// file is already gone.
BlobResult<void> BlobStore::evict(const std::string& digest) {
    if (auto bad = check_digest(digest)) return err(*bad);
    if (is_pinned(digest)) return {};
    if (!root_) return {};
    const stdfs::path path = blob_path(*root_, digest);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return err(io_error("remove " + path.string() + ": " + os_error(errno)));
    }
    return {};
}

void BlobStore::pin(const std::vector<std::string>& digests) {
    std::lock_guard guard(pinned_lock_);
    pinned_.insert(digests.begin(), digests.end());
}

// Pins are not counted: one call clears a digest however often it was pinned.
void BlobStore::unpin(const std::vector<std::string>& digests) {
    std::lock_guard guard(pinned_lock_);
    for (const auto& d : digests)
        pinned_.erase(d);
}

bool BlobStore::is_pinned(const std::string& digest) const {
    std::lock_guard guard(pinned_lock_);
    return pinned_.count(digest) != 0;
}

std::size_t BlobStore::inflight_count() const {
    std::lock_guard guard(inflight_lock_);
    return inflight_.size();
}

}  // namespace vorn::vfs
