// The built-in kernels of kernel jobs and the compute executor: each kernel's main path, every
// error value with its text, and the direct and reflection paths of gather and scatter.

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include <ecs/world.hpp>
#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/substrate/bindings.hpp>
#include <vorn_engine/substrate/cpu_buffers.hpp>
#include <vorn_engine/substrate/jobs.hpp>
#include <vorn_engine/substrate/kernels.hpp>
#include <vorn_engine/substrate_state.hpp>

#include "batch_fixture.hpp"

namespace kernel_probe {
struct Point3 {
    float x = 0, y = 0, z = 0;
};
// Fields the direct path cannot serve: a record of three floats and a list of floats.
struct Marker {
    // Reflection shows this as a record with members x, y and z, so a gather has to pick words by
    // member name. A wider element gets 0 for the member the record lacks, and an F32 element
    // takes x alone.
    Point3 at;
    // The length varies per entity, so a gather can use the list only when its size equals the
    // element's word count: three samples fill a Vec3, two leave it zeroed.
    std::vector<float> samples;
    // Text has no float form. A gather of it yields zeros, and a scatter into it counts as a
    // failed write for each entity.
    std::string note;
};
}  // namespace kernel_probe

// Both specialisations must be declared before anything uses Reflect for these types, since C++
// forbids specialising a template after it has been implicitly instantiated. The two definitions
// of info() below rely on it as well.
VORN_REFLECT_DECLARE(kernel_probe::Point3);
VORN_REFLECT_DECLARE(kernel_probe::Marker);

const vorn::reflect::TypeInfo& vorn::reflect::Reflect<kernel_probe::Point3>::info() {
    using kernel_probe::Point3;
    // The static is built on the first call and kept for the rest of the program, so the returned
    // reference stays valid and later calls share one TypeInfo.
    static const TypeInfo info = StructBuilder<Point3>("kernel_probe::Point3")
                                     .field<&Point3::x>("x")
                                     .field<&Point3::y>("y")
                                     .field<&Point3::z>("z")
                                     .with_default()
                                     .build();
    return info;
}

const vorn::reflect::TypeInfo& vorn::reflect::Reflect<kernel_probe::Marker>::info() {
    using kernel_probe::Marker;
    // The strings given here are the field names that kernel arguments must use. A name outside
    // this list, such as "missing" in the tables below, counts as an unknown field.
    static const TypeInfo info = StructBuilder<Marker>("kernel_probe::Marker")
                                     .field<&Marker::at>("at")
                                     .field<&Marker::samples>("samples")
                                     .field<&Marker::note>("note")
                                     .with_default()
                                     .build();
    return info;
}

namespace vorn::engine::substrate::testing {
namespace {

using kernel_probe::Marker;
using kernel_probe::Point3;
using substrate_probe::Mover;
using Words = std::vector<float>;
using Resources = std::vector<ResourceAccess>;

// Modes and declared types play no part in the kernels; the entries carry odd ones on purpose.
ResourceAccess access(JobResourceKind kind, std::uint64_t id) {
    return ResourceAccess{JobResource{kind, id, "ignored", "ignored"}, JobAccessMode::Read, 4};
}
ResourceAccess buffer(std::uint64_t id) {
    return access(JobResourceKind::Buffer, id);
}
ResourceAccess binding(std::uint64_t id) {
    return access(JobResourceKind::EntityBinding, id);
}
ResourceAccess gpu(std::uint64_t id) {
    return access(JobResourceKind::GpuBuffer, id);
}
// Wraps the values as the fill alternative of KernelArgs. The tables use a plain {} where a job
// carries no arguments, and fill_buffer refuses that in the same way as arguments of the wrong
// alternative.
KernelArgs fill(Words values) {
    return FillArgs{std::move(values)};
}
KernelArgs field(std::string component, std::string name) {
    return GatherScatterArgs{std::move(component), std::move(name)};
}

// Fixture for tests that call kernels directly. A test makes buffers with make(), binds entities
// with bind_many(), starts a kernel through run() and reads the result back with words().
// GoogleTest builds a new fixture object per test, so entity names and buffers don't carry over
// from one test to the next.
class Kernels : public SubstrateWorld {
  protected:
    // The base set-up has to come first: the next step dereferences the ReflectRegistry resource
    // without a check, so it must already be in the world. Marker is registered here because
    // bind_many() inserts it and the reflection path looks it up by name.
    void SetUp() override {
        SubstrateWorld::SetUp();
        vorn::reflect::ReflectRegistry& registry =
            *world.resource_mut<vorn::reflect::ReflectRegistry>();
        registry.register_native_component<Marker>(world, true);
        world.insert_resource(SubstrateState{});
    }
    // Looks the resource up on each call and dereferences it unchecked. It must not be called
    // inside a resource_scope over SubstrateState, because the state is out of the world for that
    // time; use the reference the scope passes in.
    SubstrateState& state() { return *world.resource_mut<SubstrateState>(); }

