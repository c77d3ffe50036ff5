/*
 * Parses call-log events from JSON and keeps a bounded in-memory list of tool calls, with
 * credentials blanked out of the stored arguments. A body becomes a start or an end event, or an
 * error result; recording that event then updates the list. A start appends a pending entry, and
 * an end looks up the entry with the same call id and completes it, so a start has to be recorded
 * before its end for the two to join up. One mutex guards the list, and the ring log gets a line
 * for each end but none for a start.
 */
#include "vorn_mcp/mcp_log.hpp"

#include <vorn_log/ring.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <set>

namespace vorn::mcp {
namespace {

using Json = nlohmann::json;

constexpr int kMaxNesting = 128;

// Thrown by the field readers and the parse callback, and caught in parse_mcp_log_event, which
// turns it into an error result.
struct ParseError {
    std::string message;
};

// Refuses a key given twice in one object while the body is parsed.
class DuplicateCheck {
  public:
    // The JSON library would accept a repeated key silently, so each open object gets its own set
    // of seen keys, kept as a stack. `{"a":1,"a":2}` throws at the second key, while
    // `{"a":{"a":1}}` passes because the inner object has a fresh set. Returning true tells the
    // parser to keep the value.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > kMaxNesting) throw ParseError{"nesting too deep"};
        if (event == Json::parse_event_t::object_start) keys_.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys_.empty()) keys_.pop_back();
        if (event == Json::parse_event_t::key && !keys_.empty() &&
            !keys_.back().insert(parsed.get<std::string>()).second)
            throw ParseError{"duplicate field `" + parsed.get<std::string>() + "`"};
        return true;
    }

  private:
    std::vector<std::set<std::string>> keys_;
};

// Both the unsigned and the signed integer kinds are accepted as long as the value isn't negative.
// So 5 passes, while -1, 5.0 and "5" throw.
std::uint64_t unsigned_field(const Json& value, const char* name) {
    if (!value.is_number_unsigned() &&
        !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        throw ParseError{std::string("invalid type for `") + name +
                         "`: expected an unsigned integer"};
    return value.get<std::uint64_t>();
}

std::string string_field(const Json& value, const char* name) {
    if (!value.is_string())
        throw ParseError{std::string("invalid type for `") + name + "`: expected a string"};
    return value.get<std::string>();
}

// An explicit null and an absent optional key give the same result, because the object getter
// hands back a null for a missing key. A value of another type still throws.
std::optional<std::string> optional_string(const Json& value, const char* name) {
    if (value.is_null()) return std::nullopt;
    return string_field(value, name);
}

bool bool_field(const Json& value, const char* name) {
    if (!value.is_boolean())
        throw ParseError{std::string("invalid type for `") + name + "`: expected a boolean"};
    return value.get<bool>();
}

// The variant's fields in their fixed order, from an object or the rest of the array form.
template <class Get>
McpLogEvent read_variant(const std::string& kind, Get&& get) {
    // Each get call carries an index and a name: the object form looks up the name, the array form
    // the index. Renumbering or reordering the fields therefore changes what an array body means.
    if (kind == "start") {
        McpLogStart start;
        start.call_id = unsigned_field(get(0, "call_id", true), "call_id");
        start.timestamp_ms = unsigned_field(get(1, "timestamp_ms", true), "timestamp_ms");
        start.tool_name = string_field(get(2, "tool_name", true), "tool_name");
        start.instance = optional_string(get(3, "instance", false), "instance");
        start.comment = optional_string(get(4, "comment", false), "comment");
        start.arguments_json = string_field(get(5, "arguments_json", true), "arguments_json");
        return start;
    }
    if (kind == "end") {
        McpLogEnd end;
        end.call_id = unsigned_field(get(0, "call_id", true), "call_id");
        end.timestamp_ms = unsigned_field(get(1, "timestamp_ms", true), "timestamp_ms");
        end.duration_ms = unsigned_field(get(2, "duration_ms", true), "duration_ms");
        end.is_error = bool_field(get(3, "is_error", true), "is_error");
        end.result_summary = string_field(get(4, "result_summary", true), "result_summary");
        return end;
    }
    throw ParseError{"unknown variant `" + kind + "`, expected `start` or `end`"};
}

std::mutex g_mutex;
std::deque<McpCallEntry> g_entries;

// The caller must hold g_mutex. At capacity the oldest entry goes, even if it's still pending, so
// an end can later arrive for a call that is no longer listed.
void push(McpCallEntry entry) {
    if (g_entries.size() >= kMcpLogCapacity) g_entries.pop_front();
    g_entries.push_back(std::move(entry));
}

// Skips leading whitespace, then compares seven characters without regard to case: "  BEARER abc"
// matches, while "bearer" with no space after it is too short. The casts to unsigned char matter
// because the ctype functions are undefined for negative values.
bool is_bearer(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (text.size() < 7) return false;
    std::string head(text.substr(0, 7));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head == "bearer ";
}

bool is_credential_key(std::string_view key) {
    std::string lowered(key);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key == "__actor" || lowered == "authorization";
}

// Rewrites the tree in place. A credential key loses its whole value, even an object, though a
// null stays null; elsewhere strings are judged by their content.
// `{"Authorization":"x","h":["bearer abc"]}` becomes `{"Authorization":"[redacted]","h":["Bearer
// [redacted]"]}`.
void redact(Json& value, int depth) {
    if (depth > kMaxNesting) return;
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (is_credential_key(key) && !member.is_null())
                member = "[redacted]";
            else
                redact(member, depth + 1);
        }
    } else if (value.is_array()) {
        for (Json& element : value)
            redact(element, depth + 1);
    } else if (value.is_string() && is_bearer(value.get_ref<const std::string&>())) {
        value = "Bearer [redacted]";
    }
}

}  // namespace

