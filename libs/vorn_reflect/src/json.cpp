/*
 * Converts reflected values to JSON and writes JSON back into them. Both directions first try a
 * fixed list of concrete types, then go by the kind of the type and recurse through its fields or
 * elements. Writing reports failure through a Result, and nested calls prefix the error with the
 * field, element or type they were handling. Where a list element cannot be default-constructed,
 * its JSON passes through json_to_dynamic_value and from_reflected instead. JsonValue wraps a JSON
 * document so that it can itself be a reflected value.
 */
#include "vorn_reflect/json.hpp"

#include <locale.h>
#include <wctype.h>
#include <array>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "vorn_reflect/dynamic.hpp"
#include "vorn_reflect/json_value.hpp"
#include "vorn_reflect/operations.hpp"
#include "vorn_reflect/record.hpp"

namespace vorn::reflect {

using nlohmann::json;

// ---- JsonValue ---------------------------------------------------------------------

JsonValue::JsonValue() : value_(std::make_unique<json>()) {}
JsonValue::JsonValue(const json& value) : value_(std::make_unique<json>(value)) {}
JsonValue::JsonValue(json&& value) : value_(std::make_unique<json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other) : value_(std::make_unique<json>(other.get())) {}
// Leaves the source holding a null pointer, the state both get() overloads have to handle.
JsonValue::JsonValue(JsonValue&& other) noexcept : value_(std::move(other.value_)) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
    // Copies through get() rather than the pointer, so a moved-from source is copied as JSON null.
    if (this != &other) value_ = std::make_unique<json>(other.get());
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    value_ = std::move(other.value_);
    return *this;
}
JsonValue::~JsonValue() = default;

// A moved-from value reads as null rather than dangling.
const json& JsonValue::get() const {
    // One shared null serves every empty object, so reading never allocates and the returned
    // reference stays valid.
    static const json null_value;
    return value_ ? *value_ : null_value;
}
json& JsonValue::get() {
    // A caller may write through this reference, so it needs a document of its own and cannot be
    // given the shared null.
    if (!value_) value_ = std::make_unique<json>();
    return *value_;
}
bool JsonValue::is_null() const {
    return get().is_null();
}
bool JsonValue::operator==(const JsonValue& other) const {
    return get() == other.get();
}

const TypeInfo& Reflect<JsonValue>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = make_opaque<JsonValue>("vorn_reflect::JsonValue");
        info.opaque_equals = [](const void* a, const void* b) {
            return *static_cast<const JsonValue*>(a) == *static_cast<const JsonValue*>(b);
        };
        info.opaque_debug = [](const void* self) {
            return static_cast<const JsonValue*>(self)->get().dump();
        };
        return info;
    }();
    return description;
}

// ---- reading out -------------------------------------------------------------------

