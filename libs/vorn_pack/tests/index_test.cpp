/*
 * Checks how index JSON becomes entries and blob references, and which text a faulty index yields.
 * One parameterised test feeds raw JSON to parse_pack_index and compares the message behind its
 * fixed prefix. A round trip then checks order and values, and the last test sends an oversized
 * header through the whole open path.
 */
#include <gtest/gtest.h>

#include "pack_fixture.hpp"

namespace vorn::pack::testing {
namespace {

struct IndexCase {
    std::string name;
    std::string json;
    std::string error;  // empty: the index reads
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IndexCase; failures then show the case name and not raw bytes.
void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexRead : public ::testing::TestWithParam<IndexCase> {};
TEST_P(IndexRead, ReadsOrNamesTheFault) {
    const auto& c = GetParam();
    auto r = parse_pack_index(c.json);
    if (c.error.empty()) {
        // The streamed part is evaluated only on failure, so error() is not called on a good
        // result.
        EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, PackError::Kind::Malformed);
        EXPECT_EQ(r.error().message(), "pack index is malformed: " + c.error);
    }
}

// Objects may also be written as arrays in field order: the root is [entries, blobs], and [1,2,3]
// for a blob means offset 1, sealed_len 2, plain_len 3. In too_deep the root object plus 128
// arrays make 129 levels, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexRead,
    ::testing::Values(
        IndexCase{"empty", R"({"entries":[],"blobs":{}})", ""},
        IndexCase{"unknown_values_skipped",
                  R"({"x":[[1,2],{"a":[3,{"b":null}]}],"entries":[],"y":7,"blobs":{}})", ""},
        IndexCase{"array_form", R"([[],{"ab":[1,2,3]}])", ""},
        IndexCase{"array_form_too_short", R"([[]])",
                  "invalid length 1, expected a pack index with 2 elements"},
        IndexCase{"array_form_too_long", R"([[],{},1])",
                  "invalid length 3, expected a pack index with 2 elements"},
        IndexCase{"missing_blobs", R"({"entries":[]})", "missing field `blobs`"},
        IndexCase{"duplicate_entries", R"({"entries":[],"entries":[],"blobs":{}})",
                  "duplicate field `entries`"},
        IndexCase{"entries_not_array", R"({"entries":{},"blobs":{}})",
                  "invalid type: object, expected an array of manifest entries at `entries`"},
        IndexCase{"blobs_not_object", R"({"entries":[],"blobs":3})",
                  "invalid type: integer, expected an object of blob references at `blobs`"},
        IndexCase{"entry_not_object", R"({"entries":[5],"blobs":{}})",
                  "entry 0: invalid type: integer, expected a manifest entry object at `entry`"},
        IndexCase{"entry_missing_field", R"({"entries":[{"path":"/vorn/source/a"}],"blobs":{}})",
                  "entry 0: missing field `asset_guid`"},
        IndexCase{"blob_ref_missing_field",
                  R"({"entries":[],"blobs":{"ab":{"offset":1,"sealed_len":2}}})",
                  "blob ab: missing field `plain_len`"},
        IndexCase{"root_not_object", "5", "invalid type: integer, expected a pack index"},
        IndexCase{"too_deep",
                  "{\"x\":" + std::string(128, '[') + std::string(128, ']') +
                      ",\"entries\":[],\"blobs\":{}}",
                  "nesting deeper than 128 levels"}),
    [](const auto& info) { return info.param.name; });

TEST(IndexRead, KeepsEntriesInOrder) {
    ManifestEntry a = file_entry("/vorn/source/a.luau", to_bytes("a"));
    ManifestEntry b = file_entry("/vorn/source/b.luau", to_bytes("b"));
    PackIndex index;
    // The later path goes first, so sorting anywhere in the round trip would show.
    index.entries = {b, a};
    // The key is no digest; the parser takes it as it stands.
    index.blobs["x"] = PackBlobRef{1, 41, 1};
    auto r = parse_pack_index(pack_index_to_json(index));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->entries, index.entries);
    EXPECT_EQ(r->blobs, index.blobs);
}

TEST(HeaderRead, AnOversizedHeaderIsRefusedBeforeItIsRead) {
    KeyPair key;
    PackParts p = sealed_parts(key);
    std::string huge = pack_header_to_json(p.header);
    // The padding goes in right after the opening brace. Unknown keys are skipped, so the header
    // stays valid and its size is the one fault; the padding value alone already fills the limit.
    huge.insert(1, "\"pad\":\"" + std::string(kMaxHeaderBytes, 'x') + "\",");
    auto r = open_bytes(p.bytes(huge), key.secret);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PackError::Kind::Malformed);
    EXPECT_EQ(r.error().message(), "pack index is malformed: header of " +
                                       std::to_string(huge.size()) +
                                       " bytes exceeds the limit of 1048576");
}

}  // namespace
}  // namespace vorn::pack::testing
