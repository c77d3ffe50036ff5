#pragma once
// Composed assets coming back from the VFS: a bundle folder of a decomposed model (its entity
// template, meshes and PNG textures) described by a small composition record. Restoring one
// registers it again in the asset registry and queues its textures for upload, without
// decomposing the model again. Also the write-out of folders that background composition
// produced off the main thread.

#include <ecs/world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorn::texture {
struct MipLevel;
}

namespace vorn::engine {

struct PendingTextureUploads;

// RestoreComposedAsset: the bundle folder and its composition record. Idempotent per origin;
// every failure is silent, the INFO line tells what was restored.
void apply_restore_composed_asset(ecs::World& world, vfs::SceneVfs& vfs, vfs::VfsMutation mutation);

// The registry's short name of a bundle folder: its last segment without the suffix of the
// first container category it ends with, else the whole path.
std::string composed_asset_name(const std::string& bundle_path);

// A decoded RGBA8 image on its way to the GPU; equal names are both kept.
void queue_decoded_texture(PendingTextureUploads& uploads, std::string name,
                           texture::MipLevel image, bool srgb);

// One folder of files produced off the main thread, written into the VFS at the start of the
// next frame.
struct ComposeResult {
    std::string folder;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;  // name, bytes
};
// Any thread.
void queue_compose_result(ComposeResult result);
// Main thread: every queued folder through the full write pipeline; failed writes are skipped.
void write_compose_results(vfs::SceneVfs& vfs);

}  // namespace vorn::engine
