#pragma once
// The binary form of wire messages and synced values. Every relay payload is exactly one
// encoded message: its tag byte and its fields, little-endian, with no header of its own.
// Encoding never fails; decoding treats its input as untrusted and fails with a WireError.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.hpp"
#include "vorn_multiplayer/wire_message.hpp"
#include "vorn_multiplayer/wire_value.hpp"

namespace vorn::multiplayer {

struct WireError {
    enum class Kind : std::uint8_t { UnexpectedEnd, UnknownTag, InvalidUtf8 };
    Kind kind = Kind::UnexpectedEnd;
    std::uint8_t tag = 0;  // the offending byte of UnknownTag
    bool operator==(const WireError&) const = default;
    // "unexpected end of buffer", "unknown tag: 0x0c", "invalid UTF-8".
    std::string text() const;
};

struct DecodedValue {
    WireValue value;
    std::size_t length = 0;  // bytes the value took
};

std::vector<std::uint8_t> wire_encode(const WireMessage& message);
// Decodes the message at the start of `bytes`; bytes after its last field are ignored.
Result<WireMessage, WireError> wire_decode(std::span<const std::uint8_t> bytes);

void wire_value_encode(const WireValue& value, std::vector<std::uint8_t>& out);
Result<DecodedValue, WireError> wire_value_decode(std::span<const std::uint8_t> bytes,
                                                  std::size_t position);

}  // namespace vorn::multiplayer
