#pragma once
// Changing a world setting the way a settings-file write does: through the world's VFS.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"

#include <vorn_vfs/scene_vfs.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace vorn::engine {

// One frame at the engine's default rate.
inline constexpr float kFrame = 1.0f / 60.0f;

inline void set_world_setting(EcsWorld& world, const std::string& key, const std::string& value) {
    vfs::SceneVfs& scene_vfs = *get_vfs_resource(world)->vfs;
    vfs::WorldSettings settings = scene_vfs.settings();
    settings.set(key, value);
    scene_vfs.replace_settings(std::move(settings));
}

// Calls an MCP tool on another thread, as the HTTP server does, and runs frames until it
// answers (at most 2000); `frames_taken` receives how many ran.
inline mcp::ToolResult call_tool_through_frames(EcsWorld& world, const std::string& tool,
                                                const std::string& arguments,
                                                int* frames_taken = nullptr) {
    auto registry = world.resource<VornMcpServer>()->state->registry;
    auto answer = std::async(std::launch::async, [registry, tool, arguments] {
        return registry->call_text(tool, arguments);
    });
    int frames = 0;
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           frames < 2000) {
        update_frame(world, 0.016f);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (frames_taken) *frames_taken = frames;
    return answer.get();
}

}  // namespace vorn::engine
