/*
 * Runs the boot-mode system in a pre_update schedule and checks that mode, pause marker, script
 * flag and log record agree. The parameterised cases build the configuration from a launch query;
 * the other tests cover the runtime profile and a configuration that arrives late. Mode, flag,
 * settings and log ring are reached without the world, so each has to be put into a known state
 * before the system runs.
 */
#include "vorn_engine/seed_boot_mode.hpp"

#include <ecs/schedule.hpp>
#include <ecs/world.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_state.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vorn_engine/gameplay.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

const std::string kCommit(64, 'a');

// Returns only the seed's own records, matched by prefix, with the level in front, so that a
// comparison covers the severity too: "INFO [seed_boot_mode] ...".
std::vector<std::string> seed_records() {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        if (e.message.rfind("[seed_boot_mode]", 0) == 0) out.push_back(e.level + " " + e.message);
    return out;
}

class SeedBootModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The ring may hold records from earlier tests, and the checks below compare the full list
        // of seed records.
        log::log_ring_clear();
        // Start from the opposite of what each case expects to see written.
        scripting::set_current_engine_mode("unset");
        schedule_.add(seed_boot_mode_system());
    }
    void run_frame() { ASSERT_TRUE(schedule_.run(world_).ok()); }

    ecs::World world_;
    ecs::Schedule schedule_{"pre_update"};
};

struct SeedCase {
    const char* name;
    std::string query;
    bool start_paused;  // GameplayPaused before the seed, to see it inserted or removed
    const char* mode;
    bool paused;
    std::string record;
};

void PrintTo(const SeedCase& c, std::ostream* os) {
    *os << c.name;
}

class SeedBootModeCases : public SeedBootModeTest,
                          public ::testing::WithParamInterface<SeedCase> {};

TEST_P(SeedBootModeCases, SeedsModePauseAndRecord) {
    const SeedCase& c = GetParam();
    if (c.start_paused) world_.insert_resource(GameplayPaused{});
    // The flag starts as the opposite of the expected value, so a seed that never wrote it would
    // fail: a case expecting true begins with false.
    scripting::set_script_paused(!c.paused, nullptr);
    world_.insert_resource(WorldInitConfigResource{WorldInitConfig::from_query(c.query)});

    // One frame is enough for the marker as well, since the queued command has been applied by the
    // time the schedule's run returns.
    run_frame();

    EXPECT_EQ(scripting::current_engine_mode(), c.mode);
    EXPECT_EQ(world_.contains_resource<GameplayPaused>(), c.paused);
    EXPECT_EQ(scripting::script_paused(), c.paused);
    EXPECT_EQ(scripting::engine_state_flags().playing, !c.paused);
    // Comparing the whole list also proves that exactly one record was written.
    EXPECT_EQ(seed_records(), std::vector<std::string>{"INFO " + c.record});
}

INSTANTIATE_TEST_SUITE_P(
    LaunchConfigurations, SeedBootModeCases,
    ::testing::Values(SeedCase{"NoModeLatestSeedsEdit", "", false, "edit", true,
                               "[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Edit "
                               "(source_mode=Latest, paused=true)"},
                      SeedCase{"PlayWithLatestSeedsPlay", "?mode=play&sourceMode=latest", true,
                               "play", false,
                               "[seed_boot_mode] ENGINE_MODE seeded from URL mode=Some(Play) -> "
                               "Play (source_mode=Latest, paused=false)"},
                      SeedCase{"NoModePassthroughSeedsPlay", "?source_mode=Passthrough:" + kCommit,
                               true, "play", false,
                               "[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Play "
                               "(source_mode=Passthrough(\"" +
                                   kCommit + "\"), paused=false)"},
                      SeedCase{"EditBeatsPassthrough",
                               "?mode=edit&sourceMode=Passthrough:" + kCommit, false, "edit", true,
                               "[seed_boot_mode] ENGINE_MODE seeded from URL mode=Some(Edit) -> "
                               "Edit (source_mode=Passthrough(\"" +
                                   kCommit + "\"), paused=true)"},
                      SeedCase{"UnknownModeCountsAsNone", "?mode=sideways", false, "edit", true,
                               "[seed_boot_mode] ENGINE_MODE seeded from URL mode=None -> Edit "
                               "(source_mode=Latest, paused=true)"}),
    [](const ::testing::TestParamInfo<SeedCase>& info) { return std::string(info.param.name); });

// The runtime's entrypoint has switched to play before the seed runs; a seeded "edit" would
// leave the mode reading edit while that queued switch runs gameplay (both hook passes ran).
TEST_F(SeedBootModeTest, ARuntimeSeedsPlayWhateverTheLaunchMode) {
    for (const char* query : {"", "?mode=edit", "?mode=play"}) {
        set_engine_setting("profile", "runtime");
        // Marker and flag both start paused, so seeding play has to clear the two of them for each
        // query.
        world_.insert_resource(GameplayPaused{});
        scripting::set_script_paused(true, nullptr);
        world_.insert_resource(WorldInitConfigResource{WorldInitConfig::from_query(query)});
        // A system that has seeded stays done, so every query needs a new system in a schedule of
        // its own.
        ecs::Schedule once{"pre_update"};
        once.add(seed_boot_mode_system());
        ASSERT_TRUE(once.run(world_).ok());
        set_engine_setting("profile", "editor");
        EXPECT_EQ(scripting::current_engine_mode(), "play") << query;
        EXPECT_FALSE(scripting::script_paused()) << query;
        EXPECT_FALSE(world_.contains_resource<GameplayPaused>()) << query;
        // The same query without the runtime flag shows what the profile overrode: "?mode=edit"
        // gave "play" above but resolves to "edit" here, and so does the empty query.
        EXPECT_EQ(resolve_boot_mode(WorldInitConfig::from_query(query), false),
                  std::string(query) == "?mode=play" ? "play" : "edit");
    }
}

TEST_F(SeedBootModeTest, WaitsForTheConfigurationThenSeedsOnce) {
    // A frame without the configuration must leave everything untouched and must not use up the
    // single seeding.
    run_frame();
    EXPECT_EQ(scripting::current_engine_mode(), "unset");
    EXPECT_FALSE(world_.contains_resource<GameplayPaused>());
    EXPECT_TRUE(seed_records().empty());

    world_.insert_resource(WorldInitConfigResource{WorldInitConfig::from_query("?mode=edit")});
    run_frame();
    EXPECT_EQ(scripting::current_engine_mode(), "edit");
    EXPECT_TRUE(world_.contains_resource<GameplayPaused>());

    // A later mode change belongs to the script API; the seed never runs again.
    scripting::set_current_engine_mode("play");
    world_.remove_resource<GameplayPaused>();
    // The configuration still asks for edit, so a repeated seed would show at once as mode "edit",
    // a new marker and a second record.
    run_frame();
    run_frame();
    EXPECT_EQ(scripting::current_engine_mode(), "play");
    EXPECT_FALSE(world_.contains_resource<GameplayPaused>());
    EXPECT_EQ(seed_records().size(), 1u);
}

}  // namespace
}  // namespace vorn::engine
