#include "vorn_startup/world_init_config.hpp"
#include "vorn_engine/world_target.hpp"
#include "vorn_startup/startup_resources.hpp"

#include <vorn_log/log.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

    EXPECT_TRUE(
        WorldInitConfig::from_query("?spacetimeConfirmedReads=maybe").spacetime_confirmed_reads);
    EXPECT_FALSE(
        WorldInitConfig::from_query("?spacetimeConfirmedReads=OFF").spacetime_confirmed_reads);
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
    EXPECT_EQ(WorldInitConfig::from_query("?mode=%20Play").mode, LaunchMode::Play);
    EXPECT_EQ(WorldInitConfig::from_query("?relayUrl=r").relay_url, "r");
}

constexpr const char* kUlid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

TEST(SourceMode, ParsesOrSaysWhy) {
    using Kind = SourceModeError::Kind;
    const std::string ulid = kUlid;
    const std::string lower_ulid = "01arz3ndektsv4rrffq69g5fav";
    const std::string missing = "passthrough sourceMode is missing the `:<commit>` suffix";
    const std::string empty = "sourceMode value is empty";
    struct Case {
        std::string text;
        std::optional<SourceMode> mode;
        std::optional<Kind> error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"  LATEST\t", SourceMode::latest(), {}, {}},
        {"Passthrough:" + ulid, SourceMode::passthrough(ulid), {}, {}},
        {"passthrough:" + lower_ulid, SourceMode::passthrough(ulid), {}, {}},
        {" passthrough:" + std::string(64, 'A') + " ",
         SourceMode::passthrough(std::string(64, 'a')),
         {},
         {}},
        {"passthrough", {}, Kind::MissingCommit, missing},
        {"passthrough:", {}, Kind::MissingCommit, missing},
        {"passthrough :" + ulid, {}, Kind::MissingCommit, missing},
        {"passthroughly", {}, Kind::MissingCommit, missing},
        {"passthrough:" + std::string(63, 'a'),
         {},
         Kind::InvalidCommit,
         "passthrough sourceMode commit id is invalid: expected a commit ULID (expected 26 chars, "
         "got 63) or a "
         "64-char sha256 hex id"},
        // The commit is not trimmed again: the blank makes 27 characters.
        {"passthrough: " + ulid,
         {},
         Kind::InvalidCommit,
         "passthrough sourceMode commit id is invalid: expected a commit ULID (expected 26 chars, "
         "got 27) or a "
         "64-char sha256 hex id"},
        {"passthrough:8" + ulid.substr(1),
         {},
         Kind::InvalidCommit,
         "passthrough sourceMode commit id is invalid: expected a commit ULID (ULID overflow "
         "\u2014 first char must "
         "encode \u2264 3 bits) or a 64-char sha256 hex id"},
        {"passthrough:" + std::string(64, 'g'),
         {},
         Kind::InvalidCommit,
         "passthrough sourceMode commit id is invalid: expected a commit ULID (expected 26 chars, "
         "got 64) or a "
         "64-char sha256 hex id"},
        {" head ",
         {},
         Kind::NotRecognised,
         "sourceMode `head` is not recognised; expected `latest` or `passthrough:<commit>`"},
        {"", {}, Kind::Empty, empty},
        {" \t ", {}, Kind::Empty, empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_source_mode(c.text);
        if (c.mode) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, *c.mode);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind, *c.error);
            EXPECT_EQ(parsed.error().message(), c.message);
        }
    }
    auto bad_character = parse_source_mode("passthrough:01ARZ3NDEKTSV4RRFFQ69G5FAU");
    ASSERT_FALSE(bad_character);
    EXPECT_NE(bad_character.error().message().find("(non-Crockford-base32 character: "),
              std::string::npos);
}

TEST(SourceMode, DebugForm) {
    EXPECT_EQ(source_mode_debug(SourceMode::latest()), "Latest");
    EXPECT_EQ(source_mode_debug(SourceMode::passthrough(kUlid)),
              "Passthrough(\"01ARZ3NDEKTSV4RRFFQ69G5FAV\")");
}

TEST(LaunchMode, EditPlayOrNothing) {
    const std::vector<std::pair<std::string, std::optional<LaunchMode>>> cases = {
        {"edit", LaunchMode::Edit}, {" PLAY ", LaunchMode::Play}, {"Edit\n", LaunchMode::Edit},
        {"run", std::nullopt},      {"", std::nullopt},           {"play!", std::nullopt}};
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(parse_launch_mode(text), mode) << text;
}

TEST(WorldInitConfig, LaunchKeysKeepTheConfiguredValueWhenTheTextIsRefused) {
    auto c =
        WorldInitConfig::from_query(std::string("?sourceMode=passthrough:") + kUlid + "&mode=play");
    EXPECT_EQ(c.source_mode, SourceMode::passthrough(kUlid));
    EXPECT_EQ(c.mode, LaunchMode::Play);
    c = WorldInitConfig::from_query(std::string("?source_mode=passthrough:") + kUlid +
                                    "&source_mode=head&mode=run");
    EXPECT_EQ(c.source_mode, SourceMode::passthrough(kUlid));
    EXPECT_FALSE(c.mode);
    EXPECT_EQ(WorldInitConfig::from_query("?sourceMode=passthrough%3A").source_mode,
              SourceMode::latest());
}

