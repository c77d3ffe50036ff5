#pragma once
// Untyped values of the reflected kinds: what a record is copied into by `to_dynamic`,
// what JSON turns into when no concrete type is at hand, and valid sources for applying
// to and building any record. Each may link to the description of the type it stands for.

#include <string>
#include <utility>
#include <vector>

#include "vorn_reflect/type_info.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

struct DynamicStruct {
    std::vector<std::pair<std::string, Value>> fields;
    const TypeInfo* represented = nullptr;

    // Adds a field, or replaces the value of a field of the same name.
    void insert(std::string name, Value value);
    template <class T>
    void insert(std::string name, T value) {
        insert(std::move(name), Value::of(std::move(value)));
    }
};

struct DynamicTupleStruct {
    std::vector<Value> fields;
    const TypeInfo* represented = nullptr;
};

struct DynamicEnum {
    std::string variant_name;
    size_t variant_index = 0;
    VariantKind variant_kind = VariantKind::Unit;
    // Named for a struct variant, unnamed for a tuple variant.
    std::vector<std::pair<std::string, Value>> fields;
    const TypeInfo* represented = nullptr;

    static DynamicEnum unit(std::string name, size_t index = 0) {
        DynamicEnum value;
        value.variant_name = std::move(name);
        value.variant_index = index;
        return value;
    }
};

struct DynamicList {
    std::vector<Value> items;
    const TypeInfo* represented = nullptr;
};

struct DynamicArray {
    std::vector<Value> items;
    const TypeInfo* represented = nullptr;
};

template <>
struct Reflect<DynamicStruct> {
    static const TypeInfo& info();
};
template <>
struct Reflect<DynamicTupleStruct> {
    static const TypeInfo& info();
};
template <>
struct Reflect<DynamicEnum> {
    static const TypeInfo& info();
};
template <>
struct Reflect<DynamicList> {
    static const TypeInfo& info();
};
template <>
struct Reflect<DynamicArray> {
    static const TypeInfo& info();
};

bool is_dynamic(const TypeInfo& type);

}  // namespace vorn::reflect
