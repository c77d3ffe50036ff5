/*
 * Holds one heap object whose type is known only through a TypeInfo. An empty Value has both
 * storage_ and type_ null, and a type lacking the needed constructor yields an empty Value, not an
 * error.
 */
#include "vorn_reflect/value.hpp"

#include <cstdlib>

namespace vorn::reflect {

void* Value::allocate(const TypeInfo& type) {
    return ::operator new(type.size, std::align_val_t(type.align));
}

Value Value::make_default(const TypeInfo& type) {
    Value boxed;
    if (!type.construct_default) return boxed;
    boxed.storage_ = allocate(type);
    type.construct_default(boxed.storage_);
    boxed.type_ = &type;
    return boxed;
}

Value Value::copy_of(ConstRef source) {
    Value boxed;
    if (!source || !source.type->copy_construct) return boxed;
    boxed.storage_ = allocate(*source.type);
    source.type->copy_construct(boxed.storage_, source.ptr);
    boxed.type_ = source.type;
    return boxed;
}

Value::Value(const Value& other) {
    if (other.has_value()) *this = copy_of(other.ref());
}

Value& Value::operator=(const Value& other) {
    // The copy is complete before the old content is replaced.
    if (this != &other) *this = other.has_value() ? copy_of(other.ref()) : Value();
    return *this;
}

void Value::reset() {
    if (storage_ != nullptr) {
        // Destruction and the aligned delete both read type_, so it is cleared last.
        type_->destroy(storage_);
        ::operator delete(storage_, std::align_val_t(type_->align));
    }
    storage_ = nullptr;
    type_ = nullptr;
}

}  // namespace vorn::reflect
