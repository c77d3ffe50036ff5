/*
 * Checks the text that world version-control commands settle their promises with when a world, a
 * branch, a sign-in token or the database client is absent, and how empty command fields are
 * filled from session defaults. Command replies are collected through one helper that registers a
 * promise, runs the command, drains completions and takes the result. The message builders and the
 * default resolver are also called directly, so wording and field rules can be checked without a
 * promise. The tests share the promise registry and the process environment, so promise names must
 * not repeat and VORN_USER_TOKEN is cleared before sign-in is checked.
 */
#include "vorn_engine/world_vcs.hpp"

#include <vorn_engine/async_runtime.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_startup/startup_resources.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace vcs = scripting::vcs;
using scripting::VcsCommand;

// Used where a case needs the world check to pass, so that the reply shows the branch rule or the
// client error instead. The authorization cases also expect it inside the message text.
constexpr const char* kWorld = "5c1f3c0e-7a59-4b8e-9a0e-2f0d3b1c4a77";

// The one text the command's promise settled with.
std::string reply_of(VcsCommand command, const VcsTaskHandles& handles) {
    // The counter outlives each call, so every command gets a fresh name (promise_vcs1,
    // promise_vcs2, and so on) and cannot pick up the result of an earlier one.
    static int n = 0;
    const std::string promise = "promise_vcs" + std::to_string(++n);
    // The promise is registered before the command runs, so there is an entry for the reply to
    // settle. Draining then has to come before the take, because completions are queued rather
    // than applied at once.
    scripting::register_pending_promise(promise);
    run_world_vcs_command(std::move(command), promise, handles);
    scripting::drain_async_completions();
    auto settled = scripting::take_settled_promise(promise);
    // Failures come back as marker strings. GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value, and a marker makes the caller's comparison fail with a
    // readable text.
    if (!settled) return "<not settled>";
    const auto* text = std::get_if<std::string>(&settled->data);
    // A second drain lets a duplicate reply arrive, and the second take must then find nothing.
    // The text pointer stays valid meanwhile because settled owns the data.
    scripting::drain_async_completions();
    EXPECT_FALSE(scripting::take_settled_promise(promise)) << "settled twice";
    return text ? *text : "<not a string>";
}

// Sets only the session defaults, leaving credential and authorization as default-constructed.
// Passing nullopt means that the session offers no value for that field.
VcsTaskHandles with(std::optional<std::string> world, std::optional<std::string> branch) {
    VcsTaskHandles handles;
    handles.default_world = std::move(world);
    handles.default_branch = std::move(branch);
    return handles;
}

// The guidance depends on how far authorization got: nothing bound, still in progress, or failed
// at a named stage with its attempt count and error.
TEST(WorldVcsTask, NoSessionGuidanceNamesTheAuthorizationState) {
    using Stage = WorldAuthorizationView::Stage;
    // An empty world id reads the same as no status at all, even with 3 attempts recorded. With a
    // world id, a missing failure means authorization is still running; a present one adds the
    // stage, so PopulateAcl with 4 attempts and "denied" ends in "after 4 attempt(s): denied".
    struct Case {
        std::optional<WorldAuthorizationView> status;
        std::string text;
    } cases[] = {
        {std::nullopt, "status: no WorldSession is active \u2014 no world is bound to this engine"},
        {WorldAuthorizationView{"", 3, std::nullopt},
         "status: no WorldSession is active \u2014 no world is bound to this engine"},
        {WorldAuthorizationView{kWorld, 1, std::nullopt},
         std::string("status: no WorldSession is active \u2014 world ") + kWorld +
             " is still being authorized (attempt 1)"},
        {WorldAuthorizationView{kWorld, 2,
                                WorldAuthorizationView::Failure{Stage::NotConnected, "E"}},
         std::string("status: no WorldSession is active \u2014 authorizing world ") + kWorld +
             " failed at not connected after 2 attempt(s): E"},
        {WorldAuthorizationView{kWorld, 4,
                                WorldAuthorizationView::Failure{Stage::PopulateAcl, "denied"}},
         std::string("status: no WorldSession is active \u2014 authorizing world ") + kWorld +
             " failed at populate_world_acl_for_caller after 4 attempt(s): denied"},
    };
    // Each text is checked twice: straight from the builder, then through a status command that
    // has neither its own world nor a default. The second check shows that the command passes its
    // authorization view on and adds the "ERR:" prefix.
    for (const Case& c : cases) {
        EXPECT_EQ(no_world_session_message("status", c.status), c.text);
        VcsTaskHandles handles;
        handles.authorization = c.status;
        EXPECT_EQ(reply_of(vcs::Status{"", "", "default"}, handles), "ERR:" + c.text);
    }
}

