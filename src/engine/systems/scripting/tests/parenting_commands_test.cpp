/*
 * Checks how attaching and detaching entities treats their transforms, the hierarchy and the
 * cached parent id. Most tests run once per applier: make() always spawns at once and writes the
 * local transform, then apply() sends the command under test either straight to the world or
 * through the queue and one frame. World poses are computed from the hierarchy before and after
 * the command and compared. The last two tests need no parameter and cover the depth limit of that
 * computation and parenting within the run that spawns both entities.
 */
#include "mutation_fixture.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/commands/entity.hpp>

#include "mutations/arms.hpp"

namespace vorn::engine::testing {
namespace {

using components::transform::Transform;

// glm matrices are indexed by column, and the fourth column holds the translation.
glm::vec3 world_position(const glm::mat4& m) {
    return glm::vec3(m[3]);
}

void expect_near(const glm::mat4& a, const glm::mat4& b, const std::string& what) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(a[c][r], b[c][r], 1e-4f) << what << " [" << c << "][" << r << "]";
}

class ParentingCommandTest : public MutationTest, public ::testing::WithParamInterface<Applier> {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        // The shared fixture inserts no snapshot, and cache_row() and cached_parent() both use the
        // resource unchecked.
        world.insert_resource(EntityCacheSnapshot{});
    }
    void apply(sc::ScriptMutationCommand command) {
        if (GetParam() == Applier::Immediate) {
            // True is expected even when the id is unknown or the parenting is refused, so it does
            // not mean that the world changed.
            EXPECT_TRUE(apply_script_mutation(world, std::move(command)));
        } else {
            queue(std::move(command));
            frame();
        }
    }
    // The transform is written after the spawn, so with a parent given the position, rotation and
    // scale are local to it. The parent has to exist already.
    ecs::Entity make(const std::string& id, glm::vec3 position,
                     glm::quat rotation = glm::quat(1, 0, 0, 0), glm::vec3 scale = glm::vec3(1.0f),
                     std::optional<std::string> parent = {}) {
        EXPECT_TRUE(apply_script_mutation(world, spawn(id, id, std::move(parent))));
        auto e = *entity(id);
        auto* t = world.get_mut<Transform>(e);
        t->translation = position;
        t->rotation = rotation;
        t->scale = scale;
        return e;
    }
    glm::mat4 world_of(ecs::Entity e) { return detail::hierarchy_world_matrix(world, e); }
    void cache_row(const std::string& id) {
        // `rows` is a handle to the shared rows, so writing through this copy changes what
        // cached_parent() reads.
        auto rows = world.resource<EntityCacheSnapshot>()->rows;
        rows->records[id] = CachedEntityRecord{};
    }
    std::optional<std::string> cached_parent(const std::string& id) {
        // at() throws for an id without a row, so cache_row() has to come first.
        return world.resource<EntityCacheSnapshot>()->rows->records.at(id).parent_id;
    }
};

// A parent moved, turned a quarter about y and scaled unevenly: the child either keeps its
// world pose (local rewritten) or keeps its local transform (world pose follows the parent).
TEST_P(ParentingCommandTest, SetParentKeepsTheWorldPoseOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool keep_world;
    };
    const glm::quat quarter_y = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    const glm::quat child_turn =
        glm::angleAxis(glm::radians(30.0f), glm::normalize(glm::vec3(1, 1, 0)));
    for (const Case& c : {Case{"keep", true}, Case{"local", false}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own ids because both run in the same world.
        const std::string parent_id = std::string("parent_") + c.name,
                          child_id = std::string("child_") + c.name;
        auto parent = make(parent_id, {10, 0, 0}, quarter_y, {2, 2, 2});
        auto child = make(child_id, {3, 4, 5}, child_turn);
        cache_row(child_id);
        // Both poses must be read before the command, which may rewrite the local transform.
        const glm::mat4 before = world_of(child);
        const Transform local_before = *world.get<Transform>(child);

        apply(sc::EntitySetParent{child_id, parent_id, c.keep_world});

        ASSERT_EQ(world.parent_of(child), parent);
        EXPECT_EQ(cached_parent(child_id), parent_id);
        if (c.keep_world) {
            expect_near(world_of(child), before, "world pose");
            // The kept pose expressed in the parent's space. The child at (3, 4, 5) is (-7, 4, 5)
            // from the parent; undoing the quarter turn gives (-5, 4, -7), and halving gives a
            // local position of (-2.5, 2, -3.5).
            const glm::mat4 expected_local = glm::inverse(world_of(parent)) * before;
            EXPECT_NEAR(glm::length(world.get<Transform>(child)->translation -
                                    world_position(expected_local)),
                        0.0f, 1e-4f);
            // The child's world scale of 1 under a parent scaled by 2 needs a local scale of 0.5.
            EXPECT_NEAR(world.get<Transform>(child)->scale.x, 0.5f, 1e-4f);
        } else {
            EXPECT_EQ(world.get<Transform>(child)->translation, local_before.translation);
            // Local (3, 4, 5) doubles to (6, 8, 10), the quarter turn about y makes that (10, 8,
            // -6), and the parent's offset moves it to (20, 8, -6).
            EXPECT_NEAR(
                glm::length(world_position(world_of(child)) - glm::vec3(10 + 2 * 5, 8, -2 * 3)),
                0.0f, 1e-3f);
        }
    }
}

