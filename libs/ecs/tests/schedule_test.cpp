// Schedules: order, chains, constraints, run conditions, sync points and failures.

#include <gtest/gtest.h>

#include <algorithm>

#include "ecs/schedule_cut.hpp"
#include "test_support.hpp"

namespace {

using namespace ecs_test;
using ecs::Schedule;
using ecs::World;

// Systems that append their name to a shared trace.
struct Traced : ::testing::Test {
    World world;
    ErrorLog errors{world};
    std::vector<std::string> trace;

    ecs::Entry step(const std::string& name) {
        return ecs::system(name, [this, name] { trace.push_back(name); });
    }
    ecs::Condition answer(const std::string& name, bool value) {
        return ecs::condition(name, [this, name, value] {
            trace.push_back("?" + name);
            return value;
        });
    }
    bool before(const std::string& a, const std::string& b) const {
        auto ia = std::find(trace.begin(), trace.end(), a);
        auto ib = std::find(trace.begin(), trace.end(), b);
        return ia != trace.end() && ib != trace.end() && ia < ib;
    }
};

TEST_F(Traced, UnorderedEntriesRunInRegistrationOrder) {
    Schedule s("update");
    s.add(step("a"));
    s.add(step("b"));
    s.add(ecs::group(step("c"), step("d")));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c", "d"}));
}

bool g_cut_now = false;
bool g_cut_armed = true;

TEST_F(Traced, ACutEndsTheRunBeforeTheNextSystem) {
    Schedule s("update");
    s.add(step("a"));
    s.add(ecs::system("cuts", [this] {
        trace.push_back("cuts");
        g_cut_now = g_cut_armed;
    }));
    s.add(step("b"));
    EXPECT_FALSE(ecs::schedule_cut_requested());
    ecs::set_schedule_cut([] { return g_cut_now; });
    ASSERT_TRUE(s.run(world));
    EXPECT_TRUE(ecs::schedule_cut_requested());
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "cuts"}));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace.size(), 2u) << "cut before its first system";
    g_cut_now = g_cut_armed = false;
    ASSERT_TRUE(s.run(world));
    ecs::set_schedule_cut(nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "cuts", "a", "cuts", "b"}));
}

TEST_F(Traced, BeforeAndAfterOverrideRegistrationOrder) {
    struct Case {
        const char* what;
        std::function<void(Schedule&)> build;
        std::vector<std::pair<std::string, std::string>> ordered;  // first runs before second
    };
    std::vector<Case> cases = {
        {"after a later system",
         [&](Schedule& s) {
             s.add(step("publish").after("collect"));
             s.add(step("collect"));
         },
         {{"collect", "publish"}}},
        {"before an earlier system",
         [&](Schedule& s) {
             s.add(step("consume"));
             s.add(step("produce").before("consume"));
         },
         {{"produce", "consume"}}},
        {"a constraint on a group binds every member",
         [&](Schedule& s) {
             s.add(ecs::group(step("g1"), step("g2")).after("last"));
             s.add(step("last"));
         },
         {{"last", "g1"}, {"last", "g2"}}},
        {"a constraint binds every instance of the named system",
         [&](Schedule& s) {
             s.add(step("late").after("twice"));
             s.add(step("twice"));
             s.add(step("twice"));
         },
         {{"twice", "late"}}},
        {"a chain orders each entry after the previous, nested groups as one entry",
         [&](Schedule& s) {
             s.add(ecs::chain(step("c3"), ecs::group(step("c1"), step("c2")), step("c0")));
         },
         {{"c3", "c1"}, {"c3", "c2"}, {"c1", "c0"}, {"c2", "c0"}}},
    };
    for (Case& c : cases) {
        trace.clear();
        Schedule s("update");
        c.build(s);
        ASSERT_TRUE(s.run(world)) << c.what;
        for (auto& [first, second] : c.ordered)
            EXPECT_TRUE(before(first, second)) << c.what << ": " << first << " < " << second;
        // the last case of "twice" checks both instances ran
        if (std::string(c.what).find("instance") != std::string::npos) {
            EXPECT_EQ(std::count(trace.begin(), trace.end(), "twice"), 2);
            EXPECT_EQ(trace.back(), "late");
        }
    }
}

