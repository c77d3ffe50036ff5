#include "vorn_engine/builtin_library.hpp"

#include <atomic>
#include <mutex>

namespace vorn::engine {
namespace {
std::atomic<bool> g_dev_mode{false};

std::mutex g_dev_components_mutex;
std::optional<std::vector<LibraryComponentDefinition>> g_dev_components;
}  // namespace

void offer_dev_library_component_definitions(std::vector<LibraryComponentDefinition> definitions) {
  std::lock_guard lock(g_dev_components_mutex);
  if (!g_dev_components) g_dev_components = std::move(definitions);
}

std::vector<LibraryComponentDefinition> dev_library_component_definitions() {
  std::lock_guard lock(g_dev_components_mutex);
  return g_dev_components.value_or(std::vector<LibraryComponentDefinition>{});
}

void mount_builtin_library(const BuiltinLibraryOptions& options) {
  // The compiled-in tables and the development loader register their entries here once
  // the library sources are part of the build; the mode is already decided.
  if (options.dev) g_dev_mode.store(true);
}

bool dev_library_mode() { return g_dev_mode.load(); }

CompiledLibrary compiled_builtin_library() { return generated_builtin_library(); }

}  // namespace vorn::engine
