// Shader registration: GLSL paths, surface scaffolding, include expansion, reflection.

#include "vorn_engine/shader_registry.hpp"

#include "text_lines.hpp"
#include "vorn_engine/material_values.hpp"

#include <vorn_engine/builtin_library.hpp>
#include <vorn_log/log.hpp>
#include <wgsl/shared_module.hpp>
#include <wgsl/wgsl.hpp>

#include <fmt/format.h>

#include <sstream>

namespace vorn::engine {
namespace {

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

using detail::lines_of;
using detail::trim;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string drop_lines_starting(std::string_view text,
                                std::initializer_list<std::string_view> prefixes) {
    std::string out;
    bool first = true;
    for (std::string_view line : lines_of(text)) {
        std::string_view trimmed = trim(line);
        bool drop = false;
        for (std::string_view prefix : prefixes)
            drop = drop || trimmed.starts_with(prefix);
        if (drop) continue;
        if (!first) out += "\n";
        out += line;
        first = false;
    }
    return out;
}

constexpr std::string_view kShadertoyWrapper = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;
layout(set = 0, binding = 0) uniform Uniforms {
    float iTime;
    float _scroll;
    vec2 iResolution;
    vec2 iMouse_xy;
    float _velocity;
    float _pad;
};
vec4 iMouse;
int iFrame;
// --- User Shadertoy code ---
{}
// --- End user code ---
void main() {
    iMouse = vec4(iMouse_xy, 0.0, 0.0);
    iFrame = int(iTime * 60.0);
    vec2 fragCoord = v_uv * iResolution;
    mainImage(fragColor, fragCoord);
}
)";

constexpr std::string_view kSnippetPreamble = R"(layout(location = 0) in vec3 v_world_pos;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_shadow_pos;
layout(location = 4) flat in uint v_instance_id;
layout(location = 5) in vec4 v_tangent;
layout(location = 0) out vec4 fragColor;
// Engine uniforms (group 0, binding 0)
layout(set = 0, binding = 0) uniform Uniforms {
    mat4 u_view_proj;
    vec4 _pad_64;
    float _pad_80;
    vec3 _pad0;
    vec3 _model_params;
    float _pad1;
    float _pad_128;
    vec3 u_light_dir;
    float _pad2;
    mat4 _shadow_view_proj;
    vec4 _render_flags;
    vec3 u_light_color;
    float u_light_intensity;
    vec3 u_ambient_color;
    float u_ambient_intensity;
    uint _point_light_count;
    uint _sky_enabled;
    float _sky_turbidity;
    float _pad_lighting;
    vec3 u_camera_pos;
    float u_time;
};
// Convenience aliases for common uniform names
float time;
vec3 lightDir;
vec3 lightColor;
)";

constexpr std::string_view kFullscreenPrelude = R"(struct ScreenVertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@vertex
fn vertexMain(@builtin(vertex_index) index: u32) -> ScreenVertexOutput {
    var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0),
                                      vec2<f32>(-1.0, 3.0));
    let p = corners[index];
    var out: ScreenVertexOutput;
    out.position = vec4<f32>(p, 0.0, 1.0);
    out.uv = p * 0.5 + 0.5;
    return out;
}
)";

std::vector<std::string> fields_of(const wgsl::Module& module) {
    auto layout = reflect_material_uniform(module);
    return layout ? uniform_member_names(*layout) : std::vector<std::string>{};
}

Result<GlslTranslation> write_fragment(wgsl::Module& module) {
    if (auto valid = wgsl::validate(module); !valid)
        return make_error("GLSL validation error: " + valid.error().text());
    GlslTranslation out;
    out.wgsl = wgsl::write_wgsl(module);
    if (out.wgsl.empty()) return make_error("WGSL generation error: empty output");
    out.material_fields = fields_of(module);
    return out;
}

