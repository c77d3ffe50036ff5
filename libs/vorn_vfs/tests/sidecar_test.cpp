/*
 * Pins down the text of two side files: the two-line guid and checksum sidecar, and the JSON
 * reference table. The writers are compared byte for byte, so a change in spacing, member order or
 * escaping fails here. The readers run through tables of inputs that hold the expected outcome
 * beside each text. The JSON form is also read back and written again, to show that its text
 * survives the round trip. The last test covers the predicate that tells path-like literals from
 * plain names.
 */
#include <gtest/gtest.h>

#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {
namespace {

// The writer puts guid before checksum, quotes both and ends each line with a newline. With an
// empty checksum it returns no text at all, and the message carries the guid so that the asset
// concerned can be found.
TEST(MetaSidecar, ExactBytesAndEmptyChecksum) {
    EXPECT_EQ(serialize_meta({"g", "c"}), "guid: \"g\"\nchecksum: \"c\"\n");
    std::string error;
    EXPECT_FALSE(serialize_meta({"g1", ""}, &error));
    EXPECT_NE(error.find("serialize_meta called with empty checksum (guid=g1)"), std::string::npos);
}

// Both readers take either key order, CRLF line ends, spaces around keys and values, unquoted
// values and the unknown key version. Only the first colon splits a line, so "a:b" stays whole.
// They differ on the doubled quotes without a checksum line: the strict one refuses, the lenient
// one strips down to x and leaves the checksum empty. A text without a guid key fails in both.
TEST(MetaSidecar, Readers) {
    struct Case {
        const char* text;
        // An empty optional means the text is refused, while a MetaSidecar with empty members
        // means it is accepted: a key that is present with an empty value is valid.
        std::optional<MetaSidecar> strict;
        std::optional<MetaSidecar> lenient;
    } cases[] = {
        {"checksum: \"c\"\r\nguid: \"g\"\r\n", MetaSidecar{"g", "c"}, MetaSidecar{"g", "c"}},
        {"  guid  :  abc \nversion: 1\nchecksum: \"a:b\"", MetaSidecar{"abc", "a:b"},
         MetaSidecar{"abc", "a:b"}},
        {"guid: \"\"x\"\"\n", std::nullopt, MetaSidecar{"x", ""}},
        {"guid: \"\"\nchecksum: \n", MetaSidecar{"", ""}, MetaSidecar{"", ""}},
        {"checksum: c\n", std::nullopt, std::nullopt},
        {"no colon here", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_meta_sidecar(c.text), c.strict) << c.text;
        EXPECT_EQ(parse_meta_sidecar_lenient(c.text), c.lenient) << c.text;
    }
}

// Both arrays are written even when empty, whereas problems and dynamic leave no key behind.
TEST(RefsFileText, EmptyTableIsFiveLines) {
    EXPECT_EQ(
        RefsFile::empty().to_json(),
        "{\n  \"$schema\": \"vorn/refs/v1\",\n  \"deps\": [],\n  \"unresolved_deps\": []\n}\n");
}

TEST(RefsFileText, MemberOrderAndOptionalMembers) {
    RefsFile table;
    // The values go by position: guid, origin, version id, checksum, literal, line, via. An absent
    // version id or checksum drops its key, but an absent line is written as null. The engine
    // origin writes its kind alone, without the two empty strings.
    table.deps.push_back({"g1",
                          {DepOrigin::Kind::Engine, "", ""},
                          std::nullopt,
                          std::nullopt,
                          "@builtin::x",
                          std::nullopt,
                          "require"});
    table.deps.push_back({"g2",
                          {DepOrigin::Kind::Foreign, "w", "c"},
                          std::nullopt,
                          std::string("abc"),
                          "lit\n\"q\"/é\x01",
                          7u,
                          "asset_ref"});
    table.unresolved_deps.push_back({"u", 3u, "component"});
    // The absent fourth value leaves no key, unlike the null line of a dep. The details are given
    // as JSON text and come out as nested members with sorted keys: b, a becomes a, b, and d, c
    // becomes c, d.
    table.problems.push_back(
        {"error", "cat", "msg", std::nullopt, 4u, R"({"b":1,"a":{"d":2,"c":3}})"});
    table.dynamic = true;
    const std::string expected =
        "{\n"
        "  \"$schema\": \"vorn/refs/v1\",\n"
        "  \"deps\": [\n"
        "    {\n"
        "      \"asset_guid\": \"g1\",\n"
        "      \"origin\": {\n"
        "        \"kind\": \"engine\"\n"
        "      },\n"
        "      \"literal\": \"@builtin::x\",\n"
        "      \"line\": null,\n"
        "      \"via\": \"require\"\n"
        "    },\n"
        "    {\n"
        "      \"asset_guid\": \"g2\",\n"
        "      \"origin\": {\n"
        "        \"kind\": \"foreign\",\n"
        "        \"world_guid\": \"w\",\n"
        "        \"commit_id\": \"c\"\n"
        "      },\n"
        "      \"checksum\": \"abc\",\n"
        "      \"literal\": \"lit\\n\\\"q\\\"/é\\u0001\",\n"
        "      \"line\": 7,\n"
        "      \"via\": \"asset_ref\"\n"
        "    }\n"
        "  ],\n"
        "  \"unresolved_deps\": [\n"
        "    {\n"
        "      \"literal\": \"u\",\n"
        "      \"line\": 3,\n"
        "      \"via\": \"component\"\n"
        "    }\n"
        "  ],\n"
        "  \"problems\": [\n"
        "    {\n"
        "      \"severity\": \"error\",\n"
        "      \"category\": \"cat\",\n"
        "      \"message\": \"msg\",\n"
        "      \"column\": 4,\n"
        "      \"details\": {\n"
        "        \"a\": {\n"
        "          \"c\": 3,\n"
        "          \"d\": 2\n"
        "        },\n"
        "        \"b\": 1\n"
        "      }\n"
        "    }\n"
        "  ],\n"
        "  \"dynamic\": true\n"
        "}\n";
    EXPECT_EQ(table.to_json(), expected);
    // Comparing the rewritten text covers the reader for null lines, escapes and nested details at
    // once, without comparing structs.
    auto back = RefsFile::from_json(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_json(), expected);
}

// $schema has to be present, though "anything" will do as its value. The other top-level members
// may be absent, but null does not count as absent. A repeated key, text after the object or an
// array at the top fails the whole read.
TEST(RefsFileText, StrictReader) {
    struct Case {
        const char* text;
        // The line bound is that of an unsigned 32-bit number: 4294967295 reads, 4294967296 and -1
        // do not. An origin must be an object with a lower-case kind, and a foreign one needs its
        // commit_id as well as its world_guid.
        bool reads;
    } cases[] = {
        {R"({"$schema": "anything"})", true},
        {R"({"deps": []})", false},
        {R"({})", false},
        {R"({"$schema": "x"} {})", false},
        {R"({"$schema": "x", "deps": [], "deps": []})", false},
        {R"({"$schema": "x", "deps": null})", false},
        {R"({"$schema": "x", "dynamic": null})", false},
        {R"({"$schema": "x", "unresolved_deps": [{"literal": "a", "via": "v", "line": -1}]})",
         false},
        {R"({"$schema": "x", "unresolved_deps": [{"literal": "a", "via": "v", "line": 4294967296}]})",
         false},
        {R"({"$schema": "x", "unresolved_deps": [{"literal": "a", "via": "v", "line": 4294967295}]})",
         true},
        {R"({"$schema": "x", "deps": [{"asset_guid": "g", "origin": "local", "literal": "l", "via": "v"}]})",
         false},
        {R"({"$schema": "x", "deps": [{"asset_guid": "g", "origin": {"kind": "Engine"}, "literal": "l", "via": "v"}]})",
         false},
        {R"({"$schema": "x", "deps": [{"asset_guid": "g", "origin": {"kind": "foreign", "world_guid": "w"}, "literal": "l", "via": "v"}]})",
         false},
        {"[\"vorn/refs/v1\"]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefsFile::from_json(c.text).has_value(), c.reads) << c.text;
    std::string error;
    EXPECT_FALSE(RefsFile::from_json(R"({"deps": []})", &error));
    EXPECT_NE(error.find("$schema"), std::string::npos);
}

// The input has commit_id first and an unknown member last. The reader accepts the extra one, and
// the writer uses its own order of kind, world_guid, commit_id whatever the input order was.
TEST(RefsFileText, ForeignOriginIsRewrittenInItsOrder) {
    auto table = RefsFile::from_json(
        R"({"$schema": "s", "deps": [{"asset_guid": "g", "origin": {"commit_id": "c", "kind": "foreign", "world_guid": "w", "extra": 1}, "literal": "l", "via": "v"}]})");
    ASSERT_TRUE(table);
    const std::string text = table->to_json();
    EXPECT_NE(
        text.find(
            "\"kind\": \"foreign\",\n        \"world_guid\": \"w\",\n        \"commit_id\": \"c\""),
        std::string::npos);
}

// A leading dot is accepted as well as an extension, while a bare component name and the empty
// text are refused.
TEST(RefsFileText, PathLikeLiterals) {
    EXPECT_TRUE(literal_is_path_like("@builtin::components.Light"));
    EXPECT_TRUE(literal_is_path_like(".shared"));
    EXPECT_TRUE(literal_is_path_like("modules.json"));
    EXPECT_FALSE(literal_is_path_like("Transform"));
    EXPECT_FALSE(literal_is_path_like(""));
}

}  // namespace
}  // namespace vorn::vfs
