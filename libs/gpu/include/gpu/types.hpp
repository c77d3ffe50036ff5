/*
 * Defines the vocabulary the calls in gpu.hpp and acceleration.hpp share: opaque shared handles,
 * flag sets, and plain descriptor records with defaults. A caller fills a descriptor and passes it
 * to a create, begin or configure call, and the handle that comes back goes into later
 * descriptors, so layouts come before bind groups and pipelines, and views before passes. The
 * records do no checking themselves. Several fields must agree across records, such as formats
 * between a pipeline and the attachments it draws to.
 */
#pragma once
// Records and enumerations of the GPU layer: what a caller fills in to describe
// adapters, devices, resources, bindings, pipelines and passes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gpu {

// An enum class has no bitwise operators, so this adds them through uint32_t. has() is true when
// the two sets share at least one bit, not when all of `bit` is present: for buffer usages,
// CopySrc | CopyDst is 12 and CopyDst | Index is 24, which share 8, so the answer is true. has()
// with None is false. operator~ also sets bits that name no flag, so combine its result with &
// before storing it.
#define GPU_FLAGS(Type)                                                                \
    constexpr Type operator|(Type a, Type b) {                                         \
        return static_cast<Type>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); \
    }                                                                                  \
    constexpr Type operator&(Type a, Type b) {                                         \
        return static_cast<Type>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); \
    }                                                                                  \
    constexpr Type operator~(Type a) {                                                 \
        return static_cast<Type>(~static_cast<uint32_t>(a));                           \
    }                                                                                  \
    constexpr bool has(Type set, Type bit) {                                           \
        return (static_cast<uint32_t>(set) & static_cast<uint32_t>(bit)) != 0;         \
    }

// ---- Objects (opaque, reference counted; dropping the last reference releases the
// object once the GPU no longer uses it) ----

struct InstanceObject;
// These stay incomplete here. shared_ptr captures its deleter when the object is made, so code can
// hold, copy and drop handles without seeing a definition or any Vulkan header.
struct AdapterObject;
struct DeviceObject;
struct QueueObject;
struct SurfaceObject;
struct BufferObject;
struct TextureObject;
struct TextureViewObject;
struct SamplerObject;
struct BindGroupLayoutObject;
struct BindGroupObject;
struct PipelineLayoutObject;
struct ShaderModuleObject;
struct RenderPipelineObject;
struct ComputePipelineObject;
struct QuerySetObject;
struct CommandEncoderObject;
struct CommandBufferObject;

using Instance = std::shared_ptr<InstanceObject>;
using Adapter = std::shared_ptr<AdapterObject>;
using Device = std::shared_ptr<DeviceObject>;
using Queue = std::shared_ptr<QueueObject>;
using Surface = std::shared_ptr<SurfaceObject>;
using Buffer = std::shared_ptr<BufferObject>;
using Texture = std::shared_ptr<TextureObject>;
using TextureView = std::shared_ptr<TextureViewObject>;
using Sampler = std::shared_ptr<SamplerObject>;
using BindGroupLayout = std::shared_ptr<BindGroupLayoutObject>;
using BindGroup = std::shared_ptr<BindGroupObject>;
using PipelineLayout = std::shared_ptr<PipelineLayoutObject>;
using ShaderModule = std::shared_ptr<ShaderModuleObject>;
using RenderPipeline = std::shared_ptr<RenderPipelineObject>;
using ComputePipeline = std::shared_ptr<ComputePipelineObject>;
using QuerySet = std::shared_ptr<QuerySetObject>;
using CommandEncoder = std::shared_ptr<CommandEncoderObject>;
using CommandBuffer = std::shared_ptr<CommandBufferObject>;

// ---- Instance and adapters ----

struct InstanceDescriptor {
    std::string application_name = "vorn";
    // Loads the Khronos validation layer when it is installed; its messages go to the
    // device's uncaptured-error handler.
    bool validation = false;
    // With validation: also checks the ordering of every access (read after write, layout
    // changes) that the layer's barriers promise; slow, meant for tests.
    bool synchronization_validation = false;
    // Enables the window-system surface extensions the loader offers.
    bool surfaces = true;
};

enum class PowerPreference : uint8_t { None, LowPower, HighPerformance };
enum class AdapterType : uint8_t { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };

