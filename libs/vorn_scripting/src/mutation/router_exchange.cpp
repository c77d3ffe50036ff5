/*
 * Keeps one set of hand-over slots per thread, through which script code and the code that routes
 * its changes pass values to each other. Queued items such as field writes, asset lookups and UI
 * commands pile up until a take function moves them out and leaves an empty container behind.
 * Published tables are handed out by reference and edited in place. Post-process changes are noted
 * by name and stay pending until a published status list bears them out. Both sides have to run on
 * the same thread, since another thread sees its own separate set.
 */
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/post_process_status.hpp"

#include <algorithm>
#include <utility>

namespace vorn::scripting {

namespace {

struct Exchange {
    FieldWrites field_writes;
    std::vector<AssetIdLookup> asset_lookups;
    std::map<std::string, std::vector<ComponentErrorView>> errors;
    std::set<std::string> notified;
    std::vector<SceneLayerView> layers;
    std::vector<PostProcessStatus> post_process;
    std::vector<std::string> post_process_adds;
    std::vector<std::string> post_process_removes;
    std::vector<UiCommand> ui_commands;
    PublishedUiState ui_state;
    PublishedRenderPassState render_passes;
    std::map<std::string, MaterialSchema> material_schemas;
};

Exchange& exchange() {
    thread_local Exchange state;
    return state;
}

}  // namespace

void record_proxy_field_write(const std::string& entity_id, const std::string& field,
                              vorn::reflect::JsonValue value) {
    // A second write to the same entity and field before the next take replaces the first, so only
    // the last value is delivered.
    exchange().field_writes[entity_id][field] = std::move(value);
}

FieldWrites take_proxy_field_writes() {
    return std::exchange(exchange().field_writes, {});
}

void queue_asset_id_lookup(AssetIdLookup lookup) {
    exchange().asset_lookups.push_back(std::move(lookup));
}

std::vector<AssetIdLookup> take_asset_id_lookups() {
    return std::exchange(exchange().asset_lookups, {});
}

std::map<std::string, std::vector<ComponentErrorView>>& published_component_errors() {
    return exchange().errors;
}

std::set<std::string>& notified_error_keys() {
    return exchange().notified;
}

std::vector<SceneLayerView>& published_scene_layers() {
    return exchange().layers;
}

namespace {

void drop_name(std::vector<std::string>& names, const std::string& name) {
    std::erase(names, name);
}

void add_name(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

const std::vector<PostProcessStatus>& published_post_process_status() {
    return exchange().post_process;
}

void note_post_process_add(const std::string& name) {
    // Dropping the name from the opposite list first keeps it in at most one of the two: an add
    // followed by a remove leaves just the remove pending.
    drop_name(exchange().post_process_removes, name);
    add_name(exchange().post_process_adds, name);
}

void note_post_process_remove(const std::string& name) {
    drop_name(exchange().post_process_adds, name);
    add_name(exchange().post_process_removes, name);
}

const std::vector<std::string>& pending_post_process_adds() {
    return exchange().post_process_adds;
}

const std::vector<std::string>& pending_post_process_removes() {
    return exchange().post_process_removes;
}

void publish_post_process_status(std::vector<PostProcessStatus> rows) {
    auto& state = exchange();
    auto published = [&](const std::string& name) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const PostProcessStatus& row) { return row.name == name; });
    };
    // An add is settled once its name appears in the rows, a remove once its name is gone from
    // them. With bloom waiting to be added, blur waiting to be removed and rows listing both, the
    // add is dropped and the remove stays.
    std::erase_if(state.post_process_adds, published);
    std::erase_if(state.post_process_removes,
                  [&](const std::string& name) { return !published(name); });
    // Moved last, because the lambda above still reads rows by reference.
    state.post_process = std::move(rows);
}

void queue_ui_command(UiCommand command) {
    exchange().ui_commands.push_back(std::move(command));
}

std::vector<UiCommand> take_ui_commands() {
    return std::exchange(exchange().ui_commands, {});
}

PublishedUiState& published_ui_state() {
    return exchange().ui_state;
}

PublishedRenderPassState& published_render_pass_state() {
    return exchange().render_passes;
}

std::map<std::string, MaterialSchema>& published_material_schemas() {
    return exchange().material_schemas;
}

void reset_router_exchange() {
    // Resets the calling thread's slots only. References returned earlier still name the same
    // members, but references to elements inside them no longer hold.
    exchange() = Exchange{};
}

}  // namespace vorn::scripting
