#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/animation.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include <vorn_scripting/commands/vcs.hpp>
#include <vorn_scripting/commands/visualization.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_scripting/thread_state.hpp>

namespace vorn::scripting {
namespace {

class MutationQueueTest : public ::testing::Test {
  protected:
    ScriptHost host;
    void SetUp() override { reset_mutation_queues(host); }
    void TearDown() override {
        reset_mutation_queues(host);
        set_current_engine_mode("edit");
        take_edit_mode_writes();
    }
};

ScriptMutationCommand despawn(std::string id) {
    return EntityDespawn{std::move(id)};
}

// Kind numbers are fixed per kind and the names are the types' own, as logs and peers carry
// them; a number no built kind carries has no name.
TEST(MutationKinds, EveryKindHasItsNumberAndName) {
    struct Case {
        ScriptMutationCommand command;
        MutationKind number;
        std::string_view name;
    };
    const Case cases[] = {
        {EntitySpawn{}, 0, "EntitySpawn"},
        {TransformSetPosition{}, 14, "TransformSetPosition"},
        {SetBodyType{}, 35, "SetBodyType"},
        {AnimationRagdoll{}, 60, "AnimationRagdoll"},
        {ScriptComponentAddSynced{}, 65, "ScriptComponentAddSynced"},
        {ScriptComponentsSetActive{}, 71, "ScriptComponentsSetActive"},
        {SetMass{}, 29, "SetMass"},
        {EnsureLocalPlayer{}, 126, "EnsureLocalPlayer"},
        {WorldSwap{}, 165, "WorldSwap"},
        {PackOpen{}, 168, "PackOpen"},
        {AuthVerifyClaims{}, 170, "AuthVerifyClaims"},
        {WorldStartRuntimeDataSync{}, 173, "WorldStartRuntimeDataSync"},
        {WorldMarkUnloading{}, 175, "WorldMarkUnloading"},
        {VcsRequest{vcs::Head{}, "promise_1"}, 176, "VcsRequest"},
        {VisualizationTrack{}, 178, "VisualizationTrack"},
        {GpuBufferReadback{}, 189, "GpuBufferReadback"},
        {EngineModeChange{}, 219, "EngineModeChange"},
        {WorldDataWrite{}, 223, "WorldDataWrite"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.kind(), c.number) << c.name;
        EXPECT_EQ(c.command.kind_name(), c.name);
        EXPECT_EQ(mutation_kind_name(c.number), c.name);
    }
    for (MutationKind unbuilt : {140, 141, 169, 209, 214, 224, 227, 255})
        EXPECT_EQ(mutation_kind_name(unbuilt), "") << int(unbuilt);
}

// Copy assignment is a deep copy, whether the kinds differ or match, and survives itself.
TEST(MutationKinds, CopyAssignmentCopiesThePayload) {
    ScriptMutationCommand source = despawn("kept");
    ScriptMutationCommand other_kind = WorldConfigure{};
    other_kind = source;
    ScriptMutationCommand same_kind = despawn("old");
    same_kind = source;
    source.as<EntityDespawn>()->id = "changed";
    for (const ScriptMutationCommand* copy : {&other_kind, &same_kind}) {
        ASSERT_TRUE(copy->is<EntityDespawn>());
        EXPECT_EQ(copy->as<EntityDespawn>()->id, "kept");
    }
    auto& self = same_kind;
    same_kind = self;
    EXPECT_EQ(same_kind.as<EntityDespawn>()->id, "kept");
    EXPECT_EQ(same_kind.kind_name(), "EntityDespawn");
}

// Move assignment takes the payload over whatever kind the target held (heap-owning payloads
// on both sides, so a payload left undestroyed or destroyed twice shows), and a command moved
// onto itself keeps its payload.
TEST(MutationKinds, MoveAssignmentTakesThePayload) {
    const std::string long_id(64, 'k');  // beyond the short-string buffer: on the heap
    std::vector<ScriptMutationCommand> targets;
    targets.push_back(despawn("old"));
    targets.push_back(WorldConfigure{.world_guid = std::string(64, 'w')});
    targets.push_back(GpuBufferWrite{.name = "buf", .bytes = std::vector<std::uint8_t>(256, 7)});
    for (auto& target : targets) {
        ScriptMutationCommand source = despawn(long_id);
        target = std::move(source);
        ASSERT_TRUE(target.is<EntityDespawn>());
        EXPECT_EQ(target.as<EntityDespawn>()->id, long_id);
    }
    ScriptMutationCommand buffer =
        GpuBufferWrite{.name = "buf", .bytes = std::vector<std::uint8_t>(256, 7)};
    targets[0] = std::move(buffer);
    ASSERT_TRUE(targets[0].is<GpuBufferWrite>());
    EXPECT_EQ(targets[0].as<GpuBufferWrite>()->bytes.size(), 256u);
    auto& self = targets[0];
    targets[0] = std::move(self);
    ASSERT_TRUE(targets[0].is<GpuBufferWrite>());
    EXPECT_EQ(targets[0].as<GpuBufferWrite>()->bytes.size(), 256u);
}

// The VCS command a mutation carries is assigned the same way: copied and moved over another
// kind and over its own, and onto itself.
TEST(MutationKinds, VcsCommandAssignmentReplacesTheKind) {
    const std::string message(64, 'm');
    VcsCommand source = vcs::SetMessage{.stage_row_id = 3, .message = message};
    VcsCommand copied = vcs::Head{};
    copied = source;
    VcsCommand moved = vcs::Remove{.stage_row_id = 1, .path = std::string(64, 'p')};
    moved = VcsCommand(source);
    VcsCommand same_kind = vcs::SetMessage{.stage_row_id = 1, .message = "old"};
    same_kind = std::move(source);
    for (VcsCommand* command : {&copied, &moved, &same_kind}) {
        const auto* set = command->as<vcs::SetMessage>();
        ASSERT_NE(set, nullptr) << command->name();
        EXPECT_EQ(set->stage_row_id, 3u);
        EXPECT_EQ(set->message, message);
    }
    auto& self = copied;
    copied = self;
    copied = std::move(self);
    ASSERT_NE(copied.as<vcs::SetMessage>(), nullptr);
    EXPECT_EQ(copied.as<vcs::SetMessage>()->message, message);
}

TEST_F(MutationQueueTest, WithoutSinkCommandsWaitInOrder) {
    queue_script_mutation(host, despawn("a"));
    queue_script_mutation(host, despawn("b"));
    auto pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].command.as<EntityDespawn>()->id, "a");
    EXPECT_EQ(pending[1].command.as<EntityDespawn>()->id, "b");
    EXPECT_TRUE(pending[0].track_edits);
    EXPECT_TRUE(pending[0].issued_outside_component);
    EXPECT_TRUE(take_pending_mutations(host).empty());
}

