/*
 * Runs require end to end in a VM with all globals registered, and checks the key functions
 * beneath it without a VM. Module text lives in a map behind the installed source provider: a test
 * writes text under a key, requires it from Luau, then edits the text and invalidates or marks the
 * key to watch what reloads. The identity resolver and the module layout are installed without
 * naming a VM, so a test that sets one puts an empty one back at its end.
 */
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/api_binding/typed_function.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

class RequireInWorldVm : public ::testing::Test {
  protected:
    // The provider looks into sources at the time of each call, so a test may change a module's
    // text after the VM is built. The log ring and the load records are not part of the VM and are
    // emptied here, or one test could see what another left behind.
    void SetUp() override {
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
        install_module_source_provider([this](std::string_view path) -> std::optional<std::string> {
            auto found = sources.find(std::string(path));
            if (found == sources.end()) return std::nullopt;
            return found->second;
        });
        log::log_ring_clear();
        forget_module_load_records();
    }
    // The provider captures this fixture and must be gone before the fixture is. The binding
    // modules are forgotten while main_state still exists, because the VM itself ends later, with
    // the member that holds it.
    void TearDown() override {
        clear_module_source_provider();
        forget_installed_binding_modules(vm->main_state());
    }
    // Compiles, loads and calls one chunk named =user, and returns none or the text of whichever
    // of the three steps failed. Globals set by one run are there for the next, which many tests
    // use to hold on to a module value while its source changes.
    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=user", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }

    // Module text by require key. A key that is absent makes the provider answer none, which is
    // how a test gets a missing module.
    std::map<std::string, std::string> sources;
    // Optional so that SetUp can check the result of create before moving it in, and so that a
    // test can replace the VM with emplace.
    std::optional<luau::LuauVm> vm;
};

TEST_F(RequireInWorldVm, AModuleRunsOnceAndEveryRequireGetsItsValue) {
    // loads is a global, so it counts runs of the body: one run gives 41 + 1 = 42, and a second
    // run would give 43.
    sources["@libs/counter"] = "loads = (loads or 0) + 1 return { value = 41 + loads }";
    sources["@libs/quiet"] = "local x = 1";
    EXPECT_EQ(run(R"lua(
        local a = require("@libs/counter")
        local b = require("@libs/counter")
        assert(a == b, "a second require made a second value")
        assert(a.value == 42, "module ran twice")
        assert(require("@libs/quiet") == true, "a module returning nothing gives true")
    )lua"),
              std::nullopt);
}

// Each world's VM runs the module source its world holds now, whichever source an earlier VM
// of the process required under the same name.
TEST_F(RequireInWorldVm, EachVmRunsTheSourceItsWorldHoldsNow) {
    // The third source goes back to the first, and the fourth repeats the third. Results kept
    // under the name alone would fail at the second step, and the last two steps cover text that
    // was already seen in an earlier VM.
    const std::pair<const char*, const char*> runs[] = {{"return { version = 'one' }", "one"},
                                                        {"return { version = 'two' }", "two"},
                                                        {"return { version = 'one' }", "one"},
                                                        {"return { version = 'one' }", "one"}};
    for (const auto& [source, expected] : runs) {
        SCOPED_TRACE(source);
        sources["@libs/versioned"] = source;
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        // This has to come before emplace, which destroys the old VM and with it the state passed
        // here. The new VM then needs its globals registered from the start.
        forget_installed_binding_modules(vm->main_state());
        vm.emplace(std::move(*created));
        ASSERT_TRUE(register_all_globals(*vm));
        EXPECT_EQ(run(std::string("assert(require('@libs/versioned').version == '") + expected +
                      "', require('@libs/versioned').version)"),
                  std::nullopt);
    }
}

