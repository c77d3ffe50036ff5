// Composed assets restored from their bundle folder: registered once per origin with their
// entity template and meshes, their PNG textures queued for upload; and background compose
// results written through the VFS.

#include "vorn_engine/composed_assets.hpp"
#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/texture_uploads.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <vorn_fs/file_system.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_vfs/asset_categories.hpp>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using vfs::VfsMutation;
using Bytes = std::vector<std::uint8_t>;

// Every sample is 200, as the tests look at sizes and formats of these images and not at their
// colours. The row stride is width * 3 because the rows are packed without padding.
Bytes rgb_png(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3), 200);
    Bytes out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            // The writer hands over its output through this callback, and appending keeps the
            // result whole however many calls it makes.
            auto* bytes = static_cast<Bytes*>(context);
            bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data),
                          static_cast<std::uint8_t*>(data) + size);
        },
        &out, width, height, 3, pixels.data(), width * 3);
    return out;
}

// Appends one PNG chunk: a big-endian length, the four type bytes, the data and a checksum. The
// type must have at least four characters, since exactly four are read from it.
void put_chunk(Bytes& png, const char* type, const Bytes& data) {
    const auto be32 = [&](std::uint32_t v) {
        // The highest byte goes first, so a length of 13 is written as 0, 0, 0, 13.
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // The length covers the data alone, while the checksum below covers type and data together.
    // That is why the two are joined in a separate buffer first.
    be32(static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A 2x1 16-bit greyscale PNG (the image writer only writes 8-bit files).
Bytes grey16_png() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Width 2 and height 1 as big-endian 32-bit numbers, then bit depth 16 and colour type 0 for
    // greyscale. The last three zeros are the standard compression and filter methods and no
    // interlacing.
    put_chunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 16, 0, 0, 0, 0});
    const Bytes raw = {0, 0xff, 0xff, 0x80, 0x00};  // filter byte, then two 16-bit samples
    // The bound is the worst case for the packed size. compress() replaces it with the real size,
    // and the buffer is cut to that, so no unused bytes end up in the chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// A query that fails counts as no match, so a check that expects a message fails in that case too.
bool logged(const std::string& text) {
    log::LogQuery query;
    query.contains = text;
    auto count = log::log_ring_count(query);
    return count && *count > 0;
}

// Gives each test its own world and VFS, with the two resources that restoring fills already in
// place and a category table whose only entry is the bundle container.
class ComposedAssets : public ::testing::Test {
  protected:
    void SetUp() override {
        vfs::AssetCategory bundle;
        bundle.name = "bundle";
        bundle.suffix = ".bundle";
        bundle.primary_aliases = {"entity_template"};
        bundle.is_container = true;
        vfs::set_asset_categories({bundle});
        world.insert_resource(AssetRegistry{});
        world.insert_resource(PendingTextureUploads{});
    }
    // The table is the process's: the cases after these find it as it was.
    void TearDown() override { vfs::set_asset_categories(kept_categories); }

    // Initialised when the fixture is constructed, which is before SetUp replaces the table, so it
    // holds the earlier categories.
    const std::vector<vfs::AssetCategory> kept_categories = vfs::asset_categories_snapshot();

    // Writes into the memory file system directly. The tests that use it then call restore()
    // themselves instead of waiting for a run of the mutations.
    void put(const std::string& path, Bytes bytes) { vfs.memfs().write(path, std::move(bytes)); }
    // Hands the applier a hand-built mutation with the bundle folder as its path and the record
    // text as its bytes, so the restore happens at once and skips the queue.
    void restore(const std::string& record) {
        apply_restore_composed_asset(
            world, vfs,
            {VfsMutation::Kind::RestoreComposedAsset, false, kBundle, {}, fs::to_bytes(record)});
    }
    const AssetRegistry& registry() { return *world.resource<AssetRegistry>(); }
    const PendingTextureUploads& uploads() { return *world.resource<PendingTextureUploads>(); }

    static constexpr const char* kBundle = "/vorn/source/models/robot.bundle";
    ecs::World world;
    vfs::SceneVfs vfs;
};

// One restore reads the whole bundle: the record, the template beside it and the images directly
// inside the texture folder. A second restore of the same record must leave both the registry and
// the upload list alone.
TEST_F(ComposedAssets, ARecordRestoresTemplateMeshesAndTexturesOnce) {
    const std::string b = kBundle;
    put(b + "/entity_template",
        fs::to_bytes(R"([{"name":"Root","original_id":"n0"},{"name":"Arm","original_id":"n1",)"
                     R"("parent_id":"n0"}])"));
    // Of these seven files four are queued. The broken image does not decode, the text file is no
    // PNG, and the one in the deeper folder is not looked at.
    put(b + "/texture/base_albedo.png", rgb_png(2, 2));
    put(b + "/texture/base_normal.png", rgb_png(1, 1));
    put(b + "/texture/glow_emissive.png", rgb_png(1, 1));
    put(b + "/texture/grey.png", grey16_png());
    put(b + "/texture/broken.png", fs::to_bytes("not a png"));
    put(b + "/texture/notes.txt", fs::to_bytes("x"));
    put(b + "/texture/deeper/hidden.png", rgb_png(1, 1));
    // Emptied first so that the summary line found at the end can only come from this test.
    log::log_ring_clear();
    // The 7 in the mesh list is not a string and is passed over, which leaves the two meshes that
    // the log line counts.
    const std::string record =
        R"({"origin":"models/robot.glb","root_original_id":"n0","mesh_refs":["meshes/a.vmsh",7,"b"]})";
    restore(record);

    const std::string name = registry().origin_index.at("models/robot.glb");
    EXPECT_EQ(registry().records.at(name).display_name, "robot");
    EXPECT_EQ(registry().records.at(name).root_original_id, "n0");
    const AssetNode* entities = find_asset_node(registry(), name + "/entity_template");
    ASSERT_NE(entities, nullptr);
    ASSERT_EQ(entities->kind, AssetNode::Kind::EntityTemplate);
    ASSERT_EQ(entities->entity_template.size(), 2u);
    EXPECT_EQ(entities->entity_template[1].parent_id, "n0");
    // The last piece of the reference names the node and the leaf keeps the whole reference:
    // "meshes/a.vmsh" is stored at mesh/a.vmsh. A reference without a slash, such as "b", serves
    // as both.
    EXPECT_EQ(*find_asset_node(registry(), name + "/mesh/a.vmsh"),
              AssetNode::text_leaf("meshes/a.vmsh"));
    EXPECT_EQ(*find_asset_node(registry(), name + "/mesh/b"), AssetNode::text_leaf("b"));

    struct Expected {
        std::string stem;
        bool srgb;
        std::uint32_t width;
    };
    // The list is in file name order and is compared by index, so the order of the uploads is
    // checked as well. The albedo and emissive images are marked as sRGB, the normal map and the
    // plain grey one are not.
    const std::vector<Expected> expected = {{"base_albedo", true, 2},
                                            {"base_normal", false, 1},
                                            {"glow_emissive", true, 1},
                                            {"grey", false, 2}};
    ASSERT_EQ(uploads().uploads.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PendingTextureUpload& upload = uploads().uploads[i];
        EXPECT_EQ(upload.name, name + "/" + expected[i].stem);
        EXPECT_EQ(upload.srgb, expected[i].srgb) << upload.name;
        EXPECT_EQ(upload.width, expected[i].width) << upload.name;
        EXPECT_EQ(upload.format, UploadTexelFormat::Rgba8);
        // The images have three channels or one, but the upload always has four: the 2x2 albedo
        // image gives 2 * 2 * 4 = 16 bytes.
        EXPECT_EQ(upload.pixels.size(), upload.width * upload.height * 4) << upload.name;
    }
    // The 16-bit grey samples 0xffff and 0x8000 as 8-bit RGBA.
    const auto& grey = uploads().uploads[3].pixels;
    EXPECT_EQ(grey, (std::vector<std::uint8_t>{255, 255, 255, 255, 128, 128, 128, 255}));
    EXPECT_TRUE(
        logged("[VFS] Restored composed asset 'robot' \u2192 " + name + " (2 meshes, 4 textures)"));

    // Once the template is registered, the same record changes nothing.
    const std::uint64_t generation = registry().generation;
    restore(record);
    EXPECT_EQ(registry().generation, generation);
    EXPECT_EQ(uploads().uploads.size(), expected.size());
}

// The five records are an object without an origin, an empty origin, a number as origin, an array
// and an unfinished document. Each must be dropped before anything is registered, so even the
// generation stays at 0.
TEST_F(ComposedAssets, RecordsWithoutAnOriginOrNotJsonRestoreNothing) {
    log::log_ring_clear();
    for (const char* record :
         {R"({"mesh_refs":["a"]})", R"({"origin":""})", R"({"origin":7})", "[1]", "{"})
        restore(record);
    EXPECT_TRUE(registry().records.empty());
    EXPECT_EQ(registry().generation, 0u);
    EXPECT_FALSE(logged("Restored composed asset"));
}

// The template node is what marks an asset as fully restored. A record that arrives before its
// template registers the origin alone, and the next restore of the same record still goes ahead
// and picks the template up.
TEST_F(ComposedAssets, WithoutATemplateTheRecordIsRegisteredAgainLater) {
    restore(R"({"origin":"models/robot.glb"})");  // no entity_template file yet
    const std::string name = registry().origin_index.at("models/robot.glb");
    EXPECT_EQ(find_asset_node(registry(), name + "/entity_template"), nullptr);
    put(std::string(kBundle) + "/entity_template",
        fs::to_bytes(R"([{"name":"R","original_id":"n"}])"));
    restore(R"({"origin":"models/robot.glb"})");
    ASSERT_NE(find_asset_node(registry(), name + "/entity_template"), nullptr);
    // A template that is no array registers no template.
    put(std::string(kBundle) + "/entity_template", fs::to_bytes(R"({"name":"R"})"));
    // A different origin is needed here. The first one has its template by now, so its record
    // would change nothing and the bad file would not be tried.
    restore(R"({"origin":"models/other.glb"})");
    EXPECT_EQ(find_asset_node(registry(),
                              registry().origin_index.at("models/other.glb") + "/entity_template"),
              nullptr);
}

// The short name depends on the category table. With the bundle category the folder and suffix go
// and "robot" is left. A path without a known container suffix comes back whole, directories
// included.
TEST_F(ComposedAssets, AssetNamesDropTheContainerSuffix) {
    EXPECT_EQ(composed_asset_name("/vorn/source/models/robot.bundle"), "robot");
    EXPECT_EQ(composed_asset_name("/vorn/source/models/robot"), "/vorn/source/models/robot");
    vfs::set_asset_categories({});
    EXPECT_EQ(composed_asset_name("/vorn/source/models/robot.bundle"),
              "/vorn/source/models/robot.bundle");
}

// Queuing takes neither the world nor the VFS, so the result waits outside both until the next run
// of the mutations writes its files.
TEST_F(ComposedAssets, ComposeResultsAreWrittenAtTheStartOfTheNextRun) {
    queue_compose_result({"/vorn/source/models/gen.bundle",
                          {{"a.bin", {1}}, {"b.bin", {2, 2}}, {"c.bin", {3, 3, 3}}}});
    log::log_ring_clear();
    vfs.raise_side_effect_gate();  // not held by the gate
    apply_vfs_mutations(world, vfs, default_vfs_mutation_appliers());
    for (const char* file : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(vfs.memfs().is_file(std::string("/vorn/source/models/gen.bundle/") + file))
            << file;
    EXPECT_TRUE(logged(
        "[VFS] Wrote 3 binary files from background compose to '/vorn/source/models/gen.bundle'"));
    log::log_ring_clear();
    // The first run took the result off the queue, so a second run has nothing to write and logs
    // nothing.
    apply_vfs_mutations(world, vfs, default_vfs_mutation_appliers());
    EXPECT_FALSE(logged("background compose"));
}

// Covers the whole route that the other tests shorten: writing asset.json through the VFS leads to
// a restore mutation, and the next run applies it with the template and texture already in the
// bundle.
TEST_F(ComposedAssets, ARecordWrittenThroughTheVfsIsRestoredInTheNextRun) {
    const std::string b = kBundle;
    ASSERT_TRUE(
        vfs.write(b + "/entity_template", fs::to_bytes(R"([{"name":"Root","original_id":"n0"}])")));
    ASSERT_TRUE(vfs.write(b + "/texture/skin_albedo.png", rgb_png(1, 1)));
    ASSERT_TRUE(vfs.write(b + "/asset.json", fs::to_bytes(R"({"origin":"models/robot.glb"})")));
    apply_vfs_mutations(world, vfs, default_vfs_mutation_appliers());
    ASSERT_EQ(registry().origin_index.count("models/robot.glb"), 1u);
    const std::string name = registry().origin_index.at("models/robot.glb");
    ASSERT_NE(find_asset_node(registry(), name + "/entity_template"), nullptr);
    ASSERT_EQ(uploads().uploads.size(), 1u);
    EXPECT_EQ(uploads().uploads[0].name, name + "/skin_albedo");
}

}  // namespace
}  // namespace vorn::engine
