#include "vorn_live_session/procedures.hpp"

#include <future>
#include <memory>
#include <variant>

#include "vorn_world_module/tables.hpp"

namespace vorn::live_session {

namespace {

constexpr const char* kUndecodable = "Failed to BSATN deserialize procedure return value";

// The detail of the fault stays out: the text is the whole failure.
SpacetimeClientError undecodable(const std::string&) {
    return SpacetimeClientError::sdk(kUndecodable);
}

SpacetimeClientError client_error(const world_module::ProcedureFailure& failure) {
    if (failure.kind == world_module::ProcedureFailure::Kind::Module)
        return SpacetimeClientError::procedure(failure.text);
    return SpacetimeClientError::sdk(failure.text);
}

using Outcome = vorn::Result<dbclient::Bytes, SpacetimeClientError>;

// The result of T or text the procedure returned: T's bytes, or the module's message.
Outcome split_result(const vorn::Result<dbclient::ProcedureResult>& reply) {
    auto bytes = world_module::procedure_return(reply);
    if (!bytes) return vorn::err(client_error(bytes.error()));
    dbclient::Reader r(*bytes);
    const std::uint8_t tag = dbclient::read_tag(r, 2, "result");
    if (!r.ok()) return vorn::err(undecodable(dbclient::to_string(*r.error())));
    if (tag == 1) {
        std::string message = dbclient::read_string(r);
        dbclient::read_end(r, "result");
        if (!r.ok()) return vorn::err(undecodable(dbclient::to_string(*r.error())));
        return vorn::err(SpacetimeClientError::procedure(std::move(message)));
    }
    return dbclient::Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(r.offset()), bytes->end());
}

// Runs `read` over the whole of `bytes`; any shortfall, bad tag or leftover byte fails it.
template <class T, class Read>
vorn::Result<T, SpacetimeClientError> decode_whole(dbclient::ByteView bytes, Read read) {
    dbclient::Reader r(bytes);
    T out = read(r);
    dbclient::read_end(r, "procedure return value");
    if (!r.ok()) return vorn::err(undecodable(dbclient::to_string(*r.error())));
    return out;
}

std::optional<std::string> read_optional_string(dbclient::Reader& r) {
    if (!dbclient::read_option_tag(r) || !r.ok()) return std::nullopt;
    return dbclient::read_string(r);
}
std::optional<std::uint64_t> read_optional_u64(dbclient::Reader& r) {
    if (!dbclient::read_option_tag(r) || !r.ok()) return std::nullopt;
    return dbclient::read_u64(r);
}
std::vector<std::string> read_strings(dbclient::Reader& r) {
    std::vector<std::string> out;
    const std::size_t n = dbclient::read_count(r, 4);
    for (std::size_t i = 0; i < n && r.ok(); ++i)
        out.push_back(dbclient::read_string(r));
    return out;
}

}  // namespace

CallArgs& CallArgs::text(std::string_view v) {
    dbclient::write_string(w_, v);
    return *this;
}
CallArgs& CallArgs::optional_text(const std::optional<std::string>& v) {
    dbclient::write_option_tag(w_, v.has_value());
    if (v) dbclient::write_string(w_, *v);
    return *this;
}
CallArgs& CallArgs::u64(std::uint64_t v) {
    dbclient::write_u64(w_, v);
    return *this;
}
CallArgs& CallArgs::optional_u64(const std::optional<std::uint64_t>& v) {
    dbclient::write_option_tag(w_, v.has_value());
    if (v) dbclient::write_u64(w_, *v);
    return *this;
}
CallArgs& CallArgs::boolean(bool v) {
    dbclient::write_bool(w_, v);
    return *this;
}
CallArgs& CallArgs::texts(const std::vector<std::string>& v) {
    dbclient::write_count(w_, v.size());
    for (const auto& s : v)
        dbclient::write_string(w_, s);
    return *this;
}
vorn::Result<dbclient::Bytes, SpacetimeClientError> CallArgs::finish() && {
    if (w_.length_overflow)
        return vorn::err(SpacetimeClientError::sdk("Failed to BSATN serialize procedure args"));
    return std::move(w_.bytes);
}

vorn::Result<dbclient::Bytes, SpacetimeClientError> call_procedure_by_name(
    const SpacetimeClient& client, const std::string& name, CallArgs args, ReplyLimits limits) {
    auto bytes = std::move(args).finish();
    if (!bytes) return vorn::err(bytes.error());
    auto channel = std::make_shared<std::promise<Outcome>>();
    auto reply = channel->get_future();
    client.connection().call_procedure(name, std::move(*bytes),
                                       [channel](vorn::Result<dbclient::ProcedureResult> r) {
                                           channel->set_value(split_result(r));
                                       });
    return await_sdk_reply<dbclient::Bytes>(name, reply, client, limits);
}

