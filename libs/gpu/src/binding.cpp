// Bind group layouts, bind groups (descriptor sets from growing pools) and
// pipeline layouts.

#include <algorithm>

#include "internal.hpp"

namespace gpu {

namespace {

VkShaderStageFlags vk_stages(ShaderStage stages) {
    VkShaderStageFlags flags = 0;
    if (has(stages, ShaderStage::Vertex)) flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (has(stages, ShaderStage::Fragment)) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (has(stages, ShaderStage::Compute)) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    return flags;
}

VkDescriptorType vk_descriptor_type(const BindGroupLayoutEntry& entry) {
    switch (entry.type) {
        case BindingType::UniformBuffer:
            return entry.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                            : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case BindingType::StorageBuffer:
        case BindingType::ReadOnlyStorageBuffer:
            return entry.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                            : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case BindingType::Sampler:
        case BindingType::ComparisonSampler:
            return VK_DESCRIPTOR_TYPE_SAMPLER;
        case BindingType::SampledTexture:
            return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case BindingType::StorageTexture:
            return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        case BindingType::AccelerationStructure:
            return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    }
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

bool is_buffer(BindingType type) {
    return type == BindingType::UniformBuffer || type == BindingType::StorageBuffer ||
           type == BindingType::ReadOnlyStorageBuffer;
}

VkDescriptorPool new_descriptor_pool(VkDevice device, bool acceleration_structures) {
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 256},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 256},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 512},         {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 256},
        // Last, so that a device without the extension leaves it out: the type is not
        // known to it.
        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 64},
    };
    VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    ci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    ci.maxSets = 512;
    ci.poolSizeCount = static_cast<uint32_t>(std::size(sizes) - (acceleration_structures ? 0 : 1));
    ci.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device, &ci, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pool;
}

}  // namespace

BindGroupLayoutObject::~BindGroupLayoutObject() {
    if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->device, layout, nullptr);
}

Result<BindGroupLayout> create_bind_group_layout(const Device& device,
                                                 const BindGroupLayoutDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    auto fail = [&](const std::string& why) {
        return Error{"bind group layout '" + d.label + "': " + why};
    };
    auto layout = std::make_shared<BindGroupLayoutObject>();
    layout->device = shared;
    layout->entries = d.entries;
    std::sort(layout->entries.begin(), layout->entries.end(),
              [](auto& a, auto& b) { return a.binding < b.binding; });
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    uint32_t structures = 0;
    for (size_t i = 0; i < layout->entries.size(); ++i) {
        const BindGroupLayoutEntry& entry = layout->entries[i];
        if (entry.type == BindingType::AccelerationStructure) {
            // The driver of a device made without them does not know the descriptor type.
            if (!has(shared->features, Feature::RayQuery))
                return fail("binding " + std::to_string(entry.binding) +
                            " is an acceleration structure, which needs a device made with "
                            "ray queries");
            if (++structures > shared->limits.max_acceleration_structures_per_shader_stage)
                return fail("more acceleration structures than the device's limit of " +
                            std::to_string(
                                shared->limits.max_acceleration_structures_per_shader_stage));
        }
        if (i > 0 && layout->entries[i - 1].binding == entry.binding) {
            return fail("binding " + std::to_string(entry.binding) + " appears twice");
        }
        if (entry.has_dynamic_offset && !is_buffer(entry.type)) {
            return fail("only buffers take dynamic offsets");
        }
        if (entry.type == BindingType::StorageTexture &&
            !has(adapter_format_capabilities(shared->adapter, entry.storage_format),
                 FormatCapability::StorageWrite)) {
            return fail("storage texture format not supported");
        }
        if (entry.has_dynamic_offset) ++layout->dynamic_offset_count;
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = entry.binding;
        binding.descriptorType = vk_descriptor_type(entry);
        binding.descriptorCount = 1;
        binding.stageFlags = vk_stages(entry.visibility);
        bindings.push_back(binding);
    }
    if (layout->dynamic_offset_count > 16) return fail("too many dynamic offsets");
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    VkResult result = vkCreateDescriptorSetLayout(shared->device, &ci, nullptr, &layout->layout);
    if (result != VK_SUCCESS) {
        layout->layout = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(result));
    }
    return layout;
}

BindGroupObject::~BindGroupObject() {
    if (set == VK_NULL_HANDLE) return;
    std::lock_guard lock(device->descriptor_mutex);
    vkFreeDescriptorSets(device->device, pool, 1, &set);
}

