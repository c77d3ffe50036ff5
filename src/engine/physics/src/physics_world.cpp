#include "vorn_engine/physics_world.hpp"

#include <BulletCollision/NarrowPhaseCollision/btGjkConvexCast.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

namespace vorn::engine {

namespace {

btVector3 to_bt(glm::vec3 v) { return btVector3(v.x, v.y, v.z); }
glm::vec3 from_bt(const btVector3& v) { return glm::vec3(float(v.x()), float(v.y()), float(v.z())); }
btQuaternion to_bt(glm::quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
glm::quat from_bt(const btQuaternion& q) { return glm::quat(float(q.w()), float(q.x()), float(q.y()), float(q.z())); }

// A NaN component counts as different, so a NaN write is never swallowed as "no change".
bool differs(glm::vec3 a, glm::vec3 b) { return !(a.x == b.x && a.y == b.y && a.z == b.z); }
bool differs(glm::quat a, glm::quat b) { return !(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w); }

struct Collider {
  std::unique_ptr<btConvexShape> shape;
  ColliderShapeKind kind = ColliderShapeKind::Box;
  glm::vec3 half_extents{0.0f};
  float radius = 0.0f;
  float density = 1.0f;
  float volume = 0.0f;
};

struct Body {
  std::unique_ptr<btRigidBody> rigid;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btEmptyShape> empty;
  std::vector<Collider> colliders;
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

bool is_kinematic(RigidBodyType type) {
  return type == RigidBodyType::KinematicPositionBased || type == RigidBodyType::KinematicVelocityBased;
}

}  // namespace

struct PhysicsWorld::Engine {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::vector<Slot> slots;
  std::vector<std::uint32_t> free_slots;
  std::unordered_set<RigidBodyHandle, ArenaHandleHash> touched;  // bodies given a user force
  std::uint32_t next_collider = 0;

  Engine() { world.setGravity(btVector3(0, 0, 0)); }
  ~Engine() {
    for (auto& slot : slots)
      if (slot.body) world.removeRigidBody(slot.body->rigid.get());
  }

  Body* get(RigidBodyHandle h) {
    if (h.index >= slots.size()) return nullptr;
    auto& slot = slots[h.index];
    return slot.body && slot.generation == h.generation ? slot.body.get() : nullptr;
  }
  const Body* get(RigidBodyHandle h) const { return const_cast<Engine*>(this)->get(h); }

  // Re-enters the body so the broadphase sees a new shape or type.
  template <class F>
  void reinsert(Body& body, F&& change) {
    world.removeRigidBody(body.rigid.get());
    change();
    world.addRigidBody(body.rigid.get());
  }

  // Mass from the colliders' densities plus the additional mass properties.
  void recompute_mass(Body& body) {
    float mass = body.additional_mass;
    btVector3 inertia = body.additional_inertia;
    for (auto& collider : body.colliders) {
      float m = collider.density * collider.volume;
      if (m <= 0.0f) continue;
      btVector3 local(0, 0, 0);
      collider.shape->calculateLocalInertia(m, local);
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
    int flags = rigid.getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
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
  engine_->world.removeRigidBody(body->rigid.get());
  auto& slot = engine_->slots[handle.index];
  slot.body.reset();
  ++slot.generation;
  engine_->free_slots.push_back(handle.index);
  pending_wakes.erase(handle);
  engine_->touched.erase(handle);
  for (auto it = entity_bodies.begin(); it != entity_bodies.end();) {
    it = it->second == handle ? entity_bodies.erase(it) : std::next(it);
  }
  return true;
}

bool PhysicsWorld::contains_body(RigidBodyHandle handle) const { return engine_->get(handle) != nullptr; }

std::size_t PhysicsWorld::body_count() const { return engine_->slots.size() - engine_->free_slots.size(); }

std::optional<ColliderHandle> PhysicsWorld::attach_collider(RigidBodyHandle handle, const ColliderDesc& desc) {
  Body* body = engine_->get(handle);
  if (!body) return std::nullopt;
  Collider collider;
  collider.density = desc.density;
  collider.kind = desc.shape;
  if (desc.shape == ColliderShapeKind::Sphere) {
    float r = std::max(desc.radius, 0.0f);
    collider.radius = r;
    collider.shape = std::make_unique<btSphereShape>(r);
    collider.volume = 4.0f / 3.0f * std::numbers::pi_v<float> * r * r * r;
  } else {
    glm::vec3 h = glm::max(desc.half_extents, glm::vec3(0.0f));
    collider.half_extents = h;
    collider.shape = std::make_unique<btBoxShape>(to_bt(h));
    collider.volume = 8.0f * h.x * h.y * h.z;
  }
  engine_->reinsert(*body, [&] {
    if (!body->compound) body->compound = std::make_unique<btCompoundShape>();
    body->compound->addChildShape(btTransform::getIdentity(), collider.shape.get());
    body->rigid->setCollisionShape(body->compound.get());
    body->rigid->setFriction(desc.friction);
    body->rigid->setRestitution(desc.restitution);
    body->colliders.push_back(std::move(collider));
    engine_->recompute_mass(*body);
  });
  return ColliderHandle{engine_->next_collider++, 1};
}

std::optional<float> PhysicsWorld::collider_density(RigidBodyHandle handle, std::size_t index) const {
  const Body* body = engine_->get(handle);
  if (!body || index >= body->colliders.size()) return std::nullopt;
  return body->colliders[index].density;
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
  return std::array<float, 2>{float(b->rigid->getLinearDamping()), float(b->rigid->getAngularDamping())};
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

void PhysicsWorld::set_linear_velocity(RigidBodyHandle h, glm::vec3 v) {
  Body* b = engine_->get(h);
  if (!b || b->type == RigidBodyType::Fixed || b->type == RigidBodyType::KinematicPositionBased) return;
  if (b->type == RigidBodyType::KinematicVelocityBased) {
    b->kinematic_linear = v;
    return;
  }
  if (!differs(from_bt(b->rigid->getLinearVelocity()), v)) return;
  b->rigid->setLinearVelocity(to_bt(v));
}

void PhysicsWorld::set_angular_velocity(RigidBodyHandle h, glm::vec3 v) {
  Body* b = engine_->get(h);
  if (!b || b->type == RigidBodyType::Fixed || b->type == RigidBodyType::KinematicPositionBased) return;
  if (b->type == RigidBodyType::KinematicVelocityBased) {
    b->kinematic_angular = v;
    return;
  }
  if (!differs(from_bt(b->rigid->getAngularVelocity()), v)) return;
  b->rigid->setAngularVelocity(to_bt(v));
}

void PhysicsWorld::set_gravity_scale(RigidBodyHandle h, float scale) {
  Body* b = engine_->get(h);
  if (!b) return;
  if (b->gravity_scale != scale) {
    b->gravity_scale = scale;
    Engine::wake(*b);
  }
}

void PhysicsWorld::set_linear_damping(RigidBodyHandle h, float damping) {
  if (Body* b = engine_->get(h)) b->rigid->setDamping(damping, b->rigid->getAngularDamping());
}

void PhysicsWorld::set_angular_damping(RigidBodyHandle h, float damping) {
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
  Body* b = engine_->get(h);
  if (!b) return;
  // Bullet has no density model: the collider mass source is a density we keep ourselves.
  const float density = mass > 0.0f ? 0.0f : 1.0f;
  for (auto& collider : b->colliders) collider.density = density;
  auto set_additional = [&](float m) {
    if (m > 0.0f) {
      glm::vec3 e = glm::max(extents, glm::vec3(0.01f));
      b->additional_mass = m;
      b->additional_inertia = btVector3(m / 12.0f * (e.y * e.y + e.z * e.z), m / 12.0f * (e.z * e.z + e.x * e.x),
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
  glm::vec3 to_local(glm::vec3 point) const { return glm::conjugate(rotation) * (point - position); }
  glm::vec3 to_local_direction(glm::vec3 v) const { return glm::conjugate(rotation) * v; }
};

Pose pose_of(const Body& body) {
  const btTransform& t = body.rigid->getWorldTransform();
  return Pose{from_bt(t.getOrigin()), from_bt(t.getRotation())};
}

struct LocalRayHit {
  float distance;
  glm::vec3 normal;
};

// Slab test in the box's own frame.
std::optional<LocalRayHit> ray_box(glm::vec3 o, glm::vec3 d, glm::vec3 h) {
  if (std::abs(o.x) <= h.x && std::abs(o.y) <= h.y && std::abs(o.z) <= h.z) return LocalRayHit{0.0f, glm::vec3(0.0f)};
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
  if (shape.kind == ColliderShapeKind::Sphere) return std::make_unique<btSphereShape>(std::max(shape.radius, 0.0f));
  return std::make_unique<btBoxShape>(to_bt(glm::max(shape.half_extents, glm::vec3(0.0f))));
}

glm::vec3 unit_or_zero(const btVector3& v) {
  glm::vec3 n = from_bt(v);
  float length = glm::length(n);
  return length > 1e-12f ? n / length : glm::vec3(0.0f);
}

}  // namespace

std::vector<RayHit> PhysicsWorld::cast_ray(glm::vec3 origin, glm::vec3 direction, float max_distance,
                                           std::size_t max_hits) const {
  std::vector<RayHit> hits;
  if (max_hits == 0 || !(max_distance >= 0.0f)) return hits;
  for (std::uint32_t index = 0; index < engine_->slots.size(); ++index) {
    const auto& slot = engine_->slots[index];
    if (!slot.body) continue;
    const Pose pose = pose_of(*slot.body);
    const glm::vec3 o = pose.to_local(origin);
    const glm::vec3 d = pose.to_local_direction(direction);
    for (std::size_t i = 0; i < slot.body->colliders.size(); ++i) {
      const Collider& collider = slot.body->colliders[i];
      auto hit = collider.kind == ColliderShapeKind::Sphere ? ray_sphere(o, d, collider.radius)
                                                             : ray_box(o, d, collider.half_extents);
      if (!hit || hit->distance > max_distance) continue;
      hits.push_back(RayHit{ColliderRef{RigidBodyHandle{index, slot.generation}, i}, hit->distance,
                            pose.rotation * hit->normal});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
  if (hits.size() > max_hits) hits.resize(max_hits);
  return hits;
}

std::vector<ColliderRef> PhysicsWorld::overlap_sphere(glm::vec3 centre, float radius) const {
  std::vector<ColliderRef> found;
  if (!(radius >= 0.0f)) return found;
  for (std::uint32_t index = 0; index < engine_->slots.size(); ++index) {
    const auto& slot = engine_->slots[index];
    if (!slot.body) continue;
    const glm::vec3 c = pose_of(*slot.body).to_local(centre);
    for (std::size_t i = 0; i < slot.body->colliders.size(); ++i) {
      const Collider& collider = slot.body->colliders[i];
      bool touches;
      if (collider.kind == ColliderShapeKind::Sphere) {
        const float reach = collider.radius + radius;
        touches = glm::dot(c, c) <= reach * reach;
      } else {
        const glm::vec3 gap = c - glm::clamp(c, -collider.half_extents, collider.half_extents);
        touches = glm::dot(gap, gap) <= radius * radius;
      }
      if (touches) found.push_back(ColliderRef{RigidBodyHandle{index, slot.generation}, i});
    }
  }
  return found;
}

std::optional<ShapeCastHit> PhysicsWorld::cast_shape(const CastShape& shape, glm::vec3 origin, glm::vec3 motion,
                                                     float max_distance,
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
    const btTransform& pose = slot.body->rigid->getWorldTransform();
    for (std::size_t i = 0; i < slot.body->colliders.size(); ++i) {
      btConvexShape* target = slot.body->colliders[i].shape.get();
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
        hit = ShapeCastHit{ColliderRef{handle, i}, 0.0f, -unit_or_zero(closest.m_normalOnBInWorld)};
      } else if (moves) {
        btVoronoiSimplexSolver cast_simplex;
        btGjkConvexCast cast(swept.get(), target, &cast_simplex);
        btConvexCast::CastResult result;
        if (cast.calcTimeOfImpact(from, to, pose, pose, result) && result.m_fraction <= btScalar(1)) {
          hit = ShapeCastHit{ColliderRef{handle, i}, float(result.m_fraction) * max_distance,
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
  Body* b = engine_->get(h);
  if (!b) return;
  if (differs(impulse, glm::vec3(0.0f)) && b->type == RigidBodyType::Dynamic) {
    btRigidBody& rigid = *b->rigid;
    rigid.setLinearVelocity(rigid.getLinearVelocity() + to_bt(impulse) * rigid.getLinearFactor() * rigid.getInvMass());
  }
  pending_wakes.insert(h);
}

void PhysicsWorld::queue_force(RigidBodyHandle h, glm::vec3 force) {
  if (!engine_->get(h)) return;
  pending_forces.push_back(PendingForce{PendingForce::Kind::Force, force, glm::vec3(0.0f), h});
  pending_wakes.insert(h);
}

void PhysicsWorld::queue_torque(RigidBodyHandle h, glm::vec3 torque) {
  if (!engine_->get(h)) return;
  pending_forces.push_back(PendingForce{PendingForce::Kind::Torque, torque, glm::vec3(0.0f), h});
  pending_wakes.insert(h);
}

void PhysicsWorld::queue_force_at_point(RigidBodyHandle h, glm::vec3 force, glm::vec3 point) {
  if (!engine_->get(h)) return;
  pending_forces.push_back(PendingForce{PendingForce::Kind::ForceAtPoint, force, point, h});
  pending_wakes.insert(h);
}

void PhysicsWorld::step(float dt) {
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
        if (differs(pending.vector, zero) && b->type == RigidBodyType::Dynamic) b->user_torque += pending.vector;
        break;
      case PendingForce::Kind::ForceAtPoint:
        b->rigid->applyForce(to_bt(pending.vector), to_bt(pending.point) - b->rigid->getCenterOfMassPosition());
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
  engine_->world.getSolverInfo().m_numIterations = static_cast<int>(std::max<std::uint64_t>(solver_iterations, 1));
  engine_->world.stepSimulation(dt, 0);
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
