#pragma once
// Wire encodings of HTTP/3, QPACK without the dynamic table, HTTP capsules and the relay's
// length-prefixed stream frames. Pure functions over bytes: everything the peer sends passes
// through here, so every reader bounds what it accepts and reports instead of trusting.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace webtransport::detail {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// ---- QUIC variable-length integers ----
constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;
void put_varint(Bytes& out, uint64_t value);
// The value and its encoded length, or none when the buffer ends inside the integer.
std::optional<std::pair<uint64_t, size_t>> read_varint(ByteView in);

// ---- HTTP/3 frames, stream types and settings ----
constexpr uint64_t kFrameData = 0x00;
constexpr uint64_t kFrameHeaders = 0x01;
constexpr uint64_t kFrameCancelPush = 0x03;
constexpr uint64_t kFrameSettings = 0x04;
constexpr uint64_t kFramePushPromise = 0x05;
constexpr uint64_t kFrameGoaway = 0x07;
constexpr uint64_t kFrameMaxPushId = 0x0d;

constexpr uint64_t kStreamControl = 0x00;
constexpr uint64_t kStreamPush = 0x01;
constexpr uint64_t kStreamQpackEncoder = 0x02;
constexpr uint64_t kStreamQpackDecoder = 0x03;
constexpr uint64_t kStreamWebTransportUni = 0x54;
// First bytes of a WebTransport bidirectional stream (a frame type of its own).
constexpr uint64_t kWebTransportBidiSignal = 0x41;

constexpr uint64_t kSettingQpackMaxTableCapacity = 0x01;
constexpr uint64_t kSettingMaxFieldSectionSize = 0x06;
constexpr uint64_t kSettingQpackBlockedStreams = 0x07;
constexpr uint64_t kSettingEnableConnectProtocol = 0x08;
constexpr uint64_t kSettingH3Datagram = 0x33;
constexpr uint64_t kSettingH3DatagramDraft04 = 0xffd277;
constexpr uint64_t kSettingEnableWebTransport = 0x2b603742;
constexpr uint64_t kSettingWebTransportMaxSessionsDraft = 0x2b603743;
constexpr uint64_t kSettingWebTransportMaxSessions = 0xc671706a;

// HTTP/3 error codes used when closing.
constexpr uint64_t kH3NoError = 0x100;
constexpr uint64_t kH3GeneralProtocolError = 0x101;
constexpr uint64_t kH3InternalError = 0x102;
constexpr uint64_t kH3StreamCreationError = 0x103;
constexpr uint64_t kH3ClosedCriticalStream = 0x104;
constexpr uint64_t kH3FrameUnexpected = 0x105;
constexpr uint64_t kH3FrameError = 0x106;
constexpr uint64_t kH3ExcessiveLoad = 0x107;
constexpr uint64_t kH3IdError = 0x108;
constexpr uint64_t kH3SettingsError = 0x109;
constexpr uint64_t kH3MissingSettings = 0x10a;
constexpr uint64_t kH3RequestRejected = 0x10b;
constexpr uint64_t kH3MessageError = 0x10e;
constexpr uint64_t kQpackDecompressionFailed = 0x200;
constexpr uint64_t kWebTransportBufferedStreamRejected = 0x3994bd84;
constexpr uint64_t kWebTransportSessionGone = 0x170d7b68;
// WebTransport application error 0 on a stream, in the HTTP/3 code space.
constexpr uint64_t kWebTransportStreamErrorFirst = 0x52e4a40fa8db;

void put_frame(Bytes& out, uint64_t type, ByteView payload);

// One frame at the start of a buffer. `status` is Complete (type, header and payload lengths
// set), Incomplete (more bytes needed) or Malformed (the peer broke the framing).
struct FrameHeader {
    enum Status { Complete, Incomplete, Malformed } status = Incomplete;
    uint64_t type = 0;
    size_t header_length = 0;
    size_t payload_length = 0;
    std::string error;
};
// A frame announcing more than `max_payload` bytes is Malformed: the reader would otherwise
// buffer whatever length the peer claims.
FrameHeader read_frame_header(ByteView in, size_t max_payload);

// Frame types that HTTP/3 reserves from HTTP/2 and forbids on the wire.
bool is_reserved_h2_frame(uint64_t type);

using Settings = std::vector<std::pair<uint64_t, uint64_t>>;
Bytes encode_settings(const Settings& settings);
vorn::Result<Settings> decode_settings(ByteView payload);
std::optional<uint64_t> find_setting(const Settings& settings, uint64_t id);

// ---- QPACK (static table and literals only) ----
struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
// Encodes with static references where the table has them, otherwise literals; no Huffman.
Bytes qpack_encode(const std::vector<Header>& headers);
// Also Huffman-encodes every literal: what other peers send and what the decoder must read.
Bytes qpack_encode_huffman(const std::vector<Header>& headers);
// Rejects dynamic-table references (we announce a table capacity of 0) and field sections
// that decode to more than `max_size` bytes (names plus values).
vorn::Result<std::vector<Header>> qpack_decode(ByteView field_section, size_t max_size);

vorn::Result<std::string> huffman_decode(ByteView in);
Bytes huffman_encode(std::string_view text);

// ---- HTTP capsules (RFC 9297) on the session's CONNECT stream ----
constexpr uint64_t kCapsuleDatagram = 0x00;
constexpr uint64_t kCapsuleCloseWebTransportSession = 0x2843;
constexpr uint64_t kCapsuleDrainWebTransportSession = 0x78ae;
constexpr size_t kMaxCloseReason = 1024;

struct Capsule {
    uint64_t type = 0;
    Bytes value;
};
// Reads every complete capsule from the front of `buffer` and erases it; a capsule longer
// than `max_value` is an error.
vorn::Result<std::vector<Capsule>> take_capsules(Bytes& buffer, size_t max_value);
Bytes encode_close_capsule(uint32_t code, std::string_view reason);
struct SessionClose {
    uint32_t code = 0;
    std::string reason;
};
vorn::Result<SessionClose> decode_close_capsule(ByteView value);

// ---- The relay's stream framing: [u32 little-endian length][payload] ... up to FIN ----
class FrameSplitter {
  public:
    // `max_frame`: the largest payload one frame may announce; `max_pending`: the most bytes
    // held for one stream before it finishes (complete payloads plus a partial frame).
    FrameSplitter(size_t max_frame, size_t max_pending);
    // Appends stream data; false (with `error()` set) once a limit is broken, after which
    // nothing more is taken in.
    bool append(ByteView data);
    // The complete payloads so far, in order; the partial rest is dropped, as at FIN.
    std::vector<Bytes> take_payloads();
    const std::string& error() const { return error_; }
    size_t pending_bytes() const { return pending_; }

  private:
    size_t max_frame_;
    size_t max_pending_;
    size_t pending_ = 0;
    Bytes partial_;
    std::vector<Bytes> payloads_;
    std::string error_;
};
void put_relay_frame(Bytes& out, ByteView payload);

// ---- URLs ----
struct Url {
    std::string host;  // without brackets for IPv6 literals
    uint16_t port = 443;
    std::string authority;  // host[:port] as written
    std::string path;       // at least "/", with the query
};
vorn::Result<Url> parse_https_url(std::string_view url);

}  // namespace webtransport::detail
