#pragma once
// The resources the engine world holds from its construction on, for the systems of the
// areas that use them: scripting and the mutation router, rendering, animation, physics
// bookkeeping, data requests, tools and plugins. Each starts in the state the world is built
// with; the systems of its area give it its contents.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <ecs/entity.hpp>
#include <vorn_render_pass/render_pass.hpp>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"

namespace vorn::audio {
class AudioEngine;
}

namespace vorn::engine {

// ---- Scripting and the mutation router ------------------------------------------------------

// The local world folder: three optional paths; the third is where saved worlds live.
struct LocalWorldFolder {
    std::optional<std::string> world_file;
    std::optional<std::string> scene_file;
    std::optional<std::string> worlds_root;
};

// The world session: the world the engine is bound to, inserted by the world operations.
struct WorldBinding {
    std::string world_guid;
    std::string branch = "main";
    // The commit of a frozen passthrough version; none while the latest state is served.
    std::optional<std::string> pinned_commit;
};

// The router's own bookkeeping, keyed by entity id.
struct MutationRouterMap {
    std::map<std::string, std::string> entries;
};
// Ids of the entities the router dispatched for despawn since the last check; ids, not
// entities, so a fresh entity that takes a dispatched id would match: the router drops an id
// from the set when it spawns it again.
struct DespawnVerificationSet {
    std::set<std::string> ids;
};

struct PlayerMap {
    std::map<std::string, ecs::Entity> players;
};
// World boot has been asked for.
struct BootFlag {
    bool value = false;
};
struct LuauUpdateState {
    std::map<std::string, std::uint64_t> counters;
};
struct VfsMutationTable {
    std::map<std::string, std::uint64_t> applied;
};
// Shared with the VFS-sync workers.
struct VfsSyncSharedMap {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, std::string>> entries =
        std::make_shared<std::map<std::string, std::string>>();
};

// ---- Hierarchy --------------------------------------------------------------------------------

// How transform propagation runs: its time scale and whether it runs at all.
struct TransformPropagation {
    float scale = 1.0f;
    bool enabled = true;
};

// ---- Physics bookkeeping ----------------------------------------------------------------------

struct ColliderScaleCache {
    std::unordered_map<ecs::Entity, std::array<float, 3>> scales;
};

// ---- Animation --------------------------------------------------------------------------------

struct RootMotionState {
    std::vector<ecs::Entity> entities;
    std::vector<std::array<float, 3>> deltas;
    std::vector<std::array<float, 3>> velocities;
    float vertical_velocity = 0;
    float gravity = -9.81f;
    float ground_height = 0;
    float step = 1.0f / 60.0f;
    bool enabled = false;
};
struct SkeletonValidationMap {
    std::unordered_map<ecs::Entity, bool> validated;
};
struct BoneTransformList {
    std::vector<std::pair<ecs::Entity, std::array<float, 16>>> transforms;
};

// ---- Lighting and sky -------------------------------------------------------------------------

struct LightingState {
    std::array<float, 4> sun_direction{0.25f, -1.0f, 0.5f, 1.0f};
    std::array<float, 4> sun_color{1.0f, 1.0f, 1.0f, 0.35f};
    std::array<float, 4> shadow_direction{0.25f, -1.0f, 0.5f, 4.0f};
    float ambient = 0.3f;
    float fill = 0.25f;
    float rim = 0.2f;
    bool set = false;
};
struct SkyState {
    std::array<float, 2> time_and_latitude{14.0f, 60.0f};
    std::array<float, 4> sun{1.0f, 0.0f, 0.2f, 0.2f};
    std::array<float, 4> horizon{0.2f, 0.1f, 0.3f, 0.6f};
    std::array<float, 4> zenith{0.5f, 0.7f, 1.0f, 0.3f};
    std::array<float, 4> fog{0.25f, 0.2f, 0.02f, 20.0f};
    std::array<float, 2> clouds{1.0f, 0.03f};
    float exposure = 4.0f;
    bool time_set = false;
    bool sun_set = false;
    bool colors_set = false;
};

// ---- Rendering --------------------------------------------------------------------------------

struct RenderFlags {
    bool shadows = true;
    bool post_process = true;
    bool ui = true;
};
struct ModelUploadFlag {
    bool pending = false;
};
// The mesh-instance, text-instance and material-reference sync tables.
struct ComponentSyncTables {
    std::unordered_map<ecs::Entity, std::string> mesh_instances;
    std::unordered_map<ecs::Entity, std::string> text_instances;
    std::unordered_map<ecs::Entity, std::string> material_refs;
    std::unordered_map<ecs::Entity, std::string> removed;
};
// The GPU object list: an entity's position is its object index.
struct RenderObjectOrder {
    std::vector<std::string> entity_ids;
};
struct GpuInstanceTable {
    std::map<std::string, std::uint32_t> instances;
};
struct GpuObjectDataTable {
    std::map<std::string, std::uint32_t> objects;
};
struct CaptureTable {
    std::map<std::string, std::string> captures;
};
// The channels render passes were gated to: served once a pass of the channel recorded its
// draw, drawable once such a pass had everything drawing needs. The sets only grow; the
// render stage writes them, the mutation router copies them for scripts.
struct RenderPassChannelSets {
    std::shared_mutex lock;
    std::set<std::uint32_t> served;
    std::set<std::uint32_t> drawable;
};
struct RenderPassQueue {
    std::vector<render_pass::ScriptRenderPass> passes;  // this frame's, in enqueue order
    std::uint64_t debug_count = 0;                      // passes enqueued since the process started
    std::shared_ptr<RenderPassChannelSets> channels = std::make_shared<RenderPassChannelSets>();
};
// The named-texture tables of the uploads: pending uploads and uploaded names.
struct TextureTables {
    std::map<std::string, std::string> pending;
    std::map<std::string, std::uint64_t> uploaded;
};

// The engine's own WGSL modules as (name, source) pairs, in the order the renderer
// composes them; their sources are the renderer's to supply.
struct ShaderModule {
    std::string name;
    std::string source;
};
std::vector<ShaderModule> engine_shader_modules();

struct ShaderModuleList {
    std::vector<std::pair<std::string, std::string>> modules;
};
// Shader modules registered at run time, by name, with their kind ("material" for the
// material shaders whose uniform layout scripts write through the material API).
struct RegisteredShaderModule {
    std::string kind;
    std::string source;
};
// Names whose compilation was asked for lazily: pending until handed to the scripts, then in
// flight (compute shaders) until the compilation finishes. Shared between threads.
struct LazyCompileRequests {
    std::mutex mutex;
    std::set<std::string> pending;
    std::set<std::string> in_flight;

