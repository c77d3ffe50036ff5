/*
 * Applies, builds, clones, compares, hashes, prints and edits values through their TypeInfo alone.
 * The work recurses through field_at and element_at until it reaches opaque leaves, where the
 * hooks stored in the description take over. apply_from changes an existing target, from_reflected
 * builds a new value of a given type, and to_dynamic copies a value into the Dynamic types.
 * Failure shows as an error result, an empty Value or an empty optional, depending on the
 * function.
 */
#include "vorn_reflect/operations.hpp"

#include <fmt/format.h>

#include "vorn_reflect/dynamic.hpp"

namespace vorn::reflect {

std::string_view ApplyError::name() const {
    switch (code) {
        case Code::MismatchedKinds:
            return "MismatchedKinds";
        case Code::MissingEnumField:
            return "MissingEnumField";
        case Code::MismatchedTypes:
            return "MismatchedTypes";
        case Code::DifferentSize:
            return "DifferentSize";
        case Code::UnknownVariant:
            return "UnknownVariant";
    }
    return "";
}

// What first and second hold depends on the code. For DifferentSize they are the source length and
// then the target length, so 3 elements applied to an array of 4 read "type with 3 size to a type
// with 4 size".
std::string ApplyError::message() const {
    switch (code) {
        case Code::MismatchedKinds:
            return fmt::format("attempted to apply `{}` to `{}`", first, second);
        case Code::MissingEnumField:
            return fmt::format("enum variant `{}` doesn't have a field named `{}`", first, second);
        case Code::MismatchedTypes:
            return fmt::format("`{}` is not `{}`", first, second);
        case Code::DifferentSize:
            return fmt::format("attempted to apply type with {} size to a type with {} size", first,
                               second);
        // The arguments are swapped here because apply_enum stores the enum's path in first and
        // the variant's name in second.
        case Code::UnknownVariant:
            return fmt::format("variant with name `{}` does not exist on enum `{}`", second, first);
    }
    // Reached only when code holds a value outside the enumerators listed above.
    return "";
}

std::string_view CloneError::name() const {
    switch (code) {
        case Code::NotCloneable:
            return "NotCloneable";
        case Code::FieldNotCloneable:
            return "FieldNotCloneable";
        case Code::FailedDowncast:
            return "FailedDowncast";
    }
    return "";
}

// NotCloneable and FailedDowncast read type_path, while FieldNotCloneable reads field,
// container_type_path and, if set, variant. Whoever creates the error must fill the members that
// belong to its code.
std::string CloneError::message() const {
    switch (code) {
        case Code::NotCloneable:
            return fmt::format("`{}` cannot be cloned", type_path);
        case Code::FieldNotCloneable:
            return variant ? fmt::format("field `{}` of variant `{}` of `{}` cannot be cloned",
                                         field, *variant, container_type_path)
                           : fmt::format("field `{}` of `{}` cannot be cloned", field,
                                         container_type_path);
        case Code::FailedDowncast:
            return fmt::format("clone of `{}` is not of that type", type_path);
    }
    return "";
}

namespace {

using ApplyResult = vorn::Result<void, ApplyError>;

ApplyError mismatched_kinds(ConstRef from, Kind to) {
    return {ApplyError::Code::MismatchedKinds, std::string(kind_name(from.type->kind)),
            std::string(kind_name(to))};
}

// Reports the represented types, so a dynamic value appears under the type it stands for, or as
// "_" when it stands for none.
ApplyError mismatched_types(ConstRef from, ConstRef to) {
    const TypeInfo* a = represented_type(from);
    const TypeInfo* b = represented_type(to);
    return {ApplyError::Code::MismatchedTypes, a ? a->type_path : "_", b ? b->type_path : "_"};
}

// Source fields unknown to the target are skipped, and target fields the source lacks keep their
// values. Applying {a, x} to {a, b} writes a, ignores x and leaves b alone. The first error ends
// the loop, and fields applied before it stay changed.
ApplyResult apply_fields_by_name(Ref target, ConstRef source) {
    size_t count = field_count(source);
    for (size_t i = 0; i < count; ++i) {
        Ref field = field_by_name(target, name_at(source, i));
        if (!field) continue;
        if (auto applied = apply_from(field, field_at(source, i)); !applied) return applied;
    }
    return {};
}

// Only the common prefix is applied: three source fields on a two-field target set the first two
// and drop the third.
ApplyResult apply_fields_by_position(Ref target, ConstRef source) {
    size_t count = std::min(field_count(source), field_count(target));
    for (size_t i = 0; i < count; ++i) {
        if (auto applied = apply_from(field_at(target, i), field_at(source, i)); !applied)
            return applied;
    }
    return {};
}

// A source in the target's current variant patches its fields in place. A source in another
// variant replaces the variant, and then each of the new variant's fields has to be supplied.
ApplyResult apply_enum(Ref target, ConstRef source) {
    if (source.type->kind != Kind::Enum) return vorn::err(mismatched_kinds(source, Kind::Enum));
    // A DynamicEnum is not tied to a list of variants, so it takes over the whole source.
    // to_dynamic turns any enum source into a DynamicEnum, which is the type move_assign expects
    // here.
    if (target.type == &type_info_of<DynamicEnum>()) {
        Value copy = to_dynamic(source);
        target.type->move_assign(target.ptr, copy.data());
        return {};
    }
    std::string_view name = variant_name(source);
    // The variant stays, so a source with fewer fields leaves the remaining ones as they are.
    if (name == variant_name(target)) {
        return variant_kind(target) == VariantKind::Struct
                   ? apply_fields_by_name(target, source)
                   : apply_fields_by_position(target, source);
    }
    int index = target.type->variant_index(name);
    if (index < 0) {
        return vorn::err(ApplyError{ApplyError::Code::UnknownVariant, target.type->type_path,
                                    std::string(name)});
    }
    // The references are collected and checked first, so a missing field returns an error while
    // the target still holds its old variant.
    const VariantInfo& variant = target.type->variants[static_cast<size_t>(index)];
    std::vector<ConstRef> fields;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < variant.fields.size(); ++i) {
        const FieldInfo& wanted = variant.fields[i];
        // Struct variants look the field up by name and the others by position, which is why the
        // error below gives either a name or an index such as "0".
        ConstRef given = variant.kind == VariantKind::Struct ? field_by_name(source, wanted.name)
                                                             : field_at(source, i);
        if (!given) {
            std::string field_name =
                variant.kind == VariantKind::Struct ? wanted.name : std::to_string(i);
            return vorn::err(
                ApplyError{ApplyError::Code::MissingEnumField, variant.name, field_name});
        }
        fields.push_back(given);
        names.push_back(wanted.name);
    }
    // fields and names run in parallel, one entry for each field of the variant. On refusal the
    // error names only the first given field, or the source itself when the variant has no fields.
    if (!target.type->ops.set_variant(target.ptr, static_cast<size_t>(index), fields, names)) {
        ConstRef first = fields.empty() ? source : fields.front();
        return vorn::err(ApplyError{
            ApplyError::Code::MismatchedTypes,
            represented_type(first) ? represented_type(first)->type_path : "_",
            variant.fields.empty() ? target.type->type_path : variant.fields[0].type().type_path});
    }
    return {};
}

// Merges by position and never shortens the list. With 2 elements in the target and 4 in the
// source, 0 and 1 are applied in place and 2 and 3 are appended; with 3 against 2, the third
// element is kept. An array is accepted as a source too.
ApplyResult apply_list(Ref target, ConstRef source) {
    if (source.type->kind != Kind::List && source.type->kind != Kind::Array) {
        return vorn::err(mismatched_kinds(source, Kind::List));
    }
    size_t have = element_count(target);
    size_t given = element_count(source);
    // Elements beyond the current length are all built before any is appended, so a bad
    // one leaves the list whole.
    std::vector<Value> extra;
    for (size_t i = have; i < given; ++i) {
        ConstRef item = element_at(source, i);
        // A list without a declared element type stores its items as dynamic copies; otherwise the
        // item has to build into the element type.
        Value built =
            target.type->element ? from_reflected(target.type->element(), item) : to_dynamic(item);
        if (!built) {
            return vorn::err(
                ApplyError{ApplyError::Code::MismatchedTypes,
                           represented_type(item) ? represented_type(item)->type_path : "_",
                           target.type->element ? target.type->element().type_path : "_"});
        }
        extra.push_back(std::move(built));
    }
    // These writes go straight into the target, so an error here leaves the elements before it
    // already updated.
    for (size_t i = 0; i < std::min(have, given); ++i) {
        if (auto applied = apply_from(element_at(target, i), element_at(source, i)); !applied)
            return applied;
    }
    // The copy below is taken after the shared elements were applied, so moving it back keeps
    // those updates.
    if (!extra.empty()) {
        // Stage the appends on a copy when the list may refuse one (a list that keeps its
        // elements unique), so a refusal part-way leaves the list as it was.
        Value staged = Value::copy_of(target);
        // When no copy can be made, the appends go directly to the target.
        Ref into = staged ? staged.ref() : target;
        for (Value& item : extra) {
            // The count is read again for each item, so each one lands at the current end.
            if (!target.type->ops.insert(into.ptr, element_count(into), std::move(item))) {
                return vorn::err(
                    ApplyError{ApplyError::Code::MismatchedTypes, "_",
                               target.type->element ? target.type->element().type_path : "_"});
            }
        }
        // Runs only once every append was accepted.
        if (staged) target.type->move_assign(target.ptr, staged.data());
    }
    return {};
}

// The lengths are compared before anything is written, so a size mismatch leaves the target
// untouched.
ApplyResult apply_array(Ref target, ConstRef source) {
    if (source.type->kind != Kind::Array) return vorn::err(mismatched_kinds(source, Kind::Array));
    size_t have = element_count(target);
    size_t given = element_count(source);
    if (have != given) {
        return vorn::err(ApplyError{ApplyError::Code::DifferentSize, std::to_string(given),
                                    std::to_string(have)});
    }
    for (size_t i = 0; i < given; ++i) {
        if (auto applied = apply_from(element_at(target, i), element_at(source, i)); !applied)
            return applied;
    }
    return {};
}

// Opaque values have no parts to match, so both sides must share the very same TypeInfo. The
// source is const and move_assign takes a mutable value to move from, hence the intermediate copy.
ApplyResult apply_opaque(Ref target, ConstRef source) {
    if (source.type != target.type) return vorn::err(mismatched_types(source, target));
    Value copy = Value::copy_of(source);
    if (!copy) return vorn::err(mismatched_types(source, target));
    target.type->move_assign(target.ptr, copy.data());
    return {};
}

}  // namespace

