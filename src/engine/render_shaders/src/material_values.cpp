// Material values, uniform reflection and packing.

#include "vorn_engine/material_values.hpp"

#include "text_lines.hpp"

#include <vorn_log/log.hpp>
#include <wgsl/wgsl.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::engine {
namespace {

using detail::trim;

std::optional<float> parse_float(std::string_view text) {
    text = trim(text);
    if (text.starts_with("+")) text.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

MemberKind kind_of(const std::string& type, std::uint32_t* size) {
    auto vector = [&](char n) {
        *size = (n - '0') * 4;
        return n == '2' ? MemberKind::Vec2 : n == '3' ? MemberKind::Vec3 : MemberKind::Vec4;
    };
    if (type.starts_with("vec") && type.size() > 3) return vector(type[3]);
    if (type.starts_with("mat") && type.size() > 3) {
        *size = 16 * (type[3] - '0');
        return MemberKind::Matrix;
    }
    *size = 4;
    if (type == "i32" || type == "u32") return MemberKind::Integer;
    return MemberKind::Float;
}

// Round half away from zero, saturating; NaN and infinities give 0.
std::int32_t to_int(float f) {
    if (!std::isfinite(f)) return 0;
    double rounded = std::round(static_cast<double>(f));
    if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

TextureSource parse_texture_source(const std::string& text) {
    constexpr std::string_view prefix = "color:";
    if (!text.starts_with(prefix)) return {text};
    std::vector<float> parts;
    bool all = true;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    while (true) {
        std::size_t comma = rest.find(',');
        auto value = parse_float(rest.substr(0, comma));
        if (value)
            parts.push_back(*value);
        else
            all = false;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (all && parts.size() == 3) return {std::array<float, 4>{parts[0], parts[1], parts[2], 1.0f}};
    if (all && parts.size() == 4)
        return {std::array<float, 4>{parts[0], parts[1], parts[2], parts[3]}};
    VORN_WARN(
        "[material] color reference '{}' has unparseable components; treating it as an asset "
        "reference",
        text);
    return {text};
}

std::optional<UniformLayout> reflect_material_uniform(const wgsl::Module& module) {
    for (const wgsl::BindingInfo& binding : wgsl::reflect(module).bindings) {
        if (binding.group != 1 || binding.binding != 0) continue;
        if (binding.kind != wgsl::BindingKind::UniformBuffer || !binding.layout)
            return std::nullopt;
        UniformLayout layout;
        layout.size = binding.layout->size;
        for (std::size_t i = 0; i < binding.layout->members.size(); ++i) {
            const wgsl::MemberLayout& member = binding.layout->members[i];
            UniformMember out;
            out.name = member.name.empty() ? "field_" + std::to_string(i) : member.name;
            out.offset = member.offset;
            out.kind = kind_of(member.type, &out.size);
            layout.index[out.name] = layout.members.size();
            layout.members.push_back(std::move(out));
        }
        return layout;
    }
    return std::nullopt;
}

std::vector<std::string> uniform_member_names(const UniformLayout& layout) {
    std::vector<std::string> names;
    for (const UniformMember& member : layout.members)
        names.push_back(member.name);
    return names;
}

std::optional<std::uint32_t> uniform_member_offset(const UniformLayout& layout,
                                                   const std::string& name) {
    auto found = layout.index.find(name);
    if (found == layout.index.end()) return std::nullopt;
    return layout.members[found->second].offset;
}

std::vector<std::byte> pack_material_uniform(const UniformLayout& layout,
                                             const std::map<std::string, PropertyValue>& values) {
    std::map<std::string, PropertyValue> copy = values;
    // A material that sets "emissive" as one number drives a shader that declares the colour
    // and the intensity apart.
    if (layout.index.contains("emissive_intensity") &&
        (layout.index.contains("emissive_color") || layout.index.contains("emissive"))) {
        const std::string colour_member =
            layout.index.contains("emissive_color") ? "emissive_color" : "emissive";
        auto colour_of = [&](const char* name) -> std::optional<PropertyValue::Vec4> {
            auto found = copy.find(name);
            if (found == copy.end()) return std::nullopt;
            if (auto* v3 = std::get_if<PropertyValue::Vec3>(&found->second.value))
                return PropertyValue::Vec4{(*v3)[0], (*v3)[1], (*v3)[2], 1.0f};
            if (auto* v4 = std::get_if<PropertyValue::Vec4>(&found->second.value)) return *v4;
            return std::nullopt;
        };
        const float* emissive_float = nullptr;
        if (auto found = copy.find("emissive"); found != copy.end())
            emissive_float = std::get_if<float>(&found->second.value);
        PropertyValue::Vec4 colour{0, 0, 0, 1};
        if (auto c = colour_of("emissive_color"))
            colour = *c;
        else if (auto e = colour_of("emissive"))
            colour = *e;
        else if (emissive_float) {
            float c = *emissive_float > 0 ? 1.0f : 0.0f;
            colour = {c, c, c, 1.0f};
        }
        float intensity = 1.0f;
        if (emissive_float) {
            intensity = *emissive_float;
        } else if (auto found = copy.find("emissive_intensity"); found != copy.end()) {
            if (auto* f = std::get_if<float>(&found->second.value)) intensity = *f;
        }
        copy[colour_member] = {colour};
        copy["emissive_intensity"] = {intensity};
    }

    std::vector<std::byte> bytes(layout.size);
    auto put = [&](std::uint32_t offset, const void* value) {
        if (std::uint64_t{offset} + 4 > bytes.size()) return;
        std::memcpy(bytes.data() + offset, value, 4);
    };
    auto put_floats = [&](std::uint32_t offset, std::initializer_list<float> floats) {
        for (float f : floats) {
            put(offset, &f);
            offset += 4;
        }
    };
    for (const auto& [name, property] : copy) {
        auto found = layout.index.find(name);
        if (found == layout.index.end()) continue;
        const UniformMember& member = layout.members[found->second];
        const std::uint32_t at = member.offset;
        const MemberKind kind = member.kind;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, float>) {
                    if (kind == MemberKind::Float) put_floats(at, {v});
                    if (kind == MemberKind::Vec4) put_floats(at, {v, v, v, 0.0f});
                    if (kind == MemberKind::Integer) {
                        std::int32_t i = to_int(v);
                        put(at, &i);
                    }
                } else if constexpr (std::is_same_v<T, PropertyValue::Vec2>) {
                    if (kind == MemberKind::Vec2) put_floats(at, {v[0], v[1]});
                } else if constexpr (std::is_same_v<T, PropertyValue::Vec3>) {
                    if (kind == MemberKind::Vec3) put_floats(at, {v[0], v[1], v[2]});
                    if (kind == MemberKind::Vec4) put_floats(at, {v[0], v[1], v[2], 1.0f});
                } else if constexpr (std::is_same_v<T, PropertyValue::Vec4>) {
                    if (kind == MemberKind::Vec3) put_floats(at, {v[0], v[1], v[2]});
                    if (kind == MemberKind::Vec4) put_floats(at, {v[0], v[1], v[2], v[3]});
                } else if constexpr (std::is_same_v<T, std::int32_t> ||
                                     std::is_same_v<T, std::uint32_t>) {
                    if (kind == MemberKind::Float) put_floats(at, {static_cast<float>(v)});
                    if (kind == MemberKind::Integer) put(at, &v);
                } else {
                    if (kind == MemberKind::Float) put_floats(at, {v ? 1.0f : 0.0f});
                    if (kind == MemberKind::Integer) {
                        std::int32_t i = v ? 1 : 0;
                        put(at, &i);
                    }
                }
            },
            property.value);
    }
    return bytes;
}

}  // namespace vorn::engine
