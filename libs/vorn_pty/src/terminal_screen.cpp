#include "vorn_pty/terminal_screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

namespace vorn::pty {

struct TerminalScreen::State {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::size_t scrollback_limit = 0;
    std::deque<std::vector<VTermScreenCell>> scrollback;
    std::string replies;
    std::string title;
    bool cursor_visible = true;
    bool alternate = false;
    // The emulator's own repeat sequence loops for ever when nothing was printed before it and
    // overruns the line in other states, so the stream is scanned for it first and the repeat
    // is done here by printing the character again, at most a line's width of times.
    enum class Scan : std::uint8_t { Text, Escape, Csi, Discard };
    Scan scan = Scan::Text;
    bool escape_sent = false;  // the emulator holds an escape of ours open
    std::string csi;         // parameter and intermediate bytes of the open control sequence
    std::size_t csi_separators = 0;
    std::string last_glyph;  // UTF-8 of the last printed character, complete or not
    std::size_t glyph_bytes = 0;  // bytes the last character's lead byte announced
    std::string pending;     // what the emulator is to read next
};

namespace {

void append_utf8(std::string& out, std::uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

ScreenColour colour_of(VTermScreen* screen, VTermColor colour, bool foreground) {
    ScreenColour out;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        out.kind = ScreenColour::Kind::Default;
    } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
        out.kind = ScreenColour::Kind::Indexed;
        out.index = colour.indexed.idx;
    } else {
        out.kind = ScreenColour::Kind::Rgb;
    }
    vterm_screen_convert_color_to_rgb(screen, &colour);
    out.r = colour.rgb.red;
    out.g = colour.rgb.green;
    out.b = colour.rgb.blue;
    return out;
}

constexpr std::uint32_t kCoveredCell = 0xFFFFFFFF;

ScreenCell cell_of(VTermScreen* screen, const VTermScreenCell& raw) {
    ScreenCell out;
    // The cell a wide character covers on its right holds no character of its own.
    if (raw.chars[0] == kCoveredCell) {
        out.width = 0;
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i)
            append_utf8(out.text, raw.chars[i]);
        out.width = static_cast<std::uint8_t>(std::clamp<int>(raw.width, 1, 2));
    }
    out.fg = colour_of(screen, raw.fg, true);
    out.bg = colour_of(screen, raw.bg, false);
    out.bold = raw.attrs.bold;
    out.italic = raw.attrs.italic;
    out.underline = raw.attrs.underline != VTERM_UNDERLINE_OFF;
    out.reverse = raw.attrs.reverse;
    out.strike = raw.attrs.strike;
    return out;
}

TerminalScreen::State* state_of(void* user) {
    return static_cast<TerminalScreen::State*>(user);
}

int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* state = state_of(user);
    switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            state->cursor_visible = value->boolean != 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            state->alternate = value->boolean != 0;
            break;
        case VTERM_PROP_TITLE:
            state->title = value->string ? value->string : "";
            break;
        default:
            break;
    }
    return 1;
}

int on_pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* state = state_of(user);
    if (state->scrollback_limit == 0) return 1;
    state->scrollback.emplace_back(cells, cells + std::max(cols, 0));
    while (state->scrollback.size() > state->scrollback_limit)
        state->scrollback.pop_front();
    return 1;
}

int on_popline(int cols, VTermScreenCell* cells, void* user) {
    auto* state = state_of(user);
    if (state->scrollback.empty()) return 0;
    const std::vector<VTermScreenCell> line = std::move(state->scrollback.back());
    state->scrollback.pop_back();
    VTermScreenCell blank{};
    blank.width = 1;
    blank.fg.type = VTERM_COLOR_DEFAULT_FG;
    blank.bg.type = VTERM_COLOR_DEFAULT_BG;
    // A narrower screen cuts the line; a wide character cut in half becomes a blank.
    for (int i = 0; i < cols; ++i) {
        const bool kept = static_cast<std::size_t>(i) < line.size() &&
                          !(line[i].width > 1 && i + line[i].width > cols);
        cells[i] = kept ? line[i] : blank;
    }
    return 1;
}

