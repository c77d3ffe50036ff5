/*
 * Checks the way from an imported model to its store form and to its prepared form, mostly on
 * small models built in memory. The helpers build nodes, primitives and materials, robot() joins
 * them into one shared scene, and the tests compare the resulting materials, entities, sub-models
 * and textures with exact values. A change to robot() therefore shifts the expected numbers in
 * several tests at once. One test reads a sample from disk and skips itself when the file is
 * absent. The queue test works on state shared by the whole process, so it empties the queue
 * before counting.
 */
#include "vorn_engine/model_decompose.hpp"
#include "vorn_engine/model_from_import.hpp"
#include "vorn_engine/model_store.hpp"

#include <vorn_assimp/import.hpp>
#include <vorn_scripting/generated_ids.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;
using assimp::ImportedModel;

// The matrix is stored by columns, so the last column, elements 12 to 14, holds the offset.
assimp::Mat4 translation(float x, float y, float z) {
    assimp::Mat4 m = assimp::identity_mat4();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Gives one triangle of three equal vertices; its shape does not matter to these tests.
assimp::ImportedMesh primitive(std::uint64_t node, std::optional<std::uint64_t> material) {
    assimp::ImportedMesh mesh;
    mesh.node = node;
    mesh.material = material;
    assimp::ImportedVertex vertex;
    // The vertex's node is set 7 past the mesh's node so that a rewritten value can be told from a
    // copied one: a primitive on node 0 starts with 7, one on node 2 with 9.
    vertex.node = static_cast<std::uint32_t>(node) + 7;
    mesh.vertices = {vertex, vertex, vertex};
    mesh.indices = {0, 1, 2};
    return mesh;
}

assimp::ImportedMaterial material(std::string name) {
    assimp::ImportedMaterial m;
    m.name = std::move(name);
    return m;
}

// Gives the first component of that type, or null. The pointer leads into the entity's own list,
// so the entity must outlive it.
const ComponentSpec* component(const ModelEntity& entity, std::string_view type) {
    for (const ComponentSpec& spec : entity.components)
        if (spec.type == type) return &spec;
    return nullptr;
}

// A missing component gives JSON null, so a comparison with an expected object fails cleanly
// instead of reading through a null pointer. Text that does not parse throws and fails the test.
Json data_of(const ModelEntity& entity, std::string_view type) {
    const ComponentSpec* spec = component(entity, type);
    return spec == nullptr ? Json() : Json::parse(spec->data);
}

// Looks for the stored material index, not the place in the list, so it still works if some
// materials are left out. Throwing ends the test, as there is no definition to return a reference
// to.
const MaterialDefinition& material_at(const PreparedModel& prepared, std::size_t index) {
    for (const auto& [i, definition] : prepared.materials)
        if (i == index) return definition;
    throw std::out_of_range("no material");
}

// Checks the kind as well as the value: at() throws for a missing name and std::get throws when
// the property holds another type.
template <class T>
T property(const MaterialDefinition& definition, const std::string& name) {
    return std::get<T>(definition.properties.at(name).value);
}

// Three nodes (a root with two children), four materials, textures on the first primitive of
// material 0 only, two lights on node 2 and one clip.
ImportedModel robot() {
    ImportedModel model;
    model.node_locals = {translation(1, 2, 3), translation(0, 1, 0), assimp::identity_mat4()};
    model.node_parents = {std::nullopt, 0, 0};
    model.node_names = {"Root", "", "Arm"};
    // Node 0 carries materials 0 and 1 and node 2 carries materials 2 and 3, so both test which
    // primitive decides the entity's material. Node 1 has none and must stay without a mesh.
    model.meshes = {primitive(0, 0), primitive(0, 1), primitive(2, 2), primitive(2, 3)};
    model.meshes[0].textures["albedo"] = assimp::texture_from_rgba8(1, 1, {255, 0, 0, 255});
    model.meshes[0].textures["normal"] = assimp::texture_from_rgba8(1, 1, {0, 0, 255, 255});
    model.meshes[0].textures["detail_mask"] = assimp::texture_from_rgba8(1, 1, {1, 2, 3, 4});
    // This primitive uses material 1, so the texture belongs to Glass. With the three of Body that
    // makes four prepared textures.
    model.meshes[1].textures["emissive"] = assimp::texture_from_rgba8(1, 1, {9, 9, 9, 255});
    model.materials = {material("Body"), material("Glass"), material("Leaf"), material("")};
    // The two emissive values lie on either side of the cut-off: 0.0005 must be dropped and 0.002
    // must be kept.
    model.materials[0].emissive = {0.0005f, 0.0f, 0.0f};
    model.materials[1].emissive = {0.002f, 0.0f, 0.0f};
    model.materials[1].alpha_mode = "BLEND";
    model.materials[2].alpha_mode = "MASK";
    model.materials[2].alpha_cutoff = 0.25f;
    model.materials[2].double_sided = true;
    assimp::ImportedLight spot;
    spot.kind = "spot";
    spot.node = 2;
    // The infinite component shows how a colour that JSON cannot hold is written.
    spot.color = {1.0f, std::numeric_limits<float>::infinity(), 0.5f};
    spot.range = 4.0f;
    assimp::ImportedLight sun;
    sun.kind = "directional";
    sun.node = 2;
    sun.color = {1.0f, 1.0f, 1.0f};
    // The sun has no range, and it comes after the spot on the same node, so the order in the list
    // decides which one the entity shows.
    sun.intensity = 3.0f;
    model.lights = {spot, sun};
    model.animations = {{"Wave", {}, 1.0f}, {"Idle", {}, 2.0f}};
    return model;
}

// The store form keeps each mesh's blend shapes as they came, lists shorter than the vertices
// included; a mesh without any keeps none.
TEST(ModelFromImport, MorphTargetsStayWithTheirMesh) {
    ImportedModel imported;
    imported.node_locals = {assimp::identity_mat4()};
    imported.node_names = {"root"};
    imported.node_parents = {std::nullopt};
    imported.meshes = {primitive(0, 0), primitive(0, 0)};
    // The first target has three position deltas but one normal delta; the second has one position
    // delta and no normals. Each mesh has three vertices, so padding or cutting any list would
    // show.
    imported.meshes[1].morph_targets = {{{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {{0, 0, 1}}},
                                        {{{0.5f, 0, 0}}, {}}};
    const Model model = model_from_import(imported);
    ASSERT_EQ(model.meshes.size(), 2u);
    EXPECT_TRUE(model.meshes[0].morph_targets.empty());
    const std::vector<MorphTarget>& targets = model.meshes[1].morph_targets;
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].position_deltas,
              (std::vector<glm::vec3>{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}));
    EXPECT_EQ(targets[0].normal_deltas, (std::vector<glm::vec3>{{0, 0, 1}}));
    EXPECT_EQ(targets[1].position_deltas, (std::vector<glm::vec3>{{0.5f, 0, 0}}));
    EXPECT_TRUE(targets[1].normal_deltas.empty());
}