Result<BindGroup> create_bind_group(const Device& device, const BindGroupDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    auto fail = [&](const std::string& why) {
        return Error{"bind group '" + d.label + "': " + why};
    };
    if (!d.layout) return fail("no layout");
    if (!same_device(d.layout, shared.get())) return fail("the layout belongs to another device");
    const auto& entries = d.layout->entries;
    if (d.entries.size() != entries.size()) {
        return fail("the layout has " + std::to_string(entries.size()) + " entries, the group " +
                    std::to_string(d.entries.size()));
    }
    auto group = std::make_shared<BindGroupObject>();
    group->device = shared;
    group->layout = d.layout;
    group->resources.reserve(d.entries.size());

    std::vector<VkDescriptorBufferInfo> buffers(d.entries.size());
    std::vector<VkDescriptorImageInfo> images(d.entries.size());
    std::vector<VkAccelerationStructureKHR> structures(d.entries.size(), VK_NULL_HANDLE);
    std::vector<VkWriteDescriptorSetAccelerationStructureKHR> structure_writes(
        d.entries.size(), {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR});
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<std::pair<uint32_t, std::pair<uint64_t, uint64_t>>> dynamic;
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const BindGroupEntry& e = d.entries[i];
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](auto& le) { return le.binding == e.binding; });
        if (it == entries.end())
            return fail("binding " + std::to_string(e.binding) + " is not in the layout");
        const BindGroupLayoutEntry& le = *it;
        std::string where = "binding " + std::to_string(e.binding) + ": ";
        if (!same_device(e.buffer, shared.get()) || !same_device(e.sampler, shared.get()) ||
            !same_device(e.texture_view, shared.get())) {
            return fail(where + "the resource belongs to another device");
        }
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        write.dstBinding = e.binding;
        write.descriptorCount = 1;
        write.descriptorType = vk_descriptor_type(le);
        if (le.type == BindingType::AccelerationStructure) {
            if (!e.acceleration_structure) return fail(where + "needs a top-level structure");
            structures[i] = detail::tlas_handle_on(e.acceleration_structure, shared.get());
            if (structures[i] == VK_NULL_HANDLE)
                return fail(where + "the top-level structure belongs to another device");
            structure_writes[i].accelerationStructureCount = 1;
            structure_writes[i].pAccelerationStructures = &structures[i];
            write.pNext = &structure_writes[i];
            group->resources.push_back(e.acceleration_structure);
        } else if (is_buffer(le.type)) {
            if (!e.buffer) return fail(where + "needs a buffer");
            BufferUsage needed =
                le.type == BindingType::UniformBuffer ? BufferUsage::Uniform : BufferUsage::Storage;
            if (!has(e.buffer->descriptor.usage, needed))
                return fail(where + "buffer usage does not fit");
            uint64_t total = e.buffer->descriptor.size;
            uint64_t size = e.size ? e.size : (e.offset <= total ? total - e.offset : 0);
            if (e.offset > total || size > total - e.offset || size == 0) {
                return fail(where + "range outside the buffer");
            }
            uint32_t alignment = le.type == BindingType::UniformBuffer
                                     ? shared->limits.min_uniform_buffer_offset_alignment
                                     : shared->limits.min_storage_buffer_offset_alignment;
            if (e.offset % alignment != 0) return fail(where + "offset is not aligned");
            if (size < le.min_binding_size)
                return fail(where + "range below the minimum binding size");
            uint64_t max_range = le.type == BindingType::UniformBuffer
                                     ? shared->limits.max_uniform_buffer_binding_size
                                     : shared->limits.max_storage_buffer_binding_size;
            if (size > max_range) return fail(where + "range exceeds the binding size limit");
            buffers[i] = {e.buffer->buffer, e.offset, size};
            write.pBufferInfo = &buffers[i];
            if (le.has_dynamic_offset) dynamic.push_back({e.binding, {e.offset + size, total}});
            group->resources.push_back(e.buffer);
        } else if (le.type == BindingType::Sampler || le.type == BindingType::ComparisonSampler) {
            if (!e.sampler) return fail(where + "needs a sampler");
            if (e.sampler->comparison != (le.type == BindingType::ComparisonSampler)) {
                return fail(where + "comparison and ordinary samplers do not mix");
            }
            images[i].sampler = e.sampler->sampler;
            write.pImageInfo = &images[i];
            group->resources.push_back(e.sampler);
        } else {
            if (!e.texture_view) return fail(where + "needs a texture view");
            const TextureDescriptor& td = e.texture_view->texture->descriptor;
            TextureUsage needed = le.type == BindingType::SampledTexture
                                      ? TextureUsage::TextureBinding
                                      : TextureUsage::StorageBinding;
            if (!has(td.usage, needed)) return fail(where + "texture usage does not fit");
            if (e.texture_view->dimension != le.view_dimension) {
                return fail(where + "view dimension differs from the layout's");
            }
            if (le.type == BindingType::StorageTexture &&
                e.texture_view->format != le.storage_format) {
                return fail(where + "storage format differs from the layout's");
            }
            if (e.texture_view->aspects ==
                (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
                return fail(where + "a bound view of a depth-stencil texture names one aspect");
            }
            // Depth views are sampled in the read-only depth layout, which a read-only
            // depth attachment of the same pass shares.
            VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
            if (le.type == BindingType::SampledTexture) {
                layout = e.texture_view->aspects & VK_IMAGE_ASPECT_COLOR_BIT
                             ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                             : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
            }
            images[i].imageView = e.texture_view->view;
            images[i].imageLayout = layout;
            group->texture_uses.push_back({e.texture_view.get(), layout});
            write.pImageInfo = &images[i];
            group->resources.push_back(e.texture_view);
        }
        writes.push_back(write);
    }
    std::sort(dynamic.begin(), dynamic.end());
    for (auto& [binding, range] : dynamic)
        group->dynamic_ranges.push_back(range);

    {
        std::lock_guard lock(shared->descriptor_mutex);
        auto& pools = shared->descriptors.pools;
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &d.layout->layout;
        for (auto it = pools.rbegin(); it != pools.rend() && group->set == VK_NULL_HANDLE; ++it) {
            ai.descriptorPool = it->pool;
            if (vkAllocateDescriptorSets(shared->device, &ai, &group->set) == VK_SUCCESS) {
                group->pool = it->pool;
            } else {
                group->set = VK_NULL_HANDLE;
            }
        }
        if (group->set == VK_NULL_HANDLE) {
            VkDescriptorPool pool =
                new_descriptor_pool(shared->device, has(shared->features, Feature::RayQuery));
            if (pool == VK_NULL_HANDLE) return fail("out of descriptor memory");
            pools.push_back({pool});
            ai.descriptorPool = pool;
            VkResult result = vkAllocateDescriptorSets(shared->device, &ai, &group->set);
            if (result != VK_SUCCESS) {
                group->set = VK_NULL_HANDLE;
                return fail("allocating the descriptor set failed: " +
                            detail::vk_result_text(result));
            }
            group->pool = pool;
        }
    }
    for (auto& write : writes)
        write.dstSet = group->set;
    vkUpdateDescriptorSets(shared->device, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                           nullptr);
    return group;
}

