// Render and compute passes. The per-draw paths do only cheap checks (bit masks and
// pointer compares) because they run thousands of times a frame.

#include <algorithm>
#include <cmath>

#include "internal.hpp"

namespace gpu {

namespace {

bool same_layout_entries(const BindGroupLayoutObject& a, const BindGroupLayoutObject& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const BindGroupLayoutEntry& x = a.entries[i];
        const BindGroupLayoutEntry& y = b.entries[i];
        if (x.binding != y.binding || x.visibility != y.visibility || x.type != y.type ||
            x.has_dynamic_offset != y.has_dynamic_offset || x.sample_type != y.sample_type ||
            x.view_dimension != y.view_dimension || x.multisampled != y.multisampled ||
            x.storage_access != y.storage_access || x.storage_format != y.storage_format) {
            return false;
        }
    }
    return true;
}

bool group_fits(const BindGroupObject& group, const PipelineLayoutObject& layout, uint32_t index) {
    if (index >= layout.bind_group_layouts.size()) return false;
    const BindGroupLayoutObject& expected = *layout.bind_group_layouts[index];
    return group.layout.get() == &expected || same_layout_entries(*group.layout, expected);
}

void bind_group_now(CommandEncoderObject& e, uint32_t index) {
    e.cmd_bind_descriptor_sets(e.commands, e.bind_point, e.vk_pipeline_layout, index, 1,
                            &e.groups[index]->set, e.group_offset_counts[index],
                            e.group_offsets[index].data());
    e.bound_group_mask |= 1u << index;
}

// Rebinds the groups set so far after the pipeline layout changed.
void switch_layout(CommandEncoderObject& e, PipelineLayoutObject* layout) {
    if (e.pipeline_layout == layout) return;
    e.pipeline_layout = layout;
    e.vk_pipeline_layout = layout->layout;
    e.needed_group_mask = (1u << layout->bind_group_layouts.size()) - 1;
    e.bound_group_mask = 0;
    for (uint32_t i = 0; i < e.groups.size(); ++i) {
        if (e.groups[i] && group_fits(*e.groups[i], *layout, i)) bind_group_now(e, i);
    }
}

// The messages of a refused bind, kept out of the per-draw path.
[[gnu::cold, gnu::noinline]] void fail_group_index(CommandEncoderObject* e, uint32_t index) {
    e->fail("bind group index " + std::to_string(index) + " out of range");
}

[[gnu::cold, gnu::noinline]] void fail_offset_count(CommandEncoderObject* e, uint32_t index,
                                                    size_t expected, size_t given) {
    e->fail("bind group " + std::to_string(index) + " takes " + std::to_string(expected) +
            " dynamic offsets, got " + std::to_string(given));
}

[[gnu::cold, gnu::noinline]] void fail_offset(CommandEncoderObject* e, uint32_t offset) {
    e->fail("dynamic offset " + std::to_string(offset) + " is unaligned or leaves the buffer");
}

[[gnu::cold, gnu::noinline]] void fail_group_layout(CommandEncoderObject* e, uint32_t index) {
    e->fail("bind group " + std::to_string(index) + " does not match the pipeline's layout");
}

// Device offset alignments are powers of two, where a mask does the division's work.
bool offset_aligned(uint32_t offset, uint32_t alignment) {
    return (alignment & (alignment - 1)) == 0 ? (offset & (alignment - 1)) == 0
                                              : offset % alignment == 0;
}

void set_group(CommandEncoderObject* e, EncoderState state, uint32_t index, const BindGroup& group,
               std::span<const uint32_t> offsets) {
    if (!e || e->state != state || !e->error.empty()) return;
    if (index >= e->groups.size() || index >= e->max_bind_groups)
        return fail_group_index(e, index);
    BindGroupObject* g = group.get();
    if (!g) return e->fail("set_bind_group needs a bind group");
    if (offsets.size() != g->dynamic_ranges.size())
        return fail_offset_count(e, index, g->dynamic_ranges.size(), offsets.size());
    const uint32_t alignment = e->dynamic_offset_alignment;
    for (size_t i = 0; i < offsets.size(); ++i) {
        auto [end, size] = g->dynamic_ranges[i];
        if (!offset_aligned(offsets[i], alignment) || offsets[i] > size ||
            end > size - offsets[i]) {
            return fail_offset(e, offsets[i]);
        }
    }
    // Setting again the group bound at this index (a renderer's per-object loop, with new
    // offsets): it is held, in this pass's usage scope and checked against the layout, which
    // has not changed since (a new layout clears the bound mask).
    const uint32_t bit = 1u << index;
    const bool rebind = e->groups[index] == g && (e->bound_group_mask & bit) != 0;
    if (!rebind) {
        if (!e->hold(group)) return;
        // Everything a render pass binds belongs to its one usage scope; a dispatch's scope
        // is taken from the groups bound when it runs.
        if (state == EncoderState::RenderPass && !g->texture_uses.empty()) e->usage.add_group(*g);
        e->groups[index] = g;
        e->bound_group_mask &= ~bit;
    }
    e->group_offset_counts[index] = static_cast<uint8_t>(offsets.size());
    // Mostly one or two offsets: a loop, not a call to memmove.
    uint32_t* kept = e->group_offsets[index].data();
    for (size_t i = 0; i < offsets.size(); ++i)
        kept[i] = offsets[i];
    if (e->pipeline_layout) {
        if (!rebind && !group_fits(*g, *e->pipeline_layout, index))
            return fail_group_layout(e, index);
        bind_group_now(*e, index);
    }
}

bool groups_ready(CommandEncoderObject* e) {
    if ((e->bound_group_mask & e->needed_group_mask) != e->needed_group_mask) {
        e->fail("a bind group the pipeline uses is not set");
        return false;
    }
    return true;
}

void write_timestamp(CommandEncoderObject* e, const PassTimestampWrites& writes, bool begin) {
    const std::optional<uint32_t>& index =
        begin ? writes.beginning_of_pass_write_index : writes.end_of_pass_write_index;
    if (!index) return;
    vkCmdWriteTimestamp(
        e->commands,
        begin ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
        writes.query_set->pool, *index);
}

// Checks the timestamp writes and resets their queries; must run outside rendering.
bool prepare_timestamps(CommandEncoderObject* e, const std::optional<PassTimestampWrites>& writes) {
    if (!writes) return true;
    const QuerySet& set = writes->query_set;
    if (!set || set->descriptor.type != QueryType::Timestamp) {
        e->fail("timestamp writes need a timestamp query set");
        return false;
    }
    for (const auto& index :
         {writes->beginning_of_pass_write_index, writes->end_of_pass_write_index}) {
        if (index && *index >= set->descriptor.count) {
            e->fail("timestamp write index outside the query set");
            return false;
        }
    }
    if (writes->beginning_of_pass_write_index && writes->end_of_pass_write_index &&
        *writes->beginning_of_pass_write_index == *writes->end_of_pass_write_index) {
        e->fail("a pass writes its beginning and end timestamps to the same query");
        return false;
    }
    if (!e->hold(set)) return false;
    for (const auto& index :
         {writes->beginning_of_pass_write_index, writes->end_of_pass_write_index}) {
        if (!index) continue;
        vkCmdResetQueryPool(e->commands, set->pool, *index, 1);
        set->written[*index].store(true, std::memory_order_relaxed);
    }
    return true;
}

VkClearColorValue clear_color(TextureFormat format, const Color& c) {
    VkClearColorValue value{};
    if (format == TextureFormat::R32Uint || format == TextureFormat::RGBA32Uint) {
        value.uint32[0] = static_cast<uint32_t>(c.r);
        value.uint32[1] = static_cast<uint32_t>(c.g);
        value.uint32[2] = static_cast<uint32_t>(c.b);
        value.uint32[3] = static_cast<uint32_t>(c.a);
    } else if (format == TextureFormat::R32Sint) {
        value.int32[0] = static_cast<int32_t>(c.r);
    } else {
        value.float32[0] = static_cast<float>(c.r);
        value.float32[1] = static_cast<float>(c.g);
        value.float32[2] = static_cast<float>(c.b);
        value.float32[3] = static_cast<float>(c.a);
    }
    return value;
}

// Every dispatch is a usage scope of its own: successive dispatches see each other's
// writes, and a texture may be stored by one and sampled by the next.
bool dispatch_scope(CommandEncoderObject* e) {
    e->usage.begin_scope();
    size_t used = e->pipeline_layout->bind_group_layouts.size();
    for (size_t i = 0; i < used; ++i)
        e->usage.add_group(*e->groups[i]);
    if (auto conflict = e->usage.flush(e->commands)) {
        e->fail("texture '" + *conflict + "' is used in conflicting ways by one dispatch");
        return false;
    }
    return true;
}

// Opens the secondary command buffer a render pass records into, inheriting the
// attachments' formats.
bool begin_pass_commands(CommandEncoderObject* e) {
    Result<VkCommandBuffer> allocated = [&] {
        std::lock_guard lock(e->device->mutex);
        return e->device->command_buffer_locked(e->pool, VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    }();
    if (!allocated) {
        e->fail(allocated.error());
        return false;
    }
    VkCommandBuffer secondary = *allocated;
    VkCommandBufferInheritanceRenderingInfoKHR rendering{
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO_KHR};
    rendering.colorAttachmentCount = static_cast<uint32_t>(e->pass_colors.size());
    rendering.pColorAttachmentFormats = e->pass_vk_formats.data();
    rendering.depthAttachmentFormat =
        e->pass_has_depth ? e->pass_depth_vk_format : VK_FORMAT_UNDEFINED;
    rendering.stencilAttachmentFormat =
        e->pass_has_stencil ? e->pass_depth_vk_format : VK_FORMAT_UNDEFINED;
    rendering.rasterizationSamples = static_cast<VkSampleCountFlagBits>(e->pass_sample_count);
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    inheritance.pNext = &rendering;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT |
                  VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    begin.pInheritanceInfo = &inheritance;
    VkResult result = vkBeginCommandBuffer(secondary, &begin);
    if (result != VK_SUCCESS) {
        e->fail("recording a render pass failed: " + detail::vk_result_text(result));
        return false;
    }
    e->primary = e->commands;
    e->commands = secondary;
    return true;
}

bool attachment_view_ok(CommandEncoderObject* e, const TextureView& view, const char* what) {
    if (!view) {
        e->fail(std::string(what) + " has no view");
        return false;
    }
    const TextureDescriptor& td = view->texture->descriptor;
    if (!has(td.usage, TextureUsage::RenderAttachment)) {
        e->fail(std::string(what) + " texture '" + td.label + "' lacks RenderAttachment");
        return false;
    }
    if (view->mip_level_count != 1 || view->array_layer_count != 1 ||
        td.dimension != TextureDimension::D2) {
        e->fail(std::string(what) + " view must name one mip level and one layer of a 2D texture");
        return false;
    }
    return true;
}

}  // namespace

RenderPassEncoder begin_render_pass(const CommandEncoder& encoder, const RenderPassDescriptor& d) {
    CommandEncoderObject* e = encoder.get();
    if (!e) return RenderPassEncoder{};
    if (e->state != EncoderState::Open) {
        e->fail("begin_render_pass while a pass is open or after finish");
        return RenderPassEncoder{};
    }
    e->state = EncoderState::RenderPass;
    e->reset_pass_state();
    e->bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    RenderPassEncoder pass(e);
    if (!e->error.empty() || e->commands == VK_NULL_HANDLE) return pass;

    if (d.color_attachments.empty() && !d.depth_stencil_attachment) {
        e->fail("a render pass needs at least one attachment");
        return pass;
    }
    if (d.color_attachments.size() > e->device->limits.max_color_attachments) {
        e->fail("too many colour attachments");
        return pass;
    }
    uint32_t width = 0, height = 0, samples = 0;
    auto same_size = [&](const TextureView& view) {
        uint32_t s = view->texture->descriptor.sample_count;
        if (samples == 0) {
            width = view->width;
            height = view->height;
            samples = s;
            return true;
        }
        return view->width == width && view->height == height && s == samples;
    };
    std::vector<VkRenderingAttachmentInfoKHR>& colors = e->pass_colors;
    colors.clear();
    e->pass_vk_formats.clear();
    e->pass_has_depth = e->pass_has_stencil = false;
    e->usage.begin_scope();
    for (const RenderPassColorAttachment& a : d.color_attachments) {
        if (!attachment_view_ok(e, a.view, "colour attachment")) return pass;
        if (format_info(a.view->format).depth) {
            e->fail("a depth texture cannot be a colour attachment");
            return pass;
        }
        if (!same_size(a.view)) {
            e->fail("render pass attachments differ in size or sample count");
            return pass;
        }
        VkRenderingAttachmentInfoKHR info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
        info.imageView = a.view->view;
        info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        e->usage.add_view(*a.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        info.loadOp =
            a.load_op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        info.storeOp = a.store_op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                    : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        info.clearValue.color = clear_color(a.view->format, a.clear_value);
        if (a.resolve_target) {
            if (!attachment_view_ok(e, a.resolve_target, "resolve target")) return pass;
            if (a.view->texture->descriptor.sample_count == 1 ||
                a.resolve_target->texture->descriptor.sample_count != 1 ||
                a.resolve_target->format != a.view->format ||
                a.resolve_target->width != a.view->width ||
                a.resolve_target->height != a.view->height) {
                e->fail(
                    "a resolve target is a single-sampled view of the attachment's size and "
                    "format");
                return pass;
            }
            info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
            info.resolveImageView = a.resolve_target->view;
            info.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            e->usage.add_view(*a.resolve_target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            if (!e->hold(a.resolve_target)) return pass;
        }
        if (!e->hold(a.view)) return pass;
        colors.push_back(info);
        e->pass_vk_formats.push_back(a.view->texture->format);
        e->pass_color_formats.push_back(a.view->format);
    }
    VkRenderingAttachmentInfoKHR& depth = e->pass_depth;
    VkRenderingAttachmentInfoKHR& stencil = e->pass_stencil;
    depth = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
    bool& has_depth = e->pass_has_depth;
    bool& has_stencil = e->pass_has_stencil;
    if (d.depth_stencil_attachment) {
        const RenderPassDepthStencilAttachment& a = *d.depth_stencil_attachment;
        if (!attachment_view_ok(e, a.view, "depth attachment")) return pass;
        FormatInfo info = format_info(a.view->format);
        if (!info.depth) {
            e->fail("the depth attachment's format is not a depth format");
            return pass;
        }
        if (!same_size(a.view)) {
            e->fail("render pass attachments differ in size or sample count");
            return pass;
        }
        if (!(a.depth_clear_value >= 0.0f && a.depth_clear_value <= 1.0f)) {
            e->fail("depth clear value outside [0, 1]");
            return pass;
        }
        // Read-only only when no aspect of the attachment is written.
        bool read_only = a.depth_read_only && (!info.stencil || a.stencil_read_only);
        VkImageLayout layout = read_only ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                         : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.imageView = a.view->view;
        depth.imageLayout = layout;
        e->pass_depth_vk_format = a.view->texture->format;
        e->usage.add_view(*a.view, layout);
        depth.loadOp = a.depth_read_only || a.depth_load_op == LoadOp::Load
                           ? VK_ATTACHMENT_LOAD_OP_LOAD
                           : VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.storeOp = a.depth_read_only || a.depth_store_op == StoreOp::Store
                            ? VK_ATTACHMENT_STORE_OP_STORE
                            : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        depth.clearValue.depthStencil = {a.depth_clear_value, a.stencil_clear_value};
        has_depth = true;
        if (info.stencil) {
            stencil = depth;
            stencil.loadOp = a.stencil_read_only || a.stencil_load_op == LoadOp::Load
                                 ? VK_ATTACHMENT_LOAD_OP_LOAD
                                 : VK_ATTACHMENT_LOAD_OP_CLEAR;
            stencil.storeOp = a.stencil_read_only || a.stencil_store_op == StoreOp::Store
                                  ? VK_ATTACHMENT_STORE_OP_STORE
                                  : VK_ATTACHMENT_STORE_OP_DONT_CARE;
            has_stencil = true;
        }
        if (!e->hold(a.view)) return pass;
        e->pass_depth_format = a.view->format;
    }
    e->pass_sample_count = samples;
    e->attachment_width = width;
    e->attachment_height = height;

    if (!prepare_timestamps(e, d.timestamp_writes)) return pass;
    if (d.timestamp_writes) e->end_timestamp = d.timestamp_writes;
    if (!begin_pass_commands(e)) return pass;
    pass.set_viewport(0, 0, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);
    pass.set_scissor_rect(0, 0, width, height);
    return pass;
}

void RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    if (!pipeline) return e->fail("set_pipeline needs a pipeline");
    if (pipeline->color_formats != e->pass_color_formats ||
        pipeline->depth_format != e->pass_depth_format ||
        pipeline->sample_count != e->pass_sample_count) {
        return e->fail("the pipeline's targets do not match the render pass attachments");
    }
    if (!e->hold(pipeline)) return;
    e->render_pipeline = pipeline.get();
    e->needed_vertex_mask = pipeline->vertex_buffer_mask;
    vkCmdBindPipeline(e->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
    switch_layout(*e, pipeline->layout.get());
}

void RenderPassEncoder::set_bind_group(uint32_t index, const BindGroup& group,
                                       std::span<const uint32_t> dynamic_offsets) {
    CommandEncoderObject* e = encoder_;
    BindGroupObject* g = group.get();
    // A renderer's per-object loop sets the group bound at this index again with one new
    // offset. The group was held, checked against the layout and bound when first set, and a
    // new layout or pass clears the bound mask, so only the offset is left to check.
    if (e && index < e->groups.size() && g && e->groups[index] == g &&
        (e->bound_group_mask >> index & 1u) != 0 && dynamic_offsets.size() == 1 &&
        g->dynamic_ranges.size() == 1 && e->state == EncoderState::RenderPass &&
        e->error.empty()) {
        const uint32_t offset = dynamic_offsets[0];
        const auto [end, size] = g->dynamic_ranges[0];
        if (!offset_aligned(offset, e->dynamic_offset_alignment) || offset > size ||
            end > size - offset) {
            return fail_offset(e, offset);
        }
        e->group_offsets[index][0] = offset;
        e->cmd_bind_descriptor_sets(e->commands, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                    e->vk_pipeline_layout, index, 1, &g->set, 1,
                                    &e->group_offsets[index][0]);
        return;
    }
    set_group(e, EncoderState::RenderPass, index, group, dynamic_offsets);
}

void RenderPassEncoder::set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    if (slot >= e->device->limits.max_vertex_buffers)
        return e->fail("vertex buffer slot out of range");
    if (!buffer || !has(buffer->descriptor.usage, BufferUsage::Vertex)) {
        return e->fail("set_vertex_buffer needs a buffer with the Vertex usage");
    }
    if (offset % 4 != 0 || offset > buffer->descriptor.size) {
        return e->fail("vertex buffer offset unaligned or outside the buffer");
    }
    if (!e->hold(buffer)) return;
    VkDeviceSize vk_offset = offset;
    vkCmdBindVertexBuffers(e->commands, slot, 1, &buffer->buffer, &vk_offset);
    e->vertex_buffer_mask |= 1u << slot;
}

void RenderPassEncoder::set_index_buffer(const Buffer& buffer, IndexFormat format,
                                         uint64_t offset) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    if (!buffer || !has(buffer->descriptor.usage, BufferUsage::Index)) {
        return e->fail("set_index_buffer needs a buffer with the Index usage");
    }
    if (format == IndexFormat::Undefined) return e->fail("set_index_buffer needs an index format");
    uint64_t size = format == IndexFormat::Uint16 ? 2 : 4;
    if (offset % size != 0 || offset > buffer->descriptor.size) {
        return e->fail("index buffer offset unaligned or outside the buffer");
    }
    if (!e->hold(buffer)) return;
    vkCmdBindIndexBuffer(
        e->commands, buffer->buffer, offset,
        format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    e->index_buffer_bound = true;
    e->index_capacity = (buffer->descriptor.size - offset) / size;
}

void RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth,
                                     float max_depth) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    // Comparisons written so that NaN fails as well.
    if (!(width >= 0 && height >= 0 && min_depth >= 0 && max_depth <= 1 &&
          min_depth <= max_depth) ||
        !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        return e->fail("bad viewport");
    }
    // A negative height turns Vulkan's downward clip-space y into the renderer's
    // upward convention, so shaders from any source agree on orientation.
    VkViewport viewport{x, y + height, width, -height, min_depth, max_depth};
    vkCmdSetViewport(e->commands, 0, 1, &viewport);
}

