// Deferred commands, observers and resources.

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace ecs_test;
using ecs::Commands;
using ecs::Entity;
using ecs::World;

// ---- Commands ------------------------------------------------------------------------

TEST(Commands, ApplyInQueueOrder) {
    struct Case {
        const char* what;
        std::function<void(Commands&, Entity)> queue;
        std::optional<std::string> name;  // the Name the entity ends with, if any
    };
    for (const Case& c : {
             Case{"insert then remove",
                  [](Commands&q, Entity e) {
                      q.insert(e, Name{"x"});
                      q.remove<Name>(e);
                  },
                  std::nullopt},
             Case{"remove then insert",
                  [](Commands&q, Entity e) {
                      q.remove<Name>(e);
                      q.insert(e, Name{"x"});
                  },
                  "x"},
             Case{"second insert replaces the first",
                  [](Commands&q, Entity e) {
                      q.insert(e, Name{"one"});
                      q.insert(e, Name{"two"});
                  },
                  "two"},
         }) {
        World world;
        Entity e = world.spawn();
        Commands commands = world.commands();
        c.queue(commands, e);
        EXPECT_FALSE(world.has<Name>(e)) << c.what << ": nothing happens before the flush";
        world.flush();
        const Name* name = world.get<Name>(e);
        EXPECT_EQ(name ? std::optional<std::string>(name->text) : std::nullopt, c.name) << c.what;
    }
}

TEST(Commands, SystemsQueuesApplyInTheOrderTheSystemsRan) {
    World world;
    Entity e = world.spawn();
    ecs::Schedule s("update");
    s.add(ecs::system("first", [e](Commands c) { c.insert(e, Name{"first"}); }));
    s.add(ecs::system("second", [e](Commands c) { c.insert(e, Name{"second"}); }));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(world.get<Name>(e)->text, "second");
}

TEST(Commands, SpawnedEntityIdIsUsableBeforeItExists) {
    World world;
    Commands commands = world.commands();
    Entity parent = commands.spawn(Name{"parent"});
    Entity child = commands.spawn(Name{"child"});
    commands.insert(child, ecs::ChildOf{parent});
    EXPECT_FALSE(world.contains(parent));
    world.flush();
    EXPECT_EQ(world.get<Name>(parent)->text, "parent");
    EXPECT_EQ(world.parent_of(child), parent);
}

TEST(Commands, DespawnIsRecursive) {
    World world;
    Entity root = world.spawn();
    Entity child = world.spawn(ecs::ChildOf{root});
    Entity grandchild = world.spawn(ecs::ChildOf{child});
    world.commands().despawn(root);
    world.flush();
    EXPECT_FALSE(world.contains(root));
    EXPECT_FALSE(world.contains(child));
    EXPECT_FALSE(world.contains(grandchild));
}

TEST(Commands, CommandOnMissingEntityIsReportedAndTheRestStillApply) {
    World world;
    ErrorLog errors(world);
    Entity gone = world.spawn();
    Entity kept = world.spawn();
    ASSERT_TRUE(world.despawn(gone));
    Commands commands = world.commands();
    commands.insert(gone, Name{"lost"});
    commands.remove<Name>(gone);
    commands.despawn(gone);
    commands.insert(kept, Name{"kept"});
    world.flush();
    EXPECT_EQ(world.get<Name>(kept)->text, "kept");
    ASSERT_EQ(errors.errors.size(), 3u);
    std::string missing = "Entity " + ecs::to_string(gone) + " does not exist";
    for (const ReportedError& e : errors.errors) {
        EXPECT_EQ(e.kind, ecs::ErrorKind::Command);
        EXPECT_EQ(e.message, missing);
    }
    EXPECT_EQ(errors.errors[1].name, "remove " + std::string(ecs::type_key<Name>().name()));
    EXPECT_EQ(errors.errors[2].name, "despawn");
}

TEST(Commands, InsertQueuedThenEntityDespawnedLeavesNoTrace) {
    World world;
    ErrorLog errors(world);
    Entity e = world.spawn();
    Commands commands = world.commands();
    commands.despawn(e);
    commands.insert(e, Name{"late"});
    world.flush();
    EXPECT_EQ(world.entity_count(), 0u);
    ASSERT_EQ(errors.errors.size(), 1u);  // reported, never applied to a reused slot
    Entity reused = world.spawn();
    EXPECT_FALSE(world.has<Name>(reused));
}

// ---- Observers -----------------------------------------------------------------------

struct Selected {
    int button = 0;
};

TEST(Observers, HearEventsAimedAtTheirEntity) {
    World world;
    Entity a = world.spawn();
    Entity b = world.spawn();
    std::vector<std::string> heard;
    world.observe<Selected>(
        "on_a",
        [&](World&, const Selected& s, Entity) { heard.push_back("a" + std::to_string(s.button)); },
        a);
    world.observe<Selected>("any", [&](World&, const Selected&, Entity t) {
        heard.push_back("any:" + ecs::to_string(t));
    });
    ASSERT_TRUE(world.trigger(Selected{1}, a));
    ASSERT_TRUE(world.trigger(Selected{2}, b));
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "any:" + ecs::to_string(a),
                                               "any:" + ecs::to_string(b)}));
}

TEST(Observers, DeferredTriggerAndDespawnedTargets) {
    World world;
    ErrorLog errors(world);
    Entity target = world.spawn();
    int heard = 0;
    world.observe<Selected>(
        "count", [&](World&, const Selected&, Entity) { ++heard; }, target);
    world.commands().trigger(Selected{}, target);
    EXPECT_EQ(heard, 0);
    world.flush();
    EXPECT_EQ(heard, 1);

    ASSERT_TRUE(world.despawn(target));
    Entity reused = world.spawn();
    ASSERT_EQ(reused.index, target.index);
    ASSERT_TRUE(world.trigger(Selected{}, reused));
    EXPECT_EQ(heard, 1) << "an entity's observers go with it";

    world.commands().trigger(Selected{}, target);
    world.flush();
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0].kind, ecs::ErrorKind::Command);
}