TEST_F(MutationQueueTest, SinkAppliesOrDeclines) {
    std::vector<std::string> applied;
    install_mutation_sink(host, [&](ScriptMutationCommand c) {
        if (!c.is<EntityDespawn>()) return false;
        applied.push_back(c.as<EntityDespawn>()->id);
        return true;
    });
    queue_script_mutation(host, despawn("x"));
    queue_script_mutation(host, WorldConfigure{});
    EXPECT_EQ(applied, std::vector<std::string>{"x"});
    auto pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].command.is<WorldConfigure>());
}

// A sink may replace itself while it runs (its derived writes reach code that installs
// another): the running one keeps its captures to the end of its call, and the commands it
// queues after the replacement reach the new sink.
TEST_F(MutationQueueTest, ASinkReplacedWhileItRunsFinishesItsCall) {
    std::vector<std::string> seen;
    const std::string label(64, 'o');  // held by the callable, past any in-place buffer
    install_mutation_sink(host, [this, &seen, label](ScriptMutationCommand& c) {
        if (c.as<EntityDespawn>()->id != "first") return false;
        install_mutation_sink(host, [&seen](ScriptMutationCommand& d) {
            seen.push_back("new:" + d.as<EntityDespawn>()->id);
            return true;
        });
        queue_script_mutation(host, despawn("derived"));
        seen.push_back(label.substr(0, 3) + ":" + c.as<EntityDespawn>()->id);
        return true;
    });
    queue_script_mutation(host, despawn("first"));
    queue_script_mutation(host, despawn("later"));
    EXPECT_EQ(seen, (std::vector<std::string>{"new:derived", "ooo:first", "new:later"}));
    EXPECT_TRUE(take_pending_mutations(host).empty());
}

