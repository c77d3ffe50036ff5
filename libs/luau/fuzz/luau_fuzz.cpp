// libFuzzer entry (clang only; see the library's CMakeLists): compile-and-run of arbitrary
// source and load-and-run of arbitrary bytecode.
#include "fuzz_one.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    luau_fuzz::runOne(data, size);
    return 0;
}
