#pragma once
// BlobProvider: the one interface behind every remote source of blob bytes (the world's
// database service, the public content service, a mounted world pack). A provider only
// delivers bytes; the blob store hashes what it receives. Calls block: they are made from
// worker threads, never from a frame.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_fs/fs_error.hpp"
#include "vorn_persistence_core/result.hpp"

namespace vorn::vfs {

struct BlobProviderError {
  enum class Kind { NotFound, Failed };
  Kind kind = Kind::Failed;
  std::string digest;
  std::string message;  // Failed only

  static BlobProviderError not_found(std::string digest) { return {Kind::NotFound, std::move(digest), {}}; }
  static BlobProviderError failed(std::string digest, std::string message) {
    return {Kind::Failed, std::move(digest), std::move(message)};
  }
  bool operator==(const BlobProviderError&) const = default;
};

using BlobAnswer = Result<fs::Bytes, BlobProviderError>;

class BlobProvider {
 public:
  virtual ~BlobProvider() = default;
  // A source that lacks the blob answers NotFound, never Failed, so chaining works.
  virtual BlobAnswer fetch(const std::string& digest) = 0;
  // Answers at once from data already at hand; never waits. Default: nothing.
  virtual std::optional<fs::Bytes> fetch_local(const std::string& digest);
  // One answer per digest, in order. Default: fetch each in turn.
  virtual std::vector<BlobAnswer> fetch_many(const std::vector<std::string>& digests);
};

// Asks the fallback only for what the primary reports NotFound; a Failed answer is final.
class FallbackBlobProvider final : public BlobProvider {
 public:
  FallbackBlobProvider(std::shared_ptr<BlobProvider> primary, std::shared_ptr<BlobProvider> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  BlobAnswer fetch(const std::string& digest) override;
  std::optional<fs::Bytes> fetch_local(const std::string& digest) override;
  std::vector<BlobAnswer> fetch_many(const std::vector<std::string>& digests) override;

 private:
  const std::shared_ptr<BlobProvider> primary_;
  const std::shared_ptr<BlobProvider> fallback_;
};

}  // namespace vorn::vfs
