// What a freshly built engine world holds.

#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/collider_shape.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/tool_requests.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/entity_record_table.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/physics_systems.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/post_update.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/scene_registry.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/substrate_state.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/vfs_sync.hpp"
#include "vorn_engine/world_error_handler.hpp"
#include "vorn_engine/world_resources.hpp"
#include "vorn_profiling/profiler_capture.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_components/hooks.hpp>
#include <vorn_log/data_dir.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_vfs/module_identity.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <filesystem>

namespace vorn::engine {
namespace {

// A library of one component and one plain module, as the compiled-in tables carry it.
constexpr std::string_view kManifest = R"({"name": "builtin", "files": [
  {"path": ".components.health.component", "file": "components/health.component/init.luau", "type": "component"},
  {"path": ".core.math", "file": "core/math.luau", "type": "luau"}]})";
constexpr LibraryRefText kTexts[] = {{"@builtin::components.health.component", "return 'health'"},
                                     {"@builtin::core.math", "return 'math'"}};
CompiledLibrary fixture_library() {
    return {kManifest, kTexts, {}};
}

TEST(EngineWorld, EveryResourceStartsInItsInitialState) {
    auto world = EcsWorld::create();
    EXPECT_TRUE(world->has_resource<InputResource>());
    EXPECT_TRUE(world->has_resource<PhysicsWorld>());
    EXPECT_TRUE(world->has_resource<SystemProfiler>());
    EXPECT_TRUE(world->has_resource<VornMcpServer>());
    EXPECT_TRUE(world->has_resource<scripting::ScriptingResource>());
    EXPECT_TRUE(world->has_resource<EntityIdIndex>());
    EXPECT_TRUE(world->has_resource<RenderScene>());
    EXPECT_TRUE(world->has_resource<ComponentRenderables>());
    EXPECT_TRUE(world->has_resource<DataRequestQueues>());
    EXPECT_TRUE(world->has_resource<VfsSyncSharedMap>());
    ASSERT_TRUE(world->has_resource<WorldInitConfigResource>());
    const WorldInitConfig& init = world->resource<WorldInitConfigResource>()->config;
    EXPECT_EQ(init.bootstrap_phase, BootstrapPhase::Idle);
    EXPECT_EQ(init.world_server, "http://127.0.0.1:7500");
    EXPECT_EQ(init.branch, "main");

    const CameraState& camera = *world->resource<CameraState>();
    EXPECT_EQ(camera.distance, 5.0f);
    EXPECT_EQ(camera.pitch, -0.15f);
    EXPECT_EQ(camera.fov_y_degrees, 60.0f);
    EXPECT_EQ(world->resource<PhysicsWorld>()->gravity[1], -9.81f);
    const RenderFlags& flags = *world->resource<RenderFlags>();
    EXPECT_TRUE(flags.shadows && flags.post_process && flags.ui);
    const TransformPropagation& propagation = *world->resource<TransformPropagation>();
    EXPECT_EQ(propagation.scale, 1.0f);
    EXPECT_TRUE(propagation.enabled);
    EXPECT_FALSE(world->resource<ScriptCursorState>()->spec.has_value());
    EXPECT_FALSE(world->resource<BootFlag>()->value);
    EXPECT_EQ(world->resource<RootMotionState>()->gravity, -9.81f);
}

template <typename... T>
std::vector<std::string> type_names() {
    return {std::string(ecs::type_key<T>().name())...};
}

