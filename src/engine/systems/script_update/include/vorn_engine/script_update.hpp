#pragma once
// The world's scripting context from its creation on: the deferred start-up on the first
// frame, the per-frame update, the fixed-rate update, the publication of the world's Luau
// state, and synchronous execution of engine-owned source in the context.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_api.hpp>
#include <vorn_scripting/ui_callbacks.hpp>

#include "vorn_engine/world_args.hpp"

struct lua_State;

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// ---- Resources of the start-up --------------------------------------------------------------

struct ScriptingInitRequest {
    std::string context_name = "default";
};
// The world is built with one request; the start-up takes it, so it runs once per world.
struct PendingScriptingInit {
    std::optional<ScriptingInitRequest> request = ScriptingInitRequest{};
};

struct CodeModeModule {
    std::string name;
    std::string source;
    std::optional<std::string> toolbox;
};
struct CodeModeData {
    std::string api_spec;  // Luau source of an expression; may be empty
    std::vector<CodeModeModule> modules;
};

// The component runtime that owns the world's scripting context.
class WorldComponentRuntime : public scripting::ComponentRuntime {
  public:
    explicit WorldComponentRuntime(scripting::ScriptingEngineServices services = {});
    ~WorldComponentRuntime() override;
    bool has_context() const override;
    scripting::WorldScriptingContext* world_context() override;
    void entity_spawned(std::string_view entity_id, bool active) override;

    // Instances live in the world's context: the appliers and bindings create and release them
    // here, and they run their hooks from the context's per-frame passes.
    Result<scripting::InstanceCreated> create_instance(
        const scripting::InstanceRequest& request) override;
    Result<void> release_instance(std::string_view instance_id) override;
    Result<void> set_instance_enabled(std::string_view instance_id, bool enabled) override;
    Result<std::string> resolve_component_type(std::string_view type) override;
    std::optional<std::string> find_component_instance_id(
        std::string_view entity_id, std::string_view type,
        std::optional<std::string_view> instance_name) override;
    std::vector<scripting::InstanceRecord> instances_of_entity(std::string_view entity_id) override;
    // The run's writes are held back from the immediate sink and handed to the caller in the
    // order they were made; what was waiting before stays waiting.
    scripting::CapturedExec exec_captured(
        std::string_view source, const std::vector<vorn::reflect::JsonValue>& arguments) override;

    // Replaces the context with a new one for `name`; the error text on failure.
    Result<void> create_context(std::string_view name);
    // The context's globals were made read-only; a new context starts unsealed.
    bool sealed() const { return sealed_; }
    void mark_sealed() { sealed_ = true; }

  private:
    scripting::ScriptingEngine engine_;
    bool sealed_ = false;
};

// The services a world context is created with: the global API registration.
scripting::ScriptingEngineServices world_context_services();

// ---- Start-up ---------------------------------------------------------------------------------

// Set once the prelude ran; code that needs the prelude's globals checks it.
bool prelude_loaded();

// Creates the context and brings it to the point where the world's scripts can run; the
// error text on failure (the context stays when it was created).
Result<void> integrate_world(scripting::ScriptingResource& scripting,
                             const ScriptingInitRequest& request, const WorldArgs* args,
                             const CodeModeData* code_mode, ecs::World* world);

// Takes the pending request, if any, and runs the start-up; the first post_logic system.
// The world settings file is re-read through `vfs` when there is one. A non-empty
// `startup_scene` (the command line's scene) is opened once the world is ready, after the
// world's own entry script, and replaces the scene that script opened.
void process_pending_scripting_init(ecs::World& world, vfs::SceneVfs* vfs,
                                    std::string_view startup_scene = {});

// ---- Synchronous execution --------------------------------------------------------------------

// Runs `source` to completion in the context, inside a world-access scope unless one is
// already installed; the first result as JSON.
Result<vorn::reflect::JsonValue> exec_sync_in_context(scripting::WorldScriptingContext* context,
                                                      std::string_view source, ecs::World* world);

// ---- Per frame --------------------------------------------------------------------------------

// The main Luau state of the world's context as last published; null before the first
// publication and once the runtime dropped the context it came from.
lua_State* current_world_state();
void publish_lua_state(const scripting::ScriptingResource& scripting);

// fixedUpdate of every component instance once, with the fixed step.
void run_fixed_update_scripts(const scripting::ScriptingResource& scripting, double dt,
                              ecs::World* world);

// What the per-frame input trace reads of the input state.
struct InputSample {
    std::size_t keys_held = 0;
    std::array<bool, 3> buttons{};  // left, right, middle
    std::array<float, 2> delta{0, 0};
    float scroll = 0;
    std::array<float, 2> cursor{0, 0};
    std::optional<std::array<float, 4>> viewport;  // min x, min y, max x, max y of the game view
};
// The trace line of the frame's input; buttons, delta and scroll read as 0 while the cursor
// is outside the game viewport.
std::string input_state_line(const InputSample& input);

// What the frame asks of the world's scripts besides their hooks; each list is taken whole
// by the pass that serves it.
struct ScriptFrameRequests {
    std::vector<scripting::PendingUiCallback>
        ui_callbacks;                             // widget events in the order they happened
    std::vector<std::string> animation_requests;  // animation names to load
};

// The per-frame script pass: the registry and camera mirrors, the queued UI callbacks, the
// component update or editorUpdate, the scene entrypoints, then tasks, debris and the collector.
// `input` feeds the input trace only.
void lua_update(ecs::World& world, double dt, const InputSample* input = nullptr);

// The id maps of the entity bridge: rebuilt in full while empty, else updated with the ids
// added and removed since the previous run.
ecs::Entry update_entity_id_maps_system(std::string name);

}  // namespace vorn::engine