// The target's kind picks the rule, and the helpers call back into this function for nested
// values. An error does not undo what was written before it; a caller that needs all or nothing
// should apply to a copy and swap it in afterwards. Map and Set targets fall to the opaque rule,
// as they have no case of their own.
ApplyResult apply_from(Ref target, ConstRef source) {
    if (!target || !source)
        return vorn::err(ApplyError{ApplyError::Code::MismatchedTypes, "_", "_"});
    switch (target.type->kind) {
        case Kind::Struct:
            if (source.type->kind != Kind::Struct)
                return vorn::err(mismatched_kinds(source, Kind::Struct));
            return apply_fields_by_name(target, source);
        case Kind::TupleStruct:
        case Kind::Tuple:
            if (source.type->kind != target.type->kind)
                return vorn::err(mismatched_kinds(source, target.type->kind));
            return apply_fields_by_position(target, source);
        case Kind::Enum:
            return apply_enum(target, source);
        case Kind::List:
            return apply_list(target, source);
        case Kind::Array:
            return apply_array(target, source);
        default:
            return apply_opaque(target, source);
    }
}

// ---- construction ------------------------------------------------------------------

namespace {

// Builds each field of a fresh record from the source, by name or by position. A record
// that registers a default keeps the default for fields the source lacks.
Value build_record(const TypeInfo& type, ConstRef source, bool by_name) {
    // Fields are assigned into an existing object, so a default instance is needed even if the
    // source supplies all of them.
    Value built = Value::make_default(type);
    if (!built) return {};
    // The resets run before the loop, so values taken from the source are written last.
    for (auto reset : type.runtime_resets)
        reset(built.data());
    for (size_t i = 0; i < type.fields.size(); ++i) {
        const FieldInfo& field = type.fields[i];
        ConstRef given = by_name ? field_by_name(source, field.name) : field_at(source, i);
        // A field that is present but cannot be built ends up empty just like an absent one. In
        // both cases a type that registers a default keeps its default value, and any other type
        // fails as a whole.
        Value value = given ? from_reflected(field.type(), given) : Value();
        if (!value) {
            if (type.registers_default) continue;
            return {};
        }
        field.type().move_assign(field.get(built.data()), value.data());
    }
    return built;
}

// Unlike build_record, this has no fallback to defaults: an unknown variant or a single missing
// field gives an empty Value.
Value build_enum(const TypeInfo& type, ConstRef source) {
    int index = type.variant_index(variant_name(source));
    if (index < 0 || !type.ops.set_variant) return {};
    const VariantInfo& variant = type.variants[static_cast<size_t>(index)];
    std::vector<ConstRef> fields;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < variant.fields.size(); ++i) {
        ConstRef given = variant.kind == VariantKind::Struct
                             ? field_by_name(source, variant.fields[i].name)
                             : field_at(source, i);
        if (!given) return {};
        fields.push_back(given);
        names.push_back(variant.fields[i].name);
    }
    // set_variant works on a live object, so a default instance is made first and then switched to
    // the wanted variant.
    Value built = Value::make_default(type);
    if (!built || !type.ops.set_variant(built.data(), static_cast<size_t>(index), fields, names))
        return {};
    return built;
}

