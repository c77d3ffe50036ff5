#include "memory.hpp"

#include <algorithm>
#include <string>

namespace gpu::detail {

namespace {

VkDeviceSize align_up(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

void MemoryAllocator::init(VkDevice device, VkPhysicalDevice physical_device,
                           bool device_addresses) {
    device_ = device;
    device_addresses_ = device_addresses;
    vkGetPhysicalDeviceMemoryProperties(physical_device, &properties_);
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physical_device, &props);
    atom_size_ = std::max<VkDeviceSize>(1, props.limits.nonCoherentAtomSize);
}

void MemoryAllocator::shutdown() {
    std::lock_guard lock(mutex_);
    for (Block& block : blocks_) {
        if (block.memory != VK_NULL_HANDLE) {
            if (block.mapped) vkUnmapMemory(device_, block.memory);
            vkFreeMemory(device_, block.memory, nullptr);
        }
    }
    blocks_.clear();
    free_slots_.clear();
    used_bytes_ = allocated_bytes_ = 0;
    allocation_count_ = 0;
}

int MemoryAllocator::find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags required,
                                      VkMemoryPropertyFlags preferred) const {
    int fallback = -1;
    for (uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
        if (!(type_bits & (1u << i))) continue;
        VkMemoryPropertyFlags flags = properties_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return static_cast<int>(i);
        if (fallback < 0) fallback = static_cast<int>(i);
    }
    return fallback;
}

Result<uint32_t> MemoryAllocator::new_block(uint32_t memory_type, VkDeviceSize size,
                                            bool optimal_image, bool dedicated) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = memory_type;
    VkMemoryAllocateFlagsInfo address_flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    address_flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    if (device_addresses_) info.pNext = &address_flags;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult result = vkAllocateMemory(device_, &info, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return Error{"out of device memory: allocating " + std::to_string(size) +
                     " bytes failed (VkResult " + std::to_string(result) + ")"};
    }
    Block block;
    block.memory = memory;
    block.size = size;
    block.memory_type = memory_type;
    block.optimal_image = optimal_image;
    block.dedicated = dedicated;
    block.free_ranges.emplace(0, size);
    VkMemoryPropertyFlags flags = properties_.memoryTypes[memory_type].propertyFlags;
    if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        void* pointer = nullptr;
        if (vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &pointer) != VK_SUCCESS) {
            vkFreeMemory(device_, memory, nullptr);
            return Error{"mapping a host-visible memory block failed"};
        }
        block.mapped = static_cast<std::byte*>(pointer);
    }
    allocated_bytes_ += size;
    uint32_t index;
    if (!free_slots_.empty()) {
        index = free_slots_.back();
        free_slots_.pop_back();
        blocks_[index] = std::move(block);
    } else {
        index = static_cast<uint32_t>(blocks_.size());
        blocks_.push_back(std::move(block));
    }
    return index;
}

bool MemoryAllocator::carve(Block& block, VkDeviceSize size, VkDeviceSize alignment,
                            VkDeviceSize* offset) {
    for (auto it = block.free_ranges.begin(); it != block.free_ranges.end(); ++it) {
        VkDeviceSize start = align_up(it->first, alignment);
        VkDeviceSize end = it->first + it->second;
        if (start + size > end) continue;
        VkDeviceSize range_start = it->first;
        block.free_ranges.erase(it);
        if (start > range_start) block.free_ranges.emplace(range_start, start - range_start);
        if (start + size < end) block.free_ranges.emplace(start + size, end - (start + size));
        *offset = start;
        return true;
    }
    return false;
}

