#pragma once
// The frame every callback slot shares: a null context gives the slot's default with one
// ERROR line; a failure inside the slot's work is logged, captured for the code-execution
// request that caused it, and also turned into the default. Nothing leaves a slot body.

#include <exception>
#include <optional>
#include <string_view>

#include <ecs/world.hpp>
#include <vorn_engine/engine_callback_slots.hpp>

namespace vorn::engine::detail {

void report_null_context(std::string_view slot);
void report_caught_failure(std::string_view slot, std::string_view what);

template <class Result, class Work>
Result guarded_slot(std::string_view slot, void* context, Result fallback, Work&& work) {
    auto* record = static_cast<CallbackContext*>(context);
    if (!record || !record->world) {
        report_null_context(slot);
        return fallback;
    }
    try {
        return work(*record->world);
    } catch (const std::exception& failure) {
        report_caught_failure(slot, failure.what());
    } catch (...) {
        report_caught_failure(slot, "unknown panic payload");
    }
    return fallback;
}

}  // namespace vorn::engine::detail
