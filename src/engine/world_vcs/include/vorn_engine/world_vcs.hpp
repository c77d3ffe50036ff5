#pragma once
// The world VCS command task: one short-lived task per `__spacetime_vcs` command, started by
// the mutation router on the async runtime. It resolves the command's world and branch from
// the defaults it was started with, runs the command against the world's database module and
// settles the command's promise with exactly one text: the result, or "ERR:" and a reason
// that begins with the command's label.
//
// The reads of version state (status, log, show, tree, head) answer from the live client's
// cache; stages, commits, branches and merges are one reducer call each; push and pushBranch
// publish through the module to the online service. A command not carried yet replies with
// its label and an SDK error saying so.

#include <vorn_scripting/vcs_command.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::live_session {
class SpacetimeClient;
}  // namespace vorn::live_session

namespace vorn::vfs {
class SceneVfs;
}  // namespace vorn::vfs

namespace vorn::engine {

class AsyncRuntimeHandle;
struct UserCredential;

// What the live session knows about the authorization of the world the engine is bound to.
struct WorldAuthorizationView {
    enum class Stage : std::uint8_t {
        NoClient = 0,
        NotConnected = 1,
        TaskNotStarted = 2,
        PopulateAcl = 3
    };
    struct Failure {
        Stage stage = Stage::NoClient;
        std::string error;
    };
    std::string world_guid;
    std::uint32_t attempts = 0;
    std::optional<Failure> failure;
};

// The guidance given when a command found no world session, behind the command's label.
std::string no_world_session_message(std::string_view label,
                                     const std::optional<WorldAuthorizationView>& status);
// " — world … is still being authorized (attempt n)" or " — authorizing world … failed at …";
// empty without a status.
std::string authorization_suffix(const std::optional<WorldAuthorizationView>& status);

// The failure text of a command that found no usable sign-in token, chosen from the state of
// the credential now. The agent form names the agent's own token among the sources checked.
std::string not_signed_in_message(std::string_view label,
                                  const std::shared_ptr<UserCredential>& credential,
                                  bool agent_form);

// The bounded waits of the commands, shorter in tests.
struct ModuleCommandLimits {
    // `open` looks for its new stage row this often, pausing between looks.
    int stage_lookups = 50;
    std::chrono::milliseconds stage_pause{30};
    // The publish's upload token: the credential is read again this often, 100 ms apart.
    int token_retries = 30;
    std::chrono::milliseconds token_pause{100};
    // A parked branch publish looks for its literal-resolution task this often, 100 ms apart.
    int task_row_scans = 100;
    std::chrono::milliseconds task_row_pause{100};
};

// What one task holds from its start to its reply.
struct VcsTaskHandles {
    std::optional<std::string> default_world;
    std::optional<std::string> default_branch;
    std::shared_ptr<live_session::SpacetimeClient> db_client;
    std::shared_ptr<UserCredential> credential;
    std::optional<WorldAuthorizationView> authorization;
    // The scene VFS, whose blob store holds the bytes a publish uploads.
    std::shared_ptr<vfs::SceneVfs> scene_vfs;
    ModuleCommandLimits limits;
};

// The label that heads the command's failure texts ("stage_open", "status", "trash list"...).
std::string_view vcs_command_label(const scripting::VcsCommand& command);

// Fills the command's empty world and branch from the defaults as its kind does; the failure
// text (behind the label) when a default it needs is missing.
std::optional<std::string> resolve_vcs_defaults(scripting::VcsCommand& command,
                                                const VcsTaskHandles& handles);
// One reply text: the answer, or the failure that goes out behind "ERR:".
struct VcsReadReply {
    bool ok = false;
    std::string text;
};
// status, log, show, tree and head from the client's cache; none for the other kinds. The
// command's world and branch are already resolved.
std::optional<VcsReadReply> read_version_state(const scripting::VcsCommand& command,
                                               const live_session::SpacetimeClient& client);

// Runs the command on the calling thread and posts its one reply for `promise_id`.
void run_world_vcs_command(scripting::VcsCommand command, const std::string& promise_id,
                           VcsTaskHandles handles);
// Starts run_world_vcs_command as its own task on the runtime; returns at once.
void spawn_world_vcs_command(AsyncRuntimeHandle& runtime, scripting::VcsCommand command,
                             std::string promise_id, VcsTaskHandles handles);

}  // namespace vorn::engine
