#include "vorn_mcp/engine_state.hpp"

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
    replace(perf_store(), std::optional(std::move(summary)));
}
std::optional<PerfSummary> perf_summary() {
    return copy(perf_store());
}
void set_agent_gate_reason(std::optional<std::string> reason) {
    replace(gate_store(), std::move(reason));
}
std::optional<std::string> agent_gate_reason() {
    return copy(gate_store());
}

}  // namespace vorn::mcp
