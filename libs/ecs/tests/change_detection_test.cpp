// Change detection across systems and frames, and removal notices.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace ecs_test;
using ecs::Added;
using ecs::Changed;
using ecs::Entity;
using ecs::Query;

enum class Action {
    None,
    SystemWrite,     // the writer system takes Write<Position> without changing the value
    SystemRead,      // the writer system takes Read<Position>
    DirectGetMut,    // get_mut between frames, value unchanged
    DirectReplace,   // insert over the existing component between frames
    DirectReinsert,  // remove, then insert again, between frames
};

struct Seen {
    int changed_before = 0, changed_after = 0;  // readers ordered before / after the writer
    int added_before = 0, added_after = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{changed " << s.changed_before << "/" << s.changed_after << ", added "
              << s.added_before << "/" << s.added_after << "}";
}

struct Frame {
    Action action;
    Seen expected;
};

struct Case {
    const char* what;
    std::vector<Frame> frames;  // after one quiet frame that absorbs the initial insert
};

class ChangeDetection : public ::testing::TestWithParam<Case> {};

TEST_P(ChangeDetection, ReadersSeeWhatHappenedSinceTheirLastRun) {
    ecs::World world;
    Entity e = world.spawn(Position{1, 1});
    Action action = Action::None;
    Seen seen;

    ecs::Schedule update("update");
    update.add(ecs::chain(
        ecs::system("reader_before",
                    [&](Query<Changed<Position>> changed, Query<Added<Position>> added) {
                        seen.changed_before += static_cast<int>(changed.count());
                        seen.added_before += static_cast<int>(added.count());
                    }),
        ecs::system("writer",
                    [&](Query<ecs::Write<Position>> write, Query<ecs::Read<Position>> read) {
                        if (action == Action::SystemWrite) write.each([](Position&) {});
                        if (action == Action::SystemRead) read.each([](const Position&) {});
                    }),
        ecs::system("reader_after",
                    [&](Query<Changed<Position>> changed, Query<Added<Position>> added) {
                        seen.changed_after += static_cast<int>(changed.count());
                        seen.added_after += static_cast<int>(added.count());
                    })));

    ASSERT_TRUE(update.run(world));
    EXPECT_EQ(seen, (Seen{1, 1, 1, 1})) << "the first run sees what existed before";

    const Case& c = GetParam();
    for (size_t f = 0; f < c.frames.size(); ++f) {
        action = c.frames[f].action;
        if (action == Action::DirectGetMut) world.get_mut<Position>(e);
        if (action == Action::DirectReplace) {
            ASSERT_TRUE(world.insert(e, Position{1, 1}));
        }
        if (action == Action::DirectReinsert) {
            world.remove<Position>(e);
            ASSERT_TRUE(world.insert(e, Position{1, 1}));
        }
        seen = {};
        ASSERT_TRUE(update.run(world));
        EXPECT_EQ(seen, c.frames[f].expected) << c.what << ", frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChangeDetection,
    ::testing::Values(
        Case{"nothing happens", {{Action::None, {}}, {Action::None, {}}}},
        Case{"a mutable access in a system counts although the value is the same: the later reader "
             "sees it "
             "this frame, the earlier one next frame, once",
             {{Action::SystemWrite, {0, 1, 0, 0}},
              {Action::None, {1, 0, 0, 0}},
              {Action::None, {}}}},
        Case{"a read-only access is no change", {{Action::SystemRead, {}}, {Action::None, {}}}},
        Case{"a mutable access between frames is seen by every reader in the next frame",
             {{Action::DirectGetMut, {1, 1, 0, 0}}, {Action::None, {}}}},
        Case{"replacing by insert is a change, not an addition",
             {{Action::DirectReplace, {1, 1, 0, 0}}, {Action::None, {}}}},
        Case{"removing and inserting again is an addition",
             {{Action::DirectReinsert, {1, 1, 1, 1}}}},
        Case{"writes in consecutive frames are each seen",
             {{Action::SystemWrite, {0, 1, 0, 0}},
              {Action::SystemWrite, {1, 1, 0, 0}},
              {Action::None, {1, 0, 0, 0}}}}));

// A query that writes a whole aligned run marks the run at once; later single writes,
// removals and narrower runs must still leave every entity with its own right tick.
TEST(RunMarks, MixWithSingleWritesAndRemovals) {
    ecs::World world;
    std::vector<Entity> e;
    for (int i = 0; i < 8; ++i)
        e.push_back(world.spawn(Position{float(i), 0}, Velocity{}));
    enum class Step { WriteAll, WritePositionsWithVelocity, GetMut, RemoveOne, Nothing };
    Step step = Step::Nothing;
    Entity target;
    std::vector<size_t> seen;
    ecs::Schedule frame("frame");
    frame.add(ecs::chain(ecs::system("writer",
                                     [&](Query<ecs::Write<Position>> all,
                                         Query<ecs::Write<Position>, ecs::Read<Velocity>> moving) {
                                         if (step == Step::WriteAll) all.each([](Position&) {});
                                         if (step == Step::WritePositionsWithVelocity)
                                             moving.each([](Position&, const Velocity&) {});
                                     }),
                         ecs::system("reader", [&](Query<Changed<Position>> changed) {
                             seen.push_back(changed.count());
                         })));
    ASSERT_TRUE(frame.run(world));  // first run sees everything
    struct Case {
        const char* what;
        Step step;
        size_t expected;
    };
    for (const Case& c :
         {Case{"whole run written", Step::WriteAll, 8}, Case{"quiet", Step::Nothing, 0},
          Case{"one written after a run", Step::GetMut, 1},
          Case{"whole run again", Step::WriteAll, 8},
          Case{"a removal after a run", Step::RemoveOne, 0},
          Case{"narrower run after a removal", Step::WritePositionsWithVelocity, 7},
          Case{"quiet again", Step::Nothing, 0}}) {
        step = c.step;
        target = e[3];
        if (step == Step::GetMut) world.get_mut<Position>(target);
        if (step == Step::RemoveOne) world.remove<Velocity>(e[2]);
        seen.clear();
        ASSERT_TRUE(frame.run(world));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.expected) << c.what;
    }
    // Ticks read back one by one agree with the run.
    ecs::ComponentId position = *world.component_id<Position>();
    EXPECT_EQ(world.component_ticks(e[0], position)->changed,
              world.component_ticks(e[7], position)->changed);
}

// A removal moves the last value into the hole. Inside a marked run the moved value keeps
// the run's tick; from past the run it brings its own, newer tick in, which must survive.
TEST(RunMarks, RemovalsMoveTicksWithTheirValues) {
    ecs::World world;
    std::vector<Entity> e;
    for (int i = 0; i < 6; ++i)
        e.push_back(world.spawn(Position{float(i), 0}));
    bool write_all = false;
    size_t changed_seen = 0;
    ecs::Schedule frame("frame");
    frame.add(ecs::chain(ecs::system("writer",
                                     [&](Query<ecs::Write<Position>> all) {
                                         if (write_all) all.each([](Position&) {});
                                     }),
                         ecs::system("reader", [&](Query<Changed<Position>> changed) {
                             changed_seen = changed.count();
                         })));
    ASSERT_TRUE(frame.run(world));
    write_all = true;
    ASSERT_TRUE(frame.run(world));  // marks all six as one run
    write_all = false;
    ecs::ComponentId position = *world.component_id<Position>();
    const ecs::Tick run_tick = world.component_ticks(e[0], position)->changed;

    // Inside the run: the last value moves into the hole with the run's tick.
    ASSERT_TRUE(world.remove<Position>(e[1]));
    EXPECT_EQ(world.component_ticks(e[5], position)->changed, run_tick);
    // Past the run: a newer value moves into a hole inside it.
    Entity late = world.spawn(Position{9, 9});
    const ecs::Tick late_tick = world.component_ticks(late, position)->changed;
    ASSERT_NE(late_tick, run_tick);
    ASSERT_TRUE(world.remove<Position>(e[0]));
    EXPECT_EQ(world.component_ticks(late, position)->changed, late_tick);
    for (Entity kept : {e[2], e[3], e[4], e[5]})
        EXPECT_EQ(world.component_ticks(kept, position)->changed, run_tick);
    ASSERT_TRUE(frame.run(world));
    EXPECT_EQ(changed_seen, 1u) << "only the late value is new to the reader";
    ASSERT_TRUE(frame.run(world));
    EXPECT_EQ(changed_seen, 0u);
}

// Change filters skip a storage whose newest tick is older than their last run, so every road
// that writes a tick must move that newest tick: quiet frames first (the readers skip), then
// one write by each road, which the readers must still see, and quiet again.
TEST(StorageSkips, AChangeAfterQuietFramesIsSeenWhateverWroteIt) {
    enum class Road {
        GetMut,         // a single tick written between frames
        FilteredWrite,  // a write cursor of a query with a change filter, walked by lookup
        FilteredMaybe,  // the same through MaybeMut
        WholeRun,       // an aligned run marked at once
        NewEntity,      // an addition
        RefillEmptied,  // an addition to a storage that was emptied
    };
    struct Case {
        const char* what;
        Road road;
        size_t changed, added;
    };
    for (const Case& c :
         {Case{"get_mut", Road::GetMut, 1, 0}, Case{"filtered write", Road::FilteredWrite, 1, 0},
          Case{"filtered optional write", Road::FilteredMaybe, 1, 0},
          Case{"whole run", Road::WholeRun, 4, 0}, Case{"new entity", Road::NewEntity, 1, 1},
          Case{"refilled storage", Road::RefillEmptied, 1, 1}}) {
        ecs::World world;
        std::vector<Entity> e;
        for (int i = 0; i < 4; ++i)
            e.push_back(world.spawn(Position{float(i), 0}, Velocity{}));
        // Velocity is walked by lookup: its order differs from Position's.
        world.remove<Velocity>(e[0]);
        ASSERT_TRUE(world.insert(e[0], Velocity{}));
        Road road = Road::GetMut;
        bool act = false;
        size_t changed = 0, added = 0;
        ecs::Schedule frame("frame");
        frame.add(ecs::chain(
            ecs::system("writer",
                        [&](Query<ecs::Write<Position>, Changed<Velocity>> filtered,
                            Query<ecs::MaybeMut<Position>, Changed<Velocity>> maybe,
                            Query<ecs::Write<Position>> all) {
                            if (!act) return;
                            if (road == Road::FilteredWrite) filtered.each([](Position&) {});
                            if (road == Road::FilteredMaybe) maybe.each([](Position*) {});
                            if (road == Road::WholeRun) all.each([](Position&) {});
                        }),
            ecs::system("reader", [&](Query<Changed<Position>> c, Query<Added<Position>> a) {
                changed = c.count();
                size_t each = 0;
                c.each([&] { ++each; });
                EXPECT_EQ(each, changed);
                added = a.count();
            })));
        for (int quiet = 0; quiet < 3; ++quiet)
            ASSERT_TRUE(frame.run(world));
        EXPECT_EQ(changed, 0u) << c.what;
        road = c.road;
        act = true;
        if (road == Road::GetMut) world.get_mut<Position>(e[2]);
        if (road == Road::FilteredWrite || road == Road::FilteredMaybe)
            world.get_mut<Velocity>(e[1]);
        if (road == Road::NewEntity) world.spawn(Position{});
        if (road == Road::RefillEmptied) {
            for (Entity x : e)
                world.remove<Position>(x);
            ASSERT_TRUE(frame.run(world));
            ASSERT_TRUE(world.insert(e[3], Position{}));
        }
        ASSERT_TRUE(frame.run(world));
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(added, c.added) << c.what;
        act = false;
        ASSERT_TRUE(frame.run(world));
        EXPECT_EQ(changed, 0u) << c.what << ", the frame after";
    }
}

// The newest tick is clamped with the values' ticks, so that a storage left alone for longer
// than the comparable age still takes a later change as the newest.
TEST(StorageSkips, TheNewestTickStaysComparableAfterAClamp) {
    const auto info = ecs::component_info_of<Position>();
    ecs::detail::ComponentStorage storage(info);
    Position p;
    storage.insert(Entity{0, 1}, &p, 1);
    const ecs::Tick now = 1 + ecs::kMaxChangeAge + ecs::kCheckTickInterval;
    storage.clamp_ticks(now);
    EXPECT_FALSE(ecs::is_newer_than(storage.newest_changed(), now - 1, now));
    const ecs::Tick later = now + ecs::kCheckTickInterval - 1;
    storage.set_changed(0, later);
    EXPECT_EQ(storage.newest_changed(), later);
    EXPECT_TRUE(ecs::is_newer_than(storage.newest_changed(), later - 1, later));
}

// An excluded component found on every entity of the driver, in the driver's order, rules the
// whole query out; one entity without it, or the same entities in another order, must not.
TEST(StorageSkips, AnExcludedComponentOnEveryEntityEmptiesTheQuery) {
    ecs::World world;
    std::vector<Entity> e;
    for (int i = 0; i < 6; ++i)
        e.push_back(world.spawn(Position{}, Velocity{}));
    auto loose = [&] { return world.query<Entity, ecs::Read<Position>, ecs::Without<Velocity>>(); };
    EXPECT_EQ(loose().count(), 0u);
    size_t visited = 0;
    loose().each([&](Entity, const Position&) { ++visited; });
    EXPECT_EQ(visited, 0u);
    world.remove<Velocity>(e[4]);
    std::vector<Entity> seen;
    loose().each([&](Entity x, const Position&) { seen.push_back(x); });
    EXPECT_EQ(seen, std::vector<Entity>{e[4]});
    // Every entity has a velocity again, in another order than their positions.
    ASSERT_TRUE(world.insert(e[4], Velocity{}));
    world.remove<Velocity>(e[0]);
    ASSERT_TRUE(world.insert(e[0], Velocity{}));
    EXPECT_EQ(loose().count(), 0u);
    world.remove<Velocity>(e[2]);
    seen.clear();
    loose().each([&](Entity x, const Position&) { seen.push_back(x); });
    EXPECT_EQ(seen, std::vector<Entity>{e[2]});
}

struct Clock {
    int ticks = 0;
};

TEST(ResourceChanges, MutableAccessMarksTheResourceChanged) {
    ecs::World world;
    world.insert_resource(Clock{});
    std::vector<bool> reader_saw;
    bool write = false;
    ecs::Schedule update("update");
    update.add(ecs::chain(ecs::system("writer",
                                      [&](ecs::ResMut<Clock> clock) {
                                          if (write) clock.get();
                                      }),
                          ecs::system("reader", [&](ecs::Res<Clock> clock) {
                              reader_saw.push_back(clock.is_changed());
                          })));
    for (bool w : {false, false, true, false}) {
        write = w;
        ASSERT_TRUE(update.run(world));
    }
    EXPECT_EQ(reader_saw, (std::vector<bool>{true, false, true, false}));
}

// ---- Removal notices ----------------------------------------------------------------

struct Removals : ::testing::Test {
    ecs::World world;
    ErrorLog errors{world};
    std::vector<Entity> first_saw, second_saw;
    bool second_enabled = true;
    ecs::Schedule update{"update"};

