#pragma once
// Loading the fixtures that the build made, and running a program to get its output.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wasm/wasm.hpp"

namespace wasm::test {

inline std::string fixture_path(const std::string& relative) {
    return std::string(WASM_FIXTURE_DIR) + "/" + relative;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> fixture(const std::string& relative) {
    return read_bytes(fixture_path(relative));
}

// Standard output of a command, or nullopt when it could not be started.
inline std::optional<std::string> run_command(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    if (pclose(pipe) == -1) return std::nullopt;
    return out;
}

// A module compiled and instantiated in a store of its own, for tests that need no imports.
struct Loaded {
    std::unique_ptr<Store> store;
    Instance* instance = nullptr;
    std::string error;
};
inline Loaded load(std::span<const uint8_t> bytes, Limits limits = {},
                   const Imports& imports = {}) {
    Loaded l;
    l.store = std::make_unique<Store>(limits);
    auto module = compile(bytes);
    if (!module) {
        l.error = module.error();
        return l;
    }
    auto inst = l.store->instantiate(*module, imports);
    if (!inst) {
        l.error = inst.error();
        return l;
    }
    l.instance = *inst;
    return l;
}

}  // namespace wasm::test
