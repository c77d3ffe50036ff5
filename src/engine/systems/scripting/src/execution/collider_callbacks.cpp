// The physics table's collider slots: the resolved shapes of one entity, the manifest of every
// collider of the world, and every collider triangulated into one coloured mesh. The manifest
// fixes the order in which the geometry lays out its colliders and takes its colours.

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <vorn_engine/collider_geometry.hpp>

#include "execution/physics_slot.hpp"

namespace vorn::engine::detail {

namespace {

using scripting::CallbackRgba;
using scripting::CallbackVec3;

CallbackVec3 to_callback(glm::vec3 v) {
    return CallbackVec3{v.x, v.y, v.z};
}

// An entry of the entity's own wins over its body's colliders and is returned without a liveness
// test, so callers check each handle. With neither entry the list is empty.
std::vector<ColliderHandle> entity_colliders(const LiveContext& c, ecs::Entity entity) {
    if (auto own = c.physics.entity_colliders.find(entity); own != c.physics.entity_colliders.end())
        return {own->second};
    // The map may still name a body that physics no longer holds, so the handle is tested before
    // its colliders are asked for.
    if (auto body = c.physics.entity_bodies.find(entity);
        body != c.physics.entity_bodies.end() && c.physics.contains_body(body->second))
        return c.physics.body_colliders(body->second);
    return {};
}

// An unknown id and an entity without colliders both give an empty list. Handles that physics no
// longer contains are skipped, so the result can be shorter than the handle list.
std::vector<scripting::ColliderShapeInfo> collider_shapes(const LiveContext& c,
                                                          std::string_view id) {
    std::vector<scripting::ColliderShapeInfo> out;
    auto entity = c.index.lookup(id);
    if (!entity) return out;
    for (ColliderHandle handle : entity_colliders(c, *entity)) {
        if (!c.physics.contains_collider(handle)) continue;
        const ResolvedColliderShape shape = resolve_collider_shape(c.physics, handle, std::nullopt);
        scripting::ColliderShapeInfo info;
        for (auto p : shape.line_points)
            info.line_points.push_back(to_callback(p));
        info.shape_type = manifest_shape_name(shape.kind);
        info.rotation = scripting::CallbackQuat{shape.rotation.x, shape.rotation.y,
                                                shape.rotation.z, shape.rotation.w};
        info.position = to_callback(shape.position);
        info.params = to_callback(shape.params);
        out.push_back(std::move(info));
    }
    return out;
}

// The manifest entries whose entity has an id, with that id.
std::vector<std::pair<ManifestEntry, std::string>> listed_colliders(const LiveContext& c) {
    // Both the manifest and the geometry slot read this filtered list. Dropping entries without an
    // id here, and nowhere else, is what makes position j mean the same collider in both.
    std::vector<std::pair<ManifestEntry, std::string>> out;
    for (auto& entry : build_collider_manifest(c.physics)) {
        const std::string* id = c.index.id_of(entry.entity);
        if (id == nullptr) continue;
        out.emplace_back(std::move(entry), *id);
    }
    return out;
}

// Callers can line up their colours with these records by position, so a filter or a sort added
// here alone would shift the colours in collider_geometry.
std::vector<scripting::ColliderManifestRecord> collider_manifest(const LiveContext& c) {
    std::vector<scripting::ColliderManifestRecord> out;
    for (auto& [entry, id] : listed_colliders(c)) {
        out.push_back(
            scripting::ColliderManifestRecord{id, entry.name, manifest_shape_name(entry.kind),
                                              collider_role_name(entry.role), entry.exact});
    }
    return out;
}

// Appends the raw object bytes, so T has to be trivially copyable. The count is in elements: three
// 32-bit indices add 12 bytes.
template <class T>
void append_bytes(std::vector<std::uint8_t>& bytes, const T* data, std::size_t count) {
    const auto at = bytes.size();
    bytes.resize(at + count * sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (count) std::memcpy(bytes.data() + at, data, count * sizeof(T));
}

// Merges the listed colliders into one vertex and one index buffer, with vertices moved by each
// collider's pose, and records in a span which run of indices belongs to which collider.
scripting::ColliderGeometryResult collider_geometry(const LiveContext& c,
                                                    std::string_view tessellation,
                                                    std::span<const CallbackRgba> colours,
                                                    const CallbackRgba& default_colour) {
    const int level = tessellation_level(tessellation);
    std::vector<EngineVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<scripting::ColliderSpan> spans;
    const auto listed = listed_colliders(c);
    for (std::size_t j = 0; j < listed.size(); ++j) {
        const auto& [entry, id] = listed[j];
        const ColliderDesc* shape = c.physics.collider_desc(entry.collider);
        const auto pose = c.physics.collider_pose(entry.collider);
        if (!shape || !pose) continue;  // still counts for the colours
        ColliderMesh mesh = extract_collider_geometry(*shape, level);
        // A mesh without triangles gets no span, yet its place in the list still uses up a colour.
        // If the second of three colliders is empty, the third takes colours[2] although its span
        // is the second one.
        if (mesh.indices.empty()) continue;
        // A short colour list is allowed: with two colours and five colliders, the last three get
        // the default.
        const CallbackRgba colour = j < colours.size() ? colours[j] : default_colour;
        // Must be read before this mesh's vertices are appended. Mesh indices start at zero, so
        // after a first mesh of 8 vertices, index 0 of the second becomes 8.
        const auto base = static_cast<std::uint32_t>(vertices.size());
        for (EngineVertex v : mesh.vertices) {
            v.set_position(pose->rotation * v.position() + pose->position);
            // A normal is a direction, so it takes the rotation but not the translation.
            v.set_normal(pose->rotation * v.normal());
            v.set_colour({colour.r, colour.g, colour.b, colour.a});
            vertices.push_back(v);
        }
        // Counted in indices, not bytes: after a first mesh of 36 indices the next span starts at
        // 36, which is byte 144 of index_bytes.
        const auto first_index = static_cast<std::uint32_t>(indices.size());
        for (auto i : mesh.indices)
            indices.push_back(i + base);
        // The exact flag comes from the mesh just extracted at this level, whereas
        // collider_manifest reports the one of the manifest entry.
        spans.push_back(scripting::ColliderSpan{
            id, entry.name, manifest_shape_name(entry.kind), collider_role_name(entry.role),
            first_index, static_cast<std::uint32_t>(mesh.indices.size()), mesh.exact});
    }
    scripting::ColliderGeometryResult result;
    for (const auto& v : vertices)
        append_bytes(result.vertex_bytes, v.data.data(), v.data.size());
    // Indices cross as little-endian bytes, which is this machine's own order.
    static_assert(std::endian::native == std::endian::little);
    append_bytes(result.index_bytes, indices.data(), indices.size());
    result.colliders = std::move(spans);
    return result;
}

}  // namespace

// Sets these three slots and leaves the rest of the table alone. The slot lambdas capture nothing,
// so their state arrives through ctx; the inner ones borrow the arguments by reference and must
// not outlive the call.
void add_collider_slots(scripting::PhysicsCallbackTable& table) {
    table.collider_shapes = [](void* ctx, std::string_view id) {
        return physics_slot("vtable_collider_shapes", ctx,
                            std::vector<scripting::ColliderShapeInfo>{},
                            [&](LiveContext& c) { return collider_shapes(c, id); });
    };
    table.collider_manifest = [](void* ctx) {
        return physics_slot("vtable_collider_manifest", ctx,
                            std::vector<scripting::ColliderManifestRecord>{},
                            [&](LiveContext& c) { return collider_manifest(c); });
    };
    table.collider_geometry = [](void* ctx, std::string_view tessellation,
                                 std::span<const CallbackRgba> colours,
                                 const CallbackRgba* default_colour) {
        return physics_slot("vtable_collider_geometry", ctx, scripting::ColliderGeometryResult{},
                            [&](LiveContext& c) {
                                // A null default colour is replaced by a value-initialised one.
                                return collider_geometry(
                                    c, tessellation, colours,
                                    default_colour ? *default_colour : CallbackRgba{});
                            });
    };
}

}  // namespace vorn::engine::detail