TEST(EngineWorld, ResourcesAreInsertedInTheConstructionOrder) {
    auto world = EcsWorld::create();
    std::vector<std::string> inserted;
    for (ecs::TypeKey key : world->resource_insertions())
        inserted.emplace_back(key.name());

    // Time and input first; the router's state before the library load; entity ids, the
    // substrate and profiling after it; the script component types before the native ones;
    // the VFS only once the settings are seeded; the tool resources last.
    std::vector<std::string> expected =
        type_names<FrameTime, InputResource, CameraState, CameraTarget, PhysicsWorld,
                   ColliderScaleCache, LightingState, SkyState, SceneLighting, SkySettings,
                   SnapshotSyncState, AudioEngineResource, LocalWorldFolder, SceneLayers,
                   RootMotionState, PhysicsBodyStates, BoneColliderConfigCache, AnimationCommandQueue,
                   SkeletonValidationMap,
                   scripting::ScriptingResource, TrustedVm, WorldBootStage, PendingScriptingInit,
                   MutationRouterMap, DespawnVerificationSet, EntityIdIndex>();
    expected.emplace_back("vorn::engine::EntityQueryCache");
    for (std::string& name :
         type_names<EntityRecordTable, TransformPropagation, SubstrateState,
                    components::hooks::PendingHookEvents, SystemProfiler, ProfilerCapture,
                    BoneTransformList, RenderFlags, PlayerMap, WorldInitConfigResource, BootFlag,
                    DataRequestTables, ModelUploadFlag, ComponentSyncTables, RenderObjectOrder,
                    RenderScene, GpuInstanceTable, ScriptCursorState, LuauUpdateState,
                    VfsMutationTable, scripting::ComponentRegistry>())
        expected.push_back(std::move(name));
    expected.emplace_back("vorn::reflect::ReflectRegistry");
    for (std::string& name :
         type_names<CaptureTable, RenderPassQueue, GpuObjectDataTable, ShaderModuleList,
                    MaterialRegistryResource, ShaderRegistry, MaterialRegistry,
                    ComponentRenderables, TextureTables, ToolRequestQueues, ToolBridge, PluginLlmSlot,
                    DataRequestQueues, VfsSyncSharedMap, VfsResource, StartupScene, ScriptSkyState,
                    SkyList, ToolboxRegistryResource, CodeModeData, ToolContext, VornMcpServer,
                    CodeExecRequestList, VisualizationRegistry, ComputeCommandQueue,
                    GpuTextureQueue, TessellationState, TessellationTextureMap, DataRequestShared,
                    ModelStore, ColliderModelSource, AnimationModelSource,
                    vorn::animation::SkeletonCache, AnimationRetargetCaches, AnimationRootCache,
                    AnimationWarningThrottle, RenderAnimationList, AssetCache, SecondModelCache,
                    BackgroundLoaderLimits, AnimationPlayerMap, AnimationPlayerStateMap,
                    SkinningMap, RagdollMap, PlayerDefaults, EditorState, SpacetimeClientResource,
                    UserCredentialResource, LuaUpdateMap, UiRenderData, SceneViewportRect,
                    PluginManager, TransformTreeMarks, LocalMatrixCache, AssetRegistry,
                    SceneRegistry>())
        expected.push_back(std::move(name));
    EXPECT_EQ(inserted, expected);
}

TEST(EngineWorld, ToolQueuesCarryTheShellEnvironment) {
    auto world = EcsWorld::create();
    auto environment = world->resource<ToolRequestQueues>()->environment;
    ASSERT_NE(environment, nullptr);
    EXPECT_EQ(environment->get("HOME"), "/home/kelpin");
    EXPECT_EQ(environment->get("PWD"), "/vorn");
    EXPECT_EQ(environment->get("PATH"), "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(environment->snapshot().size(), 8u);
    // Copies of the resource share the store and the code-execution handles.
    ToolRequestQueues copy = *world->resource<ToolRequestQueues>();
    copy.environment->set("PWD", "/vorn/source");
    EXPECT_EQ(environment->get("PWD"), "/vorn/source");
    ToolContext context = *world->resource<ToolContext>();
    context.next_id->fetch_add(1);
    EXPECT_EQ(world->resource<ToolContext>()->next_id->load(), 2u);
}

TEST(EngineWorld, SettingsDefaultsAreSeededIntoTheWorldsVfs) {
    auto world = EcsWorld::create();
    ASSERT_NE(get_vfs_resource(*world), nullptr);
    vfs::WorldSettings settings = get_vfs_resource(*world)->vfs->settings();
    EXPECT_EQ(settings.values.size(), 27u);
    EXPECT_FALSE(settings.source_text.has_value());
    const std::pair<const char*, const char*> cases[] = {
        {"physics.tick_rate", "30"},           {"physics.max_substeps", "8"},
        {"physics.solver_iterations", "4"},    {"render.shadow_split_lambda", "0.85"},
        {"world.startup_scene", ""},           {"edit_mode.custom_scene", ""},
        {"vfs.allow_recursive_remove", "true"}};
    for (const auto& [key, value] : cases)
        EXPECT_EQ(world->setting(key), value) << key;
    EXPECT_FALSE(world->setting("physics.unknown").has_value());
}

TEST(EngineWorld, ShaderModulesSeedTheListAndTheMaterialRegistry) {
    auto world = EcsWorld::create();
    const auto& modules = world->resource<ShaderModuleList>()->modules;
    ASSERT_EQ(modules.size(), 11u);
    EXPECT_EQ(modules.front().first, "@builtin::shaderModules.engine_bindings");
    EXPECT_EQ(modules[4].first, "vorn::scene_depth");
    EXPECT_EQ(modules.back().first, "vorn::screen");
    const MaterialRegistryResource& materials = *world->resource<MaterialRegistryResource>();
    EXPECT_EQ(materials.materials, std::vector<std::string>{"default"});
    EXPECT_EQ(materials.shader_modules.size(), 11u);
}

TEST(EngineWorld, BuiltinKernelsTakeTheFirstFourIds) {
    auto world = EcsWorld::create();
    const SubstrateState* state = world->resource<SubstrateState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(substrate_state_slot(),
              state->jobs);  // the newest world's job registry is the one reachable
    const char* names[] = {"copy_buffer", "fill_buffer", "gather_components", "scatter_components"};
    for (std::uint64_t id = 1; const char* name : names)
        EXPECT_EQ(state->kernels.id_of(name), id++) << name;
    EXPECT_EQ(state->kernels.next_id, 5u);
}

TEST(EngineWorld, LocalWorldFolderIsPreparedBesideTheExecutable) {
    const std::filesystem::path beside = vorn::log::executable_data_dir() / "worlds";
    auto world = EcsWorld::create();
    EXPECT_EQ(world->resource<LocalWorldFolder>()->worlds_root, beside.string());
    EXPECT_FALSE(world->resource<LocalWorldFolder>()->world_file.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(beside));
}

TEST(EngineWorld, LibraryComponentsBecomeBuiltinScriptTypes) {
    auto world = EcsWorld::create(fixture_library());
    ASSERT_EQ(world->library_components().size(), 1u);
    const auto& registry = *world->resource<scripting::ComponentRegistry>();
    ASSERT_EQ(registry.types.size(), 1u);
    const auto& [identity, entry] = *registry.types.begin();
    EXPECT_EQ(identity, vfs::module_identity_for_path(
                            "/vorn/source/libs/@builtin/components/health.component/init.luau"));
    EXPECT_EQ(entry.source, "return 'health'");
    EXPECT_TRUE(entry.builtin);
    EXPECT_EQ(entry.module_path,
              "/vorn/source/libs/@builtin/components/health.component/init.luau");

    // The engine's own library brings the player setup's types and the mesh-showing ones.
    auto builtin = EcsWorld::create();
    std::set<std::string> names;
    for (const auto& [name, type] : builtin->resource<scripting::ComponentRegistry>()->types)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"@builtin::components.Asset",
                                            "@builtin::components.Model",
                                            "@builtin::components.PlayerPrototype",
                                            "@builtin::components.PlayerSpawn"}));
}

