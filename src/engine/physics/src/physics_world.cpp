#include "vorn_engine/physics_world.hpp"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkConvexCast.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <LinearMath/btConvexHullComputer.h>
#include <btBulletDynamicsCommon.h>

#include <vorn_log/log.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string_view>
#include <unordered_set>

namespace vorn::engine {

namespace {

btVector3 to_bt(glm::vec3 v) {
    return btVector3(v.x, v.y, v.z);
}
glm::vec3 from_bt(const btVector3& v) {
    return glm::vec3(float(v.x()), float(v.y()), float(v.z()));
}
btQuaternion to_bt(glm::quat q) {
    return btQuaternion(q.x, q.y, q.z, q.w);
}
glm::quat from_bt(const btQuaternion& q) {
    return glm::quat(float(q.w()), float(q.x()), float(q.y()), float(q.z()));
}

// The shortest turn taking +x onto the unit vector.
glm::quat turn_from_x(glm::vec3 to) {
    if (to.x < -0.999999f) return glm::quat(0, 0, 1, 0);  // half a turn about y
    const glm::vec3 c = glm::cross(glm::vec3(1, 0, 0), to);
    return glm::normalize(glm::quat(1.0f + to.x, c.x, c.y, c.z));
}

// A NaN component counts as different, so a NaN write is never swallowed as "no change".
bool differs(glm::vec3 a, glm::vec3 b) {
    return !(a.x == b.x && a.y == b.y && a.z == b.z);
}
bool differs(glm::quat a, glm::quat b) {
    return !(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
}

struct StoredCollider {
    ColliderDesc desc;
    btCollisionShape* shape = nullptr;  // one of `owned`
    std::vector<std::unique_ptr<btCollisionShape>> owned;
    std::vector<std::unique_ptr<btStridingMeshInterface>> meshes;
    std::unique_ptr<btCollisionObject> object;  // colliders without a body only
    std::optional<RigidBodyHandle> parent;
    float volume = 0.0f;
};

struct ColliderSlot {
    std::uint32_t generation = 1;
    std::unique_ptr<StoredCollider> collider;
};

struct Body {
    std::unique_ptr<btRigidBody> rigid;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btEmptyShape> empty;
    std::vector<ColliderHandle> colliders;
    RigidBodyType type = RigidBodyType::Dynamic;
    float gravity_scale = 1.0f;
    float mass = 0.0f;  // what the last mass computation gave
    float additional_mass = 0.0f;
    btVector3 additional_inertia{0, 0, 0};
    glm::vec3 user_force{0.0f};
    glm::vec3 user_torque{0.0f};
    // Bullet moves no kinematic body by its velocity, so these are integrated here.
    glm::vec3 kinematic_linear{0.0f};
    glm::vec3 kinematic_angular{0.0f};
    std::array<bool, 3> locked_rotations{false, false, false};
    std::array<bool, 3> locked_translations{false, false, false};
    bool ccd = false;
};

struct Slot {
    std::uint32_t generation = 1;
    std::unique_ptr<Body> body;
};

struct Joint {
    JointDesc desc;
    // Springs and ropes have none: the step drives them itself.
    std::unique_ptr<btTypedConstraint> constraint;
    bool broken = false;
};

struct JointSlot {
    std::uint32_t generation = 1;
    std::unique_ptr<Joint> joint;
};

bool is_kinematic(RigidBodyType type) {
    return type == RigidBodyType::KinematicPositionBased ||
           type == RigidBodyType::KinematicVelocityBased;
}

using Owned = StoredCollider;

float hull_volume(const ConvexHull& hull) {
    double volume = 0.0;
    for (const auto& face : hull.faces) {
        if (face.corners.size() < 3) continue;
        const glm::dvec3 a(hull.vertices[face.corners[0]]);
        for (std::size_t k = 1; k + 1 < face.corners.size(); ++k) {
            const glm::dvec3 b(hull.vertices[face.corners[k]]);
            const glm::dvec3 c(hull.vertices[face.corners[k + 1]]);
            volume += glm::dot(a, glm::cross(b, c)) / 6.0;
        }
    }
    return static_cast<float>(std::abs(volume));
}

// The hull of the points, or nothing when they span no volume.
std::optional<ConvexHull> compute_hull(const std::vector<glm::vec3>& points) {
    if (points.size() < 4) return std::nullopt;
    btConvexHullComputer computer;
    if (computer.compute(&points[0].x, sizeof(glm::vec3), static_cast<int>(points.size()), 0, 0) <
        0)
        return std::nullopt;
    ConvexHull hull;
    for (int i = 0; i < computer.vertices.size(); ++i)
        hull.vertices.push_back(from_bt(computer.vertices[i]));
    for (int f = 0; f < computer.faces.size(); ++f) {
        ConvexHull::Face face;
        const btConvexHullComputer::Edge* start = &computer.edges[computer.faces[f]];
        const btConvexHullComputer::Edge* edge = start;
        do {
            face.corners.push_back(static_cast<std::uint32_t>(edge->getSourceVertex()));
            edge = edge->getNextEdgeOfFace();
        } while (edge != start &&
                 face.corners.size() <= static_cast<std::size_t>(computer.vertices.size()));
        if (face.corners.size() >= 3) {
            const glm::vec3 a = hull.vertices[face.corners[0]];
            const glm::vec3 n =
                glm::cross(hull.vertices[face.corners[1]] - a, hull.vertices[face.corners[2]] - a);
            const float length = glm::length(n);
            face.normal = length > 0.0f ? n / length : glm::vec3(0.0f);
        }
        hull.faces.push_back(std::move(face));
    }
    for (int e = 0; e < computer.edges.size(); ++e) {
        const auto& edge = computer.edges[e];
        const int from = edge.getSourceVertex();
        const int to = edge.getTargetVertex();
        if (from < to) hull.edges.push_back({std::uint32_t(from), std::uint32_t(to)});
    }
    if (hull.vertices.size() < 4 || hull_volume(hull) <= 1e-9f) return std::nullopt;
    return hull;
}

// Builds the engine shape of `desc` (filling its hull), kept alive by `owner`.
btCollisionShape* make_shape(ColliderDesc& desc, Owned& owner, float& volume, std::string& error) {
    constexpr float pi = std::numbers::pi_v<float>;
    auto keep = [&](auto shape) {
        auto* raw = shape.get();
        owner.owned.push_back(std::move(shape));
        return raw;
    };
    switch (desc.shape) {
        case ColliderShapeKind::Box: {
            const glm::vec3 h = glm::abs(desc.half_extents);
            volume = 8.0f * h.x * h.y * h.z;
            return keep(std::make_unique<btBoxShape>(to_bt(h)));
        }
        case ColliderShapeKind::Sphere: {
            const float r = std::max(desc.radius, 0.0f);
            volume = 4.0f / 3.0f * pi * r * r * r;
            return keep(std::make_unique<btSphereShape>(r));
        }
        case ColliderShapeKind::Capsule: {
            const float r = std::max(desc.radius, 0.0f);
            const float h = std::max(desc.half_height, 0.0f);
            volume = pi * r * r * 2.0f * h + 4.0f / 3.0f * pi * r * r * r;
            return keep(std::make_unique<btCapsuleShape>(r, 2.0f * h));
        }
        case ColliderShapeKind::Cylinder: {
            const float r = std::max(desc.radius, 0.0f);
            const float h = std::max(desc.half_height, 0.0f);
            volume = pi * r * r * 2.0f * h;
            return keep(std::make_unique<btCylinderShape>(btVector3(r, h, r)));
        }
        case ColliderShapeKind::Cone: {
            const float r = std::max(desc.radius, 0.0f);
            const float h = std::max(desc.half_height, 0.0f);
            volume = pi * r * r * 2.0f * h / 3.0f;
            auto cone = std::make_unique<btConeShape>(r, 2.0f * h);
            cone->setMargin(0);
            return keep(std::move(cone));
        }
        case ColliderShapeKind::Triangle: {
            if (desc.points.size() != 3) {
                error = "a triangle needs exactly three corners";
                return nullptr;
            }
            volume = 0.0f;
            auto triangle = std::make_unique<btTriangleShape>(
                to_bt(desc.points[0]), to_bt(desc.points[1]), to_bt(desc.points[2]));
            triangle->setMargin(0);
            return keep(std::move(triangle));
        }
        case ColliderShapeKind::ConvexHull: {
            auto hull = compute_hull(desc.points);
            if (!hull) {
                error = "the points span no volume";
                return nullptr;
            }
            desc.hull = std::move(*hull);
            volume = hull_volume(desc.hull);
            auto shape = std::make_unique<btConvexHullShape>(
                &desc.hull.vertices[0].x, static_cast<int>(desc.hull.vertices.size()),
                sizeof(glm::vec3));
            // Bullet pads convex shapes by a margin that would also pad their bounding boxes.
            shape->setMargin(0);
            shape->recalcLocalAabb();
            return keep(std::move(shape));
        }
        case ColliderShapeKind::TriMesh: {
            if (desc.points.empty() || desc.triangles.empty()) {
                error = "a triangle mesh needs vertices and triangles";
                return nullptr;
            }
            for (const auto& triangle : desc.triangles)
                for (auto index : triangle)
                    if (index >= desc.points.size()) {
                        error = "triangle index " + std::to_string(index) +
                                " is out of range for " + std::to_string(desc.points.size()) +
                                " vertices";
                        return nullptr;
                    }
            btIndexedMesh part;
            part.m_numTriangles = static_cast<int>(desc.triangles.size());
            part.m_triangleIndexBase =
                reinterpret_cast<const unsigned char*>(desc.triangles.data());
            part.m_triangleIndexStride = 3 * sizeof(std::uint32_t);
            part.m_numVertices = static_cast<int>(desc.points.size());
            part.m_vertexBase = reinterpret_cast<const unsigned char*>(desc.points.data());
            part.m_vertexStride = sizeof(glm::vec3);
            part.m_indexType = PHY_INTEGER;
            part.m_vertexType = PHY_FLOAT;
            auto mesh = std::make_unique<btTriangleIndexVertexArray>();
            mesh->addIndexedMesh(part, PHY_INTEGER);
            auto* raw_mesh = mesh.get();
            owner.meshes.push_back(std::move(mesh));
            volume = 0.0f;
            return keep(std::make_unique<btBvhTriangleMeshShape>(raw_mesh, true));
        }
        case ColliderShapeKind::HeightField: {
            if (desc.rows < 2 || desc.cols < 2 || desc.heights.size() != desc.rows * desc.cols) {
                error = "height field dimensions do not match its heights";
                return nullptr;
            }
            float lowest = std::numeric_limits<float>::infinity();
            float highest = -lowest;
            for (float h : desc.heights) {
                if (std::isnan(h)) continue;
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
            if (!(lowest <= highest)) lowest = highest = 0.0f;
            const glm::vec3 scale(std::max(desc.heightfield_scale.x, 0.001f),
                                  desc.heightfield_scale.y,
                                  std::max(desc.heightfield_scale.z, 0.001f));
            auto field = std::make_unique<btHeightfieldTerrainShape>(
                static_cast<int>(desc.cols), static_cast<int>(desc.rows), desc.heights.data(),
                btScalar(1), lowest, highest, 1, PHY_FLOAT, false);
            field->setLocalScaling(
                btVector3(scale.x / float(desc.cols - 1), scale.y, scale.z / float(desc.rows - 1)));
            // Bullet centres a height field on the middle of its height range; ours keeps y =
            // height.
            auto placed = std::make_unique<btCompoundShape>();
            placed->addChildShape(btTransform(btQuaternion::getIdentity(),
                                              btVector3(0, (lowest + highest) * 0.5f * scale.y, 0)),
                                  field.get());
            keep(std::move(field));
            volume = 0.0f;
            return keep(std::move(placed));
        }
        case ColliderShapeKind::Compound: {
            auto compound = std::make_unique<btCompoundShape>();
            volume = 0.0f;
            for (auto& part : desc.parts) {
                float part_volume = 0.0f;
                btCollisionShape* child = make_shape(part.shape, owner, part_volume, error);
                if (!child) return nullptr;
                compound->addChildShape(
                    btTransform(to_bt(part.shape.rotation), to_bt(part.shape.position)), child);
                volume += part_volume;
            }
            return keep(std::move(compound));
        }
    }
    error = "unknown shape";
    return nullptr;
}

std::unique_ptr<StoredCollider> build_collider(const ColliderDesc& desc, std::string& error) {
    auto stored = std::make_unique<StoredCollider>();
    stored->desc = desc;
    stored->shape = make_shape(stored->desc, *stored, stored->volume, error);
    if (!stored->shape) return nullptr;
    return stored;
}

}  // namespace

// Milliseconds spent in a scope, added to `total`.
class PhaseTimer {
  public:
    explicit PhaseTimer(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~PhaseTimer() {
        total_ +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                .count();
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

  private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

// The solver, timing its three passes into the step's metrics.
class TimedSolver : public btSequentialImpulseConstraintSolver {
  public:
    explicit TimedSolver(PhysicsStepMetrics& metrics) : metrics_(metrics) {}

  protected:
    btScalar solveGroupCacheFriendlySetup(btCollisionObject** bodies, int num_bodies,
                                          btPersistentManifold** manifolds, int num_manifolds,
                                          btTypedConstraint** constraints, int num_constraints,
                                          const btContactSolverInfo& info,
                                          btIDebugDraw* draw) override {
        PhaseTimer timer(metrics_.solver_assembly_ms);
        return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySetup(
            bodies, num_bodies, manifolds, num_manifolds, constraints, num_constraints, info, draw);
    }
    btScalar solveGroupCacheFriendlyIterations(btCollisionObject** bodies, int num_bodies,
                                               btPersistentManifold** manifolds, int num_manifolds,
                                               btTypedConstraint** constraints, int num_constraints,
                                               const btContactSolverInfo& info,
                                               btIDebugDraw* draw) override {
        PhaseTimer timer(metrics_.solver_resolution_ms);
        return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlyIterations(
            bodies, num_bodies, manifolds, num_manifolds, constraints, num_constraints, info, draw);
    }
    btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int num_bodies,
                                           const btContactSolverInfo& info) override {
        PhaseTimer timer(metrics_.solver_writeback_ms);
        return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlyFinish(bodies,
                                                                                  num_bodies, info);
    }

  private:
    PhysicsStepMetrics& metrics_;
};

// The dynamics world, timing the phases of its step into the step's metrics. The broad phase
// is the bounding-box update and the pair search; the narrow phase is the rest of collision
// detection (the contact generation of every pair).
class TimedDynamicsWorld : public btDiscreteDynamicsWorld {
  public:
    TimedDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                       btConstraintSolver* solver, btCollisionConfiguration* configuration,
                       PhysicsStepMetrics& metrics)
        : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration),
          metrics_(metrics) {}

    void updateAabbs() override {
        PhaseTimer timer(metrics_.broad_phase_ms);
        btDiscreteDynamicsWorld::updateAabbs();
    }
    void computeOverlappingPairs() override {
        PhaseTimer timer(metrics_.broad_phase_ms);
        btDiscreteDynamicsWorld::computeOverlappingPairs();
    }
    void performDiscreteCollisionDetection() override {
        PhaseTimer timer(metrics_.collision_detection_ms);
        btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
    }

  protected:
    void predictUnconstraintMotion(btScalar step) override {
        PhaseTimer timer(metrics_.integration_ms);
        btDiscreteDynamicsWorld::predictUnconstraintMotion(step);
    }
    void integrateTransforms(btScalar step) override {
        PhaseTimer timer(metrics_.integration_ms);
        btDiscreteDynamicsWorld::integrateTransforms(step);
    }
    void createPredictiveContacts(btScalar step) override {
        PhaseTimer timer(metrics_.ccd_ms);
        btDiscreteDynamicsWorld::createPredictiveContacts(step);
    }
    void calculateSimulationIslands() override {
        PhaseTimer timer(metrics_.island_construction_ms);
        btDiscreteDynamicsWorld::calculateSimulationIslands();
    }

  public:
    void solveConstraints(btContactSolverInfo& info) override {
        PhaseTimer timer(metrics_.solver_ms);
        btDiscreteDynamicsWorld::solveConstraints(info);
    }

  private:
    PhysicsStepMetrics& metrics_;
};

struct PhysicsWorld::Engine {
    PhysicsStepMetrics metrics;  // filled while a step runs, then copied out
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    TimedSolver solver{metrics};
    TimedDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration, metrics};
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_slots;
    std::unordered_set<RigidBodyHandle, ArenaHandleHash> touched;  // bodies given a user force
    std::uint64_t capped_iterations_warned = 0;  // the last count reported as above the cap
    std::vector<ColliderSlot> collider_slots;
    std::vector<std::uint32_t> free_collider_slots;
    std::string collider_error;
    std::vector<JointSlot> joint_slots;
    std::vector<std::uint32_t> free_joint_slots;

    Engine() { world.setGravity(btVector3(0, 0, 0)); }
    ~Engine() {
        // A constraint leaves the world before the bodies it holds.
        for (auto& slot : joint_slots)
            if (slot.joint && slot.joint->constraint)
                world.removeConstraint(slot.joint->constraint.get());
        for (auto& slot : slots)
            if (slot.body) world.removeRigidBody(slot.body->rigid.get());
        for (auto& slot : collider_slots)
            if (slot.collider && slot.collider->object)
                world.removeCollisionObject(slot.collider->object.get());
    }

    StoredCollider* collider(ColliderHandle h) {
        if (h.index >= collider_slots.size()) return nullptr;
        auto& slot = collider_slots[h.index];
        return slot.collider && slot.generation == h.generation ? slot.collider.get() : nullptr;
    }
    const StoredCollider* collider(ColliderHandle h) const {
        return const_cast<Engine*>(this)->collider(h);
    }

    ColliderHandle store(std::unique_ptr<StoredCollider> stored) {
        std::uint32_t index;
        if (!free_collider_slots.empty()) {
            index = free_collider_slots.back();
            free_collider_slots.pop_back();
        } else {
            index = static_cast<std::uint32_t>(collider_slots.size());
            collider_slots.emplace_back();
        }
        auto& slot = collider_slots[index];
        slot.collider = std::move(stored);
        return ColliderHandle{index, slot.generation};
    }

    void release(ColliderHandle h) {
        auto& slot = collider_slots[h.index];
        slot.collider.reset();
        ++slot.generation;
        free_collider_slots.push_back(h.index);
    }

    // The collider's world pose: its body's pose times its own, or its own without a body.
    btTransform transform_of(const StoredCollider& c) const {
        const btTransform local(to_bt(c.desc.rotation), to_bt(c.desc.position));
        if (c.object) return c.object->getWorldTransform();
        if (c.parent)
            if (const Body* body = get(*c.parent)) return body->rigid->getWorldTransform() * local;
        return local;
    }

    // The body's collision shape: every collider but the sensors, at its pose in the body.
    void rebuild_compound(Body& body) {
        auto compound = std::make_unique<btCompoundShape>();
        for (auto h : body.colliders) {
            const StoredCollider* c = collider(h);
            if (!c || c->desc.sensor) continue;
            compound->addChildShape(btTransform(to_bt(c->desc.rotation), to_bt(c->desc.position)),
                                    c->shape);
        }
        body.rigid->setCollisionShape(compound->getNumChildShapes() > 0
                                          ? static_cast<btCollisionShape*>(compound.get())
                                          : body.empty.get());
        body.compound = std::move(compound);
    }

    Body* get(RigidBodyHandle h) {
        if (h.index >= slots.size()) return nullptr;
        auto& slot = slots[h.index];
        return slot.body && slot.generation == h.generation ? slot.body.get() : nullptr;
    }
    const Body* get(RigidBodyHandle h) const { return const_cast<Engine*>(this)->get(h); }

    // Re-enters the body so the broadphase sees a new shape or type.
    // Bullet files a massless body as static and puts it to sleep when it is added; a body that
    // gains mass here (its first collider) would otherwise stay asleep and never fall.
    template <class F>
    void reinsert(Body& body, F&& change) {
        const bool was_static = body.rigid->isStaticObject();
        world.removeRigidBody(body.rigid.get());
        change();
        world.addRigidBody(body.rigid.get());
        if (was_static && !body.rigid->isStaticOrKinematicObject()) {
            body.rigid->forceActivationState(ACTIVE_TAG);
            body.rigid->setDeactivationTime(0);
        }
    }

    // Mass from the colliders' densities plus the additional mass properties.
    void recompute_mass(Body& body) {
        float mass = body.additional_mass;
        btVector3 inertia = body.additional_inertia;
        for (auto h : body.colliders) {
            const StoredCollider* collider = this->collider(h);
            if (!collider) continue;
            float m = collider->desc.density * collider->volume;
            if (m <= 0.0f) continue;
            btVector3 local(0, 0, 0);
            collider->shape->calculateLocalInertia(m, local);
            mass += m;
            inertia += local;
        }
        body.mass = mass;
        btRigidBody& rigid = *body.rigid;
        if (body.type == RigidBodyType::Dynamic && mass > 0.0f) {
            rigid.setMassProps(mass, inertia);
        } else {
            rigid.setMassProps(0, btVector3(0, 0, 0));
        }
        rigid.updateInertiaTensor();
    }

    void apply_type_flags(Body& body) {
        btRigidBody& rigid = *body.rigid;
        int flags = rigid.getCollisionFlags() &
                    ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
        if (body.type == RigidBodyType::Fixed) flags |= btCollisionObject::CF_STATIC_OBJECT;
        if (is_kinematic(body.type)) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
        rigid.setCollisionFlags(flags);
        if (is_kinematic(body.type)) {
            rigid.forceActivationState(DISABLE_DEACTIVATION);
        } else {
            rigid.forceActivationState(ACTIVE_TAG);
            rigid.setDeactivationTime(0);
        }
    }

    static void wake(Body& body) {
        if (body.type == RigidBodyType::Fixed) return;
        body.rigid->activate(true);
    }

    Joint* joint(JointHandle h) {
        if (h.index >= joint_slots.size()) return nullptr;
        auto& slot = joint_slots[h.index];
        return slot.joint && slot.generation == h.generation ? slot.joint.get() : nullptr;
    }
    const Joint* joint(JointHandle h) const { return const_cast<Engine*>(this)->joint(h); }

    void release_joint(std::uint32_t index) {
        auto& slot = joint_slots[index];
        if (slot.joint->constraint) world.removeConstraint(slot.joint->constraint.get());
        for (RigidBodyHandle h : {slot.joint->desc.first, slot.joint->desc.second})
            if (Body* body = get(h)) wake(*body);
        slot.joint.reset();
        ++slot.generation;
        free_joint_slots.push_back(index);
    }

    // The anchors in the world, and the line from the first to the second; false when the two
    // anchors coincide.
    struct Line {
        btVector3 first_point, second_point, normal;
        btScalar length = 0;
    };
    static Line line_of(const JointDesc& desc, const Body& a, const Body& b) {
        Line line;
        line.first_point = a.rigid->getWorldTransform() * to_bt(desc.first_anchor);
        line.second_point = b.rigid->getWorldTransform() * to_bt(desc.second_anchor);
        const btVector3 d = line.second_point - line.first_point;
        line.length = d.length();
        line.normal = line.length > btScalar(1e-6) ? d / line.length : btVector3(0, 0, 0);
        return line;
    }

    // The velocity with which the second anchor moves away from the first along the line.
    static btScalar separating_speed(const Line& line, const Body& a, const Body& b) {
        const btVector3 va =
            a.rigid->getVelocityInLocalPoint(line.first_point - a.rigid->getCenterOfMassPosition());
        const btVector3 vb = b.rigid->getVelocityInLocalPoint(line.second_point -
                                                              b.rigid->getCenterOfMassPosition());
        return (vb - va).dot(line.normal);
    }

    // Springs pull their anchors toward their rest length; ropes stop theirs from separating
    // past their length (with a fifth of the excess taken back each step). A joint that must
    // pull harder than its break force lets go for good. The constrained kinds are given the
    // step's impulse limit of their break force.
    void drive_joints(float dt) {
        if (!(dt > 0.0f)) return;
        for (auto& slot : joint_slots) {
            Joint* joint = slot.joint.get();
            if (!joint || joint->broken) continue;
            const JointDesc& desc = joint->desc;
            if (joint->constraint) {
                if (desc.break_force > 0.0f)
                    joint->constraint->setBreakingImpulseThreshold(desc.break_force * dt);
                continue;
            }
            Body* a = get(desc.first);
            Body* b = get(desc.second);
            if (!a || !b) continue;
            const Line line = line_of(desc, *a, *b);
            if (line.length <= btScalar(1e-6)) continue;
            const btVector3 rel_a = line.first_point - a->rigid->getCenterOfMassPosition();
            const btVector3 rel_b = line.second_point - b->rigid->getCenterOfMassPosition();
            if (desc.kind == JointKind::Spring) {
                const btScalar pull = desc.stiffness * (line.length - desc.rest_length) +
                                      desc.damping * separating_speed(line, *a, *b);
                if (desc.break_force > 0.0f && std::abs(pull) > desc.break_force) {
                    joint->broken = true;
                    continue;
                }
                if (pull == 0) continue;
                a->rigid->applyForce(line.normal * pull, rel_a);
                b->rigid->applyForce(-line.normal * pull, rel_b);
            } else {
                if (line.length <= desc.length) continue;
                const btScalar allowed = -0.2f * (line.length - desc.length) / dt;
                const btScalar speed = separating_speed(line, *a, *b);
                if (speed <= allowed) continue;
                const btScalar denominator = a->rigid->computeImpulseDenominator(
                                                 line.first_point, line.normal) +
                                             b->rigid->computeImpulseDenominator(
                                                 line.second_point, line.normal);
                if (!(denominator > 0)) continue;
                const btScalar impulse = (speed - allowed) / denominator;
                if (desc.break_force > 0.0f && impulse / dt > desc.break_force) {
                    joint->broken = true;
                    continue;
                }
                a->rigid->applyImpulse(line.normal * impulse, rel_a);
                b->rigid->applyImpulse(-line.normal * impulse, rel_b);
            }
            wake(*a);
            wake(*b);
        }
    }

    // Bullet switches off a constraint whose impulse passed its limit.
    void note_broken_joints() {
        for (auto& slot : joint_slots)
            if (slot.joint && slot.joint->constraint && !slot.joint->constraint->isEnabled())
                slot.joint->broken = true;
    }
};

PhysicsWorld::PhysicsWorld() : engine_(std::make_unique<Engine>()) {}
PhysicsWorld::~PhysicsWorld() = default;
PhysicsWorld::PhysicsWorld(PhysicsWorld&&) noexcept = default;
PhysicsWorld& PhysicsWorld::operator=(PhysicsWorld&&) noexcept = default;

RigidBodyHandle PhysicsWorld::create_body(const RigidBodyDesc& desc) {
    auto body = std::make_unique<Body>();
    body->empty = std::make_unique<btEmptyShape>();
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, body->empty.get());
    body->rigid = std::make_unique<btRigidBody>(info);
    btTransform pose(to_bt(desc.rotation), to_bt(desc.position));
    body->rigid->setWorldTransform(pose);
    body->rigid->setInterpolationWorldTransform(pose);
    body->rigid->setFlags(body->rigid->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body->rigid->setDamping(desc.linear_damping, desc.angular_damping);
    body->type = desc.type;
    body->gravity_scale = desc.gravity_scale;
    engine_->apply_type_flags(*body);
    engine_->recompute_mass(*body);
    engine_->world.addRigidBody(body->rigid.get());

    std::uint32_t index;
    if (!engine_->free_slots.empty()) {
        index = engine_->free_slots.back();
        engine_->free_slots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(engine_->slots.size());
        engine_->slots.emplace_back();
    }
    auto& slot = engine_->slots[index];
    slot.body = std::move(body);
    return RigidBodyHandle{index, slot.generation};
}

bool PhysicsWorld::remove_body(RigidBodyHandle handle) {
    Body* body = engine_->get(handle);
    if (!body) return false;
    for (std::uint32_t index = 0; index < engine_->joint_slots.size(); ++index) {
        const auto& joint = engine_->joint_slots[index].joint;
        if (joint && (joint->desc.first == handle || joint->desc.second == handle))
            engine_->release_joint(index);
    }
    engine_->world.removeRigidBody(body->rigid.get());
    for (auto collider : body->colliders) {
        if (!engine_->collider(collider)) continue;
        engine_->release(collider);
        collider_entities.erase(collider);
        collider_names.erase(collider);
        collider_outlines.erase(collider);
    }
    auto& slot = engine_->slots[handle.index];
    slot.body.reset();
    ++slot.generation;
    engine_->free_slots.push_back(handle.index);
    pending_wakes.erase(handle);
    engine_->touched.erase(handle);
    body_entities.erase(handle);
    body_creation_index.erase(handle);
    for (auto it = entity_bodies.begin(); it != entity_bodies.end();) {
        it = it->second == handle ? entity_bodies.erase(it) : std::next(it);
    }
    return true;
}

bool PhysicsWorld::contains_body(RigidBodyHandle handle) const {
    return engine_->get(handle) != nullptr;
}

std::size_t PhysicsWorld::body_count() const {
    return engine_->slots.size() - engine_->free_slots.size();
}

std::vector<RigidBodyHandle> PhysicsWorld::bodies() const {
    std::vector<RigidBodyHandle> out;
    for (std::uint32_t i = 0; i < engine_->slots.size(); ++i) {
        const auto& slot = engine_->slots[i];
        if (slot.body) out.push_back(RigidBodyHandle{i, slot.generation});
    }
    return out;
}

std::size_t PhysicsWorld::contact_pair_count() const {
    return static_cast<std::size_t>(engine_->dispatcher.getNumManifolds());
}

std::size_t PhysicsWorld::joint_count() const {
    return engine_->joint_slots.size() - engine_->free_joint_slots.size();
}

std::optional<JointHandle> PhysicsWorld::create_joint(const JointDesc& wanted) {
    Body* a = engine_->get(wanted.first);
    Body* b = engine_->get(wanted.second);
    if (!a || !b || a == b) return std::nullopt;
    auto joint = std::make_unique<Joint>();
    joint->desc = wanted;
    JointDesc& desc = joint->desc;
    glm::vec3 axis = desc.axis;
    const float axis_length = glm::length(axis);
    axis = std::isfinite(axis_length) && axis_length > 1e-6f ? axis / axis_length
                                                              : glm::vec3(0, 1, 0);
    desc.axis = axis;
    btRigidBody& ra = *a->rigid;
    btRigidBody& rb = *b->rigid;
    // The second body's frame turned so that the joint holds the bodies' present relative turn.
    const btQuaternion a_in_b =
        rb.getWorldTransform().getRotation().inverse() * ra.getWorldTransform().getRotation();
    const btVector3 pivot_a = to_bt(desc.first_anchor);
    const btVector3 pivot_b = to_bt(desc.second_anchor);
    switch (desc.kind) {
        case JointKind::Fixed:
            joint->constraint = std::make_unique<btFixedConstraint>(
                ra, rb, btTransform(btQuaternion::getIdentity(), pivot_a),
                btTransform(a_in_b, pivot_b));
            break;
        case JointKind::Ball:
            joint->constraint = std::make_unique<btPoint2PointConstraint>(ra, rb, pivot_a, pivot_b);
            break;
        case JointKind::Hinge:
            joint->constraint = std::make_unique<btHingeConstraint>(
                ra, rb, pivot_a, pivot_b, to_bt(axis), quatRotate(a_in_b, to_bt(axis)));
            break;
        case JointKind::Prismatic: {
            // A slider runs along its frames' x axis.
            const btQuaternion along = to_bt(turn_from_x(axis));
            auto slider = std::make_unique<btSliderConstraint>(
                ra, rb, btTransform(along, pivot_a), btTransform(a_in_b * along, pivot_b), true);
            slider->setLowerLinLimit(1);  // a lower limit above the upper frees the axis
            slider->setUpperLinLimit(-1);
            slider->setLowerAngLimit(0);
            slider->setUpperAngLimit(0);
            joint->constraint = std::move(slider);
            break;
        }
        case JointKind::Spring:
            if (desc.rest_length < 0.0f)
                desc.rest_length = float(Engine::line_of(desc, *a, *b).length);
            break;
        case JointKind::Rope:
            desc.length = std::max(desc.length, 0.0001f);
            break;
    }
    if (joint->constraint) engine_->world.addConstraint(joint->constraint.get(), true);
    Engine::wake(*a);
    Engine::wake(*b);

    std::uint32_t index;
    if (!engine_->free_joint_slots.empty()) {
        index = engine_->free_joint_slots.back();
        engine_->free_joint_slots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(engine_->joint_slots.size());
        engine_->joint_slots.emplace_back();
    }
    auto& slot = engine_->joint_slots[index];
    slot.joint = std::move(joint);
    return JointHandle{index, slot.generation};
}

bool PhysicsWorld::remove_joint(JointHandle joint) {
    if (!engine_->joint(joint)) return false;
    engine_->release_joint(joint.index);
    return true;
}

bool PhysicsWorld::contains_joint(JointHandle joint) const {
    return engine_->joint(joint) != nullptr;
}

const JointDesc* PhysicsWorld::joint_desc(JointHandle joint) const {
    const Joint* found = engine_->joint(joint);
    return found ? &found->desc : nullptr;
}

bool PhysicsWorld::joint_broken(JointHandle joint) const {
    const Joint* found = engine_->joint(joint);
    return found && found->broken;
}

std::optional<glm::vec3> PhysicsWorld::body_point_to_world(RigidBodyHandle body,
                                                           glm::vec3 local) const {
    const Body* b = engine_->get(body);
    if (!b) return std::nullopt;
    return from_bt(b->rigid->getWorldTransform() * to_bt(local));
}

std::optional<ColliderHandle> PhysicsWorld::attach_collider(RigidBodyHandle handle,
                                                            const ColliderDesc& desc) {
    Body* body = engine_->get(handle);
    if (!body) return std::nullopt;
    auto stored = build_collider(desc, engine_->collider_error);
    if (!stored) return std::nullopt;
    stored->parent = handle;
    const ColliderHandle collider = engine_->store(std::move(stored));
    engine_->reinsert(*body, [&] {
        body->colliders.push_back(collider);
        engine_->rebuild_compound(*body);
        body->rigid->setFriction(desc.friction);
        body->rigid->setRestitution(desc.restitution);
        engine_->recompute_mass(*body);
    });
    return collider;
}

std::optional<float> PhysicsWorld::collider_density(RigidBodyHandle handle,
                                                    std::size_t index) const {
    const Body* body = engine_->get(handle);
    if (!body || index >= body->colliders.size()) return std::nullopt;
    const StoredCollider* c = engine_->collider(body->colliders[index]);
    return c ? std::optional(c->desc.density) : std::nullopt;
}

const std::string& PhysicsWorld::last_collider_error() const {
    return engine_->collider_error;
}

std::optional<ColliderHandle> PhysicsWorld::create_collider(const ColliderDesc& desc) {
    auto stored = build_collider(desc, engine_->collider_error);
    if (!stored) return std::nullopt;
    stored->object = std::make_unique<btCollisionObject>();
    stored->object->setCollisionShape(stored->shape);
    stored->object->setWorldTransform(btTransform(to_bt(desc.rotation), to_bt(desc.position)));
    int flags = btCollisionObject::CF_STATIC_OBJECT;
    if (desc.sensor) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    stored->object->setCollisionFlags(flags);
    stored->object->setFriction(desc.friction);
    stored->object->setRestitution(desc.restitution);
    engine_->world.addCollisionObject(stored->object.get());
    return engine_->store(std::move(stored));
}

bool PhysicsWorld::remove_collider(ColliderHandle handle) {
    StoredCollider* c = engine_->collider(handle);
    if (!c) return false;
    if (c->object) engine_->world.removeCollisionObject(c->object.get());
    if (c->parent) {
        if (Body* body = engine_->get(*c->parent)) {
            engine_->reinsert(*body, [&] {
                std::erase(body->colliders, handle);
                engine_->rebuild_compound(*body);
                engine_->recompute_mass(*body);
            });
            Engine::wake(*body);
        }
    }
    engine_->release(handle);
    return true;
}

bool PhysicsWorld::contains_collider(ColliderHandle handle) const {
    return engine_->collider(handle) != nullptr;
}

std::vector<ColliderHandle> PhysicsWorld::colliders() const {
    std::vector<ColliderHandle> out;
    for (std::uint32_t i = 0; i < engine_->collider_slots.size(); ++i) {
        const auto& slot = engine_->collider_slots[i];
        if (slot.collider) out.push_back(ColliderHandle{i, slot.generation});
    }
    return out;
}

std::vector<ColliderHandle> PhysicsWorld::body_colliders(RigidBodyHandle handle) const {
    const Body* body = engine_->get(handle);
    return body ? body->colliders : std::vector<ColliderHandle>{};
}

std::optional<ColliderHandle> PhysicsWorld::collider_handle(ColliderRef ref) const {
    if (ref.body.generation == 0) {
        if (ref.index >= engine_->collider_slots.size()) return std::nullopt;
        const auto& slot = engine_->collider_slots[ref.index];
        if (!slot.collider || slot.collider->parent) return std::nullopt;
        return ColliderHandle{static_cast<std::uint32_t>(ref.index), slot.generation};
    }
    const Body* body = engine_->get(ref.body);
    if (!body || ref.index >= body->colliders.size()) return std::nullopt;
    return body->colliders[ref.index];
}

std::optional<RigidBodyHandle> PhysicsWorld::collider_parent(ColliderHandle handle) const {
    const StoredCollider* c = engine_->collider(handle);
    return c ? c->parent : std::nullopt;
}

const ColliderDesc* PhysicsWorld::collider_desc(ColliderHandle handle) const {
    const StoredCollider* c = engine_->collider(handle);
    return c ? &c->desc : nullptr;
}

std::optional<ColliderPose> PhysicsWorld::collider_pose(ColliderHandle handle) const {
    const StoredCollider* c = engine_->collider(handle);
    if (!c) return std::nullopt;
    const btTransform t = engine_->transform_of(*c);
    return ColliderPose{from_bt(t.getOrigin()), from_bt(t.getRotation())};
}

std::optional<Aabb> PhysicsWorld::collider_aabb(ColliderHandle handle) const {
    const StoredCollider* c = engine_->collider(handle);
    if (!c) return std::nullopt;
    btVector3 min, max;
    c->shape->getAabb(engine_->transform_of(*c), min, max);
    return Aabb{from_bt(min), from_bt(max)};
}

// ---- Reads ------------------------------------------------------------------------------------

std::optional<RigidBodyType> PhysicsWorld::body_type(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->type) : std::nullopt;
}
std::optional<glm::vec3> PhysicsWorld::linear_velocity(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    if (!b) return std::nullopt;
    if (b->type == RigidBodyType::KinematicVelocityBased) return b->kinematic_linear;
    return from_bt(b->rigid->getLinearVelocity());
}
std::optional<glm::vec3> PhysicsWorld::angular_velocity(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    if (!b) return std::nullopt;
    if (b->type == RigidBodyType::KinematicVelocityBased) return b->kinematic_angular;
    return from_bt(b->rigid->getAngularVelocity());
}
std::optional<glm::vec3> PhysicsWorld::translation(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(from_bt(b->rigid->getWorldTransform().getOrigin())) : std::nullopt;
}
std::optional<glm::quat> PhysicsWorld::rotation(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(from_bt(b->rigid->getWorldTransform().getRotation())) : std::nullopt;
}
std::optional<float> PhysicsWorld::mass(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->mass) : std::nullopt;
}
std::optional<float> PhysicsWorld::additional_mass(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->additional_mass) : std::nullopt;
}
std::optional<float> PhysicsWorld::gravity_scale(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->gravity_scale) : std::nullopt;
}
std::optional<std::array<float, 2>> PhysicsWorld::damping(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    if (!b) return std::nullopt;
    return std::array<float, 2>{float(b->rigid->getLinearDamping()),
                                float(b->rigid->getAngularDamping())};
}
std::optional<std::array<bool, 3>> PhysicsWorld::locked_rotations(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->locked_rotations) : std::nullopt;
}
std::optional<std::array<bool, 3>> PhysicsWorld::locked_translations(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->locked_translations) : std::nullopt;
}
std::optional<bool> PhysicsWorld::ccd_enabled(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->ccd) : std::nullopt;
}
std::optional<bool> PhysicsWorld::is_sleeping(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    if (!b) return std::nullopt;
    return b->rigid->getActivationState() == ISLAND_SLEEPING;
}
std::optional<glm::vec3> PhysicsWorld::user_force(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->user_force) : std::nullopt;
}
std::optional<glm::vec3> PhysicsWorld::user_torque(RigidBodyHandle h) const {
    const Body* b = engine_->get(h);
    return b ? std::optional(b->user_torque) : std::nullopt;
}

