// Material names, built-in protection and parent chains.

#include "vorn_engine/material_registry.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

MaterialDefinition material(std::string name, std::string shader = "standard") {
    MaterialDefinition d;
    d.name = std::move(name);
    d.shader = std::move(shader);
    return d;
}

TEST(MaterialRegistry, NamesResolveExactlyThroughAliasesAndByShortName) {
    MaterialRegistry registry;
    ASSERT_TRUE(registry.register_material(material("@builtin::materials.gold")));
    EXPECT_EQ(registry.resolve_name("gold"), "@builtin::materials.gold");
    ASSERT_TRUE(registry.register_material(material("props/metal/gold")));
    EXPECT_EQ(registry.resolve_name("gold"), "props/metal/gold");
    EXPECT_EQ(registry.resolve_name("metal/gold"), std::nullopt);
    ASSERT_TRUE(registry.register_material(material("gold")));
    EXPECT_EQ(registry.resolve_name("gold"), "gold");

    registry.register_alias("shiny", "later");
    EXPECT_EQ(registry.resolve_name("shiny"), std::nullopt);
    ASSERT_TRUE(registry.register_material(material("later")));
    EXPECT_EQ(registry.resolve_name("shiny"), "later");

    const std::uint64_t before = registry.generation();
    EXPECT_TRUE(registry.lookup("later"));
    EXPECT_FALSE(registry.lookup("nothing"));
    EXPECT_EQ(registry.generation(), before + 1);
}

TEST(MaterialRegistry, BuiltinsStayAndOthersAreReplaced) {
    MaterialRegistry registry;
    MaterialDefinition builtin = material("@builtin::materials.default");
    builtin.builtin = true;
    ASSERT_TRUE(registry.register_material(builtin));
    auto refused = registry.register_material(material("@builtin::materials.default", "other"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot overwrite built-in material '@builtin::materials.default'");
    EXPECT_EQ(registry.get("default")->shader, "standard");
    auto kept = registry.delete_material("@builtin::materials.default");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "Cannot delete built-in material '@builtin::materials.default'");

    ASSERT_TRUE(registry.register_material(material("mine")));
    const std::uint64_t before = registry.generation();
    ASSERT_TRUE(registry.register_material(material("mine", "other")));
    EXPECT_EQ(registry.generation(), before + 1);
    EXPECT_EQ(registry.get("mine")->shader, "other");
    ASSERT_TRUE(registry.delete_material("absent"));
    EXPECT_EQ(registry.generation(), before + 2);
}

TEST(MaterialRegistry, ParentChains) {
    MaterialRegistry registry;
    MaterialDefinition root = material("root", "root_shader");
    root.properties["roughness"] = {0.5f};
    root.properties["metallic"] = {1.0f};
    root.cull = 2;
    root.accumulated_texts = {"a"};
    MaterialDefinition child = material("child", "child_shader");
    child.parent = "root";
    child.properties["roughness"] = {0.25f};
    child.cull = 1;
    child.accumulated_texts = {"b"};
    ASSERT_TRUE(registry.register_material(root));
    ASSERT_TRUE(registry.register_material(child));
    auto resolved = resolve_with_parents(registry, "child");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->shader, "root_shader");
    EXPECT_EQ(resolved->properties.at("roughness"), PropertyValue{0.25f});
    EXPECT_EQ(resolved->properties.at("metallic"), PropertyValue{1.0f});
    EXPECT_EQ(resolved->cull, 1);
    EXPECT_EQ(resolved->accumulated_texts, (std::vector<std::string>{"a", "b"}));

    MaterialDefinition a = material("A");
    a.parent = "B";
    MaterialDefinition b = material("B");
    b.parent = "A";
    ASSERT_TRUE(registry.register_material(a));
    ASSERT_TRUE(registry.register_material(b));
    EXPECT_EQ(resolve_with_parents(registry, "A").error(),
              "Cycle detected in material parent chain at 'A'");
    MaterialDefinition orphan = material("orphan");
    orphan.parent = "gone";
    ASSERT_TRUE(registry.register_material(orphan));
    EXPECT_EQ(resolve_with_parents(registry, "orphan").error(), "Material 'gone' not found");
}

// A slot set to what it already holds leaves the definition as built; any other texture, or
// a colour in place of a texture, asks for its bind group anew.
TEST(MaterialRegistry, SettingATextureSlotMarksTheDefinitionOnlyWhenItChanges) {
    MaterialDefinition d = material("m");
    d.structure_dirty = false;
    struct Step {
        const char* slot;
        const char* texture;
        bool dirty;
    };
    for (Step step : {Step{"albedo", "rock.png", true}, Step{"albedo", "rock.png", false},
                      Step{"albedo", "moss.png", true}, Step{"normal", "rock.png", true},
                      Step{"albedo", "color:1,0,0", true}, Step{"albedo", "color:1,0,0", false}}) {
        set_material_texture(d, step.slot, step.texture);
        EXPECT_EQ(d.structure_dirty, step.dirty) << step.slot << " = " << step.texture;
        EXPECT_EQ(d.textures.at(step.slot), parse_texture_source(step.texture));
        d.structure_dirty = false;
    }
    EXPECT_EQ(d.textures.size(), 2u);
}

}  // namespace
}  // namespace vorn::engine
