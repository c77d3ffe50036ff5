// `__physics` against a recording physics table and a recording sink: what each call form
// reaches, the writes that land at once and those that wait, and the errors of bad arguments.

#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include "vorn_scripting/engine_callbacks/physics_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "registered_vm_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

// What the fake engine saw: one line per call, and whether its sink applies commands at once.
struct Recorder {
    // Callbacks append in call order. Tests compare the whole vector, so an extra or missing call
    // fails a case just as a wrong argument does, and table-driven tests clear it before each row.
    std::vector<std::string> calls;
    // This becomes the return value of note(). With false, the sink still records the command but
    // answers Waiting, which is how tests push a write into the queue.
    bool applies = true;
    // The raycast callback takes front(), so this must hold at least one hit. Queries that return
    // a hit hand the script these exact numbers, which the assertions in the Lua snippets rely on.
    std::vector<RaycastHit> hits{{"ent_hit", {1, 2, 3}, {0, 1, 0}, 4.5f}};
};
// The callbacks below capture nothing, so they reach the running test's recorder through this
// pointer. It is set in SetUp and null again after TearDown; a callback fired outside that window
// would dereference null.
Recorder* g_recorder = nullptr;

// Whole floats print without a decimal part, so {0, 10, 0} becomes "(0,10,0)", the form the
// expected strings use. The pointer is dereferenced unchecked and must not be null.
std::string vec(const CallbackVec3* v) {
    return fmt::format("({},{},{})", v->x, v->y, v->z);
}
// Each id is followed by a semicolon, the last one too: two ids give "[s;7;]" and an empty span
// gives "[]".
std::string list(std::span<const std::string_view> ids) {
    std::string out = "[";
    for (auto id : ids)
        out += std::string(id) + ";";
    return out + "]";
}
// Recording and answering happen in one call, so a caller can return the result directly: the sink
// turns it into an outcome, and the buffer write callback returns it as is.
bool note(std::string line) {
    g_recorder->calls.push_back(std::move(line));
    return g_recorder->applies;
}

// Only the slots the query tests exercise are filled. A test that needs another query answered by
// the engine has to add its callback here.
PhysicsCallbackTable recording_table() {
    PhysicsCallbackTable t;
    t.context = &t;
    t.raycast = [](void*, const CallbackVec3* o, const CallbackVec3* d, float max) {
        note(fmt::format("raycast {} {} {}", vec(o), vec(d), max));
        return std::optional<RaycastHit>(g_recorder->hits.front());
    };
    // An empty result here, against a real hit from the plain raycast slot, lets a test tell from
    // the script side as well which of the two slots was used.
    t.raycast_filtered = [](void*, const CallbackVec3* o, const CallbackVec3* d, float max,
                            std::span<const std::string_view> exclude) {
        note(fmt::format("raycast_filtered {} {} {} {}", vec(o), vec(d), max, list(exclude)));
        return std::optional<RaycastHit>();
    };
    // Only the distance and the hit limit are recorded, since those are the values with defaults
    // and clamping to check. Origin and direction are left out of the line.
    t.raycast_all = [](void*, const CallbackVec3*, const CallbackVec3*, float max,
                       std::uint64_t hits) {
        note(fmt::format("raycast_all {} {}", max, hits));
        return g_recorder->hits;
    };
    t.sphere_cast = [](void*, const CallbackVec3*, float radius, const CallbackVec3*, float max,
                       std::span<const std::string_view> exclude) {
        note(fmt::format("sphere_cast {} {} {}", radius, max, list(exclude)));
        return std::optional<RaycastHit>();
    };
    t.get_velocity = [](void*, std::string_view id) {
        note(fmt::format("get_velocity {}", id));
        // The default-constructed result stands for an entity without a velocity, and the script
        // is expected to see nil for it. Other ids get (1,2,3).
        return id == "ghost" ? Vec3Result{} : Vec3Result{true, 1, 2, 3};
    };
    // This slot records nothing, so the isSleeping row expects an empty call list. Any id but
    // "asleep" reports NoBody, which the script must see as nil rather than false.
    t.is_sleeping = [](void*, std::string_view id) {
        return id == "asleep" ? SleepState::Asleep : SleepState::NoBody;
    };
    t.collider_geometry = [](void*, std::string_view tessellation,
                             std::span<const CallbackRgba> colours, const CallbackRgba* fallback) {
        // The fallback colour comes first and the list follows in order, so the line shows both
        // what the binding passes as default and how it filled in incomplete colour entries.
        std::string line = fmt::format("geometry {} default({},{},{},{})", tessellation,
                                       fallback->r, fallback->g, fallback->b, fallback->a);
        for (const auto& c : colours)
            line += fmt::format(" ({},{},{},{})", c.r, c.g, c.b, c.a);
        note(line);
        ColliderGeometryResult result;
        // Three vertices of 92 bytes make 276 bytes, or 69 four-byte floats; the 12 index bytes
        // make three four-byte indices. The buffer test expects exactly these counts, so change
        // both together.
        result.vertex_bytes.resize(92 * 3);
        result.index_bytes.resize(12);
        result.colliders.push_back({"ent_a", std::nullopt, "box", "dynamic", 0, 3, true});
        return result;
    };
    return t;
}

