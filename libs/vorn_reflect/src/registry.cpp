/*
 * Stores type descriptions under their type key and indexes them by full and short path.
 * Registering a type also registers the types of its fields, variants and elements, so one call
 * covers everything reachable from it. Separately, AutoRegistration nodes are linked into a global
 * list, which register_automatic later replays into a given registry.
 */
#include "vorn_reflect/registry.hpp"

#include <atomic>

#include "vorn_reflect/dynamic.hpp"

namespace vorn::reflect {

Value Registration::construct_from(ConstRef source) const {
    return from_reflect ? from_reflected(*type, source) : Value();
}

Value Registration::construct_default() const {
    return default_construct ? Value::make_default(*type) : Value();
}

void TypeRegistry::register_type(const TypeInfo& type) {
    // Every description built by this library carries its type identity.
    if (!type.key.valid() || registrations_.count(type.key) != 0) return;

    Registration entry;
    entry.type = &type;
    entry.from_reflect = type.constructible_from_reflect;
    entry.default_construct = type.registers_default && type.construct_default != nullptr;
    // Stored before the dependencies are walked, so a type that reaches itself, say through a list
    // of its own kind, is found as registered and the recursion ends.
    registrations_.emplace(type.key, entry);
    by_path_.emplace(type.type_path, type.key);
    auto [shared, inserted] = by_short_path_.emplace(type.short_type_path, type.key);
    // A second type with the same short path makes the name ambiguous. After a::Foo and b::Foo,
    // "Foo" maps to an invalid key and get_by_short_path returns null, while both full paths still
    // work.
    if (!inserted) shared->second = ecs::TypeKey{};

    // Dependencies: the types a value of this type holds.
    for (const FieldInfo& field : type.fields)
        register_type(field.type());
    for (const VariantInfo& variant : type.variants) {
        for (const FieldInfo& field : variant.fields)
            register_type(field.type());
    }
    if (type.element) register_type(type.element());
}

// The address is compared as well, so another description carrying the same key does not match.
const Registration* TypeRegistry::get(const TypeInfo& type) const {
    auto found = registrations_.find(type.key);
    return found != registrations_.end() && found->second.type == &type ? &found->second : nullptr;
}

const Registration* TypeRegistry::get_by_path(std::string_view type_path) const {
    auto found = by_path_.find(std::string(type_path));
    return found != by_path_.end() ? &registrations_.at(found->second) : nullptr;
}

const Registration* TypeRegistry::get_by_short_path(std::string_view short_path) const {
    auto found = by_short_path_.find(std::string(short_path));
    if (found == by_short_path_.end() || !found->second.valid()) return nullptr;
    return &registrations_.at(found->second);
}

namespace {
std::atomic<AutoRegistration*> auto_registrations{nullptr};
}

// Lock-free push onto the front. A failed exchange reloads head, so next is set again on each try.
// Only the pointer is kept, so the node must outlive the list.
void push_auto_registration(AutoRegistration* node) {
    AutoRegistration* head = auto_registrations.load(std::memory_order_relaxed);
    do {
        node->next = head;
    } while (!auto_registrations.compare_exchange_weak(head, node, std::memory_order_release,
                                                       std::memory_order_relaxed));
}

void register_automatic(TypeRegistry& registry) {
    // The acquire load pairs with the release in the push, which makes each node's contents
    // visible here. Nodes stay linked, so several registries can be filled.
    for (AutoRegistration* node = auto_registrations.load(std::memory_order_acquire); node;
         node = node->next) {
        node->register_into(registry);
    }
}

}  // namespace vorn::reflect
