/*
 * Tests what adapters and devices promise and what they refuse: limits, features, ray-query
 * support, ownership, loss, and devices created outside the library and then adopted. Rules that
 * need no GPU, such as instance encoding and triangle checks, run through plain functions on
 * tables of cases and so cover machines without ray tracing. Tests that do need a feature look at
 * the adapter or device first and then skip or check the refusal. The fixture supplies the default
 * device, its queue and a shared list of reported errors, so a test that provokes an error on
 * purpose has to clear that list.
 */
#include <vulkan/vulkan.h>

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "gpu/acceleration.hpp"
#include "gpu/vulkan_interop.hpp"
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

class DeviceTest : public GpuTest {};

TEST_F(DeviceTest, AdapterDescribesItselfAndItsLimits) {
    AdapterInfo info = adapter_info(adapter);
    EXPECT_FALSE(info.name.empty());
    EXPECT_EQ(info.backend, "vulkan");
    EXPECT_GE(info.api_version, VK_API_VERSION_1_2);
    Limits limits = adapter_limits(adapter);
    EXPECT_GE(limits.max_texture_dimension_2d, 4096u);
    EXPECT_GE(limits.max_bind_groups, 4u);
    // The alignment reported must be a multiple of 256, so 256 and 512 pass while a smaller value
    // such as 64 fails.
    EXPECT_EQ(limits.min_uniform_buffer_offset_alignment % 256, 0u);
    // The maximum follows the feature: 16 where anisotropic filtering is offered, and 1, meaning
    // none, where it is not.
    EXPECT_EQ(adapter_max_anisotropy(adapter),
              has(adapter_features(adapter), Feature::AnisotropicFiltering) ? 16 : 1);
    // Formats every renderer path relies on.
    for (TextureFormat format :
         {TextureFormat::R8Unorm, TextureFormat::RG8Unorm, TextureFormat::RGBA8Unorm,
          TextureFormat::RGBA8UnormSrgb, TextureFormat::BGRA8Unorm, TextureFormat::RGBA16Float,
          TextureFormat::RGBA32Float, TextureFormat::Depth32Float, TextureFormat::Depth24Plus}) {
        EXPECT_TRUE(has(adapter_format_capabilities(adapter, format), FormatCapability::Sampled))
            << "format " << int(format);
    }
    // Compute shaders write RGBA8 storage textures directly, which needs this capability on top of
    // sampling.
    EXPECT_TRUE(has(adapter_format_capabilities(adapter, TextureFormat::RGBA8Unorm),
                    FormatCapability::StorageWrite));
}

TEST_F(DeviceTest, SoftwareAdapterIsChosenOnlyWhenAllowed) {
    // The default request already shows what the machine has: if it returned a CPU adapter, there
    // was no hardware to prefer. The two branches rest on that.
    bool software = adapter_info(adapter).type == AdapterType::Cpu;
    auto forced = request_adapter(instance, {.force_fallback_adapter = true});
    auto hardware_only = request_adapter(instance, {.allow_software = false});
    if (software) {
        // Nothing but the software driver here: it is the default choice, it is what a
        // forced fallback gets, and refusing software leaves nothing.
        ASSERT_TRUE(forced) << forced.error();
        EXPECT_EQ(adapter_info(*forced).type, AdapterType::Cpu);
        EXPECT_FALSE(hardware_only);
    } else {
        // The forced fallback is not checked on this branch, because a machine with a GPU need not
        // have a software driver installed.
        ASSERT_TRUE(hardware_only);
        EXPECT_NE(adapter_info(*hardware_only).type, AdapterType::Cpu);
    }
}

TEST_F(DeviceTest, DeviceRequestsBeyondTheAdapterFail) {
    Limits too_big = adapter_limits(adapter);
    // One step past the adapter's own limit is the smallest request that has to fail, and the
    // error must name the limit.
    too_big.max_texture_dimension_2d += 1;
    auto limited = request_device(adapter, {.label = "too big", .required_limits = too_big});
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().find("max_texture_dimension_2d"), std::string::npos)
        << limited.error();
    // Keeps just those of the four features that the adapter lacks. When it has them all the mask
    // is empty and there is nothing to refuse, hence the check below.
    Feature missing =
        ~adapter_features(adapter) & (Feature::TextureCompressionBc | Feature::ShaderFloat16 |
                                      Feature::TimestampQuery | Feature::AnisotropicFiltering);
    if (missing != Feature::None) {
        EXPECT_FALSE(request_device(adapter, {.label = "features", .required_features = missing}));
    }
}

