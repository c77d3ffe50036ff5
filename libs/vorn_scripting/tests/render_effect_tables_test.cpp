/*
 * Drives the __postprocess, __runtimeRes, __environment, __probeVolume and __substrate tables from
 * scripts and checks the state they leave on the engine side. Post effects go into a registry that
 * can be read back as files, and they also queue commands for the renderer. The renderer's answers
 * come in through publish_postprocess_chain and deliver_capture_result, which the tests call in
 * its place. Much of this state belongs to the process and not to the VM, so the fixture resets it
 * before and after each test. Bad arguments raise, which the scripts catch with pcall, while
 * removing an unknown name counts as success.
 */
#include "vorn_scripting/ffi_callbacks/render_effect_tables.hpp"
#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/spawn_context.hpp"

namespace vorn::scripting {
namespace {

class RenderEffectTables : public testing::RegisteredVmTest {
  protected:
    // Creates no VM, so a test has to call register_vm before it runs a script.
    void SetUp() override { reset_render_effect_state(); }
    void TearDown() override {
        // Leaves nothing queued or registered for tests outside this fixture, which may run later
        // in the same process.
        reset_render_effect_state();
        RegisteredVmTest::TearDown();
    }
};

// The sizes are exact, 8 + 3 + 5 + 2 + 1 = 19 functions, and the assert message names the table
// whose count is off.
TEST_F(RenderEffectTables, TheFiveTablesHoldTheirFunctions) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local counts = { __postprocess = 8, __runtimeRes = 3, __environment = 5, __probeVolume = 2, __substrate = 1 }
        for name, count in pairs(counts) do
            local n = 0
            for _ in pairs(_G[name]) do n += 1 end
            assert(n == count, name .. " holds " .. n)
        end
    )lua"),
              std::nullopt);
    auto create = api_doc_for("substrate/createBuffer");
    ASSERT_TRUE(create);
    // The examples are compared word for word and in order, so changing them in the binding's docs
    // means changing them here.
    EXPECT_EQ(
        create->examples,
        (std::vector<std::string>{
            "local pose = substrate.createBuffer({ type = \"mat4\", len = boneCount })",
            "local field = substrate.createBuffer({ type = \"vec3\", len = 4096, kind = \"gpu\" })",
            "local values = pose:read(0, 16):result()"}));
    EXPECT_TRUE(create->internal);
}

// The file view of the registry, which the VFS reads from other threads: an effect's record as
// "meta.json" and its source as "shader.wgsl"; nothing for other files or removed effects.
TEST_F(RenderEffectTables, RegisteredEffectsReadAsTheirFiles) {
    register_vm(false);
    // Covers the cases that the record below must show: a type written "Float", a property with
    // only a min, a value set on an undeclared name, a texture that replaces its default, and an
    // effect that is added and then removed.
    EXPECT_EQ(run(R"lua(
        __postprocess.add("grade", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(1.0); }",
            { priority = 3, layer = "scene", properties = {
                { name = "Amount", type = "Float", default = { 0.5, 1 }, min = 0 },
                { name = "lut", type = "texture", textureDefault = "default:white" } } })
        __postprocess.setProperty("grade", "Amount", { 0.25, 2 })
        __postprocess.setProperty("grade", "undeclared", 0.5)
        __postprocess.setTexture("grade", "lut", "default:black")
        __postprocess.add("gone", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(0.0); }")
        __postprocess.remove("gone")
    )lua"),
              std::nullopt);
    // This is the live registry, not a snapshot: the second add further down is read through the
    // same pointer.
    auto registry = post_effect_registry();
    EXPECT_EQ(postprocess_feature_names(*registry), std::vector<std::string>{"grade"});
    EXPECT_EQ(postprocess_feature_file(*registry, "grade", "shader.wgsl"),
              "fn fragment(in: PostInput) -> vec4<f32> { return vec4(1.0); }");
    const std::optional<std::string> meta = postprocess_feature_file(*registry, "grade", "meta.json");
    ASSERT_TRUE(meta);
    // The record is compared as exact text: keys in alphabetical order, two spaces of indent,
    // absent options as null. Input is normalized on the way, so type "Float" becomes kind "float"
    // and the whole number 2 becomes 2.0 among the values, while priority stays an integer. A
    // texture property keeps its declared default under properties, and the one set later appears
    // under textures.
    EXPECT_EQ(*meta, R"({
  "enabled": true,
  "layer": "scene",
  "name": "grade",
  "origin": "engine",
  "owner": null,
  "priority": 3,
  "properties": [
    {
      "default": [
        0.5,
        1.0
      ],
      "kind": "float",
      "max": null,
      "min": 0.0,
      "name": "Amount",
      "texture_default": null
    },
    {
      "default": [],
      "kind": "texture",
      "max": null,
      "min": null,
      "name": "lut",
      "texture_default": "default:white"
    }
  ],
  "shader": null,
  "textures": {
    "lut": "default:black"
  },
  "values": {
    "Amount": [
      0.25,
      2.0
    ],
    "undeclared": [
      0.5
    ]
  }
})");
    // Covers both ways to find nothing: an unknown file of a live effect, and the known files of a
    // removed one.
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"grade", "tree.json"}, {"gone", "shader.wgsl"}, {"gone", "meta.json"}})
        EXPECT_FALSE(postprocess_feature_file(*registry, name, file)) << name << "/" << file;
    // Added again, the effect keeps what was set on it before.
    EXPECT_EQ(run(R"lua(
        __postprocess.add("grade", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(0.5); }")
    )lua"),
              std::nullopt);
    // The second add passed no options, so the layer falls back from "scene" to "all", while the
    // value set earlier under "undeclared" is still there. Declared options are replaced, set
    // values are kept.
    const std::string again = *postprocess_feature_file(*registry, "grade", "meta.json");
    EXPECT_NE(again.find("\"undeclared\""), std::string::npos) << again;
    EXPECT_NE(again.find("\"layer\": \"all\""), std::string::npos) << again;
}

