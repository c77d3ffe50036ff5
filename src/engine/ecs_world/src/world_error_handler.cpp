#include "vorn_engine/world_error_handler.hpp"

#include <vorn_log/log.hpp>

namespace vorn::engine {

bool is_vanished_entity_error(ecs::ErrorKind kind, std::string_view message) {
    if (kind != ecs::ErrorKind::Command) return false;
    for (std::string_view marker : {"does not exist", "is invalid", "despawned"})
        if (message.find(marker) != std::string_view::npos) return true;
    return false;
}

void handle_world_error(const ecs::Error& error, const ecs::ErrorContext& context) {
    std::string_view kind = ecs::error_kind_name(context.kind);
    if (is_vanished_entity_error(context.kind, error.message))
        VORN_DEBUG("Encountered an error in {} `{}`: {}", kind, context.name, error.message);
    else
        VORN_ERROR("Encountered an error in {} `{}`: {}", kind, context.name, error.message);
}

}  // namespace vorn::engine
