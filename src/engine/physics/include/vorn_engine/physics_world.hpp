#pragma once
// The physics resource: the rigid-body engine's bodies and their colliders, the map from
// entities to bodies created on demand, and the wakes and forces queued for the next fixed
// step. Bodies are addressed by handles of index and generation; a handle whose slot was
// freed or reused is stale, and every operation on a stale handle does nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_components/handles.hpp>

namespace vorn::engine {

using components::ColliderHandle;
using components::JointHandle;
using components::RigidBodyHandle;

struct ArenaHandleHash {
    std::size_t operator()(const components::ArenaHandle& h) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{h.generation} << 32) | h.index);
    }
};

// The engine's body types. The components know one kinematic type; the engine tells a
// body moved by its pose from one moved by its velocity.
enum class RigidBodyType : std::uint8_t {
    Dynamic,
    Fixed,
    KinematicPositionBased,
    KinematicVelocityBased
};

struct PendingForce {
    enum class Kind : std::uint8_t { Force, Torque, ForceAtPoint };
    Kind kind = Kind::Force;
    glm::vec3 vector{0.0f};  // the force or the torque
    glm::vec3 point{0.0f};   // world space, ForceAtPoint only
    RigidBodyHandle body;
};

struct RigidBodyDesc {
    RigidBodyType type = RigidBodyType::Dynamic;
    glm::vec3 position{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    float gravity_scale = 1.0f;
    float linear_damping = 0.0f;
    float angular_damping = 0.05f;
};

// Box, Sphere, Capsule, ConvexHull, TriMesh, Compound and HeightField are what the builder
// makes; the rest exist for colliders made by other systems (and for tests of them).
enum class ColliderShapeKind : std::uint8_t {
    Box,
    Sphere,
    Capsule,
    ConvexHull,
    TriMesh,
    Compound,
    HeightField,
    Cylinder,
    Cone,
    Triangle
};

struct CompoundPart;

// A convex hull as the engine computed it: its corners, and each face as a run of corner
// indices (counter-clockwise seen from outside) with its outward normal.
struct ConvexHull {
    struct Face {
        std::vector<std::uint32_t> corners;
        glm::vec3 normal{0.0f};
    };
    std::vector<glm::vec3> vertices;
    std::vector<Face> faces;
    std::vector<std::array<std::uint32_t, 2>> edges;  // each edge once
};

// A collider's shape and settings. Its mass comes from its density and volume. Capsules,
// cylinders and cones stand along their local y axis.
struct ColliderDesc {
    ColliderShapeKind shape = ColliderShapeKind::Box;
    glm::vec3 half_extents{0.5f};  // Box
    float radius = 0.5f;           // Sphere, Capsule, Cylinder, Cone
    float half_height = 0.5f;      // Capsule (its inner segment), Cylinder, Cone
    float density = 1.0f;
    float friction = 0.7f;
    float restitution = 0.0f;
    bool sensor = false;
    // Pose in the parent body's frame; in the world for a collider without a body.
    glm::vec3 position{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    std::vector<glm::vec3> points;  // ConvexHull input, TriMesh vertices, Triangle corners
    std::vector<std::array<std::uint32_t, 3>> triangles;  // TriMesh
    // HeightField: rows along z, columns along x, row by row; spans scale.x by scale.z
    // centred on the origin, heights multiplied by scale.y.
    std::vector<float> heights;
    std::size_t rows = 0;
    std::size_t cols = 0;
    glm::vec3 heightfield_scale{1.0f};
    std::vector<CompoundPart> parts;  // Compound
    ConvexHull hull;                  // ConvexHull: filled by the engine when attached
};

// A joint between two bodies. Anchors are in their own body's local space; the axis of a hinge
// or a slider is in the first body's.
enum class JointKind : std::uint8_t { Fixed, Hinge, Ball, Prismatic, Spring, Rope };

struct JointDesc {
    JointKind kind = JointKind::Fixed;
    RigidBodyHandle first;
    RigidBodyHandle second;
    glm::vec3 first_anchor{0.0f};
    glm::vec3 second_anchor{0.0f};
    glm::vec3 axis{0.0f, 1.0f, 0.0f};  // Hinge, Prismatic; a zero axis counts as +y
    // Spring: newtons per metre of stretch and per metre per second along the anchors' line,
    // pulling toward `rest_length` (below 0: the anchors' distance when the joint is made).
    float stiffness = 0.0f;
    float damping = 0.0f;
    float rest_length = -1.0f;
    float length = 0.0f;  // Rope: the largest distance between the anchors
    // Above 0: the joint breaks (and holds no more) once it has to pull harder than this many
    // newtons in a step.
    float break_force = 0.0f;
};

struct CompoundPart {
    ColliderDesc shape;  // its own position and rotation place it inside the compound
};

// The collider's world pose.
struct ColliderPose {
    glm::vec3 position{0.0f};
    glm::quat rotation{1, 0, 0, 0};
};

struct Aabb {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// A collider named by its body and its place among the body's colliders; a collider without a
// body has a body handle of generation 0 (which names no body) and its slot as the index.
struct ColliderRef {
    RigidBodyHandle body;
    std::size_t index = 0;
    bool operator==(const ColliderRef&) const = default;
};

struct RayHit {
    ColliderRef collider;
    float distance = 0.0f;   // along the unit direction
    glm::vec3 normal{0.0f};  // (0, 0, 0) for a ray starting inside the shape
};

struct ShapeCastHit {
    ColliderRef collider;
    float distance = 0.0f;   // in multiples of the motion vector's length
    glm::vec3 normal{0.0f};  // the swept shape's outward normal at the contact, world axes
};

// The shape swept by cast_shape: a ball or a box aligned with the world axes.
struct CastShape {
    ColliderShapeKind kind = ColliderShapeKind::Sphere;
    glm::vec3 half_extents{0.5f};
    float radius = 0.5f;
};

// What the last step cost, phase by phase (milliseconds), and what it worked on. `valid` is
// false until a step ran, and again after a tick that did not step.
struct PhysicsStepMetrics {
    bool valid = false;
    double pipeline_ms = 0;  // the engine's whole step
    double integration_ms = 0;
    double collision_detection_ms = 0;  // the broad and the narrow phase
    double broad_phase_ms = 0;
    double narrow_phase_ms = 0;
    double island_construction_ms = 0;
    double solver_ms = 0;  // assembly, resolution and writeback, with the joints' own work
    double solver_assembly_ms = 0;
    double solver_resolution_ms = 0;
    double solver_writeback_ms = 0;
    double ccd_ms = 0;                // the predictive contacts of fast bodies
    double user_changes_ms = 0;       // the queued wakes and forces, before the engine's step
    std::uint64_t contact_pairs = 0;  // pairs of colliders in contact
    std::uint64_t contacts = 0;       // contact points over all pairs
    std::uint64_t constraints = 0;    // joints
};

struct PhysicsWorld {
    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(PhysicsWorld&&) noexcept;
    PhysicsWorld& operator=(PhysicsWorld&&) noexcept;

