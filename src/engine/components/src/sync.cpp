/*
 * Describes two sync components to the reflection system and names both for automatic
 * registration. Each info() builds its description on the first call and returns that same object
 * afterwards, so callers can hold on to the reference.
 */
#include "vorn_components/sync.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::sync;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

const TypeInfo& vorn::reflect::Reflect<SyncEntity>::info() {
    static const TypeInfo info =
        StructBuilder<SyncEntity>("vorn::engine::components::sync::SyncEntity")
            .field<&SyncEntity::sync_id>("sync_id")
            .field<&SyncEntity::owner>("owner")
            .field<&SyncEntity::prev_position>("prev_position")
            .field<&SyncEntity::prev_rotation>("prev_rotation")
            .field<&SyncEntity::prev_scale>("prev_scale")
            .field<&SyncEntity::session_scoped>("session_scoped")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<SyncExclude>::info() {
    // No fields are listed, so SyncExclude reflects as an empty record and only its presence
    // carries meaning.
    static const TypeInfo info =
        StructBuilder<SyncExclude>("vorn::engine::components::sync::SyncExclude").build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(SyncEntity, SyncEntity)
VORN_REFLECT_AUTO_REGISTER(SyncExclude, SyncExclude)
