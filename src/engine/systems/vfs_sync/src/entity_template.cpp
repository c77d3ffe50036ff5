#include "vorn_engine/entity_template.hpp"

#include "json_numbers.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <type_traits>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

constexpr int kMaxTemplateDepth = 256;

const Json* member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> entity_template_text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Element i of an array supplies component i when it is a number; anything else keeps the
// default of that component, and a value that is not an array keeps the whole default.
template <std::size_t N>
void read_vector(const Json& object, const char* key, std::array<float, N>& out) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return;
    for (std::size_t i = 0; i < N && i < value->size(); ++i)
        if ((*value)[i].is_number()) out[i] = json_f32((*value)[i]);
}

template <std::size_t N>
Json vector_json(const std::array<float, N>& values) {
    Json out = Json::array();
    for (float value : values)
        out.push_back(json_number(value));
    return out;
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<TemplateComponent> read_component(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    // "type_name" is read only when "type" is absent: a mistyped "type" does not fall back.
    const Json* type = member(object, "type");
    if (type == nullptr) type = member(object, "type_name");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    TemplateComponent component;
    component.type_name = type->get<std::string>();
    component.instance_name = entity_template_text_member(object, "instance_name");
    if (const Json* data = member(object, "data"); data != nullptr && !data->is_null())
        component.data = compact(*data);
    return component;
}

std::optional<EntityTemplateEntry> read_entry(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto name = entity_template_text_member(object, "name");
    auto original_id = entity_template_text_member(object, "original_id");
    if (!name || !original_id) return std::nullopt;
    EntityTemplateEntry entry;
    entry.name = std::move(*name);
    entry.original_id = std::move(*original_id);
    entry.parent_id = entity_template_text_member(object, "parent_id");
    read_vector(object, "position", entry.position);
    read_vector(object, "rotation", entry.rotation);
    read_vector(object, "scale", entry.scale);
    if (const Json* hidden = member(object, "hidden"); hidden != nullptr && hidden->is_boolean())
        entry.hidden = hidden->get<bool>();
    if (const Json* components = member(object, "components"))
        entry.components = parse_template_components(*components);
    return entry;
}

// The usable elements of an array, in order; the others are skipped.
template <class Read>
auto read_usable(const Json& elements, Read read) {
    std::vector<typename std::invoke_result_t<Read, const Json&>::value_type> out;
    if (!elements.is_array()) return out;
    for (const Json& element : elements)
        if (auto item = read(element)) out.push_back(std::move(*item));
    return out;
}

}  // namespace

std::vector<TemplateComponent> parse_template_components(const nlohmann::json& elements) {
    return read_usable(elements, read_component);
}

std::vector<EntityTemplateEntry> parse_entity_template_entries(const nlohmann::json& elements) {
    return read_usable(elements, read_entry);
}

nlohmann::json write_entity_template(const std::vector<EntityTemplateEntry>& entries) {
    Json out = Json::array();
    for (const EntityTemplateEntry& entry : entries) {
        Json components = Json::array();
        for (const TemplateComponent& component : entry.components) {
            Json data = nullptr;
            if (component.data) {
                data = Json::parse(*component.data, nullptr, false);
                if (data.is_discarded()) data = nullptr;
            }
            components.push_back(
                Json{{"data", std::move(data)},
                     {"instance_name",
                      component.instance_name ? Json(*component.instance_name) : Json(nullptr)},
                     {"type", component.type_name}});
        }
        out.push_back(Json{{"components", std::move(components)},
                           {"hidden", entry.hidden},
                           {"name", entry.name},
                           {"original_id", entry.original_id},
                           {"parent_id", entry.parent_id ? Json(*entry.parent_id) : Json(nullptr)},
                           {"position", vector_json(entry.position)},
                           {"rotation", vector_json(entry.rotation)},
                           {"scale", vector_json(entry.scale)}});
    }
    return out;
}

std::string entity_template_text(const std::vector<EntityTemplateEntry>& entries) {
    return compact(write_entity_template(entries));
}

Result<std::vector<EntityTemplateEntry>> read_entity_template_text(std::string_view text) {
    // Writing a component's data back walks it recursively: a document nested deeper than any
    // model's template could be is refused rather than risking the stack.
    bool too_deep = false;
    auto limit_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxTemplateDepth) too_deep = true;
        return !too_deep;
    };
    const Json document = Json::parse(text.begin(), text.end(), limit_depth, false);
    if (too_deep) return make_error("entity template is nested too deeply");
    if (document.is_discarded()) return make_error("entity template is not valid JSON");
    if (!document.is_array()) return make_error("entity template is not a JSON array");
    return parse_entity_template_entries(document);
}

}  // namespace vorn::engine
