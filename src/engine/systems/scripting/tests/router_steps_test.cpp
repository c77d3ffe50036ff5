/*
 * Drives the router one frame at a time and checks the steps around its command passes: error
 * handover, id lookups, proxy writes, peer traffic, UI commands, and the state published for
 * scripts. A typical test fills a script-side queue or a world resource, calls frame(), then reads
 * the runtime's record lists, the published snapshots or the logs. Steps after the loop are
 * reached only when the run has work, which is why several tests queue a spawn whose entity they
 * ignore. Some run a further frame to show that nothing is handled twice.
 */
#include "mutation_fixture.hpp"

#include <vorn_components/component_errors.hpp>
#include <vorn_engine/asset_path_index.hpp>
#include <vorn_engine/post_process_chain.hpp>
#include <vorn_engine/shader_registry.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/api_binding/api_function.hpp>
#include <vorn_scripting/post_process_status.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <luau/api.hpp>

#include <cstdlib>
#include <map>
#include <string>

namespace vorn::engine::testing {
namespace {

using components::scripting::ComponentErrorRecord;
using components::scripting::ComponentErrors;

class RouterStepsTest : public MutationTest {
  protected:
    // Inserts a component that holds just this record, under the type Turret. The entity must
    // already exist, since the lookup result is dereferenced. In the strings the runtime records,
    // origin 0 appears as engine and 1 as script.
    void give_error(const std::string& id, const std::string& message, std::uint8_t origin = 0) {
        ComponentErrors errors;
        errors.by_component["Turret"].push_back(
            ComponentErrorRecord{"Turret", message, "line 3", origin});
        (void)world.insert(*entity(id), std::move(errors));
    }
};

TEST_F(RouterStepsTest, ErrorRecordIsHandedToOnErrorOnceWhileItPersists) {
    apply_script_mutation(world, spawn("gun"));
    give_error("gun", "overheated");
    // Three runs see the same record and on_error fires once, while the published list keeps
    // showing it under the key "gun:Turret".
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(runtime->on_errors, std::vector<std::string>{"Turret|overheated|line 3|engine"});
    const auto& lists = sc::published_component_errors();
    ASSERT_EQ(lists.count("gun:Turret"), 1u);
    EXPECT_EQ(lists.at("gun:Turret")[0].message, "overheated");

    // Missing for one run, then back: handed on again. A new message is new.
    world.remove<ComponentErrors>(*entity("gun"));
    // This frame is what lets the router notice the absence; removing and reinserting between two
    // frames would look like a record that persisted.
    frame();
    EXPECT_TRUE(sc::published_component_errors().empty());
    give_error("gun", "overheated");
    frame();
    give_error("gun", "jammed", 1);
    frame();
    EXPECT_EQ(runtime->on_errors, (std::vector<std::string>{"Turret|overheated|line 3|engine",
                                                            "Turret|overheated|line 3|engine",
                                                            "Turret|jammed|line 3|script"}));
}

TEST_F(RouterStepsTest, AssetIdLookupWaitsUntilThePathIsIndexed) {
    sc::queue_asset_id_lookup({"promise_7", "models/crate.glb"});
    // The lookup survives a run with no index resource and a run with an empty index. It resolves
    // its promise in the third frame, once the path is there, and the fourth shows that it was
    // then dropped.
    frame();
    world.insert_resource(AssetPathIndex{});
    frame();
    EXPECT_TRUE(runtime->promises.empty());
    world.resource_mut<AssetPathIndex>()->ids_by_path["models/crate.glb"] = "a1b2";
    frame();
    EXPECT_EQ(runtime->promises, std::vector<std::string>{R"(promise_7={"assetId":"a1b2"})"});
    frame();
    EXPECT_EQ(runtime->promises.size(), 1u);
}

TEST_F(RouterStepsTest, ProxyFieldWritesLandAfterThePassesOwnAndWin) {
    apply_script_mutation(world, spawn("door"));
    // The pass writes open = false, then the proxy write sets it to true. label shows that the
    // proxy write replaces one key and not the whole attribute set.
    queue(sc::EntityAttributeSet{"door", "open", vorn::reflect::JsonValue(nlohmann::json(false))});
    queue(
        sc::EntityAttributeSet{"door", "label", vorn::reflect::JsonValue(nlohmann::json("front"))});
    sc::record_proxy_field_write("door", "open", vorn::reflect::JsonValue(nlohmann::json(true)));
    // A write for an unknown entity is discarded: it creates no entity and is not kept for a later
    // frame.
    sc::record_proxy_field_write("nobody", "open", vorn::reflect::JsonValue(nlohmann::json(true)));
    frame();
    const auto* attributes = world.get<components::scripting::Attributes>(*entity("door"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->data.at("open").get(), nlohmann::json(true));
    EXPECT_EQ(attributes->data.at("label").get(), nlohmann::json("front"));
    EXPECT_TRUE(sc::take_proxy_field_writes().empty());
    EXPECT_FALSE(entity("nobody"));
}

TEST_F(RouterStepsTest, PeerCallsAndEventsRunAfterTheLoopOfARunWithWork) {
    world.insert_resource(SyncInbox{});
    runtime->instances["sc_1"] = sc::InstanceRequest{"e", "T", {}, {}, {}, {}};
    auto* sync = world.resource_mut<SyncInbox>();
    sync->inbound_calls.push_back({"sc_1", "open", {vorn::reflect::JsonValue(nlohmann::json(1))}});
    sync->inbound_calls.push_back({"sc_1", "explode", {}});
    sync->inbound_calls.push_back({"sc_gone", "open", {}});
    sync->inbound_events.push_back({"score", 4, {vorn::reflect::JsonValue(nlohmann::json("a"))}});
    sync->inbound_instance_events.push_back(
        {"sc_1", "hit", vorn::reflect::JsonValue(nlohmann::json::object())});
    sync->inbound_instance_events.push_back(
        {"sc_gone", "hit", vorn::reflect::JsonValue(nlohmann::json::object())});

    frame();  // nothing queued: the run ends before its after-loop steps
    EXPECT_TRUE(runtime->calls.empty());
    EXPECT_EQ(world.resource<SyncInbox>()->inbound_calls.size(), 3u);

    queue(spawn("x"));
    ::testing::internal::CaptureStderr();
    frame();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Calls run first, then replicated events, then instance events. The failed explode leaves an
    // error line but does not stop the rest, and traffic for sc_gone is skipped without a word.
    EXPECT_EQ(runtime->calls,
              (std::vector<std::string>{"sc_1.open", "event:score:4:1", "remote:sc_1:hit"}));
    EXPECT_NE(err.find("[sync] Executed RPC: sc_1.open(1 args)"), std::string::npos);
    EXPECT_NE(err.find("[sync] RPC execution failed: sc_1.explode"), std::string::npos);
    EXPECT_EQ(err.find("sc_gone"), std::string::npos);
    EXPECT_EQ(count_logs("[events] Dispatched replicated 'hit' on instance 'sc_1'"), 1u);
    // Failed and unmatched calls are consumed as well, so none is tried again.
    EXPECT_TRUE(world.resource<SyncInbox>()->inbound_calls.empty());
}

TEST_F(RouterStepsTest, DespawnsGoOutToTheSyncResourceOnlyWhileOneExists) {
    apply_script_mutation(world, spawn("a"));
    apply_script_mutation(world, spawn("b"));
    queue(sc::EntityDespawn{"a"});
    // Entity a goes while there is no sync resource; its despawn is not saved up for the one
    // inserted below, which lists only b.
    frame();
    world.insert_resource(SyncInbox{});
    queue(sc::EntityDespawn{"b"});
    frame();
    EXPECT_EQ(world.resource<SyncInbox>()->outgoing_despawns, std::vector<std::string>{"b"});
}

sc::UiCommand ui_command(sc::UiCommandKind kind, std::string target,
                         std::optional<nlohmann::json> value = {}) {
    sc::UiCommand c{kind, std::move(target), std::nullopt};
    if (value) c.value = vorn::reflect::JsonValue(*value);
    return c;
}

// UI commands alone are work for a run: they are executed after the (empty) passes.
TEST_F(RouterStepsTest, UiCommandsRunAfterThePassesAndClicksGoToTheInteractionQueue) {
    world.insert_resource(UIResource{});
    world.insert_resource(UiInteractionQueue{});
    // The commands are taken in order, so the theme is registered before SetTheme names it. The
    // click sits between them and leaves by another route, without disturbing that order.
    sc::queue_ui_command(ui_command(sc::UiCommandKind::RegisterTheme, "dark",
                                    nlohmann::json{{"tokens", {{"gap", 4}}}}));
    sc::queue_ui_command(ui_command(sc::UiCommandKind::Click, "cb-7", nlohmann::json(true)));
    sc::queue_ui_command(ui_command(sc::UiCommandKind::SetTheme, "dark"));
    frame();
    EXPECT_EQ(world.resource<UIResource>()->commands.active_theme, "dark");
    const auto& clicks = world.resource<UiInteractionQueue>()->requests;
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].callback_id, "cb-7");
    EXPECT_EQ(clicks[0].value->get(), nlohmann::json(true));
    // The published copy carries the tokens of the active theme, so gap = 4 shows that
    // registration and selection both took effect.
    EXPECT_EQ(sc::published_ui_state().active_theme, "dark");
    EXPECT_EQ(sc::published_ui_state().theme_tokens.at("gap").get(), nlohmann::json(4));
    EXPECT_TRUE(sc::take_ui_commands().empty());
}

// With a scripting context the run's UI commands come from the context's queue: what it
// already held first, then the thread's commands, and the queue is left empty.
TEST_F(RouterStepsTest, UiCommandsGoThroughTheWorldContextQueue) {
    auto vm = vorn::luau::LuauVm::create();
    ASSERT_TRUE(vm);
    sc::WorldScriptingContext context("ui", std::move(*vm));
    runtime->context = &context;
    world.insert_resource(UIResource{});
    context.ui_commands.push_back(
        ui_command(sc::UiCommandKind::RegisterTheme, "dark", nlohmann::json::object()));
    context.ui_commands.push_back(ui_command(sc::UiCommandKind::SetTheme, "dark"));
    // Both queues select a theme, so the final one tells the order: the context's dark is applied
    // first and the thread's light last. The other way round would end on dark.
    sc::queue_ui_command(
        ui_command(sc::UiCommandKind::RegisterTheme, "light", nlohmann::json::object()));
    sc::queue_ui_command(ui_command(sc::UiCommandKind::SetTheme, "light"));
    frame();
    EXPECT_EQ(world.resource<UIResource>()->commands.active_theme, "light");
    EXPECT_TRUE(context.ui_commands.empty());
    EXPECT_TRUE(sc::take_ui_commands().empty());

    // Commands left in the context alone are work for the next run.
    context.ui_commands.push_back(ui_command(sc::UiCommandKind::SetTheme, "dark"));
    frame();
    EXPECT_EQ(world.resource<UIResource>()->commands.active_theme, "dark");
    // The fixture outlives this local context, so its pointer is cleared before the context is
    // destroyed.
    runtime->context = nullptr;
}

// A script's screen calls change nothing in the UI system until the next frame, which applies
// each of them once and in call order.
TEST_F(RouterStepsTest, AScriptsScreenCallsReachTheUiSystemOnceInOrderOnTheNextFrame) {
    world.insert_resource(UIResource{});
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);
    // The new table stays on top of the stack while each function adds itself to it;
    // publish_namespace then makes it reachable from scripts as __ui.
    for (auto& function : sc::ui::ui_functions())
        ASSERT_TRUE(function.register_in(L).ok());
    ASSERT_TRUE(sc::publish_namespace(L, "ui", true).ok());
    auto run = [&](const std::string& code) {
        size_t size = 0;
        // A syntax error is encoded in the bytecode and surfaces as a failed load, so checking
        // `loaded` covers compiling too. luau_load makes its own copy, and the buffer comes from
        // malloc, hence the free right after it.
        char* bytecode = luau_compile(code.data(), code.size(), nullptr, &size);
        const int loaded = luau_load(L, "=world", bytecode, size, 0);
        std::free(bytecode);
        // lua_pcall is skipped when loading failed. Either way the error message is on top of the
        // stack for the check below, and settop then clears it for the next chunk.
        const bool ok = loaded == 0 && lua_pcall(L, 0, 0, 0) == LUA_OK;
        EXPECT_TRUE(ok) << lua_tostring(L, -1);
        lua_settop(L, 0);
    };
    auto screens = [&] {
        std::map<std::string, std::string> out;  // name -> the root label's text
        // Before the first screen command there may be no game UI at all; that reads as an empty
        // map, the same as having no screens.
        if (const auto& ui = world.resource<UIResource>()->game_ui)
            for (const auto& [name, screen] : ui->lua_ui().screens())
                out[name] = std::string(
                    ui_protocol::widget_prop_str(screen.root->root.props, "text").value_or(""));
        return out;
    };
    using Screens = std::map<std::string, std::string>;

