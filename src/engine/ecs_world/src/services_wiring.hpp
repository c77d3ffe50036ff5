#pragma once
// The two stretches of the world construction that connect the new world to the services of
// the process: the first right after the settings are seeded, the second before the systems
// are added.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_services.hpp"

#include <memory>

namespace vorn::vfs {
class VirtualResolver;
struct ResolverProviders;
}  // namespace vorn::vfs

namespace vorn::engine {

void wire_first_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& vfs,
                         const ToolContext& tools);
void wire_remaining_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& vfs,
                             const ToolContext& tools, const CodeModeTools& code_mode);

// The runtime views' sources, and their installation in the resolver's provider slots.
vfs::ResolverProviders runtime_providers();
void install_runtime_providers(vfs::VirtualResolver& resolver);

// The asset index of the world's files at start, with the .meta and .refs side files missing;
// what it did is logged and returned.
struct AssetIndexCounts {
    std::size_t indexed = 0;    // identities taken from existing .meta files
    std::size_t generated = 0;  // new .meta files
    std::size_t refs = 0;       // .refs files of sources
    std::size_t type_refs = 0;  // .refs files from asset-type references
};
AssetIndexCounts build_asset_index(vfs::SceneVfs& files);

}  // namespace vorn::engine
