#include "vorn_engine/substrate/bridge.hpp"

#include "slot_support.hpp"

#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

namespace vorn::engine {

scripting::SubstrateCallbackTable substrate_callback_table(SubstrateContext* context) {
    scripting::SubstrateCallbackTable table;
    table.record_span = [](void* ctx, std::string_view label, double start_ms) {
        bridge::record_span(bridge::world_of(ctx), std::string(label), start_ms);
    };
    bridge::fill_buffer_slots(table);
    bridge::fill_gpu_buffer_slots(table);
    bridge::fill_kernel_slots(table);
    bridge::fill_spectrum_slots(table);
    bridge::fill_binding_slots(table);
    bridge::fill_batch_slots(table);
    bridge::fill_job_slots(table);
    table.context = context;
    return table;
}

}  // namespace vorn::engine