TEST_F(RequireInWorldVm, FailuresRaiseWithTheLoadersMessage) {
    sources["@libs/broken"] = "return (";
    sources["@libs/throws"] = "error('module failed')";
    sources["@libs/self"] = "return require('@libs/self')";
    // The trailing 1, true makes string.find search for plain text. Without it the dots, hyphens
    // and parentheses in these messages would be read as pattern characters.
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(require, "@libs/missing")
        assert(not ok and string.find(message, "module '@libs/missing' not found", 1, true), message)
        ok, message = pcall(require, "@libs/broken")
        assert(not ok, "a module that does not compile loaded")
        ok, message = pcall(require, "@libs/throws")
        assert(not ok and string.find(message, "module failed", 1, true), message)
        ok, message = pcall(require, "@libs/self")
        assert(not ok and string.find(message,
            "cyclic require detected: '@libs/self' is already being loaded (@libs/self -> @libs/self)",
            1, true), message)
    )lua"),
              std::nullopt);
    // A missing module is logged as well as raised. rfind with position 0 can match at the start
    // of the entry and nowhere else, so this is a prefix test.
    bool logged = false;
    for (const auto& entry : log::log_ring_snapshot())
        logged = logged || entry.message.rfind("[Lua] module '@libs/missing' not found", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(RequireInWorldVm, AFailedModuleCanBeRequiredAgainOnceFixed) {
    // A failed load must leave no cached value under its key. The second require has to ask the
    // provider again and see the new text, although nothing invalidates the key in between.
    sources["@libs/flaky"] = "error('not yet')";
    EXPECT_EQ(run("assert(not pcall(require, '@libs/flaky'))"), std::nullopt);
    sources["@libs/flaky"] = "return 'ready'";
    EXPECT_EQ(run("assert(require('@libs/flaky') == 'ready')"), std::nullopt);
}

TEST_F(RequireInWorldVm, ACycleIsReportedWithItsChainOfKeys) {
    // The name .b is resolved against the key of the module that asks, so it becomes
    // @local.source.lib.b. The chain in the message shows such keys and not the names as written.
    sources["@local.source.lib.a"] = "return require('.b')";
    sources["@local.source.lib.b"] = "return require('@local.source.lib.a')";
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(require, "@local.source.lib.a")
        assert(not ok and string.find(message,
            "cyclic require detected: '@local.source.lib.a' is already being loaded " ..
            "(@local.source.lib.a -> @local.source.lib.b -> @local.source.lib.a)", 1, true), message)
        -- Nothing stays marked as loading: once the cycle is broken the module loads.
    )lua"),
              std::nullopt);
    // Now b no longer asks for a, so both can load. A loading mark left by the failed attempt
    // would raise the cycle error again here.
    sources["@local.source.lib.b"] = "return 'b'";
    EXPECT_EQ(run("assert(require('@local.source.lib.a') == 'b')"), std::nullopt);
}

TEST_F(RequireInWorldVm, NamesLeavingTheWorldsSourcesFindNothing) {
    // The provider would answer any key; a user VM must not reach trusted sources or host files.
    sources["/vorn/trusted/boot.luau"] = "return 'trusted'";
    sources["/etc/passwd"] = "return 'host'";
    // The second spelling climbs out of /vorn/source with .. and the third leaves out the
    // extension; both must end as not found like the first. The host path is checked against the
    // whole message, which shows that the path is placed under /vorn before the lookup:
    // /etc/passwd becomes /vorn/etc/passwd.
    EXPECT_EQ(run(R"lua(
        for _, name in { "/vorn/trusted/boot.luau", "/vorn/source/../trusted/boot.luau",
                         "/vorn/trusted/boot" } do
            local ok, message = pcall(require, name)
            assert(not ok and string.find(message, "not found", 1, true), name .. ": " .. tostring(message))
        end
        local ok, message = pcall(require, "/etc/passwd")
        assert(not ok and message == "module '/etc/passwd' not found (resolved to '/vorn/etc/passwd')", message)
    )lua"),
              std::nullopt);
}

