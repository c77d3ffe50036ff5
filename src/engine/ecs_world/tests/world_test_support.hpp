#pragma once
// Changing a world setting the way a settings-file write does: through the world's VFS.

#include "vorn_engine/ecs_world.hpp"

#include <vorn_vfs/scene_vfs.hpp>

#include <string>

namespace vorn::engine {

inline void set_world_setting(EcsWorld& world, const std::string& key, const std::string& value) {
    vfs::SceneVfs& scene_vfs = *get_vfs_resource(world)->vfs;
    vfs::WorldSettings settings = scene_vfs.settings();
    settings.set(key, value);
    scene_vfs.replace_settings(std::move(settings));
}

}  // namespace vorn::engine
