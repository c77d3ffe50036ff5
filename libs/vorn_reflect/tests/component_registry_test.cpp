/*
 * Exercises inserting, reading, writing and removing components by name, both directly on a world
 * and through a command queue. The fixture registers three sample records, and queued work reaches
 * the world only once flush() has run. Separate tests cover the native-name sets, which are
 * reached through free functions and shared by the whole process, and the name and type pairs
 * listed for a record's fields.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sample_records.hpp"
#include "vorn_reflect/component_registry.hpp"
#include "vorn_reflect/json.hpp"

using namespace vorn::reflect;
using nlohmann::json;

namespace {

// Gives each test a fresh world, queue and registry. `commands` is bound to `world` and `queue`,
// so it has to be declared after both of them.
class ComponentRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        registry.register_native_component<sample::Ordered>(world, true);
        registry.register_native_component<sample::Label>(world, true);
        // The false flag keeps Synced out of the insertable names. It can still be looked up and
        // removed by name.
        registry.register_native_component<sample::Synced>(world, false);
    }
    ecs::World world;
    ecs::CommandQueue queue;
    ecs::Commands commands{world, queue};
    ReflectRegistry registry;

    // The ASSERT inside this helper ends only flush() on failure, and the calling test carries on
    // with its next line.
    void flush() {
        for (auto& command : queue.take())
            ASSERT_TRUE(command->apply(world));
    }
};

TEST_F(ComponentRegistry, ShortNamesAreExact) {
    EXPECT_TRUE(registry.component_id_by_name("Ordered"));
    // Lookup is case-sensitive and takes the short name alone, so the qualified path is refused as
    // well.
    EXPECT_FALSE(registry.component_id_by_name("ordered"));
    EXPECT_FALSE(registry.component_id_by_name("sample::Ordered"));
    EXPECT_EQ(registry.type_registry_id_by_name("Synced"), &type_info_of<sample::Synced>());
    auto names = registry.collect_registered_names();
    // Sorted first, so that the check does not depend on the order in which the registry returns
    // names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Label", "Ordered", "Synced"}));
    EXPECT_TRUE(ReflectRegistry().collect_registered_names().empty());
}

TEST_F(ComponentRegistry, MissingNamesAndKindsWithoutInserters) {
    ecs::Entity entity = world.spawn();
    auto queued = registry.queue_insert_by_name("Nope", commands, entity, json::object());
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error(), "Component 'Nope' is not registered as insertable");
    auto removed = registry.queue_remove_by_name("Nope", commands, entity);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Component 'Nope' is not registered");
    // Both refusals came back at the call itself, so nothing was left to fail later in the flush.
    EXPECT_TRUE(queue.empty());

    auto applied =
        registry.component_registry_apply_by_name("Synced", world, entity, json::object());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Component 'Synced' is not registered as insertable");
    // Inserted straight through the world, because the registry has no inserter for Synced;
    // removal by name must work regardless.
    ASSERT_TRUE(world.insert(entity, sample::Synced{}));
    ASSERT_TRUE(registry.queue_remove_by_name("Synced", commands, entity));
    flush();
    EXPECT_FALSE(world.has<sample::Synced>(entity));
}

TEST_F(ComponentRegistry, InsertReadWriteRemoveOnALiveWorld) {
    ecs::Entity entity = world.spawn();
    // One good member is enough for the insert. "alpha" is written as 5, the text given for "zeta"
    // is skipped so its default of 1 remains, and "other" matches no member and is ignored.
    ASSERT_TRUE(registry.component_registry_apply_by_name(
        "Ordered", world, entity, json{{"alpha", 5}, {"zeta", "bad"}, {"other", 1}}));
    ASSERT_TRUE(world.has<sample::Ordered>(entity));
    EXPECT_EQ(world.get<sample::Ordered>(entity)->alpha, 5.0f);
    EXPECT_EQ(world.get<sample::Ordered>(entity)->zeta, 1.0f);  // the failed member is skipped

    Ref stored = registry.component_on(world, entity, "Ordered");
    ASSERT_TRUE(stored);
    EXPECT_EQ(reflect_to_json(stored).dump(), R"({"alpha":5.0,"zeta":1.0})");
    // `stored` refers to the component inside the world and not to a copy, so the write of 9 shows
    // up in the next world.get.
    ASSERT_TRUE(apply_json_to_reflect(field_by_name(stored, "zeta"), 9));
    EXPECT_EQ(world.get<sample::Ordered>(entity)->zeta, 9.0f);

    // The remover acts on the world at once, with no queue or flush involved.
    registry.removers.at("Ordered")(world, entity);
    EXPECT_FALSE(world.has<sample::Ordered>(entity));
    EXPECT_FALSE(registry.component_on(world, entity, "Ordered"));
}

TEST_F(ComponentRegistry, TupleRecordsTakeTheGivenValue) {
    ecs::Entity entity = world.spawn();
    // Label has a single unnamed member, so its JSON form is the bare string and not an object.
    ASSERT_TRUE(registry.component_registry_apply_by_name("Label", world, entity, "hero"));
    EXPECT_EQ(world.get<sample::Label>(entity)->text, "hero");
}

TEST_F(ComponentRegistry, QueuedInsertAppliesOnFlush) {
    ecs::Entity entity = world.spawn();
    ASSERT_TRUE(registry.queue_insert_by_name("Ordered", commands, entity, json{{"alpha", 3}}));
    // Queuing alone leaves the entity untouched.
    EXPECT_FALSE(world.has<sample::Ordered>(entity));
    flush();
    EXPECT_EQ(world.get<sample::Ordered>(entity)->alpha, 3.0f);
}

TEST_F(ComponentRegistry, InsertOnAMissingEntityFails) {
    ecs::Entity entity = world.spawn();
    // The entity handle is kept after the despawn, to show that a stale one is reported as an
    // error by the insert and tolerated by the remover.
    ASSERT_TRUE(world.despawn(entity));
    auto applied =
        registry.component_registry_apply_by_name("Ordered", world, entity, json::object());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Entity " + ecs::to_string(entity) + " does not exist");
    registry.removers.at("Ordered")(world, entity);  // nothing happens
}

TEST(NativeNames, ProcessWideSets) {
    // Names added here stay visible to other tests in the same process, so this one uses names
    // that belong to it alone.
    EXPECT_FALSE(is_native_component_name("SampleOnlyName"));
    add_native_component_names({"SampleOnlyName", "SampleOnlyName"});
    EXPECT_TRUE(is_native_component_name("SampleOnlyName"));
    EXPECT_FALSE(is_native_component_name("sampleonlyname"));
    EXPECT_FALSE(is_native_insertable("SampleOnlyName"));  // the two sets are separate
    add_native_insertable_names({"SampleInsertable"});
    EXPECT_TRUE(is_native_insertable("SampleInsertable"));
    EXPECT_FALSE(is_native_component_name("SampleInsertable"));
}

// Readers on other threads see either the set before a name was added or after, never a
// torn one (AddressSanitizer and the lock catch the rest).
TEST(NativeNames, QueriedFromManyThreads) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Four readers query both sets without pause while the main thread adds 200 names to each,
        // so lookups overlap with insertions.
        readers.emplace_back([&stop] {
            while (!stop.load()) {
                EXPECT_FALSE(is_native_component_name("NeverAdded"));
                (void)is_native_insertable("ThreadedName7");
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        std::string name = "ThreadedName" + std::to_string(i);
        add_native_component_names({name});
        add_native_insertable_names({name});
    }
    // The readers loop until this is set, so it has to come before the joins.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(is_native_component_name("ThreadedName199"));
    EXPECT_TRUE(is_native_insertable("ThreadedName0"));
}

TEST(FieldSchema, NamesAndShortTypeNames) {
    // Pair's members have no names, so their positions "0" and "1" stand in as field names.
    auto entries = field_schema_entries(type_info_of<sample::Pair>());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"0", "f32"}));
    EXPECT_EQ(entries[1].first, "1");
    auto numbers = field_schema_entries(type_info_of<sample::Numbers>());
    // Found by name, so the test does not depend on where the field sits in the record.
    auto children =
        std::find_if(numbers.begin(), numbers.end(), [](auto& e) { return e.first == "children"; });
    ASSERT_NE(children, numbers.end());
    EXPECT_EQ(children->second, "CompoundChild>");
}

}  // namespace