struct AdapterOptions {
    PowerPreference power_preference = PowerPreference::HighPerformance;
    // When true only a software adapter is accepted.
    bool force_fallback_adapter = false;
    // When false a software adapter is still chosen when it is the only one.
    bool allow_software = true;
    // Only adapters that can present to this surface qualify.
    Surface compatible_surface;
};

// Each capability has its own bit, so a set fits in one value: TimestampQuery | RayQuery is 1 +
// 128 = 129.
enum class Feature : uint32_t {
    None = 0,
    TimestampQuery = 1u << 0,
    AnisotropicFiltering = 1u << 1,
    TextureCompressionBc = 1u << 2,
    Float32Filterable = 1u << 3,
    Depth32FloatStencil8 = 1u << 4,
    IndirectFirstInstance = 1u << 5,
    ShaderFloat16 = 1u << 6,
    // Acceleration structures with ray queries in shaders (and the buffer device addresses
    // and deferred host operations their builds need).
    RayQuery = 1u << 7,
};
GPU_FLAGS(Feature)

struct Limits {
    // These defaults apply to a Limits that a caller constructs. Putting an untouched one in
    // DeviceDescriptor::required_limits asks for these numbers, whereas leaving that field empty
    // takes the adapter's own.
    uint32_t max_texture_dimension_1d = 8192;
    uint32_t max_texture_dimension_2d = 8192;
    uint32_t max_texture_dimension_3d = 2048;
    uint32_t max_texture_array_layers = 256;
    uint32_t max_bind_groups = 4;
    uint32_t max_bindings_per_bind_group = 1000;
    uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
    uint32_t max_sampled_textures_per_shader_stage = 16;
    uint32_t max_samplers_per_shader_stage = 16;
    uint32_t max_storage_buffers_per_shader_stage = 8;
    uint32_t max_storage_textures_per_shader_stage = 4;
    uint32_t max_uniform_buffers_per_shader_stage = 12;
    uint64_t max_uniform_buffer_binding_size = 65536;
    uint64_t max_storage_buffer_binding_size = 134217728;
    // The two alignments run against the maxima around them: a smaller value is the more capable
    // one. With 256, binding offsets of 256 and 512 fit and 128 does not.
    uint32_t min_uniform_buffer_offset_alignment = 256;
    uint32_t min_storage_buffer_offset_alignment = 256;
    uint32_t max_vertex_buffers = 8;
    // 256 MiB, twice the default storage binding size, so at these defaults a buffer this large
    // cannot be bound whole as one storage binding.
    uint64_t max_buffer_size = 268435456;
    uint32_t max_vertex_attributes = 16;
    uint32_t max_vertex_buffer_array_stride = 2048;
    uint32_t max_color_attachments = 8;
    uint32_t max_compute_workgroup_storage_size = 16384;
    // Bounds the product of the three workgroup sizes, on top of the limit for each axis: 16 x 16
    // x 1 is 256 and fits, while 32 x 16 x 1 is 512 and does not, though each axis is within its
    // own limit.
    uint32_t max_compute_invocations_per_workgroup = 256;
    uint32_t max_compute_workgroup_size_x = 256;
    uint32_t max_compute_workgroup_size_y = 256;
    uint32_t max_compute_workgroup_size_z = 64;
    // Applies to each dispatch argument on its own, so 70000 workgroups have to be spread over two
    // axes.
    uint32_t max_compute_workgroups_per_dimension = 65535;
    float max_sampler_anisotropy = 1.0f;
    // Acceleration structures: all 0 on a device without ray queries.
    uint64_t max_blas_primitive_count = 0;
    uint64_t max_blas_geometry_count = 0;
    uint64_t max_tlas_instance_count = 0;
    uint32_t max_acceleration_structures_per_shader_stage = 0;
};

struct AdapterInfo {
    std::string name;
    std::string driver;
    std::string backend = "vulkan";
    AdapterType type = AdapterType::Other;
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t api_version = 0;  // Vulkan packed version
};

// ---- Formats ----

