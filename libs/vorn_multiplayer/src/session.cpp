#include "vorn_multiplayer/session.hpp"

#include <utility>

namespace vorn::multiplayer {

std::uint8_t wire_tag(const WireMessage& message) {
    return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::kWireTag; },
                      message);
}

void sync_outbox_push(SyncOutbox& outbox, WireMessage message) {
    outbox.messages.push_back(std::move(message));
}

}  // namespace vorn::multiplayer
