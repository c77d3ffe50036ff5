#pragma once
// Creating a world owned by the caller and giving the caller write access to a world, through
// the module's procedures, and the process-wide record of the latest authorization attempt.

#include <cstdint>
#include <optional>
#include <string>

#include "dbclient/messages.hpp"
#include "result/result.hpp"
#include "vorn_live_session/client_error.hpp"
#include "vorn_live_session/sdk_reply.hpp"
#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {

struct WorldCreateResult {
    std::string world_guid;
    std::string owner;
    std::string detail;  // the module's; not used
    std::string visibility;
    bool operator==(const WorldCreateResult&) const = default;
};

struct WorldCreateRequest {
    std::string jwt, name, title, visibility, org;
};

// A request_create_world reply: the result, the module's error, or a client failure.
vorn::Result<WorldCreateResult, SpacetimeClientError> decode_world_create_reply(
    const vorn::Result<dbclient::ProcedureResult>& reply);

vorn::Result<void, SpacetimeClientError> populate_world_acl_for_caller(
    const SpacetimeClient& client, const std::string& world_guid, const std::string& jwt,
    ReplyLimits limits = {});

// world.create: the new world's GUID, or "ERR:" and the reason.
std::string world_create_answer(const SpacetimeClient& client, const WorldCreateRequest& request,
                                ReplyLimits limits = {});
// world.establishWriteAccess: "ok", or "ERR:" and the reason (recorded as stage 3).
std::string establish_write_access_answer(const SpacetimeClient& client,
                                          const std::string& world_guid, const std::string& jwt,
                                          ReplyLimits limits = {});

enum class AuthorizeStage : std::uint8_t {
    NoClient = 0,
    NotConnected = 1,
    TaskNotStarted = 2,
    PopulateAcl = 3,
};
const char* authorize_stage_name(AuthorizeStage stage);

struct WorldAuthorizationRecord {
    std::optional<std::string> world_guid;
    AuthorizeStage stage = AuthorizeStage::NoClient;
    std::optional<std::string> message;  // none while in progress
    std::uint32_t attempts = 0;
    bool operator==(const WorldAuthorizationRecord&) const = default;
};

WorldAuthorizationRecord world_authorization_record();
// An attempt for the world begins: one more attempt for the same world, else the first.
void begin_world_authorization(const std::string& world_guid);
void record_world_authorization_failure(const std::string& world_guid, AuthorizeStage stage,
                                        std::string message);
// Empties the record when it names the world.
void clear_world_authorization(const std::string& world_guid);

}  // namespace vorn::live_session
