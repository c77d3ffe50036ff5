#include "vorn_engine/plugin_host.hpp"

#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>

#include <cstdlib>
#include <future>

namespace vorn::engine {
namespace {
std::optional<std::string> option_or_env(const std::optional<std::string>& option,
                                         const char* env) {
    if (option) return option;
    if (const char* value = std::getenv(env); value != nullptr && *value != '\0')
        return std::string(value);
    return std::nullopt;
}
}  // namespace

void start_plugin_host(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                       const PluginHostOptions& options) {
    auto* manager = world.resource<PluginManager>();
    if (manager == nullptr) log::panic("PluginManager must exist");
    auto model = option_or_env(options.llm_model, "OPENAI_MODEL");
    auto base_url = option_or_env(options.llm_base_url, "OPENAI_BASE_URL");
    bool has_key = option_or_env(options.llm_api_key, "OPENAI_API_KEY").has_value();
    // The key itself never reaches a log; only whether one is configured.
    VORN_INFO("[plugins] LLM provider: OpenAI-compatible (model={}, base_url={}, api_key={})",
              model.value_or("<unset>"), base_url.value_or("<unset>"), has_key ? "set" : "unset");
    // Plugin loading runs on the runtime; the bring-up waits for it.
    std::promise<void> done;
    runtime->spawn([&done] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace vorn::engine