PipelineLayoutObject::~PipelineLayoutObject() {
    if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->device, layout, nullptr);
}

Result<PipelineLayout> create_pipeline_layout(const Device& device,
                                              const PipelineLayoutDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    if (d.bind_group_layouts.size() > shared->limits.max_bind_groups) {
        return Error{"pipeline layout '" + d.label + "': too many bind groups"};
    }
    std::vector<VkDescriptorSetLayout> sets;
    for (const BindGroupLayout& layout : d.bind_group_layouts) {
        if (!layout)
            return Error{"pipeline layout '" + d.label + "': a bind group layout is missing"};
        if (!same_device(layout, shared.get())) {
            return Error{"pipeline layout '" + d.label +
                         "': a bind group layout of another device"};
        }
        sets.push_back(layout->layout);
    }
    auto layout = std::make_shared<PipelineLayoutObject>();
    layout->device = shared;
    layout->bind_group_layouts = d.bind_group_layouts;
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = static_cast<uint32_t>(sets.size());
    ci.pSetLayouts = sets.data();
    VkResult result = vkCreatePipelineLayout(shared->device, &ci, nullptr, &layout->layout);
    if (result != VK_SUCCESS) {
        layout->layout = VK_NULL_HANDLE;
        return Error{"pipeline layout '" + d.label + "': " + detail::vk_result_text(result)};
    }
    return layout;
}

}  // namespace gpu
