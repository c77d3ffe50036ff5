// Shader registration and material values: the built-in refusal, errors kept on records,
// the GLSL paths, scaffolded surfaces, uniform reflection and packing.

#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/material_values.hpp"

#include <gtest/gtest.h>
#include <wgsl/wgsl.hpp>

#include <cstring>

namespace vorn::engine {
namespace {

ShaderRecord record(std::string name, std::string source, bool glsl = false,
                    ShaderDomain domain = ShaderDomain::Surface) {
    ShaderRecord r;
    r.name = std::move(name);
    r.source = std::move(source);
    r.is_glsl = glsl;
    r.domain = domain;
    return r;
}

constexpr const char* kSelfShading =
    "struct M { tint: vec4<f32>, gain: f32, }\n"
    "@group(1) @binding(0) var<uniform> material: M;\n"
    "fn fragment(in: FragmentData) -> vec4<f32> { return material.tint * material.gain; }\n";

TEST(ShaderRegistry, RegistrationKeepsErrorsAndCountsChanges) {
    ShaderRegistry registry;
    EXPECT_EQ(registry.modules.size(), kBuiltinShaderModuleCount);

    ShaderRecord builtin = record("std", kSelfShading);
    builtin.is_builtin = true;
    ASSERT_TRUE(compile_shader_source(registry, builtin));
    auto refused = compile_shader_source(registry, record("std", "fn other() {}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot overwrite built-in shader 'std'");
    EXPECT_EQ(registry.generation, 1u);

    const ShaderRecord& std_record = registry.shaders.at("std");
    EXPECT_FALSE(std_record.error);
    EXPECT_EQ(std_record.vertex_entry, "vs_main");
    EXPECT_EQ(std_record.fragment_entry, "fs_forward");
    EXPECT_EQ(std_record.authored_source, kSelfShading);
    EXPECT_EQ(std_record.material_fields, (std::vector<std::string>{"tint", "gain"}));
    EXPECT_NE(std_record.source.find("fn fs_forward("), std::string::npos);

    // An error that came with the record and an empty source are stored as they came.
    mark_shader_dirty(registry, "broken");
    ShaderRecord carried = record("broken", "fn f() {");
    carried.error = "from the caller";
    ASSERT_TRUE(compile_shader_source(registry, carried));
    EXPECT_EQ(registry.shaders.at("broken").error, "from the caller");
    EXPECT_FALSE(registry.is_requested("broken"));
    ASSERT_TRUE(compile_shader_source(registry, record("empty", "")));
    EXPECT_FALSE(registry.shaders.at("empty").error);

    // A missing include is the record's error; its source stays as authored.
    ASSERT_TRUE(compile_shader_source(registry, record("inc", "#include \"nope\"\nfn f() {}")));
    const ShaderRecord& inc = registry.shaders.at("inc");
    EXPECT_EQ(inc.error, "#include of unknown shader module \"nope\"");
    EXPECT_EQ(inc.source, "#include \"nope\"\nfn f() {}");
    ASSERT_TRUE(compile_shader_source(registry, record("bad", "fn f( {")));
    EXPECT_TRUE(registry.shaders.at("bad").error);
    EXPECT_EQ(registry.generation, 5u);

    // Replacing a shader that is not built in works; lookups tolerate extensions.
    ASSERT_TRUE(compile_shader_source(registry, record("dir/fx.wgsl", kSelfShading)));
    ASSERT_TRUE(compile_shader_source(registry, record("dir/fx.wgsl", kSelfShading)));
    EXPECT_EQ(shader_map_get_by_name(registry, "other/fx.shader"),
              &registry.shaders.at("dir/fx.wgsl"));
    EXPECT_EQ(shader_map_get_by_name(registry, "missing"), nullptr);

    mark_shader_dirty(registry, "a");
    request_shader(registry, "b");
    EXPECT_EQ(registry.take_requested_names(), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(registry.take_requested_names().empty());

    // A module registered again replaces the first; each registration counts as a change.
    const std::uint64_t before = registry.generation;
    register_shader_module(registry, "my::mod", "fn helper() -> f32 { return 1.0; }");
    register_shader_module(registry, "my::mod", "fn helper() -> f32 { return 2.0; }");
    EXPECT_EQ(registry.generation, before + 2);
    EXPECT_EQ(registry.modules.size(), kBuiltinShaderModuleCount + 1);
    auto expanded = expand_with_registered_modules(registry, "#include \"my::mod\"\n");
    ASSERT_TRUE(expanded) << expanded.error();
    EXPECT_NE(expanded->find("2.0"), std::string::npos);
    EXPECT_EQ(expanded->find("1.0"), std::string::npos);
}

// Every world and renderer makes a registry of its own with the built-ins in it: a later one
// gets the records the first compile made, requests for them answered as by a compile, and a
// registry whose modules differ compiles its own.
TEST(ShaderRegistry, EachRegistrysBuiltinsAreCompiledOverItsOwnModules) {
    ShaderRegistry first;
    register_builtin_shaders(first);
    const char* names[] = {"standard", "pbr", kCheckerShaderName, "procedural_sky"};
    auto expect_same = [&](const ShaderRegistry& other) {
        EXPECT_EQ(other.generation, first.generation);
        for (const char* name : names) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(other.shaders.contains(name));
            const ShaderRecord& a = first.shaders.at(name);
            const ShaderRecord& b = other.shaders.at(name);
            EXPECT_FALSE(b.error) << *b.error;
            EXPECT_TRUE(b.is_builtin);
            EXPECT_EQ(b.source, a.source);
            EXPECT_EQ(b.authored_source, a.authored_source);
            EXPECT_EQ(b.material_fields, a.material_fields);
            EXPECT_EQ(b.vertex_entry, a.vertex_entry);
            EXPECT_EQ(b.fragment_entry, a.fragment_entry);
            EXPECT_EQ(b.domain, a.domain);
        }
    };
    ASSERT_FALSE(first.shaders.at("standard").material_fields.empty());
    for (int round = 0; round < 2; ++round) {
        ShaderRegistry again;
        request_shader(again, "standard");
        request_shader(again, "mine");
        register_builtin_shaders(again);
        expect_same(again);
        EXPECT_EQ(again.take_requested_names(), (std::set<std::string>{"mine"}));
    }

    // The standard shader includes the PBR module: a registry that replaced it draws with its own.
    ShaderRegistry replaced;
    const char* module = "@builtin::shaderModules.pbr_shading";
    const auto pbr = replaced.modules.at(module);
    register_shader_module(replaced, module,
                           pbr.second + "\nfn replaced_marker() -> f32 { return 7.0; }\n");
    register_builtin_shaders(replaced);
    EXPECT_FALSE(replaced.shaders.at("standard").error);
    EXPECT_NE(replaced.shaders.at("standard").source.find("replaced_marker"), std::string::npos);
    EXPECT_EQ(first.shaders.at("standard").source.find("replaced_marker"), std::string::npos);
    ShaderRegistry after;
    register_builtin_shaders(after);
    expect_same(after);
}

TEST(ShaderRegistry, GlslPaths) {
    ShaderRegistry registry;
    struct Case {
        const char* name;
        const char* glsl;
        ShaderDomain domain;
        const char* vertex;
        const char* fragment;
    };
    const Case cases[] = {
        {"toy",
         "#ifdef VERTEX\n#endif\n#ifdef FRAGMENT\n#endif\n"
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution, iTime, 1.0); }",
         ShaderDomain::Surface, "vertexMain", "fragmentMain"},
        {"screen_snippet", "gl_FragColor = vec4(vUv, time, 1.0);", ShaderDomain::Screen,
         "vertexMain", "fragmentMain"},
        {"surface_snippet",
         "#version 450\nvarying vec2 vUv;\nuniform float time;\n"
         "void main() { gl_FragColor = vec4(vNormal * lightColor, 1.0); }",
         ShaderDomain::Surface, "vs_main", "fs_main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderRecord r = record(c.name, c.glsl, true, c.domain);
        r.vertex_entry = "vs_main";
        r.fragment_entry = "fs_main";
        ASSERT_TRUE(compile_shader_source(registry, r));
        const ShaderRecord& stored = registry.shaders.at(c.name);
        ASSERT_FALSE(stored.error) << *stored.error;
        EXPECT_EQ(stored.vertex_entry, c.vertex);
        EXPECT_EQ(stored.fragment_entry, c.fragment);
        EXPECT_EQ(stored.authored_source, c.glsl);
        auto module = wgsl::compile_wgsl(stored.source);
        EXPECT_TRUE(module) << module.error().text() << "\n" << stored.source;
        if (std::string_view(c.fragment) == "fs_main") {
            EXPECT_NE(stored.source.find("fn fs_main("), std::string::npos);
        }
    }
    ASSERT_TRUE(compile_shader_source(registry, record("broken", "void main() { x = ; }", true)));
    EXPECT_TRUE(registry.shaders.at("broken").error->starts_with("GLSL fragment parse error:\n"));
}

TEST(MaterialValues, TextureSources) {
    using Colour = std::array<float, 4>;
    EXPECT_EQ(std::get<Colour>(parse_texture_source("color:1, 0.5 ,0").value),
              (Colour{1, 0.5f, 0, 1}));
    EXPECT_EQ(std::get<Colour>(parse_texture_source("color:1,0,0,0.25").value),
              (Colour{1, 0, 0, 0.25f}));
    for (const char* reference : {"color:1,0", "color:1,x,0", "default:white"})
        EXPECT_EQ(std::get<std::string>(parse_texture_source(reference).value), reference);
}

TEST(MaterialValues, ReflectionAndPacking) {
    auto module = wgsl::compile_wgsl(
        "struct M { emissive: vec4<f32>, n: vec3<f32>, after: f32, count: i32, flag: u32,"
        " emissive_intensity: f32, m: mat3x3<f32>, tail: vec2<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "@fragment fn fs() -> @location(0) vec4<f32> { return material.emissive; }");
    ASSERT_TRUE(module) << module.error().text();
    auto layout = reflect_material_uniform(*module);
    ASSERT_TRUE(layout);
    EXPECT_EQ(uniform_member_names(*layout),
              (std::vector<std::string>{"emissive", "n", "after", "count", "flag",
                                        "emissive_intensity", "m", "tail"}));
    EXPECT_EQ(uniform_member_offset(*layout, "after"), 28u);
    EXPECT_EQ(layout->members[layout->index.at("m")].size, 48u);
    EXPECT_EQ(layout->members[layout->index.at("m")].kind, MemberKind::Matrix);
    EXPECT_FALSE(uniform_member_offset(*layout, "nothing"));

    auto f32_at = [](const std::vector<std::byte>& b, std::uint32_t at) {
        float f;
        std::memcpy(&f, b.data() + at, 4);
        return f;
    };
    auto i32_at = [](const std::vector<std::byte>& b, std::uint32_t at) {
        std::int32_t i;
        std::memcpy(&i, b.data() + at, 4);
        return i;
    };
    // Integers round half away from zero and saturate; NaN gives 0.
    const std::pair<float, std::int32_t> rounding[] = {
        {2.5f, 3}, {-2.5f, -3}, {3.0e10f, 2147483647}, {std::nanf(""), 0}};
    for (auto [in, out] : rounding) {
        auto bytes = pack_material_uniform(*layout, {{"count", {in}}});
        EXPECT_EQ(i32_at(bytes, 32), out) << in;
    }
    auto bytes = pack_material_uniform(*layout, {{"emissive", {4.0f}},
                                                 {"n", {PropertyValue::Vec4{1, 2, 3, 4}}},
                                                 {"after", {true}},
                                                 {"flag", {std::int32_t{7}}},
                                                 {"unknown", {1.0f}}});
    ASSERT_EQ(bytes.size(), layout->size);
    EXPECT_EQ(f32_at(bytes, 0), 1.0f);
    EXPECT_EQ(f32_at(bytes, 12), 1.0f);
    EXPECT_EQ(f32_at(bytes, 40), 4.0f);  // emissive_intensity
    EXPECT_EQ(f32_at(bytes, 24), 3.0f);
    EXPECT_EQ(f32_at(bytes, 28), 1.0f);
    EXPECT_EQ(i32_at(bytes, 36), 7);
    // A bit set keeps its bits, the top one included.
    auto flags = pack_material_uniform(*layout, {{"flag", {std::uint32_t{0x80000010u}}}});
    EXPECT_EQ(static_cast<std::uint32_t>(i32_at(flags, 36)), 0x80000010u);
    auto dark = pack_material_uniform(*layout, {{"emissive", {0.0f}}});
    EXPECT_EQ(f32_at(dark, 0), 0.0f);
    EXPECT_EQ(f32_at(dark, 12), 1.0f);
    EXPECT_EQ(f32_at(dark, 40), 0.0f);
    auto red = pack_material_uniform(*layout, {{"emissive", {PropertyValue::Vec3{1, 0, 0}}}});
    EXPECT_EQ(f32_at(red, 0), 1.0f);
    EXPECT_EQ(f32_at(red, 40), 1.0f);

    auto storage = wgsl::compile_wgsl(
        "struct M { a: f32, }\n@group(1) @binding(0) var<storage, read> material: M;\n"
        "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(material.a); }");
    ASSERT_TRUE(storage);
    EXPECT_FALSE(reflect_material_uniform(*storage));
}

}  // namespace
}  // namespace vorn::engine
