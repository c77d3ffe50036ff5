#pragma once
// The unpadded URL-safe base64 of JWS and JWK (RFC 7515, appendix C).

#include <optional>
#include <string>
#include <string_view>

namespace vorn::pondrake_jwt {

// None for a character outside the alphabet, padding, or a length no encoding has.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace vorn::pondrake_jwt