// Prints the same layout as vec(), so expected strings look alike whether a vector came through
// the table or in a queued command.
std::string payload_vec(const MutationVec3& v) {
    return fmt::format("({},{},{})", v.x, v.y, v.z);
}

// One line per write the sink is offered, in the words the old table slots used.
std::string physics_write_line(const ScriptMutationCommand& command) {
    // as<T>() gives a null pointer when the command holds another type, so the chain falls through
    // to the one branch that matches.
    if (const auto* c = command.as<ApplyForce>())
        return fmt::format("force {} {}", c->entity, payload_vec(c->value));
    if (const auto* c = command.as<ApplyImpulse>())
        return fmt::format("impulse {} {}", c->entity, payload_vec(c->value));
    if (const auto* c = command.as<ApplyForceAtPoint>())
        return fmt::format("force_at {} {} {}", c->entity, payload_vec(c->force),
                           payload_vec(c->point));
    if (const auto* c = command.as<SetVelocity>())
        return fmt::format("velocity {} {}", c->entity, payload_vec(c->value));
    if (const auto* c = command.as<SetMass>())
        return fmt::format("mass {} {}", c->entity, c->value);
    if (const auto* c = command.as<SetGravityScale>())
        return fmt::format("gravity_scale {} {}", c->entity, c->value);
    // The three flags are printed without separators, so locks on x and z read "truefalsetrue".
    if (const auto* c = command.as<SetRotationLocks>())
        return fmt::format("rotation_locks {} {}{}{}", c->entity, c->lock_x, c->lock_y, c->lock_z);
    if (const auto* c = command.as<SetBodyType>())
        return fmt::format("body_type {} {}", c->entity, c->body_type);
    if (const auto* c = command.as<SetWorldGravity>())
        return fmt::format("world_gravity {}", payload_vec(c->gravity));
    if (const auto* c = command.as<WakeBody>()) return fmt::format("wake {}", c->entity);
    // Commands without a branch above, such as SetCcdEnabled, are recorded by kind name alone. Add
    // a branch before testing their fields through the sink.
    return std::string(command.kind_name());
}

MutationSink recording_sink() {
    return [](ScriptMutationCommand& command) {
        // The line is recorded before the outcome is chosen, so a command answered with Waiting
        // still shows up in the recorder.
        return note(physics_write_line(command)) ? MutationOutcome::Applied
                                                 : MutationOutcome::Waiting;
    };
}

