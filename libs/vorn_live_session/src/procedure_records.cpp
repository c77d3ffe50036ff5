// The arguments and return records of the procedures called by name: encoding, and decoding
// that takes the bytes whole or fails with one text (the bytes come from the service).
#include "vorn_live_session/procedures.hpp"

namespace vorn::live_session {

namespace {

// Runs `read` over the whole of `bytes`; any shortfall, bad tag or leftover byte fails it.
template <class T, class Read>
vorn::Result<T, SpacetimeClientError> decode_whole(dbclient::ByteView bytes, Read read) {
    dbclient::Reader r(bytes);
    T out = read(r);
    dbclient::read_end(r, "procedure return value");
    if (!r.ok()) return vorn::err(undecodable_return_value());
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

SpacetimeClientError undecodable_return_value() {
    return SpacetimeClientError::sdk("Failed to BSATN deserialize procedure return value");
}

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

vorn::Result<std::optional<std::string>, SpacetimeClientError> decode_optional_text_return(
    dbclient::ByteView bytes) {
    return decode_whole<std::optional<std::string>>(bytes, read_optional_string);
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

vorn::Result<BlobUrl, SpacetimeClientError> decode_blob_url(dbclient::ByteView bytes) {
    return decode_whole<BlobUrl>(bytes, [](dbclient::Reader& r) {
        BlobUrl out;
        out.url = dbclient::read_string(r);
        out.extra = dbclient::read_u64(r);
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
