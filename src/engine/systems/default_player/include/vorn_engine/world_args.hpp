#pragma once
// The world's launch arguments as a world resource.

#include <map>
#include <string>

namespace vorn::engine {

// Key -> text, mirrored into the script runtime for getWorldArg.
struct WorldArgs {
    std::map<std::string, std::string> values;
};

}  // namespace vorn::engine
