#include "vorn_content_sync/module_calls.hpp"

#include <openssl/sha.h>

#include <future>

#include "dbclient/bsatn.hpp"
#include "vorn_fs/file_system.hpp"
#include "vorn_http/http.hpp"
#include "vorn_log/log.hpp"
#include "vorn_world_module/tables.hpp"

namespace vorn::content_sync {

namespace {

using live_session::SpacetimeClientError;

std::string asset_kind_of_path(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "other";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A procedure's return bytes awaited under the watchdog.
vorn::Result<dbclient::Bytes, SpacetimeClientError> call_procedure_awaited(
    const live_session::SpacetimeClient& client, const std::string& name, dbclient::Bytes args,
    const live_session::ReplyLimits& limits) {
    using Outcome = vorn::Result<dbclient::Bytes, SpacetimeClientError>;
    auto channel = std::make_shared<std::promise<Outcome>>();
    auto reply = channel->get_future();
    client.connection().call_procedure(
        name, std::move(args), [channel](vorn::Result<dbclient::ProcedureResult> r) {
            auto bytes = world_module::procedure_return(r);
            if (!bytes) {
                channel->set_value(SpacetimeClientError::sdk(bytes.error().text));
                return;
            }
            channel->set_value(std::move(*bytes));
        });
    return live_session::await_sdk_reply<dbclient::Bytes>(name, reply, client, limits);
}

std::string cut_body(const std::string& body) {
    // 256 characters, never splitting a UTF-8 sequence.
    std::size_t chars = 0, i = 0;
    while (i < body.size() && chars < 256) {
        ++i;
        while (i < body.size() && (static_cast<unsigned char>(body[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    if (i >= body.size()) return body;
    return body.substr(0, i) + "…";
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string sha256_hex(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

dbclient::Bytes string_args(std::initializer_list<std::string_view> fields) {
    dbclient::Writer w;
    for (std::string_view f : fields)
        dbclient::write_string(w, f);
    return std::move(w.bytes);
}

dbclient::Bytes upsert_manifest_entry_args(const std::string& world_guid, const std::string& branch,
                                           const std::string& path, const std::string& asset_guid,
                                           const std::string& checksum, const std::string& kind,
                                           const std::optional<std::string>& blob_sha_256,
                                           std::optional<std::uint64_t> size_bytes,
                                           const std::optional<std::string>& refs_json) {
    dbclient::Writer w;
    for (const std::string* s : {&world_guid, &branch, &path, &asset_guid, &checksum, &kind})
        dbclient::write_string(w, *s);
    dbclient::write_option_tag(w, blob_sha_256.has_value());
    if (blob_sha_256) dbclient::write_string(w, *blob_sha_256);
    dbclient::write_option_tag(w, size_bytes.has_value());
    if (size_bytes) dbclient::write_u64(w, *size_bytes);
    dbclient::write_option_tag(w, refs_json.has_value());
    if (refs_json) dbclient::write_string(w, *refs_json);
    return std::move(w.bytes);
}

namespace {

vorn::Result<PutReply> exchanged(vorn::Result<http::RawAnswer, http::Error> answer) {
    if (!answer) return vorn::make_error(answer.error().display());
    return PutReply{answer->status, std::move(answer->reason), std::move(answer->body)};
}

}  // namespace

vorn::Result<PutReply> http_put(const std::string& url, const std::string& content_type,
                                const Bytes& body, std::chrono::milliseconds timeout,
                                const std::string& ca_file) {
    http::Request request{url, {{"content-type", content_type}}, text_of(body), timeout, ca_file};
    request.send_user_agent = false;
    return exchanged(http::put(request));
}

vorn::Result<PutReply> http_get(const std::string& url, std::chrono::milliseconds timeout,
                                const std::string& ca_file) {
    http::Request request{url, {}, {}, timeout, ca_file};
    request.max_body = kMaxDownload;
    return exchanged(http::get(request));
}

vorn::Result<std::string, SpacetimeClientError> blob_put(
    const live_session::SpacetimeClient& client, const std::string& world_guid, const Bytes& bytes,
    const std::string& content_type, const CallLimits& limits) {
    const std::string digest = sha256_hex(bytes);
    if (bytes.size() <= kInlineTextLimit && fs::is_valid_utf8(bytes)) {
        auto done = live_session::call_reducer_awaited(
            client, "put_text_blob", string_args({world_guid, digest, text_of(bytes)}),
            limits.blob_calls);
        if (!done) return done.error();
        return digest;
    }
    dbclient::Writer w;
    dbclient::write_string(w, world_guid);
    dbclient::write_string(w, digest);
    dbclient::write_u64(w, bytes.size());
    dbclient::write_string(w, content_type);
    const dbclient::Bytes blob_args = w.bytes;
    auto url = live_session::call_text_procedure(client, "request_blob_upload_url", blob_args,
                                                 limits.blob_calls);
    if (!url) return url.error();
    auto put = http_put(*url, content_type, bytes, limits.put_timeout, client.ca_file());
    if (!put)
        return SpacetimeClientError{SpacetimeClientError::Kind::BucketIo,
                                    "PUT send: " + put.error()};
    if (put->status < 200 || put->status >= 300)
        return SpacetimeClientError{SpacetimeClientError::Kind::BucketIo,
                                    "PUT returned " + std::to_string(put->status) + " " +
                                        put->reason + ": " + cut_body(put->body)};
    auto finalized = call_procedure_awaited(client, "finalize_blob", blob_args, limits.blob_calls);
    if (!finalized) return finalized.error();
    auto unit = world_module::decode_unit_reply(*finalized);
    if (!unit) {
        if (unit.error().kind == world_module::ProcedureFailure::Kind::Module)
            return SpacetimeClientError::procedure(unit.error().text);
        return SpacetimeClientError::sdk(unit.error().text);
    }
    return digest;
}

vorn::Result<void> call_manifest_reducer(const live_session::SpacetimeClient& client,
                                         const std::string& name, dbclient::Bytes args,
                                         const CallLimits& limits) {
    auto done = live_session::call_reducer_awaited(client, name, std::move(args),
                                                   {limits.manifest_reply, limits.blob_calls.poll});
    if (done) return {};
    const SpacetimeClientError& e = done.error();
    if (e.kind == SpacetimeClientError::Kind::Procedure)
        return vorn::make_error(name + ": " + e.message);
    // The watchdog's texts already name the call; the ones the client gives do not.
    std::string detail = e.message;
    if (detail.starts_with(name + ": ")) detail = detail.substr(name.size() + 2);
    // A reply that can no longer come (the client dropped the call) is a lost reply, not a
    // failure of the client.
    if (detail.starts_with("oneshot canceled"))
        return vorn::make_error(name + ": oneshot canceled");
    if (detail.find("timed out after") != std::string::npos) detail = "timeout: " + detail;
    return vorn::make_error(name + " SDK: " + detail);
}

vorn::Result<void> sync_outgoing_op(const OutgoingOp& op,
                                    const live_session::SpacetimeClient& client,
                                    const CallLimits& limits) {
    if (const auto* up = std::get_if<UpsertOp>(&op)) {
        std::string checksum = up->checksum;
        std::optional<std::string> blob;
        std::optional<std::uint64_t> size;
        vorn::Result<void> done;
        if (up->bytes) {
            const Bytes normalized = normalize_line_ends(*up->bytes);
            auto digest =
                blob_put(client, up->world_guid, normalized, "application/octet-stream", limits);
            if (!digest) {
                done = vorn::make_error("blob_put_async: " + digest.error().display());
            } else {
                checksum = *digest;
                blob = *digest;
                size = normalized.size();
            }
        }
        if (done)
            done = call_manifest_reducer(
                client, "upsert_manifest_entry",
                upsert_manifest_entry_args(up->world_guid, up->branch, up->path, up->guid, checksum,
                                           asset_kind_of_path(up->path), blob, size, up->refs),
                limits);
        if (!done)
            VORN_ERROR("[sync-vfs] spacetime upload failed for {}: {}", up->path, done.error());
        return done;
    }
    if (const auto* del = std::get_if<DeleteOp>(&op)) {
        auto done =
            call_manifest_reducer(client, "delete_manifest_entry",
                                  string_args({del->world_guid, del->branch, del->path}), limits);
        if (done || done.error().find("no manifest entry") != std::string::npos) return {};
        VORN_ERROR("[sync-vfs] spacetime delete failed for {}: {}", del->path, done.error());
        return done;
    }
    if (const auto* sub = std::get_if<DeleteSubtreeOp>(&op)) {
        auto done =
            call_manifest_reducer(client, "delete_manifest_subtree",
                                  string_args({sub->world_guid, sub->branch, sub->prefix}), limits);
        if (done) return {};
        // Without the paths seen below the prefix nothing can be removed one by one, so the
        // refusal stands: the rows are still there.
        if (sub->paths.empty()) {
            VORN_ERROR("[sync-vfs] subtree delete for {} failed: {}", sub->prefix, done.error());
            return done;
        }
        VORN_WARN(
            "[sync-vfs] subtree delete for {} did not apply ({}) — removing its {} rows one "
            "at a time",
            sub->prefix, done.error(), sub->paths.size());
        vorn::Result<void> result;
        for (const std::string& path : sub->paths) {
            auto one =
                call_manifest_reducer(client, "delete_manifest_entry",
                                      string_args({sub->world_guid, sub->branch, path}), limits);
            if (one || one.error().find("no manifest entry") != std::string::npos) continue;
            VORN_ERROR("[sync-vfs] spacetime delete failed for {}: {}", path, one.error());
            result = one;
        }
        return result;
    }
    const auto& move = std::get<MoveOp>(op);
    auto done = call_manifest_reducer(
        client, "rename_manifest_entry",
        string_args({move.world_guid, move.branch, move.from, move.to}), limits);
    if (!done)
        VORN_ERROR("[sync-vfs] spacetime rename failed for {} -> {}: {}", move.from, move.to,
                   done.error());
    return done;
}

vorn::Result<WarmCount> warm_text_blobs(const live_session::SpacetimeClient& client,
                                        const std::string& world_guid, const std::string& branch,
                                        vfs::BlobStore& store,
                                        const live_session::ReplyLimits& limits) {
    auto fail = [&](const std::string& why) -> vorn::Result<WarmCount> {
        VORN_WARN(
            "[spacetime-vfs] get_world_text_blobs for world {} failed: {} — reads fall back to "
            "on-demand get_text_blob",
            world_guid, why);
        return vorn::make_error(why);
    };
    auto reply = call_procedure_awaited(client, "get_world_text_blobs",
                                        string_args({world_guid, branch}), limits);
    if (!reply) return fail(reply.error().message);
    // result<list<(claimed digest, text, u64)>, string>
    dbclient::Reader r(*reply);
    const std::uint8_t tag = dbclient::read_u8(r);
    if (r.ok() && tag == 1) {
        std::string why = dbclient::read_string(r);
        return fail(r.ok() ? "get_world_text_blobs: " + why
                           : "get_world_text_blobs: undecodable error text");
    }
    std::vector<std::pair<std::string, std::string>> entries;
    if (r.ok() && tag == 0) {
        const std::uint32_t count = dbclient::read_u32(r);
        for (std::uint32_t i = 0; r.ok() && i < count; ++i) {
            std::string claimed = dbclient::read_string(r);
            std::string text = dbclient::read_string(r);
            (void)dbclient::read_u64(r);
            if (r.ok()) entries.emplace_back(std::move(claimed), std::move(text));
        }
        dbclient::read_end(r, "get_world_text_blobs reply");
    }
    if (!r.ok() || tag > 1)
        return fail("get_world_text_blobs: undecodable reply" +
                    (r.error() ? ": " + dbclient::to_string(*r.error()) : std::string()));
    WarmCount count{0, entries.size()};
    for (const auto& [claimed, text] : entries) {
        auto stored = store.put(Bytes(text.begin(), text.end()));
        if (!stored) {
            VORN_WARN("[spacetime-vfs] warm seed for blob {} failed: {}", claimed,
                      stored.error().text());
            continue;
        }
        if (*stored == claimed)
            ++count.seeded;
        else
            VORN_WARN("[spacetime-vfs] warm sha mismatch: claimed {} computed {}", claimed,
                      *stored);
    }
    VORN_INFO("[spacetime-vfs] inline-text warm for world {}: {}/{} blobs seeded into BlobStore",
              world_guid, count.seeded, count.total);
    return count;
}

}  // namespace vorn::content_sync
