// Staged payloads: handles count up, bytes survive as they are, reads copy and takes remove,
// and malformed handles name nothing.

#include "vorn_scripting/blob_staging.hpp"
#include "luau_fixture.hpp"

namespace vorn::scripting {
namespace {

// Puts `__blobs` into the fixture's VM before each test, so the scripts can use it straight away.
class BlobStaging : public testing::LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        ASSERT_TRUE(install_blobs_module(L));
    }
};

TEST_F(BlobStaging, ScriptsStageReadAndClear) {
    // Handles are strings that hold a number, so the script compares them through tonumber and
    // relative to each other, not to a fixed start. Clearing the same handle twice is allowed.
    auto failed = run(R"(
        local a = __blobs.set("x")
        local b = __blobs.set("")
        assert(tonumber(b) == tonumber(a) + 1, "handles count up by one")
        assert(__blobs.get(b) == "", "an empty payload is not nil")
        local bin = __blobs.set("a\0b\0")
        assert(__blobs.get(bin) == "a\0b\0" and __blobs.get(bin) == "a\0b\0", "reads keep it")
        assert(__blobs.get(__blobs.set(42)) == "42", "numbers stage their text")
        __blobs.clear(a)
        assert(__blobs.get(a) == nil, "cleared")
        __blobs.clear(a)
        __blobs.clear()
        for _, bad in { "abc", "", "-1", "+", "99999999999999999999999" } do
            assert(__blobs.get(bad) == nil, "malformed handle " .. bad)
        end
        assert(__blobs.get("+" .. bin) == "a\0b\0", "a leading plus is accepted")
    )");
    EXPECT_FALSE(failed) << *failed;
    // Numbers were accepted above as their text; a buffer, a table and nil are refused with an
    // error.
    for (const char* value : {"buffer.create(1)", "{}", "nil"}) {
        auto refused = run(std::string("__blobs.set(") + value + ")");
        ASSERT_TRUE(refused) << value;
        EXPECT_NE(refused->find("blobs.set: arg 1 must be a byte string"), std::string::npos)
            << *refused;
    }
}

TEST_F(BlobStaging, NativeTakeRemovesThePayload) {
    // The length is given explicitly, so the payload is built from a byte count and not up to a
    // terminator.
    const std::string handle = stage_blob(std::string("\x01\x02", 2));
    EXPECT_FALSE(take_staged_blob("nope"));
    auto taken = take_staged_blob(handle);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::string("\x01\x02", 2));
    // After a take, neither a second take nor a plain read finds the payload.
    EXPECT_FALSE(take_staged_blob(handle));
    EXPECT_FALSE(staged_blob(handle));
    // The largest 64-bit value still parses; one more would overflow and is refused rather than
    // wrapped to 0.
    EXPECT_EQ(parse_blob_handle("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_blob_handle("18446744073709551616"));
}

}  // namespace
}  // namespace vorn::scripting
