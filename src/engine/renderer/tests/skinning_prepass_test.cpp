// The skinning pre-pass on the machine's adapter (the software driver in CI): slices handed
// out by the job system, vertices deformed by their joints or placed by their node, the
// previous frame's joints carried into the previous positions, and an imported skinned sample
// whose clip bends it on the GPU.

#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer_state.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <gpu/gpu.hpp>
#include <vorn_animation/animation_player.hpp>
#include <vorn_assimp/import.hpp>
#include <vorn_log/ring.hpp>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace vorn::engine {
namespace {

// A vertex record is 23 words of 4 bytes, so 92 bytes, the stride that the slice offsets below are
// multiples of. The checks rely on this layout: position in words 0 to 2, UV in 6 and 7, joints
// and weights in 8 to 13, node index in 14, tangent sign in 18 and colour in 19 to 22.
constexpr std::uint32_t kWords = 23;

// Fixture that plays the renderer's part around the pre-pass. A case uploads meshes into the
// state, calls frame() to prepare jobs and submit the pass, then reads the slices back as raw
// words. GPU errors and log lines are gathered on the side, the errors to fail the case in
// TearDown and the log lines for count_logs().
class SkinningPrePassTest : public ::testing::Test {
  protected:
    // One device for the suite (making one costs more than a case); every case makes its own
    // slabs, pre-pass and buffers on it.
    static void SetUpTestSuite() {
        std::string error;
        shared_device = test_support::open_test_gpu_device(&error);
        ASSERT_TRUE(shared_device) << error;
        // The handler lives as long as the shared device, longer than one fixture object, so it
        // writes to a static list and captures nothing.
        gpu::set_uncaptured_error_handler(
            shared_device->device,
            [](gpu::ErrorKind, const std::string& message) { errors.push_back(message); });
    }

    static void TearDownTestSuite() { shared_device.reset(); }

    void SetUp() override {
        // Without a device the case stops here, before its own handle is set; TearDown still runs,
        // which is why it tests the handle before polling.
        ASSERT_TRUE(shared_device);
        device = shared_device;
        renderer.state = std::make_shared<RendererState>();
        renderer.state->device = device->device;
        renderer.state->queue = device->queue;
        auto slabs = create_mesh_slabs(device->device);
        ASSERT_TRUE(slabs) << slabs.error();
        renderer.state->mesh_slabs = std::move(*slabs);
        auto pass = create_skinning_prepass(device->device);
        ASSERT_TRUE(pass) << pass.error();
        skinning = std::move(*pass);
        // run() binds this member as the node matrices. A case that needs other nodes assigns a
        // new buffer to it before its frame.
        nodes = matrix_buffer("nodes", {glm::mat4(1.0f)});
        auto& o = renderer.state->objects;
        o.node_transforms = nodes;
        o.joint_matrices = matrix_buffer("Joint Matrices Buffer", std::vector<glm::mat4>(16));
        // The empty list still makes a buffer of one matrix, 64 bytes. The growth test for the
        // global joint transforms starts from that size.
        o.global_joint_transforms = matrix_buffer("Global Joint Transforms Buffer", {});
        // Some joint warnings are logged once per process, so without this reset an earlier case
        // could use up the line that a later one counts.
        reset_joint_upload_warnings();
        // The listener holds a pointer to this fixture, so TearDown has to remove it before the
        // object goes away.
        log::set_log_listener([this](const log::LogEntry& entry) {
            logs.push_back(entry.level + " " + entry.message);
        });
    }

    void TearDown() override {
        log::set_log_listener(nullptr);
        // Waits for the submitted work, so that errors raised by the last submission are in the
        // list before it is read.
        if (device) gpu::poll(device->device, true);
        for (const std::string& message : errors)
            ADD_FAILURE() << "GPU validation: " << message;
        // The list is static; left filled, it would fail the following cases for this one's
        // errors.
        errors.clear();
    }

