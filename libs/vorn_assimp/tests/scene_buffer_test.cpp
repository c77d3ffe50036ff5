// The scene buffer between the shim and the importer, and the conversion into the model.

#include "vorn_assimp/scene_buffer.hpp"
#include "vorn_assimp/convert.hpp"
#include "vorn_assimp/import.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorn::assimp {
namespace {

// Row-major order puts row r, column c at index 4 * r + c, so a translation goes into elements 3,
// 7 and 11. The identity itself reads the same in either order, so a test needs a moved node to
// notice a missing transpose.
std::array<float, 16> row_identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The smallest scene that still exercises the hierarchy: one triangle hanging on a child node that
// its parent does not move but its own transform does. It is valid as it stands, and the tests
// each change their own copy in the one respect they are about.
AssimpScene small_scene() {
    AssimpScene scene;
    SceneMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.uv_channels = {{{0, 0}, {1, 0}, {0, 1}}};
    mesh.indices = {0, 1, 2};
    scene.meshes.push_back(mesh);
    scene.materials.push_back({});
    // The last two lists are the node's meshes and its children, both as indices: the root has no
    // mesh and child 1, the child has mesh 0 and no children.
    SceneNode root{"root", row_identity(), {}, {1}};
    std::array<float, 16> moved = row_identity();
    moved[3] = 5.0f;  // translation x, row-major storage
    SceneNode child{"child", moved, {0}, {}};
    scene.nodes = {root, child};
    return scene;
}

TEST(SceneBuffer, RoundTripsAndConverts) {
    const auto bytes = encode_scene_buffer(small_scene());
    auto scene = read_scene_buffer(bytes.data(), bytes.size());
    ASSERT_TRUE(scene) << scene.error().message();
    auto model = convert_scene(std::move(*scene));
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->meshes.size(), 1u);
    EXPECT_EQ(model->meshes[0].node, 1u);
    EXPECT_EQ(model->node_parents[1], std::optional<std::uint64_t>(0));
    // The same element, row 0 and column 3, sits at 4 * 0 + 3 = 3 in the scene and at 4 * 3 + 0 =
    // 12 in the model.
    EXPECT_FLOAT_EQ(model->node_locals[1][12], 5.0f);  // column-major translation
    EXPECT_EQ(model->materials[0].name, "Material_0");
    auto box = model_world_bounds(*model);
    ASSERT_TRUE(box);
    // The triangle spans x from 0 to 1 in its mesh; the child's translation of 5 makes that 5 to 6
    // in the world.
    EXPECT_FLOAT_EQ(box->min[0], 5.0f);
    EXPECT_FLOAT_EQ(box->max[0], 6.0f);
}

TEST(SceneBuffer, BrokenBuffersAreMalformedAndOldVersionsMismatch) {
    const auto good = encode_scene_buffer(small_scene());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ImportErrorKind kind;
    };
    std::vector<Case> cases;
    // The four bytes are a complete little-endian version 2, so the version check passes and the
    // read fails on the mesh count that should follow.
    cases.push_back(
        {"ends after the version", {2, 0, 0, 0}, ImportErrorKind::MalformedSceneBuffer});
    cases.push_back({"cut in the middle",
                     std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),
                     ImportErrorKind::MalformedSceneBuffer});
    // A mesh count of 2^62: fails on the short read instead of reserving memory for it.
    cases.push_back({"huge count",
                     {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40},
                     ImportErrorKind::MalformedSceneBuffer});
    // The byte 0xff occurs nowhere in UTF-8. The encoder writes the name as it is, so it is the
    // reader that has to refuse it.
    AssimpScene bad_name = small_scene();
    bad_name.nodes[1].name = "\xff\xfe";
    cases.push_back({"node name not UTF-8", encode_scene_buffer(bad_name),
                     ImportErrorKind::MalformedSceneBuffer});
    AssimpScene old = small_scene();
    // The encoder writes the version it finds in the scene. All else in this buffer is intact,
    // which leaves the version as the only reason to fail.
    old.version = 1;
    cases.push_back({"version 1", encode_scene_buffer(old), ImportErrorKind::VersionMismatch});
    for (const Case& c : cases) {
        auto scene = read_scene_buffer(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(scene) << c.name;
        EXPECT_EQ(scene.error().kind, c.kind) << c.name;
    }
    auto old_bytes = encode_scene_buffer(old);
    // Calling error() without a check is fine here, because the loop above has already asserted
    // that these same bytes are refused.
    EXPECT_EQ(read_scene_buffer(old_bytes.data(), old_bytes.size()).error().message(),
              "scene buffer version mismatch: shim=1, expected=2");
}

