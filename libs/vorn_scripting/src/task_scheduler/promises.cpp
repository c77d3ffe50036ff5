// The promise table, early results, awaits and the text forms in which values travel.

#include "vorn_scripting/promises.hpp"

#include "vorn_log/log.hpp"

#include "luau/api.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace vorn::scripting {

namespace {

struct PromiseEntry {
    bool settled = false;
    ScriptValue value;
};

struct PromiseTables {
    std::unordered_map<std::string, PromiseEntry> promises;
    std::unordered_map<std::string, std::optional<std::string>> early_results;
    // Keys whose result was handed to a script, newest last: a second completion of one of them
    // is dropped, so a promise keeps its first result. Bounded; a fresh promise under a key
    // takes the key off.
    std::unordered_set<std::string> delivered;
    std::deque<std::string> delivered_order;
    std::uint64_t next_id = 0;
};

constexpr std::size_t kDeliveredKeys = 4096;

PromiseTables& promises_tables() {
    thread_local PromiseTables t;
    return t;
}

void mark_delivered(const std::string& key) {
    auto& t = promises_tables();
    if (!t.delivered.insert(key).second) return;
    t.delivered_order.push_back(key);
    if (t.delivered_order.size() > kDeliveredKeys) {
        t.delivered.erase(t.delivered_order.front());
        t.delivered_order.pop_front();
    }
}

bool was_delivered(const std::string& key) {
    return promises_tables().delivered.count(key) != 0;
}

void forget_delivered(const std::string& key) {
    auto& t = promises_tables();
    if (t.delivered.erase(key) == 0) return;
    std::erase(t.delivered_order, key);
}

// A promise settled once stays as it was: the first result is the one scripts see.
bool already_settled(const std::string& key) {
    auto& promises = promises_tables().promises;
    auto found = promises.find(key);
    if (found != promises.end()) return found->second.settled;
    return was_delivered(key) || promises_tables().early_results.count(key) != 0;
}

// Deep enough for any value a binding settles; guards the recursion against pathological trees.
constexpr int kMaxValueDepth = 64;

bool to_json(const ScriptValue& value, nlohmann::json& out, int depth) {
    if (depth > kMaxValueDepth) return false;
    switch (value.kind()) {
        case ScriptValueKind::Null:
            out = nullptr;
            return true;
        case ScriptValueKind::Bool:
            out = std::get<bool>(value.data);
            return true;
        case ScriptValueKind::Number: {
            const double n = std::get<double>(value.data);
            if (std::isfinite(n))
                out = n;
            else
                out = nullptr;
            return true;
        }
        case ScriptValueKind::String:
            out = std::get<std::string>(value.data);
            return true;
        case ScriptValueKind::Array: {
            out = nlohmann::json::array();
            for (const auto& item : std::get<ScriptArray>(value.data)) {
                nlohmann::json element;
                if (!to_json(item, element, depth + 1)) return false;
                out.push_back(std::move(element));
            }
            return true;
        }
        case ScriptValueKind::Object: {
            out = nlohmann::json::object();
            for (const auto& [key, item] : std::get<ScriptObject>(value.data)) {
                nlohmann::json element;
                if (!to_json(item, element, depth + 1)) return false;
                out[key] = std::move(element);
            }
            return true;
        }
        case ScriptValueKind::AssetRef:
            break;
    }
    return false;
}

}  // namespace

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

std::optional<std::string> script_value_json_text(const ScriptValue& value) {
    std::string text;
    try {
        if (value.kind() == ScriptValueKind::AssetRef) {
            // Written by hand: the key order is fixed (__ref, type, name), not sorted.
            const auto& ref = std::get<AssetRefValue>(value.data);
            text = "{\"__ref\":" + nlohmann::json(ref.guid).dump();
            if (ref.type) text += ",\"type\":" + nlohmann::json(*ref.type).dump();
            if (ref.name) text += ",\"name\":" + nlohmann::json(*ref.name).dump();
            text += "}";
            return text;
        }
        nlohmann::json json;
        if (!to_json(value, json, 0)) {
            // Asset references nested in arrays or objects.
            if (value.kind() != ScriptValueKind::Array && value.kind() != ScriptValueKind::Object)
                return std::nullopt;
            std::string out = value.kind() == ScriptValueKind::Array ? "[" : "{";
            bool first = true;
            auto append = [&](const ScriptValue& item) -> bool {
                auto part = script_value_json_text(item);
                if (!part) return false;
                out += *part;
                return true;
            };
            if (value.kind() == ScriptValueKind::Array) {
                for (const auto& item : std::get<ScriptArray>(value.data)) {
                    if (!first) out += ",";
                    first = false;
                    if (!append(item)) return std::nullopt;
                }
                out += "]";
            } else {
                for (const auto& [key, item] : std::get<ScriptObject>(value.data)) {
                    if (!first) out += ",";
                    first = false;
                    out += nlohmann::json(key).dump() + ":";
                    if (!append(item)) return std::nullopt;
                }
                out += "}";
            }
            return out;
        }
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not valid UTF-8 has no JSON form.
        return std::nullopt;
    }
}

