// The frame takes every piece of render work the scripts queued, each frame, so that a script
// queueing every frame leaves nothing behind; read-backs it cannot serve fail instead of waiting.

#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gtest/gtest.h>

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

// One frame's worth of every kind of render work a script can queue.
constexpr const char* kQueueEveryKind = R"lua(
  assert(__compute.dispatch("blur", { workgroups = 4, buffers = { "heights" } }))
  assert(__compute.readTexture3D("fog"))
  assert(__environment.capture(0, 1, 2, 3))
  assert(__postprocess.add("vignette", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(1.0); }"))
  assert(__materialgpu.setProperty("rock", "roughness", 0.5))
  assert(__shader.compile("lit", { source = "fn surface() {}" }))
)lua";

class FrameRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The frame's count goes out at DEBUG, which only an installed filter lets through.
        log::set_console_level_floor("DEBUG");
        log::set_log_listener([this](const log::LogEntry& entry) {
            if (entry.message.rfind("[render] dropped", 0) == 0)
                dropped_records.push_back(entry.message);
        });
        reset_queues();
        auto created = luau::LuauVm::create(0);
        ASSERT_TRUE(created);
        vm.emplace(std::move(*created));
        auto done = scripting::register_all_globals(*vm);
        ASSERT_TRUE(done) << done.error();
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        if (vm) scripting::forget_installed_binding_modules(vm->main_state());
        reset_queues();
    }
    static void reset_queues() {
        scripting::reset_compute_state();
        scripting::reset_render_effect_state();
        scripting::clear_gpu_material_state();
    }

    std::optional<std::string> run(const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=frame", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::nullopt;
    }

    ecs::World world;
    std::optional<luau::LuauVm> vm;
    std::vector<std::string> dropped_records;
};

