/*
 * Turns animation names requested by scripts into entries of the pending map, then polls those
 * entries on each call until their model has loaded or failed. A loaded model feeds three places
 * in turn: the animation manifest, the name's existing entry in the skeleton cache, and the set of
 * loaded animations that scripts see. The pending map carries the state between calls, so a name
 * stays there until its load is finished. Skeletons are derived here too, with bones numbered by
 * node order when the model has no skin.
 */
#include "vorn_engine/animation_loads.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <glm/matrix.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_animation/animation_resource.hpp>
#include <vorn_animation/skeleton.hpp>
#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/loaded_animations.hpp>

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/script_update.hpp"

namespace vorn::engine {

namespace {

// Finished loads handled per frame; the rest wait, which bounds the skeleton work a frame.
constexpr int kCompletionsPerFrame = 2;

// The skeleton lines come from the skeleton code, not from the scripts.
constexpr std::string_view kSkeletonLogType = "UNKNOWN";

}  // namespace

std::string animation_model_path(const std::string& name) {
    return "static/animations2/" + name + ".glb";
}

// For a model without skins, a bone's number is its position in ascending node index, and the
// names, parents and matrices are parallel arrays in that order. A parent can therefore come after
// its child.
std::optional<vorn::animation::SkeletonData> derive_animation_skeleton(
    const vorn::animation::LoadedModel& model) {
    if (!model.skins.empty())
        return vorn::animation::skeleton_from_skin(model, model.skins.front());
    if (model.animations.empty()) return std::nullopt;

    std::set<std::size_t> bone_nodes;
    // Counts channels rather than distinct nodes: a node with a rotation and a translation channel
    // adds 2. Only the log line uses it.
    std::size_t targets = 0;
    for (const auto& clip : model.animations) {
        for (const auto& channel : clip.channels) {
            ++targets;
            // Climbs from the driven node to its root. With parent links 2 -> 1 -> 0, a channel on
            // node 2 inserts 2, 1 and 0, and a later channel on node 1 stops at once. A channel
            // without a target, or with an index past the node list, adds nothing.
            for (std::optional<std::size_t> at = channel.target_node;
                 at && *at < model.nodes.size(); at = model.nodes[*at].parent)
                if (!bone_nodes.insert(*at).second) break;  // its ancestors are in already
        }
    }
    const std::vector<std::size_t> bones(bone_nodes.begin(), bone_nodes.end());
    // Inverse of bones: for nodes {0, 2, 5} it maps 0 to 0, 2 to 1 and 5 to 2.
    std::map<std::size_t, std::int32_t> bone_of_node;
    for (std::size_t i = 0; i < bones.size(); ++i)
        bone_of_node.emplace(bones[i], static_cast<std::int32_t>(i));

    std::vector<std::string> names;
    std::vector<std::int32_t> parents;
    std::vector<glm::mat4> rest_globals, inverse_binds;
    for (std::size_t node : bones) {
        names.push_back(vorn::animation::bone_name_for_node(model, node));
        const auto parent = model.nodes[node].parent;
        auto found = parent ? bone_of_node.find(*parent) : bone_of_node.end();
        // Parents are stored as bone numbers, not node indices; -1 marks a root.
        parents.push_back(found == bone_of_node.end() ? -1 : found->second);
        rest_globals.push_back(model.global_rest(node));
        // Inverting the rest pose makes global times inverse bind the identity at rest, so an
        // unanimated bone deforms nothing.
        inverse_binds.push_back(glm::inverse(rest_globals.back()));
    }

    VORN_LOG_TYPED(log::RecordLevel::Info, kSkeletonLogType,
                   "\U0001F9B4 Built skeleton from {} animated nodes ({} total bones)", targets,
                   bones.size());
    // Has to run before skeleton_new, which is handed names and parents by move.
    for (std::size_t i = 0; i < bones.size(); ++i)
        VORN_LOG_TYPED(log::RecordLevel::Debug, kSkeletonLogType,
                       "  Bone {}: '{}' (node {}, parent: {})", i, names[i], bones[i], parents[i]);

    auto skeleton = vorn::animation::skeleton_new(
        std::move(names), std::move(parents), std::move(rest_globals), std::move(inverse_binds));
    for (std::size_t i = 0; i < bones.size(); ++i) {
        skeleton.node_indices.push_back(bones[i]);
        skeleton.bone_by_node.emplace(bones[i], i);
    }
    return skeleton;
}

void run_animation_loads(ecs::World& world) {
    auto* pending = world.resource_mut<PendingAnimationLoads>();
    // Returning before the request list is taken leaves the requests queued.
    if (pending == nullptr) return;
    auto* animations = world.resource_mut<vorn::animation::AnimationResource>();
    const auto* skeletons = world.resource<vorn::animation::SkeletonCache>();
    const auto* manifest = world.resource<vorn::animation::AnimationLibraryResource>();
    auto ready_in_cache = [&](const std::string& name) {
        if (skeletons == nullptr) return false;
        auto locked = skeletons->lock();
        auto found = locked.entries().find(name);
        return found != locked.entries().end() && found->second.ready;
    };

    if (auto* requests = world.resource_mut<ScriptFrameRequests>()) {
        for (std::string& name : std::exchange(requests->animation_requests, {})) {
            if (pending->entries.count(name) || ready_in_cache(name)) continue;
            std::string path = animation_model_path(name);
            // Without the resource the name still becomes pending; a later call that has it starts
            // the load from the polling loop.
            if (animations) animations->request_load(path);
            pending->entries.emplace(std::move(name), std::move(path));
        }
    }
    if (animations == nullptr) return;

    // Erasing waits until after the loop, because removing the current entry would invalidate the
    // iteration and the name reference.
    std::vector<std::string> finished;
    int completions = 0;
    for (const auto& [name, path] : pending->entries) {
        // Loads still in progress use up none of the limit: with A loading and B, C and D loaded,
        // visited in that order, B and C finish now and D waits for the next call.
        if (completions >= kCompletionsPerFrame) break;
        if (auto error = animations->load_error(path)) {
            VORN_ERROR("[scripting] Animation '{}' load failed: {}", name, *error);
            finished.push_back(name);
            ++completions;
            continue;
        }
        auto model = animations->loaded_model(path);
        if (!model) {
            // A model the cache let go before this step saw it is loaded again.
            if (!animations->loading(path)) animations->request_load(path);
            continue;
        }
        // The manifest's entry of the name, when it lists one, is marked loaded with the clip
        // (before the clip library is locked: one lock at a time).
        if (manifest != nullptr && manifest->shared && !model->animations.empty()) {
            std::lock_guard lock(manifest->shared->mutex);
            (void)manifest->shared->library.set_loaded(
                name,
                std::make_shared<const vorn::animation::AnimationClip>(model->animations.front()));
        }
        if (skeletons != nullptr) {
            // Derived before the cache is locked, so the lock is held only for the assignments.
            auto skeleton = derive_animation_skeleton(*model);
            auto locked = skeletons->lock();
            // Entries belong to whoever wants the animation; without one the results are dropped.
            if (auto entry = locked.entries().find(name); entry != locked.entries().end()) {
                entry->second.clip = model->animations.empty()
                                         ? std::nullopt
                                         : std::optional(model->animations.front());
                entry->second.skeleton = std::move(skeleton);
                // A model without clips can supply a skeleton but stays unready, so a new request
                // for its name starts another load.
                entry->second.ready = !model->animations.empty();
            }
            // The loaded set announces animations whose skeleton data went through the cache;
            // with no cache, none did.
            scripting::mark_animation_loaded(name);
        }
        finished.push_back(name);
        ++completions;
    }
    for (const std::string& name : finished)
        pending->entries.erase(name);
}

}  // namespace vorn::engine
