/*
 * Feeds binding declarations, parameters and WGSL bodies to compile_compute_shader and checks
 * either the exact refusal or the assembled text with its binding table. The compile helper
 * supplies the built-in modules and a small fixed format table, so a test varies only its input
 * and the ray backend. Generated text is checked by searching for sections, and the largest case
 * is also translated to SPIR-V and run through the Vulkan validator. The tests share helpers but
 * no state, so they can run in any order.
 */
#include "vorn_engine/compute_scaffold.hpp"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>
#include <wgsl/wgsl.hpp>

namespace vorn::engine {
namespace {

// What the renderer's texture-format parser answers for the formats these tests use.
StorageFormatAnswer test_formats(std::string_view format) {
    // The three answers cover the three outcomes: a format with a WGSL storage name, a known
    // format whose empty name means it cannot be used for storage, and an unknown format.
    if (format == "rgba16f") return {true, "rgba16float"};
    if (format == "r8") return {true, ""};
    return {};
}

// The defaults let a test state only what matters to it; an empty string stands for a field the
// declaration left out. The order must match the members of ComputeBindingDeclaration, since the
// values are passed by position.
ComputeBindingDeclaration binding(std::string name, std::string kind, std::string access = "",
                                  std::string element = "", std::string format = "") {
    return {std::move(name), std::move(kind), std::move(access), std::move(element),
            std::move(format)};
}

// `hardware` picks the ray backend: true for ray queries, false for the generated triangle
// traversal.
Result<AssembledComputeShader> compile(const ComputeShaderInput& input, bool hardware) {
    return compile_compute_shader(input, builtin_shader_module_map(), test_formats, hardware);
}

// Returns an empty string for a valid module, so comparing the result with "" prints the
// validator's messages when a test fails.
std::string spirv_problems(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* m) { messages += std::string(m) + "\n"; });
    // The "invalid" fallback keeps a rejection that came without a message from looking like
    // success.
    return tools.Validate(words) ? std::string() : messages.empty() ? "invalid" : messages;
}

TEST(ComputeScaffold, DeclarationsThatCannotBeBoundAreRefusedByName) {
    struct Case {
        const char* what;
        std::vector<ComputeBindingDeclaration> bindings;
        const char* reason;
    };
    // Binding numbers in the messages count from 0, so the nameless second entry is reported as
    // binding 1.
    const Case cases[] = {
        {"nameless", {binding("a", "buffer"), binding("", "texture2d")}, "binding 1 has no name"},
        {"unknown kind",
         {binding("a", "cubemap")},
         "unknown binding kind 'cubemap'. Valid kinds: buffer, vertices, texture2d, texture3d, "
         "texture_depth, storage2d, storage3d, sampler, acceleration_structure"},
        {"second vertices",
         {binding("mesh", "vertices"), binding("other", "vertices")},
         "binding 'other' is the second `vertices` binding — a compute shader addresses one "
         "mesh's vertices, and its accessors are generated for that one"},
        {"unknown format",
         {binding("img", "storage2d", "", "", "rgba9")},
         "unknown storage-texture format 'rgba9'"},
        {"format that is no storage format",
         {binding("img", "storage3d", "", "", "r8")},
         "format 'r8' is not storage-compatible"},
    };
    for (const Case& c : cases) {
        // The body is a valid, empty entry point, which leaves the declarations as the only reason
        // to refuse.
        ComputeShaderInput input{"s", "@compute @workgroup_size(1) fn main() {}", c.bindings, {}};
        // Both backends must give the same refusal, so a bad declaration reads the same whichever
        // one is in use.
        for (bool hardware : {false, true}) {
            auto result = compile(input, hardware);
            ASSERT_FALSE(result.ok()) << c.what;
            // The whole message is compared, so adding a binding kind or rewording an error means
            // updating the table above.
            EXPECT_EQ(result.error(), c.reason) << c.what;
        }
    }
}

