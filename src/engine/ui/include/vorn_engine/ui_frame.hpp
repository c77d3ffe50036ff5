#pragma once
// The UI render preparation: once per engine frame the script UI takes the input gathered for
// it, runs its frame at the size of the output it is drawn over, and leaves what it painted for
// the renderer's overlay, which draws it over the finished frame.

#include <vector>

#include <vorn_scripting/ui_callbacks.hpp>

#include "vorn_engine/script_ui.hpp"
#include "vorn_engine/ui_commands.hpp"

namespace vorn::engine {

struct Renderer;

// Runs the UI frame for `renderer`'s output (or the resource's target size without one) and
// installs the overlay that draws it. Clicks queued by scripts are delivered by this frame.
// Returns the callbacks for the scripts, in the order the widgets reported them.
std::vector<scripting::PendingUiCallback> prepare_ui_frame(UIResource& ui, Renderer* renderer,
                                                           UiInteractionQueue* clicks, double now);

}  // namespace vorn::engine
