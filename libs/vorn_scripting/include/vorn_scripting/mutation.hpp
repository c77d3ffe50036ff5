#pragma once
// The deferred world-write record. A script binding never changes the world itself: it
// builds one ScriptMutationCommand and hands it to queue_script_mutation
// (vorn_scripting/mutation_queue.hpp). The immediate sink or the mutation router applies it.
//
// MutationPayload below is the one list of kinds. Each payload record carries its kind
// number (kKind) and name (kName); the numbers are fixed per kind and never reused, so logs
// and anything that stores or sends a number keep meaning the same kind. A kind that is not
// built yet has no record: its number stays reserved and nothing can queue it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vorn_reflect/json_value.hpp>

#include "vorn_scripting/vcs_command.hpp"

namespace vorn::scripting {

// A kind's number.
using MutationKind = std::uint8_t;

// Vectors travel as three 32-bit floats, rotations as a quaternion (x, y, z, w).
struct MutationVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool operator==(const MutationVec3&) const = default;
};
struct MutationQuat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    bool operator==(const MutationQuat&) const = default;
};

// Script values cross as JSON: an asset reference is an object with "__ref" and optional
// "type" and "name".
using MutationValue = vorn::reflect::JsonValue;

// ---- Entities ------------------------------------------------------------------------------
struct EntitySpawn {
    static constexpr MutationKind kKind = 0;
    static constexpr std::string_view kName = "EntitySpawn";
    std::string name;
    std::optional<std::string> id;  // absent: the applier makes a fresh "ent_" id
    std::optional<std::string> parent;
    std::optional<std::string> scene_owner;
    bool hidden = false;
    bool active = true;
};
struct EntityDespawn {
    static constexpr MutationKind kKind = 1;
    static constexpr std::string_view kName = "EntityDespawn";
    std::string id;
};
// Replaces the initial data of one script component of the copy, keyed by the source's
// (entity id, component type, instance name).
struct DuplicateOverride {
    std::string entity_id;
    std::string component_type;
    std::optional<std::string> instance_name;
    MutationValue value;
};
struct EntityDuplicate {
    static constexpr MutationKind kKind = 2;
    static constexpr std::string_view kName = "EntityDuplicate";
    std::string source_id;
    std::string new_id;
    std::optional<std::string> new_name;
    std::vector<DuplicateOverride> overrides;
};
struct EntityRename {
    static constexpr MutationKind kKind = 3;
    static constexpr std::string_view kName = "EntityRename";
    std::string id;
    std::string name;
};
// Re-parenting that could not be done at once (no transform table, or an entity spawned in
// the same frame). keep_world_transform: the entity keeps its world pose under the new parent.
struct EntitySetParent {
    static constexpr MutationKind kKind = 4;
    static constexpr std::string_view kName = "EntitySetParent";
    std::string entity;
    std::string parent;
    bool keep_world_transform = true;
};
struct EntityUnparent {
    static constexpr MutationKind kKind = 5;
    static constexpr std::string_view kName = "EntityUnparent";
    std::string entity;
    bool keep_world_transform = true;
};

// ---- Entity locks ----------------------------------------------------------------------------
// Locks may name ids that have no entity (yet); the router's table keeps them all the same.
struct EntitySetDestroyLock {
    static constexpr MutationKind kKind = 6;
    static constexpr std::string_view kName = "EntitySetDestroyLock";
    std::string entity;
    bool locked = false;
};
struct EntitySetComponentLock {
    static constexpr MutationKind kKind = 7;
    static constexpr std::string_view kName = "EntitySetComponentLock";
    std::string entity;
    std::string component;  // type name
    bool remove = false;
    bool write = false;
};
struct EntityClearLocks {
    static constexpr MutationKind kKind = 8;
    static constexpr std::string_view kName = "EntityClearLocks";
    std::string entity;
};

