#pragma once
// The meshes scripts generate at run time: where a generated name is filed among the models,
// and the two process-wide sets of generated names that later clean-up reads.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// The model key of a generated mesh: the name-based asset guid of
// "runtime::generated_meshes." followed by the name.
std::string generated_mesh_key(std::string_view name);
// A mesh drawn from compute buffers is filed under its name when the name is already a guid
// (8-4-4-4-12 hexadecimal digits), else under its generated key.
std::string buffer_mesh_key(std::string_view name);

// Names buffer meshes were made under, for the life of the process; true when the name is
// new.
bool note_buffer_mesh_name(const std::string& name);
bool is_buffer_mesh_name(const std::string& name);
// A world reloaded in place starts over: every name is new to it again.
void clear_buffer_mesh_names();

// Names of the meshes generated while the engine was in play mode, which leaving play mode
// takes away again; entering play mode from edit starts the set empty.
void note_play_mode_mesh_name(const std::string& name);
std::vector<std::string> play_mode_mesh_names();
void clear_play_mode_mesh_names();

}  // namespace vorn::engine
