#pragma once
// One event of a streamed completion, as every consumer of the engine's LLM clients sees it.

#include <optional>
#include <string>

namespace vorn::llm {

struct AgentStreamEvent {
    enum class Kind {
        TextDelta,
        ThinkingDelta,
        InputJsonDelta,
        ToolUseStart,
        ContentBlockEnd,
        MessageDelta,
        Done,
        Error,
    };
    Kind kind = Kind::TextDelta;
    std::string text;      // the delta's or the whole answer's text, the partial JSON, the message
    std::string id, name;  // ToolUseStart
    std::optional<std::string> stop_reason;  // MessageDelta

    static AgentStreamEvent text_delta(std::string text) {
        return {Kind::TextDelta, std::move(text)};
    }
    static AgentStreamEvent input_json_delta(std::string json) {
        return {Kind::InputJsonDelta, std::move(json)};
    }
    static AgentStreamEvent tool_use_start(std::string id, std::string name) {
        return {Kind::ToolUseStart, {}, std::move(id), std::move(name)};
    }
    static AgentStreamEvent content_block_end() { return {Kind::ContentBlockEnd}; }
    static AgentStreamEvent message_delta(std::optional<std::string> stop_reason) {
        return {Kind::MessageDelta, {}, {}, {}, std::move(stop_reason)};
    }
    static AgentStreamEvent done(std::string text) { return {Kind::Done, std::move(text)}; }
    static AgentStreamEvent error(std::string message) { return {Kind::Error, std::move(message)}; }

    bool ends_stream() const { return kind == Kind::Done || kind == Kind::Error; }
    bool operator==(const AgentStreamEvent&) const = default;
};

// The event as one compact JSON object, members in ascending key order: "type" with the kind's
// name ("text-delta", ...) and the kind's payload ("text", "partial_json", "id" and "name",
// "stop_reason" (null when absent), "message").
std::string event_json(const AgentStreamEvent& event);

}  // namespace vorn::llm
