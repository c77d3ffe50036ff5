/*
 * Creates ray-tracing acceleration structures on a Vulkan device and records their builds into a
 * command encoder. Creation asks the driver for sizes from a geometry description, allocates
 * storage, creates the handle over it and moves both into a shared object that releases them.
 * Building is a separate step: it validates all inputs, lays out one scratch buffer, uploads
 * instance records, then records the bottom-level builds before the top-level one, with a barrier
 * after each step. A bottom-level structure must exist first, because its device address is
 * written into the top-level instance records. Problems found while building go to the encoder as
 * an error instead of being returned.
 */
#include "gpu/acceleration.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include "internal.hpp"

namespace gpu {

// A bottom-level structure over one triangle geometry. The destructor body runs before the members
// are released, so the Vulkan handle goes before its storage buffer, and the device reference,
// declared first, is dropped last among the members here.
struct BlasObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    // Kept for the whole lifetime: later builds are checked against its counts and index format
    // and reuse its flags, because the storage was sized from exactly these values.
    BlasDescriptor descriptor;
    Buffer storage;
    VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
    // Device address of the structure, filled in by create_blas once the handle exists. Top-level
    // instance records refer to the structure by this number, not by the handle.
    uint64_t address = 0;
    // The driver's figure as reported, not yet rounded to the scratch alignment; each build rounds
    // it when it lays out its scratch buffer.
    uint64_t build_scratch_size = 0;
    ~BlasObject();
};

// A top-level structure together with the buffer its builds read instance records from. Both are
// sized for max_instances at creation, so a build may use fewer instances but not more.
struct TlasObject : detail::Tracked {
    std::shared_ptr<detail::DeviceShared> device;
    TlasDescriptor descriptor;
    Buffer storage;
    Buffer instances;  // max_instances records of kTlasInstanceBytes
    VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
    uint64_t build_scratch_size = 0;
    // The bottom-level structures the last build points at: rays read them as long as the
    // top-level structure is in use, so they live as long as it does.
    std::vector<Blas> referenced;
    ~TlasObject();
};

// The handle test comes first, so an object that never received a structure is destroyed without
// touching its device pointer.
BlasObject::~BlasObject() {
    if (handle != VK_NULL_HANDLE && device->acceleration.destroy)
        device->acceleration.destroy(device->device, handle, nullptr);
}

TlasObject::~TlasObject() {
    if (handle != VK_NULL_HANDLE && device->acceleration.destroy)
        device->acceleration.destroy(device->device, handle, nullptr);
}