    run(R"lua(
        __ui.registerScreen("hud", { type = "label", text = "first" })
        __ui.updateScreen("hud", { type = "label", text = "second" })
        __ui.registerScreen("menu", { type = "label", text = "menu" })
    )lua");
    EXPECT_EQ(screens(), Screens{});
    frame();
    EXPECT_EQ(screens(), (Screens{{"hud", "second"}, {"menu", "menu"}}));
    frame();  // nothing is applied twice
    EXPECT_EQ(screens(), (Screens{{"hud", "second"}, {"menu", "menu"}}));

    // Until the frame, the old screens stay. Then hud becomes "third" and is removed, and menu is
    // removed and registered anew, leaving menu alone with "again"; swapping the last two calls
    // would leave no screen.
    run(R"lua(
        __ui.updateScreen("hud", { type = "label", text = "third" })
        __ui.unregisterScreen("hud")
        __ui.unregisterScreen("menu")
        __ui.registerScreen("menu", { type = "label", text = "again" })
    )lua");
    EXPECT_EQ(screens(), (Screens{{"hud", "second"}, {"menu", "menu"}}));
    frame();
    EXPECT_EQ(screens(), (Screens{{"menu", "again"}}));
    EXPECT_TRUE(sc::take_ui_commands().empty());
    run("__ui.unregisterScreen('menu')");
    frame();
    lua_close(L);
}

