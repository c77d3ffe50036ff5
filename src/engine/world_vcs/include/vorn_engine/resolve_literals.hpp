#pragma once
// The request of a resolve_literals task (the literals a branch publish left unresolved) and
// the engine's answer, as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace vorn::engine {

struct PriorResolution {
    std::string asset_guid, checksum, origin;
};

struct PendingLiteral {
    std::string source_path, literal;
    std::optional<std::uint32_t> line;
    std::string via;
    std::optional<PriorResolution> prior_resolution;
};

struct ResolveLiteralsRequest {
    std::string merged_state_digest;
    std::vector<PendingLiteral> pending;
};

struct LiteralOverride {
    std::string source_path, literal, via, asset_guid, checksum, origin;
    std::optional<std::uint32_t> line;
};

struct StillBroken {
    std::string source_path, literal, via;
    std::optional<std::uint32_t> line;
    std::string reason;
};

struct ResolveLiteralsResponse {
    std::string merged_state_digest;
    std::vector<LiteralOverride> overrides;
    std::vector<StillBroken> still_broken;
};

// Strict: a required member missing, of the wrong type or given twice makes it unreadable;
// unknown members are ignored; null stands for an absent optional.
vorn::Result<ResolveLiteralsRequest> read_resolve_literals_request(std::string_view json);
// Compact, members in their fixed order, `line` only when known.
std::string write_resolve_literals_response(const ResolveLiteralsResponse& response);

}  // namespace vorn::engine