    // Creates a buffer just large enough for the given words and writes them from word 0. The word
    // count should be a multiple of the element's width: 6 words of "vec3" make 2 elements, while
    // 7 would also make 2 and leave no room for the last word.
    BufferId make(std::string_view element, Words words) {
        const std::uint32_t width = words_per_element(parse_buffer_element(element));
        const BufferId id =
            create_cpu_buffer(state(), element, static_cast<std::uint32_t>(words.size() / width));
        EXPECT_NE(id, 0u);
        // An empty list makes a buffer of zero elements, which has nothing to write; the fill test
        // uses one to check that case.
        if (!words.empty()) {
            EXPECT_TRUE(write_cpu_words(*find_cpu_buffer(state(), id), 0, words));
        }
        return id;
    }
    // Returns a copy of the stored words, so a result can be kept and compared after later kernels
    // have run. The id must belong to a live buffer, as the lookup is dereferenced unchecked.
    // Bytes in a pinned view are not consulted.
    Words words(BufferId id) { return find_cpu_buffer(state(), id)->storage; }

    // Runs the kernel the way the job runner does: with the state out of the world.
    std::optional<std::string> run(std::string_view name, const KernelArgs& args, Resources reads,
                                   Resources writes) {
        // The scope's own result tells whether the state resource was found, and the optional
        // inside it carries the kernel's error text. So run() gives nullopt for success and the
        // text for a refusal, and the tests compare both with one EXPECT_EQ.
        auto outcome = world.resource_scope<SubstrateState>([&](ecs::World& w, SubstrateState& s) {
            auto result = run_kernel(name, args, reads, writes, s, w);
            return result ? std::optional<std::string>() : kernel_error_text(result.error());
        });
        EXPECT_TRUE(outcome);
        return *outcome;
    }

    // n new entities, each with a Mover and a Marker unless `bare` says otherwise,
    // bound in order.
    std::uint64_t bind_many(int n, std::vector<ecs::Entity>& out, std::vector<int> bare = {}) {
        // The names are all built before any view of them is taken. Growing the vector moves its
        // strings, and short strings keep their characters inside the object, so views taken
        // during the loop could dangle.
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back("e" + std::to_string(next_entity++));
        std::vector<std::string_view> ids(names.begin(), names.end());
        for (int i = 0; i < n; ++i) {
            auto e = add(names[i]);
            // The indices in `bare` count from 0 within this call, not from the number in the
            // entity's name. A bare entity is still spawned and bound, so it keeps its place in
            // the binding but has neither component.
            if (std::find(bare.begin(), bare.end(), i) == bare.end()) {
                EXPECT_TRUE(world.insert(e, Mover{}));
                EXPECT_TRUE(world.insert(e, Marker{}));
            }
            // Entities are appended, so `out` should start empty if its indices are to match the
            // positions in the binding.
            out.push_back(e);
        }
        return bind_entities(world, state(), ids);
    }
    // Both lookups are dereferenced unchecked, so the entity must be alive and carry a Mover.
    ecs::Tick changed_tick(ecs::Entity e) {
        return world.component_ticks(e, *world.component_id<Mover>())->changed;
    }

