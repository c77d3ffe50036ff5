/*
 * Turns Luau calls into version-control commands. A callback reads its arguments from the Lua
 * stack, builds a typed command and hands it to submit, which queues it under a fresh promise id
 * and returns that id; a refused argument goes to fail, which returns a promise as well. Three
 * callbacks queue no command: two answer directly with a value and one leaves its promise to the
 * outgoing sync. Functions that take a record read its fields through Record, with stricter type
 * rules than plain arguments get. At the end, registration walks the row table and derives
 * parameter and return documentation from the signature strings, so those strings must keep their
 * exact form.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/vcs_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/vcs.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/publish_gate.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/outgoing_waiters.hpp"

#include <luau/api.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace vorn::scripting {

using namespace tables;

namespace {

using Text = std::optional<std::string>;

// What scripts pass reaches the database as UTF-8 without NUL bytes: the text ends at its
// first NUL and invalid sequences become U+FFFD.
std::string clean_text(std::string_view bytes) {
    // The cut comes before the repair, so bytes behind the NUL add nothing to the result: the
    // bytes "a", NUL, 0xFF give "a", with no replacement character after it.
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    // The result owns its bytes. Callers depend on that, because they pop the Lua value the view
    // points into right after this returns.
    return utf8_lossy(bytes);
}

// A string or a number in its decimal form; nil, booleans, tables and functions are absent.
Text text(lua_State* L, int index) {
    // An argument the script left out is treated just like an explicit nil, so trailing arguments
    // can be dropped from a call.
    if (index > lua_gettop(L)) return std::nullopt;
    const int type = lua_type(L, index);
    // Only these two types convert to text without help, so lua_tolstring below cannot return
    // null. The test also keeps a boolean or a table from being taken for an empty string.
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    // A copy, so that a number argument is not turned into a string in place.
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    // The bytes belong to the Lua string in the pushed slot. They are copied out before the pop,
    // after which nothing need keep that string alive.
    std::string out = clean_text(std::string_view(bytes, length));
    lua_pop(L, 1);
    return out;
}
// Absent, of the wrong type and empty all come out as "", so a command built from this cannot tell
// them apart. Use it only where empty text is an acceptable value for the command; use required
// where the call should be refused instead.
std::string optional_text(lua_State* L, int index) {
    return text(L, index).value_or(std::string());
}
// Present with at least one byte; nothing is trimmed.
Text required(lua_State* L, int index) {
    // The emptiness test sees the cleaned text: a string that begins with NUL has already become
    // "" and is refused, while a single space or the number 0 (as "0") passes.
    auto value = text(L, index);
    if (value && value->empty()) return std::nullopt;
    return value;
}
// Numbers travel through their decimal text, so 42 and "42" are equal here, while -1 and 1.5 are
// refused at the sign and the point. A Lua number is a double and cannot hold each integer above
// 2^53 exactly, so large ids have to be passed as strings to arrive unchanged.
std::optional<std::uint64_t> unsigned_arg(lua_State* L, int index, std::uint64_t max) {
    auto value = text(L, index);
    if (!value) return std::nullopt;
    return parse_vcs_unsigned(*value, max);
}
// Serves two purposes: the upper limit when ids and pull-request numbers are parsed, and the value
// Record::size saturates to.
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
// Any value from 0 to the u64 maximum is accepted. Zero is not filtered out here; whether a row
// with that id exists is for the command to find out.
std::optional<std::uint64_t> row_id(lua_State* L, int index) {
    return unsigned_arg(L, index, kU64);
}

// Even a refused call answers through the completion queue, so every promise of this table
// settles on a later tick, never inside the call that made it.
int fail(lua_State* L, const std::string& message) {
    // A refusal settles the promise as a success whose text starts with "ERR:", so the calling
    // script has to look at the text to notice it. The id must exist before the post, because the
    // post names the promise it settles.
    const std::string promise = create_promise();
    post_async_success(promise, "ERR:" + message);
    push_text(L, promise);
    return 1;
}
int submit(lua_State* L, VcsCommand command) {
    // The id is copied into the request, not moved, since it is still needed as the return value.
    // The command itself is moved, so the caller must not use it after this call.
    const std::string promise = create_promise();
    queue_script_mutation(L, VcsRequest{std::move(command), promise});
    push_text(L, promise);
    return 1;
}
// One message covers a missing argument, text that is not a number and a value beyond 64 bits. For
// add without a row id it reads "add: stageRowId must parse as u64 string".
int bad_row_id(lua_State* L, const char* function, const char* argument) {
    return fail(L, std::string(function) + ": " + argument + " must parse as u64 string");
}

// ---- Staging and commits -------------------------------------------------------------------

int vcs_open(lua_State* L) {
    // Only the name is checked, although it is the third argument. World and branch go out as
    // empty text when they are missing, and the call is not refused for it.
    auto name = required(L, 3);
    if (!name) return fail(L, "open: name must be non-empty string");
    return submit(L, vcs::Open{optional_text(L, 1), optional_text(L, 2), std::move(*name)});
}
int vcs_add(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "add", "stageRowId");
    // Emptiness has to be tested before normalizing: normalize_vcs_path turns "" into "/vorn/",
    // which would then pass as a path.
    auto path = required(L, 2);
    if (!path) return fail(L, "add: path must be non-empty string");
    // The force flag follows Lua truth: nil, false and a missing argument mean no, while anything
    // else means yes, including 0 and the empty string.
    return submit(L, vcs::Add{*row, normalize_vcs_path(*path), lua_toboolean(L, 3) != 0});
}
int vcs_add_all(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "addAll", "stageRowId");
    return submit(L, vcs::AddAll{*row});
}
int vcs_fork_world_live(lua_State* L) {
    // Entry i names stack slot i + 1, so this list must keep the argument order of the signature.
    // With the third argument missing, the loop stops at i = 2 and the message names targetWorld.
    static constexpr const char* kNames[] = {"sourceWorld", "sourceBranch", "targetWorld",
                                             "targetBranch"};
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
        auto value = required(L, i + 1);
        if (!value)
            return fail(L,
                        std::string("forkWorldLive: ") + kNames[i] + " must be non-empty string");
        values[i] = std::move(*value);
    }
    return submit(L, vcs::ForkWorldLive{std::move(values[0]), std::move(values[1]),
                                        std::move(values[2]), std::move(values[3])});
}
int vcs_remove(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "remove", "stageRowId");
    auto path = required(L, 2);
    if (!path) return fail(L, "remove: path must be non-empty string");
    return submit(L, vcs::Remove{*row, normalize_vcs_path(*path)});
}
int vcs_set_message(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "setMessage", "stageRowId");
    // A missing message is sent as empty text and not refused, so calling without one still queues
    // a command.
    return submit(L, vcs::SetMessage{*row, optional_text(L, 2)});
}
int vcs_commit(lua_State* L) {
    // The arguments are row, commit id, branch and tag. Only the first two can cause a refusal:
    // the branch falls back to empty text, and the tag is an optional that stays without a value
    // when it is missing or empty.
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "commit", "stageRowId");
    auto commit_id = required(L, 2);
    if (!commit_id) return fail(L, "commit: commitId must be non-empty string");
    // An empty tag is no tag.
    return submit(L, vcs::Commit{*row, std::move(*commit_id), optional_text(L, 3), required(L, 4)});
}
int vcs_close(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "close", "stageRowId");
    return submit(L, vcs::Close{*row});
}

// ---- Publishing and remote worlds --------------------------------------------------------------

// The calling task's agent token would ride along here; tasks carry none yet, so the command
// task signs in with the engine's own credential.
// Scripts that do not type-check are never published: the gate runs before anything queues.
int vcs_push(lua_State* L) {
    // The cheap argument check comes first, so a call without a commit id is answered without
    // consulting the publish gate.
    auto commit_id = required(L, 1);
    if (!commit_id) return fail(L, "push: commitId must be non-empty string");
    // The gate's message comes back through a promise, like any argument error. Returning here is
    // what keeps the push from being queued, so this line has to stay ahead of submit.
    if (auto refusal = publish_block_message(L)) return fail(L, *refusal);
    return submit(L, vcs::Push{std::move(*commit_id), std::nullopt});
}
int vcs_push_branch(lua_State* L) {
    // Neither argument is mandatory, so the gate is the only thing that can refuse this call. It
    // must run here too, or scripts blocked from push could go out by way of the branch.
    if (auto refusal = publish_block_message(L)) return fail(L, *refusal);
    return submit(L, vcs::PushBranch{optional_text(L, 1), optional_text(L, 2), std::nullopt});
}
int vcs_script_publish_block(lua_State* L) {
    // Unlike push and pushBranch, which turn blockers into a refusal, this reports them directly
    // as a return value. A script can therefore ask before it tries to publish, without waiting on
    // a promise.
    const std::vector<PublishBlocker> blockers = collect_publish_blockers(L);
    if (blockers.empty()) {
        lua_pushnil(L);
        return 1;
    }
    std::string detail = format_publish_blockers("", blockers, kPublishBlockTrailer);
    // Removes the line breaks at the front, so the text starts with its first visible line even
    // though the heading passed above is empty. Were there nothing but line breaks, the search
    // would return npos and erase would clear the whole string, which is well defined.
    detail.erase(0, detail.find_first_not_of('\n'));
    // Both fields are stored at index -2: once a value is pushed, the table lies just below it,
    // and lua_setfield pops the value again. The table is therefore back on top for the return.
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, static_cast<double>(blockers.size()));
    lua_setfield(L, -2, "count");
    push_text(L, detail);
    lua_setfield(L, -2, "detail");
    return 1;
}
int vcs_list_my_worlds(lua_State* L) {
    return submit(L, vcs::ListMyWorlds{});
}
int vcs_resolve_world_ref(lua_State* L) {
    auto world = required(L, 1);
    if (!world) return fail(L, "resolveWorldRef: worldGuid must be non-empty string");
    auto ref = required(L, 2);
    if (!ref) return fail(L, "resolveWorldRef: ref must be non-empty string");
    return submit(L, vcs::ResolveWorldRef{std::move(*world), std::move(*ref)});
}
int vcs_install_asset_closure(lua_State* L) {
    auto asset = required(L, 1);
    if (!asset) return fail(L, "installAssetClosure: assetGuid must be non-empty string");
    return submit(L, vcs::InstallAssetClosure{std::move(*asset), optional_text(L, 2)});
}
int vcs_contribute_push(lua_State* L) {
    // Covers the three mandatory arguments, in stack order. The message in slot 4 is left out of
    // the loop because it may be empty.
    static constexpr const char* kNames[] = {"targetWorld", "branch", "entriesJson"};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        auto value = required(L, i + 1);
        if (!value)
            return fail(
                L, std::string("contributePush: ") + kNames[i] + " must be a non-empty string");
        values[i] = std::move(*value);
    }
    return submit(L, vcs::ContributePush{std::move(values[0]), std::move(values[1]),
                                         std::move(values[2]), optional_text(L, 4)});
}
int vcs_warm_content(lua_State* L) {
    auto shas = required(L, 1);
    if (!shas) return fail(L, "warmContent: shasJson must be a non-empty string");
    return submit(L, vcs::WarmContent{std::move(*shas)});
}

// ---- Cache reads -----------------------------------------------------------------------------

int vcs_status(lua_State* L) {
    std::string stage = optional_text(L, 3);
    // The test is on the text, so a missing name, an empty one and a value of the wrong type such
    // as true all lead to the default stage.
    if (stage.empty()) stage = "default";
    return submit(L, vcs::Status{optional_text(L, 1), optional_text(L, 2), std::move(stage)});
}
int vcs_log(lua_State* L) {
    // The bound makes the cast below lossless. A limit that is missing, malformed or above
    // 4294967295 becomes 0, which the registered description defines as no limit; so 50 gives at
    // most fifty records, while "abc" or 5000000000 asks for the entire log.
    const auto limit = unsigned_arg(L, 3, std::numeric_limits<std::uint32_t>::max());
    return submit(L, vcs::Log{optional_text(L, 1), optional_text(L, 2),
                              static_cast<std::uint32_t>(limit.value_or(0))});
}
int vcs_show(lua_State* L) {
    auto commit_id = required(L, 1);
    if (!commit_id) return fail(L, "show: commitId must be non-empty string");
    return submit(L, vcs::Show{std::move(*commit_id)});
}
int vcs_tree(lua_State* L) {
    auto commit_id = required(L, 1);
    if (!commit_id) return fail(L, "tree: commitId must be non-empty string");
    return submit(L, vcs::Tree{std::move(*commit_id)});
}
int vcs_head(lua_State* L) {
    return submit(L, vcs::Head{optional_text(L, 1), optional_text(L, 2)});
}
int vcs_pulled_manifest(lua_State* L) {
    return submit(L, vcs::PulledManifest{optional_text(L, 1), optional_text(L, 2)});
}
int vcs_content_at(lua_State* L) {
    auto commit_id = required(L, 1);
    if (!commit_id) return fail(L, "contentAt: commitId must be non-empty string");
    auto path = required(L, 2);
    if (!path) return fail(L, "contentAt: path must be non-empty string");
    return submit(L, vcs::ContentAt{std::move(*commit_id), std::move(*path)});
}
int vcs_staged_content(lua_State* L) {
    auto path = required(L, 3);
    if (!path) return fail(L, "stagedContent: path must be non-empty string");
    return submit(L,
                  vcs::StagedContent{optional_text(L, 1), optional_text(L, 2), std::move(*path)});
}
int vcs_get_text_blob(lua_State* L) {
    auto sha = required(L, 1);
    if (!sha) return fail(L, "getTextBlob: sha must be non-empty string");
    return submit(L, vcs::GetTextBlob{std::move(*sha)});
}
int vcs_merge_conflicts(lua_State* L) {
    return submit(L, vcs::MergeConflicts{optional_text(L, 1), optional_text(L, 2)});
}
int vcs_remote_ref(lua_State* L) {
    return submit(L, vcs::RemoteRef{optional_text(L, 1), optional_text(L, 2)});
}

// ---- Trash, stash and destructive operations -------------------------------------------------

int vcs_affirm(lua_State* L) {
    auto token = required(L, 1);
    if (!token) return fail(L, "affirm: token must be non-empty string");
    return submit(L, vcs::Affirm{std::move(*token)});
}
int vcs_trash_list(lua_State* L) {
    return submit(L, vcs::TrashList{optional_text(L, 1)});
}
int vcs_restore(lua_State* L) {
    // The row is the second argument here and the world the first. Only the row can cause a
    // refusal; an empty world is passed on to the command.
    auto row = row_id(L, 2);
    if (!row) return bad_row_id(L, "restore", "trashRowId");
    return submit(L, vcs::Restore{optional_text(L, 1), *row});
}
int vcs_stash_save(lua_State* L) {
    return submit(L, vcs::StashSave{optional_text(L, 1), optional_text(L, 2), optional_text(L, 3)});
}
int vcs_stash_list(lua_State* L) {
    return submit(L, vcs::StashList{optional_text(L, 1)});
}
int vcs_stash_pop(lua_State* L) {
    auto row = row_id(L, 1);
    if (!row) return bad_row_id(L, "stashPop", "stashRowId");
    return submit(L, vcs::StashPop{*row});
}
int vcs_stash_drop(lua_State* L) {
    // Mind the index: stashDrop takes the world first and the row second, whereas stashPop takes
    // the row alone in slot 1.
    auto row = row_id(L, 2);
    if (!row) return bad_row_id(L, "stashDrop", "stashRowId");
    return submit(L, vcs::StashDrop{optional_text(L, 1), *row});
}
int vcs_reset(lua_State* L) {
    auto target = required(L, 3);
    if (!target) return fail(L, "reset: targetCommitId must be non-empty string");
    return submit(L, vcs::Reset{optional_text(L, 1), optional_text(L, 2), std::move(*target)});
}
int vcs_discard_unstaged(lua_State* L) {
    // World and branch may be left empty, but the path may not. As in add, it is tested before
    // normalizing, which would otherwise turn an empty path into "/vorn/".
    auto path = required(L, 3);
    if (!path) return fail(L, "discardUnstaged: path must be non-empty string");
    return submit(L, vcs::DiscardUnstaged{optional_text(L, 1), optional_text(L, 2),
                                          normalize_vcs_path(*path)});
}

// ---- Branches, merges and pull requests ------------------------------------------------------

int vcs_create_branch(lua_State* L) {
    auto branch = required(L, 1);
    if (!branch) return fail(L, "createBranch: branch must be a non-empty string");
    auto from = required(L, 2);
    if (!from) return fail(L, "createBranch: fromCommit must be a non-empty string");
    return submit(L, vcs::CreateBranch{std::move(*branch), std::move(*from), optional_text(L, 3)});
}
int vcs_merge_branch(lua_State* L) {
    auto source = required(L, 1);
    if (!source) return fail(L, "mergeBranch: source must be a non-empty string");
    // The commit id is mandatory even though the target in front of it is not. A script that wants
    // the default target still has to pass nil or "" in slot 2 to keep the later arguments in
    // place.
    auto commit_id = required(L, 3);
    if (!commit_id) return fail(L, "mergeBranch: commitId must be a non-empty string");
    return submit(L, vcs::MergeBranch{std::move(*source), optional_text(L, 2),
                                      std::move(*commit_id), optional_text(L, 4)});
}
int vcs_merge_abort(lua_State* L) {
    return submit(L, vcs::MergeAbort{optional_text(L, 1), optional_text(L, 2)});
}
int vcs_fetch_remote(lua_State* L) {
    return submit(L, vcs::FetchRemote{optional_text(L, 1), optional_text(L, 2)});
}
int vcs_fast_forward(lua_State* L) {
    // Branch and world may be empty; the commit to move to may not, so a call that lacks it never
    // reaches the queue.
    auto to = required(L, 2);
    if (!to) return fail(L, "fastForward: toCommit must be a non-empty string");
    return submit(L, vcs::FastForward{optional_text(L, 1), std::move(*to), optional_text(L, 3)});
}
int vcs_merge_commit(lua_State* L) {
    auto source = required(L, 1);
    if (!source) return fail(L, "mergeCommit: sourceCommit must be a non-empty string");
    // Only the source commit and the new commit id are mandatory. Label, target and world, in
    // slots 2, 3 and 5, go out as empty text when absent.
    auto commit_id = required(L, 4);
    if (!commit_id) return fail(L, "mergeCommit: commitId must be a non-empty string");
    return submit(L, vcs::MergeCommit{std::move(*source), optional_text(L, 2), optional_text(L, 3),
                                      std::move(*commit_id), optional_text(L, 5)});
}
int vcs_pr_open(lua_State* L) {
    auto world = required(L, 1);
    if (!world) return fail(L, "prOpen: world must be a non-empty string");
    auto source = required(L, 2);
    if (!source) return fail(L, "prOpen: source must be a non-empty string");
    return submit(L, vcs::PrOpen{std::move(*world), std::move(*source), optional_text(L, 3),
                                 optional_text(L, 4), optional_text(L, 5)});
}
int vcs_pr_merge(lua_State* L) {
    auto world = required(L, 1);
    if (!world) return fail(L, "prMerge: world must be a non-empty string");
    auto number = unsigned_arg(L, 2, kU64);
    // Zero is refused along with missing and malformed numbers, because a merge must name one pull
    // request. In prList the same zero has a meaning of its own.
    if (!number || *number == 0) return fail(L, "prMerge: number must be a positive PR number");
    return submit(L, vcs::PrMerge{std::move(*world), *number, optional_text(L, 3)});
}
int vcs_pr_list(lua_State* L) {
    auto world = required(L, 1);
    if (!world) return fail(L, "prList: world must be a non-empty string");
    // A missing or malformed number falls back to 0, which the registered description defines as
    // the whole list. Only a number that parses to 1 or more picks out a single pull request.
    return submit(L, vcs::PrList{std::move(*world), unsigned_arg(L, 2, kU64).value_or(0)});
}

// ---- Manifest-row records --------------------------------------------------------------------

// The fields of a record table. Only strings count as text here (a number is absent), and
// fields are read raw: a table's metamethods never run inside the binding.
class Record {
  public:
    // The reads below take their fields from stack slot 1, and lua_rawgetfield requires a table
    // there. Callers must therefore pass lua_istable(L, 1) before they create a Record.
    explicit Record(lua_State* L) : L_(L) {}

    // Pushes the field, copies what it needs and pops it again, so the stack is as high afterwards
    // as before and reads can follow one another in any order.
    Text text(const char* field) const {
        lua_rawgetfield(L_, 1, field);
        Text out;
        // The strict type test means that path = 12 counts as a missing path, whereas a plain
        // argument of 12 would be accepted as "12".
        if (lua_type(L_, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* bytes = lua_tolstring(L_, -1, &length);
            out = clean_text(std::string_view(bytes, length));
        }
        // The pop waits until clean_text has made its copy, because the byte pointer refers to the
        // string in this slot.
        lua_pop(L_, 1);
        return out;
    }
    Text required(const char* field) const {
        auto value = text(field);
        if (value && value->empty()) return std::nullopt;
        return value;
    }
    // Absent and empty alike are no value.
    Text optional(const char* field) const { return required(field); }
    // For fields where the command takes plain text: missing, empty and non-string values all
    // become "". Use optional where the command must be able to see that there was no value.
    std::string or_empty(const char* field) const { return text(field).value_or(std::string()); }
    // A finite, non-negative number up to 2^64, its fraction dropped; 2^64 itself saturates.
    std::optional<std::uint64_t> size(const char* field) const {
        lua_rawgetfield(L_, 1, field);
        std::optional<std::uint64_t> out;
        if (lua_type(L_, -1) == LUA_TNUMBER) {
            const double number = lua_tonumber(L_, -1);
            // 2^64 is a power of two and so exact as a double. The u64 maximum is not: converted
            // to double it would round up to this same number, which is why the limit is written
            // out here.
            constexpr double kTwo64 = 18446744073709551616.0;
            // The comparison with 2^64 has to come before the cast, since converting a double that
            // does not fit the integer type is undefined. 12.9 gives 12, 2^64 gives
            // 18446744073709551615, and -1, NaN and infinity give no value.
            if (std::isfinite(number) && number >= 0 && number <= kTwo64)
                out = number >= kTwo64 ? kU64 : static_cast<std::uint64_t>(number);
        }
        lua_pop(L_, 1);
        return out;
    }
    // Only the boolean true counts. The number 1 and the string "true" read as false, unlike the
    // force argument of add, which follows Lua truth.
    bool is_true(const char* field) const {
        lua_rawgetfield(L_, 1, field);
        const bool out = lua_type(L_, -1) == LUA_TBOOLEAN && lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return out;
    }

  private:
    // Borrowed, not owned. A Record is meant to live on the C++ stack of one callback, while that
    // call's arguments are still in place.
    lua_State* L_;
};

// Reads the required fields in order into `out`; the name of the first missing one, if any.
template <std::size_t N>
const char* read_required(const Record& record, const char* const (&names)[N],
                          std::string* (&&out)[N]) {
    // Both arrays share N, so a name without a target, or the reverse, fails to compile. Their
    // order is not checked: names[i] must describe the string behind out[i], or values end up in
    // the wrong members without any error.
    for (std::size_t i = 0; i < N; ++i) {
        auto value = record.required(names[i]);
        // Targets before index i have already been written at this point, so the caller must drop
        // the half-filled entry. The returned pointer is the caller's own string from names, not a
        // copy.
        if (!value) return names[i];
        *out[i] = std::move(*value);
    }
    return nullptr;
}

int vcs_pull_manifest_entry(lua_State* L) {
    // A call without an argument fails this test too, so the field reads below can count on a
    // table in slot 1.
    if (!lua_istable(L, 1)) return fail(L, "pullManifestEntry: argument must be a table");
    const Record record(L);
    vcs::PullManifestEntry entry;
    // The order here decides which field an incomplete record is reported for: with both kind and
    // origin_path missing, the message names kind. It must also match the list of member pointers
    // below, entry by entry.
    static constexpr const char* kRequired[] = {"path",
                                                "asset_guid",
                                                "checksum",
                                                "kind",
                                                "origin_world_guid",
                                                "origin_commit_id",
                                                "origin_asset_guid",
                                                "origin_path",
                                                "origin_checksum"};
    if (const char* missing =
            read_required(record, kRequired,
                          {&entry.path, &entry.asset_guid, &entry.checksum, &entry.kind,
                           &entry.origin_world_guid, &entry.origin_commit_id,
                           &entry.origin_asset_guid, &entry.origin_path, &entry.origin_checksum}))
        return fail(L, std::string("pullManifestEntry: missing required field ") + missing);
    // Two kinds of absence are kept apart from here on: digest, size and dependency table stay
    // without a value, while world and branch turn into empty text.
    entry.blob_sha256 = record.optional("blob_sha256");
    // A size that is negative, not finite or not a number is treated as unknown and does not
    // refuse the entry.
    entry.size_bytes = record.size("size_bytes");
    entry.refs_json = record.optional("refs_json");
    entry.world_guid = record.or_empty("world_guid");
    entry.branch = record.or_empty("branch");
    return submit(L, std::move(entry));
}
int vcs_set_manifest_entry_refs(lua_State* L) {
    if (!lua_istable(L, 1)) return fail(L, "setManifestEntryRefs: argument must be a table");
    const Record record(L);
    vcs::SetManifestEntryRefs entry;
    // refs_json is mandatory here, while pullManifestEntry leaves it optional: a call that records
    // a dependency table has nothing to do without one.
    static constexpr const char* kRequired[] = {"path", "asset_guid", "checksum", "kind",
                                                "refs_json"};
    if (const char* missing = read_required(
            record, kRequired,
            {&entry.path, &entry.asset_guid, &entry.checksum, &entry.kind, &entry.refs_json}))
        return fail(L, std::string("setManifestEntryRefs: missing required field ") + missing);
    entry.blob_sha256 = record.optional("blob_sha256");
    entry.size_bytes = record.size("size_bytes");
    entry.world_guid = record.or_empty("world_guid");
    entry.branch = record.or_empty("branch");
    // Normalizing comes after read_required, so an empty path has already been refused and cannot
    // turn into "/vorn/".
    entry.path = normalize_vcs_path(entry.path);
    return submit(L, std::move(entry));
}
int vcs_set_conflict_state(lua_State* L) {
    if (!lua_istable(L, 1)) return fail(L, "setConflictState: argument must be a table");
    const Record record(L);
    auto path = record.required("path");
    if (!path) return fail(L, "setConflictState: missing 'path'");
    vcs::SetConflictState entry;
    entry.path = normalize_vcs_path(*path);
    // A missing flag, or one that is not a boolean, is sent as false, which is the request to
    // clear the conflict. To set one, a script has to pass a real true.
    entry.conflicted = record.is_true("conflicted");
    // These five details stay without a value when missing or empty, and their absence does not
    // refuse the call. A record with just a path is therefore enough to clear a conflict.
    entry.base_checksum = record.optional("base_checksum");
    entry.theirs_checksum = record.optional("theirs_checksum");
    entry.theirs_blob_sha256 = record.optional("theirs_blob_sha256");
    entry.theirs_commit_id = record.optional("theirs_commit_id");
    entry.theirs_path = record.optional("theirs_path");
    entry.world_guid = record.or_empty("world_guid");
    entry.branch = record.or_empty("branch");
    return submit(L, std::move(entry));
}
int vcs_advance_pulled_origin(lua_State* L) {
    if (!lua_istable(L, 1)) return fail(L, "advancePulledOrigin: argument must be a table");
    const Record record(L);
    vcs::AdvancePulledOrigin entry;
    // Besides the path, the three origin fields have to come together: if one is missing, the
    // command is not queued, so the pointer cannot be sent half updated.
    static constexpr const char* kRequired[] = {"path", "origin_commit_id", "origin_checksum",
                                                "origin_path"};
    if (const char* missing = read_required(
            record, kRequired,
            {&entry.path, &entry.origin_commit_id, &entry.origin_checksum, &entry.origin_path}))
        return fail(L, std::string("advancePulledOrigin: missing '") + missing + "'");
    entry.world_guid = record.or_empty("world_guid");
    entry.branch = record.or_empty("branch");
    entry.path = normalize_vcs_path(entry.path);
    return submit(L, std::move(entry));
}

// ---- Before a commit ---------------------------------------------------------------------------

// Answers at once, never raises: anything but strings in the array is passed over.
int vcs_refresh_staged_refs(lua_State* L) {
    // If the argument is not a table, the list stays empty and the call still returns its usual
    // table, with two empty lists.
    std::vector<std::string> paths;
    if (lua_istable(L, 1)) {
        // Length and elements are read raw, so metamethods do not run. For an array with holes,
        // the length may be that of any border, so entries after a nil may go unseen.
        const int n = lua_objlen(L, 1);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            // Testing the type first also keeps lua_tolstring away from numbers, which it would
            // convert to strings in the slot.
            if (lua_type(L, -1) == LUA_TSTRING) {
                size_t length = 0;
                const char* bytes = lua_tolstring(L, -1, &length);
                paths.push_back(utf8_lossy(std::string_view(bytes, length)));
            }
            lua_pop(L, 1);
        }
    }
    // Runs inside the call, not through the queue, so changed tables have been handled by the time
    // the script goes on. Without a world VFS the pointer is null, and refresh_staged_refs then
    // returns two empty lists.
    const StagedRefs refs = refresh_staged_refs(scene_vfs(L).get(), paths);
    lua_createtable(L, 0, 2);
    // The lists hold normalized paths, which may differ from the strings passed in. A path in
    // changed is in enumerating as well: if A and B both enumerate assets but only A's table
    // moved, the result is {A, B} and {A}.
    push_text_list(L, refs.enumerating);
    lua_setfield(L, -2, "enumerating");
    push_text_list(L, refs.changed);
    lua_setfield(L, -2, "changed");
    return 1;
}

// The frame system that forwards the world VFS's changes answers the waiter; without a world
// VFS nothing can be waiting to go out.
int vcs_await_outgoing_sync(lua_State* L) {
    const std::string promise = create_promise();
    // Exactly one branch takes charge of the promise. With a scene, the id is handed to the waiter
    // list and this function does not settle it; without one it has to be settled here, or the
    // script would wait forever.
    if (auto scene = scene_vfs(L))
        vfs::add_outgoing_waiter(scene, promise);
    else
        post_async_success(promise, "ok");
    push_text(L, promise);
    return 1;
}

// ---- Registration ----------------------------------------------------------------------------

struct Row {
    const char* name;
    ApiCallback callback;
    // More than documentation: registration reads the parameter names and the return kind out of
    // this text, so a change to its punctuation or its ending changes what gets registered.
    const char* signature;
    const char* description;
};

// The parameter names of a signature "__spacetime_vcs.f(a, b, c?) -> promise", documented as
// optional texts: the functions take any value and refuse through the promise.
void document_params(ApiFunctionBuilder& builder, std::string_view signature) {
    const auto open = signature.find('(');
    const auto close = signature.find(')');
    // An empty pair of parentheses, as in listMyWorlds(), puts the closing one at open + 1 and
    // leaves nothing to document. Stopping here also keeps the length computed below from
    // wrapping.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1)
        return;
    // Takes the text between the parentheses: for "f(a, b)", open is 1 and close is 6, so four
    // characters starting at 2 give "a, b".
    std::string_view list = signature.substr(open + 1, close - open - 1);
    while (!list.empty()) {
        // For the last name there is no comma; substr then receives npos as its length and takes
        // the rest of the list.
        const auto comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        // The mark is cut off the name because each parameter is registered as optional anyway:
        // "force?" becomes "force".
        if (!name.empty() && name.back() == '?') name.remove_suffix(1);
        // The table type is recognized by these two names alone. A new function that takes a table
        // must call its parameter entry or paths, or extend this test, or it will be documented as
        // taking text.
        const bool table = name == "entry" || name == "paths";
        builder.optional_param(
            std::string(name), table ? "table" : "string",
            table ? (name == "entry" ? "the record's fields" : "source paths") : "text or number");
        // The loop has to end here on the last name: npos + 1 wraps to 0, so the remove_prefix
        // below would remove nothing and the same name would come round again without end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// clang-format off
const Row kRows[] = {
    {"open", vcs_open, "__spacetime_vcs.open(world, branch, name) -> promise",
     "Opens (or resumes) the caller's stage for world, branch and name; resolves the stage row id "
     "as decimal text once the client cache mirrors it."},
    {"add", vcs_add, "__spacetime_vcs.add(stageRowId, path, force?) -> promise",
     "Stages one working-tree path (re-adding refreshes its snapshot); resolves \"ok\"."},
    {"addAll", vcs_add_all, "__spacetime_vcs.addAll(stageRowId) -> promise",
     "Stages every dirty manifest row of the stage's world and branch; resolves \"ok\"."},
    {"forkWorldLive", vcs_fork_world_live,
     "__spacetime_vcs.forkWorldLive(sourceWorld, sourceBranch, targetWorld, targetBranch) -> promise",
     "Copies one bounded batch of the source's live manifest into the target as clean pulled rows; "
     "repeat until the target stops growing. Resolves \"ok\"."},
    {"remove", vcs_remove, "__spacetime_vcs.remove(stageRowId, path) -> promise",
     "Unstages one path; the live dirty state is untouched. Resolves \"ok\"."},
    {"setMessage", vcs_set_message, "__spacetime_vcs.setMessage(stageRowId, message) -> promise",
     "Stores the draft commit message on the stage; resolves \"ok\"."},
    {"commit", vcs_commit, "__spacetime_vcs.commit(stageRowId, commitId, branch, tag?) -> promise",
     "Turns the stage into the commit commitId (a ULID minted by the caller) and advances the "
     "branch head; resolves the commit id, or fails with ParentCommitMoved."},
    {"close", vcs_close, "__spacetime_vcs.close(stageRowId) -> promise",
     "Drops the stage without a commit; dirty flags stay. Resolves \"ok\"."},
    {"push", vcs_push, "__spacetime_vcs.push(commitId) -> promise",
     "Publishes one local commit to the online service under the caller's sign-in; resolves the "
     "service's commit id."},
    {"pushBranch", vcs_push_branch, "__spacetime_vcs.pushBranch(world, branch) -> promise",
     "Publishes the branch's unpushed chain as one squashed commit; resolves the service's commit "
     "id."},
    {"status", vcs_status, "__spacetime_vcs.status(world, branch, stageName) -> promise",
     "JSON {dirty, staged: [{path, action}]} for the user's stage (\"default\" when unnamed)."},
    {"log", vcs_log, "__spacetime_vcs.log(world, branch, limit) -> promise",
     "JSON array of commit records, newest first; limit 0 means all."},
    {"show", vcs_show, "__spacetime_vcs.show(commitId) -> promise",
     "JSON {commit, entries}: the commit and its own entry list."},
    {"tree", vcs_tree, "__spacetime_vcs.tree(commitId) -> promise",
     "JSON {commit, entries}: every ancestor folded in, latest entry per path, tombstones removed."},
    {"head", vcs_head, "__spacetime_vcs.head(world, branch) -> promise",
     "The branch head commit id, \"\" when the branch has no commits."},
    {"affirm", vcs_affirm, "__spacetime_vcs.affirm(token) -> promise",
     "Consumes a one-shot destructive-operation token, committing its operation; resolves \"ok\"."},
    {"trashList", vcs_trash_list, "__spacetime_vcs.trashList(world) -> promise",
     "JSON array of the world's trash entries."},
    {"restore", vcs_restore, "__spacetime_vcs.restore(world, trashRowId) -> promise",
     "Restores one trash entry; resolves \"ok\"."},
    {"stashSave", vcs_stash_save, "__spacetime_vcs.stashSave(world, branch, label) -> promise",
     "Snapshots the caller's dirty and staged state into a stash row; resolves \"ok\"."},
    {"stashList", vcs_stash_list, "__spacetime_vcs.stashList(world) -> promise",
     "JSON array of the world's stash rows, newest first."},
    {"stashPop", vcs_stash_pop, "__spacetime_vcs.stashPop(stashRowId) -> promise",
     "Resolves the stash's snapshot JSON and deletes the row (author only)."},
    {"stashDrop", vcs_stash_drop, "__spacetime_vcs.stashDrop(world, stashRowId) -> promise",
     "Asks to drop a stash: resolves \"ERR:affirmation required: pd affirm \" and a fresh token; "
     "the drop happens when that token is affirmed."},
    {"reset", vcs_reset, "__spacetime_vcs.reset(world, branch, targetCommitId) -> promise",
     "Moves the branch head back to an ancestor commit; resolves a summary of the commits rewound "
     "past."},
    {"discardUnstaged", vcs_discard_unstaged,
     "__spacetime_vcs.discardUnstaged(world, branch, path) -> promise",
     "Returns one dirty path to its last committed content after snapshotting it to trash; "
     "resolves \"ok\"."},
    {"contentAt", vcs_content_at, "__spacetime_vcs.contentAt(commitId, path) -> promise",
     "The text of a path at a commit."},
    {"stagedContent", vcs_staged_content,
     "__spacetime_vcs.stagedContent(world, branch, path) -> promise",
     "The staged text of a path in the user's open default stage."},
    {"installAssetClosure", vcs_install_asset_closure,
     "__spacetime_vcs.installAssetClosure(assetGuid, commitRef) -> promise",
     "JSON closure of an asset and everything it depends on; an empty commitRef means latest."},
    {"listMyWorlds", vcs_list_my_worlds, "__spacetime_vcs.listMyWorlds() -> promise",
     "JSON listing of every world the user can read or write."},
    {"resolveWorldRef", vcs_resolve_world_ref,
     "__spacetime_vcs.resolveWorldRef(worldGuid, ref) -> promise",
     "JSON manifest body for a branch, tag or commit id; its commit_id is the resolved commit."},
    {"pullManifestEntry", vcs_pull_manifest_entry,
     "__spacetime_vcs.pullManifestEntry(entry) -> promise",
     "Inserts a manifest row pulled from another world, keeping its origin; resolves \"ok\"."},
    {"setManifestEntryRefs", vcs_set_manifest_entry_refs,
     "__spacetime_vcs.setManifestEntryRefs(entry) -> promise",
     "Records a publisher's dependency table on an existing row; resolves \"ok\"."},
    {"setConflictState", vcs_set_conflict_state,
     "__spacetime_vcs.setConflictState(entry) -> promise",
     "Sets or clears the merge-conflict state of a row; resolves \"ok\"."},
    {"advancePulledOrigin", vcs_advance_pulled_origin,
     "__spacetime_vcs.advancePulledOrigin(entry) -> promise",
     "Moves a pulled row's origin pointer forward; resolves \"ok\"."},
    {"getTextBlob", vcs_get_text_blob, "__spacetime_vcs.getTextBlob(sha) -> promise",
     "The text of the blob with that SHA-256 digest (bare lower-case hex)."},
    {"pulledManifest", vcs_pulled_manifest, "__spacetime_vcs.pulledManifest(world, branch) -> promise",
     "JSON array of every pulled manifest row of the world and branch."},
    {"createBranch", vcs_create_branch,
     "__spacetime_vcs.createBranch(branch, fromCommit, world) -> promise",
     "Creates a branch starting at a commit, with its own working tree; resolves \"ok\"."},
    {"mergeBranch", vcs_merge_branch,
     "__spacetime_vcs.mergeBranch(source, target, commitId, world) -> promise",
     "Merges a branch into the target (\"main\" when empty); \"ok\" when clean, an ERR naming the "
     "conflict count otherwise."},
    {"mergeAbort", vcs_merge_abort, "__spacetime_vcs.mergeAbort(target, world) -> promise",
     "Clears the open merge's conflict rows; resolves \"ok\"."},
    {"mergeConflicts", vcs_merge_conflicts, "__spacetime_vcs.mergeConflicts(target, world) -> promise",
     "JSON array of the open merge's unresolved conflicts."},
    {"fetchRemote", vcs_fetch_remote, "__spacetime_vcs.fetchRemote(branch, world) -> promise",
     "Mirrors the service's branch head locally; JSON {status, origin_head, mirror_commit_id, "
     "ahead, behind, diverged}."},
    {"fastForward", vcs_fast_forward,
     "__spacetime_vcs.fastForward(branch, toCommit, world) -> promise",
     "Moves the head to a descendant commit and the working tree with it; resolves \"ok\"."},
    {"mergeCommit", vcs_merge_commit,
     "__spacetime_vcs.mergeCommit(sourceCommit, sourceLabel, target, commitId, world) -> promise",
     "Merges an arbitrary local commit into the target, as mergeBranch."},
    {"remoteRef", vcs_remote_ref, "__spacetime_vcs.remoteRef(branch, world) -> promise",
     "JSON remote-tracking ref of a branch, or \"null\" when it was never fetched."},
    {"contributePush", vcs_contribute_push,
     "__spacetime_vcs.contributePush(targetWorld, branch, entriesJson, message) -> promise",
     "Lands the entries as one commit on a new branch of the target world; JSON {commit_id, "
     "branch, parent}."},
    {"prOpen", vcs_pr_open,
     "__spacetime_vcs.prOpen(world, source, target, title, description) -> promise",
     "Opens a pull request; resolves the service's pull-request JSON."},
    {"prMerge", vcs_pr_merge, "__spacetime_vcs.prMerge(world, number, strategy) -> promise",
     "Merges a pull request (\"merge\", \"squash\" or \"fast_forward\"; empty means \"merge\")."},
    {"prList", vcs_pr_list, "__spacetime_vcs.prList(world, number) -> promise",
     "The world's pull requests for number 0, else the one pull request, as the service's JSON."},
    {"refreshStagedRefs", vcs_refresh_staged_refs,
     "__spacetime_vcs.refreshStagedRefs(paths) -> { enumerating: { string }, changed: { string } }",
     "Re-derives the recorded dependency tables of the given sources that enumerate assets (or "
     "pin assets that moved on); changed tables are written and their rows published again. "
     "Answers at once."},
    {"awaitOutgoingSync", vcs_await_outgoing_sync, "__spacetime_vcs.awaitOutgoingSync() -> promise",
     "Resolves \"ok\" once every local write recorded so far is uploaded and acknowledged; "
     "\"ERR:\" and the reason when an upload failed or the outgoing sync stalled."},
    {"scriptPublishBlock", vcs_script_publish_block,
     "__spacetime_vcs.scriptPublishBlock() -> table|nil",
     "nil when the world's own scripts type-check, else { count, detail } naming each error "
     "(the library folders are not checked). Empties the analyzer's dirty-source set."},
    {"warmContent", vcs_warm_content, "__spacetime_vcs.warmContent(shasJson) -> promise",
     "Makes each digest of the JSON array resident in the local text store; JSON {warmed}."},
};
// clang-format on

}  // namespace

std::string normalize_vcs_path(std::string_view path) {
    // Returning prefixed paths as they are makes the function idempotent, so normalizing a path
    // twice does no harm.
    if (path.starts_with("/vorn/")) return std::string(path);
    // Only one leading slash is dropped, so "/a/b" and "a/b" both become "/vorn/a/b". Dots and
    // doubled slashes inside the path are left alone, and an empty path becomes "/vorn/", which
    // callers have to rule out beforehand.
    if (path.starts_with('/')) path.remove_prefix(1);
    return "/vorn/" + std::string(path);
}

std::optional<std::uint64_t> parse_vcs_unsigned(std::string_view text, std::uint64_t max) {
    // One plus sign is tolerated: "+7" gives 7, while "+" alone is left empty and "++7" fails on
    // the second sign. Leading zeros are harmless, so "007" is 7 as well.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing can overflow. With max 4294967295 and value
        // 429496729, the digit 5 gives a bound of 429496729 and passes, while 6 gives 429496728
        // and is refused. The subtraction relies on max being at least 9; the limits passed in
        // here are the u32 and u64 maxima.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<ApiFunctionBuilder> spacetime_vcs_functions() {
    tables::BindingRows rows("spacetime_vcs");
    for (const Row& row : kRows) {
        // Bound by reference, so that the parameters and return value added below go to the
        // registered function and not to a copy.
        auto& builder = rows.fn(row.name, row.callback, row.signature, row.description);
        document_params(builder, row.signature);
        // The comparison is exact and looks at the very end of the signature, so a row whose
        // function returns a promise must finish with this text and nothing after it.
        if (std::string_view(row.signature).ends_with("-> promise"))
            builder.returns("string", "promise id");
        else
            builder.returns("table", "{ enumerating, changed }: source paths");
        builder.internal().own_argument_checks();
    }
    return rows.take();
}

}  // namespace vorn::scripting