// ---- Native components and attributes --------------------------------------------------------
struct EntityComponentAdd {
    static constexpr MutationKind kKind = 9;
    static constexpr std::string_view kName = "EntityComponentAdd";
    std::string entity;
    std::string component;  // type name or module path
    std::optional<MutationValue> props;
};
struct NativeInsert {
    static constexpr MutationKind kKind = 10;
    static constexpr std::string_view kName = "NativeInsert";
    std::string entity;
    std::string component;
    std::optional<std::string> promise;
    MutationValue value;
};
struct NativeRemove {
    static constexpr MutationKind kKind = 11;
    static constexpr std::string_view kName = "NativeRemove";
    std::string entity;
    std::string component;
};
struct EntityAttributeSet {
    static constexpr MutationKind kKind = 12;
    static constexpr std::string_view kName = "EntityAttributeSet";
    std::string entity;
    std::string key;
    MutationValue value;
};
struct EntityAttributeRemove {
    static constexpr MutationKind kKind = 13;
    static constexpr std::string_view kName = "EntityAttributeRemove";
    std::string entity;
    std::string key;
};

// ---- Transform writes ----------------------------------------------------------------------
struct TransformSetPosition {
    static constexpr MutationKind kKind = 14;
    static constexpr std::string_view kName = "TransformSetPosition";
    std::string entity;
    MutationVec3 position;
};
struct TransformAddPosition {
    static constexpr MutationKind kKind = 15;
    static constexpr std::string_view kName = "TransformAddPosition";
    std::string entity;
    MutationVec3 delta;
};
struct TransformSetRotation {
    static constexpr MutationKind kKind = 16;
    static constexpr std::string_view kName = "TransformSetRotation";
    std::string entity;
    MutationQuat rotation;
};
struct TransformRotateAxisAngle {
    static constexpr MutationKind kKind = 17;
    static constexpr std::string_view kName = "TransformRotateAxisAngle";
    std::string entity;
    MutationVec3 axis;
    float angle = 0.0f;  // radians
};
struct TransformSetScale {
    static constexpr MutationKind kKind = 18;
    static constexpr std::string_view kName = "TransformSetScale";
    std::string entity;
    MutationVec3 scale{1.0f, 1.0f, 1.0f};
};

// ---- Physics bodies ------------------------------------------------------------------------
// World-space vectors, no unit conversion.
struct EntityVectorFields {
    std::string entity;
    MutationVec3 value;
};
struct EntityScalarFields {
    std::string entity;
    float value = 0.0f;
};
struct EntityAxisLocksFields {
    std::string entity;
    bool lock_x = false, lock_y = false, lock_z = false;
};
struct SetVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 19;
    static constexpr std::string_view kName = "SetVelocity";
};
struct AddVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 21;
    static constexpr std::string_view kName = "AddVelocity";
};
struct ApplyForce : EntityVectorFields {
    static constexpr MutationKind kKind = 22;
    static constexpr std::string_view kName = "ApplyForce";
};
struct ApplyImpulse : EntityVectorFields {
    static constexpr MutationKind kKind = 23;
    static constexpr std::string_view kName = "ApplyImpulse";
};
struct ApplyTorque : EntityVectorFields {
    static constexpr MutationKind kKind = 25;
    static constexpr std::string_view kName = "ApplyTorque";
};
struct SetAngularVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 28;
    static constexpr std::string_view kName = "SetAngularVelocity";
};
struct SetGravityScale : EntityScalarFields {
    static constexpr MutationKind kKind = 26;
    static constexpr std::string_view kName = "SetGravityScale";
};
struct SetMass : EntityScalarFields {  // kilograms
    static constexpr MutationKind kKind = 29;
    static constexpr std::string_view kName = "SetMass";
};
struct SetLinearDamping : EntityScalarFields {
    static constexpr MutationKind kKind = 30;
    static constexpr std::string_view kName = "SetLinearDamping";
};
struct SetAngularDamping : EntityScalarFields {
    static constexpr MutationKind kKind = 31;
    static constexpr std::string_view kName = "SetAngularDamping";
};
struct SetRotationLocks : EntityAxisLocksFields {
    static constexpr MutationKind kKind = 32;
    static constexpr std::string_view kName = "SetRotationLocks";
};
struct SetTranslationLocks : EntityAxisLocksFields {
    static constexpr MutationKind kKind = 33;
    static constexpr std::string_view kName = "SetTranslationLocks";
};
struct WakeBody {
    static constexpr MutationKind kKind = 20;
    static constexpr std::string_view kName = "WakeBody";
    std::string entity;
};
struct ApplyForceAtPoint {
    static constexpr MutationKind kKind = 24;
    static constexpr std::string_view kName = "ApplyForceAtPoint";
    std::string entity;
    MutationVec3 force;
    MutationVec3 point;  // world space
};
struct SetWorldGravity {
    static constexpr MutationKind kKind = 27;
    static constexpr std::string_view kName = "SetWorldGravity";
    MutationVec3 gravity;
};
struct SetCcdEnabled {
    static constexpr MutationKind kKind = 34;
    static constexpr std::string_view kName = "SetCcdEnabled";
    std::string entity;
    bool enabled = false;
};
struct SetBodyType {
    static constexpr MutationKind kKind = 35;
    static constexpr std::string_view kName = "SetBodyType";
    std::string entity;
    std::string body_type;  // as the script wrote it
};

