#pragma once
// SipHash with c compression and d finalisation rounds, fed incrementally.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::hash {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
  public:
    SipHasher(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        for (char c : bytes)
            write_byte(static_cast<unsigned char>(c));
    }
    void write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            write_byte(bytes[i]);
    }
    // The low `bytes` bytes of value, least significant first: the byte order every caller hashes
    // integers in, whatever the machine's.
    void write_le(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            write_byte(static_cast<unsigned char>(value >> (8 * i)));
    }
    void write_byte(unsigned char byte) {
        tail_ |= static_cast<std::uint64_t>(byte) << (8 * (length_ & 7));
        ++length_;
        if ((length_ & 7) == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    std::uint64_t finish() {
        const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56);
        compress(last);
        v2_ ^= 0xff;
        for (int i = 0; i < FinalRounds; ++i)
            round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < CompressionRounds; ++i)
            round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace vorn::hash