// The stem is taken from the last path segment, and suffixes are removed until none is left:
// "x.glb.glb" loses both and "odd.gltf.glb" loses two different ones. Upper-case "GLB" is no
// suffix here, and a path ending in a slash has an empty stem.
TEST(ModelStem, DropsTheModelSuffixesCaseSensitively) {
    const std::pair<const char*, const char*> cases[] = {
        {"models/Robot.GLB", "Robot.GLB"},
        {"a/b/hero.gltf", "hero"},
        {"x.glb.glb", "x"},
        {"car.fbx", "car"},
        {"plain", "plain"},
        {"dir/", ""},
        {"odd.gltf.glb", "odd"},
    };
    for (const auto& [path, stem] : cases)
        EXPECT_EQ(model_stem(path), stem) << path;
}

// Two flags are followed: setting a property marks the values, setting a texture marks the
// structure. The test clears a flag by hand before each step, since otherwise an earlier mark
// would hide a missing one.
TEST(MaterialOperations, ChangeMarksOnlyWhenTheValueDiffers) {
    MaterialDefinition definition = material_definition_new("asset_x/material/a");
    EXPECT_EQ(definition.name, "asset_x/material/a");
    EXPECT_EQ(definition.shader, "pbr");
    EXPECT_TRUE(definition.properties.empty());
    EXPECT_TRUE(definition.textures.empty());
    EXPECT_FALSE(definition.alpha_cutoff);

    material_set_property(definition, "roughness", {0.5f});
    EXPECT_TRUE(definition.values_dirty);
    definition.values_dirty = false;
    material_set_property(definition, "roughness", {0.5f});
    EXPECT_FALSE(definition.values_dirty) << "an equal value changes nothing";
    // The same bits under another kind are another value.
    material_set_property(definition, "flags", {std::uint32_t{1}});
    definition.values_dirty = false;
    material_set_property(definition, "flags", {std::int32_t{1}});
    EXPECT_TRUE(definition.values_dirty);
    // The new kind must also have replaced the old value, not just raised the flag.
    EXPECT_EQ(definition.properties.at("flags"), PropertyValue{std::int32_t{1}});

    definition.structure_dirty = false;
    material_set_texture(definition, "base_color_texture", {std::string("t/a")});
    EXPECT_TRUE(definition.structure_dirty);
    definition.structure_dirty = false;
    material_set_texture(definition, "base_color_texture", {std::string("t/a")});
    EXPECT_FALSE(definition.structure_dirty);
    // A texture slot can hold a plain colour in place of a texture reference, and the switch
    // counts as a change of structure.
    material_set_texture(definition, "base_color_texture",
                         {std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}});
    EXPECT_TRUE(definition.structure_dirty) << "a colour never equals a reference";
}

