/*
 * Carries out one scripted version-control command and settles its promise with text, a failure
 * being marked by an `ERR:` prefix. A table with one row per command kind gives the label for
 * messages and the rules for filling an empty world or branch and for needing a user token. A run
 * applies the defaults, then checks the token, then offers the command to the cache reads, the
 * module calls and the publish path in turn until one answers. The remaining functions word the
 * refusals for a missing world or sign-in.
 */
#include "vorn_engine/world_vcs.hpp"

#include <vorn_engine/async_runtime.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_startup/startup_resources.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "module_commands.hpp"
#include "vorn_engine/world_vcs_publish.hpp"

namespace vorn::engine {

namespace {

namespace vcs = scripting::vcs;

// How a command fills an empty world: not at all; from the session, else the no-session
// guidance; from the session, else the short "<label>: no world".
enum class WorldRule : std::uint8_t { None, Session, Short };
// How it fills an empty branch (or merge target): not at all; from the session, else the
// strict texts naming the start-up configuration or the session; from the session, else
// "main"; always "main", never the session's branch.
enum class BranchRule : std::uint8_t { None, StrictInit, StrictSession, Lenient, Main };

// Whether the command acts for the signed-in user: not at all; with the user's token (the
// engine's credential, else VORN_USER_TOKEN); as a publish, whose refusal says that the
// commits wait locally.
enum class TokenRule : std::uint8_t { None, User, Publish };

// Members a row omits stay at None, so `{"show"}` means no defaults and no token. Rows are found
// by `command.kind()` as the index, so the row of a new kind must stand at that kind's position;
// one row too few would still compile and leave the last kind with an empty label and no rules.
struct Plan {
    std::string_view label;
    WorldRule world = WorldRule::None;
    BranchRule branch = BranchRule::None;
    TokenRule token = TokenRule::None;
};

using W = WorldRule;
using B = BranchRule;
using T = TokenRule;
// One row per kind, in the kinds' order.
constexpr std::array<Plan, vcs::kCommandKinds> kPlans{{
    {"stage_open", W::Session, B::StrictInit},
    {"stage_add"},
    {"stage_add_all"},
    {"fork_world_live"},
    {"stage_remove"},
    {"stage_set_message"},
    {"stage_commit", W::None, B::StrictInit},
    {"stage_close"},
    {"publish_commit", W::None, B::None, T::Publish},
    {"publish_branch", W::Session, B::Lenient, T::Publish},
    {"status", W::Session, B::StrictSession},
    {"log", W::Session, B::StrictSession},
    {"show"},
    {"tree"},
    {"head", W::Session, B::StrictSession},
    {"affirm"},
    {"trash list", W::Session},
    {"restore", W::Session},
    {"stash", W::Session, B::Main},
    {"stash list", W::Session},
    {"stash pop"},
    {"stash drop", W::Session},
    {"reset", W::Session, B::Main},
    {"discardUnstaged", W::Session, B::Main},
    {"contentAt"},
    {"stagedContent", W::Session, B::Main},
    {"install_asset_closure", W::None, B::None, T::User},
    {"list_my_worlds", W::None, B::None, T::User},
    {"resolve_world_ref"},
    {"pull_manifest_entry", W::Session, B::Main},
    {"set_manifest_entry_refs", W::Session, B::Main},
    {"set_conflict_state", W::Short, B::Main},
    {"advance_pulled_origin", W::Short, B::Main},
    {"get_text_blob"},
    {"pulled_manifest", W::Short, B::Main},
    {"create_branch", W::Short},
    {"merge_branch", W::Short, B::Main},
    {"merge_abort", W::Short, B::Main},
    {"merge_conflicts", W::Short, B::Main},
    {"fetch_remote", W::Short, B::Main, T::User},
    {"fast_forward", W::Short, B::Main},
    {"merge_commit", W::Short, B::Main},
    {"remote_ref", W::Short, B::Main},
    {"contribute_push", W::None, B::None, T::User},
    {"pr_open", W::None, B::Main, T::User},
    {"pr_merge", W::None, B::None, T::User},
    {"pr_list", W::None, B::None, T::User},
    {"warm_content", W::None, B::None, T::User},
}};

// The command's world and branch fields, where it has them. For merges and pull requests the
// branch that defaults is the target; a branch a command creates never defaults.
struct Fields {
    // Both point into the command itself, so writing through them changes what will run, and they
    // hold only while its payload stays in place. Null means that the kind has no such field,
    // which differs from a field left empty.
    std::string* world = nullptr;
    std::string* branch = nullptr;
};
template <class K>
Fields fields_of(K& kind) {
    Fields out;
    // The choice is made at compile time from the member names a kind has, so a kind that names
    // its world otherwise gets no default and no error.
    if constexpr (requires { kind.world; })
        out.world = &kind.world;
    else if constexpr (requires { kind.world_guid; })
        out.world = &kind.world_guid;
    // `target` is tested first: a kind with both members has its target defaulted and its `branch`
    // left as the caller gave it.
    if constexpr (requires { kind.target; })
        out.branch = &kind.target;
    else if constexpr (requires { kind.branch; })
        out.branch = &kind.branch;
    return out;
}

std::string_view stage_name(WorldAuthorizationView::Stage stage) {
    switch (stage) {
        case WorldAuthorizationView::Stage::NoClient:
            return "no spacetime client";
        case WorldAuthorizationView::Stage::NotConnected:
            return "not connected";
        case WorldAuthorizationView::Stage::TaskNotStarted:
            return "authorize task could not start";
        case WorldAuthorizationView::Stage::PopulateAcl:
            return "populate_world_acl_for_caller";
    }
    // Answers for a value that no case names. As the switch has no default, compilers can warn
    // when a stage is added without a text.
    return "unknown stage";
}

// Failures take this way too: the promise itself succeeds, and the `ERR:` prefix is what tells a
// script that the command failed.
void reply(const std::string& promise_id, std::string text) {
    scripting::post_async_success(promise_id, std::move(text));
}

// Returns the text of a refusal, still without its `ERR:` prefix, or nothing when the command may
// go on. Values the caller gave are left alone. The world is settled before the branch, so `head`
// with both empty and no session is refused for its world.
std::optional<std::string> resolve_defaults(const Plan& plan, Fields fields,
                                            const VcsTaskHandles& handles) {
    if (fields.world && fields.world->empty() && plan.world != WorldRule::None) {
        if (handles.default_world) {
            *fields.world = *handles.default_world;
        } else if (plan.world == WorldRule::Session) {
            return no_world_session_message(plan.label, handles.authorization);
        } else {
            return fmt::format("{}: no world", plan.label);
        }
    }
    if (!fields.branch || !fields.branch->empty()) return std::nullopt;
    switch (plan.branch) {
        case BranchRule::None:
            break;
        // The two strict rules differ only in the wording of the refusal.
        case BranchRule::StrictInit:
        case BranchRule::StrictSession:
            if (!handles.default_branch)
                return fmt::format("{}: branch is empty and no {} is active", plan.label,
                                   plan.branch == BranchRule::StrictInit ? "WorldInitConfig session"
                                                                         : "WorldSession");
            *fields.branch = *handles.default_branch;
            break;
        case BranchRule::Lenient:
            *fields.branch = handles.default_branch.value_or("main");
            break;
        case BranchRule::Main:
            *fields.branch = "main";
            break;
    }
    return std::nullopt;
}

// The token a command acts with for the user: the engine's current one, else a non-empty
// VORN_USER_TOKEN. Tasks carry no agent token yet, so there is none to prefer.
std::optional<std::string> user_token(const VcsTaskHandles& handles) {
    if (handles.credential) {
        // A credential that yields no token is not the end of the search; the environment is still
        // asked.
        if (auto token = handles.credential->current_jwt()) return token;
    }
    const char* env = std::getenv("VORN_USER_TOKEN");
    if (env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

// Words why no token was found, from what the credential holds. `now` is Unix time in seconds. The
// mutex is held throughout, so that token, expiry and session are read as of one moment.
std::string_view sign_in_reason(const std::shared_ptr<UserCredential>& credential,
                                std::int64_t now) {
    if (!credential) return "the engine has no signed-in Pondrake user";
    std::lock_guard lock(credential->mutex);
    const bool session = credential->session_token.has_value();
    if (!credential->token)
        return session ? "a Pondrake session is present but no sign-in token has been minted "
                         "from it yet"
                       : "the engine has no signed-in Pondrake user";
    // More than 30 seconds must be left: at `now` 1000 an expiry of 1031 counts as current and
    // 1030 does not. A token without a known expiry counts as expired.
    const bool current = credential->expires_at_unix && now + 30 < *credential->expires_at_unix;
    // The credential looks usable here although the caller came away without a token, so the text
    // names no cause.
    if (current) return "no signed-in Pondrake user is available";
    return session ? "your Pondrake sign-in has expired and the automatic refresh has not "
                     "produced a fresh token"
                   : "your Pondrake sign-in has expired and no session is available to refresh it";
}

}  // namespace

// `agent_form` adds the advice for agents and lists the per-call token among the places checked.
// run_world_vcs_command asks for it on publishes, where an actor token may have been offered.
std::string not_signed_in_message(std::string_view label,
                                  const std::shared_ptr<UserCredential>& credential,
                                  bool agent_form) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return fmt::format(
        "{}: not signed in to Pondrake \u2014 {}. Re-link this machine to your Pondrake account "
        "(`pd_link`, or `auth_status` to inspect the link), then restart the engine and retry."
        "{} (Checked: {}.)",
        label, sign_in_reason(credential, static_cast<std::int64_t>(now)),
        agent_form ? " Agent sessions can instead re-link their own credential (`pd_link` on the "
                     "agent's proxy; `auth_status` to inspect it)."
                   : "",
        agent_form ? "per-call agent actor JWT, engine UserCredential, VORN_USER_TOKEN"
                   : "engine UserCredential, VORN_USER_TOKEN");
}

// Made to be appended to a message, hence the leading space and dash; empty when no world is
// known. With world `w`, no failure and 2 attempts it reads ` — world w is still being authorized
// (attempt 2)`.
std::string authorization_suffix(const std::optional<WorldAuthorizationView>& status) {
    if (!status || status->world_guid.empty()) return {};
    if (!status->failure)
        return fmt::format(" \u2014 world {} is still being authorized (attempt {})",
                           status->world_guid, status->attempts);
    return fmt::format(" \u2014 authorizing world {} failed at {} after {} attempt(s): {}",
                       status->world_guid, stage_name(status->failure->stage), status->attempts,
                       status->failure->error);
}

std::string no_world_session_message(std::string_view label,
                                     const std::optional<WorldAuthorizationView>& status) {
    const std::string suffix = authorization_suffix(status);
    return fmt::format("{}: no WorldSession is active{}", label,
                       suffix.empty() ? " \u2014 no world is bound to this engine" : suffix);
}

// The view refers to a string literal in the constant table, so it stays valid after the command
// is gone.
std::string_view vcs_command_label(const scripting::VcsCommand& command) {
    return kPlans[command.kind()].label;
}

// Changes the command in place and hands back the refusal's text, if there is one. The pointers
// from fields_of reach into the payload, which must not be replaced before they are used.
std::optional<std::string> resolve_vcs_defaults(scripting::VcsCommand& command,
                                                const VcsTaskHandles& handles) {
    const Fields fields = std::visit([](auto& kind) { return fields_of(kind); }, command.payload);
    return resolve_defaults(kPlans[command.kind()], fields, handles);
}

void run_world_vcs_command(scripting::VcsCommand command, const std::string& promise_id,
                           VcsTaskHandles handles) {
    const Plan& plan = kPlans[command.kind()];
    // Comes first because the handlers below are given the command with its world and branch
    // already filled in.
    if (auto failure = resolve_vcs_defaults(command, handles)) {
        reply(promise_id, "ERR:" + *failure);
        return;
    }
    // A publish prefers the agent's own token, when its issuer agrees with the engine's.
    std::optional<std::string> actor;
    if (const auto* push = command.as<vcs::Push>())
        actor = check_actor_token(push->actor_token, handles.credential);
    else if (const auto* branch = command.as<vcs::PushBranch>())
        actor = check_actor_token(branch->actor_token, handles.credential);
    // `actor` is kept beside the token because run_publish_command takes both: an empty `actor`
    // there means that the token is the user's.
    std::optional<std::string> token = actor;
    if (plan.token != TokenRule::None && !token) token = user_token(handles);
    if (plan.token != TokenRule::None && !token) {
        std::string refusal =
            not_signed_in_message(plan.label, handles.credential, plan.token == TokenRule::Publish);
        if (plan.token == TokenRule::Publish)
            refusal +=
                " Your commits are saved locally and will publish once you are signed in again.";
        reply(promise_id, "ERR:" + refusal);
        return;
    }
    if (handles.db_client) {
        // An empty result passes the command on to the next handler. A reply ends the search even
        // when it reports a failure, so a failed read is not tried again as a module call.
        auto done = read_version_state(command, *handles.db_client);
        // A world-ref lookup goes on without a sign-in, with an empty token.
        if (!token && command.as<vcs::ResolveWorldRef>()) token = user_token(handles);
        // A command whose plan asks for no token can arrive here with an empty one; where the plan
        // does ask, a missing token was refused above.
        if (!done)
            done = run_module_command(command, *handles.db_client, handles.limits,
                                      token.value_or(""), handles.default_world);
        // Skipped when there is no token, in which case a command still unanswered ends in the
        // error below.
        if (!done && token) done = run_publish_command(command, handles, *token, actor);
        if (done) {
            reply(promise_id, done->ok ? std::move(done->text) : "ERR:" + done->text);
            return;
        }
    }
    reply(promise_id,
          fmt::format("ERR:{}: SDK error: {}", plan.label,
                      handles.db_client ? "this engine build does not carry this command yet"
                                        : "no database client in this engine build"));
}

// Returns without waiting for the command; its outcome arrives through the promise.
void spawn_world_vcs_command(AsyncRuntimeHandle& runtime, scripting::VcsCommand command,
                             std::string promise_id, VcsTaskHandles handles) {
    // The task owns its command, promise id and handles, since the caller's may be gone before it
    // runs. It is mutable so that the captures can be moved out, which also makes it good for a
    // single run.
    runtime.spawn([command = std::move(command), promise_id = std::move(promise_id),
                   handles = std::move(handles)]() mutable {
        run_world_vcs_command(std::move(command), promise_id, std::move(handles));
    });
}

}  // namespace vorn::engine
