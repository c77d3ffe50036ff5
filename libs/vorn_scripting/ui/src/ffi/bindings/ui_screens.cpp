// The screen functions of the `ui` namespace: a script's widget table decoded, validated and
// queued for the UI system, with the records later script calls read back. Bindings never draw
// and never raise for unusable widget data.

#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ui/ui_bindings.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/ui.hpp"
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/runtime_resources.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/ui/ui_decode.hpp"
#include "vorn_scripting/ui_callbacks.hpp"

#include "vorn_ui_protocol/tree_json.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace vorn::scripting::ui {

namespace up = ui_protocol;

namespace {

// A Luau value kept alive across calls; read and released only from the VM that made it.
struct ScriptRef {
    // The main thread stands for the VM: coroutines of one VM share it, so comparing it tells
    // whether ref belongs to the calling VM. A reference number means nothing in another VM.
    lua_State* main = nullptr;
    int ref = LUA_NOREF;
};

// What the screen functions remember by screen name, under one mutex. The calls into the VM and
// the conversion to JSON happen after the mutex is released, so code that needs a record copies
// it, or a shared pointer to it, out first.
struct Registries {
    std::mutex mutex;
    std::unordered_map<std::string, ScriptRef> tree_refs;
    std::unordered_map<std::string, ScriptOrigin> origins;
    std::unordered_map<std::string, std::shared_ptr<const up::WidgetTree>> decoded;
    // The last two trees accepted for each screen, decoded into again once nobody else holds
    // them: a script that hands over the same screen every frame has its tree dropped by the
    // UI as unchanged, and building and freeing thousands of widgets a frame would be waste.
    std::unordered_map<std::string, std::array<std::shared_ptr<up::WidgetTree>, 2>> reusable;
    std::unordered_map<std::string, std::vector<std::string>> widget_ids;
    std::optional<std::vector<ScreenSummary>> summaries;
};
// Allocated once and not destroyed, so a call arriving while static objects are being torn down
// still finds a live mutex and live maps.
Registries& registries() {
    static auto* r = new Registries();
    return *r;
}

// Drops the reference if L belongs to the VM that made it. An empty reference, or one of another
// VM, is left alone: unreferencing its number here would free an unrelated value of this VM.
void release(lua_State* L, const ScriptRef& ref) {
    if (ref.ref != LUA_NOREF && ref.main == lua_mainthread(L)) lua_unref(L, ref.ref);
}

// The type is checked first because lua_tolstring also converts a number, rewriting the stack slot
// as a string: an argument 7 is read as the name "7". Copying by length keeps zero bytes inside
// the text.
std::optional<std::string> name_arg(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return std::string(s, len);
}

// One of the screen's earlier trees that nobody else holds any more, or an empty one.
up::WidgetTree take_reusable(const std::string& name) {
    // The newest accepted tree is normally still held by the decoded record, so its count is at
    // least two and it is passed over; the one before it becomes free once the UI system has let
    // go of it. After trees A and B, with B recorded, the third call can take A and write into its
    // storage.
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    auto it = r.reusable.find(name);
    if (it == r.reusable.end()) return {};
    for (auto& kept : it->second)
        if (kept && kept.use_count() == 1) {
            // Whoever held it last is done with it before it may be written over.
            std::atomic_thread_fence(std::memory_order_acquire);
            // The contents are moved out and the slot emptied under the lock, so two calls cannot
            // take the same storage.
            up::WidgetTree tree = std::move(*kept);
            kept.reset();
            return tree;
        }
    // Both slots are empty or in use, so the decode starts from an empty tree and allocates
    // afresh.
    return {};
}

// Puts the tree in front and drops the older of the two kept ones. Dropping it here frees it only
// if nobody else holds it. The slots keep a non-const pointer to what everyone else sees as const,
// which is what lets take_reusable write into it later.
void keep_reusable(const std::string& name, const std::shared_ptr<up::WidgetTree>& tree) {
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    auto& kept = r.reusable[name];
    kept[1] = std::move(kept[0]);
    kept[0] = tree;
}

// Decode, gate and record; the accepted tree, or none when the call ends without one.
std::shared_ptr<const up::WidgetTree> accept_tree(lua_State* L, const std::string& name) {
    // The reused storage is handed over whatever the outcome. When the decode fails or the gate
    // rejects the tree it is not put back, and a later call decodes into the other kept tree or an
    // empty one.
    auto decoded = decode_widget_tree(L, 2, name, take_reusable(name));
    // Taken before the result is looked at: the issues collect across decodes until they are
    // taken, so leaving early without this would report them against the next screen decoded.
    std::vector<up::ValidationIssue> decode_issues = take_decode_issues();
    if (!decoded) return nullptr;
    // The mode is read from the world's settings on each call, so a changed setting applies from
    // the next register or update on.
    const ValidationMode mode = ui_validation_mode(scene_vfs(L).get());
    ScreenValidationReport report = validate_screen_tree(*decoded, name, mode);
    // The gate judges the finished tree and does not get the decode issues, so strict mode has to
    // reject on them here. In the other modes they are reported but do not change the verdict.
    if (mode == ValidationMode::Strict)
        for (const auto& issue : decode_issues)
            if (issue.severity == up::ValidationSeverity::Error) report.accepted = false;
    // The gate's findings come first in the stored list, the decode issues after them.
    for (auto& issue : decode_issues)
        report.issues.push_back(std::move(issue));
    // Stored before the verdict is acted on, so a script whose screen was rejected can still read
    // why through ui.lastValidation. An empty list removes the findings of an earlier call.
    store_last_validation(name, std::move(report.issues));
    if (!report.accepted) return nullptr;
    // From here on the tree is shared between the reuse slots, the decoded record and the queued
    // command, and must not be changed while more than one of them holds it.
    auto tree = std::make_shared<up::WidgetTree>(std::move(*decoded));
    keep_reusable(name, tree);
    return tree;
}

// Records an accepted tree for later script calls. The widget table must still be at stack index
// 2. With registering set, the screen's owner and origin are recorded too; an update leaves both
// as the registration set them.
void record_accepted(lua_State* L, const std::string& name,
                     const std::shared_ptr<const up::WidgetTree>& tree, bool registering) {
    lua_pushvalue(L, 2);
    // lua_ref leaves the value on the stack, hence the pop that follows. The reference keeps the
    // script's own table alive so that ui.getScreenTree can return it.
    ScriptRef ref{lua_mainthread(L), lua_ref(L, -1)};
    lua_pop(L, 1);
    ScriptRef old;
    const auto& instance = current_instance(L);
    // Without a current component instance no owner is recorded, and the callback ids of the tree
    // keep whatever owner they had.
    if (instance) {
        if (registering) ui_screen_owners()[name] = instance->instance_id;
        record_callback_owners(*tree, instance->instance_id, ui_callback_owners());
    }
    // The origin and the id list are worked out before the lock is taken, so walking a large tree
    // does not hold up other users of the registries.
    ScriptOrigin origin = current_script_origin(L);
    std::vector<std::string> ids = collect_widget_ids(*tree);
    {
        auto& r = registries();
        std::lock_guard lock(r.mutex);
        // The previous reference is copied out under the lock and released after it, which keeps
        // the VM call outside the critical section. Overwriting the entry without this would keep
        // the replaced table alive in the VM.
        if (auto it = r.tree_refs.find(name); it != r.tree_refs.end()) old = it->second;
        r.tree_refs[name] = ref;
        if (registering) r.origins[name] = std::move(origin);
        r.decoded[name] = tree;
        // A tree without ids removes the entry, so the ids of the tree it replaces do not linger
        // and the map holds no empty lists.
        if (ids.empty())
            r.widget_ids.erase(name);
        else
            r.widget_ids[name] = std::move(ids);
    }
    release(L, old);
}

// Unusable arguments, a failed decode and a rejected tree all return quietly with nothing recorded
// or queued, so a screen registered earlier under the name stays as it was. On success the records
// are written before the command is queued, and the script can read the tree back at once.
int ui_register_screen(lua_State* L) {
    auto name = name_arg(L, 1);
    if (!name || lua_gettop(L) < 2) return 0;
    std::optional<std::int32_t> layer;
    if (lua_gettop(L) >= 3 && lua_type(L, 3) == LUA_TNUMBER) {
        const double n = lua_tonumber(L, 3);
        // The fraction is dropped and the value clamped before the cast, since converting a double
        // outside the int32 range is undefined: 2.9 gives 2, -2.9 gives -2 and 1e12 gives
        // 2147483647. NaN and infinities leave the layer unset, as a missing argument does.
        if (std::isfinite(n))
            layer =
                static_cast<std::int32_t>(std::clamp(std::trunc(n), -2147483648.0, 2147483647.0));
    }
    auto tree = accept_tree(L, *name);
    if (!tree) return 0;
    record_accepted(L, *name, tree, true);
    register_runtime_resource(L, "ui", *name);
    UiCommand command;
    command.kind = UiCommandKind::RegisterScreen;
    command.target = *name;
    // Moving the pointer hands this call's share to the command; the decoded record and the reuse
    // slot keep theirs.
    command.tree = std::move(tree);
    command.layer = layer;
    queue_ui_command(std::move(command));
    return 0;
}

// Takes the same path as registering but sends no layer, records no owner or origin and registers
// no runtime resource. A screen that first appears through an update therefore has no origin, and
// ui_screen_file labels it "execute".
int ui_update_screen(lua_State* L) {
    auto name = name_arg(L, 1);
    if (!name || lua_gettop(L) < 2) return 0;
    auto tree = accept_tree(L, *name);
    if (!tree) return 0;
    record_accepted(L, *name, tree, false);
    UiCommand command;
    command.kind = UiCommandKind::UpdateScreen;
    command.target = *name;
    command.tree = std::move(tree);
    queue_ui_command(std::move(command));
    return 0;
}

// Shared by the commands that carry nothing but a name. The name is not checked against the
// registries, so a command for an unknown screen is queued all the same.
int queue_named(lua_State* L, UiCommandKind kind) {
    auto name = name_arg(L, 1);
    if (!name) return 0;
    UiCommand command;
    command.kind = kind;
    command.target = *name;
    queue_ui_command(std::move(command));
    return 0;
}

int ui_show_screen(lua_State* L) {
    return queue_named(L, UiCommandKind::ShowScreen);
}

int ui_hide_screen(lua_State* L) {
    return queue_named(L, UiCommandKind::HideScreen);
}

int ui_set_screen_render_layer(lua_State* L) {
    auto name = name_arg(L, 1);
    if (!name) return 0;
    UiCommand command;
    command.kind = UiCommandKind::SetScreenRenderLayer;
    command.target = *name;
    // The VM's integer conversion: the fraction dropped, the low 32 bits kept.
    const double n = lua_tonumber(L, 2);
    // The bounds lie just inside the int64 range of about 9.223e18, so the cast to int64 is
    // defined for every input; NaN and infinities become 0. The narrowing to 32 bits then wraps:
    // 3.7 gives 3, -1 gives 4294967295 and 4294967298 gives 2.
    const double whole = std::isfinite(n) ? std::clamp(std::trunc(n), -9.2e18, 9.2e18) : 0.0;
    command.value = vorn::reflect::JsonValue(
        nlohmann::json(static_cast<std::uint32_t>(static_cast<std::int64_t>(whole))));
    queue_ui_command(std::move(command));
    return 0;
}

// Clears the screen's records and queues the removal without checking that the name is known. An
// accepted tree still held by a queued command or by a reader lives on until its last holder lets
// go, since the maps drop only their own shares.
int ui_unregister_screen(lua_State* L) {
    auto name = name_arg(L, 1);
    if (!name) return 0;
    ScriptRef old;
    {
        auto& r = registries();
        std::lock_guard lock(r.mutex);
        if (auto it = r.tree_refs.find(*name); it != r.tree_refs.end()) {
            // Copied before the erase, which invalidates the iterator; the reference itself is
            // released once the lock is gone.
            old = it->second;
            r.tree_refs.erase(it);
        }
        r.widget_ids.erase(*name);
        r.decoded.erase(*name);
        r.reusable.erase(*name);
        r.origins.erase(*name);
    }
    release(L, old);
    // Also forgets what was last logged, so the same findings are logged again if the screen is
    // registered anew.
    forget_validation(*name);
    unregister_runtime_resource("ui", *name);
    UiCommand command;
    command.kind = UiCommandKind::UnregisterScreen;
    command.target = *name;
    queue_ui_command(std::move(command));
    return 0;
}

// The environment is passed on as a stack index, so the table has to be at index 2 when
// register_callback_env is called; anything that is no table is ignored.
int ui_register_callback_env(lua_State* L) {
    auto key = name_arg(L, 1);
    if (!key || lua_type(L, 2) != LUA_TTABLE) return 0;
    register_callback_env(*key, L, 2);
    return 0;
}

int ui_unregister_callback_env(lua_State* L) {
    if (auto key = name_arg(L, 1)) unregister_callback_env(*key);
    return 0;
}

// Answers from the summaries last published, not from the decoded records, so a screen registered
// a moment ago is missing until the next publish. Before the first publish the list is an empty
// table.
int ui_list_screens(lua_State* L) {
    std::vector<ScreenSummary> summaries;
    {
        // Copied under the lock so that building the Luau tables, which allocates in the VM,
        // happens without it.
        auto& r = registries();
        std::lock_guard lock(r.mutex);
        if (r.summaries) summaries = *r.summaries;
    }
    lua_createtable(L, static_cast<int>(summaries.size()), 0);
    int i = 0;
    for (const ScreenSummary& s : summaries) {
        lua_createtable(L, 0, 4);
        tables::set_text(L, "name", s.name);
        tables::set_bool(L, "visible", s.visible);
        tables::set_number(L, "layer", s.layer);
        tables::set_bool(L, "hasRoot", s.has_root);
        // The index is raised before it is used, so the first record lands at 1 as Luau arrays
        // expect, in the layer and name order set by publish_screen_summaries.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Returns the very table the script passed, not a copy. Changing it does not touch the decoded C++
// tree; the change shows once the table is handed to ui.updateScreen or ui.registerScreen again.
int ui_get_screen_tree(lua_State* L) {
    auto name = name_arg(L, 1);
    if (!name) {
        lua_pushnil(L);
        return 1;
    }
    ScriptRef ref;
    {
        auto& r = registries();
        std::lock_guard lock(r.mutex);
        if (auto it = r.tree_refs.find(*name); it != r.tree_refs.end()) ref = it->second;
    }
    // A table made by another VM cannot be pushed here, so such a screen answers nil just like an
    // unknown one.
    if (ref.ref == LUA_NOREF || ref.main != lua_mainthread(L)) {
        lua_pushnil(L);
        return 1;
    }
    lua_getref(L, ref.ref);
    return 1;
}

// Leaves one report table on top of the stack for the caller to return or to store in a field.
void push_report(lua_State* L, const std::string& screen,
                 const std::vector<up::ValidationIssue>& issues) {
    std::size_t errors = 0;
    // Errors are counted and everything else is reported as a warning, whatever its severity: five
    // issues with two errors give errors = 2 and warnings = 3.
    for (const auto& issue : issues)
        errors += issue.severity == up::ValidationSeverity::Error;
    lua_createtable(L, 0, 4);
    tables::set_text(L, "screen", screen);
    tables::set_number(L, "errors", double(errors));
    tables::set_number(L, "warnings", double(issues.size() - errors));
    lua_createtable(L, static_cast<int>(issues.size()), 0);
    int i = 0;
    for (const auto& issue : issues) {
        lua_createtable(L, 0, 8);
        tables::set_text(L, "severity", std::string(up::severity_name(issue.severity)));
        tables::set_text(L, "code", issue.code);
        tables::set_text(L, "message", issue.message);
        tables::set_text(L, "screen", issue.screen);
        tables::set_text(L, "widgetId", issue.widget_id);
        tables::set_text(L, "widgetType", issue.widget_type);
        tables::set_text(L, "widgetPath", issue.widget_path);
        // Without a suggestion the field stays absent and reads as nil in the script.
        if (issue.suggestion) tables::set_text(L, "suggestion", *issue.suggestion);
        lua_rawseti(L, -2, ++i);
    }
    lua_setfield(L, -2, "issues");
}

// A string argument selects one screen, with nil when it has no findings. Any other argument, a
// number included, gives a map of reports by screen name, which may be empty.
int ui_last_validation(lua_State* L) {
    auto all = last_validations();
    if (lua_type(L, 1) == LUA_TSTRING) {
        // The type was checked just above, so the optional is known to hold a value.
        auto name = name_arg(L, 1);
        auto it = all.find(*name);
        if (it == all.end() || it->second.empty()) {
            lua_pushnil(L);
            return 1;
        }
        push_report(L, it->first, it->second);
        return 1;
    }
    // The sorted copy makes the reports get built in name order instead of hash order.
    std::map<std::string, std::vector<up::ValidationIssue>> sorted(all.begin(), all.end());
    lua_createtable(L, 0, static_cast<int>(sorted.size()));
    for (const auto& [screen, issues] : sorted) {
        if (issues.empty()) continue;
        push_report(L, screen, issues);
        lua_setfield(L, -2, screen.c_str());
    }
    return 1;
}

}  // namespace

// Replaces the whole list that ui.listScreens and ui_screen_file read. The sort runs on the
// caller's own list before the lock is taken.
void publish_screen_summaries(std::vector<ScreenSummary> summaries) {
    std::sort(summaries.begin(), summaries.end(),
              [](const ScreenSummary& a, const ScreenSummary& b) {
                  // Lower layers come first and equal layers are ordered by name: (1, "b"), (0,
                  // "z"), (1, "a") become z, a, b.
                  return a.layer != b.layer ? a.layer < b.layer : a.name < b.name;
              });
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    r.summaries = std::move(summaries);
}

// Names come from the accepted trees, so screens not yet summarised are included. The order is
// that of the hash map, which is unspecified.
std::vector<std::string> ui_screen_names() {
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    names.reserve(r.decoded.size());
    for (const auto& [name, tree] : r.decoded)
        names.push_back(name);
    return names;
}

// Builds one of two JSON texts for a screen, or none for another file name or a screen without an
// accepted tree. The tree, summary and origin are copied under a single lock, so they belong to
// the same moment, and the text is produced afterwards.
std::optional<std::string> ui_screen_file(std::string_view name, std::string_view file) {
    if (file != "meta.json" && file != "tree.json") return std::nullopt;
    const std::string key(name);
    std::shared_ptr<const up::WidgetTree> tree;
    std::optional<ScreenSummary> summary;
    std::optional<ScriptOrigin> origin;
    {
        auto& r = registries();
        std::lock_guard lock(r.mutex);
        auto it = r.decoded.find(key);
        if (it == r.decoded.end() || !it->second) return std::nullopt;
        // This copy raises the use count, which keeps take_reusable from writing over the tree
        // while it is being turned into text outside the lock.
        tree = it->second;
        if (r.summaries)
            for (const ScreenSummary& s : *r.summaries)
                if (s.name == key) {
                    summary = s;
                    break;
                }
        if (auto o = r.origins.find(key); o != r.origins.end()) origin = o->second;
    }
    // The accepted tree is immutable once shared, so it is written outside the lock.
    if (file == "tree.json") return up::widget_tree_to_json(*tree, 2);
    nlohmann::json meta = nlohmann::json::object();
    // A screen the UI system has not summarised yet is shown as it will be once it has.
    meta["hasRoot"] = summary ? summary->has_root : true;
    meta["layer"] = summary ? summary->layer : 0;
    meta["name"] = key;
    meta["origin"] = origin ? origin->label : std::string("execute");
    // The owner is null both when no origin was recorded and when the origin names no component.
    meta["owner"] = origin && origin->component ? nlohmann::json(*origin->component) : nullptr;
    meta["visible"] = summary ? summary->visible : true;
    // With the replace handler, bytes in a name or label that are not valid UTF-8 become the
    // replacement character; the default handler would throw. Text outside ASCII is written as it
    // is.
    return meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// One process-wide store, replaced whole under its own lock.
template <class T>
struct SnapshotStore {
    // Guards value; code that needs a single entry locks it directly and searches in place instead
    // of calling copy.
    std::mutex mutex;
    T value{};
    void replace(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
    // Hands out a full copy, so the caller can walk it and call into the VM without the lock, at
    // the price of copying the whole map each time.
    T copy() {
        std::lock_guard lock(mutex);
        return value;
    }
};

// What the UI system last reported. Each store has its own lock and none covers the set, so a
// reader that visits several stores during a publish can get some values from the new frame and
// some from the one before.
struct SnapshotStores {
    SnapshotStore<std::unordered_map<std::string, WidgetLayoutSnapshot>> layout;
    SnapshotStore<std::unordered_map<std::string, std::array<float, 2>>> area_positions, area_sizes;
    SnapshotStore<std::array<float, 2>> surface_size;
    SnapshotStore<std::unordered_map<std::string, std::string>> dock_layouts;
    SnapshotStore<std::unordered_map<std::string, WidgetResponseSnapshot>> responses;
    SnapshotStore<std::optional<std::string>> focused_widget;
    // Tells a frame with nothing in it apart from no frame at all, which the empty stores alone
    // could not.
    std::atomic<bool> published{false};
};
SnapshotStores& snapshot_stores() {
    static auto* stores = new SnapshotStores();
    return *stores;
}

}  // namespace

// Replaces the stores one after another, each under its own lock; an id missing from the new maps
// is gone for scripts as well, since nothing is merged.
void publish_ui_snapshots(UiSnapshots s) {
    SnapshotStores& stores = snapshot_stores();
    stores.layout.replace(std::move(s.layout));
    stores.area_positions.replace(std::move(s.area_positions));
    stores.area_sizes.replace(std::move(s.area_sizes));
    stores.surface_size.replace(s.surface_size);
    stores.dock_layouts.replace(std::move(s.dock_layouts));
    stores.responses.replace(std::move(s.responses));
    stores.focused_widget.replace(std::move(s.focused_widget));
    // Set last, so a reader that sees true finds every store filled at least once.
    stores.published = true;
}

// Stays true after the first publish; nothing sets it back.
bool ui_snapshots_published() {
    return snapshot_stores().published;
}

// Gathers the stores one by one, with no lock held across them. Before the first publish the
// result holds empty maps, a zero surface size and no focused widget.
UiSnapshots ui_snapshots() {
    SnapshotStores& stores = snapshot_stores();
    UiSnapshots out;
    out.layout = stores.layout.copy();
    out.area_positions = stores.area_positions.copy();
    out.area_sizes = stores.area_sizes.copy();
    out.surface_size = stores.surface_size.copy();
    out.dock_layouts = stores.dock_layouts.copy();
    out.responses = stores.responses.copy();
    out.focused_widget = stores.focused_widget.copy();
    return out;
}

// Null for an unknown screen. Holding the returned pointer keeps the tree from being reused as
// decode storage, so its contents stay put for as long as the caller needs them.
std::shared_ptr<const up::WidgetTree> decoded_screen_tree(const std::string& name) {
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    auto it = r.decoded.find(name);
    return it == r.decoded.end() ? nullptr : it->second;
}

// Drops the entries without unreferencing them, so no VM is called. Afterwards ui.getScreenTree
// answers nil until a screen is registered or updated again, while the decoded trees, origins and
// ids remain.
void forget_screen_tree_refs() {
    auto& r = registries();
    std::lock_guard lock(r.mutex);
    r.tree_refs.clear();
}

namespace {

// An id argument that is a string (or a number, which converts); anything else: none.
std::optional<std::string> id_arg(lua_State* L, int index) {
    return name_arg(L, index);
}

int push_nil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// The twelve fields of a layout rectangle; the content centre is taken in double precision
// and narrowed, the outer centre in single precision.
void push_layout(lua_State* L, const WidgetLayoutSnapshot& layout) {
    const auto& r = layout.rect;
    const auto& c = layout.content;
    // The rectangle is stored as two corners, minimum then maximum: (10, 20, 110, 60) gives x 10,
    // y 20, w 100, h 40 and a centre of (60, 40).
    const float x = r[0], y = r[1], w = r[2] - r[0], h = r[3] - r[1];
    lua_createtable(L, 0, 12);
    tables::set_number(L, "x", x);
    tables::set_number(L, "y", y);
    tables::set_number(L, "w", w);
    tables::set_number(L, "h", h);
    tables::set_number(L, "contentMinX", c[0]);
    tables::set_number(L, "contentMinY", c[1]);
    tables::set_number(L, "contentMaxX", c[2]);
    tables::set_number(L, "contentMaxY", c[3]);
    tables::set_number(L, "contentCenterX",
                       static_cast<float>((double(c[0]) + double(c[2])) / 2.0));
    tables::set_number(L, "contentCenterY",
                       static_cast<float>((double(c[1]) + double(c[3])) / 2.0));
    tables::set_number(L, "centerX", x + w / 2.0f);
    tables::set_number(L, "centerY", y + h / 2.0f);
}

// Answers nil until a first publish. After that a string argument looks up one widget, while no
// argument or one of another type, numbers included, gives the map of all rectangles by id.
int ui_get_layout_info(lua_State* L) {
    if (!ui_snapshots_published()) return push_nil(L);
    auto layout = snapshot_stores().layout.copy();
    if (lua_type(L, 1) == LUA_TSTRING) {
        auto found = layout.find(lua_tostring(L, 1));
        if (found == layout.end()) return push_nil(L);
        push_layout(L, found->second);
        return 1;
    }
    lua_createtable(L, 0, static_cast<int>(layout.size()));
    for (const auto& [id, rect] : layout) {
        push_layout(L, rect);
        lua_setfield(L, -2, id.c_str());
    }
    return 1;
}

// The store starts out zeroed, so this needs no check for a first publish and gives 0 x 0 until
// then.
int ui_screen_size(lua_State* L) {
    const std::array<float, 2> size = snapshot_stores().surface_size.copy();
    lua_createtable(L, 0, 2);
    tables::set_number(L, "width", size[0]);
    tables::set_number(L, "height", size[1]);
    return 1;
}

// Looks up one pair in place under the store's lock instead of copying the map, and builds the
// table after the lock is released. The two names are the keys under which the script finds the
// values.
int push_pair(lua_State* L,
              SnapshotStore<std::unordered_map<std::string, std::array<float, 2>>>& store,
              const char* first, const char* second) {
    auto id = id_arg(L, 1);
    if (!id) return push_nil(L);
    std::optional<std::array<float, 2>> value;
    {
        std::lock_guard lock(store.mutex);
        if (auto found = store.value.find(*id); found != store.value.end()) value = found->second;
    }
    if (!value) return push_nil(L);
    lua_createtable(L, 0, 2);
    tables::set_number(L, first, (*value)[0]);
    tables::set_number(L, second, (*value)[1]);
    return 1;
}

int ui_get_area_pos(lua_State* L) {
    return push_pair(L, snapshot_stores().area_positions, "x", "y");
}

int ui_get_area_size(lua_State* L) {
    return push_pair(L, snapshot_stores().area_sizes, "w", "h");
}

int ui_get_dock_layout(lua_State* L) {
    auto id = id_arg(L, 1);
    if (!id) return push_nil(L);
    auto& store = snapshot_stores().dock_layouts;
    std::optional<std::string> text;
    {
        // The text is copied inside this scope so that pushing it, which allocates in the VM,
        // happens after the lock is gone.
        std::lock_guard lock(store.mutex);
        if (auto found = store.value.find(*id); found != store.value.end()) text = found->second;
    }
    if (!text) return push_nil(L);
    tables::push_text(L, *text);
    return 1;
}

// An empty or unusable id answers nil without a lookup, and so does a widget that the last publish
// did not report.
int ui_response(lua_State* L) {
    auto id = id_arg(L, 1);
    if (!id || id->empty()) return push_nil(L);
    auto& store = snapshot_stores().responses;
    std::optional<WidgetResponseSnapshot> response;
    {
        std::lock_guard lock(store.mutex);
        if (auto found = store.value.find(*id); found != store.value.end())
            response = found->second;
    }
    if (!response) return push_nil(L);
    lua_createtable(L, 0, 5);
    tables::set_bool(L, "clicked", response->clicked);
    tables::set_bool(L, "hovered", response->hovered);
    tables::set_bool(L, "focused", response->focused);
    tables::set_bool(L, "changed", response->changed);
    // The value field takes the type of what is stored: text stays text, and a number becomes a
    // boolean when the boolean flag is set, so 1 reads as true. When neither type is held the
    // field is left out.
    if (const double* number = std::get_if<double>(&response->value)) {
        if (response->boolean)
            lua_pushboolean(L, *number != 0 ? 1 : 0);
        else
            lua_pushnumber(L, *number);
        lua_setfield(L, -2, "value");
    } else if (const std::string* text = std::get_if<std::string>(&response->value)) {
        tables::set_text(L, "value", *text);
    }
    return 1;
}

// An empty id counts as no focus, so a script has just nil to test for.
int ui_focused_widget(lua_State* L) {
    const std::optional<std::string> focused = snapshot_stores().focused_widget.copy();
    if (!focused || focused->empty()) return push_nil(L);
    tables::push_text(L, *focused);
    return 1;
}

// A size argument: a number with its fraction dropped, within 0 and the largest u32; anything
// else present reads as 0.
std::uint32_t size_arg(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return 0;
    const double n = lua_tonumber(L, index);
    // Written as a negated comparison so that NaN, for which every comparison is false, ends here
    // with zero and the negatives. The upper bound on the next line is tested before the cast for
    // the same reason as elsewhere: 1280.9 gives 1280 and 1e10 gives 4294967295.
    if (!(n > 0)) return 0;
    return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::trunc(n));
}

// Tells an asset handle table by its marker fields. A boolean __asset_ref counts when it is true,
// a string one whatever its text; failing that, a string __ref is enough. Each field read is
// popped again, so the stack is unchanged for the caller.
bool is_asset_handle(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) return false;
    lua_getfield(L, index, "__asset_ref");
    const bool flagged = lua_type(L, -1) == LUA_TBOOLEAN ? lua_toboolean(L, -1) != 0
                                                         : lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    if (flagged) return true;
    lua_getfield(L, index, "__ref");
    const bool ref = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    return ref;
}

// ui.registerBackgroundShader(name, wgsl, width?, height?): the UI renders the shader into a
// target of that size for the widgets whose backgroundShader style names it. A shader asset
// handle finds no screen-shader source here yet, so it registers nothing.
int ui_register_background_shader(lua_State* L) {
    // The number of arguments, not their values, decides between a default and size_arg: two
    // arguments give 1280 x 720, and a third one sets the width while the height stays 720.
    const int count = lua_gettop(L);
    // The handle test comes before the name and source are read, and a call without arguments has
    // to leave before index 1 is looked at.
    if (count == 0 || is_asset_handle(L, 1) || count < 2) return 0;
    auto name = name_arg(L, 1);
    auto source = name_arg(L, 2);
    if (!name || !source) return 0;
    UiCommand command;
    command.kind = UiCommandKind::RegisterBackgroundShader;
    command.target = *name;
    command.value =
        vorn::reflect::JsonValue(nlohmann::json{{"source", *source},
                                                {"width", count >= 3 ? size_arg(L, 3) : 1280u},
                                                {"height", count >= 4 ? size_arg(L, 4) : 720u}});
    queue_ui_command(std::move(command));
    return 0;
}

// ui.setShaderUniforms(name, uniforms): every string key's value as a number (numeric strings
// convert, anything else is 0), narrowed to a 32-bit float.
int ui_set_shader_uniforms(lua_State* L) {
    if (lua_gettop(L) < 2) return 0;
    auto name = name_arg(L, 1);
    if (!name) return 0;
    nlohmann::json uniforms = nlohmann::json::object();
    // A second argument that is no table still queues the command, with an empty set of uniforms.
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 2) != 0) {
            // Number keys are skipped before lua_tolstring sees them: it would turn the key into a
            // string in its stack slot, and lua_next would then search for a key the table does
            // not have.
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t len = 0;
                const char* key = lua_tolstring(L, -2, &len);
                int is_number = 0;
                // The flag separates a real 0 from a failed conversion. The number 2 gives 2, the
                // string "1.5" gives 1.5, and true or a table gives 0.
                const double value = lua_tonumberx(L, -1, &is_number);
                uniforms[std::string(key, len)] =
                    static_cast<float>(is_number && lua_type(L, -1) != LUA_TBOOLEAN ? value : 0.0);
            }
            // Removes the value and leaves the key, from which lua_next continues.
            lua_pop(L, 1);
        }
    }
    UiCommand command;
    command.kind = UiCommandKind::SetShaderUniforms;
    command.target = *name;
    command.value = vorn::reflect::JsonValue(std::move(uniforms));
    queue_ui_command(std::move(command));
    return 0;
}

