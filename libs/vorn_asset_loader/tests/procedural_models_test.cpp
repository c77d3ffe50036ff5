// Model requests for generated models: which URLs they are, what each builds, and the request
// step that builds them at once instead of fetching.

#include "vorn_asset_loader/procedural_models.hpp"
#include "vorn_asset_loader/data_requests.hpp"

#include <gtest/gtest.h>

namespace vorn::asset_loader {
namespace {

TEST(ProceduralModelUrls, RecognisedNamesAndTheirKinds) {
    struct Case {
        const char* url;
        bool procedural;
        ProceduralKind kind;
    };
    const Case cases[] = {
        {"cube", true, ProceduralKind::Cube},
        {"procedural://sphere", true, ProceduralKind::Sphere},
        {"primitives://plane", true, ProceduralKind::Plane},
        {"sphere?detail=2", true, ProceduralKind::Cube},
        {"sphere/x", true, ProceduralKind::Cube},
        {"cylinder", true, ProceduralKind::Cylinder},
        {"capsule", true, ProceduralKind::Capsule},
        {"ground_quad?r=1&g=2&b=3", true, ProceduralKind::GroundQuad},
        {"ground_hex", true, ProceduralKind::GroundHex},
        {"foliage/Oak Large?seed=7", true, ProceduralKind::Foliage},
        {"foliage/", true, ProceduralKind::Cube},
        {"foliage/  ", true, ProceduralKind::Cube},
        {"tree/anything", true, ProceduralKind::Cube},
        {"spheres", false, ProceduralKind::Cube},
        {"models/cube.glb", false, ProceduralKind::Cube},
        {"http://x/cube", false, ProceduralKind::Cube},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_procedural_model_url(c.url), c.procedural) << c.url;
        if (c.procedural) {
            EXPECT_EQ(procedural_kind(strip_procedural_scheme(c.url)), c.kind) << c.url;
        }
    }
}

TEST(ProceduralModelUrls, GroundColoursFromTheQuery) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"ground_quad", 0xFF808080u},
        {"ground_quad?r=255&g=0&b=0", 0xFF0000FFu},
        {"ground_quad?r=255&g=0", 0xFF808080u},
        {"ground_hex?r=1&g=2&b=3&a=4", 0x04030201u},
        {"ground_hex?r=9&g=2&b=3&r=1", 0xFF030201u},
        {"ground_hex?r=1&g=2&b=300", 0xFF808080u},
        {"ground_hex?r=1&g=2&b=x", 0xFF808080u},
        {"ground_hex?r=1&g=2&b=3&a=bad", 0xFF030201u},
        {"ground_hex?r=&g=2&b=3", 0xFF808080u},
    };
    for (const auto& [url, color] : cases)
        EXPECT_EQ(ground_color_from_url(url), color) << url;
}

TEST(ProceduralModelUrls, PresetNamesCompareNormalised) {
    EXPECT_EQ(normalize_preset_name(" Ash Small "), "ash_small");
    EXPECT_EQ(normalize_preset_name("ash-small"), normalize_preset_name("ASH SMALL"));
}

class ProceduralRequests : public ::testing::Test {
  protected:
    void TearDown() override { set_procedural_model_builder(nullptr); }
    void run(const std::string& key, const std::string& url) {
        process_request_intents(
            table, {{key, url, 3, DataRequestKind::Model, DataRequestPurpose::Model}}, outcomes);
        // Centring is asked for, but a generated model is never centred.
        process_inflight_requests(table, nullptr, &cache, outcomes, &centered,
                                  [](const RequestTarget&) { return true; });
    }
    AssetCache cache;
    AssetCache centered;
    DataRequestTable table;
    DataRequestOutcomes outcomes;
};

