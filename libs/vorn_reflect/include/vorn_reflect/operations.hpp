#pragma once
// The operations that reflection offers on every value: applying one value onto another,
// building, cloning, comparing, hashing, rendering and dynamic copies.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "result/result.hpp"

#include "vorn_reflect/type_info.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

// Why an apply was refused; `message()` gives the text callers report.
struct ApplyError {
    enum class Code {
        MismatchedKinds,
        MissingEnumField,
        MismatchedTypes,
        DifferentSize,
        UnknownVariant
    };
    Code code = Code::MismatchedKinds;
    // MismatchedKinds: from_kind, to_kind. MissingEnumField: variant_name, field_name.
    // MismatchedTypes: from_type, to_type. DifferentSize: from_size, to_size (in `first`,
    // `second` as decimal text). UnknownVariant: enum_name, variant_name.
    std::string first;
    std::string second;

    std::string_view name() const;  // "MismatchedKinds", ...
    std::string message() const;
};

struct CloneError {
    enum class Code { NotCloneable, FieldNotCloneable, FailedDowncast };
    Code code = Code::NotCloneable;
    std::string type_path;  // NotCloneable, FailedDowncast
    std::string field;      // FieldNotCloneable
    std::optional<std::string> variant;
    std::string container_type_path;  // FieldNotCloneable

    std::string_view name() const;  // "NotCloneable", ...
    std::string message() const;
};

enum class Equality { Equal, NotEqual, Undecided };

// Applies `source` onto `target` by the rules of the target's kind. Struct fields are
// matched by name, tuple fields by position; names the target lacks are skipped. There
// is no rollback: fields applied before a failing one keep their new values.
vorn::Result<void, ApplyError> apply_from(Ref target, ConstRef source);

vorn::Result<Value, CloneError> clone_reflected(ConstRef value);
Equality reflected_equals(ConstRef a, ConstRef b);
// Enumerations (and hashable leaves) only; nothing for records.
std::optional<uint64_t> reflected_hash(ConstRef value);
std::string debug_text(ConstRef value);
// A dynamic copy of every reflected field, linked to the value's description.
Value to_dynamic(ConstRef value);
// Moves `value` into `target` when it is of the target's type; otherwise hands it back.
std::optional<Value> replace_with(Ref target, Value value);

// Lists. An element is taken as it is when it has the list's element type and is built
// from it otherwise; an element that does not build, an index beyond the length, or an
// element the list refuses leaves the list unchanged and gives the reason.
vorn::Result<void> list_push(Ref list, ConstRef element);
vorn::Result<void> list_insert(Ref list, size_t index, ConstRef element);
Value list_remove(Ref list, size_t index);  // empty when the index is not below the length
Value list_pop(Ref list);                   // empty for an empty list
std::vector<Value> list_drain(Ref list);

}  // namespace vorn::reflect