// ---- Writes -----------------------------------------------------------------------------------

namespace {
// A body never takes a NaN or an infinity: one such value would spread through every body it
// touches in the solver. Writes carrying one are refused with a warning and change nothing.
bool refuse_non_finite(std::string_view what, RigidBodyHandle body,
                       std::initializer_list<float> values) {
    for (float value : values)
        if (!std::isfinite(value)) {
            VORN_WARN("[physics] refused non-finite {} for body {}v{}", what, body.index,
                      body.generation);
            return true;
        }
    return false;
}
bool refuse_non_finite(std::string_view what, RigidBodyHandle body, glm::vec3 v) {
    return refuse_non_finite(what, body, {v.x, v.y, v.z});
}

}  // namespace

void PhysicsWorld::set_linear_velocity(RigidBodyHandle h, glm::vec3 v) {
    if (refuse_non_finite("linear velocity", h, v)) return;
    Body* b = engine_->get(h);
    if (!b || b->type == RigidBodyType::Fixed || b->type == RigidBodyType::KinematicPositionBased)
        return;
    if (b->type == RigidBodyType::KinematicVelocityBased) {
        b->kinematic_linear = v;
        return;
    }
    if (!differs(from_bt(b->rigid->getLinearVelocity()), v)) return;
    b->rigid->setLinearVelocity(to_bt(v));
}

