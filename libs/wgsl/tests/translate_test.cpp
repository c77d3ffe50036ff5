// Shapes of shader that once broke the translator: each must validate, and every entry
// point must become SPIR-V that the SPIR-V validator accepts, on both routes.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include "wgsl/wgsl.hpp"

namespace {

// Runs WGSL sources held as string literals through the translator and checks the outcome with
// GoogleTest. Three parameterized suites share one case type, printer and naming function: two
// stop once wgsl::compile_wgsl accepts the source, while the third goes on to generate SPIR-V for
// each entry point and hands the words to the SPIRV-Tools validator. Two standalone tests cover
// behaviour that a table row can't express, namely a generation option that must first be refused,
// and the instructions and text produced for ray queries. The shaders are compiled and validated
// but not executed, so the numbers in their bodies matter only where validation evaluates them.
struct ShaderCase {
    // Becomes the last part of the test's name through case_name, so it may hold only letters,
    // digits and underscores and must be unique within its table. The same name may appear in
    // another suite, as IntegerDot does.
    const char* name;
    const char* source;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the two pointers instead of a readable name.
std::ostream& operator<<(std::ostream& os, const ShaderCase& c) {
    return os << c.name;
}
std::string case_name(const testing::TestParamInfo<ShaderCase>& info) {
    return info.param.name;
}

// Returns an empty string for a valid module and a non-empty one otherwise, so callers compare
// with "" and a mismatch prints the validator's own messages. The flag must match the layout
// option the module was generated with.
std::string translate_spirv_errors(const std::vector<uint32_t>& words,
                                   bool uniform_standard_layout = false) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    // The lambda appends to the local string by reference, which works because tools and messages
    // both end with this call. It has to be installed before Validate, as messages are delivered
    // during validation.
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
            messages += m;
            messages += "\n";
        });
    spvtools::ValidatorOptions options;
    // Lets uniform blocks use the tighter storage-style layout. With false, a matrix column stride
    // of 8 in a uniform block is reported as an error.
    options.SetUniformBufferStandardLayout(uniform_standard_layout);
    // The "invalid" fallback keeps a rejection without any message from looking like success to
    // callers that test for an empty string.
    return tools.Validate(words.data(), words.size(), options) ? std::string()
           : messages.empty()                                  ? "invalid"
                                                               : messages;
}

// Validation adds types, constants and result structs while it holds references into
// those tables; each source here makes the tables grow at such a moment.
class TypeTableGrowth : public testing::TestWithParam<ShaderCase> {};

// Reaching ok() is the whole check: these sources declare no entry point, so there is nothing to
// generate SPIR-V from.
TEST_P(TypeTableGrowth, Validates) {
    auto module = wgsl::compile_wgsl(GetParam().source);
    EXPECT_TRUE(module.ok()) << module.error().text();
}

// Most rows leave the element type to be inferred, so the concrete vector, matrix or array type is
// not spelled out in the source. ResultStructInsideArraySize nests the problem: the size of a
// struct member calls modf, whose result struct is needed while S itself is being handled;
// modf(2.5).whole is 2.0, giving array<f32, 2>.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeTableGrowth,
    testing::Values(
        ShaderCase{"InferredVectorOfAbstractInt", "fn f() { var v = vec2(1); }"},
        ShaderCase{"InferredMatrix", "fn f() { var m = mat2x2(vec2(1.0), vec2(2.0)); }"},
        ShaderCase{"InferredArrayOfVectors", "fn f() { var a = array(vec3(1), vec3(2)); }"},
        ShaderCase{"IntegerDotOfAbstractVectors",
                   "fn f() -> i32 { return dot(vec3(1), vec3(2)); }"},
        ShaderCase{"ResultStructInsideArraySize",
                   "struct S { a: array<f32, u32(modf(2.5).whole)> }"},
        ShaderCase{"FrexpOfAbstractVector", "const e = frexp(vec3(1.0, 2.0, 4.0)).exp;"},
        ShaderCase{"TransposedInferredMatrix",
                   "fn f() { let m = transpose(mat2x3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0)); }"}),
    case_name);

// Every source in this suite's table needs at least one entry point, because the test counts them
// and fails on zero.
class BothRoutes : public testing::TestWithParam<ShaderCase> {};

