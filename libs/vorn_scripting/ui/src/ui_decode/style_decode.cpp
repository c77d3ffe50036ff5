// Luau style tables and widget property tables into the UI protocol's records. Values of a
// kind a key does not take are skipped; nothing here raises a Luau error.

#include "vorn_scripting/ui/ui_decode.hpp"

#include "lua_fields.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/shapes.hpp>
#include <vorn_ui_protocol/style.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace vorn::scripting::ui {

namespace up = ui_protocol;

namespace {

// Both modes charge the whole Luau string to the tree's text budget, and a refused charge gives an
// empty string. Capped text is cut at the UI string limit, while the uncapped mode keeps keywords,
// times and list items at full length. Callers check for LUA_TSTRING first, because lua_tolstring
// would turn a number into a string in place on the stack.
std::string lua_text(lua_State* L, int index, bool capped = true) {
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    const std::string_view bytes(s, len);
    if (capped) return capped_ui_text(bytes);
    return charge_ui_text(bytes.size()) ? engine_string_from_luau_bytes(bytes) : std::string();
}

// A table key as text: the Luau bytes themselves when they are already what the text rules
// make of them (no NUL, valid UTF-8), else the converted copy in `scratch`.
std::string_view key_text(lua_State* L, int index, std::string& scratch) {
    // The returned view points either into the Luau string or into `scratch`, so it holds while
    // the key stays on the stack and `scratch` lives. In the ASCII test below, subtracting 1 as
    // unsigned wraps a NUL to a huge value, so one comparison rejects both ends: 0x01 becomes 0x00
    // and passes, 0x7F becomes 0x7E and passes, 0x80 becomes 0x7F and fails.
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    const std::string_view bytes(s, len);
    // Keys are nearly always plain ASCII (no NUL, no byte above 0x7F): one pass tells.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) - 1u < 0x7Fu; }))
        return bytes;
    // Reached when a byte is NUL or above 0x7F. Valid multi-byte text still needs no copy; the
    // rest is converted.
    if (bytes.find('\0') == std::string_view::npos && is_valid_utf8(bytes)) return bytes;
    scratch = engine_string_from_luau_bytes(bytes);
    return scratch;
}

// Nothing means the field is missing or not a string. A string whose charge the budget refuses
// comes back as an empty string instead, so value_or defaults do not apply to it. The text is
// uncapped, and the stack is left as it was.
std::optional<std::string> style_decode_string_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<std::string> out;
    if (lua_type(L, -1) == LUA_TSTRING) out = lua_text(L, -1, false);
    lua_pop(L, 1);
    return out;
}

// A number is taken as seconds, and a string goes through the duration parser, so text it cannot
// read gives nothing, just like a missing field.
std::optional<float> time_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER)
        out = static_cast<float>(lua_tonumber(L, -1));
    else if (lua_type(L, -1) == LUA_TSTRING)
        out = up::parse_duration_seconds(lua_text(L, -1, false));
    lua_pop(L, 1);
    return out;
}

// Reads element i, counted from 1 as Luau does. A missing or non-number element counts as 0, so
// the positions of the others do not shift.
float array_number(lua_State* L, int table, int i) {
    lua_rawgeti(L, table, i);
    float v = lua_type(L, -1) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 1);
    return v;
}

// Reads one transition record. Missing fields fall back to property "all", zero times and the Ease
// curve, and an easing name the parser rejects also leaves Ease in place.
std::optional<up::TransitionEntry> transition_table(lua_State* L, int table) {
    if (lua_type(L, table) != LUA_TTABLE) return std::nullopt;
    up::TransitionEntry e;
    e.property = style_decode_string_field(L, table, "property").value_or("all");
    e.duration_s = time_field(L, table, "duration").value_or(0);
    e.delay_s = time_field(L, table, "delay").value_or(0);
    e.easing = up::Easing{up::Easing::Kind::Ease};
    if (auto name = style_decode_string_field(L, table, "easing"))
        if (auto easing = up::parse_easing(*name)) e.easing = *easing;
    // Written as a negated test so that NaN times are dropped along with zero and negative ones. A
    // delay alone is enough to keep the entry.
    if (!(e.duration_s > 0 || e.delay_s > 0)) return std::nullopt;
    return e;
}

// Parses the shorthand text form, one entry for each top-level comma piece. Words may come in any
// order: each is tried as a time, then as an easing, and the first word that is neither names the
// property. Later unknown words are ignored.
std::vector<up::TransitionEntry> transition_text(const std::string& text) {
    std::vector<up::TransitionEntry> out;
    for (const std::string& piece : up::split_top_level_commas(text)) {
        up::TransitionEntry e;
        e.easing = up::Easing{up::Easing::Kind::Ease};
        std::vector<float> times;
        bool named = false;
        for (std::string_view token : up::split_style_words(piece)) {
            if (auto t = up::parse_duration_seconds(token)) {
                times.push_back(*t);
            } else if (auto easing = up::parse_easing(token)) {
                e.easing = *easing;
            } else if (!named) {
                e.property = std::string(token);
                named = true;
            }
        }
        if (!named) e.property = "all";
        // Times are told apart by position: the first is the duration and the second the delay. A
        // piece whose times read as 0.2 and 0.1 runs for 0.2 s after waiting 0.1 s; a third time
        // has no effect.
        if (!times.empty()) e.duration_s = times[0];
        if (times.size() > 1) e.delay_s = times[1];
        if (e.duration_s > 0 || e.delay_s > 0) out.push_back(std::move(e));
    }
    return out;
}

