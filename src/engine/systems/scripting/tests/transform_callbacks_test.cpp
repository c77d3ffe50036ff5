/*
 * Tests the transform callbacks that scripts use to read poses and to convert world values to
 * local ones, along with the transform and parenting writes made through the immediate sink. The
 * fixture ties one callback table and one sink to the same world, so a test can write through the
 * sink and then look at the result in the table, the component, the physics body, the entity
 * record or the query cache. Reads answer with a found flag, conversions with a LocalConversion
 * status and writes with a MutationOutcome. Log lines are part of the expected behaviour and are
 * compared by text or by count.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_engine/entity_query_cache.hpp>

#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>

#include "callback_fixture.hpp"
#include "execution/callback_guard.hpp"
#include "execution/world_space.hpp"

namespace vorn::engine::testing {
namespace {

namespace sc = ::vorn::scripting;
using components::transform::Transform;
using sc::LocalConversion;
using sc::MutationOutcome;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The reads and conversions of the transform table, and the writes that scripts make beside
// them through the immediate sink, which the next read sees at once.
class TransformCallbacks : public CallbackTest {
  protected:
    // The base class is constructed before these members, so the context and world they are built
    // from already exist. Both work on the same world, which is why a write through the sink shows
    // up in the next table read.
    sc::TransformCallbackTable table = transform_callback_table(&context);
    sc::MutationSink sink = make_immediate_sink(world);
    // The helpers below each wrap their arguments in one command type and hand back the sink's
    // outcome, so a test can assert Applied or Refused on the call itself.
    MutationOutcome write(sc::ScriptMutationCommand command) { return sink(command); }
    MutationOutcome set_position(const char* id, sc::MutationVec3 v) {
        return write(sc::TransformSetPosition{id, v});
    }
    MutationOutcome add_position(const char* id, sc::MutationVec3 v) {
        return write(sc::TransformAddPosition{id, v});
    }
    // The components go in x, y, z, w order, while the glm::quat constructor takes w first: {0, 0,
    // 0, 1} here is the same rotation as glm::quat(1, 0, 0, 0).
    MutationOutcome set_rotation(const char* id, sc::MutationQuat q) {
        return write(sc::TransformSetRotation{id, q});
    }
    MutationOutcome set_scale(const char* id, sc::MutationVec3 v) {
        return write(sc::TransformSetScale{id, v});
    }
    // With keep_world the child's local transform is recomputed so that it stays where it is in
    // the world. Without it the local values stay and the child's world placement follows the new
    // parent.
    MutationOutcome set_parent(const char* child, const char* parent, bool keep_world) {
        return write(sc::EntitySetParent{child, parent, keep_world});
    }
    // Rotation is left at the Transform default, which is the identity.
    Transform at(glm::vec3 translation, glm::vec3 scale = glm::vec3(1.0f)) {
        Transform t;
        t.translation = translation;
        t.scale = scale;
        return t;
    }
};

TEST_F(TransformCallbacks, EverySlotWithoutAContextGivesItsDefaultAndOneErrorNamingIt) {
    auto nulls = transform_callback_table(nullptr);
    const sc::CallbackVec3 v{1, 2, 3};
    const sc::CallbackQuat q{};
    // Each case pairs the slot name expected in the log line with a call that returns true when
    // the slot gave its default.
    struct Case {
        const char* slot;
        std::function<bool()> gives_default;
    };
    // The default rotation has w = 0, so it is not the identity. A caller has to check found
    // before using the values, and for the two conversions it has to check the status.
    const Case cases[] = {
        {"vtable_transform_get_position",
         [&] {
             auto r = nulls.get_position(nullptr, "a");
             return !r.found && r.x == 0;
         }},
        {"vtable_transform_get_rotation",
         [&] {
             auto r = nulls.get_rotation(nullptr, "a");
             return !r.found && r.w == 0;
         }},
        {"vtable_transform_get_scale", [&] { return !nulls.get_scale(nullptr, "a").found; }},
        {"vtable_transform_get_world_matrix",
         [&] { return !nulls.get_world_matrix(nullptr, "a").found; }},
        {"vtable_transform_local_position",
         [&] { return nulls.local_position(nullptr, "a", &v).status == LocalConversion::Missing; }},
        {"vtable_transform_local_rotation",
         [&] { return nulls.local_rotation(nullptr, "a", &q).status == LocalConversion::Missing; }},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the count of one below belongs to this slot alone.
        logs.clear();
        EXPECT_TRUE(c.gives_default()) << c.slot;
        // This check is fatal because logs[0] is read next and would be out of range on an empty
        // list.
        ASSERT_EQ(logs.size(), 1u) << c.slot;
        EXPECT_EQ(logs[0], std::string("ERROR [VTABLE] null context pointer in ") + c.slot +
                               " — returning default");
    }
}

TEST_F(TransformCallbacks, GuardTurnsAFailureIntoTheDefaultAndCapturesIt) {
    // The fallback is 7 rather than 0 so that the result can only have come from the value passed
    // to the guard, not from a zero-initialised int.
    int result = detail::guarded_slot("slot_a", &context, 7,
                                      [](ecs::World&) -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(result, 7);
    // An int is not a std::exception and has no what(), so the guard has to catch other types too
    // and log a fixed text in place of a message.
    detail::guarded_slot("slot_b", &context, 0, [](ecs::World&) -> int { throw 42; });
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "ERROR [VTABLE] panic caught in slot_a: boom",
                        "ERROR [VTABLE] panic caught in slot_b: unknown panic payload"}));
    // The captured errors carry the same text as the log lines but without the ERROR prefix.
    EXPECT_EQ(log::take_captured_errors(),
              (std::vector<std::string>{"[VTABLE] panic caught in slot_a: boom",
                                        "[VTABLE] panic caught in slot_b: unknown panic payload"}));
}

TEST_F(TransformCallbacks, ReadersReportFoundOnlyForAResolvedEntityWithATransform) {
    Transform t = at({1, 2, 3}, {4, 5, 6});
    add("e", t);
    add_bare("bare");
    auto p = table.get_position(&context, "e");
    EXPECT_TRUE(p.found);
    EXPECT_EQ(glm::vec3(p.x, p.y, p.z), glm::vec3(1, 2, 3));
    auto s = table.get_scale(&context, "e");
    EXPECT_EQ(glm::vec3(s.x, s.y, s.z), glm::vec3(4, 5, 6));
    // An entity found with an untouched rotation reads w = 1, which sets it apart from the w = 0
    // of a miss.
    EXPECT_EQ(table.get_rotation(&context, "e").w, 1.0f);
    // Ids are matched exactly: "E" differs only in case and "e " only by a trailing space. "bare"
    // does resolve, but it has no Transform, so it counts as a miss as well.
    for (const char* id : {"bare", "E", "e ", "missing"}) {
        auto miss = table.get_position(&context, id);
        EXPECT_FALSE(miss.found) << id;
        EXPECT_EQ(glm::vec3(miss.x, miss.y, miss.z), glm::vec3(0)) << id;
    }
    // A miss is an ordinary answer for a read and leaves no log line.
    EXPECT_TRUE(logs.empty());
}

// The script that wrote to an unknown entity is told: the sink refuses the write.
TEST_F(TransformCallbacks, WritesToAnUnknownIdAreRefusedAndOnlyAPositionLogsIt) {
    EXPECT_EQ(set_rotation("ghost", {0, 0, 0, 1}), MutationOutcome::Refused);
    EXPECT_EQ(set_scale("ghost", {1, 1, 1}), MutationOutcome::Refused);
    EXPECT_EQ(add_position("ghost", {1, 1, 1}), MutationOutcome::Refused);
    EXPECT_EQ(write(sc::TransformRotateAxisAngle{"ghost", {0, 1, 0}, 1.0f}),
              MutationOutcome::Refused);
    // An entity that exists without a Transform is refused just like an unknown id, because there
    // is no component to write to.
    add_bare("bare");
    EXPECT_EQ(set_scale("bare", {1, 1, 1}), MutationOutcome::Refused) << "no Transform";
    // Checked before the set_position call below, since that is the one write here that logs its
    // refusal.
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(set_position("ghost", {1, 1, 1}), MutationOutcome::Refused);
    EXPECT_EQ(
        logs,
        std::vector<std::string>{
            "ERROR [position.set] resolve_entity FAILED for 'ghost' — not in ScriptingFrameCache"});
}

TEST_F(TransformCallbacks, LocalWritesReachTransformBodyAndRecordsAsEachSlotSays) {
    auto e = add("e");
    add_record("e");
    auto& bodies = *world.resource_mut<PhysicsWorld>();
    // The component's handle links the entity to its body. The handle is kept in this local copy
    // too, so the test can query the body directly after each write.
    components::physics::Physics physics;
    physics.body_type = components::physics::PhysicsBodyType::Dynamic;
    physics.handle = bodies.create_body({});
    put(e, physics);

    // Setting a position updates the body and the record's pending position as well as the
    // Transform.
    ASSERT_EQ(set_position("e", {1, 2, 3}), MutationOutcome::Applied);
    EXPECT_EQ(*bodies.translation(*physics.handle), glm::vec3(1, 2, 3));
    EXPECT_EQ(record("e").pending_position, glm::vec3(1, 2, 3));

    // The sum starts from the current translation: (1, 2, 3) + (1, 0, 0) = (2, 2, 3), and the body
    // is moved to the same place.
    ASSERT_EQ(add_position("e", {1, 0, 0}), MutationOutcome::Applied);
    EXPECT_EQ(transform(e).translation, glm::vec3(2, 2, 3));
    EXPECT_EQ(*bodies.translation(*physics.handle), glm::vec3(2, 2, 3));
    EXPECT_EQ(record("e").pending_position, glm::vec3(1, 2, 3));  // add leaves the record alone

    // A scale goes to the Transform and the record. The body keeps the translation left by the
    // add.
    ASSERT_EQ(set_scale("e", {2, 2, 2}), MutationOutcome::Applied);
    EXPECT_EQ(transform(e).scale, glm::vec3(2));
    EXPECT_EQ(record("e").pending_scale, glm::vec3(2));
    EXPECT_EQ(*bodies.translation(*physics.handle), glm::vec3(2, 2, 3));
}

TEST_F(TransformCallbacks, RotationsAreStoredAtUnitLength) {
    auto e = add("e");
    add_record("e");
    // Length 2 is divided out, so w = 2 is stored as 1. The record receives the normalised value
    // too, not the raw input.
    ASSERT_EQ(set_rotation("e", {0, 0, 0, 2}), MutationOutcome::Applied);
    EXPECT_EQ(transform(e).rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(record("e").pending_rotation, glm::quat(1, 0, 0, 0));
    // The length is sqrt(9 + 16) = 5, which gives y = 3 / 5 = 0.6 and w = 4 / 5 = 0.8.
    ASSERT_EQ(set_rotation("e", {0, 3, 0, 4}), MutationOutcome::Applied);
    EXPECT_NEAR(transform(e).rotation.y, 0.6f, 1e-6);
    EXPECT_NEAR(transform(e).rotation.w, 0.8f, 1e-6);
}

TEST_F(TransformCallbacks, ValuesThatAreNotFiniteAreRefusedAndChangeNothing) {
    auto e = add("e", at({1, 2, 3}));
    const Transform before = transform(e);
    // The largest float is itself finite, so it is accepted as an input. Only the sum of two of
    // them overflows to infinity, which is what the overflow case relies on.
    const sc::MutationVec3 nan_vec{kNaN, 0, 0}, inf_vec{0, kInf, 0},
        huge{0, 0, std::numeric_limits<float>::max()};
    const sc::MutationQuat nan_quat{kNaN, 0, 0, 1}, zero_quat{0, 0, 0, 0};
    // Entity "e" has no parent, so there is no inverse to apply to these values. They must still
    // be rejected, and the answer is Missing even though the entity exists.
    const sc::CallbackVec3 nan_world{kNaN, 0, 0};
    const sc::CallbackQuat nan_world_rotation{kNaN, 0, 0, 1};
    struct Case {
        const char* what;
        std::function<bool()> refused;
    };
    auto refused = [](MutationOutcome outcome) { return outcome == MutationOutcome::Refused; };
    const Case cases[] = {
        {"set_position NaN", [&] { return refused(set_position("e", nan_vec)); }},
        {"set_scale infinite", [&] { return refused(set_scale("e", inf_vec)); }},
        {"add_position infinite", [&] { return refused(add_position("e", inf_vec)); }},
        {"add_position overflowing",
         [&] {
             // The first add is finite, as 3 + max rounds back to max, and it is applied. The
             // second would make z infinite and is refused.
             add_position("e", huge);
             const bool overflowed = refused(add_position("e", huge));
             // Puts back the starting translation, because the first add did change it and the
             // loop compares the Transform with its original value after each case.
             set_position("e", {1, 2, 3});
             return overflowed;
         }},
        {"set_rotation NaN", [&] { return refused(set_rotation("e", nan_quat)); }},
        {"set_rotation zero length", [&] { return refused(set_rotation("e", zero_quat)); }},
        {"world position NaN under no parent",
         [&] {
             return table.local_position(&context, "e", &nan_world).status ==
                    LocalConversion::Missing;
         }},
        {"world rotation NaN under no parent",
         [&] {
             return table.local_rotation(&context, "e", &nan_world_rotation).status ==
                    LocalConversion::Missing;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.refused()) << c.what;
        EXPECT_EQ(transform(e), before) << c.what;
    }
}

// Builds a chain n0 to n19 in which each node sits one unit along x from its parent, so the x of a
// world matrix equals the number of transforms that were combined.
TEST_F(TransformCallbacks, WorldMatrixTakesTheEntityAndItsFifteenNearestAncestors) {
    std::vector<ecs::Entity> chain;
    for (int i = 0; i < 20; ++i) {
        chain.push_back(add("n" + std::to_string(i), at({1, 0, 0})));
        if (i) {
            ASSERT_TRUE(world.set_parent(chain[i], chain[i - 1]));
        }
    }
    // n19 and its fifteen nearest ancestors are n19 down to n4, sixteen nodes of one unit each,
    // hence 16 and not 20. n3 to n0 are beyond the limit and are left out.
    auto matrix = table.get_world_matrix(&context, "n19");
    ASSERT_TRUE(matrix.found);
    EXPECT_EQ(matrix.m[12], 16.0f);  // translation x of column 3
    add_bare("bare");
    auto bare = table.get_world_matrix(&context, "bare");
    // Unlike get_position, the world matrix counts an entity without a Transform as found. Only an
    // id that does not resolve gives found = false.
    EXPECT_TRUE(bare.found);
    EXPECT_EQ(bare.m[0], 1.0f);
    EXPECT_FALSE(table.get_world_matrix(&context, "nobody").found);
}

TEST_F(TransformCallbacks, WorldValuesGoThroughTheParentsInverse) {
    auto parent = add("p", at({10, 0, 0}, {2, 2, 2}));
    auto child = add("c");
    ASSERT_TRUE(world.set_parent(child, parent));
    // Undoing the parent means subtracting its translation and dividing by its scale: ((14 - 10) /
    // 2, 2 / 2, 0) = (2, 1, 0).
    const sc::CallbackVec3 target{14, 2, 0};
    const auto local = table.local_position(&context, "c", &target);
    EXPECT_EQ(local.status, LocalConversion::Converted);
    EXPECT_EQ(glm::vec3(local.x, local.y, local.z), glm::vec3(2, 1, 0));

    // The whole Transform is replaced, so the parent's offset and scale from above go back to
    // their defaults and only the quarter turn remains.
    Transform turned;
    turned.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    *world.get_mut<Transform>(parent) = turned;
    const glm::quat world_rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    const sc::CallbackQuat q{world_rotation.x, world_rotation.y, world_rotation.z,
                             world_rotation.w};
    // The requested world rotation equals the parent's, so the local rotation is the identity and
    // w is 1.
    const auto local_rotation = table.local_rotation(&context, "c", &q);
    EXPECT_EQ(local_rotation.status, LocalConversion::Converted);
    EXPECT_NEAR(local_rotation.w, 1.0f, 1e-5);
    EXPECT_EQ(table.local_position(&context, "nobody", &target).status, LocalConversion::Missing);
}

TEST_F(TransformCallbacks, AParentWithAZeroScaleHasNoLocalValueAndWarnsOnceRateLimited) {
    // A zero x scale flattens the parent onto a plane. Its transform has no inverse, so no local
    // value can reach the target.
    auto parent = add("p", at({0, 0, 0}, {0, 1, 1}));
    auto child = add("c", at({1, 1, 1}));
    ASSERT_TRUE(world.set_parent(child, parent));
    const sc::CallbackVec3 target{5, 5, 5};
    const sc::CallbackQuat q{0, 0.6f, 0, 0.8f};
    // The rate limit is state that outlives a single call, so it is reset here to make sure the
    // first skipped write logs.
    detail::reset_world_write_warning();
    // Both conversions are skipped, but the second falls inside the quiet period. That is why the
    // one log line names setWorldPosition and the rotation adds none.
    EXPECT_EQ(table.local_position(&context, "c", &target).status, LocalConversion::Collapsed);
    EXPECT_EQ(table.local_rotation(&context, "c", &q).status, LocalConversion::Collapsed);
    EXPECT_EQ(transform(child), at({1, 1, 1}));
    EXPECT_EQ(logs, std::vector<std::string>{"WARN transform.setWorldPosition: skipped a "
                                             "world-space write — the entity's parent transform "
                                             "collapses an axis (zero scale), so no local value "
                                             "places it at the requested world transform"});
}

TEST_F(TransformCallbacks, SkippedWriteWarningCountsTheCallsBetweenLines) {
    detail::reset_world_write_warning();
    // The time is passed in as an argument, so the test can step over the quiet period without
    // sleeping.
    const auto base = std::chrono::steady_clock::now();
    detail::warn_world_write_skipped("first", base);
    detail::warn_world_write_skipped("second", base + std::chrono::seconds(1));
    detail::warn_world_write_skipped("third", base + std::chrono::seconds(2));
    // The calls at 1 and 2 seconds are held back and the one at 6 seconds logs. Its x3 counts the
    // second, the third and this fourth call itself.
    detail::warn_world_write_skipped("fourth", base + std::chrono::seconds(6));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].find("WARN first: skipped"), 0u);
    EXPECT_NE(logs[1].find("WARN fourth: skipped"), std::string::npos);
    EXPECT_NE(logs[1].find("world transform (x3 since the previous line)"), std::string::npos);
}

TEST_F(TransformCallbacks, ReparentingKeepsTheWorldPlacementWhenAsked) {
    auto a = add("a", at({5, 0, 0}));
    auto b = add("b", at({0, 3, 0}));
    add_record("b");
    // b stays at world (0, 3, 0) under a parent at (5, 0, 0), so its local translation becomes (0
    // - 5, 3, 0).
    ASSERT_EQ(set_parent("b", "a", true), MutationOutcome::Applied);
    EXPECT_EQ(world.parent_of(b), a);
    EXPECT_EQ(transform(b).translation, glm::vec3(-5, 3, 0));
    EXPECT_EQ(record("b").parent_id, "a");
    auto c = add("c", at({1, 1, 1}));
    // The local (1, 1, 1) is kept, which places c at world (6, 1, 1).
    ASSERT_EQ(set_parent("c", "a", false), MutationOutcome::Applied);
    EXPECT_EQ(transform(c).translation, glm::vec3(1, 1, 1));
}

TEST_F(TransformCallbacks, ReparentingRefusesTheEntityItselfAndItsDescendants) {
    auto root = add("root");
    auto mid = add("mid");
    auto leaf = add("leaf");
    ASSERT_TRUE(world.set_parent(mid, root));
    ASSERT_TRUE(world.set_parent(leaf, mid));
    // Each of these three calls would close a loop in the hierarchy: root under itself, root under
    // its grandchild, and mid under its own child. The links must stay as they were, with one log
    // line per refusal.
    set_parent("root", "root", false);
    set_parent("root", "leaf", true);
    set_parent("mid", "leaf", false);
    EXPECT_FALSE(world.parent_of(root).has_value());
    EXPECT_EQ(world.parent_of(mid), root);
    EXPECT_EQ(world.parent_of(leaf), mid);
    EXPECT_EQ(count_logs("refused to parent"), 3u);
    // An unknown parent id leaves root without a parent.
    set_parent("root", "nobody", false);
    EXPECT_FALSE(world.parent_of(root).has_value());
}

TEST_F(TransformCallbacks, EditModeWritesAreTrackedForTheOwningScene) {
    auto e = add("e");
    put(e, components::identity::SceneOwner{"scene-1"});
    scripting::set_current_engine_mode("edit");
    // Taking the writes here discards any tracked earlier, so the set read below holds only what
    // the add produced.
    scripting::take_edit_mode_writes();
    ASSERT_EQ(add_position("e", {1, 1, 1}), MutationOutcome::Applied);
    auto writes = scripting::take_edit_mode_writes();
    EXPECT_EQ(writes.entities_by_scene["scene-1"], std::set<std::string>{"e"});
}

// Entity queries answered from the cache see a script's move and re-parent at once; an id the
// cache does not hold gets no record from a setter.
TEST_F(TransformCallbacks, SettersKeepTheQueryCacheRecordsPoseAndParent) {
    world.insert_resource(EntityQueryCache{});
    // A reference into the shared map, so the checks below see what the setters write without
    // fetching the resource again.
    auto& cached = world.resource<EntityQueryCache>()->shared->entities;
    add("a", at({0, 0, 0}));
    add("b", at({1, 1, 1}));
    add("uncached", at({0, 0, 0}));
    // The records are made by hand with only an id. Each pose or parent value found in them later
    // must therefore have come from a setter.
    cached["a"].id = "a";
    cached["b"].id = "b";

    ASSERT_EQ(set_position("a", {1, 2, 3}), MutationOutcome::Applied);
    ASSERT_EQ(add_position("a", {1, 0, 0}), MutationOutcome::Applied);
    ASSERT_EQ(set_rotation("a", {0, 1, 0, 0}), MutationOutcome::Applied);
    ASSERT_EQ(set_scale("a", {2, 2, 2}), MutationOutcome::Applied);
    ASSERT_EQ(set_position("uncached", {1, 2, 3}), MutationOutcome::Applied);
    ASSERT_EQ(set_parent("b", "a", false), MutationOutcome::Applied);

    const CachedEntity& a = cached.at("a");
    // The cache holds the result of the set followed by the add, (1, 2, 3) + (1, 0, 0), and not
    // just the last argument.
    EXPECT_EQ(a.position, (std::array<float, 3>{2, 2, 3}));
    EXPECT_EQ(a.rotation, (std::array<float, 4>{0, 1, 0, 0}));
    EXPECT_EQ(a.scale, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(cached.at("b").parent_id, std::optional<std::string>("a"));
    EXPECT_FALSE(cached.at("b").position.has_value()) << "a plain re-parent keeps the local pose";
    EXPECT_FALSE(cached.count("uncached"));

    // A record a spawn still holds back takes the move and the parent the same way.
    EntityQueryCacheData& data = *world.resource<EntityQueryCache>()->shared;
    EntityQueryCacheData::Pending fresh;
    fresh.entity = add("fresh");
    fresh.id = "fresh";
    ASSERT_TRUE(hold_pending_record(data, std::move(fresh)));
    ASSERT_EQ(set_position("fresh", {1, 2, 3}), MutationOutcome::Applied);
    ASSERT_EQ(set_parent("fresh", "a", false), MutationOutcome::Applied);
    // The lookup finds the held record although the entity map has no entry for it, as the last
    // check confirms. The setters updated it in place without moving it into the map.
    const auto held = cached_entity(*world.resource<EntityQueryCache>(), "fresh");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(held->parent_id, std::optional<std::string>("a"));
    EXPECT_FALSE(cached.count("fresh"));
}

}  // namespace
}  // namespace vorn::engine::testing