    std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
    std::uint64_t solver_iterations = 4;  // at least 1; rewritten from physics.solver_iterations
    PhysicsStepMetrics last_step_metrics;
    // What one step runs of solver_iterations: a step must end, however large the setting.
    static constexpr std::uint64_t kMaxStepSolverIterations = 1024;
    int step_solver_iterations();

    // The registrations of the bodies and colliders built for entities. A collider reaches its
    // entity through collider_entities, else through its body's entry in body_entities.
    std::unordered_map<ecs::Entity, RigidBodyHandle> entity_bodies;
    std::unordered_map<RigidBodyHandle, ecs::Entity, ArenaHandleHash> body_entities;
    std::unordered_map<RigidBodyHandle, std::uint64_t, ArenaHandleHash> body_creation_index;
    std::unordered_map<ecs::Entity, ColliderHandle> entity_colliders;  // colliders without a body
    std::unordered_map<ColliderHandle, ecs::Entity, ArenaHandleHash> collider_entities;
    std::unordered_map<ColliderHandle, std::string, ArenaHandleHash> collider_names;
    std::unordered_map<ColliderHandle, std::vector<glm::vec3>, ArenaHandleHash>
        collider_outlines;  // two points a line
    std::unordered_set<RigidBodyHandle, ArenaHandleHash> pending_wakes;
    std::vector<PendingForce> pending_forces;

