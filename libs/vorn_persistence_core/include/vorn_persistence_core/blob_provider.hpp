#pragma once
// The one interface behind which every remote source of blob bytes sits (the world's
// database service, the public content service, a mounted world pack), and the chain
// of two providers that asks the second for what the first lacks.
//
// The asynchronous operations return std::future values; a provider may hand back a
// deferred future whose work runs on the thread that waits for it. A provider only
// delivers bytes; the blob store hashes what it receives.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result/result.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::persistence {

struct BlobProviderError {
    enum class Kind {
        NotFound,  // this source lacks the blob; another may have it
        Failed,    // anything else; final, never masked by a fallback
    };
    Kind kind;
    std::string sha;
    std::string message;  // empty for NotFound

    static BlobProviderError not_found(std::string sha) {
        return {Kind::NotFound, std::move(sha), {}};
    }
    static BlobProviderError failed(std::string sha, std::string message) {
        return {Kind::Failed, std::move(sha), std::move(message)};
    }
    bool is_not_found() const { return kind == Kind::NotFound; }
    std::string to_string() const;
    bool operator==(const BlobProviderError&) const = default;
};

// The answer for one digest.
using BlobAnswer = Result<Bytes, BlobProviderError>;

// Implementations must be safe to share and to use from several threads at once.
class BlobProvider {
  public:
    virtual ~BlobProvider() = default;

    // The one operation every provider implements.
    virtual std::future<BlobAnswer> fetch(std::string sha) const = 0;
    // Bytes already at hand, answered at once (may run on the main thread inside a
    // frame); never waits for a network or another task. Default: nothing.
    virtual std::optional<Bytes> fetch_local(const std::string& sha) const;
    // One answer per digest, in request order; a failing digest does not end the batch.
    // Default: fetch each digest in turn, never in parallel.
    virtual std::future<std::vector<BlobAnswer>> fetch_many(std::vector<std::string> shas) const;
};

using SharedBlobProvider = std::shared_ptr<const BlobProvider>;

// Asks `primary` first; only a NotFound answer is asked again of `fallback`.
class FallbackBlobProvider final : public BlobProvider {
  public:
    FallbackBlobProvider(SharedBlobProvider primary, SharedBlobProvider fallback)
        : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

    std::future<BlobAnswer> fetch(std::string sha) const override;
    std::optional<Bytes> fetch_local(const std::string& sha) const override;
    // One batch to the primary, then at most one batch of its misses to the fallback.
    std::future<std::vector<BlobAnswer>> fetch_many(std::vector<std::string> shas) const override;

    const SharedBlobProvider& primary() const { return primary_; }
    const SharedBlobProvider& fallback() const { return fallback_; }

  private:
    SharedBlobProvider primary_;
    SharedBlobProvider fallback_;
};

}  // namespace vorn::persistence