enum class TextureFormat : uint8_t {
    Undefined,
    R8Unorm,
    RG8Unorm,
    RGBA8Unorm,
    RGBA8UnormSrgb,
    BGRA8Unorm,
    BGRA8UnormSrgb,
    R16Float,
    RG16Float,
    RGBA16Float,
    R32Float,
    RG32Float,
    RGBA32Float,
    R32Uint,
    R32Sint,
    RGBA32Uint,
    RGB10A2Unorm,
    RG11B10Ufloat,
    Depth16Unorm,
    Depth24Plus,
    Depth24PlusStencil8,
    Depth32Float,
    Depth32FloatStencil8,
    // Not a format but the number of entries above, 23 with Undefined included. Add new formats
    // before it so that it stays the count.
    Count,
};

// Separate bits, because one does not imply another: a 32-bit float format can be sampled without
// being filterable.
enum class FormatCapability : uint32_t {
    None = 0,
    Sampled = 1u << 0,
    Filterable = 1u << 1,
    StorageWrite = 1u << 2,
    StorageReadWrite = 1u << 3,
    RenderAttachment = 1u << 4,
    Blendable = 1u << 5,
    Multisample = 1u << 6,
};
GPU_FLAGS(FormatCapability)

struct FormatInfo {
    uint32_t block_size = 0;  // bytes per texel
    bool depth = false;
    bool stencil = false;
    bool srgb = false;
};
FormatInfo format_info(TextureFormat format);

// ---- Buffers ----

enum class BufferUsage : uint32_t {
    // A buffer's uses are combined when it is described: a vertex buffer that is also a copy
    // destination is Vertex | CopyDst, 32 + 8 = 40.
    None = 0,
    MapRead = 1u << 0,
    MapWrite = 1u << 1,
    CopySrc = 1u << 2,
    CopyDst = 1u << 3,
    Index = 1u << 4,
    Vertex = 1u << 5,
    Uniform = 1u << 6,
    Storage = 1u << 7,
    Indirect = 1u << 8,
    QueryResolve = 1u << 9,
    // Read by acceleration-structure builds (vertices, indices, instances); only on a device
    // made with Feature::RayQuery.
    AccelerationStructureInput = 1u << 10,
};
GPU_FLAGS(BufferUsage)

struct BufferDescriptor {
    std::string label;
    uint64_t size = 0;
    BufferUsage usage = BufferUsage::None;
    // Makes the bytes available through mapped_range at once, without map_async and a poll; unmap
    // ends that access.
    bool mapped_at_creation = false;
};

enum class MapMode : uint8_t { Read, Write };
// Handed to the map callback, which should look for Success before it uses mapped_range, since
// that returns an empty span for an unmapped range.
enum class MapStatus : uint8_t { Success, Aborted, DeviceLost, ValidationError };
using MapCallback = std::function<void(MapStatus)>;

// ---- Textures, views, samplers ----

enum class TextureUsage : uint32_t {
    // The bit values differ from those of BufferUsage (CopySrc is 1 here and 4 there); the
    // distinct enum types stop the two from being mixed.
    None = 0,
    CopySrc = 1u << 0,
    CopyDst = 1u << 1,
    TextureBinding = 1u << 2,
    StorageBinding = 1u << 3,
    RenderAttachment = 1u << 4,
};
GPU_FLAGS(TextureUsage)

enum class TextureDimension : uint8_t { D1, D2, D3 };
// A Cube view takes six array layers as its faces, and a CubeArray view a multiple of six.
enum class TextureViewDimension : uint8_t { Undefined, D1, D2, D2Array, Cube, CubeArray, D3 };
enum class TextureAspect : uint8_t { All, DepthOnly, StencilOnly };

// Each extent defaults to 1, so a plain 2D size needs only width and height. The third is the
// depth of a D3 texture and the layer count otherwise.
struct Extent3D {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth_or_array_layers = 1;
};