TEST_F(RouterStepsTest, UiCommandsWithoutTheScriptUiAreDroppedWithOneWarning) {
    sc::queue_ui_command(ui_command(sc::UiCommandKind::ShowScreen, "hud"));
    sc::queue_ui_command(ui_command(sc::UiCommandKind::HideScreen, "hud"));
    // Two commands, one warning: it is given per run, not per command.
    frame();
    EXPECT_EQ(count_logs("[process_script_mutations_router] UIResource not found in ECS, cannot "
                         "process UI commands"),
              1u);
    world.insert_resource(UIResource{});
    // The resource now exists, so commands that had been kept would show up here.
    frame();
    EXPECT_FALSE(world.resource<UIResource>()->game_ui);  // no screen command reached it
    EXPECT_FALSE(world.resource<UIResource>()->commands.ui_dirty);
}

TEST_F(RouterStepsTest, MaterialSchemasAndRenderPassChannelsArePublishedAfterTheLoop) {
    ShaderRegistry shaders;
    auto add = [&](const char* name, std::string source, ShaderDomain domain) {
        ShaderRecord record;
        record.name = name;
        record.source = std::move(source);
        record.domain = domain;
        shaders.shaders[name] = std::move(record);
    };
    // By WGSL layout, tint is a 16-byte vec4 at offset 0 and rough, which needs 4-byte alignment,
    // follows at offset 16.
    const std::string glass_source =
        "struct VornMaterial { tint: vec4<f32>, rough: f32, }\n"
        "@group(1) @binding(0) var<uniform> material: VornMaterial;\n"
        "@fragment fn fs_main() -> @location(0) vec4<f32> { return "
        "material.tint * material.rough; }\n";
    add("glass", glass_source, ShaderDomain::Surface);
    // A source that fails to parse is left out and does not keep glass from being published. bloom
    // has glass's own source, so its domain alone is what excludes it.
    add("broken", "@group(1) this is not wgsl", ShaderDomain::Surface);
    add("bloom", glass_source, ShaderDomain::PostProcess);
    world.insert_resource(std::move(shaders));
    RenderPassQueue passes;
    // The published count adds the scripts' passes to this one: 5 + 1 enqueued = 6. The channel
    // sets come through unchanged.
    passes.debug_count = 5;
    passes.channels->served = {2};
    passes.channels->drawable = {2, 3};
    world.insert_resource(std::move(passes));
    // A pass the scripts enqueued joins the coming frame's queue and the count.
    render_pass::ScriptRenderPass enqueued;
    enqueued.effect = "outline";
    render_pass::queue_script_render_pass(enqueued);
    // The spawn only gives the run work, so that it gets as far as the publishing steps.
    queue(spawn("x"));
    frame();
    ASSERT_EQ(world.resource<RenderPassQueue>()->passes.size(), 1u);
    EXPECT_EQ(world.resource<RenderPassQueue>()->passes[0].effect, "outline");
    const auto& schemas = sc::published_material_schemas();
    ASSERT_EQ(schemas.size(), 1u);
    const auto& glass = schemas.at("glass");
    EXPECT_EQ(glass.struct_name, "VornMaterial");
    ASSERT_EQ(glass.fields.size(), 2u);
    EXPECT_EQ(glass.fields[0], (sc::MaterialFieldLayout{"tint", 0, 16, "vec4<f32>"}));
    EXPECT_EQ(glass.fields[1].name, "rough");
    EXPECT_EQ(glass.fields[1].offset, 16u);
    const auto& channels = sc::published_render_pass_state();
    EXPECT_EQ(channels.debug_count, 6u);
    EXPECT_EQ(channels.served_channels, (std::set<std::uint32_t>{2}));
    EXPECT_EQ(channels.drawable_channels, (std::set<std::uint32_t>{2, 3}));
}

