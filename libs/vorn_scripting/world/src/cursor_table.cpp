// Reading and checking the cursor table scripts hand to `cursor.set`.

#include "vorn_scripting/ffi_callbacks/cursor_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

namespace vorn::scripting {

namespace {

struct Failure {
    std::string message;
};

// A record's fields in positional order; `read` takes the value found under the name.
struct Field {
    std::string_view name;
    bool required;
    std::function<void(const ScriptValue&)> read;
};

void read_record(const ScriptValue& value, std::string_view record, std::span<const Field> fields) {
    if (const ScriptObject* object = value.as_object()) {
        for (const Field& field : fields) {
            auto found = object->find(std::string(field.name));
            if (found == object->end()) {
                if (field.required) throw Failure{fmt::format("missing field `{}`", field.name)};
                continue;
            }
            field.read(found->second);
        }
        return;
    }
    const ScriptArray* array = value.as_array();
    if (array == nullptr) throw Failure{fmt::format("invalid type, expected struct {}", record)};
    if (array->size() > fields.size()) throw Failure{"fewer elements in array"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < array->size()) {
            fields[i].read((*array)[i]);
        } else if (fields[i].required) {
            throw Failure{fmt::format("invalid length {}, expected struct {} with {} elements",
                                      array->size(), record, fields.size())};
        }
    }
}

float read_f32(const ScriptValue& value) {
    // A script's 0/0 or 1/0 arrives as null (a table cannot hold nil): the checks below then
    // name the field that is not finite.
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    const double* number = value.as_number();
    if (number == nullptr) throw Failure{"invalid type, expected f32"};
    return static_cast<float>(*number);
}

bool read_bool(const ScriptValue& value) {
    const bool* flag = value.as_bool();
    if (flag == nullptr) throw Failure{"invalid type, expected a boolean"};
    return *flag;
}

std::string read_text(const ScriptValue& value) {
    const std::string* text = value.as_string();
    if (text == nullptr) throw Failure{"invalid type, expected a string"};
    return *text;
}

std::array<float, 2> read_pair(const ScriptValue& value) {
    const ScriptArray* array = value.as_array();
    if (array == nullptr || array->size() != 2)
        throw Failure{"invalid value, expected an array of length 2"};
    return {read_f32((*array)[0]), read_f32((*array)[1])};
}

template <std::size_t N>
std::array<float, N> read_floats(const ScriptValue& value, std::string_view record,
                                 std::array<std::string_view, N> names) {
    std::array<float, N> out{};
    std::array<Field, N> fields;
    for (std::size_t i = 0; i < N; ++i)
        fields[i] =
            Field{names[i], true, [&out, i](const ScriptValue& v) { out[i] = read_f32(v); }};
    read_record(value, record, fields);
    return out;
}

ScriptCursorKind read_kind(const ScriptValue& value) {
    std::string name;
    if (const std::string* text = value.as_string()) {
        name = *text;
    } else if (const ScriptObject* object = value.as_object()) {
        if (object->size() != 1) throw Failure{"invalid length, expected map with a single key"};
        name = object->begin()->first;
        // The variants carry no value.
        if ((name == "image" || name == "model") && !object->begin()->second.is_null())
            throw Failure{"invalid type, expected unit variant"};
    } else {
        throw Failure{"invalid type, expected string or map"};
    }
    if (name == "image") return ScriptCursorKind::Image;
    if (name == "model") return ScriptCursorKind::Model;
    throw Failure{fmt::format("unknown variant `{}`, expected one of `image`, `model`", name)};
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool positive_finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v) || !(v > 0)) return false;
    return true;
}