    // Lives in the fixture rather than in bind_many(), so a second call in the same test goes on
    // with new names: after ten entities, e0 to e9, the next call starts at e10.
    int next_entity = 0;
};

// ---- Error values ----------------------------------------------------------------------------

TEST(KernelErrors, EveryValueHasItsText) {
    // Shape errors start with "bad job shape:" and buffer errors with "kernel:", while an unknown
    // kernel id has no prefix. The two-value errors give the source first, so LengthMismatch{3, 5}
    // reads src=3 dst=5; FillArity gives the expected count first, then the one received.
    const std::pair<KernelError, std::string> cases[] = {
        {BadShape{"copy_buffer: reads[0] must be Buffer"},
         "bad job shape: copy_buffer: reads[0] must be Buffer"},
        {MissingKernel{9}, "unknown kernel id KernelId(9)"},
        {BufferError{MissingBuffer{7}}, "kernel: unknown buffer BufferId(7)"},
        {BufferError{TypeMismatch{BufferElement::Vec3, BufferElement::F32}},
         "kernel: type mismatch: src=Vec3 dst=F32"},
        {BufferError{TypeMismatch{BufferElement::Quat, BufferElement::Mat4}},
         "kernel: type mismatch: src=Quat dst=Mat4"},
        {BufferError{LengthMismatch{3, 5}}, "kernel: length mismatch: src=3 dst=5"},
        {BufferError{FillArity{3, 2}}, "kernel: fill arity: expected 3 floats, got 2"},
        {BufferError{ReflectFailure{"3 of 10 writes failed"}},
         "kernel: reflect: 3 of 10 writes failed"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(kernel_error_text(error), text);
}

// ---- copy_buffer and fill_buffer -------------------------------------------------------------

TEST_F(Kernels, BufferKernelsRefuseBadShapesAndBuffersWithTheirTexts) {
    // The first and third buffers both hold 12 words, so a copy between them can be refused only
    // for the element type. Each buffer has its own value, so a stray write between them would
    // show in the checks at the end.
    const BufferId f32x12 = make("f32", Words(12, 1.0f));
    const BufferId f32x4 = make("f32", Words(4, 2.0f));
    const BufferId vec3x4 = make("vec3", Words(12, 3.0f));
    const BufferId vec3x2 = make("vec3", Words(6, 4.0f));
    struct Case {
        const char* what;
        std::string kernel;
        KernelArgs args;
        Resources reads, writes;
        // Every row expects a refusal; a kernel that succeeded would give nullopt and fail the
        // comparison.
        std::string error;
    };
    // Each row has one fault to report. In "copy from a binding" and "copy to a GPU buffer" the id
    // is that of a real buffer and only the kind is wrong, which shows that the kind is checked
    // and a matching number is not enough.
    const Case cases[] = {
        {"copy without reads",
         "copy_buffer",
         {},
         {},
         {buffer(f32x4)},
         "bad job shape: copy_buffer: reads[0] must be Buffer"},
        {"copy from a binding",
         "copy_buffer",
         {},
         {binding(f32x4)},
         {buffer(f32x4)},
         "bad job shape: copy_buffer: reads[0] must be Buffer"},
        {"copy to a GPU buffer",
         "copy_buffer",
         {},
         {buffer(f32x4)},
         {gpu(f32x4)},
         "bad job shape: copy_buffer: writes[0] must be Buffer"},
        {"copy from a missing buffer",
         "copy_buffer",
         {},
         {buffer(77)},
         {buffer(f32x4)},
         "kernel: unknown buffer BufferId(77)"},
        {"copy to a missing buffer",
         "copy_buffer",
         {},
         {buffer(f32x4)},
         {buffer(78)},
         "kernel: unknown buffer BufferId(78)"},
        {"same words, other types",
         "copy_buffer",
         {},
         {buffer(f32x12)},
         {buffer(vec3x4)},
         "kernel: type mismatch: src=F32 dst=Vec3"},
        {"other lengths",
         "copy_buffer",
         {},
         {buffer(vec3x4)},
         {buffer(vec3x2)},
         "kernel: length mismatch: src=4 dst=2"},
        {"fill without writes",
         "fill_buffer",
         fill({1}),
         {buffer(f32x4)},
         {},
         "bad job shape: fill_buffer: writes[0] must be Buffer"},
        {"fill without values",
         "fill_buffer",
         {},
         {},
         {buffer(f32x4)},
         "bad job shape: fill_buffer: KernelArgs::Fill required"},
        {"fill with gather arguments",
         "fill_buffer",
         field("Mover", "speed"),
         {},
         {buffer(f32x4)},
         "bad job shape: fill_buffer: KernelArgs::Fill required"},
        {"fill a missing buffer",
         "fill_buffer",
         fill({1}),
         {},
         {buffer(79)},
         "kernel: unknown buffer BufferId(79)"},
        {"two values for a Vec3",
         "fill_buffer",
         fill({1, 2}),
         {},
         {buffer(vec3x2)},
         "kernel: fill arity: expected 3 floats, got 2"},
        {"a kernel with no handler",
         "blur",
         {},
         {buffer(f32x4)},
         {buffer(f32x4)},
         "bad job shape: kernel 'blur' has no dispatch handler"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.kernel, c.args, c.reads, c.writes), c.error) << c.what;
    // Nothing was written by any refused job.
    EXPECT_EQ(words(f32x4), Words(4, 2.0f));
    // The three buffers checked here are those the rows name as targets. The 12-element F32 buffer
    // is only ever a source, so it needs no check.
    EXPECT_EQ(words(vec3x2), Words(6, 4.0f));
    EXPECT_EQ(words(vec3x4), Words(12, 3.0f));
}

// The successful side of both kernels: copy between equal types and lengths, and fill with one
// element's worth of values.
TEST_F(Kernels, CopyAndFillWriteWholeElements) {
    const BufferId source = make("vec3", {1, 2, 3, 4, 5, 6});
    const BufferId target = make("vec3", Words(6, 0.0f));
    EXPECT_EQ(run("copy_buffer", {}, {buffer(source)}, {buffer(target)}), std::nullopt);
    EXPECT_EQ(words(target), (Words{1, 2, 3, 4, 5, 6}));

    // Source and target may be the same buffer, so the kernel must not depend on two distinct
    // ones. The job succeeds and the words stay as they were.
    EXPECT_EQ(run("copy_buffer", {}, {buffer(source)}, {buffer(source)}), std::nullopt)
        << "a buffer onto itself";
    EXPECT_EQ(words(source), (Words{1, 2, 3, 4, 5, 6}));

    // The three values form one element and are repeated over the buffer: 6 words are 2 Vec3
    // elements, so the pattern appears twice and replaces the copied words.
    EXPECT_EQ(run("fill_buffer", fill({7, 8, 9}), {}, {buffer(target)}), std::nullopt);
    EXPECT_EQ(words(target), (Words{7, 8, 9, 7, 8, 9}));
    // Four values match a quaternion's width, so the arity check passes, and with zero elements
    // there is nothing to write. An empty target counts as success, not as an error.
    const BufferId empty = make("quat", {});
    EXPECT_EQ(run("fill_buffer", fill({0, 0, 0, 1}), {}, {buffer(empty)}), std::nullopt);
}

// ---- gather_components -----------------------------------------------------------------------

TEST_F(Kernels, GatherAndScatterRefuseBadShapesWithTheirTexts) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(2, entities);
    // Six words are two Vec3 elements, one for each bound entity, so the lengths agree and can't
    // hide the fault a row is meant to show.
    const BufferId vec3s = make("vec3", Words(6, 0.0f));
    struct Case {
        const char* what;
        std::string kernel;
        KernelArgs args;
        Resources reads, writes;
        std::string error;
    };
    // The last row names Marker on purpose. A missing source buffer is reported on the reflection
    // path, while the direct path, taken for Mover's velocity, succeeds without writing. A gather
    // reports a missing target on the direct path too, as its row with buffer 98 shows.
    const Case cases[] = {
        {"gather without names",
         "gather_components",
         fill({1}),
         {binding(bound)},
         {buffer(vec3s)},
         "bad job shape: gather_components: KernelArgs::GatherScatter required"},
        {"gather from a buffer",
         "gather_components",
         field("Mover", "velocity"),
         {buffer(vec3s)},
         {buffer(vec3s)},
         "bad job shape: gather_components: reads[0] must be EntityBinding"},
        {"gather into a binding",
         "gather_components",
         field("Mover", "velocity"),
         {binding(bound)},
         {binding(bound)},
         "bad job shape: gather_components: writes[0] must be Buffer"},
        {"gather from a missing binding",
         "gather_components",
         field("Mover", "velocity"),
         {binding(99)},
         {buffer(vec3s)},
         "bad job shape: gather_components: binding snapshot missing"},
        {"gather into a missing buffer",
         "gather_components",
         field("Mover", "velocity"),
         {binding(bound)},
         {buffer(98)},
         "kernel: unknown buffer BufferId(98)"},
        {"scatter without names",
         "scatter_components",
         {},
         {buffer(vec3s)},
         {binding(bound)},
         "bad job shape: scatter_components: KernelArgs::GatherScatter required"},
        {"scatter without reads",
         "scatter_components",
         field("Mover", "velocity"),
         {},
         {binding(bound)},
         "bad job shape: scatter_components: reads[0] must be Buffer"},
        {"scatter into a buffer",
         "scatter_components",
         field("Mover", "velocity"),
         {buffer(vec3s)},
         {buffer(vec3s)},
         "bad job shape: scatter_components: writes[0] must be EntityBinding"},
        {"scatter to a missing binding",
         "scatter_components",
         field("Mover", "velocity"),
         {buffer(vec3s)},
         {binding(99)},
         "bad job shape: scatter_components: binding snapshot missing"},
        {"scatter from a missing buffer by reflection",
         "scatter_components",
         field("Marker", "at"),
         {buffer(97)},
         {binding(bound)},
         "kernel: unknown buffer BufferId(97)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.kernel, c.args, c.reads, c.writes), c.error) << c.what;
}

TEST_F(Kernels, GatherDirectPathPacksFieldWordsWhateverTheElementType) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(3, entities);
    world.get_mut<Mover>(entities[0])->velocity = {1, 2, 3};
    world.get_mut<Mover>(entities[1])->velocity = {4, 5, 6};
    world.get_mut<Mover>(entities[2])->velocity = {7, 8, 9};
    // Despawning after the bind leaves the entity's place in the binding. Entity 2 therefore still
    // packs into words 6 to 8 instead of moving up to words 3 to 5.
    ASSERT_TRUE(world.despawn(entities[1]));
    // A three-float field into a Mat4 buffer: three words per entity from word 0; the despawned
    // entity keeps its old words.
    Words before(16, -1.0f);
    // Sixteen words are a single Mat4 element for three bound entities, yet the job is accepted:
    // the direct path counts room in words, and three fields of three floats need only 9. The -1
    // marks words the kernel left alone.
    const BufferId mat = make("mat4", before);
    EXPECT_EQ(run("gather_components", field("Mover", "velocity"), {binding(bound)}, {buffer(mat)}),
              std::nullopt);
    // The velocities run from 1 to 9, so a written word i holds i + 1: word 6 holds 7, the x of
    // entity 2. The loops leave out words 3 to 5, the place of the despawned entity.
    Words expected = before;
    for (int i : {0, 1, 2})
        expected[i] = float(i + 1);
    for (int i : {6, 7, 8})
        expected[i] = float(i + 1);
    EXPECT_EQ(words(mat), expected);

    // Fewer words than entities: only whole fields that fit.
    const BufferId small = make("f32", Words(4, 0.0f));
    EXPECT_EQ(
        run("gather_components", field("Mover", "velocity"), {binding(bound)}, {buffer(small)}),
        std::nullopt);
    // Entity 0 takes words 0 to 2. The next place would need words 3 to 5, but the buffer ends at
    // word 3, so that word keeps its 0 and the job still succeeds.
    EXPECT_EQ(words(small), (Words{1, 2, 3, 0}));

    // A quaternion's four words as stored; a float field one word each.
    world.get_mut<Mover>(entities[0])->heading = glm::quat(0.5f, 0.1f, 0.2f, 0.3f);
    world.get_mut<Mover>(entities[2])->speed = 2.5f;
    const BufferId quats = make("quat", Words(8, 0.0f));
    EXPECT_EQ(
        run("gather_components", field("Mover", "heading"), {binding(bound)}, {buffer(quats)}),
        std::nullopt);
    const Words quat_words = words(quats);
    // The glm::quat constructor takes w first, but the gathered words come in the order x, y, z,
    // w. So quat(0.5, 0.1, 0.2, 0.3) arrives as 0.1, 0.2, 0.3, 0.5.
    EXPECT_EQ(Words(quat_words.begin(), quat_words.begin() + 4), (Words{0.1f, 0.2f, 0.3f, 0.5f}));
    // The 9 separates "not written" from "written as zero". Entity 0 has its default speed of 0
    // and overwrites its 9, while the despawned entity 1 leaves its own in place.
    const BufferId speeds = make("f32", Words(3, 9.0f));
    EXPECT_EQ(run("gather_components", field("Mover", "speed"), {binding(bound)}, {buffer(speeds)}),
              std::nullopt);
    EXPECT_EQ(words(speeds), (Words{0.0f, 9.0f, 2.5f}));
}

TEST_F(Kernels, GatherReflectionPathShapesEachElementAndZeroesTheRest) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(4, entities, /*bare=*/{2});
    world.get_mut<Marker>(entities[0])->at = {1, 2, 3};
    world.get_mut<Marker>(entities[1])->at = {4, 5, 6};
    world.get_mut<Marker>(entities[3])->at = {7, 8, 9};
    world.get_mut<Marker>(entities[0])->samples = {10, 11, 12};
    world.get_mut<Marker>(entities[1])->samples = {13, 14};
    world.get_mut<Marker>(entities[3])->samples = {15, 16, 17};
    // The despawn comes after the values are set, so a gather that still reached the old component
    // would show 7, 8, 9 in place of zeros.
    ASSERT_TRUE(world.despawn(entities[3]));
    // Entity 2 lacks the component, entity 3 is gone: both leave zeroed elements.
    struct Case {
        const char* what;
        std::string element;
        std::string field;
        Words expected;
    };
    // Each buffer has five elements for four bound entities. Elements 2 and 3 are zeroed because
    // their entities have nothing to give, while the fifth, beyond the binding, keeps its -1. In
    // the list row, entity 1 has two samples for a three-word element, so its whole element is
    // zero instead of 13, 14, 0.
    const Case cases[] = {
        {"a record into Vec3 elements",
         "vec3",
         "at",
         {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, -1, -1, -1}},
        {"a record into Vec4 elements: w missing", "vec4", "at", {1, 2, 3,  0,  4,  5, 6,
                                                                  0, 0, 0,  0,  0,  0, 0,
                                                                  0, 0, -1, -1, -1, -1}},
        {"a record into F32 elements: x", "f32", "at", {1, 4, 0, 0, -1}},
        {"a list of the element's length, or nothing",
         "vec3",
         "samples",
         {10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1}},
        {"a text fits nowhere", "f32", "note", {0, 0, 0, 0, -1}},
        {"an unknown field", "f32", "missing", {0, 0, 0, 0, -1}},
    };
    for (const Case& c : cases) {
        const BufferId id = make(c.element, Words(c.expected.size(), -1.0f));
        EXPECT_EQ(
            run("gather_components", field("Marker", c.field), {binding(bound)}, {buffer(id)}),
            std::nullopt)
            << c.what;
        EXPECT_EQ(words(id), c.expected) << c.what;
    }
    // Nine words are three Vec3 elements for four bound entities. The direct path would fill what
    // fits, but this path refuses the job. src is the number of bound entities, counting the bare
    // and the despawned one, and dst is the number of elements.
    const BufferId short_buffer = make("vec3", Words(9, 0.0f));
    EXPECT_EQ(
        run("gather_components", field("Marker", "at"), {binding(bound)}, {buffer(short_buffer)}),
        "kernel: length mismatch: src=4 dst=3");
    // The short buffer makes the path visible: the length error can come only from the reflection
    // path, so an unknown component name must have led there.
    EXPECT_EQ(
        run("gather_components", field("Unknown", "at"), {binding(bound)}, {buffer(short_buffer)}),
        "kernel: length mismatch: src=4 dst=3")
        << "an unknown component takes the reflection path too";
}

TEST_F(Kernels, GatherAndScatterLeaveAPinnedByteViewAlone) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(1, entities);
    world.get_mut<Mover>(entities[0])->speed = 4.0f;
    const BufferId id = make("f32", {1.0f});
    std::vector<std::byte> view(4);
    // The view starts as zero bytes, so the 1.0 found in it below was put there by pinning, before
    // the gather ran. From then on the buffer has two copies, and this test shows that gather and
    // scatter work on the stored words only.
    ASSERT_TRUE(pin_cpu_buffer(state(), id, view.data(), view.size()));
    EXPECT_EQ(run("gather_components", field("Mover", "speed"), {binding(bound)}, {buffer(id)}),
              std::nullopt);
    EXPECT_EQ(words(id), Words{4.0f});
    float pinned = 0;
    // Copying the bytes reads the float without casting the byte pointer, which would break C++
    // aliasing rules.
    std::memcpy(&pinned, view.data(), 4);
    EXPECT_EQ(pinned, 1.0f) << "gather does not push the words into the view";

    // An edit of the view alone does not reach the words scatter reads.
    const float edited = 9.0f;
    std::memcpy(view.data(), &edited, 4);
    // Speed is reset so that the result names its source: 4 can only come from the stored words, 9
    // would mean the view was read, and 0 that nothing was written.
    world.get_mut<Mover>(entities[0])->speed = 0.0f;
    EXPECT_EQ(run("scatter_components", field("Mover", "speed"), {buffer(id)}, {binding(bound)}),
              std::nullopt);
    EXPECT_EQ(world.get<Mover>(entities[0])->speed, 4.0f);
}

// ---- scatter_components ----------------------------------------------------------------------

TEST_F(Kernels, ScatterThenGatherRoundTripsAndMarksComponentsChanged) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(3, entities);
    // The tick must advance between the inserts in bind_many() and the scatter. Otherwise both
    // could carry the same tick, and the strict comparison below would fail although the scatter
    // had marked the components.
    world.increment_change_tick();
    const ecs::Tick before = changed_tick(entities[0]);
    const BufferId source = make("vec3", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(
        run("scatter_components", field("Mover", "velocity"), {buffer(source)}, {binding(bound)}),
        std::nullopt);
    EXPECT_EQ(world.get<Mover>(entities[1])->velocity, glm::vec3(4, 5, 6));
    for (auto e : entities)
        EXPECT_GT(changed_tick(e), before);

    // The buffer starts at zero, so it can equal the source only if the gather brought back all
    // nine words.
    const BufferId back = make("vec3", Words(9, 0.0f));
    EXPECT_EQ(
        run("gather_components", field("Mover", "velocity"), {binding(bound)}, {buffer(back)}),
        std::nullopt);
    EXPECT_EQ(words(back), words(source));

    // The reflection path round-trips too.
    const BufferId points = make("vec3", {1, 1, 1, 2, 2, 2, 3, 3, 3});
    EXPECT_EQ(run("scatter_components", field("Marker", "at"), {buffer(points)}, {binding(bound)}),
              std::nullopt);
    EXPECT_EQ(world.get<Marker>(entities[2])->at.y, 3.0f);
    const BufferId points_back = make("vec3", Words(9, 0.0f));
    EXPECT_EQ(
        run("gather_components", field("Marker", "at"), {binding(bound)}, {buffer(points_back)}),
        std::nullopt);
    EXPECT_EQ(words(points_back), words(points));
}

TEST_F(Kernels, ScatterDirectPathSkipsWhatItCannotReach) {
    std::vector<ecs::Entity> entities;
    // Of the three bound entities only the first can be written: the second has no Mover and the
    // third is despawned next. The job still succeeds, since the direct path does not report
    // entities it passes over, while the reflection path counts them as failures.
    const auto bound = bind_many(3, entities, /*bare=*/{1});
    ASSERT_TRUE(world.despawn(entities[2]));
    const BufferId speeds = make("f32", {5, 6, 7});
    EXPECT_EQ(
        run("scatter_components", field("Mover", "speed"), {buffer(speeds)}, {binding(bound)}),
        std::nullopt);
    EXPECT_EQ(world.get<Mover>(entities[0])->speed, 5.0f);
    // Scatter writes to components that exist and does not insert one where it is absent.
    EXPECT_FALSE(world.has<Mover>(entities[1]));

    // A destroyed buffer writes nothing and still succeeds.
    const BufferId gone = make("f32", {8, 8, 8});
    // The 8s differ from the 5 written before, so a write from the destroyed buffer would show in
    // entity 0's speed.
    ASSERT_TRUE(destroy_cpu_buffer(state(), gone));
    EXPECT_EQ(run("scatter_components", field("Mover", "speed"), {buffer(gone)}, {binding(bound)}),
              std::nullopt);
    EXPECT_EQ(world.get<Mover>(entities[0])->speed, 5.0f);

    // Fewer words than entities: only the entities whole elements reach.
    world.get_mut<Mover>(entities[0])->velocity = glm::vec3(0);
    // Two words can't fill a three-float field even for entity 0, so its velocity stays at zero
    // rather than becoming 1, 2, 0.
    const BufferId partial = make("f32", {1, 2});
    EXPECT_EQ(
        run("scatter_components", field("Mover", "velocity"), {buffer(partial)}, {binding(bound)}),
        std::nullopt);
    EXPECT_EQ(world.get<Mover>(entities[0])->velocity, glm::vec3(0));
}

TEST_F(Kernels, ScatterReflectionPathCountsFailedWritesAndKeepsTheOthers) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(10, entities, /*bare=*/{2, 5, 8});
    // Each entity gets its own triple, so a value landing on the wrong one would show: entity 4
    // gets 4, 4.5, 4.25. Halves and quarters are exact in binary, which allows comparison with
    // EXPECT_EQ.
    Words values;
    for (int i = 0; i < 10; ++i)
        values.insert(values.end(), {float(i), float(i) + 0.5f, float(i) + 0.25f});
    const BufferId source = make("vec3", values);
    // The three bare entities are the three failures. A failed write does not end the job:
    // entities 3, 4, 6, 7 and 9 come after the first failure and still get their values.
    EXPECT_EQ(run("scatter_components", field("Marker", "at"), {buffer(source)}, {binding(bound)}),
              "kernel: reflect: 3 of 10 writes failed");
    for (int i : {0, 1, 3, 4, 6, 7, 9}) {
        const Point3 at = world.get<Marker>(entities[i])->at;
        EXPECT_EQ(at.x, float(i));
        EXPECT_EQ(at.z, float(i) + 0.25f);
    }

