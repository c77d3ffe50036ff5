// State that lives with one VM: a second VM does not see it, and a VM closed and made again at
// the same address starts without it.

#include "vorn_scripting/vm_context.hpp"
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_scripting/script_frame_state.hpp"
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_luau/luau_vm.hpp"

#include "luau/api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

luau::LuauVm make_vm() {
    auto vm = luau::LuauVm::create();
    EXPECT_TRUE(vm.ok());
    return std::move(*vm);
}

TEST(VmState, TheTrustedMarksBelongToOneVmAndEndWithIt) {
    std::optional<luau::LuauVm> trusted(make_vm());
    auto user = make_vm();
    lua_State* T = trusted->main_state();
    lua_State* U = user.main_state();
    set_trusted_state(T);
    set_trusted_bridge_target(T);
    set_trusted_source_provider(T, [](std::string_view path) -> std::optional<std::string> {
        return "-- " + std::string(path);
    });

    lua_State* task = lua_newthread(T);
    EXPECT_TRUE(is_trusted_state(T));
    EXPECT_TRUE(is_trusted_state(task));
    EXPECT_FALSE(is_trusted_state(U));
    EXPECT_EQ(trusted_state(), T);
    EXPECT_EQ(trusted_bridge_target(), T);
    EXPECT_EQ(trusted_source(task, "a.luau"), "-- a.luau");
    EXPECT_EQ(trusted_source(U, "a.luau"), std::nullopt) << "only the trusted VM is served";
    lua_pop(T, 1);

    // Marking another VM moves the mark; a provider of a VM that is not trusted serves nothing.
    set_trusted_state(U);
    EXPECT_FALSE(is_trusted_state(T));
    EXPECT_EQ(trusted_source(T, "a.luau"), std::nullopt);
    set_trusted_state(T);

    // Closing the trusted VM ends every mark: nothing points into the closed VM, and a VM made
    // afterwards (perhaps at the same address) is not trusted.
    trusted.reset();
    EXPECT_EQ(trusted_state(), nullptr);
    EXPECT_EQ(trusted_bridge_target(), nullptr);
    auto later = make_vm();
    EXPECT_FALSE(is_trusted_state(later.main_state()));
    EXPECT_EQ(trusted_source(later.main_state(), "a.luau"), std::nullopt);
}

TEST(VmState, FrameStateIsEachVmsOwn) {
    auto first = make_vm();
    auto second = make_vm();
    lua_State* A = first.main_state();
    lua_State* B = second.main_state();
    set_script_gc_mode(A, ScriptGcMode::Deferred);
    set_active_camera_id(A, "cam_a");
    debris_list(A).push_back({"ent_a", 1.0, 1});

    EXPECT_EQ(script_gc_mode(B), ScriptGcMode::Incremental);
    EXPECT_EQ(active_camera_id(B), std::nullopt);
    EXPECT_TRUE(debris_list(B).empty());
    lua_State* task = lua_newthread(A);
    EXPECT_EQ(script_gc_mode(task), ScriptGcMode::Deferred) << "any thread names its VM";
    EXPECT_EQ(active_camera_id(task), "cam_a");
    lua_pop(A, 1);

    forget_vm_context(A);
    EXPECT_EQ(script_gc_mode(A), ScriptGcMode::Incremental);
    EXPECT_EQ(active_camera_id(A), std::nullopt);
    EXPECT_TRUE(debris_list(A).empty());
}

// A field's constraint is a reference into the VM that declared the type: another VM must not
// find the declaration (it would run whatever its own registry holds under that number).
TEST(VmState, DeclaredFieldsAreThoseOfTheVmThatRegisteredTheType) {
    auto first = make_vm();
    auto second = make_vm();
    lua_State* A = first.main_state();
    lua_State* B = second.main_state();
    FieldSpec hp{"number"};
    hp.constraint = 7;
    store_public_schema(A, "Health", ComponentSchema{{"hp", hp}});
    store_private_schema(A, "Health", ComponentSchema{{"secret", FieldSpec{"number"}}});

    EXPECT_TRUE(component_schema_for(A, "Health").has_value());
    EXPECT_TRUE(is_private_field(A, "Health", "secret"));
    EXPECT_FALSE(component_schema_for(B, "Health").has_value());
    EXPECT_FALSE(private_fields_of(B, "Health").has_value());
    EXPECT_FALSE(is_private_field(B, "Health", "secret"));

    // Replacing the type's schema queues its old constraint for release in its own VM only.
    store_public_schema(A, "Health", ComponentSchema{{"hp", FieldSpec{"number"}}});
    EXPECT_TRUE(take_registry_refs_to_release(B).empty());
    EXPECT_EQ(take_registry_refs_to_release(A), std::vector<int>{7});

    forget_vm_context(A);
    EXPECT_FALSE(component_schema_for(A, "Health").has_value());
}

}  // namespace
}  // namespace vorn::scripting
