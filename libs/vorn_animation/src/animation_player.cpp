/*
 * Turns keyframes at a player's time into local node matrices, then global matrices and finally
 * skinning matrices for each object. Playback and sampling use the first animation in a player's
 * list. Calling set_root_node measures the height offset that sampling later adds to the root, so
 * it belongs before the first update; advance then moves the time. The per-object update starts
 * from the model's rest pose, overwrites the nodes that have channels, multiplies down the
 * hierarchy, steadies the result and replaces invalid matrices with identity.
 */
#include "vorn_animation/animation_player.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/gtc/matrix_transform.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_log/log.hpp>

namespace vorn::animation {
namespace {

using transform_checks::decompose_transform_matrix;
using vorn::log::RecordLevel;

// Two node indices for which sample_node logs replacements it makes silently for other nodes, such
// as an invalid scale.
constexpr std::size_t kDiagnosticNodeA = 63;
constexpr std::size_t kDiagnosticNodeB = 64;
bool diagnostic_node(std::size_t node) {
    return node == kDiagnosticNodeA || node == kDiagnosticNodeB;
}

// translate(t) * rotate(q) * scale(s), written out: the rotation's columns scaled, the
// translation as the last column (the same numbers the three products give, for finite input).
glm::mat4 compose(glm::vec3 scale, glm::quat rotation, glm::vec3 translation) {
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool finite(glm::quat q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
// An axis of exactly 100000 already fails, and so does any NaN or infinity.
bool position_ok(glm::vec3 v) {
    return finite(v) && std::abs(v.x) < 100000.0f && std::abs(v.y) < 100000.0f &&
           std::abs(v.z) < 100000.0f;
}

// Reports a key once for the whole process.
bool first_report(std::set<std::size_t>& reported, std::mutex& mutex, std::size_t node) {
    // The sets are shared by the whole process, so the lock keeps them intact when several threads
    // sample at once.
    std::lock_guard lock(mutex);
    return reported.insert(node).second;
}

// Takes the first match in clip order. The pointer leads into the clip and is good only while its
// channel list is unchanged.
const NodeChannel* first_translation_channel(const NodeAnimation& clip, std::size_t node) {
    for (const NodeChannel& channel : clip.channels)
        if (channel.node == node && channel.path == ChannelPath::Translation) return &channel;
    return nullptr;
}

// A node past the end of the list counts as a root, so a short parent list is allowed.
std::optional<std::size_t> parent_of(std::span<const std::optional<std::size_t>> parents,
                                     std::size_t node) {
    return node < parents.size() ? parents[node] : std::nullopt;
}

}  // namespace

AnimationPlayer AnimationPlayer::create(std::vector<NodeAnimation> animations) {
    AnimationPlayer player;
    if (!animations.empty()) {
        std::vector<std::string> names;
        for (const NodeAnimation& clip : animations)
            names.push_back(clip.name);
        VORN_LOG_TYPED(RecordLevel::Info, "RENDERER",
                       "🎬 AnimationPlayer created with {} animations: {}", animations.size(),
                       fmt::format("{}", names));
    }
    player.animations = std::move(animations);
    return player;
}

// Measures how far the clip's root height at time zero lies from the model's. With the model root
// at 1.0 and the first sample at 0.9, the offset is 0.1, which sample_node adds to the sampled
// root height. The result depends on the first animation and on limit_scale, so changing either
// calls for measuring again.
void AnimationPlayer::set_root_node(glm::vec3 model_root_translation, std::size_t node) {
    root_node = node;
    const NodeChannel* channel =
        animations.empty() ? nullptr : first_translation_channel(animations.front(), node);
    if (channel) {
        const float y0 =
            sample_translation_channel(channel->times, channel->values, 0.0f,
                                       channel->interpolation, model_root_translation, limit_scale)
                .value.y;
        root_y_offset = model_root_translation.y - y0;
        // Kept as the reference height from which update_animated_objects measures root movement.
        anim_root_y = y0;
        VORN_LOG_TYPED(RecordLevel::Debug, "RENDERER",
                       "🎬 Root offset: model_root_y={:.4}, anim_root_y={:.4}, offset={:.4}",
                       model_root_translation.y, y0, root_y_offset);
    } else {
        root_y_offset = 0.0f;
        // Without a reference height, update_animated_objects reports no root movement.
        anim_root_y.reset();
        VORN_LOG_TYPED(RecordLevel::Debug, "RENDERER",
                       "🎬 No root translation channel found, root_y_offset=0");
    }
}

// The playing flag is written here but not read, so time moves on every call while there is an
// animation. A negative speed plays backwards.
void AnimationPlayer::advance(float dt) {
    if (animations.empty()) return;
    float t = std::fma(dt, speed, time);
    const float d = animations.front().duration;
    if (looping) {
        if (d > 0.0001f) {
            // fmod keeps the sign of t, hence the correction below: with a duration of 2, a time
            // of 5 becomes 1, and -0.5 becomes 1.5.
            t = std::fmod(t, d);
            if (t < 0.0f) t += d;
        } else {
            VORN_LOG_TYPED(RecordLevel::Warn, "RENDERER", "Animation duration is near zero: {}", d);
            t = 0.0f;
        }
    } else if (d > 0.0001f) {
        if (t < 0.0f) {
            t = 0.0f;
            playing = false;
        } else if (t >= d) {
            // Held at exactly the duration, so the final pose stays in place once playback has
            // stopped.
            t = d;
            playing = false;
        }
    }
    time = t;
}

namespace {

// The sampling of one node from the channels of the first clip that drive it, in clip order.
template <class Channels>
std::optional<glm::mat4> sample_node(const AnimationPlayer& player, std::size_t node,
                                     const glm::mat4& base,
                                     const transform_checks::DecomposedTransform& rest,
                                     std::optional<float> root_height, const Channels& channels) {
    // Each part starts at its rest value and is replaced only by a channel that drives it, so a
    // clip with rotations alone keeps the rest translation and scale. The parts are then checked
    // one by one before they are composed.
    const float t = player.time;
    glm::vec3 translation = rest.translation, scale = rest.scale;
    glm::quat rotation = rest.rotation;
    bool matched = false;
    for (const NodeChannel* driving : channels) {
        const NodeChannel& channel = *driving;
        // Needed when the caller passes all channels of the clip; a list already grouped by node
        // passes this test throughout.
        if (channel.node != node) continue;
        matched = true;
        switch (channel.path) {
            case ChannelPath::Translation: {
                const Vec3Sample s = sample_translation_channel(
                    channel.times, channel.values, t, channel.interpolation, rest.translation,
                    player.limit_scale);
                translation = s.value;
                // Lifts the clip's root to the model's own height, using the offset measured by
                // set_root_node.
                if (node == player.root_node) translation.y += player.root_y_offset;
                if (s.fell_back)
                    log_clamped_channel(node, ChannelPath::Translation, player.limit_scale);
                break;
            }
            case ChannelPath::Rotation:
                rotation = sample_rotation_channel(channel.times, channel.values, t,
                                                   channel.interpolation, rest.rotation);
                break;
            case ChannelPath::Scale: {
                const Vec3Sample s = channel.interpolation == Interpolation::CubicSpline
                                         ? sample_vec3_cubic(channel.times, channel.values, t,
                                                             rest.scale, player.limit_scale)
                                         : sample_vec3_channel(channel.times, channel.values, t,
                                                               channel.interpolation, rest.scale,
                                                               player.limit_scale);
                // Tested before the clamp, which would turn an infinity into 10 and let it pass as
                // a real scale. The break leaves the switch, so later channels are still read.
                if (!finite(s.value)) {
                    scale = rest.scale;
                    log_clamped_channel(node, ChannelPath::Scale, player.limit_scale);
                    break;
                }
                const glm::vec3 clamped = glm::clamp(s.value, glm::vec3(0.001f), glm::vec3(10.0f));
                scale = clamped;
                // The distance moved shows whether the clamp changed anything: a scale of 12
                // becomes 10, a move of 2, and is logged, while a difference of rounding size is
                // not.
                const glm::vec3 moved = glm::abs(clamped - s.value);
                if (s.fell_back || std::max({moved.x, moved.y, moved.z}) > 1.1920929e-7f)
                    log_clamped_channel(node, ChannelPath::Scale, player.limit_scale);
                break;
            }
        }
    }
    // Lets the caller keep the node's own matrix when no channel drives it.
    if (!matched) return std::nullopt;

    // A sampled pose far from the rest pose is worth one line per node: it usually means a clip
    // made for another rig.
    float largest_move = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float d = std::abs(translation[axis] - rest.translation[axis]);
        // A NaN axis is left out so that the other axes can still be judged.
        if (!std::isnan(d)) largest_move = std::max(largest_move, d);
    }
    const float top = std::max({scale.x, scale.y, scale.z});
    const float bottom = std::min({scale.x, scale.y, scale.z});
    // A move of 0.8 on one axis, or a scale of 3 or 0.1, is reported. This only logs; the pose
    // goes on unchanged.
    const bool suspicious = (std::isfinite(largest_move) && largest_move > 0.75f) ||
                            (std::isfinite(top) && top > 2.5f) ||
                            (std::isfinite(bottom) && bottom < 0.2f);
    if (suspicious) {
        // Allocated and not freed, so both outlive the destruction of statics at exit. The
        // translation warning below has its own pair, so one node can appear once in each.
        static auto* mutex = new std::mutex;
        static auto* reported = new std::set<std::size_t>;
        if (first_report(*reported, *mutex, node))
            VORN_LOG_TYPED(RecordLevel::Temp, "ANIMATION",
                           "🎬 [TEMP] Suspicious sampled node transform: node={} time={:.3} "
                           "base_t=({:.3},{:.3},{:.3}) sampled_t=({:.3},{:.3},{:.3}) "
                           "sampled_s=({:.3},{:.3},{:.3})",
                           node, t, rest.translation.x, rest.translation.y, rest.translation.z,
                           translation.x, translation.y, translation.z, scale.x, scale.y, scale.z);
    }
    // Set after the root offset, so the given height is final, but before the range check, so an
    // invalid height is caught as well.
    if (root_height) translation.y = *root_height;

    if (!position_ok(translation)) {
        const float size =
            std::max({std::abs(translation.x), std::abs(translation.y), std::abs(translation.z)});
        // A finite translation refused above has an axis of at least 100000 and passes the size
        // test. The node test matters for values that do not compare, such as NaN.
        if (size > 10000.0f || diagnostic_node(node)) {
            static auto* mutex = new std::mutex;
            static auto* reported = new std::set<std::size_t>;
            if (first_report(*reported, *mutex, node))
                VORN_LOG_TYPED(
                    RecordLevel::Warn, "RENDERER",
                    "⚠️ Invalid translation for node {}: [{:.3}, {:.3}, {:.3}], using "
                    "base_transform translation (will use base_transform for this "
                    "node going forward)",
                    node, translation.x, translation.y, translation.z);
        }
        // The whole vector is replaced, not just the bad axis, so the node does not end up in a
        // mix of two positions.
        translation = rest.translation;
    }
    if (!transform_checks::is_valid_scale(scale)) {
        if (diagnostic_node(node))
            VORN_LOG_TYPED(RecordLevel::Warn, "RENDERER",
                           "⚠️ Invalid scale for node {}: [{:.3}, {:.3}, {:.3}], using 1.0",
                           node, scale.x, scale.y, scale.z);
        scale = glm::vec3(1.0f);
    }
    // Has to come before composing, because the matrix is built from the rotation as it stands.
    rotation = transform_checks::sanitize_rotation(rotation);

    const glm::mat4 m = compose(scale, rotation, translation);
    // Parts that passed the checks above compose into a matrix whose parts come back finite,
    // unless a scale is so small that its square underflows: only then is the matrix worth
    // taking apart again (the rest of the time that was a tenth of the sampling).
    if (scale.x >= 1e-18f && scale.y >= 1e-18f && scale.z >= 1e-18f && position_ok(translation))
        return m;
    // Sampled scales are clamped to at least 0.001, so a scale this small can only come from the
    // rest pose. At 1e-18 the square is 1e-36, still a normal float; at 1e-20 it would be 1e-40,
    // which is not.
    const auto check = decompose_transform_matrix(m);
    if (finite(check.rotation) && finite(check.scale) && position_ok(check.translation)) return m;
    if (diagnostic_node(node))
        VORN_LOG_TYPED(RecordLevel::Warn, "RENDERER",
                       "⚠️ Final transform invalid for node {} (translation: [{:.3}, {:.3}, "
                       "{:.3}]), using base_transform",
                       node, check.translation.x, check.translation.y, check.translation.z);
    // The caller's matrix is returned as it came, without being split and rebuilt.
    return base;
}

// Every channel of the clip, each node sampled by scanning them all.
struct AllChannels {
    // A reference, so the wrapper must not outlive the clip it was made from.
    const std::vector<NodeChannel>& list;
    struct Iterator {
        const NodeChannel* at;
        // Yields pointers, so the loop in sample_node reads this wrapper and a span of channel
        // pointers in the same way.
        const NodeChannel* operator*() const { return at; }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const { return {list.data()}; }
    Iterator end() const { return {list.data() + list.size()}; }
};

}  // namespace

// Samples a single node on its own, splitting base on each call and scanning the whole clip. To
// pose a whole model, update_animated_objects groups the channels by node first. The root height
// applies to whichever node is asked for.
std::optional<glm::mat4> sample_animation_nodes(const AnimationPlayer& player, std::size_t node,
                                                const glm::mat4& base,
                                                std::optional<float> root_height) {
    if (player.animations.empty()) return std::nullopt;
    return sample_node(player, node, base, decompose_transform_matrix(base), root_height,
                       AllChannels{player.animations.front().channels});
}

// Needs no particular node order: it climbs from each node to its root and multiplies the chain,
// at the cost of repeating shared ancestors. The output list is filled up to its present size and
// not grown.
void compute_global_transforms(std::span<const glm::mat4> locals,
                               std::span<const std::optional<std::size_t>> parents,
                               std::vector<glm::mat4>& globals) {
    const std::size_t n = locals.size();
    std::vector<const glm::mat4*> chain;
    std::unordered_set<std::size_t> visited;
    for (std::size_t k = 0; k < n && k < globals.size(); ++k) {
        chain.clear();
        visited.clear();
        std::size_t b = k;
        glm::mat4 global(1.0f);
        while (true) {
            // A parent outside the list or a loop of parents gives identity, and the visited set
            // makes sure that the climb ends.
            if (b >= n || visited.count(b) || chain.size() >= n) {
                global = glm::mat4(1.0f);
                break;
            }
            visited.insert(b);
            chain.push_back(&locals[b]);
            const auto parent = parent_of(parents, b);
            if (!parent) {
                global = glm::mat4(1.0f);
                // The chain was gathered from the node upwards, so it is multiplied in reverse.
                // For node 2 under 1 under 0 this gives local 0 * local 1 * local 2.
                for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                    global = global * **it;
                break;
            }
            b = *parent;
        }
        globals[k] = global;
    }
}

void compute_global_transforms_ordered(std::span<const glm::mat4> locals,
                                       std::span<const std::optional<std::size_t>> parents,
                                       std::span<const std::size_t> order,
                                       std::vector<glm::mat4>& globals) {
    const std::size_t n = locals.size();
    // One multiplication per node, which requires parents to come before their children in the
    // order. Nodes that the order leaves out keep what globals already held.
    for (std::size_t k : order) {
        if (k >= n || k >= globals.size()) continue;
        const auto parent = parent_of(parents, k);
        if (!parent) {
            globals[k] = locals[k];
        } else if (*parent < n) {
            globals[k] =
                (*parent < globals.size() ? globals[*parent] : glm::mat4(1.0f)) * locals[k];
        } else {
            // Matches compute_global_transforms, which also gives identity to a node whose parent
            // lies outside the list.
            globals[k] = glm::mat4(1.0f);
        }
    }
}

// Removes small drift in scale and bone length that builds up through the chain. Each global is
// recomputed from its parent's corrected one, so corrections reach the children, and parents must
// come first in the order. The locals stay as they are.
void stabilize_skinned_globals(std::span<const glm::mat4> locals, const AnimationModel& model,
                               std::vector<glm::mat4>& globals) {
    const std::size_t n = std::min(locals.size(), globals.size());
    if (n == 0 || !model.has_world_rests || model.skins.empty()) return;
    std::vector<bool> joint(n, false);
    for (const ModelSkin& skin : model.skins)
        for (std::size_t node : skin.joints)
            if (node < n) joint[node] = true;
    for (std::size_t k : model.order) {
        if (k >= n) continue;
        const auto parent = parent_of(model.parents, k);
        const bool has_parent = parent && *parent < n;
        // Uses the parent's global as already rewritten in this loop, not the one passed in.
        const glm::mat4 g = has_parent ? globals[*parent] * locals[k] : locals[k];
        auto pose = decompose_transform_matrix(g);
        const glm::vec3 ref = k < model.rest_scales.size() ? model.rest_scales[k] : glm::vec3(1.0f);
        const glm::vec3 drift = glm::abs(pose.scale - ref);
        // Snaps only when all three axes are close: 1.004 against a rest of 1 becomes 1, while
        // 1.05 counts as intended and stays.
        if (drift.x < 0.01f && drift.y < 0.01f && drift.z < 0.01f) pose.scale = ref;
        const float length = k < model.bone_lengths.size() ? model.bone_lengths[k] : 0.0f;
        // A missing or zero rest length turns the length correction off, which also keeps the
        // division below valid.
        if (has_parent && joint[k] && length > 0.000001f) {
            const glm::vec3 p = decompose_transform_matrix(globals[*parent]).translation;
            const glm::vec3 d = pose.translation - p;
            const float dist = glm::length(d);
            // Within one percent the joint is moved along its own direction to the rest length.
            // For a length of 0.5, a distance of 0.503 is off by 0.6 percent and is corrected;
            // 0.52 is off by 4 percent and is kept as a real stretch.
            if (dist > 0.000001f && std::abs(dist - length) / length < 0.01f)
                pose.translation = p + d / dist * length;
        }
        // Rebuilt from scale, rotation and translation alone, so shear in the product is not
        // passed on to the children.
        globals[k] = compose(pose.scale, pose.rotation, pose.translation);
    }
}

// Starts from an empty list on each call; a caller that runs every frame keeps its storage by
// using the overload below.
std::vector<ObjectAnimationResult> update_animated_objects(std::span<const AnimatedObject> objects,
                                                           std::span<const ObjectTag> tags,
                                                           const AnimationModelLookup& models) {
    std::vector<ObjectAnimationResult> results;
    update_animated_objects(objects, tags, models, results);
    return results;
}

void update_animated_objects(std::span<const AnimatedObject> objects,
                             std::span<const ObjectTag> tags, const AnimationModelLookup& models,
                             std::vector<ObjectAnimationResult>& results) {
    // Results are rewritten in place: their matrix lists keep their storage from the last frame,
    // so a steady frame neither allocates nor touches fresh pages.
    std::size_t used = 0;
    // Objects of one model share its rest poses, split into their parts once per call.
    const AnimationModel* rests_of = nullptr;
    // Keeps its storage between calls, but rests_of starts at null, so the contents are rebuilt
    // for the first model of each call.
    thread_local std::vector<transform_checks::DecomposedTransform> rests;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const AnimatedObject& object = objects[i];
        // Skipped objects take no result slot, so a result's position can differ from its
        // object's; object_index links the two.
        if (!object.model_name || !models) continue;
        const AnimationModel* model = models(*object.model_name);
        if (!model) continue;
        const std::size_t n = model->rest_locals.size();
        // Compares with the previous object only, so objects sorted by model share the work, while
        // models in the order A, B, A are split three times.
        if (model != rests_of) {
            rests.clear();
            rests.reserve(n);
            for (const glm::mat4& rest : model->rest_locals)
                rests.push_back(decompose_transform_matrix(rest));
            rests_of = model;
        }
        if (used == results.size()) results.emplace_back();
        ObjectAnimationResult& result = results[used++];
        // The slot may hold another object's data from the last frame, so every value that is not
        // rewritten later is reset here.
        result.locals.assign(model->rest_locals.begin(), model->rest_locals.end());
        result.root_moved = false;
        result.root_delta_y = 0.0f;
        result.invalid_globals = 0;
        result.invalid_joints = 0;
        result.tag_value = 0;
        result.tag_byte = 0;
        // A root that is missing or out of range falls back to node 0.
        const std::size_t r = object.root && *object.root < n ? *object.root : 0;

        if (object.player) {
            const AnimationPlayer& player = *object.player;
            if (player.anim_root_y && r < n && !player.animations.empty()) {
                const glm::vec3 b = decompose_transform_matrix(model->rest_locals[r]).translation;
                // Uses the clip's raw height, without the root offset or the height override. With
                // a reference of 0.9 and a sample of 1.05 the delta is 0.15, and the root counts
                // as moved.
                float y = b.y;
                if (const NodeChannel* channel =
                        first_translation_channel(player.animations.front(), r))
                    y = sample_translation_channel(channel->times, channel->values, player.time,
                                                   channel->interpolation, b, player.limit_scale)
                            .value.y;
                result.root_delta_y = y - *player.anim_root_y;
                result.root_moved = std::abs(result.root_delta_y) > 0.0001f;
            }
            // The channels of each node, in clip order, so that a node does not scan them all:
            // counted per node, then laid out node after node in one list.
            // Kept across calls: every object of every frame would otherwise allocate them.
            thread_local std::vector<std::size_t> first, next;
            thread_local std::vector<const NodeChannel*> driving;
            // Becomes the start of each node's run in driving. For three nodes and channels on
            // nodes 0, 2, 0 the counts are 0, 2, 0, 1 and the running sums 0, 2, 2, 3: node 0 owns
            // slots 0 and 1, node 1 none and node 2 slot 2. Without an animation all stay zero and
            // every node keeps its rest.
            first.assign(n + 1, 0);
            driving.clear();
            if (!player.animations.empty()) {
                const auto& channels = player.animations.front().channels;
                for (const NodeChannel& channel : channels)
                    if (channel.node < n) ++first[channel.node + 1];
                for (std::size_t k = 0; k < n; ++k)
                    first[k + 1] += first[k];
                driving.resize(first[n]);
                // A second copy serves as write positions, because first must keep the bounds for
                // the loops below. Filling in clip order keeps each node's channels in that order.
                next.assign(first.begin(), first.end() - 1);
                for (const NodeChannel& channel : channels)
                    if (channel.node < n) driving[next[channel.node]++] = &channel;
            }
            // Every player keeps its own keyframes, which lie far apart in memory: ask for the
            // ones a node two ahead will read while this one is sampled. Where in a channel the
            // time falls is guessed from the clip's progress, which is right for evenly spaced
            // keys and costs only a wasted fetch otherwise.
            const float duration =
                player.animations.empty() ? 0.0f : player.animations.front().duration;
            // A NaN time becomes zero here, since converting NaN to an index below would be
            // undefined.
            const float progress = duration > 0.0f && std::isfinite(player.time)
                                       ? std::clamp(player.time / duration, 0.0f, 1.0f)
                                       : 0.0f;
            auto prefetch_node = [&](std::size_t node) {
                for (std::size_t j = first[node]; j < first[node + 1]; ++j) {
                    const NodeChannel& channel = *driving[j];
                    const std::size_t keys = channel.times.size();
                    if (keys == 0) continue;
                    // With a progress of 0.5 and 9 keys this guesses key 4.
                    const auto at =
                        static_cast<std::size_t>(progress * static_cast<float>(keys - 1));
                    __builtin_prefetch(channel.times.data());
                    __builtin_prefetch(channel.times.data() + std::min(at, keys - 1));
                    // Values stored for each key, so that the key index can be turned into a
                    // position: 27 values over 9 keys make 3.
                    const std::size_t per_key = channel.values.size() / keys;
                    if (per_key == 0) continue;
                    __builtin_prefetch(channel.values.data() + std::min(at, keys - 1) * per_key);
                    // The following key is fetched as well, because interpolation reads a pair of
                    // keys.
                    __builtin_prefetch(channel.values.data() +
                                       std::min(at + 1, keys - 1) * per_key);
                }
            };
            // The loop below asks for nodes two ahead, so the first two have to be requested
            // beforehand.
            for (std::size_t k = 0; k < n && k < 2; ++k)
                prefetch_node(k);
            for (std::size_t k = 0; k < n; ++k) {
                if (k + 2 < n) prefetch_node(k + 2);
                if (first[k] == first[k + 1]) continue;  // nothing drives it: it keeps its rest
                const std::span<const NodeChannel* const> own(driving.data() + first[k],
                                                              first[k + 1] - first[k]);
                // The local matrix still holds the rest pose at this point, so it serves as the
                // fallback. The height override is meant for the root alone.
                auto m = sample_node(player, k, result.locals[k], rests[k],
                                     k == r ? object.root_y_override : std::optional<float>(), own);
                if (m) result.locals[k] = *m;
            }
        }

        // Identity is what a node keeps if the model's order does not reach it.
        result.globals.assign(n, glm::mat4(1.0f));
        if (model->order_valid)
            compute_global_transforms_ordered(result.locals, model->parents, model->order,
                                              result.globals);
        else
            compute_global_transforms(result.locals, model->parents, result.globals);
        stabilize_skinned_globals(result.locals, *model, result.globals);
        for (glm::mat4& global : result.globals) {
            if (transform_checks::is_valid_transform_matrix(global)) continue;
            // Replaced only after the whole hierarchy is computed, so children of a bad node were
            // built from the bad value, and each is judged and counted by itself.
            global = glm::mat4(1.0f);
            ++result.invalid_globals;
        }

        // Joint matrices are built for the first skin only, whereas stabilize_skinned_globals
        // looks at the joints of all skins.
        if (!model->skins.empty() && !model->skins.front().joints.empty()) {
            const ModelSkin& skin = model->skins.front();
            // Created only when absent, so that the list inside keeps its storage from the last
            // frame.
            if (!result.joint_matrices) result.joint_matrices.emplace();
            if (!result.joint_globals) result.joint_globals.emplace();
            std::vector<glm::mat4>& joints = *result.joint_matrices;
            std::vector<glm::mat4>& joint_globals = *result.joint_globals;
            joints.clear();
            joint_globals.clear();
            joint_globals.reserve(skin.joints.size());
            joints.reserve(skin.joints.size());
            for (std::size_t j = 0; j < skin.joints.size(); ++j) {
                const glm::mat4 g =
                    skin.joints[j] < n ? result.globals[skin.joints[j]] : glm::mat4(1.0f);
                // The inverse bind brings a vertex into the joint's space and the global then
                // places it in the pose. A joint without an inverse bind uses its global as it is.
                glm::mat4 joint = j < skin.inverse_binds.size() ? g * skin.inverse_binds[j] : g;
                if (!transform_checks::is_valid_matrix_elements(joint)) {
                    joint = glm::mat4(1.0f);
                    ++result.invalid_joints;
                }
                // The global is stored even when the joint matrix was replaced by identity, so
                // both lists stay aligned with the skin's joints.
                joint_globals.push_back(g);
                joints.push_back(joint);
            }
        } else {
            // Clears what a skinned object may have left in this reused slot.
            result.joint_matrices.reset();
            result.joint_globals.reset();
        }
        result.object_index = i;
        // Tags follow the object's index, not the result slot. Objects beyond the tag list keep
        // the zeros set above.
        if (i < tags.size()) {
            result.tag_value = tags[i].value;
            result.tag_byte = tags[i].byte;
        }
    }
    // Drops slots left over from a longer frame: after five results last time and three now, three
    // remain.
    results.resize(used);
}

}  // namespace vorn::animation