// ---- Joints, collision filters and transform constraints -------------------------------------
struct RemovePhysicsJoint {
    static constexpr MutationKind kKind = 37;
    static constexpr std::string_view kName = "RemovePhysicsJoint";
    std::string entity;
};
struct SetJointMotor {
    static constexpr MutationKind kKind = 38;
    static constexpr std::string_view kName = "SetJointMotor";
    std::string entity;
    float target_velocity = 0.0f;
    float max_force = 0.0f;
};
struct SetCollisionGroups {
    static constexpr MutationKind kKind = 39;
    static constexpr std::string_view kName = "SetCollisionGroups";
    std::string entity;
    std::uint32_t memberships = 0;
    std::uint32_t filter = 0;
};
struct IgnoreCollision {
    static constexpr MutationKind kKind = 40;
    static constexpr std::string_view kName = "IgnoreCollision";
    std::string entity_a;
    std::string entity_b;
    bool ignore = false;
};
// One entry for the entity's TransformConstraints list; empty texts mean none.
struct AddTransformConstraint {
    static constexpr MutationKind kKind = 41;
    static constexpr std::string_view kName = "AddTransformConstraint";
    std::string entity;
    std::string constraint_type;
    std::string target_entity_id;
    std::string tag;
    std::optional<MutationVec3> target_position;
    std::optional<MutationVec3> target_scale;
    std::optional<MutationVec3> offset;
    std::optional<MutationQuat> target_rotation;
    float weight = 1.0f;
    bool axis_x = true, axis_y = true, axis_z = true;
};
// An empty tag with index 0 removes every constraint; a tag removes the entries carrying it.
struct RemoveTransformConstraint {
    static constexpr MutationKind kKind = 42;
    static constexpr std::string_view kName = "RemoveTransformConstraint";
    std::string entity;
    std::string tag;
    std::uint64_t index = 0;
};
struct SetTransformConstraintEnabled {
    static constexpr MutationKind kKind = 43;
    static constexpr std::string_view kName = "SetTransformConstraintEnabled";
    std::string entity;
    std::string tag;
    bool enabled = false;
};

// ---- Pointer lock ----------------------------------------------------------------------------
struct RequestPointerLock {
    static constexpr MutationKind kKind = 44;
    static constexpr std::string_view kName = "RequestPointerLock";
};
struct ReleasePointerLock {
    static constexpr MutationKind kKind = 45;
    static constexpr std::string_view kName = "ReleasePointerLock";
};

