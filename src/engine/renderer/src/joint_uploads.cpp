#include "vorn_engine/joint_uploads.hpp"

#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace vorn::engine {
namespace {

constexpr Matrix4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

vorn::log::LogThrottle& missing_slot_throttle() {
    static vorn::log::LogThrottle throttle(std::chrono::seconds(1));
    return throttle;
}

vorn::log::LogThrottle& count_mismatch_throttle() {
    static vorn::log::LogThrottle throttle(std::chrono::seconds(1));
    return throttle;
}

std::atomic<bool>& invalid_joints_reported() {
    static std::atomic<bool> reported{false};
    return reported;
}

std::string repeat_suffix(const vorn::log::ThrottleDecision& decision) {
    return decision.count >= 2 ? fmt::format(" (x{} since the previous line)", decision.count)
                               : std::string();
}

bool usable_joint(const Matrix4& m) {
    return std::all_of(m.begin(), m.end(),
                       [](float v) { return std::isfinite(v) && std::fabs(v) < 100000.0f; });
}

// One queue write of matrices at a matrix index; a write the buffer cannot hold is reported
// and leaves it as it was.
bool write_matrices(const RendererState& state, const gpu::Buffer& buffer, const char* what,
                    std::uint64_t first, std::span<const Matrix4> matrices) {
    if (matrices.empty()) return true;
    if (auto written =
            gpu::queue_write_buffer(state.queue, buffer, first * 64, std::as_bytes(matrices));
        !written) {
        VORN_WARN("[renderer] {} not written at matrix {}: {}", what, first, written.error());
        return false;
    }
    return true;
}

Matrix4 to_matrix4(const glm::mat4& m) {
    Matrix4 out;
    std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
    return out;
}

// Grows a matrix buffer to `matrices` matrices exactly, copying what it held.
void grow_matrix_buffer(RendererState& state, gpu::Buffer& buffer, std::uint64_t matrices,
                        const char* label, const char* copy_label) {
    const std::uint64_t bytes = std::max<std::uint64_t>(matrices * 64, 64);
    const std::uint64_t current = buffer ? gpu::buffer_size(buffer) : 0;
    if (current >= bytes) return;
    auto grown = gpu::create_buffer(
        state.device,
        {label, bytes,
         gpu::BufferUsage::Storage | gpu::BufferUsage::CopySrc | gpu::BufferUsage::CopyDst});
    if (!grown) {
        VORN_ERROR("[renderer] {} not grown to {} bytes: {}", label, bytes, grown.error());
        return;
    }
    if (current > 0) {
        auto encoder = gpu::create_command_encoder(state.device, {copy_label});
        gpu::copy_buffer_to_buffer(encoder, buffer, 0, *grown, 0, current);
        if (auto commands = gpu::finish(encoder); commands)
            (void)gpu::queue_submit(state.queue, *commands);
    }
    buffer = *grown;
    ++state.resource_generation;
}

}  // namespace

std::uint64_t allocate_node_slot(RendererState& state, const Model* model) {
    NodeSlotTable& table = state.node_slots;
    if (table.slots.empty()) table.slots.push_back(NodeSlot{0, 0, 1, 0});
    const std::uint64_t nodes =
        model != nullptr ? std::max<std::size_t>(model->nodes.size(), 1) : 1;
    const ModelSkin* skin =
        model != nullptr && !model->skins.empty() ? &model->skins.front() : nullptr;
    const std::uint64_t joints = skin != nullptr ? skin->joints.size() : 0;
    std::uint64_t slot = table.slots.size();
    auto reused = std::find_if(table.free.begin(), table.free.end(), [&](std::uint64_t at) {
        return table.slots[at].node_count == nodes && table.slots[at].joint_count == joints;
    });
    if (reused != table.free.end()) {
        slot = *reused;
        *reused = table.free.back();
        table.free.pop_back();
    } else {
        NodeSlot made{0, 0, nodes, joints};
        for (const NodeSlot& earlier : table.slots) {
            made.node_offset += earlier.node_count;
            made.joint_offset += earlier.joint_count;
        }
        table.slots.push_back(made);
        grow_matrix_buffer(state, state.objects.node_transforms, made.node_offset + nodes,
                           "Node Transforms Buffer", "node_transforms resize copy");
        grow_matrix_buffer(state, state.objects.joint_matrices, made.joint_offset + joints,
                           "Joint Matrices Buffer", "joint_matrices resize copy");
    }
    if (model == nullptr || model->nodes.empty()) return slot;
    std::vector<glm::mat4> locals;
    for (const ModelNode& node : model->nodes)
        locals.push_back(node.local);
    const std::vector<glm::mat4> globals = global_node_transforms(*model, locals);
    const bool using_globals = globals.size() == locals.size();
    std::vector<Matrix4> matrices;
    for (const glm::mat4& m : using_globals ? globals : locals)
        matrices.push_back(to_matrix4(m));
    // Described once per process, by the first slot allocated while DEBUG lines pass.
    static std::atomic<bool> upload_described{false};
    constexpr std::string_view kLogType =
        vorn::log::log_category_for_path(vorn::log::call_site_path(__FILE__));
    if (vorn::log::record_passes(vorn::log::RecordLevel::Debug, kLogType) &&
        !upload_described.exchange(true)) {
        const glm::mat4& first = using_globals ? globals.front() : locals.front();
        VORN_DEBUG(
            "  Node transforms upload: using_globals={} sample_scale=({:.3f}, {:.3f}, {:.3f})",
            using_globals, glm::length(glm::vec3(first[0])), glm::length(glm::vec3(first[1])),
            glm::length(glm::vec3(first[2])));
    }
    write_node_transforms(state, slot, matrices);
    if (skin == nullptr) return slot;
    matrices.clear();
    for (const glm::mat4& joint : skin_joint_matrices(*skin, globals))
        matrices.push_back(to_matrix4(joint));
    upload_joint_matrices(state, slot, matrices);
    VORN_DEBUG("  Initialized {} bind-pose joint matrices", matrices.size());
    return slot;
}