TEST_F(Traced, CycleIsAClearBuildError) {
    Schedule s("logic");
    s.add(ecs::chain(step("a"), step("b"), step("c")));
    s.add(step("d").before("a").after("c"));
    ecs::Status built = s.run(world);
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().message.find("schedule 'logic' has an ordering cycle"),
              std::string::npos)
        << built.error().message;
    EXPECT_NE(built.error().message.find("a -> b -> c -> d -> a"), std::string::npos)
        << built.error().message;
    EXPECT_TRUE(trace.empty()) << "nothing runs from a schedule that cannot be built";
}

TEST_F(Traced, ConstraintOnAnAbsentSystemIsABuildError) {
    Schedule s("render");
    s.add(step("a").after("missing"));
    ecs::Status built = s.build(world);
    ASSERT_FALSE(built);
    EXPECT_EQ(
        built.error().message,
        "schedule 'render': system 'a' is ordered after 'missing', which is not in the schedule");
}

TEST_F(Traced, SystemAddedTwiceRunsTwiceWithItsOwnState) {
    Schedule s("update");
    std::vector<int> seen;
    auto counting = [&](ecs::Query<ecs::Added<Position>> added) {
        seen.push_back(static_cast<int>(added.count()));
    };
    s.add(ecs::system("count", counting));
    s.add(ecs::system("count", counting));
    world.spawn(Position{});
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(seen, (std::vector<int>{1, 1}));  // each instance sees the addition once
}

// ---- Run conditions -----------------------------------------------------------------

TEST_F(Traced, GroupConditionIsAskedOnceBeforeItsFirstMember) {
    struct Case {
        const char* what;
        bool answer;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{"true", true, {"before", "?gate", "m1", "m2", "m3", "after"}},
                          Case{"false", false, {"before", "?gate", "after"}}}) {
        trace.clear();
        Schedule s("update");
        s.add(step("before"));
        s.add(ecs::chain(step("m1"), step("m2"), step("m3")).run_if(answer("gate", c.answer)));
        s.add(step("after"));
        ASSERT_TRUE(s.run(world));
        EXPECT_EQ(trace, c.expected) << c.what;
    }
}

TEST_F(Traced, GroupConditionAnswerHoldsForTheWholeRun) {
    bool open = true;
    Schedule s("update");
    s.add(ecs::chain(ecs::system("closer",
                                 [&] {
                                     open = false;
                                     trace.push_back("closer");
                                 }),
                     step("second"))
              .run_if(ecs::condition("open", [&] { return open; })));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, (std::vector<std::string>{"closer", "second"}));
    ASSERT_TRUE(s.run(world));  // asked again on the next run
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(Traced, SystemConditionIsAskedEveryTimeRightBeforeTheSystem) {
    Schedule s("update");
    s.add(ecs::chain(step("first"), step("guarded").run_if(answer("own", true)), step("third")));
    ASSERT_TRUE(s.run(world));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "?own", "guarded", "third", "first", "?own",
                                               "guarded", "third"}));
}

TEST_F(Traced, NestedGroupConditionsAreAskedOutermostFirst) {
    Schedule s("update");
    s.add(ecs::chain(step("outer1"), ecs::chain(step("inner")).run_if(answer("inner_gate", true)))
              .run_if(answer("outer_gate", false)));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, (std::vector<std::string>{"?outer_gate"}));
}

TEST_F(Traced, FailingConditionSkipsAndIsReported) {
    Schedule s("update");
    s.add(step("guarded").run_if(
        ecs::condition("needs_clock", [](ecs::Res<Velocity>) { return true; })));
    ASSERT_TRUE(s.run(world));
    EXPECT_TRUE(trace.empty());
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0].kind, ecs::ErrorKind::RunCondition);
    EXPECT_EQ(errors.errors[0].name, "needs_clock");
}

// ---- Failures of systems --------------------------------------------------------------

struct Settings {
    int value = 0;
};

TEST_F(Traced, MissingRequiredResourceSkipsTheSystemAndIsReported) {
    Schedule s("update");
    s.add(ecs::system("needs_settings",
                      [&](ecs::Res<Settings>) { trace.push_back("needs_settings"); }));
    s.add(ecs::system("optional_settings", [&](ecs::OptionalRes<Settings> settings) {
        trace.push_back(settings ? "present" : "absent");
    }));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, std::vector<std::string>{"absent"});
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0].kind, ecs::ErrorKind::System);
    EXPECT_EQ(errors.errors[0].name, "needs_settings");
    EXPECT_NE(errors.errors[0].message.find("does not exist"), std::string::npos)
        << errors.errors[0].message;

    world.insert_resource(Settings{});
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, (std::vector<std::string>{"absent", "needs_settings", "present"}));
    EXPECT_EQ(errors.errors.size(), 1u);
}

