// The scripts' compute textures on the software driver (volumes written and read back, storage
// targets, histories, samplers, dispatches waiting for their shader), the conversion of script
// commands into texture commands, and the hold-back and batch of script compute commands.

#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/compute_compile.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/gbuffer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <array>
#include <cstring>
#include <set>

namespace vorn::engine {
namespace {

namespace cmd = gpu_texture_command;

class GpuTextureManagerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        device = test_support::open_test_gpu_device(&error);
        ASSERT_TRUE(device) << error;
    }
    static void TearDownTestSuite() { device.reset(); }

    void SetUp() override {
        ASSERT_TRUE(device);
        log::set_log_listener([this](const log::LogEntry& entry) {
            lines.push_back(entry.level + " " + entry.message);
        });
    }
    void TearDown() override { log::set_log_listener(nullptr); }

    std::vector<GpuReadbackResult> run(std::vector<GpuTextureCommand> commands,
                                       double now_ms = 1.0) {
        return manager.process(device->device, device->queue, pending, std::move(commands), now_ms);
    }
    // The lines logged since the last call.
    std::vector<std::string> take_lines() { return std::exchange(lines, {}); }

    static inline std::shared_ptr<GpuDevice> device;
    GpuTextureManager manager;
    std::vector<PendingGpuTextureCommand> pending;
    std::vector<std::string> lines;
};

TEST_F(GpuTextureManagerTest, TheGBufferIsRemadeOnlyForANewSize) {
    auto made = create_gbuffer(device->device, 8, 4, true);
    ASSERT_TRUE(made) << made.error();
    GBuffer gbuffer = std::move(*made);
    struct Channel {
        const GBufferTarget* target;
        const char* label;
        gpu::TextureFormat format;
    };
    const Channel channels[] = {
        {&gbuffer.albedo, "G-Buffer Albedo", gpu::TextureFormat::RGBA8UnormSrgb},
        {&gbuffer.normal, "G-Buffer Normal", gpu::TextureFormat::RGB10A2Unorm},
        {&gbuffer.metallic_roughness, "G-Buffer MetallicRoughness", gpu::TextureFormat::RG8Unorm},
        {&gbuffer.emissive, "G-Buffer Emissive", gpu::TextureFormat::RGBA16Float},
        {&gbuffer.char_depth, "G-Buffer CharDepth", gpu::TextureFormat::R32Float},
        {&*gbuffer.motion_vector, "G-Buffer MotionVector", gpu::TextureFormat::RG16Float},
    };
    for (const Channel& c : channels) {
        SCOPED_TRACE(c.label);
        const gpu::TextureDescriptor& d = gpu::texture_descriptor(c.target->texture);
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.size.width, 8u);
        EXPECT_EQ(d.size.height, 4u);
        EXPECT_EQ(d.usage, gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment);
    }
    const gpu::Texture albedo = gbuffer.albedo.texture;
    ASSERT_TRUE(resize_gbuffer(gbuffer, device->device, 8, 4));
    EXPECT_EQ(gbuffer.albedo.texture, albedo);
    ASSERT_TRUE(resize_gbuffer(gbuffer, device->device, 16, 8));
    EXPECT_NE(gbuffer.albedo.texture, albedo);
    EXPECT_EQ(gpu::texture_descriptor(gbuffer.emissive.texture).size.width, 16u);
    ASSERT_TRUE(gbuffer.motion_vector);
    EXPECT_EQ(gpu::texture_descriptor(gbuffer.motion_vector->texture).size.height, 8u);

    auto plain = create_gbuffer(device->device, 4, 4, false);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(resize_gbuffer(*plain, device->device, 2, 2));
    EXPECT_FALSE(plain->motion_vector);
}

TEST(GpuTextureFormat, NamesAndProperties) {
    struct Case {
        std::string_view name;
        std::optional<GpuTextureFormat> format;
        const char* display;
        std::uint32_t bytes;
        bool storage, filterable;
    };
    const Case cases[] = {
        {"r8", GpuTextureFormat::R8Unorm, "R8Unorm", 1, false, true},
        {"r16float", GpuTextureFormat::R16Float, "R16Float", 2, false, true},
        {"r32f", GpuTextureFormat::R32Float, "R32Float", 4, true, false},
        {"rgba8", GpuTextureFormat::Rgba8Unorm, "Rgba8Unorm", 4, true, true},
        {"rgba16f", GpuTextureFormat::Rgba16Float, "Rgba16Float", 8, true, true},
        {"rgba32float", GpuTextureFormat::Rgba32Float, "Rgba32Float", 16, true, false},
        {"RGBA8", std::nullopt, "", 0, false, false},
        {" r8", std::nullopt, "", 0, false, false},
        {"rgba8unorm", std::nullopt, "", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto format = parse_gpu_texture_format(c.name);
        ASSERT_EQ(format, c.format);
        if (!format) continue;
        EXPECT_STREQ(gpu_texture_format_display_name(*format), c.display);
        EXPECT_EQ(gpu_texture_format_bytes(*format), c.bytes);
        EXPECT_EQ(gpu_texture_format_storage_capable(*format), c.storage);
        EXPECT_EQ(gpu_texture_format_filterable(*format), c.filterable);
    }
}

TEST_F(GpuTextureManagerTest, DefaultSamplersStayAndScriptSamplersComeAndGo) {
    run({});
    for (const char* name : {"linear_clamp", "linear_repeat", "nearest_clamp"})
        EXPECT_TRUE(manager.sampler(name)) << name;
    const gpu::Sampler first = *manager.sampler("linear_clamp");
    take_lines();
    run({cmd::CreateSampler{"linear_clamp", false, false}, cmd::DestroySampler{"linear_clamp"},
         cmd::DestroySampler{"absent"}, cmd::CreateSampler{"mine", true, false},
         cmd::DestroySampler{"mine"}});
    // A script's sampler replaces the default one, which then is never destroyed.
    ASSERT_TRUE(manager.sampler("linear_clamp"));
    EXPECT_NE(*manager.sampler("linear_clamp"), first);
    EXPECT_FALSE(manager.sampler("mine"));
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{
                  "WARN [compute] destroySampler 'linear_clamp': destroy_sampler: 'linear_clamp' "
                  "is an engine default sampler and is kept for the session",
                  "WARN [compute] destroySampler 'absent': destroy_sampler: 'absent' not found",
                  "INFO [gpu] Destroyed sampler 'mine'"}));
}

