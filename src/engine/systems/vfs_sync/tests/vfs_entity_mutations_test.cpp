// Entity edits made through the VFS become the scripts' deferred writes, taken once a run in
// queue order.

#include "vorn_engine/vfs_entity_mutations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine {
namespace {

using vfs::EntityMutation;
using MutationKind = EntityMutation::Kind;

// The second string of a mutation changes meaning with its kind: a new name for Rename, a parent
// id for SetParent, a component type for RemoveComponent, and empty for Despawn. Each command is
// checked with is<>() before as<>() is dereferenced, so a wrong mapping stops the test instead of
// reading through a bad pointer.
TEST(VfsEntityMutations, EachEditBecomesItsScriptWrite) {
    auto despawn = vfs_entity_mutation_command({MutationKind::Despawn, "e1", {}, {}});
    ASSERT_TRUE(despawn.is<scripting::EntityDespawn>());
    EXPECT_EQ(despawn.as<scripting::EntityDespawn>()->id, "e1");

    auto rename = vfs_entity_mutation_command({MutationKind::Rename, "e1", "Door", {}});
    ASSERT_TRUE(rename.is<scripting::EntityRename>());
    EXPECT_EQ(rename.as<scripting::EntityRename>()->id, "e1");
    EXPECT_EQ(rename.as<scripting::EntityRename>()->name, "Door");

    // The edit itself says nothing about the transform, so the conversion has to choose, and it
    // sets keep_world_transform.
    auto parent = vfs_entity_mutation_command({MutationKind::SetParent, "child", "parent", {}});
    ASSERT_TRUE(parent.is<scripting::EntitySetParent>());
    EXPECT_EQ(parent.as<scripting::EntitySetParent>()->entity, "child");
    EXPECT_EQ(parent.as<scripting::EntitySetParent>()->parent, "parent");
    EXPECT_TRUE(parent.as<scripting::EntitySetParent>()->keep_world_transform);

    auto remove = vfs_entity_mutation_command({MutationKind::RemoveComponent, "e1", "Light", {}});
    ASSERT_TRUE(remove.is<scripting::ScriptComponentRemove>());
    EXPECT_EQ(remove.as<scripting::ScriptComponentRemove>()->entity, "e1");
    EXPECT_EQ(remove.as<scripting::ScriptComponentRemove>()->type, "Light");
    // Removal names the component by type alone, which leaves the instance name unset.
    EXPECT_FALSE(remove.as<scripting::ScriptComponentRemove>()->instance_name);
}

TEST(VfsEntityMutations, ComponentDataIsParsedOnceWhenPresent) {
    struct Case {
        std::optional<std::string> init_json;
        std::optional<nlohmann::json> data;
    };
    // Absent and malformed data end the same way. "[1,2" lacks its closing bracket, so it does not
    // parse, yet the add command is still produced, only without data.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {R"({"speed":2,"name":"x"})", nlohmann::json{{"speed", 2}, {"name", "x"}}},
        {"[1,2", std::nullopt},
    };
    for (const Case& c : cases) {
        auto add =
            vfs_entity_mutation_command({MutationKind::AddComponent, "e1", "Spinner", c.init_json});
        ASSERT_TRUE(add.is<scripting::ScriptComponentAdd>());
        const auto& payload = *add.as<scripting::ScriptComponentAdd>();
        EXPECT_EQ(payload.entity, "e1");
        EXPECT_EQ(payload.type, "Spinner");
        EXPECT_FALSE(payload.instance_name);
        // This has to be an ASSERT, because the comparison below dereferences the payload's data.
        ASSERT_EQ(payload.data.has_value(), c.data.has_value()) << c.init_json.value_or("-");
        if (c.data) {
            EXPECT_EQ(payload.data->get(), *c.data);
        }
    }
}

TEST(VfsEntityMutations, ARunTakesTheQueueInOrderAndLeavesLaterEditsForTheNext) {
    vfs::SceneVfs vfs;
    for (const char* name : {"a", "b", "c"})
        vfs.queue_entity_mutation({MutationKind::Rename, "e1", name, {}});
    std::vector<std::string> applied;
    // The callback queues into the same VFS that is being drained, so the batch must be taken out
    // of the queue before the first command is applied.
    auto apply = [&](scripting::ScriptMutationCommand command) {
        applied.push_back(command.as<scripting::EntityRename>()->name);
        // An edit queued while the batch applies waits for the next run.
        if (applied.size() == 1)
            vfs.queue_entity_mutation({MutationKind::Rename, "e1", "late", {}});
    };
    // The return value counts the commands applied in this run: three here although the queue
    // received a fourth, then one for "late", then zero for an empty queue.
    EXPECT_EQ(process_vfs_entity_mutations(vfs, apply), 3u);
    EXPECT_EQ(applied, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(process_vfs_entity_mutations(vfs, apply), 1u);
    EXPECT_EQ(applied.back(), "late");
    EXPECT_EQ(process_vfs_entity_mutations(vfs, apply), 0u);
}

}  // namespace
}  // namespace vorn::engine