TEST(Observers, CommandsQueuedByAnObserverApplyInTheSameFlush) {
    World world;
    Entity target = world.spawn();
    world.observe<Selected>("mark", [](World& w, const Selected&, Entity t) {
        w.commands().insert(t, Name{"selected"});
    });
    world.commands().trigger(Selected{}, target);
    world.flush();
    ASSERT_TRUE(world.has<Name>(target));
    EXPECT_EQ(world.get<Name>(target)->text, "selected");
}

TEST(Observers, FailuresAreReportedAsObserverErrors) {
    World world;
    ErrorLog errors(world);
    Entity target = world.spawn();
    world.observe<Selected>("picky", [](World&, const Selected&, Entity) -> ecs::Status {
        return ecs::make_error("no thanks");
    });
    ASSERT_TRUE(world.trigger(Selected{}, target));
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0].kind, ecs::ErrorKind::Observer);
    EXPECT_EQ(errors.errors[0].name, "picky");
    EXPECT_EQ(errors.errors[0].message, "no thanks");
}

// ---- Resources -----------------------------------------------------------------------

struct Budget {
    int left = 0;
};

TEST(Resources, InsertGetRemove) {
    World world;
    EXPECT_EQ(world.resource<Budget>(), nullptr);
    world.insert_resource(Budget{3});
    EXPECT_EQ(world.resource<Budget>()->left, 3);
    world.insert_resource(Budget{4});  // replaces
    EXPECT_EQ(world.resource<Budget>()->left, 4);
    auto removed = world.remove_resource<Budget>();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->left, 4);
    EXPECT_FALSE(world.contains_resource<Budget>());
    EXPECT_FALSE(world.remove_resource<Budget>());
}

TEST(Resources, ScopeTakesTheResourceOutAndPutsItBack) {
    World world;
    world.insert_resource(Budget{5});
    Entity e = world.spawn();
    auto result = world.resource_scope<Budget>([&](World& w, Budget& budget) {
        EXPECT_FALSE(w.contains_resource<Budget>());  // out of the world meanwhile
        EXPECT_TRUE(w.insert(e, Name{"spent"}));
        return --budget.left;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 4);
    EXPECT_EQ(world.resource<Budget>()->left, 4);
    EXPECT_EQ(world.get<Name>(e)->text, "spent");

    auto missing = world.resource_scope<Velocity>([](World&, Velocity&) {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("does not exist"), std::string::npos);
}

TEST(Resources, ScopeRestoresTheResourceWhenTheCallThrows) {
    World world;
    world.insert_resource(Budget{5});
    EXPECT_THROW((void)world.resource_scope<Budget>([](World&, Budget& b) {
        b.left = 1;
        throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);
    ASSERT_NE(world.resource<Budget>(), nullptr);
    EXPECT_EQ(world.resource<Budget>()->left, 1);
}

// Counts the live values of one resource type, and what the world held when one went away.
struct Tracked {
    static inline int live = 0;
    static inline std::vector<int> seen_on_destroy;
    World* world = nullptr;
    int tag = 0;
    Tracked(World* w, int t) : world(w), tag(t) { ++live; }
    Tracked(Tracked&& o) noexcept : world(o.world), tag(std::exchange(o.tag, 0)) { ++live; }
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        --live;
        if (world && tag > 0) {
            const Tracked* now = world->resource<Tracked>();
            seen_on_destroy.push_back(now ? now->tag : 0);
        }
    }
};

TEST(Resources, EveryValueIsDestroyedOnceAndAReplacedOneSeesItsSuccessor) {
    Tracked::live = 0;
    Tracked::seen_on_destroy.clear();
    {
        World world;
        world.insert_resource(Tracked(&world, 1));
        EXPECT_EQ(Tracked::live, 1);
        world.insert_resource(Tracked(&world, 2));  // 1 goes, with 2 already in place
        EXPECT_EQ(Tracked::live, 1);
        // What the scope's call inserts gives way to the original when it is put back.
        (void)world.resource_scope<Tracked>(
            [](World& w, Tracked&) { w.insert_resource(Tracked(&w, 3)); });
        EXPECT_EQ(Tracked::live, 1);
        ASSERT_NE(world.resource<Tracked>(), nullptr);
        EXPECT_EQ(world.resource<Tracked>()->tag, 2);
        std::optional<Tracked> out = world.remove_resource<Tracked>();
        ASSERT_TRUE(out);
        out->world = nullptr;
        EXPECT_EQ(Tracked::live, 1);  // only the one handed out
        world.insert_main_thread_resource(Tracked(nullptr, 4));
    }  // 4 goes with the world, the one handed out with its scope
    EXPECT_EQ(Tracked::live, 0);
    // 1 saw 2 in place; 3 saw the original back. Moved-from shells record nothing.
    EXPECT_EQ(Tracked::seen_on_destroy, (std::vector<int>{2, 2}));
}

TEST(Resources, MainThreadResourcesRefuseOtherThreads) {
    World world;
    world.insert_main_thread_resource(Budget{1});
    EXPECT_NE(world.resource<Budget>(), nullptr);
    const Budget* seen = &world.resource<Budget>()[0];
    ecs::Status elsewhere;
    std::thread([&] {
        seen = world.resource<Budget>();
        elsewhere = world.check_resource(ecs::type_key<Budget>(), true);
    }).join();
    EXPECT_EQ(seen, nullptr);
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().message.find("may only be changed on the main thread"),
              std::string::npos);
}

}  // namespace
