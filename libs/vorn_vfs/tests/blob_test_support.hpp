#pragma once
// Providers and folders shared by the blob tests.

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "vorn_fs/fs_error.hpp"
#include "vorn_persistence_core/blob_provider.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::vfs::testing {

inline std::string digest_of(std::string_view text) {
    return persistence::sha256_hex(text).str();
}

// A provider over a map of digest to bytes; counts its calls. Its answers are deferred, as a
// network provider's may be, so the store must wait on them itself.
class MapProvider : public persistence::BlobProvider {
  public:
    std::map<std::string, fs::Bytes> blobs;
    std::map<std::string, std::string> failures;  // digest -> Failed message
    std::map<std::string, fs::Bytes> local;
    mutable std::atomic<int> fetch_calls{0};
    mutable std::atomic<int> batch_calls{0};
    mutable std::vector<std::vector<std::string>> batches;
    std::function<void()> during_fetch;

    void add(std::string_view text) { blobs[digest_of(text)] = fs::to_bytes(text); }

    std::future<persistence::BlobAnswer> fetch(std::string digest) const override {
        return std::async(
            std::launch::deferred, [this, digest = std::move(digest)]() -> persistence::BlobAnswer {
                ++fetch_calls;
                if (during_fetch) during_fetch();
                if (auto f = failures.find(digest); f != failures.end()) {
                    return err(persistence::BlobProviderError::failed(digest, f->second));
                }
                if (auto it = blobs.find(digest); it != blobs.end()) return it->second;
                return err(persistence::BlobProviderError::not_found(digest));
            });
    }
    std::optional<fs::Bytes> fetch_local(const std::string& digest) const override {
        if (auto it = local.find(digest); it != local.end()) return it->second;
        return std::nullopt;
    }
    std::future<std::vector<persistence::BlobAnswer>> fetch_many(
        std::vector<std::string> digests) const override {
        ++batch_calls;
        {
            std::lock_guard guard(lock_);
            batches.push_back(digests);
        }
        return BlobProvider::fetch_many(std::move(digests));
    }

  private:
    mutable std::mutex lock_;
};

// A fresh folder below the build tree, removed with the fixture.
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::path(VORN_BINARY_DIR) / "test-tmp" /
                ("vfs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vorn::vfs::testing