// ui.captureWindow(screen, window, opts?): the render stage draws the window alone and writes
// the PNG the returned path names; the handle is answered at once so the script can wait for it.
CaptureWindowQueue& capture_queue() {
    static auto* q = new CaptureWindowQueue();
    return *q;
}
std::atomic<std::uint64_t>& capture_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::uint32_t capture_extent(lua_State* L, int table, const char* key, std::uint32_t fallback) {
    lua_getfield(L, table, key);
    const double n = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    if (!std::isfinite(n) || n < 1) return fallback;
    return static_cast<std::uint32_t>(std::min(std::trunc(n), double(max_capture_extent)));
}

// Reserves a handle, answers with the names the result will have and queues the drawing. Whether
// the screen and window exist is not checked here, so an answer does not mean that a picture will
// follow.
int ui_capture_window(lua_State* L) {
    const int count = lua_gettop(L);
    if (count < 2) {
        VORN_WARN("[ui.captureWindow] requires (screen, window[, opts]); got {} args", count);
        return push_nil(L);
    }
    auto screen = name_arg(L, 1);
    auto window = name_arg(L, 2);
    if (!screen || !window) return push_nil(L);
    // The size starts at 600 x 400 and each side is replaced on its own, so options with just a
    // width keep the height of 400.
    CaptureWindowRequest request{std::move(*screen), std::move(*window), {}, 600, 400};
    if (lua_type(L, 3) == LUA_TTABLE) {
        request.width = capture_extent(L, 3, "width", request.width);
        request.height = capture_extent(L, 3, "height", request.height);
    }
    // Saturates instead of wrapping, so a handle is never reused within a run.
    std::uint64_t n = capture_counter().load();
    // A failed exchange loads the counter's current value into n, so the empty body simply tries
    // again with it. At the maximum the loop ends without writing.
    while (n != UINT64_MAX && !capture_counter().compare_exchange_weak(n, n + 1)) {
    }
    // After a successful exchange n still holds the value before the increment, so one is added to
    // match the counter: the first capture gets __capture_uiwin_1.
    n = n == UINT64_MAX ? n : n + 1;
    request.handle = "__capture_uiwin_" + std::to_string(n);
    const std::string path = "/runtime/render_surfaces/" + request.handle + ".png";
    lua_createtable(L, 0, 2);
    tables::set_text(L, "rtHandle", request.handle);
    tables::set_text(L, "texturePath", path);
    // Queued last because the move takes the handle along, and the path and the answer are built
    // from it.
    capture_queue().push(std::move(request));
    return 1;
}

