#pragma once
// The file-system interface over a world's scene VFS, as the shell, the plugin host and the
// agent tools see it. Every operation normalises its paths first and runs on a worker of
// the spawner it was given (the world's asynchronous runtime).

#include <memory>

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

class SceneFileSystem final : public fs::FileSystem {
  public:
    explicit SceneFileSystem(std::shared_ptr<SceneVfs> vfs, fs::Spawner spawner = {})
        : FileSystem(std::move(spawner)), vfs_(std::move(vfs)) {}

  protected:
    fs::FsResult<Bytes> run_read(const std::string& path) override;
    fs::FsStatus run_write(const std::string& path, const Bytes& bytes) override;
    // Answers as SceneVfs::exists does: manifest rows, cache-only content and identity side
    // files count, side files themselves do not.
    bool run_exists(const std::string& path) override;
    fs::FsStatus run_create_dir(const std::string& path) override;
    fs::FsResult<std::vector<std::string>> run_read_dir(const std::string& path) override;
    fs::FsStatus run_remove_file(const std::string& path) override;
    fs::FsStatus run_remove_dir(const std::string& path) override;
    // Inside the live entity tree, moving an entity folder reparents or renames the entity.
    fs::FsStatus run_copy(const std::string& from, const std::string& to) override;
    fs::FsStatus run_rename(const std::string& from, const std::string& to) override;
    fs::FsResult<fs::FsMetadata> run_metadata(const std::string& path) override;

  private:
    // True when the entity rule applied (changes queued, or none needed).
    bool entity_tree_move(const std::string& from, const std::string& to, bool copy);

    std::shared_ptr<SceneVfs> vfs_;
};

}  // namespace vorn::vfs
