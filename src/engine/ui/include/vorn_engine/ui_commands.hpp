#pragma once
// The batch of UI commands the mutation router hands the script UI once per frame: the
// screens, styles and themes scripts registered, and the one-frame requests (scroll,
// areas, focus) that the widgets take when they next render.

#include <optional>
#include <string>
#include <vector>

#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/router_exchange.hpp>

#include "vorn_engine/script_ui.hpp"

namespace vorn::engine {

// Applies the commands in order; each sees the effects of the ones before it. None fails:
// unknown names are ignored. Clicks are not part of the batch and are ignored here.
void apply_ui_commands(UIResource& ui, const std::vector<scripting::UiCommand>& commands);

// The active theme's name, the registered theme names and the active theme's "tokens".
scripting::PublishedUiState published_ui_state_of(const UiCommandState& state);

// A simulated click waiting for the UI's interaction handling.
struct UiClickRequest {
    std::string callback_id;
    std::string widget_id;
    std::optional<vorn::reflect::JsonValue> value;
};
struct UiInteractionQueue {
    std::vector<UiClickRequest> requests;
};

}  // namespace vorn::engine
