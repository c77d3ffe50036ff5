#pragma once
// A field that holds raw JSON (script data, initial values). Kept behind a pointer so
// that records holding one do not pull the JSON library into every includer.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "vorn_reflect/type_info.hpp"

namespace vorn::reflect {

class JsonValue {
  public:
    JsonValue();  // null
    explicit JsonValue(const nlohmann::json& value);
    explicit JsonValue(nlohmann::json&& value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    const nlohmann::json& get() const;
    nlohmann::json& get();
    bool is_null() const;
    bool operator==(const JsonValue& other) const;

  private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace vorn::reflect

VORN_REFLECT_DECLARE(vorn::reflect::JsonValue);
