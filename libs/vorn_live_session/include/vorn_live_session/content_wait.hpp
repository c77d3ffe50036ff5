#pragma once
// world.awaitContentReady(): waits until the bound world's content has gone through the
// manifest pump and the world's change registration, and answers the world's manifest row
// count, or fails when the inbound pipeline stops moving or the absolute cap passes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {

// The world's change registration: changes queued and changes applied to the world.
struct RegistrationCounters {
    std::shared_ptr<std::atomic<std::uint64_t>> submitted =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> completed =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct ContentWaitLimits {
    std::chrono::milliseconds stall_limit{30'000};
    std::chrono::milliseconds cap{600'000};
    std::chrono::milliseconds poll{100};
};

struct ContentWaitInputs {
    std::string world_guid;
    std::string branch;
    std::optional<RegistrationCounters> registration;
    // Whether the builtin library's entries are registered in the scene VFS.
    std::function<bool()> library_registered;
};

// The count in decimal, or "ERR:" and why emptiness is unknown.
std::string await_content_ready_answer(const SpacetimeClient& client,
                                       const ContentWaitInputs& inputs,
                                       ContentWaitLimits limits = {});

}  // namespace vorn::live_session