// An inherited token could change how far a command gets, so the variable is cleared before any
// case runs.
TEST(WorldVcsTask, MissingDefaultsEndTheCommandWithItsLabelledText) {
    ::unsetenv("VORN_USER_TOKEN");
    struct Case {
        const char* name;
        VcsCommand command;
        VcsTaskHandles handles;
        std::string reply;
    };
    // These handles carry no authorization view, so the guidance takes its "no world is bound"
    // form.
    const std::string no_session =
        ": no WorldSession is active \u2014 no world is bound to this engine";
    // Reaching this text proves that a command got through its own checks, which makes it the
    // success marker in a build without the database module.
    const std::string no_client = ": SDK error: no database client in this engine build";
    // Each case leaves out just enough to stop at one check. Head with its own world id passes the
    // world check without a default, then fails on the empty branch. The label in the reply can
    // differ from the command's type name, as with publish_branch for PushBranch.
    const Case cases[] = {
        {"open without a world", vcs::Open{"", "main", "default"}, with(std::nullopt, "main"),
         "ERR:stage_open" + no_session},
        {"open without a branch", vcs::Open{"", "", "default"}, with(kWorld, std::nullopt),
         "ERR:stage_open: branch is empty and no WorldInitConfig session is active"},
        {"commit without a branch", vcs::Commit{1, "C", "", std::nullopt},
         with(kWorld, std::nullopt),
         "ERR:stage_commit: branch is empty and no WorldInitConfig session is active"},
        {"log without a branch", vcs::Log{"", "", 0}, with(kWorld, std::nullopt),
         "ERR:log: branch is empty and no WorldSession is active"},
        {"head with its own world", vcs::Head{kWorld, ""}, with(std::nullopt, std::nullopt),
         "ERR:head: branch is empty and no WorldSession is active"},
        {"trash list", vcs::TrashList{""}, with(std::nullopt, std::nullopt),
         "ERR:trash list" + no_session},
        {"stash drop", vcs::StashDrop{"", 4}, with(std::nullopt, std::nullopt),
         "ERR:stash drop" + no_session},
        {"push branch", vcs::PushBranch{"", "", std::nullopt}, with(std::nullopt, "main"),
         "ERR:publish_branch" + no_session},
        {"manifest refs", vcs::SetManifestEntryRefs{}, with(std::nullopt, std::nullopt),
         "ERR:set_manifest_entry_refs" + no_session},
        {"merge abort", vcs::MergeAbort{"", ""}, with(std::nullopt, "main"),
         "ERR:merge_abort: no world"},
        {"pulled manifest", vcs::PulledManifest{"", ""}, with(std::nullopt, std::nullopt),
         "ERR:pulled_manifest: no world"},
        {"conflict state", vcs::SetConflictState{}, with(std::nullopt, std::nullopt),
         "ERR:set_conflict_state: no world"},
        // Past their checks, commands need the database module.
        {"close", vcs::Close{7}, with(std::nullopt, std::nullopt), "ERR:stage_close" + no_client},
        {"show", vcs::Show{"C1"}, with(std::nullopt, std::nullopt), "ERR:show" + no_client},
        {"status with defaults", vcs::Status{"", "", "default"}, with(kWorld, "main"),
         "ERR:status" + no_client},
        {"fast forward", vcs::FastForward{"", "C", ""}, with(kWorld, std::nullopt),
         "ERR:fast_forward" + no_client},
        {"resolve world ref", vcs::ResolveWorldRef{"w", "main"}, with(std::nullopt, std::nullopt),
         "ERR:resolve_world_ref" + no_client},
    };
    // The case name is attached to the failure output, since all cases share this one assertion.
    for (const Case& c : cases)
        EXPECT_EQ(reply_of(c.command, c.handles), c.reply) << c.name;
}

