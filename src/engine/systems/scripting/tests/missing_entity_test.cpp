/*
 * Drives one table of commands, each naming an id with no entity behind it, through both ways a
 * command can reach the world. A case holds the log fragment wanted from the immediate applier and
 * the one wanted from the router. Each command is applied at once, then queued and run by a frame,
 * with the log cleared before either step so that a line is credited to the applier that wrote it.
 * The ghost lookup is checked per case; the world, the runtime's instances and the material
 * registry are checked after the whole table.
 */
#include "mutation_fixture.hpp"

#include <vorn_engine/world_resources.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/materials.hpp>
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace vorn::engine::testing {
namespace {

// Every command naming an entity that does not exist is reported (where its arm reports)
// and dropped; none crashes either applier, and nothing is created by accident.
TEST_F(MutationTest, CommandsOnAMissingEntityAreReportedAndNeverCrash) {
    // The type "T" and the material "brass" are made known first, so in the cases that use them
    // the entity is the missing piece.
    register_type("T");
    auto materials = MaterialRegistryResource::seeded({});
    ScriptMaterial brass;
    brass.name = "brass";
    (void)materials.register_material(brass);
    // The registry is moved into the world here, so brass has to be registered before this line.
    world.insert_resource(std::move(materials));
    struct Case {
        sc::ScriptMutationCommand command;
        std::string immediate_report;  // empty: the arm is silent
        std::string router_report;
    };
    const std::string ghost = "ghost";
    std::vector<Case> cases;
    cases.push_back({sc::EntityDespawn{ghost}, "", ""});
    cases.push_back({sc::EntityDuplicate{ghost, "copy", std::nullopt, {}},
                     "[entity_duplicate_sync] source entity 'ghost' not found",
                     "[entity_duplicate] source entity 'ghost' not found"});
    cases.push_back({sc::EntityRename{ghost, "n"}, "", ""});
    cases.push_back(
        {sc::EntityComponentAdd{ghost, "T", std::nullopt},
         "[sync] ComponentAdd 'T' on 'ghost' failed: entity 'ghost' not found",
         "[process_script_mutations_router] entity.component.add: entity not found: ghost"});
    cases.push_back({sc::NativeInsert{ghost, "Light", std::nullopt, {}}, "",
                     "[native] entity 'ghost' not found"});
    cases.push_back({sc::NativeRemove{ghost, "Light"}, "",
                     "[native] remove 'Light': entity 'ghost' not found"});
    cases.push_back({sc::EntityAttributeSet{ghost, "k", {}}, "", ""});
    cases.push_back(
        {sc::EntityAttributeRemove{ghost, "k"}, "",
         "[process_script_mutations_router] entity.attribute.remove: entity not found: ghost"});
    cases.push_back({sc::TransformSetPosition{ghost, {}}, "", "transform LOST"});
    cases.push_back({sc::TransformRotateAxisAngle{ghost, {0, 1, 0}, 1}, "", ""});
    // The immediate run comes first and uses up the warning for 'ghost', so the router column
    // expects nothing.
    cases.push_back({sc::SetVelocity{ghost, {}}, "on 'ghost' did nothing", ""});
    // The no-body warning comes once per id, so each physics case names its own ghost.
    cases.push_back({sc::ApplyForceAtPoint{"ghost-2", {}, {}}, "on 'ghost-2' did nothing", ""});
    cases.push_back({sc::SetBodyType{"ghost-3", "dynamic"}, "on 'ghost-3' did nothing", ""});
    cases.push_back({sc::ScriptComponentAddSynced{{ghost, "T", {}, {}}}, "",
                     "[script-component] entity not found: ghost"});
    cases.push_back({sc::ScriptComponentCreate{{ghost, "T", {}, {}}}, "",
                     "[script-component] entity not found for create: ghost"});
    cases.push_back({sc::ScriptComponentRemove{ghost, "T", std::nullopt, std::nullopt},
                     "[script-component] remove: no instance of 'T' found on entity 'ghost'",
                     "[script-component] remove: no instance of 'T' found on entity 'ghost'"});
    cases.push_back({sc::ScriptComponentSetEnabled{ghost, "T", std::nullopt, true},
                     "[script-component] set_enabled: no instance of 'T' found on entity 'ghost'",
                     "[script-component] set_enabled: no instance of 'T' found on entity 'ghost'"});
    sc::EntityMaterialSet material_set;
    material_set.entity = ghost;
    material_set.roughness = 0.5f;
    cases.push_back({material_set, "", ""});
    cases.push_back({sc::MaterialApply{"brass", ghost},
                     "[material] Entity 'ghost' not found for apply",
                     "[material] Entity 'ghost' not found for apply"});
    cases.push_back({sc::ComponentErrorReport{ghost, "sc_1", "broke", {}}, "", ""});
    cases.push_back({sc::ComponentErrorClear{ghost, "sc_1"}, "", ""});

    for (auto& c : cases) {
        // All cases share the same expectations below, so the kind's name is what tells a failing
        // case apart.
        const auto name = std::string(sc::mutation_kind_name(c.command.kind()));
        logs.clear();
        (void)apply_script_mutation(world, c.command);
        // An empty fragment skips the check; it does not demand that the log stayed empty.
        if (!c.immediate_report.empty()) {
            EXPECT_GE(count_logs(c.immediate_report), 1u) << "immediate " << name;
        }
        // Anything the immediate run left pending is taken and dropped, so the frame starts from
        // the one command queued below.
        sc::take_pending_mutations(host());
        logs.clear();
        queue(c.command);
        frame();
        if (!c.router_report.empty()) {
            EXPECT_GE(count_logs(c.router_report), 1u) << "router " << name;
        }
        EXPECT_FALSE(entity(ghost)) << name;
    }
    // The test spawns nothing itself, so one entity is already too many. This also covers the
    // duplicate case, whose result would be found under "copy" and not under the ghost's id.
    EXPECT_EQ(world.entity_count(), 0u);
    EXPECT_TRUE(runtime->instances.empty());  // no script instance without its entity
    // Looks for a definition keyed by "__entity_" plus the id, which the material case must not
    // leave behind.
    EXPECT_EQ(world.resource<MaterialRegistryResource>()->definitions.count("__entity_ghost"), 0u);
}

}  // namespace
}  // namespace vorn::engine::testing
