#pragma once
// The objects behind the public handles. Only the layer's own sources see these.

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/gpu.hpp"
#include "memory.hpp"

namespace gpu {

namespace detail {

struct DeviceShared;
using Ref = std::shared_ptr<void>;

std::string vk_result_text(VkResult result);

// Every object a command buffer can reference carries the id of the last encoder
// that recorded a reference to it, so each object is held once per encoder.
struct Tracked {
    std::atomic<uint64_t> last_encoder{0};
};

struct FormatEntry {
    VkFormat format = VK_FORMAT_UNDEFINED;
    FormatCapability capabilities = FormatCapability::None;
};

VkFormat texture_format_candidate(TextureFormat format, int alternative);
VkImageAspectFlags format_aspects(TextureFormat format);
const char* texture_format_name(TextureFormat format);

struct DescriptorAllocator {
    struct Pool {
        VkDescriptorPool pool = VK_NULL_HANDLE;
    };
    std::vector<Pool> pools;
};

struct MapRequest {
    Buffer buffer;
    uint64_t serial = 0;
    uint64_t generation = 0;  // the buffer's map generation when requested
    MapStatus status = MapStatus::Success;
    MapCallback callback;
};

struct Submission {
    uint64_t serial = 0;
    std::vector<VkCommandPool> command_pools;
    std::vector<VkSemaphore> semaphores;  // binary semaphores free again afterwards
    std::vector<Ref> references;
};

struct Staged {
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    std::byte* bytes = nullptr;  // mapped
};

// The state every object of a device shares; outlives the public DeviceObject so
// that resources released late can still be destroyed.
struct DeviceShared : std::enable_shared_from_this<DeviceShared> {
    static constexpr uint64_t kStagingChunkSize = 4ull << 20;

    Adapter adapter;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    bool owns_device = true;
    Feature features = Feature::None;
    bool uniform_buffer_standard_layout = false;
    Limits limits;
    std::string label;
    PFN_vkCmdBeginRenderingKHR cmd_begin_rendering = nullptr;
    PFN_vkCmdEndRenderingKHR cmd_end_rendering = nullptr;
    // The per-draw commands straight from the device, past the loader's dispatch; never null
    // (the loader's own functions when the device does not give them).
    PFN_vkCmdBindDescriptorSets cmd_bind_descriptor_sets = vkCmdBindDescriptorSets;
    PFN_vkCmdDraw cmd_draw = vkCmdDraw;
    PFN_vkCmdDrawIndexed cmd_draw_indexed = vkCmdDrawIndexed;
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
    // Set only on a device made with Feature::RayQuery.
    struct AccelerationFunctions {
        PFN_vkCreateAccelerationStructureKHR create = nullptr;
        PFN_vkDestroyAccelerationStructureKHR destroy = nullptr;
        PFN_vkGetAccelerationStructureBuildSizesKHR build_sizes = nullptr;
        PFN_vkCmdBuildAccelerationStructuresKHR cmd_build = nullptr;
        PFN_vkGetAccelerationStructureDeviceAddressKHR address = nullptr;
        PFN_vkGetBufferDeviceAddress buffer_address = nullptr;
        uint32_t scratch_alignment = 1;
        bool loaded() const {
            return create && destroy && build_sizes && cmd_build && address && buffer_address;
        }
    } acceleration;

    MemoryAllocator memory;

    std::mutex mutex;  // everything below
    VkSemaphore timeline = VK_NULL_HANDLE;
    uint64_t submitted_serial = 0;
    uint64_t completed_serial = 0;
    std::deque<Submission> in_flight;
    std::vector<VkCommandPool> free_command_pools;
    // The command buffers each pool handed out, reused once the pool is reset: Vulkan frees
    // them only with their pool, so allocating afresh on every reuse would grow each pool,
    // and the walk its reset makes, with every frame.
    struct PoolBuffers {
        std::vector<VkCommandBuffer> primary, secondary;
        std::size_t primary_used = 0, secondary_used = 0;
    };
    std::unordered_map<VkCommandPool, PoolBuffers> pool_buffers;
    std::vector<VkSemaphore> free_semaphores;
    VkCommandPool setup_pool = VK_NULL_HANDLE;  // queue writes and layout set-up
    VkCommandBuffer setup_commands = VK_NULL_HANDLE;
    std::vector<Ref> setup_references;
    std::vector<VkSemaphore> pending_waits;  // image-acquire semaphores
    Buffer staging_chunk;                    // queue writes are copied through it
    uint64_t staging_offset = 0;
    // Staging filled in place since the last submission, flushed by it.
    struct StagedRange {
        Buffer chunk;
        uint64_t offset = 0, size = 0;
    };
    std::vector<StagedRange> unflushed_staging;
    std::vector<VkSemaphore> pending_wait_recycle;
    std::vector<MapRequest> map_requests;
    bool shut_down = false;

