#pragma once

#include <cstddef>
#include <cstdint>
#include <gpu/types.hpp>
#include <map>
#include <optional>
#include <result/result.hpp>
#include <string>
#include <vector>
#include "vorn_engine/pipeline_manager.hpp"

namespace vorn::engine {

// Per shader, the group 1 an object binds when its material has none of its own (or is not
// ready yet): standard material values, the default texture in every slot and, for shaders
// with a storage group, every storage binding on one shared placeholder buffer.
struct MaterialBindGroups {
    std::map<std::string, gpu::BindGroup> default_groups;
    // The group's uniform buffer; its size is the uniform size the group was built for.
    std::map<std::string, gpu::Buffer> uniform_buffers;
    std::map<std::string, gpu::BindGroup> extra_groups;
    // The layout each default group was built over: a recompiled shader brings a new one.
    std::map<std::string, gpu::BindGroupLayout> layouts;
    gpu::Buffer dummy_storage;  // "material_dummy_storage", made on first use
};

// The texture view and sampler every default slot binds.
struct MaterialSlotDefaults {
    gpu::TextureView texture_view;
    gpu::Sampler sampler;
};

// A reflected uniform size raised to at least 16 and rounded up to a multiple of 4.
std::uint64_t default_material_buffer_size(std::uint64_t uniform_size);
// A block of `size` bytes: the standard material defaults, zeros past them.
std::vector<std::byte> default_material_uniform_bytes(std::uint64_t size);

std::optional<std::uint64_t> default_uniform_size(const MaterialBindGroups& groups,
                                                  const std::string& shader);

// Builds the shader's default groups unless they exist and fit `uniform_size` (and the
// extra group exists when `extra` is given).
Result<void> ensure_default_material_bind_group(
    MaterialBindGroups& groups, const gpu::Device& device, const gpu::Queue& queue,
    const std::string& shader, const gpu::BindGroupLayout& layout, std::uint32_t texture_slots,
    std::uint64_t uniform_size, const PipelineManager::ExtraLayout* extra,
    const MaterialSlotDefaults& defaults);
Result<void> create_default_material_bind_group(
    MaterialBindGroups& groups, const gpu::Device& device, const gpu::Queue& queue,
    const std::string& shader, const gpu::BindGroupLayout& layout, std::uint32_t texture_slots,
    std::uint64_t uniform_size, const PipelineManager::ExtraLayout* extra,
    const MaterialSlotDefaults& defaults);
Result<gpu::Buffer> material_dummy_storage(MaterialBindGroups& groups, const gpu::Device& device,
                                           const gpu::Queue& queue);

}  // namespace vorn::engine