// ---- ui.screen: a proxy carrying the screen's name --------------------------------------------

struct ScreenResolutionStore {
    // Sizes set through the proxies, width then height, by screen name. They have a lock of their
    // own because they are kept apart from the screen registries, and a size may be set before its
    // screen is registered.
    std::mutex mutex;
    std::unordered_map<std::string, std::array<std::uint32_t, 2>> sizes;
};
ScreenResolutionStore& screen_resolutions() {
    static auto* store = new ScreenResolutionStore();
    return *store;
}

// The name sits in the closure's first upvalue, put there by ui_screen, so both proxy methods
// depend on being created with exactly that value in first place.
std::string proxy_screen_name(lua_State* L) {
    size_t len = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &len);
    return s ? std::string(s, len) : std::string();
}

std::uint32_t resolution_extent(double n) {
    if (!(n > 0)) return 0;  // NaN too
    return n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::trunc(n));
}

// The numbers among the arguments are the size, so a colon call (the proxy first) and a dot call
// read the same.
int screen_set_resolution(lua_State* L) {
    const std::string name = proxy_screen_name(L);
    std::vector<double> numbers;
    // Stops after two numbers and ignores the rest. In a colon call the proxy table is passed
    // over, so 800 and 600 are found at 2 and 3 instead of 1 and 2. Strings such as "800" do not
    // count, since the type is tested without conversion.
    for (int i = 1; i <= lua_gettop(L) && numbers.size() < 2; ++i)
        if (lua_type(L, i) == LUA_TNUMBER) numbers.push_back(lua_tonumber(L, i));
    if (numbers.size() < 2) {
        VORN_WARN("screen.setResolution('{}') expects (width, height) numbers", name);
        return 0;
    }
    ScreenResolutionStore& store = screen_resolutions();
    std::lock_guard lock(store.mutex);
    // Each extent drops its fraction and is held within the u32 range, with 0 for negatives and
    // NaN; a second call for the name overwrites the first.
    store.sizes[name] = {resolution_extent(numbers[0]), resolution_extent(numbers[1])};
    return 0;
}

