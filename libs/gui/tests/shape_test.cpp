/*
 * Checks the way from shapes to triangles and how painted shapes are stored, edited and ordered
 * before that, without a GPU. Most tests tessellate a shape and compare the alpha-weighted area of
 * the mesh with a figure worked out by hand, so they hold however the shape is split into
 * triangles. Others look at exact vertices, clip rectangles and list positions where these are
 * part of the contract. The later tests go through a context: painters add shapes to a layer's
 * list during a pass, and ending the pass returns the lists joined in layer order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/context.hpp"
#include "gui/painter.hpp"
#include "gui/tessellate.hpp"

namespace gui {
namespace {

constexpr Color32 white = Color32::white();
// Large enough that clipping plays no part where a test does not ask for it.
const gui::Rect screen{0, 0, 1000, 1000};

// The alpha-weighted area a mesh covers: alpha is linear across each triangle, so its integral
// is the triangle's area times the mean of its corners' alphas. Feathering moves coverage across
// an edge without changing the total, so a shape's coverage is its true area.
double coverage(const Mesh& m) {
    double sum = 0;
    for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const Vertex &a = m.vertices[m.indices[i]], &b = m.vertices[m.indices[i + 1]],
                     &c = m.vertices[m.indices[i + 2]];
        // The absolute value makes the result independent of winding. Overlapping triangles are
        // counted twice, so an overlap shows up as too large an area.
        double area = std::fabs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                                (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) /
                      2;
        // Dividing by 3 * 255 takes the mean of the corners and scales bytes to 0 to 1. An area of
        // 50 with alphas 255, 255 and 0 adds 50 * 510 / 765, about 33.3.
        sum += area * (a.color.a + b.color.a + c.color.a) / (3.0 * 255);
    }
    return sum;
}

// Tessellates into an empty mesh, with options beyond these two at their defaults.
Mesh mesh_of(const Shape& s, float ppp = 1, bool feathering = true) {
    TessellationOptions o;
    o.pixels_per_point = ppp;
    o.feathering = feathering;
    Mesh m;
    tessellate_shape(s, o, m);
    return m;
}

shape::Rect rect_shape(gui::Rect r, Color32 fill, CornerRadius radius = {}, Stroke stroke = {},
                       StrokeKind kind = StrokeKind::Inside) {
    shape::Rect s;
    s.rect = r;
    s.fill = fill;
    s.corner_radius = radius;
    s.stroke = stroke;
    s.stroke_kind = kind;
    return s;
}

TEST(GuiTessellation, CoverageEqualsTheShapesArea) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* what;
        Shape shape;
        double area;
    };
    const gui::Rect box{10, 10, 100, 40};
    const Stroke four{4, white};
    // Four corners of radius r together lose (4 - pi) * r * r: 64 for a radius of 8, and 400 for
    // 200, which is limited to half the height, 20. A stroke's area is its outer box less its
    // inner one, so a centred stroke of 4 reaches 2 to each side: 104 by 44 less 96 by 36. The
    // dashes cover half of the 100 units at a width of 2, which makes 100; the hairline is 50 *
    // 0.5 = 25.
    const Case cases[] = {
        {"rect", rect_shape(box, white), 4000},
        {"rounded rect", rect_shape(box, white, CornerRadius::same(8)), 4000 - (4 - pi) * 64},
        {"radii above half the side are limited", rect_shape(box, white, CornerRadius::same(200)),
         100 * 40 - (4 - pi) * 400},
        {"circle", shape::Circle{{50, 50}, 10, white, {}}, pi * 100},
        {"stroke inside", rect_shape(box, {}, {}, four, StrokeKind::Inside), 4000 - 92.0 * 32},
        {"stroke centred", rect_shape(box, {}, {}, four, StrokeKind::Middle),
         104.0 * 44 - 96.0 * 36},
        {"stroke outside", rect_shape(box, {}, {}, four, StrokeKind::Outside), 108.0 * 48 - 4000},
        {"line", shape::LineSegment{{0, 5}, {50, 5}, {2, white}}, 100},
        {"hairline keeps its weight as alpha", shape::LineSegment{{0, 5}, {50, 5}, {0.5f, white}},
         25},
        {"circle ring", shape::Circle{{50, 50}, 20, {}, {2, white}}, 2 * pi * 20 * 2},
        {"dashed line",
         shape::Path{{{0, 0}, {100, 0}}, false, {}, {2, white}, StrokeKind::Middle, 10, 10}, 100},
    };
    // The scale changes how finely curves are split and how wide the feather is, but the area in
    // points must not follow it.
    for (float ppp : {1.0f, 2.0f, 3.5f}) {
        for (const Case& c : cases) {
            double got = coverage(mesh_of(c.shape, ppp));
            // Two per cent for curves drawn as polygons, plus one unit so that the smallest shapes
            // are not held to a fraction of a unit.
            EXPECT_NEAR(got, c.area, c.area * 0.02 + 1) << c.what << " at " << ppp;
        }
    }
    // Without feathering the geometry is the exact outline.
    EXPECT_NEAR(coverage(mesh_of(rect_shape(box, white), 1, false)), 4000, 1e-3);
}

// Each corner of a rounded box is a quarter circle about its own centre, from the tangent point
// on one side to the one on the next, going round clockwise from the top-left corner.
TEST(GuiTessellation, RoundedCornersAreQuarterCirclesInOrder) {
    struct Case {
        Rect rect;
        CornerRadius radius;
        float ppp;
    };
    // The cases mix equal and unequal radii, a radius over the limit (30 in a box of 50 is cut to
    // 25), square corners, a negative origin and a fractional scale.
    const Case cases[] = {
        {{10, 20, 100, 40}, CornerRadius::same(8), 1},
        {{0, 0, 50, 50}, {4, 12, 30, 2}, 2},
        {{-5, 7, 200, 90}, {40, 0, 40, 0}, 1.5f},
        {{0, 0, 400, 400}, CornerRadius::same(150), 8},  // the most segments a corner takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "radius " << int(c.radius.nw) << " ppp " << c.ppp);
        const std::vector<Vec2> pts = rounded_rect_path(c.rect, c.radius, c.ppp);
        // No radius may exceed half the shorter side, or opposite arcs would cross.
        const float half = std::min(c.rect.width, c.rect.height) * 0.5f;
        const Vec2 lo = c.rect.min(), hi = c.rect.max();
        // nw, ne, se, sw: radius, centre, first and last point of the arc.
        const float r[4] = {std::min<float>(c.radius.nw, half), std::min<float>(c.radius.ne, half),
                            std::min<float>(c.radius.se, half), std::min<float>(c.radius.sw, half)};
        const Vec2 centre[4] = {{lo.x + r[0], lo.y + r[0]},
                                {hi.x - r[1], lo.y + r[1]},
                                {hi.x - r[2], hi.y - r[2]},
                                {lo.x + r[3], hi.y - r[3]}};
        const Vec2 first[4] = {{lo.x, lo.y + r[0]},
                               {hi.x - r[1], lo.y},
                               {hi.x, hi.y - r[2]},
                               {lo.x + r[3], hi.y}};
        const Vec2 last[4] = {{lo.x + r[0], lo.y},
                              {hi.x, lo.y + r[1]},
                              {hi.x - r[2], hi.y},
                              {lo.x, hi.y - r[3]}};
        // Walks the path once; each corner consumes its points and leaves this index at the start
        // of the next.
        std::size_t at = 0;
        for (int k = 0; k < 4; ++k) {
            // An arc of at most half a physical pixel collapses to one point. For a radius of 0
            // the arc's centre is the corner of the box itself.
            if (r[k] * c.ppp <= 0.5f) {
                ASSERT_LT(at, pts.size());
                EXPECT_NEAR(pts[at].x, centre[k].x, 1e-3f);
                EXPECT_NEAR(pts[at].y, centre[k].y, 1e-3f);
                ++at;
                continue;
            }
            ASSERT_LT(at, pts.size());
            EXPECT_NEAR(pts[at].x, first[k].x, 1e-3f) << "corner " << k;
            EXPECT_NEAR(pts[at].y, first[k].y, 1e-3f) << "corner " << k;
            // Up to the last point of this arc, every point is on the circle.
            while (at < pts.size() && (std::abs(pts[at].x - last[k].x) > 1e-3f ||
                                       std::abs(pts[at].y - last[k].y) > 1e-3f)) {
                // The arc is checked against its radius and not against fixed angles, so the
                // number of segments may change. The tolerance grows with the radius because float
                // error does.
                EXPECT_NEAR(std::hypot(pts[at].x - centre[k].x, pts[at].y - centre[k].y), r[k],
                            1e-3f * std::max(1.0f, r[k]))
                    << "corner " << k << " point " << at;
                ++at;
            }
            // If the last tangent point is missing, the loop above runs off the end and this stops
            // the test before another read.
            ASSERT_LT(at, pts.size()) << "corner " << k << " never reaches its last point";
            ++at;
        }
        // No stray or repeated point may remain after the fourth corner.
        EXPECT_EQ(at, pts.size());
    }
}

TEST(GuiTessellation, BlurSpreadsTheEdgeButKeepsTheArea) {
    shape::Rect r = rect_shape({0, 0, 100, 100}, white);
    // A blur of 20 reaches 10 outwards on each side, so the bounds run from -10 to 110, a width of
    // 120.
    r.blur_width = 20;
    Mesh m = mesh_of(r);
    EXPECT_NEAR(coverage(m), 10000, 150);
    gui::Rect b = m.bounds();
    EXPECT_NEAR(b.x, -10, 0.5);
    EXPECT_NEAR(b.width, 120, 1);

    Shadow s{{4, 6}, 8, 2, Color32::from_unmultiplied(0, 0, 0, 128)};
    shape::Rect shadow = shadow_shape({0, 0, 50, 20}, CornerRadius::same(3), s);
    // The offset moves the box to (4, 6), then the spread of 2 grows it on each side: x 4 - 2, y 6
    // - 2, width 50 + 4, height 20 + 4.
    EXPECT_EQ(shadow.rect, (gui::Rect{2, 4, 54, 24}));
    EXPECT_EQ(shadow.blur_width, 8);
    EXPECT_EQ(shadow.corner_radius, CornerRadius::same(9));
}

TEST(GuiTessellation, HostileSizesAreCappedOrDropped) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // Sizes that would drive loops: ring segments, dash counts.
    Mesh huge_circle = mesh_of(shape::Circle{{0, 0}, 1e30f, white, {1, white}});
    // Without a cap the segment count would grow with the radius, and this one would exhaust
    // memory.
    EXPECT_LE(huge_circle.vertices.size(), 2 * max_circle_segments + 4 * max_circle_segments);
    // A dash and a gap take 2e-6 together, so a path of 1e5 would ask for 5e10 dashes; the bound
    // allows eight vertices for each dash kept.
    Mesh dust = mesh_of(
        shape::Path{{{0, 0}, {1e5f, 0}}, false, {}, {1, white}, StrokeKind::Middle, 1e-6f, 1e-6f});
    EXPECT_LE(dust.vertices.size(), size_t(max_dashes_per_path) * 8);
    Mesh wide = mesh_of(rect_shape({0, 0, 10, 10}, {}, {}, {1e30f, white}, StrokeKind::Middle));
    for (const Vertex& v : wide.vertices) {
        EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
        // The width is limited before the outline is offset; the extra 20 leaves room for the box
        // itself and the feather.
        EXPECT_LE(std::fabs(v.pos.x), max_stroke_width + 20);
    }
    // Nonsense geometry draws nothing rather than NaN triangles.
    struct Case {
        const char* what;
        Shape shape;
    };
    // Each entry must be dropped whole: one NaN corner is enough to discard a path whose other
    // points are fine.
    const Case nothing[] = {
        {"NaN rect", rect_shape({nan, 0, 10, 10}, white)},
        {"negative size", rect_shape({0, 0, -10, 10}, white)},
        {"infinite width", rect_shape({0, 0, inf, 10}, white)},
        {"NaN radius", shape::Circle{{0, 0}, nan, white, {}}},
        {"negative radius", shape::Circle{{0, 0}, -3, white, {}}},
        {"NaN point", shape::Path{{{0, 0}, {nan, 1}, {2, 2}}, true, white, {1, white}}},
        {"NaN stroke width", shape::LineSegment{{0, 0}, {10, 0}, {nan, white}}},
        {"empty path", shape::Path{}},
        {"single point", shape::Path{{{1, 1}}, false, {}, {1, white}}},
        {"text without galley", shape::Text{}},
        {"mesh without mesh", shape::MeshShape{}},
    };
    for (const Case& c : nothing)
        EXPECT_TRUE(mesh_of(c.shape).is_empty()) << c.what;
    // A NaN blur or scale is treated as none / 1.
    shape::Rect r = rect_shape({0, 0, 10, 10}, white);
    r.blur_width = nan;
    // The blur and the scale are both NaN here, and the rectangle still comes out with its plain
    // area of 100.
    EXPECT_NEAR(coverage(mesh_of(r, nan)), 100, 2);
}

// Neighbouring shapes join one mesh while clip and texture stay the same. Order is paint order, so
// a shape is not moved past another to join an earlier mesh.
TEST(GuiTessellation, PrimitivesSplitByClipAndTextureAndCarryCallbacks) {
    std::vector<ClippedShape> shapes;
    gui::Rect clip_a{0, 0, 100, 100}, clip_b{0, 0, 50, 50};
    shapes.push_back({clip_a, rect_shape({0, 0, 10, 10}, white)});
    shapes.push_back({clip_a, shape::Circle{{20, 20}, 5, white, {}}});  // merged with the rect
    shape::Rect img = rect_shape({0, 0, 20, 20}, white);
    img.texture = TextureId{TextureId::Kind::User, 7};
    // Position and size, so this is the right half of the texture, from (0.5, 0) to (1, 1).
    img.uv = {0.5f, 0, 0.5f, 1};
    shapes.push_back({clip_a, img});
    int called = 0;
    shapes.push_back(
        {clip_b,
         shape::Callback{{1, 1, 5, 5},
                         std::make_shared<const std::function<void(const shape::CallbackInfo&)>>(
                             [&](const shape::CallbackInfo&) { ++called; })}});
    // It has the clip of the callback before it, yet needs a mesh of its own because the callback
    // must run between the two.
    shapes.push_back({clip_b, rect_shape({0, 0, 10, 10}, white)});
    shapes.push_back({clip_b, rect_shape({200, 200, 10, 10}, white)});    // outside its clip
    shapes.push_back({{0, 0, 0, 0}, rect_shape({0, 0, 10, 10}, white)});  // empty clip
    shapes.push_back({clip_b, shape::Noop{}});

    auto prims = tessellate_shapes(shapes, {});
    // Eight shapes go in. The rectangle and circle merge, the image, the callback and the next
    // rectangle each get one primitive, and the last three leave nothing.
    ASSERT_EQ(prims.size(), 4u);
    const Mesh& first = std::get<Mesh>(prims[0].primitive);
    EXPECT_EQ(first.texture, TextureId::font_atlas());
    EXPECT_NEAR(coverage(first), 100 + std::numbers::pi * 25, 3);
    const Mesh& image = std::get<Mesh>(prims[1].primitive);
    EXPECT_EQ(image.texture, img.texture);
    // An image keeps crisp edges: its corners carry the uv corners exactly.
    EXPECT_EQ(image.vertices.size(), 4u);
    // Vertices 0 and 2 are opposite corners of the quad.
    EXPECT_EQ(image.vertices[0].uv, (Vec2{0.5f, 0}));
    EXPECT_EQ(image.vertices[2].uv, (Vec2{1, 1}));
    auto& cb = std::get<shape::Callback>(prims[2].primitive);
    (*cb.callback)({});
    // One explicit call gives a count of one, so tessellating did not run the callback itself.
    EXPECT_EQ(called, 1);
    EXPECT_EQ(prims[3].clip_rect, clip_b);
}

// A vector handed back every pass holds last pass's meshes, callbacks and empty meshes in other
// places: what comes out must still be exactly what a fresh vector gets.
TEST(GuiTessellation, ReusedOutputMatchesFreshOutput) {
    gui::Rect clip_a{0, 0, 100, 100}, clip_b{0, 0, 50, 50};
    auto callback =
        shape::Callback{{1, 1, 5, 5},
                        std::make_shared<const std::function<void(const shape::CallbackInfo&)>>(
                            [](const shape::CallbackInfo&) {})};
    shape::Rect img = rect_shape({0, 0, 20, 20}, white);
    img.texture = TextureId{TextureId::Kind::User, 7};
    // The order makes slots change kind between passes: the first goes from mesh to callback and
    // back to mesh, then the fourth pass yields nothing because its rectangle lies outside the
    // clip, and the fifth starts again from that empty output.
    const std::vector<std::vector<ClippedShape>> passes = {
        {{clip_a, rect_shape({0, 0, 10, 10}, white)}, {clip_b, callback}, {clip_b, img}},
        {{clip_b, callback}, {clip_a, shape::Circle{{20, 20}, 5, white, {}}}},
        {{clip_a, img},
         {clip_b, rect_shape({0, 0, 10, 10}, white)},
         {clip_a, img},
         {clip_b, callback}},
        {{clip_b, rect_shape({200, 200, 10, 10}, white)}},
        {{clip_a, rect_shape({0, 0, 30, 30}, white)}},
    };
    // Declared outside the loop so that the contents of one pass are what the next has to
    // overwrite.
    std::vector<gui::ClippedPrimitive> reused;
    for (size_t n = 0; n < passes.size(); ++n) {
        SCOPED_TRACE(n);
        tessellate_shapes(passes[n], {}, reused);
        auto fresh = tessellate_shapes(passes[n], {});
        ASSERT_EQ(reused.size(), fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(reused[i].clip_rect, fresh[i].clip_rect);
            // The kinds must agree before the contents are read, since std::get throws on the
            // wrong alternative.
            ASSERT_EQ(reused[i].primitive.index(), fresh[i].primitive.index());
            if (auto* m = std::get_if<Mesh>(&fresh[i].primitive)) {
                const Mesh& r = std::get<Mesh>(reused[i].primitive);
                EXPECT_EQ(r.texture, m->texture);
                EXPECT_EQ(r.vertices, m->vertices);
                EXPECT_EQ(r.indices, m->indices);
            } else {
                // Compares the shared pointers: a std::function has no equality, and both outputs
                // should refer to the callback of the input.
                EXPECT_EQ(std::get<shape::Callback>(reused[i].primitive).callback,
                          std::get<shape::Callback>(fresh[i].primitive).callback);
            }
        }
    }
}

TEST(GuiShapeList, PlaceholdersCountsAndRangeOperations) {
    Context ctx;
    ctx.begin_pass({});
    LayerId layer{Order::Middle, Id::from("window")};
    Painter p(ctx, layer, screen);
    EXPECT_EQ(p.shape_count(), 0u);
    // Takes index 0 now and is filled in later, so what it becomes stays underneath although its
    // size is known last.
    ShapeIdx shadow = p.add_placeholder();  // the shadow goes beneath what the widget paints
    p.rect_filled({0, 0, 10, 10}, {}, white);
    // Indices 2 and 3 fall in the range from begin up to but not including end; the first
    // rectangle at index 1 stays outside it.
    size_t begin = p.shape_count();
    p.rect_filled({20, 0, 10, 10}, {}, Color32{200, 0, 0, 255});
    p.circle_filled({50, 50}, 4, white);
    size_t end = p.shape_count();
    EXPECT_EQ(end, 4u);
    EXPECT_TRUE(p.set(shadow, shape::Circle{{0, 0}, 3, white, {}}));
    // Setting an index that does not exist changes nothing and returns false.
    EXPECT_FALSE(p.set(99, shape::Noop{}));

    ShapeList& list = ctx.layer_shapes(layer);
    list.translate(begin, end, {5, 5});
    EXPECT_EQ(std::get<shape::Rect>(list.shapes()[2].shape).rect, (gui::Rect{25, 5, 10, 10}));
    EXPECT_EQ(std::get<shape::Rect>(list.shapes()[1].shape).rect, (gui::Rect{0, 0, 10, 10}));

    list.map_colors(
        begin, end, [](Color32 c) { return c.gamma_multiply(0.5f); }, ctx.tessellation_options());
    // Recolouring works on vertices, so a shape in the range is replaced by its mesh. Halving the
    // alpha of the 10 by 10 rectangle halves its coverage to 50.
    auto* recoloured = std::get_if<shape::MeshShape>(&list.shapes()[2].shape);
    ASSERT_TRUE(recoloured);
    EXPECT_NEAR(coverage(*recoloured->mesh), 50, 1.5);
    EXPECT_TRUE(std::holds_alternative<shape::Rect>(list.shapes()[1].shape));  // outside the range

    // Out-of-range ends are clamped.
    list.translate(3, 1000, {1, 0});
    // The range starts past the list and ends before it starts, so it is empty.
    list.map_colors(
        50, 10, [](Color32 c) { return c; }, ctx.tessellation_options());

    PassOutput out = ctx.end_pass();
    ASSERT_EQ(out.shapes.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<shape::Circle>(out.shapes[0].shape));
}

TEST(GuiShapeList, ClippingARangeToAPolygon) {
    ShapeList list;
    list.add(screen, rect_shape({0, 0, 100, 100}, white));
    TessellationOptions opt;
    // Feathered edges would be cut by the polygon too; hard edges keep the expected areas exact.
    opt.feathering = false;
    // A convex clip: the left half.
    list.clip_to_polygon(0, 1, {{0, 0}, {50, 0}, {50, 100}, {0, 100}}, opt);
    // Clipping also replaces the shape with a mesh, under the same index.
    auto& half = std::get<shape::MeshShape>(list.shapes()[0].shape);
    EXPECT_NEAR(coverage(*half.mesh), 5000, 1);
    // A concave L: the square minus its top-right quarter, in either orientation.
    std::vector<Vec2> l = {{0, 0}, {50, 0}, {50, 50}, {100, 50}, {100, 100}, {0, 100}};
    for (int pass = 0; pass < 2; ++pass) {
        ShapeList lst;
        lst.add(screen, rect_shape({0, 0, 100, 100}, white));
        lst.clip_to_polygon(0, 1, l, opt);
        EXPECT_NEAR(coverage(*std::get<shape::MeshShape>(lst.shapes()[0].shape).mesh), 7500, 1);
        // The second round takes the same outline in the opposite direction.
        std::reverse(l.begin(), l.end());
    }
    // Moving vertices: an affine transform of the range.
    ShapeList moved;
    moved.add(screen, rect_shape({0, 0, 10, 10}, white));
    moved.map_vertices(
        0, 1,
        [](Vec2 p) {
            return Vec2{p.x * 2, p.y * 3 + 1};
        },
        opt);
    const Mesh& m = *std::get<shape::MeshShape>(moved.shapes()[0].shape).mesh;
    // Stretching by 2 and 3 multiplies the area of 100 by 6. The shift only moves the bounds: y
    // from 0 and 10 to 1 and 31.
    EXPECT_NEAR(coverage(m), 600, 1e-3);
    EXPECT_EQ(m.bounds(), (gui::Rect{0, 1, 20, 30}));
}

// A right triangle of area 50 with a different colour and uv at each corner, so a wrongly
// interpolated cut is visible in either.
Mesh colored_triangle() {
    Mesh m;
    m.add_vertex({0, 0}, {255, 0, 0, 255}, {0, 0});
    m.add_vertex({10, 0}, {0, 255, 0, 255}, {1, 0});
    m.add_vertex({0, 10}, {0, 0, 255, 255}, {0, 1});
    m.add_triangle(0, 1, 2);
    return m;
}

TEST(GuiMeshClipping, CutsInterpolateAndInsideTrianglesStayAsTheyAre) {
    Mesh tri = colored_triangle();
    // The polygon encloses the whole triangle, which must come through with no new vertices and
    // the same indices.
    Mesh inside = clip_mesh_to_polygon(tri, {{-1, -1}, {20, -1}, {20, 20}, {-1, 20}});
    EXPECT_EQ(inside.vertices, tri.vertices);
    EXPECT_EQ(inside.indices, tri.indices);

    Mesh cut = clip_mesh_to_polygon(tri, {{0, 0}, {5, 0}, {5, 20}, {0, 20}});
    // The cut at x = 5 removes a triangle with legs of 5, that is 12.5 of the 50.
    EXPECT_NEAR(coverage(cut), 50 - 12.5, 1e-3);
    bool found = false;
    // Looks the vertex up by position, since the order in which a cut emits vertices is not part
    // of the contract.
    for (const Vertex& v : cut.vertices) {
        if (std::fabs(v.pos.x - 5) < 1e-4f && std::fabs(v.pos.y) < 1e-4f) {
            found = true;  // half-way along the red-green edge
            // Half-way between 255 and 0 is 127.5, which rounds to 128 in both channels.
            EXPECT_EQ(v.color, (Color32{128, 128, 0, 255}));
            EXPECT_NEAR(v.uv.x, 0.5f, 1e-5);
        }
    }
    EXPECT_TRUE(found);

    // Two points enclose no area, so nothing is left.
    EXPECT_TRUE(clip_mesh_to_polygon(tri, {{0, 0}, {5, 0}}).is_empty());
    EXPECT_TRUE(clip_mesh_to_polygon(tri, {{100, 100}, {105, 100}, {105, 105}}).is_empty());
    Mesh broken = tri;
    broken.indices = {0, 1, 7, 0};  // out-of-range index and a trailing partial triangle
    EXPECT_TRUE(clip_mesh_to_polygon(broken, {{0, 0}, {5, 0}, {5, 5}}).is_empty());

    EXPECT_TRUE(polygon_is_convex({{0, 0}, {1, 0}, {2, 0}}).convex);  // collinear counts as convex
    EXPECT_FALSE(polygon_is_convex({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}}).convex);
    // The sign is that of the cross product of successive edges: (1, 0) then (0, 1) gives +1, and
    // the reversed path gives -1.
    EXPECT_EQ(polygon_is_convex({{0, 0}, {1, 0}, {1, 1}}).orientation, 1);
    EXPECT_EQ(polygon_is_convex({{0, 0}, {1, 1}, {1, 0}}).orientation, -1);
}

TEST(GuiLayers, BandsRaiseOrderDiscardAndOpacity) {
    Context ctx;
    LayerId a{Order::Middle, Id::from("a")}, b{Order::Middle, Id::from("b")};
    LayerId tip{Order::Tooltip, Id::from("tip")};
    // Each layer paints its own red value, which then serves as its name in the output. They are
    // painted in an order that differs from the one shown.
    auto frame = [&](bool discard) {
        return ctx.run({}, [&](Context& c) {
            Painter(c, tip, screen).rect_filled({0, 0, 1, 1}, {}, Color32{3, 3, 3, 255});
            Painter(c, a, screen).rect_filled({0, 0, 1, 1}, {}, Color32{1, 1, 1, 255});
            Painter(c, b, screen).rect_filled({0, 0, 1, 1}, {}, Color32{2, 2, 2, 255});
            Painter(c, LayerId::background(), screen)
                .rect_filled({0, 0, 1, 1}, {}, Color32{0, 0, 0, 255});
            // Only the first pass asks for a repeat; a request in each pass would keep the frame
            // from settling.
            if (discard && c.pass_index_in_frame() == 0) c.request_discard("test");
        });
    };
    auto fills = [](const PassOutput& out) {
        std::vector<int> v;
        for (const auto& s : out.shapes)
            v.push_back(std::get<shape::Rect>(s.shape).fill.r);
        return v;
    };
    // Background, middle and tooltip come in band order whatever was painted first; within the
    // middle band, a precedes b as it was painted first.
    EXPECT_EQ(fills(frame(false)), (std::vector<int>{0, 1, 2, 3}));
    ctx.move_to_top(a);
    // Raising a moves it past b only; the tooltip band stays above.
    EXPECT_EQ(fills(frame(false)), (std::vector<int>{0, 2, 1, 3}));
    PassOutput out = frame(true);  // the discarded pass's shapes are not shown twice
    // The body ran twice, but the output holds four shapes and not eight.
    EXPECT_EQ(out.passes, 2);
    EXPECT_EQ(fills(out), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(ctx.layer_order(Order::Middle), (std::vector<LayerId>{b, a}));

    ctx.begin_pass({});
    Painter p(ctx, a, screen);
    p.multiply_opacity(0.5f);
    // The child starts with the parent's opacity and then has its own, so the NaN below does not
    // touch what p paints afterwards.
    Painter child = p.with_clip_rect({0, 0, 10, 10});
    child.multiply_opacity(std::nanf(""));  // NaN fades to nothing rather than poisoning colours
    p.rect_filled({0, 0, 4, 4}, {}, white);
    child.rect_filled({0, 0, 4, 4}, {}, white);
    out = ctx.end_pass();
    ASSERT_EQ(out.shapes.size(), 2u);
    // Half of 255 rounds to 128.
    EXPECT_EQ(std::get<shape::Rect>(out.shapes[0].shape).fill.a, 128);
    EXPECT_EQ(std::get<shape::Rect>(out.shapes[1].shape).fill.a, 0);
    EXPECT_EQ(out.shapes[1].clip_rect, (gui::Rect{0, 0, 10, 10}));

    // A painter kept from one pass to the next paints into the new pass's list, even after
    // painting outside a pass (which goes nowhere shown).
    ctx.begin_pass({});
    Painter kept(ctx, a, screen);
    kept.rect_filled({0, 0, 4, 4}, {}, white);
    EXPECT_EQ(ctx.end_pass().shapes.size(), 1u);
    // Painted between two passes: the count of 2 below shows that it did not leak into the list of
    // the next one.
    kept.rect_filled({0, 0, 4, 4}, {}, white);
    ctx.begin_pass({});
    kept.rect_filled({0, 0, 4, 4}, {}, white);
    kept.rect_filled({0, 0, 4, 4}, {}, white);
    EXPECT_EQ(kept.shape_count(), 2u);
    EXPECT_EQ(ctx.end_pass().shapes.size(), 2u);
}

}  // namespace
}  // namespace gui