namespace {

json number(double value) {
    // JSON has no notation for infinity or NaN, so both become null. Floats arrive widened to
    // double: 0.1f is written as 0.10000000149011612.
    return std::isfinite(value) ? json(value) : json(nullptr);
}

json vec_object(const float* v, int n) {
    // Limits n to 4; v must point to n consecutive floats.
    static constexpr std::array<const char*, 4> names = {"x", "y", "z", "w"};
    json out = json::object();
    for (int i = 0; i < n; ++i)
        out[names[static_cast<size_t>(i)]] = number(v[i]);
    return out;
}

template <class T>
const T* as(ConstRef value) {
    return value.as<T>();
}

// The types with a form of their own, tried before the kind decides.
std::optional<json> fixed_to_json(ConstRef value) {
    // Every test is for one concrete type, and an empty result means that none matched and
    // reflect_to_json should go by kind. A JSON null is a real answer here, for instance for an
    // unset optional.
    if (auto* v = as<float>(value)) return number(*v);
    if (auto* v = as<double>(value)) return number(*v);
    if (auto* v = as<int32_t>(value)) return json(*v);
    if (auto* v = as<uint32_t>(value)) return json(*v);
    if (auto* v = as<uint8_t>(value)) return json(*v);
    if (auto* v = as<int64_t>(value)) return json(*v);
    if (auto* v = as<u64>(value)) return json(static_cast<uint64_t>(*v));
    if (auto* v = as<usize>(value)) return json(static_cast<uint64_t>(*v));
    if (auto* v = as<bool>(value)) return json(*v);
    if (auto* v = as<std::string>(value)) return json(*v);
    if (auto* v = as<glm::vec3>(value)) return vec_object(&v->x, 3);
    if (auto* v = as<glm::vec2>(value)) return vec_object(&v->x, 2);
    if (auto* v = as<glm::quat>(value)) {
        // Copied member by member because glm can be configured to store w first, in which case
        // reading four floats from &v->x would give the wrong components.
        const std::array<float, 4> xyzw = {v->x, v->y, v->z, v->w};
        return vec_object(xyzw.data(), 4);
    }
    if (auto* v = as<glm::mat4>(value)) {
        json columns = json::array();
        // glm indexes by column first, so the output is an array of columns. A translation by (5,
        // 6, 7) shows up in the last inner array as 5, 6, 7, 1.
        for (int c = 0; c < 4; ++c) {
            json column = json::array();
            for (int r = 0; r < 4; ++r)
                column.push_back(number((*v)[c][r]));
            columns.push_back(std::move(column));
        }
        return columns;
    }
    if (auto* v = as<std::array<float, 4>>(value)) {
        // A braced list made up only of pairs that begin with a string becomes a JSON object, not
        // an array of arrays.
        return json{{"r", number((*v)[0])},
                    {"g", number((*v)[1])},
                    {"b", number((*v)[2])},
                    {"a", number((*v)[3])}};
    }
    if (auto* v = as<std::array<float, 3>>(value)) return vec_object(v->data(), 3);
    if (auto* v = as<std::array<uint8_t, 4>>(value))
        return json::array({(*v)[0], (*v)[1], (*v)[2], (*v)[3]});
    if (auto* v = as<JsonValue>(value)) return v->get();
    if (auto* v = as<std::optional<std::string>>(value)) return *v ? json(**v) : json(nullptr);
    if (auto* v = as<std::optional<float>>(value)) return *v ? number(**v) : json(nullptr);
    if (auto* v = as<std::optional<glm::vec3>>(value))
        return *v ? vec_object(&(*v)->x, 3) : json(nullptr);
    if (auto* v = as<std::optional<uint32_t>>(value)) return *v ? json(**v) : json(nullptr);
    if (auto* v = as<std::optional<usize>>(value))
        return *v ? json(static_cast<uint64_t>(**v)) : json(nullptr);
    return std::nullopt;
}

}  // namespace

json reflect_to_json(ConstRef value) {
    if (!value) return nullptr;
    // Must come before the switch, so that a type with its own form is never broken down by kind
    // or reduced to a placeholder.
    if (auto fixed = fixed_to_json(value)) return std::move(*fixed);
    size_t count = field_count(value);
    switch (value.type->kind) {
        case Kind::Struct: {
            json out = json::object();
            for (size_t i = 0; i < count; ++i) {
                std::string_view name = name_at(value, i);
                // Fields without a name have no key to be stored under and are left out.
                if (!name.empty()) out[std::string(name)] = reflect_to_json(field_at(value, i));
            }
            return out;
        }
        case Kind::TupleStruct: {
            // A single-field wrapper is written as its field alone; apply_json_to_reflect relies
            // on the same rule when reading back. Zero fields give an empty array.
            if (count == 1) return reflect_to_json(field_at(value, 0));
            json out = json::array();
            for (size_t i = 0; i < count; ++i)
                out.push_back(reflect_to_json(field_at(value, i)));
            return out;
        }
        case Kind::Enum:
            // Only the variant's name is written; the fields it carries do not appear in the JSON.
            return std::string(variant_name(value));
        case Kind::List: {
            json out = json::array();
            for (size_t i = 0; i < count; ++i)
                out.push_back(reflect_to_json(field_at(value, i)));
            return out;
        }
        default: {
            // Kinds without a JSON shape, Array among them, become a string such as
            // "<some::Type>". The represented type is named when there is one, otherwise the
            // value's own type.
            const TypeInfo* type = represented_type(value);
            return fmt::format("<{}>", type ? type->type_path : value.type->type_path);
        }
    }
}

// ---- writing in --------------------------------------------------------------------