// ---- Animation clips --------------------------------------------------------------------------
// Requests for the animation systems' command queue; neither the clip nor the entity is
// checked before the systems take them up.
struct AnimationSet {
    static constexpr MutationKind kKind = 57;
    static constexpr std::string_view kName = "AnimationSet";
    std::string entity;
    std::string clip;
};
struct AnimationPlay {
    static constexpr MutationKind kKind = 58;
    static constexpr std::string_view kName = "AnimationPlay";
    std::string entity;
    std::string clip;
};
struct AnimationStop {
    static constexpr MutationKind kKind = 59;
    static constexpr std::string_view kName = "AnimationStop";
    std::string entity;
};
// Hands the entity's skeleton to the physics (building its ragdoll first when it has none).
struct StartRagdoll {
    static constexpr MutationKind kKind = 60;
    static constexpr std::string_view kName = "StartRagdoll";
    std::string entity;
};

// ---- Script components ---------------------------------------------------------------------
struct ComponentTypeRegister {
    static constexpr MutationKind kKind = 63;
    static constexpr std::string_view kName = "ComponentTypeRegister";
    std::string name;
    std::string source;
};
struct ComponentTypeUnregister {
    static constexpr MutationKind kKind = 74;
    static constexpr std::string_view kName = "ComponentTypeUnregister";
    std::string name;
};
struct ScriptComponentAddFields {
    std::string entity;
    std::string type;  // type name or require path
    std::optional<std::string> instance_name;
    std::optional<MutationValue> data;
};
struct ScriptComponentAdd : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 64;
    static constexpr std::string_view kName = "ScriptComponentAdd";
};
struct ScriptComponentAddSynced : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 65;
    static constexpr std::string_view kName = "ScriptComponentAddSynced";
};
struct ScriptComponentCreate : ScriptComponentAddFields {
    static constexpr MutationKind kKind = 68;
    static constexpr std::string_view kName = "ScriptComponentCreate";
};
struct ScriptComponentAddEcsOnly {
    static constexpr MutationKind kKind = 66;
    static constexpr std::string_view kName = "ScriptComponentAddEcsOnly";
    std::string entity;
    std::string type;  // already resolved
    std::string instance_id;
    std::optional<std::string> instance_name;
    std::optional<MutationValue> data;
};
struct ScriptComponentBatchAdd {
    static constexpr MutationKind kKind = 67;
    static constexpr std::string_view kName = "ScriptComponentBatchAdd";
    std::vector<std::string> targets;
    std::string type;
    std::optional<MutationValue> data;
};
struct ScriptComponentRemove {
    static constexpr MutationKind kKind = 69;
    static constexpr std::string_view kName = "ScriptComponentRemove";
    std::string entity;
    std::string type;
    std::optional<std::string> instance_name;
    std::optional<std::string> instance_id;
};
struct ScriptComponentSetEnabled {
    static constexpr MutationKind kKind = 70;
    static constexpr std::string_view kName = "ScriptComponentSetEnabled";
    std::string entity;
    std::string type;
    std::optional<std::string> instance_name;
    bool enabled = true;
};
struct ScriptComponentsSetActive {
    static constexpr MutationKind kKind = 71;
    static constexpr std::string_view kName = "ScriptComponentsSetActive";
    std::string entity;
    bool active = true;
};

// ---- Materials -------------------------------------------------------------------------------
// The entity's own material "__entity_<id>" with the properties given.
struct EntityMaterialSet {
    static constexpr MutationKind kKind = 101;
    static constexpr std::string_view kName = "EntityMaterialSet";
    std::string entity;
    std::optional<MutationVec3> color;
    std::optional<float> alpha;  // 1 when the colour comes without one
    std::optional<float> roughness;
    std::optional<float> metallic;
    std::optional<float> emissive;
};
struct MaterialApply {
    static constexpr MutationKind kKind = 105;
    static constexpr std::string_view kName = "MaterialApply";
    std::string material;
    std::string entity;
};

