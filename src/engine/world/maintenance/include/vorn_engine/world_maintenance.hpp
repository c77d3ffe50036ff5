#pragma once
// World upkeep the start-up, the reload and the VFS application share: the scene's override
// of the world entrypoint, the runtime data store written to disk, and the identity a scene
// file carries.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <result/result.hpp>
#include <vorn_reflect/json_value.hpp>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// ---- World entrypoint override ----------------------------------------------------------------

inline constexpr std::string_view kWorldEntrypointOverridePath = "/source/.world_entrypoint.luau";

// The override's text through the scene's layered read, invalid UTF-8 replaced by U+FFFD;
// the empty text when it cannot be read, which callers take as "no override".
std::string read_world_entrypoint(vfs::SceneVfs& vfs);

// ---- Runtime data store ---------------------------------------------------------------------

// One store per process. Keys order as raw bytes, which is also the order they are saved in.
struct RuntimeData {
    std::filesystem::path path;  // empty until the runtime data API names the file
    std::map<std::string, vorn::reflect::JsonValue> shared;
    std::map<std::string, vorn::reflect::JsonValue> user;
};

// The store held under its lock. A holder that leaves by an exception may have left the
// maps half-changed: the lock is poisoned then, and every later holder is told so.
class RuntimeDataLock {
  public:
    RuntimeDataLock(RuntimeDataLock&&) = default;
    RuntimeDataLock& operator=(RuntimeDataLock&&) = delete;
    ~RuntimeDataLock();

    bool poisoned() const { return poisoned_; }
    RuntimeData& operator*() const;
    RuntimeData* operator->() const;

  private:
    friend RuntimeDataLock lock_runtime_data();
    struct State;
    explicit RuntimeDataLock(State& state);
    State* state_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_ = false;
    int unwinding_at_entry_ = 0;
};

// Creates the store and its lock on first use, then blocks until the store is free.
RuntimeDataLock lock_runtime_data();

// Writes the document {"shared": {...}, "user": {...}} (two-space indent) next to the path
// and renames it over the path, so a failure before the rename leaves the old file as it was.
Result<void> save_runtime_data(const RuntimeData& store);

// ---- Scene identity -------------------------------------------------------------------------

struct SceneIdentity {
    std::string scene_id;
    std::string name;
    bool operator==(const SceneIdentity&) const = default;
};

// The string members "scene_id" and "name" of a scene file; a fresh scene id and the fallback
// name stand in for what is missing, and for everything when the text is not JSON.
SceneIdentity parse_scene_identity(std::string_view text, std::string_view fallback_name);

}  // namespace vorn::engine
