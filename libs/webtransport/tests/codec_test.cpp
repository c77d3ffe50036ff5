/*
 * Checks the byte-level codecs with GoogleTest: variable-length integers, frames, settings,
 * Huffman and QPACK header coding, capsules, length-prefixed payloads and https URLs. Valid input
 * is mostly encoded and decoded back to the same value, while fixed byte strings pin the wire
 * format and the malformed cases. The tests share only the helper that builds byte buffers, so
 * they can run in any order. ASSERT guards results that are dereferenced afterwards, since it
 * leaves the test on failure; EXPECT lets the remaining checks run.
 */
#include "codec.hpp"

#include <gtest/gtest.h>

namespace webtransport::detail {
namespace {

// Taking ints lets hex constants and character literals mix in one list. The cast keeps the low
// eight bits, so values belong in 0 to 255.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST(Varint, RoundTripsEveryLengthAndReportsTruncation) {
    // The values sit on both sides of each length change: 63 is the last to fit one byte, 16383
    // two, 1073741823 four, and kMaxVarint needs eight.
    for (uint64_t value :
         std::vector<uint64_t>{0, 63, 64, 16383, 16384, 1073741823, 1073741824, kMaxVarint}) {
        Bytes out;
        put_varint(out, value);
        auto read = read_varint(out);
        ASSERT_TRUE(read) << value;
        EXPECT_EQ(read->first, value);
        EXPECT_EQ(read->second, out.size());
        // Dropping the last byte must fail at each length; for a one-byte value this leaves empty
        // input.
        EXPECT_FALSE(read_varint(ByteView(out).first(out.size() - 1))) << value;
    }
    // RFC 9000, A.1 examples.
    EXPECT_EQ(read_varint(bytes({0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}))->first,
              151288809941952652ull);
    // The top two bits of 0x7b are 01, meaning two bytes; the other six give 0x3b, and 0x3b * 256
    // + 0xbd = 15293.
    EXPECT_EQ(read_varint(bytes({0x7b, 0xbd}))->first, 15293u);
}

TEST(Frames, HeaderStatusAndLimit) {
    Bytes frame;
    put_frame(frame, kFrameData, bytes({1, 2, 3}));
    EXPECT_EQ(read_frame_header(frame, 16).status, FrameHeader::Complete);
    // Three bytes hold the whole header but one of three payload bytes, so Complete also means
    // that the payload has arrived.
    EXPECT_EQ(read_frame_header(ByteView(frame).first(3), 16).status, FrameHeader::Incomplete);
    EXPECT_EQ(read_frame_header(ByteView(frame).first(1), 16).status, FrameHeader::Incomplete);
    auto too_large = read_frame_header(frame, 2);
    EXPECT_EQ(too_large.status, FrameHeader::Malformed);
    EXPECT_NE(too_large.error.find("limit"), std::string::npos);
    // A length near 2^62 is refused before any allocation.
    auto huge =
        read_frame_header(bytes({0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 1 << 20);
    // Malformed, not Incomplete, although no payload follows: the limit is applied before waiting
    // for more bytes.
    EXPECT_EQ(huge.status, FrameHeader::Malformed);
}

TEST(Settings, RoundTripAndRejections) {
    Settings in = {{kSettingEnableConnectProtocol, 1}, {kSettingEnableWebTransport, 1}};
    Bytes frame = encode_settings(in);
    auto header = read_frame_header(frame, 1024);
    ASSERT_EQ(header.status, FrameHeader::Complete);
    EXPECT_EQ(header.type, kFrameSettings);
    // The decoder takes the payload alone, so the frame's type and length are skipped first.
    auto out = decode_settings(ByteView(frame).subspan(header.header_length));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, in);
    EXPECT_EQ(find_setting(*out, kSettingEnableWebTransport), 1u);

    // 0x08 is a valid identifier here, so the first case fails only for appearing twice. 0x40
    // announces a two-byte integer and then ends.
    struct Case {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"repeated", bytes({0x08, 0x01, 0x08, 0x01})},
        {"HTTP/2 setting", bytes({0x04, 0x01})},
        {"truncated value", bytes({0x08})},
        {"truncated id", bytes({0x40})},
    };
    for (auto& c : cases)
        EXPECT_FALSE(decode_settings(c.payload)) << c.what;
}

TEST(Huffman, DecodesKnownStringsAndRejectsBadPadding) {
    // RFC 7541, C.4.1: "www.example.com".
    auto decoded = huffman_decode(
        bytes({0xf1, 0xe3, 0xc2, 0xe5, 0xf2, 0x3a, 0x6b, 0xa0, 0xab, 0x90, 0xf4, 0xff}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "www.example.com");
    // The explicit length 13 keeps the leading NUL, which would otherwise end the string at once,
    // and takes in the literal's terminator too.
    for (std::string text :
         std::vector<std::string>{"", "200", "webtransport", "sec-webtransport-http3-draft",
                                  std::string("\x00\x7f\xff binary \x80", 13)}) {
        auto round = huffman_decode(huffman_encode(text));
        ASSERT_TRUE(round) << text;
        EXPECT_EQ(*round, text);
    }
    // The bits read as 'w' (1111000), then '=' (100000), leaving 000, whereas padding must be all
    // ones.
    EXPECT_FALSE(huffman_decode(bytes({0xf1, 0x00})));                    // zero padding
    EXPECT_FALSE(huffman_decode(bytes({0xff, 0xff, 0xff, 0xff})));        // end-of-string code
    EXPECT_FALSE(huffman_decode(bytes({0xf1, 0xe3, 0xc2, 0xe5, 0xff})));  // padding over 7 bits
}

TEST(Qpack, EncodesStaticAndLiteralFieldsAndDecodesThem) {
    std::vector<Header> headers = {{":method", "CONNECT"}, {":protocol", "webtransport"},
                                   {":scheme", "https"},   {":authority", "relay:4433"},
                                   {":path", "/room?x=1"}, {"content-type", "text/plain"}};
    for (bool huffman : {false, true}) {
        Bytes block = huffman ? qpack_encode_huffman(headers) : qpack_encode(headers);
        auto decoded = qpack_decode(block, 4096);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, headers);
    }
    // ":status 200" is one byte: indexed static entry 25.
    EXPECT_EQ(qpack_encode({{":status", "200"}}), bytes({0x00, 0x00, 0xd9}));
}

TEST(Qpack, RejectsDynamicReferencesAndOversizedSections) {
    // Each block but the first and the truncated one starts with a valid zero prefix, so the field
    // line itself must be refused. For the static index, 0xff 0x40 gives 63 + 64 = 127, past the
    // last entry, 98.
    struct Case {
        const char* what;
        Bytes block;
    } cases[] = {
        {"required insert count", bytes({0x01, 0x00, 0xd9})},
        {"dynamic indexed line", bytes({0x00, 0x00, 0x80})},
        {"post-base index", bytes({0x00, 0x00, 0x10})},
        {"dynamic name reference", bytes({0x00, 0x00, 0x40, 0x00})},
        {"static index out of range", bytes({0x00, 0x00, 0xff, 0x40})},
        {"string past the end", bytes({0x00, 0x00, 0x5f, 0x00, 0x05, 'a'})},
        {"truncated prefix", bytes({0x00})},
        {"unterminated integer", bytes({0x00, 0x00, 0xff, 0xff, 0xff})},
    };
    for (auto& c : cases)
        EXPECT_FALSE(qpack_decode(c.block, 4096)) << c.what;
    // One block is refused at 4096 and accepted at 8192, which shows that the caller's limit
    // decides.
    Bytes big = qpack_encode({{"x-long", std::string(5000, 'a')}});
    EXPECT_FALSE(qpack_decode(big, 4096));
    EXPECT_TRUE(qpack_decode(big, 8192));
}

TEST(Capsules, SplitsAcrossReadsAndDecodesClose) {
    Bytes wire = encode_close_capsule(7, "bye");
    // A partial capsule is no error: the call returns an empty list and must leave these three
    // bytes in the buffer, or the rest could not complete it.
    Bytes buffer(wire.begin(), wire.begin() + 3);
    auto first = take_capsules(buffer, 1024);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    buffer.insert(buffer.end(), wire.begin() + 3, wire.end());
    auto second = take_capsules(buffer, 1024);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ((*second)[0].type, kCapsuleCloseWebTransportSession);
    auto close = decode_close_capsule((*second)[0].value);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 7u);
    EXPECT_EQ(close->reason, "bye");

