// The executable's start, driven from outside: answered queries, refused starts, the pack
// beside the executable.

#include "process.hpp"

#include <gtest/gtest-spi.h>
#include <nlohmann/json.hpp>
#include <vorn_pack/keys.hpp>
#include <vorn_pack/write.hpp>

#include "standin/scripted_server.hpp"

namespace vorn::native::testing {
namespace {
namespace fs = std::filesystem;

const std::string kOptionList =
    "  --world-guid <guid>   bind to a specific live world (create one first via Pondrake / "
    "`world.create`)\n"
    "  --offline             intentionally boot with no live world (test suite / credential-less "
    "work)\n"
    "  --pack <file>         boot a world pack, fully offline\n";

RunOptions with_data_root(const Scratch& scratch) {
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    options.env["VORN_PACK_KEY"] = std::nullopt;
    return options;
}

TEST(StartProcess, VersionAndHelpAnswerAndWriteNothing) {
    Scratch scratch("version");
    auto version = run_process(scratch, {"--version"}, with_data_root(scratch));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vorn-native 0.1.0 (dev unknown)\n");
    for (const char* flag : {"-h", "--help"}) {
        auto help = run_process(scratch, {flag}, with_data_root(scratch));
        EXPECT_EQ(help.status, 0) << flag;
        EXPECT_TRUE(contains(help.out, "--max-ticks <MAX_TICKS>")) << flag;
    }
    EXPECT_TRUE(scratch.entries().empty());
}

// A run that never ends (a headless engine without a tick limit) stands for a hung child: it is
// killed at the limit, and the case fails saying so with what the child wrote.
TEST(StartProcess, AChildThatOutlivesTheLimitIsKilledAndFailsTheCase) {
    static ProcessResult result;
    EXPECT_NONFATAL_FAILURE(
        {
            Scratch scratch("outlives_limit");
            RunOptions options = with_data_root(scratch);
            options.timeout = std::chrono::seconds(3);
            result = run_process(scratch, {"--offline", "--headless", "--mcp-port", "0"}, options);
        },
        "vorn-native did not end within 3000 ms and was killed; what it wrote:\n");
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_GE(result.elapsed, std::chrono::seconds(3));
}

TEST(StartProcess, UsageErrorsEndWithStatus2AndWriteNothing) {
    Scratch scratch("usage");
    std::vector<std::vector<std::string>> cases = {
        {"--bogus"},     {"--profile", "Runtime"}, {"--mcp-port", "65536"}, {"--offline=true"},
        {"--max-ticks"}, {"--max-ticks", "-1"},    {"--log-level", "bogus"}};
    for (const auto& args : cases) {
        auto result = run_process(scratch, args, with_data_root(scratch));
        EXPECT_EQ(result.status, 2) << args.front();
        EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    }
    EXPECT_TRUE(scratch.entries().empty());
}

TEST(StartProcess, PackInfoIsOneCompactJsonLineAfterTheVersionRecord) {
    Scratch scratch("pack_info");
    auto result = run_process(scratch, {"--pack-info", "--world-guid", "x", "--offline"},
                              with_data_root(scratch));
    EXPECT_EQ(result.status, 0);
    auto newline = result.out.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(result.out.substr(0, newline),
              "[INFO] [CPPL] [UNKNOWN] Vorn Engine 0.1.0 (dev unknown)");
    std::string json_line = result.out.substr(newline + 1);
    ASSERT_FALSE(json_line.empty());
    EXPECT_EQ(json_line.back(), '\n');
    json_line.pop_back();
    EXPECT_EQ(json_line.find("\": "), std::string::npos);
    EXPECT_EQ(json_line.find(", "), std::string::npos);
    auto json = nlohmann::ordered_json::parse(json_line);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"canExport", "engineVersion", "formatVersions", "keyIds"}));
    EXPECT_EQ(json["engineVersion"], "0.1.0 (dev unknown)");
    EXPECT_EQ(json["formatVersions"], nlohmann::ordered_json::array({1}));
    EXPECT_EQ(json["keyIds"][0].get<std::string>().size(), 16u);
    EXPECT_TRUE(scratch.entries().empty());
}

