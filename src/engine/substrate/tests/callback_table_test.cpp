// The table as a whole: its layout, the timing span slot, and the defaults a slot answers
// when the world cannot lend it the substrate state.

#include "substrate_fixture.hpp"

#include <cstddef>

namespace vorn::engine {
namespace {

using testing::SubstrateWorld;

// Offsets are counted in pointer widths, so a slot added or dropped ahead of a checked one moves
// it and fails the test. apply_window sits at index 84 and the context right behind it, at index
// 85.
TEST(SubstrateTable, HoldsEightyFiveSlotsThenTheContext) {
    using Table = scripting::SubstrateCallbackTable;
    EXPECT_EQ(offsetof(Table, context), scripting::kSubstrateSlotCount * sizeof(void*));
    EXPECT_EQ(offsetof(Table, buffer_create), 10 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, gpu_buffer_create), 29 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, jobs_release_owner), 42 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, batch_read_ids), 46 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, unary), 60 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, fft1d), 77 * sizeof(void*));
    EXPECT_EQ(offsetof(Table, apply_window), 84 * sizeof(void*));
}

TEST_F(SubstrateWorld, RecordSpanNeverRecordsANegativeDuration) {
    // The last argument is the start time. A start 60000 ms ahead of the clock gives a negative
    // elapsed time, which has to be stored as 0 while the call still counts as one.
    table.record_span(table.context, "substrate.buffer.method_write.total",
                      engine_clock_ms() + 60000.0);
    for (const auto& [name, stat] : profiler.snapshot())
        if (name == "substrate.buffer.method_write.total") {
            EXPECT_EQ(stat.count, 1u);
            EXPECT_EQ(stat.last_ms, 0.0f);
            return;
        }
    FAIL() << "span not recorded";
}

TEST(SubstrateTableWithoutProfiler, RecordSpanDoesNothing) {
    ecs::World world;
    SubstrateContext context{&world};
    auto table = substrate_callback_table(&context);
    // With no profiler in the world the span is dropped, and the call must not insert one as a
    // side effect.
    table.record_span(table.context, "substrate.buffer.method_read.total", 0.0);
    EXPECT_EQ(world.resource<SystemProfiler>(), nullptr);
}

// buffer_with_data keeps the state lent out while its callback runs, so a slot called from inside
// cannot borrow it again and answers its default.
TEST_F(SubstrateWorld, ASlotCalledWhileTheStateIsLentOutAnswersItsDefault) {
    const auto id = make({1, 2, 3});
    struct Nested {
        scripting::SubstrateCallbackTable* table;
        std::uint64_t id;
        // Both results start at the opposite of the expected default, so a nested call that never
        // ran would fail the test too.
        bool inner_fill = true;
        std::uint64_t inner_create = 1;
    } nested{&table, id};
    auto reenter = [](void* user, float*, std::size_t) {
        auto* n = static_cast<Nested*>(user);
        n->inner_fill = n->table->buffer_fill(n->table->context, n->id, 9);
        n->inner_create = n->table->buffer_create(n->table->context, "f32", 1);
    };
    EXPECT_TRUE(table.buffer_with_data(table.context, id, reenter, &nested));
    EXPECT_FALSE(nested.inner_fill);
    EXPECT_EQ(nested.inner_create, 0u);
    EXPECT_EQ(words(id), (std::vector<float>{1, 2, 3}));
}

TEST(SubstrateTableWithoutState, SlotsAnswerTheirDefaults) {
    ecs::World world;
    SubstrateContext context{&world};
    auto table = substrate_callback_table(&context);
    EXPECT_EQ(table.buffer_create(table.context, "f32", 4), 0u);
    // The answer is an empty optional, not an empty vector: without the state even a window of
    // zero words has no buffer behind it.
    EXPECT_FALSE(table.buffer_read(table.context, 1, 0, 0));
    EXPECT_EQ(table.reduce(table.context, 1, 0).status, 0u);
    EXPECT_FALSE(table.fft1d(table.context, 1, 2, false));
}

}  // namespace
}  // namespace vorn::engine
