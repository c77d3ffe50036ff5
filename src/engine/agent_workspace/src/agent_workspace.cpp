/*
 * Remembers at most one path in each of two process-wide slots and deletes what it names on
 * request. A remover takes the path out under the slot's lock and touches the disk after that lock
 * is released, so one set leads to at most one deletion attempt.
 */
#include "vorn_engine/agent_workspace.hpp"

#include <vorn_log/log.hpp>

#include <mutex>

namespace vorn::engine {
namespace fs = std::filesystem;
namespace {

struct PathSlot {
    std::mutex mutex;
    std::optional<fs::path> path;
    std::optional<fs::path> take() {
        std::lock_guard<std::mutex> lock(mutex);
        auto out = std::move(path);
        // A moved-from optional still counts as holding a value, so without the reset a second
        // take would return a hollow path.
        path.reset();
        return out;
    }
};
PathSlot& ide_lockfile_slot() {
    static PathSlot* slot = new PathSlot();
    return *slot;
}
PathSlot& agent_workspace_slot() {
    static PathSlot* slot = new PathSlot();
    return *slot;
}

}  // namespace

void set_ide_lockfile(fs::path path) {
    std::lock_guard<std::mutex> lock(ide_lockfile_slot().mutex);
    ide_lockfile_slot().path = std::move(path);
}

void set_agent_workspace(fs::path path) {
    std::lock_guard<std::mutex> lock(agent_workspace_slot().mutex);
    agent_workspace_slot().path = std::move(path);
}

void remove_ide_lockfile() {
    auto path = ide_lockfile_slot().take();
    if (!path) return;
    std::error_code error;
    bool removed = false;
    // One file, never a folder.
    if (fs::is_directory(fs::symlink_status(*path, error)))
        error = std::make_error_code(std::errc::is_a_directory);
    else
        removed = fs::remove(*path, error);
    // For a missing file, remove yields false and no error, so neither branch logs.
    if (error)
        VORN_WARN("IDE server: could not remove lockfile {}: {}", path->string(), error.message());
    else if (removed)
        VORN_INFO("IDE server: removed lockfile {}", path->string());
}

void remove_agent_workspace() {
    auto path = agent_workspace_slot().take();
    if (!path) return;
    std::error_code error;
    auto removed = fs::remove_all(*path, error);
    // The error is tested first because a failed remove_all returns the largest count, which would
    // pass as removed > 0.
    if (error)
        VORN_WARN("cursor-agent: could not remove workspace {}: {}", path->string(),
                  error.message());
    else if (removed > 0)
        VORN_INFO("cursor-agent: removed workspace {}", path->string());
}

}  // namespace vorn::engine
