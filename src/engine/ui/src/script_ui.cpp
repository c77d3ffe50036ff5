#include "vorn_engine/script_ui.hpp"

#include <vorn_log/log.hpp>

namespace vorn::engine {

ScriptUiState ScriptUiState::create() {
  VORN_INFO("[LuaUI] UI system initialized - styles loaded from theme data files");
  return ScriptUiState{};
}

}  // namespace vorn::engine
