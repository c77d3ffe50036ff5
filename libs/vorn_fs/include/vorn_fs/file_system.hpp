#pragma once
// FileSystem: the file-system interface through which the shell, the plugin host and the
// agent tools work on a world. Operations are blocking calls meant for worker threads; the
// scene VFS implements them over its own layers.

#include <cstdint>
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual FsResult<Bytes> read(std::string_view path) = 0;
  // read, then UTF-8 decoding.
  virtual FsResult<std::string> read_to_string(std::string_view path);
  virtual FsStatus write(std::string_view path, const Bytes& bytes) = 0;
  virtual FsStatus write_str(std::string_view path, std::string_view text);
  virtual bool exists(std::string_view path) = 0;
  virtual FsStatus create_dir(std::string_view path) = 0;
  virtual FsResult<std::vector<std::string>> read_dir(std::string_view path) = 0;
  virtual FsStatus remove_file(std::string_view path) = 0;
  virtual FsStatus remove_dir(std::string_view path) = 0;
  virtual FsStatus copy(std::string_view from, std::string_view to) = 0;
  virtual FsStatus rename(std::string_view from, std::string_view to) = 0;
  virtual FsResult<FsMetadata> metadata(std::string_view path) = 0;
  // Links are not supported by any implementation.
  virtual FsStatus symlink(std::string_view target, std::string_view link);
  virtual FsResult<std::string> read_link(std::string_view path);
};

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
inline bool is_valid_utf8(const Bytes& bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Decodes with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn::fs
