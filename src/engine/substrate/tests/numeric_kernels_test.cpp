// The numeric kernels through their slots: element-wise operations, reductions, strided walks,
// seeded fills and the fused crowd kernels, with the aliasing and missing-buffer rules.

#include "substrate_fixture.hpp"

#include "vorn_engine/substrate/nx.hpp"

#include <cmath>
#include <limits>

namespace vorn::engine {
namespace {

using testing::SubstrateWorld;
using Words = std::vector<float>;
// NaN compares unequal even to itself, so a vector that should still hold kNaN cannot be checked
// with EXPECT_EQ; those words go through std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each case overwrites its own buffer in place. Fract keeps the sign of its input, as x minus its
// truncation does: -1.25 gives -0.25, not 0.75. Round takes halves away from zero, so 2.5 gives 3
// and -2.5 gives -3. Sign answers 0 for NaN as well as for zero.
TEST_F(SubstrateWorld, UnaryOperationsFollowTheirSignRules) {
    struct Case {
        std::uint32_t op;
        Words in, out;
    };
    for (const Case& c :
         {Case{nx::OP_UNARY_SIGN, {-0.0f, kNaN, -3, 2}, {0, 0, -1, 1}},
          Case{nx::OP_UNARY_FRACT, {-1.25f, 2.5f}, {-0.25f, 0.5f}},
          Case{nx::OP_UNARY_ROUND, {2.5f, -2.5f}, {3, -3}},
          Case{nx::OP_UNARY_ABS, {-0.0f, -2}, {0, 2}}, Case{nx::OP_UNARY_SQUARE, {-3}, {9}},
          Case{nx::OP_UNARY_RECIP, {0, 4}, {kInf, 0.25f}},
          Case{nx::OP_UNARY_RECIP_SQRT, {4}, {0.5f}}}) {
        const auto id = make(c.in);
        EXPECT_TRUE(table.unary(table.context, id, c.op));
        EXPECT_EQ(words(id), c.out) << "op " << c.op;
    }
    // Float equality holds -0 and 0 to be equal, so the comparisons above cannot see the sign of a
    // zero. Only signbit shows that negation flipped it.
    const auto zero = make({0.0f});
    EXPECT_TRUE(table.unary(table.context, zero, nx::OP_UNARY_NEG));
    EXPECT_TRUE(std::signbit(words(zero)[0]));
    // An operation code of 18 and a buffer id that was never made both answer false.
    EXPECT_FALSE(table.unary(table.context, zero, 18));
    EXPECT_FALSE(table.unary(table.context, 99, nx::OP_UNARY_SIN));
}

TEST_F(SubstrateWorld, UnaryCoversEveryWordOfAVectorBuffer) {
    // Two vec3 elements are six words. A kernel that counted elements instead of words would stop
    // after the second root and leave 9, 16, 25 and 36 behind.
    const auto id = make("vec3", {1, 4, 9, 16, 25, 36});
    EXPECT_TRUE(table.unary(table.context, id, nx::OP_UNARY_SQRT));
    EXPECT_EQ(words(id), (Words{1, 2, 3, 4, 5, 6}));
}

TEST_F(SubstrateWorld, ScalarMinAndMaxGiveTheScalarAgainstNaN) {
    // The scalar is the answer whenever the comparison with the word fails. The NaN word therefore
    // becomes 2 under MIN, and a NaN scalar under MAX turns the whole buffer to NaN. std::fmax
    // would instead keep the numbers, so it cannot replace this rule.
    const auto id = make({kNaN, 1, 3});
    EXPECT_TRUE(table.binary_scalar(table.context, id, nx::OP_BS_MIN, 2));
    EXPECT_EQ(words(id), (Words{2, 1, 2}));
    EXPECT_TRUE(table.binary_scalar(table.context, id, nx::OP_BS_MAX, kNaN));
    for (float w : words(id))
        EXPECT_TRUE(std::isnan(w));
    // The two operations build on each other in place: 2 and 3 are squared to 4 and 9, then halved
    // to 2 and 4.5.
    const auto other = make({2, 3});
    EXPECT_TRUE(table.binary_scalar(table.context, other, nx::OP_BS_POW, 2));
    EXPECT_TRUE(table.binary_scalar(table.context, other, nx::OP_BS_SCALE, 0.5f));
    EXPECT_EQ(words(other), (Words{2, 4.5f}));
    EXPECT_FALSE(table.binary_scalar(table.context, other, 9, 1));
}

TEST_F(SubstrateWorld, BufferPairsWorkOverTheShorterLength) {
    // Ten words meet four, so only the first four sums are made and the words from 5 onward keep
    // their values. A length mismatch is not an error here.
    const auto dst = make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const auto src = make({10, 10, 10, 10});
    EXPECT_TRUE(table.binary_buffer(table.context, dst, src, nx::OP_BB_ADD));
    EXPECT_EQ(words(dst), (Words{11, 12, 13, 14, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(
        table.binary_buffer(table.context, src, src, nx::OP_BB_ADD));  // the same id doubles
    EXPECT_EQ(words(src), (Words{20, 20, 20, 20}));
    // The source now holds 20s from the doubling. The copy reaches index 3 and stops, so index 4
    // still holds its old 5.
    EXPECT_TRUE(table.binary_buffer(table.context, dst, src, nx::OP_BB_COPY));
    EXPECT_EQ(words(dst)[3], 20);
    EXPECT_EQ(words(dst)[4], 5);
    EXPECT_FALSE(table.binary_buffer(table.context, dst, src, 7));
    EXPECT_FALSE(table.binary_buffer(table.context, dst, 99, nx::OP_BB_ADD));
}

TEST_F(SubstrateWorld, ReductionsOfEmptyAndNaNBuffers) {
    // A length of zero is allowed and still gives a usable id, so the reductions below must answer
    // with status 1 rather than refuse.
    const auto empty = table.buffer_create(table.context, "f32", 0);
    struct Case {
        std::uint32_t op;
        float empty_value;
    };
    // Min and max answer the infinities that any real value would replace. The mean is 0, not the
    // NaN that dividing 0 by 0 would give.
    for (const Case& c :
         {Case{nx::OP_RD_SUM, 0}, Case{nx::OP_RD_MIN, kInf}, Case{nx::OP_RD_MAX, -kInf},
          Case{nx::OP_RD_MEAN, 0}, Case{nx::OP_RD_NORM_L1, 0}, Case{nx::OP_RD_NORM_L2, 0}}) {
        // The status is what tells a true result of 0 from a refusal, so it is checked along with
        // the value.
        const auto r = table.reduce(table.context, empty, c.op);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.value, c.empty_value) << "op " << c.op;
    }
    // Min and max skip NaN words, even one in first place, which would spoil a plain loop that
    // starts from the first word.
    const auto mixed = make({kNaN, 3, 1});
    EXPECT_EQ(table.reduce(table.context, mixed, nx::OP_RD_MIN).value, 1);
    EXPECT_EQ(table.reduce(table.context, mixed, nx::OP_RD_MAX).value, 3);
    // The values work out by hand: the L2 norm is sqrt(9 + 16) = 5, the L1 norm 3 + 4 = 7 and the
    // mean (3 - 4) / 2 = -0.5.
    const auto v = make({3, -4});
    EXPECT_EQ(table.reduce(table.context, v, nx::OP_RD_NORM_L2).value, 5);
    EXPECT_EQ(table.reduce(table.context, v, nx::OP_RD_NORM_L1).value, 7);
    EXPECT_EQ(table.reduce(table.context, v, nx::OP_RD_MEAN).value, -0.5f);
    EXPECT_EQ(table.reduce(table.context, v, 6).status, 0u);
    EXPECT_EQ(table.reduce(table.context, 99, nx::OP_RD_SUM).status, 0u);
    // The product also runs over the shorter length: 3 * 1 + -4 * 2 = -5, and the 100 has no
    // partner.
    const auto dot = table.dot(table.context, v, make({1, 2, 100}));
    EXPECT_EQ(dot.status, 1u);
    EXPECT_EQ(dot.value, -5);
    EXPECT_EQ(table.dot(table.context, v, 99).status, 0u);
}

TEST_F(SubstrateWorld, ClampWithCrossedBoundsRaisesToTheLowerOne) {
    // The lower bound is 1 and the upper 0. A word below 1 is raised to 1 and not lowered again,
    // so 0.5 and -3 both give 1, while 3 is only above the upper bound and gives 0. NaN passes
    // through. std::clamp leaves crossed bounds undefined, so this order is the kernel's own rule.
    const auto id = make({0.5f, kNaN, -3, 3});
    EXPECT_TRUE(table.clamp_scalar(table.context, id, 1, 0));
    const Words w = words(id);
    EXPECT_EQ(w[0], 1);
    EXPECT_TRUE(std::isnan(w[1]));
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(w[3], 0);
}

TEST_F(SubstrateWorld, StridedWalksTouchOneColumn) {
    // Nine words stand for three rows of three. Stride 3 from offset 1 visits indices 1, 4 and 7,
    // which is the middle column.
    const auto id = make(Words(9, 1));
    EXPECT_TRUE(table.strided(table.context, id, nx::OP_ST_MUL, 5, 3, 1));
    EXPECT_EQ(words(id), (Words{1, 5, 1, 1, 5, 1, 1, 5, 1}));
    // A stride of 0 could never advance through the buffer. The call answers true but writes
    // nothing, so word 0 is still 1 and not the fill value 0.
    EXPECT_TRUE(table.strided(table.context, id, nx::OP_ST_FILL, 0, 0, 0));
    EXPECT_EQ(words(id)[0], 1);
    EXPECT_FALSE(table.strided(table.context, id, 3, 0, 1, 0));

    const auto dst = make(Words(9, 0));
    const auto src = make({1, 2});
    // The source is scaled by 2 on its way: 1 lands as 2 at index 0 and 2 as 4 at index 3. The
    // source then ends, so index 6 keeps its 0.
    EXPECT_TRUE(table.strided_from(table.context, dst, src, nx::OP_SF_COPY, 2, 3, 0, 1, 0));
    EXPECT_EQ(words(dst), (Words{2, 0, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(table.strided_from(table.context, dst, src, nx::OP_SF_ADD, 1, 3, 0, 0,
                                   0));  // source stride 0
    // Adding with a source stride of 0 also changes nothing; word 0 would be 3 if even one step
    // had run.
    EXPECT_EQ(words(dst)[0], 2);
    EXPECT_FALSE(table.strided_from(table.context, dst, src, 2, 1, 1, 0, 1, 0));
}

TEST_F(SubstrateWorld, SeededFillsArePrefixStableAndInRange) {
    // Both fills use seed 0 but differ in length. Equal first halves show that a word depends on
    // the seed and its index, not on the size of the buffer.
    const auto shorter = make(Words(4, 0));
    const auto longer = make(Words(8, 0));
    EXPECT_TRUE(table.fill_random_uniform(table.context, shorter, -1, 1, 0));
    EXPECT_TRUE(table.fill_random_uniform(table.context, longer, -1, 1, 0));
    const Words a = words(shorter), b = words(longer);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
    // The range is half open: the lower bound may appear, the upper bound may not.
    for (float w : b) {
        EXPECT_GE(w, -1);
        EXPECT_LT(w, 1);
    }
    EXPECT_TRUE(table.fill_random_uniform(table.context, shorter, -1, 1, 1));
    EXPECT_NE(words(shorter), a);
    EXPECT_FLOAT_EQ(nx::seeded_unit(0, 0), nx::seeded_unit(0, 0));

    // With 4096 samples and a deviation of 2, the mean's standard error is 2 / 64, about 0.03, so
    // a tolerance of 0.2 is wide. The seed is fixed, so the outcome does not vary between runs.
    const auto normal = make(Words(4096, 0));
    EXPECT_TRUE(table.fill_random_normal(table.context, normal, 10, 2, 7));
    const float mean = table.reduce(table.context, normal, nx::OP_RD_MEAN).value;
    EXPECT_NEAR(mean, 10, 0.2);
    const Words first = words(normal);
    EXPECT_TRUE(table.fill_random_normal(table.context, normal, 10, 2, 7));
    EXPECT_EQ(words(normal), first);
    EXPECT_FALSE(table.fill_random_normal(table.context, 99, 0, 1, 0));
}

TEST_F(SubstrateWorld, AxpbyAndLerpSlotsShareTheHandleRoutines) {
    // The first factor belongs to y and the second to x: 2 * 1 + 0.5 * 10 = 7 and 2 * 2 + 0.5 * 20
    // = 14. The lerp at 1 must land exactly on x.
    const auto y = make({1, 2});
    const auto x = make({10, 20});
    EXPECT_TRUE(table.axpby(table.context, y, 2, x, 0.5f));
    EXPECT_EQ(words(y), (Words{7, 14}));
    EXPECT_TRUE(table.lerp_to(table.context, y, x, 1));
    EXPECT_EQ(words(y), (Words{10, 20}));
    EXPECT_FALSE(table.axpby(table.context, y, 1, make("vec3", {1, 2, 3}), 1));
}

TEST_F(SubstrateWorld, SinCosWritesTheSineBeforeLookingForTheCosine) {
    const auto angles = make({0, 1.5707964f});
    const auto sine = make({9, 9, 9});
    // The missing cosine buffer makes the call answer false, yet the sines are already stored, so
    // false does not mean nothing changed. The third 9 stays because there are only two angles.
    EXPECT_FALSE(table.sin_cos_to(table.context, angles, sine, 99));
    EXPECT_EQ(words(sine), (Words{0, 1, 9}));
    // Each output is limited by its own length, so a one-word cosine buffer takes only cos(0) = 1
    // and the call still succeeds.
    const auto cosine = make({9});
    EXPECT_TRUE(table.sin_cos_to(table.context, angles, sine, cosine));
    EXPECT_EQ(words(cosine), (Words{1}));
}

TEST_F(SubstrateWorld, WanderWithoutJitterWalksAlongZ) {
    const auto positions = make("vec3", {0, 0, 0, 1, 1, 1});
    const auto yaws = make({0, 0});
    // The buffer starts full of 5s so that a rotation word the kernel failed to write would show
    // up.
    const auto rotations = make("quat", Words(8, 5));
    EXPECT_TRUE(table.wander_yaw2d(table.context, positions, yaws, rotations, 1, 0, 3));
    EXPECT_EQ(words(positions), (Words{0, 0, 1, 1, 1, 2}));
    EXPECT_EQ(words(rotations), (Words{0, -0.0f, 0, 1, 0, -0.0f, 0, 1}));
    // Rotations are optional: id 0 means none and the call succeeds, whereas the unknown id 99
    // further down is refused. From yaw 0, one step may turn by at most the jitter of 0.5.
    EXPECT_TRUE(table.wander_yaw2d(table.context, positions, yaws, 0, 1, 0.5f, 3));
    for (float yaw : words(yaws))
        EXPECT_LE(std::fabs(yaw), 0.5f);
    EXPECT_FALSE(
        table.wander_yaw2d(table.context, yaws, yaws, 0, 1, 0, 3));  // positions need 3 words
    EXPECT_FALSE(table.wander_yaw2d(table.context, positions, yaws, 99, 1, 0, 3));
}

TEST_F(SubstrateWorld, FusedKernelsCheckTheirElementWidths) {
    const auto quats = make("quat", Words(4, 0));
    // The quaternion holds the negated sine of half the yaw in y and the cosine in w. This float
    // lies slightly above pi, so half of it is just past a quarter turn and the cosine is about
    // -4.4e-8 instead of 0.
    const auto yaws = make({3.14159265f});
    EXPECT_TRUE(table.quat_from_yaw(table.context, quats, yaws));
    const Words q = words(quats);
    EXPECT_EQ(q[0], 0);
    EXPECT_FLOAT_EQ(q[1], -1);
    EXPECT_NEAR(q[3], -4.4e-8, 1e-8);
    EXPECT_FALSE(table.quat_from_yaw(table.context, yaws, yaws));

    // One position meets two velocities, so only the first is used: (1, 2, 3) * 0.5 is added and
    // the second is ignored.
    const auto positions = make("vec3", {0, 0, 0});
    const auto velocities = make("vec3", {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(table.integrate_position(table.context, positions, velocities, 0.5f));
    EXPECT_EQ(words(positions), (Words{0.5f, 1, 1.5f}));
    EXPECT_FALSE(table.integrate_position(table.context, positions, yaws, 1));

    // A vector as short as 1e-9 is left as it is instead of being divided by a tiny length. The
    // second has length 5, so 3 and 4 become 0.6 and 0.8.
    const auto vectors = make("vec3", {1e-9f, 0, 0, 3, 0, 4});
    EXPECT_TRUE(table.normalize_vec3(table.context, vectors));
    EXPECT_EQ(words(vectors), (Words{1e-9f, 0, 0, 0.6f, 0, 0.8f}));
    EXPECT_FALSE(table.normalize_vec3(table.context, yaws));
}

}  // namespace
}  // namespace vorn::engine
