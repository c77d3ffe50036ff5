#include "codec.hpp"

#include <array>
#include <cstring>

namespace webtransport::detail {

// ---- varints ----

void put_varint(Bytes& out, uint64_t value) {
    if (value < 0x40) {
        out.push_back(static_cast<uint8_t>(value));
    } else if (value < 0x4000) {
        out.push_back(static_cast<uint8_t>(0x40 | (value >> 8)));
        out.push_back(static_cast<uint8_t>(value));
    } else if (value < 0x40000000) {
        out.push_back(static_cast<uint8_t>(0x80 | (value >> 24)));
        for (int shift = 16; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    } else {
        value &= kMaxVarint;
        out.push_back(static_cast<uint8_t>(0xc0 | (value >> 56)));
        for (int shift = 48; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::optional<std::pair<uint64_t, size_t>> read_varint(ByteView in) {
    if (in.empty()) return std::nullopt;
    size_t length = size_t{1} << (in[0] >> 6);
    if (in.size() < length) return std::nullopt;
    uint64_t value = in[0] & 0x3f;
    for (size_t i = 1; i < length; ++i)
        value = (value << 8) | in[i];
    return std::make_pair(value, length);
}

// ---- frames ----

void put_frame(Bytes& out, uint64_t type, ByteView payload) {
    put_varint(out, type);
    put_varint(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

FrameHeader read_frame_header(ByteView in, size_t max_payload) {
    FrameHeader header;
    auto type = read_varint(in);
    if (!type) return header;
    auto length = read_varint(in.subspan(type->second));
    if (!length) return header;
    header.type = type->first;
    header.header_length = type->second + length->second;
    if (length->first > max_payload) {
        header.status = FrameHeader::Malformed;
        header.error = "frame of type " + std::to_string(type->first) + " announces " +
                       std::to_string(length->first) + " bytes, more than the limit of " +
                       std::to_string(max_payload);
        return header;
    }
    header.payload_length = static_cast<size_t>(length->first);
    if (in.size() - header.header_length < header.payload_length) return header;
    header.status = FrameHeader::Complete;
    return header;
}

bool is_reserved_h2_frame(uint64_t type) {
    return type == 0x02 || type == 0x06 || type == 0x08 || type == 0x09;
}

Bytes encode_settings(const Settings& settings) {
    Bytes payload;
    for (auto& [id, value] : settings) {
        put_varint(payload, id);
        put_varint(payload, value);
    }
    Bytes frame;
    put_frame(frame, kFrameSettings, payload);
    return frame;
}

vorn::Result<Settings> decode_settings(ByteView payload) {
    Settings settings;
    while (!payload.empty()) {
        auto id = read_varint(payload);
        if (!id) return vorn::make_error("SETTINGS frame ends inside an identifier");
        payload = payload.subspan(id->second);
        auto value = read_varint(payload);
        if (!value) return vorn::make_error("SETTINGS frame ends inside a value");
        payload = payload.subspan(value->second);
        // Identifiers HTTP/2 used for its own settings are forbidden in HTTP/3.
        if (id->first >= 0x02 && id->first <= 0x05) {
            return vorn::make_error("SETTINGS carries the HTTP/2 setting " +
                                    std::to_string(id->first));
        }
        for (auto& seen : settings) {
            if (seen.first == id->first) {
                return vorn::make_error("SETTINGS repeats the setting " +
                                        std::to_string(id->first));
            }
        }
        if (settings.size() >= 256) return vorn::make_error("SETTINGS holds too many settings");
        settings.emplace_back(id->first, value->first);
    }
    return settings;
}

std::optional<uint64_t> find_setting(const Settings& settings, uint64_t id) {
    for (auto& [key, value] : settings) {
        if (key == id) return value;
    }
    return std::nullopt;
}

// ---- Huffman ----

namespace {

struct HuffmanCode {
    uint32_t code;
    uint8_t bits;
};
constexpr HuffmanCode kHuffman[256] = {
#include "huffman_table.inc"
};

// A binary tree over the code, built once: node 0 is the root; a child value >= 0x8000 marks
// a leaf holding symbol (value - 0x8000), 0 marks a missing child (only EOS's path ends so).
struct HuffmanTree {
    std::array<std::array<uint16_t, 2>, 512> nodes{};
    uint16_t used = 1;
    HuffmanTree() {
        for (uint16_t symbol = 0; symbol < 256; ++symbol) {
            uint16_t node = 0;
            for (int bit = kHuffman[symbol].bits - 1; bit >= 0; --bit) {
                int branch = (kHuffman[symbol].code >> bit) & 1;
                if (bit == 0) {
                    nodes[node][branch] = static_cast<uint16_t>(0x8000 + symbol);
                } else {
                    if (nodes[node][branch] == 0) nodes[node][branch] = used++;
                    node = nodes[node][branch];
                }
            }
        }
    }
};

const HuffmanTree& huffman_tree() {
    static const HuffmanTree tree;
    return tree;
}

}  // namespace

vorn::Result<std::string> huffman_decode(ByteView in) {
    const auto& tree = huffman_tree();
    std::string out;
    uint16_t node = 0;
    int depth = 0;         // bits consumed since the last symbol
    bool all_ones = true;  // those bits were all 1 (a prefix of EOS, the only valid padding)
    for (uint8_t byte : in) {
        for (int bit = 7; bit >= 0; --bit) {
            int branch = (byte >> bit) & 1;
            uint16_t next = tree.nodes[node][branch];
            all_ones = all_ones && branch == 1;
            ++depth;
            if (next >= 0x8000) {
                out.push_back(static_cast<char>(next - 0x8000));
                node = 0;
                depth = 0;
                all_ones = true;
            } else if (next == 0) {
                return vorn::make_error("Huffman string contains the end-of-string code");
            } else {
                node = next;
            }
        }
    }
    if (depth > 7 || !all_ones) return vorn::make_error("Huffman string has invalid padding");
    return out;
}

Bytes huffman_encode(std::string_view text) {
    Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        acc = (acc << kHuffman[c].bits) | kHuffman[c].code;
        bits += kHuffman[c].bits;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (8 - bits)) | (0xff >> bits)));
    return out;
}

// ---- QPACK ----

namespace {

struct StaticEntry {
    const char* name;
    const char* value;
};
// RFC 9204, Appendix A.
constexpr StaticEntry kStaticTable[] = {
    {":authority", ""},
    {":path", "/"},
    {"age", "0"},
    {"content-disposition", ""},
    {"content-length", "0"},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"referer", ""},
    {"set-cookie", ""},
    {":method", "CONNECT"},
    {":method", "DELETE"},
    {":method", "GET"},
    {":method", "HEAD"},
    {":method", "OPTIONS"},
    {":method", "POST"},
    {":method", "PUT"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "103"},
    {":status", "200"},
    {":status", "304"},
    {":status", "404"},
    {":status", "503"},
    {"accept", "*/*"},
    {"accept", "application/dns-message"},
    {"accept-encoding", "gzip, deflate, br"},
    {"accept-ranges", "bytes"},
    {"access-control-allow-headers", "cache-control"},
    {"access-control-allow-headers", "content-type"},
    {"access-control-allow-origin", "*"},
    {"cache-control", "max-age=0"},
    {"cache-control", "max-age=2592000"},
    {"cache-control", "max-age=604800"},
    {"cache-control", "no-cache"},
    {"cache-control", "no-store"},
    {"cache-control", "public, max-age=31536000"},
    {"content-encoding", "br"},
    {"content-encoding", "gzip"},
    {"content-type", "application/dns-message"},
    {"content-type", "application/javascript"},
    {"content-type", "application/json"},
    {"content-type", "application/x-www-form-urlencoded"},
    {"content-type", "image/gif"},
    {"content-type", "image/jpeg"},
    {"content-type", "image/png"},
    {"content-type", "text/css"},
    {"content-type", "text/html; charset=utf-8"},
    {"content-type", "text/plain"},
    {"content-type", "text/plain;charset=utf-8"},
    {"range", "bytes=0-"},
    {"strict-transport-security", "max-age=31536000"},
    {"strict-transport-security", "max-age=31536000; includesubdomains"},
    {"strict-transport-security", "max-age=31536000; includesubdomains; preload"},
    {"vary", "accept-encoding"},
    {"vary", "origin"},
    {"x-content-type-options", "nosniff"},
    {"x-xss-protection", "1; mode=block"},
    {":status", "100"},
    {":status", "204"},
    {":status", "206"},
    {":status", "302"},
    {":status", "400"},
    {":status", "403"},
    {":status", "421"},
    {":status", "425"},
    {":status", "500"},
    {"accept-language", ""},
    {"access-control-allow-credentials", "FALSE"},
    {"access-control-allow-credentials", "TRUE"},
    {"access-control-allow-headers", "*"},
    {"access-control-allow-methods", "get"},
    {"access-control-allow-methods", "get, post, options"},
    {"access-control-allow-methods", "options"},
    {"access-control-expose-headers", "content-length"},
    {"access-control-request-headers", "content-type"},
    {"access-control-request-method", "get"},
    {"access-control-request-method", "post"},
    {"alt-svc", "clear"},
    {"authorization", ""},
    {"content-security-policy", "script-src 'none'; object-src 'none'; base-uri 'none'"},
    {"early-data", "1"},
    {"expect-ct", ""},
    {"forwarded", ""},
    {"if-range", ""},
    {"origin", ""},
    {"purpose", "prefetch"},
    {"server", ""},
    {"timing-allow-origin", "*"},
    {"upgrade-insecure-requests", "1"},
    {"user-agent", ""},
    {"x-forwarded-for", ""},
    {"x-frame-options", "deny"},
    {"x-frame-options", "sameorigin"},
};
constexpr size_t kStaticCount = sizeof(kStaticTable) / sizeof(kStaticTable[0]);

// A prefixed integer (RFC 7541, 5.1) whose first byte keeps its top bits for flags.
void put_prefixed(Bytes& out, uint8_t flags, int prefix_bits, uint64_t value) {
    uint64_t max_prefix = (uint64_t{1} << prefix_bits) - 1;
    if (value < max_prefix) {
        out.push_back(static_cast<uint8_t>(flags | value));
        return;
    }
    out.push_back(static_cast<uint8_t>(flags | max_prefix));
    value -= max_prefix;
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Reads a prefixed integer at `pos`, advancing it. Values are capped well below overflow.
std::optional<uint64_t> read_prefixed(ByteView in, size_t& pos, int prefix_bits) {
    if (pos >= in.size()) return std::nullopt;
    uint64_t max_prefix = (uint64_t{1} << prefix_bits) - 1;
    uint64_t value = in[pos++] & max_prefix;
    if (value < max_prefix) return value;
    for (int shift = 0; shift <= 56; shift += 7) {
        if (pos >= in.size()) return std::nullopt;
        uint8_t byte = in[pos++];
        value += static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

void put_string(Bytes& out, uint8_t flags, int prefix_bits, std::string_view text, bool huffman) {
    if (huffman) {
        Bytes coded = huffman_encode(text);
        put_prefixed(out, static_cast<uint8_t>(flags | (1u << prefix_bits)), prefix_bits,
                     coded.size());
        out.insert(out.end(), coded.begin(), coded.end());
    } else {
        put_prefixed(out, flags, prefix_bits, text.size());
        out.insert(out.end(), text.begin(), text.end());
    }
}

// A string literal whose Huffman flag sits just above its `prefix_bits`-bit length.
vorn::Result<std::string> read_string(ByteView in, size_t& pos, int prefix_bits) {
    if (pos >= in.size()) return vorn::make_error("field section ends before a string");
    bool huffman = (in[pos] >> prefix_bits) & 1;
    auto length = read_prefixed(in, pos, prefix_bits);
    if (!length || *length > in.size() - pos) {
        return vorn::make_error("field section ends inside a string");
    }
    ByteView raw = in.subspan(pos, static_cast<size_t>(*length));
    pos += raw.size();
    if (huffman) return huffman_decode(raw);
    return std::string(raw.begin(), raw.end());
}

Bytes encode_fields(const std::vector<Header>& headers, bool huffman) {
    // Required Insert Count 0 and Delta Base 0: nothing refers to a dynamic table.
    Bytes out{0x00, 0x00};
    for (auto& header : headers) {
        std::optional<size_t> full, name_only;
        for (size_t i = 0; i < kStaticCount; ++i) {
            if (header.name != kStaticTable[i].name) continue;
            if (header.value == kStaticTable[i].value) {
                full = i;
                break;
            }
            if (!name_only) name_only = i;
        }
        if (full) {
            put_prefixed(out, 0xc0, 6, *full);  // indexed field line, static
        } else if (name_only) {
            put_prefixed(out, 0x50, 4, *name_only);  // literal with static name reference
            put_string(out, 0x00, 7, header.value, huffman);
        } else {
            put_string(out, 0x20, 3, header.name, huffman);  // literal with literal name
            put_string(out, 0x00, 7, header.value, huffman);
        }
    }
    return out;
}

}  // namespace

Bytes qpack_encode(const std::vector<Header>& headers) {
    return encode_fields(headers, false);
}

Bytes qpack_encode_huffman(const std::vector<Header>& headers) {
    return encode_fields(headers, true);
}

vorn::Result<std::vector<Header>> qpack_decode(ByteView in, size_t max_size) {
    size_t pos = 0;
    auto insert_count = read_prefixed(in, pos, 8);
    if (!insert_count) return vorn::make_error("field section ends in its prefix");
    if (*insert_count != 0) {
        return vorn::make_error("field section refers to the dynamic table, which is disabled");
    }
    auto delta_base = read_prefixed(in, pos, 7);
    if (!delta_base) return vorn::make_error("field section ends in its prefix");

    std::vector<Header> headers;
    size_t total = 0;
    while (pos < in.size()) {
        uint8_t first = in[pos];
        Header header;
        if (first & 0x80) {
            bool is_static = first & 0x40;
            auto index = read_prefixed(in, pos, 6);
            if (!index) return vorn::make_error("field section ends inside an index");
            if (!is_static) return vorn::make_error("field line refers to the dynamic table");
            if (*index >= kStaticCount) {
                return vorn::make_error("static table index " + std::to_string(*index) +
                                        " out of range");
            }
            header = {kStaticTable[*index].name, kStaticTable[*index].value};
        } else if (first & 0x40) {
            bool is_static = first & 0x10;
            auto index = read_prefixed(in, pos, 4);
            if (!index) return vorn::make_error("field section ends inside an index");
            if (!is_static) return vorn::make_error("field line refers to the dynamic table");
            if (*index >= kStaticCount) {
                return vorn::make_error("static table index " + std::to_string(*index) +
                                        " out of range");
            }
            auto value = read_string(in, pos, 7);
            if (!value) return vorn::make_error(value.error());
            header = {kStaticTable[*index].name, std::move(*value)};
        } else if (first & 0x20) {
            auto name = read_string(in, pos, 3);
            if (!name) return vorn::make_error(name.error());
            auto value = read_string(in, pos, 7);
            if (!value) return vorn::make_error(value.error());
            header = {std::move(*name), std::move(*value)};
        } else {
            return vorn::make_error("field line refers to the dynamic table (post-base)");
        }
        total += header.name.size() + header.value.size();
        if (total > max_size) {
            return vorn::make_error("field section larger than " + std::to_string(max_size) +
                                    " bytes");
        }
        headers.push_back(std::move(header));
    }
    return headers;
}

// ---- capsules ----

vorn::Result<std::vector<Capsule>> take_capsules(Bytes& buffer, size_t max_value) {
    std::vector<Capsule> capsules;
    size_t pos = 0;
    while (pos < buffer.size()) {
        ByteView rest(buffer.data() + pos, buffer.size() - pos);
        FrameHeader header = read_frame_header(rest, max_value);
        if (header.status == FrameHeader::Malformed) {
            return vorn::make_error("capsule too large: " + header.error);
        }
        if (header.status == FrameHeader::Incomplete) break;
        auto value = rest.subspan(header.header_length, header.payload_length);
        capsules.push_back({header.type, Bytes(value.begin(), value.end())});
        pos += header.header_length + header.payload_length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return capsules;
}

Bytes encode_close_capsule(uint32_t code, std::string_view reason) {
    Bytes value{static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    value.insert(value.end(), reason.begin(), reason.end());
    Bytes out;
    put_frame(out, kCapsuleCloseWebTransportSession, value);
    return out;
}

vorn::Result<SessionClose> decode_close_capsule(ByteView value) {
    if (value.size() < 4) return vorn::make_error("session close capsule shorter than 4 bytes");
    if (value.size() - 4 > kMaxCloseReason) {
        return vorn::make_error("session close reason longer than 1024 bytes");
    }
    SessionClose close;
    close.code = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                 (uint32_t{value[2]} << 8) | value[3];
    close.reason.assign(value.begin() + 4, value.end());
    return close;
}

// ---- relay stream frames ----

FrameSplitter::FrameSplitter(size_t max_frame, size_t max_pending)
    : max_frame_(max_frame), max_pending_(max_pending) {}

bool FrameSplitter::append(ByteView data) {
    if (!error_.empty()) return false;
    if (data.size() > max_pending_ - pending_) {
        error_ = "stream holds more than " + std::to_string(max_pending_) + " bytes before its end";
        return false;
    }
    pending_ += data.size();
    partial_.insert(partial_.end(), data.begin(), data.end());
    size_t pos = 0;
    while (partial_.size() - pos >= 4) {
        uint32_t length = uint32_t{partial_[pos]} | (uint32_t{partial_[pos + 1]} << 8) |
                          (uint32_t{partial_[pos + 2]} << 16) | (uint32_t{partial_[pos + 3]} << 24);
        if (length > max_frame_) {
            error_ = "stream frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(max_frame_);
            break;
        }
        if (partial_.size() - pos - 4 < length) break;
        auto begin = partial_.begin() + static_cast<std::ptrdiff_t>(pos + 4);
        payloads_.emplace_back(begin, begin + length);
        pos += 4 + length;
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(pos));
    return error_.empty();
}

std::vector<Bytes> FrameSplitter::take_payloads() {
    std::vector<Bytes> out = std::move(payloads_);
    payloads_.clear();
    partial_.clear();
    pending_ = 0;
    return out;
}

void put_relay_frame(Bytes& out, ByteView payload) {
    uint32_t length = static_cast<uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
}

// ---- URLs ----

vorn::Result<Url> parse_https_url(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (text.substr(0, kScheme.size()) != kScheme) {
        return vorn::make_error("URL must start with https://");
    }
    std::string_view rest = text.substr(kScheme.size());
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
    if (authority.find('@') != std::string_view::npos) {
        return vorn::make_error("URL must not carry user information");
    }
    Url url;
    url.authority = std::string(authority);
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return vorn::make_error("URL has an unclosed '['");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return vorn::make_error("URL has junk after ']'");
            port = after.substr(1);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return vorn::make_error("URL has no host");
    url.host = std::string(host);
    if (!port.empty()) {
        uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return vorn::make_error("URL has an invalid port");
            value = value * 10 + static_cast<uint32_t>(c - '0');
            if (value > 65535) return vorn::make_error("URL has an invalid port");
        }
        if (value == 0) return vorn::make_error("URL has an invalid port");
        url.port = static_cast<uint16_t>(value);
    }
    url.path = path.empty() ? "/" : std::string(path);
    if (url.path.front() == '?') url.path.insert(url.path.begin(), '/');
    return url;
}

}  // namespace webtransport::detail
