// Scaffolded shaders: generated interface, framework include and entry points.

#include "vorn_engine/shader_scaffold.hpp"

#include <wgsl/wgsl.hpp>

#include <fmt/format.h>

namespace vorn::engine {
namespace {

// A plain substring search with no parsing. Hooks and entry points are recognised by exact
// spelling up to the opening parenthesis, which is also what keeps "fn vertex(" from matching "fn
// vertex_clip(".
bool source_has(std::string_view source, std::string_view text) {
    return source.find(text) != std::string_view::npos;
}

// Either name is enough to rule a source out of scaffolding, because the generated text would
// define vs_main or fs_main a second time in the same module.
bool hand_written_entries(std::string_view source) {
    return source_has(source, "fn fs_main(") || source_has(source, "fn vs_main(");
}

// Kinds 3 and 6 share vec4<f32>, so the generated struct does not tell them apart. Kind 0 and
// unlisted values become f32 instead of raising an error.
const char* uniform_type(std::uint8_t kind) {
    switch (kind) {
        case 1:
            return "vec2<f32>";
        case 2:
            return "vec3<f32>";
        case 3:
        case 6:
            return "vec4<f32>";
        case 4:
            return "i32";
        case 5:
            return "u32";
        default:
            return "f32";
    }
}

// Only depth and cube textures need their own type; other kinds, 0 and 1 included, are declared as
// a 2D float texture.
const char* texture_type(std::uint8_t kind) {
    switch (kind) {
        case 2:
            return "texture_depth_2d";
        case 3:
            return "texture_cube<f32>";
        default:
            return "texture_2d<f32>";
    }
}

// The author's optional hooks around the assembler call, and the end of the entry point.
std::string hooked_body(std::string_view source, const std::string& assemble) {
    // Writes the tail of a vertex entry point whose header the caller has already opened. The
    // caller must have declared `vorn_v` with `var`, since the vertex() line assigns to it, and
    // `assemble` must be one complete WGSL call expression.
    std::string out;
    // Emitted ahead of the assembler call so that the call sees the vertex data as the hook
    // changed it.
    if (source_has(source, "fn vertex(")) out += "    vorn_v = vertex(vorn_v);\n";
    out += "    var vorn_out = " + assemble + ";\n";
    // This hook runs on the assembled output. Only the clip position and colour are copied back,
    // so anything else it changes in `vorn_cv` never reaches `vorn_out`.
    if (source_has(source, "fn vertex_clip(")) {
        out += "    var vorn_cv = vorn_make_clip_vertex(vorn_out);\n";
        out += "    vorn_cv = vertex_clip(vorn_cv);\n";
        out += "    vorn_out.clip_position = vorn_cv.clip_position;\n";
        out += "    vorn_out.vertex_color = vorn_cv.color;\n";
    }
    // The brace closes the function the caller opened, so callers must not add their own.
    out += "    return vorn_out;\n}\n\n";
    return out;
}

// Builds an entry point that takes a plain VertexInput. The two users differ only in the entry
// name and in the assembler function, which must accept (input, vorn_iid, vorn_v).
std::string vertex_entry(std::string_view source, std::string_view name,
                         std::string_view assembler) {
    std::string out =
        "// ── Engine-generated vertex entry point (around optional author hooks) ──\n"
        "@vertex\n";
    // In an fmt string `{{` prints one brace; it opens the function that hooked_body later closes.
    out += fmt::format(
        "fn {}(input: VertexInput, @builtin(instance_index) vorn_iid: u32, "
        "@builtin(vertex_index) vorn_vid: u32) -> VertexOutput {{\n",
        name);
    out += "    let vorn_morphed = vorn_vs_morph(input, vorn_iid, vorn_vid);\n";
    out += "    var vorn_v = vorn_make_vertex_data(input, vorn_morphed);\n";
    out += hooked_body(source, fmt::format("{}(input, vorn_iid, vorn_v)", assembler));
    return out;
}

// For materials whose fragment() returns a finished colour. There are no surface values to store,
// so fs_gbuffer writes fixed ones: metallic 0, roughness 1 and black emissive. Debug channels 3 to
// 6 fall to the default case for the same reason. Normals are packed from -1..1 into 0..1, so a
// component of 0 is stored as 0.5, and the normal target's alpha holds the receives-shadows flag
// as 0 or 1.
constexpr std::string_view kFinalColourEntries =
    R"(// ── Engine-generated final-colour fragment entry points (no engine lighting) ──
fn vorn_debug_color(in: FragmentInput, fd: FragmentData, final_color: vec4<f32>) -> vec3<f32> {
    switch (vorn_debug_channel()) {
        case 1u: { return final_color.rgb; }
        case 7u: { return vorn_dbg_pack_normal(fd.world_normal); }
        case 8u: { return vorn_dbg_pack_normal(safe_normalize(fd.world_tangent.xyz)); }
        case 10u: { return vorn_dbg_shadow_factor(fd.world_position, fd.world_normal); }
        case 11u: { return vorn_dbg_shadow_depth(in.shadow_pos); }
        case 12u: { return vorn_dbg_linear_depth(fd.world_position, fd.view_position); }
        case 13u: { return vorn_dbg_motion(in.motion_vector); }
        default: { return vorn_dbg_unavailable(); }
    }
}

@fragment
fn fs_forward(in: FragmentInput) -> FragmentOutput {
    let fd = vorn_make_fragment_data(in);
    var colour = fragment(fd);
    colour = vorn_apply_entity_tint(colour, in.instance_id);
    var out: FragmentOutput;
    out.motion_vector = in.motion_vector;
    if (vorn_uses_builtin_debug()) {
        out.color = vec4<f32>(vorn_debug_color(in, fd, colour), 1.0);
    } else {
        out.color = colour;
    }
    return out;
}

@fragment
fn fs_gbuffer(in: FragmentInput) -> GBufferOutput {
    let fd = vorn_make_fragment_data(in);
    var colour = vorn_apply_entity_tint(fragment(fd), in.instance_id);
    if (vorn_uses_builtin_debug()) {
        colour = vec4<f32>(vorn_debug_color(in, fd, colour), 1.0);
    }
    var out: GBufferOutput;
    out.albedo = colour;
    out.normal = vec4<f32>(safe_normalize(fd.world_normal) * 0.5 + 0.5,
                           select(0.0, 1.0, fd.receives_shadows > 0.5));
    out.metallic_roughness = vec2<f32>(0.0, 1.0);
    out.emissive = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    out.char_depth = in.clip_position.z;
    out.motion_vector = in.motion_vector;
    return out;
}
)";

// For materials whose surface() returns parameters that vorn_pbr_shade lights. The alpha test is
// strict and comes before shading: with a cutoff of 0.5, alpha 0.5 is kept and 0.49 is discarded.
// Both entry points must keep the same test, or a cut-out shape would differ between them. The
// G-buffer albedo target receives the shaded, tinted colour, while debug channel 1 shows the
// untinted s.albedo.
constexpr std::string_view kSurfaceLitEntries =
    R"(// ── Engine-generated entry points for a surface() material (engine lights it) ──
fn vorn_debug_color(in: FragmentInput, fd: FragmentData, s: PbrSurface) -> vec3<f32> {
    switch (vorn_debug_channel()) {
        case 1u: { return s.albedo; }
        case 3u: { return vec3<f32>(s.perceptual_roughness); }
        case 4u: { return vec3<f32>(s.metallic); }
        case 5u: { return vec3<f32>(s.occlusion); }
        case 6u: { return s.emissive; }
        case 7u: { return vorn_dbg_pack_normal(safe_normalize(s.normal)); }
        case 8u: { return vorn_dbg_pack_normal(safe_normalize(fd.world_tangent.xyz)); }
        case 10u: { return vorn_dbg_shadow_factor(fd.world_position, safe_normalize(s.normal)); }
        case 11u: { return vorn_dbg_shadow_depth(in.shadow_pos); }
        case 12u: { return vorn_dbg_linear_depth(fd.world_position, fd.view_position); }
        case 13u: { return vorn_dbg_motion(in.motion_vector); }
        default: { return vorn_dbg_unavailable(); }
    }
}

@fragment
fn fs_forward(in: FragmentInput) -> FragmentOutput {
    let fd = vorn_make_fragment_data(in);
    let s = surface(fd);
    if (s.alpha < s.alpha_cutoff) {
        discard;
    }
    let colour = vorn_apply_entity_tint(vec4<f32>(vorn_pbr_shade(fd, s), s.alpha), in.instance_id);
    var out: FragmentOutput;
    out.motion_vector = in.motion_vector;
    if (vorn_uses_builtin_debug()) {
        out.color = vec4<f32>(vorn_debug_color(in, fd, s), 1.0);
    } else {
        out.color = colour;
    }
    return out;
}

@fragment
fn fs_gbuffer(in: FragmentInput) -> GBufferOutput {
    let fd = vorn_make_fragment_data(in);
    let s = surface(fd);
    if (s.alpha < s.alpha_cutoff) {
        discard;
    }
    var colour = vorn_apply_entity_tint(vec4<f32>(vorn_pbr_shade(fd, s), s.alpha), in.instance_id);
    if (vorn_uses_builtin_debug()) {
        colour = vec4<f32>(vorn_debug_color(in, fd, s), 1.0);
    }
    var out: GBufferOutput;
    out.albedo = colour;
    out.normal = vec4<f32>(safe_normalize(s.normal) * 0.5 + 0.5,
                           select(0.0, 1.0, fd.receives_shadows > 0.5));
    out.metallic_roughness = vec2<f32>(s.metallic, s.perceptual_roughness);
    out.emissive = vec4<f32>(s.emissive, 1.0);
    out.char_depth = in.clip_position.z;
    out.motion_vector = in.motion_vector;
    return out;
}
)";

