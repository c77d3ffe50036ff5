#pragma once
// The type registry: one registration per reflected type with the type data it offers,
// found by identity, by type path, or by short type path when that is unambiguous.
//
// It is the process's only reflection registry. Registrations are keyed by the type's
// identity in the entity-component framework (`ecs::TypeKey`), the key its component
// storage uses too, so a component id and its registration name the same type.

#include <string>
#include <string_view>
#include <unordered_map>

#include "vorn_reflect/type_info.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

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
    size_t size() const { return registrations_.size(); }

  private:
    std::unordered_map<ecs::TypeKey, Registration> registrations_;
    std::unordered_map<std::string, ecs::TypeKey> by_path_;
    // An invalid key marks a short path that two registered types share.
    std::unordered_map<std::string, ecs::TypeKey> by_short_path_;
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

}  // namespace vorn::reflect

// Defines the start-up hook that adds `Type` to the automatic registrations.
#define VORN_REFLECT_AUTO_REGISTER(Type, tag)                                                \
    namespace {                                                                              \
    struct AutoRegister_##tag {                                                              \
        AutoRegister_##tag() {                                                               \
            static ::vorn::reflect::AutoRegistration node{                                   \
                [](::vorn::reflect::TypeRegistry& r) { r.register_type<Type>(); }, nullptr}; \
            ::vorn::reflect::push_auto_registration(&node);                                  \
        }                                                                                    \
    } const auto_register_##tag;                                                             \
    }