TEST_F(FrameRenderTest, WorkQueuedEveryFrameIsTakenByEveryFrame) {
    constexpr int kFrames = 120;
    for (int frame = 0; frame < kFrames; ++frame) {
        ASSERT_EQ(run(kQueueEveryKind), std::nullopt) << "frame " << frame;
        FrameRenderTake took = render_frame(world);
        // Exactly this frame's work: nothing from earlier frames was left over.
        EXPECT_EQ(took.compute, 2u) << "frame " << frame;
        EXPECT_EQ(took.environment, 1u);
        EXPECT_EQ(took.postprocess, 1u);
        EXPECT_EQ(took.material, 1u);
        EXPECT_EQ(took.shader, 1u);
        EXPECT_EQ(took.failed_readbacks, 1u);
    }
    EXPECT_TRUE(scripting::take_compute_commands().empty());
    EXPECT_TRUE(scripting::take_environment_commands().empty());
    EXPECT_TRUE(scripting::take_postprocess_commands().empty());
    EXPECT_TRUE(scripting::take_material_gpu_commands().empty());
    EXPECT_TRUE(scripting::take_shader_commands().empty());

    // One record per frame, not one per command.
    ASSERT_EQ(dropped_records.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(dropped_records.front(),
              "[render] dropped 6 script render commands the device cannot carry out (compute 2, "
              "environment 1, "
              "postprocess 1, material 1, shader 1)");

    // A frame with nothing queued says nothing.
    EXPECT_EQ(render_frame(world).total(), 0u);
    EXPECT_EQ(dropped_records.size(), static_cast<std::size_t>(kFrames));
}

TEST_F(FrameRenderTest, AVolumeReadBackFailsAtTheNextFrameInsteadOfStayingPending) {
    ASSERT_EQ(run(R"lua(
    key = __compute.readTexture3D("fog")
    assert(__compute.readbackState(key) == "pending")
  )lua"),
              std::nullopt);
    render_frame(world);
    EXPECT_EQ(run(R"lua(
    local state, reason = __compute.readbackState(key)
    assert(state == "failed", state)
    assert(reason == "the renderer cannot read volume textures back on this device", reason)
    assert(__compute.getReadbackResult(key) == nil)
    -- The reason was handed out once; the key is forgotten.
    assert(__compute.readbackState(key) == "unknown")
  )lua"),
              std::nullopt);
}

// Queued compute work has no batch to run it without a renderer: the queue is emptied rather
// than growing every frame, and a buffer read fails under its key instead of staying pending.
TEST_F(FrameRenderTest, WithoutARendererTheComputeQueueIsEmptiedAndItsReadsFail) {
    const std::string key = scripting::issue_readback_key("substrate");
    ComputeCommandQueue queue;
    queue.ready = {compute::CreateBuffer{"heights", 16}, compute::Dispatch{"blur", {"heights"}},
                   compute::ReadBuffer{"heights", key}};
    queue.held = {compute::Dispatch{"blur", {"heights"}}};
    queue.held_names = {"heights"};
    world.insert_resource(std::move(queue));
    render_frame(world);
    const auto& left = *world.resource<ComputeCommandQueue>();
    EXPECT_TRUE(left.ready.empty());
    EXPECT_TRUE(left.held.empty());
    EXPECT_TRUE(left.held_names.empty());
    EXPECT_EQ(run("local state, reason = __compute.readbackState('" + key +
                  "')\n"
                  "assert(state == 'failed' and reason == 'no renderer in this world', "
                  "tostring(state) .. ' ' .. tostring(reason))"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST_F(FrameRenderTest, TheScriptsPostProcessChangesReachTheRenderersChain) {
    ASSERT_EQ(run(R"lua(
  local src = "fn fragment(in: PostInput) -> vec4<f32> { return vec4(material.strength); }"
  assert(__postprocess.add("glow", src, { priority = 5, layer = "scene", properties = {
    { name = "strength", type = "float", default = 0.25 },
    { name = "mask", type = "texture" },
    { name = "tint", type = "float" },
    { name = "hue", type = "color", default = { 1, 0.5, 0 } },
    { name = "on", type = "bool", default = true },
  } }))
  assert(__postprocess.add("fade", src, { enabled = false }))
  assert(__postprocess.setProperty("glow", "strength", 0.75))
  assert(__postprocess.setProperty("glow", "hue", { 0, 1, 0, 0.5 }))
  assert(__postprocess.setSampler("glow", { filter = "nearest", wrap = "mirror" }))
  assert(__postprocess.setEnabled("fade", true))
)lua"),
              std::nullopt);
    PostProcessRenderer post;
    EXPECT_EQ(apply_script_post_process(post), 6u);
    ASSERT_EQ(post.effects.size(), 2u);
    const PostProcessEffect& glow = *find_post_process_effect(post, "glow");
    EXPECT_EQ(glow.priority, 5u);
    EXPECT_TRUE(glow.scene_layer);
    EXPECT_TRUE(glow.enabled);
    // Each keeps its declared kind, so the shader's material struct types it alike.
    const std::vector<PostProcessParam> params = {
        {"strength", 0.75f}, {"tint", 0.0f}, {"hue", 6, {0, 1, 0, 0.5}}, {"on", 5, {1, 0, 0, 0}}};
    EXPECT_EQ(glow.params, params);
    EXPECT_EQ(glow.textures, std::vector<std::string>{"mask"});
    EXPECT_EQ(glow.filter, gpu::FilterMode::Nearest);
    EXPECT_EQ(glow.wrap, gpu::AddressMode::MirrorRepeat);
    const PostProcessEffect& fade = *find_post_process_effect(post, "fade");
    EXPECT_FALSE(fade.scene_layer);  // every layer unless the script says scene
    EXPECT_TRUE(fade.enabled);
    EXPECT_EQ(fade.priority, 100u);

    ASSERT_EQ(run(R"lua(assert(__postprocess.remove("glow")))lua"), std::nullopt);
    EXPECT_EQ(apply_script_post_process(post), 1u);
    ASSERT_EQ(post.effects.size(), 1u);
    EXPECT_EQ(post.effects[0].name, "fade");
    EXPECT_EQ(apply_script_post_process(post), 0u);  // each change is taken once
}

// A compile is scaffolded once and registered under every key it names, with the declared
// defaults and texture fallbacks; each key's outcome reaches `shader.status`. A key that names a
// built-in shader is refused, and a module is filed for includes.
TEST_F(FrameRenderTest, TheScriptsShaderCompilesRegisterUnderEveryKeyTheyName) {
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    world.insert_resource(std::move(shaders));
    // A material drawing with a compiled key is prepared again; another stays as it is.
    MaterialRegistry materials;
    for (const auto& [name, shader] : {std::pair{"rock", "lit"}, std::pair{"sand", "other"}}) {
        MaterialDefinition material;
        material.name = name;
        material.shader = shader;
        ASSERT_TRUE(materials.register_material(material));
        materials.lookup(name)->structure_dirty = false;
    }
    world.insert_resource(std::move(materials));
    std::vector<std::string> errors;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "ERROR") errors.push_back(entry.message);
    });
    ASSERT_EQ(run(R"lua(
      assert(__shader.compile({ "lit", "shaders/lit" }, {
        source = "fn fragment(in: FragmentData) -> vec4<f32> { return material.tint; }",
        properties = { { name = "tint", type = "color", default = { 1, 0, 0 } },
                       { name = "gain", type = "range", default = 0.5 },
                       { name = "albedo", type = "texture", textureDefault = "black" } } }))
      assert(__shader.compile("broken", {
        source = "fn fragment(in: FragmentData) -> vec4<f32> { return material.missing; }" }))
      assert(__shader.compile("standard", {
        source = "fn fragment(in: FragmentData) -> vec4<f32> { return vec4<f32>(1.0); }" }))
      assert(__shader.registerModule("tools", "fn tool() -> f32 { return 1.0; }"))
    )lua"),
              std::nullopt);
    EXPECT_EQ(render_frame(world).shader, 0u) << "applied, not dropped";
    log::set_log_listener(nullptr);

    const ShaderRegistry& registry = *world.resource<ShaderRegistry>();
    for (const char* key : {"lit", "shaders/lit"}) {
        auto found = registry.shaders.find(key);
        ASSERT_NE(found, registry.shaders.end()) << key;
        const ShaderRecord& record = found->second;
        EXPECT_FALSE(record.error) << key << ": " << record.error.value_or("");
        EXPECT_EQ(record.fragment_entry, "fs_forward");
        EXPECT_NE(record.source.find("fn fs_forward("), std::string::npos);
        EXPECT_EQ(record.default_values.at("tint"),
                  (PropertyValue{PropertyValue::Vec4{1, 0, 0, 1}}))
            << "a colour without alpha is opaque";
        EXPECT_EQ(record.default_values.at("gain"), (PropertyValue{0.5f}));
        ASSERT_EQ(record.texture_slots.size(), 1u);
        EXPECT_EQ(record.texture_slots[0].fallback, 1u);
        EXPECT_EQ(scripting::shader_status(key).first, "compiled");
    }
    const auto [broken, why] = scripting::shader_status("broken");
    EXPECT_EQ(broken, "failed");
    EXPECT_NE(why.value_or("").find("missing"), std::string::npos) << why.value_or("");
    EXPECT_EQ(scripting::shader_status("standard").first, "failed");
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "[shader] Failed to register compiled 'standard': Cannot overwrite "
                        "built-in shader 'standard'"),
              errors.end());
    EXPECT_TRUE(registry.modules.contains("tools"));
    auto* prepared = world.resource_mut<MaterialRegistry>();
    EXPECT_TRUE(prepared->lookup("rock")->structure_dirty);
    EXPECT_FALSE(prepared->lookup("sand")->structure_dirty);
}

