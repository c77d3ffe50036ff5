// Native components reached from a world script: the reflection namespace reads and writes their
// fields by name, and a template's native component values reach every entity it spawns.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vorn::engine {
namespace {

class NativeComponentsFromScripts : public ::testing::Test {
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

TEST_F(NativeComponentsFromScripts, ReflectReadsAndWritesFieldsByName) {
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

TEST_F(NativeComponentsFromScripts, TemplatesCarryTheirNativeComponentsOntoEveryInstance) {
    nlohmann::json ids = run(R"lua(
        local t = entity.template({ ecs = { ecs.AudioSource({ maxDistance = 7, volume = 0.5 }) } })
        __spawned = entity.instantiate(t, 3, function(i)
            if i == 2 then return { ecs = { ecs.AudioSource({ volume = 0.75 }) } } end
            if i == 3 then return { ecs = { ecs.AudioListener({ active = false }) } } end
            return nil
        end)
        return #__spawned
    )lua");
    ASSERT_EQ(ids, 3) << ids.dump();
    nlohmann::json got = run(R"lua(
        local ids = __spawned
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
