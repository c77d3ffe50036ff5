/*
 * Runs Luau scripts against the __profiler, __materialgpu and __shader tables of a newly
 * registered VM, then checks from C++ what those scripts left behind. A failed assert in a script
 * comes back as the error text of run, so std::nullopt means that the whole script passed.
 * Material and shader calls queue commands that the test takes out and inspects, while shader
 * statuses travel the other way through set_shader_status. The profiler slot, the capture store
 * and the material state live outside the VM, so the fixture resets them around its tests.
 * glob_matches is tested on its own, without a VM.
 */
#include "vorn_scripting/ffi_callbacks/gpu_material_tables.hpp"
#include "vorn_scripting/ffi_callbacks/profiler_table.hpp"
#include "vorn_scripting/name_filter.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"

#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::scripting {
namespace {

class ProfilerMaterialTables : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        // googletest builds a new fixture for each test, so the slot gets a fresh profiler here
        // and a count such as script.outer == 1 does not include blocks from earlier tests.
        engine::set_profiler_slot(profiler);
        clear_gpu_material_state();
    }
    // A new VM does not reset the capture store, so a capture still running is stopped and its
    // result dropped, and the ring and the watch are switched off. The capture test leaves both of
    // those on when it ends.
    void TearDown() override {
        auto store = engine::profiler_capture_store();
        (void)store->stop();
        store->set_ring(false, 0);
        store->disarm_watch();
        clear_gpu_material_state();
        RegisteredVmTest::TearDown();
    }
    engine::SystemProfiler profiler;
};

// The sizes are exact, 17 + 3 + 3 = 23, for a world VM and then for a trusted one, so adding a
// function to a table means changing its count here.
TEST_F(ProfilerMaterialTables, AllTwentyThreeAreInEveryVmAndDocumentedInternal) {
    for (bool trusted : {false, true}) {
        register_vm(trusted);
        EXPECT_EQ(run(R"lua(
            local counts = { __profiler = 17, __materialgpu = 3, __shader = 3 }
            for name, count in pairs(counts) do
                local n = 0
                for _ in pairs(_G[name]) do n += 1 end
                assert(n == count, name .. " holds " .. n)
            end
        )lua"),
                  std::nullopt);
    }
    // A doc key drops the table's leading underscores: __profiler.begin is looked up as
    // profiler/begin.
    for (const char* key :
         {"profiler/begin", "profiler/measure", "materialgpu/register", "shader/compile"}) {
        auto doc = api_doc_for(key);
        ASSERT_TRUE(doc) << key;
        EXPECT_TRUE(doc->internal) << key;
    }
    // begin documents no return value; measure documents "..." because it hands back whatever the
    // measured function returns.
    EXPECT_FALSE(api_doc_for("profiler/begin")->returns);
    EXPECT_EQ(api_doc_for("profiler/measure")->returns->first, "...");
}

