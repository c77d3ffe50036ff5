/*
 * Drives the Luau table `__spacetime_vcs` and the world module built on it from a test VM,
 * covering the path from a script call to its result. A call checks its arguments first; a refused
 * one settles its promise with an "ERR:" text, and an accepted one puts a VcsRequest holding the
 * command and the promise id on the mutation queue. No router runs here, so the tests take
 * requests off that queue themselves and either settle the promise by hand or pass the text
 * straight to a waiting coroutine. Settled texts reach scripts once drain_async_completions has
 * run, so the drain has to come before a promise is read. Further tests cover staged refs, the
 * outgoing-sync wait and the push gate, which need a bound SceneVfs, and the plain formatting and
 * parsing helpers, which need no VM.
 */
#include "vorn_scripting/ffi_callbacks/vcs_table.hpp"
#include "registered_vm_fixture.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/vcs.hpp>
#include "vorn_scripting/publish_gate.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/vcs_command.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_fs/fs_error.hpp"
#include "vorn_lsp/driver.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/outgoing_waiters.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// The helpers talk to each other through Luau globals, above all `p` for the current promise and
// `co` for the current coroutine, because locals of one run() chunk are gone when the next chunk
// starts. A second call() or start() overwrites them, so a test has to finish with one promise
// before making the next.
class VcsTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override { register_vm(false); }
    // Completions and queued commands left by a test are cleared while the VM and host() can still
    // be used, so the base teardown has to come last.
    void TearDown() override {
        drain_async_completions();
        reset_mutation_queues(host());
        RegisteredVmTest::TearDown();
    }
    // Calls `expression` and keeps its one result in the global `p`, which must be a promise
    // id that is still pending.
    void call(const std::string& expression) {
        // table.pack keeps a count in `n`, so a trailing nil result would be noticed too. The
        // prefix 'promise_' is 8 characters long, hence the sub(1, 8). The last assert fixes a
        // rule for refusals as well as accepted calls: nothing settles until the completions are
        // drained, even when the answer is already known during the call.
        ASSERT_EQ(
            run("local results = table.pack(" + expression +
                ")\n"
                "assert(results.n == 1, 'one result, got ' .. results.n)\n"
                "p = results[1]\n"
                "assert(type(p) == 'string' and string.sub(p, 1, 8) == 'promise_', tostring(p))\n"
                "assert(__promiseTryTake(p) == false, 'settled during the call')"),
            std::nullopt)
            << expression;
    }
    // The text `p` settled with once the completions were drained.
    std::string settled() {
        drain_async_completions();
        // __promiseTryTake gives false while the promise is pending, and true plus the text once
        // it has settled. The value goes into a global so that the C++ side can fetch it after the
        // chunk has ended.
        EXPECT_EQ(run("local ok, value = __promiseTryTake(p)\n"
                      "assert(ok, 'not settled')\n"
                      "outcome = value"),
                  std::nullopt);
        lua_getglobal(L(), "outcome");
        // The text is copied into a std::string before the pop, because the pointer from
        // lua_tostring belongs to the Luau string and may dangle once that value has left the
        // stack.
        std::string out = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "<not a string>";
        lua_pop(L(), 1);
        return out;
    }
    // The library module that puts version control on `world`, as the global `M`.
    void load_world_module() {
        // Reads the module from the source tree, so these tests run the same Luau text that the
        // library holds there, not a copy of it.
        std::ifstream file(std::string(VORN_SOURCE_DIR) + "/src/lua/lib/modules/world_vcs.luau");
        ASSERT_TRUE(file);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration; `{}` is the end-of-stream iterator.
        const std::string source((std::istreambuf_iterator<char>(file)), {});
        lua_pushlstring(L(), source.data(), source.size());
        lua_setglobal(L(), "WORLD_VCS_SOURCE");
        // The source travels through a global instead of being pasted into the chunk, which would
        // need its quotes and newlines escaped. The leading '=' makes Luau use the rest of the
        // chunk name as it stands in messages.
        ASSERT_EQ(run("M = loadstring(WORLD_VCS_SOURCE, '=world_vcs')()"), std::nullopt);
    }
    // Runs `body` as the coroutine `co` up to its first wait, keeping the awaited promise in `p`.
    void start(const std::string& body) {
        // A wait shows up as a yield of the tag '__await' followed by the promise id. A body that
        // returns or raises before its first wait fails here, because the tag is then something
        // else.
        ASSERT_EQ(run("co = coroutine.create(function() " + body +
                      " end)\n"
                      "local ok, tag, promise = coroutine.resume(co)\n"
                      "assert(ok and tag == '__await', tostring(tag))\n"
                      "p = promise"),
                  std::nullopt);
    }
    // The one command the last call queued.
    std::optional<VcsRequest> queued_command() {
        // Taking the requests empties the queue, so the next call of this helper sees just what
        // was queued in between. Tests that start several waits in a row rely on that.
        auto queued = take_pending_mutations(host());
        // EXPECT is used with explicit returns because gtest's ASSERT macros need a function
        // returning void. Callers check the optional before they dereference it.
        EXPECT_EQ(queued.size(), 1u);
        if (queued.size() != 1) return std::nullopt;
        const auto* run = queued[0].command.as<VcsRequest>();
        EXPECT_TRUE(run);
        if (!run) return std::nullopt;
        // Returns a copy, since `run` points into the local `queued`, which ends with this
        // function.
        return *run;
    }
};

