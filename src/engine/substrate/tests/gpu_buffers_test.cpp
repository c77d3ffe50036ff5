// GPU buffers through the bridge's slots: the records they keep, re-acquisition by name, the
// renderer commands they queue in call order, and the plain defaults of every call a script
// can get wrong.

#include "substrate_fixture.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/substrate/kernels.hpp"

#include <vorn_log/ring.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace sc = ::vorn::scripting;

class GpuBufferSlots : public testing::SubstrateWorld {
  protected:
    void SetUp() override {
        SubstrateWorld::SetUp();
        log::set_log_listener([this](const log::LogEntry& entry) {
            logs.push_back(entry.level + " " + entry.message);
        });
    }
    void TearDown() override { log::set_log_listener(nullptr); }

    std::uint64_t create(std::optional<std::string_view> name, std::string_view element,
                         std::uint32_t count, bool vertex = false, bool index = false,
                         bool readback = false) {
        return table.gpu_buffer_create(table.context, name, element, count, vertex, index,
                                       readback);
    }
    std::vector<sc::ScriptMutationCommand> queued() {
        std::vector<sc::ScriptMutationCommand> out;
        for (auto& entry : sc::take_pending_mutations(host()))
            out.push_back(std::move(entry.command));
        return out;
    }

    std::vector<std::string> logs;
};

TEST_F(GpuBufferSlots, CreateQueuesTheRendererBufferAndReportsItsShape) {
    const auto id = create("field", "VEC3", 4096, true, false, true);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(table.gpu_buffer_name(table.context, id), "field");
    EXPECT_EQ(table.gpu_buffer_length(table.context, id), 4096u);
    EXPECT_EQ(table.gpu_buffer_type(table.context, id), "Vec3");
    EXPECT_TRUE(state().cpu_buffers.empty());

    auto commands = queued();
    ASSERT_EQ(commands.size(), 1u);
    const auto* made = commands[0].as<sc::GpuBufferCreate>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "field");
    EXPECT_EQ(made->size_bytes, 4096u * 12u);
    EXPECT_TRUE(made->vertex);
    EXPECT_FALSE(made->index);
    EXPECT_TRUE(made->readback);
    EXPECT_EQ(commands[0].kind(), 185);
}

TEST_F(GpuBufferSlots, ANameIsReacquiredAndTheLastDestroyReleasesIt) {
    const auto first = create("heights", "f32", 64);
    const auto again = create("heights", "F32", 64, true);  // usage is not compared
    EXPECT_EQ(first, again);
    EXPECT_EQ(queued().size(), 1u);  // one renderer buffer for both holders

    EXPECT_TRUE(table.gpu_buffer_destroy(table.context, first));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(table.gpu_buffer_name(table.context, again),
              "heights");  // alive for the other holder
    EXPECT_TRUE(table.gpu_buffer_destroy(table.context, again));
    auto commands = queued();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_NE(commands[0].as<sc::GpuBufferDestroy>(), nullptr);
    EXPECT_EQ(commands[0].as<sc::GpuBufferDestroy>()->name, "heights");
    EXPECT_FALSE(table.gpu_buffer_name(table.context, first));
    EXPECT_FALSE(table.gpu_buffer_destroy(table.context, first));
    EXPECT_TRUE(queued().empty());

    // The name is free again and gets a fresh id.
    const auto later = create("heights", "f32", 32);
    EXPECT_NE(later, 0u);
    EXPECT_NE(later, first);
}

TEST_F(GpuBufferSlots, ANameHoldingAnotherShapeIsRefusedWithTheConflict) {
    const auto id = create("heights", "f32", 64);
    queued();
    EXPECT_EQ(create("heights", "f32", 32), 0u);
    EXPECT_EQ(create("heights", "vec4", 64), 0u);
    EXPECT_TRUE(queued().empty());
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0],
              "ERROR [substrate] createBuffer 'heights': that name already holds f32 x 64, and "
              "this asks for f32 x 32. "
              "Destroy the existing buffer, or name this one differently.");
    EXPECT_NE(logs[1].find("holds f32 x 64, and this asks for vec4 x 64"), std::string::npos);
    EXPECT_EQ(table.gpu_buffer_length(table.context, id), 64u);
}

