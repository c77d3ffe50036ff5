/*
 * Runs Lua snippets against a small entity world and checks both what the snippets read back and
 * which commands they queued. A snippet asserts its own expectations; `run` gives `std::nullopt`
 * when it finishes and the error text when it raises. The C++ side then fetches the queued
 * commands with `taken` and picks out one kind with `taken_of`. Tests that need engine answers
 * install callback tables, a bounds service or a mutation sink made of local lambdas, and these
 * must be gone before the locals they capture are.
 */
#include "entity_world_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"

#include "vorn_reflect/component_registry.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

// Two small trees and a lone entity are enough for the inheritance checks: root > kid > leaf, off
// > under_off, and turned. Tests rely on these ids and on "ghost" and "nobody" being absent.
class NativeEntityTable : public testing::EntityWorldVm {
  protected:
    // The base fixture is set up before any rows are loaded. Each row leaves something out on
    // purpose: kid has no row name, so its name must come from the Name component; under_off is
    // active itself but sits below an inactive parent; turned lacks a z position and two rotation
    // axes. Its quaternion (y 1, w 0) is a half turn about y.
    void SetUp() override {
        EntityWorldVm::SetUp();
        load(
            {row("root", "Root"),
             row("kid", "", "root",
                 {{"components", ScriptObject{{"Name", "Kiddo"}, {"Visible", true}}}}),
             row("leaf", "Leaf", "kid", {{"attributes", ScriptObject{{"hp", 10.0}, {"tag", "x"}}}}),
             row("off", "Off", "", {{"active", false}}), row("under_off", "U", "off"),
             row("turned", "Turned", "",
                 {{"components",
                   ScriptObject{
                       {"Transform",
                        ScriptObject{{"position", ScriptObject{{"x", 4.0}, {"y", 5.0}}},
                                     {"rotation", ScriptObject{{"y", 1.0}, {"w", 0.0}}}}}}}})});
    }
    // A test may have installed a bounds service that captures its own locals by reference, so the
    // standard one is put back before anything can call it. The local peer id set by the lock test
    // is cleared too, or later tests would see entities as owned by another peer.
    void TearDown() override {
        install_entity_bounds_service(measure_entity_bounds);
        sync_session_tls().local_peer_id.reset();
        EntityWorldVm::TearDown();
    }
};

// Own flags and inherited ones are read side by side: under_off is active by itself but not in the
// hierarchy, because off is inactive. Unknown ids and unset origins answer with "" and "unknown"
// instead of raising.
TEST_F(NativeEntityTable, ReadsComeFromTheSnapshotAndTheRecords) {
    // Marking kid checks the direction of inheritance: leaf below it counts as temporary in the
    // hierarchy, while root above it does not.
    temporary_entities().insert("kid");
    set_entity_origin("root", "entrypoint");
    EXPECT_EQ(run(R"lua(
        local E = __native_entity
        assert(E.name("root") == "Root")
        assert(E.name("kid") == "Kiddo", "Name component when the row has no name")
        assert(E.name("nobody") == "")
        assert(E.origin("root") == "entrypoint" and E.origin("kid") == "unknown")
        assert(E.participation("root") == "WorldEntity" and E.networkScope("root") == "Replicated")
        assert(E.temporary("kid") and not E.temporary("leaf"))
        assert(E.temporaryInHierarchy("leaf") and not E.temporaryInHierarchy("root"))
        assert(E.active("under_off") and not E.activeInHierarchy("under_off"))
        assert(not E.active("off") and E.activeInHierarchy("leaf"))
        assert(E.renderLayer("root") == 1)
        assert(not E.synced("root") and E.isLocal("root") and E.owner("root") == 0)
        assert(E.currentScriptEntity() == nil and E.currentScriptInstance() == nil)
    )lua"),
              std::nullopt);
}

