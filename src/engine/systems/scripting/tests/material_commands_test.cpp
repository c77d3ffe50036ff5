#include "mutation_fixture.hpp"

#include <vorn_components/rendering.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>

namespace vorn::engine::testing {
namespace {

namespace rendering = components::rendering;

class MaterialCommandTest : public MutationTest, public ::testing::WithParamInterface<Applier> {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        world.insert_resource(MaterialRegistryResource::seeded({}));
        apply_script_mutation(world, spawn("lamp"));
    }
    void apply(sc::ScriptMutationCommand command) {
        if (GetParam() == Applier::Immediate) {
            EXPECT_TRUE(apply_script_mutation(world, std::move(command)));
        } else {
            queue(std::move(command));
            frame();
        }
    }
    MaterialRegistryResource& registry() { return *world.resource_mut<MaterialRegistryResource>(); }
    const rendering::MaterialOverride* override_of(const std::string& id) {
        return world.get<rendering::MaterialOverride>(*entity(id));
    }
    std::string material_of(const std::string& id) {
        return world.get<rendering::MaterialRef>(*entity(id))->id;
    }
    static sc::EntityMaterialSet set(std::string id) {
        sc::EntityMaterialSet c;
        c.entity = std::move(id);
        return c;
    }
};

TEST_P(MaterialCommandTest, EntityMaterialIsMadeOnceAndTakesOnlyTheValuesGiven) {
    auto first = set("lamp");
    first.color = sc::MutationVec3{0.2f, 0.4f, 0.6f};
    first.roughness = 1.7f;
    auto second = set("lamp");
    second.metallic = -0.2f;
    second.emissive = 5.0f;
    if (GetParam() == Applier::Router) {
        // Two writes in one run build on each other.
        queue(first);
        queue(second);
        frame();
    } else {
        apply(first);
        apply(second);
    }
    const auto* values = override_of("lamp");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->color,
              (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1.0f}));  // alpha 1 when not given
    EXPECT_EQ(values->roughness, 1.0f);
    EXPECT_EQ(values->metallic, 0.0f);
    EXPECT_EQ(values->emissive, 5.0f);
    EXPECT_EQ(material_of("lamp"), "__entity_lamp");
    const ScriptMaterial* material = registry().get("__entity_lamp");
    ASSERT_TRUE(material);
    EXPECT_EQ(registry().definitions.size(), 1u);
    EXPECT_EQ(material->properties.at("base_color"),
              MaterialPropertyValue::vec4(0.2f, 0.4f, 0.6f, 1.0f));
    EXPECT_EQ(material->properties.at("roughness"), MaterialPropertyValue::number(1.0f));
    EXPECT_EQ(material->properties.at("metallic"), MaterialPropertyValue::number(0.0f));
    EXPECT_EQ(material->properties.at("emissive"), MaterialPropertyValue::number(5.0f));
    if (GetParam() == Applier::Router) {
        EXPECT_EQ(
            count_logs(
                "[material] SetMaterial 'lamp' → '__entity_lamp', MaterialRef inserted on entity"),
            2u);
    }
}

TEST_P(MaterialCommandTest, ApplyGivesTheResolvedValuesOfTheMaterialAndItsParents) {
    ScriptMaterial metal;
    metal.name = "metal";
    metal.properties["metallic"] = MaterialPropertyValue::number(1.0f);
    metal.properties["roughness"] = MaterialPropertyValue::number(0.8f);
    metal.properties["emissive_intensity"] = MaterialPropertyValue::number(-2.0f);
    ScriptMaterial brass;
    brass.name = "brass";
    brass.parent = "metal";
    brass.properties["roughness"] = MaterialPropertyValue::number(0.3f);
    brass.properties["base_color"] = MaterialPropertyValue::vec4(0.9f, 0.7f, 0.2f, 1.0f);
    ASSERT_FALSE(registry().register_material(metal));
    ASSERT_FALSE(registry().register_material(brass));
    apply(sc::MaterialApply{"brass", "lamp"});
    const auto* values = override_of("lamp");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->color, (std::array<float, 4>{0.9f, 0.7f, 0.2f, 1.0f}));
    EXPECT_EQ(values->roughness, 0.3f);  // the child's own value wins over the parent's
    EXPECT_EQ(values->metallic, 1.0f);
    EXPECT_EQ(values->emissive, 0.0f);
    EXPECT_EQ(material_of("lamp"), "brass");
    EXPECT_EQ(count_logs("[material] Applied 'brass' to entity 'lamp'"), 1u);

    // A slot holding a solid colour replaces the colour.
    registry().get("brass")->textures["albedo"] = "color:1,0,0";
    apply(sc::MaterialApply{"brass", "lamp"});
    EXPECT_EQ(override_of("lamp")->color, (std::array<float, 4>{1, 0, 0, 1}));
}

