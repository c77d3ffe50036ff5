#include "vorn_engine/builtin_library.hpp"

namespace vorn::engine {

void mount_builtin_library(const BuiltinLibraryOptions& options) {
  if (options.dev) load_dev_library(options.lib_path.value_or("src/lua/lib"));
}

CompiledLibrary compiled_builtin_library() { return generated_builtin_library(); }

}  // namespace vorn::engine
