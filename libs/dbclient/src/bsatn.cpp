#include "dbclient/bsatn.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace dbclient {

namespace {

template <class T>
void write_le(Writer& w, T v) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        w.bytes.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
}

template <class T>
T read_le(Reader& r, std::string_view what) {
    using U = std::make_unsigned_t<T>;
    ByteView b = r.take(sizeof(T), what);
    if (b.empty()) return T{};
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<U>(U{b[i]} << (8 * i));
    return static_cast<T>(u);
}

template <std::size_t N, bool S>
WideInt<N, S> read_wide(Reader& r, std::string_view what) {
    WideInt<N, S> v;
    ByteView b = r.take(N, what);
    if (!b.empty()) std::memcpy(v.le.data(), b.data(), N);
    return v;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(ByteView s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string to_string(const DecodeError& error) {
    return error.message + " (at byte " + std::to_string(error.offset) + ")";
}

void write_u8(Writer& w, std::uint8_t v) {
    w.bytes.push_back(v);
}
void write_u16(Writer& w, std::uint16_t v) {
    write_le(w, v);
}
void write_u32(Writer& w, std::uint32_t v) {
    write_le(w, v);
}
void write_u64(Writer& w, std::uint64_t v) {
    write_le(w, v);
}
void write_i8(Writer& w, std::int8_t v) {
    write_le(w, v);
}
void write_i16(Writer& w, std::int16_t v) {
    write_le(w, v);
}
void write_i32(Writer& w, std::int32_t v) {
    write_le(w, v);
}
void write_i64(Writer& w, std::int64_t v) {
    write_le(w, v);
}
void write_u128(Writer& w, const U128& v) {
    w.bytes.insert(w.bytes.end(), v.le.begin(), v.le.end());
}
void write_i128(Writer& w, const I128& v) {
    w.bytes.insert(w.bytes.end(), v.le.begin(), v.le.end());
}
void write_u256(Writer& w, const U256& v) {
    w.bytes.insert(w.bytes.end(), v.le.begin(), v.le.end());
}
void write_i256(Writer& w, const I256& v) {
    w.bytes.insert(w.bytes.end(), v.le.begin(), v.le.end());
}
void write_f32(Writer& w, float v) {
    write_le(w, std::bit_cast<std::uint32_t>(v));
}
void write_f64(Writer& w, double v) {
    write_le(w, std::bit_cast<std::uint64_t>(v));
}
void write_bool(Writer& w, bool v) {
    w.bytes.push_back(v ? 1 : 0);
}

void write_count(Writer& w, std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        w.length_overflow = true;
        count = 0;
    }
    write_le(w, static_cast<std::uint32_t>(count));
}

void write_bytes(Writer& w, ByteView v) {
    write_count(w, v.size());
    w.bytes.insert(w.bytes.end(), v.begin(), v.end());
}

void write_string(Writer& w, std::string_view v) {
    write_bytes(w, ByteView(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
}

void write_tag(Writer& w, std::uint8_t tag) {
    w.bytes.push_back(tag);
}
void write_option_tag(Writer& w, bool some) {
    write_tag(w, some ? 0 : 1);
}
void write_result_tag(Writer& w, bool ok) {
    write_tag(w, ok ? 0 : 1);
}

ByteView Reader::take(std::size_t n, std::string_view what) {
    if (!ok()) return {};
    if (n > remaining()) {
        fail(std::string(what) + " needs " + std::to_string(n) + " bytes but the frame has " +
             std::to_string(remaining()) + " left");
        return {};
    }
    ByteView out = data_.subspan(offset_, n);
    offset_ += n;
    return out;
}

void Reader::fail(std::string message) {
    if (error_) return;
    error_ = DecodeError{std::move(message), offset_};
}

std::uint8_t read_u8(Reader& r) {
    return read_le<std::uint8_t>(r, "u8");
}
std::uint16_t read_u16(Reader& r) {
    return read_le<std::uint16_t>(r, "u16");
}
std::uint32_t read_u32(Reader& r) {
    return read_le<std::uint32_t>(r, "u32");
}
std::uint64_t read_u64(Reader& r) {
    return read_le<std::uint64_t>(r, "u64");
}
std::int8_t read_i8(Reader& r) {
    return read_le<std::int8_t>(r, "i8");
}
std::int16_t read_i16(Reader& r) {
    return read_le<std::int16_t>(r, "i16");
}
std::int32_t read_i32(Reader& r) {
    return read_le<std::int32_t>(r, "i32");
}
std::int64_t read_i64(Reader& r) {
    return read_le<std::int64_t>(r, "i64");
}
U128 read_u128(Reader& r) {
    return read_wide<16, false>(r, "u128");
}
I128 read_i128(Reader& r) {
    return read_wide<16, true>(r, "i128");
}
U256 read_u256(Reader& r) {
    return read_wide<32, false>(r, "u256");
}
I256 read_i256(Reader& r) {
    return read_wide<32, true>(r, "i256");
}
float read_f32(Reader& r) {
    return std::bit_cast<float>(read_le<std::uint32_t>(r, "f32"));
}
double read_f64(Reader& r) {
    return std::bit_cast<double>(read_le<std::uint64_t>(r, "f64"));
}

bool read_bool(Reader& r) {
    std::uint8_t b = read_le<std::uint8_t>(r, "bool");
    if (b > 1) {
        r.fail("bool holds " + std::to_string(b) + ", not 0 or 1");
        return false;
    }
    return b == 1;
}

Bytes read_bytes(Reader& r) {
    std::uint32_t n = read_u32(r);
    ByteView b = r.take(n, "byte string");
    return Bytes(b.begin(), b.end());
}

std::string read_string(Reader& r) {
    std::uint32_t n = read_u32(r);
    ByteView b = r.take(n, "string");
    if (!valid_utf8(b)) {
        r.fail("string is not valid UTF-8");
        return {};
    }
    return std::string(b.begin(), b.end());
}

std::size_t read_count(Reader& r, std::size_t min_element_size) {
    std::uint32_t n = read_u32(r);
    if (!r.ok()) return 0;
    if (min_element_size > 0 && n > r.remaining() / min_element_size) {
        r.fail("array of " + std::to_string(n) + " elements cannot fit in the " +
               std::to_string(r.remaining()) + " bytes left");
        return 0;
    }
    return n;
}

std::uint8_t read_tag(Reader& r, std::uint8_t variant_count, std::string_view what) {
    std::uint8_t tag = read_le<std::uint8_t>(r, what);
    if (r.ok() && tag >= variant_count) {
        r.fail("unknown " + std::string(what) + " tag " + std::to_string(tag));
        return 0;
    }
    return tag;
}

bool read_option_tag(Reader& r) {
    return read_tag(r, 2, "option") == 0;
}
bool read_result_tag(Reader& r) {
    return read_tag(r, 2, "result") == 0;
}

void read_end(Reader& r, std::string_view what) {
    if (r.ok() && r.remaining() != 0) {
        r.fail(std::to_string(r.remaining()) + " bytes left over after " + std::string(what));
    }
}

}  // namespace dbclient