void PhysicsWorld::set_angular_velocity(RigidBodyHandle h, glm::vec3 v) {
    if (refuse_non_finite("angular velocity", h, v)) return;
    Body* b = engine_->get(h);
    if (!b || b->type == RigidBodyType::Fixed || b->type == RigidBodyType::KinematicPositionBased)
        return;
    if (b->type == RigidBodyType::KinematicVelocityBased) {
        b->kinematic_angular = v;
        return;
    }
    if (!differs(from_bt(b->rigid->getAngularVelocity()), v)) return;
    b->rigid->setAngularVelocity(to_bt(v));
}

void PhysicsWorld::set_gravity_scale(RigidBodyHandle h, float scale) {
    if (refuse_non_finite("gravity scale", h, {scale})) return;
    Body* b = engine_->get(h);
    if (!b) return;
    if (b->gravity_scale != scale) {
        b->gravity_scale = scale;
        Engine::wake(*b);
    }
}

void PhysicsWorld::set_linear_damping(RigidBodyHandle h, float damping) {
    if (refuse_non_finite("linear damping", h, {damping})) return;
    if (Body* b = engine_->get(h)) b->rigid->setDamping(damping, b->rigid->getAngularDamping());
}

void PhysicsWorld::set_angular_damping(RigidBodyHandle h, float damping) {
    if (refuse_non_finite("angular damping", h, {damping})) return;
    if (Body* b = engine_->get(h)) b->rigid->setDamping(b->rigid->getLinearDamping(), damping);
}