// A despawned entity's removal mark and origin outlive its row only until the frame's overlay
// is cleared, so a session that spawns and despawns many entities keeps no record of each; an
// id spawned again before then keeps the new entity's marks, and an id whose despawn has not
// reached the world keeps its mark.
TEST_F(NativeEntityTable, MarksOfADespawnedEntityLastUntilTheFrameEnds) {
    // `row_removed` says whether the despawn reached the cached world, `spawned_again` whether the
    // id came back within the same frame, and `marks_kept` what must remain after the overlay is
    // cleared.
    struct Case {
        const char* name;
        bool row_removed;
        bool spawned_again;
        bool marks_kept;
    };
    for (const Case& c : {Case{"despawned", true, false, false},
                          Case{"despawned and spawned again", true, true, true},
                          Case{"despawn still pending", false, false, true}}) {
        // Names the case in failure messages, since the same expectations run three times.
        SCOPED_TRACE(c.name);
        set_entity_origin("root", "entrypoint");
        mark_entity_removed("root");
        if (c.row_removed) entity_cache_remove_row("root");
        // The frame's handlers still read them.
        EXPECT_EQ(entity_origin("root"), "entrypoint");
        EXPECT_TRUE(entity_removed("root"));
        // The respawned entity gets an origin and a removal mark of its own, so the two
        // expectations after the clear can be the same for this case as for the pending despawn.
        if (c.spawned_again) {
            tls_entity_set_remove("root");
            set_entity_origin("root", "entrypoint");
            mark_entity_removed("root");
        }
        // Stands for the end of the frame. Up to here both marks must be readable in all three
        // cases; from here on they depend on `marks_kept`.
        clear_entity_frame_overlay();
        EXPECT_EQ(entity_origin("root").has_value(), c.marks_kept);
        EXPECT_EQ(entity_removed("root"), c.marks_kept);
        // Scripts must see the same result as C++: a dropped origin reads as "unknown", not as nil
        // or an error.
        EXPECT_EQ(
            run(c.marks_kept ? R"lua(assert(__native_entity.origin("root") == "entrypoint"))lua"
                             : R"lua(assert(__native_entity.origin("root") == "unknown"))lua"),
            std::nullopt);
        // Marks and rows left by one case would decide the outcome of the next, so each later case
        // starts from a fresh world with root loaded again.
        reset_entity_world();
        load({row("root", "Root")});
    }
}

// A setter has two effects: the script's own view changes before the call returns, and a command
// is queued for the router. The Lua part checks the first, the C++ part the second.
TEST_F(NativeEntityTable, WritesShowAtOnceAndQueueTheRouterWrite) {
    // Some values are defaults that are stored as the absence of a component. Layer 1 is what an
    // entity without RenderLayer reports, so setting it on kid must queue a remove, not an insert;
    // going back to "WorldEntity" likewise removes leaf's SyncExclude.
    EXPECT_EQ(run(R"lua(
        local E = __native_entity
        E.rename("root", "Renamed")
        assert(E.name("root") == "Renamed")
        E.setActive("root", false)
        assert(not E.active("root") and not E.activeInHierarchy("leaf"))
        E.setTemporary("root", true)
        assert(E.temporaryInHierarchy("leaf"))
        E.setRenderLayer("leaf", 6)
        E.setRenderLayer("kid", 1)
        E.setParticipation("leaf", "EditorOnly")
        assert(E.participation("leaf") == "EditorOnly")
        E.setParticipation("leaf", "WorldEntity")
        assert(E.participation("leaf") == "WorldEntity")
        E.setNetworkScope("leaf", "OwnerOnly")
        assert(E.networkScope("leaf") == "OwnerOnly")
        E.setSynced("leaf", true)
        assert(E.synced("leaf"))
    )lua"),
              std::nullopt);
    // Fetched once and kept, because taking the commands empties the queue; the filters below all
    // work on this one list.
    auto commands = taken();
    auto renames = taken_of<EntityRename>(commands);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].name, "Renamed");
    auto inserts = taken_of<NativeInsert>(commands);
    auto removes = taken_of<NativeRemove>(commands);
    // Gives the JSON of the first insert for that entity and component, or `std::nullopt` when
    // there is none, so a missing command fails the comparison instead of being read.
    auto inserted = [&](const std::string& entity,
                        const std::string& component) -> std::optional<std::string> {
        for (const auto& i : inserts)
            if (i.entity == entity && i.component == component) return i.value.get().dump();
        return std::nullopt;
    };
    EXPECT_EQ(inserted("root", "Active"), R"({"enabled":false})");
    EXPECT_EQ(inserted("root", "Temporary"), "{}");
    EXPECT_EQ(inserted("leaf", "RenderLayer"), R"({"mask":6})");
    EXPECT_EQ(inserted("leaf", "SyncEntity"), "{}");
    // The flags only ask whether each expected remove is present. Other removes in the list do not
    // matter, so the check does not depend on their number or order.
    bool default_layer_removed = false, exclude_removed = false;
    for (const auto& r : removes) {
        default_layer_removed |= r.entity == "kid" && r.component == "RenderLayer";
        exclude_removed |= r.entity == "leaf" && r.component == "SyncExclude";
    }
    EXPECT_TRUE(default_layer_removed);
    EXPECT_TRUE(exclude_removed);
}