// Every generated section at once: a writable mesh, a traced scene, a storage texture and two
// parameters, so both backends' texts show the order, the binding numbers and the padding.
ComputeShaderInput traced_mesh_shader() {
    // The `out` binding has an empty kind and `mesh` an empty access, so the defaults are
    // exercised along with the explicit settings. The body calls tracing, vertex reads and a
    // vertex write so that the generated helpers are compiled in use.
    return {"trace",
            R"(@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x >= vornVertexCount()) { return; }
    let p = vornVertexPosition(id.x);
    let hit = vornTraceClosest(p, vec3<f32>(0.0, 0.0, 1.0), 0.001, 100.0);
    let open = !vornTraceAny(p, vec3<f32>(0.0, 1.0, 0.0), 0.0, params.reach);
    if (hit.hit && open) {
        out[id.x] = vec4<f32>(hit.t, f32(hit.instance + hit.primitive), hit.bary);
    }
    vornSetVertexNormal(id.x, vec3<f32>(0.0, 1.0, 0.0));
    textureStore(img, vec2<i32>(i32(id.x), params.row), vornVertexColor(id.x));
}
)",
            {binding("out", "", "read_write", "vec4<f32>"), binding("mesh", "vertices"),
             binding("scene", "acceleration_structure"),
             binding("img", "storage2d", "", "", "rgba16f")},
            {{"reach", "float", 2.5}, {"row", "int", 3}}};
}

