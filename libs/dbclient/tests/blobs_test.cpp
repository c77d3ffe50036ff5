// The stand-in's blob storage and the online service's blob and commit endpoints, reached
// with a plain HTTP client (the library has no blob client of its own).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "standin_fixture.hpp"

namespace dbclient::test {
namespace {

using standin::http_fetch;

// SHA-256 of "hello".
const std::string hello_digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Fixture for raw HTTP requests to the service that StandinTest provides. The helpers take the
// digest and body separately, so a test can send bytes that do not match their digest.
class BlobsTest : public StandinTest {
  protected:
    // Cuts the issuer off the front of the blob's full URL, since http_fetch takes the port and
    // the path apart. With hello_digest this leaves "/bucket/2cf2...". It relies on blob_url
    // beginning with exactly the issuer, which the first test asserts.
    std::string bucket_path(const std::string& digest) {
        return service->blob_url(digest).substr(service->issuer().size());
    }
    // Sends no token, and the bucket does not compare body with digest: the finalize test stores
    // "olleh" under the digest of "hello" and still expects 200.
    vorn::Result<standin::HttpReply> put(const std::string& digest, const std::string& body) {
        return http_fetch(service->port(), "PUT", bucket_path(digest), std::nullopt, body,
                          {{"content-type", "application/octet-stream"}});
    }
    // Unlike put, the digest travels in the x-sha256 header instead of the path, and the online
    // service does check it against the body. A nullopt token stands for a request without
    // credentials.
    vorn::Result<standin::HttpReply> post_blob(const std::optional<std::string>& token,
                                               const std::string& digest, const std::string& body) {
        return http_fetch(service->port(), "POST", "/v1/blobs", token, body,
                          {{"content-type", "application/octet-stream"}, {"x-sha256", digest}});
    }
    std::string token() { return service->mint_jwt("user-1", "pondrake", 60s); }
};

TEST_F(BlobsTest, BucketStoresUnderTheDigestAndAnswersMissesWith404) {
    EXPECT_EQ(service->blob_url(hello_digest), service->issuer() + "/bucket/" + hello_digest);
    auto stored = put(hello_digest, "hello");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->status, 200u) << stored->body;
    EXPECT_EQ(service->stored_blob(hello_digest), "hello");

    auto got = http_fetch(service->port(), "GET", bucket_path(hello_digest));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200u);
    EXPECT_EQ(got->body, "hello");

    // Sixty-four lowercase hex digits are a well-formed digest, so the answer must be 404 for a
    // miss and not 400 for a bad path.
    const std::string unknown(64, 'a');
    struct Case {
        const char* name;
        std::string path;
        bool lost;
        unsigned status;
    };
    // The first two rows name well-formed digests and expect 404; the last two are paths the
    // bucket must refuse with 400 before any lookup matters.
    const Case cases[] = {
        {"never stored", bucket_path(unknown), false, 404},
        {"lost by the storage", bucket_path(hello_digest), true, 404},
        {"not a digest", "/bucket/HELLO", false, 400},
        {"traversal", "/bucket/../v1/blobs", false, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, so the loss switched on for the second row is off again for the
        // third. That row asks for the blob fetched successfully above, so its 404 can come only
        // from the simulated loss.
        service->lose_blobs(c.lost);
        auto reply = http_fetch(service->port(), "GET", c.path);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, c.status) << reply->body;
    }
}