TEST_F(GpuTextureManagerTest, VolumeCreationChecksFormatExtentAndStorage) {
    struct Case {
        cmd::CreateTexture3D command;
        std::string line;  // empty: created
    };
    const std::vector<Case> cases = {
        {{"v", "rgba16f", 4, 4, 4, true},
         "INFO [gpu] Created 'v' (4x4x4 Rgba16Float, storage=true)"},
        // A failed create keeps the volume already there.
        {{"v", "r8", 2, 2, 2, true},
         "ERROR [gpu] create 'v': create_texture_3d('v'): format R8Unorm is not "
         "storage-binding-compatible under the device's default features; use Rgba16Float, "
         "Rgba8Unorm, Rgba32Float or R32Float"},
        {{"v", "r16f", 2, 2, 2, true},
         "ERROR [gpu] create 'v': create_texture_3d('v'): format R16Float is not "
         "storage-binding-compatible under the device's default features; use Rgba16Float, "
         "Rgba8Unorm, Rgba32Float or R32Float"},
        {{"v", "bogus", 2, 2, 0, false}, "ERROR [gpu] create 'v': unknown format 'bogus'"},
        {{"v", "rgba8", 4, 4, 0, false},
         "ERROR [gpu] create 'v': create_texture_3d('v'): zero-extent 4x4x0"},
        {{"w", "r8", 2, 2, 2, false}, "INFO [gpu] Created 'w' (2x2x2 R8Unorm, storage=false)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        run({c.command});
        EXPECT_EQ(take_lines(), std::vector<std::string>{c.line});
    }
    ASSERT_TRUE(manager.texture_3d("v"));
    EXPECT_EQ(manager.texture_3d("v")->format, GpuTextureFormat::Rgba16Float);
    auto storage = [](gpu::TextureUsage usage) {
        return (static_cast<std::uint32_t>(usage) &
                static_cast<std::uint32_t>(gpu::TextureUsage::StorageBinding)) != 0;
    };
    EXPECT_TRUE(storage(manager.texture_3d("v")->usage));
    ASSERT_TRUE(manager.texture_3d("w"));
    EXPECT_FALSE(storage(manager.texture_3d("w")->usage));

    // Destroying what was never made says and changes nothing.
    run({cmd::DestroyTexture3D{"never"}, cmd::DestroyStorageTarget{"never"},
         cmd::DestroyTextureHistory{"never"}, cmd::DestroyTexture3D{"w"}});
    EXPECT_EQ(take_lines(), std::vector<std::string>{"INFO [gpu] Destroyed 'w'"});
    EXPECT_FALSE(manager.texture_3d("w"));
    EXPECT_TRUE(manager.texture_3d("v"));
}

TEST_F(GpuTextureManagerTest, VolumesAreWrittenAndReadBackWithHalfFloatsWidened) {
    run({cmd::CreateTexture3D{"mask", "r8", 3, 2, 1, false},
         cmd::CreateTexture3D{"fog", "rgba16f", 4, 4, 4, false},
         cmd::CreateStorageTarget{"flat", "rgba8", 2, 2}});
    take_lines();
    const std::vector<std::uint8_t> mask{1, 2, 3, 4, 5, 6};
    // 1.0, 0.5, -2.0 and the smallest subnormal in every texel.
    std::vector<std::uint8_t> fog;
    for (int texel = 0; texel < 64; ++texel)
        for (std::uint16_t half : {0x3C00, 0x3800, 0xC000, 0x0001}) {
            fog.push_back(half & 0xFF);
            fog.push_back(half >> 8);
        }
    std::vector<std::uint8_t> short_fog(511, 0xFF);
    auto results = run({cmd::WriteTexture3D{"mask", mask}, cmd::WriteTexture3D{"fog", fog},
                        cmd::WriteTexture3D{"fog", short_fog}, cmd::ReadTexture3D{"fog", "k_fog"},
                        cmd::ReadTexture3D{"mask", "k_mask"}, cmd::ReadTexture3D{"flat", "k_flat"},
                        cmd::WriteTexture3D{"nothing", {1}}});
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{
                  "ERROR [gpu] write 'fog': write_texture_3d('fog'): expected 512 bytes for "
                  "4x4x4 Rgba16Float, got 511",
                  "ERROR [gpu] read 'flat': GPU texture 'flat' not found",
                  "ERROR [gpu] write 'nothing': write_texture_3d: 'nothing' not found"}));
    // In command order; only volumes are read back.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].key, "k_fog");
    EXPECT_EQ(results[1].key, "k_mask");
    EXPECT_EQ(results[1].bytes, mask);
    ASSERT_EQ(results[0].bytes.size(), 64u * 16u);
    const float expected[4] = {1.0f, 0.5f, -2.0f, 5.9604645e-8f};
    for (int texel : {0, 63}) {
        float got[4];
        std::memcpy(got, results[0].bytes.data() + texel * 16, 16);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], expected[i]) << texel << " " << i;
    }
}

TEST_F(GpuTextureManagerTest, TargetsAndHistoriesSeenByMaterialsAndFlippedEachFrame) {
    run({cmd::CreateStorageTarget{"lit", "rgba8", 4, 4},
         cmd::CreateStorageTarget{"depthy", "r32f", 4, 4},
         cmd::CreateTextureHistory{"taa", "rgba16f", 8, 8},
         cmd::CreateStorageTarget{"bad", "r8", 4, 4},
         cmd::CreateTextureHistory{"bad", "rgba8", 0, 4},
         cmd::CreateStorageTarget{"bad", "what", 4, 4},
         cmd::CreateTexture3D{"lit", "rgba8", 2, 2, 2, false}});
    auto lines_logged = take_lines();
    EXPECT_EQ(std::vector<std::string>(lines_logged.begin() + 3, lines_logged.end() - 1),
              (std::vector<std::string>{
                  "ERROR [gpu] create_storage_target 'bad': create_storage_target('bad'): format "
                  "R8Unorm not storage-compatible",
                  "ERROR [gpu] create_texture_history 'bad': create_texture_history('bad'): zero "
                  "extent",
                  "ERROR [gpu] create_storage_target 'bad': unknown format 'what'"}));
    EXPECT_EQ(lines_logged[2], "INFO [gpu] Created history texture pair 'taa' (8x8 Rgba16Float)");

    EXPECT_EQ(manager.sampleable_view("lit"), manager.storage_target("lit")->view);
    EXPECT_FALSE(manager.sampleable_view("depthy"));
    EXPECT_EQ(manager.unsampleable_format("depthy"), GpuTextureFormat::R32Float);
    EXPECT_FALSE(manager.unsampleable_format("lit"));
    EXPECT_FALSE(manager.sampleable_view("bad"));

    const GpuTextureHistory* taa = manager.history("taa");
    ASSERT_TRUE(taa);
    EXPECT_EQ(taa->current, 0u);
    EXPECT_EQ(manager.sampleable_view("taa"), taa->views[0]);
    manager.flip_histories();
    EXPECT_EQ(taa->current, 1u);
    EXPECT_EQ(manager.sampleable_view("taa"), taa->views[1]);
    EXPECT_EQ(taa->previous_view(), taa->views[0]);

    // An extent past the device's limits is refused by the device, logged, and made nothing.
    run({cmd::CreateStorageTarget{"huge", "rgba8", 1000000, 1000000},
         cmd::CreateTexture3D{"huge", "r8", 1000000, 4, 4, false}});
    auto refused = take_lines();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].rfind("ERROR [gpu] create_storage_target 'huge': ", 0), 0u) << refused[0];
    EXPECT_EQ(refused[1].rfind("ERROR [gpu] create 'huge': ", 0), 0u) << refused[1];
    EXPECT_FALSE(manager.storage_target("huge"));
    EXPECT_FALSE(manager.texture_3d("huge"));

    // One name may be a volume and a storage target at once; each goes on its own.
    run({cmd::DestroyStorageTarget{"lit"}});
    EXPECT_FALSE(manager.storage_target("lit"));
    EXPECT_TRUE(manager.texture_3d("lit"));
}

