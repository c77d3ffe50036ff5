// The boot of a whole engine world across its first frames: the trusted entrypoint, the mode
// seed, the scripting start-up with the library's prelude and the synthetic mode change.

#include <ecs/world.h>
#include <nlohmann/json.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/mode_watchers.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/gameplay.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/startup_resources.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/world_init_config.hpp"

namespace vorn::engine {
namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool logged(std::string_view needle) {
  for (const auto& e : log::log_ring_snapshot())
    if (e.message.find(needle) != std::string::npos) return true;
  return false;
}

constexpr std::string_view kManifest = R"({"name": "builtin", "files": [
  {"path": ".modules.prelude", "file": "modules/prelude.luau", "type": "luau"}]})";

TEST(WorldBoot, FirstFramesRunTrustedEntrypointSeedStartUpAndOneSyntheticModeChange) {
  log::log_ring_clear();
  scripting::set_current_engine_mode("");
  scripting::mode_change_watchers().clear();
  set_pending_cli_args(R"({"profile":null,"offline":false})");
  static const std::string prelude = read_source("src/lua/lib/modules/prelude.luau");
  ASSERT_FALSE(prelude.empty());
  const LibraryRefText texts[] = {{"@builtin::modules.prelude", prelude}};
  auto world = EcsWorld::create(CompiledLibrary{kManifest, texts, {}});

  update_frame(*world, 0.016f);
  EXPECT_TRUE(logged("trusted_vm: entrypoint complete (source: embedded)"));
  EXPECT_TRUE(logged("[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Edit (source_mode=Latest, paused=true)"));
  EXPECT_TRUE(logged("[Scripting] Prelude loaded"));
  EXPECT_TRUE(world->ecs().contains_resource<GameplayPaused>());
  EXPECT_EQ(world->resource<WorldBootStage>()->value, 1);
  EXPECT_EQ(engine_setting("profile"), "editor");

  auto* context = world->resource<scripting::ScriptingResource>()->context();
  ASSERT_NE(context, nullptr);
  auto eval = [&](const std::string& source) {
    auto result = exec_sync_in_context(context, source, &world->ecs());
    return result ? result->get().dump() : "error: " + result.error();
  };
  EXPECT_EQ(eval("return __mode.get()"), "\"edit\"");
  EXPECT_EQ(eval("return engine.mode()"), "\"edit\"");
  EXPECT_EQ(eval("boot_seen = {}\n"
                 "engine.onModeChange(function(new, old) table.insert(boot_seen, new .. '|' .. old) end)\n"
                 "return #boot_seen"),
            "0.0");

  update_frame(*world, 0.016f);
  EXPECT_EQ(world->resource<WorldBootStage>()->value, 2);
  EXPECT_EQ(eval("return #boot_seen"), "0.0");

  update_frame(*world, 0.016f);
  EXPECT_EQ(world->resource<WorldBootStage>()->value, 3);
  for (int frame = 0; frame < 3; ++frame) update_frame(*world, 0.016f);
  EXPECT_EQ(eval("return boot_seen"), R"(["edit|"])");
}

}  // namespace
}  // namespace vorn::engine