    // Three bytes cannot hold the 32-bit code that starts the payload.
    EXPECT_FALSE(decode_close_capsule(bytes({0, 0, 1})));
    Bytes oversized = encode_close_capsule(1, std::string(2000, 'r'));
    EXPECT_FALSE(take_capsules(oversized, 1024));
}

TEST(FrameSplitter, DeliversCompleteFramesOnly) {
    // Lengths are four bytes, least significant first. A zero length still delivers one empty
    // payload, whereas an unfinished header or payload delivers nothing.
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> payloads;
    } cases[] = {
        {"one frame and a cut-off second",
         bytes({0x05, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0x03, 0, 0, 0, 'a', 'b'}),
         {bytes({'h', 'e', 'l', 'l', 'o'})}},
        {"empty payload", bytes({0, 0, 0, 0}), {Bytes{}}},
        {"three bytes", bytes({1, 0, 0}), {}},
        {"two frames", bytes({1, 0, 0, 0, 'x', 1, 0, 0, 0, 'y'}), {bytes({'x'}), bytes({'y'})}},
    };
    for (auto& c : cases) {
        // Byte by byte, so every frame straddles reads.
        FrameSplitter splitter(1024, 4096);
        for (uint8_t b : c.stream)
            ASSERT_TRUE(splitter.append(ByteView(&b, 1))) << c.what;
        EXPECT_EQ(splitter.take_payloads(), c.payloads) << c.what;
    }
}