TEST_F(GpuTextureManagerTest, ADispatchWaitsForItsShaderThenIsDropped) {
    const cmd::Dispatch blur{"blur", {{"buffer", "heights"}, {"storage_2d", "out"}}, {4, 4, 1}};
    const cmd::Dispatch sharpen{"sharpen", {}, {1, 1, 1}};
    run({blur}, 100.0);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first_deferred_ms, 100.0);
    // Waiting dispatches go ahead of the frame's new commands.
    run({sharpen}, 5000.0);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(std::get<cmd::Dispatch>(pending[0].command).shader, "blur");
    EXPECT_EQ(pending[0].first_deferred_ms, 100.0);
    EXPECT_EQ(pending[1].first_deferred_ms, 5000.0);
    take_lines();
    run({}, 10100.5);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(std::get<cmd::Dispatch>(pending[0].command).shader, "sharpen");
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{"ERROR [gpu] dispatch 'blur': the compute shader never "
                                       "compiled within 10000ms, so the dispatch was dropped"});
    // The waiting dispatch runs ahead of the registration in the same pass, so it waits once
    // more; after that its shader is there and it no longer waits.
    run({cmd::RegisterShader{"sharpen", "@compute @workgroup_size(1) fn main() {}", "main"}},
        10200.0);
    EXPECT_EQ(pending.size(), 1u);
    run({}, 10300.0);
    EXPECT_TRUE(pending.empty());

    // The scripts are asked to compile a shader a dispatch waits for, once.
    LazyCompileRequests lazy;
    ComputeDispatchSources sources;
    sources.lazy_compiles = &lazy;
    for (double now : {20000.0, 20016.0})
        manager.process(device->device, device->queue, pending,
                        {cmd::Dispatch{"later", {}, {1, 1, 1}}}, now, sources);
    EXPECT_EQ(lazy.take(true), std::vector<std::string>{"later"});
    EXPECT_EQ(pending.size(), 2u);
    scripting::reset_compute_state();
}

TEST(ComputeShaderDeclarations, KindsParseAndPrintAndWorkgroupSizesAreFound) {
    struct KindCase {
        cmd::BindingDeclaration declaration;
        const char* printed;  // or the error
    };
    for (const KindCase& c : {
             KindCase{{"texture_2d", "", false}, "Texture2D"},
             KindCase{{"storage_2d", "rgba16f", false}, "StorageTexture2D { format: Rgba16Float }"},
             KindCase{{"storage_3d", "r32f", false}, "StorageTexture3D { format: R32Float }"},
             KindCase{{"storage_buffer", "", true}, "StorageBuffer { read_only: true }"},
             KindCase{{"vertex_buffer", "", false}, "VertexBuffer { read_only: false }"},
             KindCase{{"storage_3d", "bogus", false}, "unknown format 'bogus' for storage_3d"},
             KindCase{{"storage_2d", "", false}, "unknown format '' for storage_2d"},
             KindCase{{"Texture_2d", "", false}, "unknown binding kind 'Texture_2d'"},
         }) {
        auto kind = parse_pass_resource_kind(c.declaration);
        EXPECT_EQ(kind ? describe_pass_resource_kind(*kind) : kind.error(), c.printed);
    }

    using Size = std::optional<std::array<std::uint32_t, 3>>;
    struct SizeCase {
        const char* source;
        Size size;
    };
    for (const SizeCase& c : {
             SizeCase{"@compute @workgroup_size(8, 8) fn main() {}", Size{{8, 8, 1}}},
             SizeCase{"@compute @workgroup_size( 64u ) fn main() {}", Size{{64, 1, 1}}},
             SizeCase{"@compute @workgroup_size(4, 2i, +3) fn main() {}", Size{{4, 2, 3}}},
             SizeCase{"@compute @workgroup_size(N) fn main() {}", std::nullopt},
             SizeCase{"@compute @workgroup_size(1, 1, 1, 1) fn main() {}", std::nullopt},
             SizeCase{"@compute @workgroup_size(2) fn other() {}\n"
                      "@compute @workgroup_size(16, 4) fn main() {}",
                      Size{{16, 4, 1}}},
             SizeCase{"@compute @workgroup_size(2) fn mainly() {}", std::nullopt},
             SizeCase{"fn main() {}", std::nullopt},
         })
        EXPECT_EQ(find_workgroup_size(c.source, "main"), c.size) << c.source;
}

// A name counts from the first time it was marked, while it is in either set.
TEST(NameUseRegistry, UsesCountFromTheFirstMarkUntilForgotten) {
    NameUseRegistry uses;
    EXPECT_FALSE(uses.recent("a", 0.0)) << "nothing marked";
    uses.mark("a", 100.0);
    uses.mark("a", 5000.0);  // the first time stays
    EXPECT_TRUE(uses.recent("a", 10100.0));
    EXPECT_FALSE(uses.recent("a", 10100.5));
    EXPECT_FALSE(uses.recent("b", 200.0));
    uses.take_up("a");
    uses.mark("a", 6000.0);  // taken up: stays in the second set, still recent
    EXPECT_TRUE(uses.recent("a", 9000.0));
    uses.forget("a");
    EXPECT_FALSE(uses.recent("a", 9000.0));
    uses.mark("a", 9000.0);
    EXPECT_TRUE(uses.recent("a", 18000.0)) << "marked anew after it was forgotten";
}

// A probe shader adds 0.25 to the scene depth it reads and stores it into a 1 x 1 x 1 volume.
constexpr const char* kDepthProbe = R"(
@group(0) @binding(0) var depth: texture_2d<f32>;
@group(0) @binding(1) var out: texture_storage_3d<r32float, read_write>;
@compute @workgroup_size(1)
fn main() {
    let d = textureLoad(depth, vec2<i32>(0, 0), 0).r;
    textureStore(out, vec3<i32>(0, 0, 0), vec4<f32>(d + 0.25, 0.0, 0.0, 1.0));
}
)";

TEST_F(GpuTextureManagerTest, ShadersRegisterFromTheirDeclarationsAndAFailureKeepsTheOldOne) {
    const std::vector<cmd::BindingDeclaration> probe_bindings{{"texture_2d", "", false},
                                                              {"storage_3d", "r32f", false}};
    run({cmd::RegisterShader{"probe", kDepthProbe, "main", probe_bindings, {"depth", "out"}}});
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{
                  "INFO [gpu] Registered shader 'probe' (entry: 'main', bindings: 2)"});
    const RegisteredComputeShader* probe = manager.shader("probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->names, (std::vector<std::string>{"depth", "out"}));
    EXPECT_EQ(probe->workgroup_size, (std::array<std::uint32_t, 3>{1, 1, 1}));
    const gpu::ComputePipeline pipeline = probe->pipeline;

    run({cmd::RegisterShader{"probe",
                             kDepthProbe,
                             "main",
                             {{"texture_2d", "", false}, {"storage_3d", "bogus", false}}}});
    EXPECT_EQ(take_lines(), std::vector<std::string>{"ERROR [gpu] register_shader 'probe': "
                                                     "unknown format 'bogus' for storage_3d"});
    ASSERT_NE(manager.shader("probe"), nullptr);
    EXPECT_EQ(manager.shader("probe")->pipeline, pipeline);

    run({cmd::RegisterShader{"broken", "@compute fn main( {", "main"}});
    const auto lines = take_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ERROR [gpu] register_shader 'broken': GPU compute shader "
                                 "'broken': ",
                                 0),
              0u)
        << lines.back();
    EXPECT_FALSE(manager.has_shader("broken"));

    run({cmd::DestroyShader{"probe"}, cmd::DestroyShader{"never"}});
    EXPECT_FALSE(manager.has_shader("probe"));
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(GpuTextureManagerTest, ADispatchBindsTheSceneDepthOrItsFarFallbackAndWritesAVolume) {
    run({cmd::RegisterShader{"probe",
                             kDepthProbe,
                             "main",
                             {{"texture_2d", "", false}, {"storage_3d", "r32f", false}}},
         cmd::CreateTexture3D{"out", "r32f", 1, 1, 1, true}});
    NameUseRegistry targets;
    ComputeDispatchSources sources;
    sources.target_uses = &targets;
    auto probe = [&] {
        const cmd::Dispatch d{"probe", {{"scene_depth", ""}, {"texture_3d", "out"}}, {1, 1, 1}};
        auto read = manager.process(device->device, device->queue, pending,
                                    {d, cmd::ReadTexture3D{"out", "k"}}, 50.0, sources);
        EXPECT_EQ(read.size(), 1u);
        float value = -1.0f;
        if (read.size() == 1 && read[0].bytes.size() == 4)
            std::memcpy(&value, read[0].bytes.data(), 4);
        return value;
    };
    EXPECT_FALSE(manager.scene_depth_view());
    EXPECT_FLOAT_EQ(probe(), 0.25f) << "the fallback holds the far plane, 0.0";
    EXPECT_TRUE(manager.has_scene_depth_fallback());
    EXPECT_TRUE(targets.recent("out", 60.0)) << "the written volume is marked as used";

    // A published depth copy wins over the fallback.
    gpu::TextureDescriptor descriptor;
    descriptor.label = "published depth";
    descriptor.size = {1, 1, 1};
    descriptor.format = gpu::TextureFormat::R32Float;
    descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
    auto texture = gpu::create_texture(device->device, descriptor);
    ASSERT_TRUE(texture);
    const float half = 0.5f;
    ASSERT_TRUE(gpu::queue_write_texture(device->queue, {*texture, 0, {}, gpu::TextureAspect::All},
                                         std::as_bytes(std::span(&half, 1)), {0, 4, 1}, {1, 1, 1}));
    auto view = gpu::create_texture_view(*texture, {});
    ASSERT_TRUE(view);
    manager.publish_scene_depth(*view);
    EXPECT_FLOAT_EQ(probe(), 0.75f);
    manager.process(device->device, device->queue, pending, {cmd::DestroyTexture3D{"out"}}, 70.0,
                    sources);
    EXPECT_FALSE(targets.recent("out", 70.0)) << "a destroyed target is forgotten";
    for (const std::string& line : take_lines())
        EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
}

