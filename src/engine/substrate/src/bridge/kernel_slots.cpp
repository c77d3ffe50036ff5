// Slots 60-76: the numeric kernels. A source that may be the destination itself is copied
// before the destination is touched, so passing one id twice is well defined.

#include "slot_support.hpp"

#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include <algorithm>
#include <vector>

namespace vorn::engine::bridge {
namespace {

using scripting::SubstrateScalar;

// f(span of the buffer's words) under the resource scope; false for an unknown id.
template <class F>
bool on_words(void* ctx, std::uint64_t id, F&& f) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto* buffer = find_cpu_buffer(state, id);
        return buffer != nullptr && f(std::span<float>(buffer->storage));
    });
}

// f(destination words, copy of the source words); false when either is unknown.
template <class F>
bool on_pair(void* ctx, std::uint64_t destination, std::uint64_t source, F&& f) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto* src = find_cpu_buffer(state, source);
        if (!src) return false;
        const std::vector<float> copy = src->storage;
        auto* dst = find_cpu_buffer(state, destination);
        return dst != nullptr && f(std::span<float>(dst->storage), std::span<const float>(copy));
    });
}

SubstrateScalar to_scalar(std::optional<float> value) {
    return value ? SubstrateScalar{1, *value} : SubstrateScalar{};
}

SubstrateScalar reduce(void* ctx, std::uint64_t id, std::uint32_t op) {
    return with_state(ctx, SubstrateScalar{}, [&](ecs::World&, SubstrateState& state) {
        auto* buffer = find_cpu_buffer(state, id);
        return buffer ? to_scalar(nx::reduce(buffer->storage, op)) : SubstrateScalar{};
    });
}

SubstrateScalar dot(void* ctx, std::uint64_t a, std::uint64_t b) {
    return with_state(ctx, SubstrateScalar{}, [&](ecs::World&, SubstrateState& state) {
        auto* first = find_cpu_buffer(state, a);
        auto* second = find_cpu_buffer(state, b);
        if (!first || !second) return SubstrateScalar{};
        return SubstrateScalar{1, nx::dot(first->storage, second->storage)};
    });
}

bool sin_cos_to(void* ctx, std::uint64_t angles, std::uint64_t sine, std::uint64_t cosine) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto* source = find_cpu_buffer(state, angles);
        if (!source) return false;
        std::vector<float> sines, cosines;
        nx::sin_cos(source->storage, sines, cosines);
        // The sine output is written before the cosine output is looked up.
        auto* sine_out = find_cpu_buffer(state, sine);
        if (!sine_out) return false;
        std::copy_n(sines.begin(), std::min(sines.size(), sine_out->storage.size()),
                    sine_out->storage.begin());
        auto* cosine_out = find_cpu_buffer(state, cosine);
        if (!cosine_out) return false;
        std::copy_n(cosines.begin(), std::min(cosines.size(), cosine_out->storage.size()),
                    cosine_out->storage.begin());
        return true;
    });
}

bool wander_yaw2d(void* ctx, std::uint64_t positions, std::uint64_t yaws, std::uint64_t rotations,
                  float speed, float jitter, std::uint64_t seed) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto pos = view_of(state, positions);
        auto yaw = view_of(state, yaws);
        if (!pos || !yaw) return false;
        std::optional<nx::BufferView> rot;
        if (rotations != 0) {
            rot = view_of(state, rotations);
            if (!rot) return false;
        }
        return nx::wander_yaw2d(*pos, *yaw, rot, speed, jitter, seed);
    });
}

bool two_views(void* ctx, std::uint64_t a, std::uint64_t b,
               bool (*f)(nx::BufferView, nx::BufferView, float), float arg) {
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto first = view_of(state, a);
        auto second = view_of(state, b);
        return first && second && f(*first, *second, arg);
    });
}

}  // namespace

void fill_kernel_slots(scripting::SubstrateCallbackTable& table) {
    table.unary = [](void* ctx, std::uint64_t id, std::uint32_t op) {
        return on_words(ctx, id, [&](std::span<float> w) { return nx::unary(w, op); });
    };
    table.binary_scalar = [](void* ctx, std::uint64_t id, std::uint32_t op, float s) {
        return on_words(ctx, id, [&](std::span<float> w) { return nx::binary_scalar(w, op, s); });
    };
    table.binary_buffer = [](void* ctx, std::uint64_t dst, std::uint64_t src, std::uint32_t op) {
        return on_pair(ctx, dst, src, [&](std::span<float> d, std::span<const float> s) {
            return nx::binary_buffer(d, s, op);
        });
    };
    table.reduce = reduce;
    table.dot = dot;
    table.clamp_scalar = [](void* ctx, std::uint64_t id, float lo, float hi) {
        return on_words(ctx, id, [&](std::span<float> w) {
            nx::clamp_scalar(w, lo, hi);
            return true;
        });
    };
    table.strided = [](void* ctx, std::uint64_t id, std::uint32_t op, float value,
                       std::uint32_t stride, std::uint32_t offset) {
        return on_words(
            ctx, id, [&](std::span<float> w) { return nx::strided(w, op, value, stride, offset); });
    };
    table.strided_from = [](void* ctx, std::uint64_t dst, std::uint64_t src, std::uint32_t op,
                            float scale, std::uint32_t dst_stride, std::uint32_t dst_offset,
                            std::uint32_t src_stride, std::uint32_t src_offset) {
        return on_pair(ctx, dst, src, [&](std::span<float> d, std::span<const float> s) {
            return nx::strided_from(d, s, op, scale, dst_stride, dst_offset, src_stride,
                                    src_offset);
        });
    };
    table.fill_random_uniform = [](void* ctx, std::uint64_t id, float lo, float hi,
                                   std::uint64_t seed) {
        return on_words(ctx, id, [&](std::span<float> w) {
            nx::fill_random_uniform(w, lo, hi, seed);
            return true;
        });
    };
    table.fill_random_normal = [](void* ctx, std::uint64_t id, float mean, float deviation,
                                  std::uint64_t seed) {
        return on_words(ctx, id, [&](std::span<float> w) {
            nx::fill_random_normal(w, mean, deviation, seed);
            return true;
        });
    };
    // The same routines as the handle methods axpby and lerp.
    table.axpby = [](void* ctx, std::uint64_t y, float alpha, std::uint64_t x, float beta) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
            return axpby_cpu_buffers(s, y, alpha, x, beta);
        });
    };
    table.lerp_to = [](void* ctx, std::uint64_t dst, std::uint64_t target, float t) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& s) {
            return lerp_cpu_buffers(s, dst, target, t);
        });
    };
    table.sin_cos_to = sin_cos_to;
    table.wander_yaw2d = wander_yaw2d;
    table.quat_from_yaw = [](void* ctx, std::uint64_t output, std::uint64_t yaws) {
        return two_views(
            ctx, output, yaws,
            [](nx::BufferView o, nx::BufferView y, float) { return nx::quat_from_yaw(o, y); },
            0.0f);
    };
    table.integrate_position = [](void* ctx, std::uint64_t positions, std::uint64_t velocities,
                                  float dt) {
        return two_views(ctx, positions, velocities, nx::integrate_position, dt);
    };
    table.normalize_vec3 = [](void* ctx, std::uint64_t id) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
            auto view = view_of(state, id);
            return view && nx::normalize_vec3(*view);
        });
    };
}

}  // namespace vorn::engine::bridge