struct Image {
    std::string src;
    std::array<float, 2> size{32, 32}, hotspot{0, 0};
    float scale = 1, rotation = 0;
};
struct Model {
    std::string url;
    std::array<float, 2> size{48, 48}, hotspot{0, 0};
    std::array<float, 3> scale{1, 1, 1}, offset{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
    bool billboard = true;
};

Image read_image(const ScriptValue& value) {
    Image out;
    const Field fields[] = {
        {"src", true, [&](const ScriptValue& v) { out.src = read_text(v); }},
        {"size", false, [&](const ScriptValue& v) { out.size = read_pair(v); }},
        {"hotspot", false, [&](const ScriptValue& v) { out.hotspot = read_pair(v); }},
        {"scale", false, [&](const ScriptValue& v) { out.scale = read_f32(v); }},
        {"rotation", false, [&](const ScriptValue& v) { out.rotation = read_f32(v); }},
    };
    read_record(value, "ScriptImageCursorSpec", fields);
    return out;
}

Model read_model(const ScriptValue& value) {
    Model out;
    auto vec3 = [](const ScriptValue& v) { return read_floats<3>(v, "Vec3f", {"x", "y", "z"}); };
    const Field fields[] = {
        {"url", true, [&](const ScriptValue& v) { out.url = read_text(v); }},
        {"size", false, [&](const ScriptValue& v) { out.size = read_pair(v); }},
        {"hotspot", false, [&](const ScriptValue& v) { out.hotspot = read_pair(v); }},
        {"scale", false, [&](const ScriptValue& v) { out.scale = vec3(v); }},
        {"rotationQuat", false,
         [&](const ScriptValue& v) {
             out.rotation = read_floats<4>(v, "Quatf", {"x", "y", "z", "w"});
         }},
        {"offset", false, [&](const ScriptValue& v) { out.offset = vec3(v); }},
        {"billboard", false, [&](const ScriptValue& v) { out.billboard = read_bool(v); }},
    };
    read_record(value, "ScriptModelCursorSpec", fields);
    return out;
}

ScriptCursorSpec decode(const ScriptValue& value) {
    bool visible = true, hide_native = true;
    std::optional<ScriptCursorKind> kind;
    std::optional<Image> image;
    std::optional<Model> model;
    const Field fields[] = {
        {"visible", false, [&](const ScriptValue& v) { visible = read_bool(v); }},
        {"hideNative", false, [&](const ScriptValue& v) { hide_native = read_bool(v); }},
        {"kind", true, [&](const ScriptValue& v) { kind = read_kind(v); }},
        {"image", false,
         [&](const ScriptValue& v) {
             if (!v.is_null()) image = read_image(v);
         }},
        {"model", false,
         [&](const ScriptValue& v) {
             if (!v.is_null()) model = read_model(v);
         }},
    };
    read_record(value, "ScriptCursorSpec", fields);

    ScriptCursorSpec wanted;
    wanted.kind = *kind;
    wanted.visible = visible;
    wanted.hide_native = hide_native;
    if (wanted.kind == ScriptCursorKind::Image) {
        if (!image) throw Failure{"cursor.image is required when kind='image'"};
        if (blank(image->src)) throw Failure{"cursor.image.src must not be empty"};
        if (!positive_finite(image->size))
            throw Failure{"cursor.image.size must contain positive finite values"};
        if (!std::isfinite(image->scale) || !(image->scale > 0))
            throw Failure{"cursor.image.scale must be a positive finite number"};
        if (!finite(image->hotspot))
            throw Failure{"cursor.image.hotspot must contain finite values"};
        wanted.source = image->src;
        wanted.size = image->size;
        wanted.hotspot = image->hotspot;
        wanted.image_scale = image->scale;
        wanted.image_rotation = image->rotation;
        return wanted;
    }
    if (!model) throw Failure{"cursor.model is required when kind='model'"};
    if (blank(model->url)) throw Failure{"cursor.model.url must not be empty"};
    if (!positive_finite(model->size))
        throw Failure{"cursor.model.size must contain positive finite values"};
    if (!finite(model->hotspot)) throw Failure{"cursor.model.hotspot must contain finite values"};
    if (!finite(model->scale)) throw Failure{"cursor.model.scale must contain finite values"};
    if (!finite(model->offset)) throw Failure{"cursor.model.offset must contain finite values"};
    if (!finite(model->rotation))
        throw Failure{"cursor.model.rotationQuat must contain finite values"};
    wanted.source = model->url;
    wanted.size = model->size;
    wanted.hotspot = model->hotspot;
    wanted.model_scale = model->scale;
    wanted.model_rotation = model->rotation;
    wanted.model_offset = model->offset;
    wanted.billboard = model->billboard;
    return wanted;
}

}  // namespace

std::optional<ScriptCursorSpec> decode_cursor_table(const ScriptValue& wanted, std::string& error) {
    try {
        return decode(wanted);
    } catch (const Failure& failure) {
        error = failure.message;
        return std::nullopt;
    }
}

}  // namespace vorn::scripting
