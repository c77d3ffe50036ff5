/*
 * Lets generic reflection code walk values whose shape is decided at run time. Each info() builds
 * its TypeInfo once, on first call, from dynamic_base and then adds hooks: use_named_fields for
 * structs and enums, use_positional for tuple structs, lists and arrays. The hooks get an untyped
 * self pointer and cast it to the type they were built for, so a description may only be used with
 * objects of that very type.
 */
#include "vorn_reflect/dynamic.hpp"

#include "vorn_reflect/record.hpp"

namespace vorn::reflect {

// Scans the fields in order, so a repeated name replaces the held value and keeps its place:
// inserting x=1, y=2, x=3 leaves x=3 followed by y=2.
void DynamicStruct::insert(std::string name, Value value) {
    for (auto& [existing, held] : fields) {
        if (existing == name) {
            held = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::move(name), std::move(value));
}

namespace {

template <class D>
TypeInfo dynamic_base(std::string_view type_path, Kind kind) {
    // Starts from the opaque description, so whatever the callers do not set afterwards stays as
    // make_opaque left it.
    TypeInfo info = make_opaque<D>(type_path);
    info.kind = kind;
    info.represented = [](const void* self) { return static_cast<const D*>(self)->represented; };
    return info;
}

// Named fields held as (name, value) pairs: dynamic structs and enum variants.
template <class D>
void use_named_fields(TypeInfo& info) {
    info.ops.field_count = [](const void* self) {
        return static_cast<const D*>(self)->fields.size();
    };
    info.ops.name_at = [](const void* self, size_t i) {
        // Unlike field_at, this does no bounds check: i must be below field_count. The view points
        // into the stored name and must not outlive it.
        return std::string_view(static_cast<const D*>(self)->fields[i].first);
    };
    info.ops.field_at = [](void* self, size_t i) {
        auto& fields = static_cast<D*>(self)->fields;
        return i < fields.size() ? fields[i].second.ref() : Ref{};
    };
}

// Unnamed values held in a vector: dynamic tuple structs, lists and arrays.
template <class D, std::vector<Value> D::*Items>
void use_positional(TypeInfo& info) {
    // The member is a template argument rather than a parameter, so the lambdas reach it without
    // capturing anything.
    info.ops.field_count = [](const void* self) {
        return (static_cast<const D*>(self)->*Items).size();
    };
    info.ops.name_at = [](const void*, size_t) { return std::string_view(); };
    info.ops.field_at = [](void* self, size_t i) {
        auto& items = static_cast<D*>(self)->*Items;
        return i < items.size() ? items[i].ref() : Ref{};
    };
}

}  // namespace

const TypeInfo& Reflect<DynamicStruct>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = dynamic_base<DynamicStruct>("vorn_reflect::DynamicStruct", Kind::Struct);
        use_named_fields<DynamicStruct>(info);
        return info;
    }();
    return description;
}

const TypeInfo& Reflect<DynamicTupleStruct>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = dynamic_base<DynamicTupleStruct>("vorn_reflect::DynamicTupleStruct",
                                                         Kind::TupleStruct);
        use_positional<DynamicTupleStruct, &DynamicTupleStruct::fields>(info);
        return info;
    }();
    return description;
}

const TypeInfo& Reflect<DynamicEnum>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = dynamic_base<DynamicEnum>("vorn_reflect::DynamicEnum", Kind::Enum);
        use_named_fields<DynamicEnum>(info);
        info.ops.variant_index = [](const void* self) {
            return static_cast<const DynamicEnum*>(self)->variant_index;
        };
        info.ops.variant_name = [](const void* self) {
            return std::string_view(static_cast<const DynamicEnum*>(self)->variant_name);
        };
        info.ops.variant_kind = [](const void* self) {
            return static_cast<const DynamicEnum*>(self)->variant_kind;
        };
        return info;
    }();
    return description;
}

const TypeInfo& Reflect<DynamicList>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = dynamic_base<DynamicList>("vorn_reflect::DynamicList", Kind::List);
        use_positional<DynamicList, &DynamicList::items>(info);
        info.ops.clear = [](void* self) { static_cast<DynamicList*>(self)->items.clear(); };
        info.ops.insert = [](void* self, size_t index, Value&& element) {
            auto& items = static_cast<DynamicList*>(self)->items;
            // An index equal to the size appends: with three items, 3 is accepted and 4 refused.
            // On refusal the element has not been moved from.
            if (index > items.size()) return false;
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
            return true;
        };
        info.ops.remove = [](void* self, size_t index) {
            auto& items = static_cast<DynamicList*>(self)->items;
            if (index >= items.size()) return Value();
            // Takes the value out before erase closes the gap over its slot.
            Value removed = std::move(items[index]);
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
            return removed;
        };
        return info;
    }();
    return description;
}

const TypeInfo& Reflect<DynamicArray>::info() {
    static const TypeInfo description = [] {
        TypeInfo info = dynamic_base<DynamicArray>("vorn_reflect::DynamicArray", Kind::Array);
        // Adds no clear, insert or remove hook, which is what sets this description apart from the
        // list's.
        use_positional<DynamicArray, &DynamicArray::items>(info);
        return info;
    }();
    return description;
}

bool is_dynamic(const TypeInfo& type) {
    // Tests that the hook dynamic_base installs is present, not what it returns for a given value.
    return type.represented != nullptr;
}

}  // namespace vorn::reflect