// A command queued in place stays with its caller when the sink applies it, and is moved into
// the pending queue when the sink declines it.
TEST_F(MutationQueueTest, InPlaceCommandsStayWithTheCallerOnlyWhenApplied) {
    install_mutation_sink(
        host, [](ScriptMutationCommand& c) { return c.as<EntityDespawn>()->id != "declined"; });
    ScriptMutationCommand command = despawn("applied-" + std::string(32, 'x'));
    queue_script_mutation_in_place(host, command);
    EXPECT_EQ(command.as<EntityDespawn>()->id, "applied-" + std::string(32, 'x'));
    command.as<EntityDespawn>()->id = "declined";
    queue_script_mutation_in_place(host, command);
    auto pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].command.as<EntityDespawn>()->id, "declined");
}

// The caller learns what became of each write: a refused one is dropped, not left for the
// router to try again, whether it was made at once or released by batch(fn); inside queue(fn)
// and without a sink every write waits.
TEST_F(MutationQueueTest, EachWriteSaysWhetherItLandedWaitsOrWasRefused) {
    auto answer = [](ScriptMutationCommand& c) {
        const std::string& id = c.as<EntityDespawn>()->id;
        if (id == "refused") return MutationOutcome::Refused;
        return id == "waits" ? MutationOutcome::Waiting : MutationOutcome::Applied;
    };
    EXPECT_EQ(queue_script_mutation(host, despawn("refused")), MutationOutcome::Waiting)
        << "no sink yet";
    take_pending_mutations(host);
    install_mutation_sink(host, MutationSink(answer));
    EXPECT_EQ(queue_script_mutation(host, despawn("applied")), MutationOutcome::Applied);
    EXPECT_EQ(queue_script_mutation(host, despawn("refused")), MutationOutcome::Refused);
    EXPECT_EQ(queue_script_mutation(host, despawn("waits")), MutationOutcome::Waiting);
    mutation_scopes(host).in_queue_depth = 1;
    EXPECT_EQ(queue_script_mutation(host, despawn("refused")), MutationOutcome::Waiting);
    mutation_scopes(host).in_queue_depth = 0;
    EXPECT_EQ(pending_deferred_count(host), 1u);
    clear_pending_deferred_mutations(host);
    auto pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].command.as<EntityDespawn>()->id, "waits");

    std::vector<QueuedMutation> batch;
    for (const char* id : {"refused", "waits", "applied"})
        batch.push_back(QueuedMutation{despawn(id)});
    release_batched_mutations(host, std::move(batch));
    pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].command.as<EntityDespawn>()->id, "waits");
}

TEST_F(MutationQueueTest, InsideQueueScopeEveryCommandTakesTheRingWithConsecutiveSequences) {
    int offered = 0;
    install_mutation_sink(host, [&](ScriptMutationCommand) { return ++offered, true; });
    mutation_scopes(host).in_queue_depth = 1;
    const auto first = next_deferred_sequence(host);
    queue_script_mutation(host, despawn("a"));
    queue_script_mutation(host, ScriptComponentRemove{{"e"}, "T", std::nullopt, std::nullopt});
    mutation_scopes(host).in_queue_depth = 0;
    EXPECT_EQ(offered, 0);
    auto drained = drain_pending_deferred_mutations(host, 10);
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0].sequence, first);
    EXPECT_EQ(drained[1].sequence, first + 1);
    EXPECT_EQ(drained_sequence_watermark(host), first + 2);
}

TEST_F(MutationQueueTest, ComponentStateChangesFromComponentCodeWaitOnTheRing) {
    install_mutation_sink(host, [](ScriptMutationCommand) { return true; });
    const ScriptMutationCommand cases[] = {
        ScriptComponentRemove{"e", "T", std::nullopt, std::nullopt},
        ScriptComponentSetEnabled{"e", "T", std::nullopt, false},
        ScriptComponentsSetActive{"e", false},
    };
    {
        InstanceCallScope in_component;
        for (const auto& c : cases)
            queue_script_mutation(host, c);
        queue_script_mutation(host, despawn("applied-by-sink"));
    }
    auto drained = drain_pending_deferred_mutations(host, 10);
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_FALSE(drained[0].issued_outside_component);
    EXPECT_TRUE(take_pending_mutations(host).empty());
    // The same change from outside component code goes to the sink.
    queue_script_mutation(host, cases[0]);
    EXPECT_EQ(pending_deferred_count(host), 0u);
}