namespace {

// first * stride + count * stride within `size`, without wrapping on hostile counts.
bool range_fits(uint64_t first, uint64_t count, uint64_t stride, uint64_t size) {
    // Dividing the maximum by the stride tests each product before it is computed. The sum is
    // avoided as well, by comparing the byte count with what remains after the start. With first
    // 2, count 3 and stride 12, the start is 24 and the length 36: a size of 60 fits, 59 does not.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (stride != 0 && (first > kMax / stride || count > kMax / stride)) return false;
    const uint64_t start = first * stride;
    const uint64_t bytes = count * stride;
    return start <= size && bytes <= size - start;
}

// Any format other than Uint16 counts as four bytes here, so callers must already have refused an
// unset format; size_problem and blas_triangles_problem do that.
uint32_t index_bytes_of(IndexFormat format) {
    return format == IndexFormat::Uint16 ? 2 : 4;
}

VkIndexType vk_index_type_of(IndexFormat format) {
    return format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
}

// Returns an empty string when the sizes are usable. Refusing zero vertices matters beyond the
// message, since create_blas subtracts one from the count to get the highest vertex index.
std::string size_problem(const BlasGeometrySizeDescriptor& size) {
    if (size.vertex_count == 0) return "no vertices";
    // A count of 36 passes as 12 triangles; 0, 2 and 37 are refused.
    if (size.index_count < 3 || size.index_count % 3 != 0)
        return "the index count " + std::to_string(size.index_count) +
               " is not a whole number of triangles";
    if (size.index_format != IndexFormat::Uint16 && size.index_format != IndexFormat::Uint32)
        return "no index format";
    return {};
}

// Shared by the size query and the real build, so that both describe the same vertex format,
// geometry flags and index type. The buffer addresses stay zero: the size query does not need
// them, and the build fills them in afterwards.
VkAccelerationStructureGeometryKHR triangle_geometry(IndexFormat format, uint32_t stride,
                                                     uint32_t max_vertex) {
    VkAccelerationStructureGeometryKHR geometry{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Opaque geometry skips any-hit processing, and a ray query commits its triangle hits without
    // asking the shader to confirm them, unless the ray's own flags override this.
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    auto& triangles = geometry.geometry.triangles;
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    // Only the position is read: three 32-bit floats at the start of each vertex. Whatever else
    // the vertex holds is stepped over by the stride.
    triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    triangles.vertexStride = stride;
    triangles.maxVertex = max_vertex;
    triangles.indexType = vk_index_type_of(format);
    return geometry;
}

VkAccelerationStructureGeometryKHR instance_geometry() {
    VkAccelerationStructureGeometryKHR geometry{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType =
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The records lie one after another in the buffer rather than behind a table of pointers,
    // which matches the way build_acceleration_structures packs them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    return geometry;
}

// The buffer must have been created with device-address usage. Storage and scratch buffers request
// that bit explicitly when they are created.
uint64_t device_address_of(const detail::DeviceShared& shared, const Buffer& buffer) {
    VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = buffer->buffer;
    return shared.acceleration.buffer_address(shared.device, &info);
}

// The structure object over a storage buffer of the size the driver asks for.
struct MadeStructure {
    Buffer storage;
    // A plain handle with no destructor of its own: it has to reach adopt_structure, whose object
    // then destroys it.
    VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
    uint64_t build_scratch_size = 0;
};

// A bottom- or top-level object taking over a made structure.
template <typename Object, typename Descriptor>
std::shared_ptr<Object> adopt_structure(const std::shared_ptr<detail::DeviceShared>& shared,
                                        const Descriptor& descriptor, MadeStructure made) {
    // Works for both object types because they share these member names. What only one of them
    // has, the bottom-level address or the instance buffer, is added by the create function
    // afterwards.
    auto object = std::make_shared<Object>();
    object->device = shared;
    object->descriptor = descriptor;
    object->storage = std::move(made.storage);
    object->handle = made.handle;
    object->build_scratch_size = made.build_scratch_size;
    return object;
}

// The common path for both levels: query sizes, allocate storage, create the structure over it,
// name it. Here primitives means triangles for a bottom-level structure and instances for a
// top-level one, and is the largest count a later build may use.
Result<MadeStructure> make_structure(const std::shared_ptr<detail::DeviceShared>& shared,
                                     const std::string& label, VkAccelerationStructureTypeKHR type,
                                     const VkAccelerationStructureGeometryKHR& geometry,
                                     uint32_t flags, uint32_t primitives) {
    VkAccelerationStructureBuildGeometryInfoKHR info{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = type;
    // The flags influence the sizes the driver reports, so a build must pass the same ones. Both
    // sides derive them from the descriptor through vk_acceleration_structure_flags.
    info.flags = flags;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    shared->acceleration.build_sizes(shared->device,
                                     VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                     &primitives, &sizes);
    // A zero size would otherwise go on to a buffer and a structure of no bytes, so it is turned
    // into an error that names the structure.
    if (sizes.accelerationStructureSize == 0)
        return Error{"acceleration structure '" + label + "': the driver gave it no size"};
    auto storage =
        detail::create_buffer_vk(shared, {.label = label, .size = sizes.accelerationStructureSize},
                                 VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                                     VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    if (!storage) return Error{"acceleration structure '" + label + "': " + storage.error()};
    VkAccelerationStructureCreateInfoKHR create{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    // The structure starts at offset zero and fills the whole buffer, so each structure has a
    // storage buffer to itself.
    create.buffer = (*storage)->buffer;
    create.size = sizes.accelerationStructureSize;
    create.type = type;
    MadeStructure made;
    VkResult result = shared->acceleration.create(shared->device, &create, nullptr, &made.handle);
    if (result != VK_SUCCESS)
        return Error{"creating acceleration structure '" + label +
                     "' failed: " + detail::vk_result_text(result)};
    // Storage is handed over only after creation succeeded. On the failure path above, the local
    // result still holds the buffer and releases it on return.
    made.storage = *storage;
    made.build_scratch_size = sizes.buildScratchSize;
    shared->name_object(VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_KHR,
                        reinterpret_cast<uint64_t>(made.handle), label);
    return made;
}

// Adds a check for loaded entry points to the feature check. The feature check runs first because
// it also catches an empty device handle, which the second test would dereference.
std::string device_problem(const Device& device) {
    std::string problem = acceleration_structure_support_problem(device);
    if (problem.empty() && !device->shared->acceleration.loaded())
        problem = "the device has no acceleration-structure entry points";
    return problem;
}

// Decides whether anything may be recorded. A missing encoder is ignored silently, and one that is
// no longer open is marked as failed. An encoder that already carries an error, or has no command
// buffer, is skipped without a further message.
bool encoder_records(CommandEncoderObject* encoder) {
    if (!encoder) return false;
    if (encoder->state != EncoderState::Open) {
        encoder->fail("build_acceleration_structures outside the encoder's open state");
        return false;
    }
    return encoder->commands != VK_NULL_HANDLE && encoder->error.empty();
}

// Finished structures before anything later reads them: the next builds and traces alike.
void record_structure_barrier(VkCommandBuffer commands) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    // Structure reads cover a top-level build that follows the bottom-level ones, and traces in
    // shaders. The destination is all commands because the stage that traces is not known here.
    barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR |
                            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);
}

// The order of the checks matters: blas_triangles_problem proves both buffers are present before
// their device and usage are read below.
std::string blas_entry_problem(const BlasBuildEntry& entry, const detail::DeviceShared* device) {
    if (!entry.blas) return "no bottom-level structure";
    const std::string& label = entry.blas->descriptor.label;
    if (entry.blas->device.get() != device) return "'" + label + "' belongs to another device";
    const BlasTriangles& t = entry.triangles;
    if (std::string problem = blas_triangles_problem(t); !problem.empty())
        return "'" + label + "': " + problem;
    const BlasGeometrySizeDescriptor& size = entry.blas->descriptor.size;
    // Counts may be smaller than at creation but never larger, and the index format must match. A
    // structure made for 100 vertices and 300 indices accepts 80 and 240, but refuses 303 indices.
    if (t.vertex_count > size.vertex_count || t.index_count > size.index_count ||
        t.index_format != size.index_format)
        return "'" + label + "' was made for " + std::to_string(size.vertex_count) +
               " vertices and " + std::to_string(size.index_count) +
               " indices of its index format, not " + std::to_string(t.vertex_count) + " and " +
               std::to_string(t.index_count);
    if (t.vertex_buffer->device.get() != device || t.index_buffer->device.get() != device)
        return "'" + label + "': a buffer of another device";
    if (!has(t.vertex_buffer->descriptor.usage, BufferUsage::AccelerationStructureInput) ||
        !has(t.index_buffer->descriptor.usage, BufferUsage::AccelerationStructureInput))
        return "'" + label +
               "': its vertex and index buffers need the "
               "AccelerationStructureInput usage";
    return {};
}

}  // namespace

std::array<std::byte, kTlasInstanceBytes> encode_tlas_instance(
    const std::array<float, 12>& transform, uint32_t custom_index, uint8_t mask,
    uint32_t hit_group_offset, uint8_t instance_flags, uint64_t blas_address) {
    // Record layout: 48 bytes of transform (12 floats), 4 bytes of custom index and mask, 4 bytes
    // of hit-group offset and flags, then 8 bytes of structure address.
    std::array<std::byte, kTlasInstanceBytes> bytes{};
    std::memcpy(bytes.data(), transform.data(), 48);
    // The low 24 bits hold the index and the top 8 the mask; cutting the index first keeps a wide
    // one from spilling into the mask. Index 5 with mask 0xFF gives 0xFF000005, stored as the
    // bytes 05 00 00 FF.
    const uint32_t index_and_mask = (custom_index & 0xFFFFFFu) | (uint32_t{mask} << 24);
    const uint32_t offset_and_flags =
        (hit_group_offset & 0xFFFFFFu) | (uint32_t{instance_flags} << 24);
    // The words are little-endian, as every device this layer drives reads them.
    for (int i = 0; i < 4; ++i) {
        bytes[48 + i] = static_cast<std::byte>(index_and_mask >> (8 * i));
        bytes[52 + i] = static_cast<std::byte>(offset_and_flags >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        bytes[56 + i] = static_cast<std::byte>(blas_address >> (8 * i));
    return bytes;
}

// Translates bit by bit instead of casting, so the layer's flag values need not equal Vulkan's.
// Bits without a counterpart here are dropped.
uint32_t vk_acceleration_structure_flags(AccelerationStructureFlags flags) {
    const auto bits = static_cast<uint32_t>(flags);
    uint32_t vk = 0;
    if (bits & static_cast<uint32_t>(AccelerationStructureFlags::AllowUpdate))
        vk |= VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR;
    if (bits & static_cast<uint32_t>(AccelerationStructureFlags::AllowCompaction))
        vk |= VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR;
    if (bits & static_cast<uint32_t>(AccelerationStructureFlags::PreferFastTrace))
        vk |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (bits & static_cast<uint32_t>(AccelerationStructureFlags::PreferFastBuild))
        vk |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (bits & static_cast<uint32_t>(AccelerationStructureFlags::LowMemory))
        vk |= VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR;
    return vk;
}

// Turns element positions into what the build command takes. With stride 16, first vertex 10, 24
// vertices, first index 6 in Uint16 and 36 indices, the vertex offset is 160, the highest vertex
// 23, the index offset 12 and the primitive count 12.
BlasBuildRecord blas_build_record(const BlasTriangles& t, AccelerationStructureFlags flags) {
    BlasBuildRecord record;
    record.vertex_offset = t.first_vertex * t.vertex_stride;
    record.vertex_stride = t.vertex_stride;
    // Counted from vertex_offset, not from the start of the buffer, because the offset is added to
    // the address the build reads from.
    record.max_vertex = t.vertex_count == 0 ? 0 : t.vertex_count - 1;
    record.index_offset = t.first_index * index_bytes_of(t.index_format);
    record.vk_index_type = static_cast<uint32_t>(vk_index_type_of(t.index_format));
    record.primitive_count = t.index_count / 3;
    record.vk_build_flags = vk_acceleration_structure_flags(flags);
    return record;
}

// Rounds up to a multiple of the alignment, with zero treated as one. For 1000 and 256 the result
// is 1255 / 256 * 256 = 1024. The division form does not need a power of two. The build also uses
// it to align an address.
uint64_t acceleration_scratch_bytes(uint64_t build_scratch_size, uint32_t alignment) {
    const uint64_t a = alignment == 0 ? 1 : alignment;
    return (build_scratch_size + a - 1) / a * a;
}

Result<Blas> create_blas(const Device& device, const BlasDescriptor& descriptor) {
    // This check has to come first: it refuses an empty device before the shared state is read
    // from it.
    if (std::string problem = device_problem(device); !problem.empty())
        return Error{"bottom-level structure '" + descriptor.label + "': " + problem};
    if (std::string problem = size_problem(descriptor.size); !problem.empty())
        return Error{"bottom-level structure '" + descriptor.label + "': " + problem};
    const auto& shared = device->shared;
    if (descriptor.size.index_count / 3 > shared->limits.max_blas_primitive_count)
        return Error{"bottom-level structure '" + descriptor.label + "': " +
                     std::to_string(descriptor.size.index_count / 3) +
                     " triangles exceed the device's limit of " +
                     std::to_string(shared->limits.max_blas_primitive_count)};
    // A stride of 12 stands for tightly packed positions, since the real vertex buffer is not
    // known yet; each build supplies its own stride. The subtraction cannot wrap because
    // size_problem has refused zero vertices.
    const VkAccelerationStructureGeometryKHR geometry =
        triangle_geometry(descriptor.size.index_format, 12, descriptor.size.vertex_count - 1);
    auto made = make_structure(
        shared, descriptor.label, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, geometry,
        vk_acceleration_structure_flags(descriptor.flags), descriptor.size.index_count / 3);
    if (!made) return Error{made.error()};
    auto blas = adopt_structure<BlasObject>(shared, descriptor, std::move(*made));
    VkAccelerationStructureDeviceAddressInfoKHR address{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR};
    // The address can be asked for only once the structure exists. It belongs to the handle, so
    // rebuilding the contents in place leaves it valid.
    address.accelerationStructure = blas->handle;
    blas->address = shared->acceleration.address(shared->device, &address);
    return blas;
}

Result<Tlas> create_tlas(const Device& device, const TlasDescriptor& descriptor) {
    if (std::string problem = device_problem(device); !problem.empty())
        return Error{"top-level structure '" + descriptor.label + "': " + problem};
    if (descriptor.max_instances == 0)
        return Error{"top-level structure '" + descriptor.label + "': room for no instances"};
    const auto& shared = device->shared;
    if (descriptor.max_instances > shared->limits.max_tlas_instance_count)
        return Error{"top-level structure '" + descriptor.label + "': " +
                     std::to_string(descriptor.max_instances) +
                     " instances exceed the device's limit of " +
                     std::to_string(shared->limits.max_tlas_instance_count)};
    // For a top-level structure the primitive count is the number of instances, so the storage is
    // sized for the full max_instances.
    auto made = make_structure(
        shared, descriptor.label, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, instance_geometry(),
        vk_acceleration_structure_flags(descriptor.flags), descriptor.max_instances);
    if (!made) return Error{made.error()};
    auto tlas = adopt_structure<TlasObject>(shared, descriptor, std::move(*made));
    // Made after the structure has been adopted, so a failure here also destroys the structure
    // when the local pointer goes out of scope. The count is widened to 64 bits before the
    // multiplication so that a large one cannot wrap.
    auto instances = detail::create_buffer_for(
        shared, {.label = descriptor.label + " instances",
                 .size = uint64_t{descriptor.max_instances} * kTlasInstanceBytes,
                 .usage = BufferUsage::CopyDst | BufferUsage::AccelerationStructureInput});
    if (!instances)
        return Error{"top-level structure '" + descriptor.label + "': " + instances.error()};
    tlas->instances = *instances;
    return tlas;
}

// Gives a null handle both for an empty reference and for a structure of another device, so one
// comparison tells the caller whether it can be used.
VkAccelerationStructureKHR detail::tlas_handle_on(const Tlas& tlas, const DeviceShared* device) {
    return tlas && tlas->device.get() == device ? tlas->handle : VK_NULL_HANDLE;
}

// An empty handle yields a reference to a static default descriptor, so the result can always be
// read. Otherwise the reference points into the object and lasts only as long as the object does.
const BlasDescriptor& blas_descriptor(const Blas& blas) {
    static const BlasDescriptor none;
    return blas ? blas->descriptor : none;
}

const TlasDescriptor& tlas_descriptor(const Tlas& tlas) {
    static const TlasDescriptor none;
    return tlas ? tlas->descriptor : none;
}

// Works in phases: validate everything, allocate scratch, stage the instance records, make the
// encoder hold what it uses, then record the builds. Every refusal returns before a build command
// is recorded, so the encoder never holds only some of the builds from one call.
void build_acceleration_structures(const CommandEncoder& encoder,
                                   std::span<const BlasBuildEntry> blas_builds, const Tlas& tlas,
                                   std::span<const std::optional<TlasInstance>> instances) {
    if (!encoder_records(encoder.get())) return;
    CommandEncoderObject& e = *encoder;
    detail::DeviceShared& shared = *e.device;
    if (!has(shared.features, Feature::RayQuery) || !shared.acceleration.loaded())
        return e.fail(
            "acceleration structures cannot be built: the device was made without "
            "acceleration structures and ray queries");
    for (const BlasBuildEntry& entry : blas_builds) {
        if (std::string problem = blas_entry_problem(entry, &shared); !problem.empty())
            return e.fail("bottom-level build refused: " + problem);
    }
    if (tlas) {
        if (tlas->device.get() != &shared)
            return e.fail("top-level structure '" + tlas->descriptor.label +
                          "' belongs to another device");
        // Fewer instances than the maximum are fine. Empty slots count towards the total, since
        // each still takes up a record.
        if (instances.size() > tlas->descriptor.max_instances)
            return e.fail("top-level structure '" + tlas->descriptor.label + "' holds " +
                          std::to_string(tlas->descriptor.max_instances) + " instances, not " +
                          std::to_string(instances.size()));
        for (const std::optional<TlasInstance>& instance : instances) {
            if (!instance) continue;
            if (!instance->blas || instance->blas->device.get() != &shared)
                return e.fail(
                    "a top-level instance without a bottom-level structure of this "
                    "device");
            // A wider index would reach the shader cut to its low bits: another object's.
            if (instance->custom_index > kMaxTlasCustomIndex)
                return e.fail("the custom index " + std::to_string(instance->custom_index) +
                              " does not fit the 24 bits of an instance");
        }
    } else if (!instances.empty()) {
        return e.fail("top-level instances without a top-level structure");
    }
    // Nothing to build is not an error. A top-level structure with an empty instance list does go
    // on, and is built with no instances.
    if (blas_builds.empty() && !tlas) return;

    // One scratch buffer, each build at its own aligned offset.
    const uint32_t alignment = shared.acceleration.scratch_alignment;
    // Builds recorded in one command may run at the same time, so their scratch ranges must not
    // overlap. With alignment 128 and sizes 1000 and 300, the offsets are 0 and 1024, and the
    // top-level build starts at 1408.
    std::vector<uint64_t> scratch_offsets;
    uint64_t scratch_total = 0;
    for (const BlasBuildEntry& entry : blas_builds) {
        scratch_offsets.push_back(scratch_total);
        scratch_total += acceleration_scratch_bytes(entry.blas->build_scratch_size, alignment);
    }
    const uint64_t tlas_scratch_offset = scratch_total;
    if (tlas) scratch_total += acceleration_scratch_bytes(tlas->build_scratch_size, alignment);
    // Room to align the buffer's own address, which only its memory decides.
    auto scratch = detail::create_buffer_vk(
        e.device, {.label = e.label + " scratch", .size = scratch_total + alignment},
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    if (!scratch) return e.fail("acceleration-structure scratch: " + scratch.error());
    // Rounding the address up moves it by less than one alignment, which the extra bytes allocated
    // above cover. An address of 1000 with alignment 256 becomes 1024 and uses up 24 of them. The
    // offsets are multiples of the alignment, so each sum stays aligned.
    const uint64_t scratch_base =
        acceleration_scratch_bytes(device_address_of(shared, *scratch), alignment);

    if (tlas) {
        std::vector<std::byte> bytes(instances.size() * kTlasInstanceBytes);
        std::vector<Blas> referenced;
        // Each instance keeps its own position in the list. An absent one leaves a gap of zeros
        // rather than moving later instances down, so their instance indices stay the same.
        for (std::size_t j = 0; j < instances.size(); ++j) {
            if (!instances[j]) continue;  // stays zero: inactive
            const TlasInstance& instance = *instances[j];
            const auto record = encode_tlas_instance(instance.transform, instance.custom_index,
                                                     instance.mask, 0, 0, instance.blas->address);
            std::memcpy(bytes.data() + j * kTlasInstanceBytes, record.data(), record.size());
            referenced.push_back(instance.blas);
        }
        // With no instances there is nothing to copy, and Vulkan does not allow a copy region of
        // zero bytes.
        if (!bytes.empty()) {
            // Staging memory, the setup command buffer and its reference list belong to the
            // device, so the lock is held until the copy has been recorded and its target
            // registered.
            std::lock_guard lock(shared.mutex);
            auto staged = shared.stage_locked(bytes, 4);
            if (!staged) return e.fail("top-level instances: " + staged.error());
            auto commands = shared.setup_command_buffer();
            if (!commands) return e.fail("top-level instances: " + commands.error());
            detail::record_global_barrier(*commands, false);
            VkBufferCopy region{staged->offset, 0, bytes.size()};
            vkCmdCopyBuffer(*commands, staged->buffer, tlas->instances->buffer, 1, &region);
            shared.setup_references.push_back(tlas->instances);
        }
        // Replaced only after the upload was recorded, so an error above leaves the previous list
        // in place. The holds below cover this encoder's use; this list covers later traces that
        // name only the top-level structure.
        tlas->referenced = std::move(referenced);
    }

    // The encoder takes a reference to every object the recorded commands will use, including the
    // scratch buffer, which otherwise lives only in this function. A refused hold ends the call
    // before any build is recorded.
    for (const BlasBuildEntry& entry : blas_builds) {
        if (!e.hold(entry.blas) || !e.hold(entry.triangles.vertex_buffer) ||
            !e.hold(entry.triangles.index_buffer))
            return;
    }
    if (tlas && (!e.hold(tlas) || !e.hold(tlas->instances))) return;
    if (!e.hold(*scratch)) return;
    for (const std::optional<TlasInstance>& instance : instances)
        if (instance && !e.hold(instance->blas)) return;

    // Inputs written earlier (queue writes, the skinning pass) are complete before the builds.
    detail::record_global_barrier(e.commands, false);
    if (!blas_builds.empty()) {
        std::vector<VkAccelerationStructureGeometryKHR> geometries;
        // Value-initialised, so the offsets in each range stay zero. The first vertex and first
        // index are already part of the addresses below, and setting them here too would apply
        // them twice.
        std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges(blas_builds.size());
        std::vector<VkAccelerationStructureBuildGeometryInfoKHR> infos;
        geometries.reserve(blas_builds.size());
        for (std::size_t i = 0; i < blas_builds.size(); ++i) {
            const BlasBuildEntry& entry = blas_builds[i];
            const BlasTriangles& t = entry.triangles;
            const BlasBuildRecord record = blas_build_record(t, entry.blas->descriptor.flags);
            VkAccelerationStructureGeometryKHR geometry =
                triangle_geometry(t.index_format, record.vertex_stride, record.max_vertex);
            // The address points at the first vertex used, so index values count from there. An
            // index of 0 with first vertex 10 reads vertex 10 of the buffer.
            geometry.geometry.triangles.vertexData.deviceAddress =
                device_address_of(shared, t.vertex_buffer) + record.vertex_offset;
            geometry.geometry.triangles.indexData.deviceAddress =
                device_address_of(shared, t.index_buffer) + record.index_offset;
            geometries.push_back(geometry);
            ranges[i].primitiveCount = record.primitive_count;
            VkAccelerationStructureBuildGeometryInfoKHR info{
                VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
            info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
            info.flags = record.vk_build_flags;
            info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
            info.dstAccelerationStructure = entry.blas->handle;
            info.geometryCount = 1;
            info.scratchData.deviceAddress = scratch_base + scratch_offsets[i];
            infos.push_back(info);
        }
        std::vector<const VkAccelerationStructureBuildRangeInfoKHR*> range_pointers;
        // Pointers into the geometries are taken in a second pass, once the vector has stopped
        // growing, so no reallocation can leave them dangling.
        for (std::size_t i = 0; i < infos.size(); ++i) {
            infos[i].pGeometries = &geometries[i];
            range_pointers.push_back(&ranges[i]);
        }
        shared.acceleration.cmd_build(e.commands, static_cast<uint32_t>(infos.size()), infos.data(),
                                      range_pointers.data());
        // The top-level build below reads the bottom-level structures, so their writes must be
        // finished and visible first.
        record_structure_barrier(e.commands);
    }
    if (tlas) {
        VkAccelerationStructureGeometryKHR geometry = instance_geometry();
        geometry.geometry.instances.data.deviceAddress = device_address_of(shared, tlas->instances);
        VkAccelerationStructureBuildGeometryInfoKHR info{
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
        info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        info.flags = vk_acceleration_structure_flags(tlas->descriptor.flags);
        info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.dstAccelerationStructure = tlas->handle;
        info.geometryCount = 1;
        info.pGeometries = &geometry;
        info.scratchData.deviceAddress = scratch_base + tlas_scratch_offset;
        VkAccelerationStructureBuildRangeInfoKHR range{};
        // Counts every slot passed in, including the empty ones, whose zeroed records the build
        // treats as inactive. The number may be lower than max_instances.
        range.primitiveCount = static_cast<uint32_t>(instances.size());
        const VkAccelerationStructureBuildRangeInfoKHR* range_pointer = &range;
        shared.acceleration.cmd_build(e.commands, 1, &info, &range_pointer);
        record_structure_barrier(e.commands);
    }
}

std::string acceleration_structure_support_problem(const Device& device) {
    if (!device) return "no device";
    if (!has(device_features(device), Feature::RayQuery))
        return "the device was made without acceleration structures and ray queries";
    return {};
}

// Checks one set of triangles on its own and returns an empty string when it is usable. Device
// ownership, buffer usage and the structure's capacity are left to blas_entry_problem, which calls
// this first.
std::string blas_triangles_problem(const BlasTriangles& t) {
    if (!t.vertex_buffer) return "no vertex buffer";
    if (!t.index_buffer) return "no index buffer";
    if (t.vertex_count == 0) return "no vertices";
    if (t.index_count < 3 || t.index_count % 3 != 0)
        return "the index count " + std::to_string(t.index_count) +
               " is not a whole number of triangles";
    // Strides of 12, 16 and 32 pass; 8 is too short for a position and 14 would misalign the next
    // one.
    if (t.vertex_stride < 12 || t.vertex_stride % 4 != 0)
        return "the vertex stride " + std::to_string(t.vertex_stride) +
               " cannot hold three 32-bit floats on a 4-byte boundary";
    if (t.index_format != IndexFormat::Uint16 && t.index_format != IndexFormat::Uint32)
        return "no index format";
    // The last vertex is charged a full stride, even though only its first 12 bytes are read as a
    // position. Three vertices of stride 32 therefore need 96 bytes, not 76.
    if (!range_fits(t.first_vertex, t.vertex_count, t.vertex_stride, buffer_size(t.vertex_buffer)))
        return "the vertices run past the end of the vertex buffer";
    const uint64_t index_bytes = t.index_format == IndexFormat::Uint16 ? 2 : 4;
    // First index 3 with 6 indices in Uint16 starts at byte 6 and takes 12, so the buffer needs at
    // least 18 bytes. Index values themselves are not read here, only the range they occupy.
    if (!range_fits(t.first_index, t.index_count, index_bytes, buffer_size(t.index_buffer)))
        return "the indices run past the end of the index buffer";
    return {};
}

}  // namespace gpu
