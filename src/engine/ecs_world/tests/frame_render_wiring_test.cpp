// The engine world's render stage takes the render work scripts queue: a script queueing every
// frame leaves nothing behind after the frame ran.

#include "vorn_engine/ecs_world.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

// Runs one script chunk and one engine frame in turn, fifty times over, and checks after each
// frame that five render queues are empty. The chunk reaches the queues through the script globals
// of its VM, while the take functions are called with neither a VM nor a world, so the queues are
// the link between the script and the frame. A queue can be empty here only if update_frame
// drained it between the script call and the check.
TEST(EngineWorldRenderStage, EachFrameTakesTheScriptsRenderWork) {
    auto world = EcsWorld::create();
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    luau::LuauVm vm = std::move(*created);
    ASSERT_TRUE(scripting::register_all_globals(vm));
    // The calls sit inside assert so that a refused one fails the protected call. Without that, a
    // call that queued nothing would leave an empty queue and the checks below would pass.
    auto bytecode = luau::compile_source(R"lua(
    assert(__postprocess.setEnabled("vignette", false))
    assert(__postprocess.add("vignette", "fn fragment(in: PostInput) -> vec4<f32> { return vec4(1.0); }"))
    assert(__environment.capture(0, 0, 1, 0))
    assert(__compute.dispatch("blur", { workgroups = 2, buffers = { "heights" } }))
    assert(__materialgpu.setTexture("rock", "albedo", "default:white"))
    assert(__shader.registerModule("noise", "fn noise() {}"))
  )lua",
                                         scripting::engine_compile_options());
    ASSERT_TRUE(bytecode);

    // The chunk is loaded again on each pass because a protected call pops the function it runs.
    for (int frame = 0; frame < 50; ++frame) {
        ASSERT_TRUE(luau::load_bytecode(vm.state, "=frame", *bytecode));
        auto called = vm.state.pcall_with_traceback(0, 0);
        ASSERT_TRUE(called) << "frame " << frame << ": " << called.error().display();
        update_frame(*world, 0.016f);
        EXPECT_TRUE(scripting::take_postprocess_commands().empty()) << "frame " << frame;
        EXPECT_TRUE(scripting::take_environment_commands().empty());
        EXPECT_TRUE(scripting::take_compute_commands().empty());
        EXPECT_TRUE(scripting::take_material_gpu_commands().empty());
        EXPECT_TRUE(scripting::take_shader_commands().empty());
    }
    // This has to run while the VM is still alive, since it takes the VM's main state.
    scripting::forget_installed_binding_modules(vm.main_state());
    scripting::reset_render_effect_state();
    scripting::reset_compute_state();
    scripting::clear_gpu_material_state();
}

}  // namespace
}  // namespace vorn::engine
