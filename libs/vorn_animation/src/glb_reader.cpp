/*
 * Turns the bytes of a GLB file into a LoadedModel of nodes, skins and animation clips, and
 * converts a clip's channels to typed paths. parse_glb checks the header and chunk bounds, parses
 * the JSON chunk and reads the nodes first, because joints and channel targets are checked against
 * the node count. Matrices and keyframes both go through read_floats, the one place that copies
 * out of the binary chunk. Malformed input that is detected ends the parse with an error, so no
 * partial model is returned. Parent links are proven free of cycles there, which global_rest
 * relies on.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/transform.hpp>
#include <nlohmann/json.hpp>

#include "vorn_animation/loaded_model.hpp"

namespace vorn::animation {

namespace {

using Json = nlohmann::json;
using vorn::make_error;
using vorn::Result;

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
// The only component type read_floats accepts, which is why an element there takes four bytes per
// component.
constexpr int kFloatComponent = 5126;

// Copies the bytes because `at` need not be aligned for a 32-bit read. The caller must make sure
// that four bytes exist from `at` on.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;  // the format is little-endian, as is every machine we build for
}

// A non-negative integer member below `limit`, or none when absent; an error when present
// but not such an index.
Result<std::optional<std::size_t>> index_member(const Json& object, const char* key,
                                                std::size_t limit, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return std::optional<std::size_t>();
    // The JSON library stores -1 as signed and 1.0 as floating point, so both fail the first test.
    // A limit of 0 rejects whatever index is present, which covers lists that are absent.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() >= limit)
        return make_error(fmt::format("{}: {} is not an index below {}", where, key, limit));
    return std::optional<std::size_t>(it->get<std::size_t>());
}

// A member that must be an unsigned integer when present.
std::optional<std::uint64_t> uint_or(const Json& object, const char* key, std::uint64_t fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    // None stands for a malformed member, while an absent one gives the fallback; callers have to
    // treat the two differently.
    if (!it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::string text_or_empty(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The length must match exactly, so callers can index the result up to `count` without checking
// again.
Result<std::vector<float>> numbers(const Json& value, std::size_t count, const std::string& where) {
    if (!value.is_array() || value.size() != count)
        return make_error(where + ": expected " + std::to_string(count) + " numbers");
    std::vector<float> out;
    for (const auto& item : value) {
        if (!item.is_number()) return make_error(where + ": expected numbers");
        out.push_back(item.get<float>());
    }
    return out;
}

// Has three outcomes: an error for malformed numbers, none when the node states no transform, and
// otherwise a matrix. A "matrix" member takes precedence, and translation, rotation and scale are
// then not looked at.
Result<std::optional<glm::mat4>> node_local(const Json& node, const std::string& where) {
    if (auto matrix = node.find("matrix"); matrix != node.end()) {
        auto values = numbers(*matrix, 16, where + " matrix");
        if (!values) return make_error(values.error());
        return std::optional<glm::mat4>(glm::make_mat4(values->data()));  // column-major, as stored
    }
    // Tells a node without any transform from one whose stated transform happens to be the
    // identity.
    bool any = false;
    glm::vec3 translation(0.0f), scale(1.0f);
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
    if (auto t = node.find("translation"); t != node.end()) {
        auto v = numbers(*t, 3, where + " translation");
        if (!v) return make_error(v.error());
        translation = {(*v)[0], (*v)[1], (*v)[2]};
        any = true;
    }
    if (auto r = node.find("rotation"); r != node.end()) {
        auto v = numbers(*r, 4, where + " rotation");
        if (!v) return make_error(v.error());
        rotation = glm::quat((*v)[3], (*v)[0], (*v)[1], (*v)[2]);  // stored x, y, z, w
        any = true;
    }
    if (auto s = node.find("scale"); s != node.end()) {
        auto v = numbers(*s, 3, where + " scale");
        if (!v) return make_error(v.error());
        scale = {(*v)[0], (*v)[1], (*v)[2]};
        any = true;
    }
    if (!any) return std::optional<glm::mat4>();
    // With column vectors the rightmost factor acts first: scale, then rotation, then translation.
    // Parts that were not given still hold their identity values.
    return std::optional<glm::mat4>(glm::translate(translation) * glm::mat4_cast(rotation) *
                                    glm::scale(scale));
}

// The floats of an accessor of `type` ("SCALAR", "VEC3", "VEC4", "MAT4") whose data lies in
// the binary chunk, element after element.
Result<std::vector<float>> read_floats(const Json& doc, std::size_t accessor_index,
                                       std::span<const std::uint8_t> bin, const char* type,
                                       std::uint64_t components, const std::string& what) {
    // Indexing a constant JSON value is unchecked, so the caller must already have tested the
    // index against the accessor list.
    const Json& accessor = doc["accessors"][accessor_index];
    // An empty optional is unequal to every number, so a malformed component type is refused here
    // together with a missing one, which falls back to 0.
    if (!accessor.is_object() || uint_or(accessor, "componentType", 0) != kFloatComponent ||
        text_or_empty(accessor, "type") != type)
        return make_error(fmt::format("{} are not float {}", what, type));
    // The conditional yields a temporary copy whose life the reference extends, so `view` below
    // stays valid until the function returns.
    const Json& views = doc.contains("bufferViews") ? doc["bufferViews"] : Json::array();
    auto view_index =
        index_member(accessor, "bufferView", views.is_array() ? views.size() : 0, what);
    if (!view_index) return make_error(view_index.error());
    if (!*view_index) return make_error(what + " have no buffer view");
    const Json& view = views[**view_index];
    // A missing buffer index falls back to 0 and is accepted; a malformed one gives none, which
    // differs from 0 and is refused.
    if (!view.is_object() || uint_or(view, "buffer", 0) != 0)
        return make_error(what + ": only the binary chunk's buffer is read");
    const std::uint64_t element_bytes = components * 4;
    const auto count = uint_or(accessor, "count", 0);
    const auto view_offset = uint_or(view, "byteOffset", 0);
    const auto view_length = uint_or(view, "byteLength", 0);
    const auto offset = uint_or(accessor, "byteOffset", 0);
    // Without a stride the elements lie end to end. A larger one is accepted, as for interleaved
    // data, with the bytes between elements skipped.
    const auto stride = uint_or(view, "byteStride", element_bytes);
    if (!count || !view_offset || !view_length || !offset || !stride)
        return make_error(what + ": accessor has a field that is not a count");
    // Every bound is checked before any product is formed, so nothing can wrap around.
    if (*stride < element_bytes || *stride > bin.size() ||
        *count > bin.size() / element_bytes + 1 || *offset > bin.size() ||
        *view_offset > bin.size() || *view_length > bin.size() - *view_offset)
        return make_error(what + " lie outside the binary chunk");
    // The last element needs its own bytes but not a whole stride. Three VEC3 elements at offset 4
    // with stride 16 need 4 + 2 * 16 + 12 = 48 bytes. A count of 0 is handled apart because the
    // unsigned count - 1 would wrap around.
    const std::uint64_t needed = *count == 0 ? 0 : *offset + (*count - 1) * *stride + element_bytes;
    if (needed > *view_length) return make_error(what + " lie outside the binary chunk");
    const std::uint64_t view_at = *view_offset, at = *offset, step = *stride;
    std::vector<float> out(*count * components);
    // Copied bytewise, since nothing guarantees that the data in the file is aligned for floats.
    // The gaps left by the stride are closed, so the result is tightly packed.
    for (std::uint64_t i = 0; i < *count; ++i)
        std::memcpy(out.data() + i * components, bin.data() + view_at + at + i * step,
                    element_bytes);
    return out;
}

// `count` 4x4 float matrices of an accessor whose data lies in the binary chunk.
Result<std::vector<glm::mat4>> read_matrices(const Json& doc, std::size_t accessor_index,
                                             std::span<const std::uint8_t> bin,
                                             const std::string& where) {
    auto values =
        read_floats(doc, accessor_index, bin, "MAT4", 16, where + ": inverse bind matrices");
    if (!values) return make_error(values.error());
    std::vector<glm::mat4> out(values->size() / 16);
    // Sixteen consecutive floats make one matrix, column by column, as in node_local.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = glm::make_mat4(values->data() + i * 16);
    return out;
}

// The keyframes of a channel's sampler: times, values and interpolation.
Result<bool> read_sampler(const Json& doc, const Json& animation, const Json& channel,
                          std::span<const std::uint8_t> bin, AnimationChannel& out,
                          const std::string& where) {
    // True means `out` received its keyframes. False means there are none to keep, either for want
    // of a sampler or because the path is not one of the three handled, and then times and values
    // are left untouched. Malformed data is an error.
    const Json& samplers = animation.contains("samplers") && animation["samplers"].is_array()
                               ? animation["samplers"]
                               : Json::array();
    auto sampler_index = index_member(channel, "sampler", samplers.size(), where);
    if (!sampler_index) return make_error(sampler_index.error());
    if (!*sampler_index) return false;  // a channel without keyframes
    const Json& sampler = samplers[**sampler_index];
    if (!sampler.is_object()) return make_error(where + ": sampler is not an object");
    // This bound is what allows read_floats to index the accessor list without a check.
    const std::size_t accessors =
        doc.contains("accessors") && doc["accessors"].is_array() ? doc["accessors"].size() : 0;
    auto input = index_member(sampler, "input", accessors, where);
    if (!input) return make_error(input.error());
    auto output = index_member(sampler, "output", accessors, where);
    if (!output) return make_error(output.error());
    if (!*input || !*output) return make_error(where + ": sampler lacks input or output");
    // Absence means linear. A member that is present but not text becomes an empty string and ends
    // in the error below.
    const std::string interpolation =
        sampler.contains("interpolation") ? text_or_empty(sampler, "interpolation") : "LINEAR";
    if (interpolation == "LINEAR")
        out.interpolation = Interpolation::Linear;
    else if (interpolation == "STEP")
        out.interpolation = Interpolation::Step;
    else if (interpolation == "CUBICSPLINE")
        out.interpolation = Interpolation::CubicSpline;
    else
        return make_error(where + ": unknown interpolation '" + interpolation + "'");

    auto times = read_floats(doc, **input, bin, "SCALAR", 1, where + ": keyframe times");
    if (!times) return make_error(times.error());
    const bool rotation = out.path == "rotation";
    // Tested after the times were read, so broken keyframe times are reported for other paths too.
    if (out.path != "translation" && out.path != "scale" && !rotation) return false;
    auto values = read_floats(doc, **output, bin, rotation ? "VEC4" : "VEC3", rotation ? 4 : 3,
                              where + ": keyframe values");
    if (!values) return make_error(values.error());
    // Stored only once both reads have succeeded, so the channel never holds times without their
    // values.
    out.times = std::move(*times);
    out.values = std::move(*values);
    return true;
}

}  // namespace

// The node's transform relative to the model as a whole, at rest. Each step up puts the parent's
// matrix on the left, so a node 2 below 1 below root 0 gives L0 * L1 * L2. A node without a
// transform counts as the identity, as does an index past the end.
glm::mat4 LoadedModel::global_rest(std::size_t node) const {
    glm::mat4 global(1.0f);
    // Parent links were checked to end at a root when the file was read.
    for (std::optional<std::size_t> at = node; at && *at < nodes.size(); at = nodes[*at].parent)
        global = nodes[*at].local.value_or(glm::mat4(1.0f)) * global;
    return global;
}

// Replaces the textual path of each channel with its enum value and leaves out channels with other
// paths. The clip is not changed. The duration is taken over as it is, not computed again from the
// channels that remain.
NodeAnimation node_animation(const AnimationClip& clip) {
    NodeAnimation out;
    out.name = clip.name.value_or("");
    out.duration = clip.duration;
    for (const AnimationChannel& channel : clip.channels) {
        ChannelPath path;
        if (channel.path == "translation")
            path = ChannelPath::Translation;
        else if (channel.path == "rotation")
            path = ChannelPath::Rotation;
        else if (channel.path == "scale")
            path = ChannelPath::Scale;
        else
            continue;
        out.channels.push_back(NodeChannel{channel.times, channel.values, channel.target_node, path,
                                           channel.interpolation});
    }
    return out;
}

Result<LoadedModel> parse_glb(std::span<const std::uint8_t> bytes) {
    // Twenty bytes hold the file header of 12 and the first chunk's header of 8, so the fixed
    // reads below stay inside the data.
    if (bytes.size() < 20 || read_u32(bytes, 0) != kMagic) return make_error("not a GLB file");
    if (read_u32(bytes, 4) != 2)
        return make_error(fmt::format("GLB version {} is not supported", read_u32(bytes, 4)));
    const std::size_t total = read_u32(bytes, 8);
    // From here on the stated length is the limit, not the size of the input; bytes behind it are
    // ignored. The lower bound keeps total - 20 from wrapping around.
    if (total > bytes.size() || total < 20) return make_error("GLB length does not match the file");
    const std::size_t json_length = read_u32(bytes, 12);
    if (read_u32(bytes, 16) != kJsonChunk || json_length > total - 20)
        return make_error("GLB JSON chunk is missing");
    std::span<const std::uint8_t> bin;
    std::size_t next = 20 + json_length;
    // The binary chunk is optional. Without it `bin` stays empty, and an accessor that needs bytes
    // from it fails in read_floats.
    if (next + 8 <= total && read_u32(bytes, next + 4) == kBinChunk) {
        const std::size_t bin_length = read_u32(bytes, next);
        // The condition above guarantees that the subtraction cannot go below zero. With a total
        // of 100 and 40 bytes of JSON, `next` is 60, the data starts at 68 and at most 32 bytes
        // fit.
        if (bin_length > total - next - 8) return make_error("GLB binary chunk runs past the file");
        bin = bytes.subspan(next + 8, bin_length);
    }

    // The last argument turns exceptions off; bad JSON comes back as a discarded value, which is
    // tested next.
    Json doc = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + json_length, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return make_error("GLB JSON chunk is not a JSON object");
    // A list that is absent or of another type reads as empty. The result refers into `doc` or to
    // the shared empty array, so `doc` must not be changed while these references are in use.
    auto list = [&](const char* key) -> const Json& {
        static const Json empty = Json::array();
        auto it = doc.find(key);
        return it != doc.end() && it->is_array() ? *it : empty;
    };

    LoadedModel model;
    model.byte_size = bytes.size();
    const Json& nodes = list("nodes");
    // Sized before the loop because a node may name children that come later, and their parent is
    // written before their own turn.
    model.nodes.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Json& node = nodes[i];
        const std::string where = fmt::format("node {}", i);
        if (!node.is_object()) return make_error(where + " is not an object");
        if (auto name = node.find("name"); name != node.end() && name->is_string())
            model.nodes[i].name = name->get<std::string>();
        auto local = node_local(node, where);
        if (!local) return make_error(local.error());
        model.nodes[i].local = *local;
        if (auto children = node.find("children"); children != node.end()) {
            if (!children->is_array()) return make_error(where + ": children is not a list");
            for (const auto& child : *children) {
                if (!child.is_number_unsigned() || child.get<std::uint64_t>() >= nodes.size())
                    return make_error(where + ": child is not a node index");
                if (child.get<std::size_t>() == i)
                    return make_error(fmt::format("node {} is its own child", i));
                auto& parent = model.nodes[child.get<std::size_t>()].parent;
                // Also catches a child listed twice by the same node.
                if (parent)
                    return make_error(
                        fmt::format("node {} has more than one parent", child.get<std::size_t>()));
                parent = i;
            }
        }
    }
    // Every walk up the parents must reach a root.
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        std::size_t steps = 0;
        // Without a cycle a node has fewer ancestors than there are nodes, so a walk with more
        // steps than nodes must be repeating itself. With two nodes that are each other's parent,
        // the third step gives the error.
        for (auto at = model.nodes[i].parent; at; at = model.nodes[*at].parent)
            if (++steps > model.nodes.size())
                return make_error(fmt::format("node {} is part of a parent cycle", i));
    }

    const Json& skins = list("skins");
    for (std::size_t s = 0; s < skins.size(); ++s) {
        const std::string where = fmt::format("skin {}", s);
        const Json& skin = skins[s];
        if (!skin.is_object() || !skin.contains("joints") || !skin["joints"].is_array())
            return make_error(where + " has no joint list");
        ModelSkin out;
        // The order is kept, because inverse_binds is parallel to joints: entry k belongs to joint
        // k.
        for (const auto& joint : skin["joints"]) {
            if (!joint.is_number_unsigned() || joint.get<std::uint64_t>() >= nodes.size())
                return make_error(where + ": joint is not a node index");
            out.joints.push_back(joint.get<std::size_t>());
        }
        auto accessor = index_member(skin, "inverseBindMatrices", list("accessors").size(), where);
        if (!accessor) return make_error(accessor.error());
        if (*accessor) {
            auto matrices = read_matrices(doc, **accessor, bin, where);
            if (!matrices) return make_error(matrices.error());
            if (matrices->size() < out.joints.size())
                return make_error(where + ": fewer inverse bind matrices than joints");
            // Surplus matrices are dropped so that both lists have the same length.
            matrices->resize(out.joints.size());
            out.inverse_binds = std::move(*matrices);
        } else {
            // Skins may leave the matrices out, in which case each joint gets the identity.
            out.inverse_binds.assign(out.joints.size(), glm::mat4(1.0f));
        }
        model.skins.push_back(std::move(out));
    }

    const Json& animations = list("animations");
    for (std::size_t a = 0; a < animations.size(); ++a) {
        const std::string where = fmt::format("animation {}", a);
        const Json& animation = animations[a];
        if (!animation.is_object()) return make_error(where + " is not an object");
        AnimationClip clip;
        if (auto name = animation.find("name"); name != animation.end() && name->is_string())
            clip.name = name->get<std::string>();
        if (auto channels = animation.find("channels");
            channels != animation.end() && channels->is_array()) {
            for (const auto& channel : *channels) {
                // A channel that is not an object is treated as one with an empty target; it then
                // has no node and is skipped below instead of failing the file.
                const Json target =
                    channel.is_object() ? channel.value("target", Json::object()) : Json::object();
                if (!target.is_object())
                    return make_error(where + ": channel target is not an object");
                auto node = index_member(target, "node", nodes.size(), where);
                if (!node) return make_error(node.error());
                // A channel without a node drives something outside the node tree; it names no
                // bone.
                if (!*node) continue;
                // The path has to be set before read_sampler runs, since it decides whether values
                // are read as VEC3 or VEC4.
                AnimationChannel read{**node, text_or_empty(target, "path")};
                auto keys = read_sampler(doc, animation, channel, bin, read, where);
                if (!keys) return make_error(keys.error());
                // The clip lasts until the latest keyframe of its channels: channels ending at 1.0
                // and 2.5 give 2.5. Infinite and NaN times are left out so that they cannot spoil
                // the maximum.
                for (float time : read.times)
                    if (std::isfinite(time)) clip.duration = std::max(clip.duration, time);
                // Added even when read_sampler returned false; such a channel keeps its node and
                // path but has no keyframes.
                clip.channels.push_back(std::move(read));
            }
        }
        model.animations.push_back(std::move(clip));
    }
    return model;
}

}  // namespace vorn::animation
