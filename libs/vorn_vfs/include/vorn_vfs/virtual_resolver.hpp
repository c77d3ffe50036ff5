#pragma once
// VirtualResolver: the producer of every path that no stored layer holds (the runtime views,
// the documentation, the README and the directory skeleton). The engine fills it with view
// providers; by itself it answers the fixed directory skeleton and nothing else.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

// One generated view below a route kind: reads and lists paths by their remainder.
struct ViewProvider {
  std::function<VfsResult<Bytes>(std::string_view remainder)> read;
  std::function<VfsResult<std::vector<std::string>>(std::string_view remainder)> list;
  std::function<std::optional<fs::FsMetadata>(std::string_view remainder)> stat;
};

// Library content: compiled-in library files and their side files.
struct LibrarySource {
  std::function<std::optional<Bytes>(std::string_view path)> read;            // below /vorn/source/libs/
  std::function<std::optional<std::string>(std::string_view path)> meta_text;  // compiled-in .meta texts
};

// Lists library folders (development library folder or another index); rest is below
// "/vorn/source/libs/".
using LibraryDirLister = std::function<std::optional<std::vector<std::string>>(std::string_view rest)>;

class VirtualResolver {
 public:
  VfsResult<Bytes> read(std::string_view path) const;
  VfsResult<std::vector<std::string>> list_dir(std::string_view path) const;
  std::optional<fs::FsMetadata> stat_entry(std::string_view path) const;

  void set_view(VfsRouteKind kind, ViewProvider provider);
  void set_library_source(std::shared_ptr<LibrarySource> source);
  std::shared_ptr<LibrarySource> library_source() const;
  std::optional<std::string> builtin_meta_text(std::string_view path) const;

 private:
  std::optional<ViewProvider> view_for(VfsRouteKind kind) const;

  mutable std::mutex lock_;
  std::map<VfsRouteKind, ViewProvider> views_;
  std::shared_ptr<LibrarySource> library_;
};

// The live entity tree as the VFS sees it below /vorn/runtime/layers/<layer>/entities/.
struct EntityRef {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
};
// Finds the entity named by the entity segments (a root name, then "children", name pairs).
using EntityLocator =
    std::function<std::optional<EntityRef>(std::string_view layer, const std::vector<std::string>& segments)>;

}  // namespace vorn::vfs
