#pragma once
// Mount of the @builtin library: the compiled-in tables, or with --dev the source folder.

#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/library_loader.hpp"

#include <optional>
#include <string>

namespace vorn::engine {

struct BuiltinLibraryOptions {
    bool dev = false;
    std::optional<std::string> lib_path;  // "src/lua/lib" when absent
};

// With --dev, loads the library folder (`load_dev_library`); otherwise the engine world
// registers the compiled-in tables when it is built.
void mount_builtin_library(const BuiltinLibraryOptions& options);

// The library compiled into the engine: its manifest and tables, generated at build time
// from the library folder (src/lua/lib); a library with no files while that folder is
// missing.
CompiledLibrary compiled_builtin_library();
// The generated tables themselves.
CompiledLibrary generated_builtin_library();

}  // namespace vorn::engine