TEST_P(ParentingCommandTest, UnparentKeepsTheWorldPoseOnlyWhenAsked) {
    const glm::quat quarter_y = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    struct Case {
        const char* name;
        bool under_parent;
        bool keep_world;
    };
    // The "root" child never had a parent, so the command has nothing to detach, yet its world
    // pose must hold and its cached parent id must still be cleared.
    for (const Case& c :
         {Case{"keep", true, true}, Case{"local", true, false}, Case{"root", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string parent_id = std::string("p_") + c.name,
                          child_id = std::string("c_") + c.name;
        // The child is not turned against the parent's axes, so the uneven scale causes no shear
        // and one plain transform can hold the world pose. Its position works out as (1, 2, 3) to
        // (2, 6, 6), turned to (6, 6, -2), then moved to (16, 6, -2).
        make(parent_id, {10, 0, 0}, quarter_y, {2, 3, 2});
        auto child = make(child_id, {1, 2, 3}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f),
                          c.under_parent ? std::optional<std::string>(parent_id) : std::nullopt);
        cache_row(child_id);
        // Filled in by hand so that an empty value afterwards shows the command cleared it.
        world.resource<EntityCacheSnapshot>()->rows->records[child_id].parent_id = parent_id;
        const glm::mat4 before = world_of(child);
        const Transform local_before = *world.get<Transform>(child);

        apply(sc::EntityUnparent{child_id, c.keep_world});

        EXPECT_FALSE(world.parent_of(child));
        EXPECT_FALSE(cached_parent(child_id));
        if (c.keep_world) {
            expect_near(world_of(child), before, "world pose");
        } else {
            EXPECT_EQ(world.get<Transform>(child)->translation, local_before.translation);
        }
    }
}

TEST_P(ParentingCommandTest, AMirroringParentShowsAsANegativeXScale) {
    make("mirror", {0, 0, 0}, glm::quat(1, 0, 0, 0), {-1, 1, 1});
    auto child = make("mirrored", {2, 0, 0});
    apply(sc::EntitySetParent{"mirrored", "mirror", true});
    // The lengths of the matrix columns are all positive and cannot show a reflection, so the sign
    // has to be carried separately; it is expected on x.
    EXPECT_NEAR(world.get<Transform>(child)->scale.x, -1.0f, 1e-5f);
    EXPECT_NEAR(world.get<Transform>(child)->translation.x, -2.0f, 1e-5f);
    expect_near(world_of(child), glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)), "world pose");
}

// A parent of zero scale has no inverse: the child keeps its transform rather than taking
// one of NaNs, and is still attached.
TEST_P(ParentingCommandTest, ACollapsedParentLeavesTheLocalTransformAlone) {
    // World poses are not compared here, since whatever hangs under a zero scale lands on the
    // parent's origin.
    make("flat", {0, 0, 0}, glm::quat(1, 0, 0, 0), {0, 0, 0});
    auto child = make("on_flat", {1, 2, 3});
    apply(sc::EntitySetParent{"on_flat", "flat", true});
    EXPECT_EQ(world.get<Transform>(child)->translation, glm::vec3(1, 2, 3));
    EXPECT_EQ(world.get<Transform>(child)->scale, glm::vec3(1.0f));
    EXPECT_EQ(world.parent_of(child), entity("flat"));
}

