// Tessellation requests: an entity's mesh subdivided on the CPU into 4^level micro-triangles
// per source triangle, filed in the model store under a key of the entity's own and shown
// through its MeshInstance. The source mesh is remembered, so that a later run subdivides what
// the entity started from and not its own output, and is counted as used while the output
// stands in for it (the mesh sync would otherwise free it with its last MeshInstance).

#include "vorn_engine/render_sync.hpp"

#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <ecs/query.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <glm/geometric.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::rendering::MeshInstance;
using components::rendering::Tessellation;

// Position, normal and UV of each output vertex, and three indices per triangle.
constexpr std::uint64_t kVertexBytes = 32;
constexpr std::uint64_t kTriangleBytes = 12;

// Null both when the resource is absent and when it holds no renderer. The state inside is not
// checked here, so a caller that needs it must test it.
Renderer* renderer_in(ecs::World& world) {
    auto* held = world.resource_mut<RendererResource>();
    return held != nullptr ? held->renderer.get() : nullptr;
}

// Creates the counts on first use, so callers always get a reference. That may insert a resource
// into the world.
MeshRefCounts& ref_counts(ecs::World& world) {
    if (!world.contains_resource<MeshRefCounts>()) world.insert_resource(MeshRefCounts{});
    return *world.resource_mut<MeshRefCounts>();
}

// Together with a matching hash, these statuses end the work on a request. "pending" is left out,
// so a request waiting for its mesh is tried again on each run.
bool settled(const std::string& status) {
    return status == "ok" || status == "clamped" || status == "too_large" ||
           status == "rejected_mode";
}

// Trailing indices that make no full triple are dropped by the division. Triangles with
// out-of-range indices are still counted although tessellate_model skips them, so the size
// projected from this count is never below the real one.
std::size_t source_triangles(const Model& model) {
    std::size_t count = 0;
    for (const ModelMesh& mesh : model.meshes) count += mesh.indices.size() / 3;
    return count;
}

// The barycentric grid of one triangle with `n` segments a side: vertex (i, j) lies at
// a + (b - a) * i / n + (c - a) * j / n for i + j <= n.
void subdivide_triangle(const ModelMesh& in, std::uint32_t ia, std::uint32_t ib, std::uint32_t ic,
                        std::uint32_t n, ModelMesh& out) {
    // Triangles of one mesh are appended to the same output, so this one's indices must start
    // after the vertices already there.
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    // An attribute counts as present only when it has one entry per position. Otherwise the face
    // normal or a zero UV is written, so the output has all three attributes at equal length.
    const bool normals = in.normals.size() == in.positions.size();
    const bool uvs = in.uvs.size() == in.positions.size();
    const glm::vec3 face = glm::cross(in.positions[ib] - in.positions[ia],
                                      in.positions[ic] - in.positions[ia]);
    // A triangle without area has a zero cross product. Dividing by its length would give NaN, so
    // it gets the up vector instead.
    const float face_length = glm::length(face);
    const glm::vec3 flat = face_length > 0.0f ? face / face_length : glm::vec3(0, 1, 0);
    // Row i holds n + 1 - i vertices, so the rows before it hold i(n + 1) - i(i - 1)/2. For n = 2
    // the rows start at 0, 3 and 5, with 6 vertices in all. The vertex loops below must keep
    // emitting i outermost and j innermost, or these offsets point at the wrong vertices.
    auto row_start = [n](std::uint32_t i) { return i * (n + 1) - i * (i - 1) / 2; };
    for (std::uint32_t i = 0; i <= n; ++i) {
        for (std::uint32_t j = 0; i + j <= n; ++j) {
            const float u = static_cast<float>(i) / static_cast<float>(n);
            const float v = static_cast<float>(j) / static_cast<float>(n);
            const float w = 1.0f - u - v;
            out.positions.push_back(in.positions[ia] * w + in.positions[ib] * u +
                                    in.positions[ic] * v);
            glm::vec3 normal = normals ? in.normals[ia] * w + in.normals[ib] * u + in.normals[ic] * v
                                       : flat;
            // Interpolated unit normals come out shorter than one and opposing ones can cancel to
            // zero, so the result is normalised again or replaced by the face normal.
            const float length = glm::length(normal);
            out.normals.push_back(length > 1e-12f ? normal / length : flat);
            out.uvs.push_back(uvs ? in.uvs[ia] * w + in.uvs[ib] * u + in.uvs[ic] * v
                                  : glm::vec2(0.0f));
        }
    }
    // Each grid cell gives one triangle, and a second that fills the gap beside it except at the
    // end of a row. For n = 2 that is (0, 3, 1), (1, 3, 4), (1, 4, 2) and (3, 5, 4): n * n = 4
    // triangles, all wound like the source.
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; i + j < n; ++j) {
            const std::uint32_t p = base + row_start(i) + j;
            const std::uint32_t below = base + row_start(i + 1) + j;
            out.indices.insert(out.indices.end(), {p, below, p + 1});
            if (i + j + 1 < n) out.indices.insert(out.indices.end(), {p + 1, below, below + 1});
        }
    }
}

}  // namespace

