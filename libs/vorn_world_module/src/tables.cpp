#include "vorn_world_module/tables.hpp"

#include <cstdio>

namespace vorn::world_module {

namespace {

ProcedureFailure client_failure(std::string text) {
    return {ProcedureFailure::Kind::Client, std::move(text)};
}

ProcedureFailure undecodable(const ParseError& error) {
    return client_failure("Failed to BSATN deserialize procedure return value: " +
                          error.full_text());
}

// Reads the "result" tag; on err the module's text, on a bad tag the decoding failure.
std::optional<ProcedureFailure> read_result_tag(FieldCursor& c) {
    auto tag = decode_u8_field(c);
    if (!tag) return undecodable(tag.error());
    if (*tag == 0) return std::nullopt;
    if (*tag == 1) {
        auto text = decode_string_field(c);
        if (!text) return undecodable(text.error());
        return ProcedureFailure{ProcedureFailure::Kind::Module, std::move(*text)};
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", unsigned(*tag));
    return undecodable(
        ParseError{std::string("unknown tag 0x") + hex + " for sum type result", nullptr});
}

}  // namespace

std::vector<dbclient::TableSpec> table_registry() {
    return dbclient::module_table_specs();
}

Bytes get_blob_url_args(std::string_view scope, std::string_view sha_256) {
    dbclient::Writer w;
    dbclient::write_string(w, scope);
    dbclient::write_string(w, sha_256);
    return std::move(w.bytes);
}

Bytes get_text_blob_args(std::string_view sha_256) {
    dbclient::Writer w;
    dbclient::write_string(w, sha_256);
    return std::move(w.bytes);
}

ProcedureOutcome<BlobUrlResult> decode_blob_url_reply(ByteView bytes) {
    FieldCursor c(bytes);
    if (auto failed = read_result_tag(c)) return std::move(*failed);
    auto url = decode_string_field(c);
    if (!url) return undecodable(url.error());
    auto extra = decode_u64_field(c);
    if (!extra) return undecodable(extra.error());
    return BlobUrlResult{std::move(*url), *extra};
}

ProcedureOutcome<std::optional<std::string>> decode_text_blob_reply(ByteView bytes) {
    FieldCursor c(bytes);
    if (auto failed = read_result_tag(c)) return std::move(*failed);
    auto text = decode_optional_string_field(c);
    if (!text) return undecodable(text.error());
    return std::move(*text);
}

ProcedureOutcome<void> decode_unit_reply(ByteView bytes) {
    FieldCursor c(bytes);
    if (auto failed = read_result_tag(c)) return std::move(*failed);
    return {};
}

ProcedureOutcome<Bytes> procedure_return(const vorn::Result<dbclient::ProcedureResult>& reply) {
    if (!reply) return client_failure(reply.error());
    if (const auto* returned = std::get_if<dbclient::ProcedureReturned>(&reply->status))
        return returned->value;
    return ProcedureFailure{ProcedureFailure::Kind::Module,
                            std::get<dbclient::ProcedureInternalError>(reply->status).message};
}

void get_blob_url(dbclient::Connection& connection, std::string_view scope,
                  std::string_view sha_256,
                  std::function<void(ProcedureOutcome<BlobUrlResult>)> done) {
    connection.call_procedure("get_blob_url", get_blob_url_args(scope, sha_256),
                              [done = std::move(done)](vorn::Result<dbclient::ProcedureResult> r) {
                                  auto bytes = procedure_return(r);
                                  if (!bytes) return done(std::move(bytes.error()));
                                  done(decode_blob_url_reply(*bytes));
                              });
}

void get_text_blob(dbclient::Connection& connection, std::string_view sha_256,
                   std::function<void(ProcedureOutcome<std::optional<std::string>>)> done) {
    connection.call_procedure("get_text_blob", get_text_blob_args(sha_256),
                              [done = std::move(done)](vorn::Result<dbclient::ProcedureResult> r) {
                                  auto bytes = procedure_return(r);
                                  if (!bytes) return done(std::move(bytes.error()));
                                  done(decode_text_blob_reply(*bytes));
                              });
}

}  // namespace vorn::world_module
