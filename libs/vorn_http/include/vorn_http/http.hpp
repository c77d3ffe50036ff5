#pragma once
// One blocking HTTP request and its answer: what the engine needs to talk to the online
// service outside the database connection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace vorn::http {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string host;
    std::string port;
    std::string target;  // the path and query, "/" at least
};
// Only http and https addresses with a host; the port defaults to the scheme's.
vorn::Result<Url> parse_url(std::string_view url);
// "scheme://host:port" with the default port spelled out, for comparing two addresses.
std::string origin(const Url& url);
bool is_loopback(const Url& url);
// Percent-encodes everything but unreserved characters, for a value placed in a path.
std::string escape_path_segment(std::string_view value);

struct Answer {
    unsigned status = 0;
    std::string body;
};

struct Error {
    enum class Kind { Network, InvalidResponse, Status };
    Kind kind = Kind::Network;
    unsigned status = 0;  // Status only
    std::string text;     // the transport's message, or the answer's body for Status
    // "Network error: …", "Invalid response: …", "HTTP <status>: <body>".
    std::string display() const;
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, from resolving the host to the answer's last byte.
    std::chrono::milliseconds timeout{120'000};
    // Trusted authorities (PEM) for https besides the system's.
    std::string ca_file;
    // Off for peers that expect exactly the headers given (signed storage addresses).
    bool send_user_agent = true;
    // The longest answer body read; a longer one fails the exchange (InvalidResponse).
    std::size_t max_body = 64u * 1024u * 1024u;
};

// POST: the answer when its status is 200 to 299, else the error.
vorn::Result<Answer, Error> post(const Request& request);

// An answer of any status, with the reason phrase the service gave.
struct RawAnswer {
    unsigned status = 0;
    std::string reason;
    std::string body;
};
// GET (the request's body is not sent when empty): an answer of any status; an error only
// when the exchange failed (Network: nothing was sent or no answer came; InvalidResponse: the
// answer could not be read).
vorn::Result<RawAnswer, Error> get(const Request& request);
// PUT of the request's body: an answer of any status, errors as for get.
vorn::Result<RawAnswer, Error> put(const Request& request);
// Limits on reading a streamed body: a service that stops sending without closing, or never
// stops, ends with a Network error instead of holding the reader for ever.
struct StreamLimits {
    std::chrono::milliseconds idle{300'000};     // longest wait for the next bytes
    std::chrono::milliseconds whole{3'600'000};  // the body from its first byte to its last
    std::size_t max_bytes = 256u * 1024u * 1024u;
};

// A response whose body is read as it arrives. The status and head are in; next() gives the
// body's pieces in order (chunked transfer coding removed), none once it has ended.
class BodyStream {
  public:
    virtual ~BodyStream() = default;
    virtual unsigned status() const = 0;
    virtual const std::string& reason() const = 0;
    // Blocks until bytes arrive, the body ends or a limit is reached.
    virtual vorn::Result<std::optional<std::string>, Error> next() = 0;
    // Any thread: a waiting or later next() ends with a Network error "cancelled".
    virtual void cancel() = 0;
};
// Sends the request (method "GET" or "POST"; Request::timeout bounds everything up to the
// answer's head) and opens its answer, of any status.
vorn::Result<std::shared_ptr<BodyStream>, Error> open_stream(std::string_view method,
                                                             const Request& request,
                                                             const StreamLimits& limits = {});

// Splits a byte stream into lines ended by a line feed (a carriage return before it kept),
// each decoded as UTF-8 with invalid sequences replaced by U+FFFD. A character whose bytes
// arrive in two pieces is decoded whole. A line longer than the cap is an error.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line = 4u * 1024u * 1024u) : max_line_(max_line) {}
    vorn::Result<std::vector<std::string>> feed(std::string_view bytes);
    // What was left after the last line feed.
    const std::string& rest() const { return pending_; }

  private:
    std::size_t max_line_;
    std::string pending_;
};
// Without ASCII white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim_white_space(std::string_view text);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// A server-sent-events line's data: the text after "data:" with white space trimmed at both
// ends, or none when the line (trimmed) is no data line.
std::optional<std::string_view> sse_data(std::string_view line);

// The status code's standard reason phrase ("Service Unavailable"), or "<unknown status code>".
std::string canonical_reason(unsigned status);

}  // namespace vorn::http
