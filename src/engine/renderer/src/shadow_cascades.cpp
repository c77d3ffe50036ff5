// The sun's cascaded shadow maps: the view range split into slices, each slice enclosed in a
// sphere and seen by the sun through an orthographic projection around it.

#include "renderer_internal.hpp"
#include "vorn_engine/renderer_utils.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shadow_transmittance.hpp"

#include <gpu/gpu.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::engine {

// Walks the slices from near to far, each starting where the last one ended. For each it finds the
// eight frustum corners, encloses them in a sphere and builds an orthographic light matrix around
// that sphere. The result holds one matrix and one far distance per slice, between one and four of
// each.
CascadeFit fit_shadow_cascades(const CascadeFitInput& input) {
    CascadeFit fit;
    const FrameCamera& camera = input.camera;
    // glm's quaternion constructor takes w first, while the camera stores x, y, z, w.
    const glm::quat rotation =
        glm::normalize(glm::quat(camera.orientation[3], camera.orientation[0],
                                 camera.orientation[1], camera.orientation[2]));
    const glm::vec3 forward = rotation * glm::vec3(0, 0, -1);
    const glm::vec3 right = rotation * glm::vec3(1, 0, 0);
    const glm::vec3 up = rotation * glm::vec3(0, 1, 0);
    const glm::vec3 position = glm::make_vec3(camera.position.data());

    const float near = std::max(camera.near, 0.01f);
    // The range ends at the nearer of the shadow distance and the camera's far plane, but at least
    // one unit past near. With near 0.1 and far 1000, a shadow distance of 150 gives 150, and one
    // of 0.5 gives 1.1.
    const float far =
        std::max(std::min(input.shadow_distance, std::max(camera.far, near + 1.0f)), near + 1.0f);
    const float base = std::max(near, 0.0001f);
    const float ratio = far / base;
    const std::uint32_t count = std::clamp<std::uint32_t>(input.cascade_count, 1, 4);
    const float lambda = input.split_lambda;

    glm::vec3 light = glm::make_vec3(input.light_dir.data());
    // A zero vector cannot be normalised without producing NaN, so it is replaced by light shining
    // straight down.
    light = glm::length(light) > 0.0f ? glm::normalize(light) : glm::vec3(0, -1, 0);
    // lookAt breaks down when up is parallel to the view direction, so Z becomes up once the light
    // is within about 8 degrees of vertical.
    const glm::vec3 light_up = std::abs(light.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);

    float previous = near;
    for (std::uint32_t k = 1; k <= count; ++k) {
        const float split = cascade_split_distance(k, count, base, far, ratio, lambda);
        glm::vec3 corners[8];
        int at = 0;
        for (float d : {previous, split}) {
            // Half the height of the view at distance d. It is constant for an orthographic camera
            // and grows with d in perspective: a 90 degree field of view at d = 10 gives 10, and
            // an aspect of 1.5 then gives a half width of 15.
            const float h = camera.orthographic
                                ? camera.ortho_height * 0.5f
                                : std::tan(camera.fov_y_degrees * 0.017453292f * 0.5f) * d;
            const float w = input.aspect * h;
            for (float sx : {-1.0f, 1.0f})
                for (float sy : {-1.0f, 1.0f})
                    corners[at++] = position + forward * d + right * (sx * w) + up * (sy * h);
        }
        glm::vec3 centre(0.0f);
        for (const glm::vec3& corner : corners)
            centre += corner;
        centre /= 8.0f;
        // The centre is the average of the corners, so their distances from it can differ; the
        // farthest one sets a radius that encloses all eight.
        float radius = 0.0f;
        for (const glm::vec3& corner : corners)
            radius = std::max(radius, glm::distance(centre, corner));
        // Rounding up to sixteenths absorbs small floating-point differences in the radius and
        // never shrinks the sphere: 10.03 becomes 10.0625. The lower bound keeps the division by
        // 2r below from dividing by zero.
        const float r = std::max(std::ceil(radius * 16.0f) / 16.0f, 0.001f);

        // The eye sits 2r from the centre against the light. With the depth range of 0 to 3r
        // below, the sphere fills depths r to 3r, and the first r is left for casters between the
        // sun and the slice.
        const glm::mat4 view = glm::lookAtRH(centre - light * (2.0f * r), centre, light_up);
        const float texels = static_cast<float>(input.shadow_resolution) / (2.0f * r);
        const glm::vec4 in_light = view * glm::vec4(centre, 1.0f);
        const float cx = std::floor(in_light.x * texels) / texels;
        const float cy = std::floor(in_light.y * texels) / texels;
        const glm::mat4 projection =
            glm::orthoRH_ZO(cx - r, cx + r, cy - r, cy + r, 0.0f, 3.0f * r);
        std::array<float, 16> matrix{};
        const glm::mat4 combined = projection * view;
        // glm stores matrices column by column as 16 packed floats, so the bytes can be copied as
        // they are.
        std::memcpy(matrix.data(), glm::value_ptr(combined), sizeof(matrix));
        fit.matrices.push_back(matrix);
        fit.splits.push_back(split);
        previous = split;
    }
    fit.count = count;
    return fit;
}

