#pragma once
// Mount of the @builtin library: the compiled-in tables, or with --dev the source folder.

#include <optional>
#include <string>

namespace vorn::engine {

struct BuiltinLibraryOptions {
  bool dev = false;
  std::optional<std::string> lib_path;  // "src/lua/lib" when absent
};

void mount_builtin_library(const BuiltinLibraryOptions& options);
// Whether the library came from a source folder.
bool dev_library_mode();

}  // namespace vorn::engine