struct Origin3D {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

struct TextureDescriptor {
    std::string label;
    Extent3D size;
    // 1 means the base level alone. A full chain halves the larger side down to 1: 1024 x 512
    // gives 11 levels.
    uint32_t mip_level_count = 1;
    uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::D2;
    TextureFormat format = TextureFormat::RGBA8Unorm;
    TextureUsage usage = TextureUsage::None;
};

struct TextureViewDescriptor {
    std::string label;
    TextureFormat format = TextureFormat::Undefined;  // the texture's own when undefined
    TextureViewDimension dimension = TextureViewDimension::Undefined;
    // A view that a shader samples from a combined depth-stencil format has to pick one aspect, as
    // Vulkan allows only one in such a descriptor.
    TextureAspect aspect = TextureAspect::All;
    // Together with a count of 0 this takes the tail of the chain: base 2 in a texture of 5 levels
    // covers levels 2, 3 and 4.
    uint32_t base_mip_level = 0;
    uint32_t mip_level_count = 0;  // 0: all remaining
    uint32_t base_array_layer = 0;
    uint32_t array_layer_count = 0;  // 0: all remaining
};

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint8_t { Nearest, Linear };
// The new value is the left operand: in a depth test, Less passes when the fragment's depth is
// below the stored one. Undefined stands for no comparison at all.
enum class CompareFunction : uint8_t {
    Undefined,
    Never,
    Less,
    Equal,
    LessEqual,
    Greater,
    NotEqual,
    GreaterEqual,
    Always
};

struct SamplerDescriptor {
    std::string label;
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Nearest;
    FilterMode min_filter = FilterMode::Nearest;
    FilterMode mipmap_filter = FilterMode::Nearest;
    float lod_min_clamp = 0.0f;
    // High enough to leave ordinary chains unclamped: a texture 8192 texels wide has levels 0 to
    // 13.
    float lod_max_clamp = 32.0f;
    CompareFunction compare = CompareFunction::Undefined;  // set for comparison samplers
    uint16_t max_anisotropy = 1;                           // clamped to the adapter's ceiling
};

// ---- Binding ----

enum class ShaderStage : uint32_t {
    None = 0,
    Vertex = 1u << 0,
    Fragment = 1u << 1,
    Compute = 1u << 2,
};
GPU_FLAGS(ShaderStage)

enum class BindingType : uint8_t {
    UniformBuffer,
    StorageBuffer,
    ReadOnlyStorageBuffer,
    Sampler,  // filtering or non-filtering
    ComparisonSampler,
    SampledTexture,
    StorageTexture,
    AccelerationStructure,  // a top-level structure; only on a device made with RayQuery
};

// UnfilterableFloat is for float formats that cannot be filtered linearly, such as the 32-bit ones
// on a device without Float32Filterable.
enum class TextureSampleType : uint8_t { Float, UnfilterableFloat, Depth, Sint, Uint };
enum class StorageTextureAccess : uint8_t { WriteOnly, ReadOnly, ReadWrite };

struct BindGroupLayoutEntry {
    // Pairs this entry with the BindGroupEntry of the same number and with the shader's binding
    // number; the position in the vector is not what links them.
    uint32_t binding = 0;
    ShaderStage visibility = ShaderStage::None;
    BindingType type = BindingType::UniformBuffer;
    // The offset then comes from the dynamic_offsets of set_bind_group, in multiples of the
    // matching minimum offset alignment. Such bindings count against the smaller per-layout
    // limits, by default 8 uniform and 4 storage buffers.
    bool has_dynamic_offset = false;  // buffers
    uint64_t min_binding_size = 0;    // buffers
    TextureSampleType sample_type = TextureSampleType::Float;
    TextureViewDimension view_dimension = TextureViewDimension::D2;
    bool multisampled = false;
    StorageTextureAccess storage_access = StorageTextureAccess::WriteOnly;
    TextureFormat storage_format = TextureFormat::Undefined;
};

struct BindGroupLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;
};

// Declared again here because acceleration.hpp includes this header and so cannot be included from
// it. The shared_ptr below is the same type as gpu::Tlas.
struct TlasObject;

// Fill the one resource that the layout entry's type calls for and leave the other handles null.
struct BindGroupEntry {
    uint32_t binding = 0;
    Buffer buffer;
    uint64_t offset = 0;
    // With offset 256 in a buffer of 1024 bytes, 0 binds 768. Give an explicit size when the
    // binding has a dynamic offset, because the whole rest of the buffer leaves no room to move.
    uint64_t size = 0;  // 0: the rest of the buffer
    Sampler sampler;
    TextureView texture_view;
    std::shared_ptr<TlasObject> acceleration_structure;  // a built gpu::Tlas
};

