#pragma once
// Widget callbacks of script-described user interfaces. A widget event queues a pending
// callback; once a frame the world's scripting system hands each one to dispatch_ui_callback,
// which runs the owning instance's `onCallback(id, event)` as a yieldable task, or, when no
// live instance owns the id, every environment that receives callback broadcasts.
//
//   ui_callback_owners()["btn_ok"] = instance_id;        // when a widget tree is mounted
//   auto dispatched = dispatch_ui_callback({"btn_ok", event}, context);  // once per queued event

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;

enum class UiEventKind : std::uint8_t {
    Clicked,
    ValueChanged,
    TextChanged,
    Hovered,
    FocusGained,
    FocusLost
};
std::string_view ui_event_kind_name(UiEventKind kind);

// A widget's value: boolean, number, text or a map of further values.
struct UiValue {
    using Map = std::map<std::string, UiValue>;
    std::variant<bool, double, std::string, std::shared_ptr<Map>> data;

    UiValue() : data(false) {}
    UiValue(bool v) : data(v) {}
    UiValue(double v) : data(v) {}
    UiValue(std::string v) : data(std::move(v)) {}
    UiValue(const char* v) : data(std::string(v)) {}
    UiValue(Map v) : data(std::make_shared<Map>(std::move(v))) {}
};

struct UiCallbackEvent {
    std::string widget_id;
    std::optional<std::string> screen;
    std::optional<float> mouse_x;
    std::optional<float> mouse_y;
    std::optional<UiValue> value;
    std::optional<std::uint8_t> button;
    UiEventKind kind = UiEventKind::Clicked;
};

struct PendingUiCallback {
    std::string callback_id;
    std::optional<UiCallbackEvent> event;
};

// Maps levels below this depth; deeper maps arrive as nil.
inline constexpr int kUiValueMaxDepth = 16;

// Main-thread owner maps, filled when widget trees and screens are mounted: callback id ->
// instance id, screen name -> instance id.
std::unordered_map<std::string, std::string>& ui_callback_owners();
std::unordered_map<std::string, std::string>& ui_screen_owners();

// Environments registered to receive the callbacks no component instance owns, by key. A
// registration belongs to the VM it was made in; closing that VM drops it.
void register_callback_env(const std::string& key, lua_State* L, int env_index);
void unregister_callback_env(const std::string& key);

// The environments a broadcast reaches, in order: every component instance (enabled or not),
// every scene entrypoint, then the registered environments of this context's VM.
std::vector<int> collect_callback_envs(const WorldScriptingContext& context);

// Pushes one value onto the coroutine (nil when its stack cannot grow).
void push_ui_value(lua_State* coroutine, const UiValue& value, int depth);

// Runs the callback's handlers; every failure is logged here on its own line and the next
// target still runs, so the dispatch itself succeeds (a raising handler must not be reported
// twice); an event dropped for want of stack room is only warned about.
Result<void> dispatch_ui_callback(const PendingUiCallback& callback,
                                  WorldScriptingContext& context);

}  // namespace vorn::scripting
