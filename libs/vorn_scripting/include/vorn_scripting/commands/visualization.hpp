#pragma once
// Debug visualizations.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <optional>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// A visualization runs its setup source once, may run its update source every frame, and
// despawns the entities it owns when it ends (after `duration` seconds, or when cleared).
struct TriggerVisualization {
    static constexpr MutationKind kKind = 177;
    std::string tool_name;          // made unique per target by the caller
    std::string source;             // setup Luau source; may be empty
    std::optional<float> duration;  // seconds
    std::optional<std::string> update_source;
};

struct VisualizationTrack {
    static constexpr MutationKind kKind = 178;
    std::string tool_name;
    std::string entity_id;
};

struct VisualizationClear {
    static constexpr MutationKind kKind = 179;
    std::string id;
};

struct VisualizationClearAll {
    static constexpr MutationKind kKind = 180;
};

}  // namespace vorn::scripting
