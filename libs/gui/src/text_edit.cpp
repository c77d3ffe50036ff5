// The text edit over stb_textedit.h: the header's functions are static and read the buffer
// through the macros below, so they live in this file only.
#include "gui/text_edit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace gui {
namespace {

// The buffer stb_textedit edits: code points, with the layout of the current text.
struct EditBuffer {
    std::u32string text;
    // May be null: relayout then leaves galley null and positions zero, and row heights fall back
    // to the size in format.
    Fonts* fonts = nullptr;
    TextFormat format;
    // Infinity is the single-line case, where text runs on without wrapping.
    float wrap = std::numeric_limits<float>::infinity();
    float ppp = 1;
    bool password = false;
    // Counted in UTF-8 bytes although text holds code points; insert_chars enforces it.
    size_t limit = max_text_edit_bytes;
    // Borrowed from the caller's options, so the buffer must not outlive them. Null selects the
    // plain layout made from format.
    const std::function<LayoutJob(const std::string&, float)>* layouter = nullptr;
    // Layout, rebuilt when the text changed.
    bool dirty = true;
    std::shared_ptr<const Galley> galley;
    // This and the next two arrays get one entry more than the text has characters, so the
    // position after the last one can be indexed too.
    std::vector<float> x;          // pen x of every character
    std::vector<float> width;      // advance of every character
    std::vector<uint32_t> row_of;  // row of every character
    std::string shown;             // what is laid out (dots for a password)

