/*
 * Describes the identity components to the reflection registry using two builders:
 * TupleStructBuilder for EntityId, Name and Tags, and StructBuilder for the types with named
 * fields or none. Each record is built on the first info() call and shared by later ones. The
 * registration lines at the end cover the same set of types.
 */
#include "vorn_components/identity.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::identity;
using vorn::reflect::StructBuilder;
using vorn::reflect::TupleStructBuilder;
using vorn::reflect::TypeInfo;

// Adjacent string literals are joined at compile time, so IDENTITY_PATH "Name" becomes
// "vorn::engine::components::identity::Name". This needs a macro, as a constant variable would not
// join, and the trailing colons must stay.
#define IDENTITY_PATH "vorn::engine::components::identity::"

const TypeInfo& vorn::reflect::Reflect<EntityId>::info() {
    // element() takes no name, so a tuple entry is known by its position and the C++ name id does
    // not appear in this chain.
    static const TypeInfo info =
        TupleStructBuilder<EntityId>(IDENTITY_PATH "EntityId").element<&EntityId::id>().build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Name>::info() {
    static const TypeInfo info =
        TupleStructBuilder<Name>(IDENTITY_PATH "Name").element<&Name::name>().build();
    return info;
}

// The set is the tuple's only element and is hidden, so the record shows no fields; its
// reflective clone fails naming element 0.
const TypeInfo& vorn::reflect::Reflect<Tags>::info() {
    // Unlike element(), runtime_only is given its label by hand; "0" is the position of the set
    // and would need changing if another element came before it.
    static const TypeInfo info =
        TupleStructBuilder<Tags>(IDENTITY_PATH "Tags").runtime_only<&Tags::tags>("0").build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<MarkedForDeletion>::info() {
    static const TypeInfo info =
        StructBuilder<MarkedForDeletion>(IDENTITY_PATH "MarkedForDeletion").build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<StreamedWorldObject>::info() {
    // world_id and object_id are separate named fields, so neither depends on its position for its
    // label.
    static const TypeInfo info =
        StructBuilder<StreamedWorldObject>(IDENTITY_PATH "StreamedWorldObject")
            .field<&StreamedWorldObject::world_id>("world_id")
            .field<&StreamedWorldObject::object_id>("object_id")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<SceneOwner>::info() {
    static const TypeInfo info = StructBuilder<SceneOwner>(IDENTITY_PATH "SceneOwner")
                                     .field<&SceneOwner::scene>("scene")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<PlayerOwned>::info() {
    static const TypeInfo info = StructBuilder<PlayerOwned>(IDENTITY_PATH "PlayerOwned")
                                     .field<&PlayerOwned::owner_identity>("owner_identity")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<LocalPlayerIdentity>::info() {
    static const TypeInfo info =
        StructBuilder<LocalPlayerIdentity>(IDENTITY_PATH "LocalPlayerIdentity").build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(EntityId, EntityId)
VORN_REFLECT_AUTO_REGISTER(Name, Name)
VORN_REFLECT_AUTO_REGISTER(Tags, Tags)
VORN_REFLECT_AUTO_REGISTER(MarkedForDeletion, MarkedForDeletion)
VORN_REFLECT_AUTO_REGISTER(StreamedWorldObject, StreamedWorldObject)
VORN_REFLECT_AUTO_REGISTER(SceneOwner, SceneOwner)
VORN_REFLECT_AUTO_REGISTER(PlayerOwned, PlayerOwned)
VORN_REFLECT_AUTO_REGISTER(LocalPlayerIdentity, LocalPlayerIdentity)