// Reads the arguments by kind rather than position, so the proxy may be called with a dot or a
// colon and the optional pieces in any order.
int screen_rasterize(lua_State* L) {
    const std::string name = proxy_screen_name(L);
    const int count = lua_gettop(L);
    std::optional<std::string> target;
    // The first string, or the first argument with a guid field, is the target. In a colon call
    // the proxy comes first, but it has no such field, so the search moves on to the argument
    // after it.
    for (int i = 1; i <= count && !target; ++i) {
        if (lua_type(L, i) == LUA_TSTRING)
            target = tables::text_arg(L, i);
        else
            target = tables::text_field(L, i, "guid");
    }
    if (!target) {
        VORN_WARN(
            "screen.rasterize('{}') expects a render-target handle (from "
            "renderer.texture.create) or its guid",
            name);
        return 0;
    }
    UiScreenRenderRequest request;
    request.screen = name;
    request.target = *target;
    bool have_number = false;
    // Starts at 2 because index 1 is either the target of a dot call or the proxy of a colon call.
    // In a colon call the target itself is met again at 2, which the branches below have to allow
    // for.
    for (int i = 2; i <= count; ++i) {
        const int type = lua_type(L, i);
        if (type == LUA_TSTRING) {
            // A string equal to the target is taken to be the target seen again and is not used as
            // the element. Of several other strings the last one wins.
            if (std::string text = tables::text_arg(L, i); text != request.target)
                request.element = std::move(text);
        } else if (type == LUA_TNUMBER && !have_number) {
            const double n = lua_tonumber(L, i);
            // Negative numbers, negative zero, NaN and infinities are skipped without using up the
            // single scale: after the target, -1 and then 2 give a scale of 2, while 2 and then 3
            // also give 2.
            if (std::isfinite(n) && !std::signbit(n)) {
                request.scale = static_cast<float>(n);
                have_number = true;
            }
        } else if (type == LUA_TTABLE) {
            // A target passed as a table comes through here too in a colon call; without origin or
            // clear fields it changes nothing.
            lua_getfield(L, i, "origin");
            if (lua_type(L, -1) == LUA_TTABLE) {
                for (int k = 1; k <= 2; ++k) {
                    lua_rawgeti(L, -1, k);
                    // Each component is replaced on its own, so an origin of {5} sets x and leaves
                    // y at the request's default.
                    if (lua_type(L, -1) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1)))
                        (k == 1 ? request.origin_x : request.origin_y) =
                            static_cast<float>(lua_tonumber(L, -1));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            // An absent clear keeps the value the request already has, so a later table without
            // the field does not undo an earlier one.
            request.clear = tables::bool_field(L, i, "clear").value_or(request.clear);
        }
    }
    // Goes through the script mutation queue rather than the UI command queue that the register,
    // update and show functions use.
    queue_script_mutation(L, std::move(request));
    return 0;
}