    // ---- Bodies and colliders -------------------------------------------------------------------
    RigidBodyHandle create_body(const RigidBodyDesc& desc);
    bool remove_body(RigidBodyHandle body);
    bool contains_body(RigidBodyHandle body) const;
    std::size_t body_count() const;
    // Every live body in storage order (by slot).
    std::vector<RigidBodyHandle> bodies() const;
    // Collider pairs whose bounds overlap and whose contact the engine tracks, touching or not.
    std::size_t contact_pair_count() const;
    // Joints between bodies, broken ones included.
    std::size_t joint_count() const;

    // ---- Joints
    // ---------------------------------------------------------------------------------------
    // Nothing for a body handle that is stale, or the same body twice. The joint keeps the two
    // bodies' relative pose as it is when made (a fixed joint, a hinge's other axes, a slider's
    // turn); it goes with either body.
    std::optional<JointHandle> create_joint(const JointDesc& desc);
    bool remove_joint(JointHandle joint);
    bool contains_joint(JointHandle joint) const;
    const JointDesc* joint_desc(JointHandle joint) const;  // the rope's and the spring's resolved
    bool joint_broken(JointHandle joint) const;
    // A point of the body's local space in the world.
    std::optional<glm::vec3> body_point_to_world(RigidBodyHandle body, glm::vec3 local) const;
    // Attaches a collider and recomputes the body's mass. An invalid body, or a shape the engine
    // cannot build (a hull of fewer than four points in no volume, a triangle index past the
    // vertices, a height field whose size does not match its heights), gives no handle.
    std::optional<ColliderHandle> attach_collider(RigidBodyHandle body, const ColliderDesc& desc);
    std::optional<float> collider_density(RigidBodyHandle body, std::size_t collider_index) const;
    // The reason the last attach or create refused its shape.
    const std::string& last_collider_error() const;
    // A collider of no body, at the desc's world pose; it never moves.
    std::optional<ColliderHandle> create_collider(const ColliderDesc& desc);
    // Removes the collider (waking its body and recomputing the body's mass); false for a stale
    // handle. The entity maps are the caller's.
    bool remove_collider(ColliderHandle collider);
    bool contains_collider(ColliderHandle collider) const;
    // Every live collider in storage order (by slot).
    std::vector<ColliderHandle> colliders() const;
    std::vector<ColliderHandle> body_colliders(RigidBodyHandle body) const;  // in attach order
    std::optional<ColliderHandle> collider_handle(ColliderRef ref) const;
    std::optional<RigidBodyHandle> collider_parent(ColliderHandle collider) const;
    const ColliderDesc* collider_desc(ColliderHandle collider) const;
    std::optional<ColliderPose> collider_pose(ColliderHandle collider) const;
    std::optional<Aabb> collider_aabb(ColliderHandle collider) const;  // world space

    // ---- Reads (nothing for a stale handle)
    // -------------------------------------------------------
    std::optional<RigidBodyType> body_type(RigidBodyHandle body) const;
    std::optional<glm::vec3> linear_velocity(RigidBodyHandle body) const;
    std::optional<glm::vec3> angular_velocity(RigidBodyHandle body) const;
    std::optional<glm::vec3> translation(RigidBodyHandle body) const;
    std::optional<glm::quat> rotation(RigidBodyHandle body) const;
    std::optional<float> mass(RigidBodyHandle body) const;
    std::optional<float> additional_mass(RigidBodyHandle body) const;
    std::optional<float> gravity_scale(RigidBodyHandle body) const;
    std::optional<std::array<float, 2>> damping(RigidBodyHandle body) const;  // linear, angular
    std::optional<std::array<bool, 3>> locked_rotations(RigidBodyHandle body) const;
    std::optional<std::array<bool, 3>> locked_translations(RigidBodyHandle body) const;
    std::optional<bool> ccd_enabled(RigidBodyHandle body) const;
    std::optional<bool> is_sleeping(RigidBodyHandle body) const;
    std::optional<glm::vec3> user_force(RigidBodyHandle body) const;
    std::optional<glm::vec3> user_torque(RigidBodyHandle body) const;

