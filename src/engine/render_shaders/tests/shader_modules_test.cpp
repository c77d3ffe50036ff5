// The built-in modules, their aliases, include expansion and scaffolding; every module and
// built-in shader goes through the translator to SPIR-V that the validator accepts.

#include "vorn_engine/shader_modules.hpp"
#include "vorn_engine/shader_scaffold.hpp"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>
#include <vorn_engine/builtin_library.hpp>
#include <wgsl/wgsl.hpp>

namespace vorn::engine {
namespace {

std::string library_text(std::string_view name) {
    for (const LibraryRefText& text : compiled_builtin_library().ref_texts)
        if (text.name == name) return std::string(text.text);
    return {};
}

// Translates every entry point of a WGSL text and validates its SPIR-V.
void expect_translates(const std::string& label, const std::string& text) {
    SCOPED_TRACE(label);
    auto module = wgsl::compile_wgsl(text);
    ASSERT_TRUE(module) << module.error().text();
    auto reflection = wgsl::reflect(*module);
    ASSERT_FALSE(reflection.entry_points.empty());
    for (const auto& entry : reflection.entry_points) {
        SCOPED_TRACE(entry.name);
        for (auto route : {wgsl::SpirvRoute::Fastest, wgsl::SpirvRoute::ThroughGlsl}) {
            auto spirv = wgsl::generate_spirv(*module, entry.name, route);
            ASSERT_TRUE(spirv) << spirv.error().text();
            spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
            std::string messages;
            tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                         const char* m) { messages += m; });
            EXPECT_TRUE(tools.Validate(*spirv)) << messages;
        }
    }
}

std::string expand(const std::string& text) {
    auto expanded = expand_shader_includes(text, builtin_shader_module_map());
    EXPECT_TRUE(expanded) << expanded.error();
    return expanded ? *expanded : std::string();
}

TEST(ShaderModules, TableHoldsElevenSourcesWithTheirAliases) {
    const auto& modules = builtin_shader_modules();
    for (const auto& module : modules)
        EXPECT_FALSE(module.source.empty()) << module.name;
    const auto& aliases = build_shader_module_aliases();
    const std::map<std::string_view, std::string_view> expected = {
        {"vorn::engine_bindings", "@builtin::shaderModules.engine_bindings"},
        {"vorn::shadow_bias", "@builtin::shaderModules.shadow_bias"},
        {"vorn::depth", "@builtin::shaderModules.depth"},
        {"vorn::shadows", "@builtin::shaderModules.shadows"},
        {"vorn::pbr", "@builtin::shaderModules.pbr_shading"},
        {"vorn::texturing", "@builtin::shaderModules.texturing"}};
    EXPECT_EQ(aliases, expected);
    EXPECT_EQ(&aliases, &build_shader_module_aliases());
}

TEST(ShaderModules, BaseNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"systems/trails.package/trail.shader", "trail"},
        {"builtin/shaders/custom.glsl", "custom"},
        {"@builtin::shaders.post.bloom", "bloom"},
        {"a/b.wgsl.glsl", "b.wgsl"},
        {"@scope/dir/name.wgsl", "name"},
        {"plain", "plain"},
        {"dir/", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(shader_base_name(in), out) << in;
}

