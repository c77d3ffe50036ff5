// The executable's start, driven from outside: answered queries, refused starts, the pack
// beside the executable.

#include "process.hpp"

#include <nlohmann/json.hpp>

namespace vorn::native::testing {
namespace {

const std::string kOptionList =
    "  --world-guid <guid>   bind to a specific live world (create one first via Pondrake / `world.create`)\n"
    "  --offline             intentionally boot with no live world (test suite / credential-less work)\n"
    "  --pack <file>         boot a world pack, fully offline\n";

RunOptions with_data_root(const Scratch& scratch) {
  RunOptions options;
  options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
  options.env["VORN_LOG_DIR"] = std::nullopt;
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

TEST(StartProcess, UsageErrorsEndWithStatus2AndWriteNothing) {
  Scratch scratch("usage");
  std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"--profile", "Runtime"}, {"--mcp-port", "65536"}, {"--offline=true"},
      {"--max-ticks"}};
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
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"canExport", "engineVersion", "formatVersions", "keyIds"}));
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
      "to other connected clients. Pass exactly one of:\n\n" + kOptionList + "\n";
  const std::string exclusive =
      "error: `--world-guid`, `--offline`, and `--pack` are mutually exclusive \u2014 pass exactly one.\n\n" +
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
  EXPECT_EQ(no_issuer.err.rfind("vorn: launch token redemption failed: issuer URL is empty", 0), 0u);
  EXPECT_TRUE(scratch.entries().empty());
}

void write_pack(const fs::path& path, const std::string& key_id) {
  std::string header = "{\"key_id\":\"" + key_id + "\"}";
  std::ofstream out(path, std::ios::binary);
  out << "VPK1";
  std::uint32_t length = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
  out << header;
}

TEST(StartProcess, PackBesideTheExecutableIsScannedInOrder) {
  Scratch scratch("pack_scan");
  auto info = run_process(scratch, {"--pack-info"});
  std::string json_line = info.out.substr(info.out.find('\n') + 1);
  std::string key = nlohmann::json::parse(json_line)["keyIds"][0];

  fs::create_directories(scratch.dir() / "data");
  fs::path foreign = scratch.dir() / "data" / "a.vpack";
  fs::path own = scratch.dir() / "data" / "b.VPACK";
  write_pack(foreign, "0000000000000000");
  write_pack(own, key);
  std::ofstream(scratch.dir() / "data" / "vpack") << "not a pack";
  std::ofstream(scratch.dir() / "data" / "c.vpack.bak") << "not a pack";

  auto options = with_data_root(scratch);
  auto result = run_process(scratch, {"--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.rfind("vorn: ignoring pack \u2014 " + foreign.string() +
                                 " is sealed to key 0000000000000000, which this engine does not carry\n",
                             0),
            0u)
      << result.err;
  EXPECT_TRUE(contains(result.out, "[boot] binding the world pack beside this executable: " + own.string()));

  // The engine's own pack first: the other is never opened, so nothing is noted.
  fs::rename(foreign, scratch.dir() / "data" / "z.vpack");
  result = run_process(scratch, {"--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(contains(result.err, "ignoring pack"));

  // --offline skips the scan.
  result = run_process(scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
  EXPECT_FALSE(contains(result.out, "binding the world pack"));
}

}  // namespace
}  // namespace vorn::native::testing
