#pragma once
// An imported model in the model store's form, as the renderer draws it.

#include <vorn_assimp/imported_model.hpp>

namespace vorn::engine {

struct Model;

// Nodes, meshes placed by their node, skins with each joint's bind-pose matrix, and the
// import's bounds.
Model model_from_import(const assimp::ImportedModel& imported);

}  // namespace vorn::engine
