#pragma once
// The documented globals behind the builtin library's internal hooks, the test hooks, the
// editor panels' data tables, the collector controls and the viewport functions. They follow
// the seven language globals in the registration's first step.
//
// Most of them read engine state that lives outside the script runtime. The engine hands that
// state over through the providers and the view state below, refreshed by its systems; until
// it does, each function answers its documented "not yet populated" value (nil or an empty
// table) instead of failing.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include "result/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// The 47 globals in documentation order, after loadstring.
std::vector<ApiFunctionBuilder> runtime_global_functions();

// ---- Engine data ------------------------------------------------------------------------------

struct RuntimeDataProviders {
    std::function<ScriptValue()> profiling;               // getProfilingDataTable
    std::function<std::optional<ScriptValue>()> memory;   // getMemoryDataTable
    std::function<std::optional<ScriptValue>()> physics;  // getPhysicsDataTable
    std::function<std::optional<ScriptValue>()> assets;   // getAssetsDataTable
    std::function<ScriptValue()> animation_ids;           // getLoadedAnimationIds
    std::function<ScriptValue()> entities;                // queryEntitiesTable
    std::function<std::uint64_t()> entities_revision;     // getEntitiesRevision
    // queryEntitiesFlex: the filter arguments as the script passed them.
    std::function<ScriptValue(const std::vector<ScriptValue>&)> entities_filtered;
    // getEntityDetailsTable(entityId): the script entity cache's answer for that id.
    std::function<std::optional<ScriptValue>(const std::string&)> entity_details;
    std::function<ScriptValue()> script_registry;  // getScriptRegistryTable
};
// Replaces the thread's providers whole; members left empty answer the default.
void install_runtime_data_providers(RuntimeDataProviders providers);
void clear_runtime_data_providers();
// requestEntityDetails leaves one id pending (a later call replaces it); the engine takes it
// once a frame and stores its description, which getEntityDetailsTable() then reads until the
// next description replaces it. Clearing the providers drops both.
void request_entity_details(std::string id);  // an empty id asks for nothing
std::optional<std::string> take_entity_details_request();
void set_entity_details(ScriptValue details);
const std::optional<ScriptValue>& entity_details();
// The profiling provider alone, installed by the script update once it runs with a
// profiler; the other providers stay. Installing the providers whole replaces it too.
void install_profiling_provider(std::function<ScriptValue()> provider);
bool profiling_provider_installed();
// queryEntitiesTable keeps the rows it read while the entities revision stays put; the
// engine drops them when it removes or adds entities behind the snapshot's back, so the
// next read builds them again.
void invalidate_entity_query_cache();
// The rows queryEntitiesTable answers: the cached ones while they are current.
ScriptValue entity_query_rows();

// The scripting diagnostics snapshot behind getLuauVmDataTable; the scripting engine installs
// it after registering a world VM and clears it when the context goes.
using VmDataProvider = std::function<ScriptValue()>;
void set_vm_data_provider(VmDataProvider provider);
void clear_vm_data_provider();
bool has_vm_data_provider();

// ---- Viewport ---------------------------------------------------------------------------------

// Column-major 4x4 matrices, as the renderer's camera keeps them.
using Mat4 = std::array<double, 16>;

struct ScriptViewState {
    double viewport_width = 0.0;
    double viewport_height = 0.0;
    // The main camera as it last rendered; none before it did.
    std::optional<Mat4> view;
    std::optional<Mat4> projection;
    // The hit tables picking found under the cursor and at the centre of the view; nil when
    // nothing was hit.
    ScriptValue pointer_hit;
    ScriptValue look_hit;
    ScriptValue cameras = ScriptArray{};
};
// The renderer stores the main viewport's state once per frame, after the main camera drew.
void set_script_view_state(ScriptViewState state);
const ScriptViewState& script_view_state();

// ---- Collector modes --------------------------------------------------------------------------

enum class LuauGcMode : std::uint8_t { Incremental = 0, Deferred = 1, Manual = 2 };
// The mode luauGcSetMode chose for this VM; the end-of-frame pass collects deferred VMs.
LuauGcMode luau_gc_mode(lua_State* vm);
// Runs the end-of-frame collection of a VM in deferred mode; other modes do nothing.
void collect_deferred_vm(lua_State* vm);
void forget_luau_gc_mode(lua_State* vm);

// ---- Builtin library hooks --------------------------------------------------------------------

// The computed-field registry the library handed over, pushed onto the stack (nil when none).
void push_computed_registry(lua_State* L);

struct BuiltinLibraryFile {
    std::string path;  // relative to /vorn/source/libs/@builtin/
    std::string content;
};
// Writes fetched library files the way the boot does; the count written, or the failure.
// `world_session_bound` refuses the call while a world session is bound.
struct BuiltinMaterializer {
    std::function<Result<std::size_t>(const std::vector<BuiltinLibraryFile>&)> write;
    std::function<bool()> world_session_bound;
};
void install_builtin_materializer(BuiltinMaterializer materializer);
void clear_builtin_materializer();
// A library-relative path that stays inside the builtin folder, or the reason it does not.
Result<std::string> checked_builtin_path(const std::string& path);

// ---- Agent notices ----------------------------------------------------------------------------

struct NoticeRow {
    std::string key;  // the template
    std::string message;
    std::string severity;  // info, warn, error
    std::string origin;    // builtin, user
    std::optional<std::string> location;
};
// A notice from its template and parameters ("{name}" placeholders are filled); fails on a
// severity other than info, warn or error.
Result<NoticeRow> build_notice(std::string key, const std::map<std::string, std::string>& params,
                               std::string severity, std::string origin,
                               std::optional<std::string> location);
// Queues the notice unless its key is suppressed (then only counts it) or a notice of the same
// key and origin already waits (the first one stays, with its parameters).
void post_notice(NoticeRow row);
// "chunk:line" of the nearest Luau frame calling into the engine.
std::optional<std::string> caller_location(lua_State* L);
std::vector<NoticeRow> pending_notices();
// Empties the pending queue for the operating agent's next tool call.
std::vector<NoticeRow> drain_notices();
void clear_notices();

// ---- Test runner ------------------------------------------------------------------------------

struct ScriptTestResult {
    std::string suite;
    std::string test;
    bool passed = false;
    std::optional<std::string> error;
};
std::vector<ScriptTestResult> script_test_results();
void clear_script_test_results();
// The accumulated results as a markdown table with a pass/fail count line.
std::string script_test_summary_markdown();

}  // namespace vorn::scripting
