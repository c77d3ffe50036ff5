/*
 * Runs Luau snippets against the `__vfs` and `__content` tables and checks the outcome from the
 * script side and through the C++ world. A test registers a VM as trusted or not, which decides
 * the functions a script sees, and then calls `run`, where `std::nullopt` means that no assertion
 * in the snippet failed. Scripts reach files through the world given to `bind_vfs`, so writes made
 * on `world` show up in `__vfs` reads. Async reads and content requests answer with promise ids,
 * whose values are taken in a later step. The bound world and the content service are set outside
 * the VM and have to be undone after each test.
 */
#include "vorn_scripting/ffi_callbacks/vfs_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::scripting {
namespace {

// Gives each test a fresh world but no VM: the test calls `register_vm` itself, because the trust
// flag differs from test to test.
class VfsTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        world = std::make_shared<vfs::SceneVfs>();
        bind_vfs(world);
    }
    void TearDown() override {
        // Watchers are forgotten through the VM's main state, so this has to come before the base
        // TearDown. The check covers a test that ended without a VM.
        if (vm) forget_vfs_watchers(vm->main_state());
        clear_content_service();
        bind_vfs(nullptr);
        RegisteredVmTest::TearDown();
    }
    // Reads a global that a snippet left behind, which is how promise ids get from Luau to C++.
    // The text is copied before the pop, since the pointer belongs to the Lua value. A value with
    // no text form gives "<nil>", so no string is built from a null pointer.
    std::string global_text(const char* name) {
        lua_getglobal(L(), name);
        std::string out = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "<nil>";
        lua_pop(L(), 1);
        return out;
    }
    std::shared_ptr<vfs::SceneVfs> world;
};

TEST_F(VfsTable, AWorldVmLacksTheFiveTrustedFunctions) {
    register_vm(false);
    // Counting the entries as well as checking names catches a function added to the world VM by
    // accident. The 17 here and the five absent names make up the 22 of the trusted VM.
    // `materialize` is missing from `__vfs` only; `__content` offers its own.
    EXPECT_EQ(run(R"lua(
        local n = 0
        for _ in pairs(__vfs) do n += 1 end
        assert(n == 17, "world __vfs holds " .. n)
        for _, name in ipairs({ "rebuildRefs", "watch", "unwatch", "materialize", "applyAsset" }) do
            assert(__vfs[name] == nil, name)
        end
        assert(type(__content.materialize) == "function")
    )lua"),
              std::nullopt);
    EXPECT_FALSE(api_doc_for("vfs/watch"));
    // Documentation follows registration: `move` has an entry, but one marked internal.
    auto move = api_doc_for("vfs/move");
    ASSERT_TRUE(move);
    EXPECT_TRUE(move->internal);
}

TEST_F(VfsTable, TheTrustedVmHoldsAllTwentyTwo) {
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        local n = 0
        for _ in pairs(__vfs) do n += 1 end
        assert(n == 22, "trusted __vfs holds " .. n)
    )lua"),
              std::nullopt);
    // Holding the function does not mean documenting it: even with a trusted VM `materialize` has
    // no entry.
    EXPECT_FALSE(api_doc_for("vfs/materialize"));
}

TEST_F(VfsTable, FileOperationsReportFailuresAsFalseAndAMessage) {
    register_vm(false);
    // Failures come back as false and a message instead of a raised error, so each call can be
    // checked in sequence on the same files. The zero byte in "a\0b" has to survive write, copy,
    // read and move. Relative paths and "/source/..." name the same files, and listings give the
    // full "/vorn/source/..." form. `art/rocks` is still empty when its removal is refused, so a
    // folder needs `recursive` even with nothing in it.
    EXPECT_EQ(run(R"lua(
        assert(__vfs.mkdir("art/rocks"))
        assert(__vfs.mkdir("art/rocks"), "mkdir is idempotent")
        assert(__vfs.write("notes.txt", "a\0b"))
        local ok, message = __vfs.mkdir("notes.txt")
        assert(not ok and string.find(message, "a file stands", 1, true), message)

        assert(__vfs.copy("/source/notes.txt", "/source/art/notes.txt"))
        assert(__vfs.read("art/notes.txt") == "a\0b")
        ok, message = __vfs.move("/source/notes.txt", "/source/art/notes.txt")
        assert(not ok and string.find(message, "destination exists", 1, true), message)
        ok, message = __vfs.move("/source/missing.txt", "/source/elsewhere.txt")
        assert(not ok and string.find(message, "not found", 1, true), message)
        assert(__vfs.move("/source/notes.txt", "/source/moved.txt", { quiet = true }))
        assert(not __vfs.exists("notes.txt") and __vfs.read("moved.txt") == "a\0b")
        ok, message = __vfs.copy("/source/art", "/source/art/inner")
        assert(not ok and string.find(message, "inside", 1, true), message)

        local names = {}
        for _, entry in ipairs(__vfs.list("/source/art")) do
            names[entry.name] = entry
        end
        assert(names.rocks.isDirectory and names.rocks.path == "/vorn/source/art/rocks", names.rocks.path)
        assert(names["notes.txt"] and not names["notes.txt"].isDirectory)

        for _, root in ipairs({ "", "/vorn", "/vorn/source", "/vorn/runtime" }) do
            ok, message = __vfs.remove(root)
            assert(not ok, "removed " .. root)
        end
        ok, message = __vfs.remove("art/rocks")
        assert(not ok and string.find(message, "recursive", 1, true), message)
        ok, message = __vfs.remove("art", { recursive = true })
        assert(ok, message)
        assert(not __vfs.exists("art/notes.txt"))
    )lua"),
              std::nullopt);
}

