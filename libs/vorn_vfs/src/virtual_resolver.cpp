#include "vorn_vfs/virtual_resolver.hpp"

#include <algorithm>

#include "vorn_fs/path.hpp"

namespace vorn::vfs {
namespace {

using K = VfsRouteKind;

const std::vector<std::string>& runtime_view_names() {
  static const std::vector<std::string> names = {
      "STATE", "active_audio", "assets", "cameras", "events", "fx", "generated_features",
      "generated_materials", "generated_meshes", "jobs", "layers", "lighting", "logs", "physics",
      "players", "profiler", "recordings", "render_surfaces", "sky", "sync", "tasks", "ui",
  };
  return names;
}

// Directories every world has, whatever the engine has installed.
std::optional<std::vector<std::string>> skeleton(const VfsRoute& route) {
  switch (route.kind) {
    case K::Top: return std::vector<std::string>{"README.md", "docs", "runtime", "source"};
    case K::Runtime: return runtime_view_names();
    case K::Docs: return std::vector<std::string>{"api", "components", "tools"};
    case K::Source: return std::vector<std::string>{"libs", "tmp"};
    default: return std::nullopt;
  }
}

bool is_view_root(const VfsRoute& route) {
  switch (route.kind) {
    case K::Root: case K::Top: case K::Source: case K::Runtime: case K::Docs: case K::Readme:
    case K::SourceFile: case K::SourceLib: case K::Other: case K::RuntimeState:
      return false;
    default:
      return route.remainder.empty();
  }
}

}  // namespace

void VirtualResolver::set_view(VfsRouteKind kind, ViewProvider provider) {
  std::lock_guard guard(lock_);
  views_[kind] = std::move(provider);
}

void VirtualResolver::set_library_source(std::shared_ptr<LibrarySource> source) {
  std::lock_guard guard(lock_);
  library_ = std::move(source);
}

std::shared_ptr<LibrarySource> VirtualResolver::library_source() const {
  std::lock_guard guard(lock_);
  return library_;
}

std::optional<std::string> VirtualResolver::builtin_meta_text(std::string_view path) const {
  auto library = library_source();
  if (!library || !library->meta_text) return std::nullopt;
  return library->meta_text(path);
}

std::optional<ViewProvider> VirtualResolver::view_for(VfsRouteKind kind) const {
  std::lock_guard guard(lock_);
  auto it = views_.find(kind);
  if (it == views_.end()) return std::nullopt;
  return it->second;
}

VfsResult<Bytes> VirtualResolver::read(std::string_view path) const {
  const VfsRoute route = VfsRoute::parse(path);
  if (route.kind == K::SourceLib && !route.remainder.empty()) {
    if (auto library = library_source(); library && library->read) {
      if (auto bytes = library->read(path)) return *bytes;
    }
  }
  if (auto view = view_for(route.kind); view && view->read) return view->read(route.remainder);
  if (skeleton(route) || is_view_root(route)) return VfsError::other("cannot read directory");
  if (route.kind == K::SourceFile) return VfsError::not_found("source files handled by MemFs layer");
  return VfsError::not_found("path not found: " + std::string(path));
}

VfsResult<std::vector<std::string>> VirtualResolver::list_dir(std::string_view path) const {
  const VfsRoute route = VfsRoute::parse(path);
  if (auto names = skeleton(route)) return *names;
  if (auto view = view_for(route.kind); view && view->list) return view->list(route.remainder);
  if (is_view_root(route)) return std::vector<std::string>{};
  return VfsError::not_found("path not found: " + std::string(path));
}

std::optional<fs::FsMetadata> VirtualResolver::stat_entry(std::string_view path) const {
  const VfsRoute route = VfsRoute::parse(path);
  if (skeleton(route) || is_view_root(route)) return fs::FsMetadata{0, true, false, false};
  if (auto view = view_for(route.kind); view && view->stat) return view->stat(route.remainder);
  return std::nullopt;
}

}  // namespace vorn::vfs
