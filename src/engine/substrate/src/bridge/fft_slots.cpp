// Slots 77-84: the spectrum kernels. Every input is copied before an output is written, so
// an input passed again as an output still reads its old words.

#include "slot_support.hpp"

#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include <vector>

namespace vorn::engine::bridge {
namespace {

std::optional<std::vector<float>> copy_of(SubstrateState& state, BufferId id) {
    auto* buffer = find_cpu_buffer(state, id);
    if (!buffer) return std::nullopt;
    return buffer->storage;
}

std::span<float> words_of(SubstrateState& state, BufferId id) {
    auto* buffer = find_cpu_buffer(state, id);
    return buffer ? std::span<float>(buffer->storage) : std::span<float>();
}

bool fft1d(void* ctx, std::uint64_t re, std::uint64_t im, bool inverse) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto imag = copy_of(state, im);
        auto* real = find_cpu_buffer(state, re);
        if (!imag || !real || real->storage.size() != imag->size()) return false;
        if (!nx::fft1d(real->storage, *imag, inverse)) return false;
        auto out = words_of(state, im);
        std::copy(imag->begin(), imag->end(), out.begin());
        return true;
    });
}

bool rfft1d(void* ctx, std::uint64_t input, std::uint64_t re, std::uint64_t im) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto samples = copy_of(state, input);
        if (!samples || samples->empty()) return false;
        auto* real = find_cpu_buffer(state, re);
        if (!real) return false;
        // The imaginary output is looked up after the real one is written; a missing one reads as
        // an empty span, which fails the length check there.
        auto* imag = find_cpu_buffer(state, im);
        std::span<float> imag_words = imag ? std::span<float>(imag->storage) : std::span<float>();
        return nx::rfft1d(*samples, real->storage, imag_words);
    });
}

bool irfft1d(void* ctx, std::uint64_t re, std::uint64_t im, std::uint64_t output) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto real = copy_of(state, re);
        auto imag = copy_of(state, im);
        auto* out = find_cpu_buffer(state, output);
        return real && imag && out && nx::irfft1d(*real, *imag, out->storage);
    });
}

bool fft2d(void* ctx, std::uint64_t re, std::uint64_t im, std::uint32_t width, std::uint32_t height,
           bool inverse) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto imag = copy_of(state, im);
        auto* real = find_cpu_buffer(state, re);
        if (!imag || !real || !nx::fft2d(real->storage, *imag, width, height, inverse))
            return false;
        auto out = words_of(state, im);
        std::copy(imag->begin(), imag->end(), out.begin());
        return true;
    });
}

bool rfft2d(void* ctx, std::uint64_t input, std::uint64_t re, std::uint64_t im, std::uint32_t width,
            std::uint32_t height) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto samples = copy_of(state, input);
        auto* real = find_cpu_buffer(state, re);
        if (!samples || !real) return false;
        auto* imag = find_cpu_buffer(state, im);
        std::span<float> imag_words = imag ? std::span<float>(imag->storage) : std::span<float>();
        return nx::rfft2d(*samples, real->storage, imag_words, width, height);
    });
}

bool irfft2d(void* ctx, std::uint64_t re, std::uint64_t im, std::uint64_t output,
             std::uint32_t width, std::uint32_t height) {
    if (re == im) return false;
    return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
        auto real = copy_of(state, re);
        auto imag = copy_of(state, im);
        auto* out = find_cpu_buffer(state, output);
        return real && imag && out && nx::irfft2d(*real, *imag, out->storage, width, height);
    });
}

}  // namespace

void fill_spectrum_slots(scripting::SubstrateCallbackTable& table) {
    table.fft1d = fft1d;
    table.rfft1d = rfft1d;
    table.irfft1d = irfft1d;
    table.fft2d = fft2d;
    table.rfft2d = rfft2d;
    table.irfft2d = irfft2d;
    table.fill_window = [](void* ctx, std::uint64_t id, std::uint32_t window) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
            auto* buffer = find_cpu_buffer(state, id);
            return buffer && nx::fill_window(buffer->storage, window);
        });
    };
    table.apply_window = [](void* ctx, std::uint64_t signal, std::uint64_t window) {
        return with_state(ctx, false, [&](ecs::World&, SubstrateState& state) {
            auto weights = copy_of(state, window);
            auto* target = find_cpu_buffer(state, signal);
            if (!weights || !target) return false;
            nx::apply_window(target->storage, *weights);
            return true;
        });
    };
}

}  // namespace vorn::engine::bridge
