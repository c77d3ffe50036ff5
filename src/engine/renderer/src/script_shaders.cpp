/*
 * Turns a batch of script shader commands into registered shader records. A command's properties
 * become a schema and a set of defaults, its source is wrapped against that schema once, and the
 * finished record is copied and compiled under each of the command's keys. Commands run in order,
 * so modules registered early in a batch are in place before later shaders are wrapped. Script
 * status is set per key, and scene shaders and materials that use a stored key are then marked for
 * rebuilding.
 */
#include "vorn_engine/script_shaders.hpp"

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/shader_scaffold.hpp"

#include <vorn_log/log.hpp>
#include <vorn_scripting/script_value_field.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::engine {
namespace {

using scripting::object_field;
using scripting::ScriptValue;

// Null and non-string values both give null, so a field lookup can be passed straight in and
// checked once.
const std::string* text_of(const ScriptValue* value) {
    return value != nullptr ? value->as_string() : nullptr;
}

// An explicit domain option names the domain; without one the source's header line does.
ShaderDomain domain_of(const std::string& option, const std::string& source) {
    if (option.empty()) return shader_domain_from_header(source);
    std::string name = option;
    // tolower is undefined for negative values other than EOF, so the lambda takes unsigned char.
    // "Post-Process" becomes "post-process" before the comparisons.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "post-process" || name == "postprocess") return ShaderDomain::PostProcess;
    if (name == "compute") return ShaderDomain::Compute;
    if (name == "ui" || name == "screen" || name == "screenspace") return ShaderDomain::Screen;
    if (name == "sky") return ShaderDomain::Sky;
    if (name == "particle") return ShaderDomain::Particle;
    // An unrecognised name is not an error; it is treated as a surface shader.
    return ShaderDomain::Surface;
}

// The codes are the cases default_of switches on, so both must change together. Any type missing
// from the table, "float" included, gives 0 and is handled as a single number.
std::uint8_t uniform_kind(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 7> kKinds{
        {{"float2", 1},
         {"float3", 2},
         {"float4", 3},
         {"color", 6},
         {"int", 4},
         {"bool", 5},
         {"range", 7}}};
    for (const auto& [text, kind] : kKinds)
        if (type == text) return kind;
    return 0;
}

// Up to four finite numbers from a number or a list of numbers.
std::vector<float> numbers_of(const ScriptValue* value) {
    std::vector<float> out;
    if (value == nullptr) return out;
    if (const double* n = value->as_number(); n != nullptr) {
        // NaN or infinity leaves the list empty, which default_of treats as no default.
        if (std::isfinite(*n)) out.push_back(static_cast<float>(*n));
        return out;
    }
    if (const auto* list = value->as_array(); list != nullptr)
        for (const ScriptValue& item : *list) {
            const double* n = item.as_number();
            // Stops at the first unusable item instead of skipping it, so later numbers never move
            // into an earlier component: [1, "x", 3] gives just 1.
            if (n == nullptr || !std::isfinite(*n) || out.size() == 4) break;
            out.push_back(static_cast<float>(*n));
        }
    return out;
}

// The default a material that leaves the property unset gets; none without a usable one.
std::optional<PropertyValue> default_of(std::uint8_t kind, const ScriptValue* given) {
    // A real boolean is taken here. A number given for a bool goes on to case 5 below, where
    // anything but zero is true.
    if (kind == 5)
        if (const bool* flag = given != nullptr ? given->as_bool() : nullptr; flag != nullptr)
            return PropertyValue{*flag};
    std::vector<float> n = numbers_of(given);
    // Fills the components the script left out. A float3 given [0.5] becomes (0.5, 0, 0); a lone
    // number is not spread over all components.
    auto at = [&](std::size_t i, float fallback) { return i < n.size() ? n[i] : fallback; };
    switch (kind) {
        case 1:
            if (n.empty()) return std::nullopt;
            return PropertyValue{PropertyValue::Vec2{at(0, 0), at(1, 0)}};
        case 2:
            if (n.empty()) return std::nullopt;
            return PropertyValue{PropertyValue::Vec3{at(0, 0), at(1, 0), at(2, 0)}};
        case 3:
            if (n.empty()) return std::nullopt;
            return PropertyValue{PropertyValue::Vec4{at(0, 0), at(1, 0), at(2, 0), at(3, 0)}};
        case 6:
            // A colour given without alpha is opaque.
            if (n.empty()) return std::nullopt;
            return PropertyValue{PropertyValue::Vec4{at(0, 0), at(1, 0), at(2, 0), at(3, 1)}};
        case 4: {
            if (n.empty()) return std::nullopt;
            // Clamped as a double because converting an out-of-range value to int32 is undefined,
            // and 2147483647 has no exact float. 2.9 gives 2, -2.9 gives -2 and 1e12 gives
            // 2147483647.
            const double whole = std::clamp(std::trunc(double(n[0])), -2147483648.0, 2147483647.0);
            return PropertyValue{static_cast<std::int32_t>(whole)};
        }
        case 5:
            if (n.empty()) return std::nullopt;
            return PropertyValue{n[0] != 0.0f};
        // Kinds 0 and 7 end here and take the first number.
        default:
            if (n.empty()) return std::nullopt;
            return PropertyValue{n[0]};
    }
}

// The record every key of one compile request is registered with: scaffolded once.
ShaderRecord record_of(const ShaderRegistry& registry, const scripting::ShaderCommand& command) {
    // The name stays unset, since the caller fills it in for each key.
    ShaderRecord record;
    record.domain = domain_of(command.domain, command.source);
    ShaderPropertySchema schema;
    if (const auto* list = command.properties.as_array(); list != nullptr) {
        for (const ScriptValue& entry : *list) {
            const std::string* name = text_of(object_field(entry, "name"));
            if (name == nullptr || name->empty()) continue;
            const std::string* type = text_of(object_field(entry, "type"));
            // A property without a type is a float, which uniform_kind maps to 0.
            const std::string_view kind = type != nullptr ? *type : std::string_view("float");
            if (kind == "buffer") {
                schema.storage_buffers.push_back(*name);
            } else if (kind == "texture") {
                const std::string* fallback = text_of(object_field(entry, "textureDefault"));
                // Code 0 stands when the fallback is absent or is none of the three names below.
                std::uint8_t code = 0;
                if (fallback != nullptr && *fallback == "black") code = 1;
                if (fallback != nullptr && *fallback == "normal") code = 2;
                if (fallback != nullptr && *fallback == "transparent") code = 3;
                schema.textures.push_back({*name, 0, code});
            } else {
                const std::uint8_t uniform = uniform_kind(kind);
                schema.uniforms.push_back({*name, uniform});
                // Without a usable default the uniform still stays in the schema; it just gets no
                // entry in default_values.
                if (auto value = default_of(uniform, object_field(entry, "default")))
                    record.default_values[*name] = *value;
            }
        }
    }
    // Set before wrapping, so a record that fails to wrap still carries its texture slots.
    record.texture_slots = schema.textures;
    auto wrapped = wrap_surface_source(command.source, schema, record.domain, registry.modules);
    if (wrapped) {
        // A surface shader draws forward through the generated lit entry.
        if (is_scaffolded_surface(record.domain, command.source))
            record.fragment_entry = "fs_forward";
        record.source = std::move(*wrapped);
    } else {
        // Registered with its error, which `shader.status` reports.
        record.source = command.source;
        record.error = wrapped.error();
    }
    return record;
}

}  // namespace

