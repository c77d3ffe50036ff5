// Buffers, textures, views, samplers and query sets, with the queue writes and
// buffer mapping that touch them.

#include <algorithm>
#include <bit>
#include <cstring>

#include "gpu/staged_write.hpp"
#include "gpu/vulkan_interop.hpp"
#include "internal.hpp"

namespace gpu {

using detail::DeviceShared;

namespace {

// Tests each usage bit on its own, so combined usages add up. The result is never zero, even for
// BufferUsage::None, because the final return adds the transfer-destination bit, and Vulkan does
// not accept a buffer without any usage.
VkBufferUsageFlags vk_buffer_usage(BufferUsage usage) {
    VkBufferUsageFlags flags = 0;
    if (has(usage, BufferUsage::CopySrc) || has(usage, BufferUsage::MapRead)) {
        flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    }
    if (has(usage, BufferUsage::CopyDst) || has(usage, BufferUsage::MapWrite)) {
        flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    }
    if (has(usage, BufferUsage::QueryResolve)) flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (has(usage, BufferUsage::Index)) flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has(usage, BufferUsage::Vertex)) flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has(usage, BufferUsage::Uniform)) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (has(usage, BufferUsage::Storage)) flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (has(usage, BufferUsage::Indirect)) flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // Acceleration-structure builds find their input through a device address, so the address bit
    // has to accompany the build-input bit. create_buffer_for refuses this usage on devices
    // without ray queries before it gets here.
    if (has(usage, BufferUsage::AccelerationStructureInput)) {
        flags |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                 VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // clear_buffer uses vkCmdFillBuffer, which needs a transfer destination.
    return flags | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
}

// Common path for user buffers, raw-usage buffers and staging chunks. It takes the Vulkan usage
// and the memory kind as given and checks no limits, so callers validate first. Each early return
// drops the only reference to the new object, and ~BufferObject then cleans up whatever had been
// created by that point.
Result<Buffer> make_buffer(const std::shared_ptr<DeviceShared>& shared,
                           const BufferDescriptor& descriptor, VkBufferUsageFlags usage,
                           detail::MemoryUse use) {
    auto buffer = std::make_shared<BufferObject>();
    // Set before anything can fail, because the destructor goes through the device pointer even
    // when no Vulkan buffer was made.
    buffer->device = shared;
    // The descriptor keeps the size as requested, while the Vulkan buffer is rounded up to a
    // multiple of 4: a request for 10 bytes creates 12, and one for 0 creates 4. Range checks on
    // maps and queue writes use the requested size, so the padding stays out of callers' reach.
    buffer->descriptor = descriptor;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan has no empty buffers; a zero-sized one still gets a few bytes.
    info.size = std::max<uint64_t>((descriptor.size + 3) & ~uint64_t{3}, 4);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult result = vkCreateBuffer(shared->device, &info, nullptr, &buffer->buffer);
    if (result != VK_SUCCESS) {
        // The output handle has no defined value after a failed create, so it is reset to null for
        // the destructor's test.
        buffer->buffer = VK_NULL_HANDLE;
        return Error{"creating buffer '" + descriptor.label +
                     "' failed: " + detail::vk_result_text(result)};
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(shared->device, buffer->buffer, &requirements);
    auto allocation = shared->memory.allocate(requirements, use, false);
    if (!allocation) return Error{"buffer '" + descriptor.label + "': " + allocation.error()};
    buffer->allocation = *allocation;
    vkBindBufferMemory(shared->device, buffer->buffer, allocation->memory, allocation->offset);
    shared->name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(buffer->buffer),
                        descriptor.label);
    return buffer;
}

}  // namespace

// Runs when the last shared reference goes. Map requests and setup_references hold references of
// their own, so a buffer listed there outlives the caller's handle. The Vulkan buffer is destroyed
// before its memory goes back to the allocator. The free also runs for an object whose allocation
// was never filled in.
BufferObject::~BufferObject() {
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device->device, buffer, nullptr);
    device->memory.free(allocation);
}

Result<Buffer> create_buffer(const Device& device, const BufferDescriptor& descriptor) {
    if (!device) return Error{"no device"};
    return detail::create_buffer_for(device->shared, descriptor);
}

