#pragma once
// Engine callback tables the script runtime calls synchronously. The engine installs them on
// the main thread every frame with a fresh world context; a table that is absent means the
// caller queues a deferred command instead.
//
// Every slot takes the table's context first. Entity ids cross as views over the id's bytes
// (compared byte for byte). Reading slots answer a record whose first field says whether the
// entity was found, with values 0 when it was not; no slot ever lets a failure through.

#include "result/result.hpp"
#include "vorn_reflect/json_value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

// ---- Records crossing the tables ----------------------------------------------------------

struct CallbackVec3 {
    float x = 0, y = 0, z = 0;
};
struct CallbackQuat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct Vec3Result {
    bool found = false;
    float x = 0, y = 0, z = 0;
};
struct QuatResult {
    bool found = false;
    float x = 0, y = 0, z = 0, w = 0;
};
struct Mat4Result {
    bool found = false;
    float m[16] = {};  // column-major, column 0 first
};

enum class WorldWriteStatus : std::uint8_t {
    Written = 0,
    NotWritten = 1,  // no context, id not in the index, no transform, failure caught
    Skipped = 2,     // the parent's world transform collapses an axis
};

struct ReflectSchemaEntry {
    std::string name;
    std::string type;
    bool operator==(const ReflectSchemaEntry&) const = default;
};

// ---- The transform table --------------------------------------------------------------------

struct TransformCallbackTable {
    Vec3Result (*get_position)(void* context, std::string_view id) = nullptr;
    QuatResult (*get_rotation)(void* context, std::string_view id) = nullptr;
    Vec3Result (*get_scale)(void* context, std::string_view id) = nullptr;
    bool (*set_position)(void* context, std::string_view id, const CallbackVec3* position) = nullptr;
    bool (*set_rotation)(void* context, std::string_view id, const CallbackQuat* rotation) = nullptr;
    bool (*set_scale)(void* context, std::string_view id, const CallbackVec3* scale) = nullptr;
    bool (*add_position)(void* context, std::string_view id, const CallbackVec3* delta) = nullptr;
    Mat4Result (*get_world_matrix)(void* context, std::string_view id) = nullptr;
    WorldWriteStatus (*set_world_position)(void* context, std::string_view id, const CallbackVec3* position) = nullptr;
    WorldWriteStatus (*set_world_rotation)(void* context, std::string_view id, const CallbackQuat* rotation) = nullptr;
    bool (*set_parent)(void* context, std::string_view child, std::string_view parent, bool keep_world) = nullptr;
    void* context = nullptr;
};

void install_transform_callbacks(const TransformCallbackTable& table);
void clear_transform_callbacks();
const TransformCallbackTable* transform_callbacks();  // null when not installed

// ---- The component table --------------------------------------------------------------------

// add, remove, set_enabled, then the context. Only set_enabled is used by the runtime so far;
// each callback reports failure as an error text and never throws.
struct ComponentCallbackTable {
    Result<void> (*set_enabled)(void* context, std::string_view entity_id, std::string_view component_type,
                                std::optional<std::string_view> instance_name, bool enabled) = nullptr;
    void* context = nullptr;
};

void install_component_callbacks(const ComponentCallbackTable& table);
void clear_component_callbacks();
const ComponentCallbackTable* component_callbacks();  // null when not installed

Result<void> vtable_component_set_enabled(std::string_view entity_id, std::string_view component_type,
                                          std::optional<std::string_view> instance_name, bool enabled);

// ---- The substrate table ----------------------------------------------------------------------

// Records crossing the substrate table. Ids are the substrate's own 64-bit numbers, 0 never
// naming anything; counts, offsets and indices are 32-bit.
struct SubstrateScalar {
    std::uint8_t status = 0;  // 1 = value present
    float value = 0;
};
struct BatchVec3Value {
    std::uint8_t present = 0;  // 1 = write this entry, anything else = skip
    float x = 0, y = 0, z = 0;
};
struct BatchQuatValue {
    std::uint8_t present = 0;
    float x = 0, y = 0, z = 0, w = 0;
};
struct BatchF32Value {
    std::uint8_t present = 0;
    float value = 0;
};
// The in-place view handed to buffer_with_data's callback: the live words, no copy.
using SubstrateWordsCallback = void (*)(void* user, float* words, std::size_t count);