// Returns the number of commands received, failed ones included. Both state and materials may be
// null, which skips the matching invalidation step.
std::size_t apply_script_shader_commands(ShaderRegistry& registry, RendererState* state,
                                         std::vector<scripting::ShaderCommand> commands,
                                         MaterialRegistry* materials) {
    for (scripting::ShaderCommand& command : commands) {
        if (command.kind == scripting::ShaderCommand::Kind::RegisterModule) {
            for (const std::string& key : command.keys) {
                register_shader_module(registry, key, command.source);
                VORN_INFO("[shader] Registered module '{}'", key);
            }
            continue;
        }
        // Wrapping does not depend on the key, so it is done once and each key below gets its own
        // copy to name and move from.
        const ShaderRecord built = record_of(registry, command);
        bool any = false;
        for (const std::string& key : command.keys) {
            ShaderRecord record = built;
            record.name = key;
            if (auto stored = compile_shader_source(registry, std::move(record)); !stored) {
                VORN_ERROR("[shader] Failed to register compiled '{}': {}", key, stored.error());
                scripting::set_shader_status(key, "failed", stored.error());
                continue;
            }
            // Also set for a record stored with an error, so what was built from the previous
            // source under that key is still invalidated.
            any = true;
            // Storing can succeed for a record that carries an error, such as the wrap error from
            // record_of. The status therefore comes from the filed record and not from the return
            // value alone.
            const ShaderRecord* filed = shader_map_get_by_name(registry, key);
            if (filed != nullptr && filed->error)
                scripting::set_shader_status(key, "failed", *filed->error);
            else
                scripting::set_shader_status(key, "compiled");
        }
        // When no key was stored, the scene and the materials have nothing new to pick up.
        if (!any) continue;
        if (state != nullptr)
            for (const std::string& key : command.keys)
                invalidate_scene_shader(*state, key);
        // The loop sees materials through const references, so the flag is set through a lookup by
        // name. That name comes from the same registry.
        if (materials != nullptr)
            for (const auto& [name, material] : materials->materials())
                if (std::find(command.keys.begin(), command.keys.end(), material.shader) !=
                    command.keys.end())
                    materials->lookup(name)->structure_dirty = true;
    }
    return commands.size();
}

}  // namespace vorn::engine
