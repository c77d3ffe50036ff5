#pragma once
// The type registry: one registration per reflected type with the type data it offers,
// found by identity, by type path, or by short type path when that is unambiguous.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn_reflect/type_info.h"
#include "vorn_reflect/value.h"

namespace vorn_reflect {

struct Registration {
  const TypeInfo* type = nullptr;
  // Type data. Pointer access is offered by every registration.
  bool from_pointer = true;
  bool from_reflect = false;
  bool default_construct = false;

  Ref view(void* stored) const { return Ref{stored, type}; }
  ConstRef view(const void* stored) const { return ConstRef{stored, type}; }
  Value construct_from(ConstRef source) const;  // empty without the capability
  Value construct_default() const;              // empty without the capability
};

class TypeRegistry {
 public:
  // Registers `type` and then, once each, the types of its reflected fields, list and
  // array elements and optional contents. A type already present changes nothing.
  void register_type(const TypeInfo& type);
  template <class T>
  void register_type() {
    register_type(type_info_of<T>());
  }

  const Registration* get(const TypeInfo& type) const;
  const Registration* get_by_path(std::string_view type_path) const;
  // Nothing when two registered types share the short path.
  const Registration* get_by_short_path(std::string_view short_path) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<const TypeInfo*, Registration> entries_;
  std::unordered_map<std::string, const TypeInfo*> by_path_;
  std::unordered_map<std::string, const TypeInfo*> by_short_path_;
  std::unordered_set<std::string> ambiguous_short_paths_;
};

// Records enter the process-wide list of automatic registrations from their static
// initialisers, before `main`. Nodes are static; pushing neither locks nor allocates.
struct AutoRegistration {
  void (*register_into)(TypeRegistry&) = nullptr;
  AutoRegistration* next = nullptr;
};
void push_auto_registration(AutoRegistration* node);
// Registers every type pushed so far.
void register_automatic(TypeRegistry& registry);

}  // namespace vorn_reflect

// Defines the start-up hook that adds `Type` to the automatic registrations.
#define VORN_REFLECT_AUTO_REGISTER(Type, tag)                                         \
  namespace {                                                                         \
  struct AutoRegister_##tag {                                                         \
    AutoRegister_##tag() {                                                            \
      static ::vorn_reflect::AutoRegistration node{                                   \
          [](::vorn_reflect::TypeRegistry& r) { r.register_type<Type>(); }, nullptr}; \
      ::vorn_reflect::push_auto_registration(&node);                                  \
    }                                                                                 \
  } const auto_register_##tag;                                                        \
  }
