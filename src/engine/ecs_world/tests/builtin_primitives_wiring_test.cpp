// A freshly built world already holds the seven built-in solids among its loaded models, and an
// entity shows one through the library's Model component by the name a script gives it.

#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "world_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>

namespace vorn::engine {
namespace {

TEST(EngineWorldPrimitives, ConstructionStoresEveryBuiltinSolidUnderItsKey) {
    auto world = EcsWorld::create();
    auto models = world->resource<ModelStore>()->lock();
    for (const BuiltinPrimitive& primitive : builtin_primitives()) {
        SCOPED_TRACE(std::string(primitive.name));
        const Model* model = model_map_get(*models, builtin_primitive_key(primitive.name));
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->meshes.size(), 1u);
        EXPECT_EQ(model->meshes[0].positions.size(),
                  primitive.generate().meshes[0].vertices.size());
    }
    EXPECT_EQ(models->size(), builtin_primitives().size());
}

// What an entity draws: its MeshInstance's mesh and the model the sync registered for it, or
// empty texts while it has none.
std::pair<std::string, std::string> drawn_by(EcsWorld& world, const std::string& id) {
    std::pair<std::string, std::string> out;
    world.ecs()
        .query<ecs::Read<components::identity::EntityId>,
               ecs::Read<components::rendering::MeshInstance>>()
        .each([&](const components::identity::EntityId& entity,
                  const components::rendering::MeshInstance& instance) {
            if (entity.id == id) out.first = instance.mesh;
        });
    if (const auto* state = world.resource<ComponentRenderables>()->instance_state(
            mesh_instance_renderable_name(id)))
        out.second = state->model;
    return out;
}

TEST(EngineWorldPrimitives, TheModelComponentShowsTheSolidItsModelNamesUntilItGoes) {
    auto world = EcsWorld::create();
    update_frame(*world, kFrame);
    auto run = [&](const std::string& code) {
        mcp::ToolResult result =
            call_tool_through_frames(*world, "execute", nlohmann::json{{"code", code}}.dump());
        EXPECT_FALSE(result.is_error) << result.content;
        return nlohmann::json::parse(result.content)["result"];
    };
    const nlohmann::json ids = run(R"lua(
        local out = {}
        for _, model in { "@builtin::meshes.cube", "sphere", "" } do
            local made = entity.instantiate(entity.template({ components = { Model = { model = model } } }), 1)
            table.insert(out, made[1])
        end
        return out
    )lua");
    ASSERT_EQ(ids.size(), 3u) << ids.dump();
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, kFrame);
    EXPECT_EQ(drawn_by(*world, ids[0]),
              std::make_pair(std::string("@builtin::meshes.cube"), builtin_primitive_key("cube")));
    EXPECT_EQ(drawn_by(*world, ids[1]),
              std::make_pair(std::string("sphere"), builtin_primitive_key("sphere")));
    EXPECT_EQ(drawn_by(*world, ids[2]), std::make_pair(std::string(), std::string()))
        << "a Model that names nothing shows nothing";

    run("entity('" + ids[0].get<std::string>() + "').component.remove('Model')");
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, kFrame);
    EXPECT_EQ(drawn_by(*world, ids[0]), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(drawn_by(*world, ids[1]).second, builtin_primitive_key("sphere"));
}

}  // namespace
}  // namespace vorn::engine
