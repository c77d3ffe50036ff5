#pragma once
// A model's blend shapes as the vertex stage reads them: 32-bit words, four to a vec4. Word 0
// is the target count, word 1 the vertex count, words 2 and 3 zero; then, for each target and
// each vertex, the position delta (x, y, z, 0) and the normal delta (x, y, z, 0).

#include <cstdint>
#include <string>
#include <vector>

#include <result/result.hpp>

namespace vorn::engine {

struct Model;
struct Renderer;

// The words of the model's first mesh with morph targets, its deltas turned as the upload
// places its vertices; empty when no mesh has targets or that mesh has no vertices.
std::vector<std::uint32_t> morph_delta_words(const Model& model);

// Files the model's morph record under `key` ("Morph Deltas [key]"), replacing an earlier
// one; does nothing for a model without morph targets.
Result<void> upload_morph_deltas(Renderer& renderer, const std::string& key, const Model& model);

}  // namespace vorn::engine
