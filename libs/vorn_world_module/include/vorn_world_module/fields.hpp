#pragma once
// Readers of single BSATN values as the module's rows and procedure replies carry them. Each
// checks what is left before it consumes anything and names what it could not read in the
// service client's own words, so a failure reads the same whichever value tripped it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "result/result.hpp"

namespace vorn::world_module {

using dbclient::Bytes;
using dbclient::ByteView;
using Identity = dbclient::U256;

// Signed microseconds since 1970-01-01 00:00:00 UTC.
struct Timestamp {
    std::int64_t micros = 0;
    bool operator==(const Timestamp&) const = default;
};

// A decoding failure: its own text and, for a failure that wraps another, what caused it.
struct ParseError {
    std::string text;
    std::shared_ptr<const ParseError> cause;

    // The text followed by each cause's, outermost first.
    std::string full_text() const;
    // The innermost cause (this error when it has none).
    const ParseError& root() const;
};

template <class T>
using Decoded = vorn::Result<T, ParseError>;

// "Failed to parse <type> from <container>." and the bindings hint, wrapping `cause`.
ParseError parse_failure(std::string type_label, std::string container_label,
                         std::optional<ParseError> cause);
// "Unknown table <name> in <container>" and the bindings hint.
ParseError unknown_table(const std::string& table, const std::string& container_label);

class FieldCursor {
  public:
    explicit FieldCursor(ByteView data) : data_(data) {}
    std::size_t remaining() const { return data_.size() - offset_; }
    std::size_t offset() const { return offset_; }
    // The next `n` bytes, or the short-read failure naming `type`.
    Decoded<ByteView> take(std::size_t n, const char* type);

  private:
    ByteView data_;
    std::size_t offset_ = 0;
};

Decoded<std::uint64_t> decode_u64_field(FieldCursor& c);
Decoded<std::uint32_t> decode_u32_field(FieldCursor& c);
Decoded<std::uint8_t> decode_u8_field(FieldCursor& c);
Decoded<bool> decode_bool_field(FieldCursor& c);
Decoded<std::string> decode_string_field(FieldCursor& c);
Decoded<Bytes> decode_bytes_field(FieldCursor& c);
Decoded<Identity> decode_identity_field(FieldCursor& c);
Decoded<Timestamp> decode_timestamp_field(FieldCursor& c);
Decoded<std::vector<std::uint64_t>> decode_u64_list_field(FieldCursor& c);
// The tag of an option: true for some (0), false for none (1).
Decoded<bool> decode_option_tag(FieldCursor& c);
Decoded<std::optional<std::string>> decode_optional_string_field(FieldCursor& c);
Decoded<std::optional<std::uint64_t>> decode_optional_u64_field(FieldCursor& c);
Decoded<std::optional<Identity>> decode_optional_identity_field(FieldCursor& c);
Decoded<std::optional<Timestamp>> decode_optional_timestamp_field(FieldCursor& c);

// UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(ByteView bytes);

// 64 lower-case hexadecimal digits, most significant byte first.
std::string identity_hex(const Identity& identity);
// "Identity(<64 hex digits>)".
std::string identity_text(const Identity& identity);

}  // namespace vorn::world_module
