#pragma once
// What the engine publishes into its scene VFS so that /vorn/runtime shows the live world:
// the projected entity tree, the providers of task, job, profiler and script-log views, and
// the file-system interface the shell, the plugin host and the agent tools work through.
//
// Wiring, done once when the world is built:
//   vfs->resolver().set_providers(engine_resolver_providers());
//   auto files = make_world_file_system(vfs, native_runtime_handle());
// and once per frame on the main thread, after the world's systems ran:
//   publisher.publish(world, registry);

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ecs/world.hpp>

#include "vorn_vfs/scene_file_system.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/virtual_resolver.hpp"

namespace vorn::reflect {
class ReflectRegistry;
}

namespace vorn::engine {

class AsyncRuntimeHandle;

// Providers for the task, job, profiler and script-log views. Each answers from
// process-wide state under that state's own lock, so any thread may call it.
vfs::ResolverProviders engine_resolver_providers();

// The file-system interface over the world's VFS; its operations run on the runtime's
// workers (on threads of their own while no runtime is given).
std::shared_ptr<vfs::SceneFileSystem> make_world_file_system(
    std::shared_ptr<vfs::SceneVfs> vfs, std::shared_ptr<AsyncRuntimeHandle> runtime);

// Keeps a VFS's entity projection in step with a world, and has the VFS find the entities
// that runtime paths name in that projection, layer by layer. After the first publication only
// the entities that changed since the previous one are projected again: those with a watched
// component added, changed or removed, those whose parent's id changed, and those despawned.
// A component's document is serialised again only when that component changed.
class WorldViewPublisher {
  public:
    explicit WorldViewPublisher(std::shared_ptr<vfs::SceneVfs> vfs);
    ~WorldViewPublisher();
    WorldViewPublisher(const WorldViewPublisher&) = delete;
    WorldViewPublisher& operator=(const WorldViewPublisher&) = delete;

    // Every entity that carries an EntityId, as the VFS sees them, in the world's entity order.
    // The VFS is not given this projection; the next publication sets the whole world again.
    std::vector<vfs::ProjectedEntity> project(ecs::World& world,
                                              const vorn::reflect::ReflectRegistry& registry);
    // Main thread only: brings the VFS's projection up to date with the world.
    void publish(ecs::World& world, const vorn::reflect::ReflectRegistry& registry);

    // What the publications cost so far: entities projected and component documents serialised.
    struct Counts {
        std::uint64_t entities = 0;
        std::uint64_t documents = 0;
    };
    Counts counts() const;

  private:
    struct Tracking;

    std::shared_ptr<vfs::SceneVfs> vfs_;
    std::unique_ptr<Tracking> tracking_;
};

}  // namespace vorn::engine
