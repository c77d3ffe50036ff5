#pragma once
// The generated models a model request can name ("cube", "ground_hex?r=..", ...) as imported
// models, so they travel the road of a fetched model file: one node "root" holding one mesh.

#include <vorn_asset_loader/procedural_models.hpp>
#include <vorn_assimp/imported_model.hpp>

#include <cstdint>
#include <optional>

namespace vorn::engine {

// The sphere has 36 segments and 24 rings, the cylinder 36 segments; the ground tiles lie in
// the xz plane facing +y, coloured 0xAABBGGRR. Foliage is not generated here: nothing.
std::optional<assimp::ImportedModel> procedural_primitive_model(asset_loader::ProceduralKind kind,
                                                                std::uint32_t color);

}  // namespace vorn::engine
