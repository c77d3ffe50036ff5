#pragma once
// World version control.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <string>

#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/vcs_command.hpp"

namespace vorn::scripting {

// Made only by the `__spacetime_vcs` bindings; the router hands it to the world VCS command
// task, which settles the promise with the command's outcome text ("ERR:" on failure).
struct VcsRequest {
    static constexpr MutationKind kKind = 176;
    VcsCommand command;
    std::string promise_id;
};

}  // namespace vorn::scripting
