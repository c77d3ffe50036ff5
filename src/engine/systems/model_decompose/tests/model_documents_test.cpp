#include "vorn_engine/model_documents.hpp"

#include <vorn_log/ring.hpp>
#include <vorn_scripting/generated_ids.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

std::map<std::string, std::string> documents_by_path(const PreparedModel& prepared) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : model_documents(prepared))
        out[path] = std::string(bytes.begin(), bytes.end());
    return out;
}

// Two nodes, one unnamed material with a texture, an unnamed skin, an unnamed light, a clip.
assimp::ImportedModel figure() {
    assimp::ImportedModel model;
    assimp::Mat4 scaled = assimp::identity_mat4();
    scaled[0] = -2.0f;  // a mirrored x axis
    model.node_locals = {assimp::identity_mat4(), scaled};
    model.node_parents = {std::nullopt, 0};
    model.node_names = {"Hips", ""};
    assimp::ImportedMesh mesh;
    mesh.node = 1;
    mesh.material = 0;
    mesh.vertices.resize(3);
    mesh.textures["albedo"] = assimp::texture_from_rgba8(2, 1, std::vector<std::uint8_t>(8, 7));
    model.meshes = {mesh};
    model.materials.resize(1);
    model.skins.push_back({{0, 1}, {}, {"Hips", "Leg"}, {-1, 0}, {}, std::nullopt});
    assimp::ImportedLight light;
    light.kind = "point";
    light.node = 1;
    light.color = {1.0f, 0.5f, 0.0f};
    model.lights = {light};
    assimp::ImportedAnimation clip;
    clip.name = "Walk";
    clip.duration = 1.5f;
    clip.channels.resize(2);
    model.animations = {clip};
    return model;
}

TEST(ModelDocuments, AFolderOfReferencesAndRecords) {
    const std::string origin = "@builtin/models/figure.glb";
    const std::string a = scripting::asset_id_from_path(origin);
    const auto docs = documents_by_path(
        prepare_model(origin, std::make_shared<const assimp::ImportedModel>(figure())));
    std::vector<std::string> paths;
    for (const auto& [path, text] : docs)
        paths.push_back(path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"animation/Walk", "animation_properties/Walk",
                                        "entity_template", "light/light_1", "material/Material_0",
                                        "material_properties/Material_0", "mesh/node_1", "metadata",
                                        "nodes", "skin/skin_0", "texture/Material_0_albedo"}))
        << "two nodes, so the node with primitives has a mesh named after it";
    std::vector<std::string> order;
    for (const auto& [path, bytes] : model_documents(
             prepare_model(origin, std::make_shared<const assimp::ImportedModel>(figure()))))
        order.push_back(path);
    EXPECT_EQ(order, (std::vector<std::string>{"metadata", "mesh/node_1", "material/Material_0",
                                               "material_properties/Material_0",
                                               "texture/Material_0_albedo", "animation/Walk",
                                               "animation_properties/Walk", "light/light_1",
                                               "skin/skin_0", "nodes", "entity_template"}))
        << "the summary first, the entity template last";
    EXPECT_EQ(docs.at("material/Material_0"), a + "/material/Material_0");
    EXPECT_EQ(docs.at("animation_properties/Walk"),
              R"({"channel_count":2,"duration":1.5,"name":"Walk"})");
    EXPECT_EQ(docs.at("texture/Material_0_albedo"),
              R"({"height":1,"name":"Material_0_albedo","size_bytes":8,"srgb":true,"width":2})");
    EXPECT_EQ(docs.at("light/light_1"),
              R"({"color":[1.0,0.5,0.0],"intensity":1.0,"name":"light_1","node_index":1,)"
              R"("range":null,"type":"point"})");
    EXPECT_EQ(docs.at("skin/skin_0"),
              R"({"joint_count":2,"joint_names":["Hips","Leg"],"name":"skin_0"})");
    const Json material = Json::parse(docs.at("material_properties/Material_0"));
    EXPECT_EQ(material["name"], "Material_0");
    EXPECT_EQ(material["texture_slots"], Json::array({"base_color_texture"}));
    EXPECT_EQ(material["alpha_mode"], "OPAQUE");

    const Json metadata = Json::parse(docs.at("metadata"));
    EXPECT_EQ(metadata["id"], a);
    EXPECT_EQ(metadata["name"], "figure");
    EXPECT_EQ(metadata["origin"], origin);
    EXPECT_EQ(metadata["node_count"], 2);
    EXPECT_EQ(metadata["skin_count"], 1);
    EXPECT_EQ(metadata["texture_count"], 1);
    EXPECT_EQ(metadata["has_gaussian_splats"], false);

    const Json nodes = Json::parse(docs.at("nodes"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes[0]["parent_index"].is_null());
    EXPECT_EQ(nodes[1]["parent_index"], 0);
    EXPECT_EQ(nodes[1]["name"], "node_1");
    EXPECT_EQ(nodes[1]["scale"], Json::array({-2.0, 1.0, 1.0})) << "the mirror keeps its sign";

    const Json entities = Json::parse(docs.at("entity_template"));
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[1]["original_id"], a + "/node_1");
    EXPECT_EQ(entities[1]["parent_id"], a + "/node_0");
    const Json& leg = entities[1]["components"];
    ASSERT_EQ(leg.size(), 2u);
    EXPECT_EQ(leg[0]["type"], "SkinnedModel");
    EXPECT_EQ(leg[0]["data"]["url"], a + "/mesh/node_1");
    EXPECT_EQ(leg[1]["type"], "Light");
    EXPECT_EQ(entities[0]["components"].back()["type"], "Animation");
}