// The 85 slots in their fixed order, then the context. The engine fills every slot whose body
// exists; a null slot answers the calling function's default. Unlike the other tables the
// slots check no context: the engine publishes a fresh one every frame.
struct SubstrateCallbackTable {
    // 0: timing span of a script-side buffer method, from a start reading of the engine clock.
    void (*record_span)(void* context, std::string_view label, double start_ms) = nullptr;
    // 1-9: field and entity bindings.
    Result<std::uint64_t> (*bind_field)(void* context, std::string_view entity_id, std::string_view component,
                                        std::string_view field, std::string_view mode) = nullptr;
    std::optional<vorn_reflect::JsonValue> (*field_binding_get)(void* context, std::uint64_t id) = nullptr;
    bool (*field_binding_set)(void* context, std::uint64_t id, const vorn_reflect::JsonValue* value) = nullptr;
    bool (*field_binding_valid)(void* context, std::uint64_t id) = nullptr;
    bool (*field_binding_destroy)(void* context, std::uint64_t id) = nullptr;
    std::uint64_t (*bind_entities)(void* context, const std::string_view* ids, std::size_t count) = nullptr;
    std::optional<std::uint32_t> (*entity_binding_len)(void* context, std::uint64_t id) = nullptr;
    bool (*entity_binding_valid)(void* context, std::uint64_t id) = nullptr;
    bool (*entity_binding_destroy)(void* context, std::uint64_t id) = nullptr;
    // 10-28: CPU buffers.
    std::uint64_t (*buffer_create)(void* context, std::string_view element, std::uint32_t count) = nullptr;
    bool (*buffer_destroy)(void* context, std::uint64_t id) = nullptr;
    bool (*buffer_write)(void* context, std::uint64_t id, std::uint32_t word_offset, const float* values,
                         std::size_t count) = nullptr;
    bool (*buffer_write_bytes)(void* context, std::uint64_t id, std::uint64_t byte_offset, const std::uint8_t* bytes,
                               std::size_t count) = nullptr;
    std::optional<std::vector<float>> (*buffer_read)(void* context, std::uint64_t id, std::uint32_t word_offset,
                                                     std::uint32_t word_count) = nullptr;
    bool (*buffer_with_data)(void* context, std::uint64_t id, SubstrateWordsCallback callback, void* user) = nullptr;
    std::optional<std::uint32_t> (*buffer_length)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*buffer_type)(void* context, std::uint64_t id) = nullptr;
    bool (*buffer_fill)(void* context, std::uint64_t id, float value) = nullptr;
    bool (*buffer_add)(void* context, std::uint64_t id, float scalar) = nullptr;
    bool (*buffer_scale)(void* context, std::uint64_t id, float scalar) = nullptr;
    bool (*buffer_add_strided)(void* context, std::uint64_t id, float scalar, std::uint32_t stride,
                               std::uint32_t offset) = nullptr;
    bool (*buffer_axpby)(void* context, std::uint64_t destination, float a, std::uint64_t source, float b) = nullptr;
    bool (*buffer_lerp)(void* context, std::uint64_t destination, std::uint64_t source, float t) = nullptr;
    std::optional<CallbackVec3> (*buffer_get_vec3)(void* context, std::uint64_t id, std::uint32_t index) = nullptr;
    bool (*buffer_set_vec3)(void* context, std::uint64_t id, std::uint32_t index, const CallbackVec3* value) = nullptr;
    std::optional<CallbackQuat> (*buffer_get_quat)(void* context, std::uint64_t id, std::uint32_t index) = nullptr;
    bool (*buffer_set_quat)(void* context, std::uint64_t id, std::uint32_t index, const CallbackQuat* value) = nullptr;
    bool (*buffer_pin_bytes)(void* context, std::uint64_t id, std::byte* address, std::size_t byte_length) = nullptr;
    // 29-36: GPU buffers.
    std::uint64_t (*gpu_buffer_create)(void* context, std::optional<std::string_view> name, std::string_view element,
                                       std::uint32_t count, bool vertex, bool index, bool readback) = nullptr;
    std::optional<std::string> (*gpu_buffer_name)(void* context, std::uint64_t id) = nullptr;
    bool (*gpu_buffer_destroy)(void* context, std::uint64_t id) = nullptr;
    bool (*gpu_buffer_write)(void* context, std::uint64_t id, std::uint32_t element_offset, const float* values,
                             std::size_t count) = nullptr;
    bool (*gpu_buffer_write_bytes)(void* context, std::uint64_t id, std::uint64_t byte_offset,
                                   const std::uint8_t* bytes, std::size_t count) = nullptr;
    std::optional<std::string> (*gpu_buffer_read)(void* context, std::uint64_t id, std::uint32_t word_offset,
                                                  std::uint32_t word_count) = nullptr;
    std::optional<std::uint32_t> (*gpu_buffer_length)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*gpu_buffer_type)(void* context, std::uint64_t id) = nullptr;
    // 37-45: jobs.
    std::uint64_t (*job_register)(void* context, const vorn_reflect::JsonValue* descriptor) = nullptr;
    bool (*job_pause)(void* context, std::uint64_t id) = nullptr;
    bool (*job_resume)(void* context, std::uint64_t id) = nullptr;
    std::optional<std::string> (*job_status)(void* context, std::uint64_t id) = nullptr;
    bool (*job_destroy)(void* context, std::uint64_t id) = nullptr;
    // The Luau registry references of the script jobs an owner held, for teardown to release.
    std::vector<int> (*jobs_release_owner)(void* context, std::string_view owner) = nullptr;
    std::uint64_t (*job_id_by_name)(void* context, std::string_view name) = nullptr;
    std::optional<vorn_reflect::JsonValue> (*job_inspect)(void* context, std::uint64_t id) = nullptr;
    std::vector<vorn_reflect::JsonValue> (*jobs_list)(void* context, std::string_view phase) = nullptr;
    // 46-59: batch entity reads and writes.
    std::vector<std::optional<vorn_reflect::JsonValue>> (*batch_read_ids)(void* context, const std::string_view* ids,
                                                                          std::size_t count) = nullptr;
    std::vector<std::optional<vorn_reflect::JsonValue>> (*batch_read_ids_component)(
        void* context, const std::string_view* ids, std::size_t count, std::string_view component) = nullptr;
    std::vector<std::optional<vorn_reflect::JsonValue>> (*batch_read_ids_field)(
        void* context, const std::string_view* ids, std::size_t count, std::string_view component,
        std::string_view field) = nullptr;
    std::uint32_t (*batch_write_ids)(void* context, const std::string_view* ids, std::size_t count,
                                     std::string_view component, std::string_view field,
                                     const std::optional<vorn_reflect::JsonValue>* values,
                                     std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_vec3_typed)(void* context, const std::string_view* ids, std::size_t count,
                                            std::string_view component, std::string_view field,
                                            const BatchVec3Value* values, std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_quat_typed)(void* context, const std::string_view* ids, std::size_t count,
                                            std::string_view component, std::string_view field,
                                            const BatchQuatValue* values, std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_vec3_bound)(void* context, std::uint64_t binding, std::string_view component,
                                            std::string_view field, const BatchVec3Value* values,
                                            std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_quat_bound)(void* context, std::uint64_t binding, std::string_view component,
                                            std::string_view field, const BatchQuatValue* values,
                                            std::size_t value_count) = nullptr;
    std::uint32_t (*batch_write_vec3_bound_from_buffer)(void* context, std::uint64_t binding,
                                                        std::string_view component, std::string_view field,
                                                        std::uint64_t buffer) = nullptr;
    std::uint32_t (*batch_write_quat_bound_from_buffer)(void* context, std::uint64_t binding,
                                                        std::string_view component, std::string_view field,
                                                        std::uint64_t buffer) = nullptr;
    std::uint8_t (*batch_field_kind)(void* context, std::string_view component, std::string_view field) = nullptr;
    std::uint32_t (*batch_write_f32_bound)(void* context, std::uint64_t binding, std::string_view component,
                                           std::string_view field, const BatchF32Value* values,
                                           std::size_t value_count) = nullptr;
    std::uint32_t (*batch_read_vec3_bound)(void* context, std::uint64_t binding, std::string_view component,
                                           std::string_view field, std::uint64_t buffer) = nullptr;
    std::uint32_t (*batch_read_quat_bound)(void* context, std::uint64_t binding, std::string_view component,
                                           std::string_view field, std::uint64_t buffer) = nullptr;
    // 60-76: numeric kernels over CPU buffers.
    bool (*unary)(void* context, std::uint64_t buffer, std::uint32_t op) = nullptr;
    bool (*binary_scalar)(void* context, std::uint64_t buffer, std::uint32_t op, float scalar) = nullptr;
    bool (*binary_buffer)(void* context, std::uint64_t destination, std::uint64_t source, std::uint32_t op) = nullptr;
    SubstrateScalar (*reduce)(void* context, std::uint64_t buffer, std::uint32_t op) = nullptr;
    SubstrateScalar (*dot)(void* context, std::uint64_t a, std::uint64_t b) = nullptr;
    bool (*clamp_scalar)(void* context, std::uint64_t buffer, float lo, float hi) = nullptr;
    bool (*strided)(void* context, std::uint64_t buffer, std::uint32_t op, float value, std::uint32_t stride,
                    std::uint32_t offset) = nullptr;
    bool (*strided_from)(void* context, std::uint64_t destination, std::uint64_t source, std::uint32_t op, float scale,
                         std::uint32_t destination_stride, std::uint32_t destination_offset,
                         std::uint32_t source_stride, std::uint32_t source_offset) = nullptr;
    bool (*fill_random_uniform)(void* context, std::uint64_t buffer, float lo, float hi, std::uint64_t seed) = nullptr;
    bool (*fill_random_normal)(void* context, std::uint64_t buffer, float mean, float deviation,
                               std::uint64_t seed) = nullptr;
    bool (*axpby)(void* context, std::uint64_t y, float alpha, std::uint64_t x, float beta) = nullptr;
    bool (*lerp_to)(void* context, std::uint64_t destination, std::uint64_t target, float t) = nullptr;
    bool (*sin_cos_to)(void* context, std::uint64_t angles, std::uint64_t sine, std::uint64_t cosine) = nullptr;
    bool (*wander_yaw2d)(void* context, std::uint64_t positions, std::uint64_t yaws, std::uint64_t rotations,
                         float speed, float jitter, std::uint64_t seed) = nullptr;
    bool (*quat_from_yaw)(void* context, std::uint64_t output, std::uint64_t yaws) = nullptr;
    bool (*integrate_position)(void* context, std::uint64_t positions, std::uint64_t velocities, float dt) = nullptr;
    bool (*normalize_vec3)(void* context, std::uint64_t buffer) = nullptr;
    // 77-84: spectrum kernels.
    bool (*fft1d)(void* context, std::uint64_t re, std::uint64_t im, bool inverse) = nullptr;
    bool (*rfft1d)(void* context, std::uint64_t input, std::uint64_t re, std::uint64_t im) = nullptr;
    bool (*irfft1d)(void* context, std::uint64_t re, std::uint64_t im, std::uint64_t output) = nullptr;
    bool (*fft2d)(void* context, std::uint64_t re, std::uint64_t im, std::uint32_t width, std::uint32_t height,
                  bool inverse) = nullptr;
    bool (*rfft2d)(void* context, std::uint64_t input, std::uint64_t re, std::uint64_t im, std::uint32_t width,
                   std::uint32_t height) = nullptr;
    bool (*irfft2d)(void* context, std::uint64_t re, std::uint64_t im, std::uint64_t output, std::uint32_t width,
                    std::uint32_t height) = nullptr;
    bool (*fill_window)(void* context, std::uint64_t buffer, std::uint32_t window) = nullptr;
    bool (*apply_window)(void* context, std::uint64_t signal, std::uint64_t window) = nullptr;
    void* context = nullptr;
};