    std::mutex descriptor_mutex;
    DescriptorAllocator descriptors;

    std::mutex callback_mutex;
    DeviceLostCallback lost_callback;
    UncapturedErrorHandler error_handler;
    std::atomic<bool> lost{false};

    ~DeviceShared();

    // Requires `mutex`. Opens the set-up command buffer when none is open.
    Result<VkCommandBuffer> setup_command_buffer();
    // Requires `mutex`. Submits the given command buffers after the set-up commands.
    // `signal` is an optional binary semaphore signalled with the submission.
    Result<void> submit_locked(std::span<const VkCommandBuffer> command_buffers,
                               std::vector<VkCommandPool> pools, std::vector<Ref> references,
                               VkSemaphore signal = VK_NULL_HANDLE);
    // Requires `mutex`. Moves finished submissions' references into `released`.
    void retire_locked(std::vector<Ref>& released, std::vector<MapRequest>& maps);
    // Requires `mutex`. Copies bytes into the staging chunk for the set-up commands.
    Result<Staged> stage_locked(std::span<const std::byte> data, uint64_t alignment);
    // Requires `mutex`. Room for `size` bytes in the staging chunk, flushed by the next
    // submission (the caller writes them meanwhile).
    Result<Staged> reserve_staging_locked(uint64_t size, uint64_t alignment);
    Result<VkCommandPool> acquire_command_pool_locked();
    // Requires `mutex`. A command buffer of `level` from `pool`, in the initial state.
    Result<VkCommandBuffer> command_buffer_locked(VkCommandPool pool, VkCommandBufferLevel level);
    // Requires `mutex`. Resets `pool` and puts it back for reuse with its command buffers.
    void recycle_command_pool_locked(VkCommandPool pool);
    VkSemaphore acquire_semaphore_locked();

    void report_error(ErrorKind kind, const std::string& message);
    void mark_lost(DeviceLostReason reason, const std::string& message);
    void name_object(VkObjectType type, uint64_t handle, const std::string& label);
};

Result<Buffer> create_buffer_for(const std::shared_ptr<DeviceShared>& shared,
                                 const BufferDescriptor& descriptor);
// A device-local buffer with exactly these Vulkan usages (acceleration-structure storage and
// scratch, which no public usage names).
Result<Buffer> create_buffer_vk(const std::shared_ptr<DeviceShared>& shared,
                                const BufferDescriptor& descriptor, VkBufferUsageFlags usage);
void record_global_barrier(VkCommandBuffer commands, bool to_host);
void record_texture_init(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspects,
                         VkImageLayout from, VkImageLayout to);

// The layout one use of a texture range needs.
struct TextureUse {
    TextureObject* texture = nullptr;
    uint32_t base_mip = 0, mip_count = 1, base_layer = 0, layer_count = 1;
    VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
};

// Tracks the layout of every subresource (mip x layer) an encoder touches. Between
// command buffers every texture rests in the general layout, so command buffers may be
// submitted in any order; inside one, each usage scope (a render pass, a dispatch, a
// copy) moves the subresources it uses into the layout that use needs, and two
// different layouts for one subresource in one scope are refused.
class UsageTracker {
  public:
    // Starts a new usage scope; uses added from here on are resolved together.
    void begin_scope();
    void add(const TextureUse& use) { pending_.push_back(use); }
    void add_view(const TextureViewObject& view, VkImageLayout layout);
    // The textures a bind group reads or writes, once per scope however often it is set.
    void add_group(BindGroupObject& group);
    // Records the scope's barrier: a memory barrier (buffers, and images that keep their
    // layout) with the layout transitions. Returns the label of a texture used in
    // conflicting layouts, or nothing.
    std::optional<std::string> flush(VkCommandBuffer commands);
    // Returns every tracked subresource to the general layout.
    void restore(VkCommandBuffer commands);

  private:
    struct Subresource {
        VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
        uint64_t scope = 0;
    };
    struct State {
        TextureObject* texture = nullptr;
        uint32_t layers = 1;
        VkImageAspectFlags aspects = 0;
        std::vector<Subresource> subresources;  // mip-major
    };
    State& state_of(TextureObject* texture);
    void transition(const State& state, uint32_t mip, uint32_t layer, VkImageLayout from,
                    VkImageLayout to);

