// Screen shaders compiled once under their name and drawn into their own targets, read back:
// the material block, the texture slots bound to white, the engine block and the uv that
// runs from the target's top-left corner.

#include "vorn_ui/background.hpp"

#include "gpu_test_fixture.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>

namespace vorn::ui {
namespace {

bool logged(std::string_view text) {
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::byte> floats(std::initializer_list<float> values) {
    std::vector<std::byte> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

constexpr const char* kMaterialColour = R"(
struct VornMaterial { color: vec4<f32> };
@group(1) @binding(0) var<uniform> material: VornMaterial;
@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return material.color;
}
)";

constexpr const char* kUv = R"(
@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(uv.x, uv.y, 0.0, 1.0);
}
)";

// The engine block's resolution, and three texture slots that read as white.
constexpr const char* kEngineAndTextures = R"(
struct ScreenEngineData { time: f32, scroll: f32, resolution: vec2<f32>, mouse: vec2<f32>,
                          velocity: f32, pad: f32 };
@group(0) @binding(0) var<uniform> engine: ScreenEngineData;
struct VornMaterial { unused: vec4<f32> };
@group(1) @binding(0) var<uniform> material: VornMaterial;
@group(1) @binding(5) var t2: texture_2d<f32>;
@group(1) @binding(6) var s2: sampler;
@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    let white = textureSample(t2, s2, uv);
    return vec4<f32>(engine.resolution.x / 255.0, engine.mouse.y / 255.0, white.b, 1.0);
}
)";

// Its own vertex stage under both names: vertexMain is taken.
constexpr const char* kOwnVertex = R"(
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    return vec4<f32>(0.0, 0.0, 2.0, 1.0);
}
@vertex fn vertexMain(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(p * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fragmentMain() -> @location(0) vec4<f32> { return vec4<f32>(0.0, 0.0, 1.0, 1.0); }
)";

class Backgrounds : public test_support::GpuTest {
  protected:
    std::vector<std::uint8_t> pixels(const CompiledBackground& background) {
        return read_texture(background.target, background.width, background.height);
    }

    UiBackground backgrounds;
};

TEST_F(Backgrounds, RequestsBeforeInitialisationAreLost) {
    backgrounds.compile_pending(device, queue, {{"early", kUv, {}, 4, 4, {}}});
    EXPECT_TRUE(logged("[UiBackground] Not initialized — call initialize() first"));
    EXPECT_TRUE(backgrounds.compiled().empty());
}

TEST_F(Backgrounds, EachDrawsItsShaderIntoItsOwnTarget) {
    ASSERT_TRUE(backgrounds.initialize(device));
    backgrounds.compile_pending(
        device, queue,
        {{"tint", kMaterialColour, floats({1.0f, 0.5f, 0.0f, 1.0f}), 8, 4, {}},
         {"uv", kUv, {}, 16, 16, {}},
         {"engine", kEngineAndTextures, {}, 51, 2, {"a", "b", "c"}},
         {"own", kOwnVertex, {}, 4, 4, {}},
         {"tint", kUv, {}, 2, 2, {}}});  // the name is taken: dropped
    ASSERT_EQ(backgrounds.compiled().size(), 4u);
    EXPECT_TRUE(logged("[UiBackground] Compiled shader 'tint' (8x4)"));
    ASSERT_TRUE(backgrounds.render_all(device, queue, 1.5f, {10.0f, 102.0f}));

    const CompiledBackground& tint = *backgrounds.find("tint");
    EXPECT_EQ(tint.width, 8u);  // the first registration stays
    const auto orange = at(pixels(tint), 8, 3, 2);
    EXPECT_EQ(orange[0], 255);
    EXPECT_NEAR(orange[1], 128, 1);
    EXPECT_EQ(orange[2], 0);

    // v is 0 at the top.
    const CompiledBackground& uv = *backgrounds.find("uv");
    auto image = pixels(uv);
    EXPECT_LT(at(image, 16, 0, 0)[0], 16);
    EXPECT_LT(at(image, 16, 0, 0)[1], 16);
    EXPECT_GT(at(image, 16, 0, 15)[1], 239);
    EXPECT_GT(at(image, 16, 15, 0)[0], 239);

    const CompiledBackground& engine = *backgrounds.find("engine");
    EXPECT_EQ(gpu::buffer_size(engine.material_uniforms), 16u);  // empty bytes: 16 zero bytes
    EXPECT_EQ(at(pixels(engine), 51, 20, 1), (std::array<int, 4>{51, 102, 255, 255}));

    const CompiledBackground& own = *backgrounds.find("own");
    EXPECT_EQ(own.vertex_entry, "vertexMain");
    EXPECT_EQ(own.fragment_entry, "fragmentMain");
    EXPECT_EQ(at(pixels(own), 4, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST_F(Backgrounds, EntryPointsFollowTheSourceText) {
    ASSERT_TRUE(backgrounds.initialize(device));
    // A comment naming group 1 is enough for the material block.
    const std::string commented = std::string("// @group(1) unused\n") + kUv;
    // fragmentMain without a vertex stage of its own: the fragment entry is fs_main.
    const std::string both = std::string(kUv) +
                             "\n@fragment fn fragmentMain() -> @location(0) vec4<f32> "
                             "{ return vec4<f32>(1.0); }\n";
    backgrounds.compile_pending(
        device, queue, {{"commented", commented, {}, 2, 2, {}}, {"both", both, {}, 2, 2, {}}});
    ASSERT_NE(backgrounds.find("commented"), nullptr);
    EXPECT_TRUE(backgrounds.find("commented")->material_group);
    ASSERT_NE(backgrounds.find("both"), nullptr);
    EXPECT_EQ(backgrounds.find("both")->vertex_entry, "vs_main");
    EXPECT_EQ(backgrounds.find("both")->fragment_entry, "fs_main");
    ASSERT_TRUE(backgrounds.render_all(device, queue, 0.0f, {0.0f, 0.0f}));
    EXPECT_NEAR(at(pixels(*backgrounds.find("both")), 2, 0, 1)[1], 191, 1);  // fs_main's uv.y
}

}  // namespace
}  // namespace vorn::ui