TEST_P(BothRoutes, GiveValidSpirv) {
    auto module = wgsl::compile_wgsl(GetParam().source);
    // An ASSERT rather than an EXPECT, since the loop below dereferences module and there is
    // nothing to read after a failed compile.
    ASSERT_TRUE(module.ok()) << module.error().text();
    int entry_points = 0;
    for (const wgsl::Function& f : module->functions) {
        // Plain helper functions carry no stage and can't be generated on their own. In
        // OverrideFromOverride, helper is skipped here and is reached only through main, which
        // calls it.
        if (f.stage == wgsl::Stage::None) continue;
        ++entry_points;
        // Each entry point gives two separate modules, so the three entry points of
        // InterpolateOnVertexInputsAndFragmentOutputs lead to six validations.
        for (wgsl::SpirvRoute route : {wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl}) {
            const char* route_name = route == wgsl::SpirvRoute::Direct ? "direct" : "through GLSL";
            auto spirv = wgsl::generate_spirv(*module, f.name, route);
            // A generation failure ends the whole case, leaving later routes and entry points
            // untried, while a validator complaint on the next line lets the loop carry on.
            ASSERT_TRUE(spirv.ok()) << f.name << " " << route_name << ": " << spirv.error().text();
            EXPECT_EQ(translate_spirv_errors(*spirv), "") << f.name << " " << route_name;
        }
    }
    // Without this, a source whose entry points were lost or missing would skip the loop body and
    // pass with nothing checked.
    EXPECT_GT(entry_points, 0);
}

// Several rows mix values known early with values known only at run time. In ConstantMatrices,
// m[1] has a constant index, but n[u32(out[3].x)] indexes a constant matrix by a buffer value. In
// OverrideFromOverride the defaults chain: count 3 gives next 4 and twice_next 8, and with doubled
// at 4.0 helper would return 12.0. Keep such operands reading from out when editing, or the
// expression may be folded and the row would stop covering generated code.
INSTANTIATE_TEST_SUITE_P(Table, BothRoutes,
                         testing::Values(ShaderCase{"BareMatrixStorageBuffer", R"(
@group(0) @binding(0) var<storage, read_write> m: mat4x4<f32>;
@compute @workgroup_size(1) fn main() { m[1] = m[0]; })"},
                                         ShaderCase{"MatrixArrayStorageBuffer", R"(
@group(0) @binding(0) var<storage, read> bones: array<mat4x4<f32>>;
@group(0) @binding(1) var<storage, read_write> columns: array<vec4<f32>>;
@compute @workgroup_size(1) fn main() { columns[0] = bones[0][1]; })"},
                                         ShaderCase{"BareMatrixUniform", R"(
@group(0) @binding(0) var<uniform> m: mat4x3<f32>;
@group(0) @binding(1) var<storage, read_write> out: vec3<f32>;
@compute @workgroup_size(1) fn main() { out = m[2]; })"},
                                         ShaderCase{"InterpolateOnVertexInputsAndFragmentOutputs",
                                                    R"(
struct VertexIn {
  @location(0) @interpolate(flat) id: u32,
  @location(1) @interpolate(linear, centroid) position: vec4<f32>,
}
struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) id: u32,
}
@vertex fn vs(v: VertexIn, @location(2) @interpolate(flat) extra: i32) -> VertexOut {
  return VertexOut(v.position + f32(extra), v.id);
}
@fragment fn fs(@location(0) @interpolate(flat) id: u32) -> @location(0) @interpolate(flat) vec4<u32> {
  return vec4<u32>(id);
}
@fragment fn fs_single(@location(0) @interpolate(flat) id: u32) -> @location(0) @interpolate(perspective, sample) vec4<f32> {
  return vec4<f32>(f32(id));
})"},
                                         ShaderCase{"IntegerDot", R"(
@group(0) @binding(0) var<storage, read_write> out: array<i32, 4>;
@compute @workgroup_size(1) fn main() {
  let a = vec3<i32>(out[0], 2, 3);
  out[1] = dot(a, vec3<i32>(4, 5, 6));
  out[2] = i32(dot(vec2<u32>(u32(out[0]), 2u), vec2<u32>(3u, 4u)));
  out[3] = dot(vec4(1, 2, 3, 4), vec4(out[0]));
})"},
                                         ShaderCase{"AbsOfUnsigned", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  out[1] = abs(out[0]);
  let v = abs(vec2<u32>(out[0], 3u));
  out[2] = v.y;
})"},
                                         ShaderCase{"ScalarAnyAndAll", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  let b = out[0] > 1u;
  out[1] = select(0u, 1u, any(b));
  out[2] = select(0u, 1u, all(b) && all(vec2(b, true)));
})"},
                                         ShaderCase{"OverrideFromOverride", R"(
override scale: f32 = 2.0;
override doubled = scale * 2.0;
override count: u32 = 3u;
override next = count + 1u;
override twice_next = next * 2u;
@group(0) @binding(0) var<storage, read_write> out: array<f32, 4>;
fn helper() -> f32 { return doubled + f32(twice_next); }
@compute @workgroup_size(1) fn main() {
  out[0] = doubled;
  out[1] = f32(next);
  out[2] = helper();
})"},
                                         ShaderCase{"ConstantMatrices", R"(
const m = mat2x2(1.0, 2.0, 3.0, 4.0);
const n = mat2x2<f32>(m);
@group(0) @binding(0) var<storage, read_write> out: array<vec2<f32>, 4>;
@compute @workgroup_size(1) fn main() {
  out[0] = m[1];
  out[1] = n[u32(out[3].x)];
  out[2] = m * out[3] + mat2x2(vec2(1.0), vec2(2.0))[1];
})"},
                                         ShaderCase{"PackedIntegerBuiltins", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 16>;
@compute @workgroup_size(1) fn main() {
  let i = vec4<i32>(i32(out[0]), -1, 127, -128);
  let u = vec4<u32>(out[1], 1u, 255u, 256u);
  out[2] = pack4xI8(i);
  out[3] = pack4xU8(u);
  out[4] = pack4xI8Clamp(i);
  out[5] = pack4xU8Clamp(u);
  let si = unpack4xI8(out[6]);
  let su = unpack4xU8(out[7]);
  out[8] = u32(si.w) + su.z;
  out[9] = bitcast<u32>(dot4I8Packed(out[6], out[7]));
  out[10] = dot4U8Packed(out[6], out[7]);
})"}),
                         case_name);

