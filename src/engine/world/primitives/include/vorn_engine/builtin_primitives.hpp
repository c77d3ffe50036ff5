#pragma once
// The seven solids every world offers by name. Each is generated once when the world is
// built and stored among the loaded models under the name-based GUID of
// "runtime::primitives.<name>", so scripts and scenes can show one without an asset file.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn_engine/mesh/mesh_model.hpp"
#include "vorn_engine/model_store.hpp"

namespace vorn::engine {

struct BuiltinPrimitive {
    std::string_view name;
    mesh::MeshModel (*generate)();  // the generator with the parameters the engine uses
};

// The table in registration order: cube, sphere, plane, cylinder, capsule, cone, octahedron.
std::span<const BuiltinPrimitive> builtin_primitives();

// Height 1 with the apex up at y 0.5, base radius 0.5 at y -0.5, 32 segments: 66 side
// vertices (a base and an apex vertex per column, the seam column repeated), then the
// base's centre and 33 rim vertices; 64 triangles.
mesh::MeshModel generate_cone();

// The loaded-model key of a primitive: the GUID text of "runtime::primitives.<name>".
std::string builtin_primitive_key(std::string_view name);

// The loaded-model key of a solid named the ways scripts, scenes and components name it: the
// bare name ("cube"), the canonical identity ("runtime::primitives.cube"), the URL forms
// ("primitives://cube", "procedural://cube"), the library's mesh identity
// ("@builtin::meshes.cube") or its library path ("@builtin/meshes/cube.mesh", also below
// "/vorn/source/libs/" and with its "/data.vmsh"). Nothing for any other text, the key itself
// included, which needs no resolving.
std::optional<std::string> builtin_primitive_key_for(std::string_view name);

// The store's record of a generated model: its node tree (parents from the children
// lists), each mesh's vertex attributes under the node that holds it, no skins.
Model loaded_model_from_mesh_model(const mesh::MeshModel& generated);

// Generates every primitive and stores it under its key, replacing what was there; the
// caller holds the store's lock. Runs at world construction and again on a reload.
void register_builtin_primitives(ModelMap& models);

}  // namespace vorn::engine