// One bad element discards the whole result. An array also needs the exact length: 3 source
// elements for an array_length of 4 give an empty Value.
Value build_sequence(const TypeInfo& type, ConstRef source) {
    Value built = Value::make_default(type);
    if (!built || !type.element) return {};
    size_t count = element_count(source);
    if (type.kind == Kind::Array && count != type.array_length) return {};
    for (size_t i = 0; i < count; ++i) {
        Value item = from_reflected(type.element(), element_at(source, i));
        if (!item) return {};
        if (type.kind == Kind::List) {
            // A list may refuse an element, for example to keep its elements unique, and then the
            // build fails.
            if (!type.ops.insert(built.data(), element_count(built.ref()), std::move(item)))
                return {};
        } else {
            // The slots of a default-built array already exist, so the item is moved into place
            // instead of inserted.
            Ref slot = element_at(built.ref(), i);
            slot.type->move_assign(slot.ptr, item.data());
        }
    }
    return built;
}

}  // namespace

// Any failure, at whatever depth no default covers it, comes back as an empty Value rather than an
// error, so callers must test the result. Lists and arrays can be built from each other; the other
// structural kinds need a source of their own kind.
Value from_reflected(const TypeInfo& type, ConstRef source) {
    if (!source || !type.constructible_from_reflect) return {};
    // A dynamic type takes a source of any kind, and the kind of the result follows the source.
    if (is_dynamic(type)) return to_dynamic(source);
    const Kind given = source.type->kind;
    switch (type.kind) {
        case Kind::Struct:
            return given == Kind::Struct ? build_record(type, source, true) : Value();
        case Kind::TupleStruct:
            return given == Kind::TupleStruct ? build_record(type, source, false) : Value();
        case Kind::Enum:
            return given == Kind::Enum ? build_enum(type, source) : Value();
        case Kind::List:
        case Kind::Array:
            return (given == Kind::List || given == Kind::Array) ? build_sequence(type, source)
                                                                 : Value();
        // Tuple, Map, Set and Opaque have no structural build here: the source must have this
        // exact TypeInfo and is then copied.
        default:
            return source.type == &type ? Value::copy_of(source) : Value();
    }
}