// Indices 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
// whole -1..1 clip square. The draw therefore needs three vertices and no vertex buffer. The
// corner is also passed on as `ndc`, from which the fragment stage builds the author's input.
constexpr std::string_view kSkyEntries =
    R"(// ── Engine-generated sky entry points (fullscreen triangle, no geometry) ──
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> SkyVertexOutput {
    let x = f32(index & 1u) * 4.0 - 1.0;
    let y = f32(index >> 1u) * 4.0 - 1.0;
    var out: SkyVertexOutput;
    out.position = vec4<f32>(x, y, 0.0001, 1.0);
    out.ndc = vec2<f32>(x, y);
    return out;
}

@fragment
fn fs_main(in: SkyVertexOutput) -> @location(0) vec4<f32> {
    return fragment(vorn_make_sky_input(in.ndc));
}
)";

// Serves post-process and screen shaders alike. The type named by `input_type` must be the one the
// author's fragment() takes, because the value is handed over unchanged.
std::string fullscreen_entry(std::string_view input_type) {
    return fmt::format(
        "// ── Engine-generated fullscreen fragment entry (wraps author fragment()) ──\n"
        "@fragment\n"
        "fn fs_main(vorn_in: {}) -> @location(0) vec4<f32> {{\n"
        "    return fragment(vorn_in);\n"
        "}}\n",
        input_type);
}