    void SetUp() override {
        update.add(ecs::system("first", [this](ecs::RemovedComponents<Position> removed) {
            first_saw.insert(first_saw.end(), removed.begin(), removed.end());
        }));
        update.add(ecs::system("second", [this](ecs::RemovedComponents<Position> removed) {
                       second_saw.insert(second_saw.end(), removed.begin(), removed.end());
                   }).run_if(ecs::condition("second_enabled", [this] { return second_enabled; })));
        ASSERT_TRUE(update.run(world));  // readers exist from their first run
    }
};

TEST_F(Removals, EachReaderSeesEachNoticeOnce) {
    Entity lost = world.spawn(Position{});
    Entity despawned = world.spawn(Position{}, Name{});
    Entity untouched = world.spawn(Position{});
    world.remove<Position>(lost);
    ASSERT_TRUE(world.despawn(despawned));
    ASSERT_TRUE(update.run(world));
    ASSERT_TRUE(update.run(world));
    EXPECT_EQ(first_saw, (std::vector<Entity>{lost, despawned}));
    EXPECT_EQ(second_saw, (std::vector<Entity>{lost, despawned}));
    EXPECT_TRUE(world.has<Position>(untouched));
}

TEST_F(Removals, ReaderThatDidNotRunStillGetsItsNotices) {
    Entity lost = world.spawn(Position{});
    second_enabled = false;
    world.remove<Position>(lost);
    ASSERT_TRUE(update.run(world));
    ASSERT_TRUE(update.run(world));
    EXPECT_TRUE(second_saw.empty());
    second_enabled = true;
    ASSERT_TRUE(update.run(world));
    EXPECT_EQ(first_saw, std::vector<Entity>{lost});
    EXPECT_EQ(second_saw, std::vector<Entity>{lost});
}

TEST_F(Removals, RemovalByCommandIsSeenByLaterReadersInTheSameRun) {
    Entity lost = world.spawn(Position{});
    ecs::Schedule frame("frame");
    std::vector<Entity> after_saw;
    frame.add(ecs::chain(
        ecs::system("remover", [&](ecs::Commands commands) { commands.remove<Position>(lost); }),
        ecs::system("reader", [&](ecs::RemovedComponents<Position> removed) {
            after_saw.insert(after_saw.end(), removed.begin(), removed.end());
        })));
    ASSERT_TRUE(frame.run(world));
    EXPECT_EQ(after_saw, std::vector<Entity>{lost});
}

// A reader reads its notices in place while its own body grows the log (each despawn adds a
// notice; two hundred move the log's storage) and while another reader, run from that body,
// takes the notices all readers have passed off the log's front: it sees exactly the
// notices from before its run, and those its body made on its next run.
TEST_F(Removals, ReaderSeesItsNoticesWhileTheLogChangesUnderIt) {
    std::vector<Entity> extra;
    for (int i = 0; i < 200; ++i)
        extra.push_back(world.spawn(Position{}));
    ecs::Schedule inner("inner");
    std::vector<Entity> inner_saw;
    inner.add(ecs::system("inner_reader", [&](ecs::RemovedComponents<Position> removed) {
        inner_saw.insert(inner_saw.end(), removed.begin(), removed.end());
    }));
    bool change = false;
    std::vector<std::vector<Entity>> runs;
    ecs::Schedule frame("frame");
    frame.add(ecs::system("reader", [&](ecs::RemovedComponents<Position> removed) {
        std::vector<Entity> seen;
        for (Entity e : removed) {
            if (std::exchange(change, false)) {
                for (Entity doomed : extra)
                    EXPECT_TRUE(world.despawn(doomed));
                EXPECT_TRUE(inner.run(world));
            }
            seen.push_back(e);
        }
        EXPECT_EQ(removed.size(), seen.size());
        runs.push_back(std::move(seen));
    }));
    ASSERT_TRUE(inner.run(world));
    ASSERT_TRUE(frame.run(world));
    Entity first = world.spawn(Position{});
    ASSERT_TRUE(world.despawn(first));
    ASSERT_TRUE(frame.run(world));
    ASSERT_TRUE(update.run(world));  // now only the inner reader holds `first`
    std::vector<Entity> second{world.spawn(Position{}), world.spawn(Position{})};
    for (Entity e : second)
        ASSERT_TRUE(world.despawn(e));
    change = true;
    ASSERT_TRUE(frame.run(world));
    ASSERT_TRUE(frame.run(world));
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1], std::vector<Entity>{first});
    EXPECT_EQ(runs[2], second);
    EXPECT_EQ(runs[3], extra);
    std::vector<Entity> all{first};
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), extra.begin(), extra.end());
    EXPECT_EQ(inner_saw, all);
}

