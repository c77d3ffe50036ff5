/*
 * Fixes the JSON form of manifest entries and asset origins, and the behaviour of the JSON reader
 * and writer beneath them. One minimal entry is the base: tests write it out, change its fields or
 * edit its text, and read it back. Writing is held to exact text, including key order, while
 * reading is more lenient and also takes unknown keys, an array form and ids in the other letter
 * case. Errors are compared as whole strings, so rewording a message breaks these tests.
 */
#include "vorn_persistence_core/manifest.hpp"

#include <gtest/gtest.h>

namespace vorn::persistence {
namespace {

const std::string kSha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kGuid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";

// The version id, text and override flags, refs and origin stay at their defaults, which is what
// keeps the written form down to seven keys. Tests that need more start from this entry and add to
// it.
ManifestEntry local_entry() {
    ManifestEntry e;
    e.path = "/vorn/source/scripts/player.luau";
    e.asset_guid = parse_uuid(kGuid).value();
    e.checksum = parse_sha256_hex(kSha).value();
    e.kind = "luau";
    e.blob_sha256 = parse_sha256_hex(kSha).value();
    e.size_bytes = 12;
    return e;
}

// Fields left at their defaults are not written at all, but `is_composite` appears even when
// false. The comparison is on raw text, so key order and spacing count.
TEST(ManifestEntryJson, LocalEntryWritesTheSevenKeysInOrder) {
    auto text = manifest_entry_to_json_text(local_entry());
    EXPECT_EQ(text, R"({"path":"/vorn/source/scripts/player.luau","asset_guid":")" + kGuid +
                        R"(","checksum":")" + kSha +
                        R"(","kind":"luau","is_composite":false,"blob_sha256":")" + kSha +
                        R"(","size_bytes":12})");
    auto back = manifest_entry_from_json_text(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, local_entry());
}

// Sets each field that the minimal entry leaves out, so one lost by either the writer or the
// reader shows up as an inequality.
TEST(ManifestEntryJson, FullEntryRoundTrips) {
    ManifestEntry e = local_entry();
    e.asset_version_id = parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV").value();
    e.is_text = true;
    e.is_override = true;
    e.refs_json = R"({"$schema":"vorn/refs/v1"})";
    e.origin = PulledOrigin{
        parse_uuid(kGuid).value(), parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV").value(),
        parse_uuid(kGuid).value(), "/vorn/source/up.luau", parse_sha256_hex(kSha).value()};
    auto back = manifest_entry_from_json_text(manifest_entry_to_json_text(e));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, e);

    ManifestEntry composite = local_entry();
    composite.is_composite = true;
    // An absent blob and size are written as null and not dropped, unlike the unset version id and
    // origin of the local entry.
    composite.blob_sha256.reset();
    composite.size_bytes.reset();
    auto text = manifest_entry_to_json_text(composite);
    EXPECT_NE(text.find(R"("blob_sha256":null,"size_bytes":null)"), std::string::npos) << text;
    EXPECT_EQ(*manifest_entry_from_json_text(text), composite);
}

// Applies `edit` to the JSON text of the local entry and reads it back.
struct ReadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    // Only the first occurrence of `from` is replaced, and it has to exist in the written text.
    std::string from, to;  // text replaced in the local entry's JSON
    std::string error;     // empty when the read succeeds
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestEntryRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ManifestEntryRead, AcceptsOrRejects) {
    const auto& c = GetParam();
    auto text = manifest_entry_to_json_text(local_entry());
    auto at = text.find(c.from);
    // Guards the edit: if the writer's output changes and the text is no longer there, the case
    // stops here, before replace would throw on npos.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    auto r = manifest_entry_from_json_text(text);
    if (c.error.empty()) {
        EXPECT_TRUE(r.ok()) << r.error();
    } else {
        ASSERT_FALSE(r.ok()) << text;
        // The whole message is compared, including the field name at its end where there is one.
        EXPECT_EQ(r.error(), c.error);
    }
}
// Many cases add a key after `size_bytes`, the last one written, so the rest of the entry stays
// valid and only the added key can cause the error. Null is accepted for the version id but
// refused for the origin and the text flag. The oversized value is 2^64, one more than 64 bits can
// hold, so it is read as a floating-point number and the message says so. The checksum edit
// includes the key, because the blob digest has the same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestEntryRead,
    ::testing::Values(
        ReadCase{"missing_composite", R"(,"is_composite":false)", "",
                 "missing field `is_composite`"},
        ReadCase{"missing_path", R"("path":"/vorn/source/scripts/player.luau",)", "",
                 "missing field `path`"},
        ReadCase{"null_origin", R"(,"size_bytes":12)", R"(,"size_bytes":12,"origin":null)",
                 "invalid type: null, expected an asset origin object at `origin`"},
        ReadCase{"null_version", R"(,"size_bytes":12)",
                 R"(,"size_bytes":12,"asset_version_id":null)", ""},
        ReadCase{"null_text_flag", R"(,"size_bytes":12)", R"(,"size_bytes":12,"is_text":null)",
                 "invalid type: null, expected a boolean at `is_text`"},
        ReadCase{"unknown_key", R"(,"size_bytes":12)", R"(,"size_bytes":12,"extra":[1,2])", ""},
        ReadCase{"duplicate_key", R"(,"size_bytes":12)", R"(,"size_bytes":12,"kind":"png")",
                 "duplicate field `kind`"},
        ReadCase{"negative_size", R"("size_bytes":12)", R"("size_bytes":-1)",
                 "invalid type: integer, expected a non-negative integer that fits in 64 bits at "
                 "`size_bytes`"},
        ReadCase{"size_too_big", R"("size_bytes":12)", R"("size_bytes":18446744073709551616)",
                 "invalid type: floating-point number, expected a non-negative integer that fits "
                 "in 64 bits at `size_bytes`"},
        ReadCase{"bad_checksum", R"("checksum":"e3b0)", R"("checksum":"E3b0)",
                 "invalid SHA-256 hex: non-lowercase-hex character: 'E'"},
        ReadCase{"bad_version", R"(,"size_bytes":12)",
                 R"(,"size_bytes":12,"asset_version_id":"8ZZZZZZZZZZZZZZZZZZZZZZZZZ")",
                 "invalid ULID: ULID overflow \u2014 first char must encode \u2264 3 bits"},
        ReadCase{"foreign_origin", R"(,"size_bytes":12)",
                 R"(,"size_bytes":12,"origin":{"kind":"foreign"})",
                 "unknown variant `foreign`, expected `local` or `pulled`"},
        ReadCase{"origin_without_kind", R"(,"size_bytes":12)", R"(,"size_bytes":12,"origin":{})",
                 "missing field `kind`"}),
    [](const auto& info) { return info.param.name; });