// The three ways GLSL shaders are commonly written, each made into one fragment stage.
Result<GlslTranslation> translate_glsl(const ShaderRecord& record) {
    const std::string& glsl = record.source;
    if (has(glsl, "mainImage")) {
        std::string program = std::string(kShadertoyWrapper);
        program.replace(program.find("{}"), 2, glsl);
        return glsl_fragment_to_wgsl(record.name, program);
    }
    if (has(glsl, "#ifdef VERT") && has(glsl, "#ifdef FRAG")) {
        auto vertex = wgsl::parse_glsl(glsl, wgsl::Stage::Vertex, {{"VERTEX", "1"}});
        if (!vertex) return make_error("GLSL vertex stage parse error:\n" + vertex.error().message);
        auto fragment = wgsl::parse_glsl(glsl, wgsl::Stage::Fragment, {{"FRAGMENT", "1"}});
        if (!fragment)
            return make_error("GLSL fragment stage parse error:\n" + fragment.error().message);
        return write_fragment(*fragment);
    }
    std::string text = drop_lines_starting(glsl, {"varying ", "attribute "});
    text = drop_lines_starting(
        text, {"uniform float time;", "uniform vec3 cameraPosition;", "uniform vec2 resolution;"});
    for (auto [from, to] : {std::pair{"vUv", "v_uv"},
                            {"vNormal", "v_normal"},
                            {"vPosition", "v_world_pos"},
                            {"vWorldPosition", "v_world_pos"},
                            {"vTangent", "v_tangent"},
                            {"cameraPosition", "u_camera_pos"},
                            {"gl_FragColor", "fragColor"}})
        text = replace_all(std::move(text), from, to);
    // A "#version" line must come first in GLSL: the author's own one leads the program
    // instead of the default, ahead of the engine preamble.
    std::string version = "#version 450\n";
    std::string unversioned;
    for (std::string_view line : lines_of(text)) {
        if (trim(line).starts_with("#version")) {
            version = std::string(trim(line)) + "\n";
            continue;
        }
        unversioned += line;
        unversioned += "\n";
    }
    text = std::move(unversioned);
    const bool own_main = has(text, "void main()") || has(text, "void main(void)");
    std::string body = own_main ? text : fmt::format("void main() {{\n{}\n}}", text);
    // The aliases are globals GLSL cannot initialise from a block; main fills them first.
    std::string program = version + std::string(kSnippetPreamble) +
                          "// --- User fragment code ---\n" + body + "\n// --- End user code ---\n";
    const std::size_t main_at = program.find("void main(");
    if (main_at != std::string::npos) {
        std::size_t open = program.find('{', main_at);
        if (open != std::string::npos)
            program.insert(open + 1,
                           "\n    time = u_time; lightDir = u_light_dir; lightColor = "
                           "u_light_color;");
    }
    return glsl_fragment_to_wgsl(record.name, program);
}

// The built-in shaders compile from texts fixed at build time, yet every registry compiles
// them anew: each world and each renderer, and under the sanitizers parsing and checking the
// standard shader's expanded text takes a fifth of a second. A built-in record compiled once
// is kept with the modules it was expanded against and handed to the next registry asking for
// the same record over the same modules.
struct ShaderRegistryBuiltinCompile {
    ShaderRecord input;
    ShaderModuleMap modules;
    ShaderRecord output;
};

bool shader_registry_cacheable(const ShaderRecord& record) {
    // The fields a compile passes through unchanged have no comparison of their own; the
    // built-ins leave them empty.
    return record.is_builtin && !record.is_glsl && !record.error && record.default_values.empty() &&
           record.texture_slots.empty();
}

bool shader_registry_same_input(const ShaderRecord& a, const ShaderRecord& b) {
    return a.name == b.name && a.source == b.source && a.vertex_entry == b.vertex_entry &&
           a.fragment_entry == b.fragment_entry && a.material_fields == b.material_fields &&
           a.authored_source == b.authored_source && a.is_builtin == b.is_builtin &&
           a.domain == b.domain;
}

std::mutex shader_registry_builtin_mutex;
std::vector<ShaderRegistryBuiltinCompile>& shader_registry_builtin_compiles() {
    static std::vector<ShaderRegistryBuiltinCompile> compiles;
    return compiles;
}

std::optional<ShaderRecord> shader_registry_compiled_before(const ShaderRecord& record,
                                                            const ShaderModuleMap& modules) {
    std::lock_guard lock(shader_registry_builtin_mutex);
    for (const ShaderRegistryBuiltinCompile& compile : shader_registry_builtin_compiles())
        if (shader_registry_same_input(compile.input, record) && compile.modules == modules)
            return compile.output;
    return std::nullopt;
}

