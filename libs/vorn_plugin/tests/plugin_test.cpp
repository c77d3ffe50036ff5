// Plugins written in C (tests/fixtures/greeter.c), built at test time as components of the
// plugin world: loading and its refusals, the host interfaces they reach, and the drivers that
// serve script calls, with traps and calls that never end disabling only their plugin.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include "standin/scripted_server.hpp"
#include "vorn_plugin/driver.hpp"
#include "vorn_plugin/loader.hpp"

#include <vorn_audio/engine.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_mcp/tool_registry.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace vorn::plugin {
namespace {

namespace fs = std::filesystem;

// Must be expanded directly in a test body, before any other work: GTEST_SKIP returns from the
// enclosing function, so inside a helper it would leave only the helper.
#define REQUIRE_PLUGIN_TOOLS() \
    if (!PLUGIN_HAVE_COMPONENTS) GTEST_SKIP() << "component tools (test-tools/jco) not installed"

// Each fixture has a folder of its own because the loader names a plugin after its folder;
// `fixture("greeter")` therefore loads as "greeter".
fs::path fixture(const std::string& name) {
    return fs::path(PLUGIN_FIXTURE_DIR) / name / "plugin.wasm";
}
// These are single files in one shared folder, so the loader would call each of them "component".
// That is enough for cases that are refused before the name matters.
fs::path wasm_fixture(const std::string& name) {
    return fs::path(PLUGIN_FIXTURE_DIR).parent_path() / "wasm_fixtures/component" /
           (name + ".wasm");
}

// A folder of its own under the temporary directory, removed afterwards.
struct Scratch {
    fs::path dir;
    // The process id keeps test processes running side by side out of each other's folders. The
    // removal comes first because an earlier process with the same id may have left files behind.
    explicit Scratch(const std::string& name)
        : dir(fs::temp_directory_path() /
              ("vorn_plugin_" + name + "_" + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    // The subfolder's name becomes the plugin's name, which lets one fixture be loaded as several
    // plugins, such as "spinner" and "steady".
    void add_plugin(const std::string& name, const fs::path& wasm) const {
        fs::create_directories(dir / name);
        fs::copy_file(wasm, dir / name / "plugin.wasm");
    }
};

// Searches the whole ring for a substring, so a record left by an earlier step would also match.
// Tests clear the ring before the step whose records they look for.
bool logged(const std::string& part) {
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.find(part) != std::string::npos) return true;
    return false;
}

// The results the drivers post, by promise.
struct Results {
    std::mutex mutex;
    std::condition_variable posted;
    std::map<std::string, std::string> by_promise;

    // The poster captures `this` and is installed for the whole process, so only one Results can
    // be in use at a time and the destructor has to take the poster back. It may run on a driver's
    // thread, hence the lock.
    Results() {
        set_result_poster([this](std::string id, std::string json) {
            std::lock_guard lock(mutex);
            by_promise[id] = std::move(json);
            posted.notify_all();
        });
    }
    ~Results() { set_result_poster({}); }
    // The predicate looks in the map, so a result posted before the wait began is found at once.
    // After ten seconds without one the text "<no result>" is returned, which fails the caller's
    // comparison with a readable value instead of hanging.
    std::string wait(const std::string& id) {
        std::unique_lock lock(mutex);
        posted.wait_for(lock, std::chrono::seconds(10), [&] { return by_promise.count(id) > 0; });
        auto found = by_promise.find(id);
        return found == by_promise.end() ? "<no result>" : found->second;
    }
};

TEST(PluginLoader, LoadsACPluginAndReadsItsManifest) {
    REQUIRE_PLUGIN_TOOLS();
    // The log checks further down match on substrings, so records of earlier tests must not be in
    // the ring.
    log::log_ring_clear();
    auto loaded = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->name, "greeter");  // the directory's name, not the manifest's
    EXPECT_EQ(loaded->manifest.name, "greeter-c");
    EXPECT_EQ(loaded->manifest.version, "1.2.0");
    ASSERT_EQ(loaded->manifest.namespaces.size(), 1u);
    const auto& ns = loaded->manifest.namespaces[0];
    EXPECT_EQ(ns.name, "greeter");
    ASSERT_EQ(ns.methods.size(), 13u);
    const auto& hello = ns.methods[0];
    EXPECT_EQ(hello.name, "hello");
    EXPECT_EQ(hello.signature, "hello(name: string) -> table");
    ASSERT_EQ(hello.args.size(), 1u);
    EXPECT_EQ(hello.args[0].name, "name");
    EXPECT_EQ(hello.args[0].arg_type, "string");
    EXPECT_FALSE(hello.args[0].optional);
    ASSERT_TRUE(hello.returns.has_value());
    EXPECT_EQ(hello.returns->return_type, "table");
    // This method declares no return value, which covers the branch of the manifest conversion
    // that leaves `returns` empty.
    EXPECT_FALSE(ns.methods[1].returns.has_value());
    // init got "{}" and logged it through vorn-log
    EXPECT_TRUE(logged("[plugin:greeter] {}"));
    EXPECT_TRUE(logged("Plugin 'greeter' initialized (1 namespace(s) declared)"));

    // an async host call awaited by the plugin: its storage keeps what it set
    auto r = call_plugin(loaded->plugin, "greeter", "remember", "[\"x\"]");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->value_json, "{\"stored\":[\"x\"]}");
    // Looks at the host's side of the storage as well, so the answer above cannot come merely from
    // the plugin repeating its argument.
    EXPECT_EQ(loaded->plugin.state->storage.at("last"), "[\"x\"]");

    // a plugin's record stays one line: it cannot forge records of its own
    ASSERT_TRUE(call_plugin(loaded->plugin, "greeter", "hello", "1\n[ERROR] forged\x01").ok());
    // The doubled backslashes stand for literal ones: the newline is expected as the two
    // characters `\n` and the control byte as the four characters `\x01`, all within a single
    // record.
    EXPECT_TRUE(logged("[plugin:greeter] hello called with 1\\n[ERROR] forged\\x01"));
}

