/*
 * Creates or adopts a Vulkan device and tracks the work submitted to it until the GPU has
 * finished. Creation goes through create_vulkan_device, adopt_vulkan_device and wrap_device, which
 * fills a DeviceShared that the device object and its queue both hold. Each successful submission
 * takes the next serial on one timeline semaphore, and retire_locked compares that semaphore with
 * the in-flight list to recycle pools and semaphores and to hand back kept references and map
 * requests. Functions ending in _locked expect the caller to hold the shared mutex. User callbacks
 * and the release of retired references happen after that mutex is dropped, so they can call back
 * into the device.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/vulkan_interop.hpp"
#include "internal.hpp"

namespace gpu {

namespace detail {

// A coarse barrier over all memory. With to_host false it orders earlier writes before later GPU
// reads and writes; with to_host true it makes them visible to the CPU, which still has to wait
// for the submission to complete before reading.
void record_global_barrier(VkCommandBuffer commands, bool to_host) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask =
        to_host ? VK_ACCESS_HOST_READ_BIT : VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         to_host ? VK_PIPELINE_STAGE_HOST_BIT : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Moves every mip level and array layer of the image from one layout to another in a single
// barrier. The aspects must match the image's format, and passing VK_IMAGE_LAYOUT_UNDEFINED as the
// old layout lets the driver discard the contents.
void record_texture_init(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspects,
                         VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Both indices are ignored, so the barrier changes only the layout and transfers no queue
    // family ownership.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &barrier);
}

// Runs when the last holder of the shared state lets go, including when wrap_device fails halfway,
// which is why handles that may not exist yet are tested. Child objects and memory go first
// because Vulkan requires them to be gone before the device.
DeviceShared::~DeviceShared() {
    if (device == VK_NULL_HANDLE) return;
    // Pools and semaphores must not be destroyed while the GPU still uses them, so the device is
    // drained first.
    vkDeviceWaitIdle(device);
    for (auto& pool : descriptors.pools)
        vkDestroyDescriptorPool(device, pool.pool, nullptr);
    for (VkCommandPool pool : free_command_pools)
        vkDestroyCommandPool(device, pool, nullptr);
    // Submissions that were not retired still own their pools and semaphores, which are in neither
    // free list. Destroying a pool also frees the command buffers allocated from it.
    for (auto& submission : in_flight) {
        for (VkCommandPool pool : submission.command_pools)
            vkDestroyCommandPool(device, pool, nullptr);
        for (VkSemaphore s : submission.semaphores)
            vkDestroySemaphore(device, s, nullptr);
    }
    for (VkSemaphore s : free_semaphores)
        vkDestroySemaphore(device, s, nullptr);
    for (VkSemaphore s : pending_waits)
        vkDestroySemaphore(device, s, nullptr);
    for (VkSemaphore s : pending_wait_recycle)
        vkDestroySemaphore(device, s, nullptr);
    if (setup_pool) vkDestroyCommandPool(device, setup_pool, nullptr);
    if (timeline) vkDestroySemaphore(device, timeline, nullptr);
    memory.shutdown();
    // An adopted device whose ownership stayed with the caller is left alive; only the objects
    // made on it are destroyed.
    if (owns_device) vkDestroyDevice(device, nullptr);
}

// Reuses the most recently recycled pool if there is one, and otherwise creates a pool for the
// device's queue family. The caller owns the pool until it passes it to submit_locked or
// recycle_command_pool_locked.
Result<VkCommandPool> DeviceShared::acquire_command_pool_locked() {
    if (!free_command_pools.empty()) {
        VkCommandPool pool = free_command_pools.back();
        free_command_pools.pop_back();
        return pool;
    }
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The flags leave out per-buffer reset, so command buffers go back to their initial state only
    // when the whole pool is reset.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = queue_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateCommandPool(device, &info, nullptr, &pool);
    if (result != VK_SUCCESS)
        return Error{"creating a command pool failed: " + vk_result_text(result)};
    return pool;
}

// Hands out the pool's command buffers in order and allocates only when they run out. With two
// kept primaries and one used, the call returns the second and the count becomes 2; the next call
// allocates a third, and the count becomes 3.
Result<VkCommandBuffer> DeviceShared::command_buffer_locked(VkCommandPool pool,
                                                             VkCommandBufferLevel level) {
    PoolBuffers& buffers = pool_buffers[pool];
    const bool primary = level == VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // Primary and secondary buffers are kept and counted apart, because a buffer's level is fixed
    // when it is allocated.
    std::vector<VkCommandBuffer>& kept = primary ? buffers.primary : buffers.secondary;
    std::size_t& used = primary ? buffers.primary_used : buffers.secondary_used;
    if (used < kept.size()) return kept[used++];
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool;
    info.level = level;
    info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkResult result = vkAllocateCommandBuffers(device, &info, &commands);
    if (result != VK_SUCCESS)
        return Error{"allocating a command buffer failed: " + vk_result_text(result)};
    kept.push_back(commands);
    ++used;
    return commands;
}

// The GPU must be done with every buffer of the pool, or never have received them, before this
// call. The reset keeps the buffers allocated, so setting the use counts to zero makes
// command_buffer_locked hand the same ones out again.
void DeviceShared::recycle_command_pool_locked(VkCommandPool pool) {
    vkResetCommandPool(device, pool, 0);
    if (auto found = pool_buffers.find(pool); found != pool_buffers.end())
        found->second.primary_used = found->second.secondary_used = 0;
    free_command_pools.push_back(pool);
}

// Returns a binary semaphore, reusing one that retire_locked or a failed submission put back. The
// create info has no type record chained, unlike the timeline semaphore made in wrap_device.
VkSemaphore DeviceShared::acquire_semaphore_locked() {
    if (!free_semaphores.empty()) {
        VkSemaphore semaphore = free_semaphores.back();
        free_semaphores.pop_back();
        return semaphore;
    }
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    vkCreateSemaphore(device, &info, nullptr, &semaphore);
    return semaphore;
}

// Opens the setup command buffer on first use and returns the same one until submit_locked closes
// it and clears the handle. It uses the _locked helpers, so the shared mutex must be held here
// too.
Result<VkCommandBuffer> DeviceShared::setup_command_buffer() {
    if (setup_commands != VK_NULL_HANDLE) return setup_commands;
    auto pool = acquire_command_pool_locked();
    if (!pool) return Error{pool.error()};
    setup_pool = *pool;
    auto commands = command_buffer_locked(setup_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    if (!commands) {
        setup_commands = VK_NULL_HANDLE;
        return Error{commands.error()};
    }
    setup_commands = *commands;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(setup_commands, &begin);
    // Setup commands may touch resources that earlier submissions wrote, so they begin by waiting
    // for those writes.
    record_global_barrier(setup_commands, false);
    return setup_commands;
}

// Submits pending setup work followed by the given buffers, and takes ownership of the pools and
// references until the serial completes. An optional binary semaphore is signalled as well. An
// empty call is valid and is used to push out setup work alone.
Result<void> DeviceShared::submit_locked(std::span<const VkCommandBuffer> command_buffers,
                                         std::vector<VkCommandPool> pools,
                                         std::vector<Ref> references, VkSemaphore signal) {
    // The CPU's writes to staging memory must be flushed before the submission that reads them.
    // This comes before the lost check, so the list is emptied even when nothing is going to run.
    for (const StagedRange& range : unflushed_staging)
        memory.flush(range.chunk->allocation, range.offset, range.size);
    unflushed_staging.clear();
    if (lost) {
        // Nothing runs on a lost device; the pools are only recycled.
        for (VkCommandPool pool : pools) {
            recycle_command_pool_locked(pool);
        }
        return Error{"the device is lost"};
    }
    std::vector<VkCommandBuffer> all;
    if (setup_commands != VK_NULL_HANDLE) {
        // Ends the setup work by making its writes visible to the CPU, for anyone who reads mapped
        // memory once the submission completes.
        record_global_barrier(setup_commands, true);
        vkEndCommandBuffer(setup_commands);
        all.push_back(setup_commands);
        // The setup pool and references join the submission's own, so they live exactly as long as
        // the work that uses them. Clearing the handles makes the next setup_command_buffer call
        // open a new buffer.
        pools.push_back(setup_pool);
        for (Ref& ref : setup_references)
            references.push_back(std::move(ref));
        setup_references.clear();
        setup_commands = VK_NULL_HANDLE;
        setup_pool = VK_NULL_HANDLE;
    }
    // Setup commands are already at the front of the list, so they come ahead of the caller's
    // buffers in submission order.
    all.insert(all.end(), command_buffers.begin(), command_buffers.end());

    // The new serial is only a candidate until the queue accepts it. If submitted_serial is 7,
    // this submission signals 8, and a failure leaves it at 7 so that the next attempt uses 8
    // again.
    uint64_t serial = submitted_serial + 1;
    std::vector<VkPipelineStageFlags> wait_stages(pending_waits.size(),
                                                  VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // Vulkan ignores the value given for a binary semaphore, but the array must still have one
    // entry for each wait.
    std::vector<uint64_t> wait_values(pending_waits.size(), 0);
    VkTimelineSemaphoreSubmitInfo timeline_info{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    timeline_info.waitSemaphoreValueCount = static_cast<uint32_t>(wait_values.size());
    timeline_info.pWaitSemaphoreValues = wait_values.data();
    // The first entry advances the timeline to this serial. The second belongs to the optional
    // binary semaphore, for which the value is ignored, and signal_count leaves it out when no
    // such semaphore was passed.
    const uint64_t signal_values[2] = {serial, 0};
    const VkSemaphore signals[2] = {timeline, signal};
    uint32_t signal_count = signal != VK_NULL_HANDLE ? 2 : 1;
    timeline_info.signalSemaphoreValueCount = signal_count;
    timeline_info.pSignalSemaphoreValues = signal_values;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.pNext = &timeline_info;
    submit.waitSemaphoreCount = static_cast<uint32_t>(pending_waits.size());
    submit.pWaitSemaphores = pending_waits.data();
    submit.pWaitDstStageMask = wait_stages.data();
    submit.commandBufferCount = static_cast<uint32_t>(all.size());
    submit.pCommandBuffers = all.data();
    submit.signalSemaphoreCount = signal_count;
    submit.pSignalSemaphores = signals;
    VkResult result = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    Submission submission;
    submission.serial = serial;
    submission.command_pools = std::move(pools);
    submission.references = std::move(references);
    // The semaphores being waited on stay with the submission, because they can be reused only
    // after the wait has happened. The vector is moved after vkQueueSubmit, which reads it through
    // a pointer.
    submission.semaphores = std::move(pending_waits);
    pending_waits.clear();
    if (result != VK_SUCCESS) {
        // Nothing was queued: the pools can be reused at once.
        for (VkCommandPool pool : submission.command_pools) {
            recycle_command_pool_locked(pool);
        }
        free_semaphores.insert(free_semaphores.end(), submission.semaphores.begin(),
                               submission.semaphores.end());
        if (result == VK_ERROR_DEVICE_LOST) {
            return Error{"the device is lost"};
        }
        return Error{"queue submission failed: " + vk_result_text(result)};
    }
    // Recorded only on success, so waiting for submitted_serial never waits for a value that no
    // queued work will signal.
    submitted_serial = serial;
    in_flight.push_back(std::move(submission));
    return {};
}

// Collects everything whose serial the GPU has passed. Resources are recycled in place, while
// references and map requests are moved into the caller's vectors so that destructors and
// callbacks can run after the mutex is released.
void DeviceShared::retire_locked(std::vector<Ref>& released, std::vector<MapRequest>& maps) {
    uint64_t value = 0;
    if (vkGetSemaphoreCounterValue(device, timeline, &value) == VK_SUCCESS) {
        // If the query fails, the previous value stands, and the maximum keeps the completed
        // serial from moving backwards.
        completed_serial = std::max(completed_serial, value);
    }
    // Submissions are appended in serial order, so the loop can stop at the first unfinished one.
    // With serials 4, 5 and 6 in flight and 5 completed, 4 and 5 are retired and 6 stays.
    while (!in_flight.empty() && in_flight.front().serial <= completed_serial) {
        Submission& done = in_flight.front();
        for (VkCommandPool pool : done.command_pools) {
            recycle_command_pool_locked(pool);
        }
        free_semaphores.insert(free_semaphores.end(), done.semaphores.begin(),
                               done.semaphores.end());
        for (Ref& ref : done.references)
            released.push_back(std::move(ref));
        in_flight.pop_front();
    }
    // Unfinished requests move to the front and finished ones to the back, each group keeping its
    // order so that callbacks run in request order. With serials 4, 7, 5 and completed serial 5,
    // the request for 7 stays and those for 4 and 5 are handed over.
    auto split =
        std::stable_partition(map_requests.begin(), map_requests.end(),
                              [&](const MapRequest& r) { return r.serial > completed_serial; });
    for (auto it = split; it != map_requests.end(); ++it)
        maps.push_back(std::move(*it));
    map_requests.erase(split, map_requests.end());
}

// Copies the handler under the lock and calls it outside, so a handler may itself install another
// one without deadlocking. The stored handler remains in place for later errors; with none set,
// the message goes to stderr.
void DeviceShared::report_error(ErrorKind kind, const std::string& message) {
    UncapturedErrorHandler handler;
    {
        std::lock_guard lock(callback_mutex);
        handler = error_handler;
    }
    if (handler) {
        handler(kind, message);
    } else {
        fprintf(stderr, "[gpu] uncaptured error: %s\n", message.c_str());
    }
}

void DeviceShared::mark_lost(DeviceLostReason reason, const std::string& message) {
    // The atomic exchange lets only the first caller through. Later reports, whatever their
    // reason, do nothing.
    if (lost.exchange(true)) return;
    DeviceLostCallback callback;
    {
        std::lock_guard lock(callback_mutex);
        // Moving the callback out releases whatever it captured once it has run, and calling it
        // after the lock is dropped lets it use the callback setters.
        callback = std::move(lost_callback);
        lost_callback = nullptr;
    }
    if (callback) callback(reason, message);
}

// Does nothing unless wrap_device loaded the debug naming function, which it attempts only when
// the instance has validation on.
void DeviceShared::name_object(VkObjectType type, uint64_t handle, const std::string& text) {
    if (!set_object_name || text.empty()) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = text.c_str();
    set_object_name(device, &info);
}

}  // namespace detail

namespace {

// Returns the first limit that the adapter cannot meet, or an empty string when all of them fit.
// The macros turn the field name into the message text.
std::string check_limits(const Limits& wanted, const Limits& have) {
#define GPU_CHECK_MAX(field) \
    if (wanted.field > have.field) return "limit " #field " exceeds the adapter's";
// Alignments work the other way round, since a smaller value is the stricter demand on the
// hardware. Asking for 64 when the adapter needs 256 fails, while asking for 256 when it needs
// only 64 passes.
#define GPU_CHECK_MIN(field) \
    if (wanted.field < have.field) return "limit " #field " is below the adapter's";
    GPU_CHECK_MAX(max_texture_dimension_1d)
    GPU_CHECK_MAX(max_texture_dimension_2d)
    GPU_CHECK_MAX(max_texture_dimension_3d)
    GPU_CHECK_MAX(max_texture_array_layers)
    GPU_CHECK_MAX(max_bind_groups)
    GPU_CHECK_MAX(max_dynamic_uniform_buffers_per_pipeline_layout)
    GPU_CHECK_MAX(max_dynamic_storage_buffers_per_pipeline_layout)
    GPU_CHECK_MAX(max_sampled_textures_per_shader_stage)
    GPU_CHECK_MAX(max_samplers_per_shader_stage)
    GPU_CHECK_MAX(max_storage_buffers_per_shader_stage)
    GPU_CHECK_MAX(max_storage_textures_per_shader_stage)
    GPU_CHECK_MAX(max_uniform_buffers_per_shader_stage)
    GPU_CHECK_MAX(max_uniform_buffer_binding_size)
    GPU_CHECK_MAX(max_storage_buffer_binding_size)
    GPU_CHECK_MAX(max_vertex_buffers)
    GPU_CHECK_MAX(max_buffer_size)
    GPU_CHECK_MAX(max_vertex_attributes)
    GPU_CHECK_MAX(max_vertex_buffer_array_stride)
    GPU_CHECK_MAX(max_color_attachments)
    GPU_CHECK_MAX(max_compute_workgroup_storage_size)
    GPU_CHECK_MAX(max_compute_invocations_per_workgroup)
    GPU_CHECK_MAX(max_compute_workgroup_size_x)
    GPU_CHECK_MAX(max_compute_workgroup_size_y)
    GPU_CHECK_MAX(max_compute_workgroup_size_z)
    GPU_CHECK_MAX(max_compute_workgroups_per_dimension)
    GPU_CHECK_MAX(max_blas_primitive_count)
    GPU_CHECK_MAX(max_blas_geometry_count)
    GPU_CHECK_MAX(max_tlas_instance_count)
    GPU_CHECK_MAX(max_acceleration_structures_per_shader_stage)
    GPU_CHECK_MIN(min_uniform_buffer_offset_alignment)
    GPU_CHECK_MIN(min_storage_buffer_offset_alignment)
#undef GPU_CHECK_MAX
#undef GPU_CHECK_MIN
    return {};
}

// Wraps a VkDevice, created here or adopted, into the layer's device.
Result<Device> wrap_device(const Adapter& adapter, VkDevice vk_device, uint32_t family,
                           uint32_t queue_index, bool owns, Feature features,
                           const DeviceDescriptor& descriptor) {
    auto shared = std::make_shared<detail::DeviceShared>();
    shared->adapter = adapter;
    shared->device = vk_device;
    // Set before the first possible failure. From here on, an error return drops the shared state,
    // and its destructor destroys the Vulkan device if it is owned.
    shared->owns_device = owns;
    shared->queue_family = family;
    shared->features = features;
    // Without explicit limits the device gets everything the adapter offers.
    shared->limits = descriptor.required_limits.value_or(adapter->limits);
    if (!has(features, Feature::RayQuery)) {
        // Without the feature the device has no acceleration structures, whatever was asked.
        shared->limits.max_blas_primitive_count = 0;
        shared->limits.max_blas_geometry_count = 0;
        shared->limits.max_tlas_instance_count = 0;
        shared->limits.max_acceleration_structures_per_shader_stage = 0;
    }
    // Taken from the adapter even when limits were requested, because check_limits does not
    // compare this field.
    shared->limits.max_sampler_anisotropy = adapter->limits.max_sampler_anisotropy;
    shared->label = descriptor.label;
    vkGetDeviceQueue(vk_device, family, queue_index, &shared->queue);
    if (shared->queue == VK_NULL_HANDLE) return Error{"the device has no queue at that index"};
    // Dynamic rendering became core in Vulkan 1.3, so the lookup uses the plain names from that
    // version on and the KHR names below it.
    bool core13 = adapter->properties.apiVersion >= VK_API_VERSION_1_3;
    shared->cmd_begin_rendering = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(
        vkGetDeviceProcAddr(vk_device, core13 ? "vkCmdBeginRendering" : "vkCmdBeginRenderingKHR"));
    shared->cmd_end_rendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(
        vkGetDeviceProcAddr(vk_device, core13 ? "vkCmdEndRendering" : "vkCmdEndRenderingKHR"));
    if (!shared->cmd_begin_rendering || !shared->cmd_end_rendering) {
        return Error{"the device was created without dynamic rendering"};
    }
    // Overwrites the slot only when the lookup succeeds; otherwise the slot keeps the value it
    // already had.
    auto device_command = [&]<class F>(F& slot, const char* name) {
        if (auto f = vkGetDeviceProcAddr(vk_device, name)) slot = reinterpret_cast<F>(f);
    };
    device_command(shared->cmd_bind_descriptor_sets, "vkCmdBindDescriptorSets");
    device_command(shared->cmd_draw, "vkCmdDraw");
    device_command(shared->cmd_draw_indexed, "vkCmdDrawIndexed");
    if (adapter->instance->validation) {
        // Debug utils is an instance extension, so its function is looked up through the instance
        // and not the device.
        shared->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(adapter->instance->instance, "vkSetDebugUtilsObjectNameEXT"));
    }
    // The timeline starts at zero, because the initial value is left at its default. It is the
    // counter that all submission serials are signalled on.
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    semaphore.pNext = &type;
    VkResult result = vkCreateSemaphore(vk_device, &semaphore, nullptr, &shared->timeline);
    if (result != VK_SUCCESS) {
        return Error{"creating the timeline semaphore failed (are timeline semaphores enabled?): " +
                     detail::vk_result_text(result)};
    }
    const bool ray_queries = has(features, Feature::RayQuery);
    shared->memory.init(vk_device, adapter->physical_device, ray_queries);
    // Loaded only for a device that enabled the extensions: elsewhere the entry points are
    // absent or, worse, point at a driver's stubs for a feature it was not asked for.
    if (ray_queries) {
        auto& as = shared->acceleration;
        as.create = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
            vkGetDeviceProcAddr(vk_device, "vkCreateAccelerationStructureKHR"));
        as.destroy = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
            vkGetDeviceProcAddr(vk_device, "vkDestroyAccelerationStructureKHR"));
        as.build_sizes = reinterpret_cast<PFN_vkGetAccelerationStructureBuildSizesKHR>(
            vkGetDeviceProcAddr(vk_device, "vkGetAccelerationStructureBuildSizesKHR"));
        as.cmd_build = reinterpret_cast<PFN_vkCmdBuildAccelerationStructuresKHR>(
            vkGetDeviceProcAddr(vk_device, "vkCmdBuildAccelerationStructuresKHR"));
        as.address = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
            vkGetDeviceProcAddr(vk_device, "vkGetAccelerationStructureDeviceAddressKHR"));
        as.buffer_address = reinterpret_cast<PFN_vkGetBufferDeviceAddress>(
            vkGetDeviceProcAddr(vk_device, "vkGetBufferDeviceAddress"));
        // The unsuffixed name is core from Vulkan 1.2; the KHR name covers devices that expose the
        // function only through the extension.
        if (!as.buffer_address)
            as.buffer_address = reinterpret_cast<PFN_vkGetBufferDeviceAddress>(
                vkGetDeviceProcAddr(vk_device, "vkGetBufferDeviceAddressKHR"));
        VkPhysicalDeviceAccelerationStructurePropertiesKHR properties{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR};
        VkPhysicalDeviceProperties2 all{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        all.pNext = &properties;
        vkGetPhysicalDeviceProperties2(adapter->physical_device, &all);
        // The lower bound of 1 keeps a reported zero from being used as an alignment.
        as.scratch_alignment =
            std::max<uint32_t>(1, properties.minAccelerationStructureScratchOffsetAlignment);
        if (!as.loaded())
            return Error{"the device enabled ray queries without their entry points"};
    }
    {
        std::lock_guard lock(adapter->instance->devices_mutex);
        auto& list = adapter->instance->devices;
        // Entries of devices that are already gone are dropped whenever a new one is added, which
        // keeps the list from growing without end. The entries do not keep their devices alive.
        list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
                   list.end());
        list.push_back(shared);
    }
    auto device = std::make_shared<DeviceObject>();
    device->shared = shared;
    device->queue = std::make_shared<QueueObject>();
    // The queue object holds the shared state too, so a queue kept longer than its device still
    // points at valid memory.
    device->queue->shared = shared;
    device->queue->timestamp_period = adapter->properties.limits.timestampPeriod;
    return device;
}

}  // namespace

DeviceObject::~DeviceObject() {
    // Waiting here and releasing what finished work holds breaks the cycle between
    // the shared state and the objects its submissions keep alive.
    if (!shared) return;
    std::vector<detail::Ref> released;
    std::vector<detail::MapRequest> maps;
    {
        std::lock_guard lock(shared->mutex);
        // Setup work that was never submitted also holds references. Submitting it moves them into
        // a submission, from which retire_locked can release them.
        if (shared->setup_commands != VK_NULL_HANDLE) {
            (void)shared->submit_locked({}, {}, {});
        }
        vkQueueWaitIdle(shared->queue);
        shared->retire_locked(released, maps);
        // Requests still waiting after the queue went idle belong to serials that did not
        // complete; they are taken as well so that no callback is lost.
        for (auto& request : shared->map_requests)
            maps.push_back(std::move(request));
        shared->map_requests.clear();
        released.push_back(std::move(shared->staging_chunk));
        shared->staging_chunk = nullptr;
        shared->shut_down = true;
    }
    // Each remaining request is told it was aborted, even if its work finished, since the device
    // is going away. This happens outside the mutex, and the released references are destroyed
    // after it, when the function returns.
    for (auto& request : maps) {
        if (request.callback) request.callback(MapStatus::Aborted);
    }
}

// Builds the feature chain, extension list and queue list, creates the device and describes it in
// a form adopt_vulkan_device accepts. It makes no check of its own that the adapter supports the
// requested features; request_device does that before calling.
VulkanDeviceCreation create_vulkan_device(const Adapter& adapter,
                                          const VulkanDeviceRequest& request) {
    VulkanDeviceCreation out;
    if (!adapter) {
        out.vk_result = VK_ERROR_INITIALIZATION_FAILED;
        return out;
    }
    VkPhysicalDeviceFeatures available{};
    vkGetPhysicalDeviceFeatures(adapter->physical_device, &available);
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceFeatures& f = features.features;
    // Out-of-range vertex, index and buffer accesses from shaders and draws must not
    // read or write outside their buffers, whatever the caller passes.
    f.robustBufferAccess = available.robustBufferAccess;
    // Baseline features the renderer's shaders assume whenever the adapter has them.
    f.independentBlend = available.independentBlend;
    // Each flag copies what the adapter reports, because asking for an unsupported feature makes
    // device creation fail.
    f.imageCubeArray = available.imageCubeArray;
    f.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
    f.vertexPipelineStoresAndAtomics = available.vertexPipelineStoresAndAtomics;
    f.fullDrawIndexUint32 = available.fullDrawIndexUint32;
    f.depthClamp = available.depthClamp;
    f.depthBiasClamp = available.depthBiasClamp;
    f.sampleRateShading = available.sampleRateShading;
    f.multiDrawIndirect = available.multiDrawIndirect;
    f.shaderStorageImageExtendedFormats = available.shaderStorageImageExtendedFormats;
    f.shaderStorageImageWriteWithoutFormat = available.shaderStorageImageWriteWithoutFormat;
    f.shaderStorageImageReadWithoutFormat = available.shaderStorageImageReadWithoutFormat;
    Feature enabled = request.required_features;
    // Timestamp queries are enabled whenever the adapter has them, even if they were not
    // requested.
    if (has(adapter->features, Feature::TimestampQuery))
        enabled = enabled | Feature::TimestampQuery;
    f.samplerAnisotropy = has(enabled, Feature::AnisotropicFiltering);
    f.textureCompressionBC = has(enabled, Feature::TextureCompressionBc);
    f.drawIndirectFirstInstance = has(enabled, Feature::IndirectFirstInstance);

    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    v12.timelineSemaphore = VK_TRUE;
    v12.shaderFloat16 = has(enabled, Feature::ShaderFloat16);
    v12.uniformBufferStandardLayout = adapter->uniform_buffer_standard_layout;
    VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    dynamic_rendering.dynamicRendering = VK_TRUE;
    // The caller's records go at the end of the chain. Vulkan allows a structure type only once
    // per chain, so they must not repeat the ones built here.
    dynamic_rendering.pNext = const_cast<void*>(request.extra_features);
    features.pNext = &v12;
    v12.pNext = &dynamic_rendering;
    // Chained only for a device that asked for ray queries: the records belong to extensions
    // the adapter may lack.
    VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayQueryFeaturesKHR ray_query{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
    const bool ray_queries = has(enabled, Feature::RayQuery);
    if (ray_queries) {
        v12.bufferDeviceAddress = VK_TRUE;
        acceleration.accelerationStructure = VK_TRUE;
        ray_query.rayQuery = VK_TRUE;
        acceleration.pNext = &ray_query;
        // The two ray records are inserted at the front. The chain then runs from the features
        // through acceleration, ray query, Vulkan 1.2 and dynamic rendering to the caller's
        // records.
        ray_query.pNext = features.pNext;
        features.pNext = &acceleration;
    }

    // A non-empty extension list replaces the default one instead of adding to it. The ray query
    // extensions are appended either way, skipping names already present.
    std::vector<std::string> names = request.extensions;
    if (names.empty()) names = required_device_extensions(adapter);
    if (ray_queries) {
        for (const std::string& name : ray_query_device_extensions())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // These pointers refer to the strings in names, so names must not change until vkCreateDevice
    // has returned; it is moved into the result only after that.
    std::vector<const char*> extensions;
    for (const std::string& name : names)
        extensions.push_back(name.c_str());

    std::vector<VulkanQueueRequest> wanted = request.queues;
    if (wanted.empty()) wanted.push_back({adapter->queue_family, 1.0f});
    std::vector<float> priorities;
    // Each queue record keeps a pointer into this vector. Without the reservation, a later
    // push_back could move the floats and leave earlier pointers dangling.
    priorities.reserve(wanted.size());
    std::vector<VkDeviceQueueCreateInfo> queues;
    for (const VulkanQueueRequest& q : wanted) {
        priorities.push_back(q.priority);
        // Every request becomes its own record with one queue. Vulkan wants each family to appear
        // in one record only, so the requested families must differ.
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue.queueFamilyIndex = q.family_index;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priorities.back();
        queues.push_back(queue);
    }
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features;
    info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkDevice vk_device = VK_NULL_HANDLE;
    VkResult result = vkCreateDevice(adapter->physical_device, &info, nullptr, &vk_device);
    out.vk_result = result;
    if (result != VK_SUCCESS) return out;
    out.adoption.device = reinterpret_cast<uint64_t>(vk_device);
    // The result names the adapter's own family and its first queue, whatever list was passed, so
    // a custom list needs to include that family if the result is to be adopted.
    out.adoption.queue_family_index = adapter->queue_family;
    out.adoption.queue_index = 0;
    out.adoption.enabled_extensions = std::move(names);
    out.adoption.enabled_features = enabled;
    out.adoption.take_ownership = true;
    out.adoption.uniform_buffer_standard_layout = v12.uniformBufferStandardLayout;
    return out;
}

std::string vulkan_result_text(int32_t result) {
    return detail::vk_result_text(static_cast<VkResult>(result));
}

Result<Device> request_device(const Adapter& adapter, const DeviceDescriptor& descriptor) {
    if (!adapter) return Error{"no adapter"};
    // Keeps the requested bits the adapter does not have. Requesting bits 5 from an adapter with
    // bits 1 leaves 4, which is the mask shown in the message.
    Feature missing = descriptor.required_features & ~adapter->features;
    if (missing != Feature::None) {
        return Error{"the adapter lacks requested features (mask " +
                     std::to_string(static_cast<uint32_t>(missing)) + ")"};
    }
    if (descriptor.required_limits) {
        std::string problem = check_limits(*descriptor.required_limits, adapter->limits);
        if (!problem.empty()) return Error{problem};
    }
    VulkanDeviceCreation created =
        create_vulkan_device(adapter, {.required_features = descriptor.required_features});
    if (created.vk_result != VK_SUCCESS) {
        return Error{"creating the Vulkan device failed: " +
                     detail::vk_result_text(static_cast<VkResult>(created.vk_result))};
    }
    // The device is the layer's from here: a failed wrap has already released it.
    return adopt_vulkan_device(adapter, created.adoption, descriptor);
}

Result<Device> adopt_vulkan_device(const Adapter& adapter, const VulkanDeviceAdoption& adoption,
                                   const DeviceDescriptor& descriptor) {
    if (!adapter) return Error{"no adapter"};
    if (adoption.device == 0) return Error{"no Vulkan device to adopt"};
    // A device handed over with its ownership is the layer's to release on every refusal, as a
    // failed wrap releases it too.
    auto refuse = [&](std::string text) -> Result<Device> {
        if (adoption.take_ownership)
            vkDestroyDevice(reinterpret_cast<VkDevice>(adoption.device), nullptr);
        return Error{std::move(text)};
    };
    for (const std::string& name : required_device_extensions(adapter)) {
        if (std::find(adoption.enabled_extensions.begin(), adoption.enabled_extensions.end(),
                      name) == adoption.enabled_extensions.end()) {
            return refuse("the adopted device lacks the extension " + name);
        }
    }
    // Checked against what the device was created with and not against the adapter, since a
    // supported feature is unusable unless it was enabled at creation.
    Feature missing = descriptor.required_features & ~adoption.enabled_features;
    if (missing != Feature::None) return refuse("the adopted device lacks requested features");
    Feature enabled = adoption.enabled_features;
    if (has(adapter->features, Feature::TimestampQuery))
        enabled = enabled | Feature::TimestampQuery;
    // Ownership passes into the shared state here, so refuse must not be called after this point
    // or the device would be destroyed twice.
    auto device = wrap_device(adapter, reinterpret_cast<VkDevice>(adoption.device),
                              adoption.queue_family_index, adoption.queue_index,
                              adoption.take_ownership, enabled, descriptor);
    if (device)
        (*device)->shared->uniform_buffer_standard_layout = adoption.uniform_buffer_standard_layout;
    return device;
}

// The handles are borrowed: the device object keeps ownership, and they are valid only while its
// shared state lives. A null device gives default values.
VulkanDeviceHandles device_vulkan_handles(const Device& device) {
    if (!device) return {};
    return {reinterpret_cast<uint64_t>(device->shared->device),
            reinterpret_cast<uint64_t>(device->shared->queue), device->shared->queue_family};
}

Queue device_queue(const Device& device) {
    return device ? device->queue : nullptr;
}
Feature device_features(const Device& device) {
    return device ? device->shared->features : Feature::None;
}
const Limits& device_limits(const Device& device) {
    // The function returns a reference, so a null device needs an object that outlives the call.
    static const Limits none;
    return device ? device->shared->limits : none;
}
const Adapter& device_adapter(const Device& device) {
    static const Adapter none;
    return device ? device->shared->adapter : none;
}

void set_device_lost_callback(const Device& device, DeviceLostCallback callback) {
    if (!device) return;
    std::lock_guard lock(device->shared->callback_mutex);
    // A callback set after the device was lost is stored, but mark_lost will not run it, because
    // it returns early from its second call on.
    device->shared->lost_callback = std::move(callback);
}

void set_uncaptured_error_handler(const Device& device, UncapturedErrorHandler handler) {
    if (!device) return;
    std::lock_guard lock(device->shared->callback_mutex);
    device->shared->error_handler = std::move(handler);
}

// Finishes outstanding work first and then marks the device lost, after which submit_locked
// refuses new work. The Vulkan device itself stays until the shared state is released. If the poll
// already found the device lost, that reason stands and the second report is ignored.
void destroy_device(const Device& device) {
    if (!device) return;
    poll(device, true);
    device->shared->mark_lost(DeviceLostReason::Destroyed, "the device was destroyed");
}

bool device_is_lost(const Device& device) {
    return !device || device->shared->lost;
}

MemoryReport device_memory_report(const Device& device) {
    return device ? device->shared->memory.report() : MemoryReport{};
}

uint64_t queue_submission_index(const Device& device) {
    if (!device) return 0;
    auto& shared = *device->shared;
    std::lock_guard lock(shared.mutex);
    return shared.submitted_serial;
}

// Blocks until the given serial has completed and returns false only when the wait reports device
// loss. The mutex is held during the wait, so submissions from other threads block until it ends.
bool wait_for_submission(const Device& device, uint64_t index) {
    if (!device) return true;
    auto& shared = *device->shared;
    bool lost = false;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.completed_serial >= index) return true;
        // A serial that was never submitted would not be signalled by anything, so the target is
        // capped. With index 12 and 9 submitted, the wait is for 9.
        uint64_t target = std::min(index, shared.submitted_serial);
        VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
        info.semaphoreCount = 1;
        info.pSemaphores = &shared.timeline;
        info.pValues = &target;
        lost = vkWaitSemaphores(shared.device, &info, UINT64_MAX) == VK_ERROR_DEVICE_LOST;
    }
    // Reported after the mutex is released, so the lost callback can call functions that take it.
    if (lost) {
        shared.mark_lost(DeviceLostReason::Unknown, "waiting for the GPU reported device loss");
        return false;
    }
    poll(device, false);  // retires the finished work and runs its callbacks
    return true;
}

// Retires finished work, runs map callbacks and returns whether no submission is left in flight.
// With wait set it first submits pending setup work and blocks for everything submitted; without
// it, unsubmitted setup work is left alone and does not count against the result.
bool poll(const Device& device, bool wait) {
    if (!device) return true;
    auto& shared = *device->shared;
    std::vector<detail::Ref> released;
    std::vector<detail::MapRequest> maps;
    bool idle;
    bool lost = false;
    {
        std::lock_guard lock(shared.mutex);
        if (wait && shared.setup_commands != VK_NULL_HANDLE) (void)shared.submit_locked({}, {}, {});
        if (wait && shared.completed_serial < shared.submitted_serial) {
            VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
            info.semaphoreCount = 1;
            info.pSemaphores = &shared.timeline;
            info.pValues = &shared.submitted_serial;
            VkResult result = vkWaitSemaphores(shared.device, &info, UINT64_MAX);
            lost = result == VK_ERROR_DEVICE_LOST;
        }
        shared.retire_locked(released, maps);
        idle = shared.in_flight.empty();
    }
    if (lost)
        shared.mark_lost(DeviceLostReason::Unknown, "waiting for the GPU reported device loss");
    for (auto& request : maps) {
        if (request.status == MapStatus::Success) {
            std::lock_guard lock(request.buffer->map_mutex);
            // The request counts only if the buffer is still waiting under the same generation.
            // One made at generation 3 while the buffer is now at 4 is aborted and leaves the
            // newer state untouched.
            if (request.buffer->map_state == MapState::Pending &&
                request.buffer->map_generation == request.generation) {
                request.buffer->map_state = MapState::Mapped;
                if (request.buffer->map_mode == MapMode::Read) {
                    // Cached memory may hold old contents, so the range is invalidated before the
                    // callback reads what the GPU wrote.
                    shared.memory.invalidate(request.buffer->allocation, request.buffer->map_offset,
                                             request.buffer->map_size);
                }
            } else {
                request.status = MapStatus::Aborted;  // unmapped before completion
            }
        }
        // The buffer's map lock has been released by now, so the callback may map or unmap the
        // same buffer.
        if (request.callback) request.callback(request.status);
    }
    // References are dropped after the callbacks and without the shared mutex, since destroying
    // the last reference to an object may need that mutex.
    released.clear();
    return idle;
}

// Nanoseconds per timestamp tick, as Vulkan reports it. A null queue gives 1, which leaves tick
// counts unscaled.
float queue_timestamp_period(const Queue& queue) {
    return queue ? queue->timestamp_period : 1.0f;
}

}  // namespace gpu
