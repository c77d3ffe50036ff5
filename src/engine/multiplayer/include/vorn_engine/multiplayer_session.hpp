#pragma once
// The session requests that scripts queue through `__multiplayer` (connect, disconnect, join
// and leave a room), applied once per frame in call order.

#include <ecs/world.hpp>

#include <cstddef>
#include <memory>

namespace webtransport {
struct ClientOptions;
}
namespace vorn::multiplayer {
class TransportRuntime;
}

namespace vorn::engine {

// The threads that serve the world's relay connections, made by the first connect. Destroying
// it disconnects and joins every connection. `client_options` lets a world trust another
// certificate authority (tests dial a stand-in relay with a certificate of their own).
struct RelayRuntime {
    std::shared_ptr<multiplayer::TransportRuntime> runtime;
    std::shared_ptr<const webtransport::ClientOptions> client_options;
};

// Takes this thread's queued session requests and applies them; answers how many were taken.
// A connect checks the URL, then replaces the world's session with a new one dialling the
// relay; room requests reach the outbox only while a session exists.
std::size_t apply_multiplayer_session_requests(ecs::World& world);

}  // namespace vorn::engine
