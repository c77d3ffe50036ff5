// libFuzzer entry point for the WGSL path: parse, validate, write back, and produce SPIR-V
// for every entry point. Not part of the normal build; with clang:
//
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr \
//     -Ilibs/wgsl/include -Ilibs/wgsl/src libs/wgsl/src/*.cpp libs/wgsl/fuzz/wgsl_fuzz.cpp \
//     $(pkg-config --libs glslang spirv SPIRV-Tools) -lglslang-default-resource-limits -o wgsl_fuzz
//   ./wgsl_fuzz -max_len=4096 libs/wgsl/tests/corpus
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wgsl/wgsl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  auto module = wgsl::compile_wgsl(source);
  if (!module) return 0;
  std::string written = wgsl::write_wgsl(*module);
  auto again = wgsl::compile_wgsl(written);
  if (!again) __builtin_trap();  // a valid module must write back to valid text
  wgsl::reflect(*module);
  for (const wgsl::Function& f : module->functions) {
    if (f.stage != wgsl::Stage::None) (void)wgsl::generate_spirv(*module, f.name);
  }
  return 0;
}
