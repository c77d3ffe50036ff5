/*
 * Gives uniform access to the parts of a reflected value, whether its shape is fixed by the
 * description or known only to the value itself. Static records are read from TypeInfo::fields,
 * and other types answer through the function table in ops. The accessors return an empty result
 * for null references, bad indices or missing operations, so callers can chain them and test the
 * end. The builders at the bottom fill in descriptions for leaves, lists and arrays.
 */
#include "vorn_reflect/type_info.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "vorn_reflect/dynamic.hpp"
#include "vorn_reflect/record.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

std::string_view kind_name(Kind kind) {
    static constexpr std::array<std::string_view, 9> names = {
        "Struct", "TupleStruct", "Tuple", "List", "Array", "Map", "Set", "Enum", "Opaque"};
    // The enumerator's value is the index, so the names must stay in the order of Kind and grow
    // with it.
    return names[static_cast<size_t>(kind)];
}

std::string_view TypeInfo::root_name() const {
    std::string_view module = module_path;
    // Without a "::" find returns npos and the whole path is kept: "a::b" gives "a" and "a" stays
    // "a". The view points into module_path and is valid only as long as that string.
    return module.substr(0, module.find("::"));
}

int TypeInfo::field_index(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int TypeInfo::variant_index(std::string_view name) const {
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// ---- structural access -------------------------------------------------------------

// Static records keep their shape in the description; everything else answers through
// its function table.
static bool is_static_record(const TypeInfo& type) {
    // A struct whose shape depends on the value has the same kind, and its field_count operation
    // is what tells it apart.
    return (type.kind == Kind::Struct || type.kind == Kind::TupleStruct) &&
           type.ops.field_count == nullptr;
}

size_t field_count(ConstRef value) {
    if (!value) return 0;
    if (is_static_record(*value.type)) return value.type->fields.size();
    if (!value.type->ops.field_count) return 0;
    return value.type->ops.field_count(value.ptr);
}

std::string_view name_at(ConstRef value, size_t index) {
    if (!value || index >= field_count(value)) return {};
    if (is_static_record(*value.type)) return value.type->fields[index].name;
    if (!value.type->ops.name_at) return {};
    return value.type->ops.name_at(value.ptr, index);
}

// The index is checked against the live count, so one past the end gives an empty Ref. For static
// records the field's getter turns the object pointer into a pointer to the field, so writes
// through the Ref reach the object.
Ref field_at(Ref value, size_t index) {
    if (!value || index >= field_count(value)) return {};
    if (is_static_record(*value.type)) {
        const FieldInfo& field = value.type->fields[index];
        return Ref{field.get(value.ptr), &field.type()};
    }
    if (!value.type->ops.field_at) return {};
    return value.type->ops.field_at(value.ptr, index);
}

ConstRef field_at(ConstRef value, size_t index) {
    // Structural access never writes; the const view shares the mutable path.
    return field_at(Ref{const_cast<void*>(value.ptr), value.type}, index);
}

// An empty name never matches, which keeps unnamed fields, such as the one in Some, from being
// found by accident. The search is linear and the first match wins.
Ref field_by_name(Ref value, std::string_view name) {
    if (!value || name.empty()) return {};
    const Kind kind = value.type->kind;
    if (kind != Kind::Struct && kind != Kind::Enum) return {};
    size_t count = field_count(value);
    for (size_t i = 0; i < count; ++i) {
        if (name_at(value, i) == name) return field_at(value, i);
    }
    return {};
}

ConstRef field_by_name(ConstRef value, std::string_view name) {
    return field_by_name(Ref{const_cast<void*>(value.ptr), value.type}, name);
}

// Returns 0 when there is no answer, which is also the index of the first variant, so check the
// kind beforehand.
size_t variant_index(ConstRef value) {
    if (!value || !value.type->ops.variant_index) return 0;
    return value.type->ops.variant_index(value.ptr);
}

std::string_view variant_name(ConstRef value) {
    if (!value || value.type->kind != Kind::Enum) return {};
    // The type's own operation takes precedence; otherwise the index selects a name from the
    // description, and an index out of range gives an empty name.
    if (value.type->ops.variant_name) return value.type->ops.variant_name(value.ptr);
    size_t index = variant_index(value);
    return index < value.type->variants.size() ? std::string_view(value.type->variants[index].name)
                                               : "";
}

VariantKind variant_kind(ConstRef value) {
    if (!value || !value.type->ops.variant_kind) return VariantKind::Unit;
    return value.type->ops.variant_kind(value.ptr);
}

std::string variant_path(ConstRef value) {
    const TypeInfo* type = represented_type(value);
    return fmt::format("{}::{}", type ? type->type_path : std::string("_"), variant_name(value));
}

size_t element_count(ConstRef value) {
    if (!value || (value.type->kind != Kind::List && value.type->kind != Kind::Array)) return 0;
    return field_count(value);
}

// Goes through field_at but refuses other kinds, so a struct's fields cannot be mistaken for
// elements.
Ref element_at(Ref value, size_t index) {
    if (!value || (value.type->kind != Kind::List && value.type->kind != Kind::Array)) return {};
    return field_at(value, index);
}

ConstRef element_at(ConstRef value, size_t index) {
    return element_at(Ref{const_cast<void*>(value.ptr), value.type}, index);
}

// A type with the represented hook answers for each value and may return null, so callers need a
// fallback such as "_".
const TypeInfo* represented_type(ConstRef value) {
    if (!value) return nullptr;
    if (value.type->represented) return value.type->represented(value.ptr);
    return value.type;
}

// ---- builders ----------------------------------------------------------------------

namespace detail {

// Cuts at the last "::", so "alloc::string::String" becomes "String" in module "alloc::string". A
// path without one, like "bool", is its own short path and has an empty module.
void split_type_path(TypeInfo& info, std::string_view type_path) {
    info.type_path = std::string(type_path);
    size_t cut = type_path.rfind("::");
    if (cut == std::string_view::npos) {
        info.short_type_path = std::string(type_path);
        info.module_path.clear();
    } else {
        info.short_type_path = std::string(type_path.substr(cut + 2));
        info.module_path = std::string(type_path.substr(0, cut));
    }
}

TypeInfo make_opaque_base(std::string_view type_path) {
    TypeInfo info;
    split_type_path(info, type_path);
    info.kind = Kind::Opaque;
    return info;
}

// No name_at is set, so name_at returns an empty name for list elements.
void use_list_ops(TypeInfo& info, size_t (*size)(const void*), Ref (*at)(void*, size_t),
                  void (*clear)(void*), bool (*insert)(void*, size_t, Value&&),
                  Value (*remove)(void*, size_t)) {
    info.ops.field_count = size;
    info.ops.field_at = at;
    info.ops.clear = clear;
    info.ops.insert = insert;
    info.ops.remove = remove;
}

// Leaves insert and remove alone because the length is fixed; build_sequence assigns into the
// existing slots instead.
void use_array_ops(TypeInfo& info, size_t (*size)(const void*), Ref (*at)(void*, size_t)) {
    info.ops.field_count = size;
    info.ops.field_at = at;
}

}  // namespace detail

}  // namespace vorn::reflect