// Builds a credential whose expiry is given in seconds relative to now: 3600 is an hour ahead, -5
// is already past. With nullopt the expiry field is left untouched.
std::shared_ptr<UserCredential> credential(std::optional<std::string> token,
                                           std::optional<std::int64_t> expires_in, bool session) {
    auto made = UserCredential::create();
    made->token = std::move(token);
    if (expires_in) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        made->expires_at_unix = now + *expires_in;
    }
    if (session) made->session_token = "session";
    return made;
}

// Starts with a full stop because it is joined directly onto the end of a reason.
constexpr const char* kAdvice =
    ". Re-link this machine to your Pondrake account (`pd_link`, or `auth_status` to inspect "
    "the link), then restart the engine and retry.";

// The reason given depends on which credential parts exist: none, a session without a token, or an
// expired token with or without a session to refresh it.
TEST(WorldVcsTask, CommandsForTheUserNeedASignInToken) {
    ::unsetenv("VORN_USER_TOKEN");
    struct Case {
        const char* name;
        std::shared_ptr<UserCredential> credential;
        std::string reason;
    } cases[] = {
        {"no credential", nullptr, "the engine has no signed-in Pondrake user"},
        {"empty", credential(std::nullopt, std::nullopt, false),
         "the engine has no signed-in Pondrake user"},
        {"session only", credential(std::nullopt, std::nullopt, true),
         "a Pondrake session is present but no sign-in token has been minted from it yet"},
        {"expiring in 20 s", credential("t", 20, false),
         "your Pondrake sign-in has expired and no session is available to refresh it"},
        {"expired with a session", credential("t", -5, true),
         "your Pondrake sign-in has expired and the automatic refresh has not produced a fresh "
         "token"},
    };
    // A token with 20 seconds left is already reported as expired, so the check keeps a margin
    // before the real expiry, while one with 3600 seconds left passes.
    for (const Case& c : cases) {
        VcsTaskHandles handles;
        handles.credential = c.credential;
        EXPECT_EQ(reply_of(vcs::ListMyWorlds{}, handles),
                  std::string("ERR:list_my_worlds: not signed in to Pondrake \u2014 ") + c.reason +
                      kAdvice + " (Checked: engine UserCredential, VORN_USER_TOKEN.)")
            << c.name;
    }
    // Built while the token is current, the message names no missing state.
    EXPECT_EQ(not_signed_in_message("pr_list", credential("t", 3600, false), false),
              std::string("pr_list: not signed in to Pondrake \u2014 no signed-in Pondrake user "
                          "is available") +
                  kAdvice + " (Checked: engine UserCredential, VORN_USER_TOKEN.)");

    // Publishing names the agent's own token too, and says the commits wait.
    EXPECT_EQ(reply_of(vcs::Push{"C1", std::nullopt}, VcsTaskHandles{}),
              std::string("ERR:publish_commit: not signed in to Pondrake \u2014 the engine has no "
                          "signed-in Pondrake user") +
                  kAdvice +
                  " Agent sessions can instead re-link their own credential (`pd_link` on the "
                  "agent's proxy; `auth_status` to inspect it). (Checked: per-call agent actor "
                  "JWT, engine UserCredential, VORN_USER_TOKEN.) Your commits are saved locally "
                  "and will publish once you are signed in again.");

    // A current engine token, or a non-empty VORN_USER_TOKEN, lets the command go on.
    VcsTaskHandles signed_in;
    // An hour leaves the token well clear of the expiry margin however slowly the test runs.
    signed_in.credential = credential("t", 3600, false);
    EXPECT_EQ(reply_of(vcs::PrList{"w", 0}, signed_in),
              "ERR:pr_list: SDK error: no database client in this engine build");
    ::setenv("VORN_USER_TOKEN", "", 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // variable that is set but empty counts as no token.
    EXPECT_EQ(reply_of(vcs::WarmContent{"[]"}, VcsTaskHandles{})
                  .rfind("ERR:warm_content: not signed in to Pondrake", 0),
              0u);
    ::setenv("VORN_USER_TOKEN", "env-token", 1);
    // No credential is given here, so the environment token alone carries the command past the
    // sign-in check to the client error.
    EXPECT_EQ(reply_of(vcs::WarmContent{"[]"}, VcsTaskHandles{}),
              "ERR:warm_content: SDK error: no database client in this engine build");
    ::unsetenv("VORN_USER_TOKEN");
}

// An empty branch is filled by a rule that belongs to the command kind: from the session, with a
// fixed "main", or not at all.
TEST(WorldVcsTask, BranchDefaultsFollowEachKindsRule) {
    // The accessor reads the resolved field back from the right command type; for merges and pull
    // requests that field is target rather than branch.
    struct Case {
        const char* name;
        VcsCommand command;
        std::optional<std::string> default_branch;
        std::function<std::string(const VcsCommand&)> branch;
        std::string expected;
    };
    // With a session default of "dev", an empty Status branch becomes "dev" and a given "feature"
    // stays, while an empty Reset branch becomes "main". CreateBranch keeps its empty name, and
    // resolving still reports no error.
    const Case cases[] = {
        {"status takes the session's", vcs::Status{"", "", "default"}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::Status>()->branch; }, "dev"},
        {"status keeps its own", vcs::Status{"", "feature", "default"}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::Status>()->branch; }, "feature"},
        {"push branch falls back to main", vcs::PushBranch{"", "", std::nullopt}, std::nullopt,
         [](const VcsCommand& c) { return c.as<vcs::PushBranch>()->branch; }, "main"},
        {"reset never the session's", vcs::Reset{"", "", "C"}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::Reset>()->branch; }, "main"},
        {"staged content never the session's", vcs::StagedContent{"", "", "p"}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::StagedContent>()->branch; }, "main"},
        {"stash save never the session's", vcs::StashSave{"", "", ""}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::StashSave>()->branch; }, "main"},
        {"merge target", vcs::MergeBranch{"s", "", "M", ""}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::MergeBranch>()->target; }, "main"},
        {"fetch", vcs::FetchRemote{"", ""}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::FetchRemote>()->branch; }, "main"},
        {"pull request target", vcs::PrOpen{"w", "s", "", "", ""}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::PrOpen>()->target; }, "main"},
        {"a new branch's name is its own", vcs::CreateBranch{"", "C", ""}, "dev",
         [](const VcsCommand& c) { return c.as<vcs::CreateBranch>()->branch; }, ""},
    };
    for (const Case& c : cases) {
        // Resolving fills the fields in place, so it works on a copy of the const case.
        VcsCommand command = c.command;
        // A nullopt result means there is no error text and the command may go on.
        EXPECT_EQ(resolve_vcs_defaults(command, with(kWorld, c.default_branch)), std::nullopt)
            << c.name;
        EXPECT_EQ(c.branch(command), c.expected) << c.name;
    }
    // This kind has a world but no branch to fill, so it must resolve even when the session has no
    // default branch.
    VcsCommand manifest = vcs::PullManifestEntry{};
    ASSERT_EQ(resolve_vcs_defaults(manifest, with(kWorld, std::nullopt)), std::nullopt);
    EXPECT_EQ(manifest.as<vcs::PullManifestEntry>()->world_guid, kWorld);
}

