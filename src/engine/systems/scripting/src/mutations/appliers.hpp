#pragma once
// One applier per mutation kind. The same applier serves both roads of a script write: the
// immediate sink (direct: applied while the script that made it still runs, so that it reads
// its own write back) and the mutation router (deferred: applied once per frame, in the order
// queued, inside a router run and pass).
//
// Direct: the answer says whether the command was taken; false leaves it waiting for the
// router. A command taken without effect because the world cannot take it (an unknown entity,
// a value out of range) is refused through the context, so that the script that made it can
// be told. Deferred: the command is always consumed and the answer is ignored.

#include <optional>
#include <string_view>

#include <ecs/world.hpp>
#include <vorn_scripting/mutation.hpp>
#include <vorn_scripting/commands/animation.hpp>
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>
#include <vorn_scripting/commands/materials.hpp>
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include <vorn_scripting/commands/ui.hpp>
#include <vorn_scripting/commands/vcs.hpp>
#include <vorn_scripting/commands/visualization.hpp>
#include <vorn_scripting/commands/world.hpp>

namespace vorn::engine {

namespace router {
struct RouterRun;
struct PassState;
}  // namespace router

struct SceneLayers;

enum class ApplyMode : std::uint8_t { Direct, Deferred };

struct MutationContext {
    // Direct.
    explicit MutationContext(ecs::World& w) : world(w) {}
    // Deferred, inside a router run.
    MutationContext(router::RouterRun& r, router::PassState& p);

    bool direct() const { return mode == ApplyMode::Direct; }
    // The entity the id names: the live entity bound to it (direct), or what the router run
    // resolves it to, counting its own spawns and despawns (deferred).
    std::optional<ecs::Entity> entity(std::string_view id) const;

    // Direct: the command is done with, to no effect; the sink answers Refused.
    bool refuse() {
        refused = true;
        return true;
    }

