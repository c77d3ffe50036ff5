#pragma once
// The decoded scene buffer into the engine's model.

#include <vorn_assimp/imported_model.hpp>
#include <vorn_assimp/scene_buffer.hpp>

#include <result/result.hpp>

namespace vorn::assimp {

// The only failure is a material's: an embedded texture index out of range or an embedded
// image that does not decode.
Result<ImportedModel> convert_scene(AssimpScene scene);

}  // namespace vorn::assimp
