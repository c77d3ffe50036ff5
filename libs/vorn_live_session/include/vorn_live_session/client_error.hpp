#pragma once
// The error of the database client layer, with the display text each kind carries.

#include <chrono>
#include <string>
#include <string_view>

namespace vorn::live_session {

struct SpacetimeClientError {
    enum class Kind { Connect, Procedure, Sdk, ProcedureTimeout, BlobNotFound, BucketIo };
    Kind kind = Kind::Sdk;
    // The library's or module's text; for BlobNotFound the digest; for ProcedureTimeout the
    // waited duration as text.
    std::string message;

    std::string display() const;

    static SpacetimeClientError connect(std::string m) { return {Kind::Connect, std::move(m)}; }
    static SpacetimeClientError procedure(std::string m) { return {Kind::Procedure, std::move(m)}; }
    static SpacetimeClientError sdk(std::string m) { return {Kind::Sdk, std::move(m)}; }
};

// A server's text cut for a message: more than 256 bytes keep the characters that begin before
// byte 256, then "…".
std::string truncate_for_message(std::string_view text);

}  // namespace vorn::live_session
