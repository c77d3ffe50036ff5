// A world that drives the entity, component, module, file and task bindings through a real
// offline engine run; what it prints is compared line by line with its expected transcript.
// A second world calls one function of every table the engine publishes, from the world's VM
// and from the trusted VM, and finds none of them answering that its service is missing.

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "process.hpp"

namespace vorn::native::testing {
namespace {

std::vector<std::string> lines_of(std::istream& in) {
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The world's own lines, in the order printed, without the log record's prefix.
std::vector<std::string> transcript_of(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("[Lua] BIND ");
        if (at != std::string::npos) out.push_back(line.substr(at + 6));
    }
    return out;
}

const fs::path kLuaSources = fs::path(VORN_SOURCE_DIR) / "src" / "lua";

// An offline development run with the trusted boot script and the default world's entrypoint
// given as texts, over the library folder the caller put at <scratch>/lib, else the source
// library.
ProcessResult run_world(const Scratch& scratch, const std::string& trusted_entry,
                        const std::string& world_entry, const std::string& max_ticks) {
    if (!fs::exists(scratch.dir() / "lib"))
        fs::create_directory_symlink(kLuaSources / "lib", scratch.dir() / "lib");
    const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
    fs::create_directories(templates);
    std::ofstream(scratch.dir() / "trusted" / ".entrypoint.luau") << trusted_entry;
    std::ofstream(templates / ".world_entrypoint.luau") << world_entry;

    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    return run_process(scratch,
                       {"--offline", "--headless", "--dev", "--lib-path",
                        (scratch.dir() / "lib").string(), "--mcp-port", "0", "--max-ticks",
                        max_ticks},
                       options);
}

// The world's printed lines against its expected.txt, line by line.
void expect_transcript(const fs::path& world, const std::string& out) {
    std::ifstream expected_file(world / "expected.txt");
    ASSERT_TRUE(expected_file) << "missing expected.txt";
    const std::vector<std::string> expected = lines_of(expected_file);
    const std::vector<std::string> seen = transcript_of(out);
    const std::size_t n = std::max(expected.size(), seen.size());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(i < seen.size() ? seen[i] : "<nothing>",
                  i < expected.size() ? expected[i] : "<nothing>")
            << "line " << i + 1;
    }
}

// Runs a world of the test tree under the source's trusted boot script for `max_ticks` ticks
// and holds its printed lines to its expected.txt; the run's whole log, for further checks.
std::string run_transcript_world(const std::string& name, const std::string& scratch_name,
                                 const std::string& max_ticks = "30") {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / name;
    Scratch scratch(scratch_name);
    auto result = run_world(scratch, read_file(kLuaSources / "trusted" / ".entrypoint.luau"),
                            read_file(world / ".world_entrypoint.luau"), max_ticks);
    const std::string log = result.out + result.err;
    EXPECT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    expect_transcript(world, result.out);
    return log;
}

TEST(BindingWorldProcess, EachBindingGroupAnswersAsTheTranscriptSays) {
    run_transcript_world("bindings", "binding_world");
}

// Three-way text merges and asset.list option tables checked with the analyzer's own texts, as
// a world script sees them.
TEST(BindingWorldProcess, TextMergeAndAssetQueryChecksAnswerTheWorld) {
    run_transcript_world("vfs_text", "vfs_text_world");
}

// The engine's native component kinds attached by name from a world script: each kind's
// starting values and the data a spawn gives it, read back through the reflection registry,
// and what the frame makes of them (the sky taken up by the renderer and switched off with the
// last Sky, tessellation statuses and outputs, an entity marked for deletion despawned).
TEST(BindingWorldProcess, NativeComponentsAttachByNameAndTheFrameTakesThemUp) {
    const std::string log = run_transcript_world("native_components", "native_components");
    EXPECT_NE(log.find("[tessellation] entity "), std::string::npos) << "the rejected mode warns";
    EXPECT_NE(log.find("[tessellation] released buffers for entity "), std::string::npos);
    EXPECT_NE(log.find("[component_sync] last Sky removed"), std::string::npos);
}

// Visualizations in a real run: a record ages with the frames, runs its update script every
// frame and despawns the entity its setup spawned when its time is up; a failing update script
// is reported every frame; a record without a duration lives until a clear names it.
TEST(BindingWorldProcess, VisualizationsAgeUpdateAndClearThemselves) {
    const std::string log = run_transcript_world("visualizations", "visualizations_world", "400");
    EXPECT_NE(log.find("[viz] update callback error: "), std::string::npos) << log;
    EXPECT_NE(log.find("update went wrong"), std::string::npos) << log;
    // One update a frame with the time since the first, the last at or past the duration.
    std::vector<double> elapsed;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("VIZ-UPDATE "); at != std::string::npos)
            elapsed.push_back(std::stod(line.substr(at + 11)));
    ASSERT_GT(elapsed.size(), 2u) << log;
    EXPECT_TRUE(std::is_sorted(elapsed.begin(), elapsed.end()));
    EXPECT_GE(elapsed.back(), 0.2);
    EXPECT_LT(elapsed[elapsed.size() - 2], 0.2) << "no update after the last one";
}