// Constant expressions the language allows, checked by const_assert at validation time.
class ConstantFolding : public testing::TestWithParam<ShaderCase> {};

// A const_assert that evaluates to false makes compile_wgsl return an error, so the expected
// values live in the sources and ok() means they held.
TEST_P(ConstantFolding, HoldsAtValidation) {
    auto module = wgsl::compile_wgsl(GetParam().source);
    EXPECT_TRUE(module.ok()) << module.error().text();
}

// Packing puts x in the lowest byte: (1, -1, 127, -128) gives bytes 01, ff, 7f, 80, hence
// 0x807fff01. The plain form keeps the low eight bits, so 257 becomes 01 and -129 becomes 7f; the
// clamping form saturates, so 1000 becomes 7f and -1000 becomes 80. The signed packed dot reads
// 0x01020304 as 4, 3, 2, 1 and sums 4 - 3 + 254 - 128 = 127. MatrixInArraySize has no
// const_assert: it passes when m[1][1], which is 4.0, is accepted as an array size.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstantFolding,
    testing::Values(
        ShaderCase{"MatrixFromScalars",
                   "const m = mat2x2(1.0, 2.0, 3.0, 4.0);\nconst_assert m[1][0] == 3.0;"},
        ShaderCase{"MatrixFromColumns",
                   "const m = mat2x3<f32>(vec3(1.0, 2.0, 3.0), vec3(4.0, 5.0, 6.0));\nconst_assert "
                   "m[1].z == 6.0;"},
        ShaderCase{
            "MatrixZeroAndIdentityCopy",
            "const z = mat3x3<f32>();\nconst c = mat3x3<f32>(z);\nconst_assert c[2][2] == 0.0;"},
        ShaderCase{
            "MatrixInArraySize",
            "const m = mat2x2(1.0, 2.0, 3.0, 4.0);\nvar<private> a: array<f32, u32(m[1][1])>;"},
        ShaderCase{"Pack4xI8", "const_assert pack4xI8(vec4(1, -1, 127, -128)) == 0x807fff01u;"},
        ShaderCase{"Pack4xI8KeepsLowBits",
                   "const_assert pack4xI8(vec4(256, 257, -129, 0)) == 0x007f0100u;"},
        ShaderCase{"Pack4xU8", "const_assert pack4xU8(vec4(1u, 2u, 255u, 256u)) == 0x00ff0201u;"},
        ShaderCase{"Pack4xI8Clamp",
                   "const_assert pack4xI8Clamp(vec4(1000, -1000, 5, -5)) == 0xfb05807fu;"},
        ShaderCase{"Pack4xU8Clamp",
                   "const_assert pack4xU8Clamp(vec4(1000u, 0u, 5u, 255u)) == 0xff0500ffu;"},
        ShaderCase{"Unpack4xI8",
                   "const v = unpack4xI8(0x807fff01u);\n"
                   "const_assert v.x == 1 && v.y == -1 && v.z == 127 && v.w == -128;"},
        ShaderCase{"Unpack4xU8",
                   "const v = unpack4xU8(0x807fff01u);\n"
                   "const_assert v.x == 1u && v.y == 255u && v.z == 127u && v.w == 128u;"},
        ShaderCase{"Dot4I8Packed",
                   "const_assert dot4I8Packed(0x807fff01u, 0x01020304u) == 4 - 3 + 254 - 128;"},
        ShaderCase{
            "Dot4U8Packed",
            "const_assert dot4U8Packed(0x807fff01u, 0x01020304u) == 4u + 765u + 254u + 128u;"},
        ShaderCase{"IntegerDot", "const_assert dot(vec3(1, 2, 3), vec3(4, 5, 6)) == 32;"},
        ShaderCase{"UnsignedAbs", "const_assert abs(7u) == 7u;"},
        ShaderCase{"ScalarAnyAll", "const_assert any(true) && all(true) && !any(false);"}),
    case_name);