// ---- clone, equality, hash ---------------------------------------------------------

namespace {

// Walks the value depth first and returns the first obstacle. It follows the value and not just
// its type, so for an enum only the fields reported for the current value are visited, and an
// empty list passes whatever its element type is.
std::optional<CloneError> first_uncloneable(ConstRef value) {
    const TypeInfo& type = *value.type;
    // Checked before the kind, because a runtime-only field blocks cloning even when the remaining
    // fields could be copied. Only the first such field is reported.
    if (!type.runtime_only_fields.empty()) {
        CloneError error{CloneError::Code::FieldNotCloneable,
                         {},
                         type.runtime_only_fields.front(),
                         std::nullopt,
                         type.type_path};
        return error;
    }
    if (type.kind == Kind::Opaque) {
        if (!type.copy_construct)
            return CloneError{CloneError::Code::NotCloneable, type.type_path, {}, {}, {}};
        return std::nullopt;
    }
    size_t count = field_count(value);
    for (size_t i = 0; i < count; ++i) {
        if (auto error = first_uncloneable(field_at(value, i))) return error;
    }
    return std::nullopt;
}

}  // namespace

// The walk runs before the copy so that the error can name the nested field or type in the way.
// The check after copy_of covers types that pass the walk and still cannot be copied as a whole.
vorn::Result<Value, CloneError> clone_reflected(ConstRef value) {
    if (!value) return vorn::err(CloneError{CloneError::Code::NotCloneable, "_", {}, {}, {}});
    if (auto error = first_uncloneable(value)) return vorn::err(std::move(*error));
    Value copy = Value::copy_of(value);
    if (!copy)
        return vorn::err(
            CloneError{CloneError::Code::NotCloneable, value.type->type_path, {}, {}, {}});
    return copy;
}