constexpr const char* kGuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(WorldInitOverrides, EachPresentValueThatParsesReplacesItsMember) {
    struct Case {
        const char* name;
        WorldInitOverrides overrides;
        std::function<void(const WorldInitConfig&)> check;
    };
    const std::string hex(64, 'B');
    const std::vector<Case> cases = {
        {"nothing",
         {},
         [](const WorldInitConfig& c) {
             EXPECT_FALSE(c.world_guid);
             EXPECT_EQ(c.branch, "develop");
             EXPECT_EQ(c.mode, LaunchMode::Edit);
             EXPECT_EQ(c.source_mode, SourceMode::passthrough(kUlid));
             EXPECT_EQ(c.relay_url, "wss://old");
             EXPECT_TRUE(c.relay_auto_connect_attempted);
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::Idle);
         }},
        {"empty texts",
         {"", "", "", "", "", "", "", ""},
         [](const WorldInitConfig& c) {
             EXPECT_FALSE(c.world_guid);
             EXPECT_FALSE(c.spacetime_uri);
             EXPECT_EQ(c.branch, "develop");
             EXPECT_EQ(c.relay_url, "wss://old");
             EXPECT_TRUE(c.relay_auto_connect_attempted);
         }},
        {"unusable texts",
         {"not-a-uuid", {}, {}, {}, {}, {}, "run", "head"},
         [](const WorldInitConfig& c) {
             EXPECT_FALSE(c.world_guid);
             EXPECT_EQ(c.mode, LaunchMode::Edit);
             EXPECT_EQ(c.source_mode, SourceMode::passthrough(kUlid));
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::Idle);
         }},
        {"everything",
         {kGuid, "http://db:3000", "worlds", "secret", "wss://new", "feature", " PLAY ",
          "passthrough:" + hex},
         [&hex](const WorldInitConfig& c) {
             EXPECT_EQ(c.world_guid, "0f8fad5b-d9cb-469f-a165-70867728950e");
             EXPECT_EQ(c.spacetime_uri, "http://db:3000");
             EXPECT_EQ(c.spacetime_database, "worlds");
             EXPECT_EQ(c.spacetime_token, "secret");
             EXPECT_EQ(c.relay_url, "wss://new");
             EXPECT_FALSE(c.relay_auto_connect_attempted);
             EXPECT_EQ(c.branch, "feature");
             EXPECT_EQ(c.mode, LaunchMode::Play);
             EXPECT_EQ(c.source_mode, SourceMode::passthrough(std::string(64, 'b')));
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::WaitingForWorldData);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldInitConfig config;
        config.branch = "develop";
        config.mode = LaunchMode::Edit;
        config.source_mode = SourceMode::passthrough(kUlid);
        config.relay_url = "wss://old";
        config.relay_auto_connect_attempted = true;
        apply_world_init_overrides(config, c.overrides);
        c.check(config);
    }
}

// Only an idle start-up is sent back to wait for world data; one already past that stays.
TEST(WorldInitOverrides, AConfiguredWorldMovesOnlyAnIdlePhase) {
    const std::vector<std::pair<BootstrapPhase, BootstrapPhase>> cases = {
        {BootstrapPhase::Idle, BootstrapPhase::WaitingForWorldData},
        {BootstrapPhase::Ready, BootstrapPhase::Ready},
        {BootstrapPhase::Failed, BootstrapPhase::Failed},
        {BootstrapPhase::WorldIntegratedPendingScripts,
         BootstrapPhase::WorldIntegratedPendingScripts}};
    for (const auto& [before, after] : cases) {
        WorldInitConfig config;
        config.bootstrap_phase = before;
        apply_world_init_overrides(config, WorldInitOverrides{.world_guid = kGuid});
        EXPECT_EQ(config.bootstrap_phase, after) << bootstrap_phase_name(before);
    }
    // A world named earlier counts as well, even when this call names none.
    WorldInitConfig config;
    config.world_guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    apply_world_init_overrides(config, WorldInitOverrides{.branch = "feature"});
    EXPECT_EQ(config.bootstrap_phase, BootstrapPhase::WaitingForWorldData);
}

TEST(WorldTarget, EmptyBranchMeansMainAndNothingOldSurvives) {
    WorldTarget target = new_world_target("world-a", std::string(kUlid), "");
    EXPECT_EQ(target.world_guid, "world-a");
    EXPECT_EQ(target.branch, "main");
    EXPECT_EQ(target.pinned_commit, kUlid);

    set_world_target(target, "world-b", std::nullopt, "feature");
    EXPECT_EQ(target.world_guid, "world-b");
    EXPECT_EQ(target.branch, "feature");
    EXPECT_FALSE(target.pinned_commit);

    set_world_target(target, "", std::nullopt, "");
    EXPECT_EQ(target.world_guid, "");
    EXPECT_EQ(target.branch, "main");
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
