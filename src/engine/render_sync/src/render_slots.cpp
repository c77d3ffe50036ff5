#include "vorn_engine/render_slots.hpp"

#include <gpu/gpu.hpp>
#include <vorn_engine/engine_helpers.hpp>

#include <algorithm>
#include <cmath>
#include <span>

namespace vorn::engine {

SlotMatrix normal_matrix_of(const SlotMatrix& m) {
    using V = std::array<float, 3>;
    const V a{m[0], m[1], m[2]}, b{m[4], m[5], m[6]}, c{m[8], m[9], m[10]};
    auto cross = [](const V& x, const V& y) {
        return V{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    };
    const V bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
    const float det = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
    if (!(std::fabs(det) >= 1e-8f)) return kIdentityMatrix;
    return {bc[0] / det, bc[1] / det, bc[2] / det, 0, ca[0] / det, ca[1] / det, ca[2] / det, 0,
            ab[0] / det, ab[1] / det, ab[2] / det, 0, 0,           0,           0,           1};
}

void RenderSlotTable::grow(std::uint32_t capacity) {
    capacity_ = capacity;
    for (auto* array :
         {&local, &parent_world, &object_transforms, &normal_matrices, &previous_transforms})
        array->resize(capacity, kIdentityMatrix);
    visuals.resize(capacity);
    object_data.resize(capacity, ObjectData{});
    dirty_flag_.resize(capacity, 0);
}

std::uint32_t RenderSlotTable::acquire() {
    std::uint32_t slot;
    if (!free_.empty()) {
        slot = *free_.begin();
        free_.erase(free_.begin());
    } else {
        if (next_ == capacity_) grow(capacity_ == 0 ? kInitialCapacity : capacity_ * 2);
        slot = next_++;
    }
    local[slot] = parent_world[slot] = kIdentityMatrix;
    visuals[slot] = ObjectVisuals{};
    object_data[slot] = ObjectData{};
    visuals_dirty = object_data_dirty = true;
    mark(slot);
    return slot;
}

bool RenderSlotTable::release(std::uint32_t slot) {
    if (is_free(slot)) return false;
    free_.insert(slot);
    return true;
}

void RenderSlotTable::mark(std::uint32_t slot) {
    if (dirty_flag_[slot]) return;
    dirty_flag_[slot] = 1;
    dirty_.push_back(slot);
}

void RenderSlotTable::set_local(std::uint32_t slot, const SlotMatrix& matrix) {
    if (slot >= capacity_) return;
    local[slot] = matrix;
    mark(slot);
}

void RenderSlotTable::set_parent_world(std::uint32_t slot, const SlotMatrix& matrix) {
    if (slot >= capacity_) return;
    parent_world[slot] = matrix;
    mark(slot);
}

std::size_t RenderSlotTable::compose() {
    const std::size_t composed = dirty_.size();
    for (std::uint32_t slot : dirty_) {
        dirty_flag_[slot] = 0;
        const SlotMatrix world = multiply(parent_world[slot], local[slot]);
        object_transforms[slot] = world;
        normal_matrices[slot] = normal_matrix_of(world);
    }
    dirty_.clear();
    if (composed > 0) transforms_dirty_ = true;
    return composed;
}

void RenderSlotTable::copy_transforms_to_previous() {
    if (capacity_ == 0) return;
    previous_transforms = object_transforms;
    previous_dirty_ = true;
}

namespace {

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span(values));
}

}  // namespace

Result<void> RenderSlotTable::upload(const gpu::Device& device, const gpu::Queue& queue) {
    if (capacity_ == 0) return {};
    if (gpu.capacity < capacity_) {
        using gpu::BufferUsage;
        const BufferUsage usage =
            BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc;
        auto make = [&](gpu::Buffer& buffer, const char* label,
                        std::uint64_t stride) -> Result<void> {
            auto made = gpu::create_buffer(
                device, {.label = label, .size = stride * capacity_, .usage = usage});
            if (!made) return make_error(made.error());
            buffer = *made;
            return {};
        };
        for (auto [buffer, label, stride] :
             {std::tuple{&gpu.local_mat, "Local Matrices Buffer", 64u},
              {&gpu.parent_world, "Parent World Buffer", 64u},
              {&gpu.object_transforms, "Object Transforms Buffer", 64u},
              {&gpu.normal_matrices, "Normal Matrices Buffer", 64u},
              {&gpu.prev_object_transforms, "Previous Object Transforms Buffer", 64u},
              {&gpu.object_visuals, "Object Visuals Buffer", 32u},
              {&gpu.object_data, "Object Data Buffer", 64u}})
            if (auto made = make(*buffer, label, stride); !made) return made;
        gpu.capacity = capacity_;
        gpu.version = gpu.version == 0xFFFFFFFFu ? 1 : gpu.version + 1;
        transforms_dirty_ = previous_dirty_ = visuals_dirty = object_data_dirty = true;
    }
    auto write = [&](const gpu::Buffer& buffer, std::span<const std::byte> bytes) -> Result<void> {
        if (auto w = gpu::queue_write_buffer(queue, buffer, 0, bytes); !w)
            return make_error(w.error());
        return {};
    };
    if (transforms_dirty_) {
        for (auto [buffer, values] : {std::pair{&gpu.local_mat, &local},
                                      {&gpu.parent_world, &parent_world},
                                      {&gpu.object_transforms, &object_transforms},
                                      {&gpu.normal_matrices, &normal_matrices}})
            if (auto w = write(*buffer, bytes_of(*values)); !w) return w;
        transforms_dirty_ = false;
    }
    if (previous_dirty_) {
        if (auto w = write(gpu.prev_object_transforms, bytes_of(previous_transforms)); !w) return w;
        previous_dirty_ = false;
    }
    if (visuals_dirty) {
        if (auto w = write(gpu.object_visuals, bytes_of(visuals)); !w) return w;
        visuals_dirty = false;
    }
    if (object_data_dirty) {
        if (auto w = write(gpu.object_data, bytes_of(object_data)); !w) return w;
        object_data_dirty = false;
    }
    return {};
}

}  // namespace vorn::engine
