/*
 * Checks renderer helpers on plain CPU data: built-in WGSL programs, device-loss reporting,
 * cascade splits, blended-object selection and the planning of ray tracing structures. No test
 * here creates a GPU device; the planning tests read the plan returned for a frame together with
 * the AccelState it updates. That state is passed from one plan call to the next within a test, so
 * the order of calls is part of what is checked. The device-loss test works on state shared by the
 * whole process, namely the log ring and a lost-device mark, so it searches for its own message
 * text.
 */
#include "vorn_engine/renderer_utils.hpp"
#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/renderer_wgsl.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/skinning_prepass.hpp"

#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>
#include <vorn_log/ring.hpp>
#include <wgsl/wgsl.hpp>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

// Counts the log ring entries whose text contains the given string. A failed query also gives 0,
// so an expected count of 1 fails in that case too.
std::size_t device_lost_lines(const std::string& contains) {
    log::LogQuery query;
    query.contains = contains;
    auto found = log::log_ring_query(query);
    return found ? found->size() : 0;
}

// The programs written into the renderer itself: every entry point, in both uniform layouts a
// device may take, becomes SPIR-V that the validator accepts.
TEST(BuiltinShaders, TheRenderersOwnProgramsTranslateToValidSpirv) {
    const std::vector<RendererWgsl> programs = renderer_wgsl_sources();
    ASSERT_FALSE(programs.empty());
    std::set<std::string> labels;
    for (const RendererWgsl& program : programs) {
        SCOPED_TRACE(program.label);
        // The second member of insert's result is false for a label already in the set, so two
        // programs sharing a label fail here.
        EXPECT_TRUE(labels.insert(program.label).second);
        auto module = wgsl::compile_wgsl(program.source);
        // ASSERT returns from the whole test, so the first program that fails to compile ends the
        // run and the later ones go unchecked. It also protects the dereference of module below.
        ASSERT_TRUE(module) << module.error().text();
        const auto entries = wgsl::reflect(*module).entry_points;
        ASSERT_FALSE(entries.empty());
        for (const auto& entry : entries) {
            for (bool standard : {false, true}) {
                SCOPED_TRACE(entry.name + (standard ? " (standard layout)" : ""));
                auto spirv = wgsl::generate_spirv(*module, entry.name, wgsl::SpirvRoute::Fastest,
                                                  {.uniform_buffer_standard_layout = standard});
                ASSERT_TRUE(spirv) << spirv.error().text();
                spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
                std::string messages;
                // Validate reports its reasons only through this consumer, so it has to be set
                // before the call for a failure to print more than a bare false. The lambda holds
                // messages by reference and appends, since one run may report several times.
                tools.SetMessageConsumer([&](spv_message_level_t, const char*,
                                             const spv_position_t&,
                                             const char* m) { messages += m; });
                spvtools::ValidatorOptions options;
                // Has to match the flag given to generate_spirv. The standard layout permits
                // tighter array and struct alignment in uniform buffers than the default rules, so
                // a validator left at its default could reject a correct module.
                options.SetUniformBufferStandardLayout(standard);
                EXPECT_TRUE(tools.Validate(spirv->data(), spirv->size(), options)) << messages;
            }
        }
    }
}