// Vertex arrays are written and read as whole blocks; the bytes must stay the little-endian
// value-by-value layout, and a buffer cut inside an array must fail at the element it cuts.
TEST(SceneBuffer, VertexArraysKeepTheirLayoutAndACutFailsAtItsElement) {
    AssimpScene scene = small_scene();
    // All three values have an exact binary form, so they can be compared with EXPECT_EQ below,
    // and they differ from each other, so swapped components would show.
    scene.meshes[0].positions[1] = {1.5f, -2.0f, 3.25f};
    const auto bytes = encode_scene_buffer(scene);
    // Puts the number together byte by byte, lowest first, so the expected layout does not depend
    // on the byte order of the machine running the test.
    auto u64_at = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        return v;
    };
    auto f32_at = [&](std::size_t at) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        float v;
        // Copies the bits instead of casting the pointer, which would break the aliasing rules.
        std::memcpy(&v, &bits, 4);
        return v;
    };
    // version (4), mesh count (8), position count (8), then three floats a position.
    constexpr std::size_t kPositions = 20;
    // Three positions of 12 bytes take 36, so the normal count begins at byte 56. This has to hold
    // before the unchecked reads below.
    ASSERT_GT(bytes.size(), kPositions + 36);
    EXPECT_EQ(u64_at(12), 3u);
    // The second position starts 12 bytes into the array, at byte 32 of the buffer.
    EXPECT_EQ(f32_at(kPositions + 12), 1.5f);
    EXPECT_EQ(f32_at(kPositions + 16), -2.0f);
    EXPECT_EQ(f32_at(kPositions + 20), 3.25f);
    EXPECT_EQ(u64_at(kPositions + 36), 0u);  // no normals

    struct Cut {
        std::size_t length;
        const char* message;
    };
    // The offset reported is the start of the float that was cut, not of its position or of the
    // array. A length of 20 + 13 = 33 ends one byte into the float at 32; 20 + 35 = 55 ends three
    // bytes into the one at 52, the last of the third position.
    const Cut cuts[] = {
        {kPositions, "buffer ends inside position at byte 20"},
        {kPositions + 13, "buffer ends inside position at byte 32"},
        {kPositions + 35, "buffer ends inside position at byte 52"},
    };
    for (const Cut& cut : cuts) {
        auto decoded = read_scene_buffer(bytes.data(), cut.length);
        ASSERT_FALSE(decoded) << cut.length;
        EXPECT_EQ(decoded.error().message(),
                  std::string("serialized scene buffer is malformed: ") + cut.message)
            << cut.length;
    }
    // No proper prefix may be accepted, the empty one included, so a field at the end can never be
    // silently left out.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(read_scene_buffer(bytes.data(), length)) << length;
    auto whole = read_scene_buffer(bytes.data(), bytes.size());
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->meshes[0].positions, scene.meshes[0].positions);
    EXPECT_EQ(whole->meshes[0].uv_channels, scene.meshes[0].uv_channels);
    EXPECT_EQ(whole->meshes[0].indices, scene.meshes[0].indices);
}

// The shim's block is measured before it is written: it must hold exactly the bytes of the
// growable encoding, for a scene with something in every list and for an empty one.
TEST(SceneBuffer, TheMeasuredBlockHoldsTheEncodedBytes) {
    AssimpScene full = small_scene();
    // The reference stays valid because the code below adds to the mesh's own lists and never to
    // full.meshes.
    SceneMesh& mesh = full.meshes[0];
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.tangents = {{1, 0, 0, 1}, {1, 0, 0, -1}, {1, 0, 0, 1}};
    mesh.uv_channels.push_back({{0.5f, 0.5f}, {1, 1}, {0, 0}});
    mesh.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    // Each bone weight pairs a vertex index with its share: here vertex 0 with 0.5 and vertex 2
    // with 1.
    mesh.bones.push_back({"bone", row_identity(), {{0, 0.5f}, {2, 1.0f}}});
    full.materials[0].name = "skin";
    full.materials[0].base_color_texture = SceneTextureRef{TexturePath{"albedo.png"}};
    full.materials[0].normal_texture = SceneTextureRef{TextureEmbedded{0}};
    full.animations.push_back(
        {"walk", 2.0f, {{"child", {{0.0f, {1, 2, 3}}}, {{0.5f, {0, 0, 0, 1}}}, {}}}});
    full.embedded_textures.push_back({"png", {0x89, 'P', 'N', 'G'}});
    full.lights.push_back({"child", 2, {1, 1, 1}, {1, 0, 0.01f}, 0.1f, 0.2f});
    for (const AssimpScene& scene : {full, AssimpScene{}}) {
        const std::vector<std::uint8_t> bytes = encode_scene_buffer(scene);
        std::size_t size = 0;
        // The block is released with std::free, not delete, and its length comes back through
        // size.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> block(
            encode_scene_buffer_block(scene, size), &std::free);
        ASSERT_TRUE(block);
        // Has to be an ASSERT: with differing sizes the memcmp below could read past the shorter
        // buffer.
        ASSERT_EQ(size, bytes.size());
        EXPECT_EQ(std::memcmp(block.get(), bytes.data(), size), 0);
    }
}