// The awaited read hands over the bytes, or nil for what is not there or has no VFS to be in.
TEST_F(VfsTable, AnAsyncReadSettlesWithTheContentsOrNil) {
    register_vm(false);
    // The length is passed explicitly because building from the literal alone would stop at the
    // zero byte and store only "x".
    ASSERT_TRUE(world->write("/vorn/source/a.txt", fs::to_bytes(std::string("x\0y", 3))));
    // Side files are written by the pipeline, never by a script.
    world->memfs().write("/vorn/source/a.txt.refs", fs::to_bytes("{}"));
    // Three paths cover the outcomes: a file that exists, one that does not, and a side file that
    // is in memory but must still read as nil. Each call returns an id at once, even when there
    // will be nothing to hand over.
    EXPECT_EQ(run(R"lua(
        promises = {}
        for _, path in { "a.txt", "/source/missing.txt", "a.txt.refs" } do
            local id = __vfs.readAsync(path)
            assert(type(id) == "string" and string.sub(id, 1, 8) == "promise_", tostring(id))
            table.insert(promises, id)
        end
    )lua"),
              std::nullopt);
    // Runs the pending completions so that the promises are settled when the next snippet takes
    // them.
    drain_async_completions();
    // `settled` is asserted apart from the value, because nil alone could also mean a promise
    // still waiting. `expected[2]` and `expected[3]` are nil, matching the missing file and the
    // side file.
    EXPECT_EQ(run(R"lua(
        local expected = { "x\0y", nil, nil }
        for i, id in promises do
            local settled, value = __promiseTryTake(id)
            assert(settled, "settled " .. i)
            assert(value == expected[i], i .. ": " .. tostring(value))
        end
    )lua"),
              std::nullopt);
    // With no world bound the call still hands out an id and later settles with nil, so a script
    // awaiting it neither raises nor hangs.
    bind_vfs(nullptr);
    EXPECT_EQ(run(R"lua(
        local id = __vfs.readAsync("a.txt")
        none = id
    )lua"),
              std::nullopt);
    drain_async_completions();
    EXPECT_EQ(run("local settled, value = __promiseTryTake(none)\n"
                  "assert(settled and value == nil, tostring(value))"),
              std::nullopt);
}

