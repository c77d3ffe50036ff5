#include "dbclient/frame.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>

namespace dbclient {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

DecodeError too_large(std::size_t max) {
    return DecodeError{"the message unpacks to more than " + std::to_string(max) + " bytes", 1};
}

vorn::Result<Bytes, DecodeError> unbrotli(ByteView in, std::size_t max) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return DecodeError{"brotli: cannot create a decoder", 1};
    Bytes out;
    std::array<std::uint8_t, chunk_size> chunk;
    std::size_t avail_in = in.size();
    const std::uint8_t* next_in = in.data();
    for (;;) {
        std::size_t avail_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                   &avail_out, &next_out, nullptr);
        std::size_t produced = chunk.size() - avail_out;
        if (produced > max - out.size()) return too_large(max);
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0) return DecodeError{"brotli: bytes after the stream", 1};
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return DecodeError{"brotli: the stream is truncated", 1};
            default:
                return DecodeError{
                    std::string("brotli: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())),
                    1};
        }
    }
}

vorn::Result<Bytes, DecodeError> ungzip(ByteView in, std::size_t max) {
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip wrapper and nothing else.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        return DecodeError{"gzip: cannot create a decoder", 1};
    }
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
    Bytes out;
    std::array<std::uint8_t, chunk_size> chunk;
    std::size_t left = in.size();
    zs.next_in = const_cast<Bytef*>(in.data());
    for (;;) {
        // avail_in is 32 bits wide; feed larger inputs in pieces.
        if (zs.avail_in == 0 && left > 0) {
            zs.avail_in =
                static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
            left -= zs.avail_in;
        }
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = chunk.size() - zs.avail_out;
        if (produced > max - out.size()) return too_large(max);
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in != 0 || left != 0)
                return DecodeError{"gzip: bytes after the stream", 1};
            return out;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
            return DecodeError{"gzip: the stream is truncated", 1};
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return DecodeError{std::string("gzip: ") + (zs.msg ? zs.msg : "corrupt stream"), 1};
        }
        if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && left == 0) {
            return DecodeError{"gzip: the stream is truncated", 1};
        }
    }
}

}  // namespace

vorn::Result<Bytes, DecodeError> unpack_server_frame(ByteView frame, std::size_t max_message_size) {
    if (frame.empty()) return DecodeError{"empty frame: no compression tag", 0};
    ByteView body = frame.subspan(1);
    switch (frame[0]) {
        case static_cast<std::uint8_t>(Compression::None):
            if (body.size() > max_message_size) return too_large(max_message_size);
            return Bytes(body.begin(), body.end());
        case static_cast<std::uint8_t>(Compression::Brotli):
            return unbrotli(body, max_message_size);
        case static_cast<std::uint8_t>(Compression::Gzip):
            return ungzip(body, max_message_size);
        default:
            return DecodeError{"unknown compression tag " + std::to_string(frame[0]), 0};
    }
}

vorn::Result<ServerMessage, DecodeError> decode_server_frame(ByteView frame,
                                                             std::size_t max_message_size) {
    auto bytes = unpack_server_frame(frame, max_message_size);
    if (!bytes) return std::move(bytes).error();
    return decode_server_message(*bytes);
}

vorn::Result<Bytes> encode_server_frame(const ServerMessage& message) {
    auto bytes = encode_server_message(message);
    if (!bytes) return bytes;
    Bytes frame;
    frame.reserve(bytes->size() + 1);
    frame.push_back(static_cast<std::uint8_t>(Compression::None));
    frame.insert(frame.end(), bytes->begin(), bytes->end());
    return frame;
}

}  // namespace dbclient
