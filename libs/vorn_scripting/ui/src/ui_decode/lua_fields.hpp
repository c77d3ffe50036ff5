#pragma once
// Field readers shared by the decoders of Luau UI tables.

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ui/ui_decode.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting::ui {

// The table's field when it is a number, else nothing; the stack is left as it was.
inline std::optional<float> number_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

// Bytes up to the first NUL, made valid UTF-8, cut to `cap` bytes without splitting a
// character. Every byte read gives at least one byte of text, and no character is longer than
// four bytes, so the bytes beyond the cap and four more cannot change the cut text: a huge text
// costs no more than one at the cap, however often a shared table hands it over.
// Takes `bytes` from the text budget of the tree being decoded: false, and nothing taken, once
// they would go past it (always true outside a tree's decode).
bool charge_ui_text(std::size_t bytes);
// Whether a charge of the tree being decoded was refused.
bool ui_text_budget_spent();
// What the tree being decoded has taken so far: text bytes, and style tables read.
std::size_t ui_text_bytes_charged();
std::uint32_t style_tables_read();
// Takes what an earlier decode of an unchanged widget took, all at once: false, and nothing
// taken, when either budget could not give it (the widget is then decoded afresh, and runs
// out where it did before).
bool charge_unchanged_widget(std::size_t text_bytes, std::uint32_t style_tables);
// Whether the tree being decoded ran out of text or of style tables (what came after was cut).
bool decode_budgets_spent();
// Counts what a decode logs or reports about its source; a widget whose decode had anything to
// say is decoded afresh each time, so that it says it each time.
void note_decode_remark();
std::uint64_t decode_remarks();

// Empty once the tree's text budget is spent.
inline std::string capped_ui_text(std::string_view bytes, std::size_t cap = max_ui_string_bytes) {
    constexpr std::size_t longest_character = 4;
    if (bytes.size() > longest_character && bytes.size() - longest_character > cap)
        bytes = bytes.substr(0, cap + longest_character);
    if (!charge_ui_text(bytes.size())) return {};
    std::string text = engine_string_from_luau_bytes(bytes);
    if (text.size() <= cap) return text;
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}  // namespace vorn::scripting::ui
