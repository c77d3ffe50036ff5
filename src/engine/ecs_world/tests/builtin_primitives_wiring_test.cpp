// A freshly built world already holds the seven built-in solids among its loaded models.

#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorn::engine
