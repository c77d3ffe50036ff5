// The provider the plugin manager always supplies: the engine's chat-completions client.
#include "vorn_plugin/host.hpp"

namespace vorn::plugin {

namespace {

// Adapts the engine's client to the interface plugins are served through. Both methods forward
// unchanged, so limits, errors and streaming behaviour are the client's own.
class OpenAiChatProvider final : public LlmProvider {
  public:
    // The configuration is moved into a shared constant object, so it stays fixed for the life of
    // the provider.
    OpenAiChatProvider(llm::LlmProviderConfig config, llm::ClientLimits limits)
        : client_(std::make_shared<const llm::LlmProviderConfig>(std::move(config)), limits) {}

    Result<std::string> complete(const std::string& messages_json,
                                 const std::optional<std::string>& tools_json) override {
        return client_.complete(messages_json, tools_json);
    }
    Result<std::unique_ptr<Stream>> complete_stream(
        const std::string& messages_json, const std::optional<std::string>& tools_json) override {
        return client_.stream(messages_json, tools_json);
    }

  private:
    llm::NativeLlmProvider client_;
};

}  // namespace

// Each call builds a separate provider with its own client; plugins share one when their services
// hold the same pointer.
std::shared_ptr<LlmProvider> make_openai_chat_provider(llm::LlmProviderConfig config,
                                                       llm::ClientLimits limits) {
    return std::make_shared<OpenAiChatProvider>(std::move(config), limits);
}

}  // namespace vorn::plugin