void on_output(const char* bytes, std::size_t length, void* user) {
    state_of(user)->replies.append(bytes, length);
}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, on_settermprop, nullptr, nullptr, on_pushline, on_popline,
};

}  // namespace

TerminalScreen::TerminalScreen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines)
    : state_(std::make_unique<State>()) {
    state_->scrollback_limit = scrollback_lines;
    state_->vt = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, kMinimumScreenCols));
    vterm_set_utf8(state_->vt, 1);
    vterm_output_set_callback(state_->vt, on_output, state_.get());
    state_->screen = vterm_obtain_screen(state_->vt);
    vterm_screen_enable_altscreen(state_->screen, 1);
    vterm_screen_set_callbacks(state_->screen, &kCallbacks, state_.get());
    vterm_screen_reset(state_->screen, 1);
}

TerminalScreen::~TerminalScreen() {
    vterm_free(state_->vt);
}

namespace {

// Longer parameter lists mean nothing to the emulator; the sequence is dropped whole rather
// than buffered without end.
constexpr std::size_t kMaxSequenceBytes = 64;
// The emulator keeps 16 parameters of a sequence and writes past its array on a 17th: a
// sequence with more is dropped whole.
constexpr std::size_t kMaxSequenceSeparators = 15;

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The count of a repeat with plain decimal parameters; 0 for any other form.
int repeat_count(std::string_view params) {
    if (params.empty()) return 1;
    long count = 0;
    for (char c : params) {
        if (c == ';') break;
        if (c < '0' || c > '9') return 0;
        count = std::min<long>(count * 10 + (c - '0'), 1 << 16);
    }
    return static_cast<int>(std::max<long>(count, 1));
}

}  // namespace

void TerminalScreen::feed(std::string_view bytes) {
    State& st = *state_;
    using Scan = State::Scan;
    st.pending.clear();
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (st.scan) {
            case Scan::Text:
                if (c == 0x1B) {
                    st.scan = Scan::Escape;
                    st.escape_sent = false;
                    continue;
                }
                if (c >= 0x80 && c < 0xC0 && !st.last_glyph.empty() &&
                    st.last_glyph.size() < st.glyph_bytes) {
                    st.last_glyph.push_back(ch);
                } else if (c >= 0x20 && c != 0x7F) {
                    st.last_glyph.assign(1, ch);
                    st.glyph_bytes = utf8_length(c);
                }
                st.pending.push_back(ch);
                continue;
            case Scan::Escape:
                // The emulator keeps an escape open through controls, intermediates and bytes it
                // does not know, and a '[' after any of them opens a control sequence: so does
                // the scan ("ESC NUL [ b" is a repeat too).
                if (c == '[') {
                    // The emulator's half of an escape already given to it is cancelled, so that
                    // it reads the sequence afresh when the scan hands it over.
                    if (st.escape_sent) st.pending.push_back('\x18');
                    st.scan = Scan::Csi;
                    st.csi.clear();
                    st.csi_separators = 0;
                    continue;
                }
                if ((c < 0x20 && c != 0x18 && c != 0x1A && c != 0x1B) || c == 0x7F) {
                    st.pending.push_back(ch);  // a control acts at once; the escape stays open
                    continue;
                }
                // A second escape restarts the emulator's open one, which stays open.
                if (!st.escape_sent) st.pending.push_back('\x1B');
                st.escape_sent = true;
                if (c != 0x1B) st.pending.push_back(ch);
                if (c == 0x18 || c == 0x1A || (c >= 0x30 && c < 0x80)) st.scan = Scan::Text;
                continue;
            case Scan::Csi:
            case Scan::Discard:
                if (c == 0x1B) {
                    st.scan = Scan::Escape;  // the emulator drops an unfinished sequence too
                    st.escape_sent = false;
                } else if (c == 0x18 || c == 0x1A) {
                    st.scan = Scan::Text;
                    st.pending.push_back(ch);
                } else if (c >= 0x80) {
                    // Whether the emulator ends the sequence here is not ours to guess: the
                    // rest of it is dropped either way.
                    st.scan = Scan::Discard;
                } else if (c < 0x20 || c == 0x7F) {
                    st.pending.push_back(ch);  // controls act in the middle of a sequence
                } else if (c < 0x40) {
                    if (st.scan == Scan::Csi &&
                        (st.csi.size() >= kMaxSequenceBytes ||
                         ((c == ';' || c == ':') && ++st.csi_separators > kMaxSequenceSeparators)))
                        st.scan = Scan::Discard;
                    if (st.scan == Scan::Csi) st.csi.push_back(ch);
                } else {
                    const bool discard = st.scan == Scan::Discard;
                    st.scan = Scan::Text;
                    if (discard) continue;
                    if (c != 'b') {
                        st.pending.append("\x1B[").append(st.csi).push_back(ch);
                        continue;
                    }
                    const int count = std::min<int>(repeat_count(st.csi), cols());
                    if (st.last_glyph.empty() || st.last_glyph.size() < st.glyph_bytes) continue;
                    for (int i = 0; i < count; ++i)
                        st.pending.append(st.last_glyph);
                }
                continue;
        }
    }
    if (!st.pending.empty()) vterm_input_write(st.vt, st.pending.data(), st.pending.size());
}

