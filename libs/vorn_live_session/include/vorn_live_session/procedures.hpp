#pragma once
// The module's procedures that the generated bindings do not carry, called by name: the
// arguments encoded here, the reply awaited like every other call, and the returned record
// decoded into one of the records below. Records travel positionally; the fields the engine
// gives no meaning are decoded and kept as they came.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbclient/bsatn.hpp"
#include "result/result.hpp"
#include "vorn_live_session/client_error.hpp"
#include "vorn_live_session/sdk_reply.hpp"

namespace vorn::live_session {

// list_my_worlds, resolve_world_ref and install_asset_closure: the JSON is the reply.
struct JsonDocumentResult {
    std::uint16_t status = 0;
    std::string json;
    std::string detail;
};

struct PublishCommitResult {
    std::string field1, field2, field3;
    std::uint64_t audit_row_id = 0;
    std::uint32_t total_blobs = 0;
    std::string field6;
};

struct PublishBranchResult {
    std::string field1, field2;
    std::vector<std::string> field3;
    std::uint32_t field4 = 0;
    std::uint64_t audit_row_id = 0;
    std::string status;
    std::uint32_t total_blobs = 0;
    std::optional<std::string> field8;
    std::optional<std::uint64_t> resolve_task_id;
    std::optional<std::string> field10;
};

struct SubmitResolveLiteralsTaskResult {
    std::uint64_t field1 = 0;
    std::uint64_t audit_row_id = 0;
    std::uint32_t total_blobs = 0;
    std::string field4;
};

struct BlobToUpload {
    std::string sha_256;
    std::string content_type;
};
struct PublishUploadPlan {
    std::string base_url;
    std::vector<BlobToUpload> blobs;
};

struct PublishFinalizeBody {
    std::string base_url;
    std::string world_guid;
    std::string body_json;
    std::vector<std::string> field4;
};

// get_blob_url's record: the signed address of the blob in the shared bucket.
struct BlobUrl {
    std::string url;
    std::uint64_t extra = 0;
};

// The arguments of a call, each appended in wire order.
class CallArgs {
  public:
    CallArgs& text(std::string_view v);
    CallArgs& optional_text(const std::optional<std::string>& v);
    CallArgs& u64(std::uint64_t v);
    CallArgs& optional_u64(const std::optional<std::uint64_t>& v);
    CallArgs& boolean(bool v);
    CallArgs& texts(const std::vector<std::string>& v);
    // The encoded bytes; "Failed to BSATN serialize procedure args" when a text or list is too
    // long for its 32-bit length.
    vorn::Result<dbclient::Bytes, SpacetimeClientError> finish() &&;

  private:
    dbclient::Writer w_;
};

// The returned value of a procedure called by name (its result of T or text): T's bytes, the
// module's message as a procedure error, or an SDK error.
vorn::Result<dbclient::Bytes, SpacetimeClientError> call_procedure_by_name(
    const SpacetimeClient& client, const std::string& name, CallArgs args, ReplyLimits limits = {});
// A reducer with these arguments, awaited under its name.
vorn::Result<void, SpacetimeClientError> call_reducer_by_name(const SpacetimeClient& client,
                                                              const std::string& name,
                                                              CallArgs args,
                                                              ReplyLimits limits = {});

// Decoders of the records: the record, or "Failed to BSATN deserialize procedure return value"
// as an SDK error when the bytes are short, hold a bad tag or invalid UTF-8, or run on.
SpacetimeClientError undecodable_return_value();
vorn::Result<std::string, SpacetimeClientError> decode_text_return(dbclient::ByteView bytes);
vorn::Result<std::optional<std::string>, SpacetimeClientError> decode_optional_text_return(
    dbclient::ByteView bytes);
vorn::Result<JsonDocumentResult, SpacetimeClientError> decode_json_document_result(
    dbclient::ByteView bytes);
vorn::Result<BlobUrl, SpacetimeClientError> decode_blob_url(dbclient::ByteView bytes);
vorn::Result<PublishCommitResult, SpacetimeClientError> decode_publish_commit_result(
    dbclient::ByteView bytes);
vorn::Result<PublishBranchResult, SpacetimeClientError> decode_publish_branch_result(
    dbclient::ByteView bytes);
vorn::Result<SubmitResolveLiteralsTaskResult, SpacetimeClientError>
decode_submit_resolve_literals_result(dbclient::ByteView bytes);
vorn::Result<PublishUploadPlan, SpacetimeClientError> decode_publish_upload_plan(
    dbclient::ByteView bytes);
vorn::Result<PublishFinalizeBody, SpacetimeClientError> decode_publish_finalize_body(
    dbclient::ByteView bytes);

// The module's inline text of a blob (the generated get_text_blob), none when it holds no text
// for the digest, or the failure.
vorn::Result<std::optional<std::string>, SpacetimeClientError> call_get_text_blob(
    const SpacetimeClient& client, const std::string& sha_256, ReplyLimits limits = {});

// A call whose return value is one of the records above.
template <class T>
vorn::Result<T, SpacetimeClientError> call_record_procedure(
    const SpacetimeClient& client, const std::string& name, CallArgs args,
    vorn::Result<T, SpacetimeClientError> (*decode)(dbclient::ByteView), ReplyLimits limits = {}) {
    auto bytes = call_procedure_by_name(client, name, std::move(args), limits);
    if (!bytes) return vorn::err(bytes.error());
    return decode(*bytes);
}

}  // namespace vorn::live_session