// Looks for the text anywhere in an entry. SetUp empties the ring, so a match comes from the
// running test.
bool logged_line(std::string_view text) {
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(RequireInWorldVm, AChangedTableModuleIsPatchedWhereItWasCaptured) {
    sources["@libs/greeter"] = "return { hello = function() return 'v1' end, old = 1 }";
    EXPECT_EQ(run("held = require('@libs/greeter') assert(held.hello() == 'v1')"), std::nullopt);
    sources["@libs/greeter"] = "return { hello = function() return 'v2' end, added = 2 }";
    // The reload happens inside this call and does not wait for the next require: the chunk below
    // uses held before it requires anything. Patching replaces hello, removes old and adds added,
    // and the table keeps its identity, so code that captured it sees the new fields.
    invalidate_require_cache(vm->main_state(), "@libs/greeter");
    EXPECT_EQ(run(R"lua(
        assert(held.hello() == 'v2', "the captured table kept the old function")
        assert(held.old == nil and held.added == 2, "fields were not brought in line")
        assert(require('@libs/greeter') == held, "the reload made a second table")
    )lua"),
              std::nullopt);
    EXPECT_TRUE(logged_line("[require] Hot-reloaded '@libs/greeter' in place"));
}

TEST_F(RequireInWorldVm, AStaleModuleRunsAgainOnlyWhenItsSourceChanged) {
    sources["@libs/same"] = "runs = (runs or 0) + 1 return { n = runs }";
    sources["@libs/fn"] = "fnruns = (fnruns or 0) + 1 return function() return fnruns end";
    EXPECT_EQ(run("same = require('@libs/same') fn = require('@libs/fn')"), std::nullopt);
    // A mark takes no VM and runs nothing by itself. The next require of the key compares the
    // source and decides whether the body runs again.
    mark_module_stale("@libs/same");
    mark_module_stale("@libs/fn");
    sources["@libs/fn"] = "return function() return 'new' end";
    EXPECT_EQ(run(R"lua(
        assert(require('@libs/same') == same and runs == 1, "an unchanged module ran again")
        -- Only tables are patched in place: a stale function module stays cached.
        assert(require('@libs/fn') == fn and fnruns == 1)
    )lua"),
              std::nullopt);
    // The marks were taken: a later change is not picked up without a new mark.
    sources["@libs/same"] = "runs = (runs or 0) + 1 return { n = runs }\n";
    // The added newline is enough to make the text differ, so it is the absent mark that keeps
    // runs at 1.
    EXPECT_EQ(run("assert(require('@libs/same') == same and runs == 1)"), std::nullopt);
}

TEST_F(RequireInWorldVm, InvalidationReloadsDependentsOnceInBreadthOrder) {
    // Here b requires a, c requires b and a, and fnuser requires a. The three table modules each
    // add their letter to order when their body runs, which records both the sequence and the
    // number of runs.
    sources["@libs/a"] = "order = (order or '') .. 'a' return { v = 1 }";
    sources["@libs/b"] = "order = (order or '') .. 'b' return { v = require('@libs/a').v }";
    sources["@libs/c"] = R"lua(order = (order or '') .. 'c'
        return { v = require('@libs/b').v + require('@libs/a').v })lua";
    sources["@libs/fnuser"] = "require('@libs/a') return function() end";
    // order is emptied after the first loads, so whatever it holds later comes from reloads.
    EXPECT_EQ(run("c = require('@libs/c') b = require('@libs/b') f = require('@libs/fnuser') "
                  "order = ''"),
              std::nullopt);
    // The text of a is still the same, so invalidating it must run neither a nor its dependents.
    invalidate_require_cache(vm->main_state(), "@libs/a");
    EXPECT_EQ(run("assert(order == '', 'an unchanged source reloaded: ' .. order)"), std::nullopt);
    sources["@libs/a"] = "order = (order or '') .. 'a' return { v = 10 }";
    // With a at 10, b becomes 10. The value of c depends on the open order: after b it is 10 + 10
    // = 20, before b it still reads b as 1 and gives 1 + 10 = 11. That is why the check below asks
    // for at least 11.
    invalidate_require_cache(vm->main_state(), "@libs/a");
    EXPECT_EQ(run(R"lua(
        -- b and c both required a: which of them goes first is open, but each runs once.
        assert(order == 'abc' or order == 'acb', 'reload order: ' .. order)
        assert(b.v == 10, 'a dependent kept what it built from the old module')
        assert(c.v >= 11, 'a dependent through another kept the old value')
        -- A dependent that returned a function is dropped and loads afresh when next required.
        assert(require('@libs/fnuser') ~= f)
    )lua"),
              std::nullopt);
}

