// libFuzzer entry for the decoders (modules and components), the validator and, for modules
// that pass, instantiation
// and calls of exports that take nothing, under small limits and a fuel budget so that every
// input ends quickly.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wasm/wasm.hpp"

// Components: parsed and instantiated against a linker with WASI granting nothing (start code
// such as a reactor's initialisation runs and may call it) and no other interface.
static void fuzz_component(std::span<const uint8_t> bytes) {
    auto component = wasm::compile_component(bytes);
    if (!component) return;
    wasm::Limits limits;
    limits.max_memory_pages = 64;
    limits.max_call_depth = 500;
    wasm::Store store(limits);
    store.set_fuel(100000);
    wasm::Linker linker;
    // a poll for a far deadline ends at once: the flag is up before the guest waits
    std::atomic<bool> stop{true};
    wasm::WasiConfig config;
    config.interrupt = &stop;
    if (!wasm::add_wasi(linker, config)) return;
    (void)wasm::instantiate(store, linker, **component).ok();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8 && data[4] == 0x0d) {
        fuzz_component(std::span<const uint8_t>(data, size));
        return 0;
    }
    auto module = wasm::compile(std::span<const uint8_t>(data, size));
    if (!module) return 0;
    wasm::Limits limits;
    limits.max_memory_pages = 64;
    limits.max_table_elements = 4096;
    limits.max_call_depth = 500;
    limits.max_stack_slots = 1 << 16;
    wasm::Store store(limits);
    store.set_fuel(100000);
    wasm::Imports imports;
    for (const auto& im : wasm::module_imports(**module)) {
        if (im.kind == wasm::ExternKind::Func)
            imports[{im.module, im.name}] = store.add_host_func(
                *im.func, [](wasm::HostCall&) { return std::optional<std::string>{}; });
    }
    auto instance = store.instantiate(*module, imports);
    if (!instance) return 0;
    for (const auto& e : wasm::module_exports(**module)) {
        if (e.kind != wasm::ExternKind::Func || !e.func->params.empty()) continue;
        (void)store.call(**instance, e.name, {}).ok();
    }
    return 0;
}