namespace {

// Field order does not matter, since each name in b is looked up in a. Callers compare the field
// counts first; without that, extra fields in a would go unnoticed.
Equality compare_by_name(ConstRef a, ConstRef b) {
    size_t count = field_count(b);
    for (size_t i = 0; i < count; ++i) {
        ConstRef mine = field_by_name(a, name_at(b, i));
        if (!mine) return Equality::NotEqual;
        Equality outcome = reflected_equals(mine, field_at(b, i));
        // The first outcome other than Equal is final, so an Undecided field hides a NotEqual one
        // that comes after it.
        if (outcome != Equality::Equal) return outcome;
    }
    return Equality::Equal;
}

// Relies on the caller having checked that both sides have the same number of fields.
Equality compare_by_position(ConstRef a, ConstRef b) {
    size_t count = field_count(b);
    for (size_t i = 0; i < count; ++i) {
        Equality outcome = reflected_equals(field_at(a, i), field_at(b, i));
        if (outcome != Equality::Equal) return outcome;
    }
    return Equality::Equal;
}

// This is the FNV-1a step: XOR the byte, then multiply, with unsigned overflow wrapping. Reading
// bytes as unsigned char matters, since a negative char would be sign-extended and flip the upper
// bits of the hash.
uint64_t fnv(uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

// Structural kinds compare by shape and content, not by type, so a DynamicStruct can equal a
// static struct with the same fields. Opaque values must share one TypeInfo. A null reference
// equals nothing, not even another null.
Equality reflected_equals(ConstRef a, ConstRef b) {
    if (!a || !b) return Equality::NotEqual;
    const Kind kind = a.type->kind;
    switch (kind) {
        case Kind::Struct:
            if (b.type->kind != Kind::Struct || field_count(a) != field_count(b))
                return Equality::NotEqual;
            return compare_by_name(a, b);
        case Kind::TupleStruct:
        case Kind::Tuple:
        case Kind::List:
        case Kind::Array:
            if (b.type->kind != kind || field_count(a) != field_count(b)) return Equality::NotEqual;
            return compare_by_position(a, b);
        case Kind::Enum:
            // The variant is matched by name and kind; its index is not compared.
            if (b.type->kind != Kind::Enum || variant_name(a) != variant_name(b) ||
                variant_kind(a) != variant_kind(b) || field_count(a) != field_count(b)) {
                return Equality::NotEqual;
            }
            return variant_kind(a) == VariantKind::Struct ? compare_by_name(a, b)
                                                          : compare_by_position(a, b);
        default:
            if (a.type != b.type) return Equality::NotEqual;
            // Without an equality hook the answer is unknown, and Undecided lets the caller tell
            // that apart from a real difference.
            if (!a.type->opaque_equals) return Equality::Undecided;
            return a.type->opaque_equals(a.ptr, b.ptr) ? Equality::Equal : Equality::NotEqual;
    }
}

// Only opaque values with a hash hook and enums can be hashed. Structs, tuples, lists and arrays
// give nullopt, and so does an enum holding one of them.
std::optional<uint64_t> reflected_hash(ConstRef value) {
    if (!value) return std::nullopt;
    if (value.type->kind == Kind::Opaque) {
        uint64_t out = 0;
        if (value.type->opaque_hash && value.type->opaque_hash(value.ptr, out)) return out;
        return std::nullopt;
    }
    if (value.type->kind != Kind::Enum) return std::nullopt;
    const TypeInfo* type = represented_type(value);
    uint64_t hash = 14695981039346656037ULL;
    // Hashing the represented type's path puts a dynamic enum under the type it stands for, and
    // keeps equally named variants of different enums apart.
    hash = fnv(hash, type ? type->type_path : "_");
    hash = fnv(hash, variant_name(value));
    // The kind is mixed in as one digit character, so an enumerator with value 0 adds the byte
    // '0'.
    const char kind = static_cast<char>('0' + static_cast<int>(variant_kind(value)));
    hash = fnv(hash, std::string_view(&kind, 1));
    size_t count = field_count(value);
    for (size_t i = 0; i < count; ++i) {
        auto field = reflected_hash(field_at(value, i));
        if (!field) return std::nullopt;
        // Multiplying after each XOR makes the result depend on field order.
        hash = (hash ^ *field) * 1099511628211ULL;
    }
    return hash;
}

// ---- text, dynamic copies, replacement ---------------------------------------------

std::string debug_text(ConstRef value) {
    if (!value) return "_";
    const TypeInfo* represented = represented_type(value);
    const std::string path = represented ? represented->type_path : "_";
    size_t count = field_count(value);
    // Named output looks like "a: 1, b: 2" and unnamed output like "1, 2". Each part goes through
    // debug_text again, so nesting needs no extra handling.
    auto join = [&](bool named) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            if (i) text += ", ";
            if (named) text += fmt::format("{}: ", name_at(value, i));
            text += debug_text(field_at(value, i));
        }
        return text;
    };
    switch (value.type->kind) {
        case Kind::Struct:
            // An empty struct prints as its bare path, without braces. The doubled braces are fmt
            // escapes for single ones.
            return count == 0 ? path : fmt::format("{} {{ {} }}", path, join(true));
        case Kind::TupleStruct:
        case Kind::Tuple:
            return fmt::format("{}({})", path, join(false));
        case Kind::List:
        case Kind::Array:
            // Sequences leave out the type path, as in "[1, 2]".
            return fmt::format("[{}]", join(false));
        case Kind::Enum: {
            // Enums print the variant name without the enum's path; variant_path gives the
            // qualified form.
            std::string name(variant_name(value));
            switch (variant_kind(value)) {
                case VariantKind::Unit:
                    return name;
                case VariantKind::Tuple:
                    return fmt::format("{}({})", name, join(false));
                case VariantKind::Struct:
                    return fmt::format("{} {{ {} }}", name, join(true));
            }
            return name;
        }
        default:
            // Without a debug hook the path is printed in angle brackets, for example "<f32>".
            return value.type->opaque_debug ? value.type->opaque_debug(value.ptr)
                                            : fmt::format("<{}>", path);
    }
}