TEST(PrepareModel, MaterialsCarryTheirValuesTexturesAndModes) {
    const std::string origin = "models/robot.glb";
    const std::string a = scripting::asset_id_from_path(origin);
    const PreparedModel prepared =
        prepare_model(origin, std::make_shared<const ImportedModel>(robot()));
    ASSERT_EQ(prepared.materials.size(), 4u);
    EXPECT_EQ(prepared.material_paths.at(0), a + "/material/Body");
    // The fourth material has no name, so its path is built from its index.
    EXPECT_EQ(prepared.material_paths.at(3), a + "/material/Material_3");

    const MaterialDefinition& body = material_at(prepared, 0);
    EXPECT_EQ(body.name, a + "/material/Body");
    EXPECT_FALSE(body.properties.contains("emissive")) << "0.0005 is below the threshold";
    // The cutoff is also a property of an opaque material, here with the value 0.5. The separate
    // alpha_cutoff field is another matter: below it is set for the masked Leaf and empty for the
    // blended Glass.
    EXPECT_EQ(property<float>(body, "alpha_cutoff"), 0.5f);
    EXPECT_EQ(property<PropertyValue::Vec4>(body, "base_color"),
              (PropertyValue::Vec4{1.0f, 1.0f, 1.0f, 1.0f}));
    // Import keys are mapped to slot names, "albedo" to "base_color_texture" and "normal" to
    // "normal_texture". The texture path keeps the import key, joined to the material name: "Body"
    // and "albedo" give "Body_albedo".
    EXPECT_EQ(std::get<std::string>(body.textures.at("base_color_texture").value),
              a + "/texture/Body_albedo");
    EXPECT_EQ(std::get<std::string>(body.textures.at("normal_texture").value),
              a + "/texture/Body_normal");
    EXPECT_EQ(std::get<std::string>(body.textures.at("detail_mask").value),
              a + "/texture/Body_detail_mask")
        << "a key outside the table binds the slot of its own name";
    // The whole number is compared, 0x100001 for Body, so one extra or missing bit fails the test.
    // The same holds for Glass and Leaf below.
    EXPECT_EQ(property<std::uint32_t>(body, "flags"), 0x1u | 0x100000u);
    EXPECT_EQ(body.cull, 0);
    EXPECT_EQ(body.transparency, 0);

    const MaterialDefinition& glass = material_at(prepared, 1);
    EXPECT_EQ(property<PropertyValue::Vec4>(glass, "emissive"),
              (PropertyValue::Vec4{0.002f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(property<std::uint32_t>(glass, "flags"), 0x40000000u | 0x2u);
    EXPECT_EQ(glass.transparency, 2);
    EXPECT_EQ(glass.queue_class, 2u);
    EXPECT_FALSE(glass.alpha_cutoff);

    const MaterialDefinition& leaf = material_at(prepared, 2);
    EXPECT_EQ(property<std::uint32_t>(leaf, "flags"), 0x20000000u | 0x10u);
    EXPECT_EQ(leaf.alpha_cutoff, 0.25f);
    EXPECT_EQ(leaf.cull, 2) << "double-sided draws both faces";
    EXPECT_TRUE(leaf.textures.empty()) << "its primitive has no textures";

    // The count is checked before the map is filled, because two textures with one path would
    // merge there unseen. The map makes the comparison independent of their order. Colour
    // textures, albedo and emissive, are expected as sRGB; the normal and detail mask are not.
    ASSERT_EQ(prepared.textures.size(), 4u);
    std::map<std::string, bool> srgb;
    for (const PreparedTexture& texture : prepared.textures)
        srgb[texture.path] = texture.srgb;
    EXPECT_EQ(srgb, (std::map<std::string, bool>{{a + "/texture/Body_albedo", true},
                                                 {a + "/texture/Body_detail_mask", false},
                                                 {a + "/texture/Body_normal", false},
                                                 {a + "/texture/Glass_emissive", true}}));
}

// Entities follow the nodes one to one, so entity 2 is node 2. Component data is compared as whole
// JSON objects, which makes an unexpected key fail as surely as a wrong value.
TEST(PrepareModel, EveryNodeBecomesAnEntityWithItsComponents) {
    const std::string origin = "models/robot.glb";
    const std::string a = scripting::asset_id_from_path(origin);
    const PreparedModel prepared =
        prepare_model(origin, std::make_shared<const ImportedModel>(robot()));
    ASSERT_EQ(prepared.entities.size(), 3u);
    const ModelEntity& root = prepared.entities[0];
    EXPECT_EQ(root.name, "Root");
    EXPECT_EQ(root.id, a + "/node_0");
    EXPECT_FALSE(root.parent);
    EXPECT_EQ(root.translation, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(root.scale, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_FALSE(root.hidden);
    // The node's first primitive with a material decides it.
    EXPECT_EQ(data_of(root, "Model"),
              (Json{{"url", a + "/mesh/Root"}, {"material", a + "/material/Body"}}));
    // Node 0 plays the first clip, "Wave". "Idle" appears in no component but must still be listed
    // in animation_names.
    EXPECT_EQ(data_of(root, "Animation"),
              (Json{{"clip", "Wave"}, {"playing", true}, {"loop", true}}));

    const ModelEntity& unnamed = prepared.entities[1];
    EXPECT_EQ(unnamed.name, "node_1");
    // The parent is given by entity id, built from parent index 0.
    EXPECT_EQ(unnamed.parent, a + "/node_0");
    EXPECT_TRUE(unnamed.components.empty()) << "no primitive, no light, not node 0";

    const ModelEntity& arm = prepared.entities[2];
    EXPECT_EQ(data_of(arm, "Model")["material"], a + "/material/Leaf");
    // There is no "radius" key because this light has no range.
    EXPECT_EQ(data_of(arm, "Light"),
              (Json{{"type", "directional"}, {"color", {1.0, 1.0, 1.0}}, {"intensity", 3.0}}))
        << "the later light of a node wins";
    EXPECT_EQ(component(arm, "Animation"), nullptr);
    EXPECT_EQ(prepared.animation_names, (std::vector<std::string>{"Wave", "Idle"}));
    // The light that lost its place on the entity is still kept in the prepared list.
    EXPECT_EQ(prepared.lights.size(), 2u);
}

TEST(PrepareModel, LightsOutsideTheTableAreWrittenAsPointLights) {
    ImportedModel model = robot();
    // Removes the sun, so the spot is the one light left on node 2 and reaches the entity.
    model.lights.pop_back();
    const PreparedModel spot = prepare_model("a.glb", std::make_shared<const ImportedModel>(model));
    // "spot" is written as "point", the range of 4 becomes the radius, and the intensity of 1.0 is
    // the imported light's default, as robot() does not set it for the spot.
    EXPECT_EQ(data_of(spot.entities[2], "Light"), (Json{{"type", "point"},
                                                        {"color", {1.0, nullptr, 0.5}},
                                                        {"intensity", 1.0},
                                                        {"radius", 4.0}}))
        << "an infinite colour component is null";
    // Changing the local model does not touch the first result, which was prepared from its own
    // copy.
    model.lights[0].range.reset();
    const PreparedModel no_range =
        prepare_model("a.glb", std::make_shared<const ImportedModel>(model));
    EXPECT_FALSE(data_of(no_range.entities[2], "Light").contains("radius"));
}

TEST(PrepareModel, NodesWithPrimitivesGetTheirOwnMeshes) {
    const std::string a = scripting::asset_id_from_path("models/robot.glb");
    auto shared = std::make_shared<const ImportedModel>(robot());
    const PreparedModel prepared = prepare_model("models/robot.glb", shared);
    // Four primitives lie on two nodes, so there are two sub-models, and index 1 is Arm although
    // its node index is 2.
    ASSERT_EQ(prepared.sub_models.size(), 2u);
    // Compares pointers: the prepared model must share the import instead of copying it.
    EXPECT_EQ(prepared.import_result, shared);
    const SubModel& arm = prepared.sub_models[1];
    EXPECT_EQ(arm.mesh_path, a + "/mesh/Arm");
    ASSERT_EQ(arm.model.meshes.size(), 2u);
    // The primitive keeps its material index of 2 even though the copy's own material list is
    // empty, so the index refers to the full import.
    EXPECT_EQ(arm.model.meshes[0].material, 2u);
    // primitive() gave these vertices 9, that is node 2 plus 7; the split copy must renumber them
    // to its single node 0.
    for (const auto& mesh : arm.model.meshes)
        for (const auto& vertex : mesh.vertices)
            EXPECT_EQ(vertex.node, 0u);
    // Without skins the copy stands alone: one node at the origin named as the entity.
    EXPECT_EQ(arm.model.node_locals, std::vector<assimp::Mat4>{assimp::identity_mat4()});
    EXPECT_EQ(arm.model.node_names, std::vector<std::string>{"Arm"});
    EXPECT_EQ(arm.model.node_parents.size(), 1u);
    EXPECT_EQ(arm.model.meshes[0].node, 0u);
    EXPECT_TRUE(arm.model.materials.empty());
    EXPECT_TRUE(arm.model.lights.empty());
    EXPECT_TRUE(arm.model.animations.empty());

    ImportedModel skinned = robot();
    // One default skin is enough to switch to the skinned form; it needs no joints.
    skinned.skins.push_back({});
    const PreparedModel rigged =
        prepare_model("models/robot.glb", std::make_shared<const ImportedModel>(skinned));
    const SubModel& rigged_arm = rigged.sub_models[1];
    EXPECT_EQ(rigged_arm.model.node_locals.size(), 3u) << "a skinned copy keeps every node";
    // As all three nodes remain, the mesh still points at node 2 and is not renumbered to 0.
    EXPECT_EQ(rigged_arm.model.meshes[0].node, 2u);
    EXPECT_EQ(rigged_arm.model.skins.size(), 1u);
    // The skinned component takes the place of the plain one; an entity must not carry both.
    EXPECT_NE(component(rigged.entities[0], "SkinnedModel"), nullptr);
    EXPECT_EQ(component(rigged.entities[0], "Model"), nullptr);
}

TEST(PrepareModel, ASingleNodeFileIsOneMeshNamedAfterItsStem) {
    ImportedModel model;
    model.node_locals = {assimp::identity_mat4()};
    model.node_parents = {std::nullopt};
    model.node_names = {"Mesh"};
    // Neither primitive has a material, so the entity's data below must have no "material" key.
    model.meshes = {primitive(0, std::nullopt), primitive(0, std::nullopt)};
    const std::string a = scripting::asset_id_from_path("a/b/Hero.gltf");
    const PreparedModel prepared =
        prepare_model("a/b/Hero.gltf", std::make_shared<const ImportedModel>(model));
    // The stem keeps its capital letter while the mesh path uses "hero" in lower case. The mesh
    // takes its name from the file, not from the node called "Mesh".
    EXPECT_EQ(prepared.stem, "Hero");
    ASSERT_EQ(prepared.sub_models.size(), 1u);
    EXPECT_EQ(prepared.sub_models[0].mesh_path, a + "/mesh/hero");
    EXPECT_EQ(prepared.sub_models[0].model.meshes.size(), 2u);
    // The value is 0 plus 7 as primitive() set it, not the 0 a split copy would have.
    EXPECT_EQ(prepared.sub_models[0].model.meshes[0].vertices[0].node, 7u)
        << "the whole import is copied as it is";
    EXPECT_EQ(data_of(prepared.entities[0], "Model"), (Json{{"url", a + "/mesh/hero"}}));

    // An import with nothing in it must go through without failing and give empty lists.
    const PreparedModel empty = prepare_model("e.glb", std::make_shared<const ImportedModel>());
    EXPECT_TRUE(empty.sub_models.empty());
    EXPECT_TRUE(empty.entities.empty());
    EXPECT_TRUE(empty.materials.empty());
}

TEST(PrepareModel, ASampleWithTexturesPreparesItsTextureAssets) {
    const std::filesystem::path path =
        std::filesystem::path(VORN_ASSIMP_SAMPLES) / "glTF2/BoxTextured-glTF/BoxTextured.gltf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    // The glTF file refers to its buffer and image by name, so its neighbours are handed to the
    // importer along with it.
    std::vector<assimp::NamedFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
        // endings.
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(),
                         assimp::Bytes{std::istreambuf_iterator<char>(in), {}}});
    }
    auto imported = assimp::import_model_file_set(files, "BoxTextured.gltf");
    ASSERT_TRUE(imported) << imported.error().message();
    const PreparedModel prepared = prepare_model(
        "models/BoxTextured.gltf", std::make_shared<const ImportedModel>(std::move(*imported)));
    ASSERT_FALSE(prepared.materials.empty());
    ASSERT_FALSE(prepared.textures.empty());
    EXPECT_TRUE(prepared.textures[0].srgb);
    EXPECT_GT(prepared.textures[0].texture.width, 0u);
    // Tests one bit with a mask, unlike the exact comparisons above, so other bits may vary with
    // the sample.
    const auto flags =
        std::get<std::uint32_t>(prepared.materials[0].second.properties.at("flags").value);
    EXPECT_EQ(flags & 0x1u, 0x1u);
    EXPECT_FALSE(prepared.sub_models.empty());
    // Asks for at least one entity with a mesh and leaves the sample's node layout open.
    std::size_t with_model = 0;
    for (const ModelEntity& entity : prepared.entities)
        if (component(entity, "Model") != nullptr) ++with_model;
    EXPECT_GE(with_model, 1u);
}

// The queue is shared, so models left by earlier tests are taken out first; the counts below would
// otherwise be off.
TEST(PreparedModelQueue, HandsModelsOnOldestFirstWithinTheLimit) {
    (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
    for (const char* origin : {"a.glb", "b.glb", "c.glb"})
        push_prepared_model(prepare_model(origin, std::make_shared<const ImportedModel>()));
    EXPECT_EQ(prepared_models_waiting(), 3u);
    // Two of three are taken, oldest first. The next call asks for two again and gets the one
    // left: the limit is a maximum, not a demand.
    std::vector<PreparedModel> first = take_prepared_models(2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].origin, "a.glb");
    EXPECT_EQ(first[1].origin, "b.glb");
    EXPECT_EQ(take_prepared_models(2).size(), 1u);
    EXPECT_EQ(prepared_models_waiting(), 0u);

    prepare_model_in_background("bg.glb", std::make_shared<const ImportedModel>(robot()));
    std::vector<PreparedModel> background;
    // The work ends on another thread at an unknown time, so the queue is polled. The loop stops
    // at the first result or after 2000 waits of at least 1 ms, about two seconds or more, so a
    // lost model fails the test instead of hanging it.
    for (int i = 0; i < 2000 && background.empty(); ++i) {
        background = take_prepared_models(1);
        if (background.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(background.size(), 1u);
    // Three entities, one for each node of robot(), show that the background path prepares the
    // model fully and does not queue an empty shell.
    EXPECT_EQ(background[0].entities.size(), 3u);
}

}  // namespace
}  // namespace vorn::engine
