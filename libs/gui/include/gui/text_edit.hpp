#pragma once
// A text edit: single or multi line, password, hint, rows, Tab kept as a character when asked,
// and a layouter that colours segments (for code). Editing (cursor, selection, undo) follows
// the keys and text events of the pass in order, on the caller's UTF-8 string.

#include <functional>
#include <memory>
#include <string>

#include "gui/ui.hpp"

namespace gui {

inline constexpr size_t max_text_edit_bytes = max_job_bytes;

struct TextEditOptions {
    bool multiline = false;
    bool password = false;
    std::string hint;
    uint32_t rows = 1;         // visible rows of a multi-line edit (1 to 1000)
    bool tab_inserts = false;  // multi-line: Tab is a character instead of moving focus
    float desired_width = std::numeric_limits<float>::quiet_NaN();  // NaN: the style's width
    size_t char_limit = max_text_edit_bytes;
    // Builds the layout job for the text (colours by segment); none: the body format.
    std::function<LayoutJob(const std::string& text, float wrap_width)> layouter;
};

struct TextEditOutput {
    Response response;
    size_t cursor = 0;  // in bytes
    size_t selection_begin = 0, selection_end = 0;
    bool submitted = false;  // Enter in a single-line edit
    std::string copied;      // text for the clipboard (copy or cut in this pass)
};

TextEditOutput text_edit(Ui& ui, Id id, std::string& text, const TextEditOptions& options = {});

}  // namespace gui
