#include "vorn_engine/code_exec_channel.hpp"

#include <chrono>

namespace vorn::engine {

std::uint64_t enqueue_code_exec(const ToolContext& context, CodeExecRequest request) {
    request.id = context.next_id->fetch_add(1);
    const std::uint64_t id = request.id;
    std::lock_guard lock(context.requests->mutex);
    context.requests->value.push_back(std::move(request));
    return id;
}

std::optional<CodeExecResult> take_code_exec_result(const ToolContext& context, std::uint64_t id) {
    std::lock_guard lock(context.results->mutex);
    auto found = context.results->value.find(id);
    if (found == context.results->value.end()) return std::nullopt;
    CodeExecResult result = std::move(found->second);
    context.results->value.erase(found);
    return result;
}

void deliver_code_exec_result(const ToolContext& context, CodeExecResult result) {
    {
        std::lock_guard lock(context.results->mutex);
        const std::uint64_t id = result.id;
        context.results->value[id] = std::move(result);
    }
    context.wakeup->notify_all();
}

std::optional<CodeExecResult> wait_code_exec_result(const ToolContext& context, std::uint64_t id,
                                                    std::uint64_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(context.results->mutex);
    for (;;) {
        auto found = context.results->value.find(id);
        if (found != context.results->value.end()) {
            CodeExecResult result = std::move(found->second);
            context.results->value.erase(found);
            return result;
        }
        // Deliveries for other ids wake every waiter; each looks for its own.
        if (context.wakeup->wait_until(lock, deadline) == std::cv_status::timeout) {
            found = context.results->value.find(id);
            if (found == context.results->value.end()) return std::nullopt;
        }
    }
}

}  // namespace vorn::engine