void TerminalScreen::resize(std::uint16_t rows, std::uint16_t cols) {
    State& st = *state_;
    const int new_rows = std::max<int>(rows, 1);
    const int new_cols = std::max<int>(cols, kMinimumScreenCols);
    vterm_set_size(st.vt, new_rows, new_cols);
    // The emulator keeps the scroll margins and the cursor of the old size, and its next scroll
    // or erase then reaches past the new grid; a terminal resets its margins on a resize, so
    // this one does too, and keeps the cursor where it was as far as the new grid allows.
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(st.vt), &pos);
    std::string reset;
    if (st.escape_sent) reset.push_back('\x18');  // the stream's open escape is sent again later
    st.escape_sent = false;
    reset += "\x1b[r\x1b[" + std::to_string(std::clamp(pos.row, 0, new_rows - 1) + 1) + ";" +
             std::to_string(std::clamp(pos.col, 0, new_cols - 1) + 1) + "H";
    vterm_input_write(st.vt, reset.data(), reset.size());
}

std::uint16_t TerminalScreen::rows() const {
    int rows = 0, cols = 0;
    vterm_get_size(state_->vt, &rows, &cols);
    return static_cast<std::uint16_t>(rows);
}

std::uint16_t TerminalScreen::cols() const {
    int rows = 0, cols = 0;
    vterm_get_size(state_->vt, &rows, &cols);
    return static_cast<std::uint16_t>(cols);
}

ScreenCell TerminalScreen::cell(int row, int col) const {
    if (row < 0 || col < 0 || row >= rows() || col >= cols()) return ScreenCell{};
    VTermScreenCell raw{};
    vterm_screen_get_cell(state_->screen, VTermPos{row, col}, &raw);
    return cell_of(state_->screen, raw);
}

std::string TerminalScreen::row_text(int row) const {
    std::string out;
    std::size_t kept = 0;
    for (int col = 0; col < cols(); ++col) {
        const ScreenCell c = cell(row, col);
        if (c.width == 0 && c.text.empty()) continue;
        out += c.text.empty() ? " " : c.text;
        if (!c.text.empty() && c.text != " ") kept = out.size();
    }
    out.resize(kept);
    return out;
}

ScreenCursor TerminalScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
    return ScreenCursor{pos.row, pos.col, state_->cursor_visible};
}

bool TerminalScreen::alternate_screen() const {
    return state_->alternate;
}

const std::string& TerminalScreen::title() const {
    return state_->title;
}

std::size_t TerminalScreen::scrollback_size() const {
    return state_->scrollback.size();
}

std::vector<ScreenCell> TerminalScreen::scrollback_line(std::size_t index) const {
    std::vector<ScreenCell> out;
    if (index >= state_->scrollback.size()) return out;
    for (const VTermScreenCell& raw : state_->scrollback[index])
        out.push_back(cell_of(state_->screen, raw));
    return out;
}

std::string TerminalScreen::take_replies() {
    return std::exchange(state_->replies, std::string());
}

}  // namespace vorn::pty