    ecs::World& world;
    ApplyMode mode = ApplyMode::Direct;
    bool refused = false;
    router::RouterRun* run = nullptr;   // deferred only
    router::PassState* pass = nullptr;  // deferred only
};

namespace sc = ::vorn::scripting;

// ---- Entities ---------------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::EntitySpawn& c);
bool apply_mutation(MutationContext& ctx, sc::EntityDespawn& c);
bool apply_mutation(MutationContext& ctx, sc::EntityDuplicate& c);
bool apply_mutation(MutationContext& ctx, sc::EntityRename& c);
bool apply_mutation(MutationContext& ctx, sc::EntitySetParent& c);
bool apply_mutation(MutationContext& ctx, sc::EntityUnparent& c);
bool apply_mutation(MutationContext& ctx, sc::EntitySetDestroyLock& c);
bool apply_mutation(MutationContext& ctx, sc::EntitySetComponentLock& c);
bool apply_mutation(MutationContext& ctx, sc::EntityClearLocks& c);
bool apply_mutation(MutationContext& ctx, sc::EnsureLocalPlayer& c);

// ---- Native components and attributes
// -------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::EntityComponentAdd& c);
bool apply_mutation(MutationContext& ctx, sc::NativeInsert& c);
bool apply_mutation(MutationContext& ctx, sc::NativeRemove& c);
bool apply_mutation(MutationContext& ctx, sc::EntityAttributeSet& c);
bool apply_mutation(MutationContext& ctx, sc::EntityAttributeRemove& c);

// ---- Transforms and physics
// -----------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::TransformSetPosition& c);
bool apply_mutation(MutationContext& ctx, sc::TransformAddPosition& c);
bool apply_mutation(MutationContext& ctx, sc::TransformSetRotation& c);
bool apply_mutation(MutationContext& ctx, sc::TransformRotateAxisAngle& c);
bool apply_mutation(MutationContext& ctx, sc::TransformSetScale& c);
bool apply_mutation(MutationContext& ctx, sc::SetVelocity& c);
bool apply_mutation(MutationContext& ctx, sc::AddVelocity& c);
bool apply_mutation(MutationContext& ctx, sc::SetAngularVelocity& c);
bool apply_mutation(MutationContext& ctx, sc::SetGravityScale& c);
bool apply_mutation(MutationContext& ctx, sc::SetMass& c);
bool apply_mutation(MutationContext& ctx, sc::SetLinearDamping& c);
bool apply_mutation(MutationContext& ctx, sc::SetAngularDamping& c);
bool apply_mutation(MutationContext& ctx, sc::SetRotationLocks& c);
bool apply_mutation(MutationContext& ctx, sc::SetTranslationLocks& c);
bool apply_mutation(MutationContext& ctx, sc::SetCcdEnabled& c);
bool apply_mutation(MutationContext& ctx, sc::SetBodyType& c);

// ---- Joints, collision filters, transform constraints and the pointer -----------------------
bool apply_mutation(MutationContext& ctx, sc::RemovePhysicsJoint& c);
bool apply_mutation(MutationContext& ctx, sc::SetJointMotor& c);
bool apply_mutation(MutationContext& ctx, sc::SetCollisionGroups& c);
bool apply_mutation(MutationContext& ctx, sc::IgnoreCollision& c);
bool apply_mutation(MutationContext& ctx, sc::AddTransformConstraint& c);
bool apply_mutation(MutationContext& ctx, sc::RemoveTransformConstraint& c);
bool apply_mutation(MutationContext& ctx, sc::SetTransformConstraintEnabled& c);
bool apply_mutation(MutationContext& ctx, sc::RequestPointerLock& c);
bool apply_mutation(MutationContext& ctx, sc::ReleasePointerLock& c);
bool apply_mutation(MutationContext& ctx, sc::WakeBody& c);
bool apply_mutation(MutationContext& ctx, sc::ApplyForce& c);
bool apply_mutation(MutationContext& ctx, sc::ApplyImpulse& c);
bool apply_mutation(MutationContext& ctx, sc::ApplyTorque& c);
bool apply_mutation(MutationContext& ctx, sc::ApplyForceAtPoint& c);
bool apply_mutation(MutationContext& ctx, sc::SetWorldGravity& c);

// ---- Animation clips -------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::AnimationSet& c);
bool apply_mutation(MutationContext& ctx, sc::AnimationPlay& c);
bool apply_mutation(MutationContext& ctx, sc::AnimationStop& c);
bool apply_mutation(MutationContext& ctx, sc::AnimationRagdoll& c);

// ---- Script components
// ----------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::ComponentTypeRegister& c);
bool apply_mutation(MutationContext& ctx, sc::ComponentTypeUnregister& c);
bool apply_mutation(MutationContext& ctx, sc::ComponentProjectionSet& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAdd& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAddSynced& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentAddEcsOnly& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentBatchAdd& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentCreate& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentRemove& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentSetEnabled& c);
bool apply_mutation(MutationContext& ctx, sc::ScriptComponentsSetActive& c);
bool apply_mutation(MutationContext& ctx, sc::ComponentErrorReport& c);
bool apply_mutation(MutationContext& ctx, sc::ComponentErrorClear& c);
bool apply_mutation(MutationContext& ctx, sc::ComponentErrorDispatch& c);

// ---- Materials
// --------------------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::EntityMaterialSet& c);
bool apply_mutation(MutationContext& ctx, sc::MaterialApply& c);

// ---- Cursor, data requests, browser
// -------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::CursorSet& c);
bool apply_mutation(MutationContext& ctx, sc::UiScreenRenderRequest& c);
bool apply_mutation(MutationContext& ctx, sc::CursorClear& c);
bool apply_mutation(MutationContext& ctx, sc::DataRequestAdd& c);
bool apply_mutation(MutationContext& ctx, sc::EntityDataRequestAdd& c);
bool apply_mutation(MutationContext& ctx, sc::BrowserOpen& c);
bool apply_mutation(MutationContext& ctx, sc::BrowserClose& c);

// ---- World binding, gameplay and engine mode
// ----------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::WorldCreate& c);
bool apply_mutation(MutationContext& ctx, sc::WorldSwap& c);
bool apply_mutation(MutationContext& ctx, sc::LiveConnect& c);
bool apply_mutation(MutationContext& ctx, sc::WorldAwaitContentReady& c);
bool apply_mutation(MutationContext& ctx, sc::PackOpen& c);
bool apply_mutation(MutationContext& ctx, sc::AuthVerifyClaims& c);
bool apply_mutation(MutationContext& ctx, sc::WorldEstablishWriteAccess& c);
bool apply_mutation(MutationContext& ctx, sc::WorldStartContentSync& c);
bool apply_mutation(MutationContext& ctx, sc::WorldStartRuntimeDataSync& c);
bool apply_mutation(MutationContext& ctx, sc::WorldMarkReady& c);
bool apply_mutation(MutationContext& ctx, sc::WorldMarkUnloading& c);
bool apply_mutation(MutationContext& ctx, sc::WorldConfigure& c);
bool apply_mutation(MutationContext& ctx, sc::WorldDataWrite& c);
bool apply_mutation(MutationContext& ctx, sc::VcsRequest& c);
bool apply_mutation(MutationContext& ctx, sc::GameplayPause& c);
bool apply_mutation(MutationContext& ctx, sc::GameplayUnpause& c);
bool apply_mutation(MutationContext& ctx, sc::EngineModeChange& c);

// ---- Debug visualizations
// -----------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::TriggerVisualization& c);
bool apply_mutation(MutationContext& ctx, sc::VisualizationTrack& c);
bool apply_mutation(MutationContext& ctx, sc::VisualizationClear& c);
bool apply_mutation(MutationContext& ctx, sc::VisualizationClearAll& c);

// ---- GPU substrate buffers
// ----------------------------------------------------------------------------
bool apply_mutation(MutationContext& ctx, sc::GpuBufferCreate& c);
bool apply_mutation(MutationContext& ctx, sc::GpuBufferWrite& c);
bool apply_mutation(MutationContext& ctx, sc::GpuBufferReadback& c);
bool apply_mutation(MutationContext& ctx, sc::GpuBufferDestroy& c);

// The command's kind's applier; a payload without an overload above does not compile.
bool apply_mutation(MutationContext& ctx, sc::ScriptMutationCommand& command);

}  // namespace vorn::engine
