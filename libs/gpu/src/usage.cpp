// Subresource layout tracking and the barriers between usage scopes.

#include <atomic>

#include "internal.hpp"

namespace gpu::detail {

namespace {

// Scope ids are unique across encoders, so a bind group shared by encoders on several
// threads never mistakes another encoder's scope for the current one.
std::atomic<uint64_t> next_scope{1};

}  // namespace

void UsageTracker::begin_scope() {
    pending_.clear();
    scope_ = next_scope.fetch_add(1, std::memory_order_relaxed);
}

void UsageTracker::add_view(const TextureViewObject& view, VkImageLayout layout) {
    pending_.push_back({view.texture.get(), view.base_mip_level, view.mip_level_count,
                        view.base_array_layer, view.array_layer_count, layout});
}

void UsageTracker::add_group(BindGroupObject& group) {
    if (group.texture_uses.empty()) return;
    if (group.last_scope.exchange(scope_, std::memory_order_relaxed) == scope_) return;
    for (const auto& [view, layout] : group.texture_uses)
        add_view(*view, layout);
}

UsageTracker::State& UsageTracker::state_of(TextureObject* texture) {
    auto [it, inserted] = index_.try_emplace(texture, static_cast<uint32_t>(states_.size()));
    if (inserted) {
        const TextureDescriptor& d = texture->descriptor;
        State state;
        state.texture = texture;
        state.layers = d.dimension == TextureDimension::D3 ? 1 : d.size.depth_or_array_layers;
        state.aspects = format_aspects(d.format);
        state.subresources.resize(size_t{d.mip_level_count} * state.layers);
        states_.push_back(std::move(state));
    }
    return states_[it->second];
}

void UsageTracker::transition(const State& state, uint32_t mip, uint32_t layer, VkImageLayout from,
                              VkImageLayout to) {
    // Neighbouring layers of one mip with the same change share a barrier.
    if (!barriers_.empty()) {
        VkImageMemoryBarrier& last = barriers_.back();
        VkImageSubresourceRange& range = last.subresourceRange;
        if (last.image == state.texture->image && last.oldLayout == from && last.newLayout == to &&
            range.baseMipLevel == mip && range.levelCount == 1 &&
            range.baseArrayLayer + range.layerCount == layer) {
            ++range.layerCount;
            return;
        }
    }
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = state.texture->image;
    barrier.subresourceRange = {state.aspects, mip, 1, layer, 1};
    barriers_.push_back(barrier);
}

std::optional<std::string> UsageTracker::flush(VkCommandBuffer commands) {
    barriers_.clear();
    std::optional<std::string> conflict;
    for (const TextureUse& use : pending_) {
        State& state = state_of(use.texture);
        uint32_t mip_end =
            std::min(use.base_mip + use.mip_count, use.texture->descriptor.mip_level_count);
        uint32_t layer_end = std::min(use.base_layer + use.layer_count, state.layers);
        for (uint32_t mip = use.base_mip; mip < mip_end; ++mip) {
            for (uint32_t layer = use.base_layer; layer < layer_end; ++layer) {
                Subresource& sub = state.subresources[size_t{mip} * state.layers + layer];
                if (sub.layout == use.layout) {
                    sub.scope = scope_;
                    continue;
                }
                if (sub.scope == scope_) {
                    if (!conflict) conflict = use.texture->descriptor.label;
                    continue;
                }
                transition(state, mip, layer, sub.layout, use.layout);
                sub.layout = use.layout;
                sub.scope = scope_;
            }
        }
    }
    pending_.clear();
    if (conflict) return conflict;
    VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    memory.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    memory.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &memory, 0, nullptr,
                         static_cast<uint32_t>(barriers_.size()), barriers_.data());
    return std::nullopt;
}

void UsageTracker::restore(VkCommandBuffer commands) {
    barriers_.clear();
    for (State& state : states_) {
        for (uint32_t mip = 0; mip < state.texture->descriptor.mip_level_count; ++mip) {
            for (uint32_t layer = 0; layer < state.layers; ++layer) {
                Subresource& sub = state.subresources[size_t{mip} * state.layers + layer];
                if (sub.layout == VK_IMAGE_LAYOUT_GENERAL) continue;
                transition(state, mip, layer, sub.layout, VK_IMAGE_LAYOUT_GENERAL);
                sub.layout = VK_IMAGE_LAYOUT_GENERAL;
            }
        }
    }
    if (barriers_.empty()) return;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr,
                         static_cast<uint32_t>(barriers_.size()), barriers_.data());
}

}  // namespace gpu::detail
