#pragma once
// FileSystem: the asynchronous file-system interface through which the shell, the plugin
// host and the agent tools work on a world. Every operation returns at once with a future;
// the work runs on a worker of the asynchronous runtime the object was given, so a caller
// on the main thread or inside a server task never waits on the network or a disk.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_fs/fs_error.hpp"

namespace vorn::fs {

struct FsMetadata {
    std::uint64_t len = 0;  // 0 when the answering layer does not know the size
    bool is_dir = false;
    bool is_file = false;
    bool is_symlink = false;  // no operation creates links, so false in ordinary use
    bool operator==(const FsMetadata&) const = default;
};

// Runs a task on a worker. The task owns what it needs; a spawner that drops a task
// without running it (a runtime shutting down) makes its operation fail with an Io error.
using Spawner = std::function<void(std::function<void()>)>;

// A file system held by a shared handle stays alive until its running operations end;
// one held any other way must outlive the futures it handed out.
class FileSystem : public std::enable_shared_from_this<FileSystem> {
  public:
    // Without a spawner every operation runs on a thread of its own.
    explicit FileSystem(Spawner spawner = {}) : spawner_(std::move(spawner)) {}
    virtual ~FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    std::future<FsResult<Bytes>> read(std::string_view path);
    // read, then UTF-8 decoding.
    std::future<FsResult<std::string>> read_to_string(std::string_view path);
    std::future<FsStatus> write(std::string_view path, Bytes bytes);
    std::future<FsStatus> write_str(std::string_view path, std::string_view text);
    std::future<bool> exists(std::string_view path);
    std::future<FsStatus> create_dir(std::string_view path);
    std::future<FsResult<std::vector<std::string>>> read_dir(std::string_view path);
    std::future<FsStatus> remove_file(std::string_view path);
    std::future<FsStatus> remove_dir(std::string_view path);
    std::future<FsStatus> copy(std::string_view from, std::string_view to);
    std::future<FsStatus> rename(std::string_view from, std::string_view to);
    std::future<FsResult<FsMetadata>> metadata(std::string_view path);
    // Links are not supported by any implementation.
    std::future<FsStatus> symlink(std::string_view target, std::string_view link);
    std::future<FsResult<std::string>> read_link(std::string_view path);

  protected:
    // The operations themselves, run on a worker with the paths as the caller gave them.
    virtual FsResult<Bytes> run_read(const std::string& path) = 0;
    virtual FsResult<std::string> run_read_to_string(const std::string& path);
    virtual FsStatus run_write(const std::string& path, const Bytes& bytes) = 0;
    virtual FsStatus run_write_str(const std::string& path, const std::string& text);
    virtual bool run_exists(const std::string& path) = 0;
    virtual FsStatus run_create_dir(const std::string& path) = 0;
    virtual FsResult<std::vector<std::string>> run_read_dir(const std::string& path) = 0;
    virtual FsStatus run_remove_file(const std::string& path) = 0;
    virtual FsStatus run_remove_dir(const std::string& path) = 0;
    virtual FsStatus run_copy(const std::string& from, const std::string& to) = 0;
    virtual FsStatus run_rename(const std::string& from, const std::string& to) = 0;
    virtual FsResult<FsMetadata> run_metadata(const std::string& path) = 0;
    virtual FsStatus run_symlink(const std::string& target, const std::string& link);
    virtual FsResult<std::string> run_read_link(const std::string& path);

  private:
    template <class R>
    std::future<R> submit(std::function<R(FileSystem&)> work, R dropped);

    Spawner spawner_;
};

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
inline bool is_valid_utf8(const Bytes& bytes) {
    return is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Decodes with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn::fs
