#pragma once
// Mount of the @builtin library: the compiled-in tables, or with --dev the source folder.

#include "vorn_engine/library_loader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

struct BuiltinLibraryOptions {
  bool dev = false;
  std::optional<std::string> lib_path;  // "src/lua/lib" when absent
};

void mount_builtin_library(const BuiltinLibraryOptions& options);
// Whether the library came from a source folder.
bool dev_library_mode();

// The component definitions the development loader collected. The first offer is kept for
// the life of the process; until one is made the list is empty.
void offer_dev_library_component_definitions(std::vector<LibraryComponentDefinition> definitions);
std::vector<LibraryComponentDefinition> dev_library_component_definitions();

// The library compiled into the engine: its manifest and tables, generated at build time
// from the library folder (src/lua/lib); a library with no files while that folder is
// missing.
CompiledLibrary compiled_builtin_library();
// The generated tables themselves.
CompiledLibrary generated_builtin_library();

}  // namespace vorn::engine
