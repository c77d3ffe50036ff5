/*
 * Ties each Luau VM to the host that receives its script writes, and finds the host or VFS that
 * belongs to a Lua state or a world. The link is held at both ends: the VM's main thread carries a
 * pointer to the host in its thread data, and the host lists the main threads attached to it. A VM
 * asked for its host before it has one gets its own, and a runtime without a world context uses a
 * standby host until the context exists.
 */
#include "vorn_scripting/script_host.hpp"

#include <algorithm>

#include "ecs/world.hpp"
#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_runtime.hpp"
#include "vorn_scripting/engine_callbacks/callback_set.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/script_run_state.hpp"
#include "vorn_scripting/vm_context.hpp"
#include "vorn_scripting/world_context.hpp"

namespace vorn::scripting {

// A closing VM leaves its host's list, so the host never writes into a freed state.
void forget_closed_state(lua_State* main) {
    if (auto* host = static_cast<ScriptHost*>(lua_getthreaddata(main))) host->forget(main);
}

ScriptHost::ScriptHost(WorldScriptingContext* context)
    : context_(context),
      mutations_(std::make_unique<MutationQueues>()),
      callbacks_(std::make_unique<EngineCallbackSet>()),
      run_(std::make_unique<ScriptRunState>()) {}

ScriptHost::~ScriptHost() {
    // The call state belongs to the thread and outlives this host, so it must not keep pointing
    // here. Only the destroying thread's state is reset.
    if (ScriptCallState& calls = script_call_state(); calls.instance_host == this) {
        calls.instance_host = nullptr;
        calls.has_current_instance = false;
    }
    for (lua_State* main : attached_)
        if (lua_getthreaddata(main) == this) lua_setthreaddata(main, nullptr);
}

void ScriptHost::attach(lua_State* L) {
    // The static initializer runs once per process, so the close hook is registered a single time
    // however many VMs attach.
    static const bool forget_on_close = (luau::add_state_close_hook(&forget_closed_state), true);
    (void)forget_on_close;
    lua_State* main = lua_mainthread(L);
    if (auto* previous = static_cast<ScriptHost*>(lua_getthreaddata(main))) {
        if (previous == this) return;
        previous->forget(main);
        // Writes made while the VM had no world (the trusted VM's boot, before the world's
        // context exists) go to the world it now writes to.
        if (previous->context() == nullptr) move_waiting_mutations(*previous, *this);
    }
    lua_setthreaddata(main, this);
    attached_.push_back(main);
}

void ScriptHost::detach(lua_State* L) {
    lua_State* main = lua_mainthread(L);
    if (lua_getthreaddata(main) == this) forget(main);
}

void ScriptHost::forget(lua_State* main) {
    std::erase(attached_, main);
    // The check keeps a VM that already points to another host from losing that newer link.
    if (lua_getthreaddata(main) == this) lua_setthreaddata(main, nullptr);
}

ScriptHost* attached_script_host(lua_State* L) {
    return static_cast<ScriptHost*>(lua_getthreaddata(lua_mainthread(L)));
}

ScriptHost& script_host(lua_State* L) {
    if (auto* host = attached_script_host(L)) return *host;
    VmContext& record = vm_context(lua_mainthread(L));
    // The host is kept in the VM's record, so after a detach the next call attaches the same one
    // again instead of making another.
    if (!record.own_host) record.own_host = std::make_unique<ScriptHost>();
    record.own_host->attach(L);
    return *record.own_host;
}

std::shared_ptr<vfs::SceneVfs> scene_vfs(lua_State* L) {
    return script_host(L).vfs();
}

ScriptRunState& script_run_state(lua_State* L) {
    return script_host(L).run();
}

ComponentRuntime::ComponentRuntime() = default;
ComponentRuntime::~ComponentRuntime() = default;

// The answer can change between calls: once a world context exists its host takes over from the
// standby one, so a stored pointer may name the wrong host later.
ScriptHost* ComponentRuntime::script_host() {
    ScriptHost* host = nullptr;
    if (WorldScriptingContext* world = world_context()) {
        host = &world->host;
    } else {
        if (!standby_host_) standby_host_ = std::make_unique<ScriptHost>();
        host = standby_host_.get();
    }
    // A context made since the VFS was given starts without it.
    if (host->vfs() != world_vfs_) host->set_vfs(world_vfs_);
    return host;
}

void ComponentRuntime::set_world_vfs(std::shared_ptr<vfs::SceneVfs> vfs) {
    world_vfs_ = std::move(vfs);
    // Both hosts are updated, since either may be the one handed out next.
    if (standby_host_) standby_host_->set_vfs(world_vfs_);
    if (WorldScriptingContext* world = world_context()) world->host.set_vfs(world_vfs_);
}

ScriptHost* ScriptingResource::host() const {
    return runtime ? runtime->script_host() : nullptr;
}

ScriptHost* world_script_host(const ecs::World& world) {
    const auto* scripting = world.resource<ScriptingResource>();
    return scripting ? scripting->host() : nullptr;
}

std::shared_ptr<vfs::SceneVfs> ScriptingResource::world_vfs() const {
    // The runtime's VFS wins; the resource's own serves when there is no runtime or the runtime
    // has none.
    if (runtime && runtime->world_vfs()) return runtime->world_vfs();
    return vfs;
}

std::shared_ptr<vfs::SceneVfs> world_scene_vfs(const ecs::World& world) {
    const auto* scripting = world.resource<ScriptingResource>();
    return scripting ? scripting->world_vfs() : nullptr;
}

void bind_world_scene_vfs(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs) {
    if (!world.contains_resource<ScriptingResource>()) world.insert_resource(ScriptingResource{});
    auto* scripting = world.resource_mut<ScriptingResource>();
    // Stored on the resource even when there is no runtime yet, so lookups through the world find
    // it already.
    scripting->vfs = std::move(vfs);
    if (scripting->runtime) scripting->runtime->set_world_vfs(scripting->vfs);
}

}  // namespace vorn::scripting