Result<McpLogEvent> parse_mcp_log_event(std::string_view body) {
    try {
        DuplicateCheck check;
        // std::ref makes the parser call this one `check` object instead of a copy of it.
        Json json = Json::parse(body, std::ref(check));
        if (json.is_object()) {
            auto kind = json.find("kind");
            if (kind == json.end()) throw ParseError{"missing field `kind`"};
            if (!kind->is_string()) throw ParseError{"invalid type for `kind`: expected a string"};
            return read_variant(
                kind->get<std::string>(),
                [&](std::size_t, const char* name, bool required) -> const Json& {
                    // The getter returns a reference, so the null for an absent optional field
                    // must outlive the call; a local non-static value would dangle.
                    static const Json null_value;
                    auto it = json.find(name);
                    if (it != json.end()) return *it;
                    if (required) throw ParseError{std::string("missing field `") + name + "`"};
                    return null_value;
                });
        }
        if (json.is_array()) {
            if (json.empty() || !json[0].is_string())
                throw ParseError{"an array event starts with its kind"};
            const std::string kind = json[0].get<std::string>();
            // The kind fills slot 0, so a start needs 7 elements and an end 6:
            // `["end",7,1000,25,false,"ok"]` just fits. Optional fields must be present here, as
            // null if unset, and extra elements are ignored. This check keeps `json[i + 1]` in
            // range below.
            const std::size_t fields = kind == "start" ? 6 : 5;
            // An unknown kind skips the length check, so read_variant reports it by name instead
            // of a misleading length error.
            if (kind == "start" || kind == "end")
                if (json.size() < fields + 1)
                    throw ParseError{"invalid length " + std::to_string(json.size()) +
                                     ", expected " + std::to_string(fields + 1) + " elements"};
            return read_variant(
                kind, [&](std::size_t i, const char*, bool) -> const Json& { return json[i + 1]; });
        }
        throw ParseError{"invalid type: expected internally tagged enum McpLogEvent"};
    } catch (const ParseError& e) {
        return make_error(e.message);
    } catch (const Json::exception& e) {
        // Syntax errors raised by the JSON library itself end up here.
        return make_error(e.what());
    }
}

std::string redact_tool_arguments(std::string_view arguments_json) {
    // With exceptions turned off, malformed input gives a discarded value instead of a throw.
    Json value = Json::parse(arguments_json, nullptr, false);
    if (value.is_discarded()) {
        // Text that isn't JSON has no keys to walk, so one mention of either word, in any case,
        // replaces all of it.
        std::string lowered(arguments_json);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lowered.find("bearer") != std::string::npos ||
            lowered.find("__actor") != std::string::npos)
            return "[redacted]";
        return std::string(arguments_json);
    }
    redact(value, 0);
    // Output is compact with sorted keys, so the stored text can differ from the input: `{"b": 1,
    // "a": 2}` comes back as `{"a":2,"b":1}`.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void record_mcp_log_event(const McpLogEvent& event) {
    // These two outlive the locked block so that the ring is written after g_mutex is released.
    std::string record;
    bool failed = false;
    {
        std::lock_guard lock(g_mutex);
        if (const auto* start = std::get_if<McpLogStart>(&event)) {
            push({start->call_id, start->timestamp_ms, start->tool_name, start->comment,
                  redact_tool_arguments(start->arguments_json), start->instance,
                  McpCallState::Pending, std::nullopt, std::nullopt});
            return;
        }
        const auto& end = std::get<McpLogEnd>(event);
        failed = end.is_error;
        const McpCallState state = end.is_error ? McpCallState::Failed : McpCallState::Succeeded;
        auto it = std::find_if(g_entries.begin(), g_entries.end(),
                               [&](const McpCallEntry& e) { return e.call_id == end.call_id; });
        McpCallEntry* entry = nullptr;
        if (it != g_entries.end()) {
            entry = &*it;
        } else {
            // No entry has this id, so a placeholder such as `<unknown:42>` is added with the
            // end's own timestamp. push appends at the back, which is why back() is the new entry.
            push({end.call_id, end.timestamp_ms, "<unknown:" + std::to_string(end.call_id) + ">",
                  std::nullopt, "", std::nullopt, state, std::nullopt, std::nullopt});
            entry = &g_entries.back();
        }
        entry->state = state;
        entry->duration_ms = end.duration_ms;
        entry->result_summary = end.result_summary;
        // The line reads like "✓ name — comment"; a comment of nothing but whitespace is left out.
        record = std::string(end.is_error ? "\u2717 " : "\u2713 ") + entry->tool_name;
        if (entry->comment) {
            const std::string& comment = *entry->comment;
            if (std::any_of(comment.begin(), comment.end(),
                            [](unsigned char c) { return !std::isspace(c); }))
                record += " \u2014 " + comment;
        }
    }
    log::log_push_ring(failed ? "WARN" : "INFO", "MCP", std::move(record));
}

// Returns a copy, oldest first, so callers can read it without the lock.
std::vector<McpCallEntry> mcp_call_log() {
    std::lock_guard lock(g_mutex);
    return {g_entries.begin(), g_entries.end()};
}

void clear_mcp_call_log() {
    std::lock_guard lock(g_mutex);
    g_entries.clear();
}

}  // namespace vorn::mcp