// A failure of an instance's code, recorded on its entity for the inspector.
struct ComponentErrorReport {
    static constexpr MutationKind kKind = 181;
    static constexpr std::string_view kName = "ComponentErrorReport";
    std::string entity_id;
    std::string instance_id;
    std::string message;
    std::vector<std::string> details;
};
// Drops the errors recorded for one instance on its entity (self.clearError()).
struct ComponentErrorClear {
    static constexpr MutationKind kKind = 182;
    static constexpr std::string_view kName = "ComponentErrorClear";
    std::string entity_id;
    std::string instance_id;
};

// ---- World lifecycle --------------------------------------------------------------------------
// Queued by the lifecycle bindings of `__world` and `live`; each carries the promise the
// binding handed out, which the router's arm (or the job it starts) settles with a text,
// "ERR:" and a reason on failure.
struct WorldCreate {
    static constexpr MutationKind kKind = 164;
    static constexpr std::string_view kName = "WorldCreate";
    std::string promise_id;
    std::string name;
    std::string title;
    std::string visibility;  // "public" when the script gave none
    std::string org;         // empty when the script gave none
};
struct WorldSwap {
    static constexpr MutationKind kKind = 165;
    static constexpr std::string_view kName = "WorldSwap";
    std::string promise_id;
    std::string world_guid;
    std::string version;  // "latest" or "passthrough:<commit>", in the caller's letter case
    std::string branch;   // empty: keep the current branch
    std::string mode;     // empty: keep the current mode; else "edit" or "play"
};
struct LiveConnect {
    static constexpr MutationKind kKind = 166;
    static constexpr std::string_view kName = "LiveConnect";
    std::string promise_id;
};
struct WorldAwaitContentReady {
    static constexpr MutationKind kKind = 167;
    static constexpr std::string_view kName = "WorldAwaitContentReady";
    std::string promise_id;
};
// __pack.open: the host path of the pack, as the script gave it.
struct PackOpen {
    static constexpr MutationKind kKind = 168;
    static constexpr std::string_view kName = "PackOpen";
    std::string promise_id;
    std::string path;
};
// auth.verifyClaims: both inputs exactly as the script gave them.
struct AuthVerifyClaims {
    static constexpr MutationKind kKind = 170;
    static constexpr std::string_view kName = "AuthVerifyClaims";
    std::string promise_id;
    std::string jwt;
    std::string issuer;
};
struct WorldEstablishWriteAccess {
    static constexpr MutationKind kKind = 171;
    static constexpr std::string_view kName = "WorldEstablishWriteAccess";
    std::string promise_id;
    std::string world_guid;
    std::string jwt;
};
struct WorldStartContentSync {
    static constexpr MutationKind kKind = 172;
    static constexpr std::string_view kName = "WorldStartContentSync";
    std::string promise_id;
    std::string world_guid;
    std::string branch;  // empty: the default branch
};
struct WorldStartRuntimeDataSync {
    static constexpr MutationKind kKind = 173;
    static constexpr std::string_view kName = "WorldStartRuntimeDataSync";
    std::string promise_id;
    std::string world_guid;
};

// The trusted VM declares the bound world ready (or unloading): the router fires the world
// VM's event and settles the promise the binding handed out.
struct WorldMarkReady {
    static constexpr MutationKind kKind = 174;
    static constexpr std::string_view kName = "WorldMarkReady";
    std::string promise_id;
};
struct WorldMarkUnloading {
    static constexpr MutationKind kKind = 175;
    static constexpr std::string_view kName = "WorldMarkUnloading";
    std::string promise_id;
};