// A matrix whose columns are 8 bytes apart (mat3x2<f32>) in a uniform buffer: the older
// uniform layout rounds column strides to 16, so it needs the standard layout.
constexpr const char* kNarrowMatrixUniform = R"(
struct Params { transform: mat3x2<f32>, offset: vec2<f32> }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> out: array<vec2<f32>, 4>;
@compute @workgroup_size(1) fn main() {
  out[0] = params.transform[2];
  out[1] = params.transform * vec3(1.0, 1.0, 1.0) + params.offset;
}
)";

// In WGSL the three 8-byte columns of transform take 24 bytes, putting offset at byte 24. With
// strides rounded to 16 the columns would take 48 bytes, so the two layouts disagree on where the
// data lies.
TEST(UniformLayout, NarrowMatrixNeedsTheStandardLayoutOnBothRoutes) {
    auto module = wgsl::compile_wgsl(kNarrowMatrixUniform);
    ASSERT_TRUE(module.ok()) << module.error().text();
    // Fastest is included here, unlike in the table tests, so that no route choice skips the
    // refusal.
    for (wgsl::SpirvRoute route :
         {wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl, wgsl::SpirvRoute::Fastest}) {
        // Default options leave the standard layout off, so generation must fail although the
        // module itself compiled.
        auto refused = wgsl::generate_spirv(*module, "main", route);
        ASSERT_FALSE(refused.ok());
        // The message has to name both the variable and the offending type, so that a user can
        // find the matrix in the shader.
        EXPECT_NE(refused.error().text().find("uniform buffer 'params' holds mat3x2<f32>"),
                  std::string::npos)
            << refused.error().text();
        EXPECT_NE(refused.error().text().find("uniformBufferStandardLayout"), std::string::npos);

        // The same module is generated again with only the option changed, which shows that the
        // refusal comes from the option and not from the source.
        auto made =
            wgsl::generate_spirv(*module, "main", route, {.uniform_buffer_standard_layout = true});
        ASSERT_TRUE(made.ok()) << made.error().text();
        // Passing true relaxes the validator in step with the generator; with the default it would
        // reject the 8-byte stride.
        EXPECT_EQ(translate_spirv_errors(*made, true), "");
    }
}

