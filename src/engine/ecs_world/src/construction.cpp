// EcsWorld::new: one strictly ordered sequence. Later steps read what earlier ones made:
// the library load feeds the component registry, the seeded settings go into the VFS, and
// the schedules come last so that nothing runs before the world is whole.

#include "vorn_engine/agent_tools.hpp"
#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/entity_query_cache.hpp"
#include "vorn_engine/entity_record_table.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/material_file.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/physics_systems.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/post_update.hpp"
#include "vorn_engine/reflect_registry.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/scene_registry.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/tool_requests.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/substrate_state.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/vfs_sync.hpp"
#include "vorn_engine/world_callbacks.hpp"
#include "vorn_engine/world_error_handler.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

#include "services_wiring.hpp"
#include "script_services.hpp"
#include "vorn_engine/world_views.hpp"

#include <vorn_components/hooks.hpp>
#include <vorn_engine/script_wiring.hpp>
#include <vorn_log/data_dir.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/module_identity.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <filesystem>
#include <system_error>
#include <variant>

namespace vorn::engine {
namespace {

LocalWorldFolder prepare_local_world_folder() {
    const std::string worlds = vorn::log::resolve_data_path("data/worlds").string();
    std::error_code error;
    // A read-only data folder only costs the saved-world listing; the world still comes up.
    if (!std::filesystem::exists(worlds, error)) std::filesystem::create_directories(worlds, error);
    LocalWorldFolder folder;
    folder.worlds_root = worlds;
    install_saved_world_lister(worlds);
    return folder;
}

vfs::WorldSettings seeded_world_settings() {
    vfs::WorldSettings settings;
    for (const auto& [key, value] : world_settings_defaults())
        settings.set(std::string(key), std::string(value));
    return settings;
}

// The built-in library's material files: in development mode the library folder's, as the
// development loader read them at start-up, else the compiled-in tables'.
using WorldLibraryRead = std::variant<LoadedLibrary, std::string>;

std::vector<LibraryMaterialFile> library_material_files(
    const std::function<const WorldLibraryRead&()>& library_read) {
    std::vector<LibraryMaterialFile> files;
    if (dev_library_mode()) {
        for (DevLibraryFile& file : dev_library_files())
            if (file.entry.type == "material" && file.text)
                files.push_back({file.entry.name, std::move(*file.text)});
        return files;
    }
    if (const auto* read = std::get_if<LoadedLibrary>(&library_read()))
        for (const LibraryTextEntry& entry : read->texts)
            if (entry.kind == "material") files.push_back({entry.key, entry.text});
    return files;
}

// The compiled-in library's tables are constant for the life of the process, so its manifest
// is read once and shared by every world; any other library (a test's own) is read anew.
std::shared_ptr<const WorldLibraryRead> read_world_library(const CompiledLibrary& library) {
    const CompiledLibrary compiled = compiled_builtin_library();
    const bool builtin = library.manifest.data() == compiled.manifest.data() &&
                         library.manifest.size() == compiled.manifest.size() &&
                         library.ref_texts.data() == compiled.ref_texts.data() &&
                         library.ref_texts.size() == compiled.ref_texts.size() &&
                         library.binary_leaves.data() == compiled.binary_leaves.data() &&
                         library.binary_leaves.size() == compiled.binary_leaves.size();
    if (!builtin) return std::make_shared<const WorldLibraryRead>(read_library_manifest(library));
    static const auto* read =
        new std::shared_ptr<const WorldLibraryRead>(std::make_shared<const WorldLibraryRead>(
            read_library_manifest(compiled)));
    return *read;
}

// What `__library.list` shows: every file of the library with its asset type.
LibraryCatalogEntries library_catalog_entries(
    const std::function<const WorldLibraryRead&()>& library_read) {
    LibraryCatalogEntries out;
    if (dev_library_mode()) {
        for (const DevLibraryFile& file : dev_library_files())
            out.push_back({library_asset_identity(file.entry.name), file.entry.type,
                           library_file_format(file.entry.file)});
        return out;
    }
    if (const auto* read = std::get_if<LoadedLibrary>(&library_read())) {
        for (const LibraryTextEntry& entry : read->texts)
            out.push_back({library_asset_identity(entry.key), entry.kind,
                           library_file_format(entry.file)});
        for (const LibraryBinaryEntry& entry : read->binaries)
            out.push_back({library_asset_identity(entry.key), entry.kind,
                           library_file_format(entry.file)});
    }
    return out;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& world_settings_defaults() {
    static const std::vector<std::pair<std::string_view, std::string_view>> defaults = {
        {"play.write_lock", "true"},
        {"play.auto_pause_on_error", "true"},
        {"render.debug_channel", "0"},
        {"render.culling_mode", "gpu"},
        {"render.shadows", "true"},
        {"render.deferred", "true"},
        {"render.oit", "true"},
        {"render.shadow_resolution", "2048"},
        {"render.shadow_cascades", "4"},
        {"render.shadow_distance", "200"},
        {"render.shadow_split_lambda", "0.85"},
        {"render.anisotropy", "16"},
        {"physics.gravity", "-9.81"},
        {"physics.tick_rate", "30"},
        {"physics.max_substeps", "8"},
        {"physics.solver_iterations", "4"},
        {"physics.interpolation", "true"},
        {"scene.max_entities", "10000"},
        {"world.entrypoint", "/source/init.luau"},
        {"world.startup_scene", ""},
        {"edit_mode.custom_scene", ""},
        {"edit_mode.mode", "additive"},
        {"importer.exclude_paths", "/vorn/tmp/"},
        {"lsp.enabled", "true"},
        {"lsp.strict_mode", "strict"},
        {"ui.validation", "warn"},
        {"vfs.allow_recursive_remove", "true"},
    };
    return defaults;
}

void register_library_component_types(EcsWorld& world,
                                      const std::vector<LibraryComponentDefinition>& definitions) {
    scripting::ComponentRegistry registry;
    for (const LibraryComponentDefinition& definition : definitions) {
        std::string path = "/vorn/source/libs/@builtin/" + definition.file;
        std::string identity = vfs::module_identity_for_path(path);
        bool known = registry.contains(identity);
        registry.register_type(identity, definition.source);
        scripting::ComponentTypeEntry& entry = registry.types.find(identity)->second;
        entry.module_path = std::move(path);
        if (!known) entry.builtin = true;
    }
    world.insert_resource(std::move(registry));
}

std::unique_ptr<EcsWorld> EcsWorld::create() {
    return create(compiled_builtin_library());
}

std::unique_ptr<EcsWorld> EcsWorld::create(const CompiledLibrary& library) {
    // The scripts' rows and same-frame notes of entities are this thread's, not the world's: a
    // world built after another must not answer from the previous one's entities.
    scripting::reset_entity_cache();
    scripting::reset_entity_world();
    // Terminals outlive worlds: the first world sets the registry up, later ones keep it.
    scripting::install_terminal_registry();

    // 1-2. The entity-component world and its error handler.
    std::unique_ptr<EcsWorld> world(new EcsWorld());
    world->world_.set_error_handler(handle_world_error);

    // 3. Time, input, camera, physics, lighting, audio, the router's and the animation's state.
    world->insert_resource(FrameTime{});
    world->insert_resource(InputResource{});
    world->insert_resource(CameraState{});
    world->insert_resource(CameraTarget{});
    world->insert_resource(PhysicsWorld{});
    world->insert_resource(ColliderScaleCache{});
    world->insert_resource(LightingState{});
    world->insert_resource(SkyState{});
    world->insert_resource(SceneLighting{});
    world->insert_resource(SkySettings{});
    world->insert_resource(SnapshotSyncState{});
    world->insert_resource(start_audio_engine());
    world->insert_resource(prepare_local_world_folder());
    world->insert_resource(SceneLayers{});
    world->insert_resource(RootMotionState{});
    world->insert_resource(PhysicsBodyStates{});
    world->insert_resource(BoneColliderConfigCache{});
    world->insert_resource(AnimationCommandQueue{});
    world->insert_resource(SkeletonValidationMap{});
    world->insert_resource(scripting::ScriptingResource{});
    world->insert_resource(TrustedVm{});
    world->insert_resource(WorldBootStage{});
    world->insert_resource(PendingScriptingInit{});
    world->insert_resource(MutationRouterMap{});
    world->insert_resource(DespawnVerificationSet{});

    // 4. The library. The development loader registered its library itself before the world
    // was built; only its component definitions are adopted here. The manifest is read once,
    // when a step first needs it.
    std::shared_ptr<const WorldLibraryRead> library_manifest;
    const std::function<const WorldLibraryRead&()> library_read = [&]() -> const WorldLibraryRead& {
        if (!library_manifest) library_manifest = read_world_library(library);
        return *library_manifest;
    };
    std::vector<LibraryComponentDefinition> components =
        dev_library_mode() ? dev_library_component_definitions()
                           : load_builtin_library(library_read());

    // 5-6. Entity ids and the per-entity records, transform propagation, the substrate kernels.
    world->insert_resource(EntityIdIndex{});
    world->insert_resource(EntityQueryCache{});
    world->insert_resource(EntityRecordTable{});
    world->insert_resource(TransformPropagation{});
    SubstrateState substrate;
    set_substrate_state_slot(substrate.jobs);
    world->insert_resource(std::move(substrate));

    // 7. Profiling, the default world-init configuration and the render-side tables.
    world->insert_resource(components::hooks::PendingHookEvents{});
    world->insert_resource(SystemProfiler{});
    world->insert_resource(ProfilerCapture{});
    world->insert_resource(BoneTransformList{});
    world->insert_resource(RenderFlags{});
    world->insert_resource(PlayerMap{});
    world->insert_resource(WorldInitConfigResource{});
    world->insert_resource(BootFlag{});
    world->insert_resource(DataRequestTables{});
    world->insert_resource(ModelUploadFlag{});
    world->insert_resource(ComponentSyncTables{});
    world->insert_resource(RenderObjectOrder{});
    world->insert_resource(RenderScene{});
    world->insert_resource(GpuInstanceTable{});
    world->insert_resource(ScriptCursorState{});
    world->insert_resource(LuauUpdateState{});
    world->insert_resource(VfsMutationTable{});

    // 8-9. Script component types from the library, then the native component types.
    register_library_component_types(*world, components);
    world->library_components_ = std::move(components);
    build_reflect_registry(*world);

    // 10. Captures, passes, shader modules and materials, tool and plugin queues.
    world->insert_resource(CaptureTable{});
    world->insert_resource(RenderPassQueue{});
    world->insert_resource(GpuObjectDataTable{});
    std::vector<ShaderModule> shader_modules = engine_shader_modules();
    ShaderModuleList module_list;
    for (const ShaderModule& module : shader_modules)
        module_list.modules.emplace_back(module.name, module.source);
    world->insert_resource(std::move(module_list));
    world->insert_resource(MaterialRegistryResource::seeded(shader_modules));
    // The shader registry starts with the engine's modules; the renderer's own shaders join it
    // when a renderer first draws the world.
    world->insert_resource(ShaderRegistry{});
    MaterialRegistry materials;
    register_library_materials(materials, library_material_files(library_read));
    world->insert_resource(std::move(materials));
    world->insert_resource(ComponentRenderables{});
    insert_render_sync_resources(world->ecs());
    world->insert_resource(TextureTables{});
    world->insert_resource(ToolRequestQueues{});
    world->insert_resource(ToolBridge{});
    world->insert_resource(PluginLlmSlot{});
    world->insert_resource(DataRequestQueues{});

    // 11. The code-mode tool definitions, kept for the services wiring.
    CodeModeTools code_mode = dev_library_mode()
                                  ? load_code_mode_tools(library)
                                  : load_code_mode_tools(std::get_if<LoadedLibrary>(&library_read()));

    // 12-13. The code-execution handles, the VFS-sync map and the world's VFS around the
    // seeded settings.
    ToolContext tool_context;
    world->insert_resource(VfsSyncSharedMap{});
    auto scene_vfs = std::make_shared<vfs::SceneVfs>();
    scene_vfs->replace_settings(seeded_world_settings());
    // A development run reads the library's side files from the folder being edited.
    if (auto root = dev_library_root()) scene_vfs->set_dev_library_dir(root->string());
    // Requests read the world's files before any other byte source.
    insert_data_request_resources(world->ecs(), scene_vfs);

    // 14. The first services: the VFS, the shell, the runtime views, sky, shadows, profiler.
    wire_first_services(*world, scene_vfs, tool_context);
    build_asset_index(*scene_vfs);
    world->views_ = std::make_shared<WorldViewPublisher>(scene_vfs);

    // 16. The tools and the resources the systems of other areas read.
    wire_remaining_services(*world, scene_vfs, tool_context, code_mode);
    // `require` from the world's files and the entity tables scripts read.
    wire_script_runtime(world->ecs(), scene_vfs);
    // The services behind the bindings that reach past the script runtime.
    wire_script_services(*world, scene_vfs, library_catalog_entries(library_read));
    // The built-in solids are in the loaded-model store before any script or scene names one.
    register_builtin_primitives(*world->resource<ModelStore>()->lock());
    for (const BuiltinPrimitive& primitive : builtin_primitives())
        world->ecs().resource_mut<MeshRefCounts>()->resident.insert(
            builtin_primitive_key(primitive.name));

    // 17-18. Every system in its schedule (with the tree marks the transform chain keeps
    // between its steps), then the record itself.
    world->insert_resource(TransformTreeMarks{});
    world->insert_resource(LocalMatrixCache{});
    // The composed assets restored from the VFS or decomposed from models, and the scenes
    // written into it.
    world->insert_resource(AssetRegistry{});
    world->insert_resource(SceneRegistry{});
    build_frame_schedules(world->schedules_);
    log_unbuilt_systems();
    world->metrics_stamp_ = std::chrono::steady_clock::now();
    world->emit_metrics_ = std::getenv("VORN_EMIT_ENGINE_METRICS") != nullptr;
    return world;
}

}  // namespace vorn::engine