TEST_F(GpuBufferSlots, UnnamedBuffersGetTheirOwnMintedNames) {
    const auto a = create(std::nullopt, "f32", 4);
    const auto b = create(std::string_view(), "f32", 4);  // empty counts as absent
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    const auto name_a = table.gpu_buffer_name(table.context, a).value_or("");
    const auto name_b = table.gpu_buffer_name(table.context, b).value_or("");
    EXPECT_EQ(name_a.rfind("__sub_gpu_", 0), 0u) << name_a;
    EXPECT_EQ(name_b.rfind("__sub_gpu_", 0), 0u) << name_b;
    EXPECT_EQ(std::stoull(name_b.substr(10)), std::stoull(name_a.substr(10)) + 1);
    const auto commands = queued();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].as<sc::GpuBufferCreate>()->name, name_b);
}

TEST_F(GpuBufferSlots, FloatWritesCountElementsAndByteWritesCountBytes) {
    const auto vec3 = create("v3", "vec3", 8);
    const auto vec4 = create("v4", "vec4", 8);
    queued();
    const std::vector<float> values = {1.0f, 2.0f, 3.0f};
    EXPECT_TRUE(table.gpu_buffer_write(table.context, vec3, 1, values.data(), values.size()));
    EXPECT_TRUE(table.gpu_buffer_write(table.context, vec4, 1, values.data(), values.size()));
    // The renderer, not the slot, checks the window against the buffer's size.
    EXPECT_TRUE(table.gpu_buffer_write(table.context, vec3, 100, values.data(), values.size()));
    const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_TRUE(table.gpu_buffer_write_bytes(table.context, vec3, 8, bytes.data(), bytes.size()));
    EXPECT_FALSE(table.gpu_buffer_write_bytes(table.context, vec3, 8, bytes.data(), 6));
    EXPECT_FALSE(table.gpu_buffer_write_bytes(table.context, vec3, 2, bytes.data(), bytes.size()));

    struct Expect {
        const char* name;
        std::uint64_t offset;
        std::size_t size;
    };
    const std::vector<Expect> expected = {
        {"v3", 12, 12}, {"v4", 16, 12}, {"v3", 1200, 12}, {"v3", 8, 8}};
    const auto commands = queued();
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto* write = commands[i].as<sc::GpuBufferWrite>();
        ASSERT_NE(write, nullptr) << i;
        EXPECT_EQ(write->name, expected[i].name) << i;
        EXPECT_EQ(write->byte_offset, expected[i].offset) << i;
        EXPECT_EQ(write->bytes.size(), expected[i].size) << i;
    }
    const auto* first = commands[0].as<sc::GpuBufferWrite>();
    float back[3];
    std::memcpy(back, first->bytes.data(), sizeof back);
    EXPECT_EQ(back[2], 3.0f);
    EXPECT_EQ(commands[3].as<sc::GpuBufferWrite>()->bytes, bytes);
}

TEST_F(GpuBufferSlots, AReadAnswersAFreshPendingKeyAndQueuesTheWindow) {
    const auto id = create("out", "f32", 16, false, false, true);
    queued();
    const auto key = table.gpu_buffer_read(table.context, id, 4, 8);
    const auto next = table.gpu_buffer_read(table.context, id, 0, 0);
    ASSERT_TRUE(key && next);
    ASSERT_EQ(key->rfind("substrate_readback_", 0), 0u) << *key;
    EXPECT_EQ(std::stoull(next->substr(19)), std::stoull(key->substr(19)) + 1);
    const auto commands = queued();
    ASSERT_EQ(commands.size(), 2u);
    const auto* read = commands[0].as<sc::GpuBufferReadback>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(commands[0].kind(), 189);
    EXPECT_EQ(read->name, "out");
    EXPECT_EQ(read->result_key, *key);
    EXPECT_EQ(read->word_offset, 4u);
    EXPECT_EQ(read->word_count, 8u);
}

