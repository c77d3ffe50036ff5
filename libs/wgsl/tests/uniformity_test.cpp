// Barriers, derivatives and implicit-derivative samples only where every invocation of a
// group gets together: shaders that break the rule are refused with the call that needs
// it; shaders that keep it, however the values travel, are accepted.
#include <gtest/gtest.h>

#include "wgsl/wgsl.hpp"

namespace {

constexpr const char* kCompute = R"(
struct Params { n: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> data: array<u32>;
var<workgroup> shared_value: u32;
var<workgroup> counter: atomic<u32>;
)";

constexpr const char* kFragment = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
)";

struct Case {
    const char* name;
    const char* header;
    const char* source;
    const char* refusal;  // a part of the error text, or nullptr when the shader is valid
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class Uniformity : public testing::TestWithParam<Case> {};

TEST_P(Uniformity, RefusesOnlyCallsOutsideUniformControlFlow) {
    std::string source = std::string(GetParam().header) + GetParam().source;
    auto module = wgsl::compile_wgsl(source);
    if (!GetParam().refusal) {
        EXPECT_TRUE(module.ok()) << module.error().text();
        return;
    }
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().text().find(GetParam().refusal), std::string::npos)
        << module.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Uniformity,
    testing::Values(
        // ---- refused ----
        Case{"SampleUnderVaryingCondition", kFragment,
             "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
             "  var c = vec4(0.0);\n  if (uv.x > 0.5) { c = textureSample(t, s, uv); }\n  return "
             "c;\n}\n",
             "6:38: error: 'textureSample' must only be called from uniform control flow"},
        Case{"BarrierAfterDivergentReturn", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  if (lid > 3u) { return; }\n  workgroupBarrier();\n}\n",
             "'workgroupBarrier' must only be called from uniform control flow"},
        Case{"BarrierInLoopWithDivergentBreak", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  loop {\n    workgroupBarrier();\n    if (lid > 3u) { break; }\n  }\n}\n",
             "'workgroupBarrier' must only be called from uniform control flow"},
        Case{"BarrierBehindAFunction", kCompute,
             "fn sync() { workgroupBarrier(); }\n"
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  if (lid == 0u) { sync(); }\n}\n",
             "'sync' must only be called from uniform control flow, since it calls "
             "'workgroupBarrier'"},
        Case{"ParameterDecidingABarrier", kCompute,
             "fn maybe(x: u32) { if (x > 0u) { workgroupBarrier(); } }\n"
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n  "
             "maybe(lid);\n}\n",
             "argument 1 of 'maybe' must be uniform, since it decides whether 'workgroupBarrier' "
             "is reached"},
        Case{"VaryingValueThroughAVariable", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var v = 0u;\n  v = lid + 1u;\n  if (v == 1u) { workgroupBarrier(); }\n}\n",
             "'workgroupBarrier' must only be called"},
        Case{"ReadWriteStorageCondition", kCompute,
             "@compute @workgroup_size(8) fn main() {\n  if (data[0] > 0u) { workgroupBarrier(); "
             "}\n}\n",
             "'workgroupBarrier' must only be called"},
        Case{"VaryingValueStoredThroughAPointer", kCompute,
             "fn set(p: ptr<function, u32>, x: u32) { *p = x; }\n"
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var v = 0u;\n  set(&v, lid);\n  if (v == 0u) { workgroupBarrier(); }\n}\n",
             "'workgroupBarrier' must only be called"},
        Case{"ShortCircuitedCall", kCompute,
             "fn check() -> bool { workgroupBarrier(); return true; }\n"
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  if (lid == 0u && check()) { data[0] = 1u; }\n}\n",
             "'check' must only be called from uniform control flow"},
        Case{"ValueCarriedAroundALoop", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var v = 0u;\n  for (var i = 0u; i < 4u; i++) {\n    if (v == 1u) { "
             "workgroupBarrier(); }\n    v = lid;\n  }\n}\n",
             "'workgroupBarrier' must only be called"},
        Case{"AtomicResultCondition", kCompute,
             "@compute @workgroup_size(8) fn main() {\n"
             "  if (atomicAdd(&counter, 1u) == 0u) { workgroupBarrier(); }\n}\n",
             "'workgroupBarrier' must only be called"},
        Case{"DerivativeInSwitchOnVaryingValue", kFragment,
             "@fragment fn main(@location(0) @interpolate(flat) k: i32) -> @location(0) vec4<f32> "
             "{\n"
             "  switch k { case 1: { return vec4(dpdx(1.0)); } default: { return vec4(0.0); } "
             "}\n}\n",
             "'dpdx' must only be called from uniform control flow"},
        // ---- accepted ----
        Case{"UniformBufferCondition", kCompute,
             "@compute @workgroup_size(8) fn main() {\n  if (params.n > 0u) { workgroupBarrier(); "
             "}\n}\n",
             nullptr},
        Case{"WorkgroupIdCondition", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(workgroup_id) g: vec3<u32>) {\n"
             "  if (g.x > 0u) { workgroupBarrier(); }\n}\n",
             nullptr},
        Case{"BarrierAfterTheBranchesMeetAgain", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var v = 0u;\n  if (lid == 0u) { v = 1u; }\n  workgroupBarrier();\n  data[lid] = "
             "v;\n}\n",
             nullptr},
        Case{"VariableOverwrittenWithAUniformValue", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var v = lid;\n  v = params.n;\n  if (v == 0u) { workgroupBarrier(); }\n}\n",
             nullptr},
        Case{"LoopWithUniformBound", kCompute,
             "@compute @workgroup_size(8) fn main() {\n  for (var i = 0u; i < params.n; i++) { "
             "workgroupBarrier(); }\n}\n",
             nullptr},
        Case{"BarrierAfterALoopLeftDivergently", kCompute,
             "@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) lid: u32) {\n"
             "  var i = 0u;\n  loop { if (i >= lid) { break; } i++; }\n  workgroupBarrier();\n}\n",
             nullptr},
        Case{"WorkgroupUniformLoadResult", kCompute,
             "@compute @workgroup_size(8) fn main() {\n"
             "  let x = workgroupUniformLoad(&shared_value);\n  if (x > 0u) { workgroupBarrier(); "
             "}\n}\n",
             nullptr},
        Case{"UniformArgumentToAFunctionThatNeedsIt", kCompute,
             "fn maybe(x: u32) { if (x > 0u) { workgroupBarrier(); } }\n"
             "@compute @workgroup_size(8) fn main() {\n  maybe(params.n);\n}\n",
             nullptr},
        Case{"DerivativeRuleOffForTheModule",
             "diagnostic(off, derivative_uniformity);\n"
             "@group(0) @binding(0) var t: texture_2d<f32>;\n"
             "@group(0) @binding(1) var s: sampler;\n",
             "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
             "  if (uv.x > 0.5) { return textureSample(t, s, uv); }\n  return vec4(0.0);\n}\n",
             nullptr},
        Case{"DerivativeRuleOffForAFunction", kFragment,
             "@diagnostic(off, derivative_uniformity)\n"
             "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
             "  if (uv.x > 0.5) { return textureSample(t, s, uv); }\n  return vec4(0.0);\n}\n",
             nullptr},
        Case{"SampleLevelNeedsNoUniformity", kFragment,
             "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
             "  if (uv.x > 0.5) { return textureSampleLevel(t, s, uv, 0.0); }\n  return "
             "vec4(0.0);\n}\n",
             nullptr}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A long chain of calls is summarised without deep recursion.
TEST(UniformityLimits, LongCallChainsAreAnalysed) {
    std::string source = "fn f0() { workgroupBarrier(); }\n";
    constexpr int kChain = 3000;
    for (int i = 1; i < kChain; ++i)
        source += "fn f" + std::to_string(i) + "() { f" + std::to_string(i - 1) + "(); }\n";
    source +=
        "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) lid: u32) {\n"
        "  if (lid == 0u) { f" +
        std::to_string(kChain - 1) + "(); }\n}\n";
    auto module = wgsl::compile_wgsl(source);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().text().find("must only be called from uniform control flow"),
              std::string::npos);
}

}  // namespace