// GPU buffer creation for the collider geometry, recorded as well.
SubstrateCallbackTable recording_substrate() {
    SubstrateCallbackTable t;
    t.context = &t;
    t.gpu_buffer_create = [](void*, std::optional<std::string_view> name, std::string_view type,
                             std::uint32_t count, bool vertex, bool index, bool) -> std::uint64_t {
        note(fmt::format("create {} {} {} {}{}", name.value_or("-"), type, count, vertex, index));
        // The id is the number of lines recorded so far, this one included. It is therefore never
        // zero and differs between buffers, but it shifts if an earlier callback starts or stops
        // recording.
        return g_recorder->calls.size();
    };
    t.gpu_buffer_name = [](void*, std::uint64_t id) -> std::optional<std::string> {
        return fmt::format("buf{}", id);
    };
    // The byte contents are ignored; only the target id, offset and size are recorded. The answer
    // follows the recorder's applies flag, which the geometry test leaves true.
    t.gpu_buffer_write_bytes = [](void*, std::uint64_t id, std::uint64_t offset,
                                  const std::uint8_t*, std::size_t size) {
        return note(fmt::format("write {} {} {}", id, offset, size));
    };
    return t;
}

class PhysicsTable : public testing::RegisteredVmTest {
  protected:
    // The recorder is in place before the VM is registered, and the queue is emptied afterwards,
    // so whatever registration may have queued cannot leak into a test's first check.
    void SetUp() override {
        g_recorder = &recorder;
        register_vm(false);
        (void)take_pending_mutations(host());
    }
    // Sink and callback tables go first, while the recorder pointer is still valid, because they
    // call through it. The base TearDown comes last, since the clearing calls still use host() and
    // L().
    void TearDown() override {
        clear_mutation_sink(host());
        clear_physics_callbacks(host());
        clear_substrate_callbacks(host());
        clear_current_instance(L());
        (void)take_pending_mutations(host());
        g_recorder = nullptr;
        RegisteredVmTest::TearDown();
    }
    // Reading drains the queue: a second call returns only what was queued in between. The
    // table-driven tests depend on this to start each row empty.
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        for (auto& entry : take_pending_mutations(host()))
            out.emplace_back(entry.command.kind_name());
        return out;
    }
    // GoogleTest builds a new fixture object for each test, so the recorder returns to its
    // defaults without being reset.
    Recorder recorder;
};

struct CommandCase {
    const char* code;
    std::vector<std::string> calls;  // what the table or the sink saw
};

