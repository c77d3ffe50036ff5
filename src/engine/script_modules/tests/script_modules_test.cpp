#include "vorn_engine/script_modules.hpp"

#include "vorn_scripting/ffi/asset_lookup.hpp"

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

// Without a world, a module named by a bare name is found only through the names the engine
// registered as it mounted library and tool modules.
TEST(ScriptModules, RegisteredSourcesAreFoundAsModulesByName) {
    scripting::clear_module_sources();
    EXPECT_FALSE(scripting::resolve_asset_by_kind(nullptr, "@builtin::core.mathx", "module"));

    register_module_sources({{"@builtin::core.mathx", "return {}"}, {"tools.grid", "return 1"}});
    ASSERT_NE(module_source("@builtin::core.mathx"), nullptr);
    EXPECT_EQ(*module_source("@builtin::core.mathx"), "return {}");

    auto found = scripting::resolve_asset_by_kind(nullptr, "@builtin::core.mathx", "module");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identity, "@builtin::core.mathx");
    EXPECT_TRUE(scripting::resolve_asset_identity(nullptr, "tools.grid", std::nullopt));
    EXPECT_FALSE(scripting::resolve_asset_by_kind(nullptr, "tools.grid", "component"));
    scripting::clear_module_sources();
}

}  // namespace
}  // namespace vorn::engine