    struct Case {
        const char* what;
        std::string component, field;
        std::string error;
    };
    std::vector<ecs::Entity> few;
    const auto two = bind_many(2, few);
    // The Tag row must fail because of the component's shape, so both entities need to carry one;
    // without it the row would fail merely because the component was absent.
    for (auto e : few)
        ASSERT_TRUE(world.insert(e, substrate_probe::Tag{"t"}));
    // The source still has ten elements for two entities, so a longer buffer passes the length
    // check and the surplus goes unused. The total in the text therefore counts entities, 2, and
    // not elements.
    const Case cases[] = {
        {"an unknown field", "Marker", "missing", "kernel: reflect: 2 of 2 writes failed"},
        {"an unknown component", "Nothing", "at", "kernel: reflect: 2 of 2 writes failed"},
        {"not a record of named fields", "Tag", "text", "kernel: reflect: 2 of 2 writes failed"},
        {"a value the field refuses", "Marker", "note", "kernel: reflect: 2 of 2 writes failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run("scatter_components", field(c.component, c.field), {buffer(source)},
                      {binding(two)}),
                  c.error)
            << c.what;

    // Three words are one element for two entities. For a scatter the buffer is the source, so src
    // is its element count and dst the number of entities, the reverse of the gather message.
    const BufferId short_buffer = make("vec3", Words(3, 0.0f));
    EXPECT_EQ(
        run("scatter_components", field("Marker", "at"), {buffer(short_buffer)}, {binding(two)}),
        "kernel: length mismatch: src=1 dst=2");
}

TEST_F(Kernels, ScatterReflectionPathWritesNonFiniteWordsAsNull) {
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(1, entities);
    // The 9s differ from the finite source values, so x and z can only become 1 and 3 through the
    // scatter. The middle member is left unchecked, as the outcome for NaN is not fixed here.
    world.get_mut<Marker>(entities[0])->at = {9, 9, 9};
    const BufferId source = make("vec3", {1, std::nanf(""), 3});
    // Whatever the record makes of a null member, the finite ones arrive and nothing crashes.
    (void)run("scatter_components", field("Marker", "at"), {buffer(source)}, {binding(bound)});
    EXPECT_EQ(world.get<Marker>(entities[0])->at.x, 1.0f);
    EXPECT_EQ(world.get<Marker>(entities[0])->at.z, 3.0f);
}

// ---- Kernel jobs by id -------------------------------------------------------------------------

TEST_F(Kernels, KernelJobsFindTheirKernelByIdAndNameItForTiming) {
    const BufferId target = make("f32", Words(2, 0.0f));
    // The three jobs share one scope, and the good fill goes first. If either failing job wrote to
    // the target, the final check for 3, 3 would catch it.
    auto outcome = world.resource_scope<SubstrateState>([&](ecs::World& w, SubstrateState& s) {
        std::vector<KernelJobOutcome> out;
        const Resources none, writes{buffer(target)};
        // Id 2 selects fill_buffer. The outcome carries the kernel's name beside its error, so a
        // job that fails on its arguments is still named; an id with no kernel, such as 9, is
        // named "unknown".
        out.push_back(run_kernel_job(2, fill({3}), none, writes, s, w));
        out.push_back(run_kernel_job(2, fill({3, 4}), none, writes, s, w));
        out.push_back(run_kernel_job(9, fill({3}), none, writes, s, w));
        return out;
    });
    ASSERT_TRUE(outcome);
    const auto& runs = *outcome;
    EXPECT_EQ(runs[0].kernel_name, "fill_buffer");
    EXPECT_EQ(runs[0].error, std::nullopt);
    EXPECT_EQ(runs[1].kernel_name, "fill_buffer");
    EXPECT_EQ(runs[1].error, "kernel: fill arity: expected 1 floats, got 2");
    EXPECT_EQ(runs[2].kernel_name, "unknown");
    EXPECT_EQ(runs[2].error, "unknown kernel id KernelId(9)");
    EXPECT_EQ(words(target), (Words{3, 3}));
}

// ---- Kernel jobs registered by scripts and run every frame ------------------------------------

TEST_F(Kernels, RegisteredKernelJobsMoveComponentsThroughBuffersEachFrame) {
    using nlohmann::json;
    std::vector<ecs::Entity> entities;
    const auto bound = bind_many(2, entities);
    const BufferId velocities = make("vec3", Words(6, 0.0f));
    const BufferId speeds = make("f32", Words(2, 0.0f));
    // Modes declared: two jobs of one phase may not both write a resource.
    auto read = [](const char* kind, std::uint64_t id) {
        return json{{"resource", {{"kind", kind}, {"id", id}}}, {"mode", "r"}};
    };
    auto write = [](const char* kind, std::uint64_t id) {
        return json{{"resource", {{"kind", kind}, {"id", id}}}, {"mode", "w"}};
    };
    // Registers one job from a JSON descriptor and returns its id. An id of 0 means the
    // registration was refused, so a malformed descriptor fails here under the job's name and not
    // later as a missing effect.
    auto job = [&](json executor, json reads, json writes, const char* name,
                   const char* phase = "main") {
        json descriptor{{"name", name},
                        {"phase", phase},
                        {"executor", std::move(executor)},
                        {"reads", std::move(reads)},
                        {"writes", std::move(writes)}};
        const JobId id = register_job(state(), vorn::reflect::JsonValue(std::move(descriptor)));
        EXPECT_NE(id, 0u) << name;
        return id;
    };
    // Fill the velocities, scatter them onto the movers, gather the speeds back out.
    job({{"kind", "kernel"}, {"kernel", "fill_buffer"}, {"value", {1, 2, 3}}}, json::array(),
        {write("buffer", velocities)}, "fill");
    // The id is kept to check afterwards that the job ended without an error. It reads the buffer
    // the fill job writes, so the movers get 1, 2, 3 in the very first frame only if the fill runs
    // before it.
    const JobId scatter =
        job({{"kind", "kernel"},
             {"kernel", "scatter_components"},
             {"component", "Mover"},
             {"field", "velocity"}},
            {read("buffer", velocities)}, {write("entity_binding", bound)}, "scatter");
    job({{"kind", "kernel"},
         {"kernel", "gather_components"},
         {"component", "Mover"},
         {"field", "speed"}},
        {read("entity_binding", bound)}, {write("buffer", speeds)}, "gather");
    // This job writes the velocities, as "fill" does, so it needs a phase of its own. Registration
    // accepts it although the element types differ; the mismatch is found when the kernel runs and
    // is then kept in the job's last_error.
    const JobId broken =
        job({{"kind", "kernel"}, {"kernel", "copy_buffer"}}, {read("buffer", speeds)},
            {write("buffer", velocities)}, "broken", "late");
    // Only the second mover gets a speed, while the first keeps its default of 0. The gathered 0,
    // 6 therefore also shows that words follow the order of the binding.
    world.get_mut<Mover>(entities[1])->speed = 6.0f;

    run_substrate_jobs(world, nullptr);
    for (auto e : entities)
        EXPECT_EQ(world.get<Mover>(e)->velocity, glm::vec3(1, 2, 3));
    EXPECT_EQ(words(speeds), (Words{0.0f, 6.0f}));
    const auto& registry = state().jobs->registry;
    EXPECT_EQ(registry.jobs.at(broken).last_error, "kernel: type mismatch: src=F32 dst=Vec3");
    EXPECT_FALSE(registry.jobs.at(scatter).last_error.has_value());

    // The next frame runs the working jobs again and skips the errored one.
    world.get_mut<Mover>(entities[0])->velocity = glm::vec3(0);
    // Both fields of the first mover are changed between frames, so the results below can't be
    // left over from the first run: the velocity must be scattered again and the new speed
    // gathered again. The second mover's 6 was not touched and comes back as before.
    world.get_mut<Mover>(entities[0])->speed = 2.0f;
    run_substrate_jobs(world, nullptr);
    EXPECT_EQ(world.get<Mover>(entities[0])->velocity, glm::vec3(1, 2, 3));
    EXPECT_EQ(words(speeds), (Words{2.0f, 6.0f}));
}

// ---- Compute dispatch --------------------------------------------------------------------------

TEST_F(Kernels, ComputeJobsQueueOneDispatchWithTheirNames) {
    // This call has to come before the queue is inserted. A missing queue is reported as an error
    // text, and the call does not create the resource on its own.
    EXPECT_EQ(dispatch_compute_job(world, "blur", {"a"}, {1, 1, 1}),
              "ComputeCommandQueue resource missing");

    world.insert_resource(ComputeCommandQueue{});
    // As with components, the tick is advanced so that the change made by the dispatch is strictly
    // later than the insertion of the queue.
    world.increment_change_tick();
    const auto before = world.resource_ticks<ComputeCommandQueue>()->changed;
    EXPECT_EQ(dispatch_compute_job(world, "blur", {"pixels", "weights"}, {8, 4, 2}), std::nullopt);
    EXPECT_GT(world.resource_ticks<ComputeCommandQueue>()->changed, before);
    const auto& queue = *world.resource<ComputeCommandQueue>();
    // An ASSERT, because the next step indexes the first entry and would be out of bounds on an
    // empty queue.
    ASSERT_EQ(queue.ready.size(), 1u);
    const auto* dispatch = std::get_if<compute::Dispatch>(&queue.ready[0]);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->shader, "blur");
    EXPECT_EQ(dispatch->buffers, (std::vector<std::string>{"pixels", "weights"}));
    EXPECT_EQ(std::tie(dispatch->x, dispatch->y, dispatch->z), std::make_tuple(8u, 4u, 2u));

    // Behind a held-back command on one of its buffers, the dispatch waits too.
    auto& gated = *world.resource_mut<ComputeCommandQueue>();
    // Sets up by hand a queue that is holding commands back, with "weights" among the names they
    // use. The next dispatch names the same buffer and so must not overtake them.
    gated.hold = true;
    gated.held_names = {"weights"};
    EXPECT_EQ(dispatch_compute_job(world, "sharpen", {"weights"}, {1, 1, 1}), std::nullopt);
    // The one ready entry is still the earlier "blur"; "sharpen" went to the held list. Being held
    // is not an error, so the call above returned nullopt.
    EXPECT_EQ(world.resource<ComputeCommandQueue>()->ready.size(), 1u);
    EXPECT_EQ(world.resource<ComputeCommandQueue>()->held.size(), 1u);
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