// The samplers' anisotropy as a world script sees and changes it: it starts at the world's level
// (16 in the default settings), and asking for 1 remakes the material sampler at 1x.
TEST(BindingWorldProcess, TheAnisotropyAScriptAsksForReachesTheSamplers) {
    Scratch scratch("anisotropy_world");
    auto result = run_world(scratch, read_file(kLuaSources / "trusted" / ".entrypoint.luau"),
                            R"(--!nocheck
local World = {}
function World.onWorldLoad()
	task.spawn(function()
		task.waitFrames(3)
		print("[world] ANISOTROPY " .. tostring(__rendering.anisotropy()))
		__rendering.setAnisotropy(1)
		task.waitFrames(3)
		print("[world] ANISOTROPY " .. tostring(__rendering.anisotropy()))
	end)
end
return World
)",
                            "60");
    const std::string log = result.out + result.err;
    ASSERT_EQ(result.status, 0) << log;
    const auto first = log.find("[world] ANISOTROPY 16");
    const auto second = log.find("[world] ANISOTROPY 1\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("[gpu] material sampler anisotropy -> 1x", first), std::string::npos) << log;
}

// Picking in a real run: once a camera has rendered, the look hit at the centre of the view is
// the collider the camera faces.
TEST(BindingWorldProcess, TheLookHitIsWhatTheCameraFaces) {
    run_transcript_world("picking", "picking_world", "200");
}

// Component events in a real run: fields and events declared with Field and Event, a
// subscriber component's connect, once and wait, executed code's subscription, a payload that
// does not fit refused with its reason, and the inspection rows read by call and from the
// runtime events view.
TEST(BindingWorldProcess, ComponentEventsReachSubscribersAndShowInInspection) {
    const std::string log = run_transcript_world("component_events", "component_events_world", "60");
    EXPECT_EQ(log.find("component events: `__component_events` global unavailable"),
              std::string::npos)
        << log;
    // What the loader refuses of a declaration built by the constructors, and why.
    for (const char* refused :
         {"Field.assetRef on 'public.skin' is missing its category",
          "event 'loaded' is Sync but payload member 'file' has non-serialisable kind 'resource'"})
        EXPECT_NE(log.find(refused), std::string::npos) << refused << "\n" << log;
}

// Component types defined in the compiled-in library, in the world's library folder and in a
// file the world writes while it runs, each attached by spawn options, component.add, a
// template and the entityOps tool: every attach either works or says why it cannot.
TEST(BindingWorldProcess, ComponentTypesAttachWhereverTheWorldDefinesThem) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "components";
    Scratch scratch("component_world");
    const fs::path source = kLuaSources;
    // The whole library, with one more component type in its components folder. Copied, not
    // linked: the development library never follows a link that leads out of its folder.
    const fs::path lib = scratch.dir() / "lib";
    fs::copy(source / "lib", lib, fs::copy_options::recursive);
    fs::copy(world / "lib" / "components", lib / "components", fs::copy_options::recursive);
    const ProcessResult result =
        run_world(scratch, read_file(kLuaSources / "trusted" / ".entrypoint.luau"),
                  read_file(world / ".world_entrypoint.luau"), "30");
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    expect_transcript(world, result.out);
    // A refused attach is the script's answer, not a failure the router finds later.
    EXPECT_EQ(log.find("is not a registered component type. List available components with "
                       "asset.list(\"component\"). Entity:"),
              std::string::npos)
        << log;
}