TEST(StartProcess, WorldBindingAndPackExportRefusals) {
    Scratch scratch("binding");
    const std::string no_binding =
        "error: no world binding specified \u2014 refusing to boot into an unbound state.\n\n"
        "Writes made without a confirmed world binding never persist or propagate\n"
        "to other connected clients. Pass exactly one of:\n\n" +
        kOptionList + "\n";
    const std::string exclusive =
        "error: `--world-guid`, `--offline`, and `--pack` are mutually exclusive \u2014 pass "
        "exactly one.\n\n" +
        kOptionList + "\n";
    const std::string unknown_source =
        "error: unknown --pack-source `Pondrake`.\n\n"
        "  pondrake    the published version \u2014 a finalized commit (default)\n"
        "  spacetime   the live working copy, whatever the last editor left behind\n\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, no_binding},
        {{"--world-guid", "  "}, no_binding},
        {{"--offline", "--world-guid", "abc"}, exclusive},
        {{"--offline", "--pack", "a.vpack", "--world-guid", "abc"}, exclusive},
        {{"--world-guid", "g", "--pack-export"},
         "error: --pack-export needs --pack-out <file> to say where the pack is written.\n"},
        {{"--world-guid", "g", "--pack-export", "--pack-out", "o", "--pack-source", "Pondrake"},
         unknown_source},
        {{"--offline", "--pack-export", "--pack-out", "o"},
         "error: --pack-export needs --world-guid <guid> naming the world to seal.\n"},
    };
    for (const Case& c : cases) {
        auto result = run_process(scratch, c.args, with_data_root(scratch));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(contains(result.out, "Vorn Engine 0.1.0 (dev unknown)"));
    }
    EXPECT_TRUE(scratch.entries().empty());
}

// What the user named explicitly and the engine cannot use ends the start with the reason;
// starting without it would report a world that is not the one asked for.
TEST(StartProcess, UnusablePackOrLibraryEndsTheStart) {
    Scratch scratch("unusable_inputs");
    {
        std::ofstream random(scratch.dir() / "random.vpack", std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            random.put(static_cast<char>((i * 7919 + 13) & 0xFF));
        std::ofstream tiny(scratch.dir() / "tiny.vpack", std::ios::binary);
        tiny << "VPAK";
    }
    fs::create_directories(scratch.dir() / "folder.vpack");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--pack", "random.vpack"}, "error: cannot boot the world pack random.vpack: "},
        {{"--pack", "tiny.vpack"}, "error: cannot boot the world pack tiny.vpack: "},
        {{"--pack", "missing.vpack"},
         "error: the world pack missing.vpack does not exist (--pack)\n"},
        {{"--pack", "folder.vpack"}, "error: the world pack folder.vpack is not a file (--pack)\n"},
        {{"--offline", "--dev", "--lib-path", "/nonexistent"},
         "error: the library folder /nonexistent does not exist or is not a folder (--lib-path)\n"},
        {{"--offline", "--dev"},
         "error: the library folder src/lua/lib does not exist or is not a folder"},
        {{"--offline", "--lib-path", "."},
         "error: --lib-path . is read only in development mode; add --dev\n"},
    };
    for (const Case& c : cases) {
        auto result = run_process(scratch, c.args, with_data_root(scratch));
        EXPECT_EQ(result.status, 2) << c.args[1];
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_FALSE(contains(result.out, "World: none (offline)")) << result.out;
    }
}

TEST(StartProcess, LaunchLinkFailuresEndBeforeAnythingRuns) {
    Scratch scratch("launch");
    auto options = with_data_root(scratch);
    options.env["XDG_CONFIG_HOME"] = (scratch.dir() / "config").string();
    options.env["PONDRAKE_ISSUER"] = std::nullopt;
    auto malformed = run_process(scratch, {"vorn://launch?world=w&mode=Editor"}, options);
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.err, "vorn: malformed launch URL: invalid value for mode: Editor\n");
    EXPECT_TRUE(malformed.out.empty());
    auto no_issuer = run_process(scratch, {"vorn://launch?world=w&handoff=t"}, options);
    EXPECT_EQ(no_issuer.status, 3);
    EXPECT_EQ(no_issuer.err.rfind("vorn: launch token redemption failed: issuer URL is empty", 0),
              0u);
    EXPECT_TRUE(scratch.entries().empty());
}

// A link from a world page, redeemed at a stand-in issuer: the engine starts on the world it
// names, with the session token as its user token and the editor profile, and goes on with the
// user's own options.
TEST(StartProcess, ALaunchLinkIsRedeemedAndTheEngineStartsOnItsWorld) {
    auto issuer = http::standin::ScriptedServer::start();
    ASSERT_TRUE(issuer);
    (*issuer)->push({200,
                     "application/json",
                     {R"({"session_token":"sess-1","user_id":"user-7","scopes":["a","b"]})"}});
    Scratch scratch("launch_redeemed");
    auto options = with_data_root(scratch);
    options.env["APPDATA"] = std::nullopt;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    auto result =
        run_process(scratch,
                    {"--headless", "--max-ticks", "3", "--mcp-port", "0", "--spacetime-uri",
                     "ws://127.0.0.1:1", "--headless-width", "320", "--headless-height", "240",
                     "vorn://launch/?world=w%2F1&mode=editor&commit=c9&handoff=tok-1&issuer=" +
                         (*issuer)->url() + "/"},
                    options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.rfind("vorn: redeemed launch token for user=user-7 (2 scopes)\n", 0), 0u)
        << result.err;
    EXPECT_TRUE(contains(result.out, "[UNKNOWN]   World: w/1 (live)")) << result.out;
    EXPECT_TRUE(contains(result.out, "Headless engine stopped after 3 ticks")) << result.out;
    const auto asked = (*issuer)->received();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_EQ(asked[0].target, "/v1/auth/redeem-launch-token");
    EXPECT_EQ(asked[0].body, R"({"token":"tok-1"})");
}

