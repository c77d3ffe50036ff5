#pragma once
// Script compute work reaches the renderer along two lists: the script API's own and the world's
// compute queue the substrate fills. Both stamp each call from this one process-wide count, so
// the frame can apply them in the order they were made whichever thread made them.

#include <cstdint>

namespace vorn::render_pass {

// The next stamp: strictly increasing across the process, never 0 (0 marks an unstamped call).
std::uint64_t next_compute_call_order();

}  // namespace vorn::render_pass
