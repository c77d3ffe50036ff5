#pragma once
// The frame's side of the scripts' GPU mesh and runtime texture requests (`__meshgpu`,
// `__texturegpu`): once per frame every queued request is taken, in call order, and handed to
// the renderer's service when one is installed. Without one, nothing accumulates: uploads
// free their pixels, and a readback settles as failed with a reason, so the script's polling
// loop reports it instead of waiting out its frames.

#include <vorn_scripting/codec/mesh_stores.hpp>
#include <vorn_scripting/codec/texture_stores.hpp>

#include <ecs/world.hpp>

#include <cstddef>
#include <functional>

namespace vorn::engine {

struct ScriptGpuService {
    std::function<void(ecs::World&, scripting::codec::GpuMeshRequest&)> mesh;
    // Uploads arrive with their pixels taken from the pending store (a refused payload is
    // logged and never arrives).
    std::function<void(ecs::World&, scripting::codec::RuntimeTexture&)> texture_upload;
    std::function<void(ecs::World&, const scripting::codec::TextureRequest&)> texture;
};
void install_script_gpu_service(ScriptGpuService service);
void clear_script_gpu_service();

// Answers how many requests were taken.
std::size_t serve_script_gpu_requests(ecs::World& world);

}  // namespace vorn::engine