// Validates the descriptor, picks a memory kind and leaves creation to make_buffer. The size limit
// comes first, so the rounding there starts from a bounded value.
Result<Buffer> detail::create_buffer_for(const std::shared_ptr<DeviceShared>& shared,
                                         const BufferDescriptor& descriptor) {
    if (descriptor.size > shared->limits.max_buffer_size) {
        return Error{"buffer '" + descriptor.label + "' is larger than the device's maximum"};
    }
    bool read = has(descriptor.usage, BufferUsage::MapRead);
    bool write = has(descriptor.usage, BufferUsage::MapWrite);
    // A buffer gets exactly one memory kind below, either readback or upload, so it cannot serve
    // both map directions.
    if (read && write) {
        return Error{"buffer '" + descriptor.label +
                     "' cannot be mapped for both reading and writing"};
    }
    // The Vulkan usage belongs to extensions such a device never enabled.
    if (has(descriptor.usage, BufferUsage::AccelerationStructureInput) &&
        !has(shared->features, Feature::RayQuery)) {
        return Error{"buffer '" + descriptor.label +
                     "' asks for acceleration-structure build input on a device made without "
                     "ray queries"};
    }
    // The creation-time mapping covers the whole buffer, so the buffer's size has to meet the same
    // multiple-of-4 rule that map_async applies to its map sizes.
    if (descriptor.mapped_at_creation && descriptor.size % 4 != 0) {
        return Error{"buffer '" + descriptor.label +
                     "' mapped at creation needs a size multiple of 4"};
    }
    // MapRead wins over everything else, then MapWrite or mapped_at_creation selects upload
    // memory. A plain vertex buffer with mapped_at_creation therefore lives in upload memory for
    // good, since nothing here moves it later.
    detail::MemoryUse use = read                                     ? detail::MemoryUse::Readback
                            : write || descriptor.mapped_at_creation ? detail::MemoryUse::Upload
                                                                     : detail::MemoryUse::GpuOnly;
    auto buffer = make_buffer(shared, descriptor, vk_buffer_usage(descriptor.usage), use);
    // No other thread can know the buffer yet, so its map state is set without map_mutex. There is
    // also no GPU work to wait for, which is why this skips the Pending state that map_async goes
    // through.
    if (buffer && descriptor.mapped_at_creation) {
        (*buffer)->map_state = MapState::Mapped;
        (*buffer)->map_mode = MapMode::Write;
        (*buffer)->map_size = descriptor.size;
        // Gives the caller zeros instead of leftover memory contents. The zeros need no flush
        // here, because the mode is Write and unmap flushes the whole mapped range.
        std::memset((*buffer)->allocation.mapped, 0, descriptor.size);
    }
    return buffer;
}

// Takes Vulkan usage bits directly, so nothing is added to them: a caller that wants to copy into
// or clear the buffer must pass the transfer-destination bit itself. The memory is always GpuOnly,
// and mapped_at_creation in the descriptor has no effect on this path.
Result<Buffer> detail::create_buffer_vk(const std::shared_ptr<DeviceShared>& shared,
                                        const BufferDescriptor& descriptor,
                                        VkBufferUsageFlags usage) {
    if (descriptor.size > shared->limits.max_buffer_size) {
        return Error{"buffer '" + descriptor.label + "' is larger than the device's maximum"};
    }
    return make_buffer(shared, descriptor, usage, detail::MemoryUse::GpuOnly);
}

// Returns the requested size, not the rounded size of the Vulkan buffer, and 0 for a null handle.
uint64_t buffer_size(const Buffer& buffer) {
    return buffer ? buffer->descriptor.size : 0;
}
BufferUsage buffer_usage(const Buffer& buffer) {
    return buffer ? buffer->descriptor.usage : BufferUsage::None;
}
// The integer is a borrowed VkBuffer handle. It holds no reference, so the caller must keep the
// Buffer alive for as long as it uses the value.
uint64_t buffer_vulkan_buffer(const Buffer& buffer) {
    return buffer ? reinterpret_cast<uint64_t>(buffer->buffer) : 0;
}