// ui.screen(name): the proxy does not check that the screen exists; its methods read the name
// from their upvalue, so a script changing `_name` changes nothing.
int ui_screen(lua_State* L) {
    // Each call builds a new proxy table, and a name that is neither a string nor a number gives
    // nil instead of one.
    auto name = name_arg(L, 1);
    if (!name) return push_nil(L);
    lua_createtable(L, 0, 3);
    tables::set_text(L, "_name", *name);
    // The name is pushed for lua_pushcclosurek to pop as the closure's upvalue. That leaves the
    // closure on top with the proxy table just below it, where lua_setfield expects it at -2. The
    // second method needs its own push because the first one consumed this.
    tables::push_text(L, *name);
    lua_pushcclosurek(L, screen_set_resolution, "setResolution", 1, nullptr);
    lua_setfield(L, -2, "setResolution");
    tables::push_text(L, *name);
    lua_pushcclosurek(L, screen_rasterize, "rasterize", 1, nullptr);
    lua_setfield(L, -2, "rasterize");
    return 1;
}

}  // namespace

void CaptureWindowQueue::push(CaptureWindowRequest request) {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back(std::move(request));
}

// Empties the queue in the same locked step, so each request is handed out once, in the order the
// scripts made them.
std::vector<CaptureWindowRequest> CaptureWindowQueue::take() {
    std::lock_guard<std::mutex> g(lock_);
    return std::exchange(pending_, {});
}

