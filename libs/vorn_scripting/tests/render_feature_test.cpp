/*
 * Exercises what a script can ask of the renderer through one world's Luau VM: a function run on
 * every frame, tables turned into queued render passes, names turned into render-layer bits, and
 * readers over published render state. The fixture gives each test its own world and VM, and
 * chunks are compiled and run inside it. The tick and the layer names belong to a world, while the
 * log ring, the pass queue and the published state are reached without one and outlive it. Tests
 * therefore empty or restore that shared state themselves, and a world's task scheduler is
 * forgotten before the world is destroyed.
 */
#include "vorn_scripting/render_feature.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/ring.hpp"
#include "vorn_render_pass/render_pass.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vorn::scripting {
namespace {

// Holds one world, named "world", and its main Lua state. The helpers that read globals work on
// that state, while run takes a state so that a test can drive a second world as well.
class RenderFeatureTick : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log ring is not tied to a world, so messages left by an earlier test would otherwise
        // be counted by records_containing.
        log::log_ring_clear();
        context = make_context("world");
        L = context->main_state();
    }
    void TearDown() override {
        // Must come before the reset: L is borrowed from the context and no longer names a live
        // state once the context is gone.
        forget_task_scheduler(L);
        context.reset();
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. Whoever makes a
    // second world must also forget its scheduler before destroying it, as TearDown does for the
    // first.
    static std::unique_ptr<WorldScriptingContext> make_context(const char* name) {
        auto vm = luau::LuauVm::create();
        EXPECT_TRUE(vm.ok());
        auto made = std::make_unique<WorldScriptingContext>(name, std::move(*vm));
        EXPECT_TRUE(install_render_feature_module(made->main_state()).ok());
        return made;
    }
    // Runs a chunk in the VM; the error text, or empty on success.
    static std::string run(lua_State* state, const std::string& source) {
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        // A syntax error also surfaces here: luau_compile then returns a buffer that carries the
        // message, and luau_load fails and pushes that text. Load and run errors thus leave the
        // same thing on the stack, one value at the top.
        int status = luau_load(state, "=test", bytecode, size, 0);
        // luau_compile allocates the buffer with malloc and hands it to the caller. The loaded
        // function does not refer to it, so it can go before the call.
        std::free(bytecode);
        if (status == 0) status = lua_pcall(state, 0, 0, 0);
        if (status == 0) return "";
        // Copied before the pop, since the VM may collect the string once it is off the stack.
        std::string text = lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    }
    // An unset or non-numeric global reads as 0, so tests give their counters a value first. The
    // pop keeps the stack level for the checks that it ends at 0.
    double number(const char* global) {
        lua_getglobal(L, global);
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    // Counts matching records, not occurrences: a message holding the text twice still adds one.
    std::size_t records_containing(std::string_view needle) {
        std::size_t n = 0;
        for (const auto& e : log::log_ring_snapshot())
            if (e.message.find(needle) != std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<WorldScriptingContext> context;
    lua_State* L = nullptr;
};

// Two counters tell the functions apart. The first tick raises a to 1, the replacement raises b to
// 1 and leaves a alone, and after the refused call the same replacement raises b to 2.
TEST_F(RenderFeatureTick, SetTickKeepsOneFunctionThatRunsEveryFrame) {
    EXPECT_GE(run_render_feature_tick(0.016, false, *context), 0.0) << "no tick set yet";
    ASSERT_EQ(run(L, "a, b = 0, 0; __renderfeature.setTick(function() a += 1 end)"), "");
    EXPECT_TRUE(render_feature_tick_installed(L));
    run_render_feature_tick(0.016, true, *context);  // paused or not, the tick runs
    ASSERT_EQ(run(L, "__renderfeature.setTick(function() b += 1 end)"), "");
    run_render_feature_tick(0.016, false, *context);
    EXPECT_EQ(number("a"), 1.0);
    EXPECT_EQ(number("b"), 1.0);
    EXPECT_NE(run(L, "__renderfeature.setTick(5)"), "") << "the declared parameter type is checked";
    run_render_feature_tick(0.016, false, *context);
    EXPECT_EQ(number("b"), 2.0) << "a refused argument keeps the tick";
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(RenderFeatureTick, AFailingTickIsLoggedEachFrameAndStaysSet) {
    struct Case {
        const char* body;
        const char* logged;
    };
    // Level 0 stops error from putting the chunk position before the message, so the text follows
    // the log prefix directly. A table has no text to log, which is why the second case expects
    // the fallback wording.
    for (const Case& c :
         {Case{"error('no pipeline', 0)", "[renderfeature] tick error: no pipeline"},
          Case{"error({code = 1})", "[renderfeature] tick error: <non-string error>"}}) {
        log::log_ring_clear();
        ASSERT_EQ(run(L, std::string("__renderfeature.setTick(function() ") + c.body + " end)"),
                  "");
        run_render_feature_tick(0.016, false, *context);
        run_render_feature_tick(0.016, false, *context);
        // Two frames give two records, so a repeated failure is neither merged with the first nor
        // a reason to remove the tick.
        EXPECT_EQ(records_containing(c.logged), 2u) << c.body;
        EXPECT_TRUE(render_feature_tick_installed(L));
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(RenderFeatureTick, TheTimeSpentInTheTickIsReturned) {
    ASSERT_EQ(run(L,
                  "__renderfeature.setTick(function() local t = os.clock() while os.clock() - t < "
                  "0.005 do end end)"),
              "");
    // The script spins for 0.005 seconds and the result is compared with 4.0, so the returned time
    // is in milliseconds. The spare millisecond allows for the two sides measuring with different
    // clocks.
    EXPECT_GE(run_render_feature_tick(0.016, false, *context), 4.0);
}

TEST_F(RenderFeatureTick, ATickBelongsToItsVmAndClosesWithIt) {
    auto other = make_context("other");
    ASSERT_EQ(
        run(other->main_state(), "ran = false; __renderfeature.setTick(function() ran = true end)"),
        "");
    ASSERT_EQ(run(L, "ran = false"), "");
    run_render_feature_tick(0.016, false, *context);
    lua_getglobal(L, "ran");
    EXPECT_FALSE(lua_toboolean(L, -1)) << "another VM's tick is not this world's";
    lua_pop(L, 1);
    EXPECT_FALSE(render_feature_tick_installed(L));
    // Kept to ask about the state after its VM has closed. From then on the pointer serves only as
    // an identity and must not be followed.
    lua_State* closed = other->main_state();
    forget_task_scheduler(closed);
    other.reset();
    EXPECT_FALSE(render_feature_tick_installed(closed));
}

TEST_F(RenderFeatureTick, ChannelReadersAnswerFromThePublishedMirror) {
    auto& published = published_render_pass_state();
    // The channel numbers are picked to expose bad conversions. 3.9 must truncate to the served 3
    // and 1e12 must clamp to 4294967295, while -1 must not wrap round to that same drawable value
    // and NaN must match nothing.
    published.debug_count = 7;
    published.served_channels = {3};
    published.drawable_channels = {3, 4294967295u};
    ASSERT_EQ(run(L, R"(
        count = __renderpass.debugCount()
        served = { __renderpass.channelServed(3), __renderpass.channelServed(3.9), __renderpass.channelServed(4) }
        drawable = { __renderpass.channelDrawable(1e12), __renderpass.channelDrawable(-1), __renderpass.channelDrawable(0/0) }
        assert(served[1] and served[2] and not served[3], 'served')
        assert(drawable[1] and not drawable[2] and not drawable[3], 'drawable')
    )"),
              "");
    EXPECT_EQ(number("count"), 7.0);
    // Put back to defaults because this state is shared by the whole process and later tests would
    // see it.
    published = {};
}

// A pass table becomes one queued pass with every field the renderer reads; a pass without a
// known phase is dropped with the reason.
TEST_F(RenderFeatureTick, EnqueueBuildsAPassFromItsTable) {
    namespace rp = render_pass;
    // The queue is not owned by the world, so passes left by an earlier test are drained before
    // counting.
    rp::take_script_render_passes();
    // Five calls are made and three passes survive. The two dropped ones raise no script error, so
    // the chunk still finishes and only the log tells of them.
    ASSERT_EQ(run(L, R"(
        __renderpass.enqueue({ kind = "compute", shader = "blur", phase = "afterUI", order = -3,
            inputs = { { "src", "@scene.color" }, { "cam", "@frame.camera" } },
            storage = { out = "@scene.ao", tmp = "scratch" }, buffers = { data = "points" },
            dispatch = { x = 8 }, debugChannel = 2 })
        __renderpass.enqueue({ phase = "afterPost", material = "tint", program = "ignored",
            inputs = { src = "@scene.colour", tex = "@texture.abc" }, output = "rt", blend = true,
            outputs = { { target = "@scene.albedo", blend = "under" },
                        { target = "@scene.emissive", blend = "additive" },
                        { target = "glow", blend = "sideways" } },
            params = { 1, 2, 3, 4, 5 }, dispatch = { 4294967296, -1, 2.7 } })
        __renderpass.enqueue({ kind = "geometry", phase = "afterSky" })
        __renderpass.enqueue({ kind = "compute", phase = "afterEverything" })
        __renderpass.enqueue({ kind = "compute" })
    )"),
              "");
    const auto passes = rp::take_script_render_passes();
    ASSERT_EQ(passes.size(), 3u);
    const rp::ScriptRenderPass& compute = passes[0];
    EXPECT_EQ(compute.kind, rp::PassKind::Compute);
    EXPECT_EQ(compute.effect, "blur");
    EXPECT_EQ(compute.phase, rp::RenderPassPhase::AfterUi);
    EXPECT_EQ(compute.order, -3);
    ASSERT_EQ(compute.inputs.size(), 2u);
    EXPECT_EQ(compute.inputs[0].first, "src");
    EXPECT_EQ(rp::describe_pass_input_source(compute.inputs[0].second), "Scene(Color)");
    EXPECT_EQ(rp::describe_pass_input_source(compute.inputs[1].second), "Frame(Camera)");
    EXPECT_EQ(compute.storage, (std::vector<std::pair<std::string, std::string>>{
                                   {"out", "@scene.ao"}, {"tmp", "scratch"}}));
    EXPECT_EQ(compute.buffers,
              (std::vector<std::pair<std::string, std::string>>{{"data", "points"}}));
    // Axes the table does not give become 0: { x = 8 } yields 8, 0, 0.
    EXPECT_EQ(compute.dispatch, (std::array<std::uint32_t, 3>{8, 0, 0}));
    EXPECT_EQ(compute.debug_channel, 2);

    const rp::ScriptRenderPass& fragment = passes[1];
    EXPECT_EQ(fragment.kind, rp::PassKind::Fragment);
    EXPECT_EQ(fragment.effect, "tint") << "material comes before program";
    ASSERT_EQ(fragment.inputs.size(), 2u);
    // A misspelt scene target names a render target, found missing when the pass runs.
    EXPECT_EQ(rp::describe_pass_input_source(fragment.inputs[0].second), "Rt(\"@scene.colour\")");
    EXPECT_EQ(rp::describe_pass_input_source(fragment.inputs[1].second), "Texture(\"abc\")");
    EXPECT_EQ(fragment.output, "rt");
    EXPECT_TRUE(fragment.blend);
    ASSERT_EQ(fragment.outputs.size(), 3u);
    EXPECT_EQ(fragment.outputs[0].scene, rp::SceneTarget::Albedo);
    EXPECT_EQ(fragment.outputs[0].blend, rp::OutputBlend::Under);
    EXPECT_EQ(fragment.outputs[1].blend, rp::OutputBlend::Additive);
    EXPECT_EQ(fragment.outputs[2].name, "glow");
    // An unknown blend name falls back to Replace and the output itself is kept.
    EXPECT_EQ(fragment.outputs[2].blend, rp::OutputBlend::Replace);
    EXPECT_EQ(fragment.params, (std::array<float, 4>{1, 2, 3, 4}));
    // Each axis is clamped and truncated by itself: 4294967296 drops to 4294967295, -1 rises to 0
    // and 2.7 becomes 2.
    EXPECT_EQ(fragment.dispatch, (std::array<std::uint32_t, 3>{4294967295u, 0, 2}));
    EXPECT_FALSE(fragment.debug_channel);
    EXPECT_EQ(passes[2].kind, rp::PassKind::Geometry);
    EXPECT_EQ(records_containing("[renderpass] enqueue: unknown phase 'afterEverything'"), 1u);
    // A missing phase is reported like an unknown one, with empty text between the quotes.
    EXPECT_EQ(records_containing("[renderpass] enqueue: unknown phase ''"), 1u);
}

// A geometry pass's table names the objects it draws again and the render layer it draws in;
// layer names take their world's bits, the built-in ones fixed, until all 32 are taken.
TEST_F(RenderFeatureTick, AGeometryPassCarriesItsObjectsAndItsRenderLayersBit) {
    namespace rp = render_pass;
    rp::take_script_render_passes();
    ASSERT_EQ(run(L, R"(
        __renderpass.enqueue({ kind = "geometry", phase = "afterLighting", material = "outline",
            geometry = "@geometry.all", select = { "e1", { id = "e2" }, 7, true, { name = "x" } },
            renderLayer = "debug" })
        __renderpass.enqueue({ kind = "geometry", phase = "afterLighting", renderLayer = "water" })
        __renderpass.enqueue({ kind = "geometry", phase = "afterLighting", renderLayer = "water" })
        __renderpass.enqueue({ kind = "geometry", phase = "afterLighting" })
        bits = { __renderLayers.bit("EditorUI"), __renderLayers.bit("water"),
                 __renderLayers.bit("sand") }
    )"),
              "");
    auto passes = rp::take_script_render_passes();
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[0].geometry, "@geometry.all");
    // Strings, a table's id and numbers as text are kept in order. The boolean and the table
    // without an id are skipped without dropping the pass.
    EXPECT_EQ(passes[0].select, (std::vector<std::string>{"e1", "e2", "7"}));
    // The pass stores a mask, while __renderLayers.bit returns the index: "water" is index 6 and
    // mask 1 << 6, or 64.
    EXPECT_EQ(passes[0].render_layer, 1u << 2);
    EXPECT_EQ(passes[1].render_layer, 1u << 6) << "the first name past the built-in ones";
    EXPECT_EQ(passes[2].render_layer, 1u << 6);
    EXPECT_FALSE(passes[3].geometry);
    EXPECT_TRUE(passes[3].select.empty());
    EXPECT_FALSE(passes[3].render_layer);
    ASSERT_EQ(run(L, "assert(bits[1] == 5 and bits[2] == 6 and bits[3] == 7, 'bits')"), "");

    // Another world counts its own names from the first free bit.
    auto other = make_context("other");
    ASSERT_EQ(run(other->main_state(), "assert(__renderLayers.bit('sand') == 6)"), "");
    forget_task_scheduler(other->main_state());
    other.reset();

    // 24 more names fill the world's 32 bits; the next one has none.
    ASSERT_EQ(run(L, "for i = 1, 24 do __renderLayers.bit('layer' .. i) end"), "");
    // Asking for a bit directly raises an error at the cap, whereas enqueue below logs it and
    // keeps the pass.
    EXPECT_NE(run(L, "__renderLayers.bit('one too many')")
                  .find("__renderLayers.bit: render-layer cap reached (32 distinct layers per "
                        "world)"),
              std::string::npos);
    ASSERT_EQ(run(L, R"(__renderpass.enqueue({ kind = "geometry", phase = "afterLighting",
                                              renderLayer = "one too many" }))"),
              "");
    passes = rp::take_script_render_passes();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_FALSE(passes[0].render_layer) << "a pass whose layer has no bit draws ungated";
    EXPECT_EQ(records_containing("[renderpass] enqueue: renderLayer 'one too many' — render-layer "
                                 "cap reached (32 distinct layers per world), pass draws ungated"),
              1u);
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace vorn::scripting
