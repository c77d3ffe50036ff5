// libFuzzer entry point for the GLSL path: a fragment stage through glslang into a module,
// validation and WGSL text. Built like wgsl_fuzz.cpp (target glsl_fuzz).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wgsl/wgsl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    auto module = wgsl::parse_glsl(source, wgsl::Stage::Fragment);
    if (!module) return 0;
    if (!wgsl::validate(*module)) return 0;
    (void)wgsl::write_wgsl(*module);
    return 0;
}
