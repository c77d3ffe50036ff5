#pragma once
// The live script component instances of one world scripting context and the three hook
// lists the per-frame passes walk. An instance is known in the lists by its environment's
// registry reference; each list stays sorted by (execution order, reference), so the order in
// which instances run never depends on the order in which they were registered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::scripting {

struct ComponentInstanceRecord {
    std::string name;  // the component type (module path), shown in messages
    std::optional<std::string> instance_id;
    std::optional<std::string> entity_id;
    std::optional<std::string> instance_name;
    std::optional<std::string> source_file;
    std::string scene_owner;
    std::int32_t env_ref = 0;
    std::int32_t execution_order = 0;
    std::uint8_t memory_category = 0;
    // Behaviours only: the fingerprint of (script name, source) that built the environment.
    std::optional<std::uint64_t> source_fingerprint;
    bool enabled = true;

    bool has_awake = false;
    bool has_start = false;
    bool has_init = false;
    bool has_update = false;
    bool has_fixed_update = false;
    bool has_editor_update = false;
    bool has_on_enable = false;
    bool has_on_disable = false;
    bool has_on_destroy = false;
    bool has_on_error = false;
    bool has_on_before_save = false;
    bool has_on_asset_reload = false;
    bool awake_done = false;
    bool start_done = false;

    // The per-frame hooks as the passes call them, so that a call reads no environment:
    // registry references to the functions, kHookUnknown (look the hook up in the environment)
    // or kHookAbsent. Kept only for a watched environment, and refreshed whenever a write to it
    // names a hook (see component_instances.cpp).
    static constexpr std::int32_t kHookUnknown = 0;
    static constexpr std::int32_t kHookAbsent = -1;
    std::int32_t update_fn = kHookUnknown;
    std::int32_t fixed_update_fn = kHookUnknown;
    std::int32_t editor_update_fn = kHookUnknown;
    const void* update_closure = nullptr;  // only brought into the cache ahead of its call

    std::vector<std::string> synced_fields;
    std::vector<std::string> synced_field_kinds;  // parallel to synced_fields
    std::vector<std::string> synced_functions;

    std::uint32_t error_count = 0;
    // Per-frame hooks the execute watchdog had to stop: this record never calls them again (a
    // reload of the script makes a new record), so one runaway hook costs one budget, not one a
    // frame.
    static constexpr std::uint8_t kStoppedUpdate = 1;
    static constexpr std::uint8_t kStoppedFixedUpdate = 2;
    static constexpr std::uint8_t kStoppedEditorUpdate = 4;
    std::uint8_t stopped_hooks = 0;
    // The hook error last logged in full (a hash of the hook's name and the text) and how often
    // the same error came again since without being logged.
    std::uint64_t last_error_key = 0;
    std::uint32_t error_repeats = 0;
    std::uint64_t last_update_us = 0;
    double avg_update_us = 0.0;
    std::uint64_t max_update_us = 0;
    std::uint64_t update_calls = 0;
    std::uint64_t last_fixed_us = 0;
    double avg_fixed_us = 0.0;
    std::uint64_t max_fixed_us = 0;
    std::uint64_t fixed_update_calls = 0;
};

// (env_ref, execution order)
using HookEntry = std::pair<std::int32_t, std::int32_t>;

struct ComponentInstanceTable {
    std::vector<ComponentInstanceRecord> records;
    std::vector<HookEntry> update_list;
    std::vector<HookEntry> fixed_update_list;
    std::vector<HookEntry> editor_update_list;

    // Enters an enabled instance into every list whose hook its module defines; an entry that
    // is already there is not doubled. Unknown or disabled instances are ignored.
    void add_to_hook_lists(std::int32_t env_ref);
    void remove_from_hook_lists(std::int32_t env_ref);

    ComponentInstanceRecord* find_by_env_ref(std::int32_t env_ref);
};

ComponentInstanceRecord* find_instance_record(std::vector<ComponentInstanceRecord>& records,
                                              std::string_view instance_id);
ComponentInstanceRecord& set_instance_id(ComponentInstanceRecord& record, std::string instance_id);

// Public fields whose asset reference did not resolve when saved data was applied, kept per
// instance id for a retry once the asset registers (thread-local).
struct PendingAssetRef {
    std::string field;
    std::string raw_reference;
    bool operator==(const PendingAssetRef&) const = default;
};
bool has_pending_asset_refs(std::string_view instance_id);
std::vector<std::pair<std::string, std::vector<PendingAssetRef>>> snapshot_pending_asset_refs();
// Records (or updates in place) the field's raw reference for the instance.
void note_pending_asset_ref(const std::string& instance_id, const std::string& field,
                            std::string raw_reference);
void clear_pending_asset_refs(std::string_view instance_id);

}  // namespace vorn::scripting
