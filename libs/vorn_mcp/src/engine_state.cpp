#include "vorn_mcp/engine_state.hpp"

#include <vorn_log/log.hpp>

#include <mutex>
#include <shared_mutex>

namespace vorn::mcp {
namespace {

template <class T>
struct Store {
    std::shared_mutex mutex;
    std::optional<T> value;
};

Store<EngineStateSnapshot>& state_store() {
    static Store<EngineStateSnapshot> store;
    return store;
}
Store<PerfSummary>& perf_store() {
    static Store<PerfSummary> store;
    return store;
}
Store<std::function<PerfSummary()>>& perf_source_store() {
    static Store<std::function<PerfSummary()>> store;
    return store;
}
Store<std::string>& gate_store() {
    static Store<std::string> store;
    return store;
}

// The record is built before the lock is taken, so readers wait only for a move.
template <class T>
void replace(Store<T>& store, std::optional<T> value) {
    std::unique_lock lock(store.mutex);
    store.value = std::move(value);
}
template <class T>
std::optional<T> copy(Store<T>& store) {
    std::shared_lock lock(store.mutex);
    return store.value;
}

}  // namespace

void publish_engine_state(EngineStateSnapshot snapshot) {
    replace(state_store(), std::optional(std::move(snapshot)));
}
std::optional<EngineStateSnapshot> engine_state() {
    return copy(state_store());
}
void publish_perf_summary(PerfSummary summary) {
    replace(perf_source_store(), std::optional<std::function<PerfSummary()>>());
    replace(perf_store(), std::optional(std::move(summary)));
}
void publish_perf_summary_source(std::function<PerfSummary()> source) {
    replace(perf_store(), std::optional<PerfSummary>());
    replace(perf_source_store(), std::optional(std::move(source)));
}
std::optional<PerfSummary> perf_summary() {
    // Called outside the lock: the source takes locks of its own.
    if (auto source = copy(perf_source_store()); source && *source) return (*source)();
    return copy(perf_store());
}
void set_agent_mutation_gate(std::optional<std::string> reason) {
    Store<std::string>& store = gate_store();
    {
        std::shared_lock lock(store.mutex);
        if (store.value == reason) return;
    }
    // The comparison and the write are two sections: two callers changing it at once may both
    // log, and the last one's value stays.
    if (reason)
        VORN_WARN("agent-mutation gate ARMED: {}", *reason);
    else
        VORN_INFO(
            "agent-mutation gate cleared \u2014 live session re-established; agent mutation "
            "tools resume");
    replace(store, std::move(reason));
}
std::optional<std::string> agent_mutation_gate() {
    return copy(gate_store());
}

namespace {

std::mutex g_shader_failures_lock;
std::map<std::string, std::string>& shader_failures() {
    static std::map<std::string, std::string> table;
    return table;
}

}  // namespace

void publish_shader_compile_failures(std::map<std::string, std::string> failures) {
    std::lock_guard guard(g_shader_failures_lock);
    shader_failures() = std::move(failures);
}

std::map<std::string, std::string> shader_compile_failures() {
    std::lock_guard guard(g_shader_failures_lock);
    return shader_failures();
}

}  // namespace vorn::mcp
