// The engine world hands picks and attributes to the entities' behaviour scripts in post_logic.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <ecs/transform.hpp>
#include <vorn_components/hooks.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/world_context.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::scripting::Attributes;
using components::scripting::EntityHooks;
using components::scripting::ScriptBehavior;

constexpr const char* kScript = R"(
function update() end
-- `seen` is set by the test once the world's scripting context exists.
function clicked(arg) if seen then table.insert(seen, arg.hook_type .. "@" .. arg.data.entity_id) end end
function on_speed(arg) if seen then table.insert(seen, arg.hook_type .. ":" .. arg.data.attribute .. "=" .. arg.data.value) end end
)";

std::string seen(EcsWorld& world) {
    auto* context = world.resource<scripting::ScriptingResource>()->context();
    if (!context) return "<no context>";
    auto result = luau::exec_string(context->vm,
                                    "local s = table.concat(seen or {}, ',') seen = {} return s");
    return result.ok() && *result ? **result : "<error>";
}

TEST(EngineWorldEntityHooks, APickAndAnAttributeReachTheBehaviourInTheSameFrame) {
    auto world = EcsWorld::create();
    // Launched in play mode, so the boot seed leaves gameplay running.
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    ScriptBehavior behavior;
    behavior.script_id = "clicker";
    behavior.script_source = kScript;
    EntityHooks hooks;
    hooks.on_select = "clicked";
    Attributes attributes;
    attributes.data.emplace("speed", vorn::reflect::JsonValue(nlohmann::json(3)));
    ecs::Entity entity =
        world->ecs().spawn(EntityId{"ent_h"}, behavior, hooks, std::move(attributes));
    update_frame(*world, 0.0f);
    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto made = luau::exec_string(context->vm, "seen = {}");
    ASSERT_TRUE(made.ok()) << made.error().display();

    components::hooks::PickSelect pick;
    pick.entity = entity;
    ASSERT_TRUE(world->ecs().trigger(pick, entity));
    update_frame(*world, 0.0f);
    EXPECT_EQ(seen(*world), "select@ent_h,attribute:speed=3");
    update_frame(*world, 0.0f);
    EXPECT_EQ(seen(*world), "attribute:speed=3")
        << "a pick is delivered once, attributes every frame";
}

}  // namespace
}  // namespace vorn::engine
