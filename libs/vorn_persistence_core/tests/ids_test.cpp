/*
 * Checks the parsers, hashes and generators behind ids, and the mapping from a path to its kind.
 * The three parsers share one case type and one pattern: parse the input, compare success, then
 * compare either the stored form or the error. Their rules differ on purpose in the cases: ULIDs
 * are stored in upper case, UUIDs in lower case with hyphens, and SHA-256 text is refused unless
 * it is lower case already. The generator tests use fixed inputs, so their results are exact
 * strings.
 */
#include "vorn_persistence_core/ids.hpp"
#include "vorn_persistence_core/kind.hpp"

#include <gtest/gtest.h>

namespace vorn::persistence {
namespace {

struct ParseCase {
    std::string input;
    std::string expected;  // the stored form, or the full error message
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the input as the parameter, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.input;
}

class UlidParse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(UlidParse, StoresUpperCaseOrNamesTheFault) {
    const auto& c = GetParam();
    auto r = parse_ulid(c.input);
    // An assertion and not an expectation, because the branches below read the value or the error
    // and only one of them exists.
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    if (c.ok) {
        EXPECT_EQ(r->str(), c.expected);
    } else {
        EXPECT_EQ(r.error().kind, IdError::Kind::InvalidUlid);
        EXPECT_EQ(r.error().message(), c.expected);
    }
}
// The cases sit on the edges of the format. 26 characters of 5 bits make 130 bits for a 128-bit
// value, so the first may be at most 7, and one starting with 8 overflows. I, L, O and U are
// outside the alphabet and are refused, not read as the digits they resemble; the message names
// the character in the case it was written.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlidParse,
    ::testing::Values(
        ParseCase{"01arz3ndektsv4rrffq69g5fav", "01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
        ParseCase{"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5FA", "invalid ULID: expected 26 chars, got 25", false},
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5FAVX", "invalid ULID: expected 26 chars, got 27", false},
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5FAI", "invalid ULID: non-Crockford-base32 character: 'I'",
                  false},
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5FAl", "invalid ULID: non-Crockford-base32 character: 'l'",
                  false},
        ParseCase{"O1ARZ3NDEKTSV4RRFFQ69G5FAV", "invalid ULID: non-Crockford-base32 character: 'O'",
                  false},
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5FAu", "invalid ULID: non-Crockford-base32 character: 'u'",
                  false},
        // 26 bytes holding a two-byte character: the character is named, not the length.
        ParseCase{"01ARZ3NDEKTSV4RRFFQ69G5F\xC3\xA9",
                  "invalid ULID: non-Crockford-base32 character: '\xC3\xA9'", false},
        ParseCase{"81ARZ3NDEKTSV4RRFFQ69G5FAV",
                  "invalid ULID: ULID overflow \u2014 first char must encode \u2264 3 bits",
                  false}));

class Sha256Parse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(Sha256Parse, AcceptsOnlyLowerCaseHex) {
    const auto& c = GetParam();
    auto r = parse_sha256_hex(c.input);
    ASSERT_EQ(r.ok(), c.ok);
    // The predicate must agree with the parser on each case, so the two cannot drift apart.
    EXPECT_EQ(is_sha256_hex(c.input), c.ok);
    if (c.ok) {
        EXPECT_EQ(r->str(), c.expected);
    } else {
        EXPECT_EQ(r.error().message(), c.expected);
    }
}
// Serves both as a well-formed sample for the parser and as the expected digest of empty input
// further down.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The cases with a wrong character are all 64 long, so the length check passes and the character
// check is what answers. A quote is escaped in the message, since the message itself puts the
// character in quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sha256Parse,
    ::testing::Values(ParseCase{kEmptySha, kEmptySha, true},
                      ParseCase{kEmptySha.substr(0, 63),
                                "invalid SHA-256 hex: expected 64 hex chars, got 63", false},
                      ParseCase{"E" + kEmptySha.substr(1),
                                "invalid SHA-256 hex: non-lowercase-hex character: 'E'", false},
                      ParseCase{kEmptySha.substr(0, 63) + "g",
                                "invalid SHA-256 hex: non-lowercase-hex character: 'g'", false},
                      ParseCase{kEmptySha.substr(0, 63) + "'",
                                "invalid SHA-256 hex: non-lowercase-hex character: '\\''", false}));

