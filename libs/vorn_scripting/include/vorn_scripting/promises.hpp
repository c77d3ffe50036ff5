#pragma once
// Promises: string keys that asynchronous engine work settles and that tasks await with
// `task.await(key)`. A result that arrives before anyone awaits its key is kept as an early
// result and handed over when the await comes. Thread-local to the script thread; worker
// threads report through `post_async_success` / `post_async_failure` (task_runner.hpp).

#include "vorn_scripting/script_value.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

// The object key of a rejected promise's value: {"@@promise_rejected@@": error text}.
inline constexpr std::string_view kPromiseRejectedKey = "@@promise_rejected@@";

// ---- The promise table ----------------------------------------------------------------------

// Files a pending entry (the asynchronous bindings do this when they hand out a key).
void register_pending_promise(const std::string& key);
// A new pending key "promise_<n>" from this thread's counter.
std::string create_promise();
bool promise_is_pending(const std::string& key);
// Settled: a settled entry, or a result kept for an awaiter that has not come yet.
bool promise_is_settled(const std::string& key);
// Removes and returns the settled value, or none when absent or not settled.
std::optional<ScriptValue> take_settled_promise(const std::string& key);

void resolve_promise(const std::string& key, const ScriptValue& value);
struct PromiseLogContext {
    std::optional<std::string> component;
    std::optional<std::string> entity_id;
};
void reject_promise(const std::string& key, const std::string& error,
                    const PromiseLogContext& context = {});

// ---- Awaiting -------------------------------------------------------------------------------

void register_await(TaskScheduler& scheduler, TaskId task, const std::string& key, VmKey vm);
// Wakes the first task (across this thread's VMs) awaiting the key; true when one was woken.
// Otherwise the text is kept as the key's early result.
bool complete_awaited_promise(const std::string& key, const std::optional<std::string>& text);

std::optional<std::optional<std::string>> take_early_result(const std::string& key);
void store_early_result(const std::string& key, const std::optional<std::string>& text);
void record_promise_result(TaskScheduler& scheduler, TaskId task,
                           const std::optional<std::string>& text);

// ---- Text forms -----------------------------------------------------------------------------

// Shortest round-trip decimal without exponent; "NaN", "inf", "-inf".
std::string number_text(double value);
// What an awaiting task receives: none for Null, JSON for arrays, objects and asset references.
std::optional<std::string> script_value_text(const ScriptValue& value);
// Compact JSON; none when it cannot be written (text that is not valid UTF-8).
std::optional<std::string> script_value_json_text(const ScriptValue& value);

}  // namespace vorn::scripting
