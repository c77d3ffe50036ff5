#pragma once
// The `ui` script namespace's screen functions and the script-side screen records they keep.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::ui_protocol {
struct WidgetTree;
}

namespace vorn::scripting::ui {

std::vector<ApiFunctionBuilder> ui_functions();

// What `ui.listScreens` answers: the UI render preparation publishes it every frame.
struct ScreenSummary {
    std::string name;
    std::int32_t layer = 0;
    bool visible = false;
    bool has_root = false;
};
void publish_screen_summaries(std::vector<ScreenSummary> summaries);

// The decoded copy of a screen's last accepted tree, or null.
std::shared_ptr<const ui_protocol::WidgetTree> decoded_screen_tree(const std::string& name);
// A new world's scripts start without references into the VM they replace.
void forget_screen_tree_refs();

}  // namespace vorn::scripting::ui
