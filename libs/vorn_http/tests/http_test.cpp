#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "service.hpp"
#include "standin/scripted_server.hpp"
#include "vorn_http/http.hpp"

namespace vorn::http {
namespace {

namespace standin = dbclient::standin;
using http::standin::Reply;
using http::standin::ScriptedServer;
using namespace std::chrono_literals;

TEST(HttpUrl, AddressesAreReadStrictly) {
    struct Case {
        const char* url;
        const char* origin;  // empty: refused
        const char* target;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"https://Example.org/v1/blobs", "https://example.org:443", "/v1/blobs"},
             {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/"},
             {"http://[::1]:9/x?y=1#frag", "http://[::1]:9", "/x?y=1"},
             {"HTTP://h?q", "http://h:80", "/?q"},
             {"ftp://h/x", "", ""},
             {"https://user:pw@h/x", "", ""},
             {"https:///x", "", ""},
             {"https://h:8a/", "", ""},
         }) {
        auto url = parse_url(c.url);
        if (*c.origin == '\0') {
            EXPECT_FALSE(url) << c.url;
            continue;
        }
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(origin(*url), c.origin) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
    EXPECT_EQ(escape_path_segment("a b/../c?d"), "a%20b%2F..%2Fc%3Fd");
}

TEST(HttpPost, AnswersStatusesAndFailuresWithTheirTexts) {
    auto started = standin::Service::start();
    ASSERT_TRUE(started) << started.error();
    auto& service = **started;
    const std::string token = service.mint_jwt("u1", "pondrake", std::chrono::hours(1));
    const std::string body = "blob bytes";
    auto stored = post({service.issuer() + "/v1/blobs",
                        {{"authorization", "Bearer " + token},
                         {"content-type", "application/octet-stream"},
                         {"x-sha256", standin::sha256_hex(body)}},
                        body});
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->status, 201u);
    EXPECT_EQ(service.published_blob(standin::sha256_hex(body)), body);

    auto refused = post({service.issuer() + "/v1/blobs", {}, body});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "HTTP 401: invalid or missing token");

    const std::string closed = "http://127.0.0.1:1/v1/blobs";
    auto unreachable = post({closed, {}, body, 2s});
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().display().starts_with("Network error: "))
        << unreachable.error().display();
}

TEST(HttpPost, HttpsTrustsOnlyTheGivenAuthority) {
    standin::ServiceOptions options;
    options.tls = true;
    auto started = standin::Service::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& service = **started;
    const auto ca = std::filesystem::temp_directory_path() /
                    ("vorn-http-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(ca) << service.ca_pem();
    const std::string token = service.mint_jwt("u1", "pondrake", std::chrono::hours(1));
    const std::string url = "https://127.0.0.1:" + std::to_string(service.tls_port()) + "/v1/blobs";
    Request request{
        url, {{"authorization", "Bearer " + token}, {"x-sha256", standin::sha256_hex("t")}}, "t"};
    auto untrusted = post(request);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().display().starts_with("Network error: "))
        << untrusted.error().display();
    request.ca_file = ca.string();
    auto trusted = post(request);
    std::filesystem::remove(ca);
    ASSERT_TRUE(trusted) << trusted.error().display();
    EXPECT_EQ(trusted->status, 201u);
}

TEST(HttpPost, AServiceThatNeverAnswersEndsAtTheLimit) {
    auto started = standin::Service::start();
    ASSERT_TRUE(started) << started.error();
    (*started)->delay_uploads(5s);
    const std::string token = (*started)->mint_jwt("u1", "pondrake", std::chrono::hours(1));
    auto late =
        post({(*started)->issuer() + "/v1/blobs",
              {{"authorization", "Bearer " + token}, {"x-sha256", standin::sha256_hex("x")}},
              "x",
              300ms});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Error::Kind::Network) << late.error().display();
}

// A PUT carries the headers given and no others of its own beyond the framing, and answers any
// status; the Host header names the port the address gave.
TEST(HttpPut, SendsTheBodyWithOnlyTheGivenHeaders) {
    auto started = ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    server.push({200, "text/plain", {}});
    server.push({403, "text/plain", {"no"}});
    Request request{server.url() + "/bucket/x",
                    {{"content-type", "application/octet-stream"}},
                    std::string("\0\xff", 2)};
    request.send_user_agent = false;
    auto stored = put(request);
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->status, 200u);
    auto refused = put(request);
    ASSERT_TRUE(refused) << refused.error().display();
    EXPECT_EQ(refused->status, 403u);
    EXPECT_EQ(refused->reason, "Scripted");
    EXPECT_EQ(refused->body, "no");
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].body, std::string("\0\xff", 2));
    EXPECT_EQ(got[0].headers["content-type"], "application/octet-stream");
    EXPECT_EQ(got[0].headers["host"], server.url().substr(std::string("http://").size()));
    EXPECT_FALSE(got[0].headers.count("user-agent"));
}

// Everything the body gave until its end, or the first error's text after what came before.
std::string drain(BodyStream& body) {
    std::string all;
    for (;;) {
        auto piece = body.next();
        if (!piece) return all + "|" + piece.error().display();
        if (!*piece) return all;
        all += **piece;
    }
}