TEST_F(BlobsTest, UploadFaultsRefuseOrDelayAndStoreNothingWhenRefused) {
    // One fault setting must reach both upload routes, the bucket's PUT and the online service's
    // POST, with the same status.
    for (unsigned status : {403u, 503u}) {
        SCOPED_TRACE(status);
        service->fail_uploads(status);
        auto bucket = put(hello_digest, "hello");
        auto online = post_blob(token(), hello_digest, "hello");
        ASSERT_TRUE(bucket && online);
        EXPECT_EQ(bucket->status, status);
        EXPECT_EQ(online->status, status);
        // The two routes are looked up separately, so a refused upload must leave nothing behind
        // in either place.
        EXPECT_FALSE(service->stored_blob(hello_digest));
        EXPECT_FALSE(service->published_blob(hello_digest));
    }
    // Zero turns the refusals off; otherwise the 503 from the last round would still answer the
    // delayed upload.
    service->fail_uploads(0);
    service->delay_uploads(200ms);
    // Taken before the request so the measured time spans the whole delay. Only the lower bound of
    // 200ms is checked, because a busy machine may take longer.
    auto start = std::chrono::steady_clock::now();
    auto slow = put(hello_digest, "hello");
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->status, 200u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(service->stored_blob(hello_digest), "hello");
}

TEST_F(BlobsTest, OnlineServiceChecksTheTokenAndDigestAndReportsMissingBlobs) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::string digest;
        unsigned status;
    };
    // Each row has one thing wrong: the 401 rows carry the right digest, and the 400 rows carry a
    // freshly minted token. The last digest has the right value for "hello" but in upper case,
    // which is refused too.
    const Case cases[] = {
        {"no token", std::nullopt, hello_digest, 401},
        {"token of another issuer", "standin.forged", hello_digest, 401},
        {"digest of other bytes", token(), std::string(64, 'b'), 400},
        {"digest in upper case", token(),
         "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = post_blob(c.token, c.digest, "hello");
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, c.status) << reply->body;
    }
    // The commit below also depends on this: hello_digest has to be unpublished to appear in the
    // missing list.
    EXPECT_FALSE(service->published_blob(hello_digest));

    const std::string commits = "/v1/worlds/w-1/commits";
    // The extra brace level makes changed_entries an array of two objects, each built from its key
    // and value pairs.
    nlohmann::json body = {{"changed_entries",
                            {{{"path", "a.txt"}, {"checksum", hello_digest}},
                             {{"path", "b.txt"}, {"checksum", std::string(64, 'c')}}}}};
    auto unauthorized = http_fetch(service->port(), "POST", commits, std::nullopt, body.dump());
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401u);
    auto missing = http_fetch(service->port(), "POST", commits, token(), body.dump());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 409u);
    // Passing false makes a body that is not JSON yield a discarded value instead of a parse
    // exception.
    auto error = nlohmann::json::parse(missing->body, nullptr, false);
    EXPECT_EQ(error.value("/error/code"_json_pointer, ""), "BLOB_MISSING") << missing->body;
    // JSON arrays compare in order, so the missing digests must come back in the order of the
    // entries sent. Both are listed, not just the first.
    EXPECT_EQ(error.value("/error/details/missing"_json_pointer, nlohmann::json()),
              nlohmann::json({hello_digest, std::string(64, 'c')}));

    auto uploaded = post_blob(token(), hello_digest, "hello");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 201u);
    EXPECT_EQ(service->published_blob(hello_digest), "hello");
    // Drops index 1, b.txt, whose blob was never uploaded. The remaining a.txt refers to the blob
    // just published, so the same commit now succeeds.
    body["changed_entries"].erase(1);
    auto committed = http_fetch(service->port(), "POST", commits, token(), body.dump());
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->status, 200u) << committed->body;
    auto answer = nlohmann::json::parse(committed->body, nullptr, false);
    // is_object comes first because indexing a non-object JSON value by key would throw instead of
    // failing the expectation.
    EXPECT_TRUE(answer.is_object() && answer["commit_id"].is_string()) << committed->body;
}

// Encodes the arguments shared by request_blob_upload_url and finalize_blob; the order of the
// writes is the wire order. The size is what the caller declares, not a measured length. The move
// is explicit because returning a member of a local would otherwise copy it.
Bytes blob_args(const std::string& digest, std::uint64_t size) {
    Writer w;
    write_string(w, "w-1");
    write_string(w, digest);
    write_u64(w, size);
    write_string(w, "application/octet-stream");
    return std::move(w.bytes);
}

