// Compute shaders scaffolded from bindings.yaml: binding declarations, the parameter uniform,
// vertex accessors and ray-trace functions around the author's `@compute fn main`.

#include "vorn_engine/compute_scaffold.hpp"

#include <gpu/ray_query.hpp>
#include <wgsl/wgsl.hpp>

#include <fmt/format.h>

#include <optional>

namespace vorn::engine {
namespace {

constexpr std::string_view kVertexLayoutHeader =
    "// ── Engine-generated: the layout of the mesh this dispatch was given ──\n";
constexpr std::string_view kBindingsHeader =
    "// ── Engine-generated group(0): compute bindings (from bindings.yaml) ──\n";

constexpr std::string_view kVornTri =
    "struct VornTri { v0: vec4<f32>, v1: vec4<f32>, v2: vec4<f32> };\n";
constexpr std::string_view kVornVertexLayout =
    "struct VornVertexLayout { stride: u32, encoding: u32, position: u32, normal: u32, uv: u32, "
    "node_index: u32, tangent: u32, color: u32 };\n";
constexpr std::string_view kVornHit =
    "struct VornHit { hit: bool, t: f32, instance: u32, primitive: u32, bary: vec2<f32> };\n";

struct CodedKind {
    std::string_view text;
    std::uint8_t kind;
};
constexpr CodedKind kCodedKinds[] = {
    {"texture3d", 0}, {"texture2d", 1}, {"texture_depth", 2},
    {"texturedepth", 2}, {"storage3d", 3}, {"storage2d", 4},
    {"sampler", 5}, {"acceleration_structure", 6}, {"vertices", 7}};

constexpr std::uint8_t kAccelerationStructure = 6;
constexpr std::uint8_t kVertices = 7;

struct MappedBinding {
    ComputeBinding binding;
    std::string texel_format;  // storage textures: the WGSL spelling
};

Result<std::vector<MappedBinding>> map_bindings(const ComputeShaderInput& input,
                                                const StorageFormatLookup& formats) {
    std::vector<MappedBinding> out;
    bool vertices = false;
    for (std::size_t i = 0; i < input.bindings.size(); ++i) {
        const ComputeBindingDeclaration& d = input.bindings[i];
        if (d.name.empty()) return make_error(fmt::format("binding {} has no name", i));
        MappedBinding mapped;
        ComputeBinding& b = mapped.binding;
        if (d.kind.empty() || d.kind == "buffer") {
            b.buffer = true;
            b.element = d.element.empty() ? "f32" : d.element;
            b.read_only = d.access == "read";
            b.flag = d.flag;
            out.push_back(std::move(mapped));
            continue;
        }
        const CodedKind* coded = nullptr;
        for (const CodedKind& k : kCodedKinds) {
            if (k.text == d.kind) coded = &k;
        }
        if (coded == nullptr) {
            return make_error(fmt::format(
                "unknown binding kind '{}'. Valid kinds: buffer, vertices, texture2d, texture3d, "
                "texture_depth, storage2d, storage3d, sampler, acceleration_structure",
                d.kind));
        }
        b.kind = coded->kind;
        if (b.kind == kVertices) {
            if (vertices) {
                return make_error(fmt::format(
                    "binding '{}' is the second `vertices` binding — a compute shader addresses "
                    "one mesh's vertices, and its accessors are generated for that one",
                    d.name));
            }
            vertices = true;
            b.read_only = d.access == "read";
        }
        if (b.kind == 3 || b.kind == 4) {
            StorageFormatAnswer answer =
                formats ? formats(d.format) : StorageFormatAnswer{};
            if (!answer.known)
                return make_error(fmt::format("unknown storage-texture format '{}'", d.format));
            if (answer.texel_format.empty())
                return make_error(fmt::format("format '{}' is not storage-compatible", d.format));
            b.format = d.format;
            mapped.texel_format = answer.texel_format;
        }
        out.push_back(std::move(mapped));
    }
    return out;
}

// One accessor per attribute: full floats bit-cast word by word (encoding 0), or the packed
// form of that attribute.
struct VertexAttribute {
    std::string_view suffix;  // vornVertex<suffix>, vornSetVertex<suffix>
    std::string_view offset;  // the VornVertexLayout field
    std::string_view type;
    int floats;  // words when unpacked
    std::string_view unpack, pack;
};
constexpr VertexAttribute kPackedAttributes[] = {
    {"Normal", "normal", "vec3<f32>", 3, "unpack4x8snorm({}).xyz", "pack4x8snorm(vec4<f32>({}, 0.0))"},
    {"Tangent", "tangent", "vec4<f32>", 4, "unpack4x8snorm({})", "pack4x8snorm({})"},
    {"Uv", "uv", "vec2<f32>", 2, "unpack2x16unorm({})", "pack2x16unorm({})"},
    {"Color", "color", "vec4<f32>", 4, "unpack4x8unorm({})", "pack4x8unorm({})"}};

std::string float_words(const std::string& buffer, std::string_view type, int floats) {
    std::string out = fmt::format("{}(", type);
    for (int i = 0; i < floats; ++i)
        out += fmt::format("{}bitcast<f32>({}[w + {}u])", i ? ", " : "", buffer, i);
    return out + ")";
}

std::string vertex_readers(const std::string& buffer) {
    std::string out;
    out += fmt::format(
        "fn vornVertexCount() -> u32 {{ return arrayLength(&{}) / vornVertexLayout.stride; }}\n",
        buffer);
    out +=
        "fn vornVertexWord(index: u32, attributeOffset: u32) -> u32 { return index * "
        "vornVertexLayout.stride + attributeOffset; }\n";
    out += fmt::format(
        "fn vornVertexPosition(index: u32) -> vec3<f32> {{\n"
        "    let w = vornVertexWord(index, vornVertexLayout.position);\n"
        "    return {};\n}}\n",
        float_words(buffer, "vec3<f32>", 3));
    for (const VertexAttribute& a : kPackedAttributes) {
        out += fmt::format(
            "fn vornVertex{}(index: u32) -> {} {{\n"
            "    let w = vornVertexWord(index, vornVertexLayout.{});\n"
            "    if (vornVertexLayout.encoding == 0u) {{ return {}; }}\n"
            "    return {};\n}}\n",
            a.suffix, a.type, a.offset, float_words(buffer, a.type, a.floats),
            fmt::format(fmt::runtime(a.unpack), buffer + "[w]"));
    }
    out += fmt::format(
        "fn vornVertexNodeIndex(index: u32) -> u32 {{\n"
        "    return {}[vornVertexWord(index, vornVertexLayout.node_index)];\n}}\n",
        buffer);
    return out;
}

std::string store_floats(const std::string& buffer, int floats, std::string_view indent) {
    std::string out;
    static constexpr char kLanes[] = "xyzw";
    for (int i = 0; i < floats; ++i)
        out += fmt::format("{}{}[w + {}u] = bitcast<u32>(value.{});\n", indent, buffer, i,
                           kLanes[i]);
    return out;
}

std::string vertex_writers(const std::string& buffer) {
    std::string out = fmt::format(
        "fn vornSetVertexPosition(index: u32, value: vec3<f32>) {{\n"
        "    let w = vornVertexWord(index, vornVertexLayout.position);\n{}}}\n",
        store_floats(buffer, 3, "    "));
    for (const VertexAttribute& a : kPackedAttributes) {
        out += fmt::format(
            "fn vornSetVertex{}(index: u32, value: {}) {{\n"
            "    let w = vornVertexWord(index, vornVertexLayout.{});\n"
            "    if (vornVertexLayout.encoding == 0u) {{\n{}        return;\n    }}\n"
            "    {}[w] = {};\n}}\n",
            a.suffix, a.type, a.offset, store_floats(buffer, a.floats, "        "), buffer,
            fmt::format(fmt::runtime(a.pack), "value"));
    }
    return out;
}

// The device's own ray queries: flags 0 find the closest hit, 4 stop at the first one; the
// instance is the custom data the top-level structure was built with.
std::string hardware_trace_functions(const std::string& structure) {
    return fmt::format(
        "fn vornTraceClosest(origin: vec3<f32>, dir: vec3<f32>, t_min: f32, t_max: f32) -> "
        "VornHit {{\n"
        "    var rq: ray_query;\n"
        "    rayQueryInitialize(&rq, {0}, RayDesc(0u, 0xFFu, t_min, t_max, origin, dir));\n"
        "    while (rayQueryProceed(&rq)) {{}}\n"
        "    let c = rayQueryGetCommittedIntersection(&rq);\n"
        "    return VornHit(c.kind != 0u, c.t, c.instance_custom_data, c.primitive_index, "
        "c.barycentrics);\n}}\n"
        "fn vornTraceAny(origin: vec3<f32>, dir: vec3<f32>, t_min: f32, t_max: f32) -> bool {{\n"
        "    var rq: ray_query;\n"
        "    rayQueryInitialize(&rq, {0}, RayDesc(4u, 0xFFu, t_min, t_max, origin, dir));\n"
        "    while (rayQueryProceed(&rq)) {{}}\n"
        "    return rayQueryGetCommittedIntersection(&rq).kind != 0u;\n}}\n",
        structure);
}

// Without ray queries the scene is a flat triangle buffer, walked whole for every ray.
std::string compute_trace_functions(const std::string& triangles) {
    return fmt::format(
        "fn vornRayTri(ro: vec3<f32>, rd: vec3<f32>, a: vec3<f32>, b: vec3<f32>, c: vec3<f32>, "
        "t_min: f32, t_max: f32) -> vec3<f32> {{\n"
        "    let miss = vec3<f32>(-1.0, 0.0, 0.0);\n"
        "    let e1 = b - a;\n"
        "    let e2 = c - a;\n"
        "    let p = cross(rd, e2);\n"
        "    let det = dot(e1, p);\n"
        "    if (abs(det) < 1e-8) {{ return miss; }}\n"
        "    let inv = 1.0 / det;\n"
        "    let s = ro - a;\n"
        "    let u = dot(s, p) * inv;\n"
        "    if (u < 0.0 || u > 1.0) {{ return miss; }}\n"
        "    let q = cross(s, e1);\n"
        "    let v = dot(rd, q) * inv;\n"
        "    if (v < 0.0 || u + v > 1.0) {{ return miss; }}\n"
        "    let t = dot(e2, q) * inv;\n"
        "    if (t < t_min || t > t_max || t < 0.0) {{ return miss; }}\n"
        "    return vec3<f32>(t, u, v);\n}}\n"
        "fn vornTraceClosest(origin: vec3<f32>, dir: vec3<f32>, t_min: f32, t_max: f32) -> "
        "VornHit {{\n"
        "    var best = VornHit(false, t_max, 0u, 0u, vec2<f32>(0.0));\n"
        "    let count = arrayLength(&{0});\n"
        "    for (var i = 0u; i < count; i++) {{\n"
        "        let tri = {0}[i];\n"
        "        let r = vornRayTri(origin, dir, tri.v0.xyz, tri.v1.xyz, tri.v2.xyz, t_min, "
        "best.t);\n"
        "        if (r.x >= 0.0) {{\n"
        "            best = VornHit(true, r.x, u32(tri.v0.w), i, r.yz);\n"
        "        }}\n"
        "    }}\n"
        "    return best;\n}}\n"
        "fn vornTraceAny(origin: vec3<f32>, dir: vec3<f32>, t_min: f32, t_max: f32) -> bool {{\n"
        "    let count = arrayLength(&{0});\n"
        "    for (var i = 0u; i < count; i++) {{\n"
        "        let tri = {0}[i];\n"
        "        if (vornRayTri(origin, dir, tri.v0.xyz, tri.v1.xyz, tri.v2.xyz, t_min, "
        "t_max).x >= 0.0) {{ return true; }}\n"
        "    }}\n"
        "    return false;\n}}\n",
        triangles);
}

}  // namespace

Result<AssembledComputeShader> assemble_compute_shader(const ComputeShaderInput& input,
                                                       const ShaderModuleMap& includes,
                                                       const StorageFormatLookup& formats,
                                                       bool hardware_ray_queries) {
    auto mapped = map_bindings(input, formats);
    if (!mapped) return make_error(mapped.error());
    AssembledComputeShader out;
    for (const ComputeParamDeclaration& p : input.params)
        out.params.push_back({p.name, static_cast<float>(p.default_value), p.type == "int"});
    auto author = expand_shader_includes(input.source, includes);
    if (!author) return make_error(author.error());

    std::optional<std::size_t> structure, vertices;
    for (std::size_t i = 0; i < mapped->size(); ++i) {
        const ComputeBinding& b = (*mapped)[i].binding;
        if (!b.buffer && b.kind == kAccelerationStructure && !structure) structure = i;
        if (!b.buffer && b.kind == kVertices) vertices = i;
    }
    std::string& text = out.source;
    if (structure && hardware_ray_queries) text += fmt::format("{}\n", gpu::kRayQueryEnableDirective);
    if (structure) text += kVornTri;
    if (vertices) {
        text += kVertexLayoutHeader;
        text += kVornVertexLayout;
    }
    text += kBindingsHeader;
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < mapped->size(); ++i) {
        const ComputeBindingDeclaration& d = input.bindings[i];
        const ComputeBinding& b = (*mapped)[i].binding;
        const std::string lead = fmt::format("@group(0) @binding({}) var", number++);
        const char* access = b.read_only ? "read" : "read_write";
        if (b.buffer) {
            text += fmt::format("{}<storage, {}> {}: array<{}>;\n", lead, access, d.name, b.element);
            continue;
        }
        switch (b.kind) {
            case 0:
                text += fmt::format("{} {}: texture_3d<f32>;\n", lead, d.name);
                break;
            case 1:
                text += fmt::format("{} {}: texture_2d<f32>;\n", lead, d.name);
                break;
            case 2:
                text += fmt::format("{} {}: texture_depth_2d;\n", lead, d.name);
                break;
            case 3:
                text += fmt::format("{} {}: texture_storage_3d<{}, read_write>;\n", lead, d.name,
                                    (*mapped)[i].texel_format);
                break;
            case 4:
                text += fmt::format("{} {}: texture_storage_2d<{}, write>;\n", lead, d.name,
                                    (*mapped)[i].texel_format);
                break;
            case 5:
                text += fmt::format("{} {}: sampler;\n", lead, d.name);
                break;
            case kAccelerationStructure:
                text += hardware_ray_queries
                            ? fmt::format("{} {}: acceleration_structure;\n", lead, d.name)
                            : fmt::format("{}<storage, read> {}: array<VornTri>;\n", lead, d.name);
                break;
            default:
                text += fmt::format("{}<storage, {}> {}: array<u32>;\n", lead, access, d.name);
                text += fmt::format(
                    "@group(0) @binding({}) var<uniform> vornVertexLayout: VornVertexLayout;\n",
                    number++);
                break;
        }
    }
    if (vertices) {
        const std::string& buffer = input.bindings[*vertices].name;
        text += vertex_readers(buffer);
        if (!(*mapped)[*vertices].binding.read_only) text += vertex_writers(buffer);
    }
    if (!out.params.empty()) {
        text += "struct VornComputeParams {\n";
        for (const ComputeParam& p : out.params)
            text += fmt::format("    {}: {},\n", p.name, p.integer ? "i32" : "f32");
        for (std::size_t k = 0; k < (4 - out.params.size() % 4) % 4; ++k)
            text += fmt::format("    _vorn_pad_{}: f32,\n", k);
        text += "};\n";
        text += fmt::format("@group(0) @binding({}) var<uniform> params: VornComputeParams;\n",
                            number);
    }
    if (structure) {
        const std::string& name = input.bindings[*structure].name;
        text += kVornHit;
        text += hardware_ray_queries ? hardware_trace_functions(name)
                                     : compute_trace_functions(name);
    }
    text += *author;
    for (MappedBinding& m : *mapped)
        out.bindings.push_back(std::move(m.binding));
    return out;
}

