// Scripts name the audio components' fields in camelCase; reflection knows only the snake_case
// names. A world script adds and reads AudioSource / AudioListener through `ecs` and the
// native component must hold what the script wrote. The same components reached through the
// reflection namespace, and carried by templates onto the entities they spawn.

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

// Native components by their native field names, through the reflection namespace.
TEST_F(AudioNamesInTheWorld, ReflectReadsAndWritesFieldsByName) {
    run("local s = entity.spawn('speaker') "
        "ecs.addSync(s, 'AudioSource', { maxDistance = 12, volume = 0.5 })");
    nlohmann::json got = run(R"lua(
        local s = entity.find('speaker')
        local names = {}
        for name in __reflect do table.insert(names, name) end
        table.sort(names)
        local wrote = __reflect.set(s, 'AudioSource', 'volume', 0.25)
        local patched = __reflect.patch(s.id, 'AudioSource', { max_distance = 30, pitch = 2 })
        local badPatch = __reflect.patch(s.id, 'AudioSource', { no_such_field = 1 })
        local kinds = {}
        for _, name in __reflect.components(s) or {} do kinds[name] = true end
        local refused, message = pcall(__reflect.get, 5)
        return {
            names = table.concat(names, ','),
            byProxy = __reflect.get(s, 'AudioSource', 'max_distance'),
            byId = __reflect.get(s.id, 'AudioSource', 'volume'),
            wrote = wrote,
            patched = patched,
            badPatch = badPatch,
            pitch = entity.batchRead({ s.id }, 'AudioSource', 'pitch')[1],
            hasAudio = kinds.AudioSource == true,
            snapshot = (__reflect.snapshot(s) or {}).AudioSource ~= nil,
            missing = __reflect.get('ent_00000000DEADBEEF', 'AudioSource', 'volume') == nil,
            noComponents = __reflect.components('ent_00000000DEADBEEF') == nil,
            withAudio = table.find(__reflect.entitiesWith({ 'AudioSource' }), s.id) ~= nil,
            refused = not refused,
            message = tostring(message),
        }
    )lua");
    EXPECT_EQ(got["names"],
              "bind,bindEntities,components,entitiesWith,get,patch,schema,set,snapshot,types")
        << got.dump();
    EXPECT_EQ(got["byProxy"], 30.0) << got.dump();
    EXPECT_EQ(got["byId"], 0.25) << got.dump();
    EXPECT_EQ(got["wrote"], true) << got.dump();
    EXPECT_EQ(got["patched"], true) << got.dump();
    EXPECT_EQ(got["badPatch"], false) << got.dump();
    EXPECT_EQ(got["pitch"], 2.0) << got.dump();
    EXPECT_EQ(got["hasAudio"], true) << got.dump();
    EXPECT_EQ(got["snapshot"], true) << got.dump();
    EXPECT_EQ(got["missing"], true) << got.dump();
    EXPECT_EQ(got["noComponents"], true) << got.dump();
    EXPECT_EQ(got["withAudio"], true) << got.dump();
    // Arguments of the wrong kind are refused before the engine is asked anything.
    EXPECT_EQ(got["refused"], true) << got.dump();
    EXPECT_NE(got["message"].get<std::string>().find("entityId"), std::string::npos) << got.dump();
}

TEST_F(AudioNamesInTheWorld, TemplatesCarryTheirNativeComponentsOntoEveryInstance) {
    nlohmann::json ids = run(R"lua(
        local t = entity.template({ ecs = { ecs.AudioSource({ maxDistance = 7, volume = 0.5 }) } })
        _SCRATCH.spawned = entity.instantiate(t, 3, function(i)
            if i == 2 then return { ecs = { ecs.AudioSource({ volume = 0.75 }) } } end
            if i == 3 then return { ecs = { ecs.AudioListener({ active = false }) } } end
            return nil
        end)
        return #_SCRATCH.spawned
    )lua");
    ASSERT_EQ(ids, 3) << ids.dump();
    nlohmann::json got = run(R"lua(
        local ids = _SCRATCH.spawned
        return {
            range = entity.batchRead(ids, 'AudioSource', 'max_distance'),
            volume = entity.batchRead(ids, 'AudioSource', 'volume'),
            listener = entity.batchRead({ ids[3] }, 'AudioListener', 'active')[1],
        }
    )lua");
    EXPECT_EQ(got["range"], nlohmann::json({7.0, 7.0, 7.0})) << got.dump();
    // An instance's own value replaces the template's field by field.
    EXPECT_EQ(got["volume"], nlohmann::json({0.5, 0.75, 0.5})) << got.dump();
    EXPECT_EQ(got["listener"], false) << got.dump();

    nlohmann::json refused = run(R"lua(
        local ok, message = pcall(entity.template, { ecs = { {} } })
        return { ok = ok, message = tostring(message) }
    )lua");
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find(
                  "entity.template: def.ecs must be an array of ecs component values"),
              std::string::npos)
        << refused.dump();
}

}  // namespace
}  // namespace vorn::engine