// A bad argument must raise at the call, with a message that names the problem, and must not leave
// a command behind.
TEST_F(NativeEntityTable, BadSetterValuesRaise) {
    struct Case {
        const char* code;
        const char* error_part;
    };
    // The parenting cases cover both ways to form a loop. With root > kid > leaf, putting root
    // under leaf would close the chain, and root under root is the shortest loop. A missing child
    // and a missing parent get different messages.
    const Case cases[] = {
        {"__native_entity.setRenderLayer('root', 1.5)", "whole number"},
        {"__native_entity.setRenderLayer('root', -1)", "whole number"},
        {"__native_entity.setParticipation('root', 'Everywhere')", "unknown value 'Everywhere'"},
        {"__native_entity.setNetworkScope('root', 'Nobody')", "unknown value 'Nobody'"},
        {"__native_entity.attribute_set('root', 'f', function() end)", "must hold data"},
        {"__native_entity.setParent('root', 'leaf')", "descendant"},
        {"__native_entity.setParent('root', 'root')", "own parent"},
        {"__native_entity.setParent('ghost', 'root')", "'ghost' does not exist"},
        {"__native_entity.setParent('root', 'ghost')", "parent 'ghost' does not exist"},
    };
    for (const auto& c : cases) {
        auto failure = run(c.code);
        // Stops here when nothing was raised, as the next line dereferences the error text.
        ASSERT_TRUE(failure) << c.code;
        EXPECT_NE(failure->find(c.error_part), std::string::npos) << c.code << " -> " << *failure;
    }
    // The queue is not taken inside the loop, so this one check covers all the cases together.
    EXPECT_TRUE(taken().empty());
}

// `setParent` takes a table with an `id` as well as a string, whereas `unparent` must reject the
// table. The failed call on leaf is caught by `pcall` and must not add a second unparent command.
TEST_F(NativeEntityTable, ParentingAcceptsProxiesAndIsSeenAtOnce) {
    EXPECT_EQ(run(R"lua(
        local E = __native_entity
        E.setParent({ id = "off" }, "leaf", { keepWorldTransform = false })
        E.unparent("kid")
        local ok = pcall(E.unparent, { id = "leaf" })
        assert(not ok, "unparent takes an id string only")
    )lua"),
              std::nullopt);
    // These are the scripts' own records, which already hold the new parents although the commands
    // are still waiting to be taken.
    EXPECT_EQ(scripted_parent_id("off"), "leaf");
    EXPECT_EQ(scripted_parent_id("kid"), std::nullopt);
    auto commands = taken();
    // No transform table is installed, so the router does the re-parenting.
    auto set = taken_of<EntitySetParent>(commands);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].parent, "leaf");
    // The option given in the script travels with the command. The unparent call gave no options
    // and must arrive with true, the default.
    EXPECT_FALSE(set[0].keep_world_transform);
    auto unparent = taken_of<EntityUnparent>(commands);
    ASSERT_EQ(unparent.size(), 1u);
    EXPECT_TRUE(unparent[0].keep_world_transform);
}

// Hiding works by inserting Visible = false on the entity and on each one below it. Only kid had a
// Visible component before, so root and leaf show that the component is added where it was
// missing.
TEST_F(NativeEntityTable, HideAndShowReachEveryDescendant) {
    EXPECT_EQ(run("__native_entity.hide('root')"), std::nullopt);
    std::set<std::string> hidden;
    for (const auto& i : taken_of<NativeInsert>(taken()))
        if (i.component == "Visible" && i.value.get() == false) hidden.insert(i.entity);
    EXPECT_EQ(hidden, (std::set<std::string>{"root", "kid", "leaf"}));
}

