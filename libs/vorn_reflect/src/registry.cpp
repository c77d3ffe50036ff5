#include "vorn_reflect/registry.h"

#include "vorn_reflect/dynamic.h"

namespace vorn_reflect {

Value Registration::construct_from(ConstRef source) const {
  return from_reflect ? from_reflected(*type, source) : Value();
}

Value Registration::construct_default() const {
  return default_construct ? Value::make_default(*type) : Value();
}

void TypeRegistry::register_type(const TypeInfo& type) {
  if (entries_.count(&type) != 0) return;
  Registration entry;
  entry.type = &type;
  entry.from_reflect = type.constructible_from_reflect;
  entry.default_construct = type.registers_default && type.construct_default != nullptr;
  entries_.emplace(&type, entry);
  by_path_.emplace(type.type_path, &type);
  if (ambiguous_short_paths_.count(type.short_type_path) == 0) {
    auto [it, inserted] = by_short_path_.emplace(type.short_type_path, &type);
    if (!inserted) {
      by_short_path_.erase(it);
      ambiguous_short_paths_.insert(type.short_type_path);
    }
  }
  // Dependencies: the types a value of this type holds.
  for (const FieldInfo& field : type.fields) register_type(field.type());
  for (const VariantInfo& variant : type.variants) {
    for (const FieldInfo& field : variant.fields) register_type(field.type());
  }
  if (type.element) register_type(type.element());
}

const Registration* TypeRegistry::get(const TypeInfo& type) const {
  auto it = entries_.find(&type);
  return it == entries_.end() ? nullptr : &it->second;
}

const Registration* TypeRegistry::get_by_path(std::string_view type_path) const {
  auto it = by_path_.find(std::string(type_path));
  return it == by_path_.end() ? nullptr : get(*it->second);
}

const Registration* TypeRegistry::get_by_short_path(std::string_view short_path) const {
  auto it = by_short_path_.find(std::string(short_path));
  return it == by_short_path_.end() ? nullptr : get(*it->second);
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
  for (AutoRegistration* node = auto_registrations.load(std::memory_order_acquire); node; node = node->next) {
    node->register_into(registry);
  }
}

}  // namespace vorn_reflect
