// Command encoders, copies, query resolution, submission and texture queue writes.
// Passes live in passes.cpp.
//
// Each pass, dispatch and copy is a usage scope: a memory barrier before it orders it
// against everything recorded or submitted earlier, and the texture subresources it uses
// move into the layouts that use needs (usage.cpp). Textures rest in the general layout
// between command buffers.

#include <algorithm>
#include <cstring>

#include "internal.hpp"

namespace gpu {

namespace {

std::atomic<uint64_t> next_encoder_id{1};

struct CopyCheck {
    std::string error;
    VkBufferImageCopy region{};
};

// Validates one side of a buffer-texture copy and builds the Vulkan region.
// `buffer_size` is the size of the buffer side (the caller's data for queue writes).
CopyCheck check_texel_copy(const TexelCopyTextureInfo& texture, bool has_buffer,
                           uint64_t buffer_size, const TexelCopyBufferLayout& layout,
                           const Extent3D& size, bool to_buffer, bool encoder_copy) {
    CopyCheck check;
    if (!texture.texture || !has_buffer) {
        check.error = "copy needs a texture and a buffer";
        return check;
    }
    const TextureDescriptor& td = texture.texture->descriptor;
    FormatInfo info = format_info(td.format);
    if (td.sample_count != 1) {
        check.error = "multisampled textures cannot be copied";
        return check;
    }
    if (texture.mip_level >= td.mip_level_count) {
        check.error = "mip level outside the texture";
        return check;
    }
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    uint32_t block = info.block_size;
    if (info.depth) {
        bool stencil = texture.aspect == TextureAspect::StencilOnly;
        if (info.stencil && texture.aspect == TextureAspect::All) {
            check.error = "copies of depth-stencil textures name one aspect";
            return check;
        }
        if (stencil) {
            aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
            block = 1;
        } else {
            aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
            bool copyable = td.format == TextureFormat::Depth16Unorm ||
                            (to_buffer && (td.format == TextureFormat::Depth32Float ||
                                           td.format == TextureFormat::Depth32FloatStencil8));
            if (!copyable) {
                check.error = std::string("the depth of ") +
                              detail::texture_format_name(td.format) + " cannot be copied this way";
                return check;
            }
            block = td.format == TextureFormat::Depth16Unorm ? 2 : 4;
        }
    }
    uint32_t mip_width = std::max(1u, td.size.width >> texture.mip_level);
    uint32_t mip_height = std::max(1u, td.size.height >> texture.mip_level);
    uint32_t mip_depth = td.dimension == TextureDimension::D3
                             ? std::max(1u, td.size.depth_or_array_layers >> texture.mip_level)
                             : td.size.depth_or_array_layers;
    const Origin3D& o = texture.origin;
    if (o.x > mip_width || size.width > mip_width - o.x || o.y > mip_height ||
        size.height > mip_height - o.y || o.z > mip_depth ||
        size.depth_or_array_layers > mip_depth - o.z) {
        check.error = "copy region outside the texture";
        return check;
    }
    uint64_t row_bytes = uint64_t{size.width} * block;
    uint32_t bytes_per_row = layout.bytes_per_row;
    uint32_t rows_per_image = layout.rows_per_image ? layout.rows_per_image : size.height;
    bool several_rows = size.height > 1 || size.depth_or_array_layers > 1;
    if (bytes_per_row == 0) {
        if (several_rows) {
            check.error = "bytes_per_row is required for copies of more than one row";
            return check;
        }
        bytes_per_row = static_cast<uint32_t>(row_bytes);
    } else {
        if (encoder_copy && bytes_per_row % kCopyBytesPerRowAlignment != 0) {
            check.error = "bytes_per_row must be a multiple of 256";
            return check;
        }
        if (bytes_per_row < row_bytes || bytes_per_row % block != 0) {
            check.error = "bytes_per_row is too small for the copy width";
            return check;
        }
    }
    if (rows_per_image < size.height) {
        check.error = "rows_per_image is smaller than the copy height";
        return check;
    }
    if (layout.offset % block != 0 || (info.depth && layout.offset % 4 != 0)) {
        check.error = "buffer offset is not a multiple of the texel size";
        return check;
    }
    // 128-bit so that huge row pitches cannot wrap around the bounds check.
    unsigned __int128 needed = 0;
    if (size.width && size.height && size.depth_or_array_layers) {
        needed =
            (unsigned __int128)bytes_per_row * rows_per_image * (size.depth_or_array_layers - 1) +
            uint64_t{bytes_per_row} * (size.height - 1) + row_bytes;
    }
    if (layout.offset > buffer_size || needed > buffer_size - layout.offset) {
        check.error = "copy region outside the buffer";
        return check;
    }
    VkBufferImageCopy& r = check.region;
    r.bufferOffset = layout.offset;
    r.bufferRowLength = bytes_per_row / block;
    r.bufferImageHeight = rows_per_image;
    bool volume = td.dimension == TextureDimension::D3;
    r.imageSubresource = {aspect, texture.mip_level, volume ? 0 : o.z,
                          volume ? 1 : size.depth_or_array_layers};
    r.imageOffset = {static_cast<int32_t>(o.x), static_cast<int32_t>(o.y),
                     static_cast<int32_t>(volume ? o.z : 0)};
    r.imageExtent = {size.width, size.height, volume ? size.depth_or_array_layers : 1};
    return check;
}

bool empty_extent(const Extent3D& size) {
    return size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0;
}

bool ready(CommandEncoderObject* encoder, const char* what) {
    if (!encoder) return false;
    if (encoder->state != EncoderState::Open) {
        encoder->fail(std::string(what) + " outside the encoder's open state");
        return false;
    }
    return encoder->commands != VK_NULL_HANDLE && encoder->error.empty();
}

// Moves the textures of a copy into their transfer layouts; false (with the encoder's
// error set) on a conflict.
bool copy_scope(CommandEncoderObject* encoder, std::initializer_list<detail::TextureUse> uses) {
    encoder->usage.begin_scope();
    for (const detail::TextureUse& use : uses)
        encoder->usage.add(use);
    if (auto conflict = encoder->usage.flush(encoder->commands)) {
        encoder->fail("texture '" + *conflict + "' is used in conflicting ways by one copy");
        return false;
    }
    return true;
}

detail::TextureUse copy_use(const Texture& texture, const VkImageSubresourceLayers& sub,
                            VkImageLayout layout) {
    return {texture.get(), sub.mipLevel, 1, sub.baseArrayLayer, sub.layerCount, layout};
}

}  // namespace

void CommandEncoderObject::reset_pass_state() {
    end_timestamp.reset();
    pipeline_layout = nullptr;
    vk_pipeline_layout = VK_NULL_HANDLE;
    needed_group_mask = 0;
    needed_vertex_mask = 0;
    render_pipeline = nullptr;
    compute_pipeline = nullptr;
    groups.fill(nullptr);
    group_offset_counts.fill(0);
    bound_group_mask = 0;
    vertex_buffer_mask = 0;
    index_buffer_bound = false;
    index_capacity = 0;
    pass_color_formats.clear();
    pass_depth_format = TextureFormat::Undefined;
}

CommandEncoderObject::~CommandEncoderObject() {
    if (pool == VK_NULL_HANDLE) return;
    std::lock_guard lock(device->mutex);
    device->recycle_command_pool_locked(pool);
}

CommandBufferObject::~CommandBufferObject() {
    if (submitted || pool == VK_NULL_HANDLE) return;
    std::lock_guard lock(device->mutex);
    device->recycle_command_pool_locked(pool);
}

CommandEncoder create_command_encoder(const Device& device,
                                      const CommandEncoderDescriptor& descriptor) {
    auto encoder = std::make_shared<CommandEncoderObject>();
    encoder->label = descriptor.label;
    encoder->id = next_encoder_id.fetch_add(1);
    if (!device) {
        encoder->fail("no device");
        return encoder;
    }
    encoder->device = device->shared;
    auto& shared = *device->shared;
    encoder->max_bind_groups = shared.limits.max_bind_groups;
    encoder->cmd_bind_descriptor_sets = shared.cmd_bind_descriptor_sets;
    encoder->cmd_draw = shared.cmd_draw;
    encoder->cmd_draw_indexed = shared.cmd_draw_indexed;
    encoder->dynamic_offset_alignment =
        std::max<uint32_t>(1, std::min(shared.limits.min_uniform_buffer_offset_alignment,
                                       shared.limits.min_storage_buffer_offset_alignment));
    std::lock_guard lock(shared.mutex);
    auto pool = shared.acquire_command_pool_locked();
    if (!pool) {
        encoder->fail(pool.error());
        return encoder;
    }
    encoder->pool = *pool;
    auto commands = shared.command_buffer_locked(encoder->pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    if (!commands) {
        encoder->commands = VK_NULL_HANDLE;
        encoder->fail(commands.error());
        return encoder;
    }
    encoder->commands = *commands;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(encoder->commands, &begin);
    shared.name_object(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(encoder->commands),
                       descriptor.label);
    return encoder;
}

void copy_buffer_to_buffer(const CommandEncoder& encoder, const Buffer& source,
                           uint64_t source_offset, const Buffer& destination,
                           uint64_t destination_offset, uint64_t size) {
    if (!ready(encoder.get(), "copy_buffer_to_buffer")) return;
    if (!source || !destination) return encoder->fail("copy needs two buffers");
    if (!has(source->descriptor.usage, BufferUsage::CopySrc) ||
        !has(destination->descriptor.usage, BufferUsage::CopyDst)) {
        return encoder->fail("copy needs CopySrc on the source and CopyDst on the destination");
    }
    if (source_offset % 4 || destination_offset % 4 || size % 4) {
        return encoder->fail("buffer copy offsets and size must be multiples of 4");
    }
    if (source_offset > source->descriptor.size || size > source->descriptor.size - source_offset ||
        destination_offset > destination->descriptor.size ||
        size > destination->descriptor.size - destination_offset) {
        return encoder->fail("buffer copy outside a buffer");
    }
    if (source == destination && source_offset < destination_offset + size &&
        destination_offset < source_offset + size) {
        return encoder->fail("buffer copy ranges overlap");
    }
    if (size == 0) return;
    if (!encoder->hold(source) || !encoder->hold(destination)) return;
    detail::record_global_barrier(encoder->commands, false);
    VkBufferCopy region{source_offset, destination_offset, size};
    vkCmdCopyBuffer(encoder->commands, source->buffer, destination->buffer, 1, &region);
}

void copy_buffer_to_texture(const CommandEncoder& encoder, const TexelCopyBufferInfo& source,
                            const TexelCopyTextureInfo& destination, const Extent3D& size) {
    if (!ready(encoder.get(), "copy_buffer_to_texture")) return;
    CopyCheck check = check_texel_copy(destination, source.buffer != nullptr,
                                       source.buffer ? source.buffer->descriptor.size : 0,
                                       source.layout, size, false, true);
    if (!check.error.empty()) return encoder->fail(check.error);
    if (!has(source.buffer->descriptor.usage, BufferUsage::CopySrc) ||
        !has(destination.texture->descriptor.usage, TextureUsage::CopyDst)) {
        return encoder->fail("copy needs CopySrc on the buffer and CopyDst on the texture");
    }
    if (empty_extent(size)) return;
    if (!encoder->hold(source.buffer) || !encoder->hold(destination.texture)) return;
    if (!copy_scope(encoder.get(), {copy_use(destination.texture, check.region.imageSubresource,
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)})) {
        return;
    }
    vkCmdCopyBufferToImage(encoder->commands, source.buffer->buffer, destination.texture->image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &check.region);
}

void copy_texture_to_buffer(const CommandEncoder& encoder, const TexelCopyTextureInfo& source,
                            const TexelCopyBufferInfo& destination, const Extent3D& size) {
    if (!ready(encoder.get(), "copy_texture_to_buffer")) return;
    CopyCheck check = check_texel_copy(source, destination.buffer != nullptr,
                                       destination.buffer ? destination.buffer->descriptor.size : 0,
                                       destination.layout, size, true, true);
    if (!check.error.empty()) return encoder->fail(check.error);
    if (!has(source.texture->descriptor.usage, TextureUsage::CopySrc) ||
        !has(destination.buffer->descriptor.usage, BufferUsage::CopyDst)) {
        return encoder->fail("copy needs CopySrc on the texture and CopyDst on the buffer");
    }
    if (empty_extent(size)) return;
    if (!encoder->hold(source.texture) || !encoder->hold(destination.buffer)) return;
    if (!copy_scope(encoder.get(), {copy_use(source.texture, check.region.imageSubresource,
                                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)})) {
        return;
    }
    vkCmdCopyImageToBuffer(encoder->commands, source.texture->image,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination.buffer->buffer, 1,
                           &check.region);
}

void copy_texture_to_texture(const CommandEncoder& encoder, const TexelCopyTextureInfo& source,
                             const TexelCopyTextureInfo& destination, const Extent3D& size) {
    if (!ready(encoder.get(), "copy_texture_to_texture")) return;
    if (!source.texture || !destination.texture) return encoder->fail("copy needs two textures");
    const TextureDescriptor& sd = source.texture->descriptor;
    const TextureDescriptor& dd = destination.texture->descriptor;
    if (!has(sd.usage, TextureUsage::CopySrc) || !has(dd.usage, TextureUsage::CopyDst)) {
        return encoder->fail("copy needs CopySrc on the source and CopyDst on the destination");
    }
    if (sd.format != dd.format || sd.sample_count != dd.sample_count) {
        return encoder->fail("texture copies need matching formats and sample counts");
    }
    // Reuse the region checks with a notional buffer layout to bound both sides.
    auto in_bounds = [&](const TexelCopyTextureInfo& t) {
        const TextureDescriptor& td = t.texture->descriptor;
        if (t.mip_level >= td.mip_level_count) return false;
        uint32_t w = std::max(1u, td.size.width >> t.mip_level);
        uint32_t h = std::max(1u, td.size.height >> t.mip_level);
        uint32_t d = td.dimension == TextureDimension::D3
                         ? std::max(1u, td.size.depth_or_array_layers >> t.mip_level)
                         : td.size.depth_or_array_layers;
        return t.origin.x <= w && size.width <= w - t.origin.x && t.origin.y <= h &&
               size.height <= h - t.origin.y && t.origin.z <= d &&
               size.depth_or_array_layers <= d - t.origin.z;
    };
    if (!in_bounds(source) || !in_bounds(destination)) {
        return encoder->fail("texture copy region outside a texture");
    }
    if (source.texture == destination.texture && source.mip_level == destination.mip_level) {
        return encoder->fail("copies within one mip level of a texture are not supported");
    }
    if (empty_extent(size)) return;
    VkImageAspectFlags aspects = detail::format_aspects(sd.format);
    bool src3d = sd.dimension == TextureDimension::D3;
    bool dst3d = dd.dimension == TextureDimension::D3;
    VkImageCopy region{};
    region.srcSubresource = {aspects, source.mip_level, src3d ? 0 : source.origin.z,
                             src3d ? 1 : size.depth_or_array_layers};
    region.srcOffset = {static_cast<int32_t>(source.origin.x),
                        static_cast<int32_t>(source.origin.y),
                        static_cast<int32_t>(src3d ? source.origin.z : 0)};
    region.dstSubresource = {aspects, destination.mip_level, dst3d ? 0 : destination.origin.z,
                             dst3d ? 1 : size.depth_or_array_layers};
    region.dstOffset = {static_cast<int32_t>(destination.origin.x),
                        static_cast<int32_t>(destination.origin.y),
                        static_cast<int32_t>(dst3d ? destination.origin.z : 0)};
    region.extent = {size.width, size.height, src3d ? size.depth_or_array_layers : 1};
    if (!encoder->hold(source.texture) || !encoder->hold(destination.texture)) return;
    if (!copy_scope(encoder.get(), {copy_use(source.texture, region.srcSubresource,
                                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
                                    copy_use(destination.texture, region.dstSubresource,
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)})) {
        return;
    }
    vkCmdCopyImage(encoder->commands, source.texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   destination.texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

void clear_buffer(const CommandEncoder& encoder, const Buffer& buffer, uint64_t offset,
                  uint64_t size) {
    if (!ready(encoder.get(), "clear_buffer")) return;
    if (!buffer) return encoder->fail("clear_buffer needs a buffer");
    if (!has(buffer->descriptor.usage, BufferUsage::CopyDst)) {
        return encoder->fail("clear_buffer needs CopyDst");
    }
    uint64_t total = buffer->descriptor.size;
    if (offset > total) return encoder->fail("clear_buffer outside the buffer");
    if (size == 0) size = total - offset;
    if (offset % 4 || size % 4 || size > total - offset) {
        return encoder->fail("clear_buffer range must be inside the buffer and 4-byte aligned");
    }
    if (size == 0) return;
    if (!encoder->hold(buffer)) return;
    detail::record_global_barrier(encoder->commands, false);
    vkCmdFillBuffer(encoder->commands, buffer->buffer, offset, size, 0);
}

void resolve_query_set(const CommandEncoder& encoder, const QuerySet& query_set,
                       uint32_t first_query, uint32_t query_count, const Buffer& destination,
                       uint64_t destination_offset) {
    if (!ready(encoder.get(), "resolve_query_set")) return;
    if (!query_set || !destination) return encoder->fail("resolve needs a query set and a buffer");
    if (first_query > query_set->descriptor.count ||
        query_count > query_set->descriptor.count - first_query) {
        return encoder->fail("resolve outside the query set");
    }
    if (!has(destination->descriptor.usage, BufferUsage::QueryResolve)) {
        return encoder->fail("resolve needs a buffer with the QueryResolve usage");
    }
    uint64_t bytes = uint64_t{query_count} * 8;
    if (destination_offset % 256 != 0 || destination_offset > destination->descriptor.size ||
        bytes > destination->descriptor.size - destination_offset) {
        return encoder->fail("resolve destination must be 256-byte aligned and inside the buffer");
    }
    if (query_count == 0) return;
    if (!encoder->hold(query_set) || !encoder->hold(destination)) return;
    detail::record_global_barrier(encoder->commands, false);
    // Queries no pass wrote are not copied: they read as zero.
    vkCmdFillBuffer(encoder->commands, destination->buffer, destination_offset, bytes, 0);
    detail::record_global_barrier(encoder->commands, false);
    uint32_t end = first_query + query_count;
    for (uint32_t run = first_query; run < end;) {
        if (!query_set->written[run].load(std::memory_order_relaxed)) {
            ++run;
            continue;
        }
        uint32_t run_end = run;
        while (run_end < end && query_set->written[run_end].load(std::memory_order_relaxed))
            ++run_end;
        vkCmdCopyQueryPoolResults(
            encoder->commands, query_set->pool, run, run_end - run, destination->buffer,
            destination_offset + uint64_t{run - first_query} * 8, 8, VK_QUERY_RESULT_64_BIT);
        run = run_end;
    }
}

Result<CommandBuffer> finish(const CommandEncoder& encoder) {
    if (!encoder) return Error{"no encoder"};
    if (encoder->state == EncoderState::Finished) return Error{"the encoder was already finished"};
    if (encoder->state != EncoderState::Open) encoder->fail("a pass is still open at finish");
    encoder->state = EncoderState::Finished;
    if (!encoder->error.empty()) return Error{encoder->error};
    encoder->usage.restore(encoder->commands);
    detail::record_global_barrier(encoder->commands, true);
    VkResult result = vkEndCommandBuffer(encoder->commands);
    if (result != VK_SUCCESS)
        return Error{"ending the command buffer failed: " + detail::vk_result_text(result)};
    auto buffer = std::make_shared<CommandBufferObject>();
    buffer->device = encoder->device;
    buffer->pool = encoder->pool;
    buffer->commands = encoder->commands;
    buffer->references = std::move(encoder->references);
    encoder->pool = VK_NULL_HANDLE;
    encoder->commands = VK_NULL_HANDLE;
    return CommandBuffer(buffer);
}

Result<void> queue_submit(const Queue& queue, std::span<const CommandBuffer> command_buffers) {
    auto shared = queue ? queue->shared.lock() : nullptr;
    if (!shared) return Error{"the queue's device is gone"};
    std::vector<VkCommandBuffer> handles;
    std::vector<VkCommandPool> pools;
    std::vector<detail::Ref> references;
    std::vector<detail::Ref> released;
    std::vector<detail::MapRequest> maps;
    Result<void> result;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->shut_down) return Error{"the device was released"};
        for (const CommandBuffer& buffer : command_buffers) {
            if (!buffer) return Error{"submitting an empty command buffer"};
            if (buffer->submitted) return Error{"a command buffer can be submitted only once"};
            if (buffer->device != shared)
                return Error{"the command buffer belongs to another device"};
        }
        for (const CommandBuffer& buffer : command_buffers) {
            buffer->submitted = true;
            handles.push_back(buffer->commands);
            pools.push_back(buffer->pool);
            for (auto& ref : buffer->references)
                references.push_back(std::move(ref));
            buffer->references.clear();
        }
        result = shared->submit_locked(handles, std::move(pools), std::move(references));
        shared->retire_locked(released, maps);
        // Completed maps wait for poll(), which runs the callbacks outside any lock.
        for (auto& request : maps)
            shared->map_requests.push_back(std::move(request));
    }
    if (!result && result.error() == "the device is lost") {
        shared->mark_lost(DeviceLostReason::Unknown, "queue submission reported device loss");
    }
    return result;
}

Result<void> queue_write_texture(const Queue& queue, const TexelCopyTextureInfo& destination,
                                 std::span<const std::byte> data,
                                 const TexelCopyBufferLayout& layout, const Extent3D& size) {
    auto shared = queue ? queue->shared.lock() : nullptr;
    if (!shared) return Error{"the queue's device is gone"};
    if (!destination.texture) return Error{"no texture"};
    if (!same_device(destination.texture, shared.get())) {
        return Error{"the texture belongs to another device"};
    }
    if (!has(destination.texture->descriptor.usage, TextureUsage::CopyDst)) {
        return Error{"texture '" + destination.texture->descriptor.label + "' lacks CopyDst"};
    }
    CopyCheck check = check_texel_copy(destination, true, data.size(), layout, size, false, false);
    if (!check.error.empty()) return Error{check.error};
    if (empty_extent(size)) return {};
    std::lock_guard lock(shared->mutex);
    // The staged bytes keep the caller's layout, so only the offset moves.
    auto staged = shared->stage_locked(data, 16);
    if (!staged) return Error{staged.error()};
    auto commands = shared->setup_command_buffer();
    if (!commands) return Error{commands.error()};
    check.region.bufferOffset += staged->offset;
    detail::record_global_barrier(*commands, false);
    vkCmdCopyBufferToImage(*commands, staged->buffer, destination.texture->image,
                           VK_IMAGE_LAYOUT_GENERAL, 1, &check.region);
    shared->setup_references.push_back(destination.texture);
    return {};
}

}  // namespace gpu
