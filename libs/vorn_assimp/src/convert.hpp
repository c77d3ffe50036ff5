#pragma once
// The scene conversion's pieces shared between its source files.

#include "vorn_assimp/convert.hpp"

#include <map>
#include <string>

namespace vorn::assimp {

// Steps of the unified skeleton: bind-space alignment, joints and the vertex weights.
void build_unified_skin(const AssimpScene& scene, ImportedModel& model,
                        const std::map<std::string, std::size_t>& node_of_name);

// Every mesh takes its material's texture map; the model's list is each mesh's albedo.
void rebuild_mesh_textures(ImportedModel& model);

}  // namespace vorn::assimp