// The three logs a removal can reach: a type's removals with its despawns (what
// RemovedComponents reads), a type's removals from entities that stay, and one notice per
// despawned entity whatever it carried, subtrees included.
TEST(RemovalLogs, EachLogTakesItsOwnKindOfNotice) {
    ecs::World world;
    const ecs::ComponentId position = world.register_component<Position>();
    auto read = [&](std::shared_ptr<ecs::detail::RemovalLog> log) {
        return std::make_unique<ecs::detail::RemovalReader>(std::move(log), world.next_reader_id());
    };
    auto removals = read(world.removal_log(position));
    auto detaches = read(world.detach_log(position));
    auto despawns = read(world.despawn_log());
    auto seen = [](const ecs::detail::RemovalReader& reader) {
        const ecs::detail::RemovalLog& log = *reader.log;
        return std::vector<Entity>(
            log.entries.begin() + static_cast<std::ptrdiff_t>(log.cursors.at(reader.reader) - log.base),
            log.entries.end());
    };
    Entity kept = world.spawn(Position{}, Name{});
    Entity bare = world.spawn(Name{});
    Entity parent = world.spawn(Position{});
    Entity child = world.spawn(Position{}, ecs::ChildOf{parent});
    world.remove<Position>(kept);
    ASSERT_TRUE(world.despawn(bare));
    ASSERT_TRUE(world.despawn(parent));
    EXPECT_EQ(seen(*removals), (std::vector<Entity>{kept, parent, child}));
    EXPECT_EQ(seen(*detaches), std::vector<Entity>{kept});
    EXPECT_EQ(seen(*despawns), (std::vector<Entity>{bare, parent, child}));
    // With no reader left a log keeps nothing.
    despawns.reset();
    const auto log = world.despawn_log();
    const std::size_t before = log->entries.size();
    ASSERT_TRUE(world.despawn(kept));
    EXPECT_EQ(log->entries.size(), before);
}

}  // namespace