std::vector<CaptureWindowRequest> take_capture_window_requests() {
    return capture_queue().take();
}

// None means that no script has set a size for the screen, which is different from a stored 0 x 0.
std::optional<std::array<std::uint32_t, 2>> screen_resolution(const std::string& screen) {
    ScreenResolutionStore& store = screen_resolutions();
    std::lock_guard lock(store.mutex);
    const auto found = store.sizes.find(screen);
    if (found == store.sizes.end()) return std::nullopt;
    return found->second;
}

// The table of script functions: each row ties a script name to its C function and carries the
// signature, description and parameters shown for it. The C functions check their own arguments,
// so a changed argument rule has to be changed here as well for the text to match.
std::vector<ApiFunctionBuilder> ui_functions() {
    tables::BindingRows rows("ui");
    rows.fn("registerScreen", ui_register_screen, "(name, widgetTree, layer?)",
            "Registers (or replaces) a named screen: the widget table is decoded, validated and "
            "shown from the next frame on, drawn in order of layer (higher on top).")
        .param("name", "string", "screen name")
        .param("widgetTree", "table", "the root widget table")
        .optional_param("layer", "number", "stacking layer, default 0");
    rows.fn("updateScreen", ui_update_screen, "(name, widgetTree)",
            "Replaces a screen's widget tree; an unknown name is registered.")
        .param("name", "string", "screen name")
        .param("widgetTree", "table", "the root widget table");
    rows.fn("showScreen", ui_show_screen, "(name)",
            "Shows a registered screen from the next frame on.")
        .param("name", "string", "screen name");
    rows.fn("hideScreen", ui_hide_screen, "(name)", "Hides a screen; it stays registered.")
        .param("name", "string", "screen name");
    rows.fn("setScreenRenderLayer", ui_set_screen_render_layer, "(name, mask)",
            "Sets the render-layer mask of a screen: cameras, captures and overlays draw it only "
            "when their mask shares a bit with it.")
        .param("name", "string", "screen name")
        .param("mask", "number", "render-layer bit mask");
    // Both names are bound to the same function. The signature is put together per name, so each
    // one shows its own spelling, such as ui.removeScreen(name).
    for (const char* alias : {"unregisterScreen", "removeScreen"})
        rows.fn(alias, ui_unregister_screen, std::string("ui.") + alias + "(name)",
                "Removes a screen and what was recorded for it.")
            .param("name", "string", "screen name");
    rows.fn("registerCallbackEnv", ui_register_callback_env, "(key, env)",
            "Registers an environment whose global onCallback(id, data) receives the widget "
            "callbacks no component instance owns.")
        .param("key", "string", "registration key")
        .param("env", "table", "the environment table");
    rows.fn("unregisterCallbackEnv", ui_unregister_callback_env, "(key)",
            "Drops a callback environment registration.")
        .param("key", "string", "registration key");
    rows.fn("listScreens", ui_list_screens, "() -> { {name, visible, layer, hasRoot} }",
            "The registered screens as the last prepared frame saw them.")
        .returns("table", "screen records");
    rows.fn("getScreenTree", ui_get_screen_tree, "(screenName) -> table?",
            "The widget table last given for the screen (the table itself).")
        .param("screenName", "string", "screen name")
        .returns("table?", "the widget table");
    rows.fn("lastValidation", ui_last_validation, "(screenName?) -> table?",
            "The findings of the screen's last register or update, or of every screen with "
            "findings.")
        .optional_param("screenName", "string", "screen name")
        .returns("table?", "{ screen, errors, warnings, issues }");
    rows.fn("getAreaPos", ui_get_area_pos, "(id) -> {x, y}?",
            "The pivot of an area as last drawn, user drags included.")
        .param("id", "string", "area id")
        .returns("table?", "{ x, y }");
    rows.fn("getAreaSize", ui_get_area_size, "(id) -> {w, h}?",
            "The size of an area as last drawn.")
        .param("id", "string", "area id")
        .returns("table?", "{ w, h }");
    rows.fn("getDockLayout", ui_get_dock_layout, "(id) -> string?",
            "The split and tab arrangement of a dock area as JSON text.")
        .param("id", "string", "dock area id")
        .returns("string?", "the arrangement");
    rows.fn("screenSize", ui_screen_size, "() -> {width, height}",
            "The UI's coordinate space in points (0 x 0 before any frame).")
        .returns("table", "{ width, height }");
    rows.fn("getLayoutInfo", ui_get_layout_info, "(widgetId?) -> table?",
            "A widget's rectangle, content bounds and centres as last laid out; without a "
            "string id, every widget's by id.")
        .optional_param("widgetId", "any", "widget id")
        .returns("table?", "the rectangle table, or a map of them");
    rows.fn("response", ui_response, "(widgetId) -> table?",
            "What a widget reported in the latest frame: clicked, hovered, "
            "focused, changed and its value.")
        .param("widgetId", "string", "widget id")
        .returns("table?", "{ clicked, hovered, focused, changed, value }");
    rows.fn("focusedWidget", ui_focused_widget, "() -> string?",
            "The id of the widget holding keyboard focus.")
        .returns("string?", "widget id");
    rows.fn("registerBackgroundShader", ui_register_background_shader,
            "(name, wgsl, width?, height?)",
            "Renders a screen shader every UI frame into a target of that size (1280 x 720 by "
            "default), shown by widgets whose backgroundShader style names it.")
        .param("name", "any", "background name")
        .optional_param("wgsl", "any", "the shader source")
        .optional_param("width", "any", "target width in pixels")
        .optional_param("height", "any", "target height in pixels");
    rows.fn("setShaderUniforms", ui_set_shader_uniforms, "(name, uniforms)",
            "Sets a background shader's uniforms by name (scroll and velocity reach "
            "its engine block).")
        .param("name", "any", "background name")
        .param("uniforms", "any", "name -> number");
    rows.fn("screen", ui_screen, "(name) -> table?",
            "A proxy of the named screen (registered or not) with setResolution(width, height) "
            "and rasterize(target, elementId?, scale?, { origin = {x, y}?, clear? }?), which "
            "draws the screen, or one window element of it, into a render target.")
        .optional_param("name", "any", "screen name")
        .returns("table?", "{ _name, setResolution, rasterize }");
    rows.fn("captureWindow", ui_capture_window,
            "(screen, window, opts?) -> {rtHandle, texturePath}?",
            "Draws one window widget of a screen alone, shown or not, into a texture of "
            "opts.width x opts.height pixels (600 x 400 by default, at most 8192 each) and "
            "writes it as a PNG at texturePath.")
        .optional_param("screen", "any", "screen name")
        .optional_param("window", "any", "the window widget's id")
        .optional_param("opts", "any", "{ width?, height? }")
        .returns("table?", "{ rtHandle, texturePath }");
    return rows.take();
}

}  // namespace vorn::scripting::ui
