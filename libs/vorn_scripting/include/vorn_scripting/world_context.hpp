#pragma once
// The scripting context of one loaded world: its Luau VM, its bytecode cache and the records
// through which the world's scripts run, and the host their writes go through. The engine keeps
// one context at a time (see engine_api.hpp); nothing below assumes there is only one.

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result/result.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/script_env.hpp"
#include "vorn_scripting/script_host.hpp"

struct lua_State;

namespace vorn::scripting {

// ---- Bytecode cache -------------------------------------------------------------------------

struct BytecodeCacheKey {
    std::string chunk_name;
    std::uint64_t content_hash = 0;  // SipHash-1-3 (keys 0) of name, 0xFF, source, 0xFF
    bool operator==(const BytecodeCacheKey&) const = default;
};

struct BytecodeCacheKeyHash {
    std::size_t operator()(const BytecodeCacheKey& key) const noexcept {
        return static_cast<std::size_t>(key.content_hash);
    }
};

std::uint64_t chunk_content_hash(std::string_view chunk_name, std::string_view source);

// Bytecode per (chunk name, source). Bounded: every changed source adds an entry, so a long
// editing session would otherwise grow it for the context's whole life; the oldest entries go
// first once the total passes the byte budget.
class BytecodeCache {
  public:
    static constexpr std::size_t kDefaultByteBudget = std::size_t{64} << 20;

    explicit BytecodeCache(std::size_t byte_budget = kDefaultByteBudget)
        : byte_budget_(byte_budget) {}

    const std::string* find(const BytecodeCacheKey& key) const;
    void store(BytecodeCacheKey key, std::string bytecode);  // replaces an entry under the key
    void clear();
    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    void evict_to_budget();

    struct Entry {
        std::string bytecode;
        std::list<BytecodeCacheKey>::iterator age;
    };
    std::size_t byte_budget_;
    std::size_t bytes_ = 0;
    std::unordered_map<BytecodeCacheKey, Entry, BytecodeCacheKeyHash> entries_;
    std::list<BytecodeCacheKey> oldest_first_;
};

// True for the names generated per execution ("__exec_<n>", "__exec_sync_<n>"): each is used
// once, so caching their bytecode would only grow the cache.
bool is_generated_exec_chunk_name(std::string_view chunk_name);

// ---- The context ----------------------------------------------------------------------------

// One garbage-collection event of the deferred collector step.
struct GcEvent {
    double timestamp = 0;  // seconds on the getTime clock
    double before_kb = 0;
    double after_kb = 0;
    double freed_kb = 0;
};

inline constexpr std::size_t kGcEventRingCapacity = 50;

struct SuspendedHook {
    std::int32_t thread_ref = 0;
    lua_State* thread = nullptr;
};

// A scene layer's entrypoint: the table its hooks are found in (held by registry reference),
// which hooks it has and whether it still awaits its onLoad. `name` is the layer's key.
struct SceneEntrypoint {
    std::string name;
    std::string source;
    std::int32_t callback_ref = 0;
    bool has_update = false;
    bool awaiting_onload = true;
    std::string path;  // the entrypoint's file, as messages name it
    bool has_onload = false;
    bool has_onunload = false;
};

// Members are declared so that the VM goes first when the context is dropped: closing the
// state frees every Luau object the other records point at.
struct WorldScriptingContext {
    std::string name;
    std::uint8_t memory_category_counter = 0;
    BytecodeCache bytecode_cache;
    // Component chunks as loaded, by chunk name: the source's content hash and the registry
    // reference of its main function, which every instance of that source runs a clone of.
    std::unordered_map<std::string, std::pair<std::uint64_t, std::int32_t>> loaded_chunks;
    std::optional<std::int32_t> scratch_table_ref;
    std::vector<std::pair<lua_State*, std::int32_t>> coroutine_pool;
    std::optional<std::pair<lua_State*, std::int32_t>> hook_thread;
    std::map<std::pair<std::int32_t, std::string>, SuspendedHook> suspended_hooks;
    bool initialized = false;
    ComponentInstanceTable instances;
    std::unordered_map<std::int32_t, std::size_t>
        instance_index;  // env_ref -> index in instances.records
    // Component instance id -> env_ref, of this context's records only: the same id may live
    // in another context too.
    std::unordered_map<std::string, std::int32_t> instance_refs;
    // Watched environments whose records keep their hook functions: table address -> env_ref.
    std::unordered_map<const void*, std::int32_t> hook_envs;
    // Where the record of each update_list entry was found in the last frame: tried before the
    // index, which costs a hash lookup (and a wait on memory) per instance and frame.
    std::vector<std::size_t> update_positions;
    std::map<std::string, ComponentTypeTemplate> type_templates;  // by module path
    std::deque<GcEvent> gc_events;
    std::map<std::string, SceneEntrypoint> scene_entrypoints;  // by name
    std::uint64_t frame_count = 0;                             // frames the per-frame update ran
    std::vector<std::array<std::string, 3>> further;
    // UI commands waiting for the router; each run appends the thread's queue and takes all.
    std::vector<UiCommand> ui_commands;
    // What the world's scripts share with the engine; the VM below is attached to it.
    ScriptHost host{this};
    luau::LuauVm vm;

    WorldScriptingContext(std::string name, luau::LuauVm vm);
    ~WorldScriptingContext();
    WorldScriptingContext(const WorldScriptingContext&) = delete;
    WorldScriptingContext& operator=(const WorldScriptingContext&) = delete;

    lua_State* main_state() const { return vm.main_state(); }
    std::uint8_t coverage_level() const { return vm.coverage_level; }
    void record_gc_event(GcEvent event);  // keeps the newest kGcEventRingCapacity
};

// ---- Chunk compilation ----------------------------------------------------------------------

// The compile options of world chunks: mutable "engine", "layers", "world"; builtin `typeof`
// disabled; the context's coverage level.
luau::CompileOptions world_chunk_compile_options(std::uint8_t coverage_level);

// Bytecode of (chunk name, source), from the cache or freshly compiled from the lowered
// source; the error text is ready to show ("Compilation error in '...': ..." or, for executed
// chunks, "Compile error at line N: ..." with the line quoted).
Result<std::string> compile_chunk_cached(WorldScriptingContext& context,
                                         std::string_view chunk_name, std::string_view source);

// Reshapes a compile error of an executed chunk to name its line and quote it.
std::string rewrite_exec_compile_error(std::string_view chunk_name, std::string_view error_text,
                                       std::string_view lowered_source);

}  // namespace vorn::scripting