void RenderPassEncoder::set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    if (uint64_t{x} + width > e->attachment_width || uint64_t{y} + height > e->attachment_height) {
        return e->fail("scissor rectangle outside the attachments");
    }
    VkRect2D rect{{static_cast<int32_t>(x), static_cast<int32_t>(y)}, {width, height}};
    vkCmdSetScissor(e->commands, 0, 1, &rect);
}

void RenderPassEncoder::set_blend_constant(const Color& color) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    const float constants[4] = {static_cast<float>(color.r), static_cast<float>(color.g),
                                static_cast<float>(color.b), static_cast<float>(color.a)};
    vkCmdSetBlendConstants(e->commands, constants);
}

void RenderPassEncoder::set_stencil_reference(uint32_t reference) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    vkCmdSetStencilReference(e->commands, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

namespace {

// Whether a draw may be recorded: loads and compares of the encoder's first fields alone,
// with no call, so that a draw's common path needs no stack frame.
[[gnu::always_inline]] inline bool draw_allowed(const CommandEncoderObject* e, bool indexed) {
    return e && e->state == EncoderState::RenderPass && e->error.empty() && e->render_pipeline &&
           (e->bound_group_mask & e->needed_group_mask) == e->needed_group_mask &&
           (e->vertex_buffer_mask & e->needed_vertex_mask) == e->needed_vertex_mask &&
           (!indexed || e->index_buffer_bound);
}

// Records why draw_allowed refused (nothing on an encoder that is not recording a pass or has
// failed already).
[[gnu::cold, gnu::noinline]] void refuse_draw(CommandEncoderObject* e, bool indexed) {
    if (!e || e->state != EncoderState::RenderPass || !e->error.empty()) return;
    if (!e->render_pipeline) return e->fail("draw without a pipeline");
    if ((e->bound_group_mask & e->needed_group_mask) != e->needed_group_mask)
        return e->fail("a bind group the pipeline uses is not set");
    const uint32_t needed = e->needed_vertex_mask;
    if ((e->vertex_buffer_mask & needed) != needed)
        return e->fail("a vertex buffer the pipeline reads is not set");
    if (indexed && !e->index_buffer_bound) return e->fail("draw_indexed without an index buffer");
}

[[gnu::cold, gnu::noinline]] void refuse_index_range(CommandEncoderObject* e) {
    e->fail("draw_indexed reads past the end of the index buffer");
}

bool draw_ready(CommandEncoderObject* e, bool indexed) {
    if (draw_allowed(e, indexed)) return true;
    refuse_draw(e, indexed);
    return false;
}

bool indirect_ok(CommandEncoderObject* e, const Buffer& buffer, uint64_t offset, uint64_t size) {
    if (!buffer || !has(buffer->descriptor.usage, BufferUsage::Indirect) || offset % 4 != 0 ||
        offset > buffer->descriptor.size || size > buffer->descriptor.size - offset) {
        e->fail("indirect buffer lacks the Indirect usage, or the offset is bad");
        return false;
    }
    return e->hold(buffer);
}

}  // namespace

void RenderPassEncoder::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                             uint32_t first_instance) {
    CommandEncoderObject* e = encoder_;
    if (!draw_allowed(e, false)) [[unlikely]]
        return refuse_draw(e, false);
    e->cmd_draw(e->commands, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPassEncoder::draw_indexed(uint32_t index_count, uint32_t instance_count,
                                     uint32_t first_index, int32_t base_vertex,
                                     uint32_t first_instance) {
    CommandEncoderObject* e = encoder_;
    if (!draw_allowed(e, true)) [[unlikely]]
        return refuse_draw(e, true);
    // Index fetches are not covered by robust buffer access.
    if (uint64_t{first_index} + index_count > e->index_capacity) [[unlikely]]
        return refuse_index_range(e);
    e->cmd_draw_indexed(e->commands, index_count, instance_count, first_index, base_vertex,
                        first_instance);
}

void RenderPassEncoder::draw_indirect(const Buffer& indirect, uint64_t offset) {
    if (!draw_ready(encoder_, false) || !indirect_ok(encoder_, indirect, offset, 16)) return;
    vkCmdDrawIndirect(encoder_->commands, indirect->buffer, offset, 1, 16);
}

void RenderPassEncoder::draw_indexed_indirect(const Buffer& indirect, uint64_t offset) {
    if (!draw_ready(encoder_, true) || !indirect_ok(encoder_, indirect, offset, 20)) return;
    vkCmdDrawIndexedIndirect(encoder_->commands, indirect->buffer, offset, 1, 20);
}

void RenderPassEncoder::end() {
    CommandEncoderObject* e = encoder_;
    if (!e) return;
    if (e->state != EncoderState::RenderPass)
        return e->fail("end of a render pass that is not open");
    e->state = EncoderState::Open;
    if (e->primary != VK_NULL_HANDLE) {
        VkCommandBuffer pass_commands = e->commands;
        e->commands = e->primary;
        e->primary = VK_NULL_HANDLE;
        VkResult ended = vkEndCommandBuffer(pass_commands);
        if (ended != VK_SUCCESS) {
            e->fail("recording a render pass failed: " + detail::vk_result_text(ended));
        }
        if (e->error.empty()) {
            if (auto conflict = e->usage.flush(e->commands)) {
                e->fail("texture '" + *conflict +
                        "' is used in conflicting ways within one render pass");
            }
        }
        if (e->error.empty()) {
            if (e->end_timestamp) write_timestamp(e, *e->end_timestamp, true);
            VkRenderingInfoKHR rendering{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
            rendering.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT_KHR;
            rendering.renderArea = {{0, 0}, {e->attachment_width, e->attachment_height}};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = static_cast<uint32_t>(e->pass_colors.size());
            rendering.pColorAttachments = e->pass_colors.data();
            rendering.pDepthAttachment = e->pass_has_depth ? &e->pass_depth : nullptr;
            rendering.pStencilAttachment = e->pass_has_stencil ? &e->pass_stencil : nullptr;
            e->device->cmd_begin_rendering(e->commands, &rendering);
            vkCmdExecuteCommands(e->commands, 1, &pass_commands);
            e->device->cmd_end_rendering(e->commands);
            if (e->end_timestamp) write_timestamp(e, *e->end_timestamp, false);
        }
    }
    e->reset_pass_state();
    encoder_ = nullptr;
}

// ---- Compute passes ----

ComputePassEncoder begin_compute_pass(const CommandEncoder& encoder,
                                      const ComputePassDescriptor& d) {
    CommandEncoderObject* e = encoder.get();
    if (!e) return ComputePassEncoder{};
    if (e->state != EncoderState::Open) {
        e->fail("begin_compute_pass while a pass is open or after finish");
        return ComputePassEncoder{};
    }
    e->state = EncoderState::ComputePass;
    e->reset_pass_state();
    e->bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
    ComputePassEncoder pass(e);
    if (!e->error.empty() || e->commands == VK_NULL_HANDLE) return pass;
    if (!prepare_timestamps(e, d.timestamp_writes)) return pass;
    if (d.timestamp_writes) {
        write_timestamp(e, *d.timestamp_writes, true);
        e->end_timestamp = d.timestamp_writes;
    }
    return pass;
}

void ComputePassEncoder::set_pipeline(const ComputePipeline& pipeline) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::ComputePass || !e->error.empty()) return;
    if (!pipeline) return e->fail("set_pipeline needs a pipeline");
    if (!e->hold(pipeline)) return;
    e->compute_pipeline = pipeline.get();
    vkCmdBindPipeline(e->commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline);
    switch_layout(*e, pipeline->layout.get());
}

void ComputePassEncoder::set_bind_group(uint32_t index, const BindGroup& group,
                                        std::span<const uint32_t> dynamic_offsets) {
    set_group(encoder_, EncoderState::ComputePass, index, group, dynamic_offsets);
}

void ComputePassEncoder::dispatch_workgroups(uint32_t x, uint32_t y, uint32_t z) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::ComputePass || !e->error.empty()) return;
    if (!e->compute_pipeline) return e->fail("dispatch without a pipeline");
    if (!groups_ready(e)) return;
    uint32_t limit = e->device->limits.max_compute_workgroups_per_dimension;
    if (x > limit || y > limit || z > limit) return e->fail("workgroup count exceeds the limit");
    if (x == 0 || y == 0 || z == 0) return;
    if (!dispatch_scope(e)) return;
    vkCmdDispatch(e->commands, x, y, z);
}

void ComputePassEncoder::dispatch_workgroups_indirect(const Buffer& indirect, uint64_t offset) {
    CommandEncoderObject* e = encoder_;
    if (!e || e->state != EncoderState::ComputePass || !e->error.empty()) return;
    if (!e->compute_pipeline) return e->fail("dispatch without a pipeline");
    if (!groups_ready(e) || !indirect_ok(e, indirect, offset, 12)) return;
    if (!dispatch_scope(e)) return;
    vkCmdDispatchIndirect(e->commands, indirect->buffer, offset);
}

void ComputePassEncoder::end() {
    CommandEncoderObject* e = encoder_;
    if (!e) return;
    if (e->state != EncoderState::ComputePass) {
        return e->fail("end of a compute pass that is not open");
    }
    e->state = EncoderState::Open;
    if (e->commands != VK_NULL_HANDLE && e->error.empty() && e->end_timestamp) {
        write_timestamp(e, *e->end_timestamp, false);
    }
    e->reset_pass_state();
    encoder_ = nullptr;
}

}  // namespace gpu