void PhysicsWorld::set_locked_rotations(RigidBodyHandle h, bool x, bool y, bool z) {
    Body* b = engine_->get(h);
    if (!b) return;
    std::array<bool, 3> locks{x, y, z};
    if (locks == b->locked_rotations) return;
    b->locked_rotations = locks;
    b->rigid->setAngularFactor(btVector3(x ? 0 : 1, y ? 0 : 1, z ? 0 : 1));
    Engine::wake(*b);
    engine_->recompute_mass(*b);
}

void PhysicsWorld::set_locked_translations(RigidBodyHandle h, bool x, bool y, bool z) {
    Body* b = engine_->get(h);
    if (!b) return;
    std::array<bool, 3> locks{x, y, z};
    if (locks == b->locked_translations) return;
    b->locked_translations = locks;
    b->rigid->setLinearFactor(btVector3(x ? 0 : 1, y ? 0 : 1, z ? 0 : 1));
    Engine::wake(*b);
    engine_->recompute_mass(*b);
}

void PhysicsWorld::set_ccd_enabled(RigidBodyHandle h, bool enabled) {
    Body* b = engine_->get(h);
    if (!b) return;
    b->ccd = enabled;
    btVector3 center;
    btScalar radius = 0.5;
    b->rigid->getCollisionShape()->getBoundingSphere(center, radius);
    b->rigid->setCcdMotionThreshold(enabled ? radius * btScalar(0.5) : 0);
    b->rigid->setCcdSweptSphereRadius(enabled ? radius * btScalar(0.5) : 0);
}