TEST(EngineWorld, RegisteringAKnownComponentAgainReplacesItsSource) {
    auto world = EcsWorld::create();
    LibraryComponentDefinition first{"health", "return 1", "components/health.component/init.luau",
                                     true};
    LibraryComponentDefinition second{"health", "return 2", "components/health.component/init.luau",
                                      true};
    register_library_component_types(*world, {first, second});
    const auto& registry = *world->resource<scripting::ComponentRegistry>();
    ASSERT_EQ(registry.types.size(), 1u);
    EXPECT_EQ(registry.types.begin()->second.source, "return 2");
    EXPECT_TRUE(registry.dirty);
}

TEST(EngineWorld, MetricsFlagFollowsThePresenceOfTheVariable) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", true}, {"0", true}, {"1", true}};
    for (const auto& [value, expected] : cases) {
        if (value == nullptr)
            unsetenv("VORN_EMIT_ENGINE_METRICS");
        else
            setenv("VORN_EMIT_ENGINE_METRICS", value, 1);
        EXPECT_EQ(EcsWorld::create()->emit_metrics(), expected) << (value ? value : "(unset)");
    }
    unsetenv("VORN_EMIT_ENGINE_METRICS");
}

TEST(EngineWorld, VanishedEntityCommandsAreOnlyDebugNoise) {
    struct Case {
        ecs::ErrorKind kind;
        const char* message;
        bool vanished;
    };
    const Case cases[] = {
        {ecs::ErrorKind::Command, "entity 3v1 does not exist", true},
        {ecs::ErrorKind::Command, "entity handle is invalid", true},
        {ecs::ErrorKind::Command, "target was despawned", true},
        {ecs::ErrorKind::Command, "hierarchy would break", false},
        {ecs::ErrorKind::System, "target was despawned", false},
        {ecs::ErrorKind::Observer, "does not exist", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_vanished_entity_error(c.kind, c.message), c.vanished) << c.message;
}

TEST(EngineWorld, FailingSystemsNeverEndTheProcess) {
    auto world = EcsWorld::create();
    world->schedules().post_render.add(
        ecs::system("always_fails", []() -> ecs::Status { return ecs::make_error("deliberate"); }));
    update_frame(*world, 0.1f);
    update_frame(*world, 0.1f);
    EXPECT_EQ(world->frame_count(), 2u);
}

}  // namespace
}  // namespace vorn::engine