inline constexpr std::size_t kSubstrateSlotCount = 85;

void install_substrate_callbacks(const SubstrateCallbackTable& table);
void clear_substrate_callbacks();
const SubstrateCallbackTable* substrate_callbacks();  // null when not installed

// ---- The mesh table --------------------------------------------------------------------------

// An axis-aligned box; all zero when nothing was found.
struct BoundsResult {
    std::uint32_t found = 0;
    float min_x = 0, min_y = 0, min_z = 0;
    float max_x = 0, max_y = 0, max_z = 0;
};

// Mesh names and entity ids cross as bytes and a length.
struct MeshCallbackTable {
    // Whether a loaded mesh is held under exactly this name (its GUID).
    bool (*gpu_mesh_exists)(void* context, const char* name, std::size_t length) = nullptr;
    // Whether a compute pass wrote the GPU mesh's vertices, so its culling box comes from them.
    bool (*mesh_bounds_from_gpu)(void* context, const char* name, std::size_t length) = nullptr;
    // The box of the entity's own mesh in the mesh's space; no transform applied.
    BoundsResult (*mesh_get_bounds)(void* context, const char* id, std::size_t length) = nullptr;
    // The box of the meshes of the entity and all its descendants in the entity's own frame.
    BoundsResult (*get_bounds_recursive)(void* context, const char* id, std::size_t length) = nullptr;
    void* context = nullptr;
};

