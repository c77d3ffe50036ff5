#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service.hpp"
#include "vorn_http/http.hpp"

namespace vorn::http {
namespace {

namespace standin = dbclient::standin;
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

}  // namespace
}  // namespace vorn::http
