#pragma once
// Errors recorded against the script components of an entity, for the editor, the tools and
// the components' onError handlers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::engine::components::scripting {

// Origin 0: raised by the engine; 1: reported by the component's own script.
struct ComponentErrorRecord {
    std::string component;
    std::string message;
    std::string reference;
    uint8_t origin = 0;
};

// No component name maps to an empty list; an entity without errors has no ComponentErrors.
struct ComponentErrors {
    std::map<std::string, std::vector<ComponentErrorRecord>> by_component;
};

}  // namespace vorn::engine::components::scripting