struct BindGroupDescriptor {
    std::string label;
    BindGroupLayout layout;
    std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDescriptor {
    std::string label;
    // The position in this vector is the group index that shaders name and set_bind_group takes.
    std::vector<BindGroupLayout> bind_group_layouts;
};

// ---- Shaders and pipelines ----

struct ShaderModuleDescriptor {
    std::string label;
    // Borrowed, so the words must stay alive at least until the create call returns. The length
    // counts 32-bit words, not bytes: a 400-byte module is 100 words.
    std::span<const uint32_t> spirv;
};

// The suffix is the component count. Unorm and Snorm integers reach the shader as floats in 0 to 1
// and -1 to 1, while Uint and Sint ones stay integers. Unorm8x4 takes 4 bytes and Float32x3 takes
// 12.
enum class VertexFormat : uint8_t {
    Uint8x2,
    Uint8x4,
    Sint8x2,
    Sint8x4,
    Unorm8x2,
    Unorm8x4,
    Snorm8x2,
    Snorm8x4,
    Uint16x2,
    Uint16x4,
    Sint16x2,
    Sint16x4,
    Unorm16x2,
    Unorm16x4,
    Snorm16x2,
    Snorm16x4,
    Float16x2,
    Float16x4,
    Float32,
    Float32x2,
    Float32x3,
    Float32x4,
    Uint32,
    Uint32x2,
    Uint32x3,
    Uint32x4,
    Sint32,
    Sint32x2,
    Sint32x3,
    Sint32x4,
};

enum class VertexStepMode : uint8_t { Vertex, Instance };

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32x4;
    uint64_t offset = 0;
    uint32_t shader_location = 0;
};

struct VertexBufferLayout {
    // Bytes from one element to the next: a Float32x3 at offset 0 followed by a Float32x2 at
    // offset 12 needs a stride of 20.
    uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::Vertex;
    std::vector<VertexAttribute> attributes;
};

enum class PrimitiveTopology : uint8_t {
    PointList,
    LineList,
    LineStrip,
    TriangleList,
    TriangleStrip
};
enum class IndexFormat : uint8_t { Undefined, Uint16, Uint32 };
enum class FrontFace : uint8_t { Ccw, Cw };
enum class CullMode : uint8_t { None, Front, Back };

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    // Concerns the strip topologies, where the highest index of the format (0xFFFF for Uint16)
    // ends one strip and starts the next.
    IndexFormat strip_index_format = IndexFormat::Undefined;
    FrontFace front_face = FrontFace::Ccw;
    CullMode cull_mode = CullMode::None;
    bool unclipped_depth = false;
};

// The Clamp forms stop at the ends of the range, the Wrap forms go round: with 8 stencil bits,
// incrementing 255 gives 255 or 0.
enum class StencilOperation : uint8_t {
    Keep,
    Zero,
    Replace,
    Invert,
    IncrementClamp,
    DecrementClamp,
    IncrementWrap,
    DecrementWrap
};

// fail_op runs when the stencil test fails, depth_fail_op when it passes but the depth test fails,
// and pass_op when both pass. The defaults let everything through and change nothing.
struct StencilFaceState {
    CompareFunction compare = CompareFunction::Always;
    StencilOperation fail_op = StencilOperation::Keep;
    StencilOperation depth_fail_op = StencilOperation::Keep;
    StencilOperation pass_op = StencilOperation::Keep;
};

// The defaults neither test nor write depth, so a normal depth-tested pipeline must set both
// depth_write_enabled and depth_compare. The format has to match the depth attachment of the pass.
struct DepthStencilState {
    TextureFormat format = TextureFormat::Depth32Float;
    bool depth_write_enabled = false;
    CompareFunction depth_compare = CompareFunction::Always;
    StencilFaceState stencil_front;
    StencilFaceState stencil_back;
    // Applied to both the reference from set_stencil_reference and the stored value before they
    // are compared.
    uint32_t stencil_read_mask = 0xFFFFFFFF;
    uint32_t stencil_write_mask = 0xFFFFFFFF;
    // The constant part counts steps of the depth format's resolution, and the slope part scales
    // with how steeply the triangle recedes. A clamp of 0 leaves their sum unlimited.
    int32_t depth_bias = 0;
    float depth_bias_slope_scale = 0.0f;
    float depth_bias_clamp = 0.0f;
};

