/*
 * Tests calls by procedure name against a service started inside the process. The "echo" procedure
 * stores the argument bytes it receives and replies with the bytes in `answer`, so a test controls
 * both sides of the wire: it sets `answer`, makes a call, then compares the decoded value, the
 * error text or `received`. A reply starts with a tag, 0 for a value and 1 for a refusal text, and
 * numbers and lengths are little-endian.
 */
#include <gtest/gtest.h>

#include "service.hpp"
#include "vorn_live_session/procedures.hpp"

namespace vorn::live_session {
namespace {

namespace standin = dbclient::standin;
using namespace std::chrono_literals;

class ProceduresByName : public ::testing::Test {
  protected:
    // The service has to run before the client connects, since both the address and the token come
    // from it. A failed ASSERT ends SetUp early, and gtest then skips the test body.
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        // Answers with whatever the test put in `answer`, and keeps the arguments it got.
        service->add_procedure("echo",
                               [this](standin::CallContext& ctx) -> vorn::Result<dbclient::Bytes> {
                                   received.assign(ctx.args.begin(), ctx.args.end());
                                   return answer;
                               });
        auto connected = SpacetimeClient::connect(
            {service->uri(), "vorn-vfs", service->issue_token(), {}, {}, 5s});
        ASSERT_TRUE(connected) << connected.error().display();
        client = std::move(*connected);
    }

    // The "ok:" prefix keeps a successful empty text apart from an error and lets both outcomes be
    // compared as one string.
    std::string call_text(CallArgs args = {}) {
        auto text = call_record_procedure<std::string>(*client, "echo", std::move(args),
                                                       &decode_text_return);
        return text ? "ok:" + *text : text.error().display();
    }

    std::unique_ptr<standin::Service> service;
    std::shared_ptr<SpacetimeClient> client;
    dbclient::Bytes answer;
    dbclient::Bytes received;
};

TEST_F(ProceduresByName, ArgumentsGoInWireOrder) {
    answer = {0, 0, 0, 0, 0};  // ok, empty text
    CallArgs args;
    // The order of these calls is the order on the wire. No names or types are sent, so swapping
    // two of them would shift what the procedure reads.
    args.text("").u64(0).optional_text(std::nullopt).optional_u64(7).boolean(true).texts({"a"});
    EXPECT_EQ(call_text(std::move(args)), "ok:");
    // Texts and lists begin with a four-byte length or count, and an option with 0 for some or 1
    // for none. Together that is 4 + 8 + 1 + 9 + 1 + 9 = 32 bytes.
    EXPECT_EQ(received, (dbclient::Bytes{0, 0, 0, 0,                      // ""
                                         0, 0, 0, 0, 0, 0, 0, 0,          // 0 as u64
                                         1,                               // none
                                         0, 7, 0, 0, 0, 0, 0, 0, 0,       // some 7
                                         1,                               // true
                                         1, 0, 0, 0, 1, 0, 0, 0, 'a'}));  // ["a"]
}

TEST_F(ProceduresByName, RepliesDecodeWholeOrFailWithOneText) {
    const std::string undecodable = "SDK error: Failed to BSATN deserialize procedure return value";
    struct Case {
        dbclient::Bytes bytes;
        std::string outcome;
    };
    // The undecodable replies are, in order: an unknown tag, no bytes, a length of 9 with one byte
    // behind it, a byte that is not UTF-8, and a byte left over after a complete text. The last
    // one shows that a reply must be used up entirely.
    for (const Case& c : std::vector<Case>{
             {{0, 2, 0, 0, 0, 'h', 'i'}, "ok:hi"},
             {{1, 4, 0, 0, 0, 'n', 'o', 'p', 'e'}, "procedure error: nope"},
             {{2, 0, 0, 0, 0}, undecodable},
             {{}, undecodable},
             {{0, 9, 0, 0, 0, 'x'}, undecodable},
             {{0, 1, 0, 0, 0, 0xff}, undecodable},
             {{0, 0, 0, 0, 0, 'z'}, undecodable},
         }) {
        answer = c.bytes;
        EXPECT_EQ(call_text(), c.outcome);
    }
}

TEST_F(ProceduresByName, PublishRecordsKeepTheirFieldsInOrder) {
    dbclient::Writer w;
    dbclient::write_result_tag(w, true);
    dbclient::write_string(w, "w");
    dbclient::write_string(w, "main");
    dbclient::write_count(w, 1);
    dbclient::write_string(w, "c1");
    dbclient::write_u32(w, 3);
    dbclient::write_u64(w, 42);
    dbclient::write_string(w, "awaiting_validation");
    dbclient::write_u32(w, 5);
    // An absent option is its tag alone with no value after it, so the next tag follows at once.
    dbclient::write_option_tag(w, false);
    dbclient::write_option_tag(w, true);
    dbclient::write_u64(w, 9);
    dbclient::write_option_tag(w, true);
    dbclient::write_string(w, "x");
    answer = w.bytes;
    // The decoder reads by position, so the checks below also prove the order: had one field been
    // skipped, 42, 5 and 9 would land elsewhere or the decoding would fail.
    auto branch = call_record_procedure<PublishBranchResult>(*client, "echo", {},
                                                             &decode_publish_branch_result);
    ASSERT_TRUE(branch) << branch.error().display();
    EXPECT_EQ(branch->audit_row_id, 42u);
    EXPECT_EQ(branch->status, "awaiting_validation");
    EXPECT_EQ(branch->total_blobs, 5u);
    EXPECT_EQ(branch->resolve_task_id, 9u);
    EXPECT_EQ(branch->field10, "x");
    // The same bytes are not an upload plan: its blob list runs past the end.
    auto plan =
        call_record_procedure<PublishUploadPlan>(*client, "echo", {}, &decode_publish_upload_plan);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(),
              "SDK error: Failed to BSATN deserialize procedure return value");
}

TEST_F(ProceduresByName, ALostReplyFailsUnderTheProceduresName) {
    // The reply is held back, so the call can only end by its own limit. The 300ms given below is
    // the figure that appears in the text.
    service->drop_reply("echo");
    auto text = call_record_procedure<std::string>(*client, "echo", {}, &decode_text_return,
                                                   ReplyLimits{300ms, 50ms});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(),
              "SDK error: echo: timed out after 300ms waiting for the SDK reply (pump still alive "
              "\u2014 likely a lost reply or a stuck reducer/procedure)");
}

}  // namespace
}  // namespace vorn::live_session