// Accepts a list of records, one record, shorthand text or a bare number of seconds. For example,
// 0.3 becomes one entry for "all" with a 0.3 s duration, the Ease curve and no delay. When no
// entry survives, the style's transition is left untouched rather than set to an empty one.
void decode_transition(lua_State* L, int value, up::Style& style) {
    std::vector<up::TransitionEntry> entries;
    const int type = lua_type(L, value);
    if (type == LUA_TTABLE) {
        const int n = lua_objlen(L, value);
        // A table with array elements is a list, and one without is a single record. List elements
        // that are not tables are skipped by transition_table.
        if (n > 0) {
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, value, i);
                if (auto e = transition_table(L, lua_gettop(L))) entries.push_back(*e);
                lua_pop(L, 1);
            }
        } else if (auto e = transition_table(L, value)) {
            entries.push_back(*e);
        }
    } else if (type == LUA_TSTRING) {
        entries = transition_text(lua_text(L, value));
    } else if (type == LUA_TNUMBER) {
        const float seconds = static_cast<float>(lua_tonumber(L, value));
        if (seconds > 0) entries.push_back({"all", seconds, up::Easing{up::Easing::Kind::Ease}, 0});
    }
    if (!entries.empty()) style.transition = up::TransitionSpec{std::move(entries)};
}

// Maps an offset to the range 0 to 1, taking values above 1 as percentages: 0.5 stays 0.5, 50
// becomes 0.5, 250 is held at 1, and 1 itself means the end rather than one percent. Negative and
// non-finite values become 0, which also keeps NaN out of the later sort, where it would break the
// ordering.
float keyframe_offset(float n) {
    if (!std::isfinite(n) || n < 0) return 0;
    if (n > 1) return std::min(n / 100, 1.0f);
    return n;
}

// Builds the whole record locally and hands it to the style at the end, so an animation without
// keyframes or a positive duration leaves the style as it was. `depth` is that of the style
// holding the animation; the keyframe styles are decoded one level deeper through decode_style.
void decode_animation(lua_State* L, int table, up::Style& style, std::uint32_t depth) {
    up::AnimationSpec a;
    a.duration_s = time_field(L, table, "duration").value_or(0);
    a.delay_s = time_field(L, table, "delay").value_or(0);
    a.delay_stagger_s = time_field(L, table, "stagger").value_or(0);
    if (auto name = style_decode_string_field(L, table, "easing"))
        if (auto easing = up::parse_easing(*name)) a.easing = *easing;
    // The field stays on the stack while its type picks the reading, and the pop after both
    // branches balances it. A string other than "infinite", compared trimmed and in lower case,
    // leaves the default count.
    lua_getfield(L, table, "iterations");
    if (lua_type(L, -1) == LUA_TNUMBER) {
        a.iterations = static_cast<float>(lua_tonumber(L, -1));
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        std::string text(up::trim_style_text(lua_text(L, -1)));
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        if (text == "infinite") a.iterations = std::numeric_limits<float>::infinity();
    }
    lua_pop(L, 1);
    // Unlike the iterations text, this is matched without folding case, and an unrecognized word
    // selects Normal. The fill below works the same way and falls back to None.
    if (auto d = style_decode_string_field(L, table, "direction")) {
        std::string_view t = up::trim_style_text(*d);
        a.direction = t == "reverse"             ? up::AnimationDirection::Reverse
                      : t == "alternate"         ? up::AnimationDirection::Alternate
                      : t == "alternate-reverse" ? up::AnimationDirection::AlternateReverse
                                                 : up::AnimationDirection::Normal;
    }
    if (auto f = style_decode_string_field(L, table, "fill")) {
        std::string_view t = up::trim_style_text(*f);
        a.fill = t == "forwards"    ? up::AnimationFill::Forwards
                 : t == "backwards" ? up::AnimationFill::Backwards
                 : t == "both"      ? up::AnimationFill::Both
                                    : up::AnimationFill::None;
    }
    // Keyframe styles carry the depth on, so a table reaching itself through its keyframes
    // stops at the style depth limit like any other nesting.
    const std::uint32_t frame_depth = std::max<std::uint32_t>(depth + 1, 1);
    lua_getfield(L, table, "keyframes");
    // At the depth limit the keyframes are not read at all, which leaves the list empty and so
    // drops the animation.
    if (lua_type(L, -1) == LUA_TTABLE && frame_depth < max_style_depth) {
        const int frames = lua_gettop(L);
        const int n = lua_objlen(L, frames);
        // Two layouts are accepted. A list holds style tables that each carry their own "offset";
        // a table without array elements maps keys such as "from", "50%" or "to" to styles.
        if (n > 0) {
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, frames, i);
                if (lua_type(L, -1) == LUA_TTABLE) {
                    up::Keyframe k;
                    k.offset =
                        keyframe_offset(number_field(L, lua_gettop(L), "offset").value_or(0));
                    decode_style(L, lua_gettop(L), k.style, frame_depth);
                    // The frame table is both the keyframe record and its style, so decode_style
                    // has just stored "offset" as if it were a style property. It is removed here
                    // because it already lives in k.offset.
                    k.style.properties.erase("offset");
                    a.keyframes.push_back(std::move(k));
                }
                lua_pop(L, 1);
            }
        } else {
            lua_pushnil(L);
            while (lua_next(L, frames) != 0) {
                // Besides filtering, the string check on the key protects the walk: lua_tolstring
                // would convert a numeric key in place, and lua_next could then no longer find its
                // position.
                if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
                    std::string key(up::trim_style_text(lua_text(L, -2, false)));
                    std::optional<float> offset;
                    if (key == "from")
                        offset = 0;
                    else if (key == "to")
                        offset = 1;
                    else if (!key.empty() && key.back() == '%') {
                        // An explicit percent sign always divides by 100, so "1%" is 0.01, whereas
                        // a bare "1" goes through keyframe_offset and means the end. Results are
                        // held between 0 and 1, and a number that does not parse skips the frame.
                        if (auto n = up::parse_style_float(up::trim_style_text(
                                std::string_view(key).substr(0, key.size() - 1))))
                            offset = std::clamp(*n / 100, 0.0f, 1.0f);
                    } else if (auto n = up::parse_style_float(key)) {
                        offset = keyframe_offset(*n);
                    }
                    if (offset) {
                        up::Keyframe k;
                        k.offset = *offset;
                        decode_style(L, lua_gettop(L), k.style, frame_depth);
                        a.keyframes.push_back(std::move(k));
                    }
                }
                lua_pop(L, 1);
            }
        }
        // Keys of a map come out of lua_next in no set order, and a list may be written in any
        // order, so frames are put in order of offset here. The stable sort keeps list frames with
        // equal offsets in the order they were written.
        std::stable_sort(
            a.keyframes.begin(), a.keyframes.end(),
            [](const up::Keyframe& x, const up::Keyframe& y) { return x.offset < y.offset; });
    }
    lua_pop(L, 1);
    if (!a.keyframes.empty() && a.duration_s > 0)
        style.animation = up::Boxed<up::AnimationSpec>(std::move(a));
}

