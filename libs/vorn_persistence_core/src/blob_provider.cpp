#include "vorn_persistence_core/blob_provider.hpp"

namespace vorn::persistence {

std::string BlobProviderError::to_string() const {
    if (kind == Kind::NotFound) return "blob " + sha + " not found";
    return "blob " + sha + " fetch failed: " + message;
}

std::optional<Bytes> BlobProvider::fetch_local(const std::string&) const {
    return std::nullopt;
}

std::future<std::vector<BlobAnswer>> BlobProvider::fetch_many(std::vector<std::string> shas) const {
    // Deferred: the fetches run one after another on the thread that waits for the batch.
    // `this` must outlive the future, as it must for fetch itself.
    return std::async(std::launch::deferred, [this, shas = std::move(shas)]() {
        std::vector<BlobAnswer> answers;
        answers.reserve(shas.size());
        for (const auto& sha : shas)
            answers.push_back(fetch(sha).get());
        return answers;
    });
}

std::future<BlobAnswer> FallbackBlobProvider::fetch(std::string sha) const {
    return std::async(std::launch::deferred,
                      [primary = primary_, fallback = fallback_, sha = std::move(sha)]() {
                          BlobAnswer answer = primary->fetch(sha).get();
                          if (!answer.ok() && answer.error().is_not_found())
                              return fallback->fetch(sha).get();
                          return answer;
                      });
}

std::optional<Bytes> FallbackBlobProvider::fetch_local(const std::string& sha) const {
    if (auto bytes = primary_->fetch_local(sha)) return bytes;
    return fallback_->fetch_local(sha);
}

std::future<std::vector<BlobAnswer>> FallbackBlobProvider::fetch_many(
    std::vector<std::string> shas) const {
    return std::async(std::launch::deferred, [primary = primary_, fallback = fallback_,
                                              shas = std::move(shas)]() {
        std::vector<BlobAnswer> answers = primary->fetch_many(shas).get();
        // Only positions that have a digest count: a primary that answers more than it was
        // asked must not make us read past the request.
        std::vector<std::size_t> misses;
        for (std::size_t i = 0; i < answers.size() && i < shas.size(); ++i) {
            if (!answers[i].ok() && answers[i].error().is_not_found()) misses.push_back(i);
        }
        if (misses.empty()) return answers;
        std::vector<std::string> retry;
        retry.reserve(misses.size());
        for (std::size_t i : misses)
            retry.push_back(shas[i]);
        std::vector<BlobAnswer> second = fallback->fetch_many(std::move(retry)).get();
        for (std::size_t k = 0; k < misses.size() && k < second.size(); ++k) {
            answers[misses[k]] = std::move(second[k]);
        }
        return answers;
    });
}

}  // namespace vorn::persistence
