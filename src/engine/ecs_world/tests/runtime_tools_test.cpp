// Tools a world writes into its own files while the engine runs: the write is applied at the
// next frame, the registry gains the tool under a new generation, the catalogue text the
// scripting contexts are given describes it, and the discovery tools find it.

#include "vorn_engine/runtime_tools.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/script_update.hpp"
#include "world_test_support.hpp"

#include <vorn_code_mode/registry.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// A tool definition the world keeps among its own files, in the definition's JSON form.
constexpr const char* kGreetDefinition = R"({
  "name": "worldTools.greet",
  "category": "worldTools",
  "description": "Says hello to the named guest.",
  "signature": "worldTools.greet(name: string) -> string",
  "parameters": [{"name": "name", "type": "string", "description": "the guest's name"}]
})";

class RuntimeTools : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = EcsWorld::create();
        update_frame(*world_, 0.016f);
    }
    code_mode::ToolboxRegistry& registry() {
        return world_->resource<ToolboxRegistryResource>()->registry->value;
    }
    const std::string& api_spec() { return world_->resource<CodeModeData>()->api_spec; }

    std::unique_ptr<EcsWorld> world_;
};

TEST_F(RuntimeTools, AWrittenToolBundleBecomesATool) {
    const std::uint64_t before = registry().generation();
    EXPECT_EQ(registry().find("worldTools.greet"), nullptr);
    auto vfs = world_->resource<VfsResource>()->vfs;
    const std::string text = kGreetDefinition;
    auto written =
        vfs->write("/vorn/source/tools/greet.json", vfs::Bytes(text.begin(), text.end()));
    ASSERT_TRUE(written) << written.error().message;
    update_frame(*world_, 0.016f);

    const code_mode::ApiFunctionDef* greet = registry().find("worldTools.greet");
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->description, "Says hello to the named guest.");
    EXPECT_GT(registry().generation(), before);
    EXPECT_NE(api_spec().find("worldTools.greet"), std::string::npos);

    mcp::ToolResult described = call_tool_through_frames(*world_, "describe_tool",
                                                         Json{{"tool", "worldTools.greet"}}.dump());
    ASSERT_FALSE(described.is_error) << described.content;
    EXPECT_NE(described.content.find("Says hello to the named guest."), std::string::npos)
        << described.content;

    // Removing it takes it out of the registry and out of the catalogue text.
    const std::uint64_t registered = registry().generation();
    apply_runtime_tool_removal(world_->ecs(), "worldTools.greet");
    EXPECT_EQ(registry().find("worldTools.greet"), nullptr);
    EXPECT_EQ(registry().generation(), registered + 1);
    EXPECT_EQ(api_spec().find("worldTools.greet"), std::string::npos);
}

TEST_F(RuntimeTools, BrokenDefinitionsAndUnknownNamesChangeNothing) {
    const std::uint64_t before = registry().generation();
    const std::string catalogue = api_spec();
    for (const char* broken : {"not json", "{}", R"({"name": 3})", R"([{"name": "a.b"}])"})
        apply_runtime_tool_registration(world_->ecs(), broken);
    apply_runtime_tool_removal(world_->ecs(), "noSuch.tool");
    EXPECT_EQ(registry().generation(), before);
    EXPECT_EQ(api_spec(), catalogue);
}

}  // namespace
}  // namespace vorn::engine