// Reads combine the row with this frame's changes. The row has hp and tag; adding speed and
// removing tag leaves two names, hp and speed, and the removed tag reads as nil although the row
// still came with it.
TEST_F(NativeEntityTable, AttributesHonourTheFramesWritesAndRemovals) {
    EXPECT_EQ(run(R"lua(
        local E = __native_entity
        assert(E.attribute_get("leaf", "hp") == 10)
        E.attribute_set("leaf", "speed", { x = 1 })
        E.attribute_remove("leaf", "tag")
        assert(E.attribute_get("leaf", "speed").x == 1)
        assert(E.attribute_get("leaf", "tag") == nil)
        local names = E.attribute_list("leaf")
        assert(#names == 2 and names[1] == "hp" and names[2] == "speed", table.concat(names, ","))
    )lua"),
              std::nullopt);
    auto commands = taken();
    ASSERT_EQ(taken_of<EntityAttributeSet>(commands).size(), 1u);
    // The script wrote 1, but its numbers are carried as floating point, hence 1.0 in the dump.
    EXPECT_EQ(taken_of<EntityAttributeSet>(commands)[0].value.get().dump(), R"({"x":1.0})");
    ASSERT_EQ(taken_of<EntityAttributeRemove>(commands).size(), 1u);
}

// Without a box to report, bounds are nil and not an error. With the substitute service, centre
// and size are derived from the corners: x from -1 to 3 gives centre 1, z from 2 to 6 gives centre
// 4, y from 0 to 4 gives size 4.
TEST_F(NativeEntityTable, BoundsComeFromTheEngineOrAreNil) {
    EXPECT_EQ(run("assert(__native_entity.bounds('root') == nil)"), std::nullopt);
    std::vector<BoundsScope> scopes;
    install_entity_bounds_service(
        [&](lua_State*, std::string_view, BoundsScope scope) -> std::optional<EntityBounds> {
            scopes.push_back(scope);
            return EntityBounds{{-1, 0, 2}, {3, 4, 6}};
        });
    EXPECT_EQ(run(R"lua(
        local b = __native_entity.hierarchyBounds("root")
        assert(b.min.x == -1 and b.max.z == 6 and b.center.x == 1 and b.center.z == 4 and b.size.y == 4)
        assert(__native_entity.orientedBounds("ghost") == nil)
    )lua"),
              std::nullopt);
    // A single entry shows that the query for "ghost" was answered with nil before the service was
    // asked; the lambda itself would have returned a box for any id.
    EXPECT_EQ(scopes, std::vector<BoundsScope>{BoundsScope::Hierarchy});
}

// The engine measures in the entity's own space; the proxy places the box with the entity's
// world matrix here: (10, 0, 0), turned 90 degrees about y, scale 2 on every axis.
TEST_F(NativeEntityTable, BoundsFromTheMeshTableArePlacedByTheEntitysWorldMatrix) {
    install_entity_bounds_service(measure_entity_bounds);
    EXPECT_EQ(run("assert(__native_entity.bounds('root') == nil, 'no mesh table')"), std::nullopt);

    MeshCallbackTable mesh;
    // In these results the first value marks a valid box, followed by the minimum and maximum
    // corners. The empty result for other ids means there is no mesh, which the kid and leaf
    // checks below need.
    mesh.mesh_get_bounds = [](void*, const char* id, std::size_t length) {
        // A box off-centre along x, so the turn shows.
        if (std::string_view(id, length) != "root") return BoundsResult{};
        return BoundsResult{1, 0, -1, -1, 2, 1, 1};
    };
    // The box for the whole subtree reaches x = 3 instead of 2, so a query that used the wrong
    // callback would give a different number.
    mesh.get_bounds_recursive = [](void*, const char* id, std::size_t length) {
        if (std::string_view(id, length) != "root") return BoundsResult{};
        return BoundsResult{1, 0, -1, -1, 3, 1, 1};
    };
    // Neither lambda uses its context argument, so this pointer is a mere marker and is not
    // dereferenced by them.
    mesh.context = reinterpret_cast<void*>(1);
    install_mesh_callbacks(host(), mesh);
    TransformCallbackTable transform;
    // The id is ignored, so kid gets the same matrix as root. A local point lands at (10 + 2z, 2y,
    // -2x): root's x range 0..2 becomes z -4..0, and the subtree's 0..3 becomes -6..0.
    transform.get_world_matrix = [](void*, std::string_view) {
        // Columns: x axis -> -2z, y axis -> 2y, z axis -> 2x, then the translation.
        return Mat4Result{true, {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 10, 0, 0, 1}};
    };
    transform.context = reinterpret_cast<void*>(1);
    install_transform_callbacks(host(), transform);
    RenderingSettings settings = rendering_settings();
    // kid has no mesh box, so its bounds can only come from this entry. The unit box 0..1 is
    // placed at x 10..12 and z -2..0.
    settings.bounds["kid"] = ContentBounds{{0, 0, 0}, {1, 1, 1}};
    seed_rendering_settings(settings);

    // `orientedBounds` applies the scale but neither the turn nor the translation, and it measures
    // the whole subtree: x 0..3 doubled gives 0..6, where root's own box would end at 4.
    EXPECT_EQ(run(R"lua(
        local E = __native_entity
        local b = E.bounds("root")
        assert(b.min.x == 8 and b.max.x == 12, "z -1..1 doubled, moved to 10")
        assert(b.min.y == -2 and b.max.y == 2)
        assert(b.min.z == -4 and b.max.z == 0, "x 0..2 turned onto -z and doubled")
        local h = E.hierarchyBounds("root")
        assert(h.min.z == -6 and h.max.z == 0)
        local o = E.orientedBounds("root")
        assert(o.min.x == 0 and o.max.x == 6 and o.min.y == -2 and o.max.z == 2, "own axes, scale kept")
        -- Content drawn by scripts counts even without a mesh.
        local k = E.bounds("kid")
        assert(k.min.x == 10 and k.max.x == 12 and k.min.z == -2 and k.max.z == 0)
        assert(E.bounds("leaf") == nil)
    )lua"),
              std::nullopt);
    // `settings` is a copy, so erasing the entry has no effect until it is seeded again. The two
    // callback tables are cleared as well, because other tests here depend on having none.
    settings.bounds.erase("kid");
    seed_rendering_settings(settings);
    clear_mesh_callbacks(host());
    clear_transform_callbacks(host());
}

// Called with an id alone, `position`, `rotation` and `scale` read; with further numbers they
// write. Unrotated forward is -z, so the half turn stored in turned's row makes it +z.
TEST_F(NativeEntityTable, TransformsWithoutTheEnginesAnswerFallBackAndWritesWait) {
    // No transform table: reads come from the scripts' own records, writes are deferred.
    EXPECT_EQ(run(R"lua(
        local T = __native_transform
        local x, y, z = T.position("turned")
        assert(x == 4 and y == 5 and z == 0, "the cached row, a missing axis 0")
        T.position("turned", 1, 2, 3)
        x, y, z = T.worldPosition("turned")
        assert(x == 1 and y == 2 and z == 3, "the deferred write reads back")
        assert(select("#", T.scale("leaf")) == 3 and T.scale("leaf") == 1, "known without a Transform")
        local fx, fy, fz = T.direction("turned", "forward")
        assert(math.abs(fx) < 1e-6 and math.abs(fz - 1) < 1e-6, "turned half round: forward is +z")
        T.rotation("turned", 0, 0, 0, 2)
        T.rotation("turned", 0, 0, 0, 0)
        T.rotationAxisAngle("turned", 0, 1, 0, 1.5)
        T.scale("turned", 2, 2, 2)
        T.positionAdd("turned", 1, 0, 0)
        local ok, message = pcall(T.position, "ghost")
        assert(not ok and string.find(message, "__native_transform.position: entity 'ghost' does not exist. It was despawned", 1, true), message)
    )lua"),
              std::nullopt);
    auto commands = taken();
    auto positions = taken_of<TransformSetPosition>(commands);
    // `positionAdd` is queued as a command of its own kind and is not folded into a second set, so
    // exactly one set is expected. The axis-angle rotation is kept apart from the two plain
    // rotations in the same way.
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].position, (MutationVec3{1, 2, 3}));
    auto rotations = taken_of<TransformSetRotation>(commands);
    ASSERT_EQ(rotations.size(), 2u);
    // (0, 0, 0, 2) has length 2 and is divided by it, which gives w = 1. The second write has
    // length 0 and cannot be normalised, so the identity takes its place.
    EXPECT_EQ(rotations[0].rotation, (MutationQuat{0, 0, 0, 1})) << "normalised";
    EXPECT_EQ(rotations[1].rotation, (MutationQuat{0, 0, 0, 1})) << "too short: the identity";
    EXPECT_EQ(taken_of<TransformRotateAxisAngle>(commands).size(), 1u);
    EXPECT_EQ(taken_of<TransformSetScale>(commands).size(), 1u);
    EXPECT_EQ(taken_of<TransformAddPosition>(commands).size(), 1u);
}

