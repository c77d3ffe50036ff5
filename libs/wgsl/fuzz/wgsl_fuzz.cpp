// libFuzzer entry point for the WGSL path: parse, validate, write back, and produce SPIR-V
// for every entry point on both routes. Built by CMake wherever the compiler offers
// -fsanitize=fuzzer (target wgsl_fuzz); run it on the test corpus and the seeds:
//
//   ./wgsl_fuzz -max_len=4096 libs/wgsl/tests/corpus libs/wgsl/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    auto module = wgsl::compile_wgsl(source);
    if (!module) return 0;
    std::string written = wgsl::write_wgsl(*module);
    auto again = wgsl::compile_wgsl(written);
    if (!again) __builtin_trap();  // a valid module must write back to valid text
    wgsl::reflect(*module);
    for (const wgsl::Function& f : module->functions) {
        if (f.stage == wgsl::Stage::None) continue;
        (void)wgsl::generate_spirv(*module, f.name, wgsl::SpirvRoute::Direct);
        (void)wgsl::generate_spirv(*module, f.name, wgsl::SpirvRoute::ThroughGlsl);
    }
    return 0;
}
