#pragma once
// The file-system interface over a world's scene VFS, as the shell, the plugin host and the
// agent tools see it. Every operation normalises its paths first.

#include <memory>

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

class SceneFileSystem final : public fs::FileSystem {
 public:
  explicit SceneFileSystem(std::shared_ptr<SceneVfs> vfs) : vfs_(std::move(vfs)) {}

  fs::FsResult<Bytes> read(std::string_view path) override;
  fs::FsStatus write(std::string_view path, const Bytes& bytes) override;
  // Answers as SceneVfs::exists does: manifest rows, cache-only content and identity side
  // files count, side files themselves do not.
  bool exists(std::string_view path) override;
  fs::FsStatus create_dir(std::string_view path) override;
  fs::FsResult<std::vector<std::string>> read_dir(std::string_view path) override;
  fs::FsStatus remove_file(std::string_view path) override;
  fs::FsStatus remove_dir(std::string_view path) override;
  // Inside the live entity tree, moving an entity folder reparents or renames the entity.
  fs::FsStatus copy(std::string_view from, std::string_view to) override;
  fs::FsStatus rename(std::string_view from, std::string_view to) override;
  fs::FsResult<fs::FsMetadata> metadata(std::string_view path) override;

 private:
  // True when the entity rule applied (changes queued, or none needed).
  bool entity_tree_move(const std::string& from, const std::string& to, bool copy);

  std::shared_ptr<SceneVfs> vfs_;
};

}  // namespace vorn::vfs