Result<Allocation> MemoryAllocator::allocate(const VkMemoryRequirements& requirements,
                                             MemoryUse use, bool optimal_image) {
    VkMemoryPropertyFlags required = 0, preferred = 0;
    switch (use) {
        case MemoryUse::GpuOnly:
            preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            break;
        case MemoryUse::Upload:
            required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            preferred = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            break;
        case MemoryUse::Readback:
            required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            break;
    }
    int type = find_memory_type(requirements.memoryTypeBits, required, preferred);
    if (type < 0) return Error{"no memory type fits the resource"};
    auto memory_type = static_cast<uint32_t>(type);
    VkDeviceSize size = std::max<VkDeviceSize>(requirements.size, 1);
    VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    bool coherent =
        properties_.memoryTypes[memory_type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (!coherent) alignment = std::max(alignment, atom_size_);

    std::lock_guard lock(mutex_);
    auto finish = [&](uint32_t block_index, VkDeviceSize offset) {
        Block& block = blocks_[block_index];
        ++block.allocations;
        used_bytes_ += size;
        ++allocation_count_;
        Allocation allocation;
        allocation.memory = block.memory;
        allocation.offset = offset;
        allocation.size = size;
        allocation.mapped = block.mapped ? block.mapped + offset : nullptr;
        allocation.memory_type = memory_type;
        allocation.block = block_index;
        allocation.coherent = coherent;
        return allocation;
    };

    // Large resources get a block of their own so that they do not pin a shared one.
    if (size > kBlockSize / 2) {
        auto block = new_block(memory_type, align_up(size, atom_size_), optimal_image, true);
        if (!block) return Error{block.error()};
        VkDeviceSize offset = 0;
        carve(blocks_[*block], size, alignment, &offset);
        return finish(*block, offset);
    }
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
        Block& block = blocks_[i];
        if (block.memory == VK_NULL_HANDLE || block.dedicated || block.memory_type != memory_type ||
            block.optimal_image != optimal_image) {
            continue;
        }
        VkDeviceSize offset = 0;
        if (carve(block, size, alignment, &offset)) return finish(i, offset);
    }
    VkDeviceSize heap_size =
        properties_.memoryHeaps[properties_.memoryTypes[memory_type].heapIndex].size;
    VkDeviceSize block_size = std::min(kBlockSize, std::max<VkDeviceSize>(heap_size / 8, size));
    auto block = new_block(memory_type, block_size, optimal_image, false);
    if (!block) return Error{block.error()};
    VkDeviceSize offset = 0;
    if (!carve(blocks_[*block], size, alignment, &offset)) {
        return Error{"memory block too small for the resource"};
    }
    return finish(*block, offset);
}

void MemoryAllocator::free(const Allocation& allocation) {
    if (allocation.memory == VK_NULL_HANDLE) return;
    std::lock_guard lock(mutex_);
    if (allocation.block >= blocks_.size()) return;
    Block& block = blocks_[allocation.block];
    used_bytes_ -= allocation.size;
    --allocation_count_;
    --block.allocations;
    VkDeviceSize offset = allocation.offset;
    VkDeviceSize size = allocation.size;
    // Coalesce with the neighbours on both sides.
    auto next = block.free_ranges.lower_bound(offset);
    if (next != block.free_ranges.end() && offset + size == next->first) {
        size += next->second;
        next = block.free_ranges.erase(next);
    }
    if (next != block.free_ranges.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset) {
            offset = previous->first;
            size += previous->second;
            block.free_ranges.erase(previous);
        }
    }
    block.free_ranges.emplace(offset, size);
    // Keep one empty shared block per type around; dedicated ones go at once.
    if (block.allocations == 0 && block.dedicated) {
        if (block.mapped) vkUnmapMemory(device_, block.memory);
        vkFreeMemory(device_, block.memory, nullptr);
        allocated_bytes_ -= block.size;
        block = Block{};
        free_slots_.push_back(allocation.block);
    }
}

MemoryReport MemoryAllocator::report() const {
    std::lock_guard lock(mutex_);
    MemoryReport report;
    report.allocated_bytes = allocated_bytes_;
    report.used_bytes = used_bytes_;
    report.allocation_count = allocation_count_;
    for (const Block& block : blocks_) {
        if (block.memory != VK_NULL_HANDLE) ++report.block_count;
    }
    return report;
}

void MemoryAllocator::range_op(const Allocation& allocation, VkDeviceSize offset, VkDeviceSize size,
                               bool flush) {
    if (allocation.coherent || allocation.memory == VK_NULL_HANDLE) return;
    VkDeviceSize block_size;
    {
        std::lock_guard lock(mutex_);
        block_size = blocks_[allocation.block].size;
    }
    VkDeviceSize start = (allocation.offset + offset) / atom_size_ * atom_size_;
    VkDeviceSize end =
        std::min(align_up(allocation.offset + offset + size, atom_size_), block_size);
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = allocation.memory;
    range.offset = start;
    range.size = end - start;
    if (flush) {
        vkFlushMappedMemoryRanges(device_, 1, &range);
    } else {
        vkInvalidateMappedMemoryRanges(device_, 1, &range);
    }
}

void MemoryAllocator::flush(const Allocation& allocation, VkDeviceSize offset, VkDeviceSize size) {
    range_op(allocation, offset, size, true);
}

void MemoryAllocator::invalidate(const Allocation& allocation, VkDeviceSize offset,
                                 VkDeviceSize size) {
    range_op(allocation, offset, size, false);
}

}  // namespace gpu::detail