TEST_P(ParentingCommandTest, ParentingUnderItsOwnDescendantIsRefused) {
    make("top", {1, 0, 0});
    auto below =
        make("below", {0, 1, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f), std::string("top"));
    // The first pair would close a loop of two entities, the second a loop of one.
    for (auto [child, parent] : {std::pair{"top", "below"}, std::pair{"top", "top"}}) {
        apply(sc::EntitySetParent{child, parent, true});
        EXPECT_FALSE(world.parent_of(*entity("top")));
        // Catches a keep-world rewrite made before the refusal: measured from "below" at (1, 1,
        // 0), "top" would have moved to (0, -1, 0).
        EXPECT_EQ(world.get<Transform>(*entity("top"))->translation, glm::vec3(1, 0, 0));
    }
    EXPECT_EQ(world.parent_of(below), entity("top"));
}

// The immediate applier is silent about ids it cannot find; the router names them.
TEST_P(ParentingCommandTest, UnknownIdsEndTheCommand) {
    // One real entity lets the second case fail on the parent alone.
    make("known", {0, 0, 0});
    struct Case {
        sc::ScriptMutationCommand command;
        std::string router_line;
    };
    const std::vector<Case> cases = {
        {sc::EntitySetParent{"ghost", "known", true},
         "[entity_set_parent] entity 'ghost' not found (may have been despawned)"},
        {sc::EntitySetParent{"known", "ghost", true},
         "[entity_set_parent] parent 'ghost' not found (may have been despawned)"},
        {sc::EntityUnparent{"ghost", true}, "[entity_unparent] entity 'ghost' not found"},
    };
    for (const auto& c : cases) {
        logs.clear();
        apply(c.command);
        // An exact count, so a router line repeated or an immediate applier that starts to log it
        // fails as well.
        EXPECT_EQ(count_logs(c.router_line), GetParam() == Applier::Router ? 1u : 0u)
            << c.router_line;
        EXPECT_FALSE(world.parent_of(*entity("known")));
    }
}

INSTANTIATE_TEST_SUITE_P(BothAppliers, ParentingCommandTest,
                         ::testing::Values(Applier::Immediate, Applier::Router),
                         [](const auto& info) {
                             // The returned text becomes part of the test's name, so it must be
                             // unique per value and free of spaces and dashes.
                             return info.param == Applier::Immediate ? "Immediate" : "Router";
                         });

TEST_F(MutationTest, HierarchyWorldMatrixComposesAtMost64Levels) {
    // Empty on the first turn, which makes level0 the root; afterwards it names the level just
    // spawned.
    std::optional<std::string> parent;
    for (int i = 0; i < 70; ++i) {
        const std::string id = "level" + std::to_string(i);
        ASSERT_TRUE(apply_script_mutation(world, spawn(id, id, parent)));
        world.get_mut<Transform>(*entity(id))->translation = glm::vec3(1, 0, 0);
        parent = id;
    }
    // Each level adds 1 along x. level69 has 70 levels counting itself, of which 64 are composed,
    // giving 64; level10 has 11, within the limit, and gets them all.
    EXPECT_FLOAT_EQ(detail::hierarchy_world_matrix(world, *entity("level69"))[3].x, 64.0f);
    EXPECT_FLOAT_EQ(detail::hierarchy_world_matrix(world, *entity("level10"))[3].x, 11.0f);
}

// The router sets the parent at the end of its run, after the keep-world rewrite it made
// while the pass ran.
TEST_F(MutationTest, RouterAttachesAChildSpawnedInTheSameRun) {
    // All three commands wait for the same frame, so neither entity exists when the parenting is
    // queued.
    queue(spawn("late_parent"));
    queue(spawn("late_child"));
    queue(sc::EntitySetParent{"late_child", "late_parent", true});
    frame();
    EXPECT_EQ(parent_id(*entity("late_child")), "late_parent");
}

}  // namespace
}  // namespace vorn::engine::testing
