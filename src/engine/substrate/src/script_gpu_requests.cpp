/*
 * Drains the queued mesh and texture requests of scripts and passes them to the installed
 * callbacks, all meshes before any texture. Where a callback is absent, a readback is answered
 * with a failed result under its key. The service is one process-wide object that installing
 * replaces and clearing empties, with no lock around it.
 */
#include "vorn_engine/substrate/script_gpu_requests.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

namespace vorn::engine {
namespace {

using namespace scripting::codec;

ScriptGpuService& service() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static ScriptGpuService* installed = new ScriptGpuService();
    return *installed;
}

constexpr const char* kNoService =
    "this engine has no GPU service for script meshes and "
    "textures yet";

void unserved_mesh(GpuMeshRequest& request, bool& warned) {
    if (auto* readback = std::get_if<GpuMeshReadback>(&request)) {
        MeshReadbackResult result;
        result.status = MeshReadbackResult::Status::Failed;
        result.guid = readback->guid;
        result.reason =
            fmt::format("mesh `{}` could not be read back: {}", readback->guid, kNoService);
        file_mesh_readback(readback->result_key, std::move(result));
        return;
    }
    // The flag belongs to the caller, which limits this to one warning per serving pass.
    if (!warned) VORN_WARN("[meshgpu] requests dropped: {}", kNoService);
    warned = true;
}

}  // namespace

void install_script_gpu_service(ScriptGpuService installed) {
    service() = std::move(installed);
}

void clear_script_gpu_service() {
    service() = ScriptGpuService{};
}

std::size_t serve_script_gpu_requests(ecs::World& world) {
    auto meshes = take_gpu_mesh_requests();
    auto textures = take_texture_requests();
    // Refers to the live service, so an install or clear made inside a callback affects the
    // remaining requests.
    const ScriptGpuService& sink = service();
    bool warned_mesh = false, warned_texture = false;
    for (auto& request : meshes) {
        if (sink.mesh)
            sink.mesh(world, request);
        else
            unserved_mesh(request, warned_mesh);
    }
    for (const auto& request : textures) {
        if (const auto* upload = std::get_if<TextureUpload>(&request)) {
            // Taken either way, so pixels never pile up behind an absent service.
            auto texture = take_upload_pixels(*upload);
            if (texture && sink.texture_upload) {
                sink.texture_upload(world, *texture);
            } else if (texture && !warned_texture) {
                VORN_WARN("[texturegpu] uploads dropped: {}", kNoService);
                warned_texture = true;
            }
            continue;
        }
        if (sink.texture) {
            sink.texture(world, request);
        } else if (const auto* readback = std::get_if<TextureReadback>(&request)) {
            TextureReadbackOutcome outcome;
            outcome.status = TextureReadbackOutcome::Status::Failed;
            outcome.guid = readback->guid;
            outcome.reason =
                fmt::format("texture `{}` could not be read back: {}", readback->guid, kNoService);
            file_texture_readback(readback->result_key, std::move(outcome));
        }
    }
    // Counts everything taken, including requests that were dropped or answered as failed.
    return meshes.size() + textures.size();
}

}  // namespace vorn::engine