TEST_P(MaterialCommandTest, ApplyReportsWhatItCannotResolve) {
    ScriptMaterial a;
    a.name = "a";
    a.parent = "b";
    ScriptMaterial b;
    b.name = "b";
    b.parent = "a";
    ASSERT_FALSE(registry().register_material(a));
    ASSERT_FALSE(registry().register_material(b));
    ScriptMaterial plain;
    plain.name = "plain";
    ASSERT_FALSE(registry().register_material(plain));

    apply(sc::MaterialApply{"missing", "lamp"});
    apply(sc::MaterialApply{"a", "lamp"});
    apply(sc::MaterialApply{"plain", "ghost"});
    EXPECT_EQ(count_logs("[material] Failed to resolve 'missing': Material 'missing' not found"),
              1u);
    EXPECT_EQ(
        count_logs(
            "[material] Failed to resolve 'a': Cycle detected in material parent chain at 'a'"),
        1u);
    EXPECT_EQ(count_logs("[material] Entity 'ghost' not found for apply"), 1u);
    EXPECT_FALSE(world.has<rendering::MaterialRef>(*entity("lamp")));
}

// The copy looks like its source: the material it names and the values it overrides.
TEST_P(MaterialCommandTest, DuplicateKeepsTheMaterialAndTheOverrideOfTheSource) {
    ScriptMaterial brass;
    brass.name = "brass";
    brass.properties["base_color"] = MaterialPropertyValue::vec4(0.9f, 0.7f, 0.2f, 1.0f);
    ASSERT_FALSE(registry().register_material(brass));
    rendering::MaterialOverride values;
    values.color = {0.1f, 0.2f, 0.3f, 1.0f};
    values.roughness = 0.25f;
    (void)world.insert(*entity("lamp"), values);
    (void)world.insert(*entity("lamp"), rendering::MaterialRef{"brass"});
    apply(sc::EntityDuplicate{"lamp", "lamp2", std::nullopt, {}});
    ASSERT_TRUE(entity("lamp2"));
    const auto* copied = override_of("lamp2");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->color, values.color);
    EXPECT_EQ(copied->roughness, 0.25f);
}

TEST_F(MutationTest, MaterialCommandsWithoutARegistryAreDroppedQuietly) {
    apply_script_mutation(world, spawn("lamp"));
    EXPECT_TRUE(apply_script_mutation(world, sc::MaterialApply{"brass", "lamp"}));
    EXPECT_EQ(count_logs("[material]"), 0u);
    sc::EntityMaterialSet c;
    c.entity = "lamp";
    c.roughness = 0.1f;
    EXPECT_TRUE(apply_script_mutation(world, c));
    EXPECT_EQ(world.get<components::rendering::MaterialOverride>(*entity("lamp"))->roughness, 0.1f);
}

TEST(MaterialRegistry, BuiltinsCannotBeReplacedAndColoursParseStrictly) {
    auto registry = MaterialRegistryResource::seeded({});
    ScriptMaterial fake;
    fake.name = "default";
    EXPECT_EQ(registry.register_material(fake), "Cannot overwrite built-in material 'default'");
    struct Case {
        const char* reference;
        std::optional<std::array<float, 4>> color;
    };
    for (const Case& c : {Case{"color:1,0.5,0", std::array<float, 4>{1, 0.5f, 0, 1}},
                          Case{"color:0, 0, 1, 0.25", std::array<float, 4>{0, 0, 1, 0.25f}},
                          Case{"textures/brick.png", std::nullopt}, Case{"color:1,0", std::nullopt},
                          Case{"color:1,0,0,1,1", std::nullopt}, Case{"color:red", std::nullopt}}) {
        EXPECT_EQ(solid_color_of_texture_reference(c.reference), c.color) << c.reference;
    }
}

INSTANTIATE_TEST_SUITE_P(BothAppliers, MaterialCommandTest,
                         ::testing::Values(Applier::Immediate, Applier::Router),
                         [](const auto& info) {
                             return info.param == Applier::Immediate ? "Immediate" : "Router";
                         });

}  // namespace
}  // namespace vorn::engine::testing
