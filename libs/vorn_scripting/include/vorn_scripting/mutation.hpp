#pragma once
// The deferred world-write record. A script binding never changes the world itself: it
// builds one ScriptMutationCommand and hands it to queue_script_mutation
// (vorn_scripting/mutation_queue.hpp). The immediate sink or the mutation router applies it.
//
// MutationKind numbers every kind in declaration order; the number is what the router,
// the sink and the edit-tracking table go by. Kinds whose appliers exist carry a payload
// record of their own below; the others travel as OtherMutation until their payload is
// defined with their arm.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vorn_reflect/json_value.h>

namespace vorn::scripting {

enum class MutationKind : std::uint8_t {
  EntitySpawn,  // 0
  EntityDespawn,  // 1
  EntityDuplicate,  // 2
  EntityRename,  // 3
  EntitySetParent,  // 4
  EntityUnparent,  // 5
  EntitySetDestroyLock,  // 6
  EntitySetComponentLock,  // 7
  EntityClearLocks,  // 8
  EntityComponentAdd,  // 9
  NativeInsert,  // 10
  NativeRemove,  // 11
  EntityAttributeSet,  // 12
  EntityAttributeRemove,  // 13
  TransformSetPosition,  // 14
  TransformAddPosition,  // 15
  TransformSetRotation,  // 16
  TransformRotateAxisAngle,  // 17
  TransformSetScale,  // 18
  SetVelocity,  // 19
  WakeBody,  // 20
  AddVelocity,  // 21
  ApplyForce,  // 22
  ApplyImpulse,  // 23
  ApplyForceAtPoint,  // 24
  ApplyTorque,  // 25
  SetGravityScale,  // 26
  SetWorldGravity,  // 27
  SetAngularVelocity,  // 28
  SetMass,  // 29
  SetLinearDamping,  // 30
  SetAngularDamping,  // 31
  SetRotationLocks,  // 32
  SetTranslationLocks,  // 33
  SetCcdEnabled,  // 34
  SetBodyType,  // 35
  AddPhysicsJoint,  // 36
  RemovePhysicsJoint,  // 37
  SetJointMotor,  // 38
  SetCollisionGroups,  // 39
  IgnoreCollision,  // 40
  AddTransformConstraint,  // 41
  RemoveTransformConstraint,  // 42
  SetTransformConstraintEnabled,  // 43
  RequestPointerLock,  // 44
  ReleasePointerLock,  // 45
  CameraLookAt,  // 46
  CameraSetOrbit,  // 47
  CameraSetTarget,  // 48
  CameraSetMode,  // 49
  CameraSetDistance,  // 50
  CameraSetRigValue,  // 51
  CameraMoveForward,  // 52
  CameraMoveRight,  // 53
  CameraMoveUp,  // 54
  CameraRotate,  // 55
  CameraZoom,  // 56
  AnimationSet,  // 57
  AnimationPlay,  // 58
  AnimationStop,  // 59
  AnimationRagdoll,  // 60
  AnimGraphCreate,  // 61
  AnimGraphDestroy,  // 62
  ComponentTypeRegister,  // 63
  ScriptComponentAdd,  // 64
  ScriptComponentAddSynced,  // 65
  ScriptComponentAddEcsOnly,  // 66
  ScriptComponentBatchAdd,  // 67
  ScriptComponentCreate,  // 68
  ScriptComponentRemove,  // 69
  ScriptComponentSetEnabled,  // 70
  ScriptComponentsSetActive,  // 71
  EntityInstantiate,  // 72
  ComponentProjectionSet,  // 73
  ComponentTypeUnregister,  // 74
  CursorSet,  // 75
  CursorClear,  // 76
  EntityAttachBone,  // 77
  EntityDetachBone,  // 78
  DataRequestAdd,  // 79
  EntityDataRequestAdd,  // 80
  BrowserOpen,  // 81
  BrowserClose,  // 82
  LightingSetDirectional,  // 83
  LightingSetAmbient,  // 84
  LightingSetSky,  // 85
  SkySet,  // 86
  SkySetTimeOfDay,  // 87
  SkySetFallbackMaterial,  // 88
  LightingSetClearColor,  // 89
  VisualsSetTint,  // 90
  VisualsSetOutline,  // 91
  InstanceDataSet,  // 92
  InstanceDataClear,  // 93
  FeatureTextureConfigure,  // 94
  FeatureTextureSetLayer,  // 95
  EntitySetVisible,  // 96
  MaterialOverrideSetColor,  // 97
  MaterialOverrideSetRoughness,  // 98
  MaterialOverrideSetMetallic,  // 99
  MaterialOverrideSetEmissive,  // 100
  EntityMaterialSet,  // 101
  MaterialRegister,  // 102
  MaterialDelete,  // 103
  MaterialSetProperty,  // 104
  MaterialApply,  // 105
  ShaderRegister,  // 106
  ShaderCompile,  // 107
  ShaderRegisterModule,  // 108
  PostProcessAdd,  // 109
  PostProcessRemove,  // 110
  PostProcessSetEnabled,  // 111
  PostProcessSetProperty,  // 112
  PostProcessSetTexture,  // 113
  PostProcessSetSampler,  // 114
  MaterialSetTexture,  // 115
  SceneCommitRequest,  // 116
  TriggerOnBeforeSave,  // 117
  SceneSave,  // 118
  SceneDespawnAll,  // 119
  LayerListSaved,  // 120
  LayerCreate,  // 121
  LayerUnload,  // 122
  LayerSetVisibility,  // 123
  LayerSave,  // 124
  LayerSnapshot,  // 125
  EnsureLocalPlayer,  // 126
  LayerEntrypointLoad,  // 127
  LayerEntrypointUnload,  // 128
  LayerSetEntrypoint,  // 129
  WorldReloadInPlace,  // 130
  ResourceTextSet,  // 131
  TestComplete,  // 132
  RenderTargetCreate,  // 133
  TextureHandleDrop,  // 134
  UiScreenRenderRequest,  // 135
  RenderTargetCapture,  // 136
  TextureReadback,  // 137
  MeshReadback,  // 138
  RenderFeatureEnqueue,  // 139
  Unassigned140,  // 140
  Unassigned141,  // 141
  EnvironmentCapture,  // 142
  EnvironmentCaptureToAsset,  // 143
  EnvironmentUploadFaces,  // 144
  EnvironmentSetProbes,  // 145
  ProbeVolumeSet,  // 146
  ProbeVolumeRemove,  // 147
  VideoLoad,  // 148
  MeshCreate,  // 149
  MeshGpuRegister,  // 150
  MeshGpuDrop,  // 151
  MeshGpuUploadClusters,  // 152
  MeshCreateFromComputeBuffers,  // 153
  MeshCreateFromBuffer,  // 154
  TextureUpload,  // 155
  TextureDrop,  // 156
  FontRegister,  // 157
  RuntimeToolRegister,  // 158
  RuntimeToolUnregister,  // 159
  ModelHierarchySpawn,  // 160
  ModelHierarchyTeardown,  // 161
  AssetPrefetch,  // 162
  AuthBindToken,  // 163
  WorldCreate,  // 164
  WorldSwap,  // 165
  LiveConnect,  // 166
  WorldAwaitContentReady,  // 167
  PackOpen,  // 168
  PackExport,  // 169
  AuthVerifyClaims,  // 170
  WorldEstablishWriteAccess,  // 171
  WorldStartContentSync,  // 172
  WorldStartRuntimeDataSync,  // 173
  WorldMarkReady,  // 174
  WorldMarkUnloading,  // 175
  VcsRequest,  // 176
  TriggerVisualization,  // 177
  VisualizationTrack,  // 178
  VisualizationClear,  // 179
  VisualizationClearAll,  // 180
  ComponentErrorReport,  // 181
  ComponentErrorClear,  // 182
  ComponentErrorDispatch,  // 183
  ComputeShaderRegister,  // 184
  GpuBufferCreate,  // 185
  GpuBufferWrite,  // 186
  ComputeDispatch,  // 187
  ComputeDispatchOnVertices,  // 188
  GpuBufferReadback,  // 189
  ComputeCopyBufferToTexture,  // 190
  ComputeTextureDestroy,  // 191
  GpuBufferDestroy,  // 192
  ComputeShaderDestroy,  // 193
  Texture3DCreate,  // 194
  Texture3DWrite,  // 195
  Texture3DRead,  // 196
  SamplerDestroy,  // 197
  Texture3DDestroy,  // 198
  StorageTexture2DCreate,  // 199
  StorageTexture2DDestroy,  // 200
  TextureHistoryCreate,  // 201
  TextureHistoryDestroy,  // 202
  SamplerCreate,  // 203
  VolumeShaderRegister,  // 204
  VolumeShaderDestroy,  // 205
  ComputeShaderCompile,  // 206
  ComputeParamSet,  // 207
  VolumeDispatch,  // 208
  Unassigned209,  // 209
  Unassigned210,  // 210
  Unassigned211,  // 211
  Unassigned212,  // 212
  Unassigned213,  // 213
  Unassigned214,  // 214
  MultiplayerConnect,  // 215
  MultiplayerDisconnect,  // 216
  MultiplayerJoinRoom,  // 217
  MultiplayerLeaveRoom,  // 218
  EngineModeChange,  // 219
  GameplayPause,  // 220
  GameplayUnpause,  // 221
  WorldConfigure,  // 222
  WorldDataWrite,  // 223
  RouterApplied224,  // 224
  EditModeWriteTrack,  // 225
  RouterApplied226,  // 226
  RouterApplied227,  // 227
};

inline constexpr std::size_t kMutationKindCount = 228;

// The kind's name ("EntitySpawn"); "Unassigned140" and the like for the kinds that carry
// no name of their own.
std::string_view mutation_kind_name(MutationKind kind);
inline constexpr std::uint32_t mutation_kind_index(MutationKind kind) { return static_cast<std::uint32_t>(kind); }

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
using MutationValue = vorn_reflect::JsonValue;

// ---- Entities ------------------------------------------------------------------------------
struct EntitySpawn {
  static constexpr MutationKind kKind = MutationKind::EntitySpawn;
  std::string name;
  std::optional<std::string> id;  // absent: the applier makes a fresh "ent_" id
  std::optional<std::string> parent;
  std::optional<std::string> scene_owner;
  bool hidden = false;
  bool active = true;
};
struct EntityDespawn {
  static constexpr MutationKind kKind = MutationKind::EntityDespawn;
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
  static constexpr MutationKind kKind = MutationKind::EntityDuplicate;
  std::string source_id;
  std::string new_id;
  std::optional<std::string> new_name;
  std::vector<DuplicateOverride> overrides;
};
struct EntityRename {
  static constexpr MutationKind kKind = MutationKind::EntityRename;
  std::string id;
  std::string name;
};
// Re-parenting that could not be done at once (no transform table, or an entity spawned in
// the same frame). keep_world_transform: the entity keeps its world pose under the new parent.
struct EntitySetParent {
  static constexpr MutationKind kKind = MutationKind::EntitySetParent;
  std::string entity;
  std::string parent;
  bool keep_world_transform = true;
};
struct EntityUnparent {
  static constexpr MutationKind kKind = MutationKind::EntityUnparent;
  std::string entity;
  bool keep_world_transform = true;
};

// ---- Entity locks ----------------------------------------------------------------------------
// Locks may name ids that have no entity (yet); the router's table keeps them all the same.
struct EntitySetDestroyLock {
  static constexpr MutationKind kKind = MutationKind::EntitySetDestroyLock;
  std::string entity;
  bool locked = false;
};
struct EntitySetComponentLock {
  static constexpr MutationKind kKind = MutationKind::EntitySetComponentLock;
  std::string entity;
  std::string component;  // type name
  bool remove = false;
  bool write = false;
};
struct EntityClearLocks {
  static constexpr MutationKind kKind = MutationKind::EntityClearLocks;
  std::string entity;
};

// ---- Native components and attributes --------------------------------------------------------
struct EntityComponentAdd {
  static constexpr MutationKind kKind = MutationKind::EntityComponentAdd;
  std::string entity;
  std::string component;  // type name or module path
  std::optional<MutationValue> props;
};
struct NativeInsert {
  static constexpr MutationKind kKind = MutationKind::NativeInsert;
  std::string entity;
  std::string component;
  std::optional<std::string> promise;
  MutationValue value;
};
struct NativeRemove {
  static constexpr MutationKind kKind = MutationKind::NativeRemove;
  std::string entity;
  std::string component;
};
struct EntityAttributeSet {
  static constexpr MutationKind kKind = MutationKind::EntityAttributeSet;
  std::string entity;
  std::string key;
  MutationValue value;
};
struct EntityAttributeRemove {
  static constexpr MutationKind kKind = MutationKind::EntityAttributeRemove;
  std::string entity;
  std::string key;
};

// ---- Transform writes ----------------------------------------------------------------------
struct TransformSetPosition {
  static constexpr MutationKind kKind = MutationKind::TransformSetPosition;
  std::string entity;
  MutationVec3 position;
};
struct TransformAddPosition {
  static constexpr MutationKind kKind = MutationKind::TransformAddPosition;
  std::string entity;
  MutationVec3 delta;
};
struct TransformSetRotation {
  static constexpr MutationKind kKind = MutationKind::TransformSetRotation;
  std::string entity;
  MutationQuat rotation;
};
struct TransformRotateAxisAngle {
  static constexpr MutationKind kKind = MutationKind::TransformRotateAxisAngle;
  std::string entity;
  MutationVec3 axis;
  float angle = 0.0f;  // radians
};
struct TransformSetScale {
  static constexpr MutationKind kKind = MutationKind::TransformSetScale;
  std::string entity;
  MutationVec3 scale{1.0f, 1.0f, 1.0f};
};

// ---- Physics bodies ------------------------------------------------------------------------
// World-space vectors, no unit conversion.
template <MutationKind K>
struct EntityVectorCommand {
  static constexpr MutationKind kKind = K;
  std::string entity;
  MutationVec3 value;
};
template <MutationKind K>
struct EntityScalarCommand {
  static constexpr MutationKind kKind = K;
  std::string entity;
  float value = 0.0f;
};
template <MutationKind K>
struct EntityAxisLocksCommand {
  static constexpr MutationKind kKind = K;
  std::string entity;
  bool lock_x = false, lock_y = false, lock_z = false;
};
using SetVelocity = EntityVectorCommand<MutationKind::SetVelocity>;
using AddVelocity = EntityVectorCommand<MutationKind::AddVelocity>;
using ApplyForce = EntityVectorCommand<MutationKind::ApplyForce>;
using ApplyImpulse = EntityVectorCommand<MutationKind::ApplyImpulse>;
using ApplyTorque = EntityVectorCommand<MutationKind::ApplyTorque>;
using SetAngularVelocity = EntityVectorCommand<MutationKind::SetAngularVelocity>;
using SetGravityScale = EntityScalarCommand<MutationKind::SetGravityScale>;
using SetMass = EntityScalarCommand<MutationKind::SetMass>;  // kilograms
using SetLinearDamping = EntityScalarCommand<MutationKind::SetLinearDamping>;
using SetAngularDamping = EntityScalarCommand<MutationKind::SetAngularDamping>;
using SetRotationLocks = EntityAxisLocksCommand<MutationKind::SetRotationLocks>;
using SetTranslationLocks = EntityAxisLocksCommand<MutationKind::SetTranslationLocks>;
struct WakeBody {
  static constexpr MutationKind kKind = MutationKind::WakeBody;
  std::string entity;
};
struct ApplyForceAtPoint {
  static constexpr MutationKind kKind = MutationKind::ApplyForceAtPoint;
  std::string entity;
  MutationVec3 force;
  MutationVec3 point;  // world space
};
struct SetWorldGravity {
  static constexpr MutationKind kKind = MutationKind::SetWorldGravity;
  MutationVec3 gravity;
};
struct SetCcdEnabled {
  static constexpr MutationKind kKind = MutationKind::SetCcdEnabled;
  std::string entity;
  bool enabled = false;
};
struct SetBodyType {
  static constexpr MutationKind kKind = MutationKind::SetBodyType;
  std::string entity;
  std::string body_type;  // as the script wrote it
};

// ---- Script components ---------------------------------------------------------------------
struct ComponentTypeRegister {
  static constexpr MutationKind kKind = MutationKind::ComponentTypeRegister;
  std::string name;
  std::string source;
};
struct ComponentTypeUnregister {
  static constexpr MutationKind kKind = MutationKind::ComponentTypeUnregister;
  std::string name;
};
struct ScriptComponentAddFields {
  std::string entity;
  std::string type;  // type name or require path
  std::optional<std::string> instance_name;
  std::optional<MutationValue> data;
};
struct ScriptComponentAdd : ScriptComponentAddFields {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentAdd;
};
struct ScriptComponentAddSynced : ScriptComponentAddFields {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentAddSynced;
};
struct ScriptComponentCreate : ScriptComponentAddFields {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentCreate;
};
struct ScriptComponentAddEcsOnly {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentAddEcsOnly;
  std::string entity;
  std::string type;  // already resolved
  std::string instance_id;
  std::optional<std::string> instance_name;
  std::optional<MutationValue> data;
};
struct ScriptComponentBatchAdd {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentBatchAdd;
  std::vector<std::string> targets;
  std::string type;
  std::optional<MutationValue> data;
};
struct ScriptComponentRemove {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentRemove;
  std::string entity;
  std::string type;
  std::optional<std::string> instance_name;
  std::optional<std::string> instance_id;
};
struct ScriptComponentSetEnabled {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentSetEnabled;
  std::string entity;
  std::string type;
  std::optional<std::string> instance_name;
  bool enabled = true;
};
struct ScriptComponentsSetActive {
  static constexpr MutationKind kKind = MutationKind::ScriptComponentsSetActive;
  std::string entity;
  bool active = true;
};

// ---- Materials -------------------------------------------------------------------------------
// The entity's own material "__entity_<id>" with the properties given.
struct EntityMaterialSet {
  static constexpr MutationKind kKind = MutationKind::EntityMaterialSet;
  std::string entity;
  std::optional<MutationVec3> color;
  std::optional<float> alpha;  // 1 when the colour comes without one
  std::optional<float> roughness;
  std::optional<float> metallic;
  std::optional<float> emissive;
};
struct MaterialApply {
  static constexpr MutationKind kKind = MutationKind::MaterialApply;
  std::string material;
  std::string entity;
};

// A failure of an instance's code, recorded on its entity for the inspector.
struct ComponentErrorReport {
  static constexpr MutationKind kKind = MutationKind::ComponentErrorReport;
  std::string entity_id;
  std::string instance_id;
  std::string message;
  std::vector<std::string> details;
};
// Drops the errors recorded for one instance on its entity (self.clearError()).
struct ComponentErrorClear {
  static constexpr MutationKind kKind = MutationKind::ComponentErrorClear;
  std::string entity_id;
  std::string instance_id;
};

// The trusted VM declares the bound world ready (or unloading): the router fires the world
// VM's event and settles the promise the binding handed out.
struct WorldLifecycleSignal {
  static constexpr MutationKind kKind = MutationKind::WorldMarkReady;
  bool unloading = false;  // WorldMarkUnloading when set
  std::string promise_id;
};

// ---- Debug visualizations ------------------------------------------------------------------
// A visualization runs its setup source once, may run its update source every frame, and
// despawns the entities it owns when it ends (after `duration` seconds, or when cleared).
struct TriggerVisualization {
  static constexpr MutationKind kKind = MutationKind::TriggerVisualization;
  std::string tool_name;  // made unique per target by the caller
  std::string source;     // setup Luau source; may be empty
  std::optional<float> duration;  // seconds
  std::optional<std::string> update_source;
};
struct TrackVisualization {
  static constexpr MutationKind kKind = MutationKind::VisualizationTrack;
  std::string tool_name;
  std::string entity_id;
};
struct ClearVisualization {
  static constexpr MutationKind kKind = MutationKind::VisualizationClear;
  std::string id;
};
struct ClearAllVisualizations {
  static constexpr MutationKind kKind = MutationKind::VisualizationClearAll;
};

// ---- Runtime key-value data ----------------------------------------------------------------
// A write to the world's runtime data on the database service; the router calls the
// module's reducer and settles the promise with "ok" or the failure.
enum class WorldDataOp : std::uint8_t { SharedSet = 0, SharedDelete = 1, UserSet = 2, UserDelete = 3 };
struct WorldDataWrite {
  static constexpr MutationKind kKind = MutationKind::WorldDataWrite;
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
  static constexpr MutationKind kKind = MutationKind::WorldConfigure;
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
  static constexpr MutationKind kKind = MutationKind::ComponentProjectionSet;
  std::string name;
  std::string path;
};
enum class ScriptCursorKind : std::uint8_t { Icon, Image, Model };
struct ScriptCursorSpec {
  ScriptCursorKind kind = ScriptCursorKind::Icon;
  std::string source;  // icon name, image path or model URL
  std::string placement;  // model cursors only
  bool billboard = false;  // model cursors only
  bool hide_native = false;
  bool load_model = false;  // a model cursor whose model still has to be fetched
  bool operator==(const ScriptCursorSpec&) const = default;
};
struct CursorSet {
  static constexpr MutationKind kKind = MutationKind::CursorSet;
  ScriptCursorSpec spec;
};
struct DataRequestAdd {
  static constexpr MutationKind kKind = MutationKind::DataRequestAdd;
  std::string url;
  std::optional<std::string> name;
  bool json = false;
};
struct EntityDataRequestAdd {
  static constexpr MutationKind kKind = MutationKind::EntityDataRequestAdd;
  std::string entity;
  std::string url;
  bool json = false;
};
struct BrowserOpen {
  static constexpr MutationKind kKind = MutationKind::BrowserOpen;
  std::string url;
};

// The engine hands an error to the onError handlers of the instances keyed by the entity.
struct ComponentErrorDispatch {
  static constexpr MutationKind kKind = MutationKind::ComponentErrorDispatch;
  std::string entity_id;
  std::string message;
  std::string reference;
  std::string origin;
};

// ---- GPU substrate buffers -------------------------------------------------------------------
// Work on the renderer's named compute buffers, applied in the order it was queued, so that a
// write or read queued right after a create reaches a buffer that already exists.
struct GpuBufferCreate {
  static constexpr MutationKind kKind = MutationKind::GpuBufferCreate;
  std::string name;
  std::uint64_t size_bytes = 0;
  bool vertex = false;
  bool index = false;
  bool readback = false;
};
struct GpuBufferWrite {
  static constexpr MutationKind kKind = MutationKind::GpuBufferWrite;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint64_t byte_offset = 0;
};
// The words land under result_key once the copy has been made; a word count of 0 reads to
// the end of the buffer.
struct GpuBufferRead {
  static constexpr MutationKind kKind = MutationKind::GpuBufferReadback;
  std::string name;
  std::string result_key;
  std::uint32_t word_offset = 0;
  std::uint32_t word_count = 0;
};
struct GpuBufferDestroy {
  static constexpr MutationKind kKind = MutationKind::GpuBufferDestroy;
  std::string name;
};

// A kind whose payload is defined together with its appliers; until then it carries only
// its kind and both appliers drop it.
struct OtherMutation {
  MutationKind kind = MutationKind::Unassigned140;
};

using MutationPayload =
    std::variant<EntitySpawn, EntityDespawn, EntityDuplicate, EntityRename, EntitySetParent, EntityUnparent,
                 EntitySetDestroyLock,
                 EntitySetComponentLock, EntityClearLocks, EntityComponentAdd, NativeInsert,
                 NativeRemove, EntityAttributeSet, EntityAttributeRemove, TransformSetPosition, TransformAddPosition,
                 TransformSetRotation, TransformRotateAxisAngle, TransformSetScale, SetVelocity, WakeBody,
                 AddVelocity, ApplyForce, ApplyImpulse, ApplyForceAtPoint, ApplyTorque, SetGravityScale,
                 SetWorldGravity, SetAngularVelocity, SetMass, SetLinearDamping, SetAngularDamping, SetRotationLocks,
                 SetTranslationLocks, SetCcdEnabled, SetBodyType, ComponentTypeRegister, ComponentTypeUnregister,
                 ScriptComponentAdd,
                 ScriptComponentAddSynced, ScriptComponentAddEcsOnly, ScriptComponentBatchAdd,
                 ScriptComponentCreate, ScriptComponentRemove, ScriptComponentSetEnabled,
                 ScriptComponentsSetActive, EntityMaterialSet, MaterialApply, ComponentErrorReport,
                 WorldLifecycleSignal, ComponentErrorClear, TriggerVisualization, TrackVisualization,
                 ClearVisualization, ClearAllVisualizations, WorldDataWrite, WorldConfigure,
                 ComponentProjectionSet, CursorSet, DataRequestAdd, EntityDataRequestAdd, BrowserOpen,
                 ComponentErrorDispatch, GpuBufferCreate, GpuBufferWrite, GpuBufferRead, GpuBufferDestroy,
                 OtherMutation>;

// One deferred world write. Copying is a deep copy; every queue owns what it holds.
struct ScriptMutationCommand {
  MutationPayload payload;

  ScriptMutationCommand() : payload(OtherMutation{}) {}
  template <class P, class = std::enable_if_t<!std::is_same_v<std::decay_t<P>, ScriptMutationCommand>>>
  ScriptMutationCommand(P&& p) : payload(std::forward<P>(p)) {}  // NOLINT: a payload is a command

  MutationKind kind() const;
  std::uint32_t kind_index() const { return mutation_kind_index(kind()); }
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
