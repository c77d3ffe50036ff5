#include "vorn_world_module/fields.hpp"

#include <cstring>
#include <new>

namespace vorn::world_module {

namespace {

constexpr const char* kHint =
    "\n\nThis is often caused by outdated bindings; try re-running `spacetime generate`.";

ParseError failure(std::string text) {
    return ParseError{std::move(text), nullptr};
}

}  // namespace

bool is_valid_utf8(ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

namespace {

template <class T>
Decoded<T> read_le(FieldCursor& c, const char* type) {
    auto bytes = c.take(sizeof(T), type);
    if (!bytes) return bytes.error();
    T value{};
    std::memcpy(&value, bytes->data(), sizeof(T));  // the engine runs little-endian only
    return value;
}

template <class T, class Read>
Decoded<std::optional<T>> read_optional(FieldCursor& c, Read read) {
    auto some = decode_option_tag(c);
    if (!some) return some.error();
    if (!*some) return std::optional<T>{};
    auto value = read(c);
    if (!value) return value.error();
    return std::optional<T>{std::move(*value)};
}

}  // namespace

std::string ParseError::full_text() const {
    std::string out = text;
    for (const ParseError* e = cause.get(); e; e = e->cause.get())
        out += "\n\nCaused by:\n    " + e->text;
    return out;
}

const ParseError& ParseError::root() const {
    const ParseError* e = this;
    while (e->cause)
        e = e->cause.get();
    return *e;
}

ParseError parse_failure(std::string type_label, std::string container_label,
                         std::optional<ParseError> cause) {
    ParseError e{"Failed to parse " + type_label + " from " + container_label + "." + kHint,
                 nullptr};
    if (cause) e.cause = std::make_shared<const ParseError>(std::move(*cause));
    return e;
}

ParseError unknown_table(const std::string& table, const std::string& container_label) {
    return failure("Unknown table " + table + " in " + container_label + kHint);
}

Decoded<ByteView> FieldCursor::take(std::size_t n, const char* type) {
    if (remaining() < n) {
        return failure(std::string("data too short for ") + type + ": Expected " +
                       std::to_string(n) + ", given " + std::to_string(remaining()));
    }
    ByteView out = data_.subspan(offset_, n);
    offset_ += n;
    return out;
}

Decoded<std::uint64_t> decode_u64_field(FieldCursor& c) {
    return read_le<std::uint64_t>(c, "u64");
}
Decoded<std::uint32_t> decode_u32_field(FieldCursor& c) {
    return read_le<std::uint32_t>(c, "u32");
}
Decoded<std::uint8_t> decode_u8_field(FieldCursor& c) {
    return read_le<std::uint8_t>(c, "u8");
}

Decoded<bool> decode_bool_field(FieldCursor& c) {
    auto b = decode_u8_field(c);
    if (!b) return b.error();
    if (*b > 1)
        return failure("byte " + std::to_string(*b) + " not valid as `bool` (must be 0 or 1)");
    return *b == 1;
}

Decoded<Bytes> decode_bytes_field(FieldCursor& c) {
    auto count = decode_u32_field(c);
    if (!count) return count.error();
    auto bytes = c.take(*count, "[u8]");
    if (!bytes) return bytes.error();
    return Bytes(bytes->begin(), bytes->end());
}

Decoded<std::string> decode_string_field(FieldCursor& c) {
    auto count = decode_u32_field(c);
    if (!count) return count.error();
    auto bytes = c.take(*count, "[u8]");
    if (!bytes) return bytes.error();
    if (!is_valid_utf8(*bytes)) return failure("invalid utf8");
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

Decoded<Identity> decode_identity_field(FieldCursor& c) {
    auto bytes = c.take(32, "u256");
    if (!bytes) return bytes.error();
    Identity id;
    std::memcpy(id.le.data(), bytes->data(), 32);
    return id;
}

Decoded<Timestamp> decode_timestamp_field(FieldCursor& c) {
    auto micros = read_le<std::int64_t>(c, "i64");
    if (!micros) return micros.error();
    return Timestamp{*micros};
}

Decoded<std::vector<std::uint64_t>> decode_u64_list_field(FieldCursor& c) {
    auto count = decode_u32_field(c);
    if (!count) return count.error();
    std::vector<std::uint64_t> out;
    // A count the row cannot hold sets nothing aside: reading then stops at the first missing
    // element with its short read.
    if (*count <= c.remaining() / 8) {
        try {
            out.reserve(*count);
        } catch (const std::bad_alloc&) {
            return failure("allocation of " + std::to_string(*count) + " elements failed");
        }
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto v = decode_u64_field(c);
        if (!v) return v.error();
        out.push_back(*v);
    }
    return out;
}

Decoded<bool> decode_option_tag(FieldCursor& c) {
    auto tag = decode_u8_field(c);
    if (!tag) return tag.error();
    if (*tag > 1) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        if (*tag >= 16) hex += kHex[*tag >> 4];
        hex += kHex[*tag & 15];
        return failure("unknown tag 0x" + hex + " for sum type option");
    }
    return *tag == 0;
}

Decoded<std::optional<std::string>> decode_optional_string_field(FieldCursor& c) {
    return read_optional<std::string>(c, decode_string_field);
}
Decoded<std::optional<std::uint64_t>> decode_optional_u64_field(FieldCursor& c) {
    return read_optional<std::uint64_t>(c, decode_u64_field);
}
Decoded<std::optional<Identity>> decode_optional_identity_field(FieldCursor& c) {
    return read_optional<Identity>(c, decode_identity_field);
}
Decoded<std::optional<Timestamp>> decode_optional_timestamp_field(FieldCursor& c) {
    return read_optional<Timestamp>(c, decode_timestamp_field);
}

std::string identity_hex(const Identity& identity) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::size_t i = identity.le.size(); i-- > 0;) {
        out += kHex[identity.le[i] >> 4];
        out += kHex[identity.le[i] & 15];
    }
    return out;
}

std::string identity_text(const Identity& identity) {
    return "Identity(" + identity_hex(identity) + ")";
}

}  // namespace vorn::world_module