std::optional<std::string> script_value_text(const ScriptValue& value) {
    switch (value.kind()) {
        case ScriptValueKind::Null:
            return std::nullopt;
        case ScriptValueKind::Bool:
            return std::get<bool>(value.data) ? "true" : "false";
        case ScriptValueKind::Number:
            return number_text(std::get<double>(value.data));
        case ScriptValueKind::String:
            return std::get<std::string>(value.data);
        default:
            return script_value_json_text(value);
    }
}

void register_pending_promise(const std::string& key) {
    forget_delivered(key);
    promises_tables().early_results.erase(key);
    promises_tables().promises[key] = PromiseEntry{};
}

std::string create_promise() {
    auto& t = promises_tables();
    std::string key = "promise_" + std::to_string(++t.next_id);
    forget_delivered(key);
    t.early_results.erase(key);
    t.promises[key] = PromiseEntry{};
    return key;
}

bool promise_is_pending(const std::string& key) {
    auto& promises = promises_tables().promises;
    auto found = promises.find(key);
    return found != promises.end() && !found->second.settled;
}

bool promise_is_settled(const std::string& key) {
    auto& promises = promises_tables().promises;
    if (auto found = promises.find(key); found != promises.end()) return found->second.settled;
    return promises_tables().early_results.count(key) != 0;
}

std::optional<ScriptValue> take_settled_promise(const std::string& key) {
    auto& promises = promises_tables().promises;
    auto found = promises.find(key);
    if (found == promises.end() || !found->second.settled) return std::nullopt;
    ScriptValue value = std::move(found->second.value);
    promises.erase(found);
    mark_delivered(key);
    return value;
}

std::optional<std::optional<std::string>> take_early_result(const std::string& key) {
    auto& early = promises_tables().early_results;
    auto found = early.find(key);
    if (found == early.end()) return std::nullopt;
    auto value = std::move(found->second);
    early.erase(found);
    mark_delivered(key);
    return value;
}

void store_early_result(const std::string& key, const std::optional<std::string>& text) {
    // The first result waits for its awaiter; a later one does not replace it.
    if (was_delivered(key)) return;
    promises_tables().early_results.try_emplace(key, text);
}

void record_promise_result(TaskScheduler& s, TaskId task, const std::optional<std::string>& text) {
    if (text) {
        auto& info = ensure_task_info(s, task);
        if (!info.result_json) {
            try {
                info.result_json = nlohmann::json(*text).dump();
            } catch (const nlohmann::json::exception&) {
                info.result_json = nlohmann::json(*text).dump(
                    -1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        }
        if (!info.result_summary) info.result_summary = *text;
    }
    set_task_snapshots_dirty(true);
}

void register_await(TaskScheduler& s, TaskId task, const std::string& key, VmKey vm) {
    ensure_task_info(s, task);
    if (vm) s.task_vms[task] = vm;
    s.promise_waiters[key] = task;
    auto early = take_early_result(key);
    if (!early) {
        s.awaiting.push_back(AwaitEntry{key, vm, task});
        set_task_snapshots_dirty(true);
        return;
    }
    if (is_cancelled(s, task)) return;
    record_promise_result(s, task, *early);
    s.ready.push_back(ReadyEntry{key, *early, vm, task});
    set_task_snapshots_dirty(true);
}

bool complete_awaited_promise(const std::string& key, const std::optional<std::string>& text) {
    if (was_delivered(key)) return false;
    for (auto [vm, scheduler] : all_task_schedulers()) {
        auto& awaiting = scheduler->awaiting;
        auto found = std::find_if(awaiting.begin(), awaiting.end(),
                                  [&key](const AwaitEntry& entry) { return entry.key == key; });
        if (found == awaiting.end()) continue;
        AwaitEntry entry = std::move(*found);
        if (found != awaiting.end() - 1) *found = std::move(awaiting.back());
        awaiting.pop_back();
        if (is_cancelled(*scheduler, entry.task)) {
            store_early_result(key, text);
            return false;
        }
        record_promise_result(*scheduler, entry.task, text);
        scheduler->ready.push_back(ReadyEntry{key, text, entry.vm, entry.task});
        set_task_snapshots_dirty(true);
        mark_delivered(key);
        return true;
    }
    store_early_result(key, text);
    return false;
}

void resolve_promise(const std::string& key, const ScriptValue& value) {
    if (already_settled(key)) return;
    auto& promises = promises_tables().promises;
    if (auto found = promises.find(key); found != promises.end()) {
        found->second.settled = true;
        found->second.value = value;
    }
    complete_awaited_promise(key, script_value_text(value));
}

void reject_promise(const std::string& key, const std::string& error,
                    const PromiseLogContext& context) {
    if (already_settled(key)) return;
    ScriptObject rejection;
    rejection.emplace(std::string(kPromiseRejectedKey), ScriptValue(error));
    promises_tables().promises[key] =
        PromiseEntry{true, ScriptValue(ScriptObject(std::move(rejection)))};
    if (complete_awaited_promise(key, std::nullopt)) return;
    // The script log sink will carry the component and entity as fields of the record.
    (void)context;
    VORN_ERROR("[async] {}", error);
}

}  // namespace vorn::scripting
