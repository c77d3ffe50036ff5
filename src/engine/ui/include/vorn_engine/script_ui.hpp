#pragma once
// The script UI resource: GUI context, GUI renderer, script UI state and background
// resources for the Luau-described widget trees.

#include <cstdint>

namespace vorn::engine {

struct ScriptUiState {
  float screen_x = 0, screen_y = 0, screen_width = 1920, screen_height = 1080;
  // Logs that the UI system is initialised.
  static ScriptUiState create();
};

struct UIResource {
  ScriptUiState state;
  std::uint32_t target_width = 1;
  std::uint32_t target_height = 1;
  float scale = 1.0f;
};

}  // namespace vorn::engine