class UuidParse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(UuidParse, CanonicalisesStandardForms) {
    const auto& c = GetParam();
    auto r = parse_uuid(c.input);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    if (c.ok) {
        EXPECT_EQ(r->str(), c.expected);
    } else {
        EXPECT_EQ(r.error().kind, IdError::Kind::InvalidUuid);
        // Only the start of the message is compared, so the failing cases leave their expected
        // text empty.
        EXPECT_EQ(r.error().message().rfind("invalid UUID: ", 0), 0u) << r.error().message();
    }
}
// The accepted forms are hyphenated, upper case, bare digits, braces and the urn prefix, and they
// give the same stored string. The refused ones are a digit short, hold a g, have an x where a
// hyphen belongs, use square brackets, or are empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, UuidParse,
    ::testing::Values(ParseCase{"7a5e1f90-d34b-4c28-a107-b69c4f5523e8",
                                "7a5e1f90-d34b-4c28-a107-b69c4f5523e8", true},
                      ParseCase{"7A5E1F90-D34B-4C28-A107-B69C4F5523E8",
                                "7a5e1f90-d34b-4c28-a107-b69c4f5523e8", true},
                      ParseCase{"7a5e1f90d34b4c28a107b69c4f5523e8",
                                "7a5e1f90-d34b-4c28-a107-b69c4f5523e8", true},
                      ParseCase{"{7a5e1f90-d34b-4c28-a107-b69c4f5523e8}",
                                "7a5e1f90-d34b-4c28-a107-b69c4f5523e8", true},
                      ParseCase{"urn:uuid:7a5e1f90-d34b-4c28-a107-b69c4f5523e8",
                                "7a5e1f90-d34b-4c28-a107-b69c4f5523e8", true},
                      ParseCase{"7a5e1f90-d34b-4c28-a107-b69c4f5523e", "", false},
                      ParseCase{"7a5e1f90-d34b-4c28-a107-b69c4f5523eg", "", false},
                      ParseCase{"7a5e1f90xd34b-4c28-a107-b69c4f5523e8", "", false},
                      ParseCase{"[7a5e1f90-d34b-4c28-a107-b69c4f5523e8]", "", false},
                      ParseCase{"", "", false}));

TEST(Digest, Sha256OfEmptyInput) {
    // A default string_view has a null data pointer as well as length zero, so the hash must
    // accept both.
    EXPECT_EQ(sha256_hex(std::string_view{}).str(), kEmptySha);
}

TEST(Digest, Sha256OfAbc) {
    EXPECT_EQ(sha256_hex("abc").str(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The second check shows that the path is hashed as given, under the asset namespace. In the
// result, the 5 that opens the third group is the version. A change to the namespace would change
// each guid derived from a path.
TEST(NameBasedGuid, AbcInTheAssetNamespace) {
    EXPECT_EQ(uuid_v5(asset_guid_namespace(), "abc").str(), "8182808d-2e74-5ab1-9e39-44427439770e");
    EXPECT_EQ(asset_guid_from_path("abc").str(), "8182808d-2e74-5ab1-9e39-44427439770e");
}

TEST(UlidFormat, RoundTripsThroughTheParser) {
    std::array<std::uint8_t, 10> random{};
    EXPECT_EQ(ulid_from_parts(0, random).str(), "00000000000000000000000000");
    random.fill(0xFF);
    // 48 set timestamp bits and 80 set random bits make 128 ones. The first character holds only
    // the top 3 of them, hence a 7 followed by 25 Zs.
    auto max = ulid_from_parts(0xFFFFFFFFFFFFull, random);
    EXPECT_EQ(max.str(), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
    // The timestamp occupies the first ten characters.
    auto early = ulid_from_parts(1, {});
    // A timestamp of 1 shows in the tenth character, followed by 16 zeros for the random part.
    EXPECT_EQ(early.str(), "00000000010000000000000000");
    EXPECT_TRUE(parse_ulid(early.str()).ok());
}

TEST(KindFromPath, TakesTheLastExtensionLowerCased) {
    // Trailing slashes are ignored before the extension is sought, so a folder such as x.material/
    // has a kind. A leading dot does not start an extension, and a final dot leaves an empty one;
    // both fall back to `other`.
    const std::pair<std::string, std::string> cases[] = {
        {"/vorn/source/Tex.PNG", "png"},
        {"/vorn/source/x.material/", "material"},
        {"/vorn/source/x.Material//", "material"},
        {"/vorn/source/archive.tar.gz", "gz"},
        {"/vorn/source/Makefile", "other"},
        {"/vorn/source/.world_settings", "other"},
        {"", "other"},
        {"/", "other"},
        {"/vorn/source/", "other"},
        {"/vorn/source/name.", "other"},
        {"script.luau", "luau"},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(kind_from_path(path), kind) << path;
}

// The test folds no case, so a kind must already be in lower case when it is passed in.
TEST(TombstoneKind, ExactMatchOnly) {
    EXPECT_TRUE(is_tombstone_kind("tombstone"));
    EXPECT_FALSE(is_tombstone_kind("Tombstone"));
    EXPECT_FALSE(is_tombstone_kind("tombstones"));
}

}  // namespace
}  // namespace vorn::persistence
