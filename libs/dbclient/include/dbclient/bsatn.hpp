#pragma once
// BSATN: the binary encoding of the database service for messages, rows, arguments and
// returns. Fields are concatenated in declaration order with no padding; integers are
// little-endian; strings and byte strings are a u32 byte count then the bytes; arrays are a
// u32 element count then the elements; sums (options, results, enumerations) are a u8 tag
// then the variant's payload. Options use tag 0 for some and 1 for none; results tag 0 for
// ok and 1 for err.
//
// Writing appends to a Writer. Reading goes through a Reader over one frame: it never reads
// past the frame's end, and the first failure is kept in the reader (every later read then
// yields zero values and consumes nothing), so a decoder reads a whole record and asks once
// at the end whether it held together.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbclient {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Integers wider than 64 bits as their little-endian bytes (two's complement for the signed
// ones): the protocol only carries them (identities, connection ids), it never does arithmetic.
template <std::size_t N, bool Signed>
struct WideInt {
    std::array<std::uint8_t, N> le{};
    bool operator==(const WideInt&) const = default;
};
using U128 = WideInt<16, false>;
using I128 = WideInt<16, true>;
using U256 = WideInt<32, false>;
using I256 = WideInt<32, true>;

// Where and why a decode stopped; `offset` counts bytes from the start of the decoded input.
struct DecodeError {
    std::string message;
    std::size_t offset = 0;
    bool operator==(const DecodeError&) const = default;
};
std::string to_string(const DecodeError& error);

// ---- Writing ----

struct Writer {
    Bytes bytes;
    // Set when a length or count did not fit the u32 it travels in; the output is then
    // unusable and the encoder reports it instead of handing it out.
    bool length_overflow = false;
};

void write_u8(Writer& w, std::uint8_t v);
void write_u16(Writer& w, std::uint16_t v);
void write_u32(Writer& w, std::uint32_t v);
void write_u64(Writer& w, std::uint64_t v);
void write_i8(Writer& w, std::int8_t v);
void write_i16(Writer& w, std::int16_t v);
void write_i32(Writer& w, std::int32_t v);
void write_i64(Writer& w, std::int64_t v);
void write_u128(Writer& w, const U128& v);
void write_i128(Writer& w, const I128& v);
void write_u256(Writer& w, const U256& v);
void write_i256(Writer& w, const I256& v);
void write_f32(Writer& w, float v);
void write_f64(Writer& w, double v);
void write_bool(Writer& w, bool v);
void write_string(Writer& w, std::string_view v);
void write_bytes(Writer& w, ByteView v);
// The u32 element count that opens an array.
void write_count(Writer& w, std::size_t count);
// The tag of a sum; for options, `write_option_tag(w, true)` opens a some.
void write_tag(Writer& w, std::uint8_t tag);
void write_option_tag(Writer& w, bool some);
void write_result_tag(Writer& w, bool ok);

// ---- Reading ----

class Reader {
  public:
    explicit Reader(ByteView data) : data_(data) {}

    bool ok() const { return !error_.has_value(); }
    const std::optional<DecodeError>& error() const { return error_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }

    // The next `n` bytes, or an empty view and a recorded failure when the frame is shorter.
    ByteView take(std::size_t n, std::string_view what);
    // Records a failure at the current offset unless one is recorded already.
    void fail(std::string message);

  private:
    ByteView data_;
    std::size_t offset_ = 0;
    std::optional<DecodeError> error_;
};

std::uint8_t read_u8(Reader& r);
std::uint16_t read_u16(Reader& r);
std::uint32_t read_u32(Reader& r);
std::uint64_t read_u64(Reader& r);
std::int8_t read_i8(Reader& r);
std::int16_t read_i16(Reader& r);
std::int32_t read_i32(Reader& r);
std::int64_t read_i64(Reader& r);
U128 read_u128(Reader& r);
I128 read_i128(Reader& r);
U256 read_u256(Reader& r);
I256 read_i256(Reader& r);
float read_f32(Reader& r);
double read_f64(Reader& r);
// Only 0 and 1 are booleans; any other byte is a failure.
bool read_bool(Reader& r);
// Strings must be valid UTF-8.
std::string read_string(Reader& r);
Bytes read_bytes(Reader& r);
// An array's element count, refused when the rest of the frame cannot hold that many
// elements of at least `min_element_size` bytes: a forged count never drives an allocation.
std::size_t read_count(Reader& r, std::size_t min_element_size);
// A sum tag below `variant_count`; `what` names the sum in the failure.
std::uint8_t read_tag(Reader& r, std::uint8_t variant_count, std::string_view what);
// True for some (tag 0), false for none (tag 1).
bool read_option_tag(Reader& r);
// True for ok (tag 0), false for err (tag 1).
bool read_result_tag(Reader& r);
// Fails when bytes are left over after a whole record.
void read_end(Reader& r, std::string_view what);

}  // namespace dbclient
