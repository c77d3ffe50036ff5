// Boxes moved by their style's transform keys, clipped to their clip polygon or rounded
// overflow, and labels leaned for an italic their face does not have: what they painted ends
// up as meshes in the moved or cut place.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

// The bounds of the vertices of every mesh painted.
struct MeshBounds {
    gui::Vec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
    std::size_t meshes = 0;
    std::vector<gui::Vec2> points;
};

MeshBounds mesh_bounds(const GameUI& ui) {
    MeshBounds out;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* m = std::get_if<gui::shape::MeshShape>(&clipped.shape)) {
            ++out.meshes;
            for (const gui::Vertex& v : m->mesh->vertices) {
                out.min = {std::min(out.min.x, v.pos.x), std::min(out.min.y, v.pos.y)};
                out.max = {std::max(out.max.x, v.pos.x), std::max(out.max.y, v.pos.y)};
                out.points.push_back(v.pos);
            }
        }
    return out;
}

// A 100 x 40 box with a filled 100 x 40 child, under a root column.
gui::Rect show_box(GameUI& ui, up::StyleProps box_style) {
    box_style.insert_or_assign("width", 100.0f);
    box_style.insert_or_assign("height", 40.0f);
    up::Widget child = widget(
        "panel", "fill", {{"width", 100.0f}, {"height", 40.0f}, {"background", colour("#ff0000")}});
    show_tree(ui, "s",
              widget("vertical", "root", {{"padding", 50.0f}},
                     {widget("panel", "box", std::move(box_style), {child})}));
    frame(ui, 1.0);
    return ui.last_frame_widgets().at("box").rect;
}

TEST(BoxTransform, TransformKeysMoveTheBoxAndItsChildrenAboutItsCentre) {
    struct Case {
        const char* name;
        up::StyleProps style;
        gui::Size size;   // of the moved content's bounds
        gui::Vec2 shift;  // of its centre
    };
    for (const Case& c : {
             Case{"rotate", {{"transform", std::string("rotate(90deg)")}}, {40, 100}, {0, 0}},
             Case{"scale", {{"scale", 2.0f}}, {200, 80}, {0, 0}},
             Case{"translate", {{"translate", std::string("50% 10px")}}, {100, 40}, {50, 10}},
             Case{"list order",
                  {{"transform", std::string("translate(10px, 0) scale(2)")}},
                  {200, 80},
                  {10, 0}},
         }) {
        SCOPED_TRACE(c.name);
        GameUI ui;
        const gui::Rect box = show_box(ui, c.style);
        const MeshBounds b = mesh_bounds(ui);
        ASSERT_GE(b.meshes, 1u);
        // The fill's feathered edge adds up to a point on each side.
        EXPECT_NEAR(b.max.x - b.min.x, c.size.width, 2.0f);
        EXPECT_NEAR(b.max.y - b.min.y, c.size.height, 2.0f);
        EXPECT_NEAR((b.min.x + b.max.x) / 2, box.center().x + c.shift.x, 1.0f);
        EXPECT_NEAR((b.min.y + b.max.y) / 2, box.center().y + c.shift.y, 1.0f);
    }
    GameUI plain;
    show_box(plain, {});
    EXPECT_EQ(mesh_bounds(plain).meshes, 0u);  // nothing to move: the shapes stay as they were
}

// A button the style moves answers the pointer where it is drawn, and no longer where the
// layout put it.
TEST(BoxTransform, AMovedButtonIsHitWhereItIsDrawn) {
    struct Case {
        const char* name;
        up::StyleProps style;
        gui::Vec2 drawn, left_behind;  // from the laid-out centre
    };
    for (const Case& c : {
             Case{"translate", {{"translate", std::string("200px 0")}}, {200, 0}, {0, 0}},
             Case{"scale", {{"scale", 0.5f}}, {20, 0}, {45, 15}},
             Case{"rotate", {{"rotate", 90.0f}}, {0, 45}, {45, 0}},
             Case{"nested", {{"transform", std::string("translate(0, 100px)")}}, {0, 145}, {45, 0}},
         }) {
        SCOPED_TRACE(c.name);
        const bool nested = std::string_view(c.name) == "nested";
        up::StyleProps style = nested ? up::StyleProps{{"rotate", 90.0f}} : c.style;
        style.insert_or_assign("width", 100.0f);
        style.insert_or_assign("height", 40.0f);
        up::Widget go = widget("button", "go", std::move(style));
        go.props.set("text", std::string("Go"));
        go.props.set("onClick", std::string("go"));
        // Nested: the button turns in its own box, and its parent moves the whole down.
        up::Widget holder = widget("vertical", "holder", nested ? c.style : up::StyleProps{}, {go});
        GameUI ui;
        ui.set_window_size(800, 600);
        show_tree(
            ui, "s",
            widget("vertical", "root",
                   {{"padding", 150.0f}, {"alignItems", std::string("flex-start")}}, {holder}));
        frame(ui, 1.0);
        const gui::Vec2 centre = ui.last_frame_widgets().at("go").rect.center();
        double now = 1.0;
        auto clicks_at = [&](gui::Vec2 offset) {
            const gui::Vec2 p = centre + offset;
            ui.pointer_move(p.x, p.y);
            frame(ui, now += 0.5);
            ui.pointer_button(0, true, p.x, p.y);
            ui.pointer_button(0, false, p.x, p.y);
            int clicks = 0;
            for (const UiCallback& cb : frame(ui, now += 0.5).output.callbacks)
                clicks += cb.callback_id == "go";
            return clicks;
        };
        EXPECT_EQ(clicks_at(c.drawn), 1);
        EXPECT_EQ(clicks_at(c.left_behind), 0);
    }
}

