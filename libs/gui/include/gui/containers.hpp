#pragma once
// Containers over regions: scroll areas (offset kept in memory, wheel and bar, stick to end,
// virtual rows) and tables (any column count, striped, resizable, header, virtual rows,
// auto-fitted columns). Every count and size here may come from script data and is clamped.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gui/ui.hpp"

namespace gui {

// A box around content: outer margin, shadow, fill, stroke, then the inner margin. Margins may be
// negative (a frame drawn over its neighbours); they are clamped to +-1e4.
struct Frame {
    Sides inner_margin;
    Sides outer_margin;
    CornerRadius corner_radius;
    Shadow shadow;
    Color32 fill;
    Stroke stroke;
    bool operator==(const Frame&) const = default;

    static Frame window(const Style& style);
    static Frame popup(const Style& style);
    static Frame group(const Style& style);  // a stroked box without fill or shadow
    static Sides clamp_margin(const Sides& margin);
};

// A frame's shapes, reserved before its content and filled in once its size is known, so that
// they lie beneath the content.
struct FrameShapes {
    ShapeIdx shadow = 0, fill = 0;
    static FrameShapes reserve(Painter& painter);
    void fill_in(Painter& painter, const Frame& frame, const Rect& outer) const;
};

// Content in a frame at the cursor of `ui`, as large as the content (at least `min_inner` inside
// the inner margin). The frame's shapes are reserved before the content and filled in once its
// size is known, so they lie beneath it. The response's rect is the frame's outer rectangle
// (inside the outer margin).
Response frame(Ui& ui, const Frame& frame, const std::function<void(Ui&)>& body,
               Size min_inner = {});

inline constexpr uint32_t max_table_columns = 1024;
inline constexpr float min_row_height = 1.0f;
inline constexpr float max_row_height = 10000.0f;
inline constexpr uint64_t max_virtual_rows = uint64_t(1) << 40;

struct ScrollState {
    Vec2 offset;
    Size content;       // the size the content had last pass
    Size viewport;      // the visible size last pass
    bool stuck = true;  // at the end, for stick_to_end; leaving the end by hand unsticks
};

struct ScrollOptions {
    bool horizontal = false;
    bool vertical = true;
    bool stick_to_end = false;       // follow the end while it is in view (logs, consoles)
    std::optional<Vec2> set_offset;  // jump there in this pass
    float max_height = std::numeric_limits<float>::infinity();
};

struct ScrollOutput {
    Response response;  // of the viewport
    ScrollState state;
};

// `body(Ui& content, const gui::Rect& visible)`: `visible` is the part of the content in view,
// in the content's coordinates, for drawing only the rows that show.
ScrollOutput scroll_area(Ui& ui, Id id, const ScrollOptions& options,
                         const std::function<void(Ui&, const gui::Rect&)>& body);

// Rows of equal height of which only those in view are built: `row(Ui&, index)`.
ScrollOutput scroll_area_rows(Ui& ui, Id id, const ScrollOptions& options, float row_height,
                              uint64_t rows, const std::function<void(Ui&, uint64_t)>& row);

struct TableColumn {
    float initial_width = 100;
    float min_width = 16;
    float max_width = std::numeric_limits<float>::infinity();
    bool resizable = true;
    bool auto_fit = false;  // width from the widest cell of the last pass
};

struct TableOptions {
    bool striped = false;
    bool resizable = true;
    float header_height = 22;
    float row_height = 18;
    uint64_t rows = 0;
    float max_height = std::numeric_limits<float>::infinity();
};

struct TableOutput {
    Response response;
    std::vector<float> widths;            // of every column this pass
    uint64_t first_row = 0, end_row = 0;  // the rows built
};

// A table. Columns beyond the limit are dropped; NaN, zero or negative row heights become the
// minimum. `header(Ui&, column)` and `cell(Ui&, row, column)` fill one cell each.
TableOutput table(Ui& ui, Id id, std::vector<TableColumn> columns, const TableOptions& options,
                  const std::function<void(Ui&, uint32_t)>& header,
                  const std::function<void(Ui&, uint64_t, uint32_t)>& cell);

}  // namespace gui