void free_node_slot(RendererState& state, std::uint64_t slot) {
    NodeSlotTable& table = state.node_slots;
    if (slot == kIdentityNodeSlot || slot >= table.slots.size()) return;
    if (std::find(table.free.begin(), table.free.end(), slot) == table.free.end())
        table.free.push_back(slot);
}

bool write_node_transforms(RendererState& state, std::uint64_t slot,
                           std::span<const Matrix4> matrices) {
    const auto& slots = state.node_slots.slots;
    if (slot >= slots.size() || matrices.size() != slots[slot].node_count) return false;
    ++state.caster_source_generation;
    return write_matrices(state, state.objects.node_transforms, "node transforms",
                          slots[slot].node_offset, matrices);
}

bool upload_joint_matrices(RendererState& state, std::uint64_t slot,
                           std::span<const Matrix4> matrices,
                           std::chrono::steady_clock::time_point now) {
    NodeSlotTable& table = state.node_slots;
    if (slot >= table.slots.size()) {
        const auto decision = missing_slot_throttle().check_keyed(slot, now);
        if (decision.emit)
            VORN_WARN("Instance {} not found for joint matrix update{}", slot,
                      repeat_suffix(decision));
        return false;
    }
    const NodeSlot& record = table.slots[slot];
    if (matrices.size() != record.joint_count) {
        const auto decision = count_mismatch_throttle().check_keyed(slot, now);
        if (decision.emit)
            VORN_WARN(
                "Joint matrix count mismatch for instance {}: got {}, expected {} — joints not "
                "uploaded, mesh renders against stale joint data{}",
                slot, matrices.size(), record.joint_count, repeat_suffix(decision));
        return false;
    }
    table.staging.assign(matrices.begin(), matrices.end());
    std::size_t replaced = 0;
    for (Matrix4& m : table.staging) {
        if (usable_joint(m)) continue;
        m = kIdentity;
        ++replaced;
    }
    bool expected = false;
    if (replaced > 0 && invalid_joints_reported().compare_exchange_strong(expected, true))
        VORN_ERROR(
            "❌ {} invalid joint matrices detected during GPU upload (replaced with identity) - "
            "this will cause rendering issues!",
            replaced);
    if (!write_matrices(state, state.objects.joint_matrices, "joint matrices", record.joint_offset,
                        table.staging))
        return false;
    ++table.joint_uploads;
    return true;
}

Result<bool> write_global_joint_transforms(RendererState& state, std::uint64_t slot,
                                           std::span<const Matrix4> matrices) {
    NodeSlotTable& table = state.node_slots;
    if (slot >= table.slots.size() || matrices.size() != table.slots[slot].joint_count)
        return false;
    const NodeSlot& record = table.slots[slot];
    const std::uint64_t needed = (record.joint_offset + matrices.size()) * 64;
    gpu::Buffer& buffer = state.objects.global_joint_transforms;
    if (!buffer || gpu::buffer_size(buffer) < needed) {
        auto made = gpu::create_buffer(
            state.device, {"Global Joint Transforms Buffer", std::max<std::uint64_t>(needed, 64),
                           gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        buffer = *made;
        table.global_joint_generation = table.global_joint_generation == ~std::uint64_t{0}
                                            ? 1
                                            : table.global_joint_generation + 1;
    }
    return write_matrices(state, buffer, "global joint transforms", record.joint_offset, matrices);
}

void reset_joint_upload_warnings() {
    missing_slot_throttle().flush();
    count_mismatch_throttle().flush();
    invalid_joints_reported() = false;
}

}  // namespace vorn::engine
