#pragma once
// One blocking HTTP request and its answer: what the engine needs to talk to the online
// service outside the database connection.

#include <chrono>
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
// The status code's standard reason phrase ("Service Unavailable"), or "<unknown status code>".
std::string canonical_reason(unsigned status);

}  // namespace vorn::http
