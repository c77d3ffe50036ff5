#pragma once
// One world version-control command as the `__spacetime_vcs` bindings build it and the world
// VCS command task runs it. Each kind is named after the Luau function that makes it and
// carries that function's checked arguments; the kind's number is its index in VcsPayload,
// fixed so that logs and the command task's dispatch keep meaning the same command.
//
// Empty `world` and `branch` texts are kept empty: they ask the command task for the active
// session's world and branch. Working-tree paths arrive already normalised under "/vorn/".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn::scripting::vcs {

// ---- Staging and commits -------------------------------------------------------------------
struct Open {
    static constexpr std::string_view kName = "open";
    std::string world, branch, name;
};
struct Add {
    static constexpr std::string_view kName = "add";
    std::uint64_t stage_row_id = 0;
    std::string path;
    bool force = false;
};
struct AddAll {
    static constexpr std::string_view kName = "addAll";
    std::uint64_t stage_row_id = 0;
};
struct ForkWorldLive {
    static constexpr std::string_view kName = "forkWorldLive";
    std::string source_world, source_branch, target_world, target_branch;
};
struct Remove {
    static constexpr std::string_view kName = "remove";
    std::uint64_t stage_row_id = 0;
    std::string path;
};
struct SetMessage {
    static constexpr std::string_view kName = "setMessage";
    std::uint64_t stage_row_id = 0;
    std::string message;
};
struct Commit {
    static constexpr std::string_view kName = "commit";
    std::uint64_t stage_row_id = 0;
    std::string commit_id, branch;
    std::optional<std::string> tag;
};
struct Close {
    static constexpr std::string_view kName = "close";
    std::uint64_t stage_row_id = 0;
};

// ---- Publishing ------------------------------------------------------------------------------
// The actor token is the sign-in token of the agent the calling task runs for; Luau never
// supplies or sees it.
struct Push {
    static constexpr std::string_view kName = "push";
    std::string commit_id;
    std::optional<std::string> actor_token;
};
struct PushBranch {
    static constexpr std::string_view kName = "pushBranch";
    std::string world, branch;
    std::optional<std::string> actor_token;
};

// ---- Cache reads -----------------------------------------------------------------------------
struct Status {
    static constexpr std::string_view kName = "status";
    std::string world, branch, stage_name;
};
struct Log {
    static constexpr std::string_view kName = "log";
    std::string world, branch;
    std::uint32_t limit = 0;  // 0: every commit
};
struct Show {
    static constexpr std::string_view kName = "show";
    std::string commit_id;
};
struct Tree {
    static constexpr std::string_view kName = "tree";
    std::string commit_id;
};
struct Head {
    static constexpr std::string_view kName = "head";
    std::string world, branch;
};

// ---- Trash, stash and destructive operations -------------------------------------------------
struct Affirm {
    static constexpr std::string_view kName = "affirm";
    std::string token;
};
struct TrashList {
    static constexpr std::string_view kName = "trashList";
    std::string world;
};
struct Restore {
    static constexpr std::string_view kName = "restore";
    std::string world;
    std::uint64_t trash_row_id = 0;
};
struct StashSave {
    static constexpr std::string_view kName = "stashSave";
    std::string world, branch, label;
};
struct StashList {
    static constexpr std::string_view kName = "stashList";
    std::string world;
};
struct StashPop {
    static constexpr std::string_view kName = "stashPop";
    std::uint64_t stash_row_id = 0;
};
struct StashDrop {
    static constexpr std::string_view kName = "stashDrop";
    std::string world;
    std::uint64_t stash_row_id = 0;
};
struct Reset {
    static constexpr std::string_view kName = "reset";
    std::string world, branch, target_commit_id;
};
struct DiscardUnstaged {
    static constexpr std::string_view kName = "discardUnstaged";
    std::string world, branch, path;
};
struct ContentAt {
    static constexpr std::string_view kName = "contentAt";
    std::string commit_id, path;
};
struct StagedContent {
    static constexpr std::string_view kName = "stagedContent";
    std::string world, branch, path;
};

// ---- Shared library and other worlds ---------------------------------------------------------
struct InstallAssetClosure {
    static constexpr std::string_view kName = "installAssetClosure";
    std::string asset_guid, commit_ref;  // empty commit_ref: the latest
};
struct ListMyWorlds {
    static constexpr std::string_view kName = "listMyWorlds";
};
struct ResolveWorldRef {
    static constexpr std::string_view kName = "resolveWorldRef";
    std::string world_guid, ref;
};