// ---- Gameplay and engine mode -----------------------------------------------------------------
struct GameplayPause {
    static constexpr MutationKind kKind = 220;
    static constexpr std::string_view kName = "GameplayPause";
};
struct GameplayUnpause {
    static constexpr MutationKind kKind = 221;
    static constexpr std::string_view kName = "GameplayUnpause";
};
// Queued by the engine mode setter after it stored the new mode: the world-side
// consequences (gameplay pause, sync rooms) follow in the router.
struct EngineModeChange {
    static constexpr MutationKind kKind = 219;
    static constexpr std::string_view kName = "EngineModeChange";
    std::string mode;
    std::string previous_mode;
};
// Spawns the default local player unless the world already has one.
struct EnsureLocalPlayer {
    static constexpr MutationKind kKind = 126;
    static constexpr std::string_view kName = "EnsureLocalPlayer";
};

// ---- Script UI drawn into a render target ----------------------------------------------------
// A screen (or one element of it, when `element` is not empty) drawn into the render target the
// `target` text names. The element path places the element's corner at `origin` and draws it at
// `scale` (not above 0: 1), over what the target holds unless `clear`.
struct UiScreenRenderRequest {
    static constexpr MutationKind kKind = 135;
    static constexpr std::string_view kName = "UiScreenRenderRequest";
    std::string screen;
    std::string target;
    std::string element;
    float scale = 0;
    float origin_x = 0, origin_y = 0;
    bool clear = true;
};

// ---- World version control -------------------------------------------------------------------
// Made only by the `__spacetime_vcs` bindings; the router hands it to the world VCS command
// task, which settles the promise with the command's outcome text ("ERR:" on failure).
struct RunVcsCommand {
    static constexpr MutationKind kKind = 176;
    static constexpr std::string_view kName = "RunVcsCommand";
    VcsCommand command;
    std::string promise_id;
};

// ---- Debug visualizations ------------------------------------------------------------------
// A visualization runs its setup source once, may run its update source every frame, and
// despawns the entities it owns when it ends (after `duration` seconds, or when cleared).
struct TriggerVisualization {
    static constexpr MutationKind kKind = 177;
    static constexpr std::string_view kName = "TriggerVisualization";
    std::string tool_name;          // made unique per target by the caller
    std::string source;             // setup Luau source; may be empty
    std::optional<float> duration;  // seconds
    std::optional<std::string> update_source;
};
struct TrackVisualization {
    static constexpr MutationKind kKind = 178;
    static constexpr std::string_view kName = "VisualizationTrack";
    std::string tool_name;
    std::string entity_id;
};
struct ClearVisualization {
    static constexpr MutationKind kKind = 179;
    static constexpr std::string_view kName = "VisualizationClear";
    std::string id;
};
struct ClearAllVisualizations {
    static constexpr MutationKind kKind = 180;
    static constexpr std::string_view kName = "VisualizationClearAll";
};

// ---- Runtime key-value data ----------------------------------------------------------------
// A write to the world's runtime data on the database service; the router calls the
// module's reducer and settles the promise with "ok" or the failure.
enum class WorldDataOp : std::uint8_t {
    SharedSet = 0,
    SharedDelete = 1,
    UserSet = 2,
    UserDelete = 3
};
struct WorldDataWrite {
    static constexpr MutationKind kKind = 223;
    static constexpr std::string_view kName = "WorldDataWrite";
    WorldDataOp op = WorldDataOp::SharedSet;
    std::string namespace_name;
    std::string key;
    std::string value_json;  // sets only
    std::string promise_id;
};

// ---- World binding ----------------------------------------------------------------------------
// world.configure: the connection settings the trusted boot code read from the launch
// parameters. An absent or empty text leaves its setting as it is.
struct WorldConfigure {
    static constexpr MutationKind kKind = 222;
    static constexpr std::string_view kName = "WorldConfigure";
    std::optional<std::string> world_guid;
    std::optional<std::string> spacetime_uri;
    std::optional<std::string> spacetime_database;
    std::optional<std::string> spacetime_token;
    std::optional<std::string> relay;
    std::optional<std::string> branch;
    std::optional<std::string> mode;         // "edit" or "play"
    std::optional<std::string> source_mode;  // "latest" or "passthrough:<commit>"
};

