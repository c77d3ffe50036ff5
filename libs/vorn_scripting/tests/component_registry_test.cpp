#include "vorn_scripting/component_registry.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

std::vector<std::string> registry_records() {
  std::vector<std::string> out;
  for (const auto& e : log::log_ring_snapshot())
    if (e.message.rfind("[ComponentRegistry]", 0) == 0) out.push_back(e.level + " " + e.message);
  return out;
}

TEST(RegisterTypeWithPath, NewTypeTakesFlagAndPathAndUpdatesKeepTheFlag) {
  log::log_ring_clear();
  ComponentRegistry registry;
  registry.register_type_with_path("Door", "abc", true, "/source/Door.luau");
  ASSERT_TRUE(registry.dirty);
  registry.dirty = false;
  registry.register_type_with_path("Door", "abc", false, "/source/door2.luau");
  EXPECT_TRUE(registry.dirty);

  const ComponentTypeEntry* entry = registry.find("Door");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->builtin);
  EXPECT_EQ(entry->source, "abc");
  EXPECT_EQ(entry->module_path, "/source/door2.luau");
  // The first registration is a DEBUG record, which the test console does not keep.
  EXPECT_EQ(registry_records(),
            (std::vector<std::string>{
                "INFO [ComponentRegistry] Updated component type 'Door' (builtin=true, 3 bytes, path=/source/door2.luau)"}));
}

}  // namespace
}  // namespace vorn::scripting
