#include "vorn_engine/pack_reader.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace vorn::engine {

Result<PackFile> open_pack_file(const std::string& path) {
  PackFile file;
  file.handle.reset(std::fopen(path.c_str(), "rb"));
  if (!file.handle) return make_error(std::strerror(errno));
  if (std::fseek(file.handle.get(), 0, SEEK_END) != 0) return make_error(std::strerror(errno));
  long end = std::ftell(file.handle.get());
  if (end < 0) return make_error(std::strerror(errno));
  file.length = static_cast<std::uint64_t>(end);
  std::rewind(file.handle.get());
  return file;
}

Result<PackHeader> pack_read_header(PackFile& file) {
  unsigned char prefix[8];
  if (std::fread(prefix, 1, sizeof(prefix), file.handle.get()) != sizeof(prefix))
    return make_error("pack is too short to hold a header");
  if (std::memcmp(prefix, "VPK1", 4) != 0) return make_error("not a world pack (bad magic)");
  std::uint32_t length = static_cast<std::uint32_t>(prefix[4]) |
                         static_cast<std::uint32_t>(prefix[5]) << 8 |
                         static_cast<std::uint32_t>(prefix[6]) << 16 |
                         static_cast<std::uint32_t>(prefix[7]) << 24;
  if (length > kMaxPackHeaderLength || length > file.length - sizeof(prefix))
    return make_error("pack header length " + std::to_string(length) + " is out of range");
  PackHeader header;
  header.json.resize(length);
  if (std::fread(header.json.data(), 1, length, file.handle.get()) != length)
    return make_error("pack header is truncated");
  auto json = nlohmann::json::parse(header.json, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return make_error("pack header is not a JSON object");
  auto key_id = json.find("key_id");
  if (key_id == json.end() || !key_id->is_string()) return make_error("pack header has no key_id");
  header.key_id = key_id->get<std::string>();
  return header;
}

}  // namespace vorn::engine
