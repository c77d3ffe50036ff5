#include "vorn_scripting/vm_context.hpp"

#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <mutex>
#include <unordered_map>

namespace vorn::scripting {

namespace {

struct VmContextTable {
    std::mutex mutex;
    std::unordered_map<lua_State*, std::unique_ptr<VmContext>> contexts;
};

VmContextTable& table() {
    static auto* state = new VmContextTable();
    return *state;
}

}  // namespace

VmContext::VmContext() = default;
VmContext::~VmContext() = default;

VmContext& vm_context(lua_State* main) {
    // Closing a state drops its record, whichever library closes it.
    static const bool forget_on_close = (luau::add_state_close_hook(&forget_vm_context), true);
    (void)forget_on_close;
    auto& state = table();
    std::lock_guard lock(state.mutex);
    auto& slot = state.contexts[main];
    if (!slot) {
        slot = std::make_unique<VmContext>();
        slot->main = main;
        slot->thread = std::this_thread::get_id();
    }
    return *slot;
}

VmContext* find_vm_context(lua_State* main) {
    auto& state = table();
    std::lock_guard lock(state.mutex);
    auto found = state.contexts.find(main);
    return found == state.contexts.end() ? nullptr : found->second.get();
}

std::vector<VmContext*> vm_contexts_of_this_thread() {
    const auto self = std::this_thread::get_id();
    auto& state = table();
    std::lock_guard lock(state.mutex);
    std::vector<VmContext*> out;
    for (auto& [main, context] : state.contexts)
        if (context->thread == self) out.push_back(context.get());
    return out;
}

void forget_vm_context(lua_State* main) {
    std::unique_ptr<VmContext> dropped;
    {
        auto& state = table();
        std::lock_guard lock(state.mutex);
        auto found = state.contexts.find(main);
        if (found == state.contexts.end()) return;
        dropped = std::move(found->second);
        state.contexts.erase(found);
    }
}

}  // namespace vorn::scripting