// A shader's parameters: values set early wait for the block, integer fields saturate, and a
// dispatch that leaves out the uniform slot is given the parameter block.
TEST_F(GpuTextureManagerTest, ParametersWaitForTheirBlockAndReachTheDispatch) {
    ComputeBufferStore buffers;
    buffers.attach(device->device, device->queue);
    ComputeDispatchSources sources;
    sources.buffers = &buffers;
    auto go = [&](std::vector<GpuTextureCommand> commands) {
        return manager.process(device->device, device->queue, pending, std::move(commands), 1.0,
                               sources);
    };
    auto field_bytes = [&](std::uint32_t offset) {
        std::int32_t i = 0;
        float f = 0;
        const auto bytes = buffers.read_now("__params::glow");
        if (bytes && bytes->size() >= offset + 4) {
            std::memcpy(&i, bytes->data() + offset, 4);
            std::memcpy(&f, bytes->data() + offset, 4);
        }
        return std::pair{i, f};
    };
    const cmd::InitShaderParams init{"glow",
                                     std::vector<std::uint8_t>(16, 0),
                                     {{"gain", 0, false}, {"count", 4, true}, {"late", 14, false}}};
    go({cmd::SetShaderParam{"glow", "gain", 2.5f}, cmd::SetShaderParam{"glow", "speed", 1.0f},
        cmd::SetShaderParam{"glow", "late", 9.0f}});
    take_lines();
    go({init});
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{
                  "WARN [compute] setParam on 'glow': [\"speed\"] reach no field — the shader "
                  "declares [\"gain\", \"count\", \"late\"]",
                  "INFO [compute] Created uniform buffer '__params::glow' (16 bytes)"}));
    EXPECT_FLOAT_EQ(field_bytes(0).second, 2.5f);
    EXPECT_EQ(field_bytes(12).first, 0) << "a field past the block is skipped";

    // Past 2^24 an integer field still gets the script's number whole, not rounded to an even
    // neighbour as an f32 on the way would.
    struct IntegerCase {
        double value;
        std::int32_t stored;
    };
    for (const IntegerCase& c :
         {IntegerCase{3.9, 3}, IntegerCase{-3.9, -3}, IntegerCase{3.0e10, 2147483647},
          IntegerCase{-3.0e10, -2147483647 - 1}, IntegerCase{std::nan(""), 0},
          IntegerCase{16777217.0, 16777217}, IntegerCase{-16777217.0, -16777217}}) {
        go({cmd::SetShaderParam{"glow", "count", c.value}});
        EXPECT_EQ(field_bytes(4).first, c.stored) << c.value;
    }
    go({cmd::SetShaderParam{"glow", "speed", 1.0f}});
    EXPECT_EQ(take_lines(), std::vector<std::string>{"WARN [compute] setParam 'glow.speed': the "
                                                     "shader declares no param by that name"});

    // The uniform slot is filled from the block: the shader stores gain + count.
    go({cmd::SetShaderParam{"glow", "count", 2.0f},
        cmd::RegisterShader{"glow",
                            R"(
struct Params { gain: f32, count: i32, pad0: f32, pad1: f32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var out: texture_storage_3d<r32float, read_write>;
@compute @workgroup_size(1)
fn main() {
    textureStore(out, vec3<i32>(0, 0, 0), vec4<f32>(params.gain + f32(params.count), 0.0, 0.0, 1.0));
}
)",
                            "main",
                            {{"uniform_buffer", "", false}, {"storage_3d", "r32f", false}}},
        cmd::CreateTexture3D{"out", "r32f", 1, 1, 1, true}});
    auto read = go({cmd::Dispatch{"glow", {{"texture_3d", "out"}}, {1, 1, 1}},
                    cmd::ReadTexture3D{"out", "k"}});
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].bytes.size(), 4u);
    float value = 0;
    std::memcpy(&value, read[0].bytes.data(), 4);
    EXPECT_FLOAT_EQ(value, 4.5f);
    take_lines();

    // Empty defaults leave no layout: a value set next is only stored.
    go({cmd::InitShaderParams{"empty", {}, {{"x", 0, false}}},
        cmd::SetShaderParam{"empty", "x", 1.0f}});
    EXPECT_EQ(take_lines(), std::vector<std::string>{"ERROR [compute] params buffer "
                                                     "'__params::empty': Uniform buffer size "
                                                     "must be > 0"});
    // A dispatch reading a buffer that this frame's compute work destroyed is dropped quietly;
    // one never made is an error.
    const cmd::RegisterShader reader{"reader",
                                     "@compute @workgroup_size(1) fn main() {}",
                                     "main",
                                     {{"storage_buffer", "", true}}};
    ASSERT_TRUE(buffers.create("heights", 16, false, false));
    buffers.begin_batch_run();
    buffers.destroy("heights");
    take_lines();
    go({reader, cmd::Dispatch{"reader", {{"buffer", "heights"}}, {1, 1, 1}},
        cmd::Dispatch{"reader", {{"buffer", "never"}}, {1, 1, 1}}});
    const auto lines = take_lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("'heights'"), std::string::npos) << line;
    EXPECT_EQ(lines.back(),
              "ERROR [gpu] dispatch 'reader': GPU compute dispatch 'reader': buffer 'never' not "
              "found");
    buffers.begin_batch_run();
    buffers.begin_batch_run();
    EXPECT_FALSE(buffers.recently_destroyed("heights")) << "two runs later";

    go({cmd::DestroyShader{"glow"}});
    EXPECT_EQ(buffers.get("__params::glow"), nullptr);
    EXPECT_FALSE(manager.has_shader("glow"));
    scripting::reset_compute_state();
}