TEST_F(RequireInWorldVm, AFailedReloadKeepsTheOldTableAndSaysSo) {
    sources["@libs/keeper"] = "return { v = 1 }";
    EXPECT_EQ(run("kept = require('@libs/keeper')"), std::nullopt);
    sources["@libs/keeper"] = "error('broken edit')";
    // The new body raises, so there is no new table to patch from. The old one keeps its fields
    // and stays the cached value for later requires.
    invalidate_require_cache(vm->main_state(), "@libs/keeper");
    EXPECT_EQ(run("assert(kept.v == 1 and require('@libs/keeper') == kept)"), std::nullopt);
    EXPECT_TRUE(logged_line("[require] Hot-reload of '@libs/keeper' failed at load:"));
    // A body that requires its own key while reloading gets the cached table, not a cycle.
    sources["@libs/keeper"] = "local me = require('@libs/keeper') return { v = 2, same = me }";
    // me is the table already held by kept. Patching then copies v and same into that table, so
    // kept.same ends up pointing at kept itself.
    invalidate_require_cache(vm->main_state(), "@libs/keeper");
    EXPECT_EQ(run("assert(kept.v == 2 and kept.same == kept)"), std::nullopt);
    // Not loaded in this VM: only marked.
    invalidate_require_cache(vm->main_state(), "@libs/never");
    // Nothing is expected afterwards: with a null state the call just has to return.
    invalidate_require_cache(nullptr, "@libs/keeper");
}

// One row of a key table: the module or file that asks, none when there is no caller, then the
// name as written and the key it must become.
struct KeyCase {
    std::optional<std::string> caller;
    std::string name;
    std::string key;
};

// Uses whichever resolver is installed at the time, so a test must install its own first. EXPECT
// lets the remaining rows run after a failure, and the printed caller and name tell which row it
// was. The caller view points into the row and is valid for that step.
void expect_keys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        std::optional<std::string_view> caller;
        if (c.caller) caller = *c.caller;
        EXPECT_EQ(canonical_require_key(caller, c.name), c.key)
            << c.caller.value_or("<none>") << " " << c.name;
    }
}

TEST(RequireKeys, PackageNamesAndNestedLibrariesResolveFromTheCaller) {
    ModuleIdentityResolver resolver;
    // Says which package a caller belongs to. It knows menu without a suffix, and the row whose
    // caller ends in .__init still resolves, so the suffix is taken off before this is asked.
    resolver.package_of = [](std::string_view caller) -> std::optional<std::string> {
        if (caller == "@local.source.packages.ui.menu") return "~ui";
        if (caller == "@kit::packages.ui.menu") return "@kit::~ui";
        return std::nullopt;
    };
    // Turns a package name into the key of the real module. When it answers none, the ~ form
    // itself stays the key, as with ~ui.absent.
    resolver.module_identity = [](std::string_view name) -> std::optional<std::string> {
        static const std::map<std::string, std::string, std::less<>> known = {
            {"~ui.button", "@local.source.packages.ui.button"},
            {"~ui", "@local.source.packages.ui"},
            {"@kit::~ui.button", "@kit::packages.ui.button"},
            {"@kit::~ui.only", "@kit::packages.ui.only"},
            {"@game::libs.@ui.button", "@game::libs.@ui.button"},
        };
        // The map's std::less<> allows a lookup by string_view without building a std::string.
        auto found = known.find(name);
        if (found == known.end()) return std::nullopt;
        return found->second;
    };
    install_module_identity_resolver(resolver);
    // From @local.source.packages.ui.menu the package is ~ui, so ~.button becomes ~ui.button and
    // then @local.source.packages.ui.button. From @kit::tools.x, ~ui.button finds the world's
    // package first; ~ui.only is not known there and falls back to @kit::~ui.only. A caller in
    // @game::libs.@ui gets that nested copy for @ui:: names, even for other, which the identity
    // map does not hold.
    const std::vector<KeyCase> cases = {
        {"@local.source.packages.ui.menu", "~.button", "@local.source.packages.ui.button"},
        {"@local.source.packages.ui.menu.__init", "~", "@local.source.packages.ui"},
        {"@local.source.packages.ui.menu", "~.missing", "~ui.missing"},
        {std::nullopt, "~.button", "~.button"},
        {"@local.source.main", "~.button", "~.button"},  // outside any package
        {"@local.source.main", "~ui/button", "@local.source.packages.ui.button"},
        {"@local.source.main", "~ui.absent", "~ui.absent"},
        {"@kit::tools.x", "~ui.button", "@local.source.packages.ui.button"},
        {"@kit::tools.x", "~ui.only", "@kit::packages.ui.only"},  // then the library's own
        {"@kit::packages.ui.menu", "~.button", "@kit::packages.ui.button"},
        {"@local.source.main", "@kit::~ui.button", "@kit::packages.ui.button"},
        {"@game::libs.@ui.panel", "@ui::button", "@game::libs.@ui.button"},
        {"@game::libs.@ui.panel", "@ui::other", "@game::libs.@ui.other"},
        {"@game::libs.@ui.panel", "@ui::", "@game::libs.@ui"},
        {"@game::libs.@builtin.panel", "@builtin::x", "@builtin::x"},  // never shadowed
        {"@local.source.main", "@ui::button", "@ui::button"},
    };
    expect_keys(cases);
    // The resolver is not tied to a test, so without this later requires would still get these
    // answers.
    install_module_identity_resolver({});
}