// Lists the schema for the compile hint, uniforms first and then textures, as in "tint, gain,
// albedo_map". Storage buffers are left out, and an empty list becomes a sentence so the hint
// still reads properly.
std::string declared_names(const ShaderPropertySchema& schema) {
    std::string names;
    auto add = [&](const std::string& name) {
        if (!names.empty()) names += ", ";
        names += name;
    };
    for (const auto& uniform : schema.uniforms)
        add(uniform.name);
    for (const auto& texture : schema.textures)
        add(texture.name);
    return names.empty() ? "(none — the shader passed an empty property schema)" : names;
}

}  // namespace

// Takes the domain from the first "// @domain:" marker found anywhere in the source. A missing
// marker and an unknown value both give Surface, so a misspelt domain is not reported here.
ShaderDomain shader_domain_from_header(std::string_view source) {
    std::size_t at = source.find("// @domain:");
    if (at == std::string_view::npos) return ShaderDomain::Surface;
    // 11 is the length of the marker "// @domain:" and must change along with it.
    std::string_view rest = source.substr(at + 11);
    // When the marker sits on a last line without a newline, find returns npos and substr keeps
    // the whole remainder.
    rest = rest.substr(0, rest.find('\n'));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    // The carriage return is stripped for files with CRLF line endings; otherwise "sky\r" would
    // match no name and fall back to Surface.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    if (rest == "post-process" || rest == "postprocess") return ShaderDomain::PostProcess;
    if (rest == "particle") return ShaderDomain::Particle;
    if (rest == "ui" || rest == "screen" || rest == "screenspace") return ShaderDomain::Screen;
    if (rest == "sky") return ShaderDomain::Sky;
    if (rest == "compute") return ShaderDomain::Compute;
    return ShaderDomain::Surface;
}

