#pragma once
// One outgoing operation carried to the world's database module: text inline through
// put_text_blob, other bytes through an upload address, a PUT and finalize_blob, then the
// manifest reducer. Every wait has a limit, so a reply the module never sends or a storage
// that never answers fails the operation (transiently, so it is sent again) instead of holding
// the outgoing sync for the rest of the session.

#include <chrono>
#include <string>

#include "result/result.hpp"
#include "vorn_content_sync/outgoing_ops.hpp"
#include "vorn_live_session/client_error.hpp"
#include "vorn_live_session/sdk_reply.hpp"
#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_vfs/blob_store.hpp"

namespace vorn::content_sync {

struct CallLimits {
    // The blob calls' watchdog and the manifest reducers' reply limit.
    live_session::ReplyLimits blob_calls{};
    std::chrono::milliseconds manifest_reply{60'000};
    // The whole HTTP PUT of one blob, from connecting to the last byte of the answer.
    std::chrono::milliseconds put_timeout{120'000};
};

// The largest text sent inline through put_text_blob.
inline constexpr std::size_t kInlineTextLimit = 262'144;

// The digest of the bytes (as given: the caller normalises), or the blob-transfer error.
vorn::Result<std::string, live_session::SpacetimeClientError> blob_put(
    const live_session::SpacetimeClient& client, const std::string& world_guid, const Bytes& bytes,
    const std::string& content_type, const CallLimits& limits = {});

// A manifest reducer awaited under the reply limit: "<name>: <module text>" for a refusal,
// "<name> SDK: <text>" for a client failure or a reply that did not come in time.
vorn::Result<void> call_manifest_reducer(const live_session::SpacetimeClient& client,
                                         const std::string& name, dbclient::Bytes args,
                                         const CallLimits& limits = {});

// Carries out one op; every failure is logged here once and returned.
vorn::Result<void> sync_outgoing_op(const OutgoingOp& op,
                                    const live_session::SpacetimeClient& client,
                                    const CallLimits& limits = {});

// The reducers' argument records, in the module's field order.
dbclient::Bytes upsert_manifest_entry_args(const std::string& world_guid, const std::string& branch,
                                           const std::string& path, const std::string& asset_guid,
                                           const std::string& checksum, const std::string& kind,
                                           const std::optional<std::string>& blob_sha_256,
                                           std::optional<std::uint64_t> size_bytes,
                                           const std::optional<std::string>& refs_json);
dbclient::Bytes string_args(std::initializer_list<std::string_view> fields);

// One HTTP PUT over http or https with the content-type header as its only header; the status
// is checked by the caller. https trusts the system's authorities and those in `ca_file`.
struct PutReply {
    unsigned status = 0;
    std::string reason;
    std::string body;
};
vorn::Result<PutReply> http_put(const std::string& url, const std::string& content_type,
                                const Bytes& body, std::chrono::milliseconds timeout,
                                const std::string& ca_file = {});
// A GET of a blob; a body over kMaxDownload fails the request.
vorn::Result<PutReply> http_get(const std::string& url, std::chrono::milliseconds timeout,
                                const std::string& ca_file = {});
inline constexpr std::size_t kMaxDownload = 256u << 20;

std::string sha256_hex(const Bytes& bytes);

// Every text blob of the world and branch from one get_world_text_blobs call into the blob
// store, one after the other, so that reads find them cached. Logs as it goes; a failed call
// is the error (reads then fetch text blobs one by one).
struct WarmCount {
    std::size_t seeded = 0;  // stored under the digest the module claimed
    std::size_t total = 0;
};
vorn::Result<WarmCount> warm_text_blobs(const live_session::SpacetimeClient& client,
                                        const std::string& world_guid, const std::string& branch,
                                        vfs::BlobStore& store,
                                        const live_session::ReplyLimits& limits = {});

}  // namespace vorn::content_sync
