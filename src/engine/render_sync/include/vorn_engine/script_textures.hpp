#pragma once
// The render side of the scripts' runtime textures and render targets: what `__texturegpu`
// queued during the frame is carried out here. Targets are made in the world's one target
// registry, so cameras, materials and passes find them by guid; captures wait until the
// frame's offscreen cameras have drawn, then are read back and filed as base64 PNG text.

#include <vorn_scripting/codec/texture_stores.hpp>

#include <ecs/world.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::engine {

struct PendingRenderCapture {
    std::string guid, capture_key;
};
// Captures asked for this frame, taken after the offscreen cameras drew.
struct PendingRenderCaptures {
    std::vector<PendingRenderCapture> captures;
};

// Allocates, releases, reads back or schedules the capture of one request.
void serve_script_texture_request(ecs::World& world,
                                  const scripting::codec::TextureRequest& request);
// Queues the pixels for the frame's budgeted texture upload under the guid.
void serve_script_texture_upload(ecs::World& world, scripting::codec::RuntimeTexture& texture);
// Reads back and files every pending capture; how many were filed.
std::size_t complete_render_captures(ecs::World& world);

}  // namespace vorn::engine