void shader_registry_keep_compile(ShaderRecord input, const ShaderModuleMap& modules,
                                  const ShaderRecord& output) {
    std::lock_guard lock(shader_registry_builtin_mutex);
    auto& compiles = shader_registry_builtin_compiles();
    // A handful of built-ins; a bound in case their modules keep changing.
    if (compiles.size() >= 16) compiles.erase(compiles.begin());
    compiles.push_back({std::move(input), modules, output});
}

}  // namespace

ShaderRegistry::ShaderRegistry() : modules(builtin_shader_module_map()) {}

ShaderRegistry::ShaderRegistry(ShaderRegistry&& other) noexcept
    : shaders(std::move(other.shaders)),
      modules(std::move(other.modules)),
      generation(other.generation) {
    std::lock_guard lock(other.requested_mutex_);
    requested_names_ = std::move(other.requested_names_);
}

ShaderRegistry& ShaderRegistry::operator=(ShaderRegistry&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(requested_mutex_, other.requested_mutex_);
    shaders = std::move(other.shaders);
    modules = std::move(other.modules);
    generation = other.generation;
    requested_names_ = std::move(other.requested_names_);
    return *this;
}

std::set<std::string> ShaderRegistry::take_requested_names() {
    std::lock_guard lock(requested_mutex_);
    return std::exchange(requested_names_, {});
}

bool ShaderRegistry::is_requested(const std::string& name) const {
    std::lock_guard lock(requested_mutex_);
    return requested_names_.contains(name);
}

void mark_shader_dirty(ShaderRegistry& registry, const std::string& name) {
    std::lock_guard lock(registry.requested_mutex_);
    registry.requested_names_.insert(name);
}

void register_shader_module(ShaderRegistry& registry, const std::string& name,
                            const std::string& source) {
    registry.modules[name] = {name, source};
    ++registry.generation;
}

const ShaderRecord* shader_map_get_by_name(const ShaderRegistry& registry,
                                           const std::string& name) {
    if (auto found = registry.shaders.find(name); found != registry.shaders.end())
        return &found->second;
    const std::string_view base = shader_base_name(name);
    for (const auto& [key, record] : registry.shaders)
        if (shader_base_name(key) == base) return &record;
    return nullptr;
}

Result<std::string> expand_with_registered_modules(const ShaderRegistry& registry,
                                                   const std::string& source) {
    if (!has(source, "#include")) return source;
    return expand_shader_includes(source, registry.modules);
}

Result<GlslTranslation> glsl_fragment_to_wgsl(const std::string&, const std::string& glsl) {
    auto module = wgsl::parse_glsl(glsl, wgsl::Stage::Fragment);
    if (!module) return make_error("GLSL fragment parse error:\n" + module.error().message);
    return write_fragment(*module);
}