// The chain is sorted by priority, lowest first: bloom with 50 is listed before vignette with 200,
// although vignette was added first.
TEST_F(RenderEffectTables, PostProcessEffectsKeepChainOrderAndIgnoreUnknownNames) {
    register_vm(false);
    // Calls fall into three groups. Valid ones answer true and take effect; those naming an
    // unknown effect, an undeclared property or a property of the wrong kind also answer true but
    // do nothing; malformed values, such as five components or the filter "cubic", raise.
    EXPECT_EQ(run(R"lua(
        assert(__postprocess.remove("never-added") == true)
        assert(__postprocess.add("vignette", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(1.0); }",
            { priority = 200, properties = { { name = "strength", type = "f32" }, { name = "lut", type = "texture" } } }))
        assert(__postprocess.add("bloom", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(0.0); }", { priority = 50 }))
        local names = __postprocess.list()
        assert(names[1] == "bloom" and names[2] == "vignette")
        local status = __postprocess.status()
        assert(status[2].pending and status[2].layer == "all" and status[2].priority == 200)
        assert(__postprocess.setProperty("vignette", "strength", 0.5))
        assert(__postprocess.setProperty("vignette", "undeclared", 1))
        assert(__postprocess.setTexture("vignette", "strength", "default:white"), "not a texture property")
        assert(__postprocess.setTexture("vignette", "lut", "default:white"))
        assert(not pcall(__postprocess.setProperty, "vignette", "strength", { 1, 2, 3, 4, 5 }))
        assert(not pcall(__postprocess.setSampler, "vignette", { filter = "cubic" }))
        assert(__postprocess.setSampler("vignette", { address = "mirror" }))
        assert(not pcall(__postprocess.add, "", "x"))
        assert(__postprocess.remove("bloom"))
    )lua"),
              std::nullopt);
    std::vector<std::string> ops;
    for (const auto& command : take_postprocess_commands())
        ops.push_back(command.op + " " + command.name);
    // Commands keep call order. The calls that were ignored or that raised are missing, so the two
    // setProperty calls that answered true leave one command, and so do the two setTexture calls.
    EXPECT_EQ(ops, (std::vector<std::string>{"add vignette", "add bloom", "setProperty vignette",
                                             "setTexture vignette", "setSampler vignette",
                                             "remove bloom"}));
    // Reports the chain as built, with an error for vignette. pending turns false even though the
    // shader failed, so it means "no answer yet" and a script has to read error as well.
    publish_postprocess_chain({{"vignette", std::string("line 1: bad")}});
    EXPECT_EQ(run(R"lua(
        local row = __postprocess.status()[1]
        assert(row.name == "vignette" and row.pending == false and row.error == "line 1: bad")
    )lua"),
              std::nullopt);
}