// Four declarations and the parameters take six binding numbers: out 0, mesh 1, the inserted
// vertex layout 2, scene 3, img 4 and params 5. The parameter struct holds a 4-byte f32 and a
// 4-byte i32, and two f32 pads bring it to 16 bytes.
TEST(ComputeScaffold, BothRayBackendsAssembleInOrderAndTheHardwareTextIsValidRayQuerySpirv) {
    for (bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware" : "compute");
        auto shader = compile(traced_mesh_shader(), hardware);
        ASSERT_TRUE(shader.ok()) << shader.error();
        const std::string& text = shader->source;

        // WGSL requires enable directives before any declaration, so the ray-query line must be
        // the very first text, and it must be absent from the compute backend.
        EXPECT_EQ(text.starts_with("enable ray_query;\nstruct VornTri {"), hardware) << text;
        EXPECT_EQ(text.starts_with("struct VornTri {"), !hardware) << text;
        // Each search starts where the previous section was found, so a section that exists but
        // comes too early fails just like a missing one.
        std::size_t at = 0;
        for (const char* section :
             {"struct VornTri { v0: vec4<f32>, v1: vec4<f32>, v2: vec4<f32> };",
              "// ── Engine-generated: the layout of the mesh this dispatch was given ──",
              "struct VornVertexLayout {",
              "// ── Engine-generated group(0): compute bindings (from bindings.yaml) ──",
              "@group(0) @binding(0) var<storage, read_write> out: array<vec4<f32>>;",
              "@group(0) @binding(1) var<storage, read_write> mesh: array<u32>;",
              "@group(0) @binding(2) var<uniform> vornVertexLayout: VornVertexLayout;",
              hardware ? "@group(0) @binding(3) var scene: acceleration_structure;"
                       : "@group(0) @binding(3) var<storage, read> scene: array<VornTri>;",
              "@group(0) @binding(4) var img: texture_storage_2d<rgba16float, write>;",
              "fn vornVertexCount()", "fn vornSetVertexPosition(",
              "struct VornComputeParams {\n    reach: f32,\n    row: i32,\n    _vorn_pad_0: f32,\n"
              "    _vorn_pad_1: f32,\n};",
              "@group(0) @binding(5) var<uniform> params: VornComputeParams;",
              "struct VornHit { hit: bool, t: f32, instance: u32, primitive: u32, bary: vec2<f32> };",
              "fn vornTraceClosest(", "fn vornTraceAny(", "@compute @workgroup_size(8)"}) {
            std::size_t found = text.find(section, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << section << "\n"
                                                << text;
            at = found;
        }
        // The intersection function belongs to the compute backend only, while the two ray
        // descriptors, starting with 0u and 4u, must appear only in the hardware text.
        EXPECT_EQ(text.find("fn vornRayTri(") != std::string::npos, !hardware);
        EXPECT_EQ(text.find("rayQueryInitialize(&rq, scene, RayDesc(0u, 0xFFu,") !=
                      std::string::npos,
                  hardware);
        EXPECT_EQ(text.find("RayDesc(4u, 0xFFu,") != std::string::npos, hardware);

        // The table lists just the four declared bindings, without the layout uniform and the
        // parameters. An index here is therefore not a binding number: entry 2 is scene, which
        // sits at binding 3.
        ASSERT_EQ(shader->bindings.size(), 4u);
        EXPECT_TRUE(shader->bindings[0].buffer);
        EXPECT_EQ(shader->bindings[0].element, "vec4<f32>");
        EXPECT_EQ(shader->bindings[1].kind, 7);
        EXPECT_EQ(shader->bindings[2].kind, 6);
        EXPECT_EQ(shader->bindings[3].kind, 4);
        EXPECT_EQ(shader->bindings[3].format, "rgba16f");
        ASSERT_EQ(shader->params.size(), 2u);
        EXPECT_FLOAT_EQ(shader->params[0].default_value, 2.5f);
        EXPECT_TRUE(shader->params[1].integer);

        auto module = wgsl::compile_wgsl(text);
        ASSERT_TRUE(module.ok()) << module.error().text();
        // The same module goes through both SPIR-V routes, since text that one route accepts could
        // still give an invalid module through the other.
        for (wgsl::SpirvRoute route : {wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl}) {
            auto spirv = wgsl::generate_spirv(*module, "main", route);
            ASSERT_TRUE(spirv.ok()) << spirv.error().text();
            EXPECT_EQ(spirv_problems(*spirv), "");
        }
    }
}

// The body uses the uv, tangent and node index readers, which the traced mesh shader does not
// call, so between them the two tests compile more of the accessors.
TEST(ComputeScaffold, AReadOnlyMeshGetsReadersButNoWriters) {
    ComputeShaderInput input{"count",
                             "@compute @workgroup_size(1) fn main() { out[0] = "
                             "vornVertexUv(0u).x + vornVertexTangent(0u).w + "
                             "f32(vornVertexNodeIndex(0u)); }",
                             {binding("mesh", "vertices", "read"), binding("out", "")},
                             {}};
    auto shader = compile(input, false);
    ASSERT_TRUE(shader.ok()) << shader.error();
    EXPECT_NE(shader->source.find("var<storage, read> mesh: array<u32>;"), std::string::npos);
    EXPECT_NE(shader->source.find("fn vornVertexNormal("), std::string::npos);
    // The shared prefix matches any setter, so a writer for another attribute would be caught too.
    EXPECT_EQ(shader->source.find("fn vornSetVertex"), std::string::npos);
    EXPECT_NE(shader->source.find("@group(0) @binding(2) var<storage, read_write> out: "
                                  "array<f32>;"),
              std::string::npos)
        << "an empty kind is a buffer of f32, numbered after the layout uniform";
    // Sections appear only when something needs them: with no acceleration structure there is no
    // triangle struct, and with no parameters no parameter struct.
    EXPECT_EQ(shader->source.find("VornTri"), std::string::npos);
    EXPECT_EQ(shader->source.find("VornComputeParams"), std::string::npos);
}

// The hint must list counter and seen, whose empty access makes them writable, and leave out
// `input`, which is declared read-only.
TEST(ComputeScaffold, AnAtomicOnABufferNotDeclaredAtomicNamesTheWritableBuffers) {
    ComputeShaderInput input{"count",
                             "@compute @workgroup_size(1) fn main() { "
                             "atomicAdd(&counter[0], 1u); }",
                             {binding("counter", "buffer", "", "u32"), binding("seen", "buffer"),
                              binding("input", "buffer", "read")},
                             {}};
    auto refused = compile(input, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("must be a pointer to an atomic"), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find("set `element: atomic<u32>` on the one being used atomically "
                                   "(writable buffers not declared atomic: counter, seen)."),
              std::string::npos)
        << refused.error();

    // Follows the hint's own advice and changes nothing else, which shows that the suggested
    // declaration really makes the shader compile.
    input.bindings[0].element = "atomic<u32>";
    auto made = compile(input, false);
    EXPECT_TRUE(made.ok()) << made.error();
}

TEST(ComputeScaffold, AnIncludeThatCannotBeExpandedIsTheReason) {
    ComputeShaderInput input{"inc", "#include \"nowhere\"\n@compute @workgroup_size(1) fn main() {}",
                             {},
                             {}};
    auto refused = compile(input, true);
    ASSERT_FALSE(refused.ok());
    // The expected text comes from calling the include expander directly, so the test pins that
    // its error is passed on unchanged without fixing the wording.
    auto expansion = expand_shader_includes(input.source, builtin_shader_module_map());
    ASSERT_FALSE(expansion.ok());
    EXPECT_EQ(refused.error(), expansion.error());
}

}  // namespace
}  // namespace vorn::engine
