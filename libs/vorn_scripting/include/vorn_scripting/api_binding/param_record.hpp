#pragma once

#include <string>

namespace vorn::scripting {

// One declared parameter of a script-facing function. The variadic tail is written with
// name and type "...". `type` is a text of the parameter type language (argument_check.hpp).
struct ParamSpec {
    std::string name;
    std::string type;
    std::string description;
    bool optional = false;

    bool is_variadic() const { return name == "..." || type == "..."; }
    bool operator==(const ParamSpec&) const = default;
};

}  // namespace vorn::scripting
