#include "vorn_scripting/component_registry.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

std::vector<std::string> registry_records() {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.rfind("[ComponentRegistry]", 0) == 0)
            out.push_back(e.level + " " + e.message);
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
              (std::vector<std::string>{"INFO [ComponentRegistry] Updated component type 'Door' "
                                        "(builtin=true, 3 bytes, path=/source/door2.luau)"}));
}

struct UnregisterCase {
    const char* name;
    std::optional<std::string> error;
};

// A refused removal must leave the registry exactly as it was: readers poll the dirty flag
// and the removal count to decide whether to rebuild what they derived from it.
TEST(UnregisterType, RemovesOnlyScriptTypesAndCountsEachRemoval) {
    const UnregisterCase cases[] = {
        {"Spinner", std::nullopt},
        {"Camera", "cannot unregister built-in component type 'Camera'"},
        {"Ghost", "component type 'Ghost' is not registered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::log_ring_clear();
        ComponentRegistry registry;
        registry.register_type_with_path("Camera", "cam", true, "/builtin/camera.luau");
        registry.register_type("Spinner", "spin");
        registry.dirty = false;
        log::log_ring_clear();

        auto removed = registry.unregister_type(c.name);
        EXPECT_EQ(removed ? std::nullopt : std::optional<std::string>(removed.error()), c.error);
        if (c.error) {
            EXPECT_EQ(registry.types.size(), 2u);
            EXPECT_FALSE(registry.dirty);
            EXPECT_EQ(registry.removals, 0u);
            EXPECT_TRUE(registry_records().empty());
        } else {
            EXPECT_FALSE(registry.contains(c.name));
            EXPECT_TRUE(registry.contains("Camera"));
            EXPECT_TRUE(registry.dirty);
            EXPECT_EQ(registry.removals, 1u);
            EXPECT_EQ(
                registry_records(),
                (std::vector<std::string>{"INFO [ComponentRegistry] Unregistered 'Spinner'"}));
        }
    }
}

}  // namespace
}  // namespace vorn::scripting