TEST(RequireKeys, ScopedPathsNameTheModuleFileInTheirLibrary) {
    ModuleIdentityResolver resolver;
    // Maps a module folder to its init file. An answer here is what turns a scoped path with
    // slashes into a dotted key; without one the name stays as written.
    resolver.locate_source = [](std::string_view path) -> std::optional<std::string> {
        static const std::map<std::string, std::string, std::less<>> files = {
            {"/vorn/source/libs/@ui/widgets/button.module",
             "/vorn/source/libs/@ui/widgets/button.module/init.luau"},
            {"/vorn/source/libs/@game/libs/@ui/widgets/button.module",
             "/vorn/source/libs/@game/libs/@ui/widgets/button.module/init.luau"},
            {"/vorn/source/libs/@ui/../@evil/x.module",
             "/vorn/source/libs/@evil/x.module/init.luau"},
        };
        auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    // Gives the file behind a caller's key. For this caller it lies under @game's own libs, and
    // from there the nested copy of @ui is found before the one at the top.
    resolver.module_file = [](std::string_view key) -> std::optional<std::string> {
        if (key == "@game::libs.@ui.panel") return "/vorn/source/libs/@game/libs/@ui/panel.luau";
        return std::nullopt;
    };
    install_module_identity_resolver(resolver);
    // The first row is looked up as /vorn/source/libs/@ui/widgets/button.module and becomes the
    // library name plus the dotted path. The last row stays as written although locate_source
    // would answer for its path, because .. may not lead from one library into another.
    const std::vector<KeyCase> cases = {
        {"@local.source.main", "@ui::widgets/button.module", "@ui::widgets.button.module"},
        {std::nullopt, "@ui::widgets/button.module", "@ui::widgets.button.module"},
        // Inside a library that mounts its own copy, that copy.
        {"@game::libs.@ui.panel", "@ui::widgets/button.module",
         "@game::libs.@ui.widgets.button.module"},
        {"@local.source.main", "@ui::missing/gone.module", "@ui::missing/gone.module"},
        {"@local.source.main", "@ui::../@evil/x.module", "@ui::../@evil/x.module"},
    };
    expect_keys(cases);
    install_module_identity_resolver({});
}

TEST_F(RequireInWorldVm, ModulesAreWrittenInTheEnginesDialect) {
    ASSERT_TRUE(install_typed_function_globals(vm->main_state()));
    // typed function is not plain Luau syntax, so this text compiles only if the loader uses the
    // engine's own dialect. The annotations hold at run time too: 2 and 3 give 5, while a string
    // for a raises.
    sources["@libs/typed"] =
        "local M = {}\ntyped function M.add(a: number, b: number): number\n  return a + b\nend\n"
        "return M\n";
    EXPECT_EQ(run(R"lua(
        local M = require('@libs/typed')
        assert(M.add(2, 3) == 5)
        local ok = pcall(M.add, 'two', 3)
        assert(not ok, 'a typed function took a string for a number')
    )lua"),
              std::nullopt);
}

TEST_F(RequireInWorldVm, TheCallersOwnFileDecidesFirstWhatANameMeans) {
    ModuleIdentityResolver resolver;
    // The caller arrives as user, without the = that run puts before the chunk name, and kind
    // tells what the name is wanted for.
    resolver.through_caller = [](std::string_view caller, std::string_view name,
                                 std::string_view kind) -> std::optional<std::string> {
        if (caller == "user" && name == "thing" && kind == "require") return "@local.source.found";
        // Offers a module that does exist for names under /vorn/trusted/. The test still expects
        // not found under the original name, so this answer must not open such a path.
        if (name.starts_with("/vorn/trusted/")) return "@local.source.found";
        return std::nullopt;
    };
    install_module_identity_resolver(resolver);
    sources["@local.source.found"] = "return 'via caller'";
    sources["@local.source.other"] = "return 'by its name'";
    EXPECT_EQ(run(R"lua(
        assert(require('thing') == 'via caller')
        assert(require('other') == 'by its name', 'an unresolved name keeps its own key')
        local ok, message = pcall(require, '/vorn/trusted/x')
        assert(not ok and string.find(message, "'/vorn/trusted/x' not found", 1, true), message)
    )lua"),
              std::nullopt);
    install_module_identity_resolver({});
}

TEST_F(RequireInWorldVm, DocumentedExportsTakingAssetsCheckTheirArguments) {
    sources["@libs/kit"] = R"lua(--!module kit
--!desc Kit.
local M = {}
--!desc Loads one material.
function M.load(ref: AssetRef<material>, n: number) return n end
--!desc Loads any.
function M.maybe(ref: AssetRef?) return 'maybe' end
--!desc Not an asset.
function M.plain(ref: AssetRef | string) return 'plain' end
M.notfn = 3
return M
)lua";
    // debug.info with 's' gives [C] for a C function, which tells a wrapped export from a plain
    // Luau one. The wrapper of load names the parameter ref when it gets nil, the ? in maybe lets
    // nil pass, and plain has no wrapper, so nil reaches its body.
    EXPECT_EQ(run(R"lua(
        local kit = require('@libs/kit')
        assert(debug.info(kit.load, 's') == '[C]', 'an asset-taking export was not wrapped')
        assert(debug.info(kit.plain, 's') ~= '[C]', 'a union parameter was wrapped')
        local ok, message = pcall(kit.load, nil, 1)
        assert(not ok and string.find(tostring(message), 'ref', 1, true), tostring(message))
        assert(kit.maybe(nil) == 'maybe' and kit.plain(nil) == 'plain' and kit.notfn == 3)
    )lua"),
              std::nullopt);
}

