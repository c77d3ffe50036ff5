#pragma once
// The thread-local tables through which the mutation router and the script runtime meet
// once per run: what scripts left for the router (component proxy field writes, asset-id
// lookups) and what the router publishes for scripts to read synchronously (component
// error lists, the scene layer list). The entity lock snapshot is locks.hpp's lock_table().

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vorn_reflect/json_value.hpp>

namespace vorn::ui_protocol {
struct WidgetTree;
}

namespace vorn::scripting {

// ---- Component proxy field writes ------------------------------------------------------------
// entity id -> field -> value; a later write of the same field replaces the earlier one.
using FieldWrites = std::map<std::string, std::map<std::string, vorn::reflect::JsonValue>>;
void record_proxy_field_write(const std::string& entity_id, const std::string& field,
                              vorn::reflect::JsonValue value);
FieldWrites take_proxy_field_writes();

// ---- Asset-id lookups --------------------------------------------------------------------------
// A promise that settles with {"assetId": <id>} once the asset path is in the world's index.
struct AssetIdLookup {
    std::string promise_id;
    std::string asset_path;
};
void queue_asset_id_lookup(AssetIdLookup lookup);
std::vector<AssetIdLookup> take_asset_id_lookups();

// ---- Component errors
// ----------------------------------------------------------------------------
struct ComponentErrorView {
    std::string message;
    std::string reference;
    std::string origin;  // "engine" for errors the engine raised
};
// "<entity id>:<component>" -> the records seen by the last router run.
std::map<std::string, std::vector<ComponentErrorView>>& published_component_errors();
// "<entity id>:<component>:<message>" of every record already handed to onError.
std::set<std::string>& notified_error_keys();

// ---- Scene layers
// ----------------------------------------------------------------------------------
struct SceneLayerView {
    std::string guid;
    std::string name;
    std::string scope;  // "scene" or "all"
    std::optional<std::string> scene;
    bool visible = true;
};
std::vector<SceneLayerView>& published_scene_layers();

// ---- UI commands
// ----------------------------------------------------------------------------------- What the ui
// bindings hand the UI system, in the order of the ui API.
enum class UiCommandKind : std::uint8_t {
    RegisterScreen,
    UpdateScreen,
    ShowScreen,
    HideScreen,
    SetScreenRenderLayer,
    UnregisterScreen,
    DefineStyle,
    DefineStyles,
    UseStyles,
    SetTheme,
    RegisterTheme,
    Click,
    Scroll,
    RegisterBackgroundShader,
    SetShaderUniforms,
    SetScrollPosition,
    SetAreaPos,
    SetAreaSize,
    ResetAreaSize,
    BringAreaToFront,
    Focus,
    Blur
};
struct UiCommand {
    UiCommandKind kind = UiCommandKind::Blur;
    std::string target;  // the screen, style, theme, shader or widget the command names; Click: the
                         // callback id
    std::optional<vorn::reflect::JsonValue> value;  // the style, theme, numbers or clicked value
    // RegisterScreen and UpdateScreen: the decoded tree, shared with the script-side copy.
    std::shared_ptr<const ui_protocol::WidgetTree> tree;
    std::optional<std::int32_t> layer;  // RegisterScreen
};
// Appends in call order; the router takes the whole queue once per run.
void queue_ui_command(UiCommand command);
std::vector<UiCommand> take_ui_commands();

// What the ui widget-event bindings read synchronously, as the last router run left it.
struct PublishedUiState {
    std::string active_theme;
    std::vector<std::string> theme_names;
    std::map<std::string, vorn::reflect::JsonValue> theme_tokens;
};
PublishedUiState& published_ui_state();

// ---- Render-pass channels
// --------------------------------------------------------------------------- What
// __renderpass.debugCount, channelServed and channelDrawable answer from.
struct PublishedRenderPassState {
    std::uint64_t debug_count = 0;
    std::set<std::uint32_t> served_channels;
    std::set<std::uint32_t> drawable_channels;
};
PublishedRenderPassState& published_render_pass_state();

// ---- Material schemas
// -------------------------------------------------------------------------------- The layout of a
// material shader's uniform structure, as the material API writes it.
struct MaterialFieldLayout {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string type;  // WGSL spelling, "vec4<f32>"
    bool operator==(const MaterialFieldLayout&) const = default;
};
struct MaterialSchema {
    std::string struct_name;
    std::uint32_t size = 0;
    std::vector<MaterialFieldLayout> fields;
    bool operator==(const MaterialSchema&) const = default;
};
// Shader module name -> schema.
std::map<std::string, MaterialSchema>& published_material_schemas();

// Forgets everything above (a new world, or a test).
void reset_router_exchange();

}  // namespace vorn::scripting
