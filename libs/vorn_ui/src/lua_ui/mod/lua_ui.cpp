/*
 * Keeps screens by name and draws the visible ones on each pass. Registering, showing, hiding and
 * removing only change stored state; render then sorts the visible screens, hands each widget tree
 * to render_screen with the state shared by the pass, drops widget records left over from older
 * passes and works out which widget has focus. The hover, press and response queries read the
 * render states kept per screen. Nothing is drawn until initialized is set.
 */
#include "vorn_ui/lua_ui.hpp"

#include <gui/context.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vorn::ui {

// Time starts near zero at the first call, which sets the static start, and the steady clock keeps
// it from jumping when the system time changes.
double ui_clock_seconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plain copy would share the table through its shared_ptr, so tables are rebuilt entry by entry,
// nested ones too. A null table pointer is cloned as an empty table.
PayloadValue PayloadValue::clone() const {
    if (const auto* table = std::get_if<std::shared_ptr<Table>>(&data)) {
        Table copy;
        if (*table)
            for (const auto& [key, value] : **table)
                copy.emplace(key, value.clone());
        return PayloadValue(std::move(copy));
    }
    PayloadValue out;
    out.data = data;
    return out;
}

// Tables show only their entry count: three keys give "Some(Table(3))", and a null table counts as
// 0.
std::string payload_debug(const std::optional<PayloadValue>& value) {
    if (!value) return "None";
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return fmt::format("Some(Bool({}))", v);
            else if constexpr (std::is_same_v<T, double>)
                return fmt::format("Some(Number({}))", v);
            else if constexpr (std::is_same_v<T, std::string>)
                return fmt::format("Some(String({}))", v);
            else
                return fmt::format("Some(Table({}))", v ? v->size() : 0);
        },
        value->data);
}

std::string_view interaction_kind_name(InteractionKind kind) {
    switch (kind) {
        case InteractionKind::Clicked:
            return "Clicked";
        case InteractionKind::ValueChanged:
            return "ValueChanged";
        case InteractionKind::TextChanged:
            return "TextChanged";
        case InteractionKind::Hovered:
            return "Hovered";
        case InteractionKind::FocusGained:
            return "FocusGained";
        case InteractionKind::FocusLost:
            return "FocusLost";
    }
    return "Clicked";
}

LuaUI::LuaUI() {
    VORN_INFO("[LuaUI] UI system initialized - styles loaded from theme data files");
}

void LuaUI::register_screen(ScreenRecord record) {
    VORN_INFO("[LuaUI] Registering screen: '{}', visible: {}, has_root: {}", record.name,
              record.visible, record.root != nullptr);
    // The name is copied first because the record is moved in the next call. A screen of the same
    // name is replaced, but its entry in render_states_ stays.
    std::string name = record.name;
    screens_.insert_or_assign(name, std::move(record));
    VORN_DEBUG("[LuaUI] Total screens after registration: {}", screens_.size());
}

bool LuaUI::show_screen(const std::string& name) {
    auto it = screens_.find(name);
    if (it == screens_.end()) {
        VORN_WARN("[LuaUI] WARNING: Attempted to show unknown screen: '{}'", name);
        return false;
    }
    VORN_DEBUG("[LuaUI] Showing screen: '{}'", name);
    // Stamped only on the change from hidden to visible, so showing a visible screen again does
    // not restart its time.
    if (!it->second.visible) it->second.shown_at = static_cast<float>(ui_clock_seconds());
    it->second.visible = true;
    return true;
}

bool LuaUI::hide_screen(const std::string& name) {
    auto it = screens_.find(name);
    if (it == screens_.end()) return false;
    it->second.visible = false;
    return true;
}

bool LuaUI::remove_screen(const std::string& name) {
    // The render state goes too, so a screen registered later under this name starts with a new
    // one; hide_screen keeps both.
    render_states_.erase(name);
    return screens_.erase(name) > 0;
}

bool LuaUI::any_widget_hovered() const {
    for (const auto& [screen, state] : render_states_)
        for (const auto& [id, entry] : state.responses)
            if (const WidgetResponse* response = state.current_response(entry))
                if (response->hovered) return true;
    return false;
}

// An id found on several screens keeps the first response met, since emplace does not overwrite.
// The pointers are borrowed, so read them before the next render or remove_screen.
std::unordered_map<std::string, const WidgetResponse*> LuaUI::widget_responses() const {
    std::unordered_map<std::string, const WidgetResponse*> out;
    for (const auto& [screen, state] : render_states_)
        for (const auto& [id, entry] : state.responses)
            if (const WidgetResponse* response = state.current_response(entry))
                out.emplace(id, response);
    return out;
}