// Covers a fixed box 100 units wide and high around the camera, from about 100 units towards the
// sun to 100 units beyond the camera. The direction is used without normalising, so these
// distances hold for a unit vector.
std::array<float, 16> directional_light_matrix(const std::array<float, 3>& camera_position,
                                               const std::array<float, 3>& light_dir) {
    const glm::vec3 target = glm::make_vec3(camera_position.data());
    const glm::vec3 sun = glm::make_vec3(light_dir.data());
    const glm::vec3 cross = glm::cross(sun, glm::vec3(0, 1, 0));
    // For a unit direction the squared cross product is the squared sine of its angle to the Y
    // axis. Below 0.001, about 1.8 degrees, Y is too close to the view direction to serve as up.
    const glm::vec3 up = glm::dot(cross, cross) > 0.001f ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
    const glm::mat4 view = glm::lookAtRH(target - sun * 100.0f, target, up);
    const glm::mat4 projection = glm::orthoRH_ZO(-50.0f, 50.0f, -50.0f, 50.0f, 0.1f, 200.0f);
    std::array<float, 16> out{};
    const glm::mat4 combined = projection * view;
    std::memcpy(out.data(), glm::value_ptr(combined), sizeof(out));
    return out;
}

Result<void> upload_shadow_cascades(RendererState& state, const CascadeFit& fit) {
    ShadowCascadesUniform block;
    // Takes the smallest of the limits, so neither the fit's matrices nor the four uniform slots
    // are overrun. A fit of 4 with 2 configured cascades uploads 2.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>({state.shadow_cascade_count, fit.count, 4, fit.matrices.size()}));
    // Cleared first, so going from four cascades to two leaves no old matrices or splits behind in
    // the state.
    state.cascade_matrices = {};
    state.cascade_splits = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        // The state keeps the same values that go to the GPU, so CPU code and shaders agree on the
        // cascades.
        block.view_proj[i] = state.cascade_matrices[i] = fit.matrices[i];
        if (i < fit.splits.size()) block.splits[i] = state.cascade_splits[i] = fit.splits[i];
    }
    block.count = state.active_cascades = count;
    block.fade_fraction = state.shadow_fade_fraction;
    block.softness = state.shadow_softness;
    if (auto w = gpu::queue_write_buffer(state.queue, state.shadow_cascades_buffer, 0,
                                         std::as_bytes(std::span(&block, 1)));
        !w)
        return make_error(w.error());
    return {};
}

