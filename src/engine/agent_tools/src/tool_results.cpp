// Bounding what tool answers carry back to an agent: long runs of calls to one tool fold into
// one summary, and large values are cut to a byte budget with a note of what was left out.

#include "engine_code.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t kValueBudget = 4096;
constexpr std::size_t kFoldedRun = 4;
constexpr std::size_t kKeptFailures = 5;

const std::string* tool_result_name(const Json& record) {
    if (!record.is_object()) return nullptr;
    auto found = record.find("tool");
    return found != record.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                       : nullptr;
}

bool tool_result_ok(const Json& record) {
    if (!record.is_object()) return false;
    auto found = record.find("ok");
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

Json truncate_array(const Json& value, std::size_t budget) {
    Json out = Json::array();
    std::size_t sum = 0;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        Json cut = truncate_json(value[i], budget / 2);
        const std::size_t grown = sum + json_text_length(cut) + 1;
        if (!out.empty() && grown > budget) {
            dropped = value.size() - i;
            break;
        }
        sum = grown;
        out.push_back(std::move(cut));
    }
    if (dropped > 0) out.push_back(Json{{"__of", value.size()}, {"__omitted", dropped}});
    return out;
}

Json truncate_object(const Json& value, std::size_t budget) {
    Json out = Json::object();
    std::size_t sum = 0;
    std::size_t dropped = 0;
    // nlohmann's object keeps its keys sorted, so this walk is in key order.
    for (const auto& [key, child] : value.items()) {
        if (!out.empty() && sum > budget) {
            ++dropped;
            continue;
        }
        Json cut = truncate_json(child, budget / 2);
        sum += key.size() + json_text_length(cut) + 2;
        out[key] = std::move(cut);
    }
    if (dropped > 0) out["__omittedKeys"] = dropped;
    return out;
}

}  // namespace

std::size_t json_text_length(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict).size();
    } catch (const Json::exception&) {
        return 0;
    }
}

Json truncate_json(const Json& value, std::size_t budget) {
    if ((!value.is_array() && !value.is_object()) || json_text_length(value) <= budget)
        return value;
    return value.is_array() ? truncate_array(value, budget) : truncate_object(value, budget);
}

void truncate_value_entry(Json& object) {
    if (!object.is_object()) return;
    auto found = object.find("value");
    if (found != object.end()) *found = truncate_json(*found, kValueBudget);
}

void shrink_tool_result(Json& record) {
    if (!record.is_object()) return;
    truncate_value_entry(record);
    for (const char* key : {"first", "last"}) {
        auto found = record.find(key);
        if (found != record.end() && found->is_object()) truncate_value_entry(*found);
    }
}

std::vector<Json> summarise_tool_results(const std::vector<Json>& records) {
    std::vector<Json> out;
    std::size_t at = 0;
    while (at < records.size()) {
        const std::string* name = tool_result_name(records[at]);
        std::size_t end = at + 1;
        while (name != nullptr && end < records.size()) {
            const std::string* next = tool_result_name(records[end]);
            if (next == nullptr || *next != *name) break;
            ++end;
        }
        const std::size_t run = end - at;
        if (run < kFoldedRun) {
            for (std::size_t i = at; i < end; ++i) {
                Json copy = records[i];
                shrink_tool_result(copy);
                out.push_back(std::move(copy));
            }
        } else {
            std::size_t ok = 0;
            Json failures = Json::array();
            for (std::size_t i = at; i < end; ++i) {
                if (tool_result_ok(records[i])) {
                    ++ok;
                } else if (failures.size() < kKeptFailures) {
                    failures.push_back(records[i]);
                }
            }
            Json summary = {
                {"tool", *name},      {"repeated", run},      {"ok", ok},
                {"failed", run - ok}, {"first", records[at]}, {"last", records[end - 1]}};
            shrink_tool_result(summary);
            if (!failures.empty()) summary["failures"] = std::move(failures);
            out.push_back(std::move(summary));
        }
        at = end;
    }
    return out;
}

std::string pretty_json_text(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return {};
    }
}

}  // namespace vorn::engine