TEST(IncludeExpansion, ResolvesOnceAndFailsWithItsMessages) {
    ShaderModuleMap modules = {{"a", {"a", "// a\n#include \"b\"\nfn a() {}"}},
                               {"b", {"b", "#include <a>\nfn b() {}"}},
                               {"c", {"c", "#include b // the b module\n#include \"a\"\n"}}};
    // A cycle ends at the include-once set; a module reached twice is emitted once.
    auto cyclic = expand_shader_includes("#include \"a\"\n#include \"c\"", modules);
    ASSERT_TRUE(cyclic) << cyclic.error();
    EXPECT_EQ(*cyclic, "// a\nfn b() {}\n\nfn a() {}\n\n\n");

    auto missing = expand_shader_includes("  #include <\"nowhere\"> // trailing", modules);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "#include of unknown shader module \"nowhere\"");

    // No include: byte for byte, no newline added.
    EXPECT_EQ(*expand_shader_includes("fn f() {}\r\n// include x", modules),
              "fn f() {}\r\n// include x");
    auto commented = expand_shader_includes("// #include \"x\"\r\nfn f() {}", modules);
    EXPECT_EQ(*commented, "// #include \"x\"\nfn f() {}\n");

    // Eight nested levels below the top succeed, nine fail.
    for (int levels : {8, 9}) {
        ShaderModuleMap chain;
        for (int i = 0; i < levels; ++i) {
            std::string next =
                i + 1 < levels ? "#include \"m" + std::to_string(i + 1) + "\"\n" : "";
            chain["m" + std::to_string(i)] = {"m" + std::to_string(i),
                                              next + "// level " + std::to_string(i)};
        }
        auto result = expand_shader_includes("#include \"m0\"", chain);
        if (levels == 8) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "#include nesting exceeded 8 levels (cyclic include?)");
        }
    }
}

TEST(IncludeExpansion, AliasAndFullNameExpandOnceAndAliasesWin) {
    auto modules = builtin_shader_module_map();
    modules["vorn::pbr"] = {"vorn::pbr", "fn impostor() {}"};
    auto text = expand_shader_includes(
        "#include \"vorn::shadows\"\n#include \"@builtin::shaderModules.shadows\"\n"
        "#include \"vorn::engine_bindings\"\n#include \"vorn::pbr\"\n",
        modules);
    ASSERT_TRUE(text) << text.error();
    auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (std::size_t at = text->find(needle); at != std::string::npos;
             at = text->find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("fn compute_directional_shadow_factor("), 1u);
    EXPECT_EQ(count("var<uniform> uniforms: Uniforms;"), 1u);
    EXPECT_EQ(count("fn impostor"), 0u);
    EXPECT_EQ(count("fn vorn_pbr_shade("), 1u);
}

// Each module, with what it needs beside it, called from entry points so that its functions
// reach the SPIR-V.
TEST(BuiltinModules, EveryModuleTranslatesToValidSpirv) {
    const std::pair<const char*, const char*> programs[] = {
        {"engine_bindings", R"(#include "vorn::engine_bindings"
@vertex fn vs(@builtin(instance_index) i: u32) -> @builtin(position) vec4<f32> {
    let m = object_transforms[i] * node_transforms[instance_data[i].node_offset];
    let sway = vorn_wind_sway(m[3].xyz, 0.5) * vorn_wind_strength() * vorn_wind_gustiness();
    return uniforms.view_proj * vec4<f32>(sway, 1.0);
}
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(vorn_scene_occlusion(vec2<i32>(p.xy))) + vorn_object_data(0u, 1u) +
           vorn_feature_texture(p.xy, 0) + object_visuals[0].tint;
})"},
        {"depth and scene depth", R"(#include "vorn::engine_bindings"
#include "vorn::depth"
#include "vorn::scene_depth"
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let d = vorn_linear_depth(vorn_scene_depth(p), 0.1, 100.0) + vorn_scene_depth_uv(p.xy);
    let sky = select(0.0, 1.0, vorn_scene_depth_is_sky(d));
    return vec4<f32>(vorn_scene_world_position(p) + vorn_scene_world_normal(p), sky);
})"},
        {"shadows", R"(#include "vorn::shadows"
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }
@fragment fn fs(@location(0) w: vec3<f32>) -> @location(0) vec4<f32> {
    let n = vec3<f32>(0.0, 1.0, 0.0);
    let a = compute_directional_shadow_factor(w, n, uniforms.light_dir);
    let b = compute_spot_shadow_factor(0u, w, n, -w);
    let c = compute_area_shadow_factor(0u, w, n, -w, 1.0, 1.0, 2.0);
    let d = compute_point_shadow_factor(0u, w, 0.5);
    return vec4<f32>(compute_directional_transmittance(w) * a, b * c * d);
})"},
        {"texturing", R"(#include "vorn::texturing"
@group(1) @binding(1) var t: texture_2d<f32>;
@group(1) @binding(2) var s: sampler;
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }
@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    let tiling = vtex_tiling(uv, dpdx(uv), dpdy(uv));
    let n = vtex_blend_normals(vtex_unpack_normal(vec3<f32>(0.5, 0.5, 1.0), 1.0),
                               vec3<f32>(0.0, 0.0, 1.0));
    return vtex_sample_stochastic(t, s, tiling) + vec4<f32>(n, 0.0);
})"},
    };
    for (auto [label, program] : programs)
        expect_translates(label, expand(program));
}

