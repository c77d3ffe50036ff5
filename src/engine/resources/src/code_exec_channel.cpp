#include "vorn_engine/code_exec_channel.hpp"

#include <vorn_reflect/json_value.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vorn::engine {

namespace {

void integral_json_numbers(nlohmann::json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::nearbyint(number) == number && std::fabs(number) < 9.007199254740992e15)
            value = static_cast<std::int64_t>(number);
    } else if (value.is_structured()) {
        for (nlohmann::json& element : value)
            integral_json_numbers(element);
    }
}

}  // namespace

void integral_numbers(reflect::JsonValue& value) {
    integral_json_numbers(value.get());
}

std::uint64_t enqueue_code_exec(const ToolContext& context, CodeExecRequest request) {
    request.id = context.next_id->fetch_add(1);
    const std::uint64_t id = request.id;
    {
        std::lock_guard lock(context.requests->mutex);
        context.requests->value.push_back(std::move(request));
    }
    wake_frame_loop();
    return id;
}

namespace {

struct LoopWake {
    std::mutex mutex;
    std::condition_variable signal;
    bool woken = false;
};

LoopWake& loop_wake() {
    static LoopWake wake;
    return wake;
}

}  // namespace

void wake_frame_loop() {
    LoopWake& wake = loop_wake();
    {
        std::lock_guard lock(wake.mutex);
        wake.woken = true;
    }
    wake.signal.notify_all();
}

void sleep_unless_woken(std::chrono::nanoseconds duration) {
    LoopWake& wake = loop_wake();
    std::unique_lock lock(wake.mutex);
    wake.signal.wait_for(lock, duration, [&] { return wake.woken; });
    wake.woken = false;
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