// The whole text is compared, so wording is part of the contract: add says "must be non-empty
// string" while mergeBranch says "must be a non-empty string". Row ids have to be whole numbers
// from 0 to 18446744073709551615, so '18446744073709551616', one above the top, is refused just
// like '-1' or 1.5. Record fields follow the same pattern: an empty checksum or a numeric
// origin_path counts as missing.
TEST_F(VcsTable, RefusedArgumentsSettleWithTheirMessageAndQueueNothing) {
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"__spacetime_vcs.add('x', 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add('-1', 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add('1.5', 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add('', 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add('18446744073709551616', 'a.luau')",
         "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add(1.5, 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add(true, 'a.luau')", "add: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.add('1', '')", "add: path must be non-empty string"},
        {"__spacetime_vcs.addAll({})", "addAll: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.remove('1')", "remove: path must be non-empty string"},
        {"__spacetime_vcs.setMessage(nil, 'm')", "setMessage: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.commit('2', '')", "commit: commitId must be non-empty string"},
        {"__spacetime_vcs.close('+')", "close: stageRowId must parse as u64 string"},
        {"__spacetime_vcs.open('', '', '')", "open: name must be non-empty string"},
        {"__spacetime_vcs.forkWorldLive('a', 'b', '', 'd')",
         "forkWorldLive: targetWorld must be non-empty string"},
        {"__spacetime_vcs.forkWorldLive()", "forkWorldLive: sourceWorld must be non-empty string"},
        {"__spacetime_vcs.push(nil)", "push: commitId must be non-empty string"},
        {"__spacetime_vcs.resolveWorldRef('w')", "resolveWorldRef: ref must be non-empty string"},
        {"__spacetime_vcs.installAssetClosure(false)",
         "installAssetClosure: assetGuid must be non-empty string"},
        {"__spacetime_vcs.contributePush('w', 'b', '')",
         "contributePush: entriesJson must be a non-empty string"},
        {"__spacetime_vcs.warmContent('')", "warmContent: shasJson must be a non-empty string"},
        {"__spacetime_vcs.show(nil)", "show: commitId must be non-empty string"},
        {"__spacetime_vcs.tree('')", "tree: commitId must be non-empty string"},
        {"__spacetime_vcs.contentAt('c')", "contentAt: path must be non-empty string"},
        {"__spacetime_vcs.stagedContent('w', 'b')", "stagedContent: path must be non-empty string"},
        {"__spacetime_vcs.getTextBlob()", "getTextBlob: sha must be non-empty string"},
        {"__spacetime_vcs.affirm('')", "affirm: token must be non-empty string"},
        {"__spacetime_vcs.restore('w', 'x')", "restore: trashRowId must parse as u64 string"},
        {"__spacetime_vcs.stashPop('-3')", "stashPop: stashRowId must parse as u64 string"},
        {"__spacetime_vcs.stashDrop('w')", "stashDrop: stashRowId must parse as u64 string"},
        {"__spacetime_vcs.reset('w', 'b')", "reset: targetCommitId must be non-empty string"},
        {"__spacetime_vcs.discardUnstaged('w', 'b', '')",
         "discardUnstaged: path must be non-empty string"},
        {"__spacetime_vcs.createBranch('b')",
         "createBranch: fromCommit must be a non-empty string"},
        // The first failing check decides, even when a later argument is bad too.
        {"__spacetime_vcs.mergeBranch('', 't', '')",
         "mergeBranch: source must be a non-empty string"},
        {"__spacetime_vcs.mergeBranch('s', 't', '')",
         "mergeBranch: commitId must be a non-empty string"},
        {"__spacetime_vcs.fastForward('b')", "fastForward: toCommit must be a non-empty string"},
        {"__spacetime_vcs.mergeCommit('c', 'l', 't')",
         "mergeCommit: commitId must be a non-empty string"},
        {"__spacetime_vcs.prOpen('w')", "prOpen: source must be a non-empty string"},
        {"__spacetime_vcs.prMerge('w', '0')", "prMerge: number must be a positive PR number"},
        {"__spacetime_vcs.prMerge('w', '-2')", "prMerge: number must be a positive PR number"},
        {"__spacetime_vcs.prMerge('w', '2.5')", "prMerge: number must be a positive PR number"},
        {"__spacetime_vcs.prMerge('', 1)", "prMerge: world must be a non-empty string"},
        {"__spacetime_vcs.prList()", "prList: world must be a non-empty string"},
        {"__spacetime_vcs.pullManifestEntry('path')",
         "pullManifestEntry: argument must be a table"},
        {"__spacetime_vcs.pullManifestEntry({path = 'p', asset_guid = 'g', checksum = 'c', "
         "kind = 'k', origin_world_guid = 'w', origin_commit_id = 'oc', origin_asset_guid = 'og', "
         "origin_path = 5, origin_checksum = 'ocs'})",
         "pullManifestEntry: missing required field origin_path"},
        {"__spacetime_vcs.setManifestEntryRefs({path = 'p', asset_guid = 'g', checksum = '', "
         "kind = 'k', refs_json = '{}'})",
         "setManifestEntryRefs: missing required field checksum"},
        {"__spacetime_vcs.setManifestEntryRefs(nil)",
         "setManifestEntryRefs: argument must be a table"},
        {"__spacetime_vcs.setConflictState({conflicted = true})",
         "setConflictState: missing 'path'"},
        {"__spacetime_vcs.advancePulledOrigin({path = 'p', origin_commit_id = 'c', "
         "origin_path = 'o'})",
         "advancePulledOrigin: missing 'origin_checksum'"},
        {"__spacetime_vcs.advancePulledOrigin(7)", "advancePulledOrigin: argument must be a table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        call(c.call);
        // Looked at before settled() drains anything, so a command queued by the refused call
        // itself would be seen.
        EXPECT_EQ(pending_mutation_count(host()), 0u);
        // A failure travels as ordinary text with "ERR:" in front; settled() returns it unchanged.
        EXPECT_EQ(settled(), std::string("ERR:") + c.message);
    }
}

