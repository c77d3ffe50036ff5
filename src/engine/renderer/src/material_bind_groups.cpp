#include "vorn_engine/material_bind_groups.hpp"

#include <algorithm>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include "vorn_engine/renderer_state.hpp"

namespace vorn::engine {

std::uint64_t default_material_buffer_size(std::uint64_t uniform_size) {
    return (std::max<std::uint64_t>(uniform_size, 16) + 3) / 4 * 4;
}

std::vector<std::byte> default_material_uniform_bytes(std::uint64_t size) {
    std::vector<std::byte> bytes(size);
    const std::vector<std::byte> defaults = default_standard_material_bytes();
    std::copy_n(defaults.begin(), std::min<std::size_t>(size, defaults.size()), bytes.begin());
    return bytes;
}

std::optional<std::uint64_t> default_uniform_size(const MaterialBindGroups& groups,
                                                  const std::string& shader) {
    auto found = groups.uniform_buffers.find(shader);
    if (found == groups.uniform_buffers.end() || !found->second) return std::nullopt;
    return gpu::buffer_size(found->second);
}

Result<void> ensure_default_material_bind_group(
    MaterialBindGroups& groups, const gpu::Device& device, const gpu::Queue& queue,
    const std::string& shader, const gpu::BindGroupLayout& layout, std::uint32_t texture_slots,
    std::uint64_t uniform_size, const PipelineManager::ExtraLayout* extra,
    const MaterialSlotDefaults& defaults) {
    const std::uint64_t size = default_material_buffer_size(uniform_size);
    const std::optional<std::uint64_t> stored = default_uniform_size(groups, shader);
    auto built_over = groups.layouts.find(shader);
    const bool has_group = groups.default_groups.contains(shader) &&
                           built_over != groups.layouts.end() && built_over->second == layout;
    if (stored && has_group && *stored == size &&
        (extra == nullptr || groups.extra_groups.contains(shader)))
        return {};
    if (stored && *stored != size)
        VORN_INFO(
            "[MaterialBindGroup] Shader '{}' now reflects a {}-byte material uniform (its default "
            "bind group holds {}) — rebuilding the default group",
            shader, size, *stored);
    return create_default_material_bind_group(groups, device, queue, shader, layout, texture_slots,
                                              uniform_size, extra, defaults);
}

Result<void> create_default_material_bind_group(
    MaterialBindGroups& groups, const gpu::Device& device, const gpu::Queue& queue,
    const std::string& shader, const gpu::BindGroupLayout& layout, std::uint32_t texture_slots,
    std::uint64_t uniform_size, const PipelineManager::ExtraLayout* extra,
    const MaterialSlotDefaults& defaults) {
    const std::uint64_t size = default_material_buffer_size(uniform_size);
    auto buffer =
        gpu::create_buffer(device, {"Default Material Uniform (" + shader + ")", size,
                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    const std::vector<std::byte> bytes = default_material_uniform_bytes(size);
    if (auto written = gpu::queue_write_buffer(queue, *buffer, 0, bytes); !written)
        return make_error(written.error());
    std::vector<gpu::BindGroupEntry> entries = {{.binding = 0, .buffer = *buffer}};
    for (std::uint32_t i = 0; i < texture_slots; ++i) {
        entries.push_back({.binding = 2 * i + 1, .texture_view = defaults.texture_view});
        entries.push_back({.binding = 2 * i + 2, .sampler = defaults.sampler});
    }
    auto group = gpu::create_bind_group(
        device, {"Default Material BG (" + shader + ")", layout, std::move(entries)});
    if (!group) return make_error(group.error());
    // The extra group is made before anything is stored, so a failure leaves the old set whole.
    std::optional<gpu::BindGroup> extra_group;
    if (extra != nullptr) {
        auto dummy = material_dummy_storage(groups, device, queue);
        if (!dummy) return make_error(dummy.error());
        std::vector<gpu::BindGroupEntry> storage;
        for (std::uint32_t binding : extra->bindings)
            storage.push_back({.binding = binding, .buffer = *dummy});
        auto made = gpu::create_bind_group(device, {"Default Material Extra BG (" + shader + ")",
                                                    extra->layout, std::move(storage)});
        if (!made) return make_error(made.error());
        extra_group = *made;
    }
    groups.uniform_buffers[shader] = *buffer;
    groups.default_groups[shader] = *group;
    groups.layouts[shader] = layout;
    if (extra_group) groups.extra_groups[shader] = *extra_group;
    return {};
}

Result<gpu::Buffer> material_dummy_storage(MaterialBindGroups& groups, const gpu::Device& device,
                                           const gpu::Queue& queue) {
    if (groups.dummy_storage) return groups.dummy_storage;
    auto buffer = gpu::create_buffer(
        device,
        {"material_dummy_storage", 16, gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    const std::vector<std::byte> zeros(16);
    if (auto written = gpu::queue_write_buffer(queue, *buffer, 0, zeros); !written)
        return make_error(written.error());
    groups.dummy_storage = *buffer;
    return groups.dummy_storage;
}

}  // namespace vorn::engine
