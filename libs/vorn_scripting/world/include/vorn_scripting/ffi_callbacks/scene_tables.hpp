#pragma once
// The tables through which the builtin scene loader, saver and boot scripts steer the engine:
// `__scene_swap`, `__scene_load`, `__save`, `__layers`, `__player`, `__connected_users` and
// `__sync`.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> scene_swap_functions();
std::vector<ApiFunctionBuilder> scene_load_functions();
std::vector<ApiFunctionBuilder> save_functions();
std::vector<ApiFunctionBuilder> layers_functions();
std::vector<ApiFunctionBuilder> player_functions();
std::vector<ApiFunctionBuilder> connected_users_functions();
std::vector<ApiFunctionBuilder> sync_functions();
std::vector<ApiFunctionBuilder> vcs_functions();

// ---- Scene layers -----------------------------------------------------------------------------

struct ScriptLayer {
    std::string guid, name;
    bool additive = false, persistent = false, visible = true;
    std::array<float, 3> origin{0, 0, 0};
};
// What `layers.loaded` and `layers.isLoaded` answer from: the world's layers as the engine
// last published them (none before the first publication), and the scenes saved in the world.
void publish_layer_snapshot(std::vector<ScriptLayer> layers);
void publish_saved_scene_list(std::vector<std::string> names);
std::optional<std::vector<ScriptLayer>> layer_snapshot();
void clear_script_layers();

// What the layer functions ask of the world, applied in call order after the frame's logic.
struct LayerCommand {
    enum class Kind {
        Create,
        Unload,
        SetVisibility,
        SnapshotRefresh,
        SavedSceneListRefresh,
        EntrypointLoad,
        EntrypointUnload,
        SetEntrypoint
    };
    Kind kind = Kind::Unload;
    std::string guid;
    bool visible = true;
    // EntrypointLoad and SetEntrypoint: the entrypoint file's path (empty clears the set one).
    std::string path;
    // Create only.
    std::string name;
    bool additive = false, persistent = false;
    std::optional<std::array<float, 3>> origin;
    std::optional<std::string> source;
};
std::vector<LayerCommand> take_layer_commands();
// The scene loader's requests for a loaded layer's entrypoint: name its file, load it (its
// update then runs every frame, its onLoad on the next one), unload it (after its onUnload).
void queue_layer_set_entrypoint(const std::string& guid, const std::string& path);
void queue_layer_entrypoint_load(const std::string& guid, const std::string& path);
void queue_layer_entrypoint_unload(const std::string& guid);

// ---- Engine hooks -----------------------------------------------------------------------------

struct SceneService {
    // Calls onBeforeSave on every component instance that defines it.
    std::function<void()> trigger_on_before_save;
    // The layer (SceneOwner.scene) of an entity; none when it has no owner.
    std::function<std::optional<std::string>(const std::string& entity_id)> scene_owner_of;
    // Names of the scenes saved in the current world; unset: the scene folders under /source.
    std::function<std::vector<std::string>()> saved_scenes;
    // Resolves one conflicted /source record; settles the promise with the outcome JSON or
    // "ERR:<reason>".
    std::function<void(const std::string& promise, const std::string& path, const std::string& mode,
                       const std::optional<std::string>& content)>
        resolve_conflict;
};
void install_scene_service(SceneService service);
void clear_scene_service();

// Once per frame: the marks-landed watchers when the dirty set went from empty to non-empty,
// then the entity-change watchers with the frame's batch. Returns the number of calls made.
int dispatch_save_watchers(lua_State* L);
void forget_save_watchers(lua_State* L);

// The identity the local user is shown under, and its display name (presence override, then
// the credential's claims, then the offline name).
std::string local_identity();
std::string local_display_name();

}  // namespace vorn::scripting