std::uint64_t tessellation_params_hash(const Tessellation& request) {
    // FNV-1a over the three parameters as last processed; only ever compared with itself.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The running hash carries over between calls, so the order of the mix calls is part of the
    // result. The two fixed-size values go first and the text of variable length last, which keeps
    // their bytes from running into each other.
    auto mix = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    mix(&request.level, sizeof(request.level));
    const auto scale = std::bit_cast<std::uint32_t>(request.displacement_scale);
    mix(&scale, sizeof(scale));
    mix(request.mode.data(), request.mode.size());
    return hash;
}

// Nodes and their order are copied, and each source mesh yields one output mesh on the same node,
// so the parts keep their place in the hierarchy. A level above the maximum is built at the
// maximum.
Model tessellate_model(const Model& source, std::uint32_t level) {
    Model out;
    out.nodes = source.nodes;
    out.node_order = source.node_order;
    const std::uint32_t n = 1u << std::min<std::uint32_t>(level, kMaxTessellationLevel);
    for (const ModelMesh& mesh : source.meshes) {
        ModelMesh fine;
        fine.node = mesh.node;
        // The bound t + 2 < size leaves out an incomplete last triple.
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1],
                                c = mesh.indices[t + 2];
            // subdivide_triangle indexes positions unchecked, so a triangle with an index past the
            // end has to be dropped here.
            if (a >= mesh.positions.size() || b >= mesh.positions.size() ||
                c >= mesh.positions.size())
                continue;
            subdivide_triangle(mesh, a, b, c, n, fine);
        }
        out.meshes.push_back(std::move(fine));
    }
    return out;
}

// A triangle with n segments a side has (n + 1)(n + 2)/2 vertices: n = 4 gives 15, so 100
// triangles give 1500. Nothing is shared between neighbouring triangles. The level is clamped as
// in tessellate_model, and the two must stay in step for the cap check to hold.
std::uint64_t projected_tessellation_vertices(std::size_t triangles, std::uint32_t level) {
    const std::uint64_t n = 1ull << std::min<std::uint32_t>(level, kMaxTessellationLevel);
    return static_cast<std::uint64_t>(triangles) * (n + 1) * (n + 2) / 2;
}

// The key depends on the entity alone, so two entities with the same source get separate outputs
// and a rerun overwrites its own.
std::string tessellated_mesh_key(const std::string& entity_id) {
    return "tessellated/" + entity_id;
}