// Checks the request under map_mutex, then queues it together with the serial of the latest
// submission. Failed requests are queued as well, with their status already set, so the callback
// is called directly from here only when the buffer is null.
void map_async(const Buffer& buffer, MapMode mode, uint64_t offset, uint64_t size,
               MapCallback callback) {
    if (!buffer) {
        if (callback) callback(MapStatus::ValidationError);
        return;
    }
    auto& shared = *buffer->device;
    detail::MapRequest request;
    request.buffer = buffer;
    request.callback = std::move(callback);
    uint64_t total = buffer->descriptor.size;
    // A size of 0 means the rest of the buffer: offset 64 in a 256-byte buffer gives 192. An
    // offset past the end leaves the size at 0 and is rejected by the checks below.
    if (size == 0 && offset <= total) size = total - offset;
    BufferUsage needed = mode == MapMode::Read ? BufferUsage::MapRead : BufferUsage::MapWrite;
    {
        std::lock_guard lock(buffer->map_mutex);
        // The offset is compared with the total before the subtraction, so the unsigned difference
        // cannot wrap. Requiring Unmapped turns away a second map while one is pending or active,
        // and a rejected request leaves the buffer's map state as it was.
        bool valid = has(buffer->descriptor.usage, needed) && offset % 8 == 0 && size % 4 == 0 &&
                     offset <= total && size <= total - offset &&
                     buffer->map_state == MapState::Unmapped;
        if (!valid) {
            request.status = MapStatus::ValidationError;
        } else {
            buffer->map_state = MapState::Pending;
            // unmap increments the same counter, so a request whose number no longer equals the
            // buffer's was overtaken by an unmap.
            request.generation = ++buffer->map_generation;
            buffer->map_mode = mode;
            buffer->map_offset = offset;
            buffer->map_size = size;
        }
    }
    // This overwrites any status set above, so on a lost device even an invalid request reports
    // DeviceLost.
    if (shared.lost) request.status = MapStatus::DeviceLost;
    // map_mutex has been released by now, so this function never holds both locks at once.
    std::lock_guard lock(shared.mutex);
    // Queue writes still waiting for a submission must land before the map.
    if (shared.setup_commands != VK_NULL_HANDLE) (void)shared.submit_locked({}, {}, {});
    // Read after the submission above and under the same lock, so the serial covers the setup
    // commands just sent. Reading it earlier would let the map count as finished before those
    // queued writes had landed.
    request.serial = shared.submitted_serial;
    shared.map_requests.push_back(std::move(request));
}

// Offsets count from the start of the buffer, not of the mapped range. With 192 bytes mapped at
// offset 64 the end is 256: offset 128 with size 0 yields 128 bytes, while offset 32 yields an
// empty span. The lock covers only the checks, so the caller must stop using the span once it
// calls unmap.
std::span<std::byte> mapped_range(const Buffer& buffer, uint64_t offset, uint64_t size) {
    if (!buffer) return {};
    std::lock_guard lock(buffer->map_mutex);
    if (buffer->map_state != MapState::Mapped || !buffer->allocation.mapped) return {};
    uint64_t end = buffer->map_offset + buffer->map_size;
    if (offset < buffer->map_offset || offset > end) return {};
    if (size == 0) size = end - offset;
    if (size > end - offset) return {};
    return {buffer->allocation.mapped + offset, static_cast<size_t>(size)};
}

// Also cancels a map that is still pending: the state returns to Unmapped and the new generation
// no longer matches the queued request.
void unmap(const Buffer& buffer) {
    if (!buffer) return;
    std::lock_guard lock(buffer->map_mutex);
    // Only write maps can hold CPU changes that the device has yet to see. The flush uses the
    // range recorded when the buffer was mapped, so it has to come before that range can be
    // replaced by another map.
    if (buffer->map_state == MapState::Mapped && buffer->map_mode == MapMode::Write) {
        buffer->device->memory.flush(buffer->allocation, buffer->map_offset, buffer->map_size);
    }
    buffer->map_state = MapState::Unmapped;
    ++buffer->map_generation;
}

// Copies the data into staging memory and records a transfer in the shared setup command buffer,
// without submitting it. The caller may reuse its data as soon as this returns, but the
// destination changes only once the setup commands are submitted and run.
Result<void> queue_write_buffer(const Queue& queue, const Buffer& buffer, uint64_t offset,
                                std::span<const std::byte> data) {
    // The queue refers to its device weakly. Locking that pointer once keeps the device state
    // alive for the rest of the call.
    auto shared = queue ? queue->shared.lock() : nullptr;
    if (!shared) return Error{"the queue's device is gone"};
    if (!buffer) return Error{"no buffer"};
    if (!same_device(buffer, shared.get())) return Error{"the buffer belongs to another device"};
    const std::string& label = buffer->descriptor.label;
    if (!has(buffer->descriptor.usage, BufferUsage::CopyDst)) {
        return Error{"buffer '" + label + "' lacks the CopyDst usage"};
    }
    if (offset % 4 != 0 || data.size() % 4 != 0) {
        return Error{"queue writes to buffer '" + label + "' need offset and size multiples of 4"};
    }
    // Testing the offset first keeps the subtraction from wrapping. Writing 8 bytes at offset 12
    // of a 16-byte buffer fails, because only 4 remain.
    if (offset > buffer->descriptor.size || data.size() > buffer->descriptor.size - offset) {
        return Error{"queue write overruns buffer '" + label + "'"};
    }
    // Vulkan does not allow zero-sized copy regions, so an empty write succeeds without recording
    // anything, though only after the checks above have passed.
    if (data.empty()) return {};
    // The staging position, the setup command buffer and the reference list change together under
    // this mutex, so it is held until the end of the function.
    std::lock_guard lock(shared->mutex);
    auto staged = shared->stage_locked(data, 4);
    if (!staged) return Error{staged.error()};
    auto commands = shared->setup_command_buffer();
    if (!commands) return Error{commands.error()};
    // Vulkan does not order copies within a command buffer by itself. The barrier comes before the
    // copy so that overlapping writes land in the order of the calls.
    detail::record_global_barrier(*commands, false);
    VkBufferCopy region{staged->offset, offset, data.size()};
    vkCmdCopyBuffer(*commands, staged->buffer, buffer->buffer, 1, &region);
    // The recorded copy names only the raw handle, so this reference keeps the destination alive
    // if the caller drops its own before the submission.
    shared->setup_references.push_back(buffer);
    return {};
}