TEST_F(RouterStepsTest, SceneLayerListIsPublishedWithItsScope) {
    auto* layers = world.resource_mut<SceneLayers>();
    // g1 names a scene file and is published with scope "scene"; g2 names none and gets "all".
    layers->layers["g1"] = SceneLayerInfo{"Level", true, std::string("scenes/level.scene")};
    layers->layers["g2"] = SceneLayerInfo{"Overlay", false, std::nullopt};
    queue(spawn("x"));
    frame();
    const auto& published = sc::published_scene_layers();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].name, "Level");
    EXPECT_EQ(published[0].scope, "scene");
    EXPECT_EQ(published[1].scope, "all");
    EXPECT_FALSE(published[1].visible);
}

// The chain goes out after the passes; a script's pending add settles once the chain shows
// the effect, a pending remove once the chain no longer does.
TEST_F(RouterStepsTest, PostProcessChainIsPublishedAndSettlesPendingChanges) {
    // Adding fog twice leaves one pending entry. For grain the later remove cancels the add but
    // stays pending itself, so it ends in the remove list only.
    sc::note_post_process_add("bloom");
    sc::note_post_process_add("fog");
    sc::note_post_process_add("fog");
    sc::note_post_process_remove("vignette");
    sc::note_post_process_add("grain");
    sc::note_post_process_remove("grain");  // a remove takes back the add
    queue(spawn("x"));
    frame();  // no chain: nothing is published and everything stays pending
    EXPECT_TRUE(sc::published_post_process_status().empty());
    // A missing chain is not taken for an empty one; otherwise the removes of vignette and grain
    // would settle here.
    EXPECT_EQ(sc::pending_post_process_adds(), (std::vector<std::string>{"bloom", "fog"}));
    EXPECT_EQ(sc::pending_post_process_removes(), (std::vector<std::string>{"vignette", "grain"}));

    PostProcessChain chain;
    chain.effects.push_back({"vignette", false, std::nullopt, std::nullopt, 5, true});
    chain.effects.push_back({"bloom", true, std::string("line 2: unknown identifier"),
                             std::string("fx/bloom.shader"), 100, false});
    world.insert_resource(std::move(chain));
    queue(spawn("y"));
    frame();
    EXPECT_EQ(sc::published_post_process_status(),
              (std::vector<sc::PostProcessStatus>{
                  {"vignette", "all", std::nullopt, std::nullopt, 5, true, false},
                  {"bloom", "scene", std::string("line 2: unknown identifier"),
                   std::string("fx/bloom.shader"), 100, false, false}}));
    // bloom settles because it is in the chain, even with an error recorded for it: presence
    // counts, not success. fog is absent and waits. Of the removes, grain is absent and settles,
    // while vignette is still present and waits.
    EXPECT_EQ(sc::pending_post_process_adds(), std::vector<std::string>{"fog"});
    EXPECT_EQ(sc::pending_post_process_removes(), std::vector<std::string>{"vignette"});

    world.resource_mut<PostProcessChain>()->effects.erase(
        world.resource_mut<PostProcessChain>()->effects.begin());
    queue(spawn("z"));
    frame();
    ASSERT_EQ(sc::published_post_process_status().size(), 1u);
    EXPECT_TRUE(sc::pending_post_process_removes().empty());
    EXPECT_EQ(sc::pending_post_process_adds(), std::vector<std::string>{"fog"});
}