// ---- Component projection, cursor, data requests, browser ------------------------------------
// components.register's record of the file a component type came from.
struct ComponentProjectionSet {
    static constexpr MutationKind kKind = 73;
    static constexpr std::string_view kName = "ComponentProjectionSet";
    std::string name;
    std::string path;
};
enum class ScriptCursorKind : std::uint8_t { Icon, Image, Model };
struct ScriptCursorSpec {
    ScriptCursorKind kind = ScriptCursorKind::Icon;
    std::string source;      // icon name, image path or model URL
    std::string placement;   // model cursors only
    bool billboard = false;  // model cursors only
    bool hide_native = false;
    bool load_model = false;  // a model cursor whose model still has to be fetched
    bool visible = true;
    // Points on screen; the image's rotation is in degrees.
    std::array<float, 2> size{32, 32};
    std::array<float, 2> hotspot{0, 0};
    float image_scale = 1;
    float image_rotation = 0;
    // The model's placement in the cursor's own small scene; the rotation is x, y, z, w.
    std::array<float, 3> model_scale{1, 1, 1};
    std::array<float, 4> model_rotation{0, 0, 0, 1};
    std::array<float, 3> model_offset{0, 0, 0};
    bool operator==(const ScriptCursorSpec&) const = default;
};
struct CursorSet {
    static constexpr MutationKind kKind = 75;
    static constexpr std::string_view kName = "CursorSet";
    ScriptCursorSpec spec;
};
struct CursorClear {
    static constexpr MutationKind kKind = 76;
    static constexpr std::string_view kName = "CursorClear";
};
struct DataRequestAdd {
    static constexpr MutationKind kKind = 79;
    static constexpr std::string_view kName = "DataRequestAdd";
    std::string url;
    std::optional<std::string> name;
    bool json = false;
};
struct EntityDataRequestAdd {
    static constexpr MutationKind kKind = 80;
    static constexpr std::string_view kName = "EntityDataRequestAdd";
    std::string entity;
    std::string url;
    bool json = false;
};
struct BrowserOpen {
    static constexpr MutationKind kKind = 81;
    static constexpr std::string_view kName = "BrowserOpen";
    std::string url;
};

struct BrowserClose {
    static constexpr MutationKind kKind = 82;
    static constexpr std::string_view kName = "BrowserClose";
};

// The engine hands an error to the onError handlers of the instances keyed by the entity.
struct ComponentErrorDispatch {
    static constexpr MutationKind kKind = 183;
    static constexpr std::string_view kName = "ComponentErrorDispatch";
    std::string entity_id;
    std::string message;
    std::string reference;
    std::string origin;
};

// ---- GPU substrate buffers -------------------------------------------------------------------
// Work on the renderer's named compute buffers, applied in the order it was queued, so that a
// write or read queued right after a create reaches a buffer that already exists.
struct GpuBufferCreate {
    static constexpr MutationKind kKind = 185;
    static constexpr std::string_view kName = "GpuBufferCreate";
    std::string name;
    std::uint64_t size_bytes = 0;
    bool vertex = false;
    bool index = false;
    bool readback = false;
};
struct GpuBufferWrite {
    static constexpr MutationKind kKind = 186;
    static constexpr std::string_view kName = "GpuBufferWrite";
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t byte_offset = 0;
};
// The words land under result_key once the copy has been made; a word count of 0 reads to
// the end of the buffer.
struct GpuBufferRead {
    static constexpr MutationKind kKind = 189;
    static constexpr std::string_view kName = "GpuBufferReadback";
    std::string name;
    std::string result_key;
    std::uint32_t word_offset = 0;
    std::uint32_t word_count = 0;
};
struct GpuBufferDestroy {
    static constexpr MutationKind kKind = 192;
    static constexpr std::string_view kName = "GpuBufferDestroy";
    std::string name;
};

