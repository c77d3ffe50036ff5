#pragma once
// apply_vfs_mutations: the world's side of VFS writes. Writes on any thread queue mutations on
// the scene VFS; once a frame, on the main thread, this drains at most 1000 of them, oldest
// first, and applies each by its kind. While the side-effect gate is raised nothing is drained.

#include "vorn_engine/scene_lighting.hpp"

#include <ecs/world.hpp>
#include <nlohmann/json_fwd.hpp>
#include <result/result.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

class MaterialRegistry;

inline constexpr std::size_t kMutationsPerFrame = 1000;

// The apply step of one mutation kind; it owns the mutation.
using VfsMutationApplier = std::function<void(ecs::World&, vfs::SceneVfs&, vfs::VfsMutation)>;
// One step per kind, by the kind's number; a kind without a step is dropped with a DEBUG line.
using VfsMutationAppliers = std::array<VfsMutationApplier, 15>;

// The steps built so far: transforms, lighting, sky, shaders and development write-back.
VfsMutationAppliers default_vfs_mutation_appliers();

struct VfsApplyRun {
    bool gated = false;       // the side-effect gate held the queue
    std::size_t applied = 0;  // mutations taken from the queue this run
};

// `now` decides which debounced content changes have settled (200 ms of quiet).
VfsApplyRun apply_vfs_mutations(
    ecs::World& world, vfs::SceneVfs& vfs, const VfsMutationAppliers& appliers,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// SetTransform: a partial {"position", "rotation", "scale"} document for the entity named.
void apply_set_transform(ecs::World& world, vfs::VfsMutation mutation);

// SetLighting: a partial "directional" or "ambient" document into the scene lighting; other
// kinds change nothing.
void apply_set_lighting(ecs::World& world, vfs::VfsMutation mutation);

// SetSky: a whole sky document (empty field name) or one field's value text.
void apply_set_sky(ecs::World& world, vfs::VfsMutation mutation);
// Merges the keys present with the right JSON type into the settings; always marks them dirty.
void apply_sky_document(SkySettings& sky, const nlohmann::json& document);
// Three numbers first in the array, or none.
std::optional<std::array<float, 3>> parse_rgb_array(const nlohmann::json& array);

// RegisterShader: the source replaces the authored shader of that name (never a built-in one),
// is compiled, and the materials drawing with it are marked for rebuilding.
void apply_register_shader(ecs::World& world, vfs::VfsMutation mutation);
// The registry keys of the materials whose shader name is exactly `shader` (case-sensitive), in
// the registry's order.
std::vector<std::string> materials_using_shader(const MaterialRegistry& registry,
                                                std::string_view shader);

// Component types registered or unregistered through their source files.
void apply_register_component_type(ecs::World& world, vfs::VfsMutation mutation);
void apply_unregister_component_type(ecs::World& world, vfs::VfsMutation mutation);
// Every module loaded under one of the source's require keys is required again from it.
void apply_update_module_source(ecs::World& world, vfs::SceneVfs& vfs, vfs::VfsMutation mutation);
// The names under which one module source can be required, in lookup order.
std::vector<std::string> require_keys_of_path(const std::string& path);

// Asset notifications for the scripts' globals; one the scripts cannot take yet (no context,
// global not installed) goes back to the end of `vfs`'s queue.
void apply_asset_notification(ecs::World& world, vfs::SceneVfs* vfs, vfs::VfsMutation mutation);

// After a batch: component instances whose asset fields waited for assets that have arrived
// since get them and run the lifecycle they missed. The number of lifecycles run.
std::size_t resume_late_asset_instances(ecs::World& world);

// Lazily requested compilations handed to the scripts this frame; names the scripts cannot
// take yet stay pending.
struct LazyHandOff {
    std::size_t shaders = 0;
    std::size_t computes = 0;
};
LazyHandOff hand_over_lazy_compiles(ecs::World& world);

// What the development write-back needs of the development library.
struct DevWriteBackContext {
    bool dev_mode = false;
    std::optional<std::filesystem::path> library_dir;
    // Library key ("@builtin::core.math") -> file relative to the library folder.
    std::map<std::string, std::string> file_index;
    // The library's modules: dotted name ("core.math") -> the extension of the module's file.
    std::map<std::string, std::string> module_entries;
    // Called with (library path, text) when the bytes are UTF-8, so the library serves them.
    std::function<void(const std::string&, const std::string&)> update_sources;
};
// The process's development library.
DevWriteBackContext process_dev_write_back_context();

struct DevWriteBackOutcome {
    enum class Kind { Skipped, Written, Failed } kind = Kind::Skipped;
    std::filesystem::path file;  // Written
    std::string message;         // Failed
};
// The library-relative file of a library path, or why there is none: a path the folder may
// not hold, or a dotted name below a module's own name.
Result<std::string> dev_library_relative_path(const std::string& library_path,
                                              const DevWriteBackContext& context);
DevWriteBackOutcome apply_dev_write_back(const DevWriteBackContext& context,
                                         const vfs::VfsMutation& mutation);

// In development mode, at most every 250 ms: library script files changed in the source folder
// since the last look are served by the library and queued as the changes they are (a
// component type registered again, a module's source updated).
void pick_up_dev_library_edits(ecs::World& world, vfs::SceneVfs& vfs,
                               std::chrono::steady_clock::time_point now);

}  // namespace vorn::engine