    // Adds a name unless it is already in flight.
    void request(const std::string& name) {
        std::lock_guard guard(mutex);
        if (!in_flight.contains(name)) pending.insert(name);
    }
    // Everything pending, leaving the set empty; with `to_in_flight` the names move there.
    std::vector<std::string> take(bool to_in_flight) {
        std::lock_guard guard(mutex);
        std::vector<std::string> names(pending.begin(), pending.end());
        if (to_in_flight) in_flight.insert(pending.begin(), pending.end());
        pending.clear();
        return names;
    }
    // Back to pending (from in flight, when there).
    void requeue(const std::string& name) {
        std::lock_guard guard(mutex);
        in_flight.erase(name);
        pending.insert(name);
    }
};

// One material property: kind 0 float, 1 vec2, 2 vec3, 3 vec4, 5 bool (in values[0]).
struct MaterialPropertyValue {
    std::uint8_t kind = 0;
    std::array<float, 4> values{};
    bool operator==(const MaterialPropertyValue&) const = default;
    static MaterialPropertyValue number(float v) { return {0, {v, 0, 0, 0}}; }
    static MaterialPropertyValue vec4(float r, float g, float b, float a) {
        return {3, {r, g, b, a}};
    }
};

// A material as scripts define it; the renderer's own records are `MaterialDefinition`s.
struct ScriptMaterial {
    std::string name;
    std::string shader = "pbr";
    std::optional<std::string> parent;
    std::map<std::string, MaterialPropertyValue> properties;
    // Slot -> texture reference; "color:<r>,<g>,<b>[,<a>]" is a solid colour.
    std::map<std::string, std::string> textures;
    bool needs_rebuild = true;
    bool properties_changed = false;

    // No change (and no flag raised) when the stored value is equal.
    void set_property(const std::string& key, MaterialPropertyValue value);
};

struct MaterialRegistryResource {
    std::vector<std::string> materials;  // the built-in names; "default" from the start
    std::map<std::string, std::string> shader_modules;
    std::map<std::string, std::string> aliases;
    std::map<std::string, std::string> parents;
    std::map<std::string, ScriptMaterial> definitions;  // registered at run time
    static MaterialRegistryResource seeded(const std::vector<ShaderModule>& modules);

