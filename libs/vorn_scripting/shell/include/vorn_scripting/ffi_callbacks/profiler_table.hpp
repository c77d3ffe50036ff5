#pragma once
// `__profiler`: frame captures, the system profiler's statistics, GPU pass timings, script
// profiling blocks, the retroactive ring and the frame-time watchdog.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> profiler_functions();

// GPU pass timings as the renderer resolves them; `supported` false on a device without
// timestamp queries (and until a renderer reports).
struct GpuSpan {
    std::string label;
    double ms = 0, min_ms = 0, max_ms = 0;
    double count = 0, frames = 0;
    bool at_floor = false;
};
struct GpuFrameReport {
    bool supported = false;
    double frame = 0, window_frames = 0, tick_ms = 0, frame_span_ms = 0, total_ms = 0;
    double dropped_pairs = 0, untimed_pairs = 0, skipped_windows = 0;
    std::vector<GpuSpan> spans;
};
void set_gpu_frame_provider(std::function<GpuFrameReport()> provider);

}  // namespace vorn::scripting