void install_mesh_callbacks(const MeshCallbackTable& table);
void clear_mesh_callbacks();
const MeshCallbackTable* mesh_callbacks();  // null when not installed

// The defaults (false, a box not found) when the table or its slot is absent.
bool vtable_gpu_mesh_exists(std::string_view guid);
bool vtable_mesh_bounds_from_gpu(std::string_view guid);
BoundsResult vtable_mesh_get_bounds(std::string_view entity_id);
BoundsResult vtable_get_bounds_recursive(std::string_view entity_id);

// ---- The joint table ---------------------------------------------------------------------------

// One joint of a skinned entity in its current pose.
struct JointTransform {
    std::string name;             // empty when the joint has none
    float matrix[16] = {};        // world matrix, column-major
    CallbackVec3 position;        // the matrix's translation
    std::int32_t parent = -1;     // index into the same list, -1 for none
};

struct JointCallbackTable {
    std::vector<JointTransform> (*joint_transforms)(void* context, const char* id, std::size_t length) = nullptr;
    void* context = nullptr;
};

void install_joint_callbacks(const JointCallbackTable& table);
void clear_joint_callbacks();
const JointCallbackTable* joint_callbacks();  // null when not installed

// Empty when the table is absent or the entity has no skin.
std::vector<JointTransform> vtable_joint_transforms(std::string_view entity_id);