    std::vector<State> states_;
    std::unordered_map<const TextureObject*, uint32_t> index_;
    std::vector<TextureUse> pending_;
    std::vector<VkImageMemoryBarrier> barriers_;
    uint64_t scope_ = 0;
};

// A top-level structure's handle when it was made on `device`, else VK_NULL_HANDLE.
VkAccelerationStructureKHR tlas_handle_on(const std::shared_ptr<TlasObject>& tlas,
                                          const DeviceShared* device);

}  // namespace detail

struct InstanceObject {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool validation = false;
    bool surfaces = false;
    std::mutex devices_mutex;
    std::vector<std::weak_ptr<detail::DeviceShared>> devices;
    ~InstanceObject();
};

struct AdapterObject {
    Instance instance;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    AdapterInfo info;
    Feature features = Feature::None;
    Limits limits;
    uint32_t queue_family = 0;
    uint32_t timestamp_valid_bits = 0;
    bool has_swapchain = false;
    bool needs_dynamic_rendering_extension = false;
    // Uniform buffers may use the storage-buffer layout (translated shaders need it for a
    // uniform holding mat3x2<f32>); enabled on every device made here when present.
    bool uniform_buffer_standard_layout = false;
    std::array<detail::FormatEntry, static_cast<size_t>(TextureFormat::Count)> formats{};
};

struct DeviceObject {
    std::shared_ptr<detail::DeviceShared> shared;
    Queue queue;
    ~DeviceObject();
};

struct QueueObject {
    std::weak_ptr<detail::DeviceShared> shared;
    float timestamp_period = 1.0f;
};

enum class MapState : uint8_t { Unmapped, Pending, Mapped };

struct BufferObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkBuffer buffer = VK_NULL_HANDLE;
    detail::Allocation allocation;
    BufferDescriptor descriptor;
    std::mutex map_mutex;
    MapState map_state = MapState::Unmapped;
    MapMode map_mode = MapMode::Read;
    uint64_t map_offset = 0;
    uint64_t map_size = 0;
    // Bumped by every map request and unmap, so a completion that arrives after an
    // unmap and a new request cannot claim the new request's mapping.
    uint64_t map_generation = 0;
    ~BufferObject();
};

struct TextureObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkImage image = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    detail::Allocation allocation;
    TextureDescriptor descriptor;
    bool owned = true;  // swapchain images belong to their swapchain
    ~TextureObject();
};

struct TextureViewObject : detail::Tracked {
    Texture texture;
    VkImageView view = VK_NULL_HANDLE;
    TextureFormat format = TextureFormat::Undefined;
    TextureViewDimension dimension = TextureViewDimension::D2;
    VkImageAspectFlags aspects = 0;
    uint32_t base_mip_level = 0;
    uint32_t mip_level_count = 1;
    uint32_t base_array_layer = 0;
    uint32_t array_layer_count = 1;
    uint32_t width = 1, height = 1;  // of the base mip level
    ~TextureViewObject();
};

struct SamplerObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkSampler sampler = VK_NULL_HANDLE;
    bool comparison = false;
    ~SamplerObject();
};

struct BindGroupLayoutObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
    uint32_t dynamic_offset_count = 0;
    ~BindGroupLayoutObject();
};

struct BindGroupObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    BindGroupLayout layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::vector<detail::Ref> resources;
    // Per dynamic binding, in binding order: the bound range, for offset checks.
    std::vector<std::pair<uint64_t, uint64_t>> dynamic_ranges;  // (offset + size, buffer size)
    // Bound texture views with the layout their descriptors were written for.
    std::vector<std::pair<TextureViewObject*, VkImageLayout>> texture_uses;
    std::atomic<uint64_t> last_scope{0};  // see UsageTracker::add_group
    ~BindGroupObject();
};

struct PipelineLayoutObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<BindGroupLayout> bind_group_layouts;
    ~PipelineLayoutObject();
};

struct ShaderModuleObject {
    std::shared_ptr<detail::DeviceShared> device;
    VkShaderModule module = VK_NULL_HANDLE;
    // (SPIR-V execution model, name) of every entry point, checked before pipeline
    // creation because a missing entry point is undefined behaviour in Vulkan.
    std::vector<std::pair<uint32_t, std::string>> entry_points;
    // Modules made from WGSL hold one SPIR-V module per entry point, each named "main".
    struct PerEntry {
        std::string name;
        uint32_t model = 0;
        VkShaderModule module = VK_NULL_HANDLE;
    };
    std::vector<PerEntry> per_entry;
    // The Vulkan module and SPIR-V name of an entry point, or false when it is missing.
    bool resolve(uint32_t model, const std::string& name, VkShaderModule* module,
                 const char** spirv_name) const;
    ~ShaderModuleObject();
};

struct RenderPipelineObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    PipelineLayout layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    uint32_t vertex_buffer_mask = 0;  // slots the pipeline reads
    std::vector<TextureFormat> color_formats;
    TextureFormat depth_format = TextureFormat::Undefined;
    uint32_t sample_count = 1;
    ~RenderPipelineObject();
};

