#pragma once
// The scenes a world knows: every scene file written into the VFS registers under its id, so
// that a scene written while the world runs can be found without a restart.

#include <ecs/world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vorn::engine {

struct SceneRecord {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> library_path;  // below "/vorn/source/libs/" only
    bool library = false;
    bool operator==(const SceneRecord&) const = default;
};

// A world resource.
struct SceneRegistry {
    std::map<std::string, SceneRecord> scenes;  // by id; a new record replaces the old
    std::map<std::string, std::string> names;   // name -> id
};

// (scene id, name) from the scene's JSON: "scene_id" and "name" when they are strings, else a
// fresh id and the fallback name; text that is not JSON gets both.
std::pair<std::string, std::string> scene_identity_from_json(const std::string& text,
                                                             const std::string& fallback_name);

// RegisterScene: the scene's folder path and its JSON text as the content.
void apply_register_scene(ecs::World& world, vfs::VfsMutation mutation);

}  // namespace vorn::engine
