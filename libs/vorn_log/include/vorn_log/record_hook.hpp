#pragma once
// One process-wide hook that sees every record the ring receives, beside the ring's listener.
// The script runtime keeps its per-component diagnostics with it, so that tools and tests may
// take the listener without silencing the diagnostics.

#include "vorn_log/ring.hpp"

namespace vorn::log {

// Replaces the hook; an empty function removes it.
void set_log_record_hook(LogListener hook);

}  // namespace vorn::log
