/*
 * Runs script commands against a test world by two routes and compares the results: a direct call
 * to apply_script_mutation, whose return value tells whether it took the command, and queue()
 * followed by frame(), which passes through the router. Commands that only the router handles are
 * first offered to the direct call, which must decline them, and then queued. Tests walk tables of
 * cases over one world, so resources and logs carry over from case to case unless the loop resets
 * them.
 */
#include "mutation_fixture.hpp"

#include <vorn_startup/world_init_config.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/ui.hpp>
#include <vorn_scripting/commands/world.hpp>

namespace vorn::engine::testing {
namespace {

using components::data_request::DataRequestType;

// Adds the cursor state to the mutation fixture. The request list is not inserted here, so
// requests() has to cope with a world that has none yet.
class RuntimeCommandTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        world.insert_resource(ScriptCursorState{});
    }
    // Falls back to a static empty list when the resource is absent, so the returned reference
    // stays valid in either case. Call it again after a frame or after replacing the resource
    // instead of keeping the reference.
    const std::vector<ScriptDataRequest>& requests() {
        static const std::vector<ScriptDataRequest> none;
        const auto* list = world.resource<ScriptDataRequests>();
        return list ? list->requests : none;
    }
    static sc::ScriptCursorSpec image_cursor() {
        return sc::ScriptCursorSpec{sc::ScriptCursorKind::Image, "ui/hand.png"};
    }
    // This is the spec the immediate applier declines, and the one for which the router also asks
    // for a model.
    static sc::ScriptCursorSpec model_cursor() {
        sc::ScriptCursorSpec spec{sc::ScriptCursorKind::Model, "models/arrow.glb", "surface", true};
        spec.load_model = true;
        return spec;
    }
};

// The steps build on one another: the paths expected in a step are the whole projection after it
// and the steps before it, not just its own change.
TEST_F(RuntimeCommandTest, ProjectionFollowsRegistrationAndUnregistration) {
    // The two registrations differ in the flag that decides the unregister steps: Spinner, with
    // false, can be removed, while Camera, with true, is refused as built-in.
    world.resource_mut<sc::ComponentRegistry>()->register_type_with_path(
        "Spinner", "return {}", false, "/scripts/spin.luau");
    world.resource_mut<sc::ComponentRegistry>()->register_type_with_path(
        "Camera", "return {}", true, "/builtin/camera.luau");
    struct Step {
        sc::ScriptMutationCommand command;
        std::map<std::string, std::string> paths;
        bool spinner_registered, camera_registered;
    };
    const std::vector<Step> steps = {
        {sc::ComponentProjectionSet{"Spinner", "/scripts/spin.luau"},
         {{"Spinner", "/scripts/spin.luau"}},
         true,
         true},
        {sc::ComponentProjectionSet{"Camera", "/builtin/camera.luau"},
         {{"Spinner", "/scripts/spin.luau"}, {"Camera", "/builtin/camera.luau"}},
         true,
         true},
        {sc::ComponentTypeUnregister{"Spinner"}, {{"Camera", "/builtin/camera.luau"}}, false, true},
        // A built-in type stays registered; its projection entry goes all the same.
        {sc::ComponentTypeUnregister{"Camera"}, {}, false, true},
    };
    for (const auto& step : steps) {
        EXPECT_FALSE(apply_script_mutation(world, step.command));  // the router's alone
        queue(step.command);
        frame();
        auto* projection = world.resource_mut<ComponentProjection>();
        ASSERT_TRUE(projection);
        EXPECT_EQ(projection->paths, step.paths);
        EXPECT_TRUE(projection->changed);
        // Lowered by hand so that the next step has to raise it again. Otherwise the first step's
        // true would satisfy the check in the later ones.
        projection->changed = false;
        EXPECT_EQ(world.resource<sc::ComponentRegistry>()->contains("Spinner"),
                  step.spinner_registered);
        EXPECT_EQ(world.resource<sc::ComponentRegistry>()->contains("Camera"),
                  step.camera_registered);
    }
    EXPECT_EQ(
        count_logs(
            "[component.unregister] 'Camera': cannot unregister built-in component type 'Camera'"),
        1u);
    // Two unregister commands ran but only Spinner's counts, as the refused one for Camera removes
    // nothing from the registry.
    EXPECT_EQ(world.resource<sc::ComponentRegistry>()->removals, 1u);
}

