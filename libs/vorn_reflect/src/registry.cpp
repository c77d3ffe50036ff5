#include "vorn_reflect/registry.hpp"

#include <ecs/reflect.hpp>

#include "vorn_reflect/dynamic.hpp"

namespace vorn::reflect {

Value Registration::construct_from(ConstRef source) const {
    return from_reflect ? from_reflected(*type, source) : Value();
}

Value Registration::construct_default() const {
    return default_construct ? Value::make_default(*type) : Value();
}

namespace {

ecs::FieldInfo framework_field(const FieldInfo& field) {
    return ecs::FieldInfo{field.name, field.type().key, field.offset, {}};
}

// The framework's description of `type`: names, kind, layout and the operations whose
// shapes the two libraries share: reading variants, list lengths and elements, and the
// edits that need no check of what goes in. Lists that refuse some elements offer no
// edits there: they change only through this library's operations.
ecs::TypeInfo framework_description(const TypeInfo& type) {
    ecs::TypeInfo info;
    info.key = type.key;
    info.type_path = type.type_path;
    info.short_name = type.short_type_path;
    info.module_path = type.module_path;
    info.kind = static_cast<ecs::TypeKind>(type.kind);
    info.size = type.size;
    info.align = type.align;
    for (const FieldInfo& field : type.fields)
        info.fields.push_back(framework_field(field));
    for (size_t i = 0; i < type.variants.size(); ++i) {
        const VariantInfo& variant = type.variants[i];
        ecs::VariantInfo out{
            variant.name, static_cast<ecs::VariantKind>(variant.kind), static_cast<int64_t>(i), {}};
        for (const FieldInfo& field : variant.fields)
            out.fields.push_back(framework_field(field));
        info.variants.push_back(std::move(out));
    }
    if (type.element) info.element = type.element().key;
    info.array_length = type.array_length;
    if (type.registers_default) info.ops.construct_default = type.construct_default;
    info.ops.copy_construct = type.copy_construct;
    info.ops.destroy = type.destroy;
    if (type.kind == Kind::Enum) {
        info.ops.variant_index = type.ops.variant_index;
        info.ops.set_variant = type.framework_edits.set_variant;
    }
    if ((type.kind == Kind::List || type.kind == Kind::Array) && type.ops.element_storage) {
        info.ops.length = type.ops.field_count;
        info.ops.element_at = type.ops.element_storage;
    }
    if (type.kind == Kind::List && type.ops.element_storage) {
        info.ops.push_default = type.framework_edits.push_default;
        info.ops.insert_default = type.framework_edits.insert_default;
        info.ops.remove_at = type.framework_edits.remove_at;
        info.ops.clear = type.framework_edits.clear;
    }
    return info;
}

static_assert(static_cast<int>(ecs::TypeKind::Opaque) == static_cast<int>(Kind::Opaque));
static_assert(static_cast<int>(ecs::TypeKind::Enum) == static_cast<int>(Kind::Enum));
static_assert(static_cast<int>(ecs::VariantKind::Struct) == static_cast<int>(VariantKind::Struct));

}  // namespace

TypeRegistry::TypeRegistry() : framework_(std::make_unique<ecs::TypeRegistry>()) {}
TypeRegistry::~TypeRegistry() = default;
TypeRegistry::TypeRegistry(TypeRegistry&&) noexcept = default;
TypeRegistry& TypeRegistry::operator=(TypeRegistry&&) noexcept = default;

void TypeRegistry::register_type(const TypeInfo& type) {
    // Every description built by this library carries its framework identity.
    if (!type.key.valid() || framework_->data<Registration>(type.key) != nullptr) return;
    if (framework_->get(type.key) == nullptr) framework_->insert(framework_description(type));
    const ecs::TypeInfo* same_path = framework_->find(type.type_path);
    if (same_path == nullptr || same_path->key != type.key)
        other_paths_.emplace(type.type_path, &type);

    Registration entry;
    entry.type = &type;
    entry.from_reflect = type.constructible_from_reflect;
    entry.default_construct = type.registers_default && type.construct_default != nullptr;
    framework_->set_data(type.key, entry);
    ++registered_;

    // Dependencies: the types a value of this type holds.
    for (const FieldInfo& field : type.fields)
        register_type(field.type());
    for (const VariantInfo& variant : type.variants) {
        for (const FieldInfo& field : variant.fields)
            register_type(field.type());
    }
    if (type.element) register_type(type.element());
}

const Registration* TypeRegistry::get(const TypeInfo& type) const {
    const Registration* entry = framework_->data<Registration>(type.key);
    return entry != nullptr && entry->type == &type ? entry : nullptr;
}

const Registration* TypeRegistry::get_by_path(std::string_view type_path) const {
    auto other = other_paths_.find(std::string(type_path));
    if (other != other_paths_.end()) return get(*other->second);
    const ecs::TypeInfo* info = framework_->find(type_path);
    return info ? framework_->data<Registration>(info->key) : nullptr;
}

const Registration* TypeRegistry::get_by_short_path(std::string_view short_path) const {
    const ecs::TypeInfo* info = framework_->find_short(short_path);
    return info ? framework_->data<Registration>(info->key) : nullptr;
}

namespace {
std::atomic<AutoRegistration*> auto_registrations{nullptr};
}

void push_auto_registration(AutoRegistration* node) {
    AutoRegistration* head = auto_registrations.load(std::memory_order_relaxed);
    do {
        node->next = head;
    } while (!auto_registrations.compare_exchange_weak(head, node, std::memory_order_release,
                                                       std::memory_order_relaxed));
}

void register_automatic(TypeRegistry& registry) {
    for (AutoRegistration* node = auto_registrations.load(std::memory_order_acquire); node;
         node = node->next) {
        node->register_into(registry);
    }
}

}  // namespace vorn::reflect