    bool is_builtin(std::string_view name) const;
    ScriptMaterial* get(std::string_view name);
    // By name, else through an alias.
    ScriptMaterial* lookup(std::string_view name_or_alias);
    // Fails with "Cannot overwrite built-in material '<name>'".
    std::optional<std::string> register_material(ScriptMaterial material);
    // The material with the properties and textures of its parents below its own; an error
    // text for an unknown name or a cycle.
    std::variant<ScriptMaterial, std::string> resolve(std::string_view name) const;
};

// The solid colour a texture reference names ("color:1,0,0" or "color:1,0,0,0.5"; alpha 1
// when absent), or none for a texture path or a malformed colour.
std::optional<std::array<float, 4>> solid_color_of_texture_reference(std::string_view reference);

// ---- Tools and plugins ------------------------------------------------------------------------

// The shell's environment variables: a store shared by the shell and the tool requests,
// each access under its own lock.
class ShellEnvironment {
  public:
    // HOME, USER, SHELL, LANG, PATH, TERM, PWD and HOSTNAME at the shell's defaults.
    ShellEnvironment();
    void set(const std::string& name, const std::string& value);
    std::optional<std::string> get(const std::string& name) const;
    std::map<std::string, std::string> snapshot() const;

  private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string> values_;
};

// Tool requests handed from the servers to process_tool_requests.
struct ToolRequestQueues {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, std::string>> pending =
        std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<std::map<std::string, std::string>> results =
        std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ShellEnvironment> environment = std::make_shared<ShellEnvironment>();
};

// A value shared between threads, every access under its mutex.
template <typename T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

// The agent identity behind a request, as its login claims name it.
struct ActorClaims {
    std::string sub;
    std::optional<std::string> username;
    bool is_agent = false;
    std::optional<std::string> parent_user;
    std::optional<std::string> iss;
};

// Code that an agent tool or the shell's code runtime asks the frame to run.
struct CodeExecRequest {
    std::uint64_t id = 0;
    std::string language;  // "luau" or "lua"
    std::string code;
    std::optional<std::string> chunk_name;  // a generated "__exec_<n>" when absent
    // Frames a finished run waits (collecting their log lines) before its result is delivered.
    std::uint32_t finalize_frames = 4;
    // Owner of the tasks the run spawns; none for the engine's own requests.
    std::optional<ActorClaims> actor;
};
struct CodeExecResult {
    std::uint64_t id = 0;
    bool ok = false;
    std::string output;             // the value as text (a string as itself), or the error
    std::vector<std::string> logs;  // "[level] message", in logging order
    std::optional<std::string> error;
    std::string value_json = "null";
};

// The handles through which agent tools and the shell hand code to the frame's
// code-execution systems and get the results back. Copies share the same handles.
struct ToolContext {
    std::shared_ptr<Guarded<std::deque<CodeExecRequest>>> requests =
        std::make_shared<Guarded<std::deque<CodeExecRequest>>>();
    std::shared_ptr<Guarded<std::map<std::uint64_t, CodeExecRequest>>> running =
        std::make_shared<Guarded<std::map<std::uint64_t, CodeExecRequest>>>();
    std::shared_ptr<Guarded<std::map<std::uint64_t, CodeExecResult>>> results =
        std::make_shared<Guarded<std::map<std::uint64_t, CodeExecResult>>>();
    std::shared_ptr<std::atomic<std::uint64_t>> next_id =
        std::make_shared<std::atomic<std::uint64_t>>(1);
    // Raised after every delivery to `results`; waiters hold the results' mutex.
    std::shared_ptr<std::condition_variable> wakeup = std::make_shared<std::condition_variable>();
    // The tool on whose behalf code currently runs, if any.
    std::shared_ptr<Guarded<std::optional<std::string>>> current_tool =
        std::make_shared<Guarded<std::optional<std::string>>>();
};

// The plugin host's LLM provider wiring.
struct PluginLlmSlot {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> providers =
        std::make_shared<std::vector<std::string>>();
};

// ---- Audio ------------------------------------------------------------------------------------

// The world's one audio engine, shared with the plugin host and the recorder; every user
// takes the engine's own lock.
struct AudioEngineResource {
    std::shared_ptr<vorn::audio::AudioEngine> engine;
};
// Opens the default output device; a world without one still gets an engine that refuses to
// play.
AudioEngineResource start_audio_engine();

}  // namespace vorn::engine
