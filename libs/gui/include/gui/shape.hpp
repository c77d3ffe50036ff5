#pragma once
// The retained shape list. Widgets add shapes to the list of their layer during a pass; the list
// is kept until the end of the pass, so a widget can reserve a place (a placeholder filled in
// later, to lie beneath what follows), count shapes, and re-colour, move or clip a range of
// shapes it added. At the end of the pass the lists are tessellated into meshes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "gui/geometry.hpp"
#include "gui/id.hpp"

namespace gui {

struct Galley;

// --- limits: sizes from script data are clamped to these before they drive any loop ----------
inline constexpr float max_stroke_width = 1024.0f;  // points
inline constexpr float max_blur_width = 1024.0f;    // points
inline constexpr uint32_t max_circle_segments = 512;
inline constexpr uint32_t max_dashes_per_path = 65536;
inline constexpr float max_shape_coordinate = 1.0e6f;  // points, either sign

// A texture the painter knows: the managed ones are uploaded through texture deltas (id 0 is the
// font atlas), user ones are native views registered with the painter.
struct TextureId {
    enum class Kind : uint8_t { Managed, User };
    Kind kind = Kind::Managed;
    uint64_t id = 0;
    bool operator==(const TextureId&) const = default;
    static constexpr TextureId font_atlas() { return {}; }
};

struct Vertex {
    Vec2 pos;  // points
    Vec2 uv;   // normalised; untextured vertices use the white texel at (0, 0)
    Color32 color;
    bool operator==(const Vertex&) const = default;
};

struct Mesh {
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<Vertex> vertices;
    TextureId texture;

    bool is_empty() const { return indices.empty(); }
    void add_triangle(uint32_t a, uint32_t b, uint32_t c) {
        indices.insert(indices.end(), {a, b, c});
    }
    uint32_t add_vertex(Vec2 pos, Color32 color, Vec2 uv = {}) {
        vertices.push_back({pos, uv, color});
        return static_cast<uint32_t>(vertices.size() - 1);
    }
    // Appends another mesh (same texture expected); indices are rebased.
    void append(const Mesh& other);
    Rect bounds() const;
};

struct Stroke {
    float width = 0;
    Color32 color;
    bool is_empty() const { return !(width > 0) || color.is_transparent(); }
    bool operator==(const Stroke&) const = default;
};

// Where a closed outline's stroke lies relative to the outline.
enum class StrokeKind : uint8_t { Inside, Middle, Outside };

// Radii in points, top-left, top-right, bottom-left, bottom-right.
struct CornerRadius {
    uint8_t nw = 0, ne = 0, sw = 0, se = 0;
    static constexpr CornerRadius same(uint8_t r) { return {r, r, r, r}; }
    bool operator==(const CornerRadius&) const = default;
};

// A soft shadow under a rectangle: offset, blur and spread in points.
struct Shadow {
    Vec2 offset;
    float blur = 0;
    float spread = 0;
    Color32 color;
    bool operator==(const Shadow&) const = default;
};

namespace shape {
struct Noop {};  // a placeholder, or a shape that draws nothing
struct Circle {
    Vec2 center;
    float radius = 0;
    Color32 fill;
    Stroke stroke;
};
struct LineSegment {
    Vec2 a, b;
    Stroke stroke;
};
struct Path {
    std::vector<Vec2> points;
    bool closed = false;
    Color32 fill;  // closed convex paths only
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Middle;
    // Dashes: lengths in points; both above 0 make the stroke dashed.
    float dash_length = 0;
    float gap_length = 0;
};
struct Rect {
    gui::Rect rect;
    CornerRadius corner_radius;
    Color32 fill;
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Inside;
    // Blurs the edges over this width (centred on the edge): soft shadows.
    float blur_width = 0;
    // An image: the fill colour tints the texture over `uv` (normalised).
    std::optional<TextureId> texture;
    gui::Rect uv{0, 0, 1, 1};
};
struct Text {
    Vec2 pos;  // top-left of the galley
    std::shared_ptr<const Galley> galley;
    std::optional<Color32> override_color;
    float opacity = 1;
    float angle = 0;  // radians, clockwise on screen, around pos
};
struct MeshShape {
    std::shared_ptr<const Mesh> mesh;
};
// Painted by the caller with its own GPU commands, inside `rect`.
struct CallbackInfo {
    gui::Rect rect;
    gui::Rect clip_rect;
    float pixels_per_point = 1;
    void* render_pass = nullptr;  // the painter's pass (gpu::RenderPassEncoder*), when it paints
};
struct Callback {
    gui::Rect rect;
    std::shared_ptr<const std::function<void(const CallbackInfo&)>> callback;
};
}  // namespace shape

using Shape = std::variant<shape::Noop, shape::Circle, shape::LineSegment, shape::Path, shape::Rect,
                           shape::Text, shape::MeshShape, shape::Callback>;

// A soft shadow as a blurred rectangle (spread grows it, blur softens it).
shape::Rect shadow_shape(const gui::Rect& rect, CornerRadius radius, const Shadow& shadow);

struct ClippedShape {
    gui::Rect clip_rect;
    Shape shape;
};

// Areas and the GUI's own layers sort by band first; within a band by raise order.
enum class Order : uint8_t { Background, Middle, Foreground, Tooltip };
inline constexpr int order_count = 4;

struct LayerId {
    Order order = Order::Middle;
    Id id;
    bool operator==(const LayerId&) const = default;
    static LayerId background() { return {Order::Background, Id::from("background")}; }
};

struct LayerIdHash {
    size_t operator()(const LayerId& l) const {
        return static_cast<size_t>(l.id.value * 31 + static_cast<uint64_t>(l.order));
    }
};

using ShapeIdx = uint32_t;

struct TessellationOptions;

// The shapes of one layer in one pass.
class ShapeList {
  public:
    ShapeIdx add(const gui::Rect& clip, Shape s);
    ShapeIdx add_placeholder(const gui::Rect& clip) { return add(clip, shape::Noop{}); }
    // Replaces the shape at `idx` (a placeholder, typically); false when idx is out of range.
    bool set(ShapeIdx idx, const gui::Rect& clip, Shape s);
    size_t size() const { return shapes_.size(); }
    const std::vector<ClippedShape>& shapes() const { return shapes_; }
    std::vector<ClippedShape>& shapes() { return shapes_; }
    void clear() { shapes_.clear(); }

    // Range operations on [begin, end) (clamped to the list). Moving and re-colouring keep text
    // and images as they are where they can; re-colouring and clipping turn the range into meshes
    // at the given scale first (callbacks are kept, moved, but never re-coloured or clipped).
    void translate(size_t begin, size_t end, Vec2 delta);
    void map_colors(size_t begin, size_t end, const std::function<Color32(Color32)>& fn,
                    const TessellationOptions& options);
    void map_vertices(size_t begin, size_t end, const std::function<Vec2(Vec2)>& fn,
                      const TessellationOptions& options);
    void clip_to_polygon(size_t begin, size_t end, const std::vector<Vec2>& polygon,
                         const TessellationOptions& options);

  private:
    void meshify(size_t begin, size_t end, const TessellationOptions& options);
    std::vector<ClippedShape> shapes_;
};

}  // namespace gui
