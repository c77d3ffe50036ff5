#include <gtest/gtest.h>

#include "blob_test_support.hpp"
#include "vorn_vfs/blob_provider.hpp"

namespace vorn::vfs {
namespace {

using testing::digest_of;
using testing::MapProvider;

class FallbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<MapProvider> primary = std::make_shared<MapProvider>();
  std::shared_ptr<MapProvider> fallback = std::make_shared<MapProvider>();
  FallbackBlobProvider chain{primary, fallback};
};

TEST_F(FallbackTest, FetchAsksTheFallbackOnlyOnNotFound) {
  primary->add("p");
  fallback->add("f");
  primary->failures[digest_of("down")] = "offline";
  fallback->add("down");
  EXPECT_EQ(fs::to_string(*chain.fetch(digest_of("p"))), "p");
  EXPECT_EQ(fallback->fetch_calls, 0);
  EXPECT_EQ(fs::to_string(*chain.fetch(digest_of("f"))), "f");
  auto failed = chain.fetch(digest_of("down"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, BlobProviderError::Kind::Failed);
  EXPECT_EQ(fallback->fetch_calls, 1) << "a Failed answer is final";
}

TEST_F(FallbackTest, FetchManySendsOneBatchOfMisses) {
  primary->add("a");
  primary->add("c");
  fallback->add("b");
  auto answers = chain.fetch_many({digest_of("a"), digest_of("b"), digest_of("c")});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(fs::to_string(*answers[0]), "a");
  EXPECT_EQ(fs::to_string(*answers[1]), "b");
  EXPECT_EQ(fs::to_string(*answers[2]), "c");
  ASSERT_EQ(fallback->batches.size(), 1u);
  EXPECT_EQ(fallback->batches[0], std::vector<std::string>{digest_of("b")});
  EXPECT_TRUE(chain.fetch_many({}).empty());
  EXPECT_EQ(fallback->batches.size(), 1u) << "no misses, no fallback batch";
}

TEST(DefaultFetchMany, OneAnswerPerDigestInOrder) {
  MapProvider provider;
  provider.add("second");
  auto answers = provider.BlobProvider::fetch_many({digest_of("first"), digest_of("second")});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0]);
  EXPECT_EQ(fs::to_string(*answers[1]), "second");
}

class ShortBatchProvider : public MapProvider {
 public:
  std::vector<BlobAnswer> fetch_many(const std::vector<std::string>& digests) override {
    auto all = MapProvider::fetch_many(digests);
    all.resize(all.empty() ? 0 : all.size() - 1, err(BlobProviderError::not_found("")));
    return all;
  }
};

TEST(FallbackShortPrimary, KeepsThePrimaryLength) {
  auto primary = std::make_shared<ShortBatchProvider>();
  auto fallback = std::make_shared<MapProvider>();
  fallback->add("x");
  FallbackBlobProvider chain(primary, fallback);
  auto answers = chain.fetch_many({digest_of("x"), digest_of("y")});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(fs::to_string(*answers[0]), "x");
  EXPECT_FALSE(chain.fetch_local(digest_of("x")).has_value());
}

}  // namespace
}  // namespace vorn::vfs
