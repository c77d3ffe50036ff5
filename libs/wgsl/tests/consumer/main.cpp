// An outside program on the library: only <wgsl/...> (and the shared result header),
// libwgsl.a and glslang. A compute shader through both SPIR-V routes, its reflection, and a
// refused shader's positioned error.
#include <wgsl/wgsl.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Runs the library's public calls in sequence on one compiled module: both SPIR-V routes,
// reflection and writing back to WGSL, then compiles a faulty shader that must be refused. The
// first check that does not hold prints its reason to stderr and makes the exit status 1.
int fail(const std::string& what) {
    std::fprintf(stderr, "wgsl consumer: %s\n", what.c_str());
    return 1;
}

constexpr const char* kShader = R"(
struct Particles {
    count: u32,
    positions: array<vec4<f32>>,
}
@group(0) @binding(1) var<storage, read_write> particles: Particles;

@compute @workgroup_size(64)
fn step(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x < particles.count) {
        particles.positions[id.x] += vec4<f32>(0.0, -9.8, 0.0, 0.0);
    }
}
)";

}  // namespace

int main() {
    auto module = wgsl::compile_wgsl(kShader);
    if (!module) return fail(module.error().text());
    for (wgsl::SpirvRoute route : {wgsl::SpirvRoute::Direct, wgsl::SpirvRoute::ThroughGlsl}) {
        auto spirv = wgsl::generate_spirv(*module, "step", route);
        if (!spirv) return fail(spirv.error().text());
        // Five words is the length of a SPIR-V header, and its first word is the magic number. The
        // size is tested first so that indexing is valid.
        if (spirv->size() < 5 || (*spirv)[0] != 0x07230203u) return fail("not SPIR-V");
    }
    wgsl::Reflection info = wgsl::reflect(*module);
    // The count is tested first, so element 0 is read only when it exists.
    if (info.bindings.size() != 1 || info.bindings[0].binding != 1 ||
        info.bindings[0].kind != wgsl::BindingKind::StorageBuffer) {
        return fail("unexpected bindings");
    }
    if (info.entry_points.size() != 1 || !info.entry_points[0].workgroup_size ||
        (*info.entry_points[0].workgroup_size)[0] != 64) {
        return fail("unexpected entry point");
    }
    if (wgsl::parse_wgsl(wgsl::write_wgsl(*module)).ok() == false) {
        return fail("written WGSL does not parse again");
    }

    auto refused = wgsl::compile_wgsl("fn f() -> u32 { return 1.5; }");
    if (refused || refused.error().span.line != 1) return fail("a wrong return type passed");
    std::puts("wgsl consumer: ok");
    return 0;
}
