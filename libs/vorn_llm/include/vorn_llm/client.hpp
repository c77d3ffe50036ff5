#pragma once
// The client of an OpenAI-compatible chat-completions service. A call takes the conversation
// (and optionally the tools) as JSON texts, POSTs one streamed request and reads the answer's
// server-sent events as AgentStreamEvents. Nothing is logged; every failure is one text.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_llm/events.hpp"

namespace vorn::llm {

// The three command-line options, each absent when not given.
struct LlmProviderConfig {
    std::optional<std::string> model, base_url, api_key;
};

// Where the engine asks when neither the command line nor the environment names a service.
inline constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:8080";

// A service that stops sending, or never stops, must not hold a reader (and the plugin that
// polls it) for ever: every wait is bounded. The head and idle limits stay below the plugin
// host's cap on one call's waiting (2 minutes), so that a silent service ends as the call's
// error, or as an error event, and does not disable the plugin that waits for it.
struct ClientLimits {
    std::chrono::milliseconds head{90'000};  // connecting, sending, the answer's head
    std::chrono::milliseconds idle{90'000};  // longest silence while the answer streams
    std::chrono::milliseconds whole{3'600'000};
    std::size_t max_bytes = 64u * 1024u * 1024u;
    std::size_t max_line = 4u * 1024u * 1024u;
    std::size_t max_tool_calls = 128;  // tool-call indexes beyond are ignored
};

// The reader of one streamed answer, fed the body's pieces as they arrive; each call appends
// the events they complete. Once ended() nothing more is produced.
class ChatStreamReader {
  public:
    explicit ChatStreamReader(const ClientLimits& limits = {});
    ~ChatStreamReader();
    ChatStreamReader(ChatStreamReader&&) noexcept;
    void feed(std::string_view bytes, std::vector<AgentStreamEvent>& out);
    // The body ended (a last line without a line feed is not read).
    void finish(std::vector<AgentStreamEvent>& out);
    // Reading the body failed.
    void fail(const std::string& description, std::vector<AgentStreamEvent>& out);
    bool ended() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The events of one answer as they arrive; dropping it stops the request.
class EventStream {
  public:
    virtual ~EventStream() = default;
    // Waits for the next event; none once the answer has ended and every event was taken.
    virtual std::optional<AgentStreamEvent> next() = 0;
};

struct ResolvedSettings {
    std::string model, base_url, api_key;
};
// The command line's value, else the environment's (OPENAI_MODEL, OPENAI_BASE_URL,
// OPENAI_API_KEY), else the default; a blank value counts as none.
ResolvedSettings resolve_settings(const LlmProviderConfig& config);
// Without white space at either end, trailing "/" and one trailing "/v1".
std::string normalise_base_url(std::string_view url);

// The request body for a conversation, or the first fault of the texts; the settings are
// resolved as resolve_settings does.
struct ChatRequest {
    std::string url, api_key, body;
};
Result<ChatRequest> build_chat_request(const LlmProviderConfig& config,
                                       const std::string& messages_json,
                                       const std::optional<std::string>& tools_json);

class NativeLlmProvider {
  public:
    explicit NativeLlmProvider(std::shared_ptr<const LlmProviderConfig> config,
                               ClientLimits limits = {});
    // Sends the request; once the service has answered with a 2xx status, its events.
    Result<std::unique_ptr<EventStream>> stream(const std::string& messages_json,
                                                const std::optional<std::string>& tools_json) const;
    // The whole answer's text.
    Result<std::string> complete(const std::string& messages_json,
                                 const std::optional<std::string>& tools_json) const;

  private:
    std::shared_ptr<const LlmProviderConfig> config_;
    ClientLimits limits_;
};

}  // namespace vorn::llm
