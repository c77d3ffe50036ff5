#pragma once
// Every command kind, in kind-number order: the one place that names them all. Only the files
// that must see every kind include this (the kind table, the engine's dispatch to the
// appliers); a binding or an applier includes its own area's header under commands/.
//
// A command type missing here has no kind table entry, and a program that builds one does
// not link (vorn_scripting/mutation.hpp); a kind number given twice or out of order fails the
// build of the kind table.

#include "vorn_scripting/commands/animation.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/commands/gpu_buffers.hpp"
#include "vorn_scripting/commands/materials.hpp"
#include "vorn_scripting/commands/physics.hpp"
#include "vorn_scripting/commands/transform.hpp"
#include "vorn_scripting/commands/ui.hpp"
#include "vorn_scripting/commands/vcs.hpp"
#include "vorn_scripting/commands/visualization.hpp"
#include "vorn_scripting/commands/world.hpp"

namespace vorn::scripting {

template <class... P>
struct MutationKindList {};

using AllMutationKinds = MutationKindList<
    EntitySpawn, EntityDespawn, EntityDuplicate, EntityRename, EntitySetParent, EntityUnparent,
    EntitySetDestroyLock, EntitySetComponentLock, EntityClearLocks, EntityComponentAdd,
    NativeInsert, NativeRemove, EntityAttributeSet, EntityAttributeRemove, TransformSetPosition,
    TransformAddPosition, TransformSetRotation, TransformRotateAxisAngle, TransformSetScale,
    SetVelocity, WakeBody, AddVelocity, ApplyForce, ApplyImpulse, ApplyForceAtPoint, ApplyTorque,
    SetGravityScale, SetWorldGravity, SetAngularVelocity, SetMass, SetLinearDamping,
    SetAngularDamping, SetRotationLocks, SetTranslationLocks, SetCcdEnabled, SetBodyType,
    RemovePhysicsJoint, SetJointMotor, SetCollisionGroups, IgnoreCollision, AddTransformConstraint,
    RemoveTransformConstraint, SetTransformConstraintEnabled, RequestPointerLock,
    ReleasePointerLock, AnimationSet, AnimationPlay, AnimationStop, AnimationRagdoll,
    ComponentTypeRegister, ScriptComponentAdd, ScriptComponentAddSynced, ScriptComponentAddEcsOnly,
    ScriptComponentBatchAdd, ScriptComponentCreate, ScriptComponentRemove,
    ScriptComponentSetEnabled, ScriptComponentsSetActive, ComponentProjectionSet,
    ComponentTypeUnregister, CursorSet, CursorClear, DataRequestAdd, EntityDataRequestAdd,
    BrowserOpen, BrowserClose, EntityMaterialSet, MaterialApply, EnsureLocalPlayer,
    UiScreenRenderRequest, WorldCreate, WorldSwap, LiveConnect, WorldAwaitContentReady, PackOpen,
    AuthVerifyClaims, WorldEstablishWriteAccess, WorldStartContentSync, WorldStartRuntimeDataSync,
    WorldMarkReady, WorldMarkUnloading, VcsRequest, TriggerVisualization, VisualizationTrack,
    VisualizationClear, VisualizationClearAll, ComponentErrorReport, ComponentErrorClear,
    ComponentErrorDispatch, GpuBufferCreate, GpuBufferWrite, GpuBufferReadback, GpuBufferDestroy,
    EngineModeChange, GameplayPause, GameplayUnpause, WorldConfigure, WorldDataWrite>;

}  // namespace vorn::scripting
