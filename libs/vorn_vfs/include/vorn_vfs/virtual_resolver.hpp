#pragma once
// VirtualResolver: the producer of every path that no stored layer holds: the runtime views,
// the generated documentation, the README and the library fallback. It owns no files; it
// serves what the engine publishes into it (a snapshot of runtime data, document maps and
// providers) and formats it on demand.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/vfs_types.hpp"

namespace vorn::vfs {

class RenderSurfaceState;

struct RuntimeAssetFile {
  std::string name;
  std::string content;
};
struct RuntimeAssetRecord {
  std::string kind;
  std::string name;
  std::vector<RuntimeAssetFile> files;
};

// Runtime data the engine publishes; every field stays absent until the engine fills it.
struct RuntimeViewSnapshot {
  std::optional<std::string> state_text;
  std::optional<std::string> lighting_json;
  std::optional<std::string> sky_json;
  std::optional<std::string> script_log_text;
  std::optional<std::vector<std::pair<std::string, std::string>>> generated_meshes;
  std::optional<std::vector<std::pair<std::string, std::string>>> sync_entries;  // absent while offline
  std::optional<std::vector<RuntimeAssetRecord>> runtime_assets;
  std::map<std::string, std::string> entity_errors;
};

// Library content: compiled-in library files and their side files.
struct LibrarySource {
  std::function<std::optional<Bytes>(std::string_view path)> read;            // below /vorn/source/libs/
  std::function<std::optional<std::string>(std::string_view path)> meta_text;  // compiled-in .meta texts
};

// Lists library folders (development library folder or another index); rest is below
// "/vorn/source/libs/".
using LibraryDirLister = std::function<std::optional<std::vector<std::string>>(std::string_view rest)>;

// Views the engine serves through providers; an absent provider is a normal state.
struct ResolverProviders {
  std::function<std::optional<Bytes>(std::string_view label)> profiler;
  std::function<std::optional<Bytes>()> script_log;
  std::function<std::optional<Bytes>(std::string_view name, std::string_view file)> ui;
  std::function<std::optional<Bytes>(std::string_view name, std::string_view file)> fx;
  std::function<std::optional<Bytes>(std::string_view remainder)> events;
  // Whether the events view holds a file (true), a directory (false) or nothing at R.
  std::function<std::optional<bool>(std::string_view remainder)> events_stat;
  // Whether an entity exists at the name path (a root name, then "children", name pairs).
  std::function<bool(const std::vector<std::string>& entity_path)> entity_exists;
  // The entity projection below /vorn/runtime/layers/<layer>/entities/ (the rest after it).
  std::function<VfsResult<Bytes>(std::string_view entity_path)> entities;
  // The task and job views (their remainders).
  std::function<VfsResult<Bytes>(std::string_view remainder)> tasks;
  std::function<VfsResult<Bytes>(std::string_view remainder)> jobs;
};

class VirtualResolver {
 public:
  VirtualResolver();

  VfsResult<Bytes> read(std::string_view path) const;
  VfsResult<std::vector<std::string>> list_dir(std::string_view path) const;
  std::optional<fs::FsMetadata> stat_entry(std::string_view path) const;

  // ---- What the engine publishes ----
  void set_snapshot(RuntimeViewSnapshot snapshot);
  void set_providers(ResolverProviders providers);
  void set_readme(std::optional<std::string> text);
  void set_api_doc(const std::string& name, Bytes text);
  void set_tool_doc(const std::string& name, Bytes text);
  void set_component_doc(const std::string& name, Bytes text);
  void set_library_entry(const std::string& path, Bytes bytes);
  void set_library_source(std::shared_ptr<LibrarySource> source);
  std::shared_ptr<LibrarySource> library_source() const;
  std::optional<std::string> builtin_meta_text(std::string_view path) const;
  void set_render_surfaces(std::shared_ptr<RenderSurfaceState> surfaces);

 private:
  VfsResult<Bytes> read_route(std::string_view path, const VfsRoute& route) const;
  VfsResult<Bytes> read_json_view(const std::optional<std::string> RuntimeViewSnapshot::*field,
                                  std::string_view word, std::string_view remainder) const;
  VfsResult<Bytes> read_logs(std::string_view remainder) const;
  VfsResult<Bytes> read_runtime_asset(std::string_view remainder) const;

  mutable std::mutex snapshot_lock_;
  RuntimeViewSnapshot snapshot_;
  mutable std::mutex providers_lock_;
  ResolverProviders providers_;
  mutable std::mutex docs_lock_;
  std::map<std::string, Bytes> api_docs_, tool_docs_, component_docs_;
  std::optional<std::string> readme_;
  mutable std::mutex library_lock_;
  std::map<std::string, Bytes> library_entries_;
  std::shared_ptr<LibrarySource> library_;
  std::shared_ptr<RenderSurfaceState> surfaces_;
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