// A real pack sealed to `recipient`, holding nothing but its world id.
void write_pack(const fs::path& path, const pack::Key32& recipient) {
    pack::PackContents contents;
    contents.world_guid = "world-1";
    contents.source = pack::PondrakeSource{"c1"};
    auto bytes = pack::seal_pack(contents, recipient, 1);
    ASSERT_TRUE(bytes.ok());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.value().data()),
              static_cast<std::streamsize>(bytes.value().size()));
}

std::string key_id_reported(Scratch& scratch, const RunOptions& options) {
    auto info = run_process(scratch, {"--pack-info"}, options);
    EXPECT_EQ(info.status, 0) << info.err;
    return nlohmann::json::parse(info.out.substr(info.out.find('\n') + 1))["keyIds"][0];
}

TEST(StartProcess, PackBesideTheExecutableIsScannedInOrder) {
    Scratch scratch("pack_scan");
    auto options = with_data_root(scratch);
    EXPECT_EQ(key_id_reported(scratch, options), pack::engine_key_ids().at(0));

    fs::create_directories(scratch.dir() / "data");
    fs::path broken = scratch.dir() / "data" / "0.vpack";
    fs::path foreign = scratch.dir() / "data" / "a.vpack";
    fs::path own = scratch.dir() / "data" / "b.VPACK";
    std::ofstream(broken) << "not a pack at all";
    pack::Key32 other_public = pack::x25519_public_key(pack::random_key());
    write_pack(foreign, other_public);
    write_pack(own, pack::dev_public_key());
    std::ofstream(scratch.dir() / "data" / "vpack") << "not a pack";
    std::ofstream(scratch.dir() / "data" / "c.vpack.bak") << "not a pack";

    auto result =
        run_process(scratch, {"--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected_notes =
        "vorn: ignoring pack \u2014 " + broken.string() + ": not a pack: expected magic";
    EXPECT_EQ(result.err.rfind(expected_notes, 0), 0u) << result.err;
    EXPECT_TRUE(contains(result.err, "vorn: ignoring pack \u2014 " + foreign.string() +
                                         " is sealed to key " + pack::key_id_of(other_public) +
                                         ", which this engine does not carry\n"))
        << result.err;
    EXPECT_TRUE(contains(result.out,
                         "[boot] binding the world pack beside this executable: " + own.string()));

    // The engine's own pack first: the others are never opened, so nothing is noted.
    fs::rename(broken, scratch.dir() / "data" / "y.vpack");
    fs::rename(foreign, scratch.dir() / "data" / "z.vpack");
    result = run_process(scratch, {"--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(contains(result.err, "ignoring pack"));

    // --offline skips the scan.
    result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    EXPECT_FALSE(contains(result.out, "binding the world pack"));
}

TEST(StartProcess, PackKeyComesFromTheEnvironmentThenTheDataRoot) {
    Scratch scratch("pack_key");
    auto options = with_data_root(scratch);
    const std::string file_key(64, '1');
    const std::string env_key(64, '2');
    auto id_of = [](const std::string& hex) {
        return pack::key_id_of(pack::x25519_public_key(pack::decode_key_hex(hex).value()));
    };
    fs::create_directories(scratch.dir() / "root");
    std::ofstream(scratch.dir() / "root" / "pack.key") << file_key << "\n";
    EXPECT_EQ(key_id_reported(scratch, options), id_of(file_key));
    options.env["VORN_PACK_KEY"] = env_key;
    EXPECT_EQ(key_id_reported(scratch, options), id_of(env_key));

    // A key that was given but cannot be used stops the start; nothing runs.
    options.env["VORN_PACK_KEY"] = "abc";
    auto refused = run_process(scratch, {"--offline", "--headless", "--max-ticks", "1"}, options);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind(
                  "error: pack key from the environment variable VORN_PACK_KEY is not usable", 0),
              0u)
        << refused.err;
}

}  // namespace
}  // namespace vorn::native::testing