void PhysicsWorld::set_body_type(RigidBodyHandle h, RigidBodyType type) {
    Body* b = engine_->get(h);
    if (!b || b->type == type) return;
    engine_->reinsert(*b, [&] {
        b->type = type;
        engine_->apply_type_flags(*b);
        engine_->recompute_mass(*b);
    });
    if (type == RigidBodyType::Fixed) {
        b->rigid->setLinearVelocity(btVector3(0, 0, 0));
        b->rigid->setAngularVelocity(btVector3(0, 0, 0));
        b->kinematic_linear = b->kinematic_angular = glm::vec3(0.0f);
    } else {
        Engine::wake(*b);
    }
}

void PhysicsWorld::set_body_mass(RigidBodyHandle h, float mass, glm::vec3 extents) {
    if (refuse_non_finite("mass", h, {mass, extents.x, extents.y, extents.z})) return;
    Body* b = engine_->get(h);
    if (!b) return;
    // Bullet has no density model: the collider mass source is a density we keep ourselves.
    const float density = mass > 0.0f ? 0.0f : 1.0f;
    for (auto collider : b->colliders)
        if (StoredCollider* c = engine_->collider(collider)) c->desc.density = density;
    auto set_additional = [&](float m) {
        if (m > 0.0f) {
            glm::vec3 e = glm::max(extents, glm::vec3(0.01f));
            b->additional_mass = m;
            b->additional_inertia =
                btVector3(m / 12.0f * (e.y * e.y + e.z * e.z), m / 12.0f * (e.z * e.z + e.x * e.x),
                          m / 12.0f * (e.x * e.x + e.y * e.y));
        } else {
            b->additional_mass = 0.0f;
            b->additional_inertia = btVector3(0, 0, 0);
        }
        engine_->recompute_mass(*b);
    };
    set_additional(mass);
    if (b->mass <= 0.0f) set_additional(1.0f);
    Engine::wake(*b);
}