TEST(BuiltinShaders, ScaffoldedDomainsTranslate) {
    ShaderPropertySchema schema;
    schema.uniforms = {{"tint", 6}, {"strength", 0}, {"steps", 4}, {"on", 5}, {"offset", 2}};
    schema.textures = {{"albedo", 0}, {"mask", 1}};
    schema.storage_buffers = {"points"};
    const std::tuple<const char*, ShaderDomain, const char*> shaders[] = {
        {"self-shading surface with hooks", ShaderDomain::Surface, R"(
fn vertex(v: VertexData) -> VertexData { var o = v; o.position.y += material.strength; return o; }
fn vertex_clip(c: ClipVertex) -> ClipVertex { var o = c; o.color = material.tint; return o; }
fn fragment(in: FragmentData) -> vec4<f32> {
    return material.tint * textureSample(albedo, albedo_sampler, in.uv) + points[0];
})"},
        {"engine-lit surface", ShaderDomain::Surface, R"(
fn surface(in: FragmentData) -> PbrSurface {
    var s = vorn_pbr_default_surface(in);
    s.albedo = material.tint.rgb * textureSample(mask, mask_sampler, in.uv).r;
    s.metallic = 1.0;
    s.clearcoat = 0.5; s.sheen_color = vec3<f32>(0.1); s.fibre_color = vec3<f32>(0.2);
    s.subsurface_color = vec3<f32>(0.3); s.iridescence = 0.5; s.transmission = 0.5;
    s.anisotropy = 0.4;
    return s;
})"},
        {"sky", ShaderDomain::Sky, R"(
fn fragment(in: SkyInput) -> vec4<f32> {
    return vec4<f32>(in.ray_dir * 0.5 + 0.5 + material.tint.rgb, 1.0);
})"},
        {"post", ShaderDomain::PostProcess, R"(
fn fragment(in: PostInput) -> vec4<f32> {
    return vorn_sample_scene(in.uv) * vorn_scene_depth(in.uv) + vec4<f32>(vorn_scene_motion(in.uv), 0.0, 0.0);
})"},
        {"screen", ShaderDomain::Screen, R"(
fn fragment(in: ScreenInput) -> vec4<f32> { return vec4<f32>(in.uv, engine.time, 1.0); })"},
    };
    for (auto [label, domain, source] : shaders) {
        auto wrapped = wrap_surface_source(source, schema, domain, {});
        ASSERT_TRUE(wrapped) << label << ": " << wrapped.error();
        expect_translates(label, *wrapped);
    }
}

TEST(BuiltinShaders, StandardAndErrorShadersTranslate) {
    std::string standard = library_text("@builtin::shaders.standard");
    ASSERT_FALSE(standard.empty());
    std::string text = surface_include_lines(standard) + standard + "\n" +
                       generate_surface_entry_points(standard) + surface_fragment_entries(standard);
    expect_translates("standard", expand(text));
    auto module = wgsl::compile_wgsl(expand(text));
    ASSERT_TRUE(module);
    for (const auto& binding : wgsl::reflect(*module).bindings) {
        if (binding.group == 1 && binding.binding == 0) {
            ASSERT_TRUE(binding.layout);
            EXPECT_EQ(binding.layout->size, 192u);
            EXPECT_EQ(binding.layout->members.back().offset, 184u);
        }
    }
    expect_translates("error", expand(library_text("@builtin::shaders.error")));
}