struct MultisampleState {
    // Has to equal the sample count of the attachments drawn to. Bit n of the mask enables sample
    // n, so with 4 samples only the low four bits matter.
    uint32_t count = 1;
    uint32_t mask = 0xFFFFFFFF;
    bool alpha_to_coverage_enabled = false;
};

enum class BlendFactor : uint8_t {
    Zero,
    One,
    Src,
    OneMinusSrc,
    SrcAlpha,
    OneMinusSrcAlpha,
    Dst,
    OneMinusDst,
    DstAlpha,
    OneMinusDstAlpha,
    SrcAlphaSaturated,
    Constant,
    OneMinusConstant
};
// Subtract is source minus destination and ReverseSubtract the opposite. Min and Max ignore the
// blend factors.
enum class BlendOperation : uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

// The defaults give source x 1 + destination x 0, which replaces the destination. With SrcAlpha
// and OneMinusSrcAlpha, a source of 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
struct BlendComponent {
    BlendOperation operation = BlendOperation::Add;
    BlendFactor src_factor = BlendFactor::One;
    BlendFactor dst_factor = BlendFactor::Zero;
};

struct BlendState {
    BlendComponent color;
    BlendComponent alpha;
};

enum class ColorWrite : uint32_t { None = 0, Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15 };
GPU_FLAGS(ColorWrite)

struct ColorTargetState {
    TextureFormat format = TextureFormat::RGBA8Unorm;
    // Absent means no blending: the shader's output is written as it is, subject to write_mask.
    std::optional<BlendState> blend;
    ColorWrite write_mask = ColorWrite::All;
};

struct VertexState {
    ShaderModule module;
    std::string entry_point = "main";
    // The position here is the slot that set_vertex_buffer fills.
    std::vector<VertexBufferLayout> buffers;
};

struct FragmentState {
    ShaderModule module;
    std::string entry_point = "main";
    // Target i goes with color attachment i of the pass, and their formats must agree.
    std::vector<ColorTargetState> targets;
};

struct RenderPipelineDescriptor {
    std::string label;
    PipelineLayout layout;  // required: layouts are never derived from shaders
    VertexState vertex;
    PrimitiveState primitive;
    std::optional<DepthStencilState> depth_stencil;
    MultisampleState multisample;
    // Absent for a pipeline that only produces depth, such as one for shadow maps.
    std::optional<FragmentState> fragment;
};

struct ComputePipelineDescriptor {
    std::string label;
    PipelineLayout layout;  // required
    ShaderModule module;
    std::string entry_point = "main";
};

// ---- Queries ----

enum class QueryType : uint8_t { Timestamp };

struct QuerySetDescriptor {
    std::string label;
    QueryType type = QueryType::Timestamp;
    // A pass timed at both ends uses two queries, so 8 passes need 16, which resolve to 128 bytes
    // at 8 bytes each.
    uint32_t count = 0;
};

// Timestamps written when a pass begins and when it ends.
struct PassTimestampWrites {
    // Both indices are slots of this set and must be below its count. The difference of the two
    // values is in ticks: 1500 ticks at a period of 10 are 15000 ns.
    QuerySet query_set;
    std::optional<uint32_t> beginning_of_pass_write_index;
    std::optional<uint32_t> end_of_pass_write_index;
};

// ---- Commands ----

struct CommandEncoderDescriptor {
    std::string label;
};

enum class LoadOp : uint8_t { Clear, Load };
enum class StoreOp : uint8_t { Store, Discard };

struct Color {
    // A double holds every 32-bit integer exactly, which a float cannot, and that matters for
    // clear values of integer formats.
    double r = 0, g = 0, b = 0, a = 0;
};

struct RenderPassColorAttachment {
    TextureView view;
    // Receives the single-sample result when `view` is multisampled; null when nothing is
    // resolved.
    TextureView resolve_target;
    // Load keeps what the texture already holds, which a pass needs when it draws on top of an
    // earlier one; Clear starts from clear_value.
    LoadOp load_op = LoadOp::Clear;
    StoreOp store_op = StoreOp::Store;
    Color clear_value;
};