TEST(SceneConversion, LightsAnimationsAndTextureFaults) {
    AssimpScene scene = small_scene();
    scene.lights = {{"child", 2, {2, 1, 0}, {1, 0, 0.01f}, 0, 0},
                    {"child", 4, {1, 1, 1}, {}, 0, 0},    // ambient: never kept
                    {"nobody", 1, {1, 1, 1}, {}, 0, 0}};  // no node of its name
    // The lists are position, rotation and scale keys. The rotation list is empty, so this one
    // channel becomes two in the model, translation and scale. The "missing" channel below has a
    // key but no node of its name and adds none.
    SceneAnimChannel channel{"child", {{0.0f, {1, 2, 3}}}, {}, {{0.5f, {2, 2, 2}}}};
    scene.animations.push_back({"walk", 2.0f, {channel, {"missing", {{0, {}}}, {}, {}}}});
    auto model = convert_scene(scene);
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->lights.size(), 1u);
    EXPECT_EQ(model->lights[0].kind, "point");
    // The colour {2, 1, 0} is split into its largest component as intensity, 2, and the colour
    // divided by it, {1, 0.5, 0}.
    EXPECT_FLOAT_EQ(model->lights[0].intensity, 2.0f);
    EXPECT_FLOAT_EQ(model->lights[0].color[1], 0.5f);
    // This fits the 0.01 in the light's third attenuation value: 0.01 * 10 * 10 = 1.
    EXPECT_FLOAT_EQ(*model->lights[0].range, 10.0f);
    ASSERT_EQ(model->animations.size(), 1u);
    ASSERT_EQ(model->animations[0].channels.size(), 2u);
    EXPECT_EQ(model->animations[0].channels[0].path, ChannelPath::Translation);
    EXPECT_EQ(model->animations[0].channels[1].path, ChannelPath::Scale);
    EXPECT_EQ(model->animations[0].channels[1].target, 1u);

    // No embedded textures exist yet, so the index itself is the error. The resize below makes
    // index 7 the last valid one, and the conversion then gets as far as decoding three bytes that
    // are no image.
    scene.materials[0].base_color_texture = TextureEmbedded{7};
    EXPECT_EQ(convert_scene(scene).error(), "Embedded texture index 7 out of range");
    scene.embedded_textures.resize(8, {"png", {1, 2, 3}});
    EXPECT_EQ(convert_scene(scene).error().rfind("Failed to decode embedded texture 7: ", 0), 0u);
}

// A model file is outside input: an embedded image whose header asks for a picture far larger
// than its bytes could encode is refused before the decoder makes room for the pixels.
TEST(SceneConversion, AnEmbeddedImageHeaderCannotAskForMorePixelsThanItsFileHolds) {
    AssimpScene scene = small_scene();
    scene.materials[0].base_color_texture = TextureEmbedded{0};
    // PNG stores its numbers with the highest byte first, the reverse of the scene buffer. The
    // shift has to be signed, as the loop ends when it drops to -8.
    const auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
    };
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length of the header chunk's data: width and height at 4 bytes each plus five single
    // bytes. With the 8-byte signature, this length, the chunk type and the CRC the file comes to
    // 8 + 4 + 4 + 13 + 4 = 33 bytes, the number the error has to quote.
    be32(png, 13);
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    // 8192 by 8192 pixels at 4 bytes each would need 268435456 bytes, 256 MiB, for a file that has
    // no pixel data at all.
    be32(png, 8192);
    be32(png, 8192);
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // RGBA8, then a CRC left zero
    scene.embedded_textures.push_back({"png", png});
    auto model = convert_scene(scene);
    ASSERT_FALSE(model);
    EXPECT_NE(model.error().find("cannot be held by a file of 33 bytes"), std::string::npos)
        << model.error();
}