TEST(HttpStream, BodiesArriveAsSentAndEveryWaitIsBounded) {
    auto started = ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    using End = Reply::End;
    server.push({200, "text/event-stream", {"data: a\n", "data: b\n\n"}, 5ms});
    server.push({401, "text/plain", {"denied"}});
    server.push({200, "text/event-stream", {"data: x\n"}, 0ms, End::Silent});
    server.push({200, "text/event-stream", {}, 0ms, End::Trickle});
    server.push({200, "text/event-stream", {std::string(3000, 'z')}});

    auto body = open_stream("POST", {server.url() + "/v1/chat", {{"x-one", "1"}}, "{}"});
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ((*body)->status(), 200u);
    EXPECT_EQ(drain(**body), "data: a\ndata: b\n\n");
    EXPECT_EQ(drain(**body), "") << "an ended body stays ended";
    auto refused = open_stream("POST", {server.url() + "/v1/chat", {}, "{}"});
    ASSERT_TRUE(refused) << refused.error().display();
    EXPECT_EQ((*refused)->status(), 401u);
    EXPECT_EQ(drain(**refused), "denied");
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/chat");
    EXPECT_EQ(got[0].headers["x-one"], "1");
    EXPECT_EQ(got[0].body, "{}");

    // a service that goes silent ends at the idle limit, one that never stops at the whole
    StreamLimits limits;
    limits.idle = 100ms;
    auto silent = open_stream("GET", {server.url() + "/s"}, limits);
    ASSERT_TRUE(silent) << silent.error().display();
    EXPECT_EQ(drain(**silent), "data: x\n|Network error: no data for 100 ms");
    limits.idle = 10s;  // the trickle never pauses that long; the whole limit ends it
    limits.whole = 150ms;
    auto endless = open_stream("GET", {server.url() + "/t"}, limits);
    ASSERT_TRUE(endless) << endless.error().display();
    const std::string ended = drain(**endless);
    EXPECT_TRUE(ended.ends_with("|Network error: the body ran past its limit of 150 ms")) << ended;
    limits = {};
    limits.max_bytes = 2048;
    auto large = open_stream("GET", {server.url() + "/l"}, limits);
    ASSERT_TRUE(large) << large.error().display();
    const std::string cut = drain(**large);
    EXPECT_TRUE(cut.ends_with("|Network error: the body passed its limit of 2048 bytes")) << cut;

    auto unreachable = open_stream("GET", {"http://127.0.0.1:1/x", {}, {}, 2s});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, Error::Kind::Network);
    EXPECT_FALSE(open_stream("DELETE", {server.url()}));
}

TEST(HttpStream, CancellingEndsAWaitingReadAndTheConnection) {
    auto started = ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    server.push({200, "text/event-stream", {"data: 1\n"}, 0ms, Reply::End::Silent});
    auto body = open_stream("GET", {server.url() + "/s"});
    ASSERT_TRUE(body) << body.error().display();
    auto stream = *body;
    auto first = stream->next();
    ASSERT_TRUE(first && *first) << (first ? "ended" : first.error().display());
    EXPECT_EQ(**first, "data: 1\n");
    // the read waits for bytes that never come until the other thread cancels it
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        stream->cancel();
    });
    EXPECT_EQ(drain(*stream), "|Network error: cancelled");
    canceller.join();
    stream.reset();
    body->reset();
    EXPECT_TRUE(server.wait_clients_gone(1, 5s));
}

TEST(HttpLines, PiecesBecomeWholeValidLines) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string rest;
    };
    const std::string e_acute = "\xC3\xA9", bad = "\xEF\xBF\xBD";
    for (const Case& c : std::vector<Case>{
             {{"a\nb", "c\n"}, {"a", "bc"}, ""},
             {{"data: x\r\n\n"}, {"data: x\r", ""}, ""},
             {{"tail"}, {}, "tail"},
             {{"\xC3", "\xA9\n"}, {e_acute}, ""},
             {{"\xFF\xC3(\n"}, {bad + bad + "("}, ""},
             {{"\xED\xA0\x80\n"}, {bad + bad + bad}, ""},
         }) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& piece : c.pieces) {
            auto fed = splitter.feed(piece);
            ASSERT_TRUE(fed) << fed.error();
            lines.insert(lines.end(), fed->begin(), fed->end());
        }
        EXPECT_EQ(lines, c.lines) << c.pieces[0];
        EXPECT_EQ(splitter.rest(), c.rest);
    }
    LineSplitter capped(8);
    ASSERT_TRUE(capped.feed("12345"));
    auto over = capped.feed("6789");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "a line passed the limit of 8 bytes");

    EXPECT_EQ(sse_data("data: {\"a\":1} \r"), "{\"a\":1}");
    EXPECT_EQ(sse_data("  data:[DONE]"), "[DONE]");
    EXPECT_EQ(sse_data("data:"), "");
    EXPECT_EQ(sse_data("event: x"), std::nullopt);
    EXPECT_EQ(sse_data(": comment"), std::nullopt);
}

}  // namespace
}  // namespace vorn::http
