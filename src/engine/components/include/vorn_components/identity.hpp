#pragma once
// Which entity an entity is and to whom it belongs.

#include <string>
#include <unordered_set>

#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::identity {

// The entity's stable id: every script call, mutation and tool that names an entity
// passes this text.
struct EntityId {
    std::string id;
};

struct Name {
    std::string name;
};

struct Tags {
    std::unordered_set<std::string> tags;  // kept out of reflection
};

struct MarkedForDeletion {};

struct StreamedWorldObject {
    std::string world_id;
    std::string object_id;
};

struct SceneOwner {
    std::string scene;  // guid of the scene layer
};

struct PlayerOwned {
    std::string owner_identity;  // empty for a local marker
};

struct LocalPlayerIdentity {};

}  // namespace vorn::engine::components::identity

VORN_REFLECT_DECLARE(vorn::engine::components::identity::EntityId);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::Name);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::Tags);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::MarkedForDeletion);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::StreamedWorldObject);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::SceneOwner);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::PlayerOwned);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::LocalPlayerIdentity);