TEST_F(GpuTextureManagerTest, DispatchesThatDoNotFitTheirShaderAreRefusedWithTheReason) {
    const char* trivial = "@compute @workgroup_size(1) fn main() {}";
    run({cmd::RegisterShader{
             "two", trivial, "main", {{"texture_2d", "", false}, {"storage_3d", "r32f", false}}},
         cmd::RegisterShader{"deep", trivial, "main", {{"texture_depth", "", false}}},
         cmd::CreateTexture3D{"plain", "r32f", 1, 1, 1, false},
         cmd::CreateTexture3D{"vol", "r32f", 1, 1, 1, true},
         cmd::CreateTextureHistory{"h", "rgba8", 4, 4}});
    take_lines();
    struct Case {
        cmd::Dispatch dispatch;
        std::string error;
    };
    for (const Case& c : {
             Case{{"two", {{"scene_depth", ""}, {"texture_3d", "vol"}}, {0, 8, 1}},
                  "GPU compute dispatch 'two': zero workgroup dimension [0, 8, 1]"},
             Case{{"two", {{"mesh", "x"}, {"texture_3d", "vol"}}, {1, 1, 1}},
                  "unknown resource kind 'mesh'"},
             Case{{"two", {{"scene_depth", ""}, {"texture_3d", "plain"}}, {1, 1, 1}},
                  "3D texture 'plain' bound as storage_3d but was created without storage usage"},
             Case{{"two", {{"scene_depth", ""}, {"texture_3d", "gone"}}, {1, 1, 1}},
                  "GPU compute dispatch 'two': 3D texture 'gone' not found"},
             Case{{"two", {{"texture_2d", "h"}, {"texture_3d", "vol"}}, {1, 1, 1}},
                  "GPU compute dispatch 'two' slot 0: 'h' is a texture history, which a dispatch "
                  "binds as { kind = 'history_curr', name = \"h\" }. A 'texture_2d' resource "
                  "names a texture asset by guid."},
             Case{{"two", {{"history_prev", "nope"}, {"texture_3d", "vol"}}, {1, 1, 1}},
                  "GPU compute dispatch 'two': history texture 'nope' not found (HistoryPrev)"},
             Case{{"two", {{"sampler", "linear_clamp"}, {"texture_3d", "vol"}}, {1, 1, 1}},
                  "GPU compute dispatch 'two' slot 0: binding kind Texture2D is incompatible "
                  "with resource Sampler(\"linear_clamp\")"},
             Case{{"deep", {{"scene_depth", ""}}, {1, 1, 1}},
                  "GPU compute dispatch 'deep' slot 0: binding kind TextureDepth is incompatible "
                  "with resource SceneDepth"},
             Case{{"two", {{"scene_depth", ""}}, {1, 1, 1}},
                  "GPU compute dispatch 'two': expected 2 resources, got 1"},
         }) {
        run({c.dispatch});
        EXPECT_EQ(take_lines(), std::vector<std::string>{"ERROR [gpu] dispatch '" +
                                                         c.dispatch.shader + "': " + c.error});
    }
    EXPECT_TRUE(pending.empty());
    scripting::reset_compute_state();
}

// compute.compile: the declarations become the registration's binding kinds in the scaffold's
// numbering and the parameters its padded block; the compiled shader runs; the ray-query text
// of the hardware backend is refused by a device without ray queries; a bad declaration queues
// nothing and says why.
TEST_F(GpuTextureManagerTest, CompiledComputeShadersRegisterWithTheirParameterBlock) {
    using scripting::ScriptArray;
    using scripting::ScriptObject;
    using scripting::ScriptValue;
    auto entry = [](std::initializer_list<std::pair<const std::string, ScriptValue>> fields) {
        return ScriptValue(ScriptObject(fields));
    };
    const ScriptValue params(ScriptArray{
        entry({{"name", ScriptValue("amp")}, {"type", ScriptValue("f32")},
               {"default", ScriptValue(0.5)}}),
        entry({{"name", ScriptValue("steps")}, {"type", ScriptValue("i32")},
               {"default", ScriptValue(3.0)}})});
    const scripting::ComputeCommand traced{
        "compile", "ripple",
        entry({{"source", ScriptValue(R"(@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = vornVertexPosition(id.x);
    if (!vornTraceAny(p, vec3<f32>(0.0, 1.0, 0.0), 0.0, params.amp)) {
        vornSetVertexPosition(id.x, p + vec3<f32>(0.0, params.amp * f32(params.steps), 0.0));
    }
    textureStore(img, vec2<i32>(0, 0), vec4<f32>(1.0));
}
)")},
               {"bindings", ScriptValue(ScriptArray{
                                entry({{"name", ScriptValue("mesh")},
                                       {"kind", ScriptValue("vertices")}}),
                                entry({{"name", ScriptValue("scene")},
                                       {"kind", ScriptValue("acceleration_structure")}}),
                                entry({{"name", ScriptValue("img")},
                                       {"kind", ScriptValue("storage2d")},
                                       {"format", ScriptValue("rgba16f")}})})},
               {"params", params}})};
    const ShaderModuleMap includes = builtin_shader_module_map();

    auto compute = compile_script_compute_shader(traced, includes, false);
    ASSERT_EQ(compute.size(), 2u) << ::testing::PrintToString(take_lines());
    const auto& registration = std::get<cmd::RegisterShader>(compute[0]);
    EXPECT_EQ(registration.source.find("ray_query"), std::string::npos);
    EXPECT_TRUE(registration.acceleration_structure_fallback);
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"vertex_buffer", ""}, {"vertex_layout", ""}, {"acceleration_structure", ""},
        {"storage_2d", "rgba16f"}, {"uniform_buffer", ""}};
    ASSERT_EQ(registration.bindings.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(registration.bindings[i].kind, kinds[i].first) << i;
        EXPECT_EQ(registration.bindings[i].format, kinds[i].second) << i;
    }
    EXPECT_EQ(registration.names, (std::vector<std::string>{"mesh", "vornVertexLayout", "scene",
                                                            "img", "params"}));
    const auto& block = std::get<cmd::InitShaderParams>(compute[1]);
    ASSERT_EQ(block.defaults.size(), 16u) << "two fields padded to four";
    float amp = 0;
    std::int32_t steps = 0;
    std::memcpy(&amp, block.defaults.data(), 4);
    std::memcpy(&steps, block.defaults.data() + 4, 4);
    EXPECT_FLOAT_EQ(amp, 0.5f);
    EXPECT_EQ(steps, 3);
    ASSERT_EQ(block.fields.size(), 2u);
    EXPECT_EQ(block.fields[1].offset, 4u);
    EXPECT_TRUE(block.fields[1].integer);
    run({compute[0]});
    EXPECT_EQ(take_lines(), std::vector<std::string>{
                                "INFO [gpu] Registered shader 'ripple' (entry: 'main', bindings: 5)"});

    auto hardware = compile_script_compute_shader(traced, includes, true);
    ASSERT_EQ(hardware.size(), 2u);
    const auto& traced_registration = std::get<cmd::RegisterShader>(hardware[0]);
    EXPECT_TRUE(traced_registration.source.starts_with("enable ray_query;\n"));
    EXPECT_FALSE(traced_registration.acceleration_structure_fallback);
    if (!gpu::has(gpu::device_features(device->device), gpu::Feature::RayQuery)) {
        run({hardware[0]});
        const auto refused = take_lines();
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.back(),
                  "ERROR [gpu] register_shader 'ripple': GPU compute shader 'ripple': shader "
                  "module 'ripple' uses ray queries, which this device was not made with");
        ASSERT_NE(manager.shader("ripple"), nullptr) << "the compiled one stays";
    }

    // Compiled without a scene, the shader runs: its parameters reach the volume it writes.
    ComputeBufferStore buffers;
    buffers.attach(device->device, device->queue);
    ComputeDispatchSources sources;
    sources.buffers = &buffers;
    const scripting::ComputeCommand volume{
        "compile", "fill",
        entry({{"source", ScriptValue(R"(@compute @workgroup_size(1)
fn main() {
    textureStore(out, vec3<i32>(0, 0, 0), vec4<f32>(params.amp + f32(params.steps), 0.0, 0.0, 1.0));
}
)")},
               {"bindings", ScriptValue(ScriptArray{entry({{"name", ScriptValue("out")},
                                                           {"kind", ScriptValue("storage3d")},
                                                           {"format", ScriptValue("r32f")}})})},
               {"params", params}})};
    std::vector<GpuTextureCommand> commands = compile_script_compute_shader(volume, includes, false);
    ASSERT_EQ(commands.size(), 2u);
    commands.push_back(cmd::CreateTexture3D{"out", "r32f", 1, 1, 1, true});
    commands.push_back(cmd::Dispatch{"fill", {{"texture_3d", "out"}}, {1, 1, 1}});
    commands.push_back(cmd::ReadTexture3D{"out", "k"});
    auto read =
        manager.process(device->device, device->queue, pending, std::move(commands), 1.0, sources);
    ASSERT_EQ(read.size(), 1u) << ::testing::PrintToString(take_lines());
    ASSERT_EQ(read[0].bytes.size(), 4u);
    float value = 0;
    std::memcpy(&value, read[0].bytes.data(), 4);
    EXPECT_FLOAT_EQ(value, 3.5f);
    take_lines();

    const scripting::ComputeCommand bad{
        "compile", "bad",
        entry({{"source", ScriptValue("@compute @workgroup_size(1) fn main() {}")},
               {"bindings", ScriptValue(ScriptArray{entry({{"name", ScriptValue("c")},
                                                           {"kind", ScriptValue("cube")}})})}})};
    EXPECT_TRUE(compile_script_compute_shader(bad, includes, false).empty());
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{
                  "ERROR [compute] Compile of 'bad' failed: unknown binding kind 'cube'. Valid "
                  "kinds: buffer, vertices, texture2d, texture3d, texture_depth, storage2d, "
                  "storage3d, sampler, acceleration_structure"});
}

