#include "vorn_engine/morph_deltas.hpp"

#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <bit>
#include <span>

namespace vorn::engine {

std::vector<std::uint32_t> morph_delta_words(const Model& model) {
    const auto found = std::find_if(model.meshes.begin(), model.meshes.end(),
                                    [](const ModelMesh& m) { return !m.morph_targets.empty(); });
    if (found == model.meshes.end() || found->positions.empty()) return {};
    const ModelMesh& mesh = *found;
    // The upload bakes an unskinned mesh's node into its vertices; the deltas must turn with
    // them, or a target on a rotated node would push its vertices the wrong way.
    const glm::mat3 place =
        mesh.node && !mesh.skinned() ? glm::mat3(model.node_matrix(*mesh.node)) : glm::mat3(1.0f);
    const glm::mat3 normal_place = glm::inverseTranspose(place);
    const std::size_t vertices = mesh.positions.size();
    const std::size_t targets = mesh.morph_targets.size();
    std::vector<std::uint32_t> words(4 + targets * vertices * 8, 0);
    words[0] = static_cast<std::uint32_t>(targets);
    words[1] = static_cast<std::uint32_t>(vertices);
    const auto put = [&words](std::size_t at, const glm::vec3& d) {
        words[at] = std::bit_cast<std::uint32_t>(d.x);
        words[at + 1] = std::bit_cast<std::uint32_t>(d.y);
        words[at + 2] = std::bit_cast<std::uint32_t>(d.z);
    };
    for (std::size_t t = 0; t < targets; ++t) {
        const MorphTarget& target = mesh.morph_targets[t];
        const std::size_t moved = std::min(vertices, target.position_deltas.size());
        const std::size_t turned = std::min(vertices, target.normal_deltas.size());
        for (std::size_t v = 0; v < moved; ++v)
            put(4 + (t * vertices + v) * 8, place * target.position_deltas[v]);
        for (std::size_t v = 0; v < turned; ++v)
            put(4 + (t * vertices + v) * 8 + 4, normal_place * target.normal_deltas[v]);
    }
    return words;
}

Result<void> upload_morph_deltas(Renderer& renderer, const std::string& key, const Model& model) {
    if (!renderer.state) return {};
    RendererState& state = *renderer.state;
    const std::vector<std::uint32_t> words = morph_delta_words(model);
    if (words.empty()) return {};
    const auto bytes = std::as_bytes(std::span(words));
    // Copy-destination for the write below; the geometry extras so that what reads model
    // geometry another way (a copy, a readback) reads this too.
    auto buffer = gpu::create_buffer(
        state.device,
        {"Morph Deltas [" + key + "]", bytes.size(),
         gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | state.geometry_usage_extra});
    if (!buffer) return make_error(buffer.error());
    if (auto written = gpu::queue_write_buffer(state.queue, *buffer, 0, bytes); !written)
        return make_error(written.error());
    state.morph_records[key] = MorphRecord{*buffer, words[0], words[1]};
    return {};
}

}  // namespace vorn::engine
