#pragma once
// The commands carried by one reducer or procedure call of the module.

#include <vorn_live_session/spacetime_client.hpp>

#include <chrono>
#include <optional>

#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine {

// The command's reply when one call of the module carries it (the commands that act for the
// user with their token); none for other kinds.
std::optional<VcsReadReply> run_module_command(const scripting::VcsCommand& command,
                                               const live_session::SpacetimeClient& client,
                                               const ModuleCommandLimits& limits,
                                               const std::string& token,
                                               const std::optional<std::string>& default_world);

}  // namespace vorn::engine