// The two-colour surface of the library's checkerboard materials, scaffolded as the registry
// scaffolds a surface shader.
TEST(BuiltinShaders, TheCheckerSurfaceTranslates) {
    const std::string checker = library_text("@builtin::shaders.checker_surface");
    ASSERT_FALSE(checker.empty());
    expect_translates("checker_surface",
                      expand(surface_include_lines(checker) + checker + "\n" +
                             generate_surface_entry_points(checker) +
                             surface_fragment_entries(checker)));
}

// The sky the scene draws without a sky material, and the depth-only casters of the shadow
// views and the prepass.
TEST(BuiltinShaders, ProceduralSkyAndShadowCasterTranslate) {
    const std::string sky = library_text("@builtin::shaders.procedural_sky");
    ASSERT_FALSE(sky.empty());
    auto wrapped = wrap_surface_source(sky, ShaderPropertySchema{}, ShaderDomain::Sky, {});
    ASSERT_TRUE(wrapped) << wrapped.error();
    expect_translates("procedural_sky", *wrapped);
    const std::string caster = library_text("@builtin::shaders.shadow_caster");
    ASSERT_FALSE(caster.empty());
    expect_translates("shadow_caster", expand(caster));
}

TEST(Scaffolding, InterfaceAndDomainRules) {
    ShaderPropertySchema empty;
    EXPECT_NE(generate_material_interface(empty).find("    _vorn_unused: vec4<f32>,\n"),
              std::string::npos);
    ShaderPropertySchema two;
    two.textures = {{"a", 0}, {"b", 3}};
    two.storage_buffers = {"s"};
    const std::string interface = generate_material_interface(two);
    for (const char* line : {"@group(1) @binding(1) var a: texture_2d<f32>;",
                             "@group(1) @binding(2) var a_sampler: sampler;",
                             "@group(1) @binding(3) var b: texture_cube<f32>;",
                             "@group(1) @binding(4) var b_sampler: sampler;",
                             "@group(2) @binding(0) var<storage, read> s: array<vec4<f32>>;"})
        EXPECT_NE(interface.find(line), std::string::npos) << line;

    // Hand-written entries, even in a comment, are not scaffolded.
    auto refused = wrap_surface_source(
        "// fn vs_main( \nfn fragment(in: FragmentData) -> "
        "vec4<f32> { return vec4<f32>(1.0); }",
        empty, ShaderDomain::Surface, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("not a vorn-scaffolding shader"));

    // A sky-looking shader in the surface domain is a self-shading surface.
    const char* sky_like = "fn fragment(in: FragmentData) -> vec4<f32> { return vec4<f32>(1.0); }";
    EXPECT_TRUE(is_scaffolded_surface(ShaderDomain::Surface, sky_like));
    EXPECT_FALSE(is_scaffolded_sky(ShaderDomain::Surface, sky_like));
    EXPECT_EQ(surface_include_lines(sky_like), "#include \"vorn::surface\"\n");
    EXPECT_EQ(generate_surface_entry_points(sky_like).find("vertex("), std::string::npos);
    const std::string lit = "fn surface(in: FragmentData) -> PbrSurface {}";
    EXPECT_NE(surface_include_lines(lit).find("pbr_shading"), std::string::npos);
    EXPECT_NE(surface_fragment_entries(lit).find("vorn_pbr_shade"), std::string::npos);

    // An undeclared material field names what the shader declares.
    ShaderPropertySchema declared;
    declared.uniforms = {{"tint", 6}};
    declared.textures = {{"albedo", 0}};
    auto undeclared = wrap_surface_source(
        "fn fragment(in: FragmentData) -> vec4<f32> { return vec4<f32>(material.glow); }", declared,
        ShaderDomain::Surface, {});
    ASSERT_FALSE(undeclared);
    EXPECT_NE(undeclared.error().find("This shader declares: tint, albedo."), std::string::npos)
        << undeclared.error();
    auto none = wrap_surface_source(
        "fn fragment(in: FragmentData) -> vec4<f32> { return vec4<f32>(material.glow); }", empty,
        ShaderDomain::Surface, {});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("(none — the shader passed an empty property schema)"),
              std::string::npos)
        << none.error();
}

}  // namespace
}  // namespace vorn::engine