// ---- The reflect table ----------------------------------------------------------------------

// Native components by their type name. Absent results (std::nullopt) differ from JSON null.
struct ReflectCallbackTable {
    std::optional<vorn_reflect::JsonValue> (*get_field)(void* context, std::string_view id,
                                                        std::string_view component,
                                                        std::string_view field) = nullptr;
    bool (*set_field)(void* context, std::string_view id, std::string_view component, std::string_view field,
                      const vorn_reflect::JsonValue* value) = nullptr;
    std::optional<std::vector<ReflectSchemaEntry>> (*schema)(void* context, std::string_view type) = nullptr;
    std::optional<std::vector<std::string>> (*entity_components)(void* context, std::string_view id) = nullptr;
    bool (*entity_exists)(void* context, std::string_view id) = nullptr;
    std::vector<std::string> (*registered_types)(void* context) = nullptr;
    std::optional<vorn_reflect::JsonValue> (*snapshot)(void* context, std::string_view id) = nullptr;
    bool (*native_insert)(void* context, std::string_view id, std::string_view component,
                          const vorn_reflect::JsonValue* value) = nullptr;
    bool (*native_remove)(void* context, std::string_view id, std::string_view component) = nullptr;
    std::vector<std::string> (*entities_with)(void* context, const std::string_view* names,
                                              std::size_t count) = nullptr;
    std::uint32_t (*native_insert_many)(void* context, const std::string_view* ids, std::size_t count,
                                        std::string_view component, const vorn_reflect::JsonValue* value) = nullptr;
    void* context = nullptr;
};

void install_reflect_callbacks(const ReflectCallbackTable& table);
void clear_reflect_callbacks();
const ReflectCallbackTable* reflect_callbacks();  // null when not installed