TEST_F(DeviceTest, RayQueriesNeedEveryExtensionAndFeatureAndAreRefusedWhereAbsent) {
    const std::vector<std::string> all = ray_query_device_extensions();
    ASSERT_EQ(all.size(), 3u);
    struct Case {
        std::vector<std::string> extensions;
        bool acceleration, query, address, offered;
    };
    // The columns are the extension list, the three feature bits for acceleration structures, ray
    // queries and buffer addresses, and the expected answer. Turning off one input at a time shows
    // that each is needed.
    std::vector<Case> cases = {{all, true, true, true, true},
                               {all, false, true, true, false},
                               {all, true, false, true, false},
                               {all, true, true, false, false},
                               {{}, true, true, true, false}};
    for (std::size_t drop = 0; drop < all.size(); ++drop) {
        std::vector<std::string> fewer = all;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(drop));
        // An unrelated extension takes the place of the dropped one, so the list still has three
        // entries. A check that merely counted extensions would wrongly accept it.
        fewer.push_back("VK_KHR_swapchain");
        cases.push_back({fewer, true, true, true, false});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ray_queries_offered(c.extensions, c.acceleration, c.query, c.address),
                  c.offered)
            << c.extensions.size() << " extensions, features " << c.acceleration << c.query
            << c.address;
    }
    // The software driver offers none: a device asking for them is refused, and a device made
    // without them never reports them.
    if (adapter_info(adapter).name.find("llvmpipe") != std::string::npos) {
        EXPECT_FALSE(has(adapter_features(adapter), Feature::RayQuery));
    }
    // The fixture's device was made from this adapter, so without adapter support it cannot report
    // the feature, and a device that asks for it must be refused with a reason.
    if (!has(adapter_features(adapter), Feature::RayQuery)) {
        auto refused =
            request_device(adapter, {.label = "rays", .required_features = Feature::RayQuery});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("lacks requested features"), std::string::npos);
        EXPECT_FALSE(has(device_features(device), Feature::RayQuery));
    }
}