namespace {

using Outcome = vorn::Result<void>;

const char* json_kind(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "an integer";
        case json::value_t::number_float:
            return "a number";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

// Reads only the target's type and never its pointer, which lets write_list pass a Ref with a null
// pointer to word an error about an element.
Outcome refuse(ConstRef target, const json& j) {
    return vorn::err(
        fmt::format("cannot write {} into `{}`", json_kind(j), target.type->type_path));
}

Outcome out_of_range(ConstRef target, const json& j) {
    return vorn::err(fmt::format("{} is out of range for `{}`", j.dump(), target.type->type_path));
}

// A JSON number rounded to 32 bits; beyond the float range it becomes an infinity, as
// IEEE rounding gives, instead of the undefined narrowing of an out-of-range double.
float to_f32(const json& j) {
    const double d = j.get<double>();
    // Held as a double so that both comparisons happen before any narrowing. 1e39 lies above the
    // limit of about 3.4e38 and becomes infinity, which number() would later write as null.
    constexpr double largest = std::numeric_limits<float>::max();
    if (d > largest) return std::numeric_limits<float>::infinity();
    if (d < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

float component(const json& j) {
    return j.is_number() ? to_f32(j) : 0.0f;
}

// Component `i` of a vector given as an array or an object; missing or non-numeric is the
// fallback.
float vector_part(const json& j, size_t i, const char* key, float fallback) {
    // The index serves arrays and the key serves objects. With a fallback of 0, the array [1, 2]
    // gives 0 for index 2, just as {"x": 1, "y": 2} gives 0 for "z".
    if (j.is_array()) return i < j.size() && j[i].is_number() ? to_f32(j[i]) : fallback;
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? to_f32(*it) : fallback;
}

// A whole integer held by the JSON value, whatever its JSON number kind; nothing for a
// fraction or a value beyond 64 bits.
struct Integer {
    bool negative = false;
    uint64_t magnitude = 0;
};
std::optional<Integer> whole(const json& j) {
    // Tested first because is_number_integer() is also true for unsigned numbers, and reading one
    // above 2^63 - 1 as int64_t would turn it negative.
    if (j.is_number_unsigned()) return Integer{false, j.get<uint64_t>()};
    if (j.is_number_integer()) {
        int64_t v = j.get<int64_t>();
        // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive
        // counterpart does not fit that type. For -5 the subtraction wraps round to a magnitude of
        // 5.
        return Integer{v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)};
    }
    // A number stored as floating point ends up here even when its value is whole, such as 3.0;
    // write_integer then decides by accept_fraction.
    return std::nullopt;
}

// Integers accept integers in range and fractions with the fraction dropped, where the
// type allows fractions; anything beyond the type's range is refused, never wrapped.
template <class T>
Outcome write_integer(Ref target, const json& j, bool accept_fraction) {
    if (!j.is_number()) return refuse(target, j);
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (auto v = whole(j)) {
        // Sign and magnitude are checked separately because the two limits differ. For int32_t a
        // magnitude of 2147483648 passes when negative and fails when positive. The lower limit is
        // widened to 64 bits before it is negated, since its negation would overflow 32 bits.
        // Unsigned types have a lower limit of 0 and refuse every negative number.
        if (v->negative
                ? (lo == 0 || v->magnitude > static_cast<uint64_t>(-(static_cast<int64_t>(lo))))
                : v->magnitude > static_cast<uint64_t>(hi)) {
            return out_of_range(target, j);
        }
        *static_cast<T*>(target.ptr) = v->negative
                                           ? static_cast<T>(-static_cast<int64_t>(v->magnitude))
                                           : static_cast<T>(v->magnitude);
        return {};
    }
    if (!accept_fraction) return refuse(target, j);
    // Truncates before the range check, so the dropped fraction cannot cause a refusal: -0.7
    // becomes 0 and fits uint32_t, while -1.0 does not.
    double truncated = std::trunc(j.get<double>());
    // Written as a negated "inside the range" test so that NaN, which fails every comparison, is
    // refused before the cast. The limits convert to double exactly for the integer types of up to
    // 32 bits used here.
    if (!(truncated >= static_cast<double>(lo) && truncated <= static_cast<double>(hi)))
        return out_of_range(target, j);
    *static_cast<T*>(target.ptr) = static_cast<T>(truncated);
    return {};
}

// Stage 1: the types with a form of their own. Nothing when the type is not one of them
// or the JSON has a shape it does not accept, so the later stages decide.
std::optional<Outcome> write_fixed(Ref target, const json& j) {
    if (auto* v = target.as<float>()) {
        // An empty optional means "not handled here" and lets apply_json_to_reflect go on to its
        // later stages. An Outcome, even one holding an error, is final.
        if (!j.is_number()) return std::nullopt;
        *v = to_f32(j);
        return Outcome{};
    }
    if (auto* v = target.as<double>()) {
        if (!j.is_number()) return std::nullopt;
        *v = j.get<double>();
        return Outcome{};
    }
    if (target.as<int32_t>())
        return j.is_number() ? std::optional(write_integer<int32_t>(target, j, true))
                             : std::nullopt;
    if (target.as<uint32_t>())
        return j.is_number() ? std::optional(write_integer<uint32_t>(target, j, true))
                             : std::nullopt;
    // Fractions are not accepted for bytes: 200 is stored, 200.0 is refused because it is held as
    // floating point, and 256 is out of range.
    if (target.as<uint8_t>())
        return j.is_number() ? std::optional(write_integer<uint8_t>(target, j, false))
                             : std::nullopt;
    if (auto* v = target.as<bool>()) {
        if (!j.is_boolean()) return std::nullopt;
        *v = j.get<bool>();
        return Outcome{};
    }
    if (auto* v = target.as<std::string>()) {
        if (!j.is_string()) return std::nullopt;
        *v = j.get<std::string>();
        return Outcome{};
    }
    const bool shaped = j.is_array() || j.is_object();
    if (auto* v = target.as<glm::vec3>()) {
        if (!shaped) return std::nullopt;
        *v = glm::vec3(vector_part(j, 0, "x", 0), vector_part(j, 1, "y", 0),
                       vector_part(j, 2, "z", 0));
        return Outcome{};
    }
    if (auto* v = target.as<glm::vec2>()) {
        if (!shaped) return std::nullopt;
        *v = glm::vec2(vector_part(j, 0, "x", 0), vector_part(j, 1, "y", 0));
        return Outcome{};
    }
    if (auto* v = target.as<glm::quat>()) {
        if (!shaped) return std::nullopt;
        // Assigned by member name, so glm's storage order does not matter. The fallback of 1 for w
        // makes an empty object or array the identity rotation.
        v->x = vector_part(j, 0, "x", 0);
        v->y = vector_part(j, 1, "y", 0);
        v->z = vector_part(j, 2, "z", 0);
        v->w = vector_part(j, 3, "w", 1);
        return Outcome{};
    }
    if (auto* v = target.as<std::array<float, 4>>()) {
        // The array form writes only the components it has: [1, 0.5] sets the first two and leaves
        // the others as they were. The object form sets all four, with a missing "a" becoming 1.
        if (j.is_array()) {
            for (size_t i = 0; i < std::min<size_t>(4, j.size()); ++i)
                (*v)[i] = component(j[i]);
            return Outcome{};
        }
        if (!j.is_object()) return std::nullopt;
        *v = {vector_part(j, 0, "r", 0), vector_part(j, 1, "g", 0), vector_part(j, 2, "b", 0),
              vector_part(j, 3, "a", 1)};
        return Outcome{};
    }
    if (auto* v = target.as<std::array<float, 3>>()) {
        if (j.is_array()) {
            for (size_t i = 0; i < std::min<size_t>(3, j.size()); ++i)
                (*v)[i] = component(j[i]);
            return Outcome{};
        }
        if (!j.is_object()) return std::nullopt;
        // Accepts xyz and rgb keys, chosen separately for each component, with the xyz key winning
        // when both are present. The index 0 is not used, because j is an object at this point.
        auto pick = [&](const char* key, const char* alternative) {
            return j.contains(key) ? vector_part(j, 0, key, 0) : vector_part(j, 0, alternative, 0);
        };
        *v = {pick("x", "r"), pick("y", "g"), pick("z", "b")};
        return Outcome{};
    }
    if (auto* v = target.as<std::optional<std::string>>()) {
        if (j.is_null())
            v->reset();
        else if (j.is_string())
            *v = j.get<std::string>();
        else
            return std::nullopt;
        return Outcome{};
    }
    if (auto* v = target.as<std::optional<float>>()) {
        if (j.is_null())
            v->reset();
        else if (j.is_number())
            *v = to_f32(j);
        else
            return std::nullopt;
        return Outcome{};
    }
    if (auto* v = target.as<std::optional<glm::vec3>>()) {
        if (j.is_null())
            v->reset();
        else if (shaped)
            *v = glm::vec3(vector_part(j, 0, "x", 0), vector_part(j, 1, "y", 0),
                           vector_part(j, 2, "z", 0));
        else
            return std::nullopt;
        return Outcome{};
    }
    // Takes JSON of any shape, null included, so this branch never falls through to the later
    // stages.
    if (auto* v = target.as<JsonValue>()) {
        *v = JsonValue(j);
        return Outcome{};
    }
    return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Variant names from the type description go through this function, while the incoming
        // text goes through lower_unicode; for ASCII letters the two agree.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Unicode lower-case mapping of one code point through the C library's UTF-8 locale;
// ASCII only when that locale is not available.
char32_t lower_code_point(char32_t c) {
    // Created once, on first use, and kept for the life of the program. Passing it explicitly
    // keeps the mapping independent of the global locale.
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80 || utf8 == static_cast<locale_t>(nullptr))
        return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte carries the top bits and each following byte the next six. U+00E9 gives
        // 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Lower-cases UTF-8 text code point by code point; bytes that are not valid UTF-8 are
// kept as they are (no variant name contains them, so they never match).
std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length. A continuation byte, or any
        // other byte that cannot start a sequence, gets 0 and is treated as invalid.
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        // Also rejects a sequence cut off by the end of the text, so the loop below never reads
        // past it.
        bool valid = length != 0 && i + length <= text.size();
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Six payload bits are added per byte. For C3 89 the lead leaves 3, and (3 << 6) | 9
            // is 0xC9, whose lower-case form is 0xE9.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Advances by one byte, not by the claimed length, so a valid character right after a
            // broken lead byte is still recognised.
            out += text[i++];
            continue;
        }
        // Encoded afresh instead of patched in place, because the lower-case form may take a
        // different number of bytes.
        append_utf8(out, lower_code_point(c));
        i += length;
    }
    return out;
}

// Stage 2: an enumeration named by a string, in any letter case.
bool write_variant_by_name(Ref target, const std::string& text) {
    const TypeInfo& type = *target.type;
    if (!type.ops.set_variant) return false;
    const std::string lowered = lower_unicode(text);
    for (const auto& [alias, index] : type.json_names) {
        // Aliases are compared as stored, so they have to be in lower case already to match. They
        // are tried before the variant names and therefore win over them.
        if (alias == lowered) return type.ops.set_variant(target.ptr, index, {}, {});
    }
    for (size_t i = 0; i < type.variants.size(); ++i) {
        if (lower_ascii(type.variants[i].name) != lowered) continue;
        // A bare string carries no field values, so a variant that needs some cannot be selected
        // by its name alone.
        if (type.variants[i].kind != VariantKind::Unit) return false;
        return type.ops.set_variant(target.ptr, i, {}, {});
    }
    return false;
}

Outcome write_record(Ref target, const json& object, const TypeRegistry* registry) {
    // Fields are written in place, and one success is enough for the whole record to succeed.
    // Failures of other fields are then not reported, and the first one is returned only when
    // nothing was written.
    bool written = false;
    std::string first_failure;
    for (const auto& [key, member] : object.items()) {
        Ref field = field_by_name(target, key);
        // Keys that match no field are skipped, so an object may carry additional members.
        if (!field) continue;
        Outcome applied = apply_json_to_reflect(field, member, registry);
        if (applied)
            written = true;
        else if (first_failure.empty())
            first_failure = fmt::format("field `{}`: {}", key, applied.error());
    }
    if (written) return {};
    if (!first_failure.empty()) return vorn::err(std::move(first_failure));
    // Reached when no key matched at all, which includes the empty object.
    return vorn::err(
        fmt::format("no member of the object names a field of `{}`", target.type->type_path));
}

// Builds the new list aside and commits it only when every element converted, so a bad
// element never leaves the list half rebuilt.
Outcome write_list(Ref target, const json& array, const TypeRegistry* registry) {
    Value rebuilt = Value::make_default(*target.type);
    // The list type needs a default value to start from; without one the target is refused and
    // left untouched.
    if (!rebuilt) return refuse(target, array);
    const TypeInfo* element = target.type->element ? &target.type->element() : nullptr;
    for (size_t i = 0; i < array.size(); ++i) {
        const json& item = array[i];
        Value built;
        const Registration* registration = registry && element ? registry->get(*element) : nullptr;
        // A default constructor from the registry takes precedence over the one in the type
        // description.
        if (registration && registration->default_construct) {
            built = registration->construct_default();
        } else if (element && element->construct_default) {
            built = Value::make_default(*element);
        }
        if (built) {
            // The JSON is laid over a default-constructed element, so fields the item does not
            // mention keep their default values.
            if (Outcome applied = apply_json_to_reflect(built.ref(), item, registry); !applied) {
                return vorn::err(fmt::format("element {}: {}", i, applied.error()));
            }
        } else {
            // Without a default to write into, the item is first turned into a dynamic value and
            // then converted to the element type. A list without an element type stores the
            // dynamic value itself.
            Value dynamic = json_to_dynamic_value(item);
            if (!dynamic) continue;  // a list without element type has no place for null
            built = element ? from_reflected(*element, dynamic.ref()) : std::move(dynamic);
            if (!built)
                return vorn::err(
                    fmt::format("element {}: {}", i, refuse(Ref{nullptr, element}, item).error()));
        }
        // Inserting at the current count appends. The count is read anew each time because skipped
        // items make it fall behind i.
        if (!target.type->ops.insert(rebuilt.data(), element_count(rebuilt.ref()),
                                     std::move(built))) {
            return vorn::err(fmt::format("element {} is not of the list's element type", i));
        }
    }
    target.type->move_assign(target.ptr, rebuilt.data());
    return {};
}

}  // namespace

