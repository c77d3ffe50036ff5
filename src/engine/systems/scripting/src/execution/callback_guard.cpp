/*
 * Reports for slots that fall back: a null context is only logged, while a caught failure is
 * logged and also captured.
 */
#include "execution/callback_guard.hpp"

#include <fmt/format.h>
#include <vorn_log/captured_errors.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine::detail {

void report_null_context(std::string_view slot) {
    VORN_ERROR("[VTABLE] null context pointer in {} — returning default", slot);
}

void report_caught_failure(std::string_view slot, std::string_view what) {
    std::string message = fmt::format("[VTABLE] panic caught in {}: {}", slot, what);
    // Logged before the capture, because the capture moves the text away.
    VORN_ERROR("{}", message);
    log::capture_error(std::move(message));
}

}  // namespace vorn::engine::detail
