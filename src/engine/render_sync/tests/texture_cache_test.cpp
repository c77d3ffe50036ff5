// The texture cache's generated textures, render-target format names, read-back conversion
// and the texture upload queue, on the software driver where a GPU is needed.

#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_decompose.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace vorn::engine {
namespace {

using Texel = std::array<std::uint8_t, 4>;

// Collects warning and error lines for as long as it lives. The listener captures this object's
// address, so the object must stay where it was built, and the destructor unhooks it before the
// address goes stale. Because the destructor sets a null listener instead of restoring an earlier
// one, keep one instance alive at a time.
struct Logged {
    std::vector<std::string> lines;
    Logged() {
        log::set_log_listener([this](const log::LogEntry& entry) {
            // Lower levels are dropped, so an expectation of silence means no warning or error,
            // not no logging at all.
            if (entry.level == "WARN" || entry.level == "ERROR")
                lines.push_back(entry.level + " " + entry.message);
        });
    }
    ~Logged() { log::set_log_listener(nullptr); }
};

TEST(TextureCache, GeneratedTexelsByName) {
    struct Case {
        std::string name;
        std::optional<Texel> texel;
        std::string log;  // empty: silent
    };
    // Components are clamped to 0..1 and scaled by 255 with the fraction cut off: 0.5 gives 127.5
    // and so 127, 0.25 gives 63.75 and so 63. Spaces around numbers are accepted and a fifth
    // component is ignored. An empty or non-numeric part is reported as unparseable, which is why
    // "color:" gets that message and not the one about too few components. Default names are
    // case-sensitive. A plain file path gives no texel and no message, since it is not a generated
    // name.
    const std::vector<Case> cases = {
        {"default:white", Texel{255, 255, 255, 255}, ""},
        {"default:black", Texel{0, 0, 0, 255}, ""},
        {"default:normal", Texel{128, 128, 255, 255}, ""},
        {"default:White", std::nullopt, "ERROR [TextureCache] Unknown default texture: 'White'"},
        {"color:1,0,0", Texel{255, 0, 0, 255}, ""},
        {"color: 0.5 , 0.25 , 1 , 0.5 ", Texel{127, 63, 255, 127}, ""},
        {"color:2,-1,0.5", Texel{255, 0, 127, 255}, ""},
        {"color:0,0,0,1,0.5", Texel{0, 0, 0, 255}, ""},
        {"color:1,0", std::nullopt,
         "WARN [TextureCache] color spec 'color:1,0' has fewer than 3 components; ignoring"},
        {"color:", std::nullopt,
         "WARN [TextureCache] color spec 'color:' has unparseable component(s); ignoring"},
        {"color:1,,0", std::nullopt,
         "WARN [TextureCache] color spec 'color:1,,0' has unparseable component(s); ignoring"},
        {"color:red,0,0", std::nullopt,
         "WARN [TextureCache] color spec 'color:red,0,0' has unparseable component(s); "
         "ignoring"},
        {"textures/wood.png", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // A fresh collector for each case keeps one case's messages out of the next one's
        // comparison.
        Logged logged;
        EXPECT_EQ(generated_texel(c.name), c.texel) << c.name;
        if (c.log.empty())
            EXPECT_TRUE(logged.lines.empty()) << c.name;
        else
            EXPECT_EQ(logged.lines, std::vector<std::string>{c.log}) << c.name;
    }
}

TEST(TextureCache, RenderTargetFormatNames) {
    using F = gpu::TextureFormat;
    // Matching ignores case, and the short and long spellings ("r32f", "rgba32float") are both
    // accepted without a message.
    for (auto [name, format] :
         std::vector<std::pair<std::string, F>>{{"rgba8", F::RGBA8Unorm},
                                                {"RGBA16F", F::RGBA16Float},
                                                {"rgba32float", F::RGBA32Float},
                                                {"rg16f", F::RG16Float},
                                                {"Rg32Float", F::RG32Float},
                                                {"r16f", F::R16Float},
                                                {"r32f", F::R32Float}}) {
        Logged logged;
        EXPECT_EQ(render_target_format_or_rgba8(name), format) << name;
        EXPECT_TRUE(logged.lines.empty()) << name;
    }
    Logged logged;
    // Surrounding spaces are not trimmed, so " rgba8" counts as unknown even though the fallback
    // happens to be the same format. "BGRA8" is unknown too, and the expected message shows it in
    // lower case, as the name is folded before it is reported.
    EXPECT_EQ(render_target_format_or_rgba8(" rgba8"), F::RGBA8Unorm);
    EXPECT_EQ(render_target_format_or_rgba8("BGRA8"), F::RGBA8Unorm);
    EXPECT_EQ(logged.lines,
              (std::vector<std::string>{
                  "WARN [renderer] unknown render-target format ' rgba8' — using rgba8",
                  "WARN [renderer] unknown render-target format 'bgra8' — using rgba8"}));
    EXPECT_TRUE(render_target_allows_storage(F::R32Float));
    EXPECT_FALSE(render_target_allows_storage(F::RG16Float));
}

// Packs the floats as raw bytes in the machine's own byte order, four per value, the form a mapped
// read-back buffer would have.
std::vector<std::byte> floats(std::initializer_list<float> values) {
    std::vector<std::byte> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// The arguments after the bytes are width, height, bytes per row and format. The bytes per row may
// exceed width times texel size, and the result is tightly packed with four bytes per pixel.
TEST(TextureCache, ReadBackTexelsBecomeRgba8) {
    using F = gpu::TextureFormat;
    using Pixels = std::vector<std::uint8_t>;
    // BGRA is reordered; padding past the row is skipped.
    std::vector<std::byte> bgra(16);
    // The first pixel becomes 10, 20, 30, 40 in blue, green, red, alpha order, so the output
    // starts 30, 20, 10, 40. Bytes 8 to 15 stay zero as row padding and must not show up as extra
    // pixels.
    for (int i = 0; i < 4; ++i)
        bgra[i] = std::byte(10 * (i + 1));
    bgra[4] = std::byte{1}, bgra[5] = std::byte{2}, bgra[6] = std::byte{3}, bgra[7] = std::byte{4};
    EXPECT_EQ(convert_texels_to_rgba8(bgra, 2, 1, 16, F::BGRA8Unorm),
              (Pixels{30, 20, 10, 40, 3, 2, 1, 4}));
    // Float R: 0.5 rounds half up, 2 clamps, -1 and NaN give 0.
    EXPECT_EQ(convert_texels_to_rgba8(floats({0.5f, 2.0f, -1.0f, NAN}), 4, 1, 16, F::R32Float),
              (Pixels{128, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // Half floats: 1.0 is 0x3C00, 0.5 is 0x3800.
    std::vector<std::byte> halves{std::byte{0x00}, std::byte{0x3C}, std::byte{0x00},
                                  std::byte{0x38}};
    // The bytes are little-endian, so 00 3C is red 1.0 (255) and 00 38 is green 0.5 (128).
    EXPECT_EQ(convert_texels_to_rgba8(halves, 1, 1, 4, F::RG16Float), (Pixels{255, 128, 0, 255}));
    // Two padded rows of RGBA8, the second incomplete: only the first counts.
    std::vector<std::byte> rows(11, std::byte{7});
    // With 8 bytes per row, the second row's pixel would need bytes 8 to 11, but the data ends at
    // byte 10. The row is left out of the result altogether, not filled with zeros, so a caller
    // can get fewer pixels than width times height.
    EXPECT_EQ(convert_texels_to_rgba8(rows, 1, 2, 8, F::RGBA8Unorm), (Pixels{7, 7, 7, 7}));
    // Whole padded rows keep their bytes in order and leave the padding out.
    std::vector<std::byte> padded(16);
    for (std::size_t i = 0; i < padded.size(); ++i)
        padded[i] = std::byte(i);
    // Rows start at bytes 0 and 8, and bytes 4 to 7 and 12 to 15 are padding. The sRGB format
    // changes nothing here: stored values are copied without a transfer-curve conversion.
    EXPECT_EQ(convert_texels_to_rgba8(padded, 1, 2, 8, F::RGBA8UnormSrgb),
              (Pixels{0, 1, 2, 3, 8, 9, 10, 11}));
    // Any other format: its first bytes, missing channels 0 and alpha 255.
    std::vector<std::byte> r8{std::byte{9}};
    EXPECT_EQ(convert_texels_to_rgba8(r8, 1, 1, 1, F::R8Unorm), (Pixels{9, 0, 0, 255}));
    EXPECT_EQ(readback_texel_size(F::Depth24Plus), 4u);
}

// Gives the tests a shared renderer. A skip raised in SetUp keeps the test body from running, so
// the bodies can use device() and queue() without checking the renderer for null.
class TextureCacheGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        renderer = testing::shared_renderer();
        if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    }
    const gpu::Device& device() { return renderer->state->device; }
    const gpu::Queue& queue() { return renderer->state->queue; }
    std::shared_ptr<Renderer> renderer;
};

TEST_F(TextureCacheGpu, DefaultsAreMadeOnceAndCachedEntriesWin) {
    TextureCache cache;
    auto red = cache.get_or_create_default("color:1,0,0", false, device(), queue());
    ASSERT_TRUE(red);
    EXPECT_EQ(cache.size(), 1u);
    // The second request must return the very same view and leave the size at 1, which shows that
    // the lookup comes before any texture is made.
    EXPECT_EQ(cache.get_or_create_default("color:1,0,0", false, device(), queue()), red);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.flag_word("color:1,0,0"), 1u);
    EXPECT_EQ(cache.flag_word("missing"), kNoTextureFlags);
    EXPECT_EQ(cache.get("color:1,0,0")->format, gpu::TextureFormat::RGBA8Unorm);

    // The boolean picks the sRGB variant of the format; the red texture above passed false and got
    // plain RGBA8Unorm.
    ASSERT_TRUE(cache.get_or_create_default("default:normal", true, device(), queue()));
    EXPECT_EQ(cache.get("default:normal")->format, gpu::TextureFormat::RGBA8UnormSrgb);
    // Neither an unknown default nor an ordinary file name can be generated, so both give an empty
    // view and add no entry. The count stays at the two textures made so far.
    EXPECT_FALSE(cache.get_or_create_default("default:White", false, device(), queue()));
    EXPECT_FALSE(cache.get_or_create_default("wood.png", false, device(), queue()));
    EXPECT_EQ(cache.size(), 2u);

    // An uploaded texture under a default's name is what the name gives.
    ASSERT_TRUE(cache.create_empty(device(), "default:white", 4, 2, gpu::TextureFormat::R32Float));
    // The width of 4 checked below can only come from the 4 by 2 texture created above, so no
    // white texel was generated over it.
    auto white = cache.get_or_create_default("default:white", false, device(), queue());
    EXPECT_EQ(white, cache.view("default:white"));
    EXPECT_EQ(cache.get("default:white")->width, 4u);
    EXPECT_EQ(cache.flag_word("default:white"), 0u);
    EXPECT_TRUE(cache.release("default:white"));
    // Release reports whether an entry was there to remove, so a repeated release is harmless and
    // returns false.
    EXPECT_FALSE(cache.release("default:white"));
}

TEST_F(TextureCacheGpu, OffscreenTargetsAreMadeOnceAndFollowTheirSize) {
    using F = gpu::TextureFormat;
    TextureCacheResource textures;
    MaterialRegistry materials;
    MaterialDefinition screen;
    screen.name = "screen";
    screen.shader = "standard";
    // The material samples the target by name. When the target is made anew, the material has to
    // be marked structure_dirty, which is what the checks below look for.
    screen.textures["base_color_texture"] = parse_texture_source("monitor");
    ASSERT_TRUE(materials.register_material(screen));
    // Cleared first, so that a true value later can only come from ensure_offscreen_target.
    materials.lookup("screen")->structure_dirty = false;

    // Returns true only if the call made or remade the target. An error fails the test with its
    // message and also returns false, so the two kinds of false are told apart by the reported
    // failure.
    auto ensure = [&](std::uint32_t w, std::uint32_t h, std::optional<std::string> format) {
        auto made = ensure_offscreen_target(textures, device(), "monitor", w, h, format,
                                            F::BGRA8Unorm, &materials);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made && *made;
    };
    // A zero width is raised to 1, and the target is then registered in both the target map and
    // the texture cache under the same name.
    EXPECT_TRUE(ensure(0, 16, std::string("R32F")));
    const OffscreenTarget& target = textures.offscreen_targets.at("monitor");
    EXPECT_EQ(target.width, 1u);
    EXPECT_EQ(target.format, F::R32Float);
    EXPECT_EQ(textures.cache.get("monitor")->format, F::R32Float);
    EXPECT_TRUE(materials.get("screen")->structure_dirty);
    EXPECT_EQ(gpu::texture_descriptor(target.depth).label, "Offscreen Depth [monitor]");
    // The same again changes nothing; a resize without a format takes the surface's.
    materials.lookup("screen")->structure_dirty = false;
    // The requested 0 has to be raised to 1 before it is compared with the stored size; otherwise
    // the target would be remade on each call. The format name again matches in either case.
    EXPECT_FALSE(ensure(0, 16, std::string("r32f")));
    // With no format given and the size unchanged, the target keeps R32Float and is not switched
    // to the surface's BGRA8Unorm.
    EXPECT_FALSE(ensure(1, 16, std::nullopt));
    EXPECT_FALSE(materials.get("screen")->structure_dirty);
    EXPECT_TRUE(ensure(8, 16, std::nullopt));
    EXPECT_EQ(textures.offscreen_targets.at("monitor").format, F::BGRA8Unorm);
    Logged logged;
    // The size is the same, but the unknown name falls back to RGBA8 with one warning. That
    // differs from the current BGRA8Unorm, so the target is remade.
    EXPECT_TRUE(ensure(8, 16, std::string("rgb9e5")));
    EXPECT_EQ(textures.offscreen_targets.at("monitor").format, F::RGBA8Unorm);
    EXPECT_EQ(logged.lines.size(), 1u);
}

// The count follows the larger side, halved and rounded down until it reaches 1: 256 takes nine
// levels, and 5, 2, 1 makes three.
TEST(TextureUploads, MipCounts) {
    EXPECT_EQ(mip_level_count(1, 1), 1u);
    EXPECT_EQ(mip_level_count(256, 64), 9u);
    EXPECT_EQ(mip_level_count(5, 3), 3u);
}

TEST_F(TextureCacheGpu, UploadsCreateRewriteInPlaceAndRelease) {
    TextureCache cache;
    PendingTextureUploads pending;
    GpuTextureNames names;
    // Builds a record whose pixel data exactly fits its size, four bytes per pixel, so only the
    // size and filter vary between the uploads below.
    auto hero = [](std::uint32_t w, std::uint32_t h, bool nearest) {
        return PendingTextureUpload{
            "hero", std::vector<std::uint8_t>(w * h * 4, 200), w, h, UploadTexelFormat::Rgba8, true,
            nearest};
    };
    pending.uploads.push_back(hero(5, 3, false));
    TextureUploadResult first = drain_texture_uploads(pending, names, cache, *renderer);
    EXPECT_EQ(first.new_names, std::vector<std::string>{"hero"});
    const TextureCacheEntry* entry = cache.get("hero");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(gpu::texture_descriptor(entry->texture).mip_level_count, 3u);
    EXPECT_EQ(entry->format, gpu::TextureFormat::RGBA8UnormSrgb);
    // Keeps the texture handle itself, not the cache entry, so later checks can tell a rewrite of
    // the same texture from a replacement.
    const gpu::Texture original = entry->texture;

    // Same size: rewritten in place and not new; a filter change makes it new.
    pending.uploads.push_back(hero(5, 3, false));
    EXPECT_TRUE(drain_texture_uploads(pending, names, cache, *renderer).new_names.empty());
    EXPECT_EQ(cache.get("hero")->texture, original);
    pending.uploads.push_back(hero(5, 3, true));
    EXPECT_EQ(drain_texture_uploads(pending, names, cache, *renderer).new_names.size(), 1u);
    EXPECT_FALSE(cache.get("hero")->linear_filter);
    // Another size replaces it.
    pending.uploads.push_back(hero(8, 8, true));
    EXPECT_EQ(drain_texture_uploads(pending, names, cache, *renderer).new_names.size(), 1u);
    EXPECT_NE(cache.get("hero")->texture, original);

    // A record whose pixels do not fit its size is skipped with a warning.
    PendingTextureUpload short_one = hero(4, 4, false);
    short_one.name = "short";
    // A 4 by 4 RGBA8 image needs 64 bytes and only 10 are left. The mismatch must cost one warning
    // and create no cache entry.
    short_one.pixels.resize(10);
    pending.uploads.push_back(short_one);
    {
        Logged logged;
        drain_texture_uploads(pending, names, cache, *renderer);
        EXPECT_EQ(logged.lines.size(), 1u);
    }
    EXPECT_FALSE(cache.contains("short"));

    // An upload and a release of one name in one run leave it released.
    pending.uploads.push_back(hero(2, 2, false));
    // Releases take effect after the uploads of the same drain, and a name that was never uploaded
    // is accepted. The name must vanish from both the cache and the name table.
    pending.releases = {"hero", "never-uploaded"};
    drain_texture_uploads(pending, names, cache, *renderer);
    EXPECT_FALSE(cache.contains("hero"));
    EXPECT_FALSE(names.names.contains("hero"));
    gpu::poll(device(), true);
}

// The waiting registrations sit in a queue outside the test's own objects. The test therefore
// counts on finding it empty, and runs it down to zero before ending: five registrations go as 2,
// 2 and 1.
TEST(TextureUploads, AsyncRegistrationsCommitTwoPerFrame) {
    PendingTextureUploads uploads;
    ModelStore store;
    (*store.lock())["kept"] = Model{};
    (*store.lock())["kept"].normalization_scale = 7.0f;
    for (int i = 0; i < 5; ++i) {
        AsyncAssetRegistration registration;
        registration.name = "asset" + std::to_string(i);
        Model model;
        model.normalization_scale = 2.0f;
        // The first registration reuses the name already in the store to provoke a clash; the
        // others bring new names.
        registration.models.emplace_back(i == 0 ? "kept" : registration.name, model);
        registration.texture_uploads.push_back({"t" + std::to_string(i), {}, 1, 1});
        // Set to true on purpose: committing resets the flag, and the check for false below would
        // prove nothing if it had started out false.
        registration.texture_uploads.back().nearest = true;
        queue_async_asset_registration(std::move(registration));
    }
    EXPECT_EQ(commit_async_asset_registrations(uploads, &store), 2u);
    EXPECT_EQ(async_asset_registrations_waiting(), 3u);
    ASSERT_EQ(uploads.uploads.size(), 2u);
    EXPECT_FALSE(uploads.uploads[0].nearest);
    EXPECT_EQ(store.lock()->at("kept").normalization_scale, 7.0f);  // the stored model stays
    EXPECT_TRUE(store.lock()->contains("asset1"));
    EXPECT_EQ(commit_async_asset_registrations(uploads, &store), 2u);
    // A null store is allowed; the last registration is still taken off the queue and counted.
    EXPECT_EQ(commit_async_asset_registrations(uploads, nullptr), 1u);
    EXPECT_EQ(async_asset_registrations_waiting(), 0u);
}

TEST(TextureUploads, PreparedModelsCommitTheirMaterialsTexturesAndMeshes) {
    (void)take_prepared_models(100);
    // The smallest useful import: one node, one triangle and one material with a single-pixel
    // albedo texture. Any prepared models left over from earlier were taken off the shared queue
    // first, so the counts below start from zero.
    assimp::ImportedModel import;
    import.node_locals = {assimp::identity_mat4()};
    import.node_parents = {std::nullopt};
    import.node_names = {"Body"};
    assimp::ImportedMesh mesh;
    mesh.material = 0;
    mesh.vertices.resize(3);
    mesh.indices = {0, 1, 2};
    mesh.textures["albedo"] = assimp::texture_from_rgba8(1, 1, {1, 2, 3, 4});
    import.meshes = {mesh};
    import.materials.resize(1);
    import.materials[0].name = "Paint";
    // Three models are queued against a limit of two per commit, so one must be left waiting.
    for (const char* origin : {"m/a.glb", "m/b.glb", "m/c.glb"})
        push_prepared_model(
            prepare_model(origin, std::make_shared<const assimp::ImportedModel>(import)));
    // Preparing the first origin again yields the material name, mesh path and texture path to
    // expect without spelling them out here. This relies on the same origin giving the same names
    // each time.
    const PreparedModel reference =
        prepare_model("m/a.glb", std::make_shared<const assimp::ImportedModel>(import));
    const std::string& material = reference.materials[0].second.name;
    const std::string& mesh_path = reference.sub_models[0].mesh_path;

    MaterialRegistry materials;
    // Registered under the name the first model's material will use, with a recognisable shader,
    // so an overwrite during the commit would be noticed.
    MaterialDefinition known = material_definition_new(material);
    known.shader = "kept";
    ASSERT_TRUE(materials.register_material(known));
    PendingTextureUploads uploads;
    ModelStore store;
    EXPECT_EQ(commit_prepared_models(uploads, &materials, &store), 2u);
    EXPECT_EQ(prepared_models_waiting(), 1u);
    EXPECT_EQ(materials.get(material)->shader, "kept") << "a known material is not replaced";
    // The two are the material registered beforehand and the one from m/b.glb. Both imports call
    // theirs "Paint", so the registered names must differ by origin.
    EXPECT_EQ(materials.materials().size(), 2u);
    ASSERT_EQ(uploads.uploads.size(), 2u);
    // Uploads keep the order in which the models were pushed, so the first belongs to m/a.glb. Its
    // albedo texture is marked sRGB and its pixels arrive unchanged.
    EXPECT_EQ(uploads.uploads[0].name, reference.textures[0].path);
    EXPECT_TRUE(uploads.uploads[0].srgb);
    EXPECT_EQ(uploads.uploads[0].pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(store.lock()->contains(mesh_path));
    EXPECT_EQ(store.lock()->at(mesh_path).meshes.size(), 1u);
    // Without a registry or a store the last model is still consumed, which is why the next commit
    // finds nothing.
    EXPECT_EQ(commit_prepared_models(uploads, nullptr, nullptr), 1u);
    EXPECT_EQ(commit_prepared_models(uploads, &materials, &store), 0u);
}

// The first argument is the requested level and the second the upper limit. The result is held
// between 1 and that limit, so 0 becomes 1 and 16 against a limit of 4 becomes 4.
TEST(TextureUploads, EffectiveAnisotropy) {
    EXPECT_EQ(effective_anisotropy(8, 16), 8u);
    EXPECT_EQ(effective_anisotropy(0, 16), 1u);
    EXPECT_EQ(effective_anisotropy(32, 16), 16u);
    EXPECT_EQ(effective_anisotropy(16, 4), 4u);
    set_requested_anisotropy(0);
    EXPECT_EQ(requested_anisotropy(), 1u);
    // The requested level is shared state that outlives the test, so it is put back to 16, the
    // level an unset world setting gives.
    set_requested_anisotropy(16);
}

// Frame after frame, the world setting and the scripts' level as they change: the world wins
// when it changes, a script's change stands until it does.
TEST(TextureUploads, AnisotropyFollowsTheWorldSettingAndTheScriptsChanges) {
    // One step of the sequence: the two inputs, then the level in force afterwards and the value
    // reported back, which is empty when the world setting did not change.
    struct Frame {
        std::optional<std::string> world;
        int script;
        std::uint32_t requested;
        std::optional<std::uint32_t> world_changed;  // what the scripts are told to start from
    };
    // Carries what was seen in one frame over to the next, so the frames depend on their order and
    // must share this one memo.
    AnisotropyMemo memo;
    // Starts at a level the first frame does not expect, so its 16 has to come from the call under
    // test.
    set_requested_anisotropy(2);
    for (const Frame& f :
         {Frame{std::nullopt, 1, 16, 16},  // unset: the default, not the script's 1
          Frame{std::string("0"), 1, 1, 1}, Frame{std::string("32"), 1, 16, 16},
          Frame{std::string("32"), 4, 4, std::nullopt},  // the script's change stands
          Frame{std::string("32"), 4, 4, std::nullopt}, Frame{std::string("8"), 4, 8, 8},
          Frame{std::string("-5"), 4, 1, 1}, Frame{std::string("fast"), 4, 16, 16},
          Frame{std::string("2.9"), 8, 2, 2}}) {  // both changed: the world's
        // World text is turned into a level from 1 to 16: "0" and "-5" give 1, "32" gives 16,
        // "2.9" is cut to 2, and "fast", which is no number, gives the default 16. The reported
        // value is this adjusted level, not the raw text. The call must come before the next
        // check, which reads the level it has just set.
        EXPECT_EQ(apply_anisotropy_settings(memo, f.world, f.script), f.world_changed)
            << (f.world ? *f.world : "(unset)") << " / " << f.script;
        EXPECT_EQ(requested_anisotropy(), f.requested)
            << (f.world ? *f.world : "(unset)") << " / " << f.script;
    }
    set_requested_anisotropy(16);
}

}  // namespace
}  // namespace vorn::engine
