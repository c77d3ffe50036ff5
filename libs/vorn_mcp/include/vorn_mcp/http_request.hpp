#pragma once
// One request of the engine's loopback HTTP server as the server reads it: the head is
// collected until CR LF CR LF, the request line and the few headers the routes need are taken
// from it, and the body follows up to the declared length. Pure functions over bytes, so the
// reader can be tested and fuzzed without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::mcp {

// A head not complete within this many bytes closes the connection without a reply.
inline constexpr std::size_t kMaxHeadBytes = 65'536;
// Body reads are at most this long each.
inline constexpr std::size_t kBodyReadBytes = 65'536;
// A declared body longer than this is refused with 413 before any of it is read. Large enough
// for the biggest script the engine compiles and a file edit of the same size.
inline constexpr std::uint64_t kMaxBodyBytes = 8u << 20;

struct McpHttpRequest {
    std::string method;  // compared exactly, with case
    std::string target;  // query included, not decoded
    std::uint64_t content_length = 0;
    // Why the body's end cannot be found (a length that is no unsigned decimal, or a transfer
    // coding this server does not read); such a request is refused, never read as empty.
    std::optional<std::string> framing_error;
    std::optional<std::string> actor;  // "x-vorn-actor", when not empty
    // The headers the access checks read. A header given twice is kept as `duplicated`, so
    // that a request cannot smuggle a second Host, Origin or Authorization past the checks.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    // The IDE server's token header ("x-claude-code-ide-authorization").
    std::optional<std::string> ide_authorization;
    bool duplicated_access_header = false;
    std::string body;  // UTF-8, invalid sequences replaced
    bool body_replaced = false;  // the bytes received held invalid sequences
};

// The offset just past the first CR LF CR LF of the buffer; npos when it holds none yet.
std::size_t find_head_end(std::string_view buffer);

// Reads the head (up to and including its terminator). Nothing when the request line has
// fewer than two words: the connection is then closed without a reply.
std::optional<McpHttpRequest> parse_request_head(std::string_view head);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// The path of a target: everything before its first "?".
std::string_view target_path(std::string_view target);

}  // namespace vorn::mcp