    // Makes a buffer of 64 bytes per matrix and fills it from the list. CopyDst is for this write,
    // CopySrc lets the pass keep the joints for the next frame and lets read_words() copy from it,
    // and Storage lets the shader read it.
    gpu::Buffer matrix_buffer(const char* label, const std::vector<glm::mat4>& matrices) {
        // An empty list would ask for a buffer of zero bytes, so the size is at least that of one
        // matrix.
        const std::uint64_t bytes = std::max<std::size_t>(matrices.size(), 1) * 64;
        auto made = gpu::create_buffer(
            device->device,
            {label, bytes,
             gpu::BufferUsage::Storage | gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(made) << made.error();
        if (!matrices.empty()) {
            EXPECT_TRUE(gpu::queue_write_buffer(device->queue, *made, 0,
                                                std::as_bytes(std::span(matrices))));
        }
        return *made;
    }

    void upload(const std::string& name, const StandardMeshData& mesh) {
        ASSERT_TRUE(upload_mesh(renderer, name, mesh));
    }

    // One frame: jobs for `instances`, the pass, the submission.
    void frame(const std::vector<SkinnedInstance>& instances, const gpu::Buffer& joints) {
        // Jobs have to exist before run(), which consumes them. If preparing fails, the assertion
        // leaves this helper and nothing is submitted.
        ASSERT_TRUE(prepare_skinning_jobs(skinning, device->device, device->queue, instances,
                                          renderer.state->gpu_meshes));
        run(joints);
    }

    // Records the pass with whatever jobs are queued, then submits it. It stands apart from
    // frame() so that a case can edit or replace skinning.jobs between preparing and running.
    void run(const gpu::Buffer& joints) {
        auto encoder = gpu::create_command_encoder(device->device);
        // The size passed is that of the whole joint buffer, not of the part the instances use;
        // the copy kept for the next frame grows to match it.
        ASSERT_TRUE(run_skinning_prepass(skinning, device->device, device->queue, encoder, joints,
                                         gpu::buffer_size(joints), nodes));
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    }

    // Copies a range of a GPU buffer into a mappable one and waits for the map. The offset is in
    // bytes but the length is in 4-byte words. If the map fails the result is all zeros, beside
    // the failed expectation.
    std::vector<std::uint32_t> read_words(const gpu::Buffer& source, std::uint64_t offset,
                                          std::uint64_t words) {
        const std::uint64_t bytes = words * 4;
        auto readback = *gpu::create_buffer(
            device->device,
            {"readback", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_buffer_to_buffer(encoder, source, offset, readback, 0, bytes);
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        EXPECT_TRUE(gpu::queue_submit(device->queue, *commands));
        bool mapped = false;
        // The callback writes to a local by reference. That holds because the poll below waits for
        // the callback before the function returns.
        gpu::map_async(readback, gpu::MapMode::Read, 0, bytes,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        EXPECT_TRUE(mapped);
        std::vector<std::uint32_t> out(words);
        if (mapped) std::memcpy(out.data(), gpu::mapped_range(readback, 0, bytes).data(), bytes);
        gpu::unmap(readback);
        return out;
    }

    // Vertex records of a key's slice, or of the previous positions beside it.
    std::vector<std::uint32_t> slice_words(const std::string& key, bool previous = false) {
        // Looks the slice up afresh at each call, since a key may have been given another one by a
        // later frame. An unknown key fails the expectation and gives an empty vector, which
        // position() must not be handed.
        auto slice = named_record_lookup_pair(skinning, key);
        EXPECT_TRUE(slice) << key;
        if (!slice) return {};
        // Skinned vertices and previous positions share one layout, so the same byte offset and
        // length serve both buffers.
        return read_words(previous ? skinning.prev_positions : skinning.post_skinned_vertices,
                          slice->offset, std::uint64_t{slice->vertex_count} * kWords);
    }

    // Reads the first three words of a record as floats by copying their bits. Vertex 2, for
    // example, starts at word 46. The caller keeps the index inside the slice; there is no bounds
    // check.
    static glm::vec3 position(const std::vector<std::uint32_t>& words, std::size_t vertex) {
        glm::vec3 p;
        std::memcpy(&p, words.data() + vertex * kWords, 12);
        return p;
    }

    std::size_t count_logs(const std::string& part) const {
        return std::count_if(logs.begin(), logs.end(), [&](const std::string& m) {
            return m.find(part) != std::string::npos;
        });
    }

    // Shared by the cases and released in TearDownTestSuite; each fixture holds a second reference
    // in its own device member while it runs.
    static inline std::shared_ptr<GpuDevice> shared_device;
    static inline std::vector<std::string> errors;
    std::shared_ptr<GpuDevice> device;
    std::vector<std::string> logs;
    Renderer renderer;
    SkinningPrePass skinning;
    gpu::Buffer nodes;
};

// `count` vertices along x, each wholly bound to joint `joint`.
StandardMeshData strip(std::uint32_t count, std::uint16_t joint = 0) {
    StandardMeshData mesh;
    // The x coordinate equals the index, so a position read back shows which vertex it came from,
    // and a swapped or skipped vertex is noticed.
    for (std::uint32_t i = 0; i < count; ++i) {
        StandardMeshData::Vertex v;
        v.position = {float(i), 0.0f, 0.0f};
        v.normal = {0.0f, 1.0f, 0.0f};
        v.uv = {0.25f, 0.75f};
        v.tangent = {1.0f, 0.0f, 0.0f, -1.0f};
        v.color = {0.5f, 0.25f, 1.0f, 1.0f};
        // Node 7 lies beyond the single node matrix most cases supply. That does no harm because
        // these vertices are fully weighted and placed by their joint; the value serves to show
        // that the index is copied through.
        v.node_index = 7;
        v.joints = {joint, 0, 0, 0};
        // The whole weight is on the first joint, so at influence 1 the expected position is that
        // joint's matrix applied to the rest position, with no blend to work out.
        v.weights = {1.0f, 0.0f, 0.0f, 0.0f};
        mesh.vertices.push_back(v);
    }
    return mesh;
}

void expect_near(glm::vec3 got, glm::vec3 want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

TEST_F(SkinningPrePassTest, EveryVertexOfEachSliceIsSkinnedAndNoneSpillsIntoTheNext) {
    // 128 vertices fill two workgroups exactly, 130 need a third that is mostly idle; the
    // slices sit back to back, so a stray write would show in the neighbour.
    const std::uint32_t counts[] = {128, 130, 1, 64, 65};
    std::vector<SkinnedInstance> instances;
    for (std::uint32_t count : counts) {
        const std::string name = "strip" + std::to_string(count);
        upload(name, strip(count));
        // The key and the mesh name are the same here; the third value is the index of the
        // instance's first joint matrix, and the last is the influence, 1 for full skinning.
        instances.push_back({name, name, 0, 0, 1.0f});
    }
    // One matrix serves all five strips from joint base 0: vertex i moves from (i, 0, 0) to (i, 2,
    // -1). A vertex that was never written would miss the shift in y and z.
    const gpu::Buffer joints =
        matrix_buffer("joints", {glm::translate(glm::mat4(1.0f), {0.0f, 2.0f, -1.0f})});
    frame(instances, joints);
    for (std::uint32_t count : counts) {
        const std::string name = "strip" + std::to_string(count);
        auto slice = named_record_lookup_pair(skinning, name);
        ASSERT_TRUE(slice);
        EXPECT_EQ(slice->vertex_count, count);
        EXPECT_EQ(slice->offset % kSkinnedVertexStride, 0u);
        auto words = slice_words(name);
        for (std::uint32_t i = 0; i < count; ++i)
            expect_near(position(words, i), {float(i), 2.0f, -1.0f},
                        name + " vertex " + std::to_string(i));
        // The target record: UV, node index, tangent sign and colour copied, joints and
        // weights cleared.
        float uv[2], tangent_w, color[4];
        // These fields are copied and not computed, so the checks below compare them exactly,
        // without a tolerance. They look at the first record of the slice.
        std::memcpy(uv, &words[6], 8);
        std::memcpy(&tangent_w, &words[18], 4);
        std::memcpy(color, &words[19], 16);
        EXPECT_EQ(uv[0], 0.25f);
        EXPECT_EQ(uv[1], 0.75f);
        EXPECT_EQ(words[14], 7u);
        EXPECT_EQ(tangent_w, -1.0f);
        EXPECT_EQ(color[1], 0.25f);
        // Words 8 and 9 hold the four 16-bit joints and words 10 to 13 the four weights. The
        // source had a weight of 1, so a zero in word 10 proves clearing and not mere copying.
        for (std::uint32_t w = 8; w < 14; ++w)
            EXPECT_EQ(words[w], 0u) << name << " word " << w;
    }
    EXPECT_TRUE(skinning.jobs.empty()) << "the pass takes the jobs";
    // One uniform entry is used for each job, five for the five strips.
    EXPECT_EQ(skinning.job_uniforms_used, std::size(counts));
    EXPECT_GE(skinning.slice_capacity, kMinSkinnedSliceCapacity);
}

TEST_F(SkinningPrePassTest, UnweightedVerticesFollowTheirNodeAndInfluenceBlendsTowardRest) {
    StandardMeshData mesh = strip(2);
    mesh.vertices[1].weights = {};  // no weights: placed by its node instead
    mesh.vertices[1].node_index = 1;
    mesh.vertices[1].position = {1.0f, 1.0f, 1.0f};
    upload("mesh", mesh);
    // Node 1 scales by 3, so the unweighted vertex at (1, 1, 1) must land on (3, 3, 3). The joint
    // would move it 10 along x instead, so the two ways of placing it can't be confused.
    nodes = matrix_buffer("nodes", {glm::mat4(1.0f), glm::scale(glm::mat4(1.0f), glm::vec3(3.0f))});
    const gpu::Buffer joints =
        matrix_buffer("joints", {glm::translate(glm::mat4(1.0f), {10.0f, 0.0f, 0.0f})});

    // The skinned position is a blend from rest to fully skinned: 0 + influence * 10, so 0.5 gives
    // 5.
    struct Case {
        float influence;
        float skinned_x;  // vertex 0 starts at x 0
    };
    for (const Case& c : {Case{1.0f, 10.0f}, Case{0.5f, 5.0f}, Case{0.0f, 0.0f}}) {
        // The job system skips an instance at influence 0, so the job is pushed by hand.
        ASSERT_TRUE(
            prepare_skinning_jobs(skinning, device->device, device->queue,
                                  std::vector<SkinnedInstance>{{"mesh", "mesh", 0, 0, 1.0f}},
                                  renderer.state->gpu_meshes));
        // The job is prepared at influence 1 so that it exists, then changed before the pass reads
        // it. This reaches the shader's own handling of 0, which prepare_skinning_jobs would never
        // let through.
        skinning.jobs.at(0).weight_influence = c.influence;
        run(joints);
        const auto words = slice_words("mesh");
        const auto previous = slice_words("mesh", true);
        const std::string what = "influence " + std::to_string(c.influence);
        expect_near(position(words, 0), {c.skinned_x, 0.0f, 0.0f}, what);
        // The influence is for joints alone: the vertex placed by its node stays at (3, 3, 3) in
        // all three cases.
        expect_near(position(words, 1), {3.0f, 3.0f, 3.0f}, what + ", unweighted vertex");
        expect_near(position(previous, 1), {3.0f, 3.0f, 3.0f}, what + ", its previous position");
    }
    // At influence 0 the job system hands out no job at all.
    ASSERT_TRUE(prepare_skinning_jobs(skinning, device->device, device->queue,
                                      std::vector<SkinnedInstance>{{"mesh", "mesh", 0, 0, 0.0f}},
                                      renderer.state->gpu_meshes));
    // Preparing also replaces the queue, so a skipped instance leaves it empty while the call
    // itself still succeeds.
    EXPECT_TRUE(skinning.jobs.empty());
}

TEST_F(SkinningPrePassTest, PreviousPositionsReadLastFramesJointsAtLastFramesBase) {
    upload("mesh", strip(3));
    auto translate = [](float x) { return glm::translate(glm::mat4(1.0f), {x, 0.0f, 0.0f}); };
    // Both lists hold 21 matrices so that bases 10 and 20 are valid in either frame, and a mix-up
    // of the two gives a wrong position and not a read past the end.
    std::vector<glm::mat4> first(21, glm::mat4(1.0f)), second(21, glm::mat4(1.0f));
    // The shifts are chosen to tell the mistakes apart for vertex 2 at x = 2. The right previous
    // position is 2 + 1 = 3; this frame's matrix at the old base would give 7, and last frame's
    // matrix at the new base would give 2.
    first[10] = translate(1.0f);
    second[10] = translate(5.0f);  // what index 10 holds now must not matter
    second[20] = translate(2.0f);

    frame({{"mesh", "mesh", 10, 0, 1.0f}}, matrix_buffer("first", first));
    // A key new this frame has no previous joints: its previous position is its position.
    expect_near(position(slice_words("mesh", true), 2), {3.0f, 0.0f, 0.0f}, "first frame");
    // The pass records the base it used for the key. The next frame needs it, because the
    // instance's joints may have moved to another place in the buffer by then.
    EXPECT_EQ(skinning.prev_joint_bases.at("mesh"), 10u);

    // The base moves from 10 to 20 along with the new matrices, so the pass has to remember both
    // the old contents and the old base.
    frame({{"mesh", "mesh", 20, 0, 1.0f}}, matrix_buffer("second", second));
    expect_near(position(slice_words("mesh"), 2), {4.0f, 0.0f, 0.0f}, "second frame");
    expect_near(position(slice_words("mesh", true), 2), {3.0f, 0.0f, 0.0f},
                "second frame's previous position, from last frame's matrix at base 10");
    EXPECT_EQ(skinning.prev_joint_bases.at("mesh"), 20u);
}

TEST_F(SkinningPrePassTest, PreviousJointBufferGrowsToTheJointBufferBeforeTheCopy) {
    upload("mesh", strip(1));
    frame({{"mesh", "mesh", 0, 0, 1.0f}}, matrix_buffer("small", {glm::mat4(1.0f)}));
    // The kept copy has the size of the joint buffer it was last given, here one matrix.
    EXPECT_EQ(gpu::buffer_size(skinning.prev_joint_matrices), 64u);
    std::vector<glm::mat4> many(100, glm::translate(glm::mat4(1.0f), {0.0f, 0.0f, 4.0f}));
    const gpu::Buffer large = matrix_buffer("large", many);
    ASSERT_EQ(gpu::buffer_size(large), 6400u);
    // Base 99 is the last matrix of the large buffer. The kept copy has to be enlarged from 64 to
    // 6400 bytes before it is filled; a copy into the old one would be out of range and turn up as
    // a GPU error in TearDown.
    frame({{"mesh", "mesh", 99, 0, 1.0f}}, large);
    EXPECT_EQ(gpu::buffer_size(skinning.prev_joint_matrices), 6400u);
    // The copy landed: the next frame's previous position reads matrix 99 of the large buffer.
    frame({{"mesh", "mesh", 0, 0, 1.0f}},
          matrix_buffer("identities", std::vector<glm::mat4>(100, glm::mat4(1.0f))));
    expect_near(position(slice_words("mesh"), 0), {0.0f, 0.0f, 0.0f}, "now");
    // The current matrices are identities, so a z of 4 can come only from the copy taken in the
    // frame before, and from its last matrix, which a shorter copy would have missed.
    expect_near(position(slice_words("mesh", true), 0), {0.0f, 0.0f, 4.0f}, "previous");
}

TEST_F(SkinningPrePassTest, SlicesAreKeptPerKeyAndRenewedWhenTheVertexCountChanges) {
    upload("a", strip(10));
    upload("b", strip(20));
    const gpu::Buffer joints = matrix_buffer("joints", {glm::mat4(1.0f)});
    frame({{"one", "a", 0, 0, 1.0f}, {"two", "b", 0, 0, 1.0f}}, joints);
    EXPECT_EQ(named_record_lookup_pair(skinning, "one"), (SkinSlice{0, 10}));
    // Slices are handed out one after the other in the order of the instances. "one" takes
    // vertices 0 to 9, so "two" starts at byte 10 * 92 = 920.
    EXPECT_EQ(named_record_lookup_pair(skinning, "two"), (SkinSlice{10 * 92, 20}));
    frame({{"one", "a", 0, 0, 1.0f}, {"two", "b", 0, 0, 1.0f}}, joints);
    EXPECT_EQ(named_record_lookup_pair(skinning, "one"), (SkinSlice{0, 10})) << "kept";
    // "one" now shows the larger mesh: a new slice at the cursor.
    frame({{"one", "b", 0, 0, 1.0f}}, joints);
    // Thirty vertices were in use, so the new slice starts at byte 30 * 92 = 2760. "two" shows the
    // same mesh but keeps its own slice, since slices belong to the instance's key and not to the
    // mesh.
    EXPECT_EQ(named_record_lookup_pair(skinning, "one"), (SkinSlice{30 * 92, 20}));
    // The cursor counts vertices, 10 + 20 + 20. The ten that "one" gave up are not taken back.
    EXPECT_EQ(skinning.slice_used, 50u);
    // Instances without a GPU mesh, or whose mesh has no weights, get no job and no slice.
    upload("static", [] {
        StandardMeshData mesh = strip(4);
        for (auto& v : mesh.vertices)
            v.weights = {};
        return mesh;
    }());
    // vertex_storage is the buffer the pass reads rest vertices from. It is set for a mesh with
    // weights and left empty otherwise, which is how such a mesh is passed over.
    EXPECT_FALSE(renderer.state->gpu_meshes.at("static").vertex_storage);
    EXPECT_TRUE(renderer.state->gpu_meshes.at("a").vertex_storage);
    // Instances that can't be skinned are passed over without an error, so the call succeeds
    // although both entries yield nothing.
    ASSERT_TRUE(prepare_skinning_jobs(
        skinning, device->device, device->queue,
        std::vector<SkinnedInstance>{{"x", "missing", 0, 0, 1.0f}, {"y", "static", 0, 0, 1.0f}},
        renderer.state->gpu_meshes));
    EXPECT_TRUE(skinning.jobs.empty());
    EXPECT_FALSE(named_record_lookup_pair(skinning, "x"));
}

TEST_F(SkinningPrePassTest, GrowingThePostSkinnedBuffersKeepsTheSlicesHandedOutBefore) {
    // Small buffers of 16 vertices stand in for full ones, so that two instances outrun them.
    auto small = [&](const char* label) {
        return *gpu::create_buffer(device->device,
                                   {label, 16 * kSkinnedVertexStride,
                                    gpu::BufferUsage::Vertex | gpu::BufferUsage::Storage |
                                        gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
    };
    // The two buffers and the capacity are replaced together: the capacity counts vertices in
    // both, and growth is decided from it.
    skinning.post_skinned_vertices = small("post");
    skinning.prev_positions = small("previous");
    skinning.slice_capacity = 16;
    upload("a", strip(10));
    upload("b", strip(10));
    const gpu::Buffer joints =
        matrix_buffer("joints", {glm::translate(glm::mat4(1.0f), {0.0f, 0.0f, 7.0f})});
    frame({{"one", "a", 0, 0, 1.0f}}, joints);
    EXPECT_EQ(skinning.slice_capacity, 16u) << "ten vertices fit";
    // Keeps the old handle, both to show below that a new buffer was made and to hold on to the
    // old one until then.
    const gpu::Buffer before = skinning.post_skinned_vertices;

    // Ten vertices are in use and ten more are wanted, 20 against a capacity of 16, so the buffers
    // grow. With "one" left out of the frame, its vertices can be in the new buffers only if
    // growing copied them.
    frame({{"two", "b", 0, 0, 1.0f}}, joints);  // "one" is not skinned this frame
    EXPECT_NE(skinning.post_skinned_vertices, before);
    // Growth goes straight to the minimum capacity, not to the 20 vertices needed.
    EXPECT_EQ(skinning.slice_capacity, kMinSkinnedSliceCapacity);
    EXPECT_EQ(gpu::buffer_size(skinning.post_skinned_vertices),
              kMinSkinnedSliceCapacity * kSkinnedVertexStride);
    EXPECT_EQ(gpu::buffer_size(skinning.prev_positions),
              kMinSkinnedSliceCapacity * kSkinnedVertexStride);
    // Both buffers must carry their contents over. The previous positions also show z = 7, because
    // in its first frame a new key gets its current position as its previous one.
    const auto kept = slice_words("one");
    const auto kept_previous = slice_words("one", true);
    for (std::size_t i = 0; i < 10; ++i) {
        expect_near(position(kept, i), {float(i), 0.0f, 7.0f}, "kept vertex " + std::to_string(i));
        expect_near(position(kept_previous, i), {float(i), 0.0f, 7.0f}, "kept previous");
    }
    expect_near(position(slice_words("two"), 9), {9.0f, 0.0f, 7.0f}, "the new slice");
}

TEST_F(SkinningPrePassTest, AJobWhoseSliceNoLongerMatchesKeepsLastFramesVertices) {
    upload("mesh", strip(4));
    frame({{"mesh", "mesh", 0, 0, 1.0f}},
          matrix_buffer("joints", {glm::translate(glm::mat4(1.0f), {0.0f, 1.0f, 0.0f})}));
    // The 3 in this job disagrees with the four vertices of the slice held for the key, as if the
    // mesh had changed after the job was made.
    SkinJob stale = {"mesh", renderer.state->gpu_meshes.at("mesh").vertex_storage, 0, 3, 0, 0, 1};
    SkinJob unknown = stale;
    unknown.key = "nobody";
    // Sets the queue directly, without preparing, since preparing would have made jobs that agree
    // with their slices. The second job names a key that was never given a slice.
    skinning.jobs = {stale, unknown};
    run(matrix_buffer("moved", {glm::translate(glm::mat4(1.0f), {0.0f, 9.0f, 0.0f})}));
    // The first frame left y at 1. Had the stale job run, the new joint would have put it at 9.
    expect_near(position(slice_words("mesh"), 3), {3.0f, 1.0f, 0.0f}, "untouched");
    // The first frame did set a base for this key, so its absence shows that a run keeps bases
    // just for the keys it skinned.
    EXPECT_FALSE(skinning.prev_joint_bases.contains("mesh")) << "the skipped job sets no base";
}

// ---- Joint uploads ----

Matrix4 translation(float x) {
    Matrix4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The 16 floats are stored column by column, so elements 12, 13 and 14 are the translation in
    // x, y and z.
    m[12] = x;
    return m;
}

TEST_F(SkinningPrePassTest, JointUploadsReplaceUnusableMatricesAndWarnOnceAboutThem) {
    RendererState& state = *renderer.state;
    // The slot's values are, in order, node offset, joint offset, node count and joint count: one
    // node at matrix 0 and three joints from matrix 2.
    state.node_slots.slots = {NodeSlot{0, 2, 1, 3}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One matrix holds a NaN and the other has finite values but a translation of 200000, which
    // also counts as unusable. The middle one, moved by 3, must pass through unchanged.
    Matrix4 with_nan = translation(1.0f), huge = translation(2.0e5f);
    with_nan[5] = nan;
    const std::vector<Matrix4> joints = {with_nan, translation(3.0f), huge};
    ASSERT_TRUE(upload_joint_matrices(state, 0, joints));
    // The same upload again: it succeeds and counts as an upload, but must not log the error a
    // second time.
    ASSERT_TRUE(upload_joint_matrices(state, 0, joints));
    EXPECT_EQ(state.node_slots.joint_uploads, 2u);
    EXPECT_EQ(count_logs("ERROR ❌ 2 invalid joint matrices detected during GPU upload (replaced "
                         "with identity) - this will cause rendering issues!"),
              1u)
        << "once per process";

    // Starts at byte 2 * 64 = 128, the slot's joint offset, and covers three matrices of 16 words.
    const auto words = read_words(state.objects.joint_matrices, 2 * 64, 3 * 16);
    std::vector<Matrix4> back(3);
    std::memcpy(back.data(), words.data(), 3 * 64);
    EXPECT_EQ(back[0], translation(0.0f));
    EXPECT_EQ(back[1], translation(3.0f));
    EXPECT_EQ(back[2], translation(0.0f));

    // Node transforms go to the slot's node offset when the count matches, else nowhere.
    EXPECT_TRUE(write_node_transforms(state, 0, std::vector<Matrix4>{translation(4.0f)}));
    // Two matrices for a slot of one node are refused, and so is slot 1 below, which doesn't
    // exist.
    EXPECT_FALSE(write_node_transforms(state, 0, std::vector<Matrix4>(2, translation(5.0f))));
    EXPECT_FALSE(write_node_transforms(state, 1, std::vector<Matrix4>{translation(5.0f)}));
    // Byte 48 is element 12 of the first matrix, its x translation. Reading 4 and not 5 shows that
    // neither refused write reached the buffer.
    EXPECT_EQ(read_words(state.objects.node_transforms, 48, 1)[0],
              std::bit_cast<std::uint32_t>(4.0f));
}

TEST_F(SkinningPrePassTest, RejectedJointUploadsWarnAtMostOncePerSecondPerSlot) {
    RendererState& state = *renderer.state;
    // Five slots make index 4 valid and 9 not, so the two kinds of refusal can both be provoked.
    // Each slot expects two joints while the upload brings one.
    state.node_slots.slots = std::vector<NodeSlot>(5, NodeSlot{0, 0, 1, 2});
    const std::vector<Matrix4> one = {translation(1.0f)};
    // The uploads are given their time as an argument, so the case can step past the one-second
    // limit without sleeping.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(upload_joint_matrices(state, 4, one, start + std::chrono::milliseconds(i)));
    const std::string mismatch =
        "Joint matrix count mismatch for instance 4: got 1, expected 2 — joints not uploaded, mesh "
        "renders against stale joint data";
    EXPECT_EQ(count_logs(mismatch), 1u);
    // At 1200 ms the limit has run out and a line is logged again. Its count of 10 is the nine
    // calls held back after the first plus this one.
    EXPECT_FALSE(upload_joint_matrices(state, 4, one, start + std::chrono::milliseconds(1200)));
    EXPECT_EQ(count_logs(mismatch + " (x10 since the previous line)"), 1u);

    EXPECT_FALSE(upload_joint_matrices(state, 9, one, start));
    EXPECT_EQ(count_logs("WARN Instance 9 not found for joint matrix update"), 1u);
    // Refused uploads don't count, neither those with a wrong count nor the one for an unknown
    // slot.
    EXPECT_EQ(state.node_slots.joint_uploads, 0u);
}

TEST_F(SkinningPrePassTest, GlobalJointTransformsGrowTheirBufferToTheSlotsEnd) {
    RendererState& state = *renderer.state;
    // Four joints from matrix 10 end at matrix 14, so the buffer must hold 14 * 64 = 896 bytes.
    state.node_slots.slots = {NodeSlot{0, 10, 1, 4}};
    const gpu::Buffer before = state.objects.global_joint_transforms;
    ASSERT_EQ(gpu::buffer_size(before), 64u);
    auto written =
        write_global_joint_transforms(state, 0, std::vector<Matrix4>(4, translation(6.0f)));
    ASSERT_TRUE(written) << written.error();
    // The result has two levels: the outer one tells of a failure, the inner one whether anything
    // was written.
    EXPECT_TRUE(*written);
    EXPECT_NE(state.objects.global_joint_transforms, before);
    EXPECT_EQ(gpu::buffer_size(state.objects.global_joint_transforms), 896u);
    // Growing replaces the buffer, so handles taken before are out of date. The generation counts
    // these replacements, and stays the same when the buffer is kept.
    EXPECT_EQ(state.node_slots.global_joint_generation, 1u);
    // A count that is not the slot's joint count writes nothing and keeps the buffer.
    written = write_global_joint_transforms(state, 0, std::vector<Matrix4>(3));
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);
    EXPECT_EQ(state.node_slots.global_joint_generation, 1u);
}

// Node slots: slot 0 stays the renderer's identity node; a model's slot starts at the end of
// all the others, the buffers growing with their contents kept, and a freed slot is reused
// only by a model of the same shape.
TEST_F(SkinningPrePassTest, NodeSlotsAreHandedOutAfterEachOtherAndReusedByTheSameShape) {
    RendererState& state = *renderer.state;
    Model rig;
    // A chain of three nodes, each named with its local transform and its parent's index. Each
    // child sits 1 above its parent, so the globals are at y = 0, 1 and 2.
    rig.nodes = {{"root", glm::mat4(1.0f), std::nullopt},
                 {"upper", glm::translate(glm::mat4(1.0f), {0, 1, 0}), 0},
                 {"tip", glm::translate(glm::mat4(1.0f), {0, 1, 0}), 1}};
    ModelSkin skin;
    skin.joints = {1, 2};
    // These are the joints' places when bound, not their inverses: y = 1 and y = 3. At rest the
    // first joint is where it was bound and the second is 1 below, giving joint matrices with y =
    // 0 and y = -1.
    skin.bind_matrices = {glm::translate(glm::mat4(1.0f), {0, 1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, 3, 0})};
    rig.skins = {skin};
    // The same three nodes without a skin: equal node count but no joints, so a different shape
    // for slot reuse.
    Model statue = rig;
    statue.skins.clear();

    const std::uint64_t first = allocate_node_slot(state, &rig);
    const std::uint64_t second = allocate_node_slot(state, &rig);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(state.node_slots.slots[0].node_count, 1u) << "the identity node";
    EXPECT_EQ(state.node_slots.slots[first].node_offset, 1u);
    EXPECT_EQ(state.node_slots.slots[first].joint_offset, 0u);
    // The first model's three nodes take matrices 1 to 3 and its two joints take 0 and 1, so the
    // second starts at node 4 and joint 2. The identity node takes up a node matrix but no joint
    // matrix.
    EXPECT_EQ(state.node_slots.slots[second].node_offset, 4u);
    EXPECT_EQ(state.node_slots.slots[second].joint_offset, 2u);
    EXPECT_GE(gpu::buffer_size(state.objects.node_transforms), 7u * 64);

    // The first slot's globals survived the growth for the second; node 0 is still the
    // identity; the bind pose puts the tip's joint at its bind place less 1 (bound at y = 3,
    // resting at y = 2).
    auto float_at = [&](const gpu::Buffer& buffer, std::uint64_t matrix, std::uint32_t element) {
        // Element 13 is the y translation and element 0 the x scale; the address is 64 bytes for
        // each matrix and 4 for each element.
        return std::bit_cast<float>(read_words(buffer, matrix * 64 + element * 4, 1)[0]);
    };
    EXPECT_EQ(float_at(state.objects.node_transforms, 0, 13), 0.0f);
    EXPECT_EQ(float_at(state.objects.node_transforms, 0, 0), 1.0f);
    // Node 2 of the first slot is the tip. Its value is 2 and not its local 1, so the buffer holds
    // global transforms.
    EXPECT_EQ(float_at(state.objects.node_transforms, 1 + 2, 13), 2.0f);
    EXPECT_EQ(float_at(state.objects.node_transforms, 4 + 1, 13), 1.0f);
    EXPECT_EQ(float_at(state.objects.joint_matrices, 0, 13), 0.0f);
    EXPECT_EQ(float_at(state.objects.joint_matrices, 1, 13), -1.0f);
    EXPECT_EQ(float_at(state.objects.joint_matrices, 2 + 1, 13), -1.0f);

    free_node_slot(state, first);
    // Freeing a slot twice must not list it twice, or two models would be given the same slot.
    // Freeing the identity slot is ignored as well, so the list holds one entry.
    free_node_slot(state, first);
    free_node_slot(state, kIdentityNodeSlot);
    EXPECT_EQ(state.node_slots.free, std::vector<std::uint64_t>{first});
    EXPECT_EQ(allocate_node_slot(state, &statue), 3u) << "three nodes but no joints: not reused";
    // The new slot starts where the second ended: 4 + 3 = 7.
    EXPECT_EQ(state.node_slots.slots[3].node_offset, 7u);
    EXPECT_EQ(allocate_node_slot(state, &rig), first);
    EXPECT_TRUE(state.node_slots.free.empty());
    // A null model still gets a usable slot, with one node and no joints.
    const std::uint64_t unknown = allocate_node_slot(state, nullptr);
    EXPECT_EQ(state.node_slots.slots[unknown].node_count, 1u);
    EXPECT_EQ(state.node_slots.slots[unknown].joint_count, 0u);
}

// ---- An imported skinned sample ----

glm::mat4 to_glm(const assimp::Mat4& m) {
    // make_mat4 takes 16 floats column by column, so the importer's matrices have to be in that
    // order; nothing is transposed here.
    return glm::make_mat4(m.data());
}

// What the player needs of the imported model: rest locals, parents and the skin.
animation::AnimationModel animation_model(const assimp::ImportedModel& model) {
    // Locals, parents and names are parallel lists. They are filled in node order, since parents,
    // joints and channel targets all refer to nodes by index.
    animation::AnimationModel out;
    for (std::size_t i = 0; i < model.node_locals.size(); ++i) {
        out.rest_locals.push_back(to_glm(model.node_locals[i]));
        out.parents.push_back(model.node_parents[i]);
        out.node_names.push_back(model.node_names[i]);
    }
    for (const assimp::ImportedSkin& skin : model.skins) {
        animation::ModelSkin joints;
        for (std::uint64_t node : skin.joint_nodes)
            joints.joints.push_back(node);
        for (const assimp::Mat4& m : skin.inverse_binds)
            joints.inverse_binds.push_back(to_glm(m));
        out.skins.push_back(std::move(joints));
    }
    return out;
}

animation::NodeAnimation node_animation(const assimp::ImportedAnimation& clip) {
    animation::NodeAnimation out{clip.name, {}, clip.duration};
    // The path is converted by its number, so the importer's and the player's enums must list the
    // paths in the same order. Channels are played with linear interpolation.
    for (const assimp::ImportedChannel& c : clip.channels)
        out.channels.push_back({c.times, c.values, static_cast<std::size_t>(c.target),
                                static_cast<animation::ChannelPath>(c.path),
                                animation::Interpolation::Linear});
    return out;
}

TEST_F(SkinningPrePassTest, AnImportedSkinnedSampleBendsOnTheGpuAsItsClipPlays) {
    const std::filesystem::path path =
        "/usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf";
    // The sample comes from an installed package, so a machine without it skips the case and does
    // not fail.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    std::ifstream in(path, std::ios::binary);
    const assimp::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    auto imported = assimp::import_model_files(bytes, "gltf");
    ASSERT_TRUE(imported) << imported.error().message();
    ASSERT_EQ(imported->meshes.size(), 1u);
    ASSERT_EQ(imported->skins.size(), 1u);
    ASSERT_EQ(imported->animations.size(), 1u);

    const assimp::ImportedMesh& source = imported->meshes[0];
    StandardMeshData mesh;
    // Position, normal, joints and weights are copied over; the other vertex fields keep their
    // defaults, as nothing here checks them.
    for (const assimp::ImportedVertex& v : source.vertices) {
        StandardMeshData::Vertex vertex;
        vertex.position = v.position;
        vertex.normal = v.normal;
        vertex.joints = v.joints;
        vertex.weights = v.weights;
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = source.indices;
    upload("simple_skin", mesh);

    const animation::AnimationModel model = animation_model(*imported);
    // Whatever name is asked for, the lookup returns this one model. It gives out a pointer, so
    // the model must outlive the updates.
    auto lookup = [&](std::string_view) { return &model; };
    // Joint matrices of the clip at `time`, through the player and the per-object update.
    auto joints_at = [&](float time) {
        animation::AnimatedObject object;
        object.model_name = "simple_skin";
        object.player =
            animation::AnimationPlayer::create({node_animation(imported->animations[0])});
        // The clip is placed at the wanted time directly instead of being advanced step by step,
        // so the two samples don't depend on each other.
        object.player->time = time;
        auto results = animation::update_animated_objects(std::span(&object, 1), {}, lookup);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_TRUE(!results.empty() && results[0].joint_matrices);
        // If the player gives no joint matrices the list is empty, and the size assertion in the
        // loop below ends the case before anything is uploaded.
        return results.empty() || !results[0].joint_matrices ? std::vector<glm::mat4>{}
                                                             : *results[0].joint_matrices;
    };
    // The CPU reference: each vertex by its weighted joints.
    auto reference = [&](const std::vector<glm::mat4>& joints, std::size_t i) {
        // Blends the joint matrices by weight, each weight divided by their total, so weights that
        // don't sum to exactly 1 still give a proper average. A joint with zero weight is passed
        // over and its index isn't looked up.
        const assimp::ImportedVertex& v = source.vertices[i];
        glm::vec4 sum(0.0f);
        float total = 0.0f;
        for (int k = 0; k < 4; ++k)
            total += v.weights[k];
        for (int k = 0; k < 4; ++k)
            if (v.weights[k] > 0)
                sum += joints.at(v.joints[k]) * glm::vec4(glm::make_vec3(v.position.data()), 1) *
                       (v.weights[k] / total);
        return glm::vec3(sum);
    };

    // The instance's node slot keeps its joints from matrix 3 of the renderer's joint buffer.
    RendererState& state = *renderer.state;
    // Slot 1 has its two joints at matrices 3 and 4, slot 0 at 5 and 6. Slot 0 is there so that
    // slot index and joint offset can't be mistaken for each other; the 3 given to frame() below
    // must agree with slot 1's offset.
    state.node_slots.slots = {NodeSlot{0, 5, 1, 2}, NodeSlot{0, 3, 1, 2}};
    std::vector<std::vector<std::uint32_t>> frames;
    for (float time : {0.0f, 1.0f}) {
        const std::vector<glm::mat4> joints = joints_at(time);
        ASSERT_EQ(joints.size(), 2u);
        std::vector<Matrix4> upload(joints.size());
        // Both matrix types are 16 floats in the same order, so the values are copied as they are.
        std::memcpy(upload.data(), joints.data(), joints.size() * 64);
        // The upload comes before the frame, because the pass reads the joints from the renderer's
        // buffer when it is submitted.
        ASSERT_TRUE(upload_joint_matrices(state, 1, upload));
        frame({{"hero", "simple_skin", 3, 0, 1.0f}}, state.objects.joint_matrices);
        // Read back at once: the key keeps its slice, so the next frame overwrites these vertices.
        frames.push_back(slice_words("hero"));
        for (std::size_t i = 0; i < source.vertices.size(); ++i)
            expect_near(position(frames.back(), i), reference(joints, i),
                        "time " + std::to_string(time) + " vertex " + std::to_string(i));
    }
    // At time 0 the strip keeps its imported shape (the sample's bind pose only moves it
    // aside); a second into the clip its top has swung away.
    auto imported_at = [&](std::size_t i) {
        return glm::make_vec3(source.vertices[i].position.data());
    };
    // The offset of vertex 0 is taken as the shift for the whole strip. If the other vertices
    // match with the same shift, the pose at time 0 moves the mesh without bending it.
    const glm::vec3 shift = position(frames[0], 0) - imported_at(0);
    float moved = 0.0f;
    for (std::size_t i = 0; i < source.vertices.size(); ++i) {
        expect_near(position(frames[0], i), imported_at(i) + shift,
                    "rest vertex " + std::to_string(i));
        // Takes the largest distance any vertex moved between the two times, since the lower part
        // of the strip may stay where it is while the top swings.
        moved = std::max(moved, glm::length(position(frames[1], i) - position(frames[0], i)));
    }
    EXPECT_GT(moved, 0.5f);
}

}  // namespace
}  // namespace vorn::engine
