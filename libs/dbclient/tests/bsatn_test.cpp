#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "dbclient/bsatn.hpp"
#include "hex.hpp"

namespace dbclient {
namespace {

using test::counting_bytes;
using test::hex;
using test::to_hex;

// Each case writes one value, compares the bytes, then reads them back and writes what was
// read: the second encoding must equal the first, and the reader must end exactly at the end.
struct PrimitiveCase {
    const char* name;
    std::function<void(Writer&)> write;
    std::function<void(Reader&, Writer&)> read_and_rewrite;
    const char* bytes;
};

TEST(Bsatn, PrimitivesAreLittleEndianAndRoundTrip) {
    const PrimitiveCase cases[] = {
        {"u8", [](Writer& w) { write_u8(w, 0xAB); },
         [](Reader& r, Writer& w) { write_u8(w, read_u8(r)); }, "ab"},
        {"u16", [](Writer& w) { write_u16(w, 0x1234); },
         [](Reader& r, Writer& w) { write_u16(w, read_u16(r)); }, "3412"},
        {"u32", [](Writer& w) { write_u32(w, 0x01020304); },
         [](Reader& r, Writer& w) { write_u32(w, read_u32(r)); }, "04030201"},
        {"u64", [](Writer& w) { write_u64(w, 0x0102030405060708ull); },
         [](Reader& r, Writer& w) { write_u64(w, read_u64(r)); }, "0807060504030201"},
        {"i8", [](Writer& w) { write_i8(w, -128); },
         [](Reader& r, Writer& w) { write_i8(w, read_i8(r)); }, "80"},
        {"i16", [](Writer& w) { write_i16(w, -2); },
         [](Reader& r, Writer& w) { write_i16(w, read_i16(r)); }, "feff"},
        {"i32", [](Writer& w) { write_i32(w, std::numeric_limits<std::int32_t>::min()); },
         [](Reader& r, Writer& w) { write_i32(w, read_i32(r)); }, "00000080"},
        {"i64", [](Writer& w) { write_i64(w, -1); },
         [](Reader& r, Writer& w) { write_i64(w, read_i64(r)); }, "ffffffffffffffff"},
        {"u128", [](Writer& w) { write_u128(w, counting_bytes<16, false>(1)); },
         [](Reader& r, Writer& w) { write_u128(w, read_u128(r)); },
         "0102030405060708090a0b0c0d0e0f10"},
        {"i128", [](Writer& w) { write_i128(w, counting_bytes<16, true>(0xf0)); },
         [](Reader& r, Writer& w) { write_i128(w, read_i128(r)); },
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        {"u256", [](Writer& w) { write_u256(w, counting_bytes<32, false>(1)); },
         [](Reader& r, Writer& w) { write_u256(w, read_u256(r)); },
         "0102030405060708090a0b0c0d0e0f10 1112131415161718191a1b1c1d1e1f20"},
        {"i256", [](Writer& w) { write_i256(w, counting_bytes<32, true>(0xe0)); },
         [](Reader& r, Writer& w) { write_i256(w, read_i256(r)); },
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeef f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        {"f32", [](Writer& w) { write_f32(w, 1.0f); },
         [](Reader& r, Writer& w) { write_f32(w, read_f32(r)); }, "0000803f"},
        {"f64", [](Writer& w) { write_f64(w, -2.5); },
         [](Reader& r, Writer& w) { write_f64(w, read_f64(r)); }, "00000000000004c0"},
        {"bool true", [](Writer& w) { write_bool(w, true); },
         [](Reader& r, Writer& w) { write_bool(w, read_bool(r)); }, "01"},
        {"bool false", [](Writer& w) { write_bool(w, false); },
         [](Reader& r, Writer& w) { write_bool(w, read_bool(r)); }, "00"},
        {"string", [](Writer& w) { write_string(w, "h\xc3\xa9"); },
         [](Reader& r, Writer& w) { write_string(w, read_string(r)); }, "03000000 68c3a9"},
        {"four-byte UTF-8", [](Writer& w) { write_string(w, "\xf0\x9f\x98\x80"); },
         [](Reader& r, Writer& w) { write_string(w, read_string(r)); }, "04000000 f09f9880"},
        {"empty string", [](Writer& w) { write_string(w, ""); },
         [](Reader& r, Writer& w) { write_string(w, read_string(r)); }, "00000000"},
        {"byte string",
         [](Writer& w) {
             write_bytes(w, Bytes{0x00, 0xff});
         },
         [](Reader& r, Writer& w) { write_bytes(w, read_bytes(r)); }, "02000000 00ff"},
        {"option some u16",
         [](Writer& w) {
             write_option_tag(w, true);
             write_u16(w, 7);
         },
         [](Reader& r, Writer& w) {
             bool some = read_option_tag(r);
             write_option_tag(w, some);
             if (some) write_u16(w, read_u16(r));
         },
         "00 0700"},
        {"option none", [](Writer& w) { write_option_tag(w, false); },
         [](Reader& r, Writer& w) { write_option_tag(w, read_option_tag(r)); }, "01"},
        {"result err string",
         [](Writer& w) {
             write_result_tag(w, false);
             write_string(w, "no");
         },
         [](Reader& r, Writer& w) {
             bool ok = read_result_tag(r);
             write_result_tag(w, ok);
             if (!ok) write_string(w, read_string(r));
         },
         "01 02000000 6e6f"},
        {"array of u32",
         [](Writer& w) {
             write_count(w, 2);
             write_u32(w, 1);
             write_u32(w, 2);
         },
         [](Reader& r, Writer& w) {
             std::size_t n = read_count(r, 4);
             write_count(w, n);
             for (std::size_t i = 0; i < n; ++i)
                 write_u32(w, read_u32(r));
         },
         "02000000 01000000 02000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        c.write(w);
        EXPECT_EQ(to_hex(w.bytes), to_hex(hex(c.bytes)));
        Reader r(w.bytes);
        Writer again;
        c.read_and_rewrite(r, again);
        ASSERT_TRUE(r.ok()) << to_string(*r.error());
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(to_hex(again.bytes), to_hex(w.bytes));
    }
}

struct RejectCase {
    const char* name;
    const char* bytes;
    std::function<void(Reader&)> read;
    const char* message_part;
    std::size_t offset;
};

TEST(Bsatn, MalformedInputFailsAtItsOffsetAndStaysFailed) {
    const RejectCase cases[] = {
        {"truncated u32", "010203", [](Reader& r) { (void)read_u32(r); }, "u32 needs 4", 0},
        {"truncated u256", "00", [](Reader& r) { (void)read_u256(r); }, "u256 needs 32", 0},
        {"bool holding 2", "02", [](Reader& r) { (void)read_bool(r); }, "bool holds 2", 1},
        {"string longer than the frame", "05000000 6162", [](Reader& r) { (void)read_string(r); },
         "string needs 5 bytes but the frame has 2", 4},
        {"byte string of 4 GiB", "ffffffff", [](Reader& r) { (void)read_bytes(r); },
         "byte string needs 4294967295", 4},
        {"invalid UTF-8 byte", "01000000 ff", [](Reader& r) { (void)read_string(r); },
         "not valid UTF-8", 5},
        {"overlong UTF-8", "02000000 c080", [](Reader& r) { (void)read_string(r); },
         "not valid UTF-8", 6},
        {"UTF-16 surrogate", "03000000 eda080", [](Reader& r) { (void)read_string(r); },
         "not valid UTF-8", 7},
        {"UTF-8 past U+10FFFF", "04000000 f4908080", [](Reader& r) { (void)read_string(r); },
         "not valid UTF-8", 8},
        {"cut UTF-8 sequence", "01000000 c3", [](Reader& r) { (void)read_string(r); },
         "not valid UTF-8", 5},
        {"count the frame cannot hold", "ffffff7f 00000000",
         [](Reader& r) { (void)read_count(r, 4); }, "cannot fit in the 4 bytes left", 4},
        {"option tag 2", "02", [](Reader& r) { (void)read_option_tag(r); }, "unknown option tag 2",
         1},
        {"result tag 5", "05", [](Reader& r) { (void)read_result_tag(r); }, "unknown result tag 5",
         1},
        {"sum tag past its variants", "03", [](Reader& r) { (void)read_tag(r, 3, "colour"); },
         "unknown colour tag 3", 1},
        {"left-over bytes", "0000",
         [](Reader& r) {
             (void)read_u8(r);
             read_end(r, "the record");
         },
         "1 bytes left over after the record", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = hex(c.bytes);
        Reader r(bytes);
        c.read(r);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error()->message.find(c.message_part), std::string::npos) << r.error()->message;
        EXPECT_EQ(r.error()->offset, c.offset);
        // A failed reader hands out nothing more, and keeps the first failure.
        std::size_t at = r.offset();
        EXPECT_EQ(read_u8(r), 0);
        EXPECT_EQ(r.offset(), at);
        EXPECT_NE(r.error()->message.find(c.message_part), std::string::npos);
    }
}

}  // namespace
}  // namespace dbclient