TEST(FrameSplitter, EnforcesFrameAndStreamLimits) {
    FrameSplitter frames(16, 1024);
    EXPECT_TRUE(frames.append(bytes({1, 0, 0, 0, 'a'})));
    // The length alone exceeds 16, so the error comes before any payload; the frame completed
    // earlier can still be taken.
    EXPECT_FALSE(frames.append(bytes({0xff, 0xff, 0xff, 0xff})));
    EXPECT_NE(frames.error().find("exceeds"), std::string::npos);
    EXPECT_EQ(frames.take_payloads(), std::vector<Bytes>{bytes({'a'})});

    // A stream that never ends holds at most the pending limit.
    FrameSplitter pending(1 << 20, 64);
    Bytes header = bytes({0x00, 0x00, 0x01, 0x00});  // announces 65536 bytes
    EXPECT_TRUE(pending.append(header));
    Bytes chunk(40, 'z');
    EXPECT_TRUE(pending.append(chunk));
    // With the header, 4 + 40 = 44 bytes fit under 64, but a second chunk would make 84. The
    // announced 65536 is within the frame limit, so only the pending limit can refuse it.
    EXPECT_FALSE(pending.append(chunk));
    EXPECT_LE(pending.pending_bytes(), 64u);
}

// The port defaults to 443, IPv6 brackets are stripped, the fragment is dropped, and a query
// without a path gains a leading slash.
TEST(Url, ParsesHostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"https://relay.example", "relay.example", 443, "/"},
        {"https://127.0.0.1:4433/relay", "127.0.0.1", 4433, "/relay"},
        {"https://[::1]:9000/a?b=c#frag", "::1", 9000, "/a?b=c"},
        {"https://host?q", "host", 443, "/?q"},
    };
    for (auto& c : cases) {
        auto url = parse_https_url(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
    }
    // Refused are another scheme, an empty host, ports outside 1 to 65535, user information and an
    // unclosed bracket.
    for (const char* bad : {"http://host", "https://", "https://:443", "https://h:0",
                            "https://h:99999", "https://user@h", "https://[::1"}) {
        EXPECT_FALSE(parse_https_url(bad)) << bad;
    }
}

}  // namespace
}  // namespace webtransport::detail