// Works in stages: concrete types first, then enum names, then the kind of the target. What no
// stage accepts ends in refuse().
Outcome apply_json_to_reflect(Ref target, const json& j, const TypeRegistry* registry) {
    if (!target) return vorn::err(std::string("no value to write into"));
    // An error from this stage is returned too; an integer out of range, for example, is not tried
    // any further.
    if (auto fixed = write_fixed(target, j)) return std::move(*fixed);

    if (j.is_string() && target.type->kind == Kind::Enum) {
        if (write_variant_by_name(target, j.get<std::string>())) return {};
    }

    switch (target.type->kind) {
        case Kind::Struct:
            if (j.is_object()) return write_record(target, j, registry);
            break;
        case Kind::TupleStruct: {
            // A tuple record reads out as its one field unwrapped, or as an array of its
            // fields; it is written back from the same shapes.
            size_t count = field_count(target);
            if (count == 1) {
                // The only field receives the JSON unchanged, which mirrors the unwrapping in
                // reflect_to_json. The type path is added to the error because the JSON itself
                // shows no sign of the wrapper.
                if (Outcome applied = apply_json_to_reflect(field_at(target, 0), j, registry);
                    !applied) {
                    return vorn::err(
                        fmt::format("`{}`: {}", target.type->type_path, applied.error()));
                }
                return {};
            }
            if (j.is_array() && j.size() == count) {
                // Works on a copy, so if the third element fails, the first two have not changed
                // the target. When no copy can be made, the write is refused.
                Value staged = Value::copy_of(target);
                if (!staged) break;
                for (size_t i = 0; i < count; ++i) {
                    if (Outcome applied =
                            apply_json_to_reflect(field_at(staged.ref(), i), j[i], registry);
                        !applied) {
                        return applied;
                    }
                }
                target.type->move_assign(target.ptr, staged.data());
                return {};
            }
            break;
        }
        case Kind::List:
            // The insert hook is required because write_list adds every element through it.
            if (j.is_array() && target.type->ops.insert) return write_list(target, j, registry);
            break;
        case Kind::Enum:
            // Strings get here only after write_variant_by_name has failed, so the message can
            // quote the name that was tried.
            if (j.is_string()) {
                return vorn::err(fmt::format("`{}` has no variant named \"{}\"",
                                             target.type->type_path, j.get<std::string>()));
            }
            break;
        default:
            break;
    }
    return refuse(target, j);
}

Value json_to_dynamic_value(const json& j) {
    switch (j.type()) {
        case json::value_t::boolean:
            return Value::of(j.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Every number becomes a float, integers included, so precision ends at 24 bits:
            // 16777217 comes out as 16777216.
            return Value::of(to_f32(j));
        case json::value_t::string:
            return Value::of(j.get<std::string>());
        case json::value_t::array: {
            DynamicList list;
            for (const json& item : j) {
                // Nulls convert to an empty value and are dropped, which shifts later items
                // forward: [1, null, 2] becomes a list of two.
                if (Value converted = json_to_dynamic_value(item))
                    list.items.push_back(std::move(converted));
            }
            return Value::of(std::move(list));
        }
        case json::value_t::object: {
            DynamicStruct record;
            for (const auto& [key, member] : j.items()) {
                // A null member is left out of the record altogether, so it cannot be told apart
                // from a missing key.
                if (Value converted = json_to_dynamic_value(member))
                    record.insert(key, std::move(converted));
            }
            return Value::of(std::move(record));
        }
        default:
            // Null ends up here, and the empty Value is what callers test for to skip it.
            return {};
    }
}

}  // namespace vorn::reflect
