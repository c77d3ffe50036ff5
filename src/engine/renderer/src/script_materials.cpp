/*
 * Applies material commands from scripts to the material registry, in the order given. A
 * registration builds the complete wanted definition from the script's value tree, compares it
 * with the one held under that key, and raises values_dirty or structure_dirty only where they
 * differ. The two set commands edit a held definition in place, so the material must be registered
 * before them. Script input is loosely typed, and the helpers turn odd or missing values into
 * defaults instead of failing.
 */
#include "vorn_engine/script_materials.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorn::engine {
namespace {

using scripting::MaterialGpuCommand;
using scripting::ScriptValue;

// Returns null both when the value is not an object and when the key is absent. The pointer leads
// into the value itself and is good only while that value lives.
const ScriptValue* field(const ScriptValue& value, std::string_view key) {
    const auto* object = value.as_object();
    if (object == nullptr) return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &found->second;
}

// A field that is not text also gives null, so callers treat a wrong type like a missing field.
const std::string* script_materials_text_field(const ScriptValue& value, std::string_view key) {
    const ScriptValue* found = field(value, key);
    return found != nullptr ? found->as_string() : nullptr;
}

// Converting a double beyond float range is undefined, hence the clamp: 1e300 becomes the largest
// float. NaN and infinities become 0.
float as_f32(double value) {
    if (!std::isfinite(value)) return 0.0f;
    return static_cast<float>(std::clamp<double>(value, std::numeric_limits<float>::lowest(),
                                                 std::numeric_limits<float>::max()));
}

// One to four numbers as a float or a vector; five or more keep only the first.
PropertyValue numbers_property(const std::vector<float>& numbers) {
    switch (numbers.size()) {
        // An empty array, or one without any numbers, still yields a property. This case also
        // keeps the default branch from reading the first element of an empty vector.
        case 0: return {0.0f};
        case 2: return {PropertyValue::Vec2{numbers[0], numbers[1]}};
        case 3: return {PropertyValue::Vec3{numbers[0], numbers[1], numbers[2]}};
        case 4: return {PropertyValue::Vec4{numbers[0], numbers[1], numbers[2], numbers[3]}};
        default: return {numbers[0]};
    }
}

// A script value as a material property: none for values that are neither a boolean, a
// number nor an array.
std::optional<PropertyValue> property_of(const ScriptValue& value) {
    if (const bool* flag = value.as_bool()) return PropertyValue{*flag};
    if (const double* number = value.as_number()) return PropertyValue{as_f32(*number)};
    if (const auto* list = value.as_array()) {
        std::vector<float> numbers;
        // Elements that are not numbers are dropped, not replaced by zero, so [1, "x", 3] becomes
        // the Vec2 (1, 3).
        for (const ScriptValue& element : *list)
            if (const double* number = element.as_number()) numbers.push_back(as_f32(*number));
        return numbers_property(numbers);
    }
    return std::nullopt;
}

void set_property(MaterialDefinition& definition, const std::string& key, PropertyValue value) {
    auto held = definition.properties.find(key);
    // Setting an equal value again must not raise the flag, or repeated script calls would cause
    // needless work.
    if (held != definition.properties.end() && held->second == value) return;
    definition.properties.insert_or_assign(key, std::move(value));
    definition.values_dirty = true;
}

// The registered shader's own name, also when the script named its file.
std::string canonical_shader(const ShaderRegistry* shaders, const std::string& given) {
    if (shaders == nullptr) return given;
    // An exact match goes first, so a shader registered with an ending in its name keeps it.
    if (auto exact = shaders->shaders.find(given); exact != shaders->shaders.end())
        return exact->first;
    // "water.wgsl" becomes "water" only if that shader is registered; otherwise the given name is
    // returned with its ending. The length test keeps a bare ".wgsl" from turning into an empty
    // name.
    for (std::string_view ending : {".wgsl", ".glsl", ".shader"})
        if (given.size() > ending.size() && given.ends_with(ending)) {
            const std::string base = given.substr(0, given.size() - ending.size());
            if (shaders->shaders.contains(base)) return base;
        }
    return given;
}

// The alternate key is read only when the first is absent; a first key holding an unusable type
// gives no value and still hides the alternate. Booleans become words so that the caller can
// compare false and "false" alike.
std::optional<std::string> render_text(const ScriptValue& render, std::string_view key,
                                       std::string_view alternate = {}) {
    const ScriptValue* value = field(render, key);
    if (value == nullptr && !alternate.empty()) value = field(render, alternate);
    if (value == nullptr) return std::nullopt;
    if (const std::string* text = value->as_string()) return *text;
    if (const bool* flag = value->as_bool()) return std::string(*flag ? "true" : "false");
    if (const double* number = value->as_number()) return std::to_string(*number);
    return std::nullopt;
}

// Anything missing, not finite or unreadable gives 0, so callers never see NaN. Text counts by its
// leading number: "2.5px" gives 2.5, while "abc" leaves the end pointer at the start and gives 0.
double render_number(const ScriptValue& render, std::string_view key, std::string_view alternate) {
    const ScriptValue* value = field(render, key);
    if (value == nullptr) value = field(render, alternate);
    if (value == nullptr) return 0.0;
    if (const double* number = value->as_number()) return std::isfinite(*number) ? *number : 0.0;
    if (const std::string* text = value->as_string()) {
        char* end = nullptr;
        const double parsed = std::strtod(text->c_str(), &end);
        return end != text->c_str() && std::isfinite(parsed) ? parsed : 0.0;
    }
    return 0.0;
}

// An absent word field keeps the struct's default, whereas an unrecognised word for cull, blend or
// depthCompare selects code 0. The three bias fields are always written, as 0 when absent.
MaterialRenderSettings render_settings_of(const ScriptValue* render) {
    MaterialRenderSettings out;
    if (render == nullptr || render->as_object() == nullptr) return out;
    if (auto cull = render_text(*render, "cull"))
        out.cull = *cull == "front" ? 1 : (*cull == "none" || *cull == "off" || *cull == "disabled") ? 2 : 0;
    // Only the exact word "false", which a boolean false also becomes, turns depth writing off.
    if (auto write = render_text(*render, "depthWrite", "depth_write"))
        out.depth_write = *write != "false";
    if (auto blend = render_text(*render, "blend", "type"))
        out.transparency = (*blend == "transparent" || *blend == "alpha" || *blend == "alphaBlend")
                               ? 2
                           : (*blend == "additive" || *blend == "add")           ? 3
                           : (*blend == "cutout" || *blend == "alphaCutout") ? 1
                                                                              : 0;
    if (auto topology = render_text(*render, "topology"))
        out.line_topology = *topology == "lineList" || *topology == "lines" || *topology == "line";
    // "less" has no case of its own and gets 0 like any unknown word; "gequal", for example, gives
    // 3.
    if (auto compare = render_text(*render, "depthCompare", "depth_compare"))
        out.depth_compare = *compare == "always"                           ? 5
                            : *compare == "never"                          ? 6
                            : *compare == "equal"                          ? 4
                            : (*compare == "lessEqual" || *compare == "lequal") ? 1
                            : *compare == "greater"                        ? 2
                            : (*compare == "greaterEqual" || *compare == "gequal") ? 3
                                                                                   : 0;
    const double bias = render_number(*render, "depthBias", "depth_bias");
    // Cuts toward zero and clamps before the cast, because an out-of-range double to integer
    // conversion is undefined: -2.7 becomes -2 and 1e12 becomes 2147483647.
    out.depth_bias = static_cast<std::int32_t>(
        std::clamp(std::trunc(bias), double(std::numeric_limits<std::int32_t>::min()),
                   double(std::numeric_limits<std::int32_t>::max())));
    out.depth_bias_slope = as_f32(render_number(*render, "depthBiasSlope", "depth_bias_slope"));
    out.depth_bias_clamp = as_f32(render_number(*render, "depthBiasClamp", "depth_bias_clamp"));
    return out;
}

// Leaves out queue_class and queue_offset, which the script's render block does not set. A field
// newly read by render_settings_of must be added here too, or a change to it alone would go
// unnoticed.
bool same_settings(const MaterialRenderSettings& a, const MaterialRenderSettings& b) {
    return a.depth_bias == b.depth_bias && a.depth_bias_slope == b.depth_bias_slope &&
           a.depth_bias_clamp == b.depth_bias_clamp && a.depth_write == b.depth_write &&
           a.line_topology == b.line_topology && a.cull == b.cull &&
           a.transparency == b.transparency && a.depth_compare == b.depth_compare;
}

// A registration: the material as its source defines it. Registering a key again brings the
// held material in line with the source, so that only what changed is prepared again.
bool register_material(MaterialRegistry& materials, const ShaderRegistry* shaders,
                       const MaterialGpuCommand& command) {
    const ScriptValue& source = command.data;
    const std::string* parent = script_materials_text_field(source, "parent");
    // A parent has to be registered before its children, also within one batch of commands.
    // Failing here leaves the registry as it was.
    if (parent != nullptr && materials.get(*parent) == nullptr) {
        VORN_ERROR("[material] Parent material '{}' not found for '{}'", *parent,
                   command.material);
        return false;
    }
    const std::string* given_shader = script_materials_text_field(source, "shader");
    // A source without a shader field uses "pbr".
    const std::string shader = canonical_shader(shaders, given_shader ? *given_shader : "pbr");

    const MaterialDefinition* held = materials.get(command.material);
    // A hit whose own name differs from the key is treated as a new material, so that its
    // definition is not taken over under this key.
    const bool fresh = held == nullptr || held->name != command.material;
    MaterialDefinition definition;
    if (!fresh) {
        // Works on a copy, which keeps the queue fields and any flags already raised; the held
        // material is not touched until register_material below.
        definition = *held;
    } else {
        definition.name = command.material;
        definition.shader = shader;
    }
    if (definition.shader != shader) {
        definition.shader = shader;
        definition.structure_dirty = true;
    }
    std::optional<std::string> wanted_parent =
        parent != nullptr ? std::optional(*parent) : std::nullopt;
    // A source without a parent also clears a held one: from "base" to none counts as a change of
    // structure.
    if (definition.parent != wanted_parent) {
        definition.parent = std::move(wanted_parent);
        definition.structure_dirty = true;
    }

    // The wanted set starts from the shader's defaults, and the source's values override them. A
    // value that property_of cannot convert leaves the default in place.
    std::map<std::string, PropertyValue> properties;
    if (const ShaderRecord* record =
            shaders != nullptr ? shader_map_get_by_name(*shaders, shader) : nullptr)
        properties = record->default_values;
    if (const ScriptValue* given = field(source, "properties"); given && given->as_object())
        for (const auto& [key, value] : *given->as_object())
            if (auto property = property_of(value)) properties[key] = std::move(*property);
    // Only the values are moved out; the keys stay behind for the erase that follows.
    for (auto& [key, value] : properties)
        set_property(definition, key, std::move(value));
    // Drops properties that neither the shader's defaults nor the source names. Values set by
    // earlier SetProperty commands are thus undone: replaced by the source's or default value, or
    // removed.
    if (std::erase_if(definition.properties,
                      [&](const auto& entry) { return !properties.contains(entry.first); }) > 0)
        definition.values_dirty = true;

    std::size_t texture_count = 0;
    std::set<std::string> slots;
    if (const ScriptValue* textures = field(source, "textures"); textures && textures->as_object())
        for (const auto& [slot, reference] : *textures->as_object()) {
            const std::string* text = reference.as_string();
            // A skipped entry is not added to slots either, so a texture already held in that slot
            // is removed below.
            if (text == nullptr || slot.empty()) continue;
            set_material_texture(definition, slot, *text);
            slots.insert(slot);
            ++texture_count;
        }
    if (std::erase_if(definition.textures,
                      [&](const auto& entry) { return !slots.contains(entry.first); }) > 0)
        definition.structure_dirty = true;

    const MaterialRenderSettings settings = render_settings_of(field(source, "render"));
    if (!same_settings(definition, settings)) {
        // The assignment replaces the whole settings part of the definition, so the two queue
        // fields are saved first and put back; otherwise they would fall to their defaults.
        const std::uint32_t queue_class = definition.queue_class;
        const std::int32_t queue_offset = definition.queue_offset;
        static_cast<MaterialRenderSettings&>(definition) = settings;
        definition.queue_class = queue_class;
        definition.queue_offset = queue_offset;
        definition.structure_dirty = true;
    }

    // The definition is moved away here and must not be read afterwards. Aliases are added only
    // once this has succeeded.
    if (auto registered = materials.register_material(std::move(definition)); !registered) {
        VORN_ERROR("[material] Failed to create '{}': {}", command.material, registered.error());
        return false;
    }
    // This loop only adds names; an alias missing from a later registration is not taken away
    // here.
    if (const ScriptValue* aliases = field(source, "aliases"); aliases && aliases->as_array())
        for (const ScriptValue& alias : *aliases->as_array())
            if (const std::string* name = alias.as_string(); name && !name->empty())
                materials.register_alias(*name, command.material);
    // Only a first registration is logged, so repeated ones stay quiet.
    if (fresh)
        VORN_DEBUG("[material] Created material '{}'{}, {} texture(s)", command.material,
                   parent != nullptr ? " (parent: " + *parent + ")" : std::string(),
                   texture_count);
    return true;
}

// Edits the held definition directly. An unknown material is an error and does not count as
// applied.
bool set_texture(MaterialRegistry& materials, const MaterialGpuCommand& command) {
    MaterialDefinition* definition = materials.lookup(command.material);
    if (definition == nullptr) {
        VORN_ERROR("[material] Material '{}' not found for setTexture", command.material);
        return false;
    }
    set_material_texture(*definition, command.name, command.texture_ref);
    VORN_INFO("[material] Set texture '{}' on material '{}' slot '{}'", command.texture_ref,
              command.material, command.name);
    return true;
}

// The count of numbers decides the type, as for an array in a registration: three give a Vec3,
// none gives 0. A property the material lacks is added.
bool set_property_command(MaterialRegistry& materials, const MaterialGpuCommand& command) {
    MaterialDefinition* definition = materials.lookup(command.material);
    if (definition == nullptr) {
        warn_unmatched_set_property(command.material, command.name);
        return false;
    }
    std::vector<float> numbers;
    for (double value : command.values)
        numbers.push_back(as_f32(value));
    set_property(*definition, command.name, numbers_property(numbers));
    return true;
}

}  // namespace

// A failed command does not stop the later ones, and each command sees what the earlier ones
// changed. The result counts the successes: three commands, one of them for an unknown material,
// return 2.
std::size_t apply_script_material_commands(MaterialRegistry& materials,
                                           const ShaderRegistry* shaders,
                                           std::vector<MaterialGpuCommand> commands) {
    std::size_t applied = 0;
    for (const MaterialGpuCommand& command : commands) {
        bool done = false;
        switch (command.kind) {
            case MaterialGpuCommand::Kind::Register:
                done = register_material(materials, shaders, command);
                break;
            case MaterialGpuCommand::Kind::SetProperty:
                done = set_property_command(materials, command);
                break;
            case MaterialGpuCommand::Kind::SetTexture: done = set_texture(materials, command); break;
        }
        if (done) ++applied;
    }
    return applied;
}

}  // namespace vorn::engine
