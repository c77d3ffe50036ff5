/*
 * Records which VM of the calling thread is trusted and which is the bridge target, and hands
 * trusted sources to the trusted one. Both marks are flags in the VM contexts, and setting one
 * goes through mark_only.
 */
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>

#include <utility>

namespace vorn::scripting {
namespace {

// The VMs of the script thread are few; the mark is looked for among them.
VmContext* marked(bool VmContext::*mark) {
    for (auto* vm : vm_contexts_of_this_thread())
        if (vm->*mark) return vm;
    return nullptr;
}

// Clears the flag everywhere before setting it, so marked() finds at most one VM. A null state
// just clears.
void mark_only(lua_State* state, bool VmContext::*mark) {
    for (auto* vm : vm_contexts_of_this_thread())
        vm->*mark = false;
    if (state != nullptr) vm_context(lua_mainthread(state)).*mark = true;
}

}  // namespace

lua_State* trusted_state() {
    const auto* vm = marked(&VmContext::trusted);
    return vm ? vm->main : nullptr;
}
void set_trusted_state(lua_State* state) {
    mark_only(state, &VmContext::trusted);
}

bool is_trusted_state(lua_State* state) {
    if (state == nullptr) return false;
    const auto* vm = find_vm_context(lua_mainthread(state));
    return vm != nullptr && vm->trusted;
}

// Stored whether or not the VM is marked trusted; trusted_source checks the mark on every read.
void set_trusted_source_provider(lua_State* trusted, TrustedSourceProvider provider) {
    if (trusted != nullptr)
        vm_context(lua_mainthread(trusted)).trusted_sources = std::move(provider);
}

std::optional<std::string> trusted_source(lua_State* state, std::string_view path) {
    if (state == nullptr) return std::nullopt;
    const auto* vm = find_vm_context(lua_mainthread(state));
    if (vm == nullptr || !vm->trusted || !vm->trusted_sources) return std::nullopt;
    return vm->trusted_sources(path);
}

lua_State* trusted_bridge_target() {
    const auto* vm = marked(&VmContext::bridge_target);
    return vm ? vm->main : nullptr;
}
void set_trusted_bridge_target(lua_State* state) {
    mark_only(state, &VmContext::bridge_target);
}

}  // namespace vorn::scripting