TEST_F(PhysicsTable, CommandFormsReachTheSinkWithTheirFields) {
    // An empty call list means the call must be silently ignored, without an error: too few lock
    // flags, a table as body type, or gravity given as three loose numbers. Lock flags follow Lua
    // truthiness, so 1 locks and nil does not, while a non-numeric mass becomes 0.
    const CommandCase cases[] = {
        {"__physics.applyForce('e', 0, 10, 0)", {"force e (0,10,0)"}},
        {"__physics.applyForce('e', {0, 10, 0})", {"force e (0,10,0)"}},
        {"__physics.applyForce('e', {x = 1, y = 2, z = 3})", {"force e (1,2,3)"}},
        {"__physics.applyImpulse({x = 0, y = 5, z = 0})", {"impulse comp (0,5,0)"}},
        {"__physics.applyForceAtPoint('e', 1, 2, 3, {4, 5, 6})", {"force_at e (1,2,3) (4,5,6)"}},
        {"__physics.applyForceAtPoint('e', {1, 2, 3}, 4, 5, 6)", {"force_at e (1,2,3) (4,5,6)"}},
        {"__physics.setVelocity(1, 2, 3)", {"velocity comp (1,2,3)"}},
        {"__physics.setVelocity({ __id = 'proxy' }, 1, 2, 3)", {"velocity proxy (1,2,3)"}},
        {"__physics.setMass('e', 'heavy')", {"mass e 0"}},
        {"__physics.setMass(7)", {"mass comp 7"}},
        {"__physics.setGravityScale('e', 0.5)", {"gravity_scale e 0.5"}},
        {"__physics.setRotationLocks(true, false, true)", {"rotation_locks comp truefalsetrue"}},
        {"__physics.setRotationLocks('e', true)", {}},
        {"__physics.setRotationLocks('e', 1, nil, false)", {"rotation_locks e truefalsefalse"}},
        {"__physics.setBodyType('e', 'Kinematic_Position')", {"body_type e Kinematic_Position"}},
        {"__physics.setBodyType('e', {})", {}},
        {"__physics.setGravity({0, -3, 0})", {"world_gravity (0,-3,0)"}},
        {"__physics.setGravity(0, -3, 0)", {}},
        {"__physics.wakeUp()", {"wake comp"}},
        {"__physics.wakeUp('e')", {"wake e"}},
    };
    // "comp" is the entity used when a call names none, so setMass(7) must arrive as "mass comp
    // 7". A table with an __id field counts as an explicit entity and overrides it.
    set_current_instance("sc_1", "comp", L());
    install_mutation_sink(host(), recording_sink());
    for (const auto& c : cases) {
        recorder.calls.clear();
        ASSERT_EQ(run(c.code), std::nullopt) << c.code;
        EXPECT_EQ(recorder.calls, c.calls) << c.code;
        EXPECT_TRUE(queued().empty()) << c.code << ": applied at once, nothing queued";
    }
    // Inside a queue() scope a write waits for the router even though the sink would take it.
    recorder.calls.clear();
    // Both scope calls run in the same chunk as the write, so the scope is closed again before the
    // queue is inspected.
    ASSERT_EQ(run("__native_queue.enter() __physics.applyImpulse('e', 0, 1, 0) "
                  "__native_queue.exit()"),
              std::nullopt);
    EXPECT_TRUE(recorder.calls.empty());
    auto waiting = drain_pending_deferred_mutations(host(), 10);
    ASSERT_EQ(waiting.size(), 1u);
    // The waiting command is formatted with the sink's own helper, which checks its entity and
    // values although the sink never saw it.
    EXPECT_EQ(physics_write_line(waiting[0].command), "impulse e (0,1,0)");
}

TEST_F(PhysicsTable, CommandsTheEngineDoesNotApplyAtOnceWait) {
    struct Case {
        const char* code;
        std::vector<std::string> kinds;
    };
    // The argument count matters here: setJointMotor needs its third argument, and
    // ignoreCollision('a', 'b') does nothing while an explicit nil in third place counts as given.
    // Every row names its entity because no current instance is set.
    const Case cases[] = {
        {"__physics.applyImpulse('e', 0, 1, 0)", {"ApplyImpulse"}},
        {"__physics.setMass('e', 2)", {"SetMass"}},
        {"__physics.setGravity({0, -1, 0})", {"SetWorldGravity"}},
        {"__physics.setCcdEnabled('e', true)", {"SetCcdEnabled"}},
        {"__physics.removeJoint('e')", {"RemovePhysicsJoint"}},
        {"__physics.setJointMotor('e', 1)", {}},
        {"__physics.setJointMotor('e', 1, 2)", {"SetJointMotor"}},
        {"__physics.ignoreCollision('a', 'b')", {}},
        {"__physics.ignoreCollision('a', 'b', nil)", {"IgnoreCollision"}},
        {"__physics.setConstraintEnabled('e', 'aim', true)", {"SetTransformConstraintEnabled"}},
    };
    recorder.applies = false;
    // A sink that answers Waiting and no sink at all must leave the same queue behind. An exact
    // comparison also catches a command queued twice after the sink declined it.
    for (bool installed : {true, false}) {
        if (installed)
            install_mutation_sink(host(), recording_sink());
        else
            clear_mutation_sink(host());
        for (const auto& c : cases) {
            ASSERT_EQ(run(c.code), std::nullopt) << c.code;
            EXPECT_EQ(queued(), c.kinds) << c.code << (installed ? " (sink)" : " (no sink)");
        }
    }
}