// Surface is the one domain that accepts either author function. Since each of these four checks
// requires a different domain, at most one can hold for a given source.
bool is_scaffolded_surface(ShaderDomain domain, std::string_view source) {
    return domain == ShaderDomain::Surface &&
           (source_has(source, "fn fragment(") || source_has(source, "fn surface(")) &&
           !hand_written_entries(source);
}

bool is_scaffolded_sky(ShaderDomain domain, std::string_view source) {
    return domain == ShaderDomain::Sky && source_has(source, "fn fragment(") &&
           !hand_written_entries(source);
}

bool is_scaffolded_post(ShaderDomain domain, std::string_view source) {
    return domain == ShaderDomain::PostProcess && source_has(source, "fn fragment(") &&
           !hand_written_entries(source);
}

bool is_scaffolded_screen(ShaderDomain domain, std::string_view source) {
    return domain == ShaderDomain::Screen && source_has(source, "fn fragment(") &&
           !hand_written_entries(source);
}

// Binding numbers follow from positions in the schema, so reordering textures or storage buffers
// renumbers them, and the code that binds resources must use the same rule.
std::string generate_material_interface(const ShaderPropertySchema& schema) {
    std::string out =
        "// ── Engine-generated group(1): material interface (from properties.yaml) ──\n"
        "struct VornMaterial {\n";
    // Fields keep schema order, so their offsets depend on it; whatever fills the uniform buffer
    // must follow the same order and WGSL alignment.
    for (const auto& uniform : schema.uniforms)
        out += fmt::format("    {}: {},\n", uniform.name, uniform_type(uniform.kind));
    // WGSL does not allow a struct without members, and with this filler binding 0 exists for
    // every schema.
    if (schema.uniforms.empty()) out += "    _vorn_unused: vec4<f32>,\n";
    out += "};\n";
    out += "@group(1) @binding(0) var<uniform> material: VornMaterial;\n";
    // Each texture takes a pair of bindings after the uniform at 0: texture 0 gets 1 with its
    // sampler at 2, texture 1 gets 3 and 4.
    for (std::size_t i = 0; i < schema.textures.size(); ++i) {
        const auto& texture = schema.textures[i];
        out += fmt::format("@group(1) @binding({}) var {}: {};\n", 2 * i + 1, texture.name,
                           texture_type(texture.kind));
        out += fmt::format("@group(1) @binding({}) var {}_sampler: sampler;\n", 2 * i + 2,
                           texture.name);
    }
    // Storage buffers live in group 2 and count from 0 on their own, so adding a texture does not
    // move them.
    for (std::size_t j = 0; j < schema.storage_buffers.size(); ++j)
        out += fmt::format("@group(2) @binding({}) var<storage, read> {}: array<vec4<f32>>;\n", j,
                           schema.storage_buffers[j]);
    return out;
}

std::string surface_include_lines(std::string_view source) {
    std::string out = "#include \"vorn::surface\"\n";
    // An engine-lit shader needs the lighting library; a self-shading one opts in itself.
    if (source_has(source, "fn surface("))
        out += "#include \"@builtin::shaderModules.pbr_shading\"\n";
    return out;
}

// The three vertex entry points share the author's hooks through hooked_body, so a vertex() or
// vertex_clip() written once applies to each of them.
std::string generate_surface_entry_points(std::string_view source) {
    std::string out = vertex_entry(source, "vs_main", "vorn_vs_assemble");
    out += vertex_entry(source, "vs_cluster", "vorn_vs_assemble_cluster");
    // Written out here because vertex_entry cannot serve it: the stage input is a different
    // struct, which is first converted to `input`. The vertex data comes from vorn_vs_local
    // instead of the morph step, and the instance matrix is read from the stage input instead of
    // being looked up by instance index.
    out += "// ── Engine-generated instanced vertex entry point ──\n@vertex\n";
    out += "fn vs_instanced(vorn_in: VornInstancedVertexInput) -> VertexOutput {\n";
    out += "    let input = vorn_instanced_vertex_input(vorn_in);\n";
    out += "    let vorn_local = vorn_vs_local(input);\n";
    out += "    var vorn_v = vorn_make_vertex_data(input, vorn_local);\n";
    out += hooked_body(source,
                       "vorn_vs_assemble_instanced(input, vorn_instance_matrix(vorn_in), vorn_v)");
    return out;
}