    void relayout();
};

// Picks one to four bytes by the size of the code point. U+2022 takes the third branch and gives
// E2 80 A2. The byte counting in relayout must use the same thresholds.
std::string to_utf8(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decoding does not fail: a byte that starts no complete sequence becomes U+FFFD and is consumed
// alone, so the loop moves on by at least one byte. C3 A9 gives U+00E9, while a C3 at the end of
// the input gives U+FFFD.
std::u32string to_utf32(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        // True if the k-th byte after the lead exists and has the form 10xxxxxx. The length test
        // comes first, so a sequence cut off at the end is not read past it.
        auto cont = [&](size_t k) {
            return i + k < s.size() && (uint8_t(s[i + k]) & 0xC0) == 0x80;
        };
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
            // The lead bytes C0 and C1 are kept out of this branch because they could only spell
            // ASCII in two bytes.
            cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) |
                 (uint8_t(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | ((uint8_t(s[i + 1]) & 0x3Fu) << 12) |
                 ((uint8_t(s[i + 2]) & 0x3Fu) << 6) | (uint8_t(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        out += char32_t(cp);
        i += len;
    }
    return out;
}

// Edits only set dirty; the work is done here on the next read. Anything that reads galley, x,
// width or row_of must therefore call this first. The galley speaks in byte offsets of the shown
// string, and byte_of translates them back to character indices by binary search.
void EditBuffer::relayout() {
    if (!dirty) return;
    dirty = false;
    // One bullet for each code point keeps character indices the same in text and shown, so cursor
    // positions need no translation for a password.
    shown = password ? to_utf8(std::u32string(text.size(), U'\u2022')) : to_utf8(text);
    LayoutJob job =
        layouter && *layouter ? (*layouter)(shown, wrap) : LayoutJob::simple(shown, format, wrap);
    // Set again after the layouter has run, so that a job with another width still wraps at the
    // width of this edit.
    job.wrap_width = wrap;
    galley = fonts ? fonts->layout(job, ppp) : nullptr;
    size_t n = text.size();
    // Filled before the early return below, so the arrays can be indexed even when there is no
    // galley.
    x.assign(n + 1, 0);
    width.assign(n + 1, 0);
    row_of.assign(n + 1, 0);
    if (!galley) return;
    // Byte offset of every character in `shown`.
    std::vector<uint32_t> byte_of(n + 1, 0);
    // For "aé" the offsets become 0, 1, 3, the last being the end of the text. They rise strictly,
    // which the binary searches below depend on.
    for (size_t i = 0, b = 0; i < n; ++i) {
        byte_of[i] = uint32_t(b);
        char32_t c = password ? U'\u2022' : text[i];
        b += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        byte_of[i + 1] = uint32_t(b);
    }
    for (uint32_t r = 0; r < galley->rows.size(); ++r) {
        const GalleyRow& row = galley->rows[r];
        auto first =
            std::lower_bound(byte_of.begin(), byte_of.end(), row.byte_begin) - byte_of.begin();
        auto last =
            std::lower_bound(byte_of.begin(), byte_of.end(), row.byte_end) - byte_of.begin();
        // The entry at last is included, so a newline or the end of the text counts to the row it
        // follows. If rows cover bytes 0-2 and 3-5 of "ab\ncd", indices 0 to 2 get row 0 and 3 to
        // 5 get row 1. Where the next row starts at last itself, its later pass overwrites the
        // entry.
        for (auto i = first; i <= std::min<ptrdiff_t>(last, ptrdiff_t(n)); ++i)
            row_of[size_t(i)] = r;
        for (const GalleyGlyph& g : galley->glyphs_of(row)) {
            auto i =
                std::lower_bound(byte_of.begin(), byte_of.end(), g.byte_offset) - byte_of.begin();
            if (size_t(i) < n && byte_of[size_t(i)] == g.byte_offset) {
                x[size_t(i)] = g.x;
                // Advances add up because several glyphs can carry the same byte offset. A
                // character without a glyph keeps width 0.
                width[size_t(i)] += g.advance;
            }
        }
    }
}

}  // namespace
}  // namespace gui

// --- stb_textedit over EditBuffer -------------------------------------------------------------
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_POSITIONTYPE int
#define STB_TEXTEDIT_STRING gui::EditBuffer
#define STB_TEXTEDIT_NEWLINE U'\n'
// Marker rather than a width: stb stops summing advances along a row when it meets this value.
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_STRINGLEN(obj) int((obj)->text.size())
#define STB_TEXTEDIT_GETCHAR(obj, i) ((obj)->text[size_t(i)])
// Command keys carry key_flag and yield -1, which stb does not insert. Code points end at
// 0x10FFFF, far below the flag, so the two ranges cannot collide.
#define STB_TEXTEDIT_KEYTOTEXT(k) (((k)&key_flag) ? -1 : int(k))
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) char_width(obj, n, i)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) delete_chars(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) insert_chars(obj, i, c, n)
// A bit apart from key_flag and the small command numbers, so it can be or-ed onto a command
// without turning it into another one.
#define STB_TEXTEDIT_K_SHIFT 0x20000000
#define STB_TEXTEDIT_K_LEFT (key_flag | 1)
#define STB_TEXTEDIT_K_RIGHT (key_flag | 2)
#define STB_TEXTEDIT_K_UP (key_flag | 3)
#define STB_TEXTEDIT_K_DOWN (key_flag | 4)
#define STB_TEXTEDIT_K_LINESTART (key_flag | 5)
#define STB_TEXTEDIT_K_LINEEND (key_flag | 6)
#define STB_TEXTEDIT_K_TEXTSTART (key_flag | 7)
#define STB_TEXTEDIT_K_TEXTEND (key_flag | 8)
#define STB_TEXTEDIT_K_DELETE (key_flag | 9)
#define STB_TEXTEDIT_K_BACKSPACE (key_flag | 10)
#define STB_TEXTEDIT_K_UNDO (key_flag | 11)
#define STB_TEXTEDIT_K_REDO (key_flag | 12)
#define STB_TEXTEDIT_K_WORDLEFT (key_flag | 13)
#define STB_TEXTEDIT_K_WORDRIGHT (key_flag | 14)
#define STB_TEXTEDIT_K_PGUP (key_flag | 15)
#define STB_TEXTEDIT_K_PGDOWN (key_flag | 16)

// Header mode first, for the row and state types the callbacks below take.
#include <stb/stb_textedit.h>

