#pragma once
// Which entity an entity is and to whom it belongs; the scene-flag components of the
// hierarchy module; the inventory document and the theme request.

#include <string>
#include <unordered_set>

#include <vorn_reflect/json_value.h>
#include <vorn_reflect/record.h>

namespace vorn::engine::components {

namespace identity {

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

}  // namespace identity

namespace hierarchy {

struct Hidden {};

struct Active {
  bool enabled = true;
};

struct Temporary {};

}  // namespace hierarchy

namespace inventory {

struct Inventory {
  vorn_reflect::JsonValue data;  // kept out of reflection
};

}  // namespace inventory

namespace ui_theme {

struct ThemeRequest {
  std::string url;
};

}  // namespace ui_theme

}  // namespace vorn::engine::components

VORN_REFLECT_DECLARE(vorn::engine::components::identity::EntityId);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::Name);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::Tags);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::MarkedForDeletion);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::StreamedWorldObject);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::SceneOwner);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::PlayerOwned);
VORN_REFLECT_DECLARE(vorn::engine::components::identity::LocalPlayerIdentity);
VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Hidden);
VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Active);
VORN_REFLECT_DECLARE(vorn::engine::components::hierarchy::Temporary);
VORN_REFLECT_DECLARE(vorn::engine::components::inventory::Inventory);
VORN_REFLECT_DECLARE(vorn::engine::components::ui_theme::ThemeRequest);