TEST_F(NativeEntityTable, InsideAQueueScopeTransformWritesWaitEvenWithTheEngineAnswering) {
    int sets = 0;
    TransformCallbackTable transform;
    // The answer is fixed and differs from both written positions, so reading x = 7 proves that
    // the value came from the engine and not from the waiting write of 1.
    transform.get_position = [](void*, std::string_view) { return Vec3Result{true, 7, 8, 9}; };
    transform.context = reinterpret_cast<void*>(1);
    install_transform_callbacks(host(), transform);
    // Counts the position writes offered directly and accepts them; other kinds are declined. A
    // write made between `enter` and `exit` must not get here at all.
    install_mutation_sink(host(), [&](ScriptMutationCommand& command) {
        if (!command.is<TransformSetPosition>()) return false;
        return ++sets, true;
    });
    EXPECT_EQ(run(R"lua(
        __native_queue.enter()
        __native_transform.position("root", 1, 2, 3)
        local x = __native_transform.position("root")
        assert(x == 7, "the engine still answers the read")
        __native_queue.exit()
        __native_transform.position("root", 4, 5, 6)
    )lua"),
              std::nullopt);
    // The sink holds a reference to the local `sets`, so it has to be removed before this function
    // returns.
    clear_mutation_sink(host());
    clear_transform_callbacks(host());
    EXPECT_EQ(sets, 1) << "only the write outside the scope went to the engine at once";
}