// When a source defines both functions, surface() wins and the generated entries do not call
// fragment().
std::string surface_fragment_entries(std::string_view source) {
    return std::string(source_has(source, "fn surface(") ? kSurfaceLitEntries
                                                         : kFinalColourEntries);
}

// Expands the includes, then compiles the result only to check it. What the caller gets back is
// the expanded text, not the compiled module.
Result<std::string> finalize_scaffolded_source(const std::string& text,
                                               const ShaderPropertySchema& schema,
                                               const ShaderModuleMap& extra_modules) {
    ShaderModuleMap modules = builtin_shader_module_map();
    // Assignment lets an extra module replace a built-in one of the same name.
    for (const auto& [name, module] : extra_modules)
        modules[name] = module;
    // Expansion has to come first because #include is not WGSL; if it fails, its own error is
    // returned and nothing is compiled.
    auto expanded = expand_shader_includes(text, modules);
    if (!expanded) return expanded;
    auto checked = wgsl::compile_wgsl(*expanded);
    if (!checked) {
        std::string message = checked.error().text();
        // The hint depends on this wording in the compiler's message. If the wording changed, the
        // error would still be returned, only without the hint.
        if (message.find("invalid field accessor") != std::string::npos)
            message = fmt::format(
                "{}\n  hint: a surface shader can reference only the material properties it "
                "DECLARES — the fields of the generated `material` uniform, built from the "
                "property schema the shader passes to the compiler. This shader declares: {}. "
                "Declare the referenced field among them, or use a constant. An undeclared "
                "`material.<name>` is an invalid field accessor and the mesh renders MAGENTA.",
                message, declared_names(schema));
        return make_error(message);
    }
    return expanded;
}

// Assembles the text in the order material interface, framework include, author source, generated
// entry points. The include lines stay unexpanded until finalize_scaffolded_source runs.
Result<std::string> wrap_surface_source(std::string_view source, const ShaderPropertySchema& schema,
                                        ShaderDomain domain, const ShaderModuleMap& extra_modules) {
    std::string text = generate_material_interface(schema);
    if (is_scaffolded_surface(domain, source)) {
        text += surface_include_lines(source);
        text += source;
        // Keeps the generated code off the author's last line when the source does not end in a
        // newline.
        text += "\n";
        text += generate_surface_entry_points(source);
        text += surface_fragment_entries(source);
    } else if (is_scaffolded_sky(domain, source)) {
        text += "#include \"vorn::sky\"\n";
        text += source;
        text += "\n";
        text += kSkyEntries;
    } else if (is_scaffolded_post(domain, source)) {
        text += "#include \"vorn::post\"\n";
        text += source;
        text += "\n";
        text += fullscreen_entry("PostInput");
    } else if (is_scaffolded_screen(domain, source)) {
        text += "#include \"vorn::screen\"\n";
        text += source;
        text += "\n";
        text += fullscreen_entry("ScreenInput");
    } else {
        // Reached when the expected author function is absent, when vs_main or fs_main is
        // hand-written, or when the domain is Particle or Compute, which have no scaffold here.
        // Nothing has been expanded or compiled by then.
        return make_error(
            "not a vorn-scaffolding shader: a Surface shader needs `fn fragment(` (self-shading) "
            "or `fn surface(` (engine-lit); a Sky shader needs `fn fragment(in: SkyInput)`; a "
            "PostProcess / ScreenSpace shader needs `fn fragment(in: PostInput | ScreenInput)`; "
            "none may hand-write `vs_main` / `fs_main`");
    }
    return finalize_scaffolded_source(text, schema, extra_modules);
}

// Passes no extra modules, so includes in a post-process source resolve against the built-in map
// alone.
Result<std::string> wrap_post_process_source(std::string_view source,
                                             const ShaderPropertySchema& schema) {
    return wrap_surface_source(source, schema, ShaderDomain::PostProcess, {});
}

}  // namespace vorn::engine