// A WebSocket peer on 127.0.0.1 that answers every message of every connection with the same
// message.
class EchoServer {
  public:
    EchoServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // A blocking accept does not wake when its socket closes: a last connection wakes it. The
    // connections end with the engine's process.
    ~EchoServer() {
        stopping_ = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        for (std::thread& connection : connections_)
            connection.join();
    }
    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
    }

  private:
    void serve() {
        for (;;) {
            boost::system::error_code error;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            if (error || stopping_) return;
            connections_.emplace_back(echo, std::move(socket));
        }
    }
    static void echo(boost::asio::ip::tcp::socket socket) {
        namespace websocket = boost::beast::websocket;
        websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
        boost::system::error_code error;
        ws.accept(error);
        while (!error) {
            boost::beast::flat_buffer buffer;
            ws.read(buffer, error);
            if (error) break;
            ws.text(ws.got_text());
            ws.write(buffer.data(), error);
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// What an answer says when the service behind a binding was never installed.
constexpr std::array<std::string_view, 4> kRefusals = {"not available", "not installed",
                                                       "no bridge", "is not attached"};

std::optional<std::string_view> refusal_in(std::string_view text) {
    for (std::string_view refusal : kRefusals)
        if (text.find(refusal) != std::string_view::npos) return refusal;
    return std::nullopt;
}

// "SVC <vm> <table> <answer>" lines of the probe, by VM and table.
std::map<std::string, std::map<std::string, std::string>> probe_answers(const std::string& log,
                                                                        std::string& unparsed) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("[Lua] SVC ");
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + 10));
        std::string vm, table, answer;
        fields >> vm >> table;
        std::getline(fields, answer);
        if (vm.empty() || table.empty()) {
            unparsed += line + "\n";
            continue;
        }
        std::string& kept = out[vm][table];
        if (!kept.empty()) kept += " | ";
        kept += answer.empty() ? answer : answer.substr(1);
    }
    return out;
}

TEST(BindingWorldProcess, EveryPublishedTableReachesAnInstalledService) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "services";
    Scratch scratch("service_world");
    // The probe's WebSocket call talks to a real peer here.
    EchoServer echo;
    std::string probe = read_file(world / "probe.luau");
    const std::string refused_url = "\"ws://127.0.0.1:9/\"";
    const auto url_at = probe.find(refused_url);
    ASSERT_NE(url_at, std::string::npos) << "missing probe.luau or its WebSocket URL";
    probe.replace(url_at, refused_url.size(), "\"" + echo.url() + "\"");
    // Both VMs run the same probe: the world's from its entrypoint, the trusted one after the
    // engine's own boot script, which it then stops once the world's probe is done.
    auto result = run_world(scratch,
                            read_file(kLuaSources / "trusted" / ".entrypoint.luau") + "\n" +
                                probe + read_file(world / "trusted_tail.luau"),
                            probe + read_file(world / "world_tail.luau"), "3000");
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;

    std::string unparsed;
    auto answers = probe_answers(result.out, unparsed);
    EXPECT_EQ(unparsed, "");
    for (const std::string vm : {"world", "trusted"}) {
        SCOPED_TRACE(vm);
        const auto& seen = answers[vm];
        ASSERT_TRUE(seen.contains("done")) << "the probe did not finish\n" << log;
        EXPECT_FALSE(seen.contains("MISSING"))
            << "tables without a probe call: " << seen.at("MISSING");
        EXPECT_FALSE(seen.contains("PENDING"))
            << "calls that never settled: " << seen.at("PENDING");
        // The probe counts the tables it found; each of them answered one line.
        EXPECT_GT(seen.size(), 50u);
        for (const auto& [table, answer] : seen)
            if (auto refusal = refusal_in(answer))
                ADD_FAILURE() << table << " answers \"" << *refusal << "\": " << answer;
    }
    // The trusted probe ends the run itself, the way the trusted bootstrap would.
    EXPECT_EQ(answers["trusted"]["__process"], "ok");
    // A few answers show the service did its work, not only that it was there.
    for (const std::string vm : {"world", "trusted"}) {
        EXPECT_EQ(answers[vm]["ws"], "{kind=frame,text=svc probe}") << vm;

        EXPECT_EQ(answers[vm]["__content"],
                  R"({"cached":0,"fetched":0,"materialized":0,"missing":0})")
            << vm;
    }
    EXPECT_EQ(answers["world"]["__model"], "1 mesh 2 node; clip extracted");
    EXPECT_EQ(answers["trusted"]["__model"], "1 mesh 2 node");
    // Two triangles far apart under one root, a leaf each.
    EXPECT_EQ(answers["world"]["__compute"],
              "{nodeCount=3,nodesBuffer=scene_bvh_nodes,triCount=2,trisBuffer=scene_bvh_tris}");
    EXPECT_EQ(answers["trusted"]["_G"], "0");  // no library file to write
    // A refusal may also be a log line of the call rather than its answer.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("SVC ") == std::string::npos)
            if (auto refusal = refusal_in(line))
                ADD_FAILURE() << "the log says \"" << *refusal << "\": " << line;
}