TEST_F(Traced, ErrorsAndExceptionsOfSystemsReachTheHook) {
    Schedule s("update");
    s.add(ecs::system("fails", []() -> ecs::Status { return ecs::make_error("bad input"); }));
    s.add(ecs::system("throws", []() { throw std::runtime_error("boom"); }));
    s.add(step("still_runs"));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(trace, std::vector<std::string>{"still_runs"});
    ASSERT_EQ(errors.errors.size(), 2u);
    EXPECT_EQ(errors.errors[0].message, "bad input");
    EXPECT_EQ(errors.errors[0].name, "fails");
    EXPECT_EQ(errors.errors[1].message, "boom");
    EXPECT_EQ(ecs::error_kind_name(errors.errors[1].kind), "system");
}

TEST(ErrorKinds, HaveTheirNames) {
    EXPECT_EQ(ecs::error_kind_name(ecs::ErrorKind::System), "system");
    EXPECT_EQ(ecs::error_kind_name(ecs::ErrorKind::RunCondition), "run condition");
    EXPECT_EQ(ecs::error_kind_name(ecs::ErrorKind::Command), "command");
    EXPECT_EQ(ecs::error_kind_name(ecs::ErrorKind::Observer), "observer");
}

TEST_F(Traced, RunningAScheduleFromInsideItselfIsRefused) {
    Schedule s("update");
    ecs::Status inner;
    s.add(ecs::system("recurse", [&](World& w) { inner = s.run(w); }));
    ASSERT_TRUE(s.run(world));
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message, "schedule 'update' is already running");
    ASSERT_TRUE(s.run(world));  // and it still runs afterwards
}

TEST_F(Traced, AScheduleStaysWithTheWorldItWasBuiltFor) {
    Schedule s("update");
    s.add(ecs::system("count", [](ecs::Query<ecs::Read<Position>>) {}));
    ASSERT_TRUE(s.run(world));
    World other;
    ecs::Status elsewhere = s.run(other);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message, "schedule 'update' belongs to another world");
}

// ---- Exclusive systems and sync points ------------------------------------------------

TEST_F(Traced, ExclusiveSystemGetsTheWholeWorld) {
    Schedule s("update");
    s.add(ecs::system("spawner", [](World& w) { w.spawn(Position{}); }));
    ASSERT_TRUE(s.run(world));
    EXPECT_EQ(world.entity_count(), 1u);
}

TEST_F(Traced, CommandsAreVisibleToSystemsOrderedAfterAndAtTheEnd) {
    struct Case {
        const char* what;
        std::function<ecs::Entry(ecs::Entry, ecs::Entry)> arrange;
        size_t counted;  // entities the counter sees during the run
    };
    auto spawner = [] {
        return ecs::system("spawner", [](ecs::Commands c) { c.spawn(Position{}); });
    };
    for (const Case& c : {
             Case{"chained: applied before the next entry",
                  [](ecs::Entry a, ecs::Entry b) { return ecs::chain(std::move(a), std::move(b)); },
                  1},
             Case{"unordered: applied only at the end",
                  [](ecs::Entry a, ecs::Entry b) { return ecs::group(std::move(a), std::move(b)); },
                  0},
             Case{"apply point between them",
                  [](ecs::Entry a, ecs::Entry b) {
                      return ecs::group(std::move(a), ecs::apply_commands_point(), std::move(b));
                  },
                  1},
             Case{"apply point in a group whose condition is false",
                  [](ecs::Entry a, ecs::Entry b) {
                      return ecs::group(std::move(a),
                                        ecs::group(ecs::apply_commands_point())
                                            .run_if(ecs::condition("closed", [] { return false; })),
                                        std::move(b));
                  },
                  0},
         }) {
        World w;
        size_t counted = 99;
        Schedule s("update");
        s.add(c.arrange(spawner(), ecs::system("counter", [&](ecs::Query<ecs::Read<Position>> q) {
                            counted = q.count();
                        })));
        ASSERT_TRUE(s.run(w));
        EXPECT_EQ(counted, c.counted) << c.what;
        EXPECT_EQ(w.entity_count(), 1u)
            << c.what << ": everything is applied when the schedule ends";
    }
}

}  // namespace
