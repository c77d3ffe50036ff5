/*
 * Describes ThemeRequest, a record with one url field, for reflection through a description built
 * once on first use, and names it for automatic registration.
 */
#include "vorn_components/ui_theme.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::ui_theme;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<ThemeRequest>::info() {
    static const TypeInfo info =
        StructBuilder<ThemeRequest>("vorn::engine::components::ui_theme::ThemeRequest")
            .field<&ThemeRequest::url>("url")
            .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(ThemeRequest, ThemeRequest)