TEST_F(PhysicsTable, QueuedOnlyCommandsCarryTheirParsedFields) {
    // No sink is installed, so all seven writes stay queued in call order and the indices below
    // match the script's lines.
    ASSERT_EQ(run(R"lua(
        __physics.setCollisionGroups('e', -1, 1e12)
        __physics.ignoreCollision('a', 'b', nil)
        __physics.addConstraint('e', { axes = { y = true } })
        __physics.addConstraint('e', { type = 'lookat', targetPosition = { 1, 2, 3 }, weight = 0.5,
                                      offset = { x = 0, y = 1, z = 0 }, tag = 't' })
        __physics.removeConstraint('e', 2)
        __physics.removeConstraint('e')
        __physics.removeConstraint('e', 'aim')
    )lua"),
              std::nullopt);
    auto entries = take_pending_mutations(host());
    ASSERT_EQ(entries.size(), 7u);
    const auto* groups = entries[0].command.as<SetCollisionGroups>();
    ASSERT_TRUE(groups);
    // Group masks are clamped to the unsigned 32-bit range instead of wrapping: -1 becomes 0 and
    // 1e12 becomes 4294967295.
    EXPECT_EQ(groups->memberships, 0u);
    EXPECT_EQ(groups->filter, 4294967295u);
    // The explicit nil is read as false, so the call asks for the pair to collide again.
    EXPECT_FALSE(entries[1].command.as<IgnoreCollision>()->ignore);
    const auto* plain = entries[2].command.as<AddTransformConstraint>();
    EXPECT_EQ(plain->constraint_type, "position");
    // Once an axes table is given, axes it does not mention are off. That differs from leaving the
    // table out, which turns on all three.
    EXPECT_TRUE(!plain->axis_x && plain->axis_y && !plain->axis_z);
    EXPECT_EQ(plain->weight, 1.0f);
    EXPECT_TRUE(plain->target_entity_id.empty() && plain->tag.empty());
    EXPECT_FALSE(plain->target_position || plain->offset);
    const auto* full = entries[3].command.as<AddTransformConstraint>();
    EXPECT_EQ(full->constraint_type, "lookat");
    // Comparing the optional with a plain value also fails when it is empty, so no separate
    // presence check is needed.
    EXPECT_EQ(full->target_position, (MutationVec3{1, 2, 3}));
    EXPECT_EQ(full->offset, (MutationVec3{0, 1, 0}));
    EXPECT_TRUE(full->axis_x && full->axis_y && full->axis_z) << "no axes table: all axes";
    EXPECT_EQ(full->weight, 0.5f);
    EXPECT_EQ(full->tag, "t");
    const auto* by_index = entries[4].command.as<RemoveTransformConstraint>();
    // A number selects a constraint by index and a string by tag. With no second argument the
    // index is 0.
    EXPECT_EQ(by_index->index, 2u);
    EXPECT_TRUE(by_index->tag.empty());
    EXPECT_EQ(entries[5].command.as<RemoveTransformConstraint>()->index, 0u);
    EXPECT_EQ(entries[6].command.as<RemoveTransformConstraint>()->tag, "aim");
}