// The caller's flag decides whether a report is logged: two reports through first leave one line,
// while second starts out false and gets a line of its own.
TEST(DeviceLostReport, LogsOncePerRegistrationAndMarksTheProcess) {
    std::atomic<bool> first{false}, second{false};
    report_device_lost(first, gpu::DeviceLostReason::Unknown, "driver reset 7731");
    report_device_lost(first, gpu::DeviceLostReason::Unknown, "driver reset 7731");
    // Takes no flag, so the mark belongs to the process and not to one registration. Nothing in
    // this test clears it afterwards.
    EXPECT_TRUE(render_device_was_lost());
    EXPECT_EQ(device_lost_lines("RENDER DEVICE LOST (Unknown): driver reset 7731. Every GPU "
                                "resource is invalid for the rest of this session"),
              1u);
    log::LogQuery query;
    query.contains = "driver reset 7731";
    auto entries = log::log_ring_query(query);
    // Has to stop the test on failure, because front() on an empty result is undefined.
    ASSERT_TRUE(entries && !entries->empty());
    EXPECT_EQ(entries->front().level, "ERROR");
    EXPECT_EQ(entries->front().type, "RENDERER");
    // rfind with start position 0 can match only at index 0, which makes this a starts-with check.
    // Any other message gives npos.
    EXPECT_EQ(entries->front().message.rfind("[gpu] ", 0), 0u) << entries->front().message;

    // Another registration has a flag of its own.
    report_device_lost(second, gpu::DeviceLostReason::Destroyed, "torn down 7731");
    EXPECT_EQ(device_lost_lines("RENDER DEVICE LOST (Destroyed): torn down 7731"), 1u);
}

