#pragma once
// Edits of the world made through the VFS's entity folders (removing, renaming or moving an
// entity folder, adding or removing a component file) reach the world as the same deferred
// writes that scripts make, applied once a frame on the main thread.

#include <vorn_scripting/mutation.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <functional>

namespace vorn::engine {

// The script write one entity edit stands for. Component data, kept as JSON text by the VFS,
// is parsed here, once; text that is not JSON adds the component without data.
scripting::ScriptMutationCommand vfs_entity_mutation_command(vfs::EntityMutation mutation);

// Takes every queued entity edit (edits queued while these apply wait for the next run) and
// hands each command to `apply`, in queue order. The number of edits taken.
std::size_t process_vfs_entity_mutations(
    vfs::SceneVfs& vfs, const std::function<void(scripting::ScriptMutationCommand)>& apply);

}  // namespace vorn::engine