// The proxy shows an added component at once, before the command is handled, and refuses
// assignment of new fields. `c:has` passes the proxy itself as an extra first argument and `c.has`
// does not, and both must work.
TEST_F(NativeEntityTable, ComponentSubProxyListsAddsAndIsSealed) {
    // An add is accepted only for a registered type, so Spinner needs a source first; "Nope" has
    // none and is refused.
    register_component_source("Spinner", "return {}");
    EXPECT_EQ(run(R"lua(
        local c = __native_entity.component_subproxy("kid")
        assert(c:has("Visible") and not c:has("Spinner"))
        c:add("Spinner", { speed = 2 })
        assert(c:has("Spinner") and c.has("Spinner"), "method and plain calls alike")
        -- Refused at the call: a second unnamed instance, and a type nobody registered.
        local ok, message = pcall(c.add, c, "Spinner", { speed = 3 })
        assert(not ok and string.find(message, "component.add('Spinner'): entity 'kid' already has a 'Spinner' component", 1, true), message)
        ok, message = pcall(c.add, c, "Nope")
        assert(not ok and string.find(message, "component.add('Nope'): 'Nope' is not a registered component type.", 1, true), message)
        local names = c:list()
        assert(table.concat(names, ",") == "Name,Spinner,Visible", table.concat(names, ","))
        assert(c("Visible") == true)
        assert(not pcall(function() c.extra = 1 end))
    )lua"),
              std::nullopt);
    auto adds = taken_of<ScriptComponentAdd>(taken());
    // Three adds were tried. The duplicate and the unregistered type were refused at the call, so
    // neither may have queued a command.
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].type, "Spinner");
    // Registration is not tied to this world, so the type is taken out again and cannot affect
    // another test's lookups.
    remove_component_source("Spinner");
}