// A procedure's result: the ok value's bytes, or the module's error text.
std::variant<Bytes, std::string> procedure_result(const vorn::Result<ProcedureResult>& reply) {
    // A failed call and an internal error also end up in the string alternative, so tests that
    // expect a certain refusal look for its text.
    if (!reply) return "call failed: " + reply.error();
    const auto* returned = std::get_if<ProcedureReturned>(&reply->status);
    if (!returned) return std::string("internal error");
    Reader r(returned->value);
    // The first byte is the result's tag: 0 means ok and the rest is the value, anything else is
    // followed by the error string. A lone 0 byte therefore gives empty Bytes, as finalize_blob
    // returns on success.
    if (read_u8(r) == 0) return Bytes(returned->value.begin() + 1, returned->value.end());
    return read_string(r);
}

TEST_F(BlobsTest, UploadThroughTheIssuedAddressThenFinalizeChecksTheBytes) {
    standin::add_blob_calls(*service);
    auto conn = connect();
    ASSERT_TRUE(conn);
    auto issued = procedure_result(
        call_procedure(*conn, "request_blob_upload_url", blob_args(hello_digest, 5)));
    ASSERT_TRUE(std::holds_alternative<Bytes>(issued)) << std::get<std::string>(issued);
    Reader r(std::get<Bytes>(issued));
    std::string url = read_string(r);
    std::uint64_t lifetime = read_u64(r);
    read_end(r, "BlobUrlResult");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(url, service->blob_url(hello_digest));
    EXPECT_GT(lifetime, 0u);

    struct Case {
        const char* name;
        std::optional<std::string> uploaded;
        std::uint64_t size;
        const char* error;  // none: finalized
    };
    // The rows share one service, so their order matters. The first needs an empty bucket; "olleh"
    // has the declared 5 bytes, so only its checksum is wrong; "hello" then replaces it but is
    // declared as 6. The success comes last because the refused rows expect blob_records to be
    // empty.
    const Case cases[] = {
        {"nothing uploaded", std::nullopt, 5, "was not uploaded"},
        {"other bytes under the digest", "olleh", 5, "checksum mismatch"},
        {"declared size differs", "hello", 6, "size mismatch"},
        {"the bytes of the digest", "hello", 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.uploaded) {
            ASSERT_EQ(put(hello_digest, *c.uploaded)->status, 200u);
        }
        auto finalized = procedure_result(
            call_procedure(*conn, "finalize_blob", blob_args(hello_digest, c.size)));
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(finalized));
            EXPECT_NE(std::get<std::string>(finalized).find(c.error), std::string::npos)
                << std::get<std::string>(finalized);
            EXPECT_TRUE(service->rows("blob_records").empty());
        } else {
            ASSERT_TRUE(std::holds_alternative<Bytes>(finalized))
                << std::get<std::string>(finalized);
            EXPECT_TRUE(std::get<Bytes>(finalized).empty());
            EXPECT_EQ(service->rows("blob_records").size(), 1u);
        }
    }

    // get_blob_url takes two strings and no size or content type, so blob_args does not fit here.
    Writer w;
    write_string(w, "world");
    write_string(w, hello_digest);
    auto located = procedure_result(call_procedure(*conn, "get_blob_url", w.bytes));
    ASSERT_TRUE(std::holds_alternative<Bytes>(located)) << std::get<std::string>(located);
    Reader lr(std::get<Bytes>(located));
    EXPECT_EQ(read_string(lr), service->blob_url(hello_digest));
    auto got = http_fetch(service->port(), "GET", bucket_path(hello_digest));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "hello");

    Writer unknown;
    write_string(unknown, "world");
    // A well-formed digest that was never finalized must give an error, not an address.
    write_string(unknown, std::string(64, 'd'));
    auto missing = procedure_result(call_procedure(*conn, "get_blob_url", unknown.bytes));
    EXPECT_TRUE(std::holds_alternative<std::string>(missing));
}

}  // namespace
}  // namespace dbclient::test
