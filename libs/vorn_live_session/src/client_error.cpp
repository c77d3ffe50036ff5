#include "vorn_live_session/client_error.hpp"

namespace vorn::live_session {

std::string SpacetimeClientError::display() const {
    switch (kind) {
        case Kind::Connect:
            return "connect: " + message;
        case Kind::Procedure:
            return "procedure error: " + message;
        case Kind::Sdk:
            return "SDK error: " + message;
        case Kind::ProcedureTimeout:
            return "timeout waiting for procedure result after " + message;
        case Kind::BlobNotFound:
            return "blob " + message + " not found in bucket";
        case Kind::BucketIo:
            return "bucket I/O error: " + message;
    }
    return message;
}

std::string truncate_for_message(std::string_view text) {
    constexpr std::size_t kLimit = 256;
    if (text.size() <= kLimit) return std::string(text);
    std::size_t cut = kLimit;
    // A character that begins before the limit stays whole.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace vorn::live_session
