// Streamed chat-completions answers: one JSON chunk per "data:" line, whose first choice carries
// a delta (text, tool-call fragments) and perhaps the finish reason. Tool calls are assembled
// from their fragments and announced once both their id and name are known.
#include <nlohmann/json.hpp>

#include "vorn_http/http.hpp"
#include "vorn_llm/client.hpp"

namespace vorn::llm {

namespace {

// The state of one call, kept across chunks in the slot given by its index. The optionals tell
// "not received yet" from an empty string.
struct ToolCall {
    std::string arguments;
    std::optional<std::string> id, name;
    bool announced = false;
};

// One element of a chunk's tool-call list, read out before it touches the lasting state.
struct Fragment {
    std::size_t index = 0;
    std::optional<std::string> id, name, arguments;
};

// Null for a missing key and also for a value that is no object, so lookups can be chained over
// JSON of unexpected shape.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stream_reader_string_member(const nlohmann::json& object,
                                                       const char* key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A whole, non-negative number, or none.
std::optional<std::size_t> index_of(const nlohmann::json& element, std::size_t limit) {
    // With a limit of 128, both 0 and 0.0 give 0, while 0.5, -1 and 500 give none.
    const auto* index = member(element, "index");
    if (index == nullptr) return std::nullopt;
    // Asked before the general integer test, which is also true for unsigned numbers; the
    // comparison is made in 64 bits, ahead of the cast to size_t.
    if (index->is_number_unsigned()) {
        const auto n = index->get<std::uint64_t>();
        if (n < limit) return static_cast<std::size_t>(n);
        return std::nullopt;
    }
    if (index->is_number_integer()) {
        const auto n = index->get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) < limit) return static_cast<std::size_t>(n);
        return std::nullopt;
    }
    if (index->is_number_float()) {
        const double d = index->get<double>();
        // The range is tested before the cast, since converting a double that size_t cannot hold
        // is undefined. 0.5 casts to 0, which differs from it, and is refused.
        if (d >= 0 && d < static_cast<double>(limit) &&
            d == static_cast<double>(static_cast<std::size_t>(d)))
            return static_cast<std::size_t>(d);
    }
    return std::nullopt;
}

}  // namespace

struct ChatStreamReader::State {
    ClientLimits limits;
    http::LineSplitter lines;
    std::vector<ToolCall> calls;
    // The joined text deltas, which the closing Done event carries.
    std::string full_text;
    bool ended = false;

    explicit State(const ClientLimits& l) : limits(l), lines(l.max_line) {}

    // Runs only as the stream is closing. A slot without id or name is marked too and so is passed
    // over silently.
    void announce_pending(std::vector<AgentStreamEvent>& out) {
        for (auto& call : calls) {
            if (call.announced) continue;
            if (call.id && call.name)
                out.push_back(AgentStreamEvent::tool_use_start(*call.id, *call.name));
            call.announced = true;
        }
    }

    // The ending for "[DONE]" and for a body that simply stops: a null stop reason and the text so
    // far, with no content-block-end.
    void end_without_reason(std::vector<AgentStreamEvent>& out) {
        announce_pending(out);
        out.push_back(AgentStreamEvent::message_delta(std::nullopt));
        out.push_back(AgentStreamEvent::done(full_text));
        ended = true;
    }

