#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_ui/game_ui.hpp>

namespace vorn::engine {
namespace {

using scripting::UiCommand;
using scripting::UiCommandKind;

UiCommand command(UiCommandKind kind, std::string target = {},
                  std::optional<nlohmann::json> value = {}) {
    UiCommand c;
    c.kind = kind;
    c.target = std::move(target);
    if (value) c.value = vorn::reflect::JsonValue(*value);
    return c;
}

TEST(UiCommandBatch, LaterCommandsSeeTheEffectsOfEarlierOnes) {
    UIResource ui;
    apply_ui_commands(ui, {command(UiCommandKind::SetTheme, "dark"),
                           command(UiCommandKind::RegisterTheme, "dark",
                                   nlohmann::json{{"tokens", {{"bg", "#000"}}}}),
                           command(UiCommandKind::SetTheme, "dark")});
    EXPECT_EQ(ui.commands.active_theme, "dark");
    auto published = published_ui_state_of(ui.commands);
    EXPECT_EQ(published.active_theme, "dark");
    EXPECT_EQ(published.theme_names, std::vector<std::string>{"dark"});
    EXPECT_EQ(published.theme_tokens.at("bg").get(), nlohmann::json("#000"));
}

TEST(UiCommandBatch, ScreensGoToTheUiSystemAndAnUnchangedTreeLeavesTheUiClean) {
    UIResource ui;
    auto tree = std::make_shared<ui_protocol::WidgetTree>();
    tree->root.widget_type = ui_protocol::WidgetKind::from_type_string("panel");
    auto screen = [](UiCommandKind kind, std::shared_ptr<const ui_protocol::WidgetTree> t) {
        UiCommand c = command(kind, "hud");
        c.tree = std::move(t);
        return c;
    };
    apply_ui_commands(ui, {screen(UiCommandKind::RegisterScreen, tree)});
    ASSERT_TRUE(ui.game_ui);
    EXPECT_TRUE(ui.game_ui->lua_ui().screens().at("hud").visible);
    ui.commands.ui_dirty = false;
    apply_ui_commands(ui, {screen(UiCommandKind::UpdateScreen,
                                  std::make_shared<ui_protocol::WidgetTree>(*tree))});
    EXPECT_FALSE(ui.commands.ui_dirty);
    auto changed = std::make_shared<ui_protocol::WidgetTree>(*tree);
    changed->root.classes = {"wide"};
    apply_ui_commands(ui, {screen(UiCommandKind::UpdateScreen, changed)});
    EXPECT_TRUE(ui.commands.ui_dirty);
    EXPECT_EQ(*ui.game_ui->lua_ui().screens().at("hud").root, *changed);
    apply_ui_commands(ui, {command(UiCommandKind::HideScreen, "hud")});
    EXPECT_FALSE(ui.game_ui->lua_ui().screens().at("hud").visible);
    ui.commands.ui_dirty = false;
    apply_ui_commands(ui, {command(UiCommandKind::UnregisterScreen, "hud")});
    EXPECT_TRUE(ui.game_ui->lua_ui().screens().empty());
    EXPECT_TRUE(ui.commands.ui_dirty);
    ui.commands.ui_dirty = false;
    apply_ui_commands(ui, {command(UiCommandKind::UnregisterScreen, "hud")});
    EXPECT_FALSE(ui.commands.ui_dirty);  // nothing was there
}

TEST(UiCommandBatch, OneFrameRequestsAndTheirDirtyFlag) {
    struct Case {
        UiCommand command;
        bool dirties;
    };
    for (const Case& c :
         {Case{command(UiCommandKind::Click, "cb1", nlohmann::json(1)), false},
          Case{command(UiCommandKind::SetShaderUniforms, "waves", nlohmann::json{{"scroll", 0.5}}),
               false},
          Case{command(UiCommandKind::ResetAreaSize, "never-sized"), true},
          Case{command(UiCommandKind::Focus, ""), true},
          Case{command(UiCommandKind::Blur), true}}) {
        UIResource ui;
        apply_ui_commands(ui, {c.command});
        EXPECT_EQ(ui.commands.ui_dirty, c.dirties) << static_cast<int>(c.command.kind);
    }
    UIResource ui;
    ui.commands.background_shaders["waves"] = {};
    apply_ui_commands(
        ui, {command(UiCommandKind::SetAreaSize, "win", nlohmann::json{0, -5}),
             command(UiCommandKind::SetAreaPos, "win", nlohmann::json{10, 20}),
             command(UiCommandKind::Focus, ""), command(UiCommandKind::Focus, "name-field"),
             command(UiCommandKind::SetShaderUniforms, "waves",
                     nlohmann::json{{"scroll", 0.5}, {"velocity", 0.1}, {"speed", 2}}),
             command(UiCommandKind::Scroll, "", nlohmann::json{0, 3})});
    EXPECT_EQ(ui.commands.area_size_overrides.at("win"), (std::array<float, 2>{1, 1}));
    EXPECT_EQ(ui.commands.pending_area_positions.at("win"), (std::array<float, 2>{10, 20}));
    EXPECT_EQ(ui.commands.pending_focus, std::vector<std::string>{"name-field"});
    EXPECT_FLOAT_EQ(ui.commands.background_shaders.at("waves").scroll, 0.5f);
    EXPECT_FLOAT_EQ(ui.commands.background_shaders.at("waves").velocity, 0.1f);
    ASSERT_EQ(ui.input_queue.size(), 1u);
    EXPECT_EQ(ui.input_queue.front().kind, GuiInputEvent::Kind::Wheel);
}

}  // namespace
}  // namespace vorn::engine