// Hands out consecutive ranges of the current staging chunk; the caller must hold the device
// mutex. The start is rounded up to the alignment: a position of 10 with alignment 4 gives 12, and
// a 6-byte request then moves the position to 18. The bytes are not flushed here, which is left to
// the callers.
Result<detail::Staged> DeviceShared::reserve_staging_locked(uint64_t size, uint64_t alignment) {
    uint64_t offset = (staging_offset + alignment - 1) / alignment * alignment;
    // When the request does not fit, the rest of the old chunk is abandoned and the position
    // restarts at 0 in a new one. A request larger than kStagingChunkSize gets a chunk of its own
    // size, rounded up to a multiple of 16.
    if (!staging_chunk || offset + size > staging_chunk->descriptor.size) {
        // A full chunk stays alive through the submissions that still read it.
        uint64_t chunk_size = std::max<uint64_t>(kStagingChunkSize, (size + 15) & ~uint64_t{15});
        auto chunk = make_buffer(shared_from_this(), {"staging", chunk_size, BufferUsage::MapWrite},
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT, detail::MemoryUse::Upload);
        if (!chunk) return Error{chunk.error()};
        staging_chunk = *chunk;
        offset = 0;
    }
    staging_offset = offset + size;
    // Comparing with the last entry alone avoids most repeats cheaply; a duplicate further back is
    // just one more reference. The empty case matters because a cleared list needs the current
    // chunk added again.
    if (setup_references.empty() || setup_references.back() != staging_chunk) {
        setup_references.push_back(staging_chunk);
    }
    return detail::Staged{staging_chunk->buffer, offset, staging_chunk->allocation.mapped + offset};
}

// The variant for data that is already complete: it reserves, copies and flushes in one go. The
// caller must hold the device mutex.
Result<detail::Staged> DeviceShared::stage_locked(std::span<const std::byte> data,
                                                  uint64_t alignment) {
    auto staged = reserve_staging_locked(data.size(), alignment);
    if (!staged) return staged;
    // The flush has to follow the copy to cover the new bytes. staging_chunk is the right chunk
    // even if the reservation just replaced it, because the lock is still held.
    std::memcpy(staged->bytes, data.data(), data.size());
    memory.flush(staging_chunk->allocation, staged->offset, data.size());
    return staged;
}

// Reserves one staging range, records a copy from it to the same offset in each destination, and
// returns the range for the caller to fill. The copies are recorded before the bytes exist, which
// works because the GPU reads them only after submission. The caller must therefore finish writing
// before anything submits the setup commands, and map_async is one call that does.
Result<std::span<std::byte>> queue_write_buffers_in_place(const Queue& queue,
                                                          std::span<const Buffer> destinations,
                                                          uint64_t offset, uint64_t size) {
    auto shared = queue ? queue->shared.lock() : nullptr;
    if (!shared) return Error{"the queue's device is gone"};
    // All destinations are checked before anything is reserved or recorded, so one bad buffer
    // leaves none of the others written.
    for (const Buffer& buffer : destinations) {
        if (!buffer) return Error{"no buffer"};
        if (!same_device(buffer, shared.get()))
            return Error{"the buffer belongs to another device"};
        const std::string& label = buffer->descriptor.label;
        if (!has(buffer->descriptor.usage, BufferUsage::CopyDst))
            return Error{"buffer '" + label + "' lacks the CopyDst usage"};
        if (offset % 4 != 0 || size % 4 != 0)
            return Error{"queue writes to buffer '" + label +
                         "' need offset and size multiples of 4"};
        if (offset > buffer->descriptor.size || size > buffer->descriptor.size - offset)
            return Error{"queue write overruns buffer '" + label + "'"};
    }
    if (size == 0 || destinations.empty()) return std::span<std::byte>{};
    std::lock_guard lock(shared->mutex);
    auto staged = shared->reserve_staging_locked(size, 4);
    if (!staged) return Error{staged.error()};
    auto commands = shared->setup_command_buffer();
    if (!commands) return Error{commands.error()};
    // One barrier serves the whole group, since copies to different buffers share only the source
    // range they read.
    detail::record_global_barrier(*commands, false);
    const VkBufferCopy region{staged->offset, offset, size};
    for (const Buffer& buffer : destinations) {
        vkCmdCopyBuffer(*commands, staged->buffer, buffer->buffer, 1, &region);
        shared->setup_references.push_back(buffer);
    }
    // The caller has yet to write the bytes, so the range is noted for a later flush. The chunk is
    // stored with it because staging_chunk may have moved on to a newer one by then.
    shared->unflushed_staging.push_back({shared->staging_chunk, staged->offset, size});
    return std::span<std::byte>(staged->bytes, size);
}

