#pragma once
// What the engine writes outside its data folder for coding agents (the IDE lockfile, the
// launched agent's workspace), and its removal at an orderly stop.

#include <filesystem>
#include <optional>

namespace vorn::engine {

// Filled by their owners once the file or folder exists.
void set_ide_lockfile(std::filesystem::path path);
void set_agent_workspace(std::filesystem::path path);

// Empty the slot and delete what it named; INFO on removal, WARN on failure, nothing when
// it was already gone or the slot was empty.
void remove_ide_lockfile();
void remove_agent_workspace();

}  // namespace vorn::engine