TEST_F(DeviceTest, AccelerationStructureInputsOutsideTheirBuffersOrTrianglesAreRefused) {
    // Without ray queries the support check itself is the answer, and the test ends here; the
    // triangle rules below need a device that accepts the inputs.
    if (!has(device_features(device), Feature::RayQuery)) {
        EXPECT_EQ(acceleration_structure_support_problem(device),
                  "the device was made without acceleration structures and ray queries");
    }
    EXPECT_EQ(acceleration_structure_support_problem(nullptr), "no device");
    auto vertices = create_buffer(device, {.label = "as vertices", .size = 92 * 4,
                                           .usage = BufferUsage::Vertex});
    auto indices =
        create_buffer(device, {.label = "as indices", .size = 24, .usage = BufferUsage::Index});
    ASSERT_TRUE(vertices && indices);
    // The fields run buffer, first vertex, stride, vertex count, then index buffer, format, first
    // index, index count. Four vertices of 92 bytes fill the 368-byte buffer exactly, and six
    // 32-bit indices fill the 24 bytes, so any shift runs over the end.
    const BlasTriangles good{*vertices, 0, 92, 4, *indices, IndexFormat::Uint32, 0, 6};
    struct Case {
        const char* what;
        BlasTriangles triangles;
        std::string problem;
    };
    // Copies the valid input and applies a change to the copy, so the cases stay independent and
    // differ from a good input just in what they name.
    auto with = [&](auto change) {
        BlasTriangles t = good;
        change(t);
        return t;
    };
    // The expected texts fix which rule answers. Starting at vertex 1, the fourth vertex would
    // begin at byte 368, the very end. The wrapping case multiplies ~0ull / 46 by the stride of
    // 92, about twice what 64 bits hold, so a check on the wrapped product could mistake it for a
    // small offset. A stride of 8 is too narrow for the 12 bytes of a position, while 14 is wide
    // enough but not a multiple of 4.
    const std::vector<Case> cases = {
        {"whole", good, ""},
        {"last vertex shifted", with([](BlasTriangles& t) { t.first_vertex = 1; }),
         "the vertices run past the end of the vertex buffer"},
        {"16-bit indices, twelve of them", with([](BlasTriangles& t) {
             // Twelve indices of 2 bytes fill the same 24 bytes as six of 4, so the size check
             // must use the index format and not assume 32 bits.
             t.index_format = IndexFormat::Uint16;
             t.index_count = 12;
         }),
         ""},
        {"indices shifted", with([](BlasTriangles& t) { t.first_index = 1; }),
         "the indices run past the end of the index buffer"},
        {"wrapping first vertex", with([](BlasTriangles& t) { t.first_vertex = ~0ull / 46; }),
         "the vertices run past the end of the vertex buffer"},
        {"two indices", with([](BlasTriangles& t) { t.index_count = 2; }),
         "the index count 2 is not a whole number of triangles"},
        {"four indices", with([](BlasTriangles& t) { t.index_count = 4; }),
         "the index count 4 is not a whole number of triangles"},
        {"narrow stride", with([](BlasTriangles& t) { t.vertex_stride = 8; }),
         "the vertex stride 8 cannot hold three 32-bit floats on a 4-byte boundary"},
        {"odd stride", with([](BlasTriangles& t) { t.vertex_stride = 14; }),
         "the vertex stride 14 cannot hold three 32-bit floats on a 4-byte boundary"},
        {"no vertices", with([](BlasTriangles& t) { t.vertex_count = 0; }), "no vertices"},
        {"no index format", with([](BlasTriangles& t) { t.index_format = IndexFormat::Undefined; }),
         "no index format"},
        {"no vertex buffer", with([](BlasTriangles& t) { t.vertex_buffer = nullptr; }),
         "no vertex buffer"},
        {"no index buffer", with([](BlasTriangles& t) { t.index_buffer = nullptr; }),
         "no index buffer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blas_triangles_problem(c.triangles), c.problem) << c.what;
}

TEST_F(DeviceTest, TopLevelInstancesAreEncodedAsTheGpuReadsThem) {
    // Three rows of four floats, 48 bytes in all, which open the record unchanged; the packed
    // fields follow from byte 48.
    const std::array<float, 12> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* what;
        uint32_t custom_index;
        uint8_t mask;
        uint32_t hit_group_offset;
        uint8_t flags;
        uint64_t address;
        std::array<uint8_t, 16> tail;  // bytes 48 to 63
    };
    // The tail is little-endian: 24 bits of custom index, the mask byte, 24 bits of hit group
    // offset, the flags byte, then the 8-byte address. So index 0x123456 with mask 0xFF gives 56
    // 34 12 FF. In the last case 0xFF000001 keeps its low 24 bits, and byte 51 holds the mask 0x80
    // instead of the stray 0xFF.
    const Case cases[] = {
        {"slot and full mask",
         0x123456,
         0xFF,
         0,
         0,
         0x1122334455667788ull,
         {0x56, 0x34, 0x12, 0xFF, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"inactive", 0, 0, 0, 0, 0, {}},
        {"offset and flags",
         7,
         0x0F,
         0xABCDEF,
         0x05,
         1,
         {7, 0, 0, 0x0F, 0xEF, 0xCD, 0xAB, 0x05, 1, 0, 0, 0, 0, 0, 0, 0}},
        // Bits past 24 never spill into the mask or flags byte.
        {"wide values cut",
         0xFF000001u,
         0x80,
         0xFF000002u,
         0,
         2,
         {1, 0, 0, 0x80, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto bytes = encode_tlas_instance(rows, c.custom_index, c.mask, c.hit_group_offset,
                                                c.flags, c.address);
        // The transform is compared as raw bytes, so it must pass through without conversion or
        // transposing.
        EXPECT_EQ(std::memcmp(bytes.data(), rows.data(), 48), 0) << c.what;
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(static_cast<uint8_t>(bytes[48 + i]), c.tail[i])
                << c.what << " byte " << 48 + i;
    }
    // The record is Vulkan's own.
    EXPECT_EQ(sizeof(VkAccelerationStructureInstanceKHR), kTlasInstanceBytes);
    VkAccelerationStructureInstanceKHR vk{};
    const auto encoded = encode_tlas_instance(rows, 0x123456, 0xFE, 0x10, 0x01, 99);
    // Copying into Vulkan's own struct checks the layout against the header's bit fields and not
    // just against the hand-written bytes above.
    std::memcpy(&vk, encoded.data(), sizeof vk);
    EXPECT_EQ(vk.instanceCustomIndex, 0x123456u);
    EXPECT_EQ(vk.mask, 0xFEu);
    EXPECT_EQ(vk.instanceShaderBindingTableRecordOffset, 0x10u);
    EXPECT_EQ(vk.flags, 0x01u);
    EXPECT_EQ(vk.accelerationStructureReference, 99u);
    // Row 1, column 3 is element 1 * 4 + 3 = 7 of the array, which holds 8. A transposed matrix
    // would give another value.
    EXPECT_EQ(vk.transform.matrix[1][3], 8.0f);
}

TEST_F(DeviceTest, BottomLevelBuildsRecordOffsetsCountsAndFlags) {
    // Buffers are null because the record is worked out from the numbers alone. Starting at vertex
    // 10 with a 92-byte stride gives offset 920; 40 vertices make 39 the highest index, and 36
    // indices make 12 triangles.
    const BlasTriangles skinned{nullptr, 10, 92, 40, nullptr, IndexFormat::Uint32, 0, 36};
    // Index 6 at 2 bytes each starts at byte 12. Eight vertices give a highest index of 7, and 12
    // indices make 4 triangles.
    const BlasTriangles packed{nullptr, 0, 32, 8, nullptr, IndexFormat::Uint16, 6, 12};
    struct Case {
        const char* what;
        BlasTriangles triangles;
        AccelerationStructureFlags flags;
        BlasBuildRecord expected;
    };
    // Expected records list vertex offset, stride, highest vertex, index offset, index type,
    // triangle count and build flags. Vulkan takes the highest vertex index rather than a count,
    // so an off-by-one here would let a build read one vertex too many.
    const Case cases[] = {
        {"a skinned slice",
         skinned,
         AccelerationStructureFlags::PreferFastBuild,
         {920, 92, 39, 0, VK_INDEX_TYPE_UINT32, 12,
          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR}},
        {"a packed static mesh",
         packed,
         AccelerationStructureFlags::PreferFastTrace,
         {0, 32, 7, 12, VK_INDEX_TYPE_UINT16, 4,
          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR}},
        {"every flag",
         packed,
         AccelerationStructureFlags::AllowUpdate | AccelerationStructureFlags::AllowCompaction |
             AccelerationStructureFlags::LowMemory,
         {0, 32, 7, 12, VK_INDEX_TYPE_UINT16, 4,
          VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR |
              VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR |
              VK_BUILD_ACCELERATION_STRUCTURE_LOW_MEMORY_BIT_KHR}},
    };
    for (const Case& c : cases) {
        const BlasBuildRecord r = blas_build_record(c.triangles, c.flags);
        const BlasBuildRecord& e = c.expected;
        // Compared field by field, so a failure names the field that differs as well as the case.
        EXPECT_EQ(r.vertex_offset, e.vertex_offset) << c.what;
        EXPECT_EQ(r.vertex_stride, e.vertex_stride) << c.what;
        EXPECT_EQ(r.max_vertex, e.max_vertex) << c.what;
        EXPECT_EQ(r.index_offset, e.index_offset) << c.what;
        EXPECT_EQ(r.vk_index_type, e.vk_index_type) << c.what;
        EXPECT_EQ(r.primitive_count, e.primitive_count) << c.what;
        EXPECT_EQ(r.vk_build_flags, e.vk_build_flags) << c.what;
    }
    // Sizes round up to the alignment: 1000 becomes 8 * 128 = 1024, and 1024, already a multiple,
    // stays as it is. An alignment of 0 leaves the size alone and must not lead to a division by
    // zero.
    EXPECT_EQ(acceleration_scratch_bytes(1000, 128), 1024u);
    EXPECT_EQ(acceleration_scratch_bytes(1024, 128), 1024u);
    EXPECT_EQ(acceleration_scratch_bytes(5, 0), 5u);
}

// The software driver has no acceleration structures: every call says so and nothing breaks.
TEST_F(DeviceTest, AccelerationStructuresAreRefusedByADeviceWithoutRayQueries) {
    // The expectations below hold just for a device without the feature; the building counterpart
    // is tested separately.
    if (has(device_features(device), Feature::RayQuery)) GTEST_SKIP() << "ray queries here";
    const std::string why = "the device was made without acceleration structures and ray queries";
    auto blas = create_blas(
        device,
        {"blas:cube", AccelerationStructureFlags::PreferFastTrace, {24, IndexFormat::Uint16, 36}});
    ASSERT_FALSE(blas);
    // The message carries the kind of structure and its label in front of the shared reason, so a
    // log line shows which object was refused.
    EXPECT_EQ(blas.error(), "bottom-level structure 'blas:cube': " + why);
    auto tlas = create_tlas(device, {"scene-tlas", AccelerationStructureFlags::PreferFastTrace, 4});
    ASSERT_FALSE(tlas);
    EXPECT_EQ(tlas.error(), "top-level structure 'scene-tlas': " + why);
    // A null device is reported as such, ahead of any question about features.
    EXPECT_EQ(create_blas(nullptr, {"blas:x"}).error(),
              "bottom-level structure 'blas:x': no device");

    // The usage flag alone is enough for refusal, even though the Vertex usage beside it is fine.
    auto input = create_buffer(
        device, {"VB:cube", 256, BufferUsage::Vertex | BufferUsage::AccelerationStructureInput});
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(),
              "buffer 'VB:cube' asks for acceleration-structure build input on a device made "
              "without ray queries");

    // The build call has no return value, so the reason is kept by the encoder and returned by
    // finish, prefixed with the encoder's label. The empty lists show that support is checked even
    // when there is nothing to build.
    auto encoder = create_command_encoder(device, {"accel-build"});
    build_acceleration_structures(encoder, {}, nullptr, {});
    auto commands = finish(encoder);
    ASSERT_FALSE(commands);
    EXPECT_EQ(commands.error(), "[accel-build] acceleration structures cannot be built: " + why);
    // Asking a null handle for its descriptor gives default values instead of failing.
    EXPECT_EQ(blas_descriptor(nullptr).label, "");
    EXPECT_EQ(tlas_descriptor(nullptr).max_instances, 0u);

    // Nor can a layout hold one: the driver would not know the descriptor type.
    auto traced = create_bind_group_layout(
        device, {"traced",
                 {{0, ShaderStage::Compute, BindingType::ReadOnlyStorageBuffer},
                  {1, ShaderStage::Compute, BindingType::AccelerationStructure}}});
    ASSERT_FALSE(traced);
    EXPECT_EQ(traced.error(),
              "bind group layout 'traced': binding 1 is an acceleration structure, which needs a "
              "device made with ray queries");
    // The limits tied to acceleration structures read zero on such a device, so code that sizes
    // work from them gets no capacity.
    const Limits& limits = device_limits(device);
    EXPECT_EQ(limits.max_blas_primitive_count, 0u);
    EXPECT_EQ(limits.max_blas_geometry_count, 0u);
    EXPECT_EQ(limits.max_tlas_instance_count, 0u);
    EXPECT_EQ(limits.max_acceleration_structures_per_shader_stage, 0u);
    // The device can lack ray queries while its adapter has them, so the adapter is asked
    // separately. Only when it has none must a limit of 16 exceed what it offers.
    if (!has(adapter_features(adapter), Feature::RayQuery)) {
        Limits asked = adapter_limits(adapter);
        asked.max_acceleration_structures_per_shader_stage = 16;
        auto refused = request_device(adapter, {.label = "asks", .required_limits = asked});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "limit max_acceleration_structures_per_shader_stage exceeds the adapter's");
    }
}

// Where the adapter traces ray queries: a triangle's structures are built, refused inputs say
// why, and the device stays usable.
TEST_F(DeviceTest, AccelerationStructuresBuildOnADeviceWithRayQueries) {
    if (!has(adapter_features(adapter), Feature::RayQuery)) GTEST_SKIP() << "no ray queries";
    // The feature has to be requested at creation, so the test makes its own device and uses that
    // device's queue throughout.
    auto rays = request_device(adapter, {.label = "rays", .required_features = Feature::RayQuery});
    ASSERT_TRUE(rays) << rays.error();
    // CopyDst is there for the uploads below; the second flag lets a build read the buffers.
    const BufferUsage input = BufferUsage::CopyDst | BufferUsage::AccelerationStructureInput;
    auto vertices = create_buffer(*rays, {"tri vertices", 36, input});
    // Room for six indices although the triangle uses three. The refused build further down can
    // then ask for six without leaving the buffer.
    auto indices = create_buffer(*rays, {"tri indices", 24, input});
    ASSERT_TRUE(vertices && indices);
    const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t order[] = {0, 1, 2};
    ASSERT_TRUE(
        queue_write_buffer(device_queue(*rays), *vertices, 0, std::as_bytes(std::span(corners))));
    ASSERT_TRUE(
        queue_write_buffer(device_queue(*rays), *indices, 0, std::as_bytes(std::span(order))));
    // The structure is created for a fixed capacity, 3 vertices and 3 indices, and later builds
    // are held to it.
    auto blas = create_blas(
        *rays,
        {"blas:tri", AccelerationStructureFlags::PreferFastTrace, {3, IndexFormat::Uint32, 3}});
    auto tlas = create_tlas(*rays, {"scene-tlas", AccelerationStructureFlags::PreferFastTrace, 2});
    ASSERT_TRUE(blas && tlas) << (blas ? tlas.error() : blas.error());
    // One triangle: a stride of 12 bytes, three vertices and three 32-bit indices, all starting at
    // 0.
    const BlasBuildEntry build{*blas, {*vertices, 0, 12, 3, *indices, IndexFormat::Uint32, 0, 3}};
    // The top level was made for two instances. The first slot refers to the triangle with custom
    // index 5 and the full mask; the second is left empty, which must be accepted.
    const std::optional<TlasInstance> entries[] = {TlasInstance{*blas, {}, 5, 0xFF}, std::nullopt};
    auto encoder = create_command_encoder(*rays, {"accel-build"});
    // Both levels go into one call. The top level refers to the bottom level built beside it, so
    // the bottom build has to finish first on the GPU.
    build_acceleration_structures(encoder, std::span(&build, 1), *tlas, entries);
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(device_queue(*rays), *commands));
    EXPECT_TRUE(poll(*rays, true));

    BlasBuildEntry too_many = build;
    // Six indices are two whole triangles and fit the 24-byte buffer, so the one thing left to
    // refuse is the capacity given when the structure was created.
    too_many.triangles.index_count = 6;
    auto refused = create_command_encoder(*rays, {"accel-build"});
    build_acceleration_structures(refused, std::span(&too_many, 1), nullptr, {});
    auto failed = finish(refused);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("was made for 3 vertices and 3 indices"), std::string::npos)
        << failed.error();

    // The top level binds to a compute shader's group; an entry without it says so.
    EXPECT_GE(device_limits(*rays).max_tlas_instance_count, (1u << 24) - 1);
    auto traced = create_bind_group_layout(
        *rays, {"traced", {{0, ShaderStage::Compute, BindingType::AccelerationStructure}}});
    ASSERT_TRUE(traced) << traced.error();
    // The entry names the binding but carries no resource, and the error has to say which kind was
    // expected.
    EXPECT_EQ(create_bind_group(*rays, {"empty", *traced, {{.binding = 0}}}).error(),
              "bind group 'empty': binding 0: needs a top-level structure");
    // The same layout accepts the group once the entry carries the top-level structure, so the
    // refusal above was about the missing resource.
    auto group = create_bind_group(
        *rays, {"scene", *traced, {{.binding = 0, .acceleration_structure = *tlas}}});
    EXPECT_TRUE(group) << group.error();
}