bool LuaUI::any_widget_pressed() const {
    for (const auto& [screen, state] : render_states_)
        for (const auto& [id, entry] : state.responses)
            if (const WidgetResponse* response = state.current_response(entry))
                if (response->pressed) return true;
    return false;
}

std::vector<const ScreenRecord*> LuaUI::screens_in_draw_order() const {
    std::vector<const ScreenRecord*> order;
    for (const auto& [name, record] : screens_)
        if (record.visible) order.push_back(&record);
    auto central = [](const ScreenRecord* r) {
        return r->root && r->root->root.widget_type.tag == ui_protocol::WidgetKindTag::CentralPanel;
    };
    std::sort(order.begin(), order.end(), [&](const ScreenRecord* a, const ScreenRecord* b) {
        // A central panel goes last whatever its layer: screens on layers 5 and 1 and a central
        // one on 0 draw as 1, 5, central. The name settles ties, which keeps the order steady
        // between passes.
        if (central(a) != central(b)) return !central(a);
        if (a->layer != b->layer) return a->layer < b->layer;
        return a->name < b->name;
    });
    return order;
}

namespace {

// The per-screen DEBUG line is kept to one per screen every 5 seconds while one screen draws.
void debug_screen_line(const ScreenRecord& record) {
    static std::mutex mutex;
    static std::size_t last_key = 0;
    static double last_time = -1e9;
    static std::uint64_t calls = 0;
    std::lock_guard lock(mutex);
    ++calls;
    const std::size_t key = std::hash<std::string>{}(record.name);
    const double now = ui_clock_seconds();
    // Only the screen logged last is held back, so a call for another screen logs at once. At 60
    // calls a second for one screen, the next line comes about 300 calls later and reports that
    // count.
    if (key == last_key && now - last_time < 5.0) return;
    last_key = key;
    last_time = now;
    std::string suffix = calls > 1 ? fmt::format(" (x{} since the previous line)", calls) : "";
    calls = 0;
    VORN_DEBUG("[LuaUI] Screen '{}' root widget: {}, children: {}{}", record.name,
               record.root->root.widget_type.name(), record.root->root.children.size(), suffix);
}

}  // namespace

void LuaUI::render(gui::Context& ctx, float width, float height) {
    if (!initialized) {
        VORN_WARN("[LuaUI] WARNING: Not initialized, skipping render");
        return;
    }
    interactions_.clear();
    // The records of an older pass are written over in place rather than freed and made again;
    // those of widgets this pass does not draw go at its end.
    ++records_.pass;
    records_.claimed = 0;
    gui_ids_.clear();
    media.viewports.clear();
    areas.dock_layouts.clear();  // a dock area that is not drawn has no document
    const gui::Rect screen_rect{0, 0, width, height};
    // Names are copied so that the loop keeps no pointers into screens_ while screens draw; each
    // record is looked up afresh.
    std::vector<std::string> names;
    for (const ScreenRecord* record : screens_in_draw_order())
        names.push_back(record->name);
    for (const std::string& name : names) {
        const ScreenRecord& record = screens_.at(name);
        if (!record.root) {
            VORN_WARN("[LuaUI] Screen '{}' has no root widget!", name);
            continue;
        }
        debug_screen_line(record);
        // The tree is held by reference count so a command applied later cannot pull it away.
        std::shared_ptr<const ui_protocol::WidgetTree> tree = record.root;
        render_screen(ctx, name, tree, style_sheet, style_sheet_generation, record.layer,
                      record.shown_at, screen_rect, render_states_[name], interactions_, widgets_,
                      gui_ids_, pending_focus_, areas, &media, &pending_scroll_offsets, &records_);
    }
    // Equal counts mean no record was left over, which spares the sweep. With 10 records held and
    // 7 claimed, the 3 still marked with an older pass are erased and the epoch moves on.
    if (records_.claimed != widgets_.size()) {
        ++records_.epoch;
        std::erase_if(widgets_,
                      [&](const auto& entry) { return entry.second.pass != records_.pass; });
    }
    // The request is used up once, after the screens have drawn but before focus is read below.
    if (blur_requested_) {
        blur_requested_ = false;
        ctx.drop_focus();
    }
    // gui_ids_ was emptied at the start of the pass, so focus on something that did not enter its
    // id this time leaves focused_widget_ empty.
    focused_widget_.reset();
    if (auto focused = ctx.focused()) {
        auto it = gui_ids_.find(focused->value);
        if (it != gui_ids_.end()) focused_widget_ = it->second;
    }
}

}  // namespace vorn::ui