vorn::Result<void, SpacetimeClientError> call_reducer_by_name(const SpacetimeClient& client,
                                                              const std::string& name,
                                                              CallArgs args, ReplyLimits limits) {
    auto bytes = std::move(args).finish();
    if (!bytes) return vorn::err(bytes.error());
    return call_reducer_awaited(client, name, std::move(*bytes), limits);
}

vorn::Result<std::optional<std::string>, SpacetimeClientError> call_get_text_blob(
    const SpacetimeClient& client, const std::string& sha_256, ReplyLimits limits) {
    auto bytes = call_procedure_by_name(client, "get_text_blob",
                                        std::move(CallArgs().text(sha_256)), limits);
    if (!bytes) return vorn::err(bytes.error());
    return decode_whole<std::optional<std::string>>(*bytes, read_optional_string);
}

vorn::Result<std::string, SpacetimeClientError> decode_text_return(dbclient::ByteView bytes) {
    return decode_whole<std::string>(bytes,
                                     [](dbclient::Reader& r) { return dbclient::read_string(r); });
}

vorn::Result<JsonDocumentResult, SpacetimeClientError> decode_json_document_result(
    dbclient::ByteView bytes) {
    return decode_whole<JsonDocumentResult>(bytes, [](dbclient::Reader& r) {
        JsonDocumentResult out;
        out.status = dbclient::read_u16(r);
        out.json = dbclient::read_string(r);
        out.detail = dbclient::read_string(r);
        return out;
    });
}

vorn::Result<PublishCommitResult, SpacetimeClientError> decode_publish_commit_result(
    dbclient::ByteView bytes) {
    return decode_whole<PublishCommitResult>(bytes, [](dbclient::Reader& r) {
        PublishCommitResult out;
        out.field1 = dbclient::read_string(r);
        out.field2 = dbclient::read_string(r);
        out.field3 = dbclient::read_string(r);
        out.audit_row_id = dbclient::read_u64(r);
        out.total_blobs = dbclient::read_u32(r);
        out.field6 = dbclient::read_string(r);
        return out;
    });
}

vorn::Result<PublishBranchResult, SpacetimeClientError> decode_publish_branch_result(
    dbclient::ByteView bytes) {
    return decode_whole<PublishBranchResult>(bytes, [](dbclient::Reader& r) {
        PublishBranchResult out;
        out.field1 = dbclient::read_string(r);
        out.field2 = dbclient::read_string(r);
        out.field3 = read_strings(r);
        out.field4 = dbclient::read_u32(r);
        out.audit_row_id = dbclient::read_u64(r);
        out.status = dbclient::read_string(r);
        out.total_blobs = dbclient::read_u32(r);
        out.field8 = read_optional_string(r);
        out.resolve_task_id = read_optional_u64(r);
        out.field10 = read_optional_string(r);
        return out;
    });
}

vorn::Result<SubmitResolveLiteralsTaskResult, SpacetimeClientError>
decode_submit_resolve_literals_result(dbclient::ByteView bytes) {
    return decode_whole<SubmitResolveLiteralsTaskResult>(bytes, [](dbclient::Reader& r) {
        SubmitResolveLiteralsTaskResult out;
        out.field1 = dbclient::read_u64(r);
        out.audit_row_id = dbclient::read_u64(r);
        out.total_blobs = dbclient::read_u32(r);
        out.field4 = dbclient::read_string(r);
        return out;
    });
}

vorn::Result<PublishUploadPlan, SpacetimeClientError> decode_publish_upload_plan(
    dbclient::ByteView bytes) {
    return decode_whole<PublishUploadPlan>(bytes, [](dbclient::Reader& r) {
        PublishUploadPlan out;
        out.base_url = dbclient::read_string(r);
        const std::size_t n = dbclient::read_count(r, 8);
        for (std::size_t i = 0; i < n && r.ok(); ++i) {
            BlobToUpload blob;
            blob.sha_256 = dbclient::read_string(r);
            blob.content_type = dbclient::read_string(r);
            out.blobs.push_back(std::move(blob));
        }
        return out;
    });
}

vorn::Result<PublishFinalizeBody, SpacetimeClientError> decode_publish_finalize_body(
    dbclient::ByteView bytes) {
    return decode_whole<PublishFinalizeBody>(bytes, [](dbclient::Reader& r) {
        PublishFinalizeBody out;
        out.base_url = dbclient::read_string(r);
        out.world_guid = dbclient::read_string(r);
        out.body_json = dbclient::read_string(r);
        out.field4 = read_strings(r);
        return out;
    });
}

}  // namespace vorn::live_session
