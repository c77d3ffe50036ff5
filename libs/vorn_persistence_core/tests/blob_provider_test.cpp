/*
 * Pins down how a chained blob provider shares work between a primary and a fallback, and what the
 * BlobProvider interface does when a provider overrides only `fetch`. Two in-memory providers
 * stand in for real stores: one answers from a table and records its calls, the other makes bytes
 * from the digest text. The chain tests set up the tables, send a request, then check both the
 * answers and what the fallback was asked. The recordings add up over a provider's life, so each
 * test or case builds a fresh chain.
 */
#include "vorn_persistence_core/blob_provider.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vorn::persistence {
namespace {

// A provider over a fixed table; digests listed in `failing` answer Failed.
class TableProvider : public BlobProvider {
  public:
    std::map<std::string, Bytes> blobs;
    std::vector<std::string> failing;
    std::optional<std::size_t> answer_count;  // cut or pad batch answers to break the contract
    // Mutable, like the two recordings it guards, because the provider methods are const and still
    // have to note their calls.
    mutable std::mutex mutex;
    // Filled by `answer`, so it holds digests from single and batch requests alike; fetch_local
    // leaves no trace here.
    mutable std::vector<std::string> fetched;
    mutable std::vector<std::vector<std::string>> batches;

    // The promise is fulfilled before the future is returned, so get() does not wait.
    std::future<BlobAnswer> fetch(std::string sha) const override {
        std::promise<BlobAnswer> p;
        p.set_value(answer(sha));
        return p.get_future();
    }
    // Reads the table only: a digest listed in `failing` is still found here if it has a blob.
    std::optional<Bytes> fetch_local(const std::string& sha) const override {
        auto it = blobs.find(sha);
        if (it == blobs.end()) return std::nullopt;
        return it->second;
    }
    std::future<std::vector<BlobAnswer>> fetch_many(std::vector<std::string> shas) const override {
        {
            // The inner scope releases the lock before `answer` takes the same mutex; std::mutex
            // is not recursive, so holding it across the loop would deadlock.
            std::lock_guard lock(mutex);
            batches.push_back(shas);
        }
        std::vector<BlobAnswer> out;
        for (const auto& sha : shas)
            out.push_back(answer(sha));
        // Resizing may drop real answers or pad with NotFound ones, which gives a batch whose
        // length differs from the request.
        if (answer_count)
            out.resize(*answer_count, BlobAnswer(err(BlobProviderError::not_found("extra"))));
        std::promise<std::vector<BlobAnswer>> p;
        p.set_value(std::move(out));
        return p.get_future();
    }

  private:
    BlobAnswer answer(const std::string& sha) const {
        {
            std::lock_guard lock(mutex);
            fetched.push_back(sha);
        }
        // The failing list is tested first, so a digest that is also in the table still fails.
        if (std::find(failing.begin(), failing.end(), sha) != failing.end()) {
            return err(BlobProviderError::failed(sha, "service down"));
        }
        auto it = blobs.find(sha);
        if (it == blobs.end()) return err(BlobProviderError::not_found(sha));
        return it->second;
    }
};

// Uses the interface's default batch.
class OneByOne : public BlobProvider {
  public:
    std::future<BlobAnswer> fetch(std::string sha) const override {
        // Deferred work runs in the thread that calls get(), so no thread is started. The digest
        // is captured by copy because the parameter is gone by then.
        return std::async(std::launch::deferred, [sha]() -> BlobAnswer {
            if (sha == "bad") return err(BlobProviderError::failed(sha, "boom"));
            return Bytes(sha.begin(), sha.end());
        });
    }
};

// Keeps typed pointers to both providers so that a test can fill their tables and read their
// recordings after the chain has used them. The chain must be declared last, since members are
// initialised in order and it takes the other two.
struct Chain {
    std::shared_ptr<TableProvider> primary = std::make_shared<TableProvider>();
    std::shared_ptr<TableProvider> fallback = std::make_shared<TableProvider>();
    FallbackBlobProvider chain{primary, fallback};
};

const Bytes kA{'a'}, kB{'b'}, kC{'c'};

TEST(FallbackFetch, AsksTheFallbackOnlyOnNotFound) {
    struct Case {
        const char* name;
        bool primary_has, primary_fails, fallback_has;
        std::optional<Bytes> bytes;
        std::optional<BlobProviderError::Kind> error;
        bool fallback_called;
    };
    const Case cases[] = {
        {"primary has it", true, false, true, kA, std::nullopt, false},
        {"fallback has it", false, false, true, kB, std::nullopt, true},
        {"primary failed", false, true, true, std::nullopt, BlobProviderError::Kind::Failed, false},
        {"neither has it", false, false, false, std::nullopt, BlobProviderError::Kind::NotFound,
         true},
    };
    for (const auto& c : cases) {
        Chain t;
        // The two sides hold different bytes for the same digest, so the answer shows which of
        // them gave it.
        if (c.primary_has) t.primary->blobs["x"] = kA;
        if (c.primary_fails) t.primary->failing = {"x"};
        if (c.fallback_has) t.fallback->blobs["x"] = kB;
        BlobAnswer r = t.chain.fetch("x").get();
        if (c.bytes) {
            ASSERT_TRUE(r.ok()) << c.name;
            EXPECT_EQ(*r, *c.bytes) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().kind, *c.error) << c.name;
            EXPECT_EQ(r.error().sha, "x");
        }
        // An untouched recording proves that the fallback was not asked, which the answer alone
        // could not show.
        EXPECT_EQ(!t.fallback->fetched.empty(), c.fallback_called) << c.name;
    }
}