// Makes one depth texture with a layer per cascade, an array view over all layers for sampling, a
// view per layer for rendering, and the cascades' uniform buffers. The first failure is returned
// as an error and no partial array reaches the caller.
Result<ShadowCascadeArray> create_shadow_cascade_array(const gpu::Device& device,
                                                       std::uint32_t resolution,
                                                       std::uint32_t cascades) {
    ShadowCascadeArray array;
    array.resolution = resolution;
    array.cascades = cascades;
    auto texture = gpu::create_texture(
        device, {.label = "Directional Shadow Cascade Array",
                 .size = {resolution, resolution, cascades},
                 .format = gpu::TextureFormat::Depth24Plus,
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment});
    if (!texture) return make_error(texture.error());
    array.texture = *texture;
    auto view =
        gpu::create_texture_view(array.texture, {.label = "Directional Shadow Cascade Array View",
                                                 .dimension = gpu::TextureViewDimension::D2Array,
                                                 .aspect = gpu::TextureAspect::DepthOnly});
    if (!view) return make_error(view.error());
    array.array_view = *view;
    // A render attachment has to be a view of a single layer, so the array view cannot be drawn
    // into.
    for (std::uint32_t layer = 0; layer < cascades; ++layer) {
        auto layer_view = gpu::create_texture_view(
            array.texture, {.label = "Directional Shadow Cascade Layer View",
                            .dimension = gpu::TextureViewDimension::D2,
                            .base_array_layer = layer,
                            .array_layer_count = 1});
        if (!layer_view) return make_error(layer_view.error());
        array.layer_views.push_back(*layer_view);
    }
    // front() on an empty vector is undefined, and zero cascades would leave the list empty.
    if (!array.layer_views.empty()) array.first_layer_view = array.layer_views.front();
    for (gpu::Buffer& buffer : array.cascade_uniform_buffers) {
        // 80 bytes hold a 64-byte matrix and 16 bytes of parameters, the minimum size the shadow
        // bind group layout asks for.
        auto made =
            gpu::create_buffer(device, {"Directional Shadow Cascade Uniform Buffer", 80,
                                        gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        buffer = *made;
    }
    return array;
}

void set_shadow_map_inputs(ShadowMapInputs& record, gpu::TextureView array_view,
                           gpu::Sampler sampler) {
    record.array_view = std::move(array_view);
    record.sampler = std::move(sampler);
}

// Returns true when the maps were rebuilt and false when the settings already match. The new array
// and the placeholder are both created before the state is changed, so an error leaves the old
// maps in use.
Result<bool> apply_shadow_settings(RendererState& state, std::uint32_t resolution,
                                   std::uint32_t cascades) {
    // Clamped before the comparison, so asking for 16384 while already at 8192 does not rebuild
    // anything.
    resolution = std::clamp<std::uint32_t>(resolution, 64, 8192);
    cascades = std::clamp<std::uint32_t>(cascades, 1, 4);
    // With no texture yet the array is built even if the numbers match, which covers the first
    // call.
    if (state.shadow_cascade_array.texture != nullptr && resolution == state.shadow_resolution &&
        cascades == state.shadow_cascade_count)
        return false;
    auto array = create_shadow_cascade_array(state.device, resolution, cascades);
    if (!array) return make_error(array.error());
    // The translucent casters' map was sized for the old cascades: receivers read the neutral
    // placeholder until the next frame with such casters draws one at the new size.
    if (state.shadow_cascade_array.texture != nullptr) {
        auto placeholder = create_transmittance_placeholder(state.device, state.queue);
        if (!placeholder) return make_error(placeholder.error());
        state.shadow_transmittance = {placeholder->texture, placeholder->array_view};
        if (state.scene_passes) {
            ShadowTransmittance& t = state.scene_passes->shadow.transmittance;
            t.map = {};
            t.array_view = {};
            t.layer_views.clear();
            t.layer_count = 0;
            // Matches the 1x1 placeholder now bound.
            t.resolution = 1;
            t.any_translucent = false;
            // The flags are zeroed but keep their size. Zero reads as opaque in
            // casts_opaque_shadow.
            std::fill(t.caster_flags.begin(), t.caster_flags.end(), std::uint8_t{0});
        }
    }
    // Must come before the next two statements, which copy handles out of the stored array.
    state.shadow_cascade_array = std::move(*array);
    state.shadow_cascades = {state.shadow_cascade_array.texture,
                             state.shadow_cascade_array.array_view};
    set_shadow_map_inputs(state.shadow_map_inputs, state.shadow_cascade_array.array_view,
                          state.shadow_map_sampler);
    state.shadow_resolution = resolution;
    state.shadow_cascade_count = cascades;
    ++state.resource_generation;  // group 0 samples the array
    return true;
}

}  // namespace vorn::engine
