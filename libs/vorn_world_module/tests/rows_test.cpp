#include <gtest/gtest.h>

#include "schema.hpp"
#include "vorn_world_module/rows.hpp"

namespace vorn::world_module {
namespace {

namespace standin = dbclient::standin;

const std::string kHint =
    "\n\nThis is often caused by outdated bindings; try re-running `spacetime generate`.";

Bytes encode(std::string_view table, const standin::Row& row) {
    const auto* schema = standin::find_table(standin::world_module_tables(), table);
    auto bytes = standin::encode_row(*schema, row);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? *bytes : Bytes{};
}

Identity identity(std::uint8_t low, std::uint8_t high) {
    Identity id;
    id.le[0] = low;
    id.le[31] = high;
    return id;
}

standin::Row manifest_row() {
    using standin::Value;
    standin::Row row(30, Value{});
    row[0] = std::uint64_t{7};
    row[1] = std::string("w1");
    row[2] = std::string("main");
    row[3] = std::string("/vorn/source/a.lua");
    row[4] = std::string("asset");
    row[6] = std::string("c0");
    row[7] = std::string("file");
    row[8] = std::string("b0");
    row[9] = std::uint64_t{12};
    row[10] = true;
    row[11] = true;
    row[12] = std::int64_t{-5};  // before the epoch
    row[13] = identity(0x01, 0xab);
    row[16] = std::string("local");
    row[22] = false;
    row[24] = false;
    return row;
}

TEST(ModuleRows, AManifestRowDecodesEveryFieldInWireOrder) {
    auto row = decode_row_bytes<ManifestEntryRow>(encode("manifest_entries", manifest_row()));
    ASSERT_TRUE(row) << row.error().full_text();
    EXPECT_EQ(row->row_id, 7u);
    EXPECT_EQ(row->path, "/vorn/source/a.lua");
    EXPECT_EQ(row->asset_version_id, std::nullopt);
    EXPECT_EQ(row->blob_sha_256, "b0");
    EXPECT_EQ(row->size_bytes, 12u);
    EXPECT_TRUE(row->dirty);
    EXPECT_EQ(row->dirty_since, Timestamp{-5});
    ASSERT_TRUE(row->dirty_by);
    EXPECT_EQ(identity_hex(*row->dirty_by).substr(0, 2), "ab");  // most significant first
    EXPECT_EQ(identity_hex(*row->dirty_by).substr(62), "01");
    EXPECT_EQ(row->origin_kind, "local");
    EXPECT_FALSE(row->conflicted);
    const std::string text = debug_text(*row);
    EXPECT_TRUE(text.starts_with("ManifestEntryRow { row_id: 7, world_guid: \"w1\""));
    EXPECT_NE(text.find("asset_version_id: None"), std::string::npos);
    EXPECT_NE(text.find("size_bytes: Some(12)"), std::string::npos);
}

TEST(ModuleRows, RowsWithoutARowIdStartWithTheirKey) {
    dbclient::Writer w;
    dbclient::write_string(w, "world-1");
    dbclient::write_string(w, "owner");
    dbclient::write_string(w, "public");
    dbclient::write_i64(w, 9);
    dbclient::write_bool(w, true);
    dbclient::write_u8(w, 0xEE);  // trailing bytes are not the row's business
    auto row = decode_row_bytes<WorldMetaMirror>(w.bytes);
    ASSERT_TRUE(row) << row.error().full_text();
    EXPECT_EQ(row->world_guid, "world-1");
    EXPECT_TRUE(row->spacetime_known);
}

TEST(ModuleRows, ByteStringsTakeAnyBytesButStringsMustBeUtf8) {
    dbclient::Writer w;
    dbclient::write_u64(w, 1);
    dbclient::write_string(w, "https://bucket");
    dbclient::write_bytes(w, Bytes{0xff, 0xfe});
    dbclient::write_u64(w, 3600);
    dbclient::write_string(w, "");
    dbclient::write_string(w, "relay");
    dbclient::write_u64(w, 0);
    auto config = decode_row_bytes<ModuleConfig>(w.bytes);
    ASSERT_TRUE(config) << config.error().full_text();
    EXPECT_EQ(config->bucket_signing_key, (Bytes{0xff, 0xfe}));
    EXPECT_EQ(config->pondrake_url, "");

    dbclient::Writer bad;
    dbclient::write_u64(bad, 1);
    dbclient::write_bytes(bad, Bytes{0xff, 0xfe});  // in the string column
    auto refused = decode_row_bytes<ModuleConfig>(bad.bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "invalid utf8");
}

// A Stage's fields up to and including `name`.
dbclient::Writer stage_prefix() {
    dbclient::Writer w;
    dbclient::write_u64(w, 1);
    dbclient::write_string(w, "w");
    dbclient::write_string(w, "main");
    dbclient::write_u256(w, {});
    dbclient::write_string(w, "default");
    return w;
}

// Bytes of a TextBlob up to and including `refcount`.
Bytes text_blob_prefix() {
    dbclient::Writer w;
    dbclient::write_string(w, "sha");
    dbclient::write_string(w, "text");
    dbclient::write_u64(w, 4);
    dbclient::write_u32(w, 1);
    return w.bytes;
}

TEST(ModuleRows, FieldFailuresNameWhatCouldNotBeRead) {
    struct Case {
        const char* name;
        std::function<std::optional<ParseError>()> decode;
        std::string text;
    };
    auto fail = [](auto result) -> std::optional<ParseError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Bytes whole_blob = text_blob_prefix();
    const std::vector<Case> cases = {
        {"ends after refcount", [&] { return fail(decode_row_bytes<TextBlob>(whole_blob)); },
         "data too short for i64: Expected 8, given 0"},
        {"ends inside refcount",
         [&] {
             Bytes b(whole_blob.begin(), whole_blob.end() - 2);
             return fail(decode_row_bytes<TextBlob>(b));
         },
         "data too short for u32: Expected 4, given 2"},
        {"dirty byte 2",
         [&] {
             Bytes b = encode("manifest_entries", manifest_row());
             // row_id 8, then five strings and an absent option ahead of `dirty`'s neighbours:
             // find `is_text` by decoding the prefix instead of counting by hand.
             dbclient::Reader r(b);
             dbclient::read_u64(r);
             for (int i = 0; i < 4; ++i)
                 dbclient::read_string(r);
             dbclient::read_u8(r);  // asset_version_id: none
             dbclient::read_string(r);
             dbclient::read_string(r);
             dbclient::read_u8(r);
             dbclient::read_string(r);  // blob_sha_256
             dbclient::read_u8(r);
             dbclient::read_u64(r);  // size_bytes
             dbclient::read_u8(r);   // is_text
             b[r.offset()] = 2;      // dirty
             return fail(decode_row_bytes<ManifestEntryRow>(b));
         },
         "byte 2 not valid as `bool` (must be 0 or 1)"},
        {"option tag 2",
         [&] {
             dbclient::Writer w = stage_prefix();
             dbclient::write_u8(w, 2);
             return fail(decode_row_bytes<Stage>(w.bytes));
         },
         "unknown tag 0x2 for sum type option"},
        {"forged string count",
         [&] {
             dbclient::Writer w;
             dbclient::write_u32(w, 0xFFFFFFF0u);
             dbclient::write_string(w, "x");
             return fail(decode_row_bytes<TextBlob>(w.bytes));
         },
         "data too short for [u8]: Expected 4294967280, given 5"},
        {"missing tag byte",
         [&] {
             dbclient::Writer w = stage_prefix();
             return fail(decode_row_bytes<Stage>(w.bytes));
         },
         "data too short for u8: Expected 1, given 0"},
        {"forged array count",
         [&] {
             dbclient::Writer w;
             for (const char* s : {"c1", "w"})
                 dbclient::write_string(w, s);
             dbclient::write_u8(w, 1);
             dbclient::write_string(w, "main");
             dbclient::write_u8(w, 1);
             dbclient::write_string(w, "msg");
             dbclient::write_u256(w, {});
             dbclient::write_i64(w, 0);
             dbclient::write_u32(w, 0xFFFFFFFFu);
             dbclient::write_u64(w, 5);
             dbclient::write_u8(w, 1);
             return fail(decode_row_bytes<CommitRow>(w.bytes));
         },
         "data too short for u64: Expected 8, given 1"},
    };
    for (const Case& c : cases) {
        auto error = c.decode();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text, c.text) << c.name;
    }
}

TEST(ModuleRows, AStageWithoutABaseCommitGoesOnToItsTimestamps) {
    dbclient::Writer w = stage_prefix();
    dbclient::write_u8(w, 1);
    dbclient::write_i64(w, 10);
    dbclient::write_i64(w, 20);
    dbclient::write_string(w, "");
    auto stage = decode_row_bytes<Stage>(w.bytes);
    ASSERT_TRUE(stage) << stage.error().full_text();
    EXPECT_EQ(stage->base_commit_id, std::nullopt);
    EXPECT_EQ(stage->created_at, Timestamp{10});
    EXPECT_EQ(stage->updated_at, Timestamp{20});
}

TEST(ModuleRows, ARowListStopsAtItsFirstBadRowNamingTheRecord) {
    auto world_data = [](std::uint64_t id) {
        return encode("world_data", {id, std::string("w"), std::string("default"), std::string("k"),
                                     std::string("1"), std::int64_t{0}, std::string("u")});
    };
    std::vector<Bytes> owned = {world_data(1), world_data(2), Bytes{1, 2, 3}, world_data(4)};
    std::vector<ByteView> rows(owned.begin(), owned.end());
    std::vector<DecodedRow<WorldData>> target;
    auto done = decode_row_list<WorldData>(rows, target);
    ASSERT_FALSE(done);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[1].row.row_id, 2u);
    EXPECT_EQ(target[1].bytes, owned[1]);
    EXPECT_EQ(done.error().text,
              "Failed to parse vorn_spacetime::module_bindings::generated::world_data_type::"
              "WorldData from row data." +
                  kHint);
    EXPECT_EQ(done.error().root().text, "data too short for u64: Expected 8, given 3");

    std::vector<DecodedRow<WorldData>> empty;
    EXPECT_TRUE(decode_row_list<WorldData>({}, empty));
    EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace vorn::world_module