void update_tessellation(ecs::World& world, TessellationBuffers& buffers,
                         std::uint64_t output_cap_bytes) {
    struct Job {
        ecs::Entity entity;
        std::string id;
    };
    // Jobs are collected first and carried out after the query, because the work below writes
    // components and may insert a resource.
    std::vector<Job> jobs;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<Tessellation>>().each(
        [&](ecs::Entity entity, const EntityId& id, const Tessellation& request) {
            // The hash alone is not enough. A request done at level 2, raised to 3 while its
            // source is missing and then set back to 2 matches its old hash, but its status is
            // "pending" and it still has to run.
            if (request.params_hash == tessellation_params_hash(request) &&
                settled(request.status))
                return;
            jobs.push_back({entity, id.id});
        });

    for (const Job& job : jobs) {
        auto* request = world.get_mut<Tessellation>(job.entity);
        const std::uint64_t hash = tessellation_params_hash(*request);
        if (request->mode != "static") {
            // Storing the hash with the refusal keeps the warning to once per set of parameters.
            request->status = "rejected_mode";
            request->params_hash = hash;
            VORN_WARN(
                "[tessellation] entity {} mode='{}' not supported (only 'static' honoured); "
                "MeshInstance left unchanged.",
                job.id, request->mode);
            continue;
        }
        const auto* instance = world.get<MeshInstance>(job.entity);
        // The hash stays unwritten on every "pending" path, so the next run picks the request up
        // again.
        if (instance == nullptr) {
            request->status = "pending";
            continue;
        }
        if (request->source_mesh.empty()) request->source_mesh = instance->mesh;
        const std::string source_key = drawn_mesh_key(request->source_mesh);
        const std::string output_key = tessellated_mesh_key(job.id);
        std::optional<Model> output;
        std::uint64_t vertices = 0;
        {
            // The store stays locked until this block ends, since source points into its map. The
            // lock is gone again before the output is stored under a new one.
            const auto* store = world.resource<ModelStore>();
            if (store == nullptr) {
                request->status = "pending";
                continue;
            }
            auto models = store->lock();
            const Model* source = model_map_get(*models, source_key);
            const std::size_t triangles = source ? source_triangles(*source) : 0;
            if (triangles == 0) {
                request->status = "pending";  // not loaded yet, or nothing to subdivide
                continue;
            }
            vertices = projected_tessellation_vertices(triangles, request->level);
            // The size is worked out before anything is built. With 1000 triangles and n = 8 there
            // are 45000 vertices at 32 bytes and 64000 triangles at 12, together 2208000 bytes. A
            // size equal to the cap still passes.
            const std::uint64_t n = 1ull << std::min(request->level, kMaxTessellationLevel);
            const std::uint64_t bytes =
                vertices * kVertexBytes + triangles * n * n * kTriangleBytes;
            if (bytes > output_cap_bytes) {
                request->status = "too_large";
                request->params_hash = hash;
                VORN_WARN(
                    "[tessellation] entity {}: projected output = {} verts ({} bytes) exceeds cap "
                    "{} bytes. Reduce level (current {}) or use a lower-poly source mesh; "
                    "skipping dispatch.",
                    job.id, vertices, bytes, output_cap_bytes, request->level);
                continue;
            }
            output = tessellate_model(*source, request->level);
        }
        Renderer* renderer = renderer_in(world);
        // A new output replaces the last one: the GPU copy goes, the next upload makes it anew.
        if (renderer != nullptr) {
            // upload_store_models skips keys that already have a GPU mesh or are marked as failed.
            // Unless both are cleared, the new output would never reach the GPU.
            remove_mesh(*renderer, output_key);
            if (renderer->state) renderer->state->failed_mesh_uploads.erase(output_key);
        }
        (*world.resource<ModelStore>()->lock())[output_key] = std::move(*output);
        MeshRefCounts& counts = ref_counts(world);
        counts.resident.insert(output_key);
        // The source is counted once per entity, when its first output is made. Reruns find the
        // entry and must not count again, because the release loop below gives back a single use.
        auto held = buffers.held.find(job.entity.to_bits());
        if (held == buffers.held.end()) {
            count_mesh_user(counts, source_key);
            buffers.held[job.entity.to_bits()] = {job.id, request->source_mesh, output_key};
        }
        // Looked up again, since ref_counts may have inserted a resource after the pointer was
        // first taken.
        request = world.get_mut<Tessellation>(job.entity);
        request->tessellated_mesh = output_key;
        request->params_hash = hash;
        request->status = request->level > kMaxTessellationLevel ? "clamped" : "ok";
        // Written only when the key differs, so a rerun does not take mutable access to an
        // instance that already shows the output.
        if (world.get<MeshInstance>(job.entity)->mesh != output_key)
            world.get_mut<MeshInstance>(job.entity)->mesh = output_key;
        VORN_DEBUG("[tessellation] entity {}: level {} -> {} verts from '{}'", job.id,
                   request->level, vertices, request->source_mesh);
    }

    // Requests gone (component removed or entity despawned): the output goes, and an entity
    // still showing it shows its source mesh again.
    for (auto it = buffers.held.begin(); it != buffers.held.end();) {
        // The stored bits may name an entity that has since been despawned, so it is checked
        // against the world before its components are read.
        const ecs::Entity entity = ecs::Entity::from_bits(it->first);
        const bool alive = world.contains(entity);
        if (alive && world.get<Tessellation>(entity) != nullptr) {
            ++it;
            continue;
        }
        // Taken out of the map before the erase, which destroys the entry while its keys are still
        // needed below.
        const TessellationBuffers::Held gone = std::move(it->second);
        it = buffers.held.erase(it);
        // An instance that has been given some other mesh in the meantime is left alone.
        if (alive)
            if (const auto* instance = world.get<MeshInstance>(entity);
                instance != nullptr && instance->mesh == gone.tessellated)
                world.get_mut<MeshInstance>(entity)->mesh = gone.source;
        MeshRefCounts& counts = ref_counts(world);
        counts.resident.erase(gone.tessellated);
        Renderer* renderer = renderer_in(world);
        free_mesh(gone.tessellated, world.resource<ModelStore>(), renderer);
        // Must use the same derived key that count_mesh_user was given, or the source's count
        // never comes back down.
        release_mesh_user(counts, drawn_mesh_key(gone.source), world.resource<ModelStore>(),
                          renderer);
        VORN_INFO("[tessellation] released buffers for entity {} (source={}, tess={})",
                  gone.entity_id, gone.source, gone.tessellated);
    }
}

// The buffers are shared with the system's closure and so persist from run to run, which is how
// the release loop can notice requests that have gone.
ecs::Entry update_tessellation_entry() {
    auto buffers = std::make_shared<TessellationBuffers>();
    return ecs::system("update_tessellation", [buffers](ecs::World& world) {
        update_tessellation(world, *buffers);
    });
}

}  // namespace vorn::engine