TEST_F(DeviceTest, ObjectsOfAnotherDeviceAreRefused) {
    auto other = request_device(adapter, {"Other Device"});
    ASSERT_TRUE(other) << other.error();
    // Both buffers have the size and the CopySrc or CopyDst usage that the copy needs, so their
    // owner is the only ground for refusal.
    Buffer mine = buffer(64, BufferUsage::CopySrc | BufferUsage::CopyDst | BufferUsage::Uniform);
    Buffer theirs =
        *create_buffer(*other, {"theirs", 64, BufferUsage::CopyDst | BufferUsage::Uniform});
    auto encoder = create_command_encoder(device);
    // Recording the copy does not report anything; the mismatch comes out of finish.
    copy_buffer_to_buffer(encoder, mine, 0, theirs, 0, 64);
    auto commands = finish(encoder);
    ASSERT_FALSE(commands);
    EXPECT_NE(commands.error().find("another device"), std::string::npos) << commands.error();
    EXPECT_FALSE(queue_write_buffer(queue, theirs, 0, std::vector<std::byte>(4)));
    auto layout = *create_bind_group_layout(
        device, {"u", {{0, ShaderStage::Compute, BindingType::UniformBuffer}}});
    // Ownership is checked on both sides: first a foreign buffer with this device's layout, then
    // this device's layout on the other device.
    EXPECT_FALSE(create_bind_group(device, {"u", layout, {{.binding = 0, .buffer = theirs}}}));
    EXPECT_FALSE(create_bind_group(*other, {"u", layout, {{.binding = 0, .buffer = theirs}}}));
}