TEST_F(RequireInWorldVm, AFolderModulesEntryIsNamedAsTheFoldersInit) {
    ModuleLayout layout;
    // Three keys claim submodules, so the other two callbacks decide between them: @ui::lib is a
    // library path and tool lies in a tool folder, and both keep their plain name. That leaves kit
    // to get .__init, the form from which .part means a module inside the folder.
    layout.has_submodules = [](std::string_view key) {
        return key == "@local.source.kit" || key == "@ui::lib" || key == "@local.source.tool";
    };
    layout.is_library_path = [](std::string_view key) { return key == "@ui::lib"; };
    layout.in_tool_folder = [](std::string_view name) -> std::optional<bool> {
        if (name == "@local.source.tool") return true;
        return std::nullopt;
    };
    install_module_layout(layout);
    for (const char* key : {"@local.source.kit", "@ui::lib", "@local.source.tool", "@libs/x"})
        sources[key] = "return debug.info(1, 's')";
    // Each module returns its own chunk name. gsub strips a leading =, and the parentheses around
    // it drop its second result, the number of replacements.
    EXPECT_EQ(run(R"lua(
        local function named(key) return (string.gsub(require(key), '^=', '')) end
        assert(named('@local.source.kit') == '@local.source.kit.__init', named('@local.source.kit'))
        assert(named('@ui::lib') == '@ui::lib')
        assert(named('@local.source.tool') == '@local.source.tool')
        assert(named('@libs/x') == '@libs/x')
    )lua"),
              std::nullopt);
    install_module_layout({});
}