TEST(ModelDocuments, NamesThatAreNotUtf8StillGiveDocuments) {
    assimp::ImportedModel model = figure();
    model.node_names[0] = "Hi\xffps";
    model.materials[0].name =
        "Pa\xc3"
        "int";
    model.animations[0].name =
        "W\xe2\x82"
        "alk";
    const PreparedModel prepared =
        prepare_model("m.glb", std::make_shared<const assimp::ImportedModel>(model));
    const auto docs = documents_by_path(prepared);
    const Json entities = Json::parse(docs.at("entity_template"));
    EXPECT_EQ(entities[0]["name"],
              "Hi\xef\xbf\xbd"
              "ps")
        << "the bad byte is replaced";
    EXPECT_TRUE(Json::parse(docs.at("metadata")).is_object());
    EXPECT_EQ(Json::parse(prepared.entities[0].components.back().data)["clip"],
              "W\xef\xbf\xbd"
              "alk");
}

class ModelDecomposer : public ::testing::Test {
  protected:
    void SetUp() override { (void)take_prepared_models(std::numeric_limits<std::size_t>::max()); }
    void TearDown() override {
        (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
    }
    std::string read(const std::string& rest) {
        auto bytes = resolver.read("/vorn/source/libs/" + rest);
        if (!bytes) return "error: " + bytes.error().message;
        return std::string(bytes->begin(), bytes->end());
    }
    vfs::VirtualResolver resolver;
};

TEST_F(ModelDecomposer, ALibraryModelFileServesItsDocumentsAndQueuesItsPreparation) {
    const std::filesystem::path sample = std::filesystem::path(VORN_ASSIMP_SAMPLES) /
                                         "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "assimp-testmodels is not installed";
    std::ifstream in(sample, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const std::string root = "@builtin/models/box.glb";
    int reads = 0;
    bool at_hand = false;
    resolver.add_model_root(root);
    resolver.set_model_decomposer(make_model_decomposer(
        [&](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
            ++reads;
            EXPECT_EQ(path, root);
            if (!at_hand) return std::nullopt;
            return file;
        }));
    EXPECT_EQ(
        read(root + "/metadata"),
        "error: model '" + root + "' not available for decomposition — binary bytes not cached")
        << "bytes not at hand yet: a later read tries again";
    EXPECT_EQ(prepared_models_waiting(), 0u);
    at_hand = true;
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    const Json metadata = Json::parse(read(root + "/metadata"));
    log::set_log_listener(nullptr);
    const std::string prefix = "[VFS] Lazy-decomposed model '" + root + "' \u2192 ";
    const auto line = std::find_if(logs.begin(), logs.end(),
                                   [&](const std::string& l) { return l.starts_with(prefix); });
    ASSERT_NE(line, logs.end());
    EXPECT_TRUE(line->ends_with(" entries")) << *line;
    EXPECT_EQ(metadata["origin"], root);
    EXPECT_EQ(metadata["primitive_count"], 1);
    std::vector<PreparedModel> queued = take_prepared_models(10);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].origin, root);
    ASSERT_EQ(queued[0].sub_models.size(), 1u);
    // The sample has two nodes: its one mesh is named after the node that holds it.
    const std::string& mesh_path = queued[0].sub_models[0].mesh_path;
    const std::string a = scripting::asset_id_from_path(root);
    ASSERT_EQ(mesh_path.rfind(a + "/mesh/", 0), 0u) << mesh_path;
    EXPECT_EQ(read(root + "/mesh/" + mesh_path.substr(a.size() + 6)), mesh_path);
    EXPECT_EQ(read(root + "/material/nothing"),
              "error: library entry '" + root + "/material/nothing' not found");
    EXPECT_EQ(reads, 2) << "decomposed once";
}

TEST_F(ModelDecomposer, OnlyModelFilesOfTheLibraryBecomeRoots) {
    EXPECT_EQ(
        add_library_model_roots(resolver, {"models/tree.glb", "models/Car.FBX", "models/rock.obj",
                                           "textures/bark.png", "a.glb/readme.md", "glb"}),
        3u);
    resolver.set_model_decomposer(make_model_decomposer(nullptr));
    EXPECT_EQ(read("@builtin/models/Car.FBX/metadata"),
              "error: model '@builtin/models/Car.FBX' not available for decomposition — binary "
              "bytes not cached")
        << "a root: its reads wait for the file's bytes";
    EXPECT_EQ(read("@builtin/textures/bark.png/metadata"),
              "error: library entry '@builtin/textures/bark.png/metadata' not found");
}

TEST_F(ModelDecomposer, AFileThatDoesNotImportIsRefused) {
    auto decompose = make_model_decomposer([](const std::string&) {
        return std::optional(std::vector<std::uint8_t>{'n', 'o'});
    });
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    auto result = decompose("@builtin/models/broken.glb");
    log::set_log_listener(nullptr);
    ASSERT_FALSE(result);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(
        logs[0].starts_with("[VFS] Failed to import model for lazy decomposition of "
                            "'@builtin/models/broken.glb': "))
        << logs[0];
    EXPECT_NE(result.error().message.find("did not import"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(prepared_models_waiting(), 0u);
    EXPECT_FALSE(make_model_decomposer(nullptr)("@builtin/x.glb"));
}

}  // namespace
}  // namespace vorn::engine