// Makes a deep copy in which nested records, enums and sequences become dynamic too, while leaves
// are copied in their own type. Each dynamic copy remembers the represented type, so it can still
// be reported under that path.
Value to_dynamic(ConstRef value) {
    if (!value) return {};
    const TypeInfo* represented = represented_type(value);
    size_t count = field_count(value);
    switch (value.type->kind) {
        case Kind::Struct: {
            DynamicStruct copy;
            copy.represented = represented;
            for (size_t i = 0; i < count; ++i)
                copy.insert(std::string(name_at(value, i)), to_dynamic(field_at(value, i)));
            return Value::of(std::move(copy));
        }
        case Kind::TupleStruct:
        case Kind::Tuple: {
            DynamicTupleStruct copy;
            copy.represented = represented;
            for (size_t i = 0; i < count; ++i)
                copy.fields.push_back(to_dynamic(field_at(value, i)));
            return Value::of(std::move(copy));
        }
        case Kind::Enum: {
            DynamicEnum copy;
            copy.represented = represented;
            copy.variant_name = std::string(variant_name(value));
            // The index and kind are stored with the copy, so it can describe its variant without
            // the original value.
            copy.variant_index = variant_index(value);
            copy.variant_kind = variant_kind(value);
            for (size_t i = 0; i < count; ++i) {
                copy.fields.emplace_back(std::string(name_at(value, i)),
                                         to_dynamic(field_at(value, i)));
            }
            return Value::of(std::move(copy));
        }
        case Kind::List: {
            DynamicList copy;
            copy.represented = represented;
            for (size_t i = 0; i < count; ++i)
                copy.items.push_back(to_dynamic(field_at(value, i)));
            return Value::of(std::move(copy));
        }
        case Kind::Array: {
            DynamicArray copy;
            copy.represented = represented;
            for (size_t i = 0; i < count; ++i)
                copy.items.push_back(to_dynamic(field_at(value, i)));
            return Value::of(std::move(copy));
        }
        default:
            return Value::copy_of(value);
    }
}

