#include "vorn_engine/runtime_view_entries.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_scripting/component_registry.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

template <typename Producer>
auto drain_view(Producer producer) {
    std::vector<std::decay_t<decltype(*producer.next())>> out;
    while (auto entry = producer.next())
        out.push_back(std::move(*entry));
    return out;
}

TEST(RuntimeViewEntries, ComponentTypesComeInNameOrderWithTheirPathAndFlag) {
    scripting::ComponentRegistry registry;
    registry.types["Spin"] = {"return {}", false, std::string("/vorn/source/spin.luau")};
    registry.types["Camera"] = {"-- camera", true, std::nullopt};
    auto entries = drain_view(ComponentRegistryEntries(registry));
    std::vector<ComponentViewEntry> expected{
        {"Camera", "-- camera", std::nullopt, std::nullopt, true},
        {"Spin", "return {}", std::string("/vorn/source/spin.luau"), std::nullopt, false}};
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(drain_view(ComponentRegistryEntries(scripting::ComponentRegistry{})).empty());
}

TEST(RuntimeViewEntries, UnregisteredShaderAndMaterialNamesAreSkippedAndTheRestFollow) {
    ShaderRegistry shaders;
    ShaderRecord glow;
    glow.name = "glow";
    glow.source = "fn fs_main() {}";
    shaders.shaders["glow"] = glow;
    auto shader_entries =
        drain_view(ShaderRegistryEntries(shaders, {"missing", "glow", "also_missing"}));
    ASSERT_EQ(shader_entries.size(), 1u);
    EXPECT_EQ(shader_entries[0], (NamedViewText{"glow", "fn fs_main() {}"}));

    MaterialRegistry materials;
    MaterialDefinition plain;
    plain.name = "plain";
    plain.shader = "standard";
    ASSERT_TRUE(materials.register_material(plain));
    MaterialDefinition tinted;
    tinted.name = "tinted";
    tinted.shader = "glow";
    tinted.properties["tint"] = PropertyValue{};
    tinted.properties["say \"hi\""] = PropertyValue{};
    ASSERT_TRUE(materials.register_material(tinted));
    auto material_entries =
        drain_view(MaterialRegistryEntries(materials, {"nope", "tinted", "plain"}));
    std::vector<NamedViewText> expected{
        {"tinted",
         "name: \"tinted\"\nshader: \"glow\"\nproperties: [\"say \\\"hi\\\"\", \"tint\"]\n"},
        {"plain", "name: \"plain\"\nshader: \"standard\"\nproperties: []\n"}};
    EXPECT_EQ(material_entries, expected);
}

TEST(RuntimeViewEntries, MeshSummariesSumTheirPrimitives) {
    LoadedModelPrimitives models{{"empty", {}}, {"ship", {{24, 36}, {8, 12}}}};
    auto entries = drain_view(LoadedMeshSummaries(models));
    std::vector<NamedViewText> expected{
        {"empty", "mesh_id: empty\nprimitives: 0\nvertices: 0\nindices: 0\n"},
        {"ship", "mesh_id: ship\nprimitives: 2\nvertices: 32\nindices: 48\n"}};
    EXPECT_EQ(entries, expected);
}

TEST(RuntimeViewEntries, PeerLinesMarkTheLocalPeerAndWriteTheShortestLatency) {
    struct Case {
        std::uint64_t id;
        float latency;
        std::optional<std::uint64_t> local;
        const char* line;
    };
    const Case cases[] = {
        {3, 12.5f, 3, "peer_3: ana (local) (latency: 12.5ms)\n"},
        {3, 12.0f, 4, "peer_3: ana (latency: 12ms)\n"},
        {3, 0.1f, std::nullopt, "peer_3: ana (latency: 0.1ms)\n"},
        {0, 0.0f, std::nullopt, "peer_0: ana (latency: 0ms)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer_line(c.id, "ana", c.latency, c.local), c.line);
}

}  // namespace
}  // namespace vorn::engine
