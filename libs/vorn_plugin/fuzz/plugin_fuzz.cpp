// libFuzzer entry for plugin files: a component is linked against the plugin world (WASI
// granting nothing, no services), and what instantiates is asked for its manifest, initialised,
// called and ticked, under small limits and short deadlines so that every input ends quickly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn_plugin/host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto component = wasm::compile_component(std::span<const uint8_t>(data, size));
    if (!component) return 0;
    vorn::plugin::PluginLimits limits;
    limits.store.max_memory_pages = 64;
    limits.store.max_call_depth = 500;
    limits.store.max_stack_slots = 1 << 16;
    limits.load_deadline = limits.call_deadline = limits.tick_deadline =
        std::chrono::milliseconds(50);
    auto plugin = vorn::plugin::instantiate_plugin(**component, "fuzz", {}, limits);
    if (!plugin) return 0;
    if (!vorn::plugin::call_manifest(*plugin)) return 0;
    if (!vorn::plugin::call_init(*plugin, "{}")) return 0;
    (void)vorn::plugin::call_plugin(*plugin, "ns", "method", "[]").ok();
    (void)vorn::plugin::call_tick(*plugin, 0.016f).ok();
    return 0;
}