// A compiled shader's acceleration-structure binding is the engine's to fill: on the compute
// backend the fallback's triangles, counted only as far as this frame's fill reaches (an earlier,
// larger scene's triangles past it stay unseen); without a scene the dispatch says what is missing.
TEST_F(GpuTextureManagerTest, ADispatchTracesTheScenesTrianglesThroughItsAccelerationBinding) {
    using scripting::ScriptArray;
    using scripting::ScriptObject;
    using scripting::ScriptValue;
    auto entry = [](std::initializer_list<std::pair<const std::string, ScriptValue>> fields) {
        return ScriptValue(ScriptObject(fields));
    };
    const scripting::ComputeCommand traced{
        "compile", "trace",
        entry({{"source", ScriptValue(R"(@compute @workgroup_size(1)
fn main() {
    let hit = vornTraceClosest(vec3<f32>(0.25, 0.25, -1.0), vec3<f32>(0.0, 0.0, 1.0), 0.0, 100.0);
    out[0] = select(-1.0, hit.t, hit.hit);
    out[1] = f32(hit.instance);
}
)")},
               {"bindings", ScriptValue(ScriptArray{
                                entry({{"name", ScriptValue("scene")},
                                       {"kind", ScriptValue("acceleration_structure")}}),
                                entry({{"name", ScriptValue("out")},
                                       {"kind", ScriptValue("buffer")}})})}})};
    auto compiled = compile_script_compute_shader(traced, builtin_shader_module_map(), false);
    ASSERT_EQ(compiled.size(), 1u) << ::testing::PrintToString(take_lines());
    run({compiled[0]});
    take_lines();

    ComputeBufferStore buffers;
    buffers.attach(device->device, device->queue);
    ASSERT_TRUE(buffers.create("out", 8, false, false));
    ASSERT_TRUE(buffers.create("tris", 96, false, false));
    // Two triangles facing the ray: instance 7 at z = 2, then a nearer one at z = 0.5 that an
    // earlier frame left past this frame's one triangle.
    const float tris[] = {0, 0, 2, 7, 1, 0, 2, 0, 0, 1, 2, 0,
                          0, 0, 0.5f, 9, 1, 0, 0.5f, 0, 0, 1, 0.5f, 0};
    ASSERT_FALSE(buffers.write(
        "tris", 0,
        std::span(reinterpret_cast<const std::uint8_t*>(tris), sizeof(tris))));
    take_lines();
    ComputeDispatchSources sources;
    sources.buffers = &buffers;
    const cmd::Dispatch dispatch{"trace", {{"buffer", "out"}}, {1, 1, 1}};
    auto dispatch_and_read = [&] {
        manager.process(device->device, device->queue, pending, {dispatch}, 1.0, sources);
        auto bytes = buffers.read_now("out");
        std::array<float, 2> out{};
        if (bytes && bytes->size() == sizeof(out)) std::memcpy(out.data(), bytes->data(), 8);
        return out;
    };

    dispatch_and_read();
    EXPECT_EQ(take_lines(), std::vector<std::string>{
                                "ERROR [gpu] dispatch 'trace': GPU compute dispatch 'trace': scene "
                                "acceleration structure unavailable — enable ray tracing "
                                "(rendering.setRaytrace) with visible geometry"});

    sources.scene_triangles = buffers.get("tris")->buffer;
    sources.scene_triangle_bytes = 48;
    EXPECT_EQ(dispatch_and_read(), (std::array<float, 2>{3.0f, 7.0f}));
    sources.scene_triangle_bytes = 0;  // all of it
    EXPECT_EQ(dispatch_and_read(), (std::array<float, 2>{1.5f, 9.0f}));
    take_lines();
    // A script cannot name the slot itself: a resource for it is one too many.
    manager.process(device->device, device->queue, pending,
                    {cmd::Dispatch{"trace", {{"buffer", "tris"}, {"buffer", "out"}}, {1, 1, 1}}},
                    1.0, sources);
    EXPECT_EQ(take_lines(),
              std::vector<std::string>{
                  "ERROR [gpu] dispatch 'trace': GPU compute dispatch 'trace' slot 0: binding kind "
                  "AccelerationStructure is incompatible with resource Buffer(\"tris\")"});
    scripting::reset_compute_state();
}

TEST(ScriptTextureCommands, ConvertToTheManagersCommands) {
    using scripting::ScriptArray;
    using scripting::ScriptObject;
    using scripting::ScriptValue;
    auto numbers = [](std::initializer_list<double> values) {
        ScriptArray out;
        for (double v : values)
            out.emplace_back(v);
        return ScriptValue(out);
    };
    auto convert = [](std::string op, std::string name, ScriptValue opts = {}) {
        return convert_script_texture_command({std::move(op), std::move(name), std::move(opts)});
    };

    auto volume = convert("createTexture3D", "fog",
                          ScriptValue(ScriptObject{{"width", ScriptValue(4.0)},
                                                   {"height", ScriptValue(2.0)},
                                                   {"depth", ScriptValue(3.0)},
                                                   {"storage", ScriptValue(true)}}));
    ASSERT_TRUE(volume);
    const auto& create = std::get<cmd::CreateTexture3D>(*volume);
    EXPECT_EQ(create.format, "rgba16f");  // the scripts' default
    const std::array<std::uint32_t, 3> extent{create.width, create.height, create.depth};
    EXPECT_EQ(extent, (std::array<std::uint32_t, 3>{4, 2, 3}));
    EXPECT_TRUE(create.storage);

    struct Packed {
        const char* format;
        ScriptValue floats;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Packed> packed = {
        {"rgba16f", numbers({1.0, 0.5, -2.0, 65536.0}), {0, 0x3C, 0, 0x38, 0, 0xC0, 0, 0x7C}},
        {"r8", numbers({0.5, 2.0, -1.0}), {128, 255, 0}},
        {"r32f", numbers({1.0}), {0, 0, 0x80, 0x3F}},
    };
    for (const Packed& p : packed) {
        SCOPED_TRACE(p.format);
        auto write = convert(
            "writeFloatsTexture3D", "fog",
            ScriptValue(ScriptObject{{"format", ScriptValue(p.format)}, {"floats", p.floats}}));
        ASSERT_TRUE(write);
        EXPECT_EQ(std::get<cmd::WriteTexture3D>(*write).data, p.bytes);
    }
    EXPECT_FALSE(convert(
        "writeFloatsTexture3D", "fog",
        ScriptValue(ScriptObject{{"format", ScriptValue("rgb9")}, {"floats", numbers({1.0})}})));

    auto dispatch =
        convert("dispatchEx", "blur",
                ScriptValue(ScriptObject{
                    {"resources",
                     ScriptValue(ScriptArray{
                         ScriptValue(ScriptArray{ScriptValue("buffer"), ScriptValue("heights")}),
                         ScriptValue(ScriptObject{{"kind", ScriptValue("scene_depth")}})})},
                    {"workgroups", numbers({8, 4})}}));
    ASSERT_TRUE(dispatch);
    const auto& d = std::get<cmd::Dispatch>(*dispatch);
    ASSERT_EQ(d.resources.size(), 2u);
    EXPECT_EQ(d.resources[0].kind, "buffer");
    EXPECT_EQ(d.resources[0].name, "heights");
    EXPECT_EQ(d.resources[1].kind, "scene_depth");
    EXPECT_EQ(d.resources[1].name, "");
    EXPECT_EQ(d.workgroups, (std::array<std::uint32_t, 3>{8, 4, 1}));

    auto sampler = convert("createSampler", "pixel",
                           ScriptValue(ScriptObject{{"filter", ScriptValue(false)}}));
    ASSERT_TRUE(sampler);
    EXPECT_FALSE(std::get<cmd::CreateSampler>(*sampler).linear);
    EXPECT_TRUE(std::get<cmd::CreateSampler>(*sampler).clamp);
    auto read =
        convert("readTexture3D", "fog", ScriptValue(ScriptObject{{"key", ScriptValue("k1")}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<cmd::ReadTexture3D>(*read).key, "k1");
    auto registered = convert(
        "registerShaderEx", "fog",
        ScriptValue(ScriptObject{
            {"source", ScriptValue("src")},
            {"bindings", ScriptValue(ScriptArray{
                             ScriptValue(ScriptObject{{"kind", ScriptValue("texture_3d")}}),
                             ScriptValue(ScriptObject{{"kind", ScriptValue("storage_2d")},
                                                      {"format", ScriptValue("rgba8")}}),
                             ScriptValue(ScriptObject{{"kind", ScriptValue("storage_buffer")},
                                                      {"readOnly", ScriptValue(true)}})})}}));
    ASSERT_TRUE(registered);
    const auto& r = std::get<cmd::RegisterShader>(*registered);
    EXPECT_EQ(r.entry_point, "main");
    ASSERT_EQ(r.bindings.size(), 3u);
    EXPECT_EQ(r.bindings[0].kind, "texture_3d");
    EXPECT_EQ(r.bindings[1].format, "rgba8");
    EXPECT_FALSE(r.bindings[1].read_only);
    EXPECT_TRUE(r.bindings[2].read_only);
    auto param = convert("setParam", "fog",
                         ScriptValue(ScriptObject{{"prop", ScriptValue("density")},
                                                  {"type", ScriptValue("f32")},
                                                  {"value", ScriptValue(0.5)}}));
    ASSERT_TRUE(param);
    EXPECT_EQ(std::get<cmd::SetShaderParam>(*param).parameter, "density");
    EXPECT_FLOAT_EQ(std::get<cmd::SetShaderParam>(*param).value, 0.5f);
    auto whole = convert("setParam", "fog",
                         ScriptValue(ScriptObject{{"prop", ScriptValue("seed")},
                                                  {"value", ScriptValue(16777217.0)}}));
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::get<cmd::SetShaderParam>(*whole).value, 16777217.0) << "carried unrounded";
    // Buffer compute work is not the texture manager's.
    EXPECT_FALSE(convert("dispatch", "blur"));
    EXPECT_FALSE(convert("copyBufferToTexture", "heights"));
    // They are the compute batch's: the texture key is the command's name.
    auto copy = convert_script_compute_command(
        {"copyBufferToTexture", "heights",
         ScriptValue(ScriptObject{{"buffer", ScriptValue("h")},
                                  {"width", ScriptValue(64.0)},
                                  {"height", ScriptValue(2.0)},
                                  {"format", ScriptValue("rgba8")}})});
    ASSERT_TRUE(copy);
    const auto& to_texture = std::get<compute::CopyBufferToTexture>(*copy);
    EXPECT_EQ(to_texture.buffer, "h");
    EXPECT_EQ(to_texture.texture, "heights");
    EXPECT_EQ(to_texture.format, "rgba8");
    EXPECT_EQ(to_texture.width, 64u);
    EXPECT_EQ(to_texture.height, 2u);
    ScriptArray named;
    named.emplace_back(ScriptValue("extra"));
    auto over = convert_script_compute_command(
        {"dispatchOnVertices", "wave",
         ScriptValue(ScriptObject{{"model", ScriptValue("rock")},
                                  {"buffers", ScriptValue(named)},
                                  {"workgroups", numbers({3, 2})}})});
    ASSERT_TRUE(over);
    const auto& on_vertices = std::get<compute::DispatchOnVertices>(*over);
    EXPECT_EQ(on_vertices.shader, "wave");
    EXPECT_EQ(on_vertices.mesh, "rock");
    EXPECT_EQ(on_vertices.buffers, (std::vector<std::string>{"extra"}));
    EXPECT_EQ(on_vertices.x, 3u);
    EXPECT_EQ(on_vertices.y, 2u);
    EXPECT_EQ(on_vertices.z, 1u);
    auto destroy = convert_script_compute_command({"destroyTexture", "heights", {}});
    ASSERT_TRUE(destroy);
    EXPECT_EQ(std::get<compute::DestroyTexture>(*destroy).texture, "heights");
}

TEST(ScriptComputeCommands, AnOrderedCommandWaitsBehindAPendingDispatchThatBindsItsBuffers) {
    using namespace compute;
    std::vector<PendingGpuTextureCommand> pending;
    pending.push_back(
        {cmd::Dispatch{"erode", {{"buffer", "heights"}, {"storage_2d", "out"}}, {1, 1, 1}}, 0});
    pending.push_back({cmd::CreateSampler{"s", true, true}, 0});
    ComputeCommandQueue queue;
    queue.held = {
        WriteBuffer{"heights", 0, {1}},
        RegisterComputeShader{"erode"},
        // Not a buffer a dispatch binds: runs.
        WriteBuffer{"out", 0, {1}},
        // Held: its vertex buffer is bound; its other buffers now wait too.
        CreateMeshFromBuffers{"m", "heights", "indices", std::string("uvs")},
        WriteBuffer{"uvs", 0, {2}},
        DestroyComputeShader{"erode"},
        // A texture named like a bound buffer waits as well.
        DestroyTexture{"heights"},
        ReadBuffer{"other", "k"},
    };
    auto run_now = hold_back_compute_commands(queue, pending);
    ASSERT_EQ(run_now.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<RegisterComputeShader>(run_now[0]));
    EXPECT_EQ(std::get<WriteBuffer>(run_now[1]).name, "out");
    EXPECT_TRUE(std::holds_alternative<DestroyComputeShader>(run_now[2]));
    EXPECT_TRUE(std::holds_alternative<ReadBuffer>(run_now[3]));
    ASSERT_EQ(queue.held.size(), 4u);
    EXPECT_EQ(std::get<WriteBuffer>(queue.held[0]).name, "heights");
    EXPECT_TRUE(std::holds_alternative<CreateMeshFromBuffers>(queue.held[1]));
    EXPECT_EQ(std::get<WriteBuffer>(queue.held[2]).name, "uvs");
    EXPECT_TRUE(std::holds_alternative<DestroyTexture>(queue.held[3]));
    EXPECT_EQ(queue.held_names, (std::set<std::string>{"heights", "indices", "uvs"}));

    // Nothing pending: everything runs and the held-name set empties.
    EXPECT_EQ(hold_back_compute_commands(queue, {}).size(), 4u);
    EXPECT_TRUE(queue.held.empty());
    EXPECT_TRUE(queue.held_names.empty());
}

// A held command keeps its place in call order: the frame's later calls touching one of its
// names, from either stream, join it behind, while earlier ones and calls on other names run
// now; released, they run in the order they were called.
TEST(ScriptComputeCommands, ACallAfterAHeldCommandOnItsNamesWaitsBehindIt) {
    using namespace compute;
    ComputeCommandQueue queue;
    queue.held = {WriteBuffer{"heights", 0, {1}}};
    queue.held_order = {50};
    queue.held_names = {"heights"};
    queue.ready = {Dispatch{"early", {"heights"}}, ReadBuffer{"heights", "late"},
                   Dispatch{"other", {"cells"}}};
    queue.ready_order = {40, 70, 75};
    std::vector<StampedComputeCommand> calls;
    calls.push_back({45, Dispatch{"before", {"cells"}}});
    calls.push_back({60, CopyBufferToTexture{"heights", "relief", "rgba8", 1, 1}});
    // Touches only the texture the copy above made a held name.
    calls.push_back({80, DestroyTexture{"relief"}});
    calls.push_back({90, Dispatch{"after", {"cells"}}});
    auto dispatch_of = [](const ComputeCommand& c) { return std::get<Dispatch>(c).shader; };

    auto now = take_compute_calls_in_order(&queue, std::move(calls));
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(dispatch_of(now[0]), "early") << "called before the held write";
    EXPECT_EQ(dispatch_of(now[1]), "before");
    EXPECT_EQ(dispatch_of(now[2]), "other");
    EXPECT_EQ(dispatch_of(now[3]), "after");
    EXPECT_TRUE(queue.ready.empty());
    EXPECT_TRUE(queue.ready_order.empty());
    ASSERT_EQ(queue.held.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<WriteBuffer>(queue.held[0]));
    EXPECT_TRUE(std::holds_alternative<CopyBufferToTexture>(queue.held[1]));
    EXPECT_EQ(std::get<ReadBuffer>(queue.held[2]).result_key, "late");
    EXPECT_TRUE(std::holds_alternative<DestroyTexture>(queue.held[3]));
    EXPECT_EQ(queue.held_order, (std::vector<std::uint64_t>{50, 60, 70, 80}));
    EXPECT_EQ(queue.held_names, (std::set<std::string>{"heights", "relief"}));

    // Still waiting, the stamps stay with their commands; released, they run in call order.
    std::vector<PendingGpuTextureCommand> pending;
    pending.push_back({cmd::Dispatch{"erode", {{"buffer", "heights"}}, {1, 1, 1}}, 0});
    EXPECT_TRUE(hold_back_compute_commands(queue, pending).empty());
    EXPECT_EQ(queue.held_order, (std::vector<std::uint64_t>{50, 60, 70, 80}));
    auto released = hold_back_compute_commands(queue, {});
    ASSERT_EQ(released.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<WriteBuffer>(released[0]));
    EXPECT_TRUE(std::holds_alternative<DestroyTexture>(released[3]));
    EXPECT_TRUE(queue.held.empty());
    EXPECT_TRUE(queue.held_order.empty());

    // Nothing held: the two streams merge by stamp alone.
    queue.ready = {WriteBuffer{"heights", 0, {2}}};
    queue.ready_order = {110};
    calls.clear();
    calls.push_back({100, Dispatch{"first", {"heights"}}});
    calls.push_back({120, Dispatch{"third", {"heights"}}});
    now = take_compute_calls_in_order(&queue, std::move(calls));
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(dispatch_of(now[0]), "first");
    EXPECT_TRUE(std::holds_alternative<WriteBuffer>(now[1]));
    EXPECT_EQ(dispatch_of(now[2]), "third");
}

TEST(ScriptComputeCommands, TouchedNamesByKind) {
    using namespace compute;
    using Names = std::vector<std::string_view>;
    struct Case {
        ComputeCommand command;
        Names buffers, textures;
    };
    const std::vector<Case> cases = {
        {RegisterComputeShader{"s"}, {}, {}},
        {Dispatch{"s", {"a", "b"}}, {"a", "b"}, {}},
        {DispatchOnVertices{"s", "mesh", {"c"}}, {"c"}, {}},
        {CopyBufferToTexture{"src", "dst"}, {"src"}, {"dst"}},
        {TessellationHeightCopy{"tex", "h", "p"}, {"h", "p"}, {"tex"}},
        {CreateMeshFromBuffers{"m", "v", "i", std::nullopt}, {"v", "i"}, {}},
        {ConfigureFeatureTextures{}, {}, {kFeatureTextureArrayName}},
        {FillFeatureTextureLayer{"leaf"}, {}, {"leaf", kFeatureTextureArrayName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.index());
        EXPECT_EQ(compute_command_buffer_names(c.command), c.buffers);
        EXPECT_EQ(compute_command_texture_names(c.command), c.textures);
    }
}

// The world's render targets come first, then the storage targets compute work made; a
// renderer without a world's cache lists only its own.
TEST_F(GpuTextureManagerTest, TargetNamesListTheRenderTargetsThenTheStorageTargets) {
    Renderer renderer;
    EXPECT_TRUE(list_target_names(renderer, nullptr).empty());
    renderer.state = std::make_shared<RendererState>();
    std::vector<PendingGpuTextureCommand> waiting;
    renderer.state->gpu_textures.process(device->device, device->queue, waiting,
                                         {cmd::CreateStorageTarget{"zeta", "rgba8", 2, 2},
                                          cmd::CreateStorageTarget{"alpha", "rgba8", 2, 2},
                                          cmd::CreateTextureHistory{"taa", "rgba8", 2, 2}},
                                         1.0);
    EXPECT_EQ(list_target_names(renderer, nullptr), (std::vector<std::string>{"alpha", "zeta"}));
    TextureCacheResource textures;
    for (const char* name : {"mirror", "minimap"})
        ASSERT_TRUE(ensure_offscreen_target(textures, device->device, name, 4, 4, std::nullopt,
                                            gpu::TextureFormat::RGBA8Unorm, nullptr));
    auto names = list_target_names(renderer, &textures);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ((std::set<std::string>{names[0], names[1]}),
              (std::set<std::string>{"minimap", "mirror"}));
    EXPECT_EQ(names[2], "alpha");
    EXPECT_EQ(names[3], "zeta");
}

TEST(ScriptComputeCommands, FinishedReadbacksAreTakenOnce) {
    Renderer renderer;
    renderer.finished_readbacks["b"] = std::vector<std::uint8_t>{2};
    renderer.finished_readbacks["a"] = std::vector<std::uint8_t>{1};
    renderer.finished_readbacks["empty"] = std::nullopt;
    auto first = take_finished_readbacks(renderer);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].first, "a");
    EXPECT_EQ(first[1].second, (std::vector<std::uint8_t>{2}));
    EXPECT_TRUE(renderer.finished_readbacks.empty());
    EXPECT_TRUE(take_finished_readbacks(renderer).empty());
}

}  // namespace
}  // namespace vorn::engine
