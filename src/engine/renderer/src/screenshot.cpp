// Screenshots: the frame's output read back, converted to RGBA8 and written as an image.

#include "renderer_internal.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <stb/stb_image_write.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

namespace vorn::engine {

Result<std::vector<std::uint8_t>> read_output_pixels(Renderer& renderer) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    RendererState& state = *renderer.state;
    // A surface image belongs to the presentation engine once presented: a window's frame can
    // only be read inside its own present, which is where pending screenshots are taken.
    if (state.surface && !state.presenting)
        return make_error("a window's frame is read when it is presented: request a screenshot");
    gpu::Texture source = state.current_output;
    if (!source && state.headless_color_target) source = state.headless_color_target->texture;
    if (!source) return make_error("headless_color_texture must be set in headless mode");
    return read_texture_pixels(state, source);
}

Result<std::vector<std::uint8_t>> read_texture_pixels(RendererState& state,
                                                      const gpu::Texture& source) {
    const auto& descriptor = gpu::texture_descriptor(source);
    const std::uint32_t width = descriptor.size.width, height = descriptor.size.height;
    const std::uint32_t unpadded = width * readback_texel_size(descriptor.format);
    const std::uint32_t padded = (unpadded + 255) / 256 * 256;
    auto buffer =
        gpu::create_buffer(state.device, {"Screenshot read buffer", std::uint64_t{padded} * height,
                                          gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    auto encoder = gpu::create_command_encoder(state.device, {"Screenshot encoder"});
    gpu::copy_texture_to_buffer(encoder, {source}, {*buffer, {0, padded, height}},
                                {width, height, 1});
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
        return make_error(submitted.error());
    std::optional<gpu::MapStatus> status;
    gpu::map_async(*buffer, gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
    gpu::poll(state.device, true);
    if (gpu::device_is_lost(state.device))
        return make_error("device.poll failed during screenshot readback: device lost");
    if (!status) return make_error("Channel disconnected before mapping completed");
    if (*status != gpu::MapStatus::Success) return make_error("Failed to map buffer: map failed");
    auto mapped = gpu::mapped_range(*buffer, 0, 0);
    // Float and BGRA targets come back as RGBA8 like the others.
    std::vector<std::uint8_t> pixels = convert_texels_to_rgba8(
        std::span<const std::byte>(mapped.data(), std::size_t{padded} * height), width, height,
        padded, descriptor.format);
    gpu::unmap(*buffer);
    return pixels;
}

Result<void> keep_presented_copy(RendererState& state) {
    if (!state.current_output) return make_error("no frame was drawn");
    const auto& drawn = gpu::texture_descriptor(state.current_output);
    const gpu::Extent3D size{drawn.size.width, drawn.size.height, 1};
    // One texture lives through a recording; only a resized or re-formatted window replaces it.
    const bool fits = [&] {
        if (!state.presented_copy) return false;
        const auto& kept = gpu::texture_descriptor(state.presented_copy->texture);
        return kept.format == drawn.format && kept.size.width == size.width &&
               kept.size.height == size.height;
    }();
    if (!fits) {
        state.presented_copy.reset();
        auto texture = gpu::create_texture(
            state.device,
            {"Presented frame copy", size, 1, 1, gpu::TextureDimension::D2, drawn.format,
             gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc |
                 gpu::TextureUsage::TextureBinding});
        if (!texture) return make_error(texture.error());
        auto view = gpu::create_texture_view(*texture, {});
        if (!view) return make_error(view.error());
        state.presented_copy = TextureWithView{*texture, *view};
    }
    auto encoder = gpu::create_command_encoder(state.device, {"Presented frame copy encoder"});
    gpu::copy_texture_to_texture(encoder, {state.current_output}, {state.presented_copy->texture},
                                 size);
    auto commands = gpu::finish(encoder);
    if (!commands) {
        state.presented_copy.reset();
        return make_error(commands.error());
    }
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted) {
        state.presented_copy.reset();
        return make_error(submitted.error());
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_drawn_frame(Renderer& renderer) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    if (!renderer.state->surface) return read_output_pixels(renderer);
    if (!renderer.state->presented_copy)
        return make_error("no presented frame was kept for reading");
    return read_texture_pixels(*renderer.state, renderer.state->presented_copy->texture);
}

Result<void> write_image_file(const std::string& path, std::uint32_t width, std::uint32_t height,
                              const std::vector<std::uint8_t>& rgba) {
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
        return make_error("Failed to create image from pixels");
    std::filesystem::path target(path);
    if (target.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return make_error("Failed to create screenshot directory: " + error.message());
    }
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::uint8_t> encoded;
    auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    int ok = 0;
    if (extension == ".png")
        ok = stbi_write_png_to_func(sink, &encoded, w, h, 4, rgba.data(), w * 4);
    else if (extension == ".jpg" || extension == ".jpeg")
        ok = stbi_write_jpg_to_func(sink, &encoded, w, h, 4, rgba.data(), 75);
    else if (extension == ".bmp")
        ok = stbi_write_bmp_to_func(sink, &encoded, w, h, 4, rgba.data());
    else if (extension == ".tga")
        ok = stbi_write_tga_to_func(sink, &encoded, w, h, 4, rgba.data());
    else
        return make_error("Failed to save screenshot: unsupported image format '" + extension +
                          "'");
    if (ok == 0) return make_error("Failed to save screenshot: the encoder failed");
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(encoded.data()),
               static_cast<std::streamsize>(encoded.size()));
    if (!file) return make_error("Failed to save screenshot: cannot write " + path);
    VORN_INFO("Screenshot saved to: {}", path);
    return {};
}

Result<void> capture_screenshot(Renderer& renderer, const std::string& path) {
    auto pixels = read_output_pixels(renderer);
    if (!pixels) return make_error(pixels.error());
    gpu::Texture source = renderer.state->current_output
                              ? renderer.state->current_output
                              : renderer.state->headless_color_target->texture;
    const auto& size = gpu::texture_descriptor(source).size;
    return write_image_file(path, size.width, size.height, *pixels);
}

}  // namespace vorn::engine
