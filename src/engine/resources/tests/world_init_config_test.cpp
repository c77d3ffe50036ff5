#include "vorn_engine/startup_resources.hpp"
#include "vorn_engine/world_init_config.hpp"

#include <vorn_log/log.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

TEST(WorldInitConfig, EmptyQueriesGiveTheRecordAtConstruction) {
  for (const char* query : {"", "?"}) {
    auto config = WorldInitConfig::from_query(query);
    EXPECT_EQ(config.branch, "main");
    EXPECT_EQ(config.world_server, "http://127.0.0.1:7500");
    EXPECT_TRUE(config.spacetime_confirmed_reads);
    EXPECT_EQ(config.bootstrap_phase, BootstrapPhase::Idle);
    EXPECT_FALSE(config.camera.has_value());
  }
}

TEST(WorldInitConfig, QueryKeys) {
  auto c = WorldInitConfig::from_query("?camera=0,5,10,-20,0,15&offline=1");
  EXPECT_EQ(c.camera, "0,5,10,-20,0,15");
  EXPECT_TRUE(c.offline);
  EXPECT_FALSE(c.world_guid.has_value());

  c = WorldInitConfig::from_query("?worldGuid=00000000-0000-0000-0000-00000000ABCD");
  EXPECT_EQ(c.world_guid, "00000000-0000-0000-0000-00000000abcd");
  EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::WaitingForWorldData);
  c = WorldInitConfig::from_query("?worldGuid=not-a-guid");
  EXPECT_FALSE(c.world_guid.has_value());
  EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::Idle);

  EXPECT_TRUE(WorldInitConfig::from_query("?spacetimeConfirmedReads=maybe").spacetime_confirmed_reads);
  EXPECT_FALSE(WorldInitConfig::from_query("?spacetimeConfirmedReads=OFF").spacetime_confirmed_reads);
  EXPECT_FALSE(WorldInitConfig::from_query("?offline=on").offline);
  EXPECT_TRUE(WorldInitConfig::from_query("?debug=TRUE").debug);
  EXPECT_FALSE(WorldInitConfig::from_query("?debug=TRUE&debug=yes").debug);
  EXPECT_EQ(WorldInitConfig::from_query("?select=a+b%2Fc").select, "a b/c");
  EXPECT_EQ(WorldInitConfig::from_query("?session=50%").session, "50%");
  EXPECT_EQ(WorldInitConfig::from_query("?session=%4").session, "%4");
  EXPECT_EQ(WorldInitConfig::from_query("?session=%zz").session, "%zz");
  EXPECT_EQ(WorldInitConfig::from_query("?arg.level=3&arg.level=4").args.at("level"), "4");
  EXPECT_EQ(WorldInitConfig::from_query("?branch=").branch, "main");
  EXPECT_FALSE(WorldInitConfig::from_query("?camera=").camera.has_value());
  EXPECT_FALSE(WorldInitConfig::from_query("?Camera=1").camera.has_value());
  EXPECT_EQ(WorldInitConfig::from_query("?noequals&select=x").select, "x");
  EXPECT_EQ(WorldInitConfig::from_query("?mode=%20Play").mode, WorldMode::Play);
  EXPECT_EQ(WorldInitConfig::from_query("?relayUrl=r").relay_url, "r");
}

TEST(WorldVersion, Rule) {
  EXPECT_TRUE(parse_world_version(" LATEST ")->latest);
  auto hex = parse_world_version("Passthrough:" + std::string(64, 'A'));
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->commit, std::string(64, 'a'));
  EXPECT_TRUE(parse_world_version("passthrough:01ARZ3NDEKTSV4RRFFQ69G5FAV").has_value());
  EXPECT_FALSE(parse_world_version("passthrough").has_value());
  EXPECT_FALSE(parse_world_version("passthrough:xyz").has_value());
}

TEST(EngineSettings, ProfileDrivesTheRuntimeProfile) {
  set_engine_setting("profile", "runtime");
  EXPECT_TRUE(log::runtime_profile());
  set_engine_setting("profile", "editor");
  EXPECT_FALSE(log::runtime_profile());
  set_engine_flag("gpuCompute");
  EXPECT_EQ(engine_setting("gpuCompute"), "true");
}

TEST(UserTable, FromTokenSubject) {
  // {"sub":"user-7"} and {"sub":7}
  auto table = user_table_from_token(std::string("h.eyJzdWIiOiJ1c2VyLTcifQ.s"));
  EXPECT_EQ(table.local_user_id, "user-7");
  ASSERT_EQ(table.users.size(), 1u);
  EXPECT_TRUE(table.users.at("user-7").is_local);
  EXPECT_TRUE(user_table_from_token(std::string("h.eyJzdWIiOjd9.s")).users.empty());
  EXPECT_TRUE(user_table_from_token(std::string("garbage")).users.empty());
  EXPECT_TRUE(user_table_from_token(std::nullopt).users.empty());
}

TEST(StopRequest, FirstReasonStays) {
  EXPECT_FALSE(pending_stop_request().has_value());
  post_stop_request("first");
  post_stop_request("second");
  EXPECT_EQ(pending_stop_request(), "first");
  EXPECT_EQ(pending_stop_request(), "first");
}

}  // namespace
}  // namespace vorn::engine
