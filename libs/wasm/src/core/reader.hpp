/*
 * Walks a window of a byte span with one moving position and one error text. The integer,
 * fixed-width, slice and name reads advance that position, and on bad input they go through
 * `fail`, which keeps the first error and jumps to the end of the window. A caller can therefore
 * chain several reads and test `failed()` once, but must do so before using the values, since zero
 * or an empty result can also be real data. The bytes are borrowed, so their buffer must outlive
 * the reader and the spans it hands out.
 */
#pragma once
// Reading the binary format: bytes, LEB128 integers and names, each failure a text naming
// what was being read and the offset.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "result/result.hpp"

namespace wasm {

class Reader {
  public:
    // An `end` past the buffer is clamped, so the default means the whole span. With a narrower
    // window `pos` still counts from the start of `bytes`, which keeps error offsets relative to
    // the full input.
    Reader(std::span<const uint8_t> bytes, size_t pos = 0, size_t end = SIZE_MAX)
        : bytes_(bytes), pos_(pos), end_(end < bytes.size() ? end : bytes.size()) {}

    size_t pos() const { return pos_; }
    size_t end() const { return end_; }
    bool at_end() const { return pos_ >= end_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::span<const uint8_t> bytes() const { return bytes_; }

    // Records the first failure only; every later read returns zero.
    void fail(const std::string& what) {
        // The text is built before `pos_` moves, so it names the place of the failure. It is never
        // empty, which is what `failed()` relies on.
        if (error_.empty()) error_ = what + " at offset " + std::to_string(pos_);
        pos_ = end_;
    }

    uint8_t u8() {
        if (pos_ >= end_) {
            fail("unexpected end");
            return 0;
        }
        return bytes_[pos_++];
    }

    uint32_t u32() { return static_cast<uint32_t>(leb_unsigned(32)); }
    uint64_t u64() { return leb_unsigned(64); }
    int32_t s32() { return static_cast<int32_t>(leb_signed(32)); }
    int64_t s64() { return leb_signed(64); }
    // The signed 33-bit form of block types.
    int64_t s33() { return leb_signed(33); }

    uint32_t fixed32() {
        uint32_t v = 0;
        // The subtraction is unsigned and would wrap to a huge number if `pos_` were past `end_`;
        // the second test covers that case.
        if (end_ - pos_ < 4 || pos_ > end_) {
            fail("unexpected end");
            return 0;
        }
        std::memcpy(&v, bytes_.data() + pos_, 4);
        pos_ += 4;
        return v;
    }
    uint64_t fixed64() {
        uint64_t v = 0;
        if (end_ - pos_ < 8 || pos_ > end_) {
            fail("unexpected end");
            return 0;
        }
        std::memcpy(&v, bytes_.data() + pos_, 8);
        pos_ += 8;
        return v;
    }

    std::span<const uint8_t> take(size_t n) {
        // Comparing with the bytes left, rather than computing `pos_ + n`, keeps a huge length
        // from overflowing the sum.
        if (n > end_ - pos_) {
            fail("unexpected end");
            return {};
        }
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    std::string name() {
        uint32_t n = u32();
        auto raw = take(n);
        // One test covers both reads: a failed length gives 0, and `take(0)` then returns an empty
        // span.
        if (failed()) return {};
        if (!valid_utf8(raw)) {
            fail("malformed UTF-8 encoding");
            return {};
        }
        return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    }

    // Decodes each sequence to its code point. For example c3 a9 gives n = 1 and cp = 3, then (3
    // << 6) | 0x29 = 0xe9.
    static bool valid_utf8(std::span<const uint8_t> s) {
        size_t i = 0;
        while (i < s.size()) {
            uint8_t c = s[i];
            size_t n = 0;
            uint32_t cp = 0;
            if (c < 0x80) {
                i++;
                continue;
            } else if ((c & 0xe0) == 0xc0) {
                n = 1, cp = c & 0x1f;
            } else if ((c & 0xf0) == 0xe0) {
                n = 2, cp = c & 0x0f;
            } else if ((c & 0xf8) == 0xf0) {
                n = 3, cp = c & 0x07;
            } else {
                return false;
            }
            for (size_t k = 1; k <= n; k++) {
                if (i + k >= s.size() || (s[i + k] & 0xc0) != 0x80) return false;
                cp = (cp << 6) | (s[i + k] & 0x3f);
            }
            // Rejects overlong forms, surrogates and values past the Unicode range. For example c0
            // 80 decodes to 0, which needs only one byte.
            if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
                cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += n + 1;
        }
        return true;
    }

  private:
    uint64_t leb_unsigned(int bits) {
        uint64_t result = 0;
        int shift = 0;
        for (;;) {
            uint8_t byte = u8();
            if (failed()) return 0;
            // For 32 bits the fifth byte has shift 28, so `allowed` is 0x0f: four value bits and
            // no continuation bit.
            if (shift + 7 > bits && shift < 64) {
                // the last byte may only carry the bits that remain
                uint8_t allowed = static_cast<uint8_t>((1u << (bits - shift)) - 1);
                if ((byte & 0x80) || (byte & 0x7f & ~allowed)) {
                    fail("integer representation too long or too large");
                    return 0;
                }
            }
            result |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return result;
            shift += 7;
        }
    }

    int64_t leb_signed(int bits) {
        int64_t result = 0;
        int shift = 0;
        uint8_t byte = 0;
        for (;;) {
            byte = u8();
            if (failed()) return 0;
            if (shift + 7 >= bits) {
                // the unused bits of the last byte must all repeat the sign bit
                if (byte & 0x80) {
                    fail("integer representation too long");
                    return 0;
                }
                // For 32 bits the fifth byte has shift 28 and `used` is 4. A last byte of 0x7f has
                // sign 1, and both `rest` and `expect` are 7, so it passes.
                int used = bits - shift;  // 1..7
                int sign = (byte >> (used - 1)) & 1;
                uint8_t rest = static_cast<uint8_t>((byte & 0x7f) >> used);
                uint8_t expect = sign ? static_cast<uint8_t>(0x7f >> used) : 0;
                if (rest != expect) {
                    fail("integer too large");
                    return 0;
                }
            }
            result |= static_cast<int64_t>(static_cast<uint64_t>(byte & 0x7f) << shift);
            shift += 7;
            if (!(byte & 0x80)) break;
        }
        // Extends the sign above the bits read: the single byte 0x7f leaves shift 7 and becomes
        // -1. After ten bytes shift is 70, where shifting would be undefined and bit 63 is already
        // set from the input.
        if (shift < 64 && (byte & 0x40)) result |= static_cast<int64_t>(~uint64_t{0} << shift);
        return result;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_;
    size_t end_;
    std::string error_;
};

}  // namespace wasm
