#include <gtest/gtest.h>

#include "wgsl/wgsl.h"

namespace {

TEST(Parse, Smoke) {
  auto m = wgsl::compile_wgsl(R"(
struct U { a: vec4<f32>, b: f32 }
@group(0) @binding(0) var<uniform> u: U;
@fragment fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
  var x = u.a * 2.0;
  for (var i = 0; i < 4; i++) { x.x += f32(i); }
  return x + vec4(uv, 0.0, 1.0);
}
)");
  ASSERT_TRUE(m.ok()) << m.error().text();
}

}  // namespace
