/*
 * Fixes the binary wire format byte for byte, for whole messages and for the tagged values inside
 * them. Expected bytes are written as hex text, which a helper turns into buffers for comparing
 * with the encoder and feeding the decoder. One shared table checks both directions for each
 * message in it; the remaining tests cover malformed input, the few places where missing data is
 * accepted, and the cutting of fields too long for their counts. A changed byte here means that
 * peers using the old layout can no longer read the new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn_multiplayer/wire.hpp"

namespace vorn::multiplayer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = WireError::Kind;

// Spaces are removed first, so grouping in the text is free and Z can be joined on anywhere.
// Digits are then read in pairs, in either case: "0a 1D" gives 10 and 29. A lone last digit is
// dropped, and empty text gives an empty buffer.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Seven zero bytes: the high bytes of a small uint64.
const std::string Z = " 00 00 00 00 00 00 00 ";

// The name up to its first space must be the message's kind name; what follows only tells apart
// rows of the same kind, as in "Hello extra".
struct Golden {
    const char* name;
    WireMessage message;
    std::string bytes;
};

// Integers are little-endian, as the EntityDespawn row shows by listing its id backwards. In the
// PropertyBatch row, 01 is the message tag, 02 and seven zeros the first field, 01 00 a two-byte
// entry count, then entity 3, the one-byte 4, and 01 01 for the value true. Text counts vary by
// field: one byte for the Rpc method, two for a room. In a lock entry the first flag is bit 0 and
// the second bit 1, so true, true gives 03 and false, true gives 02.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> table = {
        {"PropertyBatch", PropertyBatch{2, {{3, 4, true}}},
         "01 02" + Z + "01 00 03" + Z + "04 01 01"},
        {"Rpc", Rpc{1, "go", {WireValue{}, WireEntityRef{2}}},
         "02 01" + Z + "02 67 6f 02 00 05 02" + Z},
        {"Ownership", Ownership{2, 1, 9}, "03 02 01" + Z + "09" + Z},
        {"Snapshot", Snapshot{"r", 10, {{1, 0, WireValue{}}}, {{1, 2}}},
         "04 01 00 72 0a" + Z + "01 00 00 00 01" + Z + "00 00 01 00 00 00 01" + Z + "02" + Z},
        {"PeerEvent joined", PeerEvent{true, 7, "a"}, "05 00 07" + Z + "01 00 61"},
        {"PeerEvent left", PeerEvent{false, 7, ""}, "05 01 07" + Z},
        {"JoinRoom", JoinRoom{"a/b"}, "06 03 00 61 2F 62"},
        {"EntitySpawn", EntitySpawn{1, 2, 3, "e", "n", "r", 4, 5},
         "07 01" + Z + "02" + Z + "03 01 00 65 01 00 6e 01 00 72 04" + Z + "05 00 00 00"},
        {"EntityDespawn", EntityDespawn{0x0102030405060708}, "08 08 07 06 05 04 03 02 01"},
        {"ComponentAdd", ComponentAdd{1, "T", {{"a", 1.0}}},
         "09 01" + Z + "01 54 01 00 01 61 02 00 00 00 00 00 00 f0 3f"},
        {"ComponentRemove", ComponentRemove{1, "T"}, "0a 01" + Z + "01 54"},
        {"ParentChange", ParentChange{1, 2}, "0b 01" + Z + "02" + Z},
        {"VfsWrite", VfsWrite{"p", {0xaa}}, "10 01 00 70 01 00 00 00 aa"},
        {"VfsDelete", VfsDelete{"p"}, "11 01 00 70"},
        {"ModeSwitch", ModeSwitch{"play"}, "12 04 70 6c 61 79"},
        {"SourceInvalidated", SourceInvalidated{"s"}, "13 01 00 73"},
        {"LeaveRoom", LeaveRoom{"r"}, "14 01 00 72"},
        {"Hello", Hello{"g", "latest", std::nullopt}, "15 01 00 67 06 00 6c 61 74 65 73 74 00"},
        {"Hello extra", Hello{"g", "v", "x"}, "15 01 00 67 01 00 76 01 01 00 78"},
        {"EntityLocksUpdate", EntityLocksUpdate{1, true, {{"P", true, true}, {"Q", false, true}}},
         "16 01" + Z + "01 02 00 01 50 03 01 51 02"},
        {"RoomRole", RoomRole{"r", true}, "17 01 00 72 01"},
        {"SnapshotComplete", SnapshotComplete{"r"}, "18 01 00 72"},
        {"SetSessionScoped", SetSessionScoped{1, true}, "19 01" + Z + "01"},
        {"CustomRpc", CustomRpc{"c", 3, {0x00}}, "1a 01 00 63 03" + Z + "01 00 00 00 00"},
        {"Heartbeat", Heartbeat{}, "1b"},
        {"SetRenderLayer", SetRenderLayer{1, 2}, "1c 01" + Z + "02 00 00 00"},
        {"EventFire", EventFire{5, "hit", {{"n", 1.5}}},
         "1D 05 00 00 00 00 00 00 00 03 68 69 74 01 01 6E 02 00 00 00 00 00 00 F8 3F"},
    };
    return table;
}

// Encoding and decoding are each checked against the fixed bytes, so a mistake made the same way
// in both still shows. SCOPED_TRACE names the failing row.
TEST(WireFormat, EveryKindEncodesToItsGoldenBytesAndDecodesBack) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(wire_encode(g.message), hex(g.bytes));
        auto decoded = wire_decode(hex(g.bytes));
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(*decoded, g.message);
        // For "PeerEvent left" this compares "PeerEvent". Without a space, find returns npos and
        // substr keeps the whole name.
        EXPECT_EQ(wire_kind_name(g.message),
                  std::string(g.name).substr(0, std::string(g.name).find(' ')));
    }
}

// Leftover bytes are no error, so a message that gains fields at its end can still be read by a
// decoder that doesn't know them. The second case shows the id isn't affected by the extra bytes.
TEST(WireFormat, BytesAfterTheLastFieldAreIgnored) {
    auto decoded = wire_decode(hex("1b ff 00 12"));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(std::holds_alternative<Heartbeat>(*decoded));
    decoded = wire_decode(hex("08 01" + Z + "ee ee"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, WireMessage(EntityDespawn{1}));
}

// The first byte is the tag, 00 to 07. String counts are in bytes, not characters: "hé" has a
// count of 3. The pair c3 28 is not valid UTF-8 but passes as WireBytes, while the same pair in a
// string is rejected.
TEST(WireValueFormat, EveryKindRoundTripsWithItsTag) {
    struct Case {
        WireValue value;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {WireValue{}, "00"},
        {false, "01 00"},
        {true, "01 01"},
        {-2.0, "02 00 00 00 00 00 00 00 c0"},
        {WireVec3{1.0f, 2.0f, -0.5f}, "03 00 00 80 3F 00 00 00 40 00 00 00 BF"},
        {std::string("hé"), "04 03 00 68 c3 a9"},
        {WireEntityRef{0x2a}, "05 2a" + Z},
        {WireBytes{{0xc3, 0x28}}, "06 02 00 c3 28"},
        {WireInstanceRef{0x2b}, "07 2b" + Z},
    };
    for (const auto& c : cases) {
        Bytes encoded;
        wire_value_encode(c.value, encoded);
        EXPECT_EQ(encoded, hex(c.bytes)) << c.bytes;
        // Decoding starts where it is told and reports how far the value reached.
        Bytes framed = hex("ee " + c.bytes + " ee");
        // Position 1 skips the leading ee. The length counts from there and includes the tag, so
        // it equals the encoded size and leaves out the trailing ee; a caller can add it to the
        // position to reach the next value.
        auto decoded = wire_value_decode(framed, 1);
        ASSERT_TRUE(decoded) << c.bytes;
        EXPECT_EQ(decoded->value, c.value);
        EXPECT_EQ(decoded->length, encoded.size());
    }
}

// Decoding and encoding again need not give back the same bytes: 01 07 becomes 01 01.
TEST(WireValueFormat, AnyNonZeroBoolByteIsTrueAndReencodesAsOne) {
    auto decoded = wire_value_decode(hex("01 07"), 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, WireValue(true));
    Bytes encoded;
    wire_value_encode(decoded->value, encoded);
    EXPECT_EQ(encoded, hex("01 01"));
}

// Covers a start position at or past the end, the first tag after the known ones, each value with
// a body cut short, and bad UTF-8. Strict UTF-8 is required: ed a0 80 would be the surrogate
// U+D800, and c0 af a two-byte form of "/", so both fail although their bit patterns look well
// formed.
TEST(WireValueFormat, DecoderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t position;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"at the end", "01 01", 2, {Kind::UnexpectedEnd}},
        {"past the end", "01 01", 9, {Kind::UnexpectedEnd}},
        {"unknown value tag", "08", 0, {Kind::UnknownTag, 8}},
        {"short bool", "01", 0, {Kind::UnexpectedEnd}},
        {"short number", "02 00 00 00 00 00 00 00", 0, {Kind::UnexpectedEnd}},
        {"short vec3", "03 00 00 80 3F 00 00 00 40 00 00 00", 0, {Kind::UnexpectedEnd}},
        {"string without its count", "04 01", 0, {Kind::UnexpectedEnd}},
        {"string shorter than its count", "04 03 00 61 62", 0, {Kind::UnexpectedEnd}},
        {"string not UTF-8", "04 02 00 c3 28", 0, {Kind::InvalidUtf8}},
        {"surrogate in a string", "04 03 00 ed a0 80", 0, {Kind::InvalidUtf8}},
        {"overlong in a string", "04 02 00 c0 af", 0, {Kind::InvalidUtf8}},
        {"bytes shorter than their count", "06 02 00 c3", 0, {Kind::UnexpectedEnd}},
        {"short entity", "05 01 00", 0, {Kind::UnexpectedEnd}},
        {"short instance", "07 01 00", 0, {Kind::UnexpectedEnd}},
    };
    for (const auto& c : cases) {
        auto decoded = wire_value_decode(hex(c.bytes), c.position);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
}

// Unknown sub-kinds and presence bytes are reported as unknown tags too, carrying the offending
// byte: an ownership kind of 5 gives 0x05, not the message's own tag. Entries are read in order,
// so an Rpc whose first argument has bad UTF-8 reports that, even though an unknown tag 09
// follows.
TEST(WireFormat, DecoderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        WireError error;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"empty buffer", "", {Kind::UnexpectedEnd}, "unexpected end of buffer"},
        {"tag 0", "00", {Kind::UnknownTag, 0}, "unknown tag: 0x00"},
        {"tag 12", "0c", {Kind::UnknownTag, 12}, "unknown tag: 0x0c"},
        {"tag 15", "0f", {Kind::UnknownTag, 15}, "unknown tag: 0x0f"},
        {"tag 30", "1e", {Kind::UnknownTag, 30}, "unknown tag: 0x1e"},
        {"tag 255", "ff", {Kind::UnknownTag, 255}, "unknown tag: 0xff"},
        {"ownership kind 5", "03 05 01" + Z + "02" + Z, {Kind::UnknownTag, 5}, "unknown tag: 0x05"},
        {"peer event sub-kind 2", "05 02 07" + Z, {Kind::UnknownTag, 2}, "unknown tag: 0x02"},
        {"hello presence 2", "15 00 00 00 00 02 00 00", {Kind::UnknownTag, 2}, nullptr},
        {"hello without presence", "15 01 00 67 00 00", {Kind::UnexpectedEnd}, nullptr},
        {"short fixed field", "0b 01" + Z + "02 00", {Kind::UnexpectedEnd}, nullptr},
        {"batch count above its entries",
         "01 02" + Z + "02 00 03" + Z + "04 00",
         {Kind::UnexpectedEnd},
         nullptr},
        {"room not UTF-8", "06 02 00 c3 28", {Kind::InvalidUtf8}, "invalid UTF-8"},
        {"text8 past the end", "12 05 70", {Kind::UnexpectedEnd}, nullptr},
        {"bytes32 past the end", "10 01 00 70 ff ff ff ff aa", {Kind::UnexpectedEnd}, nullptr},
        {"rpc argument with an unknown tag",
         "02 01" + Z + "00 01 09",
         {Kind::UnknownTag, 9},
         nullptr},
        {"first failing entry decides",
         "02 01" + Z + "00 03 04 02 00 c3 28 09",
         {Kind::InvalidUtf8},
         nullptr},
        // A count promising four billion entries must fail without reserving for them.
        {"huge snapshot count",
         "04 00 00 01" + Z + "ff ff ff ff 01 02",
         {Kind::UnexpectedEnd},
         nullptr},
        {"huge owner count",
         "04 00 00 01" + Z + "00 00 00 00 ff ff ff ff",
         {Kind::UnexpectedEnd},
         nullptr},
        {"lock entry without flags",
         "16 01" + Z + "00 01 00 01 50",
         {Kind::UnexpectedEnd},
         nullptr},
        {"event member cut in its name",
         "1d 05" + Z + "03 68 69 74 03 01 6E 00 01",
         {Kind::UnexpectedEnd},
         nullptr},
        {"component value cut short",
         "09 01" + Z + "01 54 01 00 01 61 02 00",
         {Kind::UnexpectedEnd},
         nullptr},
        {"component name not UTF-8",
         "09 01" + Z + "01 54 01 00 01 ff 00",
         {Kind::InvalidUtf8},
         nullptr},
        {"spawn without its name",
         "07 01" + Z + "02" + Z + "00 01 00 65",
         {Kind::UnexpectedEnd},
         nullptr},
        {"spawn room not UTF-8",
         "07 01" + Z + "02" + Z + "00 00 00 00 00 02 00 c3 28",
         {Kind::InvalidUtf8},
         nullptr},
    };
    for (const auto& c : cases) {
        auto decoded = wire_decode(hex(c.bytes));
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
        // Rows with a null text check only the error value; the others also fix the wording, with
        // the tag as two lowercase hex digits.
        if (c.text) {
            EXPECT_EQ(decoded.error().text(), c.text) << c.name;
        }
    }
}

// The room and the two fields after it may be absent and then default to an empty string, 0 and 1.
// Everything up to the name is required, as the "spawn without its name" error row shows.
TEST(WireFormat, SpawnToleratesItsLastFieldsMissing) {
    // The part shared by all cases, ending right after the name "n"; each tail continues from the
    // room's two-byte count.
    const std::string head = "07 01" + Z + "02" + Z + "02 01 00 65 01 00 6e";
    struct Case {
        const char* name;
        std::string tail;
        EntitySpawn expected;
    };
    // A single stray 05 is half a count, so it is treated like no room at all. In the last row, ff
    // 00 asks for 255 bytes when only 12 remain; the eight after the count then give 4 and the
    // final four give 9.
    const std::vector<Case> cases = {
        {"ends after name", "", {1, 2, 2, "e", "n", "", 0, 1}},
        {"one stray byte", "05", {1, 2, 2, "e", "n", "", 0, 1}},
        {"ends after room", "01 00 72", {1, 2, 2, "e", "n", "r", 0, 1}},
        {"ends after parent", "01 00 72 04" + Z, {1, 2, 2, "e", "n", "r", 4, 1}},
        // A room count past the end leaves the room empty and reads on behind the count.
        {"room count too large", "ff 00 04" + Z + "09 00 00 00", {1, 2, 2, "e", "n", "", 4, 9}},
    };
    for (const auto& c : cases) {
        auto decoded = wire_decode(hex(head + c.tail));
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
        EXPECT_EQ(*decoded, WireMessage(c.expected)) << c.name;
    }
}

// Running out of bytes at the count or in a property name ends the list and keeps what was read. A
// value cut short after its name, or a name that isn't UTF-8, still fails, and EventFire fails for
// a cut name as well.
TEST(WireFormat, ComponentAddToleratesAPropertyListCutInAName) {
    auto decoded = wire_decode(hex("09 01" + Z + "01 54"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, WireMessage(ComponentAdd{1, "T", {}}));
    // The count promises three properties. "a" reads as true, then 05 announces a five-byte name
    // with nothing behind it, so the list ends with one entry.
    decoded = wire_decode(hex("09 01" + Z + "01 54 03 00 01 61 01 01 05"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, WireMessage(ComponentAdd{1, "T", {{"a", true}}}));
}

// The list has a two-byte count and each name a one-byte count, so 70,000 entries are cut to
// 65,535 and a 300-letter name to 255. The written count must match the entries written, or
// decoding would run off the end.
TEST(WireFormat, LockUpdateBoundsItsListAndNames) {
    EntityLocksUpdate update{1, false, std::vector<LockEntry>(70000, LockEntry{"C", true, false})};
    update.components[0].component = std::string(300, 'a');
    auto encoded = wire_encode(update);
    // Tag, id, flag and list count take 12 bytes. The first entry takes 257: its length byte, 255
    // letters and a flags byte. The other 65,534 take 3 each, for 196,871 in all.
    ASSERT_EQ(encoded.size(), 1u + 8 + 1 + 2 + (1 + 255 + 1) + 65534u * 3);
    // Bytes 10 and 11 hold the list count, behind the tag, the eight-byte id and the flag; ff ff
    // is 65,535.
    EXPECT_EQ(encoded[10], 0xff);
    EXPECT_EQ(encoded[11], 0xff);
    auto decoded = wire_decode(encoded);
    ASSERT_TRUE(decoded);
    const auto& locks = std::get<EntityLocksUpdate>(*decoded).components;
    EXPECT_EQ(locks.size(), 65535u);
    EXPECT_EQ(locks[0].component, std::string(255, 'a'));
}

// The decoder rejects invalid UTF-8, so a cut that left half a character would show up here as a
// failed decode and not just as a different string.
TEST(WireFormat, OverlongFieldsAreCutOnACharacterBoundary) {
    // 65,536 bytes is one more than a text16 counts; the cut must not split the last "é".
    std::string room = std::string(65533, 'a') + "\xc3\xa9\xc3\xa9";
    auto encoded = wire_encode(JoinRoom{room});
    auto decoded = wire_decode(encoded);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(std::get<JoinRoom>(*decoded).room, room.substr(0, 65535));
    // The argument count is a single byte, so of 300 arguments the first 255 are sent and the rest
    // are dropped without an error.
    Rpc rpc{1, "m", std::vector<WireValue>(300, WireValue{true})};
    decoded = wire_decode(wire_encode(rpc));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<Rpc>(*decoded).arguments.size(), 255u);
}

}  // namespace
}  // namespace vorn::multiplayer
