#pragma once
// Device memory sub-allocation: large blocks per memory type, carved with a
// first-fit free list. Buffers and optimally tiled images live in separate blocks so
// that bufferImageGranularity never has to be considered.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "gpu/result.hpp"
#include "gpu/types.hpp"

namespace gpu::detail {

struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    std::byte* mapped = nullptr;  // host pointer of offset, when host visible
    uint32_t memory_type = 0;
    uint32_t block = UINT32_MAX;  // index into the allocator's blocks
    bool coherent = true;
};

enum class MemoryUse : uint8_t { GpuOnly, Upload, Readback };

class MemoryAllocator {
  public:
    static constexpr VkDeviceSize kBlockSize = 64ull << 20;

    // With device_addresses every block can back buffers whose device address is taken (the
    // inputs, storage and scratch of acceleration-structure builds).
    void init(VkDevice device, VkPhysicalDevice physical_device, bool device_addresses = false);
    // Frees every block; resources must have been released.
    void shutdown();

    Result<Allocation> allocate(const VkMemoryRequirements& requirements, MemoryUse use,
                                bool optimal_image);
    void free(const Allocation& allocation);
    MemoryReport report() const;

    // Host writes become visible to the device (non-coherent memory only).
    void flush(const Allocation& allocation, VkDeviceSize offset, VkDeviceSize size);
    // Device writes become visible to the host (non-coherent memory only).
    void invalidate(const Allocation& allocation, VkDeviceSize offset, VkDeviceSize size);

  private:
    struct Block {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        std::byte* mapped = nullptr;
        uint32_t memory_type = 0;
        bool optimal_image = false;
        bool dedicated = false;
        uint32_t allocations = 0;
        std::map<VkDeviceSize, VkDeviceSize> free_ranges;  // offset -> size
    };

    int find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags required,
                         VkMemoryPropertyFlags preferred) const;
    Result<uint32_t> new_block(uint32_t memory_type, VkDeviceSize size, bool optimal_image,
                               bool dedicated);
    static bool carve(Block& block, VkDeviceSize size, VkDeviceSize alignment,
                      VkDeviceSize* offset);
    void range_op(const Allocation& allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);

    VkDevice device_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties properties_{};
    VkDeviceSize atom_size_ = 1;
    bool device_addresses_ = false;
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<uint32_t> free_slots_;
    uint64_t used_bytes_ = 0;
    uint64_t allocated_bytes_ = 0;
    uint32_t allocation_count_ = 0;
};

}  // namespace gpu::detail
