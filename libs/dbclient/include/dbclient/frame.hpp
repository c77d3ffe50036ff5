#pragma once
// Server frames: one compression tag byte, then the ServerMessage, possibly compressed.
// Client frames are the bare ClientMessage and need nothing here.

#include <cstddef>
#include <cstdint>

#include "dbclient/bsatn.hpp"
#include "dbclient/messages.hpp"
#include "result/result.hpp"

namespace dbclient {

enum class Compression : std::uint8_t { None = 0, Brotli = 1, Gzip = 2 };

// A frame whose message would unpack to more than this is refused. Large subscriptions
// arrive in one message, so the bound is generous; it exists so that a small compressed
// frame cannot claim unbounded memory.
inline constexpr std::size_t default_max_message_size = std::size_t{256} * 1024 * 1024;

// The message bytes of a server frame, decompressed; refused when the tag is unknown, the
// compressed stream is corrupt, truncated or followed by extra bytes, or the message would
// exceed `max_message_size`.
vorn::Result<Bytes, DecodeError> unpack_server_frame(
    ByteView frame, std::size_t max_message_size = default_max_message_size);

// unpack_server_frame then decode_server_message; a decode error's offset counts within the
// unpacked message, after the tag.
vorn::Result<ServerMessage, DecodeError> decode_server_frame(
    ByteView frame, std::size_t max_message_size = default_max_message_size);

// A server frame carrying `message` uncompressed (what the stand-in service sends).
vorn::Result<Bytes> encode_server_frame(const ServerMessage& message);

}  // namespace dbclient