Result<AssembledComputeShader> compile_compute_shader(const ComputeShaderInput& input,
                                                      const ShaderModuleMap& includes,
                                                      const StorageFormatLookup& formats,
                                                      bool hardware_ray_queries) {
    auto assembled = assemble_compute_shader(input, includes, formats, hardware_ray_queries);
    if (!assembled) return assembled;
    auto module = wgsl::compile_wgsl(assembled->source);
    if (module) return assembled;
    std::string reason = module.error().text();
    // The validator's words for an atomic built-in given a plain buffer element.
    if (reason.find("must be a pointer to an atomic") != std::string::npos) {
        std::string writable;
        for (std::size_t i = 0; i < input.bindings.size(); ++i) {
            const ComputeBinding& b = assembled->bindings[i];
            if (!b.buffer || b.read_only || b.element.starts_with("atomic<")) continue;
            writable += (writable.empty() ? "" : ", ") + input.bindings[i].name;
        }
        reason += fmt::format(
            " — the binding an atomic op is used on must say so in bindings.yaml — set "
            "`element: atomic<u32>` on the one being used atomically (writable buffers not "
            "declared atomic: {}). The @group/@binding lines are generated from that file, so "
            "the shader body has nothing to change.",
            writable);
    }
    return make_error(reason);
}

}  // namespace vorn::engine