void PhysicsWorld::teleport_body(RigidBodyHandle h, glm::vec3 position, glm::quat rotation) {
    if (refuse_non_finite(
            "pose", h,
            {position.x, position.y, position.z, rotation.x, rotation.y, rotation.z, rotation.w}))
        return;
    Body* b = engine_->get(h);
    if (!b) return;
    btRigidBody& rigid = *b->rigid;
    btTransform pose = rigid.getWorldTransform();
    bool changed = false;
    if (differs(from_bt(pose.getOrigin()), position)) {
        pose.setOrigin(to_bt(position));
        changed = true;
    }
    if (differs(from_bt(pose.getRotation()), rotation)) {
        pose.setRotation(to_bt(rotation));
        changed = true;
    }
    if (changed) {
        rigid.setWorldTransform(pose);
        rigid.setInterpolationWorldTransform(pose);
        engine_->world.updateSingleAabb(&rigid);
        Engine::wake(*b);
    }
    if (b->type == RigidBodyType::Dynamic) {
        rigid.setLinearVelocity(btVector3(0, 0, 0));
        rigid.setAngularVelocity(btVector3(0, 0, 0));
        Engine::wake(*b);
    }
}

void PhysicsWorld::sleep_body(RigidBodyHandle h) {
    if (Body* b = engine_->get(h)) b->rigid->forceActivationState(ISLAND_SLEEPING);
}

// ---- Scene queries ----------------------------------------------------------------------------

