// Typed CPU buffers through the bridge: creation, windows, byte writes, arithmetic, accessors
// and pinned byte views.

#include "substrate_fixture.hpp"

#include <cstring>

namespace vorn::engine {
namespace {

using testing::SubstrateWorld;
using Words = std::vector<float>;

// Letter case is ignored, but nothing is trimmed: the trailing space in the last row makes the
// name invalid. An invalid element has width 0 and an empty display name, so callers can test
// either one.
TEST(BufferElement, ParsesCaseInsensitivelyAndShowsDisplayNames) {
    struct Case {
        const char* name;
        BufferElement element;
        std::uint32_t words;
        std::string_view display;
    };
    for (const Case& c :
         {Case{"f32", BufferElement::F32, 1, "F32"}, Case{"VEC3", BufferElement::Vec3, 3, "Vec3"},
          Case{"Vec4", BufferElement::Vec4, 4, "Vec4"},
          Case{"quat", BufferElement::Quat, 4, "Quat"},
          Case{"mAt4", BufferElement::Mat4, 16, "Mat4"},
          Case{"vec2", BufferElement::Invalid, 0, ""},
          Case{"f32 ", BufferElement::Invalid, 0, ""}}) {
        EXPECT_EQ(parse_buffer_element(c.name), c.element) << c.name;
        EXPECT_EQ(words_per_element(c.element), c.words) << c.name;
        EXPECT_EQ(buffer_element_name(c.element), c.display) << c.name;
    }
}

// Id 0 is the failure answer, which is why the count starts at 1. A length is given in elements
// while storage is in words, so four Vec3 elements take 4 * 3 = 12 floats.
TEST_F(SubstrateWorld, CreateZeroesStorageAndCountsIdsFromOne) {
    EXPECT_EQ(table.buffer_create(table.context, "vec2", 4), 0u);  // consumes no id
    const auto id = table.buffer_create(table.context, "VEC3", 4);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(words(id), Words(12, 0.0f));
    EXPECT_EQ(table.buffer_type(table.context, id), "Vec3");
    EXPECT_EQ(table.buffer_length(table.context, id), 4u);
    EXPECT_EQ(state().next_gpu_buffer_id, 1u);  // GPU buffers count on their own

    const auto empty = table.buffer_create(table.context, "f32", 0);
    EXPECT_EQ(empty, 2u);
    // A buffer of length zero is a real buffer: reading one word from it fails, but reading zero
    // words succeeds with an empty vector, which differs from the empty optional of a refusal.
    EXPECT_FALSE(table.buffer_read(table.context, empty, 0, 1));
    EXPECT_EQ(table.buffer_read(table.context, empty, 0, 0), Words{});
}

TEST_F(SubstrateWorld, CreateRefusesASizeTheProcessCannotHold) {
    // 4294967295 elements of 16 words at 4 bytes each come to nearly 256 GiB. The request must end
    // in id 0 with no record left behind, not in an exception that crosses the table.
    EXPECT_EQ(table.buffer_create(table.context, "mat4", 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(state().cpu_buffers.empty());
}

TEST_F(SubstrateWorld, WindowsPastTheEndWriteAndReadNothing) {
    const auto id = table.buffer_create(table.context, "vec3", 4);
    const Words three{1, 2, 3};
    // Offsets count words, not elements. The buffer holds 12 words, so three words at offset 10
    // would end at 13 and the whole write is refused, leaving words 10 and 11 untouched; at offset
    // 9 they end exactly at 12 and fit.
    EXPECT_FALSE(table.buffer_write(table.context, id, 10, three.data(), three.size()));
    EXPECT_EQ(words(id), Words(12, 0.0f));
    EXPECT_TRUE(table.buffer_write(table.context, id, 9, three.data(), three.size()));
    EXPECT_EQ(table.buffer_read(table.context, id, 9, 3), three);
    EXPECT_FALSE(table.buffer_read(table.context, id, 10, 3));  // never clamped
    // In 32 bits this offset plus 2 would wrap around to 1 and look like a valid end, so the
    // bounds check has to hold without wrapping.
    EXPECT_FALSE(table.buffer_read(table.context, id, 0xFFFFFFFFu, 2));
    EXPECT_FALSE(table.buffer_write(table.context, 99, 0, three.data(), three.size()));
    EXPECT_FALSE(table.buffer_read(table.context, 99, 0, 0));
}

TEST_F(SubstrateWorld, ByteWritesNeedWholeWords) {
    const auto id = table.buffer_create(table.context, "f32", 4);
    std::uint8_t bytes[8];
    const float values[2] = {1.5f, -2.0f};
    std::memcpy(bytes, values, sizeof(bytes));
    // Offset and size are both in bytes and both must be multiples of 4. Offset 2 breaks the first
    // rule, and size 6 in the next call breaks the second.
    EXPECT_FALSE(table.buffer_write_bytes(table.context, id, 2, bytes, 8));
    EXPECT_FALSE(table.buffer_write_bytes(table.context, id, 4, bytes, 6));
    // Both numbers are whole words here, but 12 + 8 = 20 bytes exceeds the 16 the buffer holds.
    EXPECT_FALSE(table.buffer_write_bytes(table.context, id, 12, bytes, 8));  // runs past the end
    // Byte offset 4 is word 1, so the two floats land in words 1 and 2.
    EXPECT_TRUE(table.buffer_write_bytes(table.context, id, 4, bytes, 8));
    EXPECT_EQ(words(id), (Words{0, 1.5f, -2.0f, 0}));
}

TEST_F(SubstrateWorld, DestroyDropsOneReferenceAndTheRecordWithTheLast) {
    const auto id = make({1, 2});
    // The count is raised directly in the state to stand for a second holder. The first destroy
    // then only lowers it to 1 and the buffer still answers; the second removes the record, and a
    // third finds nothing and returns false.
    state().cpu_buffers.at(id).reference_count = 2;
    EXPECT_TRUE(table.buffer_destroy(table.context, id));
    EXPECT_TRUE(table.buffer_length(table.context, id));
    EXPECT_TRUE(table.buffer_destroy(table.context, id));
    EXPECT_FALSE(table.buffer_length(table.context, id));
    EXPECT_FALSE(table.buffer_destroy(table.context, id));
    EXPECT_EQ(make({3}), id + 1);  // never reused
}

TEST_F(SubstrateWorld, WholeBufferArithmetic) {
    const auto id = make({1, 2, 3, 4, 5, 6, 7});
    // The arguments after the id are value, stride and start. A stride of 0 succeeds without
    // changing a word, so it must not turn into a loop that never advances.
    EXPECT_TRUE(table.buffer_add_strided(table.context, id, 10, 0, 0));
    EXPECT_EQ(words(id), (Words{1, 2, 3, 4, 5, 6, 7}));
    // Starting at word 1 in steps of 3 this touches words 1 and 4; the next index, 7, is already
    // past the end.
    EXPECT_TRUE(table.buffer_add_strided(table.context, id, 10, 3, 1));
    EXPECT_EQ(words(id), (Words{1, 12, 3, 4, 15, 6, 7}));
    // Add runs before scale, so word 0 becomes (1 + 1) * 2 = 4 and word 1 becomes (12 + 1) * 2 =
    // 26.
    EXPECT_TRUE(table.buffer_add(table.context, id, 1));
    EXPECT_TRUE(table.buffer_scale(table.context, id, 2));
    EXPECT_EQ(words(id), (Words{4, 26, 8, 10, 32, 14, 16}));
    EXPECT_TRUE(table.buffer_fill(table.context, id, 0.5f));
    EXPECT_EQ(words(id), Words(7, 0.5f));
    EXPECT_FALSE(table.buffer_fill(table.context, 77, 0));
}

// What has to match is the number of words per element, not the type: Vec4 and Quat mix freely at
// four words each, while Vec3 with Vec4 is refused. The first buffer named is the one written.
TEST_F(SubstrateWorld, AxpbyAndLerpNeedEqualElementWidths) {
    const auto vec4 = make("vec4", {1, 2, 3, 4});
    const auto quat = make("quat", {10, 20, 30, 40, 50, 60, 70, 80});
    const auto vec3 = make("vec3", {1, 1, 1});
    // Source and destination may be the same buffer, so the operation has to cope with one record
    // playing both parts.
    EXPECT_TRUE(table.buffer_axpby(table.context, vec4, 1, vec4, 1));  // its own source: doubles
    EXPECT_EQ(words(vec4), (Words{2, 4, 6, 8}));
    // The quat buffer has two elements and the vec4 buffer one, so only the first four words
    // change and 50 to 80 stay as they were.
    EXPECT_TRUE(
        table.buffer_axpby(table.context, quat, 1, vec4, 1));  // the shorter length bounds it
    EXPECT_EQ(words(quat), (Words{12, 24, 36, 48, 50, 60, 70, 80}));
    EXPECT_FALSE(table.buffer_axpby(table.context, vec3, 1, vec4, 1));
    // Halfway from 2 to 12 is 7. The second quat element has no counterpart and is ignored.
    EXPECT_TRUE(table.buffer_lerp(table.context, vec4, quat, 0.5f));
    EXPECT_EQ(words(vec4), (Words{7, 14, 21, 28}));
    EXPECT_FALSE(table.buffer_lerp(table.context, vec4, 99, 0.5f));
}

TEST_F(SubstrateWorld, ElementAccessorsCheckShapeAndBounds) {
    const auto vec3 = make("vec3", {1, 2, 3, 4, 5, 6});
    const auto vec4 = make("vec4", {1, 2, 3, 4});
    const auto f32 = make({1, 2, 3});
    // The index counts elements: element 1 of a Vec3 buffer starts at word 3 and yields 4, 5, 6.
    // Index 2 would start at word 6, the end of the storage.
    auto v = table.buffer_get_vec3(table.context, vec3, 1);
    ASSERT_TRUE(v);
    EXPECT_EQ((Words{v->x, v->y, v->z}), (Words{4, 5, 6}));
    EXPECT_FALSE(table.buffer_get_vec3(table.context, vec3, 2));
    EXPECT_FALSE(
        table.buffer_get_vec3(table.context, f32, 0));  // three words, but not a Vec3 buffer
    const scripting::CallbackVec3 seven{7, 8, 9};
    EXPECT_TRUE(table.buffer_set_vec3(table.context, vec3, 0, &seven));
    EXPECT_FALSE(table.buffer_set_vec3(table.context, vec3, 2, &seven));
    EXPECT_EQ(words(vec3), (Words{7, 8, 9, 4, 5, 6}));

    auto q = table.buffer_get_quat(table.context, vec4, 0);  // Vec4 buffers qualify too
    ASSERT_TRUE(q);
    EXPECT_EQ((Words{q->x, q->y, q->z, q->w}), (Words{1, 2, 3, 4}));
    const scripting::CallbackQuat unit{0, 0, 0, 1};
    EXPECT_FALSE(table.buffer_set_quat(table.context, vec3, 0, &unit));
    EXPECT_TRUE(table.buffer_set_quat(table.context, vec4, 0, &unit));
    EXPECT_EQ(words(vec4), (Words{0, 0, 0, 1}));
}

// Pinning copies the words into memory of the caller once and notes the address. From then on the
// two sides are independent, so neither a write to the view nor a write to the buffer shows up on
// the other side.
TEST_F(SubstrateWorld, PinnedViewIsACopyTheBufferOpsLeaveAlone) {
    const auto id = make({1, 2, 3});
    float view[3] = {};
    auto* bytes = reinterpret_cast<std::byte*>(view);
    // Three floats need 12 bytes and only 8 are offered. The refusal must come before anything is
    // noted, so the record still has no pinned view.
    EXPECT_FALSE(table.buffer_pin_bytes(table.context, id, bytes, sizeof(view) - 4));
    EXPECT_FALSE(state().cpu_buffers.at(id).pinned_view);
    EXPECT_TRUE(table.buffer_pin_bytes(table.context, id, bytes, sizeof(view)));
    EXPECT_EQ((Words{view[0], view[1], view[2]}), (Words{1, 2, 3}));
    view[0] = 42;
    EXPECT_EQ(table.buffer_read(table.context, id, 0, 1), Words{1});
    const Words nine{9};
    EXPECT_TRUE(table.buffer_write(table.context, id, 1, nine.data(), 1));
    EXPECT_EQ(view[1], 2.0f);
    ASSERT_TRUE(state().cpu_buffers.at(id).pinned_view);
    EXPECT_EQ(state().cpu_buffers.at(id).pinned_view->address, bytes);
}

struct Collected {
    std::vector<float> seen;
};

TEST_F(SubstrateWorld, WithDataHandsOutTheLiveWords) {
    const auto id = make({1, 2});
    Collected collected;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches its
    // results through the user pointer. The count it gets is in words.
    auto double_them = [](void* user, float* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            data[i] *= 2;
        static_cast<Collected*>(user)->seen.assign(data, data + count);
    };
    EXPECT_TRUE(table.buffer_with_data(table.context, id, double_them, &collected));
    EXPECT_EQ(words(id), (Words{2, 4}));
    EXPECT_EQ(collected.seen, (Words{2, 4}));
    EXPECT_FALSE(table.buffer_with_data(table.context, 5, double_them, &collected));
    EXPECT_TRUE(profiled("substrate.buffer.with_data_cpu.total"));
}

TEST_F(SubstrateWorld, WritesAndReadsRecordTheirSpans) {
    // The test writes nothing itself, so the two write spans have to come from make filling the
    // buffer through the bridge.
    const auto id = make({1, 2});
    (void)table.buffer_read(table.context, id, 0, 2);
    for (const char* label :
         {"substrate.buffer.write_cpu.write_range", "substrate.buffer.write_cpu.total",
          "substrate.buffer.read_cpu.read_range", "substrate.buffer.read_cpu.total"})
        EXPECT_TRUE(profiled(label)) << label;
}

}  // namespace
}  // namespace vorn::engine