    void tool_calls(const nlohmann::json& list, std::vector<AgentStreamEvent>& out) {
        // Collected in full first, so that a chunk with a bad index returns before the stored
        // calls have changed.
        std::vector<Fragment> fragments;
        for (const auto& element : list) {
            auto index = index_of(element, limits.max_tool_calls);
            // one bad index spoils the whole chunk's fragments
            if (!index) return;
            Fragment f;
            f.index = *index;
            f.id = stream_reader_string_member(element, "id");
            if (const auto* function = member(element, "function")) {
                f.name = stream_reader_string_member(*function, "name");
                f.arguments = stream_reader_string_member(*function, "arguments");
            }
            fragments.push_back(std::move(f));
        }
        for (const auto& f : fragments) {
            // Indexes may arrive out of order: index 1 first also creates an empty slot 0.
            // index_of keeps the index under max_tool_calls, which bounds this growth. The
            // reference is taken after the resize, which may move the elements.
            if (calls.size() <= f.index) calls.resize(f.index + 1);
            auto& call = calls[f.index];
            // A repeated id or name replaces the earlier one, while arguments are appended.
            if (f.id) call.id = f.id;
            if (f.name) call.name = f.name;
            if (f.arguments) call.arguments += *f.arguments;
        }
        // A second pass, after the whole chunk is merged. If one fragment brings the id and
        // arguments and the next one in the chunk brings the name, the start event still precedes
        // the arguments; spread over two chunks, the arguments come first.
        for (const auto& f : fragments) {
            auto& call = calls[f.index];
            if (!call.announced && call.id && call.name) {
                out.push_back(AgentStreamEvent::tool_use_start(*call.id, *call.name));
                call.announced = true;
            }
            // Opening fragments may carry an empty arguments string, which yields no event.
            if (f.arguments && !f.arguments->empty())
                out.push_back(AgentStreamEvent::input_json_delta(*f.arguments));
        }
    }

    void line(const std::string& raw, std::vector<AgentStreamEvent>& out) {
        auto payload = http::sse_data(raw);
        if (!payload) return;  // event names, comments, ids, blank lines
        // Compared before parsing, as this marker is not JSON.
        if (*payload == "[DONE]") {
            end_without_reason(out);
            return;
        }
        if (payload->empty()) return;
        auto chunk = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
        // A payload that does not parse is skipped and the stream goes on.
        if (chunk.is_discarded()) return;
        const auto* choices = member(chunk, "choices");
        if (choices == nullptr || !choices->is_array() || choices->empty()) return;
        const auto& choice = (*choices)[0];
        if (const auto* delta = member(choice, "delta")) {
            // An empty string is content as well and yields an empty delta. The text is added to
            // full_text first because the next statement moves it away.
            if (auto content = stream_reader_string_member(*delta, "content")) {
                full_text += *content;
                out.push_back(AgentStreamEvent::text_delta(std::move(*content)));
            }
            if (const auto* list = member(*delta, "tool_calls"); list && list->is_array())
                tool_calls(*list, out);
        }
        // Looked at after the delta, so text or fragments in the same chunk come out before the
        // closing events. A null finish_reason is no string and does not end the stream.
        if (auto reason = stream_reader_string_member(choice, "finish_reason")) {
            announce_pending(out);
            out.push_back(AgentStreamEvent::content_block_end());
            out.push_back(AgentStreamEvent::message_delta(std::move(*reason)));
            out.push_back(AgentStreamEvent::done(full_text));
            ended = true;
        }
    }
};

ChatStreamReader::ChatStreamReader(const ClientLimits& limits)
    : state_(std::make_unique<State>(limits)) {}
// Defined here, where State is complete, as unique_ptr's deleter needs; the header only declares
// it.
ChatStreamReader::~ChatStreamReader() = default;
// The moved-from reader has no state, and the other methods dereference it, so it may only be
// destroyed.
ChatStreamReader::ChatStreamReader(ChatStreamReader&&) noexcept = default;

bool ChatStreamReader::ended() const {
    return state_->ended;
}

void ChatStreamReader::feed(std::string_view bytes, std::vector<AgentStreamEvent>& out) {
    if (state_->ended) return;
    // Gives the lines this piece completes; an unfinished one waits in the splitter for the next
    // piece.
    auto lines = state_->lines.feed(bytes);
    if (!lines) {
        fail(lines.error(), out);
        return;
    }
    for (const auto& line : *lines) {
        state_->line(line, out);
        // Lines behind the one that ended the stream are dropped, even within the same piece.
        if (state_->ended) return;
    }
}

void ChatStreamReader::finish(std::vector<AgentStreamEvent>& out) {
    if (!state_->ended) state_->end_without_reason(out);
}

// The error takes the place of the closing events: no Done follows it, and a later finish() adds
// nothing.
void ChatStreamReader::fail(const std::string& description, std::vector<AgentStreamEvent>& out) {
    if (state_->ended) return;
    out.push_back(AgentStreamEvent::error("Stream error: " + description));
    state_->ended = true;
}

}  // namespace vorn::llm