// Runs each task on the calling thread before spawn returns, so the test needs no waiting or
// locking, and counts the tasks it was handed.
class InlineRuntime final : public AsyncRuntimeHandle {
  public:
    void spawn(std::function<void()> task) override {
        ++spawned;
        task();
    }
    int spawned = 0;
};

// Two identical commands with separate promises must each produce a task and a reply, with neither
// sharing nor replacing the other's.
TEST(WorldVcsTask, EachCommandRunsAsItsOwnTaskAndRepliesOnce) {
    InlineRuntime runtime;
    std::vector<std::string> promises = {"promise_spawn_a", "promise_spawn_b"};
    for (const auto& promise : promises) {
        scripting::register_pending_promise(promise);
        spawn_world_vcs_command(runtime, vcs::Head{"", ""}, promise, VcsTaskHandles{});
    }
    // Checked before draining: the tasks have already run inline, but their replies are still to
    // be delivered.
    EXPECT_EQ(runtime.spawned, 2);
    scripting::drain_async_completions();
    for (const auto& promise : promises) {
        auto settled = scripting::take_settled_promise(promise);
        // Stops the test if the promise has not settled, because the next line dereferences the
        // result.
        ASSERT_TRUE(settled) << promise;
        EXPECT_EQ(std::get<std::string>(settled->data),
                  "ERR:head: no WorldSession is active \u2014 no world is bound to this engine");
    }
}

}  // namespace
}  // namespace vorn::engine