// Turns a plain Luau value into a style value by its shape alone, without knowing the key. Nothing
// is returned for a type or table it cannot interpret, and decode_style then leaves the property
// unset.
std::optional<up::StyleValue> style_value_of(lua_State* L, int value) {
    switch (lua_type(L, value)) {
        case LUA_TBOOLEAN:
            return up::StyleValue(lua_toboolean(L, value) != 0);
        case LUA_TNUMBER:
            return up::StyleValue(static_cast<float>(lua_tonumber(L, value)));
        case LUA_TSTRING: {
            // Colors are tried on the trimmed text. Anything that is not a color is kept as a
            // string exactly as read, with its surrounding spaces.
            std::string text = lua_text(L, value);
            std::string_view trimmed = up::trim_style_text(text);
            if (trimmed == "transparent") return up::StyleValue(up::StyleColor{0, 0, 0, 0});
            if (auto c = up::parse_css_color(trimmed)) return up::StyleValue(*c);
            return up::StyleValue(std::move(text));
        }
        case LUA_TTABLE: {
            const int n = lua_objlen(L, value);
            // A list of two to four elements is a vector: {4, 8} gives a two-part value, and {1,
            // 2, 3} a four-part one whose last part is 1. Tables of any other length go on to the
            // named fields below.
            if (n >= 2 && n <= 4) {
                float v[4] = {0, 0, 0, 1};
                for (int i = 0; i < n; ++i)
                    v[i] = array_number(L, value, i + 1);
                if (n == 2) return up::StyleValue(up::StyleVec2{v[0], v[1]});
                return up::StyleValue(up::StyleVec4{v[0], v[1], v[2], n == 4 ? v[3] : 1.0f});
            }
            auto side = [&](const char* key) { return number_field(L, value, key); };
            auto all = side("all"), horizontal = side("horizontal"), vertical = side("vertical");
            auto top = side("top"), right = side("right"), bottom = side("bottom"),
                 left = side("left");
            // One named side is enough to make the table a box of top, right, bottom and left. The
            // most specific name wins for each side and ungiven sides are 0: {all=4, top=10} gives
            // 10, 4, 4, 4, and {horizontal=8} gives 0, 8, 0, 8.
            if (all || horizontal || vertical || top || right || bottom || left) {
                auto pick = [](std::optional<float> a, std::optional<float> b,
                               std::optional<float> c) {
                    return a ? *a : b ? *b : c ? *c : 0.0f;
                };
                return up::StyleValue(
                    up::StyleVec4{pick(top, vertical, all), pick(right, horizontal, all),
                                  pick(bottom, vertical, all), pick(left, horizontal, all)});
            }
            up::ShadowDef shadow;
            shadow.color = {0, 0, 0, 0};
            // Records whether any shadow field had a usable type. Without it, an unrelated or
            // empty table would turn into a default shadow instead of being skipped.
            bool any = false;
            if (auto blur = number_field(L, value, "blur")) shadow.blur = *blur, any = true;
            if (auto spread = number_field(L, value, "spread")) shadow.spread = *spread, any = true;
            lua_getfield(L, value, "offset");
            if (lua_type(L, -1) == LUA_TTABLE) {
                const int t = lua_gettop(L);
                for (int i = 1; i <= 2; ++i) {
                    lua_rawgeti(L, t, i);
                    if (lua_type(L, -1) == LUA_TNUMBER) {
                        shadow.offset[i - 1] = static_cast<float>(lua_tonumber(L, -1));
                        any = true;
                    }
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            lua_getfield(L, value, "color");
            if (lua_type(L, -1) == LUA_TTABLE) {
                const int t = lua_gettop(L);
                std::uint8_t* channels[4] = {&shadow.color.r, &shadow.color.g, &shadow.color.b,
                                             &shadow.color.a};
                for (int i = 1; i <= 4; ++i) {
                    lua_rawgeti(L, t, i);
                    if (lua_type(L, -1) == LUA_TNUMBER) {
                        // The value is clamped while still a double, since converting an
                        // out-of-range number or NaN to a byte is undefined. 300 becomes 255, -5
                        // becomes 0, 127.9 is cut to 127, and NaN is sent to 0 separately because
                        // clamp cannot order it.
                        const double c = lua_tonumber(L, -1);
                        *channels[i - 1] = static_cast<std::uint8_t>(
                            std::isnan(c) ? 0 : std::clamp(c, 0.0, 255.0));
                        any = true;
                    }
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            lua_getfield(L, value, "inset");
            if (lua_type(L, -1) == LUA_TBOOLEAN) {
                shadow.inset = lua_toboolean(L, -1) != 0;
                any = true;
            }
            lua_pop(L, 1);
            if (any) return up::StyleValue(shadow);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

bool is_state_key(std::string_view key) {
    return key == "hover" || key == "active" || key == "focus" || key == "disabled";
}

}  // namespace

namespace {

// Style tables may reach themselves through several keys (a state and the keyframes), so the
// depth limit alone would allow exponential work: every decode also has a budget of tables.
constexpr std::uint32_t kStyleTableBudget = 100000;
// Counts decode_style calls against the budget. It may end above the limit, and that overshoot is
// how decode_budgets_spent sees that tables were refused.
thread_local std::uint32_t t_style_tables = 0;
// True while a StyleBudgetScope is alive on this thread. Text is charged only then; outside it
// charges succeed without being counted.
thread_local bool t_in_tree_decode = false;
// The tables being decoded right now, outermost first. It is a path and not a record of everything
// visited, so a table shared by two siblings is decoded for both, while one reached from inside
// itself is skipped.
thread_local std::vector<const void*> t_style_path;
thread_local std::size_t t_text_bytes = 0;
// Stays set once a charge is refused, so a later, shorter text cannot slip into the remaining
// bytes after a longer one was cut.
thread_local bool t_text_spent = false;
// Decodes run on the thread of the script that hands the tree over; the count only grows.
thread_local std::uint64_t t_decode_remarks = 0;

}  // namespace

std::size_t ui_text_bytes_charged() {
    return t_text_bytes;
}

std::uint32_t style_tables_read() {
    return t_style_tables;
}

// Both budgets are checked before either is changed, so a refusal leaves the counts as they were.
// Unlike charge_ui_text, it does not mark the text budget spent, which lets the fresh decode that
// follows use what remains.
bool charge_unchanged_widget(std::size_t text_bytes, std::uint32_t style_tables) {
    if (!t_in_tree_decode) return false;
    if (t_text_spent || text_bytes > max_ui_text_bytes_per_decode - t_text_bytes) return false;
    // The table count can already be above the budget, and without the min the unsigned
    // subtraction would wrap to a huge allowance. With 99990 tables used, 10 more are accepted and
    // 11 are refused.
    if (style_tables > kStyleTableBudget - std::min(t_style_tables, kStyleTableBudget))
        return false;
    t_text_bytes += text_bytes;
    t_style_tables += style_tables;
    return true;
}

bool decode_budgets_spent() {
    // Answers only inside a scope, so it has to be asked before the outermost StyleBudgetScope
    // ends.
    return t_in_tree_decode && (t_text_spent || t_style_tables > kStyleTableBudget);
}

void note_decode_remark() {
    ++t_decode_remarks;
}

std::uint64_t decode_remarks() {
    return t_decode_remarks;
}

bool charge_ui_text(std::size_t bytes) {
    if (!t_in_tree_decode) return true;
    // Comparing with what is left, rather than adding first, avoids overflow for a huge length.
    // The subtraction cannot wrap, because the count is raised only after this same kind of check.
    if (t_text_spent || bytes > max_ui_text_bytes_per_decode - t_text_bytes) {
        t_text_spent = true;
        return false;
    }
    t_text_bytes += bytes;
    return true;
}

bool ui_text_budget_spent() {
    return t_in_tree_decode && t_text_spent;
}

// Only the outermost scope resets the budgets; a nested one goes on drawing from the same counts,
// so nesting decodes cannot gain a fresh allowance.
StyleBudgetScope::StyleBudgetScope() : outer_(t_in_tree_decode) {
    if (!outer_) {
        t_style_tables = 0;
        t_text_bytes = 0;
        t_text_spent = false;
    }
    t_in_tree_decode = true;
}

StyleBudgetScope::~StyleBudgetScope() {
    // Restores the flag the scope found, so ending a nested scope keeps the outer one active. The
    // counts are left in place until the next reset.
    t_in_tree_decode = outer_;
}

// Merges one Luau style table into `style`, calling itself for state tables and, through
// decode_animation, for keyframes. The depth limit, the path check and the table budget each bound
// that recursion. On an early return `style` is unchanged and the Luau stack is as it was.
void decode_style(lua_State* L, int index, up::Style& style, std::uint32_t depth) {
    // A style decoded outside a tree gets its own table budget, reset at depth 0. Nested calls
    // must therefore pass a depth above 0, or they would restart the count midway.
    if (!t_in_tree_decode && depth == 0) t_style_tables = 0;
    if (++t_style_tables > kStyleTableBudget) return;
    if (!lua_checkstack(L, 8)) return;
    // A relative index would point elsewhere once the walk pushes keys and values, so it is made
    // absolute first.
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TTABLE) return;
    // A style reaching itself again (as its own state or keyframe) adds nothing the first
    // visit did not.
    const void* table = lua_topointer(L, index);
    if (std::find(t_style_path.begin(), t_style_path.end(), table) != t_style_path.end()) return;
    t_style_path.push_back(table);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const int value = lua_gettop(L);
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::string scratch;
            const std::string_view key = key_text(L, -2, scratch);
            // Every string key is charged, even one whose value is then skipped. When the budget
            // refuses it, the loop is left with break rather than return, so that the table is
            // still taken off t_style_path below.
            if (!charge_ui_text(key.size())) {
                lua_pop(L, 2);  // the key too: nothing more of this table is read
                break;
            }
            const int type = lua_type(L, value);
            // A state key counts as a state only with a table value and below the depth limit;
            // otherwise it falls through and is treated like an ordinary property.
            if (depth < max_style_depth && is_state_key(key) && type == LUA_TTABLE) {
                up::Style nested;
                decode_style(L, value, nested, depth + 1);
                style.states.insert_or_assign(std::string(key),
                                              up::Boxed<up::Style>(std::move(nested)));
            } else if (key == "transition") {
                decode_transition(L, value, style);
            } else if (key == "animation" && type == LUA_TTABLE) {
                if (depth < max_style_depth) decode_animation(L, value, style, depth);
            } else if (auto v = style_value_of(L, value)) {
                style.set(std::string(key), std::move(*v));
            }
        }
        lua_pop(L, 1);
    }
    t_style_path.pop_back();
}

// ---- widget properties ------------------------------------------------------------------------

namespace {

// Decides which Luau types a known key accepts and which C++ type is stored for it. Several keys
// share a kind, and Structural keys store nothing in the properties.
enum class PropKind : std::uint8_t {
    String,
    Callback,
    Target,
    Bool,
    Value,
    F32,
    U32,
    Usize,
    Anchor,
    Margin,
    Pair,
    StringList,
    Options,
    Slots,
    Commands,
    Paint,
    Segments,
    Structural,
};

// A key's kind, and for a field beside the properties the stack slot a walk copies it to.
struct PropRow {
    // The constructor is implicit so that the table can be filled by assigning a bare kind. Such
    // an assignment replaces the whole row and puts its slot back to -1.
    PropRow(PropKind k = PropKind::Structural) : kind(k) {}
    PropKind kind;
    std::int8_t slot = -1;
};

// Built once, on first use, and never freed, so the iterators and key views that find_prop_row and
// its callers hold stay valid for the life of the process. The keys are views of string literals.
const std::unordered_map<std::string_view, PropRow>& prop_table() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, PropRow>();
        for (const char* k :
             {"text", "title", "header", "tooltip", "placeholder", "src", "direction", "pivot",
              "icon", "language", "format", "anchorTo", "color"})
            (*t)[k] = PropKind::String;
        for (const char* k :
             {"onClick", "onChange", "onClose", "onDismiss", "onTransformChange", "onPointerMove",
              "onPointerDown", "onPointerUp", "onDrag", "onDoubleClick"})
            (*t)[k] = PropKind::Callback;
        for (const char* k : {"target", "renderTarget"})
            (*t)[k] = PropKind::Target;
        for (const char* k :
             {"enabled", "visible", "checked", "closable", "movable", "resizable", "showText",
              "multiline", "password", "codeEditor", "lineNumbers", "folding", "submitOnEnter",
              "interactable", "wrap", "open", "dismissible", "focusable", "stickToBottom"})
            (*t)[k] = PropKind::Bool;
        (*t)["value"] = PropKind::Value;
        for (const char* k : {"min", "max", "speed", "space", "firstSize", "desiredWidth",
                              "initialZoom", "tabOrder"})
            (*t)[k] = PropKind::F32;
        for (const char* k : {"columns", "desiredRows", "selectedSlot"})
            (*t)[k] = PropKind::U32;
        for (const char* k : {"selected", "activeTab"})
            (*t)[k] = PropKind::Usize;
        (*t)["anchor"] = PropKind::Anchor;
        (*t)["margin"] = PropKind::Margin;
        for (const char* k : {"pos", "zoomRange", "initialPan"})
            (*t)[k] = PropKind::Pair;
        for (const char* k : {"headers", "tabs"})
            (*t)[k] = PropKind::StringList;
        (*t)["options"] = PropKind::Options;
        (*t)["slots"] = PropKind::Slots;
        (*t)["commands"] = PropKind::Commands;
        (*t)["paint"] = PropKind::Paint;
        (*t)["segments"] = PropKind::Segments;
        for (const char* k : {"type", "id", "props", "children", "style", "classes", "class"})
            (*t)[k] = PropKind::Structural;
        using S = WidgetFieldSlot;
        // This has to come after the kinds are assigned, because assigning a kind resets the slot
        // to -1. Here only the slot is written, so "anchor" keeps its Anchor kind and is both
        // stored as a property and copied to a slot.
        for (auto [k, slot] : {std::pair{"id", S::Id}, std::pair{"classes", S::Classes},
                               std::pair{"class", S::Class}, std::pair{"style", S::Style},
                               std::pair{"props", S::Props}, std::pair{"anchor", S::Anchor},
                               std::pair{"children", S::Children}})
            (*t)[k].slot = std::int8_t(slot);
        return t;
    }();
    return *table;
}

using PropRows = std::unordered_map<std::string_view, PropRow>;

// The row of a key as written, or the table's end. The strings are interned, so a key met again
// is the same text at the same address: a small table by address finds its row without hashing.
// The text is compared all the same, as a collected string's address can come back with
// another's.
PropRows::const_iterator find_prop_row(const char* text, std::size_t length) {
    struct Seen {
        const char* text = nullptr;
        PropRows::const_iterator row;
    };
    thread_local std::array<Seen, 64> seen{};
    // The low four address bits are dropped as they vary little between allocations, and the next
    // six pick one of 64 entries: address 0x1230 gives 0x123, whose low six bits are 35. Colliding
    // keys simply replace each other.
    Seen& slot = seen[(reinterpret_cast<std::uintptr_t>(text) >> 4) & 63];
    // An unused entry has a null text, which a Luau string's address does not match, so its empty
    // iterator is not dereferenced. The length is compared before memcmp to keep the read within
    // both texts.
    if (slot.text == text && slot.row->first.size() == length &&
        std::memcmp(slot.row->first.data(), text, length) == 0)
        return slot.row;
    const PropRows& rows = prop_table();
    auto row = rows.find(std::string_view(text, length));
    // Misses are not remembered, so an unknown key is hashed each time and does not push out a
    // known one.
    if (row != rows.end()) slot = {text, row};
    return row;
}

std::uint32_t to_u32(double v) {
    // The negated test catches NaN as well as zero and negative numbers. Above that, fractions are
    // cut and large values held at the maximum: 2.9 gives 2, and 5e9 gives 4294967295.
    if (!(v > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(std::floor(v), 4294967295.0));
}

std::uint64_t to_usize(double v) {
    if (!(v > 0)) return 0;
    // As a double this constant rounds up to 2^64, which no longer fits the integer type, so it
    // must be caught before the cast. Every smaller double fits.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::floor(v));
}

// Elements that are not strings are left out and later ones move up: {"a", 5, "b"} gives "a", "b".
// Each text is charged to the budget but not cut to the string cap.
std::vector<std::string> string_list(lua_State* L, int table) {
    std::vector<std::string> out;
    const int n = lua_objlen(L, table);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, table, i);
        if (lua_type(L, -1) == LUA_TSTRING) out.push_back(lua_text(L, -1, false));
        lua_pop(L, 1);
    }
    return out;
}

}  // namespace

