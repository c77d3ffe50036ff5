#pragma once
// The scripting core's state of one Luau VM, held in one record per VM and reached from the
// VM's main state: its task scheduler, the engine-event watchers its scripts subscribed and the
// binding modules installed into it.
// State kept here lives exactly as long as the VM: closing the state drops its record, so a VM
// created later at the same address starts empty, and code running for one VM never sees the
// records of another. The areas above the core keep their own per-VM records the same way.
//
// Everything here runs on the thread that made the VM (the script thread); the table of
// records is shared by all threads so that a VM closed on another thread still drops its own.

#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_scripting/mode_watchers.hpp"
#include "vorn_scripting/script_frame_state.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct TaskScheduler;
class ScriptHost;

// One component instance registered on an entity, as the entity's index lists it.
struct EntityInstanceEntry {
    std::string instance_id;
    std::string module_path;
    std::optional<std::string> instance_name;
    std::int32_t env_ref = 0;
};

struct VmContext {
    VmContext();
    ~VmContext();
    VmContext(const VmContext&) = delete;
    VmContext& operator=(const VmContext&) = delete;

    lua_State* main = nullptr;  // the key; tests may stand for a VM with any unique pointer
    std::thread::id thread;     // the thread the record was made on

    std::unique_ptr<TaskScheduler> scheduler;  // made on first use
    // The host of a VM attached to no world's (script_host.hpp), made on first use.
    std::unique_ptr<ScriptHost> own_host;

    // engine.onModeChange, onPauseChange, onWorldReady and onWorldUnloading subscribers, each
    // in subscription order, with registry references into this VM.
    struct Watchers {
        std::vector<ModeWatcher> mode_change;
        std::vector<ModeWatcher> pause_change;
        std::vector<ModeWatcher> world_ready;
        std::vector<ModeWatcher> world_unloading;
        std::uint64_t next_id = 1;
    } watchers;

    std::unordered_set<std::string> installed_binding_modules;  // by module name

    // The trusted VM's marks, which go with it when it closes (so that no VM made later at its
    // address is taken for it): it is the trusted VM, trusted.call runs exported handlers in
    // it, and where its /vorn/trusted/ sources come from.
    bool trusted = false;
    bool bridge_target = false;
    std::function<std::optional<std::string>(std::string_view path)> trusted_sources;

    // What the per-frame script update keeps for this VM (script_frame_state.hpp).
    std::vector<DebrisEntry> debris;
    ScriptGcMode gc_mode = ScriptGcMode::Incremental;
    std::optional<std::string> active_camera;

    // The declared fields of the component types registered in this VM, by type (their
    // constraint references are this VM's), and references waiting to be released.
    std::unordered_map<std::string, ComponentSchema> public_schemas;
    std::unordered_map<std::string, ComponentSchema> private_schemas;
    std::vector<int> schema_refs_to_release;

    // Registry references of instances' events facades, by instance id.
    std::unordered_map<std::string, int> instance_event_refs;

    // The roles and init keys of the latest declarations of the component types registered
    // here, by module path; the instances registered here, by instance id (their environments'
    // references) and by entity id.
    std::unordered_map<std::string, std::string> component_roles;
    std::unordered_map<std::string, std::vector<std::string>> component_init_keys;
    std::unordered_map<std::string, std::int32_t> instance_env_refs;
    std::unordered_map<std::string, std::vector<EntityInstanceEntry>> entity_instances;
    // How components came onto entities while a scene loaded, by (entity id, module path).
    std::map<std::pair<std::string, std::string>, std::string> scene_load_origins;

    // Watched component environments written under a hook's name (or under many keys at once)
    // since the hook passes last refreshed the functions they keep.
    std::vector<const void*> hook_env_writes;
};

// The record of the VM whose main state is `main` (lua_mainthread of any of its threads), made
// empty on first use. The reference stays valid until the VM is closed or forgotten.
VmContext& vm_context(lua_State* main);
// None when the VM has no record yet.
VmContext* find_vm_context(lua_State* main);
// The records made on this thread, in no particular order.
std::vector<VmContext*> vm_contexts_of_this_thread();
// Drops the VM's record; the engine's VM host does this when it closes a state (and closing a
// state through the Luau VM wrapper does it too).
void forget_vm_context(lua_State* main);

}  // namespace vorn::scripting