TEST(PluginLoader, EachFailingStepNamesItself) {
    REQUIRE_PLUGIN_TOOLS();
    Scratch scratch("failures");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the loader reads it.
    std::ofstream(scratch.dir / "garbage.wasm") << "not a component";
    struct Case {
        fs::path path;
        std::string error_start;
    };
    // Between them the cases fail in reading, compiling, instantiating and init; none fails in
    // manifest(). They hold only the start of each message, since what follows may be detail from
    // the library underneath.
    const Case cases[] = {
        {scratch.dir / "missing.wasm", "Failed to read " + (scratch.dir / "missing.wasm").string()},
        {scratch.dir / "garbage.wasm",
         "Failed to compile " + (scratch.dir / "garbage.wasm").string() + ": "},
        {fixture("refuses"), "init() plugin error: no configuration for me"},
        {fixture("init_trap"), "init() wasm trap: unreachable"},
        // the plugin world's contract: log is a plain func, and every export is there
        {wasm_fixture("plugin_log_async"),
         "Failed to instantiate plugin: component imports instance "
         "`vorn:plugin/vorn-log@0.1.0`, but a matching implementation was not found in the "
         "linker: type mismatch with async"},
        {wasm_fixture("plugin_no_tick"),
         "Failed to instantiate plugin: instance export `vorn:plugin/plugin@0.1.0` does not "
         "have export `tick`"},
        {wasm_fixture("plugin_enum_reordered"),
         "Failed to instantiate plugin: component imports instance "
         "`vorn:plugin/vorn-log@0.1.0`"},
        // no HTTP for plugins
        {wasm_fixture("wasi_http"),
         "Failed to instantiate plugin: component imports instance "
         "`wasi:http/"},
        // the old manifest shape (namespaces as names) is not the world's
        {wasm_fixture("plugin_c"),
         "Failed to instantiate plugin: failed to convert function to given type"},
    };
    for (const auto& c : cases) {
        auto loaded = load_plugin(c.path, {});
        ASSERT_FALSE(loaded.ok()) << c.path;
        // Cuts the actual error to the expected length, so this is a prefix comparison that prints
        // both texts when they differ. The full error is added for the part that was cut.
        EXPECT_EQ(loaded.error().substr(0, c.error_start.size()), c.error_start) << loaded.error();
    }
}