// The scripts' materials reach the world's material table: a registration builds the material
// from its definition (every texture slot, the shader's defaults under its own properties,
// the shader named by its file found under its registered name), and registering it again
// dirties only what changed; a slot set to what it holds leaves the bind group alone, and
// writes to a material nobody registered are refused with their messages.
TEST_F(FrameRenderTest, TheScriptsMaterialsAreBuiltFromTheirDefinitionsAndChangeOnlyWhatDiffers) {
    ShaderRegistry shaders;
    ShaderRecord lit;
    lit.name = "lit";
    lit.default_values["tint"] = PropertyValue{PropertyValue::Vec4{1, 1, 1, 1}};
    lit.default_values["roughness"] = PropertyValue{0.5f};
    shaders.shaders.emplace("lit", lit);
    world.insert_resource(std::move(shaders));
    world.insert_resource(MaterialRegistry{});
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.message.rfind("[material]", 0) == 0) lines.push_back(entry.message);
    });
    auto rock = [&] { return world.resource_mut<MaterialRegistry>()->lookup("rock"); };
    auto settle = [&] {
        MaterialDefinition* held = rock();
        held->structure_dirty = held->values_dirty = false;
    };
    const std::string kRock = R"lua(
      assert(__materialgpu.register("rock", { shader = "lit.wgsl",
        properties = { roughness = 0.25, tiling = { 2, "x", 3 } },
        textures = { albedo = "color:1,0,0", normal = "textures/rock_n.png" } }))
    )lua";
    ASSERT_EQ(run(kRock), std::nullopt);
    EXPECT_EQ(render_frame(world).material, 0u) << "applied, not dropped";
    ASSERT_NE(rock(), nullptr);
    EXPECT_EQ(rock()->shader, "lit");
    EXPECT_EQ(rock()->textures,
              (std::map<std::string, TextureSource>{
                  {"albedo", parse_texture_source("color:1,0,0")},
                  {"normal", parse_texture_source("textures/rock_n.png")}}));
    EXPECT_EQ(rock()->properties.at("roughness"), PropertyValue{0.25f});
    EXPECT_EQ(rock()->properties.at("tiling"), (PropertyValue{PropertyValue::Vec2{2, 3}}));
    EXPECT_EQ(rock()->properties.at("tint"), (PropertyValue{PropertyValue::Vec4{1, 1, 1, 1}}));
    EXPECT_TRUE(rock()->structure_dirty);

    struct Step {
        const char* script;
        bool structure, values;
        std::size_t slots;
    };
    const Step steps[] = {
        {"", false, false, 2},  // the same definition again
        {R"lua(assert(__materialgpu.register("rock", { shader = "lit",
            properties = { roughness = 0.75, tiling = { 2, 3 } },
            textures = { albedo = "color:1,0,0", normal = "textures/rock_n.png" } })))lua",
         false, true, 2},
        {R"lua(assert(__materialgpu.register("rock", { shader = "lit",
            properties = { roughness = 0.75, tiling = { 2, 3 } },
            textures = { albedo = "color:0,1,0" } })))lua",
         true, false, 1},
        {R"lua(assert(__materialgpu.setTexture("rock", "albedo", "color:0,1,0")))lua", false,
         false, 1},
        {R"lua(assert(__materialgpu.setTexture("rock", "detail", "textures/grain.png")))lua",
         true, false, 2},
        {R"lua(assert(__materialgpu.setProperty("rock", "roughness", 0.75)))lua", false, false,
         2},
        {R"lua(assert(__materialgpu.setProperty("rock", "roughness", 0.125)))lua", false, true,
         2},
    };
    for (const Step& step : steps) {
        settle();
        ASSERT_EQ(run(*step.script != '\0' ? std::string(step.script) : kRock), std::nullopt);
        render_frame(world);
        EXPECT_EQ(rock()->structure_dirty, step.structure) << step.script;
        EXPECT_EQ(rock()->values_dirty, step.values) << step.script;
        EXPECT_EQ(rock()->textures.size(), step.slots) << step.script;
    }
    EXPECT_EQ(rock()->properties.at("roughness"), PropertyValue{0.125f});

    ASSERT_EQ(run(R"lua(
      assert(__materialgpu.setTexture("nothing", "albedo", "color:1,1,1"))
      assert(__materialgpu.register("child", { shader = "lit", parent = "missing" }))
    )lua"),
              std::nullopt);
    render_frame(world);
    log::set_log_listener(nullptr);
    EXPECT_EQ(world.resource<MaterialRegistry>()->get("child"), nullptr);
    for (const char* expected :
         {"[material] Set texture 'textures/grain.png' on material 'rock' slot 'detail'",
          "[material] Material 'nothing' not found for setTexture",
          "[material] Parent material 'missing' not found for 'child'"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST(FrameRender, TheFramesScriptPassesAreGoneAfterIt) {
    ecs::World world;
    RenderPassQueue queue;
    queue.passes.resize(2);
    queue.debug_count = 2;
    world.insert_resource(std::move(queue));
    render_frame(world);
    EXPECT_TRUE(world.resource<RenderPassQueue>()->passes.empty());
    EXPECT_EQ(world.resource<RenderPassQueue>()->debug_count, 2u);
}

TEST(RenderErrorReporter, FailuresAreReportedAtMostEveryFiveSecondsAndRecoveryOnce) {
    using namespace std::chrono_literals;
    const auto t0 = RenderErrorReporter::Clock::time_point{} + 100s;
    struct Step {
        std::optional<RenderErrorReporter::Clock::duration> failure_at;  // none: a success
        std::optional<std::string> line;
    };
    const std::vector<Step> steps = {
        {0s, "Render error (x1 since last report): lost"},
        {2s, std::nullopt},
        {6s, "Render error (x2 since last report): lost"},
        {std::nullopt, "Render recovered; 0 error(s) went unreported"},
        {std::nullopt, std::nullopt},
        // After a recovery the next failure is reported at once.
        {7s, "Render error (x1 since last report): lost"},
        {8s, std::nullopt},
        {std::nullopt, "Render recovered; 1 error(s) went unreported"},
    };
    RenderErrorReporter reporter;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        auto line =
            step.failure_at ? reporter.failed("lost", t0 + *step.failure_at) : reporter.succeeded();
        EXPECT_EQ(line, step.line) << "step " << i;
    }
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(FrameRender, TheRenderersSwitchesFollowTheScriptsRenderingSettings) {
    struct Case {
        const char* culling;
        double min_size, offset_x;
        bool gpu_culling;
        float min_screen_size, projection_x;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"gpu", 4.5, 0.25, true, 4.5f, 0.25f},
        {"cpu", -3.0, inf, false, 0.0f, 0.0f},
        {"none", nan, nan, false, 0.0f, 0.0f},
        {"GPU", 0.0, -0.5, false, 0.0f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.culling);
        scripting::RenderingSettings settings;
        settings.culling_mode = c.culling;
        settings.min_screen_size = c.min_size;
        settings.projection_offset = {c.offset_x, 0.125};
        settings.oit = true;
        settings.deferred = false;
        const RendererSwitches switches = renderer_switches(settings);
        EXPECT_EQ(switches.gpu_culling, c.gpu_culling);
        EXPECT_EQ(switches.min_screen_size, c.min_screen_size);
        EXPECT_EQ(switches.projection_offset[0], c.projection_x);
        EXPECT_EQ(switches.projection_offset[1], 0.125f);
        EXPECT_TRUE(switches.oit);
        EXPECT_FALSE(switches.deferred);
    }
}

}  // namespace
}  // namespace vorn::engine