// ---- The physics table --------------------------------------------------------------------

// A scene query's hit: the entity's id (or "<index>v<generation>" for an entity without
// one), the point and normal in world space and the distance along the query's direction.
struct RaycastHit {
    std::string entity_id;
    CallbackVec3 point;
    CallbackVec3 normal;
    float distance = 0;
    bool operator==(const RaycastHit&) const = default;
};

// Sleep state of is_sleeping.
enum class SleepState : std::uint8_t { Awake = 0, Asleep = 1, NoBody = 2 };

// One collider of an entity as the physics engine resolved it (colliderShapes). `shape_type`
// is one of box, capsule, sphere, convex, mesh, heightfield, compound, other; `params` holds
// the box's half extents, the sphere's radius, the capsule's radius and half height, or the
// bounding half extents; a convex collider reports its outline in `line_points`.
struct ColliderShapeInfo {
    std::vector<CallbackVec3> line_points;  // two points a line
    std::optional<std::string> name;
    std::string_view shape_type;
    CallbackQuat rotation;
    CallbackVec3 position;
    CallbackVec3 params;
};

// One collider of the world (colliderManifest); `role` is static, dynamic, kinematic or sensor.
struct ColliderManifestRecord {
    std::string entity;
    std::optional<std::string> collider_name;
    std::string_view shape_type;
    std::string_view role;
    bool exact = true;
};

struct CallbackRgba {
    float r = 1, g = 1, b = 1, a = 1;
};

// A collider's run of indices in the world's collider mesh.
struct ColliderSpan {
    std::string entity;
    std::optional<std::string> collider_name;
    std::string_view shape_type;
    std::string_view role;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    bool exact = true;
};

// Every collider of the world as one mesh: standard engine vertices (92 bytes each) and
// 32-bit little-endian indices, three per triangle.
struct ColliderGeometryResult {
    std::vector<std::uint8_t> vertex_bytes;
    std::vector<std::uint8_t> index_bytes;
    std::vector<ColliderSpan> colliders;
};

