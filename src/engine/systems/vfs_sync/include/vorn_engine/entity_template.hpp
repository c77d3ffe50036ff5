#pragma once
// The entity tree a decomposed model creates when it is instantiated, as it travels among the
// model's sub-assets: one JSON array, one object per entity. Reading is lenient (missing or
// mistyped values take their defaults); only an entity without its name or its identity inside
// the model is dropped.

#include <nlohmann/json_fwd.hpp>
#include <result/result.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

struct TemplateComponent {
    std::string type_name;
    std::optional<std::string> instance_name;
    // The component's initial field values, as compact JSON text (keys in byte order), so that
    // holders of templates need no JSON headers; none when the document gives none or null.
    std::optional<std::string> data;
    bool operator==(const TemplateComponent&) const = default;
};

struct EntityTemplateEntry {
    std::string name;
    std::string original_id;               // the entity's identity inside the source model
    std::optional<std::string> parent_id;  // the parent's original_id; none for a root
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    bool hidden = false;
    std::vector<TemplateComponent> components;  // in document order
    bool operator==(const EntityTemplateEntry&) const = default;
};

// The usable entities of the array's elements, in document order; a value that is not an
// array gives none. Parents need not come before their children.
std::vector<EntityTemplateEntry> parse_entity_template_entries(const nlohmann::json& elements);
// The usable components of the array's elements, in document order.
std::vector<TemplateComponent> parse_template_components(const nlohmann::json& elements);
// The document of the entries: floats widened to 64 bits, non-finite ones as null.
nlohmann::json write_entity_template(const std::vector<EntityTemplateEntry>& entries);

// The document as the VFS holds it: compact, keys in byte order.
std::string entity_template_text(const std::vector<EntityTemplateEntry>& entries);
// A stored document read back; text that is not a JSON array is an error.
Result<std::vector<EntityTemplateEntry>> read_entity_template_text(std::string_view text);

}  // namespace vorn::engine