TEST_F(ProceduralRequests, AGeneratedModelCompletesInTheFrameThatSeesIt) {
    std::vector<std::pair<ProceduralKind, std::uint32_t>> built;
    set_procedural_model_builder([&](ProceduralKind kind, std::uint32_t color) {
        built.emplace_back(kind, color);
        assimp::ImportedModel model;
        model.node_names = {"root"};
        model.node_locals = {assimp::identity_mat4()};
        model.node_parents = {std::nullopt};
        return std::optional(model);
    });
    run("tile", "procedural://ground_quad?r=255&g=0&b=0");
    ASSERT_EQ(outcomes.completed.size(), 1u);
    const DataRequestCompleted& done = outcomes.completed[0];
    EXPECT_EQ(done.url, "ground_quad?r=255&g=0&b=0") << "the scheme is not kept";
    ASSERT_TRUE(done.model);
    EXPECT_FALSE(done.centered);
    EXPECT_EQ(built, (std::vector<std::pair<ProceduralKind, std::uint32_t>>{
                         {ProceduralKind::GroundQuad, 0xFF0000FFu}}));
    EXPECT_EQ(cache.get_model("ground_quad?r=255&g=0&b=0"), done.model);
    EXPECT_FALSE(centered.get_model("ground_quad?r=255&g=0&b=0"));
    EXPECT_TRUE(table.in_flight.empty());

    run("sphere", "sphere");
    EXPECT_EQ(built.back().first, ProceduralKind::Sphere);
    EXPECT_EQ(built.back().second, 0u);
}

TEST_F(ProceduralRequests, WhatCannotBeBuiltFailsWithItsReason) {
    run("a", "cube");
    ASSERT_EQ(outcomes.failed.size(), 1u);
    EXPECT_EQ(outcomes.failed[0].error, "no procedural model builder for 'cube'");
    set_procedural_model_builder(
        [](ProceduralKind, std::uint32_t) { return std::optional<assimp::ImportedModel>(); });
    run("b", "sphere");
    ASSERT_EQ(outcomes.failed.size(), 2u);
    EXPECT_EQ(outcomes.failed[1].error, "no procedural model builder for 'sphere'");
    EXPECT_TRUE(outcomes.completed.empty());
}

// Trees are grown without the engine's builder; one preset and seed always give one tree.
TEST_F(ProceduralRequests, AFoliageRequestGrowsItsPresetFromTheSeed) {
    run("a", "procedural://foliage/oak-large?seed=7");
    run("b", "foliage/Oak Large?seed=7");
    run("c", "foliage/Oak Large?seed=8");
    run("d", "foliage/no such tree");
    ASSERT_TRUE(outcomes.failed.empty()) << outcomes.failed[0].error;
    ASSERT_EQ(outcomes.completed.size(), 4u);
    EXPECT_EQ(outcomes.completed[0].url, "foliage/oak-large?seed=7");
    const auto meshes_of = [&](std::size_t i) -> const std::vector<assimp::ImportedMesh>& {
        return outcomes.completed[i].model->meshes;
    };
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(outcomes.completed[i].model);
        EXPECT_FALSE(outcomes.completed[i].centered);
        ASSERT_EQ(meshes_of(i).size(), 2u) << "bark and leaves, request " << i;
        EXPECT_EQ(outcomes.completed[i].model->node_names, std::vector<std::string>{"root"});
    }
    // Oak bark 0xFFF3D1 and leaves 0xD5D5CD, as R, G, B, 255.
    EXPECT_EQ(meshes_of(0)[0].textures.at("albedo").pixels,
              (std::vector<std::uint8_t>{0xFF, 0xF3, 0xD1, 255}));
    EXPECT_EQ(meshes_of(0)[1].textures.at("albedo").pixels,
              (std::vector<std::uint8_t>{0xD5, 0xD5, 0xCD, 255}));
    EXPECT_EQ(meshes_of(0)[0].vertices, meshes_of(1)[0].vertices);
    EXPECT_EQ(meshes_of(0)[1].indices, meshes_of(1)[1].indices);
    EXPECT_NE(meshes_of(0)[0].vertices, meshes_of(2)[0].vertices);
    EXPECT_EQ(cache.get_model("foliage/oak-large?seed=7"), outcomes.completed[0].model);
}

}  // namespace
}  // namespace vorn::asset_loader
