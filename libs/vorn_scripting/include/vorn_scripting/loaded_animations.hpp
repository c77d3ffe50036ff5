#pragma once
// The animation names whose model finished loading on this thread; getLoadedAnimationIds
// lists them when the engine installed no provider of its own.

#include <set>
#include <string>

namespace vorn::scripting {

void mark_animation_loaded(std::string name);
const std::set<std::string>& loaded_animations();
void clear_loaded_animations();

}  // namespace vorn::scripting
