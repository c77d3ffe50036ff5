// Scripts name the audio components' fields in camelCase; reflection knows only the snake_case
// names. A world script adds and reads AudioSource / AudioListener through `ecs` and the
// native component must hold what the script wrote.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vorn::engine {
namespace {

class AudioNamesInTheWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "4000", 1);
        world_ = EcsWorld::create();
        world_->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        update_frame(*world_, 0.016f);
    }

    nlohmann::json run(const std::string& code) {
        mcp::ToolResult result =
            call_tool_through_frames(*world_, "execute", nlohmann::json{{"code", code}}.dump());
        if (result.is_error) return nlohmann::json{{"execute_error", result.content}};
        nlohmann::json parsed = nlohmann::json::parse(result.content);
        return parsed.contains("result") ? parsed["result"] : parsed;
    }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(AudioNamesInTheWorld, CamelCaseNamesReachTheNativeFields) {
    run("entity.spawn('speaker') entity.spawn('ears')");
    nlohmann::json added =
        run("local s = entity.find('speaker') "
            "ecs.addSync(s, 'AudioSource', { bytesHandle = 'blob-1', sourceType = 'Music', "
            "maxDistance = 12, volume = 0.5, autoplay = false, channel = 'music' }) "
            "ecs.addSync(entity.find('ears').id, 'AudioListener', { active = false }) "
            "return true");
    ASSERT_EQ(added, true) << added.dump();

    // The native side, by its own names.
    nlohmann::json native = run(
        "local id = entity.find('speaker').id "
        "return { bytes = entity.batchRead({ id }, 'AudioSource', 'bytes_handle')[1], "
        "kind = entity.batchRead({ id }, 'AudioSource', 'source_type')[1], "
        "range = entity.batchRead({ id }, 'AudioSource', 'max_distance')[1], "
        "camel = entity.batchRead({ id }, 'AudioSource', 'maxDistance')[1] or 'none', "
        "volume = entity.batchRead({ id }, 'AudioSource', 'volume')[1], "
        "pitch = entity.batchRead({ id }, 'AudioSource', 'pitch')[1], "
        "active = entity.batchRead({ entity.find('ears').id }, 'AudioListener', 'active')[1] }");
    EXPECT_EQ(native["bytes"], "blob-1") << native.dump();
    EXPECT_EQ(native["kind"], "Music") << native.dump();
    EXPECT_EQ(native["range"], 12.0) << native.dump();
    EXPECT_EQ(native["camel"], "none") << native.dump();
    EXPECT_EQ(native["volume"], 0.5) << native.dump();
    EXPECT_EQ(native["pitch"], 1.0) << native.dump();
    EXPECT_EQ(native["active"], false) << native.dump();

    // Read back under script names, and one field written by its script name.
    nlohmann::json read =
        run("local s = entity.find('speaker') "
            "ecs.setField(s, 'AudioSource', 'maxDistance', 30) "
            "local got = ecs.get(s, 'AudioSource') "
            "return { range = got.maxDistance, kind = got.sourceType, bytes = got.bytesHandle, "
            "snake = got.max_distance or 'none', field = ecs.getField(s, 'AudioSource', "
            "'maxDistance'), autoplay = got.autoplay, missing = ecs.get(entity.find('ears'), "
            "'AudioSource') == nil }");
    EXPECT_EQ(read["range"], 30.0) << read.dump();
    EXPECT_EQ(read["field"], 30.0) << read.dump();
    EXPECT_EQ(read["kind"], "Music") << read.dump();
    EXPECT_EQ(read["bytes"], "blob-1") << read.dump();
    EXPECT_EQ(read["snake"], "none") << read.dump();
    EXPECT_EQ(read["autoplay"], false) << read.dump();
    EXPECT_EQ(read["missing"], true) << read.dump();
}

// The constructors make the native component values entity.template takes, already under the
// native names; a key that is not a script name passes unchanged.
TEST_F(AudioNamesInTheWorld, ConstructorsCarryNativeNames) {
    nlohmann::json made =
        run("local v = ecs.AudioSource({ maxDistance = 7, bytesHandle = 'b', rolloff = 2, "
            "max_distance_typo = 1 }) "
            "local l = ecs.AudioListener({ active = false }) "
            "return { kind = v.__ecsRust, range = v.__ecsData.max_distance, "
            "camel = v.__ecsData.maxDistance or 'none', bytes = v.__ecsData.bytes_handle, "
            "rolloff = v.__ecsData.rolloff, typo = v.__ecsData.max_distance_typo, "
            "listener = l.__ecsRust, active = l.__ecsData.active, "
            "template = type(entity.template({ ecs = { v, l } })) }");
    EXPECT_EQ(made["kind"], "AudioSource") << made.dump();
    EXPECT_EQ(made["range"], 7.0) << made.dump();
    EXPECT_EQ(made["camel"], "none") << made.dump();
    EXPECT_EQ(made["bytes"], "b") << made.dump();
    EXPECT_EQ(made["rolloff"], 2.0) << made.dump();
    EXPECT_EQ(made["typo"], 1.0) << made.dump();
    EXPECT_EQ(made["listener"], "AudioListener") << made.dump();
    EXPECT_EQ(made["active"], false) << made.dump();
    EXPECT_EQ(made["template"], "number") << made.dump();
}

}  // namespace
}  // namespace vorn::engine
