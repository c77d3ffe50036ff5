#include "vorn_scripting/loaded_animations.hpp"

#include <utility>

namespace vorn::scripting {

namespace {
std::set<std::string>& loaded_set() {
    thread_local std::set<std::string> names;
    return names;
}
}  // namespace

void mark_animation_loaded(std::string name) {
    loaded_set().insert(std::move(name));
}
const std::set<std::string>& loaded_animations() {
    return loaded_set();
}
void clear_loaded_animations() {
    loaded_set().clear();
}

}  // namespace vorn::scripting
