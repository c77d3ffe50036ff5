#pragma once

#include <optional>
#include <string>

#include "vorn_pack/pack.hpp"
#include "vorn_persistence_core/json.hpp"

namespace vorn::pack {

// Reads one blob reference (object or array form); the error text on failure.
std::optional<std::string> read_blob_ref(const persistence::JsonValue& v, PackBlobRef& out);

}  // namespace vorn::pack