// The primary answers 1 and 3, so the fallback gets the single batch {"2"}, and its answer must
// land in the middle position and not at the end.
TEST(FallbackFetchMany, SendsOneBatchOfMissesToTheFallback) {
    Chain t;
    t.primary->blobs = {{"1", kA}, {"3", kC}};
    t.fallback->blobs = {{"2", kB}};
    auto answers = t.chain.fetch_many({"1", "2", "3"}).get();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(*answers[0], kA);
    EXPECT_EQ(*answers[1], kB);
    EXPECT_EQ(*answers[2], kC);
    ASSERT_EQ(t.fallback->batches.size(), 1u);
    EXPECT_EQ(t.fallback->batches[0], std::vector<std::string>{"2"});
}

TEST(FallbackFetchMany, NoMissesNoFallbackRequest) {
    Chain t;
    t.primary->blobs = {{"1", kA}};
    // An empty request and a fully answered one go through the same chain, so the final check
    // covers both.
    EXPECT_TRUE(t.chain.fetch_many({}).get().empty());
    EXPECT_EQ(t.chain.fetch_many({"1"}).get().size(), 1u);
    EXPECT_TRUE(t.fallback->batches.empty());
}

// The primary has no blobs, so its answers are NotFound. With a count of 1 only the first digest
// has an answer to replace; with 4 the last two positions match no requested digest.
TEST(FallbackFetchMany, ShortOrLongPrimaryAnswersKeepThePrimaryLength) {
    for (std::size_t count : {1u, 4u}) {
        Chain t;
        t.primary->answer_count = count;
        t.fallback->blobs = {{"1", kA}, {"2", kB}};
        auto answers = t.chain.fetch_many({"1", "2"}).get();
        ASSERT_EQ(answers.size(), count);
        EXPECT_EQ(*answers[0], kA);
        // Positions without a digest are never asked of the fallback.
        ASSERT_EQ(t.fallback->batches.size(), 1u);
        EXPECT_LE(t.fallback->batches[0].size(), 2u);
    }
}

TEST(FallbackFetchLocal, PrimaryThenFallback) {
    Chain t;
    t.fallback->blobs = {{"2", kB}};
    EXPECT_EQ(t.chain.fetch_local("2"), kB);
    EXPECT_EQ(t.chain.fetch_local("9"), std::nullopt);
    OneByOne plain;
    // The default fetch_local finds nothing, even though this provider's `fetch` would answer the
    // same digest.
    EXPECT_EQ(plain.fetch_local("2"), std::nullopt);
}

TEST(DefaultFetchMany, AFailureIsThatDigestsAnswer) {
    OneByOne p;
    // The failing digest comes first, so the second answer shows that the batch goes on after a
    // failure.
    auto answers = p.fetch_many({"bad", "ok"}).get();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_FALSE(answers[0].ok());
    EXPECT_EQ(answers[0].error().to_string(), "blob bad fetch failed: boom");
    EXPECT_EQ(*answers[1], (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace vorn::persistence
