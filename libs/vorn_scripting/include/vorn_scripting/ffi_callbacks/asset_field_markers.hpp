#pragma once
// Asset-typed public fields found in a component's source: the `public = { ... }` literal is
// scanned for `name = Field.assetRef("kind", ...)` style declarations.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

// Writes label + "<" + kind + ">" under each declared field name found for marker; the kind is
// fixed_kind when given, else the call's first quoted argument. Later declarations win.
void scan_asset_field_markers(std::string_view text, std::string_view marker,
                              std::optional<std::string_view> fixed_kind, std::string_view label,
                              std::map<std::string, std::string>& fields);

}  // namespace vorn::scripting