// Different spellings must resolve to one identity, and that identity, not the written name, is
// what the command carries. A short name shared by two modules is refused rather than resolved to
// one of them.
TEST_F(NativeEntityTable, ComponentTypesAreReachedByTheNamesScriptsWrite) {
    // Library and world types register under their module identity; scripts write the short
    // name, the folder name or the identity itself.
    register_component_source("@builtin::components.Lantern", "return {}");
    register_component_source("@a::components.Gate", "return {}");
    register_component_source("@b::components.Gate", "return {}");
    struct Case {
        const char* written;
        const char* queued;  // nullptr: the add is refused with `refusal`
        const char* refusal;
    };
    // The refusal expected for Gate stops at the first "@", so the order in which the candidates
    // are listed is left open. "Lanter" checks that a mere prefix of a known name does not match.
    const Case cases[] = {
        {"Lantern", "@builtin::components.Lantern", nullptr},
        {"Lantern.component", "@builtin::components.Lantern", nullptr},
        {"@builtin::components.Lantern", "@builtin::components.Lantern", nullptr},
        {"Gate", nullptr, "component.add: component identity 'Gate' is ambiguous; use one of: @"},
        {"Lanter", nullptr,
         "component.add('Lanter'): 'Lanter' is not a registered component type. List available "
         "components with asset.list(\"component\")."},
    };
    for (const Case& c : cases) {
        // `pcall` keeps a refusal from ending the snippet, so the run succeeds in both kinds of
        // case. The message goes into a global because a separate run compares it later. The text
        // passes through `fmt::format`, so a literal Lua brace added here would have to be
        // doubled.
        const std::string code = fmt::format(R"lua(
            local sub = __native_entity.component_subproxy("kid")
            local ok, message = pcall(sub.add, "{0}")
            _G.outcome = ok and "" or tostring(message)
            if ok then assert(sub.has("{0}"), "has under the written name") end
        )lua",
                                             c.written);
        ASSERT_EQ(run(code), std::nullopt) << c.written;
        auto adds = taken_of<ScriptComponentAdd>(taken());
        if (c.queued) {
            ASSERT_EQ(adds.size(), 1u) << c.written;
            EXPECT_EQ(adds[0].type, c.queued) << c.written;
            // The three Lantern spellings mean the same component, so it must be removed before
            // the next one is tried, or that add would be refused as a duplicate. It also shows
            // that `remove` accepts the written name.
            EXPECT_EQ(run(fmt::format("__native_entity.component_subproxy('kid').remove('{}')",
                                      c.written)),
                      std::nullopt)
                << c.written;
            // Discards what the removal queued, so the next case starts with an empty list.
            taken();
        } else {
            EXPECT_TRUE(adds.empty()) << c.written;
            // The refusal contains quotes, brackets and dots. The long Lua string avoids escaping
            // them, and the final `true` makes the search plain text instead of a pattern.
            EXPECT_EQ(run(fmt::format("assert(string.find(_G.outcome, [==[{}]==], 1, true), "
                                      "_G.outcome)",
                                      c.refusal)),
                      std::nullopt)
                << c.written;
        }
    }
    for (const char* name :
         {"@builtin::components.Lantern", "@a::components.Gate", "@b::components.Gate"})
        remove_component_source(name);
}

