#pragma once
// Publishing local commits to the online service: the sign-in token a publish acts with, the
// pipeline that uploads the blobs the service lacks and finalizes the commit there, and the
// small readers of the service's missing-blob reports.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine {

// The trimmed, non-empty `iss` claim of a bearer token's payload, read without verifying it.
std::optional<std::string> issuer_from_bearer(std::string_view token);
// The agent's per-call token, unless the engine's own current token names another issuer
// (logged, and the engine's token is used instead). An empty token counts as none.
std::optional<std::string> check_actor_token(const std::optional<std::string>& actor_token,
                                             const std::shared_ptr<UserCredential>& credential);

// The digests of a BLOB_MISSING error body found in a failure text; empty for anything else.
std::vector<std::string> missing_digests_from_error(std::string_view error_text);
using PathsByChecksum = std::map<std::string, std::vector<std::string>>;
// The paths of the document's "changed_entries" whose checksum is wanted, in the order met.
PathsByChecksum paths_by_checksum(std::string_view document_json,
                                  const std::set<std::string>& wanted);
// "<paths> (blob <first 12>…)", or "<unknown asset> (blob <first 12>…)".
std::string describe_blob(std::string_view digest, const PathsByChecksum& paths);

struct PublishLimits {
    std::chrono::milliseconds upload_timeout{120'000};
    std::chrono::milliseconds commit_timeout{600'000};
    ModuleCommandLimits command;
};

// The token of a publish's uploads: the engine's current token (waiting up to about 3 s for a
// refresh to land), else the publish's own token, else VORN_USER_TOKEN; else the not-signed-in
// text.
vorn::Result<std::string, std::string> resolve_publish_token(
    const std::shared_ptr<UserCredential>& credential,
    const std::optional<std::string>& actor_token, const ModuleCommandLimits& limits = {});

struct PublishInputs {
    std::string token;
    std::shared_ptr<live_session::SpacetimeClient> client;
    std::shared_ptr<UserCredential> credential;
    std::optional<std::string> actor_token;
    std::shared_ptr<vfs::SceneVfs> vfs;
    std::uint64_t audit_row_id = 0;
};
// Uploads the plan's blobs (16 at a time), marks them uploaded, finalizes the commit at the
// online service (re-uploading missing blobs once) and stamps the service's commit id back.
// The commit id, or one failure text.
vorn::Result<std::string, std::string> run_publish_pipeline(PublishInputs inputs,
                                                            const PublishLimits& limits = {});

// push and pushBranch with their token already chosen (and the agent's token that survived
// check_actor_token, for the uploads); none for other kinds.
std::optional<VcsReadReply> run_publish_command(const scripting::VcsCommand& command,
                                                const VcsTaskHandles& handles,
                                                const std::string& token,
                                                const std::optional<std::string>& actor_token);

}  // namespace vorn::engine