TEST_F(RequireInWorldVm, AnAmbiguousPackageNameIsExplainedInsteadOfNotFound) {
    ModuleLayout layout;
    // The loader puts the word module in front of this text, so it has to start with the quoted
    // name. The message is compared whole, which means no chunk position may be added either.
    layout.explain_ambiguity = [](std::string_view name) -> std::optional<std::string> {
        if (name != "~ui.button") return std::nullopt;
        return "'~ui.button' is ambiguous — 2 packages present the name 'ui'";
    };
    install_module_layout(layout);
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(require, '~ui.button')
        assert(message == "module '~ui.button' is ambiguous — 2 packages present the name 'ui'", message)
    )lua"),
              std::nullopt);
    install_module_layout({});
}

TEST(RequireKeys, ANameBecomesOneKeyFromItsCaller) {
    // A caller given as a file under /source counts as part of @local.source. Its ./ and ../ names
    // become keys when they end in .luau and stay within the sources; ./helper and
    // ../../trusted/x.luau are left as written. An absolute path has its .. steps folded first, so
    // /vorn/source/../trusted/x.luau becomes /vorn/trusted/x.luau.
    const std::vector<KeyCase> cases = {
        {std::nullopt, "/vorn/trusted/x.luau", "/vorn/trusted/x.luau"},
        {std::nullopt, "@local.helper", "@local.source.helper"},
        {std::nullopt, "@local.source.helper", "@local.source.helper"},
        {std::nullopt, "@local/lib/thing.module/init.luau", "@local.lib.thing.module"},
        {std::nullopt, "lib.helper", "lib.helper"},
        {"@builtin::modules.prelude", "@root", "@builtin"},
        {"@local.source.main", "@root", "@local.source"},
        {"@local.source.lib.a", "@root::util.math", "@local.source.util.math"},
        {"@local.source.lib.a", ".b", "@local.source.lib.b"},
        {"@local.source.lib.deep.a", "..b", "@local.source.lib.b"},
        {"@local.source.kit.__init", ".part", "@local.source.kit.part"},
        {"@local.source.kit.__init", "..other", "@local.source.other"},
        {"@local.source.kit.__init", "./part.luau", "@local.source.part"},
        {"@builtin::modules.prelude", ".jobs", "@builtin::modules.jobs"},
        {"@builtin::modules.prelude", "ui.button", "@builtin::ui.button"},
        {"/source/.world_entrypoint.luau", "lib.helper", "@local.source.lib.helper"},
        {"/source/game/main.luau", "./util.luau", "@local.source.game.util"},
        {"/source/game/main.luau", "../lib/util.luau", "@local.source.lib.util"},
        {"/source/game/main.luau", "./helper", "./helper"},
        {"/source/main.luau", "../../trusted/x.luau", "../../trusted/x.luau"},
        {"/source/main.luau", "/source/lib/a.luau", "@local.source.lib.a"},
        {"/source/main.luau", "/vorn/source/../trusted/x.luau", "/vorn/trusted/x.luau"},
        {"/source/main.luau", "@ui::button", "@ui::button"},
    };
    expect_keys(cases);
    // The opposite direction, from file to key: the folder after libs becomes the library name,
    // the rest is joined with dots and .luau is dropped. A path under /vorn/runtime has no key.
    EXPECT_EQ(module_key_for_path("/vorn/source/libs/@ui/widgets/button.luau"),
              std::optional<std::string>("@ui::widgets.button"));
    EXPECT_EQ(module_key_for_path("/vorn/runtime/x.luau"), std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