namespace {

struct Pose {
    glm::vec3 position{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    glm::vec3 to_local(glm::vec3 point) const {
        return glm::conjugate(rotation) * (point - position);
    }
    glm::vec3 to_local_direction(glm::vec3 v) const { return glm::conjugate(rotation) * v; }
};

struct LocalRayHit {
    float distance;
    glm::vec3 normal;
};

// Slab test in the box's own frame.
std::optional<LocalRayHit> ray_box(glm::vec3 o, glm::vec3 d, glm::vec3 h) {
    if (std::abs(o.x) <= h.x && std::abs(o.y) <= h.y && std::abs(o.z) <= h.z)
        return LocalRayHit{0.0f, glm::vec3(0.0f)};
    float t_min = -std::numeric_limits<float>::infinity();
    float t_max = std::numeric_limits<float>::infinity();
    glm::vec3 normal(0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(d[axis]) < 1e-12f) {
            if (std::abs(o[axis]) > h[axis]) return std::nullopt;
            continue;
        }
        float near = (-h[axis] - o[axis]) / d[axis];
        float far = (h[axis] - o[axis]) / d[axis];
        if (near > far) std::swap(near, far);
        if (near > t_min) {
            t_min = near;
            normal = glm::vec3(0.0f);
            normal[axis] = d[axis] > 0.0f ? -1.0f : 1.0f;
        }
        t_max = std::min(t_max, far);
    }
    if (t_min > t_max || t_min < 0.0f) return std::nullopt;
    return LocalRayHit{t_min, normal};
}

std::optional<LocalRayHit> ray_sphere(glm::vec3 o, glm::vec3 d, float r) {
    const float c = glm::dot(o, o) - r * r;
    if (c <= 0.0f) return LocalRayHit{0.0f, glm::vec3(0.0f)};
    const float b = glm::dot(o, d);
    const float discriminant = b * b - c;
    if (b > 0.0f || discriminant < 0.0f) return std::nullopt;
    const float t = -b - std::sqrt(discriminant);
    glm::vec3 at = o + d * t;
    float length = glm::length(at);
    return LocalRayHit{std::max(t, 0.0f), length > 0.0f ? at / length : glm::vec3(0.0f)};
}

std::unique_ptr<btConvexShape> make_cast_shape(const CastShape& shape) {
    if (shape.kind == ColliderShapeKind::Sphere)
        return std::make_unique<btSphereShape>(std::max(shape.radius, 0.0f));
    return std::make_unique<btBoxShape>(to_bt(glm::max(shape.half_extents, glm::vec3(0.0f))));
}

glm::vec3 unit_or_zero(const btVector3& v) {
    glm::vec3 n = from_bt(v);
    float length = glm::length(n);
    return length > 1e-12f ? n / length : glm::vec3(0.0f);
}

struct WorldRayHit {
    float distance;
    glm::vec3 normal;
};

// Bullet's ray test for the shapes without a slab or sphere test of our own; a ray starting
// inside such a shape does not hit it.
std::optional<WorldRayHit> ray_shape(const btCollisionShape* shape, const btTransform& pose,
                                     glm::vec3 origin, glm::vec3 direction, float max_distance) {
    const float reach = std::min(max_distance, 1e7f);
    const btVector3 from = to_bt(origin);
    const btVector3 to = to_bt(origin + direction * reach);
    btCollisionObject object;
    object.setCollisionShape(const_cast<btCollisionShape*>(shape));
    object.setWorldTransform(pose);
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                    btTransform(btQuaternion::getIdentity(), to), &object, shape,
                                    pose, result);
    if (!result.hasHit()) return std::nullopt;
    return WorldRayHit{float(result.m_closestHitFraction) * reach,
                       unit_or_zero(result.m_hitNormalWorld)};
}

float closest_distance(const btConvexShape* a, const btTransform& pose_a, const btConvexShape* b,
                       const btTransform& pose_b) {
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver depth;
    btGjkPairDetector detector(a, b, &simplex, &depth);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = pose_a;
    input.m_transformB = pose_b;
    btPointCollector closest;
    detector.getClosestPoints(input, closest, nullptr);
    return closest.m_hasResult ? float(closest.m_distance) : std::numeric_limits<float>::infinity();
}

}  // namespace

// Visits the body colliders by body slot, then the colliders without a body by slot.
template <class Visit>
void PhysicsWorld::visit_colliders(Visit&& visit) const {
    for (std::uint32_t index = 0; index < engine_->slots.size(); ++index) {
        const auto& slot = engine_->slots[index];
        if (!slot.body) continue;
        for (std::size_t i = 0; i < slot.body->colliders.size(); ++i) {
            if (const StoredCollider* collider = engine_->collider(slot.body->colliders[i]))
                visit(ColliderRef{RigidBodyHandle{index, slot.generation}, i}, *collider);
        }
    }
    for (std::uint32_t index = 0; index < engine_->collider_slots.size(); ++index) {
        const auto& slot = engine_->collider_slots[index];
        if (slot.collider && !slot.collider->parent)
            visit(ColliderRef{RigidBodyHandle{}, index}, *slot.collider);
    }
}

