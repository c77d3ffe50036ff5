/*
 * Merges the bones of the skinned meshes in a scene into one skin. build_unified_skin runs a
 * short-lived Skeleton in a fixed order: align moves boned meshes into one shared bind space and
 * records a bind per bone name, select_joints turns nodes into a joint list with parents and
 * binds, and weigh writes joint indices and weights into the vertices. Later steps read the maps
 * that earlier ones fill. Matrices act on column vectors, with the parent on the left, and the
 * scene's bone offsets are transposed before use.
 */
#include "convert.hpp"
#include "mat4.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::assimp {

Mat4 identity_mat4() {
    Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// Adjugate divided by determinant. Transposing the input transposes the result, so the formulas
// serve row-major and column-major storage alike. A zero or non-finite determinant gives the
// all-zero matrix, not an error.
Mat4 inverse(const Mat4& m) {
    // Cofactor expansion in double precision.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m[i];
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Reuses four cofactors computed above. For a scale by 2 with a last diagonal element of 1,
    // inv[0] = 2 * 2 * 1 = 4, det = 2 * 4 = 8 and out[0] = 4 / 8 = 0.5.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    Mat4 out{};
    if (det == 0.0 || !std::isfinite(det)) return out;
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(inv[i] / det);
    return out;
}

namespace {

// The tolerance is absolute and covers the translation too, so an offset of 0.001 already counts
// as a real transform.
bool near_identity(const Mat4& m) {
    const Mat4 id = identity_mat4();
    for (int i = 0; i < 16; ++i)
        if (std::fabs(m[i] - id[i]) > 0.00001f) return false;
    return true;
}

// Floats ordered totally (negative NaN first, positive NaN last), as an integer key.
std::int32_t total_order_key(float f) {
    std::int32_t bits;
    std::memcpy(&bits, &f, 4);
    // The shifts give 0x7fffffff for negatives and 0 otherwise, so the XOR flips the magnitude
    // bits of negatives alone and reverses their order. +0.0 maps to 0, -0.0 to -1, and -1.0
    // (0xbf800000) to 0xc07fffff, which is lower still.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::array<float, 3> skeleton_cross(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Working state for one run of build(). The scene is only read; the model is changed in place. The
// object keeps references, so its arguments must outlive it.
class Skeleton {
  public:
    Skeleton(const AssimpScene& scene, ImportedModel& model,
             const std::map<std::string, std::size_t>& node_of_name)
        : scene_(scene), model_(model), node_of_name_(node_of_name) {}

    // Runs once per object, because skin_ is moved out at the end. If no bone matches a node, no
    // skin is added, though align may already have moved vertices.
    void build() {
        // Mesh m of the scene and mesh m of the model are taken as the same mesh, so both counts
        // bound the loop.
        for (std::size_t m = 0; m < scene_.meshes.size() && m < model_.meshes.size(); ++m)
            if (!scene_.meshes[m].bones.empty()) align(m);
        if (bone_binds_.empty()) return;
        select_joints();
        if (skin_.joint_nodes.empty()) return;
        weigh();
        model_.skins.push_back(std::move(skin_));
    }

  private:
    // A node without a stored transform counts as identity, so the chain walks need no range check
    // of their own.
    Mat4 local(std::size_t n) const {
        return n < model_.node_locals.size() ? model_.node_locals[n] : identity_mat4();
    }
    std::optional<std::size_t> parent(std::size_t n) const {
        if (n >= model_.node_parents.size() || !model_.node_parents[n]) return std::nullopt;
        return static_cast<std::size_t>(*model_.node_parents[n]);
    }
    // Walks are bounded by the node count: a malformed buffer may link the nodes in a loop.
    std::size_t walk_limit() const { return model_.node_parents.size() + 1; }

    // Each ancestor is multiplied on the left: for a chain root, a, n the result is local(root) x
    // local(a) x local(n).
    Mat4 world(std::size_t n) const {
        Mat4 out = local(n);
        std::optional<std::size_t> p = parent(n);
        for (std::size_t steps = 0; p && steps < walk_limit(); ++steps) {
            out = mul(local(*p), out);
            p = parent(*p);
        }
        return out;
    }

    std::optional<std::size_t> node_named(const std::string& name) const {
        auto it = node_of_name_.find(name);
        if (it == node_of_name_.end()) return std::nullopt;
        return it->second;
    }

    // Scores how well a mesh transform fits the bone offsets. A bone's most heavily weighted
    // vertex goes through the candidate and then the offset into bone space, where its distance
    // from the origin should be small. The result is the mean distance, so lower is better.
    double residual(const SceneMesh& mesh, const Mat4& candidate) const {
        double sum = 0.0;
        int samples = 0;
        for (const SceneBone& bone : mesh.bones) {
            if (samples >= 64) break;
            if (bone.weights.empty()) continue;
            const SceneVertexWeight* best = &bone.weights[0];
            // With >= the last of several equal weights wins, and the integer keys keep the
            // comparison well defined for NaN.
            for (const SceneVertexWeight& w : bone.weights)
                if (total_order_key(w.weight) >= total_order_key(best->weight)) best = &w;
            if (best->weight < 0.25f || best->vertex_id >= mesh.positions.size()) continue;
            const auto p = transform_point(mul(transpose(bone.offset_matrix), candidate),
                                           mesh.positions[best->vertex_id]);
            sum += std::sqrt(double{p[0]} * p[0] + double{p[1]} * p[1] + double{p[2]} * p[2]);
            ++samples;
        }
        // Which bones are sampled does not depend on the candidate. Without samples each score is
        // infinity, and since infinity < infinity is false, align keeps its starting guess.
        return samples == 0 ? std::numeric_limits<double>::infinity() : sum / samples;
    }

    // Finds the transform that carries mesh m into the shared bind space, bakes it into the
    // model's vertices and records binds for bones not met before. The starting guess comes from a
    // bone already bound, else from the reference bone, else it is identity. Meshes are handled in
    // order, because each builds on the binds left by earlier ones.
    void align(std::size_t m) {
        const SceneMesh& mesh = scene_.meshes[m];
        // Relies on build() passing only meshes that have at least one bone.
        const Mat4 first_offset = transpose(mesh.bones[0].offset_matrix);
        std::optional<Mat4> base;
        for (const SceneBone& bone : mesh.bones) {
            auto known = bone_binds_.find(bone.name);
            if (known != bone_binds_.end()) {
                // A shared bone must sit in the same place for both meshes, so known x base =
                // offset. If known moves x by -10 and offset by -12, base moves it by 10 - 12 =
                // -2: a vertex at 12 lands at 10, which known takes to 0.
                base = mul(inverse(known->second), transpose(bone.offset_matrix));
                break;
            }
        }
        if (!base && reference_) {
            auto r = node_named(reference_->first);
            auto f = node_named(mesh.bones[0].name);
            // With no shared bone, the node hierarchy links the meshes. Read right to left: mesh
            // space, its first bone, the world, the reference bone, the reference mesh's space.
            if (r && f)
                base = mul(mul(mul(inverse(reference_->second), inverse(world(*r))), world(*f)),
                           first_offset);
        }
        if (!reference_) reference_ = {mesh.bones[0].name, first_offset};

        Mat4 best = base.value_or(identity_mat4());
        double err = residual(mesh, best);
        bool replaced = false;
        for (std::size_t n = 0; n < scene_.nodes.size(); ++n) {
            const auto& meshes = scene_.nodes[n].meshes;
            if (std::find(meshes.begin(), meshes.end(), m) == meshes.end()) continue;
            for (const Mat4& candidate : {local(n), world(n)}) {
                const double e = residual(mesh, candidate);
                // A node transform must more than halve the error to win, so near ties keep the
                // current choice. From a starting error of 10, a local transform scoring 4 is
                // taken, and the world transform must then score below 2.
                if (e < 0.5 * err) {
                    best = candidate;
                    err = e;
                    replaced = true;
                }
            }
            break;
        }

        const bool identity = near_identity(best);
        if (!identity) {
            // The normal matrix: the inverse transpose of the upper 3x3, from its columns.
            const std::array<float, 3> c0{best[0], best[1], best[2]}, c1{best[4], best[5], best[6]},
                c2{best[8], best[9], best[10]};
            const auto n0 = skeleton_cross(c1, c2), n1 = skeleton_cross(c2, c0),
                       n2 = skeleton_cross(c0, c1);
            const float det = c0[0] * n0[0] + c0[1] * n0[1] + c0[2] * n0[2];
            for (ImportedVertex& v : model_.meshes[m].vertices) {
                v.position = transform_point(best, v.position);
                const auto& nv = v.normal;
                v.normal = normalized({(n0[0] * nv[0] + n0[1] * nv[1] + n0[2] * nv[2]) / det,
                                       (n1[0] * nv[0] + n1[1] * nv[1] + n1[2] * nv[2]) / det,
                                       (n2[0] * nv[0] + n2[1] * nv[1] + n2[2] * nv[2]) / det});
                const auto t =
                    normalized(transform_vector(best, {v.tangent[0], v.tangent[1], v.tangent[2]}));
                v.tangent = {t[0], t[1], t[2], v.tangent[3]};
            }
        }
        const Mat4 undo = inverse(best);
        for (const SceneBone& bone : mesh.bones) {
            // The first mesh to bring in a bone fixes its bind; later meshes do not overwrite it.
            if (bone_binds_.count(bone.name)) continue;
            const Mat4 offset = transpose(bone.offset_matrix);
            // Moving the vertices by best must not change where a bone sees them: offset x undo x
            // best x v = offset x v. A node transform that replaced the guess was scored as offset
            // x best, so that offset already expects moved vertices and is stored as it is.
            bone_binds_.emplace(bone.name, !identity && !replaced ? mul(offset, undo) : offset);
        }
    }

    // Marks nodes, numbers them as joints, then finds parents and binds. These are separate passes
    // because a parent can have a higher node index than its child.
    void select_joints() {
        const std::size_t count = model_.node_names.size();
        std::vector<bool> keep(count, false);
        auto carries_meshes = [&](std::size_t n) {
            return n < scene_.nodes.size() && !scene_.nodes[n].meshes.empty();
        };
        for (const auto& [name, bind] : bone_binds_) {
            auto node = node_named(name);
            if (!node) {
                log::log_at(log::RecordLevel::Warn, "UNKNOWN",
                            "[assimp] Skin bone '" + name +
                                "' matches no node; it is dropped from the unified skeleton.");
                continue;
            }
            keep[*node] = true;
            std::optional<std::size_t> p = parent(*node);
            // Stopping at a node already kept avoids repeated climbs and also ends the climb when
            // the links form a loop.
            while (p && *p != 0 && !carries_meshes(*p) && !keep[*p]) {
                keep[*p] = true;
                p = parent(*p);
            }
        }
        std::vector<std::size_t> pending;
        for (std::size_t n = 0; n < count; ++n)
            if (keep[n]) pending.push_back(n);
        // Spreads to the descendants of kept nodes, stopping at nodes that carry meshes. Marking
        // before pushing queues a node only once. Scene and model nodes must share the same
        // indices here.
        while (!pending.empty()) {
            const std::size_t n = pending.back();
            pending.pop_back();
            for (std::uint32_t c : scene_.nodes[n].children) {
                if (c >= count || keep[c] || carries_meshes(c)) continue;
                keep[c] = true;
                pending.push_back(c);
            }
        }
        for (std::size_t n = 0; n < count; ++n) {
            // Weights find joints by name, so just the first node of a name becomes a joint.
            if (!keep[n] || joint_of_name_.count(model_.node_names[n])) continue;
            // Joint indices are 16-bit: the list may reach 65536 entries, the last with index
            // 65535, and further nodes are left out.
            if (skin_.joint_nodes.size() > std::numeric_limits<std::uint16_t>::max()) break;
            joint_of_name_.emplace(model_.node_names[n],
                                   static_cast<std::uint16_t>(skin_.joint_nodes.size()));
            joint_of_node_.emplace(n, skin_.joint_nodes.size());
            skin_.joint_nodes.push_back(n);
            skin_.joint_names.push_back(model_.node_names[n]);
        }
        const std::size_t joints = skin_.joint_nodes.size();
        // The parent is the nearest ancestor that is a joint, stepping over nodes left out; -1
        // marks a root joint.
        for (std::size_t j = 0; j < joints; ++j) {
            std::int32_t parent_joint = -1;
            std::optional<std::size_t> p = parent(skin_.joint_nodes[j]);
            for (std::size_t steps = 0; p && steps < walk_limit(); ++steps) {
                auto joint = joint_of_node_.find(*p);
                if (joint != joint_of_node_.end()) {
                    parent_joint = static_cast<std::int32_t>(joint->second);
                    break;
                }
                p = parent(*p);
            }
            skin_.joint_parents.push_back(parent_joint);
        }
        // bind() reads and writes both arrays, so they need a slot per joint before the first
        // call.
        bind_cache_.assign(joints, std::nullopt);
        in_progress_.assign(joints, false);
        for (std::size_t j = 0; j < joints; ++j)
            skin_.inverse_binds.push_back(inverse(bind(j)));
        for (std::size_t j = 0; j < joints; ++j)
            skin_.rest_locals.push_back(chain_to_parent_joint(j, true));
    }

    // local(a_k) x ... x local(a_1) x local(node), the ancestors up to (not including) the
    // parent joint's node; for a root joint up to node 0 when `root_stops_at_scene_root`.
    Mat4 chain_to_parent_joint(std::size_t j, bool root_stops_at_scene_root) const {
        const std::size_t node = skin_.joint_nodes[j];
        const std::int32_t pj = skin_.joint_parents[j];
        const bool has_stop = pj >= 0 || root_stops_at_scene_root;
        const std::size_t stop = pj >= 0 ? skin_.joint_nodes[static_cast<std::size_t>(pj)] : 0;
        Mat4 out = local(node);
        std::optional<std::size_t> p = parent(node);
        // For nodes 0 > 1 > 2 > 3 with joints at 1 and 3, the result for 3 is local(2) x local(3).
        for (std::size_t steps = 0; p && !(has_stop && *p == stop) && steps < walk_limit();
             ++steps) {
            out = mul(local(*p), out);
            p = parent(*p);
        }
        return out;
    }

    // Gives the transform from joint space to the shared bind space. A bone with a recorded offset
    // uses its inverse; other joints build on their parent joint's bind, by recursion.
    Mat4 bind(std::size_t j) {
        if (bind_cache_[j]) return *bind_cache_[j];
        Mat4 out;
        auto known = bone_binds_.find(skin_.joint_names[j]);
        const std::int32_t pj = skin_.joint_parents[j];
        if (known != bone_binds_.end()) {
            out = inverse(known->second);
        } else if (pj < 0 || in_progress_[static_cast<std::size_t>(pj)]) {
            // A root, or a joint whose parent is still being computed because the parents form a
            // loop, uses its local transform, which ends the recursion.
            out = local(skin_.joint_nodes[j]);
        } else {
            in_progress_[j] = true;
            // pj is not negative here, so the walk stops at the parent joint whatever the flag
            // says.
            out = mul(bind(static_cast<std::size_t>(pj)), chain_to_parent_joint(j, false));
            in_progress_[j] = false;
        }
        bind_cache_[j] = out;
        return out;
    }

    void weigh() {
        for (std::size_t m = 0; m < scene_.meshes.size() && m < model_.meshes.size(); ++m) {
            const SceneMesh& sm = scene_.meshes[m];
            if (sm.bones.empty()) continue;
            std::vector<ImportedVertex>& vertices = model_.meshes[m].vertices;
            std::vector<std::vector<std::pair<std::uint16_t, float>>> influences(vertices.size());
            for (const SceneBone& bone : sm.bones) {
                auto joint = joint_of_name_.find(bone.name);
                if (joint == joint_of_name_.end()) continue;
                // Zero, negative and NaN weights all fail the test against 0.
                for (const SceneVertexWeight& w : bone.weights)
                    if (w.vertex_id < vertices.size() && w.weight > 0.0f)
                        influences[w.vertex_id].emplace_back(joint->second, w.weight);
            }
            for (std::size_t v = 0; v < vertices.size(); ++v) {
                auto& list = influences[v];
                // A stable sort keeps equal weights in bone order, so the choice of four is
                // repeatable.
                std::stable_sort(list.begin(), list.end(),
                                 [](const auto& a, const auto& b) { return a.second > b.second; });
                float sum = 0.0f;
                ImportedVertex& vertex = vertices[v];
                vertex.joints = {};
                vertex.weights = {};
                for (std::size_t k = 0; k < list.size() && k < 4; ++k) {
                    vertex.joints[k] = list[k].first;
                    vertex.weights[k] = list[k].second;
                    sum += list[k].second;
                }
                // Weights 0.5, 0.25, 0.125, 0.0625 and 0.0625 keep the first four, which sum to
                // 0.9375, so the strongest becomes 0.533. A vertex without influences keeps four
                // zeros.
                if (sum > 0.0f)
                    for (float& w : vertex.weights)
                        w /= sum;
            }
        }
    }

    const AssimpScene& scene_;
    ImportedModel& model_;
    const std::map<std::string, std::size_t>& node_of_name_;
    // Bone name to the matrix from shared bind space to bone space.
    std::map<std::string, Mat4> bone_binds_;
    // First bone and its offset from the first boned mesh, the link for meshes that share no bone
    // with earlier ones.
    std::optional<std::pair<std::string, Mat4>> reference_;
    std::map<std::string, std::uint16_t> joint_of_name_;
    std::map<std::size_t, std::size_t> joint_of_node_;
    std::vector<std::optional<Mat4>> bind_cache_;
    // True while bind() is working on that joint; this is what detects parent loops.
    std::vector<bool> in_progress_;
    ImportedSkin skin_;
};

}  // namespace

// Adds at most one skin. The indices in node_of_name must be below the node count, as they index
// the joint marks directly.
void build_unified_skin(const AssimpScene& scene, ImportedModel& model,
                        const std::map<std::string, std::size_t>& node_of_name) {
    Skeleton(scene, model, node_of_name).build();
}

}  // namespace vorn::assimp