// A hardware ray query: a closest hit read from the committed intersection, through a
// helper that takes the query by pointer.
constexpr const char* kRayQueryShader = R"(
enable ray_query;
@group(0) @binding(0) var scene: acceleration_structure;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
fn closest(q: ptr<function, ray_query>) -> RayIntersection {
  while (rayQueryProceed(q)) {}
  return rayQueryGetCommittedIntersection(q);
}
@compute @workgroup_size(8) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  var q: ray_query;
  rayQueryInitialize(&q, scene, RayDesc(4u, 0xFFu, 0.0, 100.0, vec3(f32(id.x), 0.0, 0.0),
                                        vec3(0.0, 0.0, 1.0)));
  let hit = closest(&q);
  out[id.x] = vec4(hit.t, f32(hit.instance_custom_data), hit.barycentrics);
}
)";

TEST(RayQueries, BothRoutesGiveValidVulkan12SpirvWithTheRayQueryInstructions) {
    auto module = wgsl::compile_wgsl(kRayQueryShader);
    ASSERT_TRUE(module.ok()) << module.error().text();
    wgsl::Reflection reflection = wgsl::reflect(*module);
    // Stops the test before bindings[0] is read from a list that may be empty.
    ASSERT_EQ(reflection.bindings.size(), 2u);
    EXPECT_EQ(reflection.bindings[0].kind, wgsl::BindingKind::AccelerationStructure);
    EXPECT_EQ(reflection.bindings[0].type, "acceleration_structure");

    // One validator serves both routes, with Vulkan 1.2 as its target instead of the 1.1 used by
    // translate_spirv_errors.
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    for (wgsl::SpirvRoute route : {wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl}) {
        const char* route_name = route == wgsl::SpirvRoute::Direct ? "direct" : "through GLSL";
        auto spirv = wgsl::generate_spirv(*module, "main", route);
        ASSERT_TRUE(spirv.ok()) << route_name << ": " << spirv.error().text();
        std::string messages;
        // The lambda refers to this iteration's messages, so a new consumer must be set on each
        // pass before tools is used again; the previous one would write to a string that no longer
        // exists.
        tools.SetMessageConsumer(
            [&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
                messages += std::string(m) + "\n";
            });
        EXPECT_TRUE(tools.Validate(*spirv)) << route_name << ": " << messages;
        std::string text;
        ASSERT_TRUE(tools.Disassemble(*spirv, &text));
        // Validity alone would not show that the query survived translation, so the disassembly is
        // searched for the capability, the extension, the types and the instructions by name.
        for (const char* needed :
             {"OpCapability RayQueryKHR", "OpExtension \"SPV_KHR_ray_query\"",
              "OpTypeAccelerationStructureKHR", "OpTypeRayQueryKHR", "OpRayQueryInitializeKHR",
              "OpRayQueryProceedKHR", "OpRayQueryGetIntersectionTypeKHR",
              "OpRayQueryGetIntersectionInstanceCustomIndexKHR"}) {
            EXPECT_NE(text.find(needed), std::string::npos) << route_name << " lacks " << needed;
        }
        // A ray with a NaN, an infinity, a reversed interval or contradicting flags is undefined
        // behaviour on the device: the interval and components are bounded before the query
        // starts (NMax/NMin keep a NaN out; the GLSL route compares instead).
        if (route == wgsl::SpirvRoute::Direct) {
            // The disassembler prints extended instructions by name, so a plain substring search
            // finds them.
            EXPECT_NE(text.find("NMax"), std::string::npos);
            EXPECT_NE(text.find("NMin"), std::string::npos);
        }
    }
    auto glsl = wgsl::generate_glsl(*module, "main");
    ASSERT_TRUE(glsl.ok()) << glsl.error().text();
    // This matches generated text exactly, so renaming a helper or changing spacing in the GLSL
    // output breaks it. It pins the argument order and the bounding of origin, direction and far
    // limit; the last w_ray_bound also takes tmin, tying the end of the interval to its start.
    EXPECT_NE(glsl->find("rayQueryInitializeEXT(q, a, w_ray_flags(d.m_flags), d.m_cull_mask, "
                         "w_ray_bound(d.m_origin), tmin, w_ray_bound(d.m_dir), "
                         "w_ray_bound(d.m_tmax, tmin));"),
              std::string::npos)
        << *glsl;
}

}  // namespace
