#include "vorn_engine/builtin_library.hpp"

namespace vorn::engine {

void mount_builtin_library(const BuiltinLibraryOptions& options) {
    if (!options.dev) return;
    // The folder need not hold the whole library: what it lacks comes from the compiled-in copy.
    const CompiledLibrary compiled = compiled_builtin_library();
    load_dev_library(options.lib_path.value_or("src/lua/lib"), &compiled);
}

CompiledLibrary compiled_builtin_library() {
    return generated_builtin_library();
}

}  // namespace vorn::engine