struct RenderPassDepthStencilAttachment {
    TextureView view;
    LoadOp depth_load_op = LoadOp::Clear;
    // Discard leaves the contents undefined after the pass, so use it only when nothing reads the
    // depth later.
    StoreOp depth_store_op = StoreOp::Store;
    // The far end of the [0, 1] depth range, which suits Less. A reversed depth range needs 0 with
    // Greater.
    float depth_clear_value = 1.0f;
    // When set, pipelines used in the pass must not write depth.
    bool depth_read_only = false;
    LoadOp stencil_load_op = LoadOp::Clear;
    StoreOp stencil_store_op = StoreOp::Store;
    uint32_t stencil_clear_value = 0;
    bool stencil_read_only = false;
};

struct RenderPassDescriptor {
    std::string label;
    std::vector<RenderPassColorAttachment> color_attachments;
    std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
    std::optional<PassTimestampWrites> timestamp_writes;
};

struct ComputePassDescriptor {
    std::string label;
    std::optional<PassTimestampWrites> timestamp_writes;
};

struct TexelCopyBufferLayout {
    uint64_t offset = 0;
    uint32_t bytes_per_row = 0;   // a multiple of 256 in encoder copies
    // Sets the distance between layers or slices: 512 bytes per row and 64 rows put the next image
    // 32768 bytes further on.
    uint32_t rows_per_image = 0;  // 0: the copy's height
};

struct TexelCopyBufferInfo {
    Buffer buffer;
    TexelCopyBufferLayout layout;
};

struct TexelCopyTextureInfo {
    Texture texture;
    uint32_t mip_level = 0;
    Origin3D origin;
    TextureAspect aspect = TextureAspect::All;
};

// Round a tight row up to this for encoder copies: 100 texels of RGBA8Unorm are 400 bytes, so the
// row takes 512 and the last 112 are padding.
constexpr uint32_t kCopyBytesPerRowAlignment = 256;
constexpr uint64_t kCopyBufferAlignment = 4;

// ---- Device ----

enum class DeviceLostReason : uint8_t { Unknown, Destroyed };
using DeviceLostCallback = std::function<void(DeviceLostReason, const std::string& message)>;

enum class ErrorKind : uint8_t { Validation, OutOfMemory, Internal };
using UncapturedErrorHandler = std::function<void(ErrorKind, const std::string& message)>;

struct DeviceDescriptor {
    std::string label;
    // Request only what adapter_features reports. A feature left out here stays off even if the
    // adapter has it, so acceleration structures need RayQuery named.
    Feature required_features = Feature::None;
    std::optional<Limits> required_limits;  // the adapter's own when absent
};

// ---- Surfaces ----

enum class PresentMode : uint8_t { Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceConfiguration {
    TextureUsage usage = TextureUsage::RenderAttachment;
    TextureFormat format = TextureFormat::BGRA8Unorm;
    uint32_t width = 0;
    uint32_t height = 0;
    // Vulkan requires surfaces to support Fifo, so it is a sound default; look the other modes up
    // in SurfaceCapabilities first.
    PresentMode present_mode = PresentMode::Fifo;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
    uint32_t desired_maximum_frame_latency = 2;
};

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats;
    std::vector<PresentMode> present_modes;
    TextureUsage usages = TextureUsage::None;
};

// Suboptimal still delivers an image that can be drawn and presented. Outdated means the surface
// no longer matches its configuration and needs configure_surface again.
enum class SurfaceStatus : uint8_t {
    Success,
    Suboptimal,
    Timeout,
    Occluded,
    Outdated,
    Lost,
    Validation
};

struct SurfaceTexture {
    // Starts as a failure, so a record nobody filled in is not taken for a usable image.
    SurfaceStatus status = SurfaceStatus::Lost;
    Texture texture;  // set for Success and Suboptimal
};

// The gap between allocated and used bytes is room inside blocks already held: 64 MiB allocated
// with 40 MiB used leaves 24 MiB.
struct MemoryReport {
    uint64_t allocated_bytes = 0;  // device memory held in blocks
    uint64_t used_bytes = 0;       // bytes handed out to resources
    uint32_t block_count = 0;
    uint32_t allocation_count = 0;
};

#undef GPU_FLAGS

}  // namespace gpu