TEST_F(DeviceTest, DestroyingTheDeviceReportsLossOnce) {
    int calls = 0;
    DeviceLostReason reason = DeviceLostReason::Unknown;
    // The callback keeps a count as well as the reason, since a second report would be invisible
    // in the reason alone.
    set_device_lost_callback(device, [&](DeviceLostReason r, const std::string&) {
        ++calls;
        reason = r;
    });
    destroy_device(device);
    // Destroying again must do nothing, and in particular must not call the callback a second
    // time.
    destroy_device(device);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reason, DeviceLostReason::Destroyed);
    // The handle stays valid after destruction and can still be asked about its state.
    EXPECT_TRUE(device_is_lost(device));
    // Recording still succeeds on a lost device; the failure appears at submit, so callers have to
    // check that result.
    auto encoder = create_command_encoder(device);
    auto commands = finish(encoder);
    ASSERT_TRUE(commands);
    EXPECT_FALSE(queue_submit(queue, *commands)) << "a lost device takes no work";
}

TEST_F(DeviceTest, ValidationLayerMessagesReachTheErrorHandler) {
    // The call below goes straight to Vulkan through the raw handle, past the library's own size
    // checks, so a message can come only from the validation layer.
    VulkanDeviceHandles handles = device_vulkan_handles(device);
    VkBufferCreateInfo bad{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bad.size = 0;  // forbidden by Vulkan
    bad.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(reinterpret_cast<VkDevice>(handles.device), &bad, nullptr, &buffer);
    // The driver may create the buffer in spite of the bad size, and the library does not know
    // about it, so it is destroyed by hand.
    if (buffer) vkDestroyBuffer(reinterpret_cast<VkDevice>(handles.device), buffer, nullptr);
    // The error list is shared with the error handler, so it is read and cleared under its mutex.
    std::lock_guard lock(errors_mutex);
    // Without the layer nobody objects to the call, so an empty list proves nothing about the
    // handler.
    if (errors.empty()) GTEST_SKIP() << "the validation layer is not installed";
    EXPECT_NE(errors.front().find("size"), std::string::npos) << errors.front();
    errors.clear();  // expected: not a failure of the fixture
}

TEST_F(DeviceTest, AdoptedVulkanDeviceRunsComputeWork) {
    auto handles = adapter_vulkan_handles(adapter);
    ASSERT_TRUE(handles);
    auto physical = reinterpret_cast<VkPhysicalDevice>(handles->physical_device);
    // The strings must stay in place until vkCreateDevice returns, because the pointer list below
    // refers into them.
    std::vector<std::string> names = required_device_extensions(adapter);
    std::vector<const char*> extensions;
    for (const std::string& name : names)
        extensions.push_back(name.c_str());
    VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    dynamic_rendering.dynamicRendering = VK_TRUE;
    // The feature records form a chain through pNext: the general record, then the Vulkan 1.2 one
    // that turns on timeline semaphores, then dynamic rendering. A record left out of the chain is
    // not seen by Vulkan, and its feature stays off.
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    v12.timelineSemaphore = VK_TRUE;
    v12.pNext = &dynamic_rendering;
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &v12;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    // The adoption below passes this same family; a queue can be fetched just from a family that
    // the device was created with.
    queue_info.queueFamilyIndex = handles->graphics_compute_queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    VkDevice raw = VK_NULL_HANDLE;
    // From here until the adoption succeeds, the raw device belongs to the test.
    ASSERT_EQ(vkCreateDevice(physical, &info, nullptr, &raw), VK_SUCCESS);

    // Vulkan cannot be asked which extensions a device was created with, so the adoption has to
    // state them. Taking ownership makes the library responsible for destroying the device.
    VulkanDeviceAdoption adoption{.device = reinterpret_cast<uint64_t>(raw),
                                  .queue_family_index = handles->graphics_compute_queue_family,
                                  .enabled_extensions = names,
                                  .take_ownership = true};
    // A zero handle is refused, and since it names no device, the one made above is unaffected and
    // can still be adopted.
    auto refused = adopt_vulkan_device(adapter, {.device = 0});
    EXPECT_FALSE(refused);
    auto adopted = adopt_vulkan_device(adapter, adoption, {"Adopted Device"});
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(device_vulkan_handles(*adopted).device, reinterpret_cast<uint64_t>(raw));

    // A small dispatch proves the adopted device works end to end.
    std::swap(device, *adopted);
    // The queue has to be fetched again after the swap, because the fixture's old one belongs to
    // the previous device. The helpers below then run on the adopted device.
    queue = device_queue(device);
    auto group_layout = fill_group_layout();
    auto layout = *create_pipeline_layout(device, {"fill", {group_layout}});
    auto pipeline = create_compute_pipeline(device, {"fill", layout, shader("fill.comp")});
    ASSERT_TRUE(pipeline) << pipeline.error();
    // 64 elements with multiplier 2, so the last one must be 63 * 2 + 1 = 127.
    std::vector<uint32_t> values = run_fill(*pipeline, group_layout, 64, 2, 1);
    ASSERT_EQ(values.size(), 64u);
    EXPECT_EQ(values[63], 63u * 2 + 1);
}

// A device made for a caller that needs more of it: its own extension list, its feature
// records chained after the layer's, and the adoption it is handed ready for.
TEST_F(DeviceTest, ADeviceMadeWithMoreIsAdoptedAndRefusalsReleaseIt) {
    // The record lives on the stack and is passed by pointer, so it must outlast the creation call
    // that reads it.
    VkPhysicalDeviceSynchronization2Features sync2{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
    sync2.synchronization2 = VK_TRUE;
    std::vector<std::string> extensions = required_device_extensions(adapter);
    VulkanDeviceCreation created =
        create_vulkan_device(adapter, {.extensions = extensions, .extra_features = &sync2});
    ASSERT_EQ(created.vk_result, VK_SUCCESS) << vulkan_result_text(created.vk_result);
    // The adoption comes back filled in, with ownership set and the same extension list, so it can
    // be passed on without edits.
    EXPECT_TRUE(created.adoption.take_ownership);
    EXPECT_EQ(created.adoption.enabled_extensions, extensions);
    auto adopted = adopt_vulkan_device(adapter, created.adoption, {"Made With More"});
    ASSERT_TRUE(adopted) << adopted.error();
    auto made =
        create_buffer(*adopted, {.label = "made", .size = 16, .usage = BufferUsage::CopyDst});
    EXPECT_TRUE(made) << made.error();

    auto unknown = create_vulkan_device(adapter, {.extensions = {"VK_KHR_not_an_extension"}});
    EXPECT_EQ(vulkan_result_text(unknown.vk_result), "VK_ERROR_EXTENSION_NOT_PRESENT");
    // A failed creation leaves the device handle at 0, the same value that adoption refuses.
    EXPECT_EQ(unknown.adoption.device, 0u);
    {
        // The lock sits in its own scope, so it is released before more library calls are made
        // that might report an error and need the mutex.
        std::lock_guard lock(errors_mutex);
        errors.clear();  // the loader's report of the unknown extension is expected
    }

    // A refused adoption of an owned device releases it (LeakSanitizer sees the driver's
    // device otherwise).
    VulkanDeviceCreation refused = create_vulkan_device(adapter, {});
    ASSERT_EQ(refused.vk_result, VK_SUCCESS);
    // Asks for a feature that the creation above was not told to enable, so the adoption fails
    // after ownership has already been offered.
    auto missing = adopt_vulkan_device(
        adapter, refused.adoption,
        {.label = "refused", .required_features = Feature::TextureCompressionBc});
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace gpu::testing