TEST_F(PhysicsTable, BadArgumentsRaiseTheDocumentedErrors) {
    struct Case {
        const char* code;
        // Null marks a call that must succeed.
        const char* message;
    };
    // No current instance is set in this test, which is what makes the first row fail for want of
    // an entity. The last row shows that NaN and infinity are accepted as numbers. It must stay
    // last: its branch skips the queue check, so whatever it queued would fail the row after it.
    const Case cases[] = {
        {"__physics.applyForce({x = 0, y = 10, z = 0})",
         "physics.applyForce: no entity in script context — pass an entityId as the first "
         "argument"},
        {"__physics.setVelocity('e', {x = 1})",
         "physics.setVelocity: argument 'velocity' table needs numeric x/y/z (or [1],[2],[3]) "
         "components"},
        {"__physics.applyForce('e', 1, 'two', 3)", "number expected, got string"},
        {"__physics.applyForceAtPoint(5, {1, 2, 3}, {1, 2, 3})",
         "physics.applyForceAtPoint: argument #1 must be an entityId string"},
        {"__physics.setGravityScale('e', 'lots')", "number expected, got string"},
        {"__physics.setBodyType('e')", "physics.setBodyType expects (entityId, bodyType)"},
        {"__physics.setBodyType('e', 'ghost')",
         "physics.setBodyType: unknown body type 'ghost' — expected \"dynamic\", \"kinematic\", "
         "or \"static\""},
        {"__physics.raycastAll({0, 0, 0}, {0, -1, 0}, 'skip')", "number expected, got string"},
        {"__physics.overlapSphere({0, 0, 0}, 'wide')", "number expected, got string"},
        {"__physics.applyForce('e', 0 / 0, math.huge, 1)", nullptr},
    };
    // With a sink that declines, a write that slipped past argument checking would land in the
    // queue and be caught below. A sink that applied it would leave the queue empty and hide the
    // mistake.
    recorder.applies = false;
    install_mutation_sink(host(), recording_sink());
    for (const auto& c : cases) {
        auto error = run(c.code);
        if (c.message == nullptr) {
            EXPECT_EQ(error, std::nullopt) << c.code;
            continue;
        }
        ASSERT_TRUE(error) << c.code;
        // Only a part of the text is matched, so anything the VM adds around the message does not
        // matter.
        EXPECT_NE(error->find(c.message), std::string::npos) << c.code << "\n" << *error;
        EXPECT_TRUE(queued().empty()) << c.code << ": a refused call changes nothing";
    }
}

TEST_F(PhysicsTable, QueriesReadTheirArgumentForms) {
    install_physics_callbacks(host(), recording_table());
    // Trailing arguments are told apart by type: a string after the direction is an id to exclude
    // and leaves the distance at 1000, while a number is the distance. In an exclusion list 7
    // becomes the text "7" and true is dropped. A vector with two components gives nil without
    // reaching the table, and a hit limit of -4 becomes 0.
    const CommandCase cases[] = {
        {"assert(__physics.raycast({1, 2, 3}, {x = 0, y = -1, z = 0}).entityId == 'ent_hit')",
         {"raycast (1,2,3) (0,-1,0) 1000"}},
        {"assert(__physics.raycast({0, 0, 0}, {0, -1, 0}, 's') == nil)",
         {"raycast_filtered (0,0,0) (0,-1,0) 1000 [s;]"}},
        {"__physics.raycast({0, 0, 0}, {0, -1, 0}, 5)", {"raycast (0,0,0) (0,-1,0) 5"}},
        {"__physics.raycast({0, 0, 0}, {0, -1, 0}, 5, {'s', 7, true})",
         {"raycast_filtered (0,0,0) (0,-1,0) 5 [s;7;]"}},
        {"assert(__physics.raycast({1, 2}, {0, -1, 0}) == nil)", {}},
        {"assert(#__physics.raycastAll({0, 0, 0}, {0, -1, 0}) == 1)", {"raycast_all 1000 32"}},
        {"__physics.raycastAll({0, 0, 0}, {0, -1, 0}, 10, -4)", {"raycast_all 10 0"}},
        {"__physics.sphereCast({0, 0, 0}, 0.5, {1, 0, 0}, 'me')", {"sphere_cast 0.5 1000 [me;]"}},
        {"__physics.sphereCast({0, 0, 0}, 0.5, {1, 0, 0}, 3, 'me')", {"sphere_cast 0.5 3 [me;]"}},
        {"local v = __physics.getVelocity('e') assert(v.x == 1 and v.z == 3)", {"get_velocity e"}},
        {"assert(__physics.getVelocity('ghost') == nil)", {"get_velocity ghost"}},
        {"assert(__physics.getVelocity() == nil)", {}},
        {"assert(__physics.isSleeping('asleep') == true and __physics.isSleeping('x') == nil)", {}},
        {"local hit = __physics.raycast({0, 0, 0}, {0, -1, 0}) "
         "assert(hit.point.x == 1 and hit.normal.y == 1 and hit.distance == 4.5)",
         {"raycast (0,0,0) (0,-1,0) 1000"}},
    };
    for (const auto& c : cases) {
        recorder.calls.clear();
        ASSERT_EQ(run(c.code), std::nullopt) << c.code;
        EXPECT_EQ(recorder.calls, c.calls) << c.code;
    }
}

