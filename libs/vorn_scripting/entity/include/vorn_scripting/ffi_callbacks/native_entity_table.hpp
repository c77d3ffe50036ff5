#pragma once
// `__native_entity` and `__locks`: the internal tables behind the entity proxy's intrinsic
// properties (name, provenance, activity, ownership, layers, visibility, parenting, bounds,
// attributes, the component sub-proxy) and behind its locks. Reads answer from the scripts'
// entity view (entity_world.hpp) and the lock mirror; writes change that view at once and
// queue the authoritative change for the mutation router.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> native_entity_functions();
std::vector<ApiFunctionBuilder> locks_functions();

// ---- Component type arguments -------------------------------------------------------------------

// A component type as a script wrote it ("Spinner", "props/Door", "@builtin::components.X"),
// turned into the identity the type is registered under: what the calling chunk's own file
// resolves it to, else its canonical form among the registered types. A text that names no
// type comes back unchanged; an ambiguous one raises "<label>: <resolver's message>".
std::string resolve_component_type_arg(lua_State* L, const std::string& text,
                                       std::string_view label);

// Whether an entity can carry the resolved type: a registered script component type, a native
// component, or one of the engine's render flags.
bool is_attachable_component_type(std::string_view type);

// ---- Mesh bounds --------------------------------------------------------------------------------

enum class BoundsScope { Own, Hierarchy, Oriented };
struct EntityBounds {
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};
// Answers none when nothing in the scope has geometry. Until another service is installed the
// engine's callback tables answer (measure_entity_bounds).
using EntityBoundsService = std::function<std::optional<EntityBounds>(
    lua_State* L, std::string_view id, BoundsScope scope)>;
void install_entity_bounds_service(EntityBoundsService service);

// The box from the mesh table, together with the box the entity's content-drawn geometry
// publishes (rendering.setBounds), both in the entity's own space: Own and Hierarchy placed in
// the world by the entity's world matrix (axis-aligned there), Oriented kept on the entity's
// axes with only its world scale applied. None when neither box exists.
std::optional<EntityBounds> measure_entity_bounds(lua_State* L, std::string_view id,
                                                  BoundsScope scope);

}  // namespace vorn::scripting
