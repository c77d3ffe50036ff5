#pragma once
// A theme requested by URL.

#include <string>

#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::ui_theme {

struct ThemeRequest {
    std::string url;
};

}  // namespace vorn::engine::components::ui_theme

VORN_REFLECT_DECLARE(vorn::engine::components::ui_theme::ThemeRequest);