// A split mixes near + (far - near) * i / count with near * ratio^(i / count), and lambda is the
// weight of the geometric part. For i=2, count=4, lambda=0.5 the even split is 50.5 and the
// geometric one 100^0.5 = 10, so the result is 30.25.
TEST(CascadeSplitDistance, BlendsEvenAndGeometricSplits) {
    // ratio is passed in beside near and far and has to equal far / near; only then does the
    // geometric part end on far when i equals count.
    const float near = 1.0f, far = 100.0f, ratio = far / near;
    struct Case {
        // i counts from 1 and reaches count, so i names the far edge of a cascade and near itself
        // never appears as a result.
        std::uint32_t i, count;
        float lambda, expected;
    };
    const Case cases[] = {
        {1, 4, 0.0f, 1.0f + 99.0f * 0.25f},     // even
        {2, 4, 0.0f, 1.0f + 99.0f * 0.5f},      //
        {1, 2, 1.0f, 10.0f},                    // geometric: near * ratio^(1/2)
        {1, 4, 1.0f, std::pow(100.0f, 0.25f)},  //
        {2, 4, 0.5f, 0.5f * 50.5f + 0.5f * 10.0f},
        {1, 1, 0.0f, far},  // the last split is always far
        {3, 3, 0.85f, far},
        {4, 4, 1.0f, far},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(cascade_split_distance(c.i, c.count, near, far, ratio, c.lambda), c.expected,
                    1e-3f)
            << "i=" << c.i << " count=" << c.count << " lambda=" << c.lambda;
}

// The rows are written by hand, so a format added to the enum is not covered until it gets a row
// here.
TEST(StorageFormatWgslName, NamesEveryFormat) {
    const std::pair<GpuTextureFormat, std::string_view> cases[] = {
        {GpuTextureFormat::R8Unorm, "r8unorm"},
        {GpuTextureFormat::R16Float, "r16float"},
        {GpuTextureFormat::R32Float, "r32float"},
        {GpuTextureFormat::Rgba8Unorm, "rgba8unorm"},
        {GpuTextureFormat::Rgba16Float, "rgba16float"},
        {GpuTextureFormat::Rgba32Float, "rgba32float"},
    };
    for (const auto& [format, name] : cases)
        EXPECT_EQ(storage_format_wgsl_name(format), name);
}

TEST(BlendCandidates, YieldOnlyDrawableBlendedObjectsWithTheirDistance) {
    // Leaves hidden and layer_mask at their defaults. Those defaults let objects 1 and 6 through
    // pass mask 1, so the two exceptions are set separately below.
    auto object = [](std::uint32_t slot, AlphaMode mode, float x) {
        RenderObjectInfo o;
        o.slot = slot;
        o.alpha_mode = mode;
        o.world_position = {x, 0, 0};
        return o;
    };
    std::vector<RenderObjectInfo> objects = {
        object(0, AlphaMode::Opaque, 1),            // not blended
        object(1, AlphaMode::Blend, 2),             // yielded
        object(kInvalidSlot, AlphaMode::Blend, 3),  // no slot
        object(3, AlphaMode::Blend, 4),             // hidden below
        object(4, AlphaMode::Blend, 5),             // outside the pass mask below
        object(5, AlphaMode::Mask, 6),              // cutout is not blended
        object(6, AlphaMode::Blend, 7),             // yielded
    };
    // Changed by position in the vector. Positions and slots agree except at position 2, which has
    // no valid slot.
    objects[3].hidden = true;
    objects[4].layer_mask = 2;
    // The camera sits at x = 1, so an object at x has squared distance (x - 1)^2: 1 for x = 2, 16
    // for x = 5 and 36 for x = 7.
    const std::array<float, 3> camera{1, 0, 0};

    // The cursor is passed by reference and moves past what was examined, so each call resumes
    // where the last one stopped. The loop ends on the first empty result.
    std::size_t cursor = 0;
    std::vector<std::pair<std::size_t, float>> candidates;
    while (auto next = next_blend_candidate(objects, cursor, 1, camera))
        candidates.emplace_back(next->index, next->distance_squared);
    // Candidates arrive in list order, here nearest first, so a caller that needs back-to-front
    // drawing has to sort them itself.
    EXPECT_EQ(candidates, (std::vector<std::pair<std::size_t, float>>{{1, 1.0f}, {6, 36.0f}}));
    EXPECT_FALSE(next_blend_candidate(objects, cursor, 1, camera)) << "exhausted stays exhausted";

    // The cursor is at the end after the first scan. Without this reset the second loop would
    // yield nothing.
    cursor = 0;
    std::vector<std::pair<std::uint32_t, float>> slots;
    // Mask 3 shares bit 2 with the layer mask of object 4, so that object now passes along with 1
    // and 6. This variant reports the render slot instead of the position in the list.
    while (auto next = next_blend_slot(objects, cursor, 3, camera))
        slots.emplace_back(next->slot, next->distance_squared);
    EXPECT_EQ(slots,
              (std::vector<std::pair<std::uint32_t, float>>{{1, 1.0f}, {4, 16.0f}, {6, 36.0f}}));
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// Each pair is vertex count, then index count, which is the reverse of their order in the
// primitive. Apart from these counts and the pool the mesh stays at its defaults, which is enough
// for planning.
GpuMesh accel_mesh(std::vector<std::pair<std::uint32_t, std::uint32_t>> submeshes,
                   VertexPool pool = VertexPool::Standard) {
    GpuMesh mesh;
    mesh.pool = pool;
    for (auto [vertices, indices] : submeshes)
        mesh.primitives.push_back({0, 0, indices, 0, vertices});
    return mesh;
}

// Sets no skin or entity key, so the instance is planned as a static mesh even when a pre-pass is
// supplied.
AccelRenderInstance accel_instance(std::string mesh, std::uint32_t slot) {
    AccelRenderInstance instance;
    instance.mesh = std::move(mesh);
    instance.slot = slot;
    return instance;
}

TEST(AccelStructures, InstanceTransformsAreTranslationRotationScaleInRows) {
    const float h = std::sqrt(0.5f);
    struct Case {
        // Quaternions are stored x, y, z, w, so {0, 0, 0, 1} is no rotation.
        std::array<float, 4> rotation;
        std::array<float, 3> translation, scale;
        // Three rows of four, with the translation at entries 3, 7 and 11. In the quarter turn the
        // y axis, scaled by 3, turns to -x, which puts -3 at entry 1.
        std::array<float, 12> rows;
    };
    for (const Case& c : {
             Case{{0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
             Case{{0, 0, 0, 1}, {5, 6, 7}, {2, 3, 4}, {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7}},
             // A quarter turn about z takes x to y: the scaled x column lands in row y.
             Case{{0, 0, h, h}, {1, 2, 3}, {2, 3, 4}, {0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3}},
         }) {
        const std::array<float, 12> rows =
            accel_instance_transform(c.rotation, c.translation, c.scale);
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_NEAR(rows[i], c.rows[i], 1e-5f) << "entry " << i;
    }
}

TEST(AccelStructures, OnlyDrawnInstancesWithUsableMeshesReachTheTopLevelStructure) {
    std::unordered_map<std::string, GpuMesh> meshes;
    // The second submesh has no vertices of its own, yet its 6 indices still count: the geometry
    // size below is 30 + 6 = 36 indices.
    meshes["cube"] = accel_mesh({{24, 30}, {0, 6}});
    meshes["line"] = accel_mesh({{2, 2}});            // 2 indices: no triangle
    meshes["empty"] = accel_mesh({{0, 3}});           // no vertices
    meshes["packed"] = accel_mesh({{8, 36}}, VertexPool::PackedStatic);
    std::vector<AccelRenderInstance> instances;
    instances.push_back(accel_instance("cube", 4));
    AccelRenderInstance hidden = accel_instance("cube", 5);
    hidden.hidden = true;
    instances.push_back(hidden);
    // An instance without a render slot is dropped, although its mesh is usable.
    instances.push_back(accel_instance("cube", kNoRenderSlot));
    AccelRenderInstance meshless;
    meshless.slot = 6;
    instances.push_back(meshless);
    instances.push_back(accel_instance("line", 7));
    instances.push_back(accel_instance("empty", 8));
    // Names a mesh that is not in the map. It has to be skipped without an error and without
    // disturbing the instances after it.
    instances.push_back(accel_instance("missing", 9));
    instances.push_back(accel_instance("packed", 10));
    instances.push_back(accel_instance("cube", 11));

    AccelState state;
    AccelPlan plan = plan_scene_acceleration(state, instances, meshes, nullptr);
    // Stops the test on a wrong count, since the loop below indexes this vector directly.
    ASSERT_EQ(plan.instances.size(), 3u);
    const std::vector<std::pair<std::string, std::uint32_t>> kept = {
        {"cube", 4}, {"packed", 10}, {"cube", 11}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(plan.instances[i].kind, AccelInstanceKind::Static);
        EXPECT_EQ(plan.instances[i].blas_key, kept[i].first);
        // The custom index is the render slot and not the position in the structure: the third
        // kept instance sits at position 2 but carries 11. A hit can thus be traced back to its
        // object even though skipped instances leave no gap.
        EXPECT_EQ(plan.instances[i].custom_index, kept[i].second);
        ASSERT_TRUE(state.tlas->instances[i]);
        EXPECT_EQ(state.tlas->instances[i]->custom_index, kept[i].second);
        // A ray considers an instance only if their masks share a bit. With all eight bits set,
        // any nonzero ray mask reaches it.
        EXPECT_EQ(state.tlas->instances[i]->mask, 0xFF);
    }
    // Two cube instances share one bottom-level structure, so three kept instances create only
    // two. They appear in order of first use.
    EXPECT_EQ(plan.created, (std::vector<std::string>{"blas:cube", "blas:packed"}));
    EXPECT_EQ(state.static_blas.at("cube").size, (BlasGeometrySize{24, true, 36}));
    // The fifth value is the vertex stride, which depends on the mesh's pool: 92 for the standard
    // one and 32 for the packed one.
    EXPECT_EQ(plan.builds, (std::vector<BlasBuild>{
                               {AccelInstanceKind::Static, "cube", "cube", 0, 92, false},
                               {AccelInstanceKind::Static, "packed", "packed", 0, 32, false}}));
    // The stats hold the bottom-level total, the static ones built this frame and the top-level
    // instance count, in that order.
    EXPECT_EQ(plan.stats, (AccelStats{2, 2, 3}));
    EXPECT_EQ(state.tlas->label, "scene-tlas");
    // Three instances round up to the next power of two, which leaves entry 3 present but empty.
    EXPECT_EQ(state.tlas_capacity, 4u);
    EXPECT_FALSE(state.tlas->instances[3]);

    // Static structures are built once; the next frame only refills the top level.
    plan = plan_scene_acceleration(state, instances, meshes, nullptr);
    EXPECT_TRUE(plan.created.empty());
    EXPECT_TRUE(plan.builds.empty());
    EXPECT_FALSE(plan.tlas_created);
    EXPECT_EQ(plan.stats, (AccelStats{2, 0, 3}));

    // Nothing traceable left: the top level goes, the bottom-level structures stay.
    const std::vector<AccelRenderInstance> lines = {accel_instance("line", 1)};
    plan = plan_scene_acceleration(state, lines, meshes, nullptr);
    EXPECT_FALSE(state.tlas);
    EXPECT_EQ(plan.stats, (AccelStats{2, 0, 0}));
}

TEST(AccelStructures, TheTopLevelStructureGrowsInPowersOfTwoAndClearsItsTail) {
    std::unordered_map<std::string, GpuMesh> meshes;
    meshes["tri"] = accel_mesh({{3, 3}});
    AccelState state;
    struct Frame {
        std::uint32_t instances;
        bool ray_tracing_on;
        bool created;
        std::uint64_t capacity;
    };
    // The cases run in order on one state. Capacity goes 1, 4, 8 as the count outgrows it, stays
    // at 8 when the count falls to 3, and still fits 8 without a new structure.
    for (const Frame& f : {Frame{1, true, true, 1}, Frame{4, true, true, 4},
                           Frame{5, true, true, 8}, Frame{3, true, false, 8},
                           Frame{8, true, false, 8}, Frame{3, false, true, 4}}) {
        // Dropping the structure also discards the larger capacity, so the last frame's 3
        // instances get a fresh structure of 4 and not the earlier 8.
        if (!f.ray_tracing_on) drop_scene_tlas(state);
        std::vector<AccelRenderInstance> instances;
        for (std::uint32_t i = 0; i < f.instances; ++i)
            instances.push_back(accel_instance("tri", i));
        const AccelPlan plan = plan_scene_acceleration(state, instances, meshes, nullptr);
        SCOPED_TRACE(::testing::Message() << f.instances << " instances");
        EXPECT_EQ(plan.tlas_created, f.created);
        EXPECT_EQ(state.tlas_capacity, f.capacity);
        ASSERT_EQ(state.tlas->instances.size(), f.capacity);
        // When the count falls from 5 to 3, entries 3 and 4 still hold last frame's instances
        // unless they are cleared, and rays would go on hitting them.
        for (std::uint64_t j = 0; j < f.capacity; ++j)
            EXPECT_EQ(state.tlas->instances[j].has_value(), j < f.instances) << "entry " << j;
    }
    // Zero still gives a capacity of 1, and 1025 is the first count past 1024, so it doubles to
    // 2048.
    EXPECT_EQ(tlas_capacity_for(0), 1u);
    EXPECT_EQ(tlas_capacity_for(1025), 2048u);
}

TEST(AccelStructures, SkinnedStructuresFollowTheirSlicesAndAreForgottenWhenAbsent) {
    std::unordered_map<std::string, GpuMesh> meshes;
    meshes["body"] = accel_mesh({{10, 12}, {6, 6}});
    meshes["stub"] = accel_mesh({{4, 2}});
    SkinningPrePass skinning;
    // A slice is a byte offset and a vertex count. The offset is five strides of 92 bytes, so the
    // build expected below starts at vertex 5.
    skinning.slices["skin:a"] = {92 * 5, 16};
    skinning.slices["entity:b"] = {0, 16};
    skinning.slices["skin:c"] = {92, 0};  // no vertices this frame: left out
    skinning.slices["skin:d"] = {0, 4};   // mesh with too few indices: left out

    AccelRenderInstance a = accel_instance("body", 1);
    a.skin_key = "skin:a";
    a.entity_key = "entity:a";
    // The skin key is looked up first and the entity key is the fallback, so this instance uses
    // the slice entity:b. Instance a finds its skin key and never needs entity:a.
    AccelRenderInstance b = accel_instance("body", 2);  // no slice under its skin key
    b.skin_key = "skin:none";
    b.entity_key = "entity:b";
    AccelRenderInstance c = accel_instance("body", 3);
    c.skin_key = "skin:c";
    AccelRenderInstance d = accel_instance("stub", 4);
    d.skin_key = "skin:d";
    AccelRenderInstance a_again = a;  // one build per key a frame
    a_again.slot = 5;
    std::vector<AccelRenderInstance> instances = {a, b, c, d, a_again};

    AccelState state;
    AccelPlan plan = plan_scene_acceleration(state, instances, meshes, &skinning);
    EXPECT_EQ(plan.created, (std::vector<std::string>{"blas-skinned:skin:a",
                                                       "blas-skinned:entity:b"}));
    // The two copies of a and b remain. Instances c and d drop out entirely; with a pre-pass
    // present, c's empty slice does not fall back to the static body mesh.
    ASSERT_EQ(plan.instances.size(), 3u);
    EXPECT_EQ(plan.instances[0].blas_key, "skin:a");
    EXPECT_EQ(plan.instances[1].blas_key, "entity:b");
    EXPECT_EQ(plan.instances[2].custom_index, 5u);
    // The 16 vertices come from the slice and the 18 indices from the mesh, 12 + 6 over its two
    // submeshes.
    EXPECT_EQ(state.skinned_blas.at("skin:a").size, (BlasGeometrySize{16, true, 18}));
    EXPECT_EQ(plan.builds,
              (std::vector<BlasBuild>{{AccelInstanceKind::Skinned, "skin:a", "body", 5, 92, true},
                                      {AccelInstanceKind::Skinned, "entity:b", "body", 0, 92,
                                       true}}));
    // Skinned structures count towards the total but not as static builds, so the middle number
    // stays 0 although two builds were planned.
    EXPECT_EQ(plan.stats, (AccelStats{2, 0, 3}));

    // Rebuilt every frame, made anew only when the slice's vertex count changes.
    plan = plan_scene_acceleration(state, instances, meshes, &skinning);
    EXPECT_TRUE(plan.created.empty());
    EXPECT_EQ(plan.builds.size(), 2u);
    // Only this key's slice changes size, so only its structure is replaced; entity:b keeps the
    // one it has.
    skinning.slices["skin:a"].vertex_count = 20;
    plan = plan_scene_acceleration(state, instances, meshes, &skinning);
    EXPECT_EQ(plan.created, (std::vector<std::string>{"blas-skinned:skin:a"}));
    EXPECT_EQ(state.skinned_blas.at("skin:a").vertex_count, 20u);

    // A key absent for a frame loses its structure and gets a new one when it comes back.
    const std::vector<AccelRenderInstance> only_b = {b};
    plan = plan_scene_acceleration(state, only_b, meshes, &skinning);
    EXPECT_FALSE(state.skinned_blas.contains("skin:a"));
    EXPECT_EQ(plan.stats, (AccelStats{1, 0, 1}));
    plan = plan_scene_acceleration(state, instances, meshes, &skinning);
    // entity:b was present in the frame between, so its structure survived and is not created
    // again.
    EXPECT_EQ(plan.created, (std::vector<std::string>{"blas-skinned:skin:a"}));

    // Without the pre-pass a skinned mesh is traced as its static mesh.
    AccelState unskinned;
    plan = plan_scene_acceleration(unskinned, instances, meshes, nullptr);
    EXPECT_EQ(plan.created, (std::vector<std::string>{"blas:body"}));
    // Four instances now share one static structure: a, b, c and the copy of a. c is back because
    // its empty slice no longer matters, while the stub mesh still has too few indices.
    EXPECT_EQ(plan.stats, (AccelStats{1, 1, 4}));
}

// Whatever way a renderable's matrix was made, the split parts give the build the same rows.
TEST(AccelStructures, ARenderablesMatrixIsSplitIntoScaleRotationAndTranslation) {
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* what;
        std::array<float, 4> rotation;
        std::array<float, 3> scale;
    };
    // In the half turns w is 0, so the rotation cannot be recovered by dividing by w, and each
    // axis in turn holds the largest component. The mirrored case has a negative determinant,
    // which no rotation with positive scales can give.
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {1, 1, 1}},
        {"quarter turn about z", {0, 0, h, h}, {2, 3, 4}},
        {"half turn about x", {1, 0, 0, 0}, {1, 2, 1}},
        {"half turn about y", {0, 1, 0, 0}, {3, 1, 1}},
        {"half turn about z", {0, 0, 1, 0}, {1, 1, 5}},
        {"mirrored in x", {0, h, 0, h}, {-2, 1, 1}},
        {"tilted", {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {0.5f, 0.5f, 0.5f}},
    };
    const std::array<float, 3> translation{4, -5, 6};
    for (const Case& c : cases) {
        Renderable renderable;
        renderable.world = compose_matrix(translation, c.rotation, c.scale);
        const RaytraceInstance split = raytrace_instance_of(renderable);
        // Rows are compared, not the split parts, because the split is not unique: q and -q are
        // the same rotation, and a mirror can be moved to another axis by changing the rotation.
        const auto expected = accel_instance_transform(c.rotation, translation, c.scale);
        const auto rows = accel_instance_transform(split.rotation, split.translation, split.scale);
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_NEAR(rows[i], expected[i], 1e-5f) << c.what << ", entry " << i;
    }

    Renderable keyed;
    keyed.instance_name = "hero::Model";
    keyed.owner = "hero";
    keyed.mesh = "body";
    keyed.render_slot = 7;
    keyed.flags.hidden = true;
    const RaytraceInstance instance = raytrace_instance_of(keyed);
    // The skin key comes from the instance name and the entity key from the owner, the two names
    // the planner tries in turn when it looks for a skinned slice.
    EXPECT_EQ(instance.skin_key, "hero::Model");
    EXPECT_EQ(instance.entity_key, "hero");
    EXPECT_EQ(instance.mesh, "body");
    EXPECT_EQ(instance.slot, 7u);
    EXPECT_TRUE(instance.hidden);
    const RaytraceInstance bare = raytrace_instance_of(Renderable{});
    EXPECT_FALSE(bare.mesh || bare.skin_key || bare.entity_key);
    // A default renderable gets the no-slot value, not slot 0, so the planner leaves it out
    // instead of confusing it with a real object.
    EXPECT_EQ(bare.slot, kNoRenderSlot);

    // Flags set on the scene after extraction reach what rays hit too.
    RenderScene scene;
    scene.renderables.push_back(keyed);
    scene.raytrace_instances.push_back(instance);
    // The renderable was pushed directly, so its name has to be entered by hand for the lookup by
    // name to find position 0.
    scene.index["hero::Model"] = 0;
    ASSERT_TRUE(scene.set_renderable_flags("hero::Model", RenderFlagSet{}));
    EXPECT_FALSE(scene.raytrace_instances[0].hidden);
}

TEST(AccelStructures, TheCountsAreLoggedWhenBuiltOrChanged) {
    struct Frame {
        AccelStats stats;
        bool logged;
    };
    // Carried from call to call and empty at first, so the first frame is due whatever its counts
    // are.
    std::optional<std::array<std::uint64_t, 2>> last;
    // A change in the total or in the instance count makes a line due, and so does any static
    // build: {3, 1, 4} is logged although total and instances match the frame before. The return
    // to {3, 0, 4} is not, since a build count falling to 0 is no news.
    for (const Frame& f : {Frame{{2, 2, 3}, true}, Frame{{2, 0, 3}, false},
                           Frame{{2, 0, 4}, true}, Frame{{3, 0, 4}, true},
                           Frame{{3, 1, 4}, true}, Frame{{3, 0, 4}, false},
                           Frame{{3, 0, 0}, true}}) {
        EXPECT_EQ(accel_stats_log_due(f.stats, last), f.logged)
            << f.stats.blas_total << " " << f.stats.static_built << " " << f.stats.tlas_instances;
    }
    EXPECT_EQ(accel_stats_log_line({5, 2, 7}),
              "[raytrace] BLAS: 5 (+2 built this frame), TLAS instances: 7");
}

}  // namespace
}  // namespace vorn::engine
