/*
 * Decides which component instances get their update hooks called and in what order, and keeps the
 * asset references that instances are still waiting for. Each hook has its own sorted list of
 * environment ref and execution order, filled from the instance's record, so the record must be in
 * the table before it is added to the lists. The pending references live apart from the table, in
 * a per-thread map keyed by instance id.
 */
#include "vorn_scripting/script_env.hpp"

#include <algorithm>
#include <map>

namespace vorn::scripting {

namespace {

// Execution order decides and the environment ref breaks ties: ref 7 with order 0 comes before ref
// 3 with order 1, which comes before ref 5 with order 1.
bool entry_less(const HookEntry& a, const HookEntry& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
}

// The list is ordered by (order, id) with no two equal entries, so a copy of the entry can only
// sit where it would go: no walk over the whole list for each instance added.
void insert_sorted(std::vector<HookEntry>& list, HookEntry entry) {
    auto at = std::lower_bound(list.begin(), list.end(), entry, entry_less);
    if (at != list.end() && *at == entry) return;
    list.insert(at, entry);
}

void remove_all(std::vector<HookEntry>& list, std::int32_t env_ref) {
    // Matches on the ref alone, so an entry goes even when the record's execution order has
    // changed since it was inserted.
    std::erase_if(list, [&](const HookEntry& entry) { return entry.first == env_ref; });
}

std::map<std::string, std::vector<PendingAssetRef>, std::less<>>& pending_asset_refs() {
    thread_local std::map<std::string, std::vector<PendingAssetRef>, std::less<>> map;
    return map;
}

}  // namespace

// From the newest record: registration looks up the record it has just appended.
ComponentInstanceRecord* ComponentInstanceTable::find_by_env_ref(std::int32_t env_ref) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->env_ref == env_ref) return &*it;
    return nullptr;
}

void ComponentInstanceTable::add_to_hook_lists(std::int32_t env_ref) {
    const auto* record = find_by_env_ref(env_ref);
    // A disabled instance joins no list. An entry already listed under another order does not
    // count as a duplicate, so after a change of execution order the old entries must be removed
    // before this runs.
    if (!record || !record->enabled) return;
    const auto order = record->execution_order;
    if (record->has_update) insert_sorted(update_list, {env_ref, order});
    if (record->has_fixed_update) insert_sorted(fixed_update_list, {env_ref, order});
    if (record->has_editor_update) insert_sorted(editor_update_list, {env_ref, order});
}

void ComponentInstanceTable::remove_from_hook_lists(std::int32_t env_ref) {
    remove_all(update_list, env_ref);
    remove_all(fixed_update_list, env_ref);
    remove_all(editor_update_list, env_ref);
}

ComponentInstanceRecord* find_instance_record(std::vector<ComponentInstanceRecord>& records,
                                              std::string_view instance_id) {
    // Records without an id are skipped. The result points into the vector and goes stale when the
    // vector reallocates.
    for (auto& record : records)
        if (record.instance_id && *record.instance_id == instance_id) return &record;
    return nullptr;
}

ComponentInstanceRecord& set_instance_id(ComponentInstanceRecord& record, std::string instance_id) {
    record.instance_id = std::move(instance_id);
    return record;
}

bool has_pending_asset_refs(std::string_view instance_id) {
    return pending_asset_refs().find(instance_id) != pending_asset_refs().end();
}

std::vector<std::pair<std::string, std::vector<PendingAssetRef>>> snapshot_pending_asset_refs() {
    // A copy, so the caller can note or clear references while walking it.
    return {pending_asset_refs().begin(), pending_asset_refs().end()};
}

void note_pending_asset_ref(const std::string& instance_id, const std::string& field,
                            std::string raw_reference) {
    // Creates the list on the instance's first reference; a field noted again keeps its place and
    // takes the newer reference.
    auto& entries = pending_asset_refs()[instance_id];
    for (auto& entry : entries)
        if (entry.field == field) {
            entry.raw_reference = std::move(raw_reference);
            return;
        }
    entries.push_back({field, std::move(raw_reference)});
}

void clear_pending_asset_refs(std::string_view instance_id) {
    if (auto it = pending_asset_refs().find(instance_id); it != pending_asset_refs().end())
        pending_asset_refs().erase(it);
}

}  // namespace vorn::scripting