// ---- Manifest rows ---------------------------------------------------------------------------
// A row copied from another world, with the origin it keeps pointing at.
struct PullManifestEntry {
    static constexpr std::string_view kName = "pullManifestEntry";
    std::string path;  // as given, not normalised
    std::string asset_guid, checksum, kind;
    std::string origin_world_guid, origin_commit_id, origin_asset_guid, origin_path,
        origin_checksum;
    std::optional<std::string> blob_sha256;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> refs_json;
    std::string world_guid, branch;
};
// The identity of an existing row and the dependency table to record on it.
struct SetManifestEntryRefs {
    static constexpr std::string_view kName = "setManifestEntryRefs";
    std::string path, asset_guid, checksum, kind, refs_json;
    std::optional<std::string> blob_sha256;
    std::optional<std::uint64_t> size_bytes;
    std::string world_guid, branch;
};
struct SetConflictState {
    static constexpr std::string_view kName = "setConflictState";
    std::string path;
    bool conflicted = false;
    std::optional<std::string> base_checksum, theirs_checksum, theirs_blob_sha256, theirs_commit_id,
        theirs_path;
    std::string world_guid, branch;
};
struct AdvancePulledOrigin {
    static constexpr std::string_view kName = "advancePulledOrigin";
    std::string path, origin_commit_id, origin_checksum, origin_path;
    std::string world_guid, branch;
};
struct GetTextBlob {
    static constexpr std::string_view kName = "getTextBlob";
    std::string sha;
};
struct PulledManifest {
    static constexpr std::string_view kName = "pulledManifest";
    std::string world, branch;
};

// ---- Branches, merges and pull requests ------------------------------------------------------
struct CreateBranch {
    static constexpr std::string_view kName = "createBranch";
    std::string branch, from_commit, world;
};
struct MergeBranch {
    static constexpr std::string_view kName = "mergeBranch";
    std::string source, target, commit_id, world;
};
struct MergeAbort {
    static constexpr std::string_view kName = "mergeAbort";
    std::string target, world;
};
struct MergeConflicts {
    static constexpr std::string_view kName = "mergeConflicts";
    std::string target, world;
};
struct FetchRemote {
    static constexpr std::string_view kName = "fetchRemote";
    std::string branch, world;
};
struct FastForward {
    static constexpr std::string_view kName = "fastForward";
    std::string branch, to_commit, world;
};
struct MergeCommit {
    static constexpr std::string_view kName = "mergeCommit";
    std::string source_commit, source_label, target, commit_id, world;
};
struct RemoteRef {
    static constexpr std::string_view kName = "remoteRef";
    std::string branch, world;
};
struct ContributePush {
    static constexpr std::string_view kName = "contributePush";
    std::string target_world, branch, entries_json, message;
};
struct PrOpen {
    static constexpr std::string_view kName = "prOpen";
    std::string world, source, target, title, description;
};
struct PrMerge {
    static constexpr std::string_view kName = "prMerge";
    std::string world;
    std::uint64_t number = 0;  // above 0
    std::string strategy;
};
struct PrList {
    static constexpr std::string_view kName = "prList";
    std::string world;
    std::uint64_t number = 0;  // 0: every pull request of the world
};
struct WarmContent {
    static constexpr std::string_view kName = "warmContent";
    std::string shas_json;
};

// The kinds in their fixed order.
using VcsPayload = std::variant<
    Open, Add, AddAll, ForkWorldLive, Remove, SetMessage, Commit, Close, Push, PushBranch, Status,
    Log, Show, Tree, Head, Affirm, TrashList, Restore, StashSave, StashList, StashPop, StashDrop,
    Reset, DiscardUnstaged, ContentAt, StagedContent, InstallAssetClosure, ListMyWorlds,
    ResolveWorldRef, PullManifestEntry, SetManifestEntryRefs, SetConflictState, AdvancePulledOrigin,
    GetTextBlob, PulledManifest, CreateBranch, MergeBranch, MergeAbort, MergeConflicts, FetchRemote,
    FastForward, MergeCommit, RemoteRef, ContributePush, PrOpen, PrMerge, PrList, WarmContent>;

inline constexpr std::size_t kCommandKinds = std::variant_size_v<VcsPayload>;

// The Luau function name of a kind's number; empty past the last kind.
std::string_view command_kind_name(std::size_t kind);

}  // namespace vorn::scripting::vcs

namespace vorn::scripting {

// Copying, moving and destroying are defined in one source file, as for ScriptMutationCommand:
// inline, every file that queues or runs a command would instantiate them for all 48 kinds.
struct VcsCommand {
    vcs::VcsPayload payload;

    template <class P, class = std::enable_if_t<!std::is_same_v<std::decay_t<P>, VcsCommand>>>
    VcsCommand(P&& p) : payload(std::forward<P>(p)) {}  // NOLINT: a kind is a command
    VcsCommand(const VcsCommand&);
    VcsCommand(VcsCommand&&) noexcept;
    VcsCommand& operator=(const VcsCommand&);
    VcsCommand& operator=(VcsCommand&&) noexcept;
    ~VcsCommand();

    std::size_t kind() const { return payload.index(); }
    std::string_view name() const { return vcs::command_kind_name(payload.index()); }
    template <class P>
    const P* as() const {
        return std::get_if<P>(&payload);
    }
};

}  // namespace vorn::scripting