TEST(ManifestEntryJson, UpperCaseGuidIsStoredCanonical) {
    auto text = manifest_entry_to_json_text(local_entry());
    std::string upper = "7A5E1F90-D34B-4C28-A107-B69C4F5523E8";
    // The guid occurs once in this text, as the entry has no origin, so the first match is the
    // asset guid.
    text.replace(text.find(kGuid), kGuid.size(), upper);
    auto r = manifest_entry_from_json_text(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->asset_guid.str(), kGuid);
    // Reading and writing again gives the lower-case guid, so a round trip need not reproduce the
    // input text.
    EXPECT_NE(manifest_entry_to_json_text(*r), text);
}

TEST(ManifestEntryJson, ArrayFormInFieldOrder) {
    // The values go by position, with null in third place for the version id, between the guid and
    // the checksum. The array stops after `is_text`, and the fields beyond it may be absent; an
    // array with only the path is refused.
    auto r = manifest_entry_from_json_text(R"(["/vorn/source/a.png",")" + kGuid + R"(",null,")" +
                                           kSha + R"(","png",false,")" + kSha + R"(",3,true])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, "png");
    EXPECT_EQ(r->size_bytes, 3u);
    EXPECT_TRUE(r->is_text);
    EXPECT_FALSE(manifest_entry_from_json_text(R"(["/vorn/source/a.png"])").ok());
}

// The reader cannot count on `kind` coming first: here it has passed the pulled fields before it
// learns the variant.
TEST(AssetOriginJson, PulledReadsWithTheTagLast) {
    std::string text = R"({"world_guid":")" + kGuid +
                       R"(","commit_id":"01arz3ndektsv4rrffq69g5fav","source_asset_guid":")" +
                       kGuid + R"(","source_path":"/vorn/source/x.luau","source_checksum":")" +
                       kSha + R"(","kind":"pulled"})";
    auto r = asset_origin_from_json(parse_json(text).value());
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& pulled = std::get<PulledOrigin>(*r);
    EXPECT_EQ(pulled.commit_id.str(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
    // The first 17 characters are the opening brace through the comma after the tag, so the writer
    // puts the tag first whatever order was read.
    EXPECT_EQ(write_json(asset_origin_to_json(*r)).substr(0, 17), R"({"kind":"pulled",)");
    EXPECT_EQ(write_json(asset_origin_to_json(LocalOrigin{})), R"({"kind":"local"})");
}

TEST(AssetOriginJson, PulledNeedsEveryField) {
    // The world guid is given, so the first field found missing is the commit id, and the error
    // names only that one.
    auto r = asset_origin_from_json(
        parse_json(R"({"kind":"pulled","world_guid":")" + kGuid + R"("})").value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "missing field `commit_id`");
    EXPECT_FALSE(asset_origin_from_json(JsonValue::null()).ok());
}

// Text after the value is refused while whitespace is not, and 128 nested arrays are the deepest
// accepted.
TEST(Json, StrictAndBounded) {
    EXPECT_FALSE(parse_json("{} x").ok());
    EXPECT_TRUE(parse_json(" {} \n").ok());
    EXPECT_FALSE(parse_json("").ok());
    EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).ok());
    auto deep = parse_json(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
    auto dup = parse_json(R"({"a":1,"a":2})").value();
    // At this level duplicate keys are both kept and find returns the later one. Refusing
    // duplicates is left to the readers above, as the duplicate_key case shows for manifest
    // entries.
    EXPECT_EQ(dup.keys.size(), 2u);
    EXPECT_EQ(dup.find("a")->unsigned_number, 2u);
    // Covers an escaped quote, a short escape and a control character without a short form; each
    // is written back just as it was read.
    EXPECT_EQ(write_json(parse_json(R"({"s":"a\"\n\u0001"})").value()), R"({"s":"a\"\n\u0001"})");
}

}  // namespace
}  // namespace vorn::persistence
