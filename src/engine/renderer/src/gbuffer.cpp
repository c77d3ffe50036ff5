/*
 * Allocates a set of equally sized render targets: five fixed channels and, on request, a motion
 * vector target. Creation builds the whole set in a local object, and resizing swaps it in only
 * once it is complete, so a failure midway leaves the existing set in place.
 */
#include "vorn_engine/gbuffer.hpp"

#include <gpu/gpu.hpp>

#include <algorithm>
#include <string>

namespace vorn::engine {
namespace {

// Makes one target that a pass can render to and a later shader can sample. The label also
// prefixes the error text, so a failure names its channel.
Result<GBufferTarget> make_target(const gpu::Device& device, const char* label,
                                  gpu::TextureFormat format, std::uint32_t width,
                                  std::uint32_t height) {
    gpu::TextureDescriptor descriptor;
    descriptor.label = label;
    descriptor.size = {width, height, 1};
    descriptor.format = format;
    descriptor.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(std::string(label) + ": " + texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(std::string(label) + ": " + view.error());
    return GBufferTarget{*texture, *view};
}

}  // namespace

Result<GBuffer> create_gbuffer(const gpu::Device& device, std::uint32_t width, std::uint32_t height,
                               bool motion_vectors) {
    GBuffer gbuffer;
    // A texture cannot have a zero extent, so a 0x0 request gives 1x1.
    gbuffer.width = std::max(width, 1u);
    gbuffer.height = std::max(height, 1u);
    struct Channel {
        GBufferTarget* target;
        const char* label;
    };
    // The order must match kGBufferFormats, as the loop pairs target and format by index.
    const std::array<Channel, 5> channels{
        {{&gbuffer.albedo, "G-Buffer Albedo"},
         {&gbuffer.normal, "G-Buffer Normal"},
         {&gbuffer.metallic_roughness, "G-Buffer MetallicRoughness"},
         {&gbuffer.emissive, "G-Buffer Emissive"},
         {&gbuffer.char_depth, "G-Buffer CharDepth"}}};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        auto made = make_target(device, channels[i].label, kGBufferFormats[i], gbuffer.width,
                                gbuffer.height);
        if (!made) return make_error(made.error());
        *channels[i].target = *made;
    }
    if (motion_vectors) {
        auto made = make_target(device, "G-Buffer MotionVector", gpu::TextureFormat::RG16Float,
                                gbuffer.width, gbuffer.height);
        if (!made) return make_error(made.error());
        gbuffer.motion_vector = *made;
    }
    return gbuffer;
}

Result<void> resize_gbuffer(GBuffer& gbuffer, const gpu::Device& device, std::uint32_t width,
                            std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // Compared after the clamp, so asking for 0x0 on a 1x1 set does nothing.
    if (gbuffer.width == width && gbuffer.height == height) return {};
    // Motion vectors stay on or off as they were. Views fetched before a successful resize belong
    // to the old textures.
    auto made = create_gbuffer(device, width, height, gbuffer.motion_vector.has_value());
    if (!made) return make_error(made.error());
    gbuffer = std::move(*made);
    return {};
}

}  // namespace vorn::engine
