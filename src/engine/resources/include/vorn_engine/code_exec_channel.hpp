#pragma once
// The requester's side of code execution: agent tools and the shell queue Luau for the frame
// through the ToolContext and collect the result by id. Callable from any thread.

#include "vorn_engine/world_resources.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vorn::reflect {
class JsonValue;
}

namespace vorn::engine {

// Gives the request the next id and queues it, waking the frame loop's pause; the id.
std::uint64_t enqueue_code_exec(const ToolContext& context, CodeExecRequest request);
// Removes and returns the result stored under the id.
std::optional<CodeExecResult> take_code_exec_result(const ToolContext& context, std::uint64_t id);
// Stores the result under its id (replacing an older one) and wakes every waiter.
void deliver_code_exec_result(const ToolContext& context, CodeExecResult result);
// Waits until the result under the id is delivered or the time is up; takes it.
std::optional<CodeExecResult> wait_code_exec_result(const ToolContext& context, std::uint64_t id,
                                                    std::uint64_t timeout_ms);

// The headless loop's pause between frames. A requester waits for the frames that serve it,
// so queued code cuts the pause short: `sleep_unless_woken` returns after `duration` or at the
// first `wake_frame_loop`, one made while nobody slept included.
void wake_frame_loop();
void sleep_unless_woken(std::chrono::nanoseconds duration);

// Luau has one number type: whole numbers in a returned value read back as integers, as the
// code wrote them.
void integral_numbers(reflect::JsonValue& value);

}  // namespace vorn::engine