// Returns nullopt on success. If the target is null or the types differ, the value is handed back
// so the caller does not lose it. No conversion is tried, in contrast to apply_from.
std::optional<Value> replace_with(Ref target, Value value) {
    if (!target || value.type() != target.type) return value;
    target.type->move_assign(target.ptr, value.data());
    return std::nullopt;
}

// ---- lists -------------------------------------------------------------------------

vorn::Result<void> list_insert(Ref list, size_t index, ConstRef element) {
    if (!list || list.type->kind != Kind::List || !list.type->ops.insert) {
        return vorn::err(std::string("not a list"));
    }
    size_t length = element_count(list);
    // An index equal to the length is allowed and appends: a list of 3 accepts 0 to 3 and rejects
    // 4.
    if (index > length)
        return vorn::err(fmt::format("index {} is beyond the list's length {}", index, length));
    const TypeInfo* element_type = list.type->element ? &list.type->element() : nullptr;
    // An element that already has the declared type is copied whole. Another type has to build
    // into it, and a list without a declared type keeps a dynamic copy.
    Value item = !element_type                  ? to_dynamic(element)
                 : element.type == element_type ? Value::copy_of(element)
                                                : from_reflected(*element_type, element);
    if (!item) {
        return vorn::err(
            fmt::format("`{}` does not build into `{}`",
                        represented_type(element) ? represented_type(element)->type_path : "_",
                        element_type ? element_type->type_path : "_"));
    }
    if (!list.type->ops.insert(list.ptr, index, std::move(item))) {
        return vorn::err(fmt::format("the list `{}` refused the element", list.type->type_path));
    }
    return {};
}

// A null list or a value of another kind counts 0 elements here and is then rejected by
// list_insert.
vorn::Result<void> list_push(Ref list, ConstRef element) {
    return list_insert(list, element_count(list), element);
}

// The index is passed on unchecked, so the list's own remove operation has to deal with one past
// the end.
Value list_remove(Ref list, size_t index) {
    if (!list || list.type->kind != Kind::List || !list.type->ops.remove) return {};
    return list.type->ops.remove(list.ptr, index);
}

Value list_pop(Ref list) {
    size_t length = element_count(list);
    // The zero check keeps length - 1 from wrapping round to the largest size_t.
    return length == 0 ? Value() : list_remove(list, length - 1);
}

// Taking index 0 each time preserves the order. The loop stops at the first empty Value, so a
// list's remove operation must return one when nothing is left.
std::vector<Value> list_drain(Ref list) {
    std::vector<Value> drained;
    while (Value item = list_remove(list, 0))
        drained.push_back(std::move(item));
    return drained;
}

}  // namespace vorn::reflect
