#pragma once
// Video playback's step of the render schedule: render targets of destroyed players released,
// the players ticked (videos opened, clocks advanced, one frame decoded per playing player),
// and each decoded frame written into the render target named by its player.

namespace vorn::engine {

struct Renderer;
class MaterialRegistry;
struct TextureCacheResource;

// Without a renderer (a world with no GPU) the players still run and their frames are dropped.
void upload_video_frames(double dt, Renderer* renderer, TextureCacheResource* textures,
                         MaterialRegistry* materials);

}  // namespace vorn::engine