TEST_F(VfsTable, PathsResolveUnderTheRootAndRefusalsComeBeforeTheVfsIsAsked) {
    register_vm(false);
    // A `root` option moves a relative path: "notes.md" under "/source/scenes" becomes
    // "/vorn/source/scenes/notes.md" and leaves the first file alone. Overwriting is the default,
    // and only a real `false` turns it off; the string "no" does not. Passing a table as contents
    // is refused before anything is written, hence the check that `t.txt` and `m.mat` do not
    // exist. A path of blanks counts as empty, and listing a missing folder gives an empty list,
    // not an error.
    EXPECT_EQ(run(R"lua(
        local ok, message
        assert(__vfs.write("notes.md", "x") == true)
        assert(__vfs.exists("/vorn/source/notes.md"))
        assert(select("#", __vfs.write("notes.md", "y")) == 1, "a successful write returns one value")
        assert(__vfs.write("notes.md", "z", { root = "/source/scenes" }))
        assert(__vfs.read("/vorn/source/scenes/notes.md") == "z")
        -- An "@" path ignores the root; the library folder's own rule then refuses it.
        local written, why = __vfs.write("@mylib/a.luau", "return 1", { root = "/source/scenes" })
        assert(not written and string.find(why, "`/vorn/source/libs/@mylib/a.luau`", 1, true), why)
        ok, message = __vfs.write("notes.md", "w", { overwrite = false })
        assert(not ok and string.find(message, "refusing to overwrite existing file '/vorn/source/notes.md'", 1, true), message)
        assert(__vfs.write("notes.md", "w", { overwrite = "no" }), "a non-boolean overwrite keeps the default")
        ok, message = __vfs.write("m.mat", { __ref = "g", type = "material", name = "Gold" })
        assert(not ok and string.find(message, "vfs.write of material AssetRef `Gold` (guid g)", 1, true), message)
        ok, message = __vfs.write("t.txt", { type = "mesh" })
        assert(not ok and string.find(message, "no `__ref` / `guid` field", 1, true), message)
        assert(not __vfs.exists("t.txt") and not __vfs.exists("m.mat"), "nothing written")
        ok, message = __vfs.write("a.luau.meta", "x")
        assert(not ok and string.find(message, "refusing to write sidecar", 1, true), message)
        assert(__vfs.exists("x.meta") == false)
        ok, message = __vfs.remove("   ")
        assert(not ok and message == "vfs.remove: empty path is not allowed", message)
        local listed = __vfs.list("/vorn/source")
        local names = {}
        for _, item in listed do
            names[item.name] = item
            assert(not string.find(item.name, "%.meta$") and not string.find(item.name, "%.refs$"), item.name)
        end
        assert(names["notes.md"] and names["notes.md"].path == "/vorn/source/notes.md" and names["notes.md"].isDirectory == false)
        assert(names["scenes"] and names["scenes"].isDirectory == true)
        assert(#__vfs.list("/vorn/source/missing") == 0)
    )lua"),
              std::nullopt);
}

TEST_F(VfsTable, EvictionNeverDropsTheOnlyCopy) {
    register_vm(false);
    // This file is written to memory and nowhere else, so evicting it would lose the contents.
    // `evict` answers false and the later read must still find the text.
    ASSERT_TRUE(world->write("/source/level.luau", fs::to_bytes("return 1")));
    EXPECT_EQ(run(R"lua(
        assert(__vfs.evict("level.luau") == false, "memory holds the only copy")
        assert(__vfs.evict("level.luau.meta") == false)
        assert(__vfs.read("level.luau") == "return 1")
    )lua"),
              std::nullopt);
}

TEST_F(VfsTable, PlayShadowsAreTrackedAndRevertedOnlyWithTheLockReleased) {
    register_vm(false);
    // Written before the lock is set, so "before" is the version a revert has to bring back.
    ASSERT_TRUE(world->write("/source/a.luau", fs::to_bytes("before")));
    world->play_write_lock = true;
    // Under the lock a write to an existing file and a write of a new file are both recorded as
    // shadows, which gives the two paths checked below.
    ASSERT_TRUE(world->write("/source/a.luau", fs::to_bytes("during")));
    ASSERT_TRUE(world->write("/source/b.luau", fs::to_bytes("new")));
    EXPECT_EQ(run(R"lua(
        local paths = __vfs.playShadowPaths()
        assert(#paths == 2 and paths[1] == "/vorn/source/a.luau", paths[1])
        local ok, message = __vfs.revertPlayShadow("/source/a.luau")
        assert(not ok and string.find(message, "lock", 1, true), message)
    )lua"),
              std::nullopt);
    // Reverting was refused while the lock was held, so it is released before the same call is
    // tried again.
    world->play_write_lock = false;
    // The two reverts differ: `a.luau` goes from "during" back to "before", while `b.luau` had no
    // earlier version and is removed. A reverted path is no longer a shadow, so promoting it fails
    // and the list ends empty.
    EXPECT_EQ(run(R"lua(
        assert(__vfs.revertPlayShadow("/source/a.luau"))
        assert(__vfs.read("a.luau") == "before")
        assert(__vfs.revertPlayShadow("/source/b.luau"))
        assert(not __vfs.exists("b.luau"), "a file new in play is removed")
        local ok = __vfs.promotePlayShadow("/source/a.luau")
        assert(not ok, "no longer shadowed")
        assert(#__vfs.playShadowPaths() == 0)
    )lua"),
              std::nullopt);
}

TEST_F(VfsTable, ReloadDropsCachedModules) {
    // The module adds one to a global each time its chunk runs, so the value from `require` shows
    // how often it really ran. A cached require repeats the old number.
    register_component_source("@local.source.counter",
                              "counter = (counter or 0) + 1 return counter");
    register_vm(false);
    // The numbers run 1, 1, 2, 3: the second require is cached, the named reload forces a second
    // run, and a reload without a name drops the module again. Reloading a name that is not cached
    // answers false.
    EXPECT_EQ(run(R"lua(
        assert(require("@local.counter") == 1)
        assert(require("@local.counter") == 1, "cached")
        assert(__vfs.reload("@local.counter") == true)
        assert(__vfs.reload("@local.counter") == false, "nothing cached any more")
        assert(require("@local.counter") == 2)
        assert(__vfs.reload() == true)
        assert(require("@local.counter") == 3)
    )lua"),
              std::nullopt);
}

TEST_F(VfsTable, WatchersFireOnceAndDoNotReenterThemselves) {
    // Needs the trusted VM, because `watch` and `unwatch` are absent from a world VM.
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        calls = {}
        exact = __vfs.watch("/source/a.luau", function(path, kind)
            table.insert(calls, "exact " .. path .. " " .. kind)
            -- a watcher writing its own path is not entered again
            __vfs.write("/source/a.luau", "again")
        end)
        folder = __vfs.watch("/source/", function(path, kind) table.insert(calls, "folder " .. kind) end)
    )lua"),
              std::nullopt);
    lua_State* state = L();
    // The result is the number of watchers called: the exact path and the folder prefix both
    // match, so 2. The exact watcher writes the same path during this dispatch, yet `calls` must
    // hold two entries afterwards.
    EXPECT_EQ(dispatch_vfs_watchers(state, "/vorn/source/a.luau", "write"), 2);
    // This path lies outside "/vorn/source/", so neither watcher matches.
    EXPECT_EQ(dispatch_vfs_watchers(state, "/vorn/docs/x.md", "write"), 0);
    EXPECT_EQ(run(R"lua(
        assert(#calls == 2, #calls)
        assert(calls[1] == "exact /vorn/source/a.luau write", calls[1])
        assert(__vfs.unwatch(exact) == true)
        assert(__vfs.unwatch(exact) == false)
    )lua"),
              std::nullopt);
    // Only the folder watcher is left after `unwatch(exact)`, so the count falls from 2 to 1.
    EXPECT_EQ(dispatch_vfs_watchers(state, "/vorn/source/a.luau", "remove"), 1);
}

TEST_F(VfsTable, ContentLandingOnlyReachesConfiguredIssuers) {
    std::vector<ContentLeaf> landed;
    // One issuer is configured, and the callback plays the part of the landing step, resolving the
    // promise at once. It captures `landed` by reference, so it must not be called after the test
    // body returns.
    install_content_service(ContentService{
        {"https://issuer.example"},
        [&](const std::string& promise, std::vector<ContentLeaf> leaves, const std::string&) {
            landed = std::move(leaves);
            resolve_promise(promise, ScriptValue("{\"applied\":1}"));
        }});
    register_vm(false);
    // None of the three calls raises: a refused issuer and an incomplete leaf both return a
    // promise whose text starts with "ERR:". The last leaf has a path but no sha or guid.
    EXPECT_EQ(run(R"lua(
        refused = __content.materialize({ { path = "a.luau", sha = "00", guid = "g" } }, "https://elsewhere.example")
        accepted = __content.materialize({ { path = "a.luau", sha = "00", guid = "g" } }, "https://issuer.example")
        broken = __content.materialize({ { path = "a.luau" } }, "https://issuer.example")
    )lua"),
              std::nullopt);
    // Both the settled value and its string are dereferenced unchecked, so use this only for
    // promises already settled with text.
    auto text = [&](const char* name) {
        return *take_settled_promise(global_text(name))->as_string();
    };
    EXPECT_EQ(text("refused"),
              "ERR:issuer 'https://elsewhere.example' is not a configured content issuer");
    EXPECT_EQ(text("accepted"), "{\"applied\":1}");
    EXPECT_EQ(text("broken"), "ERR:leaf 1 needs path, sha and guid");
    ASSERT_EQ(landed.size(), 1u);
    // The callback gets the resolved path: "a.luau" from the script arrives as
    // "/vorn/source/a.luau".
    EXPECT_EQ(landed[0].path, "/vorn/source/a.luau");
}

}  // namespace
}  // namespace vorn::scripting
