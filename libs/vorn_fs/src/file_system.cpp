#include "vorn_fs/file_system.hpp"

namespace vorn::fs {
namespace {

// Length of the well-formed sequence starting at i, or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

FsResult<std::string> FileSystem::read_to_string(std::string_view path) {
  auto bytes = read(path);
  if (!bytes) return bytes.error();
  std::string text = to_string(*bytes);
  if (!is_valid_utf8(text)) {
    return FsError::other("UTF-8 decode error for '" + std::string(path) +
                          "': invalid utf-8 sequence");
  }
  return text;
}

FsStatus FileSystem::write_str(std::string_view path, std::string_view text) {
  return write(path, to_bytes(text));
}

FsStatus FileSystem::symlink(std::string_view, std::string_view) {
  return FsError::other("symlinks not supported");
}

FsResult<std::string> FileSystem::read_link(std::string_view) {
  return FsError::other("symlinks not supported");
}

}  // namespace vorn::fs
