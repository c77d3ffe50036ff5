#pragma once
// The process's one engine clock. The profiler, the script runtime and the log all sit above
// this library, and a start time read on one side is often ended on the other: two clocks with
// origins of their own would add the gap between their first readings to every such span.

namespace vorn::log {

// Milliseconds since the first reading in the process, monotonic.
double engine_clock_ms();

}  // namespace vorn::log