// ---- Textures ----

TextureObject::~TextureObject() {
    // An image that is not owned is left for its real owner to destroy, while the allocation is
    // given back in either case.
    if (owned && image != VK_NULL_HANDLE) vkDestroyImage(device->device, image, nullptr);
    device->memory.free(allocation);
}

// Checks the descriptor against the adapter's format table and the device limits, then creates the
// image, binds memory and records its first layout transition. The texture is returned before that
// transition has run, as it waits in the setup command buffer for a submission.
Result<Texture> create_texture(const Device& device, const TextureDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    const Adapter& adapter = shared->adapter;
    const Limits& limits = shared->limits;
    auto fail = [&](const std::string& why) { return Error{"texture '" + d.label + "': " + why}; };
    auto format_index = static_cast<size_t>(d.format);
    // The format's enum value doubles as an index into the adapter's table, so the bounds test has
    // to come before the lookup. An entry of VK_FORMAT_UNDEFINED marks a format this adapter
    // cannot offer.
    if (d.format == TextureFormat::Undefined || format_index >= adapter->formats.size() ||
        adapter->formats[format_index].format == VK_FORMAT_UNDEFINED) {
        return fail("format not supported");
    }
    const detail::FormatEntry& entry = adapter->formats[format_index];
    if (d.usage == TextureUsage::None) return fail("no usage");
    if (d.size.width == 0 || d.size.height == 0 || d.size.depth_or_array_layers == 0) {
        return fail("empty size");
    }
    uint32_t max_dimension = d.dimension == TextureDimension::D1 ? limits.max_texture_dimension_1d
                             : d.dimension == TextureDimension::D2
                                 ? limits.max_texture_dimension_2d
                                 : limits.max_texture_dimension_3d;
    // depth_or_array_layers is a depth for 3D textures and is held to the dimension limit; for the
    // others it is a layer count with a limit of its own.
    if (d.size.width > max_dimension || d.size.height > max_dimension ||
        (d.dimension == TextureDimension::D3 && d.size.depth_or_array_layers > max_dimension) ||
        (d.dimension != TextureDimension::D3 &&
         d.size.depth_or_array_layers > limits.max_texture_array_layers)) {
        return fail("size exceeds the device limits");
    }
    if (d.dimension == TextureDimension::D1 && (d.size.height != 1 || d.mip_level_count != 1)) {
        return fail("1D textures have height 1 and one mip level");
    }
    uint32_t largest = std::max(d.size.width, d.size.height);
    if (d.dimension == TextureDimension::D3)
        largest = std::max(largest, d.size.depth_or_array_layers);
    // A full mip chain has as many levels as the largest side has bits: 300 by 200 allows 9
    // levels, from 300 down to 1. Depth counts for 3D textures, but array layers do not shrink
    // with the mips and are left out.
    uint32_t max_mips = static_cast<uint32_t>(std::bit_width(largest));
    if (d.mip_level_count == 0 || d.mip_level_count > max_mips) return fail("bad mip level count");
    if (d.sample_count != 1 && d.sample_count != 4) return fail("sample count must be 1 or 4");
    if (d.sample_count == 4 && (d.mip_level_count != 1 || d.dimension != TextureDimension::D2 ||
                                !has(d.usage, TextureUsage::RenderAttachment) ||
                                has(d.usage, TextureUsage::StorageBinding))) {
        return fail("multisampled textures are 2D render attachments with one mip level");
    }
    FormatInfo info = format_info(d.format);
    if (has(d.usage, TextureUsage::StorageBinding) &&
        !has(entry.capabilities, FormatCapability::StorageWrite)) {
        return fail(std::string("format ") + detail::texture_format_name(d.format) +
                    " cannot be a storage texture");
    }
    if (has(d.usage, TextureUsage::RenderAttachment) &&
        !has(entry.capabilities, FormatCapability::RenderAttachment)) {
        return fail(std::string("format ") + detail::texture_format_name(d.format) +
                    " cannot be rendered to");
    }

    auto texture = std::make_shared<TextureObject>();
    texture->device = shared;
    texture->descriptor = d;
    texture->format = entry.format;
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = d.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                   : d.dimension == TextureDimension::D2 ? VK_IMAGE_TYPE_2D
                                                         : VK_IMAGE_TYPE_3D;
    ci.format = entry.format;
    // The third size component goes to one of two places. A 64 by 64 2D texture with 6 layers
    // becomes depth 1 with 6 array layers, while the same numbers in 3D become depth 6 with one
    // layer.
    ci.extent = {d.size.width, d.size.height,
                 d.dimension == TextureDimension::D3 ? d.size.depth_or_array_layers : 1};
    ci.mipLevels = d.mip_level_count;
    ci.arrayLayers = d.dimension == TextureDimension::D3 ? 1 : d.size.depth_or_array_layers;
    ci.samples = static_cast<VkSampleCountFlagBits>(d.sample_count);
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Vulkan wants cube use declared when the image is created, but views are only made later. The
    // conditions match what create_texture_view demands of cube views: a square 2D image with at
    // least 6 layers.
    if (d.dimension == TextureDimension::D2 && d.size.width == d.size.height &&
        d.size.depth_or_array_layers >= 6) {
        ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    if (has(d.usage, TextureUsage::CopySrc)) ci.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has(d.usage, TextureUsage::CopyDst)) ci.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has(d.usage, TextureUsage::TextureBinding)) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (has(d.usage, TextureUsage::StorageBinding)) ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (has(d.usage, TextureUsage::RenderAttachment)) {
        ci.usage |= info.depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                               : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result = vkCreateImage(shared->device, &ci, nullptr, &texture->image);
    if (result != VK_SUCCESS) {
        texture->image = VK_NULL_HANDLE;
        return fail("creating the image failed: " + detail::vk_result_text(result));
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(shared->device, texture->image, &requirements);
    auto allocation = shared->memory.allocate(requirements, detail::MemoryUse::GpuOnly, true);
    // Returning here releases the texture object, whose destructor destroys the image created
    // above.
    if (!allocation) return fail(allocation.error());
    texture->allocation = *allocation;
    vkBindImageMemory(shared->device, texture->image, allocation->memory, allocation->offset);
    shared->name_object(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(texture->image), d.label);

    // Every texture lives in the general layout, so no pass has to track layouts.
    std::lock_guard lock(shared->mutex);
    auto commands = shared->setup_command_buffer();
    if (!commands) return fail(commands.error());
    detail::record_texture_init(*commands, texture->image, detail::format_aspects(d.format),
                                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    // Keeps the image alive until the recorded transition no longer needs it, even if the caller
    // drops the texture at once.
    shared->setup_references.push_back(texture);
    return texture;
}

// Returns a reference, so a null texture needs a static default to refer to. Otherwise the
// reference is good only as long as the texture lives.
const TextureDescriptor& texture_descriptor(const Texture& texture) {
    static const TextureDescriptor none;
    return texture ? texture->descriptor : none;
}

uint64_t texture_vulkan_image(const Texture& texture) {
    return texture ? reinterpret_cast<uint64_t>(texture->image) : 0;
}

// The view holds its texture, so both the image and the device still exist when this body runs.
TextureViewObject::~TextureViewObject() {
    if (view != VK_NULL_HANDLE) vkDestroyImageView(texture->device->device, view, nullptr);
}

// Turns the descriptor's defaults into concrete values on the view object, then checks them before
// calling Vulkan. An early return leaves the handle null, so the destructor has nothing to
// destroy.
Result<TextureView> create_texture_view(const Texture& texture, const TextureViewDescriptor& d) {
    if (!texture) return Error{"no texture"};
    const TextureDescriptor& td = texture->descriptor;
    auto fail = [&](const std::string& why) {
        return Error{"view of texture '" + td.label + "': " + why};
    };
    uint32_t layers = td.dimension == TextureDimension::D3 ? 1 : td.size.depth_or_array_layers;
    auto view = std::make_shared<TextureViewObject>();
    view->texture = texture;
    view->format = d.format == TextureFormat::Undefined ? td.format : d.format;
    if (view->format != td.format) return fail("view formats must match the texture's");
    view->base_mip_level = d.base_mip_level;
    // A count of 0 means all remaining levels: base 1 of 4 gives 3. The min stops the subtraction
    // from wrapping, so base 5 of 3 gives 0 and fails the range check below. Layers follow the
    // same scheme.
    view->mip_level_count =
        d.mip_level_count ? d.mip_level_count
                          : td.mip_level_count - std::min(d.base_mip_level, td.mip_level_count);
    view->base_array_layer = d.base_array_layer;
    view->array_layer_count =
        d.array_layer_count ? d.array_layer_count : layers - std::min(d.base_array_layer, layers);
    // The base is tested first, so the last subtraction cannot wrap when an explicit count is
    // compared with what remains.
    if (d.base_mip_level >= td.mip_level_count || view->mip_level_count == 0 ||
        view->mip_level_count > td.mip_level_count - view->base_mip_level) {
        return fail("mip range outside the texture");
    }
    if (d.base_array_layer >= layers || view->array_layer_count == 0 ||
        view->array_layer_count > layers - view->base_array_layer) {
        return fail("layer range outside the texture");
    }
    TextureViewDimension dimension = d.dimension;
    if (dimension == TextureViewDimension::Undefined) {
        // The default follows the selected layers, not the texture's total: one layer of an array
        // texture becomes a plain 2D view. Cube views are never inferred and must be asked for.
        dimension = td.dimension == TextureDimension::D1   ? TextureViewDimension::D1
                    : td.dimension == TextureDimension::D3 ? TextureViewDimension::D3
                    : view->array_layer_count > 1          ? TextureViewDimension::D2Array
                                                           : TextureViewDimension::D2;
    }
    view->dimension = dimension;
    VkImageViewType type;
    switch (dimension) {
        case TextureViewDimension::D1:
            type = VK_IMAGE_VIEW_TYPE_1D;
            break;
        case TextureViewDimension::D2:
            type = VK_IMAGE_VIEW_TYPE_2D;
            break;
        case TextureViewDimension::D2Array:
            type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            break;
        case TextureViewDimension::Cube:
            type = VK_IMAGE_VIEW_TYPE_CUBE;
            break;
        case TextureViewDimension::CubeArray:
            type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
            break;
        case TextureViewDimension::D3:
            type = VK_IMAGE_VIEW_TYPE_3D;
            break;
        default:
            return fail("bad view dimension");
    }
    bool texture_is_2d = td.dimension == TextureDimension::D2;
    // A plain 2D view takes exactly one layer and a cube exactly 6. Cube arrays need whole cubes,
    // so 12 layers make two; a count of 0 was already refused above and cannot slip through the
    // remainder test.
    bool valid_dimension =
        (type == VK_IMAGE_VIEW_TYPE_1D && td.dimension == TextureDimension::D1) ||
        (type == VK_IMAGE_VIEW_TYPE_3D && td.dimension == TextureDimension::D3) ||
        (type == VK_IMAGE_VIEW_TYPE_2D && texture_is_2d && view->array_layer_count == 1) ||
        (type == VK_IMAGE_VIEW_TYPE_2D_ARRAY && texture_is_2d) ||
        (type == VK_IMAGE_VIEW_TYPE_CUBE && texture_is_2d && view->array_layer_count == 6 &&
         td.size.width == td.size.height) ||
        (type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY && texture_is_2d &&
         view->array_layer_count % 6 == 0 && td.size.width == td.size.height);
    if (!valid_dimension) return fail("view dimension does not fit the texture");

    VkImageAspectFlags aspects = detail::format_aspects(view->format);
    // Masking narrows the format's own aspects, so asking for depth on a color format leaves 0 and
    // is refused below.
    if (d.aspect == TextureAspect::DepthOnly) aspects &= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (d.aspect == TextureAspect::StencilOnly) aspects &= VK_IMAGE_ASPECT_STENCIL_BIT;
    if (aspects == 0) return fail("the format has no such aspect");
    view->aspects = aspects;
    // Size of the view's first mip level: a width of 100 at level 3 is 12, and a width of 5 at
    // level 3 would shift to 0 and is held at 1.
    view->width = std::max(1u, td.size.width >> d.base_mip_level);
    view->height = std::max(1u, td.size.height >> d.base_mip_level);

    VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    ci.image = texture->image;
    ci.viewType = type;
    ci.format = texture->format;
    ci.subresourceRange = {aspects, view->base_mip_level, view->mip_level_count,
                           view->base_array_layer, view->array_layer_count};
    VkResult result = vkCreateImageView(texture->device->device, &ci, nullptr, &view->view);
    if (result != VK_SUCCESS) {
        view->view = VK_NULL_HANDLE;
        return fail("creating the view failed: " + detail::vk_result_text(result));
    }
    texture->device->name_object(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view->view),
                                 d.label);
    return view;
}

// ---- Samplers ----

SamplerObject::~SamplerObject() {
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(device->device, sampler, nullptr);
}

namespace detail {

// The default case also takes CompareFunction::Undefined, so a caller for whom that means no
// comparison must test for it first, as create_sampler does.
VkCompareOp vk_compare(CompareFunction compare) {
    switch (compare) {
        case CompareFunction::Never:
            return VK_COMPARE_OP_NEVER;
        case CompareFunction::Less:
            return VK_COMPARE_OP_LESS;
        case CompareFunction::Equal:
            return VK_COMPARE_OP_EQUAL;
        case CompareFunction::LessEqual:
            return VK_COMPARE_OP_LESS_OR_EQUAL;
        case CompareFunction::Greater:
            return VK_COMPARE_OP_GREATER;
        case CompareFunction::NotEqual:
            return VK_COMPARE_OP_NOT_EQUAL;
        case CompareFunction::GreaterEqual:
            return VK_COMPARE_OP_GREATER_OR_EQUAL;
        default:
            return VK_COMPARE_OP_ALWAYS;
    }
}

}  // namespace detail

// Unlike textures and query sets, a sampler needs no setup commands, so nothing here takes the
// device mutex.
Result<Sampler> create_sampler(const Device& device, const SamplerDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    // Written so that NaN fails too.
    if (!(d.lod_min_clamp >= 0) || !(d.lod_max_clamp >= d.lod_min_clamp)) {
        return Error{"sampler '" + d.label + "': bad level-of-detail clamp"};
    }
    if (d.max_anisotropy == 0) return Error{"sampler '" + d.label + "': anisotropy must be >= 1"};
    auto address = [](AddressMode mode) {
        switch (mode) {
            case AddressMode::Repeat:
                return VK_SAMPLER_ADDRESS_MODE_REPEAT;
            case AddressMode::MirrorRepeat:
                return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
            default:
                return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        }
    };
    auto filter = [](FilterMode mode) {
        return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    };
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = filter(d.mag_filter);
    ci.minFilter = filter(d.min_filter);
    ci.mipmapMode = d.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                          : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = address(d.address_mode_u);
    ci.addressModeV = address(d.address_mode_v);
    ci.addressModeW = address(d.address_mode_w);
    ci.minLod = d.lod_min_clamp;
    ci.maxLod = d.lod_max_clamp;
    bool all_linear = d.mag_filter == FilterMode::Linear && d.min_filter == FilterMode::Linear &&
                      d.mipmap_filter == FilterMode::Linear;
    // Anisotropy without the feature, or with nearest filtering, quietly stays off.
    if (d.max_anisotropy > 1 && all_linear &&
        has(shared->features, Feature::AnisotropicFiltering)) {
        // The request is capped at the device limit instead of being refused: 16 on a device that
        // allows 8 gives 8.
        ci.anisotropyEnable = VK_TRUE;
        ci.maxAnisotropy = std::min<float>(d.max_anisotropy, shared->limits.max_sampler_anisotropy);
    }
    auto sampler = std::make_shared<SamplerObject>();
    sampler->device = shared;
    // An undefined compare function makes an ordinary sampler. The flag on the object lets later
    // code tell the two kinds apart.
    if (d.compare != CompareFunction::Undefined) {
        ci.compareEnable = VK_TRUE;
        ci.compareOp = detail::vk_compare(d.compare);
        sampler->comparison = true;
    }
    VkResult result = vkCreateSampler(shared->device, &ci, nullptr, &sampler->sampler);
    if (result != VK_SUCCESS) {
        sampler->sampler = VK_NULL_HANDLE;
        return Error{"sampler '" + d.label + "': " + detail::vk_result_text(result)};
    }
    shared->name_object(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(sampler->sampler),
                        d.label);
    return sampler;
}

// ---- Query sets ----

QuerySetObject::~QuerySetObject() {
    if (pool != VK_NULL_HANDLE) vkDestroyQueryPool(device->device, pool, nullptr);
}

// Creates the pool along with one flag per query, then records a reset of the whole pool in the
// setup command buffer. The reset takes effect only when those commands are submitted.
Result<QuerySet> create_query_set(const Device& device, const QuerySetDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    if (d.count == 0 || d.count > 4096) {
        return Error{"query set '" + d.label + "': count must be 1 to 4096"};
    }
    if (d.type == QueryType::Timestamp && !has(shared->features, Feature::TimestampQuery)) {
        return Error{"query set '" + d.label + "': the device has no timestamp queries"};
    }
    auto set = std::make_shared<QuerySetObject>();
    set->device = shared;
    set->descriptor = d;
    // make_unique value-initializes the array, so each flag starts out false.
    set->written = std::make_unique<std::atomic<bool>[]>(d.count);
    VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    ci.queryCount = d.count;
    VkResult result = vkCreateQueryPool(shared->device, &ci, nullptr, &set->pool);
    if (result != VK_SUCCESS) {
        set->pool = VK_NULL_HANDLE;
        return Error{"query set '" + d.label + "': " + detail::vk_result_text(result)};
    }
    // Resolving a query that no pass wrote must read a defined (reset) query.
    std::lock_guard lock(shared->mutex);
    auto commands = shared->setup_command_buffer();
    if (!commands) return Error{commands.error()};
    vkCmdResetQueryPool(*commands, set->pool, 0, d.count);
    // The recorded reset uses the raw pool handle, so the set must stay alive until the setup
    // commands are done with it.
    shared->setup_references.push_back(set);
    return set;
}

}  // namespace gpu