TEST_F(PhysicsTable, WithoutATableQueriesAnswerNothing) {
    // Each query needs an answer that scripts can use without a check for the engine: lists are
    // empty, single results nil. Gravity falls back to -9.81 on y, compared with a tolerance
    // because that value has no exact float form. Only colliderGeometry also returns a reason.
    EXPECT_EQ(run(R"lua(
        local g = __physics.getGravity()
        assert(g.x == 0 and math.abs(g.y + 9.81) < 1e-5 and g.z == 0)
        assert(__physics.raycast({0, 0, 0}, {0, -1, 0}) == nil)
        assert(#__physics.raycastAll({0, 0, 0}, {0, -1, 0}) == 0)
        assert(#__physics.overlapSphere({0, 0, 0}, 1) == 0)
        assert(__physics.getVelocity('e') == nil and __physics.isSleeping('e') == nil)
        assert(#__physics.colliderShapes(5) == 0 and #__physics.colliderManifest() == 0)
        local geometry, why = __physics.colliderGeometry()
        assert(geometry == nil and why == "physics.colliderGeometry: the physics world is not readable from here")
    )lua"),
              std::nullopt);
}

TEST_F(PhysicsTable, ColliderGeometryComesBackInNamedGpuBuffers) {
    install_physics_callbacks(host(), recording_table());
    install_substrate_callbacks(host(), recording_substrate());
    // The second call passes no options and must still produce geometry, only without buffer
    // names. Its calls follow the first call's five in the recorder.
    ASSERT_EQ(run(R"lua(
        local g = __physics.colliderGeometry({ name = 'dbg', tessellation = 'high',
                                               colors = { { 1, 0, 0 }, 5 } })
        assert(g.vertexCount == 3 and g.indexCount == 3, "counts")
        assert(g.vertexBuffer == 'dbg.vertices' and g.indexBuffer == 'dbg.indices')
        assert(g.vertices:kind() == 'gpu' and g.vertices.name ~= nil)
        local c = g.colliders[1]
        assert(c.entity == 'ent_a' and c.shapeType == 'box' and c.role == 'dynamic' and c.exact)
        assert(c.firstIndex == 0 and c.indexCount == 3 and c.colliderName == nil)
        local plain = __physics.colliderGeometry()
        assert(plain.vertexBuffer == nil and plain.indexBuffer == nil)
    )lua"),
              std::nullopt);
    // A colour with three components gets alpha 1, and the entry 5, which is no table, turns into
    // the white default instead of raising an error or shifting the list.
    EXPECT_EQ(recorder.calls[0], "geometry high default(1,1,1,1) (1,0,0,1) (1,1,1,1)");
    // 276 vertex bytes divided by 4 give 69 floats. The trailing flags are vertex and index usage,
    // printed together.
    EXPECT_EQ(recorder.calls[1], "create dbg.vertices f32 69 truefalse");
    EXPECT_EQ(recorder.calls[2], "create dbg.indices f32 3 falsetrue");
    // Ids come from the recorder's length: the geometry line was first, so the vertex buffer got 2
    // and the index buffer 3. Both buffers are created before either is written.
    EXPECT_EQ(recorder.calls[3], "write 2 0 276");
    EXPECT_EQ(recorder.calls[4], "write 3 0 12");
    // Entries 0 to 4 belong to the named call and entry 5 is the second geometry request, so entry
    // 6 is its vertex buffer. The "-" shows that the callback received no name at all.
    EXPECT_EQ(recorder.calls[6], "create - f32 69 truefalse") << "no name, unnamed buffers";
}

}  // namespace
}  // namespace vorn::scripting