namespace {
// The macros above may name this constant before its declaration because they expand only where
// they are used, which is further down.
constexpr int key_flag = 0x40000000;

// The prototypes have to stand before the implementation include, whose functions call them
// through the macros.
void layout_row(StbTexteditRow* r, gui::EditBuffer* b, int n);
float char_width(gui::EditBuffer* b, int n, int i);
int delete_chars(gui::EditBuffer* b, int i, int n);
int insert_chars(gui::EditBuffer* b, int i, const char32_t* c, int n);
}  // namespace

#define STB_TEXTEDIT_IMPLEMENTATION
#include <stb/stb_textedit.h>

namespace {

// Describes the row starting at character n by walking on while row_of stays the same. With row_of
// 0, 0, 0, 1, 1, 1 for "ab\ncd", n = 0 gives three characters, newline included, and n = 3 gives
// two.
void layout_row(StbTexteditRow* r, gui::EditBuffer* b, int n) {
    b->relayout();
    size_t len = b->text.size();
    size_t start = std::min(size_t(std::max(n, 0)), len);
    uint32_t row = b->row_of[start];
    size_t end = start;
    while (end < len && b->row_of[end] == row)
        ++end;
    float h = b->galley && row < b->galley->rows.size() ? b->galley->rows[row].rect.height
                                                        : b->format.size;
    r->x0 = start < len ? b->x[start] : 0;
    r->x1 = end > start ? b->x[end - 1] + b->width[end - 1] : r->x0;
    r->baseline_y_delta = h;
    r->ymin = 0;
    r->ymax = h;
    // stb adds this count to reach the next row, so it must be at least 1 before the end of the
    // text. Zero is reported only at the end.
    r->num_chars = int(std::max<size_t>(end - start, start < len ? 1 : 0));
}

float char_width(gui::EditBuffer* b, int n, int i) {
    b->relayout();
    // n is the first character of the row and i the offset within it, so their sum indexes the
    // whole text.
    size_t at = size_t(n + i);
    if (at < b->text.size() && b->text[at] == U'\n') return STB_TEXTEDIT_GETWIDTH_NEWLINE;
    if (at >= b->text.size()) return 0;
    return b->width[at];
}

// Marks the layout stale instead of rebuilding it, so several edits in a row cost one layout
// unless something reads positions in between.
int delete_chars(gui::EditBuffer* b, int i, int n) {
    b->text.erase(size_t(i), size_t(n));
    b->dirty = true;
    return 1;
}

// Takes all of the characters or none. On 0 stb leaves the cursor where it is and records no undo
// step. With a limit of 4 and the text "abc", "d" fits, but "é" would make 5 bytes and is refused.
int insert_chars(gui::EditBuffer* b, int i, const char32_t* c, int n) {
    // The byte limit: refuse an insertion that would pass it.
    size_t bytes = gui::to_utf8(b->text).size() + gui::to_utf8(std::u32string(c, size_t(n))).size();
    if (bytes > b->limit) return 0;
    b->text.insert(size_t(i), c, size_t(n));
    b->dirty = true;
    return 1;
}

}  // namespace

