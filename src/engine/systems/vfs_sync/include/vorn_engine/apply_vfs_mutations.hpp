#pragma once
// apply_vfs_mutations: the world's side of VFS writes. Writes on any thread queue mutations on
// the scene VFS; once a frame, on the main thread, this drains at most 1000 of them, oldest
// first, and applies each by its kind. While the side-effect gate is raised nothing is drained.

#include <ecs/world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <array>
#include <cstddef>
#include <functional>

namespace vorn::engine {

inline constexpr std::size_t kMutationsPerFrame = 1000;

// The apply step of one mutation kind; it owns the mutation.
using VfsMutationApplier = std::function<void(ecs::World&, vfs::VfsMutation)>;
// One step per kind, by the kind's number; a kind without a step is dropped with a DEBUG line.
using VfsMutationAppliers = std::array<VfsMutationApplier, 15>;

// The steps built so far (SetTransform).
VfsMutationAppliers default_vfs_mutation_appliers();

struct VfsApplyRun {
    bool gated = false;       // the side-effect gate held the queue
    std::size_t applied = 0;  // mutations taken from the queue this run
};

VfsApplyRun apply_vfs_mutations(ecs::World& world, vfs::SceneVfs& vfs,
                                const VfsMutationAppliers& appliers);

// SetTransform: a partial {"position", "rotation", "scale"} document for the entity named.
void apply_set_transform(ecs::World& world, vfs::VfsMutation mutation);

}  // namespace vorn::engine