void read_widget_props(lua_State* L, int index, up::WidgetProps& props, const up::WidgetKind& kind,
                       std::uint32_t depth) {
    // A slot base of 0 turns off the copying of fields to the stack.
    read_widget_props(L, index, props, kind, depth, 0);
}

// Walks a widget's table once, storing typed properties in `props`. With `slots` above 0 it also
// copies fields such as "id" and "children" to the stack at `slots` plus the row's offset, sparing
// separate lookups. The caller must have those stack positions in place beforehand, and `slots`
// must be an absolute index.
void read_widget_props(lua_State* L, int index, up::WidgetProps& props, const up::WidgetKind& kind,
                       std::uint32_t depth, int slots) {
    if (!lua_checkstack(L, 8)) return;
    const PropRows& rows = prop_table();
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        const int value = lua_gettop(L);
        if (lua_type(L, -2) != LUA_TSTRING) {
            lua_pop(L, 1);
            continue;
        }
        // A key the table knows is plain text as written; only another needs the text rules
        // (which could still make it a known one, cut at a NUL).
        size_t raw_length = 0;
        const char* raw = lua_tolstring(L, -2, &raw_length);
        auto row = find_prop_row(raw, raw_length);
        std::string scratch;
        const std::string_view key = row != rows.end() ? row->first : key_text(L, -2, scratch);
        // The second lookup matters when conversion changed the key: one written as "text", a NUL
        // and more bytes becomes "text" and is then handled as the known property.
        if (row == rows.end()) row = rows.find(key);
        if (!charge_ui_text(key.size())) {
            lua_pop(L, 2);  // the key too: nothing more of this table is read
            break;
        }
        const int type = lua_type(L, value);
        const PropKind pk = row == rows.end() ? PropKind::Structural : row->second.kind;
        const bool known = row != rows.end();
        if (slots > 0 && known && row->second.slot >= 0) {
            // lua_replace pops what it stores, so a copy is pushed first and the original value
            // stays on top for the reading below. The copy is made whatever the value's type,
            // leaving type checks to whoever reads the slot.
            lua_pushvalue(L, value);
            lua_replace(L, slots + row->second.slot);
        }
        // Keys outside the table are kept under their own name when the value is a boolean, number
        // or string. Tables, functions and other values are dropped.
        if (!known) {
            if (type == LUA_TBOOLEAN)
                props.set(std::string(key), lua_toboolean(L, value) != 0);
            else if (type == LUA_TNUMBER)
                props.set(std::string(key), static_cast<float>(lua_tonumber(L, value)));
            else if (type == LUA_TSTRING)
                props.set(std::string(key), lua_text(L, value));
            lua_pop(L, 1);
            continue;
        }
        switch (pk) {
            case PropKind::String:
            case PropKind::Callback:
                if (type == LUA_TSTRING) props.set(std::string(key), lua_text(L, value));
                break;
            case PropKind::Target:
                // Both "target" and "renderTarget" are stored under the one name "renderTarget".
                if (type == LUA_TSTRING) props.set("renderTarget", lua_text(L, value));
                break;
            case PropKind::Bool:
                if (type == LUA_TBOOLEAN) props.set(std::string(key), lua_toboolean(L, value) != 0);
                break;
            case PropKind::Value:
                if (type == LUA_TNUMBER)
                    props.set(std::string(key), static_cast<float>(lua_tonumber(L, value)));
                else if (type == LUA_TSTRING)
                    props.set(std::string(key), lua_text(L, value));
                break;
            case PropKind::F32:
                if (type == LUA_TNUMBER)
                    props.set(std::string(key), static_cast<float>(lua_tonumber(L, value)));
                break;
            case PropKind::U32:
                if (type == LUA_TNUMBER)
                    props.set(std::string(key), to_u32(lua_tonumber(L, value)));
                break;
            case PropKind::Usize:
                if (type == LUA_TNUMBER)
                    props.set(std::string(key), to_usize(lua_tonumber(L, value)));
                break;
            case PropKind::Anchor:
                // A string that names no anchor still sets the property, to TopLeft, while a value
                // of another type leaves it unset. The remark is counted beside the warning so
                // that an unchanged widget is decoded again and warns again.
                if (type == LUA_TSTRING) {
                    const std::string text = lua_text(L, value);
                    auto parsed = up::parse_anchor_position(text);
                    if (auto* pos = std::get_if<up::AnchorPosition>(&parsed)) {
                        props.set(std::string(key), *pos);
                    } else {
                        props.set(std::string(key), up::AnchorPosition::TopLeft);
                        note_decode_remark();
                        VORN_WARN(
                            "[LuaUI] anchor=\"{}\" not recognized, defaulting to TopLeft. Valid: "
                            "TopLeft, TopCenter, TopRight, LeftCenter, Center, RightCenter, "
                            "BottomLeft, BottomCenter, BottomRight (camelCase variants also "
                            "accepted).",
                            text);
                    }
                }
                break;
            case PropKind::Margin:
                // One number applies to all four parts. A list needs at least four elements, of
                // which the first four are read and non-numbers count as 0: {8, "x", 4, 2} gives
                // 8, 0, 4, 2. Shorter lists are skipped.
                if (type == LUA_TNUMBER) {
                    const float n = static_cast<float>(lua_tonumber(L, value));
                    props.set(std::string(key), std::array<float, 4>{n, n, n, n});
                } else if (type == LUA_TTABLE && lua_objlen(L, value) >= 4) {
                    std::array<float, 4> m{};
                    for (int i = 0; i < 4; ++i) {
                        lua_rawgeti(L, value, i + 1);
                        m[i] = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
                        lua_pop(L, 1);
                    }
                    props.set(std::string(key), m);
                }
                break;
            case PropKind::Pair:
                // The same rule as for margins with two parts: further elements are ignored, and a
                // list shorter than two sets nothing.
                if (type == LUA_TTABLE && lua_objlen(L, value) >= 2) {
                    std::array<float, 2> p{};
                    for (int i = 0; i < 2; ++i) {
                        lua_rawgeti(L, value, i + 1);
                        p[i] = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
                        lua_pop(L, 1);
                    }
                    props.set(std::string(key), p);
                }
                break;
            case PropKind::StringList:
                if (type == LUA_TTABLE) props.set(std::string(key), string_list(L, value));
                break;
            case PropKind::Options:
                if (type == LUA_TTABLE && lua_objlen(L, value) > 0) {
                    // The first element decides how the whole list is read: a table means option
                    // records, anything else a plain list of strings. Elements of the other form
                    // are then skipped.
                    lua_rawgeti(L, value, 1);
                    const bool records = lua_type(L, -1) == LUA_TTABLE;
                    lua_pop(L, 1);
                    if (!records) {
                        props.set(std::string(key), string_list(L, value));
                        // Leaves the switch, not the walk, so the pop at the end of the loop body
                        // still removes the value.
                        break;
                    }
                    std::vector<up::DialogueOption> options;
                    const int n = lua_objlen(L, value);
                    for (int i = 1; i <= n; ++i) {
                        lua_rawgeti(L, value, i);
                        const int t = lua_gettop(L);
                        if (lua_type(L, t) == LUA_TTABLE) {
                            up::DialogueOption o;
                            lua_getfield(L, t, "text");
                            if (lua_type(L, -1) == LUA_TSTRING) o.text = lua_text(L, -1);
                            lua_pop(L, 1);
                            lua_getfield(L, t, "onSelect");
                            if (lua_type(L, -1) == LUA_TSTRING) o.on_select = lua_text(L, -1);
                            lua_pop(L, 1);
                            lua_getfield(L, t, "enabled");
                            if (lua_type(L, -1) == LUA_TBOOLEAN) o.enabled = lua_toboolean(L, -1);
                            lua_pop(L, 1);
                            // The select handler's name is stored in both fields, and both stay at
                            // their default when "onSelect" is not a string.
                            o.callback = o.on_select;
                            options.push_back(std::move(o));
                        }
                        lua_pop(L, 1);
                    }
                    props.set(std::string(key), std::move(options));
                }
                break;
            case PropKind::Segments:
                // A number is stored as it is for any widget, while a list of text segments is
                // read just for RichText and TextInput below the widget depth limit.
                if (type == LUA_TNUMBER) {
                    props.set(std::string(key), static_cast<float>(lua_tonumber(L, value)));
                } else if (type == LUA_TTABLE && depth < max_widget_depth &&
                           (kind.tag == up::WidgetKindTag::RichText ||
                            kind.tag == up::WidgetKindTag::TextInput)) {
                    std::vector<up::RichTextSegment> segments;
                    const int n = lua_objlen(L, value);
                    for (int i = 1; i <= n; ++i) {
                        lua_rawgeti(L, value, i);
                        const int t = lua_gettop(L);
                        if (lua_type(L, t) == LUA_TTABLE) {
                            lua_getfield(L, t, "text");
                            // An element without a string "text" gives no segment. The text stays
                            // on the stack while the other fields are read above it, so each of
                            // those is popped before the next, and the text itself last.
                            if (lua_type(L, -1) == LUA_TSTRING) {
                                up::RichTextSegment seg;
                                seg.text = lua_text(L, -1);
                                lua_getfield(L, t, "color");
                                if (lua_type(L, -1) == LUA_TSTRING) seg.color = lua_text(L, -1);
                                lua_pop(L, 1);
                                lua_getfield(L, t, "italic");
                                seg.italic =
                                    lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
                                lua_pop(L, 1);
                                lua_getfield(L, t, "monospace");
                                seg.monospace =
                                    lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
                                lua_pop(L, 1);
                                segments.push_back(std::move(seg));
                            }
                            lua_pop(L, 1);
                        }
                        lua_pop(L, 1);
                    }
                    props.set(std::string(key),
                              up::Boxed<std::vector<up::RichTextSegment>>(std::move(segments)));
                }
                break;
            // The command decoder is given no stack index; the property's value is on top of the
            // stack when it is called. If it returns nothing, the property stays unset.
            case PropKind::Commands:
            case PropKind::Paint:
                // A canvas's own list, and the list any widget may paint over itself.
                if (pk == PropKind::Paint || kind.tag == up::WidgetKindTag::Canvas)
                    if (auto commands = decode_canvas_commands(L, depth))
                        props.set(std::string(key),
                                  up::Boxed<up::CanvasSpec>(up::CanvasSpec{std::move(*commands)}));
                break;
            case PropKind::Slots:
                // Hotbar slots are decoded by their own reader, which this build does not have
                // yet: the key is skipped.
                break;
            // These keys are not stored as properties; those with a slot were already copied above
            // when the caller asked for it.
            case PropKind::Structural:
                break;
        }
        // Removes the value but keeps the key, which lua_next needs to find the next pair.
        lua_pop(L, 1);
    }
}

}  // namespace vorn::scripting::ui