TEST(PluginLoader, LoadsEveryPluginSubdirectoryAndSkipsTheRest) {
    REQUIRE_PLUGIN_TOOLS();
    Scratch scratch("dir");
    scratch.add_plugin("alpha", fixture("greeter"));
    // This fixture traps only when a certain method is called, so it loads like any other and is
    // expected among the names.
    scratch.add_plugin("beta", fixture("crashy"));
    scratch.add_plugin("gamma", fixture("refuses"));
    fs::copy_file(fixture("greeter"), scratch.dir / "plugin.wasm");  // not in a subdirectory
    // A subfolder without a plugin.wasm is passed over without an error record.
    fs::create_directories(scratch.dir / "empty");
    log::log_ring_clear();
    auto loaded = load_plugins_from_dir(scratch.dir.string(), {});
    // A set, because the order in which a directory is iterated is unspecified.
    std::set<std::string> names;
    for (const auto& p : loaded)
        names.insert(p.name);
    EXPECT_EQ(names, (std::set<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(logged("Loaded plugin 'alpha' v1.2.0 (1 namespace(s))"));
    EXPECT_TRUE(logged("Failed to load plugin " + (scratch.dir / "gamma/plugin.wasm").string() +
                       ": init() plugin error: no configuration for me"));

    log::log_ring_clear();
    EXPECT_TRUE(load_plugins_from_dir((scratch.dir / "nowhere").string(), {}).empty());
    EXPECT_TRUE(
        logged("Plugin directory does not exist, skipping: " + (scratch.dir / "nowhere").string()));
}

TEST(PluginHost, NothingIsGivenByDefaultAndNothingIsShared) {
    REQUIRE_PLUGIN_TOOLS();
    // Without services every host interface answers its fixed text; the plugin still loads.
    auto bare = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare->plugin.state->services.tools, nullptr);
    EXPECT_EQ(bare->plugin.state->services.vfs, nullptr);

    // Its memory is capped: a request beyond the cap fails inside the plugin.
    auto hog = call_plugin(bare->plugin, "greeter", "hog", "");
    ASSERT_TRUE(hog.ok()) << hog.error();
    EXPECT_EQ(hog->value_json, "false");

    // Two plugins never share storage, also for the same key.
    auto other = load_plugin(fixture("crashy"), {});
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(call_plugin(bare->plugin, "greeter", "remember", "1").ok());
    ASSERT_TRUE(call_plugin(other->plugin, "crashy", "remember", "2").ok());
    // Both plugins wrote the key "last"; each map still holds its own value, 1 and 2, so the later
    // write did not reach the first plugin.
    EXPECT_EQ(bare->plugin.state->storage.at("last"), "1");
    EXPECT_EQ(other->plugin.state->storage.at("last"), "2");
}

TEST(PluginHost, FilesAndToolsReachTheWorldsServices) {
    REQUIRE_PLUGIN_TOOLS();
    PluginHostServices services;
    // The services are shared pointers, so the test keeps hold of the same file system and
    // registry the plugin works on and can inspect them afterwards.
    services.vfs = std::make_shared<vfs::SceneVfs>();
    services.tools = std::make_shared<mcp::ToolRegistry>();
    services.tools->register_tool(
        {"echo", "Echoes its arguments", "{\"type\":\"object\"}"},
        [](const nlohmann::json& args) { return mcp::tool_result_text(args.dump()); });
    auto loaded = load_plugin(fixture("greeter"), services);
    ASSERT_TRUE(loaded.ok()) << loaded.error();

    auto files = call_plugin(loaded->plugin, "greeter", "vfs", "/vorn/source/tmp");
    ASSERT_TRUE(files.ok()) << files.error();
    auto f = nlohmann::json::parse(files->value_json);
    // A nested brace list of a string and a value becomes a JSON object here, so this is `{"ok":
    // null}`: a result that succeeded and carries no payload.
    EXPECT_EQ(f["write"], nlohmann::json({{"ok", nullptr}})) << f.dump();
    EXPECT_EQ(f["read"], nlohmann::json({{"ok", "hello vfs"}}));
    // Nine is the length of "hello vfs": five letters, a space and three letters.
    EXPECT_EQ(f["bytes"], nlohmann::json({{"ok", 9}}));
    EXPECT_EQ(f["binary_bytes"], nlohmann::json({{"ok", 2}}));
    // `rfind` with position 0 can match only at the start, so comparing with 0 tests for a prefix.
    // The rest of the message is left open.
    EXPECT_EQ(f["read_binary"]["err"].get<std::string>().rfind("UTF-8 decode: ", 0), 0u)
        << f.dump();
    // Only the middle of the three probes finds the file. Without a file system all three answer
    // 0, as the check near the end of this test shows.
    EXPECT_EQ(f["exists"], nlohmann::json({0, 1, 0}));
    EXPECT_EQ(f["delete"], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(f["missing"]["err"].get<std::string>().rfind("VFS read: ", 0), 0u) << f.dump();
    // Asks the host's file system directly, so the deletion is confirmed without relying on the
    // plugin's answer.
    EXPECT_FALSE(services.vfs->exists("/vorn/source/tmp/plugin.txt"));

    auto tools = call_plugin(loaded->plugin, "greeter", "tools", "echo");
    ASSERT_TRUE(tools.ok()) << tools.error();
    auto t = nlohmann::json::parse(tools->value_json);
    // The list arrives as JSON text inside a string and is compared character by character, so
    // member order and spacing count.
    EXPECT_EQ(t["list"]["ok"],
              "[{\"name\":\"echo\",\"description\":\"Echoes its arguments\",\"inputSchema\":{"
              "\"type\":\"object\"}}]");
    EXPECT_EQ(t["call"]["ok"], "{\"content\":\"{}\",\"isError\":false}");
    EXPECT_EQ(t["bad_args"]["err"].get<std::string>().rfind("Invalid tool arguments JSON: ", 0), 0u)
        << t.dump();
    auto unknown = call_plugin(loaded->plugin, "greeter", "tools", "nope");
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    // An unknown tool is still an `ok` result, with `isError` set in its payload. The `err` side
    // is what the malformed arguments above produced.
    EXPECT_EQ(nlohmann::json::parse(unknown->value_json)["call"]["ok"],
              "{\"content\":\"Unknown tool: nope\",\"isError\":true}");

    // without the services: fixed texts, and exists says false
    auto bare = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(bare.ok()) << bare.error();
    auto none = call_plugin(bare->plugin, "greeter", "vfs", "/vorn/source/tmp");
    ASSERT_TRUE(none.ok()) << none.error();
    auto n = nlohmann::json::parse(none->value_json);
    EXPECT_EQ(n["write"], nlohmann::json({{"err", "VFS not available"}}));
    EXPECT_EQ(n["list"], nlohmann::json({{"err", "VFS not available"}}));
    // `exists` has no way to report an error, so a missing file system shows as 0 each time.
    EXPECT_EQ(n["exists"], nlohmann::json({0, 0, 0}));
    auto no_tools = call_plugin(bare->plugin, "greeter", "tools", "echo");
    ASSERT_TRUE(no_tools.ok()) << no_tools.error();
    EXPECT_EQ(nlohmann::json::parse(no_tools->value_json)["list"],
              nlohmann::json({{"err", "MCP server not available"}}));
}

// A plugin waiting for a slow service does not hold a core meanwhile, and the wait does not
// count against its deadline (up to the cap).
TEST(PluginHost, WaitingForASlowToolCostsLittleProcessorTime) {
    REQUIRE_PLUGIN_TOOLS();
    PluginHostServices services;
    services.tools = std::make_shared<mcp::ToolRegistry>();
    services.tools->register_tool({"slow", "Takes its time", "{}"}, [](const nlohmann::json&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return mcp::tool_result_text("done");
    });
    PluginLimits quick;
    // The deadline of 200 ms is shorter than the tool's 400 ms, so the call can succeed only if
    // the clock stands still during the wait.
    quick.call_deadline = std::chrono::milliseconds(200);
    auto loaded = load_plugin(fixture("greeter"), services, quick);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Reads the processor time of this thread alone, in milliseconds: 1 s and 500,000,000 ns give
    // 1000 + 500 = 1500. Time spent asleep is not counted.
    auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpu_now();
    auto r = call_plugin(loaded->plugin, "greeter", "tools", "slow");
    const double cpu_ms = cpu_now() - cpu;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->value_json.find("done"), std::string::npos) << r->value_json;
    // The two bounds belong together: at least 400 ms passed on the wall clock, yet less than 200
    // ms of it was spent computing. A wait that polled in a tight loop would fail the second.
    EXPECT_GE(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(400));
    EXPECT_LT(cpu_ms, 200.0);

    // the cap ends a wait that lasts too long, and the plugin with it
    quick.host_wait_cap = std::chrono::milliseconds(250);
    // A second load is needed because limits are copied into the instance; changing `quick` does
    // not affect the plugin loaded before.
    auto capped = load_plugin(fixture("greeter"), services, quick);
    ASSERT_TRUE(capped.ok()) << capped.error();
    auto ended = call_plugin(capped->plugin, "greeter", "tools", "slow");
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), "interrupted (the call waited longer than 250 ms in all)");
}