// The rigid-body reads and immediate commands. The commands answer true when done; a missing
// entity, body or world answers false (is_sleeping: NoBody, get_gravity: (0, -9.81, 0)).
struct PhysicsCallbackTable {
    CallbackVec3 (*get_gravity)(void* context) = nullptr;
    Vec3Result (*get_velocity)(void* context, std::string_view id) = nullptr;
    Vec3Result (*get_angular_velocity)(void* context, std::string_view id) = nullptr;
    SleepState (*is_sleeping)(void* context, std::string_view id) = nullptr;
    bool (*apply_impulse)(void* context, std::string_view id, const CallbackVec3* impulse) = nullptr;
    bool (*apply_force)(void* context, std::string_view id, const CallbackVec3* force) = nullptr;
    bool (*apply_force_at_point)(void* context, std::string_view id, const CallbackVec3* force,
                                 const CallbackVec3* point) = nullptr;
    bool (*apply_torque)(void* context, std::string_view id, const CallbackVec3* torque) = nullptr;
    bool (*set_velocity)(void* context, std::string_view id, const CallbackVec3* velocity) = nullptr;
    bool (*wake_up)(void* context, std::string_view id) = nullptr;
    bool (*add_velocity)(void* context, std::string_view id, const CallbackVec3* delta) = nullptr;
    bool (*set_angular_velocity)(void* context, std::string_view id, const CallbackVec3* velocity) = nullptr;
    bool (*set_mass)(void* context, std::string_view id, float mass) = nullptr;
    bool (*set_gravity_scale)(void* context, std::string_view id, float scale) = nullptr;
    bool (*set_linear_damping)(void* context, std::string_view id, float damping) = nullptr;
    bool (*set_angular_damping)(void* context, std::string_view id, float damping) = nullptr;
    bool (*set_world_gravity)(void* context, const CallbackVec3* gravity) = nullptr;
    bool (*set_ccd_enabled)(void* context, std::string_view id, bool enabled) = nullptr;
    bool (*set_rotation_locks)(void* context, std::string_view id, bool x, bool y, bool z) = nullptr;
    bool (*set_translation_locks)(void* context, std::string_view id, bool x, bool y, bool z) = nullptr;
    bool (*set_body_type)(void* context, std::string_view id, std::string_view body_type) = nullptr;
    // Scene queries. Ray directions are normalised and distances are world units; the sweeps
    // measure distances in multiples of the direction's length. Excluded ids that do not
    // resolve are ignored.
    std::optional<RaycastHit> (*raycast)(void* context, const CallbackVec3* origin, const CallbackVec3* direction,
                                         float max_distance) = nullptr;
    std::vector<RaycastHit> (*raycast_all)(void* context, const CallbackVec3* origin, const CallbackVec3* direction,
                                           float max_distance, std::uint64_t max_hits) = nullptr;
    std::vector<std::string> (*overlap_sphere)(void* context, const CallbackVec3* centre, float radius) = nullptr;
    std::optional<RaycastHit> (*raycast_filtered)(void* context, const CallbackVec3* origin,
                                                  const CallbackVec3* direction, float max_distance,
                                                  std::span<const std::string_view> exclude) = nullptr;
    std::vector<RaycastHit> (*raycast_all_filtered)(void* context, const CallbackVec3* origin,
                                                    const CallbackVec3* direction, float max_distance,
                                                    std::uint64_t max_hits,
                                                    std::span<const std::string_view> exclude) = nullptr;
    std::optional<RaycastHit> (*sphere_cast)(void* context, const CallbackVec3* origin, float radius,
                                             const CallbackVec3* direction, float max_distance,
                                             std::span<const std::string_view> exclude) = nullptr;
    std::optional<RaycastHit> (*box_cast)(void* context, const CallbackVec3* origin, const CallbackVec3* half_extents,
                                          const CallbackVec3* direction, float max_distance,
                                          std::span<const std::string_view> exclude) = nullptr;
    // Collider information (empty answers without a world).
    std::vector<ColliderShapeInfo> (*collider_shapes)(void* context, std::string_view id) = nullptr;
    std::vector<ColliderManifestRecord> (*collider_manifest)(void* context) = nullptr;
    // `colours` runs parallel to the manifest; colliders past its end take `default_colour`.
    ColliderGeometryResult (*collider_geometry)(void* context, std::string_view tessellation,
                                                std::span<const CallbackRgba> colours,
                                                const CallbackRgba* default_colour) = nullptr;
    void* context = nullptr;
};

void install_physics_callbacks(const PhysicsCallbackTable& table);
void clear_physics_callbacks();
const PhysicsCallbackTable* physics_callbacks();  // null when not installed

// ---- Immediate spawn and despawn ------------------------------------------------------------

// Host callbacks that create or remove an entity inside the script call instead of queueing
// the write. An empty scene owner means "not given"; no parent means a root.
using SpawnEntityNow = std::function<void(std::string_view name, std::string_view id, bool hidden, bool active,
                                          std::optional<std::string_view> parent, std::string_view scene_owner)>;
// True when the entity existed and was despawned by the call.
using DespawnEntityNow = std::function<bool(std::string_view id)>;
void install_spawn_callbacks(SpawnEntityNow spawn, DespawnEntityNow despawn);
void clear_spawn_callbacks();
bool spawn_callbacks_installed();
// False when no callback is installed (the caller then queues the write).
bool spawn_entity_now(std::string_view name, std::string_view id, bool hidden, bool active,
                      std::optional<std::string_view> parent, std::string_view scene_owner);
bool despawn_entity_now(std::string_view id);

// Creates `count` plain entities named <prefix>1 ... <prefix><count> at once; their ids in
// creation order (empty for a count of 0).
using SpawnEntitiesNow = std::function<std::vector<std::string>(std::string_view prefix, std::uint64_t count,
                                                                std::string_view scene_owner)>;
void install_batch_spawn_callback(SpawnEntitiesNow spawn);
void clear_batch_spawn_callback();
// None when no callback is installed (the caller then spawns one by one).
std::optional<std::vector<std::string>> spawn_entities_now(std::string_view prefix, std::uint64_t count,
                                                           std::string_view scene_owner);

}  // namespace vorn::scripting
