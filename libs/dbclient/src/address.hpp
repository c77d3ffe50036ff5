#pragma once
// The service address a connection is given, taken apart.

#include <cstdint>
#include <string>
#include <string_view>

#include "result/result.hpp"

namespace dbclient {

struct ServiceAddress {
    bool tls = false;
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 0;
    std::string base_path;  // "" or "/base", never ending in "/"
};

// "ws://", "wss://", "http://" or "https://" host[:port][/path]; blanks around it are ignored.
vorn::Result<ServiceAddress> parse_service_address(std::string_view uri);

// Percent-encodes everything but the unreserved characters of a URI (RFC 3986).
std::string percent_encode(std::string_view text);

}  // namespace dbclient
