#include "vorn_engine/pack_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn::engine {
namespace {

std::string write_pack(const std::string& name, const std::string& magic, const std::string& json,
                       std::uint32_t declared_length) {
  auto path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream out(path, std::ios::binary);
  out << magic;
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((declared_length >> (8 * i)) & 0xFF));
  out << json;
  return path.string();
}

TEST(PackKeyId, IsSixteenHexDigitsOfTheDigest) {
  PackKey zero{};
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  EXPECT_EQ(pack_key_id(zero), "66687aadf862bd77");
  EXPECT_EQ(pack_key_id(engine_pack_key()).size(), 16u);
}

TEST(PackReader, Headers) {
  std::string good = R"({"key_id":"0123456789abcdef","format":1})";
  struct Case {
    const char* name;
    std::string magic, json;
    std::uint32_t length;
    bool ok;
    const char* key_or_error;
  } cases[] = {
      {"good.vpack", "VPK1", good, static_cast<std::uint32_t>(good.size()), true, "0123456789abcdef"},
      {"magic.vpack", "ZIP!", good, static_cast<std::uint32_t>(good.size()), false, "not a world pack (bad magic)"},
      {"long.vpack", "VPK1", good, 1000000, false, "pack header length 1000000 is out of range"},
      {"nokey.vpack", "VPK1", "{}", 2, false, "pack header has no key_id"},
      {"notjson.vpack", "VPK1", "{x", 2, false, "pack header is not a JSON object"},
  };
  for (const Case& c : cases) {
    auto file = open_pack_file(write_pack(c.name, c.magic, c.json, c.length));
    ASSERT_TRUE(file.ok()) << c.name;
    auto header = pack_read_header(file.value());
    ASSERT_EQ(header.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? header.value().key_id : header.error(), c.key_or_error) << c.name;
  }
}

TEST(PackReader, MissingFileCarriesTheSystemError) {
  auto file = open_pack_file("/nonexistent/x.vpack");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "No such file or directory");
}

}  // namespace
}  // namespace vorn::engine