TEST(SceneConversion, IndicesStayInsideTheirMesh) {
    AssimpScene scene = small_scene();
    scene.meshes[0].indices = {0, 1, 2, 0, 1, 9};  // the second triangle points past the mesh
    auto model = convert_scene(scene);
    ASSERT_TRUE(model);
    // Index 9 is outside the mesh's three vertices, so its whole triangle goes, the valid 0 and 1
    // included; dropping the one index alone would shift the grouping by threes.
    EXPECT_EQ(model->meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
    scene.meshes[0].indices.clear();  // a point mesh: every vertex in order
    EXPECT_EQ(convert_scene(scene)->meshes[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(SceneConversion, SkinWeightsKeepTheFourLargest) {
    AssimpScene scene = small_scene();
    SceneMesh& mesh = scene.meshes[0];
    const char* names[] = {"b0", "b1", "b2", "b3", "b4"};
    const float weights[] = {0.4f, 0.3f, 0.2f, 0.05f, 0.05f};
    for (int i = 0; i < 5; ++i) {
        mesh.bones.push_back({names[i], row_identity(), {{0, weights[i]}}});
        // The new node's index is the size before the push_back below, so this line has to come
        // first: b0 becomes node 2, after root and child.
        scene.nodes[0].children.push_back(static_cast<std::uint32_t>(scene.nodes.size()));
        scene.nodes.push_back({names[i], row_identity(), {}, {}});
    }
    auto model = convert_scene(scene);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->skins.size(), 1u);
    // All five joints stay in the skin, though vertex 0 keeps only four weights.
    EXPECT_EQ(model->skins[0].joint_names.size(), 5u);
    const ImportedVertex& v = model->meshes[0].vertices[0];
    // The four that are kept add up to 0.4 + 0.3 + 0.2 + 0.05 = 0.95 and are scaled back to a sum
    // of 1, so 0.4 becomes about 0.421.
    EXPECT_NEAR(v.weights[0], 0.4f / 0.95f, 1e-6f);
    EXPECT_NEAR(v.weights[0] + v.weights[1] + v.weights[2] + v.weights[3], 1.0f, 1e-6f);
    // No bone touches vertex 1, so its weights stay zero; there is no sum to scale by.
    EXPECT_EQ(model->meshes[0].vertices[1].weights, (std::array<float, 4>{}));
}

}  // namespace
}  // namespace vorn::assimp

namespace vorn::assimp {
namespace {

// Meshes of one node and material share one lightmap UV set; a second UV channel of their own,
// skin weights or morph targets keep them out.
TEST(SceneConversion, LightmapUvsGoToMeshesWithoutASecondSet) {
    AssimpScene scene = small_scene();
    SceneMesh quad = scene.meshes[0];
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    quad.uv_channels = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    // Both triangles wind the same way and share the edge 1-2, so they face one direction and form
    // a single chart.
    quad.indices = {0, 1, 2, 1, 3, 2};
    scene.meshes = {quad, quad};
    // A constant 0.5 at every vertex is nothing an unwrap of a quad would give, so generated
    // values replacing this channel would be noticed.
    scene.meshes[1].uv_channels.push_back({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
    scene.nodes[0].meshes = {1};  // the second mesh hangs on another node
    auto model = convert_scene(scene);
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->meshes.size(), 2u);
    const ImportedMesh& unwrapped = model->meshes[0];
    ASSERT_EQ(unwrapped.vertices.size(), 4u) << "one flat chart splits nothing";
    EXPECT_EQ(unwrapped.index_count, 6u);
    // The range checks alone would also pass if uv1 were a plain copy of uv, which lies between 0
    // and 1 too. At least one vertex has to differ to show that an unwrap took place.
    bool moved = false;
    for (const ImportedVertex& v : unwrapped.vertices) {
        EXPECT_GE(v.uv1[0], 0.0f);
        EXPECT_LE(v.uv1[0], 1.0f);
        EXPECT_GE(v.uv1[1], 0.0f);
        EXPECT_LE(v.uv1[1], 1.0f);
        moved = moved || v.uv1 != v.uv;
    }
    EXPECT_TRUE(moved);
    for (const ImportedVertex& v : model->meshes[1].vertices)
        EXPECT_EQ(v.uv1, (std::array<float, 2>{0.5f, 0.5f})) << "its own second set stays";
}

}  // namespace
}  // namespace vorn::assimp