TEST(BoxTransform, ClipPolygonsAndRoundedOverflowCutWhatIsInside) {
    GameUI ui;
    const gui::Rect box = show_box(ui, {{"clipPath", std::string("polygon(0 0, 100% 0, 0 100%)")}});
    const MeshBounds b = mesh_bounds(ui);
    ASSERT_GE(b.meshes, 1u);
    for (gui::Vec2 p : b.points)
        EXPECT_LE((p.x - box.x) / box.width + (p.y - box.y) / box.height, 1.0f + 1e-3f);

    GameUI rounded;
    const gui::Rect r =
        show_box(rounded, {{"overflow", std::string("hidden")}, {"borderRadius", 10.0f}});
    const MeshBounds rb = mesh_bounds(rounded);
    ASSERT_GE(rb.meshes, 1u);
    // Nothing of the child is left in the corner the arc cuts off.
    for (gui::Vec2 p : rb.points) {
        const float dx = std::max(0.0f, r.x + 10 - p.x), dy = std::max(0.0f, r.y + 10 - p.y);
        EXPECT_LE(dx * dx + dy * dy, 100.0f + 0.1f);
    }
}

TEST(BoxTransform, AnObliqueLabelOnAnUprightFaceLeansItsTopRight) {
    GameUI ui;
    up::Widget label = widget("label", "lean",
                              {{"fontStyle", std::string("oblique 20deg")},
                               {"background", colour("#202020")},
                               {"height", 40.0f}});
    label.props.set("text", std::string("Lean"));
    show_tree(ui, "s",
              widget("vertical", "root", {{"alignItems", std::string("flex-start")}}, {label}));
    frame(ui, 1.0);
    const gui::Rect r = ui.last_frame_widgets().at("lean").rect;
    const MeshBounds b = mesh_bounds(ui);
    ASSERT_GE(b.meshes, 2u);  // the background and the text
    // The top edge moves right by tan(20°) times half the height, the bottom edge left.
    const float lean = std::tan(20 * std::numbers::pi_v<float> / 180) * r.height / 2;
    EXPECT_NEAR(b.max.x, r.x + r.width + lean, 1.5f);
    EXPECT_NEAR(b.min.x, r.x - lean, 1.5f);
}

TEST(BoxTransform, ABackdropFilterShowsTheBlurredFrameOrTheTextureItNames) {
    struct Case {
        const char* filter;
        std::optional<std::uint64_t> texture;
    };
    for (const Case& c :
         {Case{"blur(12px)", 7}, Case{"frosted", 8}, Case{"missing", std::nullopt}}) {
        SCOPED_TRACE(c.filter);
        GameUI ui;
        ui.set_window_size(1000, 500);
        ui.lua_ui().media.named["backdrop_filtered"] = {{gui::TextureId::Kind::User, 7},
                                                        {1000, 500}};
        ui.lua_ui().media.named["frosted"] = {{gui::TextureId::Kind::User, 8}, {64, 64}};
        show_tree(ui, "s",
                  widget("vertical", "root", {{"padding", 100.0f}},
                         {widget("panel", "glass",
                                 {{"width", 200.0f},
                                  {"height", 100.0f},
                                  {"borderRadius", 6.0f},
                                  {"backdropFilter", std::string(c.filter)}})}));
        frame(ui, 1.0);
        std::vector<gui::shape::Rect> textured;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape); r && r->texture)
                textured.push_back(*r);
        if (!c.texture) {
            EXPECT_TRUE(textured.empty());
            continue;
        }
        ASSERT_EQ(textured.size(), 1u);
        EXPECT_EQ(textured[0].texture->id, *c.texture);
        EXPECT_EQ(textured[0].corner_radius.nw, 6);
        EXPECT_EQ(textured[0].uv, (gui::Rect{0.1f, 0.2f, 0.2f, 0.2f}));
    }
}

}  // namespace
}  // namespace vorn::ui
