#pragma once
// The state one world's scripts share with the engine: the queues their writes wait in, the
// engine callback tables they call synchronously, what they are running now and the world's
// VFS (the one its VfsResource holds; a VM with no world has none). One
// host exists per world scripting context, which owns it; every VM whose scripts write to that
// world (the world's own VM, and the trusted VM while the world is loaded) is attached to it.
//
// A script reaches its host from any of its threads: the host sits in the thread data of the
// VM's main state. Threads made with lua_newthread start with no thread data of their own (it
// is not inherited), so the lookup always reads the main state's. Engine code that has no
// lua_State is handed the host (the world context's `host`) instead.
//
// A VM attached to no world gets a host of its own on first use, kept in its VM record
// (vm_context.hpp), so that its scripts' writes stay with it and never reach another VM's.

#include <memory>
#include <vector>

struct lua_State;

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

struct WorldScriptingContext;
struct MutationQueues;
struct EngineCallbackSet;
struct ScriptRunState;

class ScriptHost {
  public:
    explicit ScriptHost(WorldScriptingContext* context = nullptr);
    // Detaches every VM still attached, so none keeps a pointer to it.
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // The context that owns the host; null for a VM's own host.
    WorldScriptingContext* context() const { return context_; }
    MutationQueues& mutations() { return *mutations_; }
    EngineCallbackSet& callbacks() { return *callbacks_; }
    ScriptRunState& run() { return *run_; }
    // The world's VFS; empty for a host whose world has none (or no world at all).
    const std::shared_ptr<vfs::SceneVfs>& vfs() const { return vfs_; }
    void set_vfs(std::shared_ptr<vfs::SceneVfs> vfs) { vfs_ = std::move(vfs); }

    // Makes this the host of the VM whose main state is lua_mainthread(L), in place of the one
    // it had; what waits in that one, when no world context owns it, comes along. Closing the
    // VM detaches it.
    void attach(lua_State* L);
    // Only when the VM is attached to this host.
    void detach(lua_State* L);

  private:
    friend void forget_closed_state(lua_State* main);
    void forget(lua_State* main);

    WorldScriptingContext* context_;
    std::unique_ptr<MutationQueues> mutations_;
    std::unique_ptr<EngineCallbackSet> callbacks_;
    std::unique_ptr<ScriptRunState> run_;
    std::shared_ptr<vfs::SceneVfs> vfs_;
    std::vector<lua_State*> attached_;  // main states; a few at most
};

// The host of the VM L belongs to (any of its threads); the VM's own when it is attached to
// none. Never null.
ScriptHost& script_host(lua_State* L);
// The host the VM is attached to; null when none is.
ScriptHost* attached_script_host(lua_State* L);
// The VFS of the world whose scripts L runs; empty when that world has none.
std::shared_ptr<vfs::SceneVfs> scene_vfs(lua_State* L);

}  // namespace vorn::scripting
