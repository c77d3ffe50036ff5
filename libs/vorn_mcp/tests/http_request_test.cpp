// Reading one request head as the loopback server does: the request line, the first
// content-length and actor lines, and the access headers (a second Host, Origin or
// Authorization is flagged so the checks cannot be fooled by the one they do not read).

#include "vorn_mcp/http_request.hpp"

#include <gtest/gtest.h>

namespace vorn::mcp {
namespace {

TEST(HttpRequestHead, FieldsTakenFromTheHead) {
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t content_length;
        std::optional<std::string> actor;
    } cases[] = {
        {"plain", "POST /mcp HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12, std::nullopt},
        {"lower case with spaces", "POST /mcp HTTP/1.1\r\ncontent-length:    7  \r\n\r\n", 7,
         std::nullopt},
        {"plus sign", "POST /mcp HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 5, std::nullopt},
        {"first length decides",
         "POST /mcp HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\n", 4, std::nullopt},
        {"first actor decides",
         "POST /mcp HTTP/1.1\r\nX-Vorn-Actor: alice\r\nx-vorn-actor: bob\r\n\r\n", 0,
         std::string("alice")},
        {"empty actor is none", "POST /mcp HTTP/1.1\r\nX-Vorn-Actor:   \r\n\r\n", 0, std::nullopt},
        {"bare LF lines", "POST /mcp HTTP/1.1\nContent-Length: 3\n\n", 3, std::nullopt},
    };
    for (const Case& c : cases) {
        auto request = parse_request_head(c.head);
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->method, "POST") << c.name;
        EXPECT_EQ(request->target, "/mcp") << c.name;
        EXPECT_EQ(request->content_length, c.content_length) << c.name;
        EXPECT_EQ(request->actor, c.actor) << c.name;
        EXPECT_FALSE(request->framing_error) << c.name;
    }
}

// A body whose end the head does not give exactly is never guessed at: the request is refused.
TEST(HttpRequestHead, BodyWhoseLengthIsUnknown) {
    const char* const length = "Invalid Content-Length";
    const char* const coded = "Transfer-Encoding is not supported; send Content-Length";
    struct Case {
        const char* header;
        std::optional<std::string> error;
    } cases[] = {
        {"Content-Length: -5", length},
        {"Content-Length: ten", length},
        {"Content-Length: ", length},
        {"Content-Length: 1 2", length},
        {"Content-Length: 0x10", length},
        {"Content-Length: 18446744073709551615", std::nullopt},  // the largest that fits
        {"Content-Length: 18446744073709551616", length},        // 2^64
        {"Content-Length: 99999999999999999999999", length},
        {"Content-Length: x\r\nContent-Length: 9", length},  // the first line decides
        {"Transfer-Encoding: chunked", coded},
        {"transfer-encoding: gzip, chunked\r\nContent-Length: 5", coded},
        {"Content-Length: 5", std::nullopt},
    };
    for (const Case& c : cases) {
        auto request =
            parse_request_head(std::string("POST /mcp HTTP/1.1\r\n") + c.header + "\r\n\r\n");
        ASSERT_TRUE(request) << c.header;
        EXPECT_EQ(request->framing_error, c.error) << c.header;
    }
}

TEST(HttpRequestHead, RequestLineOfOneWordIsNoRequest) {
    EXPECT_FALSE(parse_request_head("GET\r\n\r\n"));
    EXPECT_FALSE(parse_request_head("\r\n\r\n"));
    EXPECT_FALSE(parse_request_head(""));
    auto request = parse_request_head("  GET   /engine/logs?level=warn  \r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/engine/logs?level=warn");
    EXPECT_EQ(target_path(request->target), "/engine/logs");
}

TEST(HttpRequestHead, AccessHeaders) {
    auto request = parse_request_head(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\nOrigin: http://a\r\n"
        "Authorization: Bearer abc\r\nContent-Type: application/json\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "127.0.0.1:7600");
    EXPECT_EQ(request->origin, "http://a");
    EXPECT_EQ(request->authorization, "Bearer abc");
    EXPECT_EQ(request->content_type, "application/json");
    EXPECT_FALSE(request->duplicated_access_header);

    for (const char* second : {"Host: evil:80", "host: 127.0.0.1:7600", "Origin: http://b",
                               "authorization: Bearer other"}) {
        auto twice = parse_request_head(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:7600\r\n"
                                                    "Origin: http://a\r\nAuthorization: x\r\n") +
                                        second + "\r\n\r\n");
        ASSERT_TRUE(twice);
        EXPECT_TRUE(twice->duplicated_access_header) << second;
    }
    // A header whose name only begins like one is another header.
    auto other = parse_request_head("GET / HTTP/1.1\r\nHostname: x\r\nOrigins: y\r\n\r\n");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->host);
    EXPECT_FALSE(other->origin);
}

TEST(HttpRequestHead, TerminatorSearch) {
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n"), std::string_view::npos);
    EXPECT_EQ(find_head_end("\r\n\r\n"), 4u);
}

TEST(Utf8Replacement, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},                                // cut short at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // one mark for a broken prefix
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
    };
    for (const Case& c : cases)
        EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
}

}  // namespace
}  // namespace vorn::mcp