// Closing by name does not unwind the blocks above it: after finish("outer") the inner block is
// still open, and the next plain finish() closes that one.
TEST_F(ProfilerMaterialTables, ScriptBlocksNestCloseByNameAndSurviveRaisingWork) {
    register_vm(false);
    // measure closes its block even when the work raises, and still passes the error on. That is
    // why finish() finds nothing open after "boom", and why script.boom is counted once. Rows
    // carry the prefix "script." before the name that the script gave.
    EXPECT_EQ(run(R"lua(
        assert(__profiler.finish() == nil, "nothing open")
        __profiler.begin("outer")
        __profiler.begin("inner")
        local ms = __profiler.finish("outer")
        assert(type(ms) == "number" and ms >= 0)
        assert(type(__profiler.finish()) == "number", "inner is still open")
        assert(__profiler.finish() == nil)

        local a, b = __profiler.measure("sum", function() return 1, 2 end)
        assert(a == 1 and b == 2)
        local ok, message = pcall(__profiler.measure, "boom", function() error("broke") end)
        assert(not ok and string.find(message, "broke", 1, true), message)
        assert(__profiler.finish() == nil, "the raising block was closed")

        local names = {}
        for _, row in ipairs(__profiler.stats("script.*")) do names[row.name] = row.count end
        assert(names["script.outer"] == 1 and names["script.sum"] == 1 and names["script.boom"] == 1)
        assert(#__profiler.stats("system.*") == 0)
    )lua"),
              std::nullopt);
}

// The order of the steps matters. The second startCapture is refused while the first runs and does
// not disturb it, so the JSON still holds the label "probe"; lastCapture then repeats what
// stopCapture returned.
TEST_F(ProfilerMaterialTables, CapturesRingAndWatchAnswerThroughTheStore) {
    register_vm(false);
    // An unknown watch action raises instead of answering false, hence the pcall. gpuFrame answers
    // a table even without GPU timing, with supported false and no spans, so scripts need no nil
    // check there.
    EXPECT_EQ(run(R"lua(
        assert(__profiler.stopCapture() == nil)
        assert(__profiler.startCapture("probe") == true)
        assert(__profiler.startCapture("again") == false)
        assert(__profiler.isCapturing())
        local json = __profiler.stopCapture()
        assert(string.find(json, '"label"', 1, true) and string.find(json, "probe", 1, true), json)
        assert(__profiler.lastCapture() == json)
        assert(__profiler.enableRing(2) == true)
        assert(string.find(__profiler.ringStatus(), '"enabled":true', 1, true), __profiler.ringStatus())
        assert(__profiler.retro() == nil, "an empty ring")
        local ok = pcall(__profiler.watch, 16, "explode")
        assert(not ok)
        assert(__profiler.watch(16) == true)
        assert(__profiler.hits() == nil)
        local gpu = __profiler.gpuFrame()
        assert(gpu.supported == false and #gpu.spans == 0 and gpu.frame == 0)
    )lua"),
              std::nullopt);
}

// A pattern has to cover the whole text: "a*b" fails on "a" because no b follows, and "a?c" fails
// on "ac" because '?' must consume one character.
TEST(GlobMatch, StarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const auto& c :
         {Case{"schedule.*", "schedule.render", true}, Case{"schedule.*", "system.x", false},
          Case{"system.schedule.render.*", "system.schedule.render.shadows", true},
          Case{"a?c", "abc", true}, Case{"a?c", "ac", false}, Case{"*.x*", "a.b.xy", true},
          Case{"", "", true}, Case{"*", "", true}, Case{"a*b", "a", false},
          // One '?' is one character, however many bytes it takes; runs of stars are one star.
          Case{"caf?", "caf\xC3\xA9", true}, Case{"caf??", "caf\xC3\xA9", false},
          Case{"?x", "\xE2\x82\xACx", true}, Case{"a**b", "axxb", true},
          Case{"*\xC3\xA9", "\xC3\xA9t\xC3\xA9", true}})
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Malformed calls answer false and queue nothing. Six material calls lose two, the one without a
// shader and the tint holding a string, which leaves four; four shader calls lose the one with an
// empty key list, which leaves three.
TEST_F(ProfilerMaterialTables, MaterialAndShaderWorkIsQueuedOnlyWhenWellFormed) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(__materialgpu.register("m1", { shader = "lit", properties = { roughness = 0.5 }, textures = {} }))
        assert(__materialgpu.register("m2", { properties = {} }) == false, "no shader")
        assert(__materialgpu.setProperty("m1", "tint", { 1, 0.5, 0.25, 1 }))
        assert(__materialgpu.setProperty("m1", "roughness", 0.25))
        assert(__materialgpu.setProperty("m1", "tint", { 1, "x" }) == false)
        assert(__materialgpu.setTexture("m1", "albedo", "@builtin::textures.white"))

        assert(__shader.compile("s1", { source = "fn fragment() {}" }))
        assert(__shader.compile({ "s2", "s2-alias" }, { source = "fn fragment() {}", domain = "surface" }))
        assert(__shader.compile({}, { source = "x" }) == false, "no key")
        local status, err = __shader.status("s1")
        assert(status == "pending" and err == nil)
        assert(__shader.registerModule({ "vorn::noise", "noise" }, "fn noise() {}"))
    )lua"),
              std::nullopt);
    // Commands come out in call order: register, tint, roughness, texture. Index 1 is therefore
    // the tint and index 3 the albedo texture.
    auto materials = take_material_gpu_commands();
    ASSERT_EQ(materials.size(), 4u);
    EXPECT_EQ(materials[1].values, (std::vector<double>{1, 0.5, 0.25, 1}));
    EXPECT_EQ(materials[3].texture_ref, "@builtin::textures.white");
    auto shaders = take_shader_commands();
    ASSERT_EQ(shaders.size(), 3u);
    // An alias travels in the same command as its key, so one compile serves both names.
    EXPECT_EQ(shaders[1].keys, (std::vector<std::string>{"s2", "s2-alias"}));
    EXPECT_EQ(shaders[1].domain, "surface");
    EXPECT_EQ(shaders[2].kind, ShaderCommand::Kind::RegisterModule);

    // Plays the part of whoever compiles the shaders. Until a status is set, a queued key reads
    // "pending"; the error text, when one is given, becomes the second result of __shader.status.
    set_shader_status("s1", "failed", "line 3: unknown identifier");
    set_shader_status("s2", "compiled");
    EXPECT_EQ(run(R"lua(
        local status, err = __shader.status("s1")
        assert(status == "failed" and err == "line 3: unknown identifier")
        status, err = __shader.status("s2")
        assert(status == "compiled" and err == nil)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