std::vector<RayHit> PhysicsWorld::cast_ray(glm::vec3 origin, glm::vec3 direction,
                                           float max_distance, std::size_t max_hits) const {
    std::vector<RayHit> hits;
    if (max_hits == 0 || !(max_distance >= 0.0f)) return hits;
    visit_colliders([&](ColliderRef ref, const StoredCollider& collider) {
        const btTransform t = engine_->transform_of(collider);
        const Pose pose{from_bt(t.getOrigin()), from_bt(t.getRotation())};
        const glm::vec3 o = pose.to_local(origin);
        const glm::vec3 d = pose.to_local_direction(direction);
        const ColliderDesc& desc = collider.desc;
        std::optional<LocalRayHit> hit;
        if (desc.shape == ColliderShapeKind::Sphere) {
            hit = ray_sphere(o, d, desc.radius);
        } else if (desc.shape == ColliderShapeKind::Box) {
            hit = ray_box(o, d, glm::abs(desc.half_extents));
        } else if (auto general = ray_shape(collider.shape, t, origin, direction, max_distance)) {
            hit = LocalRayHit{general->distance, glm::conjugate(pose.rotation) * general->normal};
        }
        if (!hit || hit->distance > max_distance) return;
        hits.push_back(RayHit{ref, hit->distance, pose.rotation * hit->normal});
    });
    std::stable_sort(hits.begin(), hits.end(),
                     [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
    if (hits.size() > max_hits) hits.resize(max_hits);
    return hits;
}

std::vector<ColliderRef> PhysicsWorld::overlap_sphere(glm::vec3 centre, float radius) const {
    std::vector<ColliderRef> found;
    if (!(radius >= 0.0f)) return found;
    btSphereShape ball(radius);
    const btTransform ball_pose(btQuaternion::getIdentity(), to_bt(centre));
    visit_colliders([&](ColliderRef ref, const StoredCollider& collider) {
        const btTransform t = engine_->transform_of(collider);
        const glm::vec3 c = Pose{from_bt(t.getOrigin()), from_bt(t.getRotation())}.to_local(centre);
        const ColliderDesc& desc = collider.desc;
        bool touches;
        if (desc.shape == ColliderShapeKind::Sphere) {
            const float reach = desc.radius + radius;
            touches = glm::dot(c, c) <= reach * reach;
        } else if (desc.shape == ColliderShapeKind::Box) {
            const glm::vec3 h = glm::abs(desc.half_extents);
            const glm::vec3 gap = c - glm::clamp(c, -h, h);
            touches = glm::dot(gap, gap) <= radius * radius;
        } else if (collider.shape->isConvex()) {
            touches =
                closest_distance(&ball, ball_pose,
                                 static_cast<const btConvexShape*>(collider.shape), t) <= 1e-4f;
        } else {
            // Meshes, height fields and compounds: their bounding box stands in.
            btVector3 min, max;
            collider.shape->getAabb(t, min, max);
            const glm::vec3 gap = centre - glm::clamp(centre, from_bt(min), from_bt(max));
            touches = glm::dot(gap, gap) <= radius * radius;
        }
        if (touches) found.push_back(ref);
    });
    return found;
}

std::optional<ShapeCastHit> PhysicsWorld::cast_shape(
    const CastShape& shape, glm::vec3 origin, glm::vec3 motion, float max_distance,
    const std::function<bool(RigidBodyHandle)>& skip) const {
    if (!(max_distance >= 0.0f)) return std::nullopt;
    auto swept = make_cast_shape(shape);
    const btTransform from(btQuaternion::getIdentity(), to_bt(origin));
    const btTransform to(btQuaternion::getIdentity(), to_bt(origin + motion * max_distance));
    const bool moves = max_distance > 0.0f && glm::dot(motion, motion) > 0.0f;

    std::optional<ShapeCastHit> best;
    for (std::uint32_t index = 0; index < engine_->slots.size(); ++index) {
        const auto& slot = engine_->slots[index];
        if (!slot.body) continue;
        const RigidBodyHandle handle{index, slot.generation};
        if (skip && skip(handle)) continue;
        for (std::size_t i = 0; i < slot.body->colliders.size(); ++i) {
            const StoredCollider* collider = engine_->collider(slot.body->colliders[i]);
            // Sweeps test convex colliders only.
            if (!collider || !collider->shape->isConvex()) continue;
            const btConvexShape* target = static_cast<const btConvexShape*>(collider->shape);
            const btTransform pose = engine_->transform_of(*collider);
            std::optional<ShapeCastHit> hit;

            // Touching or overlapping at the start: distance 0 with the contact's normal.
            btVoronoiSimplexSolver simplex;
            btGjkEpaPenetrationDepthSolver depth;
            btGjkPairDetector detector(swept.get(), target, &simplex, &depth);
            btGjkPairDetector::ClosestPointInput input;
            input.m_transformA = from;
            input.m_transformB = pose;
            btPointCollector closest;
            detector.getClosestPoints(input, closest, nullptr);
            if (closest.m_hasResult && closest.m_distance <= btScalar(1e-4)) {
                hit = ShapeCastHit{ColliderRef{handle, i}, 0.0f,
                                   -unit_or_zero(closest.m_normalOnBInWorld)};
            } else if (moves) {
                btVoronoiSimplexSolver cast_simplex;
                btGjkConvexCast cast(swept.get(), target, &cast_simplex);
                btConvexCast::CastResult result;
                if (cast.calcTimeOfImpact(from, to, pose, pose, result) &&
                    result.m_fraction <= btScalar(1)) {
                    hit = ShapeCastHit{ColliderRef{handle, i},
                                       float(result.m_fraction) * max_distance,
                                       -unit_or_zero(result.m_normal)};
                }
            }
            // Strictly nearer only: on a tie the collider stored first stays.
            if (hit && (!best || hit->distance < best->distance)) best = hit;
        }
    }
    return best;
}

// ---- Commands ---------------------------------------------------------------------------------

void PhysicsWorld::wake_body(RigidBodyHandle h) {
    if (engine_->get(h)) pending_wakes.insert(h);
}

void PhysicsWorld::apply_impulse(RigidBodyHandle h, glm::vec3 impulse) {
    if (refuse_non_finite("impulse", h, impulse)) return;
    Body* b = engine_->get(h);
    if (!b) return;
    if (differs(impulse, glm::vec3(0.0f)) && b->type == RigidBodyType::Dynamic) {
        btRigidBody& rigid = *b->rigid;
        rigid.setLinearVelocity(rigid.getLinearVelocity() +
                                to_bt(impulse) * rigid.getLinearFactor() * rigid.getInvMass());
    }
    pending_wakes.insert(h);
}

void PhysicsWorld::queue_force(RigidBodyHandle h, glm::vec3 force) {
    if (refuse_non_finite("force", h, force)) return;
    if (!engine_->get(h)) return;
    pending_forces.push_back(PendingForce{PendingForce::Kind::Force, force, glm::vec3(0.0f), h});
    pending_wakes.insert(h);
}

void PhysicsWorld::queue_torque(RigidBodyHandle h, glm::vec3 torque) {
    if (refuse_non_finite("torque", h, torque)) return;
    if (!engine_->get(h)) return;
    pending_forces.push_back(PendingForce{PendingForce::Kind::Torque, torque, glm::vec3(0.0f), h});
    pending_wakes.insert(h);
}

void PhysicsWorld::queue_force_at_point(RigidBodyHandle h, glm::vec3 force, glm::vec3 point) {
    if (refuse_non_finite("force", h, {force.x, force.y, force.z, point.x, point.y, point.z}))
        return;
    if (!engine_->get(h)) return;
    pending_forces.push_back(PendingForce{PendingForce::Kind::ForceAtPoint, force, point, h});
    pending_wakes.insert(h);
}

void PhysicsWorld::step(float dt) {
    engine_->metrics = PhysicsStepMetrics{};
    const auto started = std::chrono::steady_clock::now();
    for (auto h : pending_wakes)
        if (Body* b = engine_->get(h)) Engine::wake(*b);
    pending_wakes.clear();

    const glm::vec3 zero(0.0f);
    for (const auto& pending : pending_forces) {
        Body* b = engine_->get(pending.body);
        if (!b) continue;
        switch (pending.kind) {
            case PendingForce::Kind::Force:
                if (differs(pending.vector, zero)) b->user_force += pending.vector;
                break;
            case PendingForce::Kind::Torque:
                if (differs(pending.vector, zero) && b->type == RigidBodyType::Dynamic)
                    b->user_torque += pending.vector;
                break;
            case PendingForce::Kind::ForceAtPoint:
                b->rigid->applyForce(to_bt(pending.vector),
                                     to_bt(pending.point) - b->rigid->getCenterOfMassPosition());
                break;
        }
        engine_->touched.insert(pending.body);
    }
    pending_forces.clear();

    const glm::vec3 g(gravity[0], gravity[1], gravity[2]);
    for (auto& slot : engine_->slots) {
        Body* b = slot.body.get();
        if (!b) continue;
        btRigidBody& rigid = *b->rigid;
        if (b->type == RigidBodyType::Dynamic) {
            rigid.setGravity(to_bt(g * b->gravity_scale));
            if (differs(b->user_force, zero)) rigid.applyCentralForce(to_bt(b->user_force));
            if (differs(b->user_torque, zero)) rigid.applyTorque(to_bt(b->user_torque));
        } else if (b->type == RigidBodyType::KinematicVelocityBased && dt > 0.0f) {
            btTransform pose = rigid.getWorldTransform();
            pose.setOrigin(pose.getOrigin() + to_bt(b->kinematic_linear * dt));
            float angle = glm::length(b->kinematic_angular) * dt;
            if (angle > 0.0f) {
                btQuaternion turn(to_bt(glm::normalize(b->kinematic_angular)), angle);
                pose.setRotation((turn * pose.getRotation()).normalized());
            }
            rigid.setWorldTransform(pose);
            rigid.setLinearVelocity(to_bt(b->kinematic_linear));
            rigid.setAngularVelocity(to_bt(b->kinematic_angular));
        }
    }
    engine_->world.getSolverInfo().m_numIterations = step_solver_iterations();
    PhysicsStepMetrics& metrics = engine_->metrics;
    metrics.user_changes_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    engine_->drive_joints(dt);
    {
        PhaseTimer timer(metrics.pipeline_ms);
        engine_->world.stepSimulation(dt, 0);
    }
    engine_->note_broken_joints();
    const int manifolds = engine_->dispatcher.getNumManifolds();
    metrics.contact_pairs = static_cast<std::uint64_t>(manifolds);
    for (int i = 0; i < manifolds; ++i)
        metrics.contacts += static_cast<std::uint64_t>(
            engine_->dispatcher.getManifoldByIndexInternal(i)->getNumContacts());
    metrics.constraints = static_cast<std::uint64_t>(joint_count());
    metrics.narrow_phase_ms =
        std::max(0.0, metrics.collision_detection_ms - metrics.broad_phase_ms);
    metrics.valid = true;
    last_step_metrics = metrics;
}

int PhysicsWorld::step_solver_iterations() {
    // The solver counts in int and sweeps every contact once per iteration until the count is
    // spent: a count cast down from 64 bits wraps (to -1 for the largest), which solves no
    // contact at all, and a count near the int range never finishes a step.
    const std::uint64_t wanted = std::max<std::uint64_t>(solver_iterations, 1);
    if (wanted <= kMaxStepSolverIterations) {
        engine_->capped_iterations_warned = 0;
        return static_cast<int>(wanted);
    }
    if (engine_->capped_iterations_warned != wanted) {
        engine_->capped_iterations_warned = wanted;
        VORN_WARN("physics.solver_iterations {} is above the solver's limit; each step runs {}",
                  wanted, kMaxStepSolverIterations);
    }
    return static_cast<int>(kMaxStepSolverIterations);
}

void PhysicsWorld::reset_forces() {
    for (auto h : engine_->touched) {
        if (Body* b = engine_->get(h)) {
            b->user_force = glm::vec3(0.0f);
            b->user_torque = glm::vec3(0.0f);
        }
    }
    engine_->touched.clear();
}

}  // namespace vorn::engine