// Bad optional arguments do not refuse a call, they fall back. log turns 'abc', '-3' and
// '4294967296' (one above the 32-bit maximum) into limit 0, status turns an empty stage name into
// "default", and prList turns 'x' into number 0. Required ones are stricter: prMerge refuses '0'
// in the test above.
TEST_F(VcsTable, AcceptedCallsQueueOneCommandWithTheCheckedFields) {
    using Check = std::function<void(const VcsCommand&)>;
    // The check receives the queued command and inspects its fields. An ASSERT inside a check
    // leaves just that lambda, so the loop still runs its later steps for the case.
    struct Case {
        const char* call;
        Check check;
    } cases[] = {
        {"__spacetime_vcs.add(5, 'source/a.luau')",
         [](const VcsCommand& c) {
             // A Luau number is accepted for the row id as well as text. The path has neither a
             // leading slash nor the root, so "/vorn/" is put in front of it; with no third
             // argument, force stays false.
             auto* add = c.as<vcs::Add>();
             ASSERT_TRUE(add);
             EXPECT_EQ(add->stage_row_id, 5u);
             EXPECT_EQ(add->path, "/vorn/source/a.luau");
             EXPECT_FALSE(add->force);
         }},
        {"__spacetime_vcs.add('+7', '/vorn/source/a.luau', 0)",
         [](const VcsCommand& c) {
             // A leading '+' is allowed in the id, and a path that already starts with "/vorn/" is
             // kept as it is.
             auto* add = c.as<vcs::Add>();
             ASSERT_TRUE(add);
             EXPECT_EQ(add->stage_row_id, 7u);
             EXPECT_EQ(add->path, "/vorn/source/a.luau");
             EXPECT_TRUE(add->force) << "0 is truthy in Luau";
         }},
        {"__spacetime_vcs.remove('18446744073709551615', '/source/b.luau')",
         [](const VcsCommand& c) {
             auto* remove = c.as<vcs::Remove>();
             ASSERT_TRUE(remove);
             // This is the largest 64-bit value. A Luau number is a double and cannot hold it
             // exactly, so ids of this size have to arrive as text to survive.
             EXPECT_EQ(remove->stage_row_id, 18446744073709551615u);
             EXPECT_EQ(remove->path, "/vorn/source/b.luau");
         }},
        {"__spacetime_vcs.open(nil, nil, 'default')",
         [](const VcsCommand& c) {
             auto* open = c.as<vcs::Open>();
             ASSERT_TRUE(open);
             // nil for world or branch is no error: both arrive as empty text. Of open's three
             // arguments the name is the one that must be given.
             EXPECT_EQ(open->world, "");
             EXPECT_EQ(open->branch, "");
             EXPECT_EQ(open->name, "default");
         }},
        {"__spacetime_vcs.open('w', 'b', ' ')",
         [](const VcsCommand& c) {
             auto* open = c.as<vcs::Open>();
             ASSERT_TRUE(open);
             EXPECT_EQ(open->name, " ") << "nothing is trimmed";
         }},
        {"__spacetime_vcs.commit('3', 'C1', 'main', '')",
         [](const VcsCommand& c) {
             auto* commit = c.as<vcs::Commit>();
             ASSERT_TRUE(commit);
             EXPECT_EQ(commit->commit_id, "C1");
             EXPECT_EQ(commit->branch, "main");
             // An empty tag means no tag at all, whereas an absent branch in the next case becomes
             // empty text. The two fields differ in type, so code reading them has to test them
             // differently.
             EXPECT_FALSE(commit->tag);
         }},
        {"__spacetime_vcs.commit('3', 'C1', nil, 'v1')",
         [](const VcsCommand& c) {
             auto* commit = c.as<vcs::Commit>();
             ASSERT_TRUE(commit);
             EXPECT_EQ(commit->branch, "");
             EXPECT_EQ(commit->tag, "v1");
         }},
        {"__spacetime_vcs.log('w', 'b', 'abc')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Log>()->limit, 0u); }},
        {"__spacetime_vcs.log('w', 'b', '-3')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Log>()->limit, 0u); }},
        {"__spacetime_vcs.log('w', 'b', '4294967296')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Log>()->limit, 0u); }},
        {"__spacetime_vcs.log(nil, nil, 25)",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Log>()->limit, 25u); }},
        {"__spacetime_vcs.status('w', 'b', '')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Status>()->stage_name, "default"); }},
        {"__spacetime_vcs.status('w', 'b', 'draft')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Status>()->stage_name, "draft"); }},
        {"__spacetime_vcs.prMerge('w', 12)",
         [](const VcsCommand& c) {
             // A plain number is taken for the PR number, and the strategy left out here arrives
             // as empty text.
             EXPECT_EQ(c.as<vcs::PrMerge>()->number, 12u);
             EXPECT_EQ(c.as<vcs::PrMerge>()->strategy, "");
         }},
        {"__spacetime_vcs.prList('w', 'x')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::PrList>()->number, 0u); }},
        {"__spacetime_vcs.prList('w')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::PrList>()->number, 0u); }},
        {"__spacetime_vcs.discardUnstaged(nil, nil, 'x.luau')",
         [](const VcsCommand& c) {
             EXPECT_EQ(c.as<vcs::DiscardUnstaged>()->path, "/vorn/x.luau");
         }},
        // Paths of these commands go on as given.
        {"__spacetime_vcs.contentAt('c', 'source/a.luau')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::ContentAt>()->path, "source/a.luau"); }},
        {"__spacetime_vcs.stagedContent(nil, nil, '/source/a.luau')",
         [](const VcsCommand& c) {
             EXPECT_EQ(c.as<vcs::StagedContent>()->path, "/source/a.luau");
         }},
        // A text ends at its first NUL; invalid UTF-8 becomes U+FFFD.
        {"__spacetime_vcs.show('ab\\0cd')",
         [](const VcsCommand& c) { EXPECT_EQ(c.as<vcs::Show>()->commit_id, "ab"); }},
        {"__spacetime_vcs.getTextBlob('a\\255b')",
         [](const VcsCommand& c) {
             // The byte \255 is 0xFF, which cannot occur in UTF-8, and EF BF BD is the encoding of
             // U+FFFD. The literal is split before the "b" because b is a hex digit and would
             // otherwise be read as part of the \xBD escape.
             EXPECT_EQ(c.as<vcs::GetTextBlob>()->sha,
                       "a\xEF\xBF\xBD"
                       "b");
         }},
        {"__spacetime_vcs.push('C9')",
         [](const VcsCommand& c) {
             EXPECT_EQ(c.as<vcs::Push>()->commit_id, "C9");
             // No token was passed, so the field is absent instead of holding empty text.
             EXPECT_FALSE(c.as<vcs::Push>()->actor_token);
         }},
        {"__spacetime_vcs.listMyWorlds()",
         [](const VcsCommand& c) { EXPECT_TRUE(c.as<vcs::ListMyWorlds>()); }},
        {"__spacetime_vcs.mergeCommit('c', '', '', 'M1')",
         [](const VcsCommand& c) {
             // The commit id is the fourth argument. The two empty texts before it are accepted,
             // and target is handed on empty; the refusal table shows that leaving out the fourth
             // is what fails.
             auto* merge = c.as<vcs::MergeCommit>();
             ASSERT_TRUE(merge);
             EXPECT_EQ(merge->source_commit, "c");
             EXPECT_EQ(merge->commit_id, "M1");
             EXPECT_EQ(merge->target, "");
         }},
        {"__spacetime_vcs.pullManifestEntry({path = 'source/p', asset_guid = 'g', checksum = 'c', "
         "kind = 'k', origin_world_guid = 'w', origin_commit_id = 'oc', origin_asset_guid = 'og', "
         "origin_path = 'op', origin_checksum = 'ocs', blob_sha256 = '', size_bytes = 12.9, "
         "refs_json = '{}', branch = 'dev'})",
         [](const VcsCommand& c) {
             // Here the record's path stays as given, while setManifestEntryRefs, setConflictState
             // and advancePulledOrigin put theirs under "/vorn/".
             auto* entry = c.as<vcs::PullManifestEntry>();
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->path, "source/p") << "not normalised";
             EXPECT_EQ(entry->origin_checksum, "ocs");
             EXPECT_FALSE(entry->blob_sha256) << "empty is absent";
             // The fraction is cut off, not rounded, so 12.9 gives 12.
             EXPECT_EQ(entry->size_bytes, 12u);
             EXPECT_EQ(entry->refs_json, "{}");
             // A missing world_guid becomes empty text, unlike blob_sha256 above, which becomes
             // absent.
             EXPECT_EQ(entry->world_guid, "");
             EXPECT_EQ(entry->branch, "dev");
         }},
        {"__spacetime_vcs.setManifestEntryRefs({path = 'source/p', asset_guid = 'g', "
         "checksum = 'c', kind = 'k', refs_json = '{}', size_bytes = 2^64})",
         [](const VcsCommand& c) {
             auto* entry = c.as<vcs::SetManifestEntryRefs>();
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->path, "/vorn/source/p");
             // 2^64 is one more than a 64-bit field can hold, so it is clamped to the maximum.
             // Converting such a double directly would be undefined behaviour in C++. A negative
             // size is treated differently: the -1 of the next case leaves size_bytes absent.
             EXPECT_EQ(entry->size_bytes, 18446744073709551615u);
         }},
        {"__spacetime_vcs.setManifestEntryRefs({path = 'p', asset_guid = 'g', checksum = 'c', "
         "kind = 'k', refs_json = '{}', size_bytes = -1})",
         [](const VcsCommand& c) { EXPECT_FALSE(c.as<vcs::SetManifestEntryRefs>()->size_bytes); }},
        {"__spacetime_vcs.setConflictState({path = '/source/p', conflicted = 1, "
         "theirs_commit_id = 'T', theirs_path = 7})",
         [](const VcsCommand& c) {
             // Records are read more strictly than positional arguments. add takes the number 5 as
             // an id, but here 1 does not count as true and 7 does not count as a path; neither
             // refuses the call, because path, the field this command insists on, is present.
             auto* entry = c.as<vcs::SetConflictState>();
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->path, "/vorn/source/p");
             EXPECT_FALSE(entry->conflicted) << "only the boolean true counts";
             EXPECT_EQ(entry->theirs_commit_id, "T");
             EXPECT_FALSE(entry->theirs_path) << "a number is no text in a record";
         }},
        {"__spacetime_vcs.setConflictState({path = 'p', conflicted = true})",
         [](const VcsCommand& c) { EXPECT_TRUE(c.as<vcs::SetConflictState>()->conflicted); }},
        {"__spacetime_vcs.advancePulledOrigin({path = 'p', origin_commit_id = 'c', "
         "origin_checksum = 's', origin_path = 'o', world_guid = 'W'})",
         [](const VcsCommand& c) {
             auto* entry = c.as<vcs::AdvancePulledOrigin>();
             ASSERT_TRUE(entry);
             EXPECT_EQ(entry->path, "/vorn/p");
             EXPECT_EQ(entry->world_guid, "W");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        call(c.call);
        // Empties the queue too, so each case starts with nothing pending and the size check of 1
        // holds for its own call.
        auto queued = queued_command();
        ASSERT_TRUE(queued);
        // "__spacetime_vcs." is 16 characters long, so the function name starts at offset 16. For
        // "__spacetime_vcs.add(5, ..." the command name has 3 characters and the slice is "add".
        EXPECT_EQ(queued->command.name(),
                  std::string_view(c.call).substr(16, queued->command.name().size()));
        c.check(queued->command);
        // The router settles it: the promise waits until then.
        drain_async_completions();
        // A drain must not settle an accepted call; a promise answered too early would give the
        // script a result before the command had been carried out.
        ASSERT_EQ(run("assert(__promiseTryTake(p) == false)"), std::nullopt);
        run("q = p");
        lua_getglobal(L(), "q");
        // The request has to carry the very id the script holds, since that id is how an answer
        // finds its way back to the waiting promise.
        EXPECT_EQ(queued->promise_id, lua_tostring(L(), -1));
        lua_pop(L(), 1);
    }
}

// Two identical head calls are not merged: each gets a promise and a command of its own. show()
// lacks its commit id, so it gets a promise as well but queues nothing, which makes three promises
// and two commands.
TEST_F(VcsTable, EveryCallStartsItsOwnCommandAndPromise) {
    ASSERT_EQ(run("a = __spacetime_vcs.head('w', 'b')\n"
                  "b = __spacetime_vcs.head('w', 'b')\n"
                  "c = __spacetime_vcs.show()\n"
                  "assert(a ~= b and b ~= c and a ~= c)"),
              std::nullopt);
    auto queued = take_pending_mutations(host());
    // Stops the test on a wrong count, because the next lines index both entries.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(queued[0].command.as<VcsRequest>()->promise_id,
              queued[1].command.as<VcsRequest>()->promise_id);
}

// The position of a name in this list is its kind number, starting with open at 0 and add at 1.
// Inserting or reordering kinds shifts the numbers behind them and fails here; a new kind belongs
// at the end, together with its name and its documentation entry.
TEST_F(VcsTable, KindsKeepTheirNumbersAndEveryFunctionIsDocumented) {
    const char* names[] = {"open",
                           "add",
                           "addAll",
                           "forkWorldLive",
                           "remove",
                           "setMessage",
                           "commit",
                           "close",
                           "push",
                           "pushBranch",
                           "status",
                           "log",
                           "show",
                           "tree",
                           "head",
                           "affirm",
                           "trashList",
                           "restore",
                           "stashSave",
                           "stashList",
                           "stashPop",
                           "stashDrop",
                           "reset",
                           "discardUnstaged",
                           "contentAt",
                           "stagedContent",
                           "installAssetClosure",
                           "listMyWorlds",
                           "resolveWorldRef",
                           "pullManifestEntry",
                           "setManifestEntryRefs",
                           "setConflictState",
                           "advancePulledOrigin",
                           "getTextBlob",
                           "pulledManifest",
                           "createBranch",
                           "mergeBranch",
                           "mergeAbort",
                           "mergeConflicts",
                           "fetchRemote",
                           "fastForward",
                           "mergeCommit",
                           "remoteRef",
                           "contributePush",
                           "prOpen",
                           "prMerge",
                           "prList",
                           "warmContent"};
    // Has to hold before the loop: with equal sizes, a kind added without a name in this list
    // cannot go unnoticed.
    ASSERT_EQ(std::size(names), vcs::kCommandKinds);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(vcs::command_kind_name(i), names[i]) << i;
        auto doc = api_doc_for(std::string("spacetime_vcs/") + names[i]);
        ASSERT_TRUE(doc) << names[i];
        // rfind with start position 0 can match at the very beginning only, so this is a
        // starts-with test. The "(" after the name keeps the entry for add from being satisfied by
        // a signature of addAll.
        EXPECT_EQ(doc->signature.rfind(std::string("__spacetime_vcs.") + names[i] + "(", 0), 0u)
            << doc->signature;
        EXPECT_TRUE(doc->internal);
    }
    // The first number past the last kind gives an empty name instead of reading beyond the table.
    EXPECT_EQ(vcs::command_kind_name(vcs::kCommandKinds), "");
}

// The library module that puts version control on `world`: it waits for the outcome whether
// it runs as a scheduler task (the await hands the text over) or is resumed frame by frame
// (the yield gives nothing back), decodes JSON outcomes and raises the reason of a failure.
TEST_F(VcsTable, TheWorldModuleWaitsForTheOutcomeAndRaisesItsReason) {
    // A failed ASSERT inside the helper leaves just the helper; this wrapper ends the test as
    // well, since without `M` every later chunk would fail for an unrelated reason.
    ASSERT_NO_FATAL_FAILURE(load_world_module());
    lua_State* state = L();
    // The decoder is checked on the whole JSON range: -1.5e2 is -150, a null leaves its key unset,
    // and the surrogate pair d83d/de00 joins into the single character U+1F600. The doubled
    // backslashes are for the Luau literal, which removes one layer before decode sees the text.
    // The last lines show that attach keeps a `head` the world already has, adds the module's
    // other functions and leaves out attach itself.
    ASSERT_EQ(run(R"lua(
        local d = M.decode('{"dirty":["/vorn/a"],"staged":[{"path":"/vorn/b","action":"write"}],'
            .. '"n":-1.5e2,"t":true,"f":false,"z":null,"s":"q\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00","e":[],"o":{}}')
        assert(d.dirty[1] == "/vorn/a" and d.staged[1].path == "/vorn/b" and d.staged[1].action == "write")
        assert(d.n == -150 and d.t == true and d.f == false and d.z == nil)
        assert(d.s == 'q"\\/\n\u{e9}\u{1F600}', d.s)
        assert(#d.e == 0 and next(d.o) == nil)
        assert(not pcall(M.decode, '{"a":'), "a cut document is refused")
        local world = M.attach({ head = "kept" })
        assert(world.head == "kept" and world.vcsStatus == M.vcsStatus and world.attach == nil)
    )lua"),
              std::nullopt);

    // The checks also fix how thin outcomes are filled in. The status text names dirty and staged
    // only, yet untracked and unmerged must come back as empty lists, and an empty head text
    // becomes nil. The "ERR:" prefix is stripped before the reason is raised.
    struct Case {
        const char* call;
        bool handed_over;  // the await returns the text, as the scheduler does
        std::string outcome;
        const char* check;
    } cases[] = {
        {"M.vcsStatus()", false,
         "ERR:status: no WorldSession is active \u2014 no world is bound to this engine",
         "assert(not ok and result == 'status: no WorldSession is active \u2014 no world is "
         "bound to this engine', result)"},
        {"M.vcsStatus()", true, R"({"dirty":["/vorn/a"],"staged":[]})",
         "assert(ok and result.dirty[1] == '/vorn/a' and #result.staged == 0 and "
         "#result.untracked == 0 and #result.unmerged == 0)"},
        {"M.head()", false, "", "assert(ok and result == nil)"},
        {"M.head()", true, "C1", "assert(ok and result == 'C1')"},
        {"M.log({ limit = 2 })", true,
         R"([{"commit_id":"C2","message":"second"},{"commit_id":"C1"}])",
         "assert(ok and #result == 2 and result[1].commit_id == 'C2' and result[1].message == "
         "'second' and result[2].message == nil)"},
        {"M.log()", false, "ERR:log: branch is empty and no WorldSession is active",
         "assert(not ok and result == 'log: branch is empty and no WorldSession is active')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // `ok` and `result` are set as globals by the later resume, so the check text appended to
        // that chunk can read them directly.
        ASSERT_EQ(run(std::string("co = coroutine.create(function() return ") + c.call +
                      " end)\n"
                      "local ok, tag, promise = coroutine.resume(co)\n"
                      "assert(ok and tag == '__await', tostring(tag))\n"
                      "p = promise"),
                  std::nullopt);
        auto queued = queued_command();
        ASSERT_TRUE(queued);
        if (const auto* log = queued->command.as<vcs::Log>()) {
            // The expected limit is derived from the call's own text: `limit = 2` must reach the
            // command as 2, while a log call without options sends 0.
            const bool limited =
                std::string_view(c.call).find("limit = 2") != std::string_view::npos;
            EXPECT_EQ(log->limit, limited ? 2u : 0u);
        }
        if (c.handed_over) {
            // The outcome goes in through a global, with its length, so JSON quotes need no
            // escaping. The promise itself stays unsettled on this path, which shows that the
            // module uses the text it was handed.
            lua_pushlstring(state, c.outcome.data(), c.outcome.size());
            lua_setglobal(state, "OUTCOME");
            ASSERT_EQ(run("ok, result = coroutine.resume(co, OUTCOME)\n" + std::string(c.check)),
                      std::nullopt);
        } else {
            // On this path resume passes nothing, so the module has to fetch the text from the
            // promise itself. It must therefore be posted and drained before the resume. Even the
            // "ERR:" outcomes are posted as a success, because the prefix alone marks a failure.
            post_async_success(queued->promise_id, c.outcome);
            drain_async_completions();
            ASSERT_EQ(run("ok, result = coroutine.resume(co)\n" + std::string(c.check)),
                      std::nullopt);
        }
    }
}

// A source's recorded table is re-derived when the source lists assets or pins an asset that
// has moved on; a second refresh finds nothing more to change.
TEST_F(VcsTable, StagedRefsAreRederivedForSourcesThatEnumerateAssets) {
    // With no VFS bound, the function still answers at once with two empty lists, and so it does
    // for an argument that is not a table. It returns a plain table and no promise, which is why
    // call() is not used here.
    bind_vfs(nullptr);
    EXPECT_EQ(run("local r = __spacetime_vcs.refreshStagedRefs({ 'source/a.luau' })\n"
                  "assert(#r.enumerating == 0 and #r.changed == 0)\n"
                  "r = __spacetime_vcs.refreshStagedRefs('not a table')\n"
                  "assert(#r.enumerating == 0 and #r.changed == 0)"),
              std::nullopt);

    auto scene = std::make_shared<vfs::SceneVfs>();
    bind_vfs(scene);
    // Writes straight into the in-memory store below the scene, which also puts the library file
    // in place.
    auto write = [&](const std::string& path, const std::string& text) {
        scene->memfs().write(path, fs::to_bytes(text));
    };
    // The four sources cover the cases: one that lists assets, one that does neither, one that
    // lists assets but lies under libs, and one whose recorded table alone makes it a candidate.
    write("/vorn/source/listing.luau", "local all = asset.list(\"materials\")\nreturn all\n");
    write("/vorn/source/plain.luau", "return 1\n");
    write("/vorn/source/libs/lib.luau", "return asset.list(\"materials\")\n");
    // A table that pins an asset at a checksum the index has since replaced.
    write("/vorn/source/pinned.luau", "return 2\n");
    vfs::RefsFile pinned;
    pinned.deps.push_back(
        vfs::Dep{"guid-1", {}, std::nullopt, "old-sum", "lit", std::nullopt, "asset_ref"});
    write("/vorn/source/pinned.luau.refs", pinned.to_json());
    // The index now gives guid-1 the checksum "new" while the table above still says "old-sum";
    // that difference is what makes the pin stale.
    scene->with_index_mut([](vfs::AssetIndex& index) { index.by_guid["guid-1"].checksum = "new"; });

    // The first path is given without its root and comes back as "/vorn/source/listing.luau". The
    // last names a file that does not exist, which is passed over without an error.
    const StagedRefs first = refresh_staged_refs(world_vfs.get(), 
        {"source/listing.luau", "/vorn/source/plain.luau", "/vorn/source/libs/lib.luau",
         "/vorn/source/pinned.luau", "/vorn/source/missing.luau"});
    // Results keep the order of the request. plain.luau has nothing to re-derive, and lib.luau is
    // left out although it lists assets, because it belongs to the libraries.
    EXPECT_EQ(first.enumerating,
              (std::vector<std::string>{"/vorn/source/listing.luau", "/vorn/source/pinned.luau"}));
    // The list must not be empty before back() is used. Just the last entry is compared, so the
    // test leaves open whether listing.luau was rewritten in this pass too.
    ASSERT_FALSE(first.changed.empty());
    EXPECT_EQ(first.changed.back(), "/vorn/source/pinned.luau");
    auto rewritten = scene->memfs().read("/vorn/source/pinned.luau.refs");
    ASSERT_TRUE(rewritten);
    EXPECT_NE(fs::to_string(*rewritten), pinned.to_json()) << "the stale pin was dropped";

    const StagedRefs second =
        refresh_staged_refs(world_vfs.get(), {"/vorn/source/listing.luau", "/vorn/source/pinned.luau"});
    // pinned.luau has dropped out: its stale pin is gone and its text, "return 2", lists nothing.
    // listing.luau still lists assets and is derived again, but the result equals the recorded
    // table, so nothing counts as changed.
    EXPECT_EQ(second.enumerating, std::vector<std::string>{"/vorn/source/listing.luau"});
    EXPECT_TRUE(second.changed.empty());

    // The same refresh through the script function. The number and the table among the paths
    // contribute nothing and do not spoil the valid entry.
    EXPECT_EQ(
        run("local r = __spacetime_vcs.refreshStagedRefs({ 'source/listing.luau', 5, {} })\n"
            "assert(#r.enumerating == 1 and r.enumerating[1] == '/vorn/source/listing.luau')\n"
            "assert(#r.changed == 0)"),
        std::nullopt);
    bind_vfs(nullptr);
}

// Without a world VFS there is nothing to wait for; with one, the waiter goes to the VFS's
// forwarding system and the promise stays open until that system answers it.
TEST_F(VcsTable, AwaitOutgoingSyncWaitsOnTheWorldVfs) {
    bind_vfs(nullptr);
    call("__spacetime_vcs.awaitOutgoingSync()");
    // There is nothing to wait for, yet the answer still goes through the completions; call() has
    // just confirmed that the promise was pending when the function returned.
    EXPECT_EQ(settled(), "ok");

    auto scene = std::make_shared<vfs::SceneVfs>();
    // A second VFS that is never bound shows that waiters are kept per VFS: it has none, while the
    // bound one holds the single waiter.
    auto other = std::make_shared<vfs::SceneVfs>();
    bind_vfs(scene);
    call("__spacetime_vcs.awaitOutgoingSync()");
    EXPECT_TRUE(take_pending_mutations(host()).empty());
    drain_async_completions();
    EXPECT_EQ(run("assert(__promiseTryTake(p) == false)"), std::nullopt);
    EXPECT_TRUE(vfs::take_outgoing_waiters(other).empty());
    auto waiters = vfs::take_outgoing_waiters(scene);
    ASSERT_EQ(waiters.size(), 1u);
    lua_getglobal(L(), "p");
    EXPECT_EQ(waiters[0].promise, lua_tostring(L(), -1));
    lua_pop(L(), 1);
    // Taking the waiters removes them, so the same promise cannot be picked up and answered twice.
    EXPECT_TRUE(vfs::take_outgoing_waiters(scene).empty());
    bind_vfs(nullptr);
}

// A world whose own scripts do not parse is never pushed; the library folders do not count.
TEST_F(VcsTable, ScriptErrorsInUserContentBlockThePush) {
    // Kept as a std::string so that it can be appended to the expected endings below.
    const std::string trailer(kPublishBlockTrailer);
    auto scene = std::make_shared<vfs::SceneVfs>();
    bind_vfs(nullptr);
    bind_vfs(scene);
    // Library files cannot be written by scripts; the library mount's own copy, marked for the
    // next dirty check as a change of it would be.
    (void)scene->memfs().write("/vorn/source/libs/@x/mod.luau", fs::to_bytes("return (\n"));
    lsp::invalidate_file("/vorn/source/libs/@x/mod.luau");
    ASSERT_TRUE(scene->write("/vorn/source/ok.luau", fs::to_bytes("return 1\n")));
    // The library file just written does not parse either, so nil here means that it was skipped
    // and that ok.luau passed.
    EXPECT_EQ(run("assert(__spacetime_vcs.scriptPublishBlock() == nil)"), std::nullopt);
    call("__spacetime_vcs.push('01C')");
    EXPECT_TRUE(queued_command()) << "a clean world is pushed";

    // The parenthesis on the second line is never closed, so the file cannot parse. Being written
    // through the scene, it needs no explicit invalidate_file call to be noticed, unlike the
    // library file above.
    ASSERT_TRUE(scene->write("/vorn/source/init.luau", fs::to_bytes("local a = 1\nreturn (\n")));
    EXPECT_EQ(run(R"lua(
        local block = __spacetime_vcs.scriptPublishBlock()
        assert(block and block.count == 1, "one blocker, found twice")
        detail = block.detail
    )lua"),
              std::nullopt);
    lua_getglobal(L(), "detail");
    const std::string detail = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    // Each blocker is an indented line starting with path and line number and ending with its code
    // in parentheses, here "syntax". The trailer closes the detail, and a heading is left to the
    // caller, as the push refusal below shows.
    EXPECT_TRUE(detail.starts_with("  /vorn/source/init.luau:")) << detail;
    EXPECT_TRUE(detail.ends_with(" (syntax)\n" + trailer)) << detail;

    // Both ways of pushing pass the same gate and refuse in the same words, so pushBranch also
    // reports itself as "push:". The detail from scriptPublishBlock appears in the message
    // unchanged.
    for (const char* expression :
         {"__spacetime_vcs.push('01C')", "__spacetime_vcs.pushBranch('', 'main')"}) {
        call(expression);
        EXPECT_EQ(
            settled(),
            "ERR:push: refusing to publish \u2014 1 script error(s) in user content:\n" + detail)
            << expression;
        EXPECT_TRUE(take_pending_mutations(host()).empty()) << expression;
    }
    bind_vfs(nullptr);
}

// The module's push names a broken script and the content the push still needs in one
// refusal and sends nothing; once nothing blocks, it pushes the session's branch.
TEST_F(VcsTable, TheWorldPushNamesEveryBlockerInOneRefusal) {
    ASSERT_NO_FATAL_FAILURE(load_world_module());
    auto scene = std::make_shared<vfs::SceneVfs>();
    bind_vfs(nullptr);
    bind_vfs(scene);
    ASSERT_TRUE(scene->write("/vorn/source/ok.luau", fs::to_bytes("return 1\n")));

    // No `world` table has been set up by this test yet, so the module has no content requirements
    // to ask about and its first wait is already the push itself.
    start("return M.push()");
    auto queued = queued_command();
    ASSERT_TRUE(queued);
    const auto* push = queued->command.as<vcs::PushBranch>();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->world, "");
    EXPECT_EQ(push->branch, "");
    // Resuming with a text stands in for the scheduler handing over the outcome; the module
    // returns that commit id to its caller.
    EXPECT_EQ(run("local ok, id = coroutine.resume(co, 'C9')\n"
                  "assert(ok and id == 'C9', tostring(id))"),
              std::nullopt);

    ASSERT_TRUE(scene->write("/vorn/source/init.luau", fs::to_bytes("local a = 1\nreturn (\n")));
    // This runs outside a coroutine, which works because the refusal is raised before the module
    // waits for anything.
    EXPECT_EQ(run("local ok, err = pcall(M.push)\n"
                  "assert(not ok)\n"
                  "refusal = err"),
              std::nullopt);
    EXPECT_TRUE(take_pending_mutations(host()).empty()) << "a blocked push sends nothing";
    lua_getglobal(L(), "refusal");
    const std::string refusal = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    // The same words as the engine's own refusal of a push.
    call("__spacetime_vcs.pushBranch('', '')");
    // The module raises the bare reason, while the engine's text carries "ERR:" in front. Both
    // have to stay word for word the same after that prefix.
    EXPECT_EQ("ERR:" + refusal, settled());

    // A world that declares what its pending changes need: asked about the paths a push would
    // publish, staged first.
    ASSERT_EQ(run(R"lua(
        world = { contentRequirements = function(scope)
            asked = table.concat(scope, ",")
            if NEEDS then return { { asset = "tex", typeName = "Texture", detail = "not written" } } end
            return {}
        end }
        NEEDS = true
    )lua"),
              std::nullopt);
    // With contentRequirements present, the module reads the status first to learn which paths a
    // push would publish. It does so although init.luau is still broken, since both kinds of
    // blocker must appear in one refusal.
    start("return M.push()");
    ASSERT_TRUE(queued_command()) << "the status read";
    // The status lists dirty before staged, but the scope must name the staged b.luau ahead of the
    // dirty a.luau. After the answer the coroutine raises instead of waiting again, so no push has
    // been queued.
    EXPECT_EQ(run(R"lua(
        local ok, err = coroutine.resume(co, '{"dirty":["/vorn/source/a.luau"],"staged":[{"path":"/vorn/source/b.luau"}]}')
        assert(not ok)
        assert(asked == "/vorn/source/b.luau,/vorn/source/a.luau", asked)
        both = err
    )lua"),
              std::nullopt);
    EXPECT_TRUE(take_pending_mutations(host()).empty());
    lua_getglobal(L(), "both");
    const std::string both = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    // The script part comes first and is exactly the earlier refusal; the content part is joined
    // with "and" and counts its own entries. Each entry reads as asset, type name in parentheses,
    // then the detail.
    EXPECT_EQ(both, refusal +
                        "\nand 1 content requirement(s) unmet (write them, then push again):\n"
                        "  tex (Texture): not written");

    // With the broken script gone, the content part stands alone and takes over the "push:
    // refusing to publish" opening that the script part had before.
    ASSERT_TRUE(scene->remove("/vorn/source/init.luau"));
    start("return M.push()");
    ASSERT_TRUE(queued_command());
    // The status reports no changes at all, and the requirement still blocks. An empty scope
    // therefore does not skip the question to the world.
    EXPECT_EQ(run("local ok, err = coroutine.resume(co, '{\"dirty\":[],\"staged\":[]}')\n"
                  "assert(not ok)\n"
                  "assert(err == 'push: refusing to publish \\u{2014} 1 content requirement(s) "
                  "unmet (write them, then push again):\\n  tex (Texture): not written', err)"),
              std::nullopt);
    EXPECT_EQ(run("NEEDS = false"), std::nullopt);
    start("return M.push()");
    ASSERT_TRUE(queued_command());
    // The empty object lacks both lists, which the module must treat as no changes. The second
    // '__await' is the wait for the push, the step a refusal would have prevented.
    EXPECT_EQ(run("local ok, tag = coroutine.resume(co, '{}')\n"
                  "assert(ok and tag == '__await', tostring(tag))"),
              std::nullopt);
    queued = queued_command();
    ASSERT_TRUE(queued);
    EXPECT_TRUE(queued->command.as<vcs::PushBranch>()) << "nothing blocks: the push goes out";
    bind_vfs(nullptr);
}

// These two tests call plain functions, so they use TEST without the VM fixture.
TEST(PublishGate, TheDetailShowsTenBlockersAndCountsTheRest) {
    std::vector<PublishBlocker> blockers;
    // Twelve entries are two more than the detail shows. The loop value is used both in the file
    // name and as the line number, so entry 10 reads "s10.luau:10".
    for (std::uint32_t i = 1; i <= 12; ++i)
        blockers.push_back(
            {"/vorn/source/s" + std::to_string(i) + ".luau", "bad", std::nullopt, i, 1});
    // Just the first entry has a code. The others have none, and their lines must end after the
    // message without empty parentheses.
    blockers[0].code = "E1";
    const std::string text = format_publish_blockers("head:", blockers, "tail");
    EXPECT_TRUE(
        text.starts_with("head:\n  /vorn/source/s1.luau:1 \u2014 bad (E1)\n  "
                         "/vorn/source/s2.luau:2 \u2014 bad\n"))
        << text;
    // Ten of the twelve are listed and 12 - 10 = 2 are counted. The count line is indented like an
    // entry and comes before the closing text.
    EXPECT_TRUE(text.ends_with("/vorn/source/s10.luau:10 \u2014 bad\n  \u2026and 2 more\ntail"))
        << text;
    EXPECT_EQ(text.find("s11.luau"), std::string::npos);
    // An empty heading still leaves its newline, so the text starts with a line break and can be
    // appended directly to a sentence of the caller.
    EXPECT_EQ(format_publish_blockers("", {blockers[1]}, "t"),
              "\n  /vorn/source/s2.luau:2 \u2014 bad\nt");
}

TEST(VcsArguments, UnsignedTextsAndPaths) {
    // Accepted is an optional '+' followed by digits alone; leading zeros are fine, while spaces,
    // exponents and a lone sign are not. The last value has 20 digits, as many as the 64-bit
    // maximum, so counting digits would not be enough to catch an overflow.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {{"0", 0},
                 {"+7", 7},
                 {"007", 7},
                 {"", std::nullopt},
                 {"+", std::nullopt},
                 {"-1", std::nullopt},
                 {" 1", std::nullopt},
                 {"1e3", std::nullopt},
                 {"18446744073709551615", 18446744073709551615u},
                 {"18446744073709551616", std::nullopt},
                 {"99999999999999999999", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_vcs_unsigned(c.text, UINT64_MAX), c.value) << c.text;
    // The second argument is the largest value allowed and is itself included: 4294967295 passes
    // and 4294967296 does not. The limit of a log call behaves the same way at this bound.
    EXPECT_EQ(parse_vcs_unsigned("4294967295", UINT32_MAX), 4294967295u);
    EXPECT_EQ(parse_vcs_unsigned("4294967296", UINT32_MAX), std::nullopt);

    // Three spellings of one file lead to the same path, and a path that is already rooted stays
    // unchanged, so normalising twice does no harm.
    EXPECT_EQ(normalize_vcs_path("source/a.luau"), "/vorn/source/a.luau");
    EXPECT_EQ(normalize_vcs_path("/source/a.luau"), "/vorn/source/a.luau");
    EXPECT_EQ(normalize_vcs_path("/vorn/source/a.luau"), "/vorn/source/a.luau");
    EXPECT_EQ(normalize_vcs_path("/vorn"), "/vorn/vorn") << "only \"/vorn/\" marks the root";
    // "//x" loses its first slash and becomes "/x"; with "/vorn/" in front that gives "/vorn//x".
    // Repeated slashes are not merged.
    EXPECT_EQ(normalize_vcs_path("//x"), "/vorn//x") << "one leading slash is dropped";
}

}  // namespace
}  // namespace vorn::scripting
