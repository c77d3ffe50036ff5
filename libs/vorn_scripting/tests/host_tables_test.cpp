/*
 * Runs Luau snippets in a VM registered as trusted or as a world VM and checks what the host
 * tables leave behind on the C++ side: a queued command, a stop request or a pending notice. The
 * pack service and the stop request outlive a single VM, so the fixture clears both around a case.
 * A script result of std::nullopt means the snippet ran and its own asserts held. The file-writing
 * suite at the end needs no VM and calls write_host_file directly on a temporary folder.
 */
#include "vorn_scripting/ffi_callbacks/host_tables.hpp"

#include "registered_vm_fixture.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/trusted_scope.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace vorn::scripting {
namespace {

class HostTables : public testing::RegisteredVmTest {
  protected:
    // The stop request is process-wide, and a case of another suite run before these in the
    // same process may leave one; the cases count only their own.
    void SetUp() override {
        clear_pack_service();
        (void)take_engine_stop_request();
    }
    void TearDown() override {
        RegisteredVmTest::TearDown();
        // An installed service may hold callbacks that capture locals of a test body by reference,
        // so it must not stay in place for the next case.
        clear_pack_service();
        (void)take_engine_stop_request();
    }
};

TEST_F(HostTables, AWorldVmGetsTheTablesEmpty) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(type(__pack) == "table" and next(__pack) == nil)
        assert(type(__hostfs) == "table" and __hostfs.write == nil)
        assert(type(__process) == "table" and __process.shutdown == nil)
    )lua"),
              std::nullopt);
}

TEST_F(HostTables, TheTrustedVmGetsUndocumentedFunctions) {
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        for _, f in ipairs({ __pack.open, __pack.export, __pack.mounted, __hostfs.write, __process.shutdown }) do
            assert(type(f) == "function")
        end
        assert(__pack.mounted() == "")
        assert(__process.shutdown("agent asked") == "ok")
        pending = __pack.open("/nowhere/world.vpack")
        assert(string.sub(pending, 1, 8) == "promise_")
    )lua"),
              std::nullopt);
    // Without a host's own service the open goes to the engine's router.
    auto queued = take_pending_mutations(host());
    // The assertion has to stop the test here, because queued[0] is read next.
    ASSERT_EQ(queued.size(), 1u);
    const auto* open = queued[0].command.as<PackOpen>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->path, "/nowhere/world.vpack");
    // rfind with position 0 can match just at the start, so this is a prefix check.
    EXPECT_EQ(open->promise_id.rfind("promise_", 0), 0u);
    for (const char* path :
         {"pack/open", "pack/export", "pack/mounted", "hostfs/write", "process/shutdown"})
        EXPECT_FALSE(api_doc_for(path)) << path;
    // Taking the request also empties it: the first call returns the script's text and the second
    // returns nothing.
    EXPECT_EQ(take_engine_stop_request(), "agent asked");
    EXPECT_FALSE(take_engine_stop_request());
}

TEST_F(HostTables, AnInstalledPackServiceAnswers) {
    std::string opened;
    // The first callback receives the promise id and the path, and settles the promise itself. The
    // last one supplies the text that __pack.mounted() returns unchanged.
    install_pack_service(PackService{[&](const std::string& promise, const std::string& path) {
                                         opened = path;
                                         resolve_promise(promise, ScriptValue("{\"rows\":1}"));
                                     },
                                     nullptr, [] { return std::string("{\"worldGuid\":\"w\"}"); }});
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        assert(__pack.mounted() == '{"worldGuid":"w"}')
        __pack.open("/packs/a.vpack")
    )lua"),
              std::nullopt);
    EXPECT_EQ(opened, "/packs/a.vpack");
}

TEST_F(HostTables, TrustedNoticesCarryTheTrustedOrigin) {
    register_vm(true);
    clear_notices();
    // The first notice fills {name} from params, so "asset {name} renamed" becomes "asset rock
    // renamed". The third call has no template and raises, which leaves two notices pending.
    EXPECT_EQ(run(R"lua(
        __notices.emit({ template = "asset {name} renamed", params = { name = "rock" }, severity = "warn" })
        __notices.emit({ template = "x", severity = "loud" })
        local ok, message = pcall(__notices.emit, { severity = "info" })
        assert(not ok and string.find(message, "entry.template must be a non-empty string", 1, true), message)
    )lua"),
              std::nullopt);
    auto notices = pending_notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].message, "asset rock renamed");
    EXPECT_EQ(notices[0].origin, "trusted");
    EXPECT_EQ(notices[1].severity, "info");  // an unknown severity is info
    EXPECT_FALSE(api_doc_for("notices/emit"));
    clear_notices();
}

TEST(HostFileWrite, WritesAbsolutePathsWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time in separate folders, and the
    // removal below drops leftovers of an earlier process with the same id.
    const fs::path root = fs::temp_directory_path() / ("vorn_hostfs_" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Neither a nor b exists yet, so the first write must create the parent folders too, and the
    // second must replace the content rather than append.
    const std::string nested = (root / "a" / "b" / "report.json").string();
    EXPECT_EQ(write_host_file(nested, "first"), "ok");
    EXPECT_EQ(write_host_file(nested, "second"), "ok");
    std::ifstream in(nested, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "second");
    EXPECT_FALSE(fs::exists(nested + ".part"));

    struct Case {
        std::string path;
        std::string prefix;
    };
    // The explicit length 8 keeps the NUL inside "/tmp/a\0b"; a plain C string would end at
    // "/tmp/a" and pass as a valid path. The trailing slash of the last row makes it a folder
    // name.
    const Case refused[] = {{"relative/file.txt", "ERR:path must be absolute"},
                            {"", "ERR:invalid path"},
                            {std::string("/tmp/a\0b", 8), "ERR:invalid path"},
                            {(root / "dir/").string(), "ERR:path names a folder"}};
    for (const auto& c : refused)
        EXPECT_EQ(write_host_file(c.path, "x").rfind(c.prefix, 0), 0u) << c.path;
    fs::remove_all(root);
}

}  // namespace
}  // namespace vorn::scripting