struct ComputePipelineObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    PipelineLayout layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~ComputePipelineObject();
};

struct QuerySetObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    VkQueryPool pool = VK_NULL_HANDLE;
    QuerySetDescriptor descriptor;
    // Set once some recorded pass writes the query. Resolving a query that was never
    // written would copy an unavailable result, so those are left as zeros instead.
    std::unique_ptr<std::atomic<bool>[]> written;
    ~QuerySetObject();
};

template <class T>
const detail::DeviceShared* owner(const T& object) {
    return object.device.get();
}
inline const detail::DeviceShared* owner(const TextureViewObject& view) {
    return view.texture->device.get();
}
template <class T>
bool same_device(const std::shared_ptr<T>& object, const detail::DeviceShared* device) {
    return !object || owner(*object) == device;
}

enum class EncoderState : uint8_t { Open, RenderPass, ComputePass, Finished };

struct CommandEncoderObject {
    // What every bind and draw reads comes first, so that a draw touches a few cache lines
    // of this object and not its whole length.
    VkCommandBuffer commands = VK_NULL_HANDLE;
    EncoderState state = EncoderState::Open;
    bool index_buffer_bound = false;
    VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    uint32_t bound_group_mask = 0;
    uint32_t vertex_buffer_mask = 0;
    // What the bound pipeline needs, copied here when it is set.
    uint32_t needed_group_mask = 0;
    uint32_t needed_vertex_mask = 0;
    // The device's limits a bind reads, copied at creation.
    uint32_t max_bind_groups = 0;
    uint32_t dynamic_offset_alignment = 1;
    uint64_t index_capacity = 0;  // indices available from the bound offset
    PFN_vkCmdBindDescriptorSets cmd_bind_descriptor_sets = vkCmdBindDescriptorSets;
    PFN_vkCmdDraw cmd_draw = vkCmdDraw;
    PFN_vkCmdDrawIndexed cmd_draw_indexed = vkCmdDrawIndexed;
    VkPipelineLayout vk_pipeline_layout = VK_NULL_HANDLE;
    PipelineLayoutObject* pipeline_layout = nullptr;
    RenderPipelineObject* render_pipeline = nullptr;
    std::string error;
    std::array<BindGroupObject*, 8> groups{};
    std::array<uint8_t, 8> group_offset_counts{};
    std::array<std::array<uint32_t, 16>, 8> group_offsets{};

    std::shared_ptr<detail::DeviceShared> device;
    std::string label;
    uint64_t id = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<detail::Ref> references;
    detail::UsageTracker usage;

    // A render pass records into `commands` = a secondary command buffer, because the
    // textures its bind groups use (and so the layout transitions before it) are known
    // only at its end; the primary buffer waits in `primary` meanwhile.
    VkCommandBuffer primary = VK_NULL_HANDLE;
    std::vector<VkRenderingAttachmentInfoKHR> pass_colors;
    std::vector<VkFormat> pass_vk_formats;
    VkFormat pass_depth_vk_format = VK_FORMAT_UNDEFINED;
    VkRenderingAttachmentInfoKHR pass_depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
    VkRenderingAttachmentInfoKHR pass_stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
    bool pass_has_depth = false, pass_has_stencil = false;

    // State of the open pass besides the above.
    std::optional<PassTimestampWrites> end_timestamp;
    ComputePipelineObject* compute_pipeline = nullptr;
    uint32_t attachment_width = 0, attachment_height = 0;
    std::vector<TextureFormat> pass_color_formats;
    TextureFormat pass_depth_format = TextureFormat::Undefined;
    uint32_t pass_sample_count = 1;

    ~CommandEncoderObject();

    void fail(const std::string& message) {
        if (error.empty()) error = label.empty() ? message : "[" + label + "] " + message;
    }
    // Keeps the object alive until the GPU finished this encoder's work; refuses (and
    // records an error for) an object of another device.
    template <class T>
    bool hold(const std::shared_ptr<T>& object) {
        if (!object) return true;
        if (owner(*object) != device.get()) {
            fail("an object of another device was used");
            return false;
        }
        // Only this encoder stores its id, and it stores it when it takes the reference, so
        // reading its id back means the reference is held; a plain load and store keep the
        // common case (an object held already) free of a locked instruction.
        if (object->last_encoder.load(std::memory_order_relaxed) != id) {
            object->last_encoder.store(id, std::memory_order_relaxed);
            references.push_back(object);
        }
        return true;
    }
    void reset_pass_state();
};

struct CommandBufferObject {
    std::shared_ptr<detail::DeviceShared> device;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::vector<detail::Ref> references;
    bool submitted = false;
    ~CommandBufferObject();
};

}  // namespace gpu
