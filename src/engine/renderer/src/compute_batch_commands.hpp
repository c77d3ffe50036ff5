#pragma once
// The script compute batch's mesh and feature-texture commands, each run against the renderer
// after the batch has submitted the dispatches queued before it.

#include "vorn_engine/compute_command.hpp"

namespace vorn::engine {

struct Renderer;
class TextureCache;

// Files a GPU mesh that draws from two compute buffers; where they allow copies it is also
// mirrored into the mesh slabs, so the main pass draws it with the others. Refusals are
// logged and change nothing.
void create_mesh_from_buffers(Renderer& renderer, const compute::CreateMeshFromBuffers& c);

// Replaces the feature texture array with a cleared one of the new size (0 counts as 1) and
// rebinds it in group 0; the same size keeps the array and its layers.
void configure_feature_textures(Renderer& renderer, const compute::ConfigureFeatureTextures& c);

enum class FeatureLayerFill { Filled, NotCached, Refused };
// Copies a cached Rgba16Float texture into one layer of the array at (x, y). A texture not in
// the cache is left to the caller to wait for; one that cannot go there is refused.
FeatureLayerFill fill_feature_texture_layer(Renderer& renderer, const TextureCache* textures,
                                            const compute::FillFeatureTextureLayer& c);
// The warning a fill gives up with.
void warn_feature_layer_not_filled(const compute::FillFeatureTextureLayer& c);

}  // namespace vorn::engine