TEST(PluginDriver, CallsAnswerThroughTheirPromises) {
    REQUIRE_PLUGIN_TOOLS();
    // Created before the driver starts, so the poster is in place before any answer can be posted.
    Results results;
    auto loaded = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // The driver takes over the plugin. From here on the test reaches it only by name through
    // dispatch, and `loaded` must not be used again.
    start_plugin_driver(std::move(*loaded));
    struct Case {
        PluginCall call;
        std::string answer;
    };
    // The last two cases show that a plugin is found by its exact name: "Greeter" does not reach
    // "greeter". Output that is not valid JSON is answered with `null` and not with an error.
    const Case cases[] = {
        // compact, members sorted, whatever the plugin wrote
        {{"greeter", "greeter", "hello", "[\"world\"]"},
         "{\"a\":[1,2],\"echo\":[\"world\"],\"z\":1}"},
        {{"greeter", "greeter", "fail", "[]"}, "{\"__plugin_error\":\"asked to fail\"}"},
        {{"greeter", "greeter", "bad_json", "[]"}, "null"},
        {{"nobody", "greeter", "hello", "[]"},
         "{\"__plugin_error\":\"plugin 'nobody' not found\"}"},
        {{"Greeter", "greeter", "hello", "[]"},
         "{\"__plugin_error\":\"plugin 'Greeter' not found\"}"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a promise of its own, since results stay in the map and a reused id
        // would return the earlier answer.
        std::string id = "promise_t" + std::to_string(++n);
        plugin_dispatch_entry(c.call, id);
        EXPECT_EQ(results.wait(id), c.answer) << c.call.method;
    }
    EXPECT_TRUE(logged("[plugin:greeter] hello called with [\"world\"]"));
    // the driver ticks the plugin on its own
    std::string ticks;
    // Ticks come on the driver's own schedule, so the count is polled: up to 100 rounds with a
    // pause of 20 ms each, ending at the first answer other than "0".
    for (int k = 0; k < 100 && (ticks.empty() || ticks == "0"); k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string id = "promise_tick" + std::to_string(k);
        plugin_dispatch_entry({"greeter", "greeter", "ticks", "[]"}, id);
        ticks = results.wait(id);
    }
    EXPECT_NE(ticks, "0");
    EXPECT_FALSE(plugin_disabled_reason("greeter").has_value());
    stop_plugin_drivers();
    // A call that arrives after the stop still gets an answer, so the script waiting on its
    // promise is not left hanging.
    plugin_dispatch_entry({"greeter", "greeter", "hello", "[]"}, "promise_after");
    EXPECT_EQ(results.wait("promise_after"),
              "{\"__plugin_error\":\"plugin 'greeter' driver channel closed\"}");
}

TEST(PluginDriver, ATrapOrAnEndlessCallDisablesOnlyThatPlugin) {
    REQUIRE_PLUGIN_TOOLS();
    Results results;
    PluginLimits quick;
    // Short enough to keep the test quick; the endless call below runs until this deadline
    // interrupts it.
    quick.call_deadline = std::chrono::milliseconds(300);
    Scratch scratch("disable");
    scratch.add_plugin("spinner", fixture("greeter"));
    scratch.add_plugin("crashy", fixture("crashy"));
    scratch.add_plugin("steady", fixture("greeter"));
    // "spinner" and "steady" are the same component under two names. They show that disabling goes
    // by plugin, not by file or namespace, as both declare the namespace "greeter".
    for (const char* name : {"spinner", "crashy", "steady"}) {
        auto loaded = load_plugin(scratch.dir / name / "plugin.wasm", {}, quick);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        start_plugin_driver(std::move(*loaded));
    }
    log::log_ring_clear();
    plugin_dispatch_entry({"crashy", "crashy", "trap", "[]"}, "p1");
    EXPECT_EQ(results.wait("p1"), "{\"__plugin_error\":\"WASM trap: unreachable\"}");
    plugin_dispatch_entry({"spinner", "greeter", "spin", "[]"}, "p2");
    // The text is built in layers: the driver's prefix, the trap "interrupted", and the suffix
    // guarded_call adds when the deadline was the cause.
    EXPECT_EQ(results.wait("p2"),
              "{\"__plugin_error\":\"WASM trap: interrupted (the call ran longer than 300 "
              "ms)\"}");
    for (const char* name : {"crashy", "spinner"}) {
        auto reason = plugin_disabled_reason(name);
        ASSERT_TRUE(reason.has_value()) << name;
        // The same reason has to appear in the log and in the query, so the record is put together
        // from the value just returned.
        EXPECT_TRUE(logged(std::string("Plugin '") + name + "' disabled: " + *reason));
    }
    // a disabled plugin's later calls carry why; the others serve on
    plugin_dispatch_entry({"crashy", "crashy", "hello", "[]"}, "p3");
    // The method called here is not the one that trapped. The answer therefore comes from the
    // plugin's disabled state and not from a second trap.
    std::string later = results.wait("p3");
    EXPECT_NE(later.find("it trapped earlier (unreachable)"), std::string::npos) << later;
    plugin_dispatch_entry({"steady", "greeter", "hello", "1"}, "p4");
    // The arguments were the bare number `1`, so `echo` is a number here and not a list.
    EXPECT_EQ(results.wait("p4"), "{\"a\":[1,2],\"echo\":1,\"z\":1}");
    stop_plugin_drivers();
}

TEST(PluginDriver, ATrapInTickWarnsOnceAndStopsTheTicks) {
    REQUIRE_PLUGIN_TOOLS();
    Results results;
    auto loaded = load_plugin(fixture("tick_trap"), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Cleared before the driver starts, because the first tick may trap at once and its warning
    // must not be wiped.
    log::log_ring_clear();
    start_plugin_driver(std::move(*loaded));
    // Waits for at most 200 rounds of 5 ms, about a second, and stops as soon as the plugin is
    // disabled. If that never happens, the checks below fail.
    for (int k = 0; k < 200 && !plugin_disabled_reason("tick_trap"); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several tick periods
    int warnings = 0;
    // Each comparison adds 1 for a record that matches exactly. A driver that went on ticking
    // during the extra 100 ms would bring the sum above 1.
    for (const auto& e : log::log_ring_snapshot())
        warnings += e.message == "Plugin 'tick_trap' tick WASM trap: unreachable";
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(plugin_disabled_reason("tick_trap").value_or(""), "unreachable");
    stop_plugin_drivers();
}

// Works on the namespace table alone, so it needs no component tools and does not skip. The table
// lasts for the whole process, so the entry "shared" remains for later tests.
TEST(PluginLoader, TheLaterPluginServesASharedNamespace) {
    record_plugin_namespace({"alpha", "shared", {}});
    record_plugin_namespace({"beta", "shared", {MethodDecl{"m", "", "", {}, std::nullopt}}});
    auto entry = find_plugin_namespace("shared");
    ASSERT_TRUE(entry.has_value());
    // Both the plugin's name and the method count are checked: alpha registered no methods and
    // beta one, so the whole entry was replaced and not merged.
    EXPECT_EQ(entry->plugin, "beta");
    EXPECT_EQ(entry->methods.size(), 1u);
    // Lookup compares names exactly, so a different capital letter finds nothing.
    EXPECT_FALSE(find_plugin_namespace("Shared").has_value());
}

TEST(PluginLoader, TheRuntimeProfileKeepsTheInformationLinesOut) {
    REQUIRE_PLUGIN_TOOLS();
    log::log_ring_clear();
    log::set_runtime_profile(true);
    EXPECT_TRUE(load_plugins_from_dir("/nonexistent/plugins", {}).empty());
    auto loaded = load_plugin(fixture("greeter"), {});
    auto refused = load_plugin(fixture("refuses"), {});
    // Switched back before the first assertion that can return early; otherwise a failed load
    // would leave the profile on for every later test in this process.
    log::set_runtime_profile(false);
    ASSERT_TRUE(loaded.ok());
    ASSERT_FALSE(refused.ok());
    // The three loads cover a missing directory, a success and a refusal. Only records of level
    // INFO are ruled out, so warnings and errors may still appear.
    for (const auto& e : log::log_ring_snapshot())
        EXPECT_NE(e.level, "INFO") << e.message;
}

TEST(PluginDriver, StoppingInterruptsARunningCall) {
    REQUIRE_PLUGIN_TOOLS();
    Results results;
    auto loaded = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    start_plugin_driver(std::move(*loaded));
    plugin_dispatch_entry({"greeter", "greeter", "spin", "[]"}, "s1");
    // Queued behind a call that never returns on its own, so it is still waiting when the drivers
    // are stopped.
    plugin_dispatch_entry({"greeter", "greeter", "hello", "[]"}, "s2");
    // Gives the driver time to enter the endless call. Without the pause the stop could arrive
    // while "s1" is still queued, and it would then get a different answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto started = std::chrono::steady_clock::now();
    stop_plugin_drivers();
    // Stopping has to interrupt the running call; waiting for it to finish by itself would not
    // stay within the two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // There is no suffix about time here, because guarded_call adds one only when its own deadline
    // fired, and this interrupt came from the stop.
    EXPECT_EQ(results.wait("s1"), "{\"__plugin_error\":\"WASM trap: interrupted\"}");
    EXPECT_EQ(results.wait("s2"), "{\"__plugin_error\":\"plugin driver dropped reply channel\"}");
}

// An output device whose frames the test renders by hand, at 48 kHz stereo.
struct PulledOutput final : audio::OutputDevice {
    std::shared_ptr<RenderFn> render;
    bool fail = false;
    PulledOutput(std::shared_ptr<RenderFn> r, bool f) : render(std::move(r)), fail(f) {}
    // Failing here stands for a machine without a sound device; otherwise the rate and channel
    // count are fixed, so the tests can rely on exact figures.
    Result<audio::OutputConfig> open() override {
        if (fail) return make_error("no device here");
        return audio::OutputConfig{48000, 2};
    }
    Result<void> start(RenderFn fn) override {
        *render = std::move(fn);
        return {};
    }
    void close() override {}
};

// Bundles an engine on a hand-pulled device with a plugin that plays into it. No audio moves
// unless a test calls `pull` or `hear`, which makes underruns and waits happen where the test
// wants them.
struct AudioPlugin {
    std::shared_ptr<audio::OutputDevice::RenderFn> render =
        std::make_shared<audio::OutputDevice::RenderFn>();
    std::shared_ptr<audio::AudioEngine> engine;
    // Begins as an error and is replaced in the constructor. Tests must check it before using
    // `call`, which dereferences it.
    Result<LoadedPlugin> loaded = make_error("not loaded");
    explicit AudioPlugin(bool device = true) {
        engine =
            std::make_shared<audio::AudioEngine>(std::make_unique<PulledOutput>(render, !device));
        PluginHostServices services;
        services.audio = engine;
        loaded = load_plugin(fixture("greeter"), services);
    }
    // A failed call is recorded as a test failure and gives a null JSON value, so the test carries
    // on to its own comparisons.
    nlohmann::json call(const std::string& method, const std::string& args) {
        auto r = call_plugin(loaded->plugin, "greeter", method, args);
        EXPECT_TRUE(r.ok()) << r.error();
        return r ? nlohmann::json::parse(r->value_json) : nlohmann::json();
    }
    // Returns the answer as JSON text, so a number reads "3000", a boolean "true" and no value
    // "null".
    std::string ctl(const std::string& op, std::uint64_t handle) {
        return call("audio_ctl", op + " " + std::to_string(handle)).dump();
    }
    // Renders frames and throws them away, for steps where only the effect on the stream matters.
    // A block holds two samples per frame, left and right.
    void pull(std::size_t frames) {
        std::vector<float> block(2 * frames);
        (*render)(block.data(), frames, 2);
    }
    // The left channel of the frames the mixer gives, with the silence of underruns left out,
    // until `count` are heard or two seconds pass.
    std::vector<float> hear(std::size_t count) {
        std::vector<float> heard, block(2 * 256);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (heard.size() < count && std::chrono::steady_clock::now() < end) {
            std::fill(block.begin(), block.end(), 0.0f);
            (*render)(block.data(), 256, 2);
            for (std::size_t f = 0; f < 256; f++) {
                // The plugin's signal should be equal on both sides, so a channel mix-up shows
                // here and the left one is enough to return.
                EXPECT_EQ(block[2 * f], block[2 * f + 1]);
                // Silence is recognised by an exact zero, so a test signal must not contain zeros
                // of its own. Whole blocks are examined, so more than `count` samples can come
                // back, and callers check the size.
                if (block[2 * f] != 0.0f) heard.push_back(block[2 * f]);
            }
            // Blocks of 256 frames last about 5.3 ms at 48 kHz but are pulled roughly every
            // millisecond, so this pause is what lets the plugin's side refill.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return heard;
    }
};

// The signal is a ramp in which sample i equals (i + 1) × 0.001 times the gain: 0.001 first and
// 3.0 at the 3000th. Since each value occurs once, a lost, repeated or swapped sample shows at its
// index.
void expect_ramp(const std::vector<float>& heard, std::size_t count, float gain = 1.0f) {
    ASSERT_EQ(heard.size(), count);
    for (std::size_t i = 0; i < count; i++)
        ASSERT_NEAR(heard[i], float(i + 1) * 0.001f * gain, 1e-6) << i;
}

TEST(PluginAudio, SamplesAPluginWritesReachTheMixerInOrder) {
    REQUIRE_PLUGIN_TOOLS();
    AudioPlugin p;
    ASSERT_TRUE(p.loaded.ok()) << p.loaded.error();
    // The first three numbers are the sample rate, the ring's capacity in frames and the samples
    // to write. 3000 fit into 4096, so the plugin can finish writing before anything is pulled.
    auto opened = p.call("audio", "48000 4096 3000 0 1 0");
    EXPECT_EQ(opened["config"], nlohmann::json::parse("{\"ok\":[48000,2]}"));
    EXPECT_EQ(opened["opened"], 1);
    EXPECT_EQ(opened["written"], 3000);
    const std::uint64_t handle = opened["handle"];
    ASSERT_EQ(p.loaded->plugin.state->audio_streams.count(handle), 1u);
    expect_ramp(p.hear(3000), 3000);
    EXPECT_EQ(p.ctl("frames", handle), "3000");

    // the ring ran dry while playing: one underrun, reported once
    p.pull(256);
    EXPECT_EQ(p.ctl("underrun", handle), "true");
    EXPECT_EQ(p.ctl("underrun", handle), "false");
    // paused, nothing is taken and nothing runs dry
    EXPECT_EQ(p.ctl("pause", handle), "null");
    p.pull(256);
    EXPECT_EQ(p.ctl("underrun", handle), "false");
    EXPECT_EQ(p.ctl("frames", handle), "3000");
    // a handle the plugin does not hold changes nothing
    for (std::uint64_t other : {handle + 1, std::uint64_t{0}, ~std::uint64_t{0}}) {
        // Tried with the next handle, zero and the largest 64-bit value. Each gives a neutral
        // answer and no trap, and the open stream is left alone.
        EXPECT_EQ(p.ctl("frames", other), "0");
        EXPECT_EQ(p.ctl("underrun", other), "false");
        EXPECT_EQ(p.ctl("close", other), "null");
    }
    EXPECT_EQ(p.call("audio_ctl", "volume " + std::to_string(handle) + " -2.5").dump(), "null");
    EXPECT_EQ(plugin_audio_stream_state(*p.loaded->plugin.state, handle)->volume.load(), -2.5f)
        << "volume is stored unclamped";

    // Taken before the close, because closing removes the stream from the plugin's map. The shared
    // state outlives that removal, so its flag can still be read.
    auto state = plugin_audio_stream_state(*p.loaded->plugin.state, handle);
    EXPECT_EQ(p.ctl("close", handle), "null");
    EXPECT_TRUE(state->closed.load());
    EXPECT_TRUE(p.loaded->plugin.state->audio_streams.empty());
    EXPECT_EQ(p.ctl("frames", handle), "0");

    // what is not a number plays as silence, and the rest plays on
    auto poisoned = p.call("audio", "48000 4096 1000 0 1 0 1");
    // Of 1000 samples those at 50, 150 and so on up to 950 are not numbers. These ten come out as
    // zeros, which `hear` leaves out, so 990 remain.
    auto heard = p.hear(990);
    ASSERT_EQ(heard.size(), 990u);
    for (std::size_t i = 0, k = 0; i < 1000; i++) {
        // `k` moves only for samples that were heard: index 49 is `heard[49]`, index 50 is
        // skipped, and index 51 is `heard[50]`.
        if (i % 100 == 50) continue;
        EXPECT_NEAR(heard[k++], float(i + 1) * 0.001f, 1e-6) << i;
    }
    EXPECT_EQ(p.ctl("close", poisoned["handle"]), "null");

    // a stream still open when the plugin goes is closed with it
    auto again = p.call("audio", "48000 -1 10 1 1 0");
    const std::uint64_t next = again["handle"];
    // Handles grow and are not reused after a close, so an old handle cannot come to mean a newer
    // stream.
    EXPECT_GT(next, handle);
    auto left_open = plugin_audio_stream_state(*p.loaded->plugin.state, next);
    // Replacing the result with an error destroys the loaded plugin. `left_open` keeps the
    // stream's state alive so that its closing can be seen.
    p.loaded = make_error("unloaded");
    EXPECT_TRUE(left_open->closed.load());
}

TEST(PluginAudio, AFullRingMakesThePluginWaitAndLosesNothing) {
    REQUIRE_PLUGIN_TOOLS();
    AudioPlugin p;
    ASSERT_TRUE(p.loaded.ok()) << p.loaded.error();
    // 64 frames of ring and 16 chunks of channel against 20,000 samples: the writes wait for
    // the mixer, which is pulled meanwhile
    std::vector<float> heard;
    // The listener needs its own thread because the call below blocks while the ring is full; with
    // nobody pulling, the samples would never all be accepted.
    std::thread listener([&] { heard = p.hear(20000); });
    auto opened = p.call("audio", "48000 64 20000 0 1 1");
    // Joined before `heard` is read, since the listener writes it without a lock.
    listener.join();
    EXPECT_EQ(opened["written"], 20000);
    expect_ramp(heard, 20000);
}

TEST(PluginAudio, ThroughThePlatformDeviceTheMixCarriesThePluginsSamples) {
    REQUIRE_PLUGIN_TOOLS();
    // under CTest SDL's device-less driver plays in real time
    auto engine = std::make_shared<audio::AudioEngine>();
    auto config = engine->output_config();
    // An engine can exist without a usable device, so the test is skipped where no driver could be
    // opened.
    if (!engine->has_mixer() || !config) GTEST_SKIP() << "no audio driver";
    PluginHostServices services;
    services.audio = engine;
    auto loaded = load_plugin(fixture("greeter"), services);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto tap = engine->mix_tap();
    ASSERT_TRUE(tap);
    // Started before the plugin plays, so the first samples of the ramp are captured too.
    tap->start();
    // A twentieth of a second in frames: 48000 / 20 = 2400 at 48 kHz. The count follows the
    // device's actual rate.
    const std::size_t count = config->sample_rate / 20;  // 50 ms
    auto r = call_plugin(loaded->plugin, "greeter", "audio",
                         fmt::format("{} -1 {} 0 1 1", config->sample_rate, count));
    ASSERT_TRUE(r.ok()) << r.error();
    const std::uint64_t handle = nlohmann::json::parse(r->value_json)["handle"];
    auto state = plugin_audio_stream_state(*loaded->plugin.state, handle);
    ASSERT_TRUE(state);
    std::vector<float> mix, heard;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (heard.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mix.clear();
        tap->drain(mix);
        // Steps by two to take the left sample of each pair; the condition `i + 1` keeps an
        // incomplete pair at the end from being read as a frame.
        for (std::size_t i = 0; i + 1 < mix.size(); i += 2)
            if (mix[i] != 0.0f) heard.push_back(mix[i]);
    }
    tap->stop();
    expect_ramp(heard, count);
    // The counter covers only the plugin's own frames, so silence mixed in around them must not
    // raise it above `count`.
    EXPECT_EQ(state->frames_played.load(), count);
}

TEST(PluginAudio, RefusalsNameTheirCause) {
    REQUIRE_PLUGIN_TOOLS();
    struct Case {
        std::string args, refused;
        long opened;
    };
    AudioPlugin p;
    ASSERT_TRUE(p.loaded.ok()) << p.loaded.error();
    // The order matters because streams stay open from one case to the next. The fifth case asks
    // for 40 and gets 32 before the refusal; the sixth then finds none free and opens 0.
    const Case cases[] = {
        {"44100 -1 0 0 1 0",
         "stream sample rate 44100 Hz does not match device rate 48000 Hz (v1 requires a match — "
         "query AudioEngine::output_config and use that rate)",
         0},
        {"48000 0 0 0 1 0", "ring_capacity_frames must be > 0", 0},
        {"48000 1048577 0 0 1 0",
         "ring_capacity_frames 1048577 exceeds host cap 1048576 (cap exists to bound a single "
         "stream's worst-case allocation)",
         0},
        {"48000 4294967295 0 0 1 0",
         "ring_capacity_frames 4294967295 exceeds host cap 1048576 (cap exists to bound a single "
         "stream's worst-case allocation)",
         0},
        {"48000 1 0 0 40 0", "too many audio streams open (cap is 32 per plugin)", 32},
        {"48000 1 0 0 1 0", "too many audio streams open (cap is 32 per plugin)", 0},
    };
    // The capacity limit is 1,048,576 frames, so 1,048,577 tests the first value beyond it, and
    // 4,294,967,295 shows that the largest 32-bit number is refused without wrapping around.
    for (const auto& c : cases) {
        auto r = p.call("audio", c.args);
        EXPECT_EQ(r["opened"], c.opened) << c.args;
        EXPECT_EQ(r["refused"], nlohmann::json({{"err", c.refused}})) << c.args;
    }
    // The refused 33rd stream left nothing behind, and the earlier refusals took no places either.
    EXPECT_EQ(p.loaded->plugin.state->audio_streams.size(), 32u);

    // without an engine, or with one that found no device
    auto bare = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(bare.ok()) << bare.error();
    AudioPlugin deaf(/*device=*/false);
    ASSERT_TRUE(deaf.loaded.ok()) << deaf.loaded.error();
    // A plugin cannot tell the two situations apart: having no engine and having one without a
    // device give the same text and write nothing.
    for (auto* plugin : {&bare->plugin, &deaf.loaded->plugin}) {
        auto r = call_plugin(*plugin, "greeter", "audio", "48000 -1 5 0 1 0");
        ASSERT_TRUE(r.ok()) << r.error();
        auto j = nlohmann::json::parse(r->value_json);
        EXPECT_EQ(j["config"], nlohmann::json({{"err", "audio backend unavailable"}}));
        EXPECT_EQ(j["refused"], nlohmann::json({{"err", "audio backend unavailable"}}));
        EXPECT_EQ(j["written"], 0);
    }
}

// The plugin's completions through the engine's client, against a scripted service.
TEST(PluginLlm, StreamsReachThePluginAsEventObjectsAndCancelsStopThem) {
    REQUIRE_PLUGIN_TOOLS();
    using namespace std::chrono_literals;
    using http::standin::Reply;
    using nlohmann::json;
    auto bare = load_plugin(fixture("greeter"), {});
    ASSERT_TRUE(bare.ok()) << bare.error();
    // Parsing is told not to throw, so bad JSON becomes a discarded value, and a failed call
    // becomes its error text. Either way the comparison that follows fails and shows what came
    // back.
    auto ask = [](PluginInstance& plugin, const std::string& mode) {
        auto r = call_plugin(plugin, "greeter", "llm", mode);
        return r ? json::parse(r->value_json, nullptr, false) : json(r.error());
    };
    // `json::array` is spelled out because a bare brace list can be taken for an object or
    // collapse into its single element.
    const json unconfigured = json::array({{{"err", "LLM provider not configured"}}});
    EXPECT_EQ(ask(bare->plugin, "complete"), unconfigured);
    EXPECT_EQ(ask(bare->plugin, "stream 1"), unconfigured);

    auto started = http::standin::ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    PluginHostServices services;
    llm::ClientLimits limits;
    // Kept short so that the silent service further down runs into the limit quickly; the figure
    // appears again in the expected error text.
    limits.idle = 300ms;
    services.llm = make_openai_chat_provider({"m", server.url(), "k"}, limits);
    auto loaded = load_plugin(fixture("greeter"), services);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    auto& plugin = loaded->plugin;
    // One server-sent event, closed by its blank line. The text goes in unescaped, so it must not
    // contain quotes or backslashes.
    auto delta = [](const char* text) {
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(text) + "\"}}]}\n\n";
    };
    auto ok = [](json value) { return json{{"ok", std::move(value)}}; };
    auto gone = [](int handle) {
        return json{{"err", "No active stream with handle " + std::to_string(handle)}};
    };
    // An event reaches the plugin as JSON text inside a string, with its members in alphabetical
    // order.
    const json hel = ok(R"({"text":"Hel","type":"text-delta"})");
    const json none = ok(nullptr);

    // a refused request takes no handle; the first stream is 1
    server.push({401, "text/plain", {"denied"}});
    EXPECT_EQ(ask(plugin, "stream 1"), json::array({{{"err", "Inference error 401: denied"}}}));
    server.push({200, "text/event-stream", {delta("Hel"), delta("lo"), "data: [DONE]\n"}, 2ms});
    // The handle is followed by six polls: two texts, the message delta, the end with the whole
    // text, then `none` once, and after that the handle is unknown.
    EXPECT_EQ(ask(plugin, "stream 6"),
              json::array({ok(1), hel, ok(R"({"text":"lo","type":"text-delta"})"),
                           ok(R"({"stop_reason":null,"type":"message-delta"})"),
                           ok(R"({"text":"Hello","type":"done"})"), none, gone(1)}));
    server.push({200, "text/event-stream", {delta("Hel"), delta("lo")}});
    // The non-streaming call joins the pieces into "Hello" and takes no handle, which is why the
    // next stream is 2 and not 3.
    EXPECT_EQ(ask(plugin, "complete"), json::array({ok("Hello")}));

    // a service that goes silent ends the stream with an error event at the limit
    server.push({200, "text/event-stream", {delta("Hel")}, 0ms, Reply::End::Silent});
    EXPECT_EQ(ask(plugin, "stream 4"),
              json::array({ok(2), hel,
                           ok(R"({"message":"Stream error: no data for 300 ms","type":"error"})"),
                           none, gone(2)}));
    // Checks from the server's side that the connection was dropped, so a timed-out stream does
    // not keep its request open.
    EXPECT_TRUE(server.wait_clients_gone(1, 5s));

    // cancelling an open stream removes it and ends its request
    server.push({200, "text/event-stream", {delta("Hel")}, 0ms, Reply::End::Trickle});
    EXPECT_EQ(ask(plugin, "cancel"), json::array({ok(3), hel, gone(3)}));
    EXPECT_TRUE(server.wait_clients_gone(2, 5s));
    // The mark that a stream was cancelled is removed once it has served its purpose, so the set
    // does not grow with every cancel.
    EXPECT_TRUE(plugin.state->llm_cancelled.empty());

    // cancelled while a poll waits: that poll answers none when the event comes, then it is gone
    // (the gap leaves the fixture ample time to start the second poll and cancel)
    server.push({200, "text/event-stream", {delta("Hel"), delta("lo"), "data: [DONE]\n"}, 600ms});
    // The event "lo" is not delivered to the waiting poll, which answers `none`. The two checks
    // below confirm that neither the stream nor its cancel mark is left behind.
    EXPECT_EQ(ask(plugin, "cancel_waiting"), json::array({ok(4), hel, none, gone(4)}));
    EXPECT_TRUE(plugin.state->llm_cancelled.empty());
    EXPECT_TRUE(plugin.state->llm_streams.empty());

    // handles start at 1 and are each plugin's own
    EXPECT_EQ(ask(plugin, "poll 0"), json::array({gone(0)}));
    // Both plugins use the same provider, yet this one starts again at handle 1 after the first
    // has reached 4, so the numbering belongs to the plugin and not to the provider.
    auto other = load_plugin(fixture("crashy"), services);
    ASSERT_TRUE(other.ok()) << other.error();
    server.push({200, "text/event-stream", {delta("Hel")}});
    auto r = call_plugin(other->plugin, "crashy", "llm", "stream 1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(r->value_json), json::array({ok(1), hel}));
}

}  // namespace
}  // namespace vorn::plugin