// The one list of kinds, in kind-number order.
using MutationPayload = std::variant<
    EntitySpawn, EntityDespawn, EntityDuplicate, EntityRename, EntitySetParent, EntityUnparent,
    EntitySetDestroyLock, EntitySetComponentLock, EntityClearLocks, EntityComponentAdd,
    NativeInsert, NativeRemove, EntityAttributeSet, EntityAttributeRemove, TransformSetPosition,
    TransformAddPosition, TransformSetRotation, TransformRotateAxisAngle, TransformSetScale,
    SetVelocity, WakeBody, AddVelocity, ApplyForce, ApplyImpulse, ApplyForceAtPoint, ApplyTorque,
    SetGravityScale, SetWorldGravity, SetAngularVelocity, SetMass, SetLinearDamping,
    SetAngularDamping, SetRotationLocks, SetTranslationLocks, SetCcdEnabled, SetBodyType,
    RemovePhysicsJoint, SetJointMotor, SetCollisionGroups, IgnoreCollision, AddTransformConstraint,
    RemoveTransformConstraint, SetTransformConstraintEnabled, RequestPointerLock,
    ReleasePointerLock, AnimationSet, AnimationPlay, AnimationStop, StartRagdoll,
    ComponentTypeRegister, ScriptComponentAdd, ScriptComponentAddSynced, ScriptComponentAddEcsOnly,
    ScriptComponentBatchAdd, ScriptComponentCreate, ScriptComponentRemove,
    ScriptComponentSetEnabled, ScriptComponentsSetActive, ComponentProjectionSet,
    ComponentTypeUnregister, CursorSet, CursorClear, DataRequestAdd, EntityDataRequestAdd,
    BrowserOpen, BrowserClose, EntityMaterialSet, MaterialApply, EnsureLocalPlayer,
    UiScreenRenderRequest, WorldCreate, WorldSwap, LiveConnect, WorldAwaitContentReady, PackOpen,
    AuthVerifyClaims, WorldEstablishWriteAccess, WorldStartContentSync, WorldStartRuntimeDataSync,
    WorldMarkReady, WorldMarkUnloading, RunVcsCommand, TriggerVisualization, TrackVisualization,
    ClearVisualization, ClearAllVisualizations, ComponentErrorReport, ComponentErrorClear,
    ComponentErrorDispatch, GpuBufferCreate, GpuBufferWrite, GpuBufferRead, GpuBufferDestroy,
    EngineModeChange, GameplayPause, GameplayUnpause, WorldConfigure, WorldDataWrite>;

// The name of a built kind's number; empty for a number no built kind has.
std::string_view mutation_kind_name(MutationKind kind);

// One deferred world write. Copying is a deep copy; every queue owns what it holds.
// Copying, moving and destroying are defined in one source file: inline, every file that
// handles a command would instantiate them for all of the variant's alternatives, which made
// each such file take seconds longer to compile under the sanitizers.
struct ScriptMutationCommand {
    MutationPayload payload;

    template <class P,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<P>, ScriptMutationCommand>>>
    ScriptMutationCommand(P&& p) : payload(std::forward<P>(p)) {}  // NOLINT: a payload is a command
    ScriptMutationCommand(const ScriptMutationCommand&);
    ScriptMutationCommand(ScriptMutationCommand&&) noexcept;
    ScriptMutationCommand& operator=(const ScriptMutationCommand&);
    ScriptMutationCommand& operator=(ScriptMutationCommand&&) noexcept;
    ~ScriptMutationCommand();

    MutationKind kind() const;
    std::string_view kind_name() const;
    template <class P>
    bool is() const {
        return std::holds_alternative<P>(payload);
    }
    template <class P>
    P* as() {
        return std::get_if<P>(&payload);
    }
    template <class P>
    const P* as() const {
        return std::get_if<P>(&payload);
    }
};

}  // namespace vorn::scripting
