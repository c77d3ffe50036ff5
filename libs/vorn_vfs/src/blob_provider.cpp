/*
 * Answers requests for blobs by digest, one at a time or in bulk, with a second provider behind
 * the first. A fetch moves on to the second when the first answers NotFound, while other errors of
 * the first go back unchanged. Bulk answers are matched to digests by position.
 */
#include "vorn_vfs/blob_provider.hpp"

namespace vorn::vfs {
namespace {

bool is_not_found(const BlobAnswer& answer) {
  return !answer.ok() && answer.error().kind == BlobProviderError::Kind::NotFound;
}

}  // namespace

std::optional<fs::Bytes> BlobProvider::fetch_local(const std::string&) { return std::nullopt; }

std::vector<BlobAnswer> BlobProvider::fetch_many(const std::vector<std::string>& digests) {
  std::vector<BlobAnswer> answers;
  answers.reserve(digests.size());
  for (const auto& digest : digests) answers.push_back(fetch(digest));
  return answers;
}

BlobAnswer FallbackBlobProvider::fetch(const std::string& digest) {
  BlobAnswer answer = primary_->fetch(digest);
  if (is_not_found(answer)) return fallback_->fetch(digest);
  return answer;
}

std::optional<fs::Bytes> FallbackBlobProvider::fetch_local(const std::string& digest) {
  if (auto bytes = primary_->fetch_local(digest)) return bytes;
  return fallback_->fetch_local(digest);
}

std::vector<BlobAnswer> FallbackBlobProvider::fetch_many(const std::vector<std::string>& digests) {
  std::vector<BlobAnswer> answers = primary_->fetch_many(digests);
  std::vector<std::size_t> misses;
  // A primary that answers more than it was asked must not make us read past the digests.
  const std::size_t usable = std::min(answers.size(), digests.size());
  // For digests a, b, c with b not found, misses is {1} and missing is {b}, so second[0] replaces
  // answers[1]. If the fallback answers too few, the primary's NotFound stays in place.
  for (std::size_t i = 0; i < usable; ++i) {
    if (is_not_found(answers[i])) misses.push_back(i);
  }
  if (misses.empty()) return answers;
  std::vector<std::string> missing;
  missing.reserve(misses.size());
  for (std::size_t i : misses) missing.push_back(digests[i]);
  std::vector<BlobAnswer> second = fallback_->fetch_many(missing);
  for (std::size_t k = 0; k < misses.size() && k < second.size(); ++k) {
    answers[misses[k]] = std::move(second[k]);
  }
  return answers;
}

}  // namespace vorn::vfs
