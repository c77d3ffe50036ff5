// Meshes of imported sample models (assimp-testmodels) through the mesh blob: whatever the
// import carries survives encoding and decoding, positions within the quantisation the blob
// promises, and a second trip changes no byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <vorn_assimp/import.hpp>

#include "vorn_asset_loader/mesh_format.hpp"

namespace al = vorn::asset_loader;
namespace as = vorn::assimp;

namespace {

// The blob an imported mesh is stored as: every stream the import filled, the model's skins.
al::MeshBlob blob_of(const as::ImportedModel& model, const as::ImportedMesh& mesh) {
    al::MeshBlob blob;
    auto& normals = blob.normals.emplace();
    auto& uvs = blob.uvs.emplace();
    auto& tangents = blob.tangents.emplace();
    std::vector<std::array<float, 4>> colors;
    al::MeshSkinning skinning;
    bool weighted = false;
    for (const as::ImportedVertex& v : mesh.vertices) {
        blob.positions.push_back(v.position);
        normals.push_back(v.normal);
        uvs.push_back(v.uv);
        tangents.push_back(v.tangent);
        colors.push_back(v.color);
        skinning.joints.push_back(v.joints);
        skinning.weights.push_back(v.weights);
        weighted = weighted || std::any_of(v.weights.begin(), v.weights.end(),
                                           [](float w) { return w != 0.0f; });
    }
    if (al::mesh_colors_not_all_white(colors)) blob.colors = std::move(colors);
    if (weighted) blob.skinning = std::move(skinning);
    blob.indices = mesh.indices;
    for (const as::ImportedSkin& source : model.skins) {
        al::MeshSkin skin;
        skin.joints = source.joint_nodes;
        skin.inverse_bind_matrices = source.inverse_binds;
        skin.joint_names = source.joint_names;
        skin.joint_parents = source.joint_parents;
        skin.joint_rest_locals = source.rest_locals;
        skin.name = source.label;
        blob.skins.push_back(std::move(skin));
    }
    const al::PositionBounds bounds = al::mesh_position_bounds(blob.positions);
    blob.bounds_min = bounds.min;
    blob.bounds_max = bounds.max;
    return blob;
}

template <std::size_t N>
void expect_near_all(const std::vector<std::array<float, N>>& got,
                     const std::vector<std::array<float, N>>& want, float tolerance,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t c = 0; c < N; ++c)
            ASSERT_NEAR(got[i][c], want[i][c], tolerance) << what << " " << i << "." << c;
}

}  // namespace

TEST(ImportedMeshBlob, SampleModelsSurviveARoundTripWithinTheQuantisation) {
    const std::filesystem::path samples = VORN_ASSIMP_SAMPLES;
    struct Case {
        const char* file;
        bool skinned;
    };
    const Case cases[] = {
        {"glTF2/simple_skin/simple_skin.gltf", true},
        {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", false},
        // Hundreds of units across: its larger parts keep float positions.
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", false},
    };
    std::size_t quantised_meshes = 0, float_meshes = 0;
    for (const Case& c : cases) {
        const std::filesystem::path path = samples / c.file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
        std::ifstream in(path, std::ios::binary);
        const as::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        auto model = as::import_model_files(bytes, path.extension().string().substr(1));
        ASSERT_TRUE(model) << c.file << ": " << model.error().message();
        ASSERT_FALSE(model->meshes.empty()) << c.file;
        EXPECT_EQ(!model->skins.empty(), c.skinned) << c.file;

        for (std::size_t m = 0; m < model->meshes.size(); ++m) {
            const std::string what = std::string(c.file) + " mesh " + std::to_string(m);
            const al::MeshBlob mesh = blob_of(*model, model->meshes[m]);
            auto encoded = al::encode_mesh_blob(mesh);
            ASSERT_TRUE(encoded) << what << ": " << encoded.error().display();
            auto decoded = al::decode_mesh_blob(*encoded);
            ASSERT_TRUE(decoded) << what << ": " << decoded.error().display();
            const al::MeshBlob& back = *decoded;

            float extent = 0.0f;
            for (int a = 0; a < 3; ++a)
                extent = std::max(extent, mesh.bounds_max[a] - mesh.bounds_min[a]);
            const bool quantised = extent <= al::kMeshQuantizeMaxExtent;
            ++(quantised ? quantised_meshes : float_meshes);
            // Half a step of the widest axis when quantised (with f32 rounding), else exact.
            const float position_error = quantised ? extent / 65535.0f * 0.5f + 1e-6f : 0.0f;
            expect_near_all(back.positions, mesh.positions, position_error, what + " position");
            expect_near_all(*back.normals, *mesh.normals, 0.5f / 127.0f + 1e-6f, what + " normal");
            EXPECT_EQ(back.indices, mesh.indices) << what;
            EXPECT_EQ(back.skinning.has_value(), c.skinned) << what;
            if (c.skinned) {
                EXPECT_EQ(back.skinning->joints, mesh.skinning->joints) << what;
                expect_near_all(back.skinning->weights, mesh.skinning->weights,
                                0.5f / 255.0f + 1e-6f, what + " weight");
                ASSERT_EQ(back.skins.size(), mesh.skins.size()) << what;
                EXPECT_EQ(back.skins[0].joint_names, mesh.skins[0].joint_names) << what;
                EXPECT_EQ(back.skins[0].joint_parents, mesh.skins[0].joint_parents) << what;
                EXPECT_EQ(back.skins[0].inverse_bind_matrices, mesh.skins[0].inverse_bind_matrices)
                    << what;
            }
            auto again = al::encode_mesh_blob(back);
            ASSERT_TRUE(again) << what;
            EXPECT_EQ(*again, *encoded) << what << ": the second trip changed bytes";
        }
    }
    EXPECT_GT(quantised_meshes, 0u);
    EXPECT_GT(float_meshes, 0u);
}