// Locks are visible to the script as soon as they are set. Setting both flags of a component lock
// to false drops its entry, which is why the components table of kid ends up empty.
TEST_F(NativeEntityTable, LocksMirrorAtOnceAndQueueTheChange) {
    // The engine enters its native names at start-up; here the two the fixture uses.
    vorn::reflect::add_native_component_names({"Name", "Visible"});
    EXPECT_EQ(run(R"lua(
        __locks.set_destroy("leaf", true)
        assert(__locks.is_destroy_locked("leaf"))
        __locks.set_component_lock("kid", "Visible", true, false)
        assert(__locks.is_remove_locked("kid", "Visible") and not __locks.is_write_locked("kid", "Visible"))
        local s = __locks.state("kid")
        assert(s.destroy == false and s.components.Visible.remove == true)
        local report = __locks.component_clear("kid")
        assert(report.removed == 1 and report.skipped_locked == 1 and report.skipped_names[1] == "Visible")
        __locks.set_component_lock("kid", "Visible", false, false)
        assert(next(__locks.state("kid").components) == nil)
        __locks.clear("leaf")
        assert(not __locks.is_destroy_locked("leaf"))
    )lua"),
              std::nullopt);
    auto commands = taken();
    // Setting and releasing Visible's lock queue one command each, hence two component locks.
    // `clear` has its own command and does not add a second destroy lock.
    EXPECT_EQ(taken_of<EntitySetDestroyLock>(commands).size(), 1u);
    EXPECT_EQ(taken_of<EntitySetComponentLock>(commands).size(), 2u);
    EXPECT_EQ(taken_of<EntityClearLocks>(commands).size(), 1u);
    // component_clear removed Name (native) and left the remove-locked Visible.
    auto removes = taken_of<NativeRemove>(commands);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].component, "Name");
}

// The same call is made as peer 3 and as peer 7 on an entity owned by peer 7, so ownership alone
// decides the result.
TEST_F(NativeEntityTable, LockChangesOnAnotherPeersEntityAreRefused) {
    multiplayer::entity_sync_map()["leaf"] = {7, 1, multiplayer::kEntitySyncOwned};
    sync_session_tls().local_peer_id = 3;
    auto failure = run("__locks.set_destroy('leaf', true)");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("owned by peer 7"), std::string::npos);
    // A refused change must not leave its mark in the scripts' mirror either, or they would see a
    // lock the owner never set.
    EXPECT_FALSE(lock_is_set(lock_target::EntityDestroy{"leaf"}));
    EXPECT_EQ(
        run("assert(__native_entity.synced('leaf') and not __native_entity.isLocal('leaf') and "
            "__native_entity.owner('leaf') == 7)"),
        std::nullopt);
    // Now the local peer is the owner: the lock is accepted and the entity counts as local,
    // although it is still synced.
    sync_session_tls().local_peer_id = 7;
    EXPECT_EQ(run("__locks.set_destroy('leaf', true) assert(__native_entity.isLocal('leaf'))"),
              std::nullopt);
}

// Walks the function tables themselves, so a function added without documentation, or documented
// as public, fails here by name.
TEST_F(NativeEntityTable, EveryFunctionIsDocumentedInternalAndSettersReturnNothing) {
    for (const auto& builder : native_entity_functions()) {
        auto doc = api_doc_for("native_entity/" + builder.descriptor.name);
        ASSERT_TRUE(doc) << builder.descriptor.name;
        EXPECT_TRUE(doc->internal) << builder.descriptor.name;
    }
    for (const auto& builder : locks_functions()) {
        auto doc = api_doc_for("locks/" + builder.descriptor.name);
        ASSERT_TRUE(doc) << builder.descriptor.name;
        EXPECT_TRUE(doc->internal);
    }
    // The fixed counts make adding or removing a function a deliberate change: the number here has
    // to be updated with it.
    EXPECT_EQ(native_entity_functions().size(), 35u);
    EXPECT_EQ(locks_functions().size(), 8u);
    // These functions change state and must be documented without a return value. A new setter is
    // not picked up by itself and has to be added to the list.
    for (const char* name : {"markDestroyObserved", "setSynced", "setRenderLayer", "hide", "rename",
                             "setParent", "unparent", "attribute_set", "attribute_remove"})
        EXPECT_FALSE(api_doc_for(std::string("native_entity/") + name)->returns) << name;
    auto set_parent = api_doc_for("native_entity/setParent");
    // The documented types must agree with what the calls accept: `setParent` takes a proxy for
    // either argument, `unparent` only an id string.
    EXPECT_EQ(set_parent->params[0].type, "string | entityProxy");
    EXPECT_EQ(set_parent->params[1].type, "string | entityProxy");
    EXPECT_EQ(api_doc_for("native_entity/unparent")->params[0].type, "string");
}

}  // namespace
}  // namespace vorn::scripting