namespace gui {
namespace {

// Lives in the context's memory between passes, since the EditBuffer is built anew on each call.
// Cursor, selection and undo history are held here; initialised tells a fresh entry from one that
// stb has set up.
struct EditState {
    STB_TexteditState stb{};
    bool initialised = false;
};

// Returns 0 for a key that is no editing command, and the caller then sends nothing to stb. Shift
// is not handled here: the caller adds it to the code.
int key_code(Key k, bool ctrl) {
    switch (k) {
        case Key::ArrowLeft:
            return ctrl ? STB_TEXTEDIT_K_WORDLEFT : STB_TEXTEDIT_K_LEFT;
        case Key::ArrowRight:
            return ctrl ? STB_TEXTEDIT_K_WORDRIGHT : STB_TEXTEDIT_K_RIGHT;
        case Key::ArrowUp:
            return STB_TEXTEDIT_K_UP;
        case Key::ArrowDown:
            return STB_TEXTEDIT_K_DOWN;
        case Key::Home:
            return ctrl ? STB_TEXTEDIT_K_TEXTSTART : STB_TEXTEDIT_K_LINESTART;
        case Key::End:
            return ctrl ? STB_TEXTEDIT_K_TEXTEND : STB_TEXTEDIT_K_LINEEND;
        case Key::Delete:
            return STB_TEXTEDIT_K_DELETE;
        case Key::Backspace:
            return STB_TEXTEDIT_K_BACKSPACE;
        case Key::PageUp:
            return STB_TEXTEDIT_K_PGUP;
        case Key::PageDown:
            return STB_TEXTEDIT_K_PGDOWN;
        case Key::Z:
            return ctrl ? STB_TEXTEDIT_K_UNDO : 0;
        case Key::Y:
            return ctrl ? STB_TEXTEDIT_K_REDO : 0;
        default:
            return 0;
    }
}

// Measures the encoded prefix, so cursor 2 in "aé" gives 3. A cursor outside the text is clamped
// to its ends.
size_t byte_offset(const std::u32string& s, int cursor) {
    return to_utf8(s.substr(0, size_t(std::clamp(cursor, 0, int(s.size()))))).size();
}

}  // namespace

// Runs one pass: load the caller's text, reserve space, apply the pointer, apply the events in
// order, write the text back if it changed, then paint. The pointer comes before the events, so
// characters typed in the same pass land at the newly clicked place.
TextEditOutput text_edit(Ui& ui, Id id, std::string& text, const TextEditOptions& opt) {
    TextEditOutput out;
    Context& ctx = ui.ctx();
    const Style& style = ui.style();
    EditState& st = ctx.memory().get_temp_or_default<EditState>(id.with("text_edit"));
    if (!st.initialised) {
        stb_textedit_initialize_state(&st.stb, opt.multiline ? 0 : 1);
        st.initialised = true;
    }
    EditBuffer buf;
    buf.text = to_utf32(text.substr(0, std::min(text.size(), opt.char_limit)));
    buf.fonts = ctx.fonts().get();
    buf.format = opt.multiline ? style.text.monospace : style.text.body;
    // Without a layouter the body style wins even for multi-line text; monospace remains for
    // multi-line edits that have one.
    if (!opt.layouter) buf.format = style.text.body;
    buf.ppp = ctx.pixels_per_point();
    buf.password = opt.password;
    buf.limit = std::min(opt.char_limit, max_text_edit_bytes);
    // An empty function becomes null, so both relayout and the painting below can tell by the
    // pointer whether a layouter is in use.
    buf.layouter = opt.layouter ? &opt.layouter : nullptr;

    const Vec2 pad = style.spacing.button_padding;
    // NaN means that no width was asked for and selects the style's default.
    float width = std::isnan(opt.desired_width)
                      ? style.spacing.text_edit_width
                      : clamp_finite(opt.desired_width, 0, 1.0e6f, style.spacing.text_edit_width);
    uint32_t rows = std::clamp<uint32_t>(opt.multiline ? opt.rows : 1, 1, 1000);
    float row_h = buf.fonts ? buf.fonts->row_height(buf.format) : buf.format.size;
    // Padding comes off both sides: width 280 with pad.x 4 wraps at 272. A box narrower than its
    // padding wraps at 0, not at a negative width.
    buf.wrap =
        opt.multiline ? std::max(0.0f, width - 2 * pad.x) : std::numeric_limits<float>::infinity();
    Rect rect = ui.allocate_space({width, row_h * float(rows) + 2 * pad.y});
    Response r = ui.interact(rect, id, Sense::Click | Sense::Drag | Sense::Focus);
    // Top left of the text inside the padding. Pointer positions are made relative to it before
    // they go to stb, and it is added back when painting.
    Vec2 origin{rect.x + pad.x, rect.y + pad.y};

    // The text belongs to the caller and may have changed since the last pass.
    const int len = int(buf.text.size());
    // Positions kept from the last pass may lie past a shortened text, and the selection loop
    // below indexes buf.width with them directly.
    st.stb.cursor = std::clamp(st.stb.cursor, 0, len);
    st.stb.select_start = std::clamp(st.stb.select_start, 0, len);
    st.stb.select_end = std::clamp(st.stb.select_end, 0, len);
    const std::u32string before = buf.text;
    const InputState& in = ctx.input();
    if (r.has_focus && in.pointer_pos && (r.pressed || r.clicked || r.dragged)) {
        Vec2 p = *in.pointer_pos - origin;
        // The pass in which a drag starts still goes through click, which sets the anchor; later
        // passes extend the selection from there.
        if (r.dragged && !r.drag_started) {
            stb_textedit_drag(&buf, &st.stb, p.x, p.y);
        } else {
            stb_textedit_click(&buf, &st.stb, p.x, p.y);
        }
    }
    if (r.has_focus) {
        for (const Event& e : in.raw.events) {
            if (auto* t = std::get_if<event::Text>(&e)) {
                // Control characters are dropped here, so newline and tab get in only through key
                // events or a paste.
                for (char32_t c : to_utf32(t->text))
                    if (c >= 0x20 && c != 0x7F && (opt.multiline || c != U'\n'))
                        stb_textedit_key(&buf, &st.stb, int(c));
            } else if (auto* p = std::get_if<event::Paste>(&e)) {
                std::u32string paste = to_utf32(p->text);
                // Line breaks are removed, not replaced: "a\nb" is pasted as "ab".
                if (!opt.multiline) std::erase(paste, U'\n');
                stb_textedit_paste(&buf, &st.stb, paste.data(), int(paste.size()));
            } else if (std::holds_alternative<event::Copy>(e) ||
                       std::holds_alternative<event::Cut>(e)) {
                // A selection made backwards has select_start behind select_end, hence the
                // ordering.
                int a = std::min(st.stb.select_start, st.stb.select_end),
                    b = std::max(st.stb.select_start, st.stb.select_end);
                // With a password neither Copy nor Cut does anything, so Cut does not delete the
                // selection either.
                if (a != b && !opt.password) {
                    // Has to be taken before the cut, which erases this range from the buffer.
                    out.copied = to_utf8(buf.text.substr(size_t(a), size_t(b - a)));
                    if (std::holds_alternative<event::Cut>(e)) stb_textedit_cut(&buf, &st.stb);
                }
            } else if (auto* k = std::get_if<event::KeyEvent>(&e); k && k->pressed) {
                bool ctrl = k->modifiers.ctrl || k->modifiers.command;
                if (k->key == Key::Enter) {
                    if (opt.multiline) {
                        stb_textedit_key(&buf, &st.stb, int(U'\n'));
                    } else {
                        // Giving up focus does not alter r, a local copy, so the remaining events
                        // of this pass are still handled as focused.
                        out.submitted = true;
                        ctx.surrender_focus(id);
                    }
                } else if (k->key == Key::Tab && opt.multiline && opt.tab_inserts) {
                    stb_textedit_key(&buf, &st.stb, int(U'\t'));
                } else if (k->key == Key::A && ctrl) {
                    st.stb.select_start = 0;
                    st.stb.select_end = st.stb.cursor = int(buf.text.size());
                } else if (int code = key_code(k->key, ctrl); code != 0) {
                    // stb places the end of a text that ends without a newline on a row of its
                    // own below the last one; Up from there would stay on the last row. Step
                    // back onto the row, keeping the end's x as the goal.
                    int n = int(buf.text.size());
                    if (code == STB_TEXTEDIT_K_UP && opt.multiline && !k->modifiers.shift &&
                        n > 0 && st.stb.cursor == n && buf.text.back() != U'\n') {
                        // Earlier events in this loop may have changed the text, so x and width
                        // can be stale here. For "ab" with advances of 8, the goal becomes 8 + 8 =
                        // 16 and the cursor moves from 2 to 1.
                        buf.relayout();
                        st.stb.preferred_x = buf.x[size_t(n - 1)] + buf.width[size_t(n - 1)];
                        st.stb.has_preferred_x = 1;
                        st.stb.cursor = st.stb.select_start = st.stb.select_end = n - 1;
                    }
                    stb_textedit_key(&buf, &st.stb,
                                     code | (k->modifiers.shift ? STB_TEXTEDIT_K_SHIFT : 0));
                }
            }
        }
    }
    // Compares whole texts, so edits that cancel out within one pass do not count as a change.
    r.changed = buf.text != before;
    if (r.changed) text = to_utf8(buf.text);
    // The painting below reads the arrays directly. This costs nothing if the layout is still
    // current.
    buf.relayout();

    // Paint: frame, selection, text (or hint), cursor.
    const WidgetVisuals& v = style.interact(r.hovered, r.has_focus);
    ui.painter().rect_filled(rect, v.corner_radius, style.visuals.extreme_bg_color);
    ui.painter().rect_stroke(rect, v.corner_radius,
                             r.has_focus ? style.visuals.selection_stroke : v.bg_stroke);
    Painter inner = ui.painter().with_clip_rect(rect.expand(-1));
    // Gives the caret at character c as a rectangle of zero width in painter coordinates. The end
    // of the text has no glyph of its own and takes the right edge of the last character.
    auto pos_of = [&](int c) {
        size_t i = size_t(std::clamp(c, 0, int(buf.text.size())));
        uint32_t row = buf.row_of[i];
        float y = buf.galley && row < buf.galley->rows.size() ? buf.galley->rows[row].rect.y : 0;
        float h =
            buf.galley && row < buf.galley->rows.size() ? buf.galley->rows[row].rect.height : row_h;
        float x = i < buf.text.size() ? buf.x[i] : (i > 0 ? buf.x[i - 1] + buf.width[i - 1] : 0);
        // After a final newline the caret belongs at the left edge, one row height below the row
        // recorded for the end.
        if (i > 0 && i == buf.text.size() && buf.text[i - 1] == U'\n') {
            x = 0;
            y += h;
        }
        return Rect{origin.x + x, origin.y + y, 0, h};
    };
    if (r.has_focus && st.stb.select_start != st.stb.select_end) {
        int a = std::min(st.stb.select_start, st.stb.select_end),
            b = std::max(st.stb.select_start, st.stb.select_end);
        // One rectangle for each character lets a selection span rows without special cases. It is
        // painted before the text, so the glyphs stay on top.
        for (int c = a; c < b; ++c) {
            Rect p = pos_of(c);
            inner.rect_filled({p.x, p.y, buf.width[size_t(c)], p.height}, {},
                              style.visuals.selection_bg);
        }
    }
    if (buf.text.empty() && !opt.hint.empty() && buf.fonts) {
        inner.galley(origin, buf.fonts->layout_text(opt.hint, buf.format, buf.wrap, buf.ppp),
                     style.visuals.widgets.noninteractive.fg_stroke.color.gamma_multiply(0.5f));
    } else if (buf.galley) {
        // With a layouter no override colour is passed, which leaves the colours it chose in
        // place.
        inner.galley(origin, buf.galley,
                     buf.layouter ? std::nullopt : std::optional(v.fg_stroke.color));
    }
    if (r.has_focus) {
        Rect c = pos_of(st.stb.cursor);
        inner.line_segment({c.x, c.y}, {c.x, c.y + c.height},
                           {1.5f, style.visuals.selection_stroke.color});
    }
    out.response = r;
    out.cursor = byte_offset(buf.text, st.stb.cursor);
    // Ordered, so begin is not greater than end whichever way the selection was made; the two are
    // equal when nothing is selected.
    out.selection_begin = byte_offset(buf.text, std::min(st.stb.select_start, st.stb.select_end));
    out.selection_end = byte_offset(buf.text, std::max(st.stb.select_start, st.stb.select_end));
    return out;
}

}  // namespace gui