Result<void> compile_shader_source(ShaderRegistry& registry, ShaderRecord record) {
    if (auto existing = registry.shaders.find(record.name);
        existing != registry.shaders.end() && existing->second.is_builtin)
        return make_error(fmt::format("Cannot overwrite built-in shader '{}'", record.name));
    std::optional<ShaderRecord> cache_input;
    bool compiled_before = false;
    if (shader_registry_cacheable(record) && !record.source.empty()) {
        if (auto compiled = shader_registry_compiled_before(record, registry.modules)) {
            record = std::move(*compiled);
            compiled_before = true;
        } else {
            cache_input = record;
        }
    }
    bool checked = false;
    if (!compiled_before && !record.error && !record.source.empty()) {
        if (record.is_glsl) {
            auto translated = translate_glsl(record);
            if (!translated) {
                record.error = translated.error();
            } else {
                std::string wgsl_text = std::move(translated->wgsl);
                if (!has(wgsl_text, "fn vs_main") && !has(wgsl_text, "fn vertexMain")) {
                    const bool fullscreen = record.domain == ShaderDomain::PostProcess ||
                                            record.domain == ShaderDomain::Screen ||
                                            has(record.source, "mainImage");
                    if (fullscreen)
                        wgsl_text =
                            std::string(kFullscreenPrelude) +
                            "\n// --- Transpiled GLSL fragment ---\n" +
                            replace_all(std::move(wgsl_text), "fn main(", "fn fragmentMain(");
                    else
                        wgsl_text = replace_all(std::move(wgsl_text), "fn main(", "fn fs_main(");
                }
                if (has(wgsl_text, "fn vertexMain(")) {
                    record.vertex_entry = "vertexMain";
                    record.fragment_entry = "fragmentMain";
                } else if (has(wgsl_text, "fn vs_main(")) {
                    record.vertex_entry = "vs_main";
                    record.fragment_entry = "fs_main";
                }
                record.material_fields = std::move(translated->material_fields);
                record.authored_source = std::move(record.source);
                record.source = std::move(wgsl_text);
            }
        } else {
            std::string text = record.source;
            if (is_scaffolded_surface(record.domain, record.source)) {
                record.vertex_entry = "vs_main";
                record.fragment_entry = "fs_forward";
                text = surface_include_lines(record.source) + record.source + "\n" +
                       generate_surface_entry_points(record.source) +
                       surface_fragment_entries(record.source);
            }
            auto expanded = expand_shader_includes(text, registry.modules);
            if (!expanded) {
                VORN_ERROR("[shader] '{}' include expansion failed: {}", record.name,
                           expanded.error());
                record.error = expanded.error();
            } else {
                if (auto shared = wgsl::compile_wgsl_shared(*expanded)) {
                    record.material_fields = fields_of(**shared);
                    checked = true;
                } else if (auto parsed = wgsl::parse_wgsl(*expanded); !parsed) {
                    record.error = parsed.error().text();
                }
                if (*expanded != record.source) {
                    record.authored_source = std::move(record.source);
                    record.source = std::move(*expanded);
                }
            }
        }
    }
    if (cache_input && checked)
        shader_registry_keep_compile(std::move(*cache_input), registry.modules, record);
    std::string name = record.name;
    registry.shaders.insert_or_assign(name, std::move(record));
    {
        std::lock_guard lock(registry.requested_mutex_);
        registry.requested_names_.erase(name);
    }
    ++registry.generation;
    return {};
}

void register_builtin_shaders(ShaderRegistry& registry) {
    auto text = [](std::string_view name) {
        for (const LibraryRefText& entry : compiled_builtin_library().ref_texts)
            if (entry.name == name) return std::string(entry.text);
        return std::string();
    };
    // The standard material also answers to "pbr": the name renderables without a material,
    // new material definitions and the library's material files ("@builtin::shaders.pbr") draw
    // with. Without it they would all fall to the magenta placeholder.
    for (const char* name : kStandardShaderNames) {
        ShaderRecord standard;
        standard.name = name;
        standard.source = text("@builtin::shaders.standard");
        standard.is_builtin = true;
        if (auto stored = compile_shader_source(registry, std::move(standard)); !stored)
            VORN_ERROR("[shader] built-in '{}': {}", name, stored.error());
    }

    // The library's checkerboard materials draw with it.
    ShaderRecord checker;
    checker.name = kCheckerShaderName;
    checker.source = text("@builtin::shaders.checker_surface");
    checker.is_builtin = true;
    if (auto stored = compile_shader_source(registry, std::move(checker)); !stored)
        VORN_ERROR("[shader] built-in '{}': {}", kCheckerShaderName, stored.error());

    ShaderRecord sky;
    sky.name = "procedural_sky";
    sky.domain = ShaderDomain::Sky;
    sky.is_builtin = true;
    const std::string authored = text("@builtin::shaders.procedural_sky");
    auto wrapped = wrap_surface_source(authored, {}, ShaderDomain::Sky, registry.modules);
    if (wrapped) {
        sky.source = std::move(*wrapped);
        sky.authored_source = authored;
    } else {
        sky.source = authored;
        sky.error = wrapped.error();
    }
    if (auto stored = compile_shader_source(registry, sky); !stored)
        VORN_ERROR("[shader] built-in 'procedural_sky': {}", stored.error());
}

void ensure_builtin_shaders(ShaderRegistry& registry) {
    const ShaderRecord* standard = shader_map_get_by_name(registry, "standard");
    if (standard == nullptr || !standard->is_builtin) register_builtin_shaders(registry);
}

}  // namespace vorn::engine