// A peer's ScriptComponents row whose entity is missing at the end of a pass waits one frame
// in the sync resource and is retried once before the first pass.
TEST_F(RouterStepsTest, PeerRowsForMissingEntitiesAreRetriedOnceNextFrame) {
    world.insert_resource(SyncInbox{});
    // Both instances are known to the runtime although neither entity exists, so the test can see
    // which of them is released.
    runtime->instances["sc_late"] = sc::InstanceRequest{"late", "T", {}, {}, {}, {}};
    runtime->instances["sc_never"] = sc::InstanceRequest{"never", "T", {}, {}, {}, {}};
    world.resource_mut<SyncInbox>()->inbound_commands.push_back(
        sc::ScriptComponentAddEcsOnly{"late", "T", "sc_late", std::nullopt, std::nullopt});
    world.resource_mut<SyncInbox>()->inbound_commands.push_back(
        sc::ScriptComponentAddEcsOnly{"never", "T", "sc_never", std::nullopt, std::nullopt});
    frame();
    EXPECT_EQ(count_logs("[script-component] Entity 'late' not in ECS yet — deferring 1 "
                         "ScriptComponents instance(s) "
                         "to the sync retry"),
              1u);
    EXPECT_EQ(world.resource<SyncInbox>()->retried_inserts.size(), 2u);

    // Spawned between the frames, late is there for the retry, which comes before the first pass;
    // a spawn queued for that frame would come too late.
    apply_script_mutation(world, spawn("late"));
    frame();
    const auto* rows = world.get<components::scripting::ScriptComponents>(*entity("late"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->instances.at(0).instance_id, "sc_late");
    EXPECT_EQ(count_logs("[script-component] dropping deferred ScriptComponents insert for 'never' "
                         "(1 instances)"),
              1u);
    // The dropped row's instance is released, since no entity will hold it; sc_late is kept
    // because its row landed.
    EXPECT_EQ(runtime->released, std::vector<std::string>{"sc_never"});
    EXPECT_TRUE(world.resource<SyncInbox>()->retried_inserts.empty());
    frame();
    EXPECT_EQ(count_logs("dropping deferred ScriptComponents insert"),
              1u);  // retried once, never again
}

}  // namespace
}  // namespace vorn::engine::testing
