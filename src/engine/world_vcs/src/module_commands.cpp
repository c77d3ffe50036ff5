// The commands that change the module's version-control state with one reducer each (stages,
// commits, branches, merges, the live fork), and the ones answered by one procedure called by
// name. Each waits for its call's outcome and replies once.
#include <vorn_live_session/procedures.hpp>

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <type_traits>

#include "module_commands.hpp"

namespace vorn::engine {

namespace {

namespace vcs = scripting::vcs;
using live_session::CallArgs;
using live_session::SpacetimeClient;

VcsReadReply failure(std::string_view label, const live_session::SpacetimeClientError& error) {
    return {false, fmt::format("{}: {}", label, error.display())};
}

// One reducer call: `ok_text` when it commits, else the label and the client error.
VcsReadReply reducer(const SpacetimeClient& client, std::string_view label, const std::string& name,
                     CallArgs args, std::string ok_text = "ok") {
    auto done = live_session::call_reducer_by_name(client, name, std::move(args));
    if (!done) return failure(label, done.error());
    return {true, std::move(ok_text)};
}

// stage_open, then the new stage row as the client cache shows it: the cache fills from the
// subscription after the module's transaction, so it may lag the reducer's outcome.
VcsReadReply open_stage(const SpacetimeClient& client, const vcs::Open& c,
                        const ModuleCommandLimits& limits) {
    auto done = live_session::call_reducer_by_name(
        client, "stage_open", std::move(CallArgs().text(c.world).text(c.branch).text(c.name)));
    if (!done) return failure("stage_open", done.error());
    for (int attempt = 0; attempt < limits.stage_lookups; ++attempt) {
        if (auto row = client.find_own_stage(c.world, c.branch, c.name))
            return {true, std::to_string(*row)};
        std::this_thread::sleep_for(limits.stage_pause);
    }
    return {false, "stage_open: row never landed in SDK cache (subscription stalled?)"};
}

}  // namespace

std::optional<VcsReadReply> run_module_command(const scripting::VcsCommand& command,
                                               const SpacetimeClient& client,
                                               const ModuleCommandLimits& limits) {
    return std::visit(
        [&](const auto& c) -> std::optional<VcsReadReply> {
            using K = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<K, vcs::Open>) {
                return open_stage(client, c, limits);
            } else if constexpr (std::is_same_v<K, vcs::Add>) {
                return reducer(
                    client, "stage_add", "stage_add",
                    std::move(CallArgs().u64(c.stage_row_id).text(c.path).boolean(c.force)));
            } else if constexpr (std::is_same_v<K, vcs::AddAll>) {
                return reducer(client, "stage_add_all", "stage_add_all",
                               std::move(CallArgs().u64(c.stage_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::ForkWorldLive>) {
                return reducer(client, "fork_world_live", "fork_world_live",
                               std::move(CallArgs()
                                             .text(c.source_world)
                                             .text(c.source_branch)
                                             .text(c.target_world)
                                             .text(c.target_branch)));
            } else if constexpr (std::is_same_v<K, vcs::Remove>) {
                return reducer(client, "stage_remove", "stage_remove",
                               std::move(CallArgs().u64(c.stage_row_id).text(c.path)));
            } else if constexpr (std::is_same_v<K, vcs::SetMessage>) {
                return reducer(client, "stage_set_message", "stage_set_message",
                               std::move(CallArgs().u64(c.stage_row_id).text(c.message)));
            } else if constexpr (std::is_same_v<K, vcs::Commit>) {
                // The commit id is the caller's; the reply echoes it.
                return reducer(client, "stage_commit", "stage_commit",
                               std::move(CallArgs()
                                             .u64(c.stage_row_id)
                                             .text(c.commit_id)
                                             .text(c.branch)
                                             .optional_text(c.tag)),
                               c.commit_id);
            } else if constexpr (std::is_same_v<K, vcs::Close>) {
                return reducer(client, "stage_close", "stage_close",
                               std::move(CallArgs().u64(c.stage_row_id)));
            } else if constexpr (std::is_same_v<K, vcs::CreateBranch>) {
                return reducer(
                    client, "create_branch", "create_branch",
                    std::move(CallArgs().text(c.world).text(c.branch).text(c.from_commit)));
            } else if constexpr (std::is_same_v<K, vcs::MergeBranch>) {
                return reducer(
                    client, "merge_branch", "merge_branch",
                    std::move(
                        CallArgs().text(c.world).text(c.source).text(c.target).text(c.commit_id)));
            } else if constexpr (std::is_same_v<K, vcs::MergeAbort>) {
                return reducer(client, "merge_abort", "merge_abort",
                               std::move(CallArgs().text(c.world).text(c.target)));
            } else if constexpr (std::is_same_v<K, vcs::MergeCommit>) {
                return reducer(client, "merge_commit", "merge_commit",
                               std::move(CallArgs()
                                             .text(c.world)
                                             .text(c.source_commit)
                                             .text(c.source_label)
                                             .text(c.target)
                                             .text(c.commit_id)));
            } else if constexpr (std::is_same_v<K, vcs::FastForward>) {
                // Labelled after the command, waited for under the reducer's own name.
                return reducer(
                    client, "fast_forward", "fast_forward_branch",
                    std::move(CallArgs().text(c.world).text(c.branch).text(c.to_commit)));
            } else {
                return std::nullopt;
            }
        },
        command.payload);
}

}  // namespace vorn::engine
