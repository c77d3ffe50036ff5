#pragma once
// The session requests that scripts queue through `__multiplayer` (connect, disconnect, join
// and leave a room), applied once per frame in call order.

#include <ecs/world.hpp>

#include <cstddef>

namespace vorn::engine {

// Takes this thread's queued session requests and applies them; answers how many were taken.
// No relay transport is started by this engine yet: a connect is checked and then dropped with
// a log record saying so, and room requests reach the outbox only while a session exists.
std::size_t apply_multiplayer_session_requests(ecs::World& world);

}  // namespace vorn::engine