TEST_F(RuntimeCommandTest, CursorCommandsThroughEitherApplier) {
    struct Case {
        const char* name;
        sc::ScriptMutationCommand command;
        bool immediate;  // whether the immediate applier takes it
        std::optional<sc::ScriptCursorSpec> spec;
        std::size_t model_requests;  // asked for by the router
    };
    const std::vector<Case> cases = {
        {"image", sc::CursorSet{image_cursor()}, true, image_cursor(), 0},
        {"model", sc::CursorSet{model_cursor()}, false, model_cursor(), 1},
        {"clear", sc::CursorClear{}, true, std::nullopt, 0},
    };
    for (bool through_router : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (through_router ? " router" : " immediate"));
            // The image cursor is the starting point so that a clear has something to remove. In
            // the image case the spec is the same before and after, so only the changed flag shows
            // that the command was applied.
            world.resource_mut<ScriptCursorState>()->spec = image_cursor();
            world.resource_mut<ScriptCursorState>()->changed = false;
            // A fresh list for each case keeps the count below free of the model request an
            // earlier case left behind.
            world.insert_resource(ScriptDataRequests{});
            if (!through_router) {
                EXPECT_EQ(apply_script_mutation(world, c.command), c.immediate);
                // A declined command has nothing more to check on this route; the router pass
                // covers its effect.
                if (!c.immediate) continue;
            } else {
                queue(c.command);
                frame();
            }
            const auto& state = *world.resource<ScriptCursorState>();
            EXPECT_EQ(state.spec, c.spec);
            EXPECT_TRUE(state.changed);
            // Of the six combinations only the model cursor through the router gets this far with
            // a request.
            EXPECT_EQ(requests().size(), through_router ? c.model_requests : 0u);
            if (!requests().empty()) {
                EXPECT_EQ(requests()[0].name, "cursor-model:models/arrow.glb");
                EXPECT_EQ(requests()[0].url, "models/arrow.glb");
                EXPECT_EQ(requests()[0].type, DataRequestType::Model);
                EXPECT_EQ(requests()[0].state, 3);
            }
        }
    }
}

TEST_F(RuntimeCommandTest, DataRequestsAreNamedAndTyped) {
    // Applied directly, without a frame, because the table below needs the live entity to build
    // the expected name.
    ASSERT_TRUE(apply_script_mutation(world, spawn("holder")));
    const ecs::Entity holder = *entity("holder");
    struct Case {
        sc::ScriptMutationCommand command;
        std::string name;
        std::string url;
        std::optional<ecs::Entity> entity;
        DataRequestType type;
        std::uint8_t state;
    };
    // Without a name one is made from the path, with slash and dot turned into underscores:
    // levels/forest.json becomes config_levels_forest_json. A given name is used as it stands. The
    // entity form joins the script id, the path and the entity's text with colons, and starts in
    // state 0 instead of 1. The closing flag selects Json when true and Bytes when false.
    const std::vector<Case> cases = {
        {sc::DataRequestAdd{"levels/forest.json", std::nullopt, true}, "config_levels_forest_json",
         "levels/forest.json", std::nullopt, DataRequestType::Json, 1},
        {sc::DataRequestAdd{"https://cdn/x.bin", std::string("blob"), false}, "blob",
         "https://cdn/x.bin", std::nullopt, DataRequestType::Bytes, 1},
        {sc::EntityDataRequestAdd{"holder", "data/stats.json", true},
         "script:holder:data/stats.json:" + ecs::to_string(holder), "data/stats.json", holder,
         DataRequestType::Json, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(apply_script_mutation(world, c.command));
        queue(c.command);
        frame();
        // Requests stay in the list across these frames, so case i finds i + 1 of them with its
        // own at the back, and its sequence number is i.
        ASSERT_EQ(requests().size(), i + 1);
        const auto& request = requests().back();
        EXPECT_EQ(request.name, c.name);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.entity, c.entity);
        EXPECT_EQ(request.type, c.type);
        EXPECT_EQ(request.state, c.state);
        EXPECT_EQ(request.sequence, i);
    }
    // An unknown entity adds no request: the list stays at three and a log line names the id.
    queue(sc::EntityDataRequestAdd{"ghost", "data/stats.json", false});
    frame();
    EXPECT_EQ(requests().size(), cases.size());
    EXPECT_EQ(
        count_logs(
            "[process_script_mutations_router] entity.data_request.add: entity not found: ghost"),
        1u);
}

// The address is trimmed before it is logged, and one of blanks alone gives way to the default
// address.
TEST_F(RuntimeCommandTest, BrowserRequestsAreLogged) {
    struct Case {
        sc::ScriptMutationCommand command;
        std::string line;
    };
    const std::vector<Case> cases = {
        {sc::BrowserOpen{"  https://docs.example/start  "},
         "[browser_window_bridge] browser.open requested: https://docs.example/start"},
        {sc::BrowserOpen{"   "},
         "[browser_window_bridge] browser.open requested: http://127.0.0.1:7500"},
        {sc::BrowserClose{}, "[browser_window_bridge] browser.close requested"},
    };
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_FALSE(apply_script_mutation(world, c.command));
        queue(c.command);
        frame();
        // Compares whole lines, so blanks left around the address would make the count zero.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), c.line), 1) << c.line;
    }
}

}  // namespace
}  // namespace vorn::engine::testing