TEST_F(GpuBufferSlots, WhatAScriptGetsWrongAnswersTheDefaultsAndQueuesNothing) {
    const auto cpu = table.buffer_create(table.context, "f32", 4);  // id 1 names no GPU buffer
    ASSERT_EQ(cpu, 1u);
    EXPECT_EQ(create("bad", "vec2", 4), 0u);
    EXPECT_EQ(create("empty", "f32", 0), 0u);
    EXPECT_EQ(state().next_gpu_buffer_id, 1u);
    const float value = 1.0f;
    const std::uint8_t word[4] = {};
    for (std::uint64_t id : {std::uint64_t{0}, cpu, std::uint64_t{77}}) {
        EXPECT_FALSE(table.gpu_buffer_name(table.context, id)) << id;
        EXPECT_FALSE(table.gpu_buffer_length(table.context, id)) << id;
        EXPECT_FALSE(table.gpu_buffer_type(table.context, id)) << id;
        EXPECT_FALSE(table.gpu_buffer_read(table.context, id, 0, 1)) << id;
        EXPECT_FALSE(table.gpu_buffer_write(table.context, id, 0, &value, 1)) << id;
        EXPECT_FALSE(table.gpu_buffer_write_bytes(table.context, id, 0, word, 4)) << id;
        EXPECT_FALSE(table.gpu_buffer_destroy(table.context, id)) << id;
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(logs.empty());

    // Without the state (taken by an enclosing call) every slot answers its default.
    const auto id = create("kept", "f32", 4);
    queued();
    (void)world.resource_scope<SubstrateState>([&](ecs::World&, SubstrateState&) {
        EXPECT_EQ(create("other", "f32", 4), 0u);
        EXPECT_FALSE(table.gpu_buffer_name(table.context, id));
        EXPECT_FALSE(table.gpu_buffer_read(table.context, id, 0, 1));
        EXPECT_FALSE(table.gpu_buffer_destroy(table.context, id));
        return 0;
    });
    EXPECT_TRUE(queued().empty());
}

// With the world's compute queue, buffer work takes its place among the substrate's dispatches
// in call order, so the renderer's batch runs a read after the dispatch before it; the mutation
// queue sees none of it.
TEST_F(GpuBufferSlots, WithAComputeQueueBufferWorkAndDispatchesShareOneOrder) {
    world.insert_resource(ComputeCommandQueue{});
    const auto id = create("field", "vec4", 2, true, true, true);
    const std::vector<float> values = {1.0f, 2.0f, 3.0f, 4.0f};
    ASSERT_TRUE(table.gpu_buffer_write(table.context, id, 1, values.data(), values.size()));
    ASSERT_FALSE(substrate::dispatch_compute_job(world, "grow", {"field"}, {2, 1, 1}));
    const auto first = table.gpu_buffer_read(table.context, id, 4, 0);
    const std::uint8_t word[4] = {7, 0, 0, 0};
    ASSERT_TRUE(table.gpu_buffer_write_bytes(table.context, id, 0, word, 4));
    ASSERT_FALSE(substrate::dispatch_compute_job(world, "grow", {"field"}, {2, 1, 1}));
    const auto second = table.gpu_buffer_read(table.context, id, 0, 1);
    ASSERT_TRUE(table.gpu_buffer_destroy(table.context, id));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(queued().empty());

    const auto& ready = world.resource<ComputeCommandQueue>()->ready;
    std::vector<std::size_t> kinds;
    for (const auto& command : ready)
        kinds.push_back(command.index());
    using namespace compute;
    auto tag = [](auto alternative) { return ComputeCommand(std::move(alternative)).index(); };
    EXPECT_EQ(kinds,
              (std::vector<std::size_t>{tag(CreateBuffer{}), tag(WriteBuffer{}), tag(Dispatch{}),
                                        tag(ReadBuffer{}), tag(WriteBuffer{}), tag(Dispatch{}),
                                        tag(ReadBuffer{}), tag(DestroyBuffer{})}));
    ASSERT_EQ(kinds.size(), 8u);
    const auto& made = std::get<CreateBuffer>(ready[0]);
    EXPECT_EQ(made.name, "field");
    EXPECT_EQ(made.size, 32u);
    EXPECT_TRUE(made.vertex && made.index);
    const auto& write = std::get<WriteBuffer>(ready[1]);
    EXPECT_EQ(write.offset, 16u);
    ASSERT_EQ(write.data.size(), 16u);
    float back[4];
    std::memcpy(back, write.data.data(), sizeof back);
    EXPECT_EQ(back[3], 4.0f);
    const auto& read = std::get<ReadBuffer>(ready[3]);
    EXPECT_EQ(read.name, "field");
    EXPECT_EQ(read.result_key, *first);
    EXPECT_EQ(read.first_word, 4u);
    EXPECT_EQ(read.word_count, 0u);
    EXPECT_EQ(std::get<WriteBuffer>(ready[4]).offset, 0u);
    EXPECT_EQ(std::get<ReadBuffer>(ready[6]).result_key, *second);
    EXPECT_EQ(std::get<DestroyBuffer>(ready[7]).name, "field");
}

}  // namespace
}  // namespace vorn::engine