TEST_F(RenderEffectTables, RuntimeResourcesCarryTheirOrigin) {
    register_vm(false);
    // The registry is the process's: other tests' entries are told apart by their ids.
    EXPECT_EQ(run(R"lua(
        function mine()
            local out = {}
            for _, r in __runtimeRes.list() do
                if r.id:sub(1, 4) == "rrt_" then out[r.kind .. "/" .. r.id] = r end
            end
            return out
        end
        function count(t) local n = 0 for _ in t do n += 1 end return n end
        assert(__runtimeRes.register("mesh", "rrt_m1"))
        assert(__runtimeRes.register("fx", "rrt_m1"), "another kind is another entry")
        assert(not pcall(__runtimeRes.register, "sound", "rrt_s1"))
        assert(not pcall(__runtimeRes.register, "mesh", ""))
        assert(__runtimeRes.unregister("ui", "rrt_never"), "removing nothing is no error")
    )lua"),
              std::nullopt);
    // The origin recorded for a resource follows these depth counters: "entrypoint" while this one
    // is raised, "execute" while the other is, and "engine" when both are zero. The test raises
    // them by hand in place of a real entrypoint or execute call.
    entrypoint_depth(L()) += 1;
    EXPECT_EQ(run(R"lua(
        assert(__runtimeRes.register("mesh", "rrt_m1"), "registering again replaces")
    )lua"),
              std::nullopt);
    // Lowered before the other counter is raised, so each registration sees one origin at a time.
    entrypoint_depth(L()) -= 1;
    execute_depth(L()) += 1;
    EXPECT_EQ(run("assert(__runtimeRes.register('texture', 'rrt_t1'))"), std::nullopt);
    execute_depth(L()) -= 1;
    // Four registrations leave three entries, because an entry is identified by kind and id
    // together: the second mesh/rrt_m1 replaced the first and its origin, while fx/rrt_m1 stayed
    // separate. mine and count are globals, so they are still there for this later script in the
    // same VM. The entries are removed at the end because the registry outlives the test.
    EXPECT_EQ(run(R"lua(
        local list = mine()
        assert(count(list) == 3, count(list))
        assert(list["mesh/rrt_m1"].origin == "entrypoint" and list["mesh/rrt_m1"].owner == nil)
        assert(list["fx/rrt_m1"].origin == "engine" and list["texture/rrt_t1"].origin == "execute")
        assert(__runtimeRes.unregister("mesh", "rrt_m1") and __runtimeRes.unregister("fx", "rrt_m1"))
        assert(__runtimeRes.unregister("texture", "rrt_t1") and count(mine()) == 0)
    )lua"),
              std::nullopt);
}

TEST_F(RenderEffectTables, CaptureResultsAreTakenOnceAndVolumesChecked) {
    register_vm(false);
    // A capture request is accepted at once, but its result stays nil until one is delivered.
    // Probes may give their position as x, y and z or as a position array; a probe without a
    // radius raises.
    EXPECT_EQ(run(R"lua(
        assert(__environment.captureToAsset("sky", 0, 1, 2, 3))
        assert(__environment.takeCaptureResult("sky") == nil, "not ready")
        assert(not pcall(__environment.capture, -1, 0, 0, 0))
        assert(__environment.setProbes({ { x = 0, y = 1, z = 2, radius = 5 }, { position = { 1, 2, 3 }, radius = 2 } }))
        assert(not pcall(__environment.setProbes, { { x = 0, y = 0, z = 0 } }))
    )lua"),
              std::nullopt);
    // Hands over the six faces as the renderer would. Their order is fixed: the first is read back
    // as px and the last as nz.
    deliver_capture_result("sky", {"a", "b", "c", "d", "e", "f"});
    auto probes = reflection_probes();
    ASSERT_EQ(probes.size(), 2u);
    // The second probe was given as the array { 1, 2, 3 }, so z must be its third element.
    EXPECT_EQ(probes[1].z, 3);
    // Taking a capture result removes it, so the second take gives nil. For the volumes, res { 2,
    // 1, 1 } means 2 * 1 * 1 = 2 probes, and 72 numbers are expected in sh, 36 for each probe;
    // with just two numbers the call raises and the message names the 72.
    EXPECT_EQ(run(R"lua(
        local faces = __environment.takeCaptureResult("sky")
        assert(faces.px == "a" and faces.nz == "f")
        assert(__environment.takeCaptureResult("sky") == nil, "consumed")

        local sh = {}
        for i = 1, 72 do sh[i] = 0 end
        local volume = { boundsMin = { 0, 0, 0 }, boundsMax = { x = 1, y = 1, z = 1 }, res = { 2, 1, 1 }, sh = sh }
        assert(__probeVolume.set("a", volume) and __probeVolume.set("b", volume))
        volume.sh = { 1, 2 }
        local ok, message = pcall(__probeVolume.set, "c", volume)
        assert(not ok and string.find(message, "(72)", 1, true), message)
        assert(__probeVolume.remove("a"))
    )lua"),
              std::nullopt);
    // Volumes a and b were stored, c was refused and a was removed, which leaves b.
    EXPECT_EQ(probe_volumes().size(), 1u);
    EXPECT_EQ(run(R"lua(assert(__probeVolume.remove("")))lua"), std::nullopt);
    EXPECT_TRUE(probe_volumes().empty());
}

// The buffers live in the engine; the engine's own tests cover the handle end to end.
TEST_F(RenderEffectTables, SubstrateBuffersNeedThePublishedTableAndCheckTheirOptions) {
    register_vm(false);
    // With no table published, a well-formed request answers nil. The malformed ones below still
    // raise, which shows that the options are checked before the table is looked for.
    clear_substrate_callbacks(host());
    EXPECT_EQ(run(R"lua(
        assert(__substrate.createBuffer({ type = "f32", len = 4 }) == nil, "no table published")
        assert(not pcall(__substrate.createBuffer, { type = 3, len = 1 }))
        assert(not pcall(__substrate.createBuffer, { type = "f32", len = -1 }))
        assert(not pcall(__substrate.createBuffer, { type = "f32" }))
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