    // ---- Writes (nothing for a stale handle)
    // ------------------------------------------------------ Without waking. Ignored when equal to
    // the current velocity or the body is fixed or moved by its pose.
    void set_linear_velocity(RigidBodyHandle body, glm::vec3 velocity);
    void set_angular_velocity(RigidBodyHandle body, glm::vec3 velocity);
    // Wakes a sleeping body when the scale changes.
    void set_gravity_scale(RigidBodyHandle body, float scale);
    void set_linear_damping(RigidBodyHandle body, float damping);
    void set_angular_damping(RigidBodyHandle body, float damping);
    // When a flag changes the body is woken (unless fixed) and its mass recomputed.
    void set_locked_rotations(RigidBodyHandle body, bool x, bool y, bool z);
    void set_locked_translations(RigidBodyHandle body, bool x, bool y, bool z);
    void set_ccd_enabled(RigidBodyHandle body, bool enabled);
    // Fixed stops the body; any other type wakes it; a dynamic body gets its mass recomputed.
    void set_body_type(RigidBodyHandle body, RigidBodyType type);
    // Mass in kilograms with a box inertia of `extents`; 0 or less leaves the mass to the
    // colliders (and 1 kg when they give none).
    void set_body_mass(RigidBodyHandle body, float mass, glm::vec3 extents);
    // Moves the body and its colliders; a dynamic body loses its velocities.
    void teleport_body(RigidBodyHandle body, glm::vec3 position, glm::quat rotation);
    void sleep_body(RigidBodyHandle body);

    // ---- Scene queries
    // ---------------------------------------------------------------------------- Colliders are
    // visited in storage order: bodies by slot, each body's colliders in the order they were
    // attached, then the colliders without a body by slot. Every query visits every collider once;
    // sweeps test only colliders attached to a body.
    //
    // Solid ray cast along a unit direction: hits up to max_distance, nearest first, at most
    // max_hits of them. A ray starting inside a shape hits it at distance 0.
    std::vector<RayHit> cast_ray(glm::vec3 origin, glm::vec3 unit_direction, float max_distance,
                                 std::size_t max_hits) const;
    // The colliders touching or intersecting the ball, in storage order.
    std::vector<ColliderRef> overlap_sphere(glm::vec3 centre, float radius) const;
    // The nearest hit of the shape moved from `origin` by `motion` x distance, distance in
    // [0, max_distance]; a shape touching a collider at the start hits it at 0. On equal
    // distances the collider stored first wins. `skip` leaves bodies out before sweeping.
    std::optional<ShapeCastHit> cast_shape(
        const CastShape& shape, glm::vec3 origin, glm::vec3 motion, float max_distance,
        const std::function<bool(RigidBodyHandle)>& skip = {}) const;

    // ---- Commands for the next fixed step
    // ---------------------------------------------------------
    void wake_body(RigidBodyHandle body);
    void apply_impulse(RigidBodyHandle body, glm::vec3 impulse);
    void queue_force(RigidBodyHandle body, glm::vec3 force);
    void queue_torque(RigidBodyHandle body, glm::vec3 torque);
    void queue_force_at_point(RigidBodyHandle body, glm::vec3 force, glm::vec3 point);

    // physics_step: wakes, then queued forces, then one step of `dt` seconds with `gravity`.
    void step(float dt);
    // reset_physics_forces: a queued force acts for the one step that follows it.
    void reset_forces();

  private:
    template <class Visit>
    void visit_colliders(Visit&& visit) const;
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace vorn::engine
