/*
 * Turns a stream event into compact JSON text, choosing the members by the event's kind and
 * writing the one text field under the name that kind uses: "text", "partial_json" or "message".
 */
#include "vorn_llm/events.hpp"

#include <nlohmann/json.hpp>

namespace vorn::llm {

std::string event_json(const AgentStreamEvent& event) {
    using Kind = AgentStreamEvent::Kind;
    nlohmann::json out = nlohmann::json::object();  // a sorted map: keys in ascending order
    switch (event.kind) {
        case Kind::TextDelta:
            out = {{"type", "text-delta"}, {"text", event.text}};
            break;
        case Kind::ThinkingDelta:
            out = {{"type", "thinking-delta"}, {"text", event.text}};
            break;
        case Kind::InputJsonDelta:
            out = {{"type", "input-json-delta"}, {"partial_json", event.text}};
            break;
        case Kind::ToolUseStart:
            out = {{"type", "tool-use-start"}, {"id", event.id}, {"name", event.name}};
            break;
        case Kind::ContentBlockEnd:
            // A braced list whose elements are all pairs starting with a string becomes a JSON
            // object, even with a single pair, so this gives {"type":"content-block-end"}.
            out = {{"type", "content-block-end"}};
            break;
        case Kind::MessageDelta:
            // The null is written first so that the key is there even without a reason; a known
            // reason then replaces it.
            out = {{"type", "message-delta"}, {"stop_reason", nullptr}};
            if (event.stop_reason) out["stop_reason"] = *event.stop_reason;
            break;
        case Kind::Done:
            out = {{"type", "done"}, {"text", event.text}};
            break;
        case Kind::Error:
            out = {{"type", "error"}, {"message", event.text}};
            break;
    }
    // the texts are valid UTF-8 (the reader made them so); replace rather than throw anyway
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorn::llm