// The runtime views that live engine state feeds, each read in a real run through the VFS
// binding and through the shell's cat: what a script, the shell and an agent see is the same.
TEST(BindingWorldProcess, RuntimeViewsServeLiveStateToScriptsAndTheShell) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "runtime_views";
    Scratch scratch("runtime_views_world");
    const ProcessResult result =
        run_world(scratch, read_file(kLuaSources / "trusted" / ".entrypoint.luau"),
                  read_file(world / ".world_entrypoint.luau"), "200");
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    // "VIEW <how> <path> <answer>" by (how, path).
    std::map<std::pair<std::string, std::string>, std::string> answers;
    bool done = false;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("[Lua] VIEW ");
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + 11));
        std::string how, path, answer;
        fields >> how;
        if (how == "done") done = true;
        fields >> path;
        std::getline(fields, answer);
        answers[std::pair(how, path)] = answer;
    }
    ASSERT_TRUE(done) << log;
    auto seen = [&answers](const std::string& how,
                           const std::string& path) -> const std::string& {
        return answers[std::pair(how, path)];
    };
    struct Case {
        const char* path;
        const char* shows;  // read through vfs.read and cat alike
    };
    const Case reads[] = {
        {"/vorn/runtime/ui/probe_screen/tree.json", "probe_root"},
        {"/vorn/runtime/ui/probe_screen/meta.json", "\"name\": \"probe_screen\""},
        {"/vorn/runtime/fx/probe_tint/meta.json", "\"priority\": 7"},
        {"/vorn/runtime/fx/probe_tint/shader.wgsl", "fn fragment(in: PostInput)"},
        {"/vorn/runtime/events/STATE", "publishers"},
        {"/vorn/runtime/profiler/probe_capture.json", "probe_capture"},
        {"/vorn/runtime/logs/script", "runtime views marker line"},
        {"/vorn/runtime/jobs/update/probe_job/summary.json", "\"name\": \"probe_job\""},
    };
    for (const Case& c : reads) {
        for (const char* how : {"vfs", "cat"}) {
            const std::string& answer = seen(how, c.path);
            EXPECT_NE(answer.find(c.shows), std::string::npos)
                << how << " " << c.path << " answers: " << answer;
        }
    }
    const Case listings[] = {
        {"/vorn/runtime/ui", "probe_screen"},
        {"/vorn/runtime/fx", "probe_tint"},
        {"/vorn/runtime/profiler", "probe_capture.json"},
        {"/vorn/runtime/jobs", "update"},
        {"/vorn/runtime/jobs/update", "probe_job"},
    };
    for (const Case& c : listings)
        EXPECT_NE(seen("ls", c.path).find(c.shows), std::string::npos)
            << "ls " << c.path << " answers: " << seen("ls", c.path);
    // The effect's record: who registered it, its declared property and the value set on it.
    const std::string& meta = seen("vfs", "/vorn/runtime/fx/probe_tint/meta.json");
    for (const char* part : {"\"kind\": \"float\"", "\"strength\": [ 0.25 ]", "\"owner\": null"})
        EXPECT_NE(meta.find(part), std::string::npos) << part << " in " << meta;
    // A waiting task is listed and read by its handle; an ended one under completed/.
    bool live_read = false, ended_read = false;
    for (const auto& [key, answer] : answers) {
        if (key.first != "cat") continue;
        if (key.second.starts_with("/vorn/runtime/tasks/") &&
            !key.second.starts_with("/vorn/runtime/tasks/completed/") &&
            key.second.ends_with("/summary.json")) {
            live_read = true;
            EXPECT_NE(answer.find("\"currently_running\""), std::string::npos) << answer;
        }
        if (key.second.starts_with("/vorn/runtime/tasks/completed/")) {
            ended_read = true;
            EXPECT_NE(answer.find("\"status\": \"finished\""), std::string::npos)
                << key.second << answer;
        }
    }
    EXPECT_TRUE(live_read) << "no live task listed: " << seen("ls", "/vorn/runtime/tasks");
    EXPECT_TRUE(ended_read) << "no ended task listed: "
                            << seen("ls", "/vorn/runtime/tasks/completed");
    // Every view the runtime folder lists can be read or listed.
    EXPECT_EQ(seen("cat", "/vorn/runtime/cameras").find("<failed>"), std::string::npos)
        << seen("cat", "/vorn/runtime/cameras");
}

}  // namespace
}  // namespace vorn::native::testing
