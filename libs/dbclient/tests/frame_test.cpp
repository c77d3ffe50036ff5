#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "dbclient/frame.hpp"
#include "hex.hpp"

namespace dbclient {
namespace {

using test::hex;

Bytes brotli_frame(ByteView message) {
    Bytes out(BrotliEncoderMaxCompressedSize(message.size()) + 1);
    std::size_t size = out.size() - 1;
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, message.size(), message.data(), &size,
                                      out.data() + 1));
    out[0] = 1;
    out.resize(size + 1);
    return out;
}

Bytes gzip_frame(ByteView message) {
    z_stream zs{};
    EXPECT_EQ(
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    Bytes out(deflateBound(&zs, message.size()) + 1);
    zs.next_in = const_cast<Bytef*>(message.data());
    zs.avail_in = static_cast<uInt>(message.size());
    zs.next_out = out.data() + 1;
    zs.avail_out = static_cast<uInt>(out.size() - 1);
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out + 1);
    deflateEnd(&zs);
    out[0] = 2;
    return out;
}

Bytes with_tag(std::uint8_t tag, ByteView message) {
    Bytes out{tag};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

const ServerMessage reducer_result = ReducerResult{4, 0, ReducerInternalError{"x"}};
const char* reducer_result_bytes = "06 04000000 0000000000000000 03 01000000 78";

TEST(Frame, EveryCompressionUnpacksToTheMessage) {
    Bytes message = hex(reducer_result_bytes);
    const std::pair<const char*, Bytes> frames[] = {
        {"none", with_tag(0, message)},
        {"brotli", brotli_frame(message)},
        {"gzip", gzip_frame(message)},
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        auto decoded = decode_server_frame(frame);
        ASSERT_TRUE(decoded) << to_string(decoded.error());
        EXPECT_TRUE(*decoded == reducer_result);
    }
}

TEST(Frame, TheStandInSendsUncompressedFrames) {
    auto frame = encode_server_frame(reducer_result);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, with_tag(0, hex(reducer_result_bytes)));
}

TEST(Frame, MessagesBeyondTheCapAreRefusedInEveryCompression) {
    // Zeros compress to almost nothing: the shape of a decompression bomb.
    Bytes big(1 << 20, 0);
    const std::pair<const char*, Bytes> frames[] = {
        {"none", with_tag(0, big)},
        {"brotli", brotli_frame(big)},
        {"gzip", gzip_frame(big)},
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        auto refused = unpack_server_frame(frame, big.size() - 1);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("more than 1048575 bytes"), std::string::npos)
            << refused.error().message;
        auto exact = unpack_server_frame(frame, big.size());
        ASSERT_TRUE(exact) << to_string(exact.error());
        EXPECT_EQ(exact->size(), big.size());
    }
}

TEST(Frame, BrokenFramesAreRefused) {
    Bytes message = hex(reducer_result_bytes);
    Bytes brotli = brotli_frame(message);
    Bytes gzip = gzip_frame(message);
    Bytes brotli_cut(brotli.begin(), brotli.end() - 2);
    Bytes gzip_cut(gzip.begin(), gzip.end() - 4);
    Bytes gzip_trailing = gzip;
    gzip_trailing.push_back(0);
    Bytes brotli_trailing = brotli;
    brotli_trailing.push_back(0);
    Bytes gzip_corrupt = gzip;
    gzip_corrupt[4] ^= 0xff;   // inside the gzip header's modification time: harmless
    gzip_corrupt[12] ^= 0xff;  // inside the deflate data
    const std::tuple<const char*, Bytes, const char*> cases[] = {
        {"empty frame", {}, "no compression tag"},
        {"unknown compression", with_tag(3, message), "unknown compression tag 3"},
        {"raw data under the brotli tag", with_tag(1, message), "brotli: "},
        {"raw data under the gzip tag", with_tag(2, message), "gzip: "},
        {"brotli cut short", brotli_cut, "brotli: "},
        {"gzip cut short", gzip_cut, "gzip: "},
        {"brotli with bytes after the stream", brotli_trailing, "brotli: bytes after the stream"},
        {"gzip with bytes after the stream", gzip_trailing, "gzip: bytes after the stream"},
        {"gzip corrupted", gzip_corrupt, "gzip: "},
        {"empty brotli", Bytes{1}, "brotli: "},
        {"empty gzip", Bytes{2}, "gzip: "},
    };
    for (const auto& [name, frame, message_part] : cases) {
        SCOPED_TRACE(name);
        auto unpacked = unpack_server_frame(frame);
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().message.find(message_part), std::string::npos)
            << unpacked.error().message;
    }
}

TEST(Frame, AMalformedMessageInsideAGoodFrameIsRefused) {
    auto decoded = decode_server_frame(gzip_frame(hex("06 04000000 00")));
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message.find("i64 needs 8"), std::string::npos)
        << decoded.error().message;
}

}  // namespace
}  // namespace dbclient
