#pragma once
// The lockfile through which a coding agent's command-line tool on this machine finds the
// running engine as an IDE: where it goes, what it says, the auth token it carries, and the
// clean-up of our own lockfiles that earlier runs left without a process id.

#include "result/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::mcp {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// $CLAUDE_CONFIG_DIR/ide, else $USERPROFILE/.claude/ide; the error
// "could not resolve ~/.claude/ide" when neither is set.
Result<std::filesystem::path> ide_lockfile_folder(const EnvironmentLookup& environment);
Result<std::filesystem::path> ide_lockfile_folder();

// A random version-4 UUID in its hyphenated lower-case form, from the secure random source.
Result<std::string> ide_auth_token();

// The lockfile's one line of compact JSON, keys in the order the agent tools read them.
std::string ide_lockfile_json(std::uint32_t pid, const std::string& auth_token);

// Removes every "<n>.lock" of ours ("ideName" "Vorn Engine") that has no non-negative integer
// "pid"; other IDEs' files, unreadable files and files that are not JSON stay. The removed paths.
std::vector<std::filesystem::path> reap_stale_ide_lockfiles(const std::filesystem::path& folder);

// Writes "<port>.lock" (owner-only) into the folder, creating it, and remembers the path for
// remove_ide_lockfile. The path written.
Result<std::filesystem::path> write_ide_lockfile(const std::filesystem::path& folder,
                                                 std::uint16_t port, std::uint32_t pid,
                                                 const std::string& auth_token);
// Removes the remembered lockfile; nothing to do when none was written or it is gone already.
void remove_ide_lockfile();

}  // namespace vorn::mcp