TEST_F(MutationQueueTest, BatchSkipsTheSinkUntilReleased) {
    int applied = 0;
    install_mutation_sink(host, [&](ScriptMutationCommand c) {
        if (c.is<WorldConfigure>()) return false;
        return ++applied, true;
    });
    mutation_scopes(host).batch_active = true;
    queue_script_mutation(host, despawn("a"));
    queue_script_mutation(host, WorldConfigure{});
    queue_script_mutation(host, despawn("b"));
    mutation_scopes(host).batch_active = false;
    EXPECT_EQ(applied, 0);
    release_batched_mutations(host, take_pending_mutations(host));
    EXPECT_EQ(applied, 2);
    auto rest = take_pending_mutations(host);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(rest[0].command.is<WorldConfigure>());
}

TEST_F(MutationQueueTest, RingDrainKeepsWhatExceedsTheBudget) {
    for (int i = 0; i < 5; ++i)
        queue_deferred_mutation(host, despawn(std::to_string(i)));
    auto first = drain_pending_deferred_mutations(host, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(pending_deferred_count(host), 2u);
    auto second = drain_pending_deferred_mutations(host, 3);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].command.as<EntityDespawn>()->id, "3");
}

TEST_F(MutationQueueTest, SuppressedWritesAreNotTracked) {
    {
        EditTrackingSuppression scope;
        queue_script_mutation(host, despawn("a"));
    }
    queue_script_mutation(host, despawn("b"));
    auto pending = take_pending_mutations(host);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_FALSE(pending[0].track_edits);
    EXPECT_TRUE(pending[1].track_edits);
}

TEST_F(MutationQueueTest, EditTrackingRecordsOnlyInEditMode) {
    track_edit_mode_write("scene-1", "e1");
    set_current_engine_mode("play");
    track_edit_mode_write("scene-2", "e2");
    set_current_engine_mode("edit");
    {
        EditTrackingSuppression scope;
        track_edit_mode_scene_write("scene-3");
    }
    auto writes = take_edit_mode_writes();
    EXPECT_EQ(writes.scenes, (std::set<std::string>{"scene-1"}));
    EXPECT_EQ(writes.entities_by_scene["scene-1"], (std::set<std::string>{"e1"}));
}

// Repeated writes of one entity are recorded once; a write after the take is recorded again,
// and a write of the same id under another scene is not mistaken for the last one.
TEST_F(MutationQueueTest, RepeatedEditWritesAreRecordedAgainAfterATake) {
    for (int i = 0; i < 3; ++i)
        track_edit_mode_write("scene-1", "e1");
    track_edit_mode_write("scene-2", "e1");
    track_edit_mode_write("scene-1", "e1");
    auto first = take_edit_mode_writes();
    EXPECT_EQ(first.scenes, (std::set<std::string>{"scene-1", "scene-2"}));
    EXPECT_EQ(first.entities_by_scene["scene-1"], (std::set<std::string>{"e1"}));
    EXPECT_EQ(first.entities_by_scene["scene-2"], (std::set<std::string>{"e1"}));

    track_edit_mode_write("scene-1", "e1");
    auto second = take_edit_mode_writes();
    EXPECT_EQ(second.scenes, (std::set<std::string>{"scene-1"}));
    EXPECT_EQ(second.entities_by_scene["scene-1"], (std::set<std::string>{"e1"}));
}

// A run of writes into one scene reaches that scene's set without looking the scene up again:
// every write must land there, across another scene's writes and in the recording after a take.
TEST_F(MutationQueueTest, ConsecutiveWritesIntoOneSceneAllLand) {
    for (const char* id : {"a", "b"})
        track_edit_mode_write("scene-1", id);
    track_edit_mode_write("scene-2", "c");
    for (const char* id : {"d", "e"})
        track_edit_mode_write("scene-1", id);
    auto first = take_edit_mode_writes();
    EXPECT_EQ(first.scenes, (std::set<std::string>{"scene-1", "scene-2"}));
    EXPECT_EQ(first.entities_by_scene["scene-1"], (std::set<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(first.entities_by_scene["scene-2"], (std::set<std::string>{"c"}));

    for (const char* id : {"f", "g", "h"})
        track_edit_mode_write("scene-1", id);
    auto second = take_edit_mode_writes();
    EXPECT_EQ(second.scenes, (std::set<std::string>{"scene-1"}));
    EXPECT_EQ(second.entities_by_scene["scene-1"], (std::set<std::string>{"f", "g", "h"}));
    EXPECT_EQ(second.entities_by_scene.count("scene-2"), 0u);
}

}  // namespace
}  // namespace vorn::scripting
