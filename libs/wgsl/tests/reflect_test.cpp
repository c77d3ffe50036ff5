#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "wgsl/wgsl.hpp"

namespace {

wgsl::Module compile_corpus(const char* name) {
    std::ifstream in(std::string(VORN_TEST_DIR "/corpus/") + name);
    std::stringstream text;
    text << in.rdbuf();
    auto module = wgsl::compile_wgsl(text.str());
    EXPECT_TRUE(module.ok()) << module.error().text();
    return module.ok() ? std::move(*module) : wgsl::Module{};
}

TEST(Reflect, BindingsAreSortedWithTheirKinds) {
    wgsl::Reflection r = wgsl::reflect(compile_corpus("surface.wgsl"));
    struct Expected {
        uint32_t group, binding;
        const char* name;
        wgsl::BindingKind kind;
    };
    const Expected expected[] = {
        {0, 0, "uniforms", wgsl::BindingKind::UniformBuffer},
        {0, 4, "instances", wgsl::BindingKind::ReadOnlyStorageBuffer},
        {0, 5, "shadow_map", wgsl::BindingKind::DepthTexture},
        {0, 6, "shadow_sampler", wgsl::BindingKind::ComparisonSampler},
        {1, 1, "albedo_texture", wgsl::BindingKind::SampledTexture},
        {1, 2, "albedo_sampler", wgsl::BindingKind::Sampler},
    };
    ASSERT_EQ(r.bindings.size(), std::size(expected));
    for (size_t i = 0; i < r.bindings.size(); ++i) {
        EXPECT_EQ(r.bindings[i].group, expected[i].group);
        EXPECT_EQ(r.bindings[i].binding, expected[i].binding);
        EXPECT_EQ(r.bindings[i].name, expected[i].name);
        EXPECT_EQ(r.bindings[i].kind, expected[i].kind) << expected[i].name;
    }
    EXPECT_EQ(r.bindings[2].dim, wgsl::TextureDim::D2Array);
    EXPECT_EQ(r.bindings[1].size, 80u);  // one InstanceData: the minimum binding size
}

TEST(Reflect, UniformStructLayoutFollowsWgslRules) {
    wgsl::Reflection r = wgsl::reflect(compile_corpus("surface.wgsl"));
    ASSERT_TRUE(r.bindings[0].layout);
    const wgsl::StructLayout& layout = *r.bindings[0].layout;
    EXPECT_EQ(layout.size, 112u);
    EXPECT_EQ(layout.align, 16u);
    struct Member {
        const char* name;
        uint32_t offset, size;
        const char* type;
    };
    const Member expected[] = {{"view_proj", 0, 64, "mat4x4<f32>"},
                               {"camera_pos", 64, 12, "vec3<f32>"},
                               {"time", 76, 4, "f32"},
                               {"light_dir", 80, 12, "vec3<f32>"},
                               {"light_intensity", 92, 4, "f32"},
                               {"render_flags", 96, 16, "vec4<u32>"}};
    ASSERT_EQ(layout.members.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(layout.members[i].name, expected[i].name);
        EXPECT_EQ(layout.members[i].offset, expected[i].offset) << expected[i].name;
        EXPECT_EQ(layout.members[i].size, expected[i].size) << expected[i].name;
        EXPECT_EQ(layout.members[i].type, expected[i].type);
    }
}

TEST(Reflect, ExplicitSizeAndAlignMoveMembers) {
    auto module = wgsl::compile_wgsl(
        "struct M { a: f32, @align(16) b: f32, @size(32) c: vec2<f32>, d: vec3<f32> }\n"
        "@group(1) @binding(0) var<uniform> material: M;");
    ASSERT_TRUE(module.ok()) << module.error().text();
    wgsl::Reflection r = wgsl::reflect(*module);
    const wgsl::StructLayout& layout = *r.bindings[0].layout;
    std::vector<uint32_t> offsets;
    for (const auto& m : layout.members)
        offsets.push_back(m.offset);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 16, 24, 64}));
    EXPECT_EQ(layout.size, 80u);
}

TEST(Reflect, EntryPointsListTheirInterfaceAndTheBindingsTheyReach) {
    wgsl::Reflection r = wgsl::reflect(compile_corpus("surface.wgsl"));
    ASSERT_EQ(r.entry_points.size(), 2u);
    const wgsl::EntryPointInfo& vs = r.entry_points[0];
    EXPECT_EQ(vs.name, "vs_main");
    EXPECT_EQ(vs.stage, wgsl::Stage::Vertex);
    ASSERT_EQ(vs.inputs.size(), 4u);
    EXPECT_EQ(vs.inputs[0].name, "input.position");
    EXPECT_EQ(vs.inputs[0].io.location, 0u);
    EXPECT_EQ(vs.inputs[3].io.builtin, wgsl::Builtin::InstanceIndex);
    ASSERT_EQ(vs.outputs.size(), 5u);
    EXPECT_EQ(vs.outputs[0].io.builtin, wgsl::Builtin::Position);
    EXPECT_EQ(vs.outputs[4].io.interpolation, wgsl::Interpolation::Flat);
    EXPECT_EQ(vs.bindings, (std::vector<uint32_t>{0, 1}));
    const wgsl::EntryPointInfo& fs = r.entry_points[1];
    EXPECT_EQ(fs.bindings, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));  // through shadow_factor too
    ASSERT_EQ(fs.outputs.size(), 1u);
    EXPECT_EQ(fs.outputs[0].io.location, 0u);

    wgsl::Reflection compute = wgsl::reflect(compile_corpus("compute.wgsl"));
    ASSERT_EQ(compute.entry_points.size(), 1u);
    EXPECT_EQ(compute.entry_points[0].workgroup_size, (std::array<uint32_t, 3>{64, 1, 1}));
    EXPECT_EQ(compute.bindings[3].kind, wgsl::BindingKind::StorageTexture);
    EXPECT_EQ(compute.bindings[3].format, wgsl::TexelFormat::Rgba8Unorm);
    EXPECT_EQ(compute.bindings[3].access, wgsl::Access::Write);
}

}  // namespace
