/*
 * Drives component, attribute and sync commands into a test world and checks what they leave
 * there. Commands travel by one of two routes: apply_script_mutation changes the world during the
 * call, while queue followed by frame sends them through the router. Results are read back from
 * the entity's components, from the log lines and from the fixture's runtime, which records
 * instances, rejected promises and executed scripts. Instance ids tie the two sides together,
 * since a ScriptComponents row and the runtime's instance carry the same one.
 */
#include "mutation_fixture.hpp"

#include <vorn_engine/sync_inbox.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>

namespace vorn::engine::testing {
namespace {

using components::scripting::Attributes;
using components::scripting::ScriptComponents;

class ComponentCommandTest : public MutationTest {
  protected:
    // The entity lookup is dereferenced unchecked, so the id must already be spawned. The result
    // is null when the entity has no ScriptComponents. The tests call this again after each frame
    // instead of holding the pointer.
    const ScriptComponents* rows(const std::string& id) {
        return world.get<ScriptComponents>(*entity(id));
    }
};

// Key k is set to 1 and then to 2, so one entry with 2 must remain. Removing a key that was never
// set must neither fail nor touch k.
TEST_F(ComponentCommandTest, AttributeSetKeepsTheLastValueAndRemoveOfMissingKeyChangesNothing) {
    apply_script_mutation(world, spawn("a"));
    apply_script_mutation(
        world, sc::EntityAttributeSet{"a", "k", vorn::reflect::JsonValue(nlohmann::json(1))});
    apply_script_mutation(
        world, sc::EntityAttributeSet{"a", "k", vorn::reflect::JsonValue(nlohmann::json(2))});
    apply_script_mutation(world, sc::EntityAttributeRemove{"a", "missing"});
    const auto& data = world.get<Attributes>(*entity("a"))->data;
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.at("k").get(), nlohmann::json(2));
}

// After the router has run the remove, the component must exist and hold no entries. Its presence
// is asserted first because the next check dereferences it.
TEST_F(ComponentCommandTest, RouterAttributeRemoveGivesAnEmptyAttributes) {
    apply_script_mutation(world, spawn("bare"));
    queue(sc::EntityAttributeRemove{"bare", "k"});
    frame();
    ASSERT_TRUE(world.has<Attributes>(*entity("bare")));
    EXPECT_TRUE(world.get<Attributes>(*entity("bare"))->data.empty());
}

// No frame is run: the rejection must already be recorded when the immediate call returns. The
// recorded entry is the promise id, an exclamation mark and then the error text.
TEST_F(ComponentCommandTest, NativeInsertOnUnknownEntityRejectsThePromise) {
    apply_script_mutation(world, sc::NativeInsert{"ghost", "Light", std::string("promise_1"), {}});
    ASSERT_EQ(runtime->promises.size(), 1u);
    EXPECT_EQ(runtime->promises[0],
              "promise_1!__native.insert 'Light' on 'ghost' failed: entity 'ghost' not found");
}

// Script component add, enable and remove through the router, with awake() spawning.
TEST_F(ComponentCommandTest, ScriptComponentLifecycleThroughTheRouter) {
    register_type("Spawner");
    apply_script_mutation(world, spawn("host"));
    // Must be set before the add is queued, because the callback runs while the add is being
    // applied. It answers with one spawn command, so adding to host yields host-minion.
    runtime->awake = [](const sc::InstanceRequest& request) {
        std::vector<sc::ScriptMutationCommand> raised;
        raised.emplace_back(spawn(request.entity_id + "-minion"));
        return raised;
    };
    queue(sc::ScriptComponentAdd{{"host", "Spawner", {}, {}}});
    frame();
    ASSERT_TRUE(rows("host"));
    ASSERT_EQ(rows("host")->instances.size(), 1u);
    // The add names no instance id, so the generated one is read from the row and then looked up
    // in the runtime. It is a copy because the last checks still need it after the row is gone.
    const std::string iid = rows("host")->instances[0].instance_id;
    EXPECT_TRUE(runtime->instances.count(iid));
    EXPECT_TRUE(entity("host-minion"));  // applied by the next pass of the same frame
    EXPECT_EQ(count_logs("[script-component] awake() produced 1 mutations for '" + iid + "'"), 1u);
    // The spawn that awake() raised is queued again and handled as iteration 1, which is why a
    // single frame() is enough for host-minion to exist.
    EXPECT_EQ(count_logs("[mutations] iteration 1 — processing 1 re-queued mutations"), 1u);

    // With nullopt in the third field, the entity and the type name are enough to find the row.
    queue(sc::ScriptComponentSetEnabled{"host", "Spawner", std::nullopt, false});
    frame();
    EXPECT_FALSE(rows("host")->instances[0].enabled);
    EXPECT_EQ(runtime->enabled_changes, std::vector<std::string>{iid + ":off"});

    queue(sc::ScriptComponentRemove{"host", "Spawner", std::nullopt, std::nullopt});
    frame();
    // The component itself outlives its last row: rows("host") is dereferenced here and must still
    // point to an empty list.
    EXPECT_TRUE(rows("host")->instances.empty());
    EXPECT_FALSE(runtime->instances.count(iid));
}

// Creation is made to fail in the runtime, with boom as its error text. A row without a working
// instance must not stay behind.
TEST_F(ComponentCommandTest, FailedRegistrationRemovesTheRowAgain) {
    register_type("Broken");
    apply_script_mutation(world, spawn("host"));
    runtime->fail_create = true;
    queue(sc::ScriptComponentAdd{{"host", "Broken", {}, {}}});
    frame();
    // Either outcome is accepted here, no ScriptComponents at all or one with an empty list.
    EXPECT_TRUE(!rows("host") || rows("host")->instances.empty());
    EXPECT_EQ(count_logs("[script-component] failed to register instance 'Broken': boom"), 1u);
}

// The instance is created at once although the entity does not exist yet, so the runtime holds one
// before there is anything to carry a row. The frame that spawns the entity must also attach that
// row, and just once.
TEST_F(ComponentCommandTest, ImmediateAddOnEntitySpawnedLaterAttachesThroughEcsOnly) {
    register_type("Late");
    apply_script_mutation(world, sc::ScriptComponentAdd{{"later", "Late", {}, {}}});
    EXPECT_EQ(runtime->instances.size(), 1u);
    queue(spawn("later"));
    frame();
    ASSERT_TRUE(rows("later"));
    EXPECT_EQ(rows("later")->instances.size(), 1u);
}

// The instance id decides whether an add is new. Both adds use sc_same, with data 1 and then 2, so
// one row remains and its init_data is still 1.
TEST_F(ComponentCommandTest, SecondEcsOnlyWithTheSameInstanceIdChangesNothing) {
    apply_script_mutation(world, spawn("e"));
    sc::ScriptComponentAddEcsOnly add{"e", "T", "sc_same", std::nullopt,
                                      vorn::reflect::JsonValue(nlohmann::json(1))};
    apply_script_mutation(world, add);
    add.data = vorn::reflect::JsonValue(nlohmann::json(2));
    apply_script_mutation(world, add);
    ASSERT_EQ(rows("e")->instances.size(), 1u);
    EXPECT_EQ(rows("e")->instances[0].init_data->get(), nlohmann::json(1));
}

// One command covers 150 targets, and the router takes at most 64 of them in a frame. The counts
// therefore run 64, 128 and 150, with 22 left for the third frame. Nothing is queued between
// frames: the rest carries over by itself.
TEST_F(ComponentCommandTest, BatchAddAppliesSixtyFourTargetsPerStep) {
    register_type("Tag");
    std::vector<std::string> targets;
    for (int i = 0; i < 150; ++i) {
        targets.push_back("t" + std::to_string(i));
        apply_script_mutation(world, spawn(targets.back()));
    }
    queue(sc::ScriptComponentBatchAdd{targets, "Tag", std::nullopt});
    const std::size_t expected[] = {64, 128, 150};
    for (std::size_t f = 0; f < 3; ++f) {
        frame();
        EXPECT_EQ(runtime->instances.size(), expected[f]) << "frame " << f;
    }
}

// The second registration replaces the source under the same name instead of adding an entry. The
// 8 bytes in the log are the length of "return 2", and the count of one shows that the first
// registration is not logged as an update.
TEST_F(ComponentCommandTest, TypeRegisteredTwiceKeepsOneEntry) {
    apply_script_mutation(world, sc::ComponentTypeRegister{"Twice", "return 1"});
    apply_script_mutation(world, sc::ComponentTypeRegister{"Twice", "return 2"});
    const auto& registry = *world.resource<sc::ComponentRegistry>();
    EXPECT_EQ(registry.types.size(), 1u);
    EXPECT_EQ(registry.find("Twice")->source, "return 2");
    EXPECT_EQ(
        count_logs("[ComponentRegistry] Updated component type 'Twice' (builtin=false, 8 bytes)"),
        1u);
}

// Asset references cross in the command as {"__ref"} envelopes: the instance gets them back
// as references, the ScriptComponents row keeps the JSON form, and a table that only
// happens to have a "__ref" key among other fields stays a table.
TEST_F(ComponentCommandTest, ComponentAddHandsAssetReferencesBackAsReferences) {
    register_type("Skinned");
    apply_script_mutation(world, spawn("hero"));
    // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an
    // object. The extra pair of braces under "list" therefore gives an array holding one envelope.
    const nlohmann::json props = {
        {"skin", {{"__ref", "guid-1"}, {"type", "texture"}, {"name", "Skin"}}},
        {"bare", {{"__ref", "guid-2"}}},
        {"note", {{"__ref", "guid-3"}, {"count", 2}}},
        {"list", {{{"__ref", "guid-4"}}}}};
    apply_script_mutation(
        world, sc::EntityComponentAdd{"hero", "Skinned", vorn::reflect::JsonValue(props)});
    ASSERT_EQ(runtime->instances.size(), 1u);
    auto value = runtime->instances.begin()->second.data_value();
    ASSERT_TRUE(value && value->as_object());
    const auto& fields = *value->as_object();
    ASSERT_TRUE(fields.at("skin").as_asset_ref());
    EXPECT_EQ(*fields.at("skin").as_asset_ref(), (sc::AssetRefValue{"guid-1", "texture", "Skin"}));
    ASSERT_TRUE(fields.at("bare").as_asset_ref());
    EXPECT_EQ(fields.at("bare").as_asset_ref()->guid, "guid-2");
    // Keys beside an envelope's are not the script's to see, but the stored row keeps them.
    ASSERT_TRUE(fields.at("note").as_asset_ref());
    // The envelope under note has neither type nor name, so both come back unset, and count has no
    // place in the reference.
    EXPECT_EQ(*fields.at("note").as_asset_ref(),
              (sc::AssetRefValue{"guid-3", std::nullopt, std::nullopt}));
    ASSERT_TRUE(fields.at("list").as_array());
    EXPECT_TRUE(fields.at("list").as_array()->front().as_asset_ref());
    ASSERT_TRUE(rows("hero"));
    // Compared with the whole input, so the row must keep every envelope as JSON, including the
    // count field that the instance does not get.
    EXPECT_EQ(rows("hero")->instances.front().init_data->get(), props);
}

// A peer's text must never become code: the script is fixed and the peer's values are its
// arguments.
TEST_F(ComponentCommandTest, RemoteComponentAddPassesPeerTextAsValues) {
    // The quote and bracket would end a string literal and start a call if this text were pasted
    // into script source.
    const std::string hostile = "x\"); os.exit(1) --";
    world.insert_resource(SyncInbox{});
    world.resource_mut<SyncInbox>()->pending_component_registers.push_back(PendingComponentRegister{
        "r1", hostile, "T\"]=1 os.exit()", vorn::reflect::JsonValue(nlohmann::json{{"a\"", 1}})});
    // No command is queued: an entry waiting in the SyncInbox is enough for the frame to run the
    // registration.
    frame();
    EXPECT_EQ(runtime->executed_source.find(hostile), std::string::npos);
    EXPECT_EQ(runtime->executed_source.find("os.exit"), std::string::npos);
    // The peer's values must arrive as separate arguments, unescaped and unchanged, in the order
    // entity, type, data. The first two are compared in full below.
    ASSERT_EQ(runtime->executed_arguments.size(), 3u);
    EXPECT_EQ(runtime->executed_arguments[0].get(), nlohmann::json(hostile));
    EXPECT_EQ(runtime->executed_arguments[1].get(), nlohmann::json("T\"]=1 os.exit()"));
    EXPECT_EQ(count_logs("[sync] 1 pending component registers (no other mutations)"), 1u);
}

}  // namespace
}  // namespace vorn::engine::testing
