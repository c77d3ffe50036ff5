#pragma once
// The steps that turn a freshly run component module into an instance: parsing its field and
// event declarations, the per-type templates that spare later instances the parse, the public
// proxy and private table over hidden backings, the event objects, and the saved data written
// into the backings. register_component_instance runs them in order; hot reload reruns them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result/result.hpp"
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "vorn_scripting/script_value.hpp"
#include "vorn_scripting/vm_context.hpp"

struct lua_State;

namespace vorn::scripting {

struct PendingAssetRef;

struct WorldScriptingContext;

// ---- Field declarations ----------------------------------------------------------------------

struct SyncedField {
    std::string name;
    std::string kind;
    bool is_private = false;
    bool operator==(const SyncedField&) const = default;
};

// What one parse of `public` or `private` found.
struct ComponentFieldDeclarations {
    std::vector<SyncedField> synced_fields;  // parse order
    std::map<std::string, std::string>
        asset_fields;             // field -> "AssetRef<mesh>", "Resource<texture>"
    ComponentSchema field_specs;  // every field but aliases and computed ones
    std::map<std::string, std::vector<std::string>> aliases;
};

// Validates the named table of the environment, replacing each Field descriptor by its default.
// A missing table is an empty result.
Result<ComponentFieldDeclarations> parse_field_declarations(lua_State* L, int env_ref,
                                                            const std::string& type,
                                                            const char* table, bool is_private);
Result<ComponentFieldDeclarations> parse_public_declarations(lua_State* L, int env_ref,
                                                             const std::string& type);

// ---- Events ----------------------------------------------------------------------------------

struct EventSpec {
    std::map<std::string, FieldSpec> payload;
    bool sync = false;
};
using EventSchema = std::map<std::string, EventSpec>;

Result<EventSchema> parse_event_declarations(lua_State* L, int env_ref, const std::string& type);
// An empty schema removes the type's entry.
void store_event_schema(const std::string& type, const EventSchema& schema);
std::optional<EventSchema> component_events_for(std::string_view type);
// Builds the instance's event objects through the library's `__component_events`; a second
// binding of the same instance reuses its signal table, so subscribers stay connected.
Result<void> bind_component_events(lua_State* L, int env_ref, const std::string& instance_id,
                                   const std::string& type);
// Releases the instance's signal table reference (teardown).
void forget_component_event_signals(lua_State* L, const std::string& instance_id);
// Removes the instance's signal reference from the table and hands it over, not released.
std::optional<int> take_component_event_signals(const std::string& instance_id);

// ---- Public proxy and private table ----------------------------------------------------------

struct PublicProxyInstall {
    bool built = false;  // the type's shared schema tables were built by this call
    int schema_ref = 0;
    int asset_fields_ref = 0;
    int field_kinds_ref = 0;
};
Result<PublicProxyInstall> setup_public_dirty_tracking(lua_State* L, int env_ref,
                                                       const std::string& instance_id,
                                                       const std::string& type,
                                                       WorldScriptingContext& context);
void setup_private_proxy(lua_State* L, int env_ref, const std::string& instance_id,
                         const std::string& type);

// Names seen on a type's public proxies (thread-local).
std::optional<std::vector<std::string>> public_names_of_type(std::string_view type);
std::optional<std::vector<std::string>> public_methods_of_type(std::string_view type);

// ---- Saved data ------------------------------------------------------------------------------

// Refused values are logged and skipped; the live value stays. Never fails today; the result
// is there for the hot-reload report.
Result<void> apply_data_to_public(lua_State* L, int env_ref);
// The instance's declared public fields with their current values, as saved data takes them;
// none when the instance has no public proxy.
std::optional<ScriptValue> public_field_values(lua_State* L, int env_ref);
// The live public fields of the entity's script component `component` (its module path, its
// short type name or its instance name) in L's VM, as JSON object text: at most 256 fields,
// "self" and names beginning with "__" left out. None when the VM has no such instance.
std::optional<std::string> read_script_component_fields(lua_State* L, std::string_view entity_id,
                                                        std::string_view component);
// Resolves again the public asset fields of the instance that still hold the reference text
// they were saved with; a resolved value replaces the text. The fields still waiting.
std::vector<PendingAssetRef> retry_pending_asset_fields(
    lua_State* L, int env_ref, const std::string& instance_id,
    const std::vector<PendingAssetRef>& waiting);
Result<void> apply_data_to_private(WorldScriptingContext& context, int env_ref,
                                   const std::string& type);
void queue_sync_registration(const std::string& instance_id, const std::string& entity_id,
                             const std::string& type, const std::vector<SyncedField>& synced_fields,
                             const std::vector<std::string>& synced_functions,
                             const std::optional<ScriptValue>& data);

// Asset references held by instance fields (thread-local), read when an asset reloads to
// tell which instances get onAssetReload. A field tracked again keeps only its latest GUID.
struct TrackedAssetRef {
    std::string instance_id;
    std::string field;
    bool operator==(const TrackedAssetRef&) const = default;
};
void track_asset_ref(const std::string& instance_id, const std::string& field,
                     const std::string& guid);
std::vector<TrackedAssetRef> asset_ref_holders(std::string_view guid);
void forget_tracked_asset_refs(std::string_view instance_id);
// Calls onAssetReload(field) on each holder whose module defines it, in request order; a hook
// that fails is logged and counts. Answers how many were called.
std::size_t dispatch_asset_reload(WorldScriptingContext& context,
                                  const std::vector<TrackedAssetRef>& request);

// ---- Errors an instance reports about itself (self.reportError) --------------------------------

// Sets `reportError`, `clearError` and `errors` on the table at self_idx, each a closure over
// the entity id and the instance id.
void push_self_error_functions(lua_State* L, int self_idx, const std::string& entity_id,
                               const std::string& instance_id);
std::vector<std::string> reported_instance_errors(std::string_view instance_id);
void forget_reported_instance_errors(std::string_view instance_id);

// ---- Type templates --------------------------------------------------------------------------

struct TemplateFieldValue {
    std::string name;
    std::variant<ScriptValue, int> value;  // int: registry reference to a table
};

struct ComponentTypeTemplate {
    ComponentSchema public_schema;
    std::vector<TemplateFieldValue> field_values;
    std::vector<std::string> alias_names;
    std::optional<PublicProxyInstall> schema_refs;
    std::uint64_t source_fingerprint = 0;
    bool has_awake = false;
    bool has_start = false;
    bool has_init = false;
    bool has_update = false;
    bool has_fixed_update = false;
    bool has_editor_update = false;
    bool has_on_destroy = false;
    bool has_on_enable = false;
    bool has_on_disable = false;
    bool has_on_before_save = false;
    bool has_on_error = false;
    bool has_on_asset_reload = false;
    std::int32_t execution_order = 0;
    bool has_events = false;
};

std::uint64_t component_source_fingerprint(std::string_view identity, std::string_view source);
std::optional<ComponentTypeTemplate> type_template_remove(
    std::map<std::string, ComponentTypeTemplate>& cache, const std::string& module_path);
void release_field_value_refs(lua_State* L, const std::vector<TemplateFieldValue>& values);
void release_schema_refs(lua_State* L, const std::optional<PublicProxyInstall>& refs);
// Removes the type's template and releases its references.
void drop_type_template(WorldScriptingContext& context, const std::string& module_path);
// Removes the type's template when it no longer matches the source or the registries.
void validate_type_template(WorldScriptingContext& context, const std::string& module_path,
                            std::string_view identity, std::string_view source);
// Writes the template's values into the environment's `public`. Table values of asset fields
// are copied for each instance: an instance that edits its reference in place must not
// change every other instance of the type.
Result<void> apply_type_template(lua_State* L, int env_ref,
                                 const ComponentTypeTemplate& type_template);

// The template of a parsed type whose public fields are all simple (no nested descriptor,
// a kind a template can hold, no function value); none otherwise. Hook flags, order and
// fingerprint are left for the caller.
std::optional<ComponentTypeTemplate> build_type_template(
    lua_State* L, int env_ref, const ComponentFieldDeclarations& public_fields);

// Alias targets of the public declarations by type (thread-local); a later registration does
// not replace an entry.
std::optional<std::map<std::string, std::vector<std::string>>> component_alias_targets(
    std::string_view type);

void note_component_alias_targets(const std::string& type,
                                  const std::map<std::string, std::vector<std::string>>& aliases);

// Roles and init keys of the latest declarations of the types registered in the VM of `L`.
std::optional<std::string> component_role(lua_State* L, std::string_view module_path);
std::optional<std::vector<std::string>> component_init_keys(lua_State* L,
                                                            std::string_view module_path);

// The instances registered in the VM of `L` on an entity, and an instance's environment there.
std::vector<EntityInstanceEntry> entity_instances(lua_State* L, std::string_view entity_id);
std::optional<std::int32_t> instance_environment_ref(lua_State* L, std::string_view instance_id);

}  // namespace vorn::scripting
