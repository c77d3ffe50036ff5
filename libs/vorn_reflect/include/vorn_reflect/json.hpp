#pragma once
// The bridge between reflected values and JSON: reading any reflected value out as JSON,
// and writing JSON into a reflected value in place with lenient conversions.
//
// This is the one public header of the library that includes the JSON library; include
// it only where values actually cross to or from JSON.

#include <string>

#include <nlohmann/json.hpp>
#include "result/result.hpp"

#include "vorn_reflect/registry.hpp"
#include "vorn_reflect/type_info.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

// Never fails: a type the bridge has no form for comes out as "<type path>". Object
// members come out in ascending byte order of their keys.
nlohmann::json reflect_to_json(ConstRef value);

// Writes `json` into `target`. Success means the value was written (for a record: at
// least one member was; for a list: the list was rebuilt). An error means nothing was
// written and carries the reason; by-name writes report it as a bare false. `registry`,
// when given, supplies registered defaults for list elements.
vorn::Result<void> apply_json_to_reflect(Ref target, const nlohmann::json& json,
                                         const TypeRegistry* registry = nullptr);

// A dynamic value for JSON with no concrete type at hand; empty for null. Numbers become
// 32-bit floats; null array elements and object members are left out.
Value json_to_dynamic_value(const nlohmann::json& json);

}  // namespace vorn::reflect
