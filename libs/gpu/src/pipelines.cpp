// Shader modules from SPIR-V, render pipelines (for dynamic rendering) and compute
// pipelines.

#include "internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace gpu {

namespace detail {
// Checks shader words and pipeline descriptors, translates them into Vulkan create structures and
// hands back shared objects that own the resulting handles. A shader module records the entry
// points found in its words, and both pipeline creators later ask it, through resolve, which
// Vulkan module and entry name to use for a stage. The pipeline creators then fill their create
// structures on the stack and call the driver inside a DriverCompileAllocations scope. Failures
// come back as an Error carrying the label, except when there is no device. An object abandoned
// halfway is released by its destructor, which skips a pipeline or main module handle that is
// still null.
VkCompareOp vk_compare(CompareFunction compare);  // resources.cpp
}

namespace {

// First word of a SPIR-V stream in host byte order, so a module stored with the opposite byte
// order fails the comparison in create_shader_module_spirv.
constexpr uint32_t kSpirvMagic = 0x07230203;

// The software driver keeps a few small blocks of each pipeline it compiles reachable only from
// the memory its compiled code lives in, which the leak checker does not scan, so an engine that
// exits with its pipelines alive looks as if it leaked them. The check skips what the driver
// allocates inside its own compile call and nothing else: the pipeline objects made here stay
// checked. With the validation layer on, its messages reach our callback inside the call, so the
// check stays on there.
class DriverCompileAllocations {
  public:
    // A missing adapter or instance counts as validation being off, so the leak check is suspended
    // in that case too.
    explicit DriverCompileAllocations(const detail::DeviceShared& shared) {
#if defined(__SANITIZE_ADDRESS__)
        unchecked_ = !(shared.adapter && shared.adapter->instance &&
                       shared.adapter->instance->validation);
        // The checker keeps a per-thread count of disables, so this must be matched by one enable
        // on the same thread. The stack scope around the compile call provides that.
        if (unchecked_) __lsan_disable();
#else
        (void)shared;
#endif
    }
    ~DriverCompileAllocations() {
#if defined(__SANITIZE_ADDRESS__)
        if (unchecked_) __lsan_enable();
#endif
    }
    // A copy would carry the same flag, and its destructor would call the enable a second time,
    // which the leak checker treats as a fatal mismatch.
    DriverCompileAllocations(const DriverCompileAllocations&) = delete;
    DriverCompileAllocations& operator=(const DriverCompileAllocations&) = delete;

  private:
    // Remembers whether the constructor really disabled the check, so the destructor never enables
    // what was not disabled. It stays false in builds without the address sanitizer.
    bool unchecked_ = false;
};

// The Unorm and Snorm formats reach the shader as floats and the Uint and Sint ones as integers: a
// byte of 255 reads as 1.0 through Unorm8x2 but as 255 through Uint8x2. The switch has no default,
// so a compiler that warns about unhandled enumerators can point out a new format missing here; a
// value outside the list gives VK_FORMAT_UNDEFINED.
VkFormat vk_vertex_format(VertexFormat format) {
    switch (format) {
        case VertexFormat::Uint8x2:
            return VK_FORMAT_R8G8_UINT;
        case VertexFormat::Uint8x4:
            return VK_FORMAT_R8G8B8A8_UINT;
        case VertexFormat::Sint8x2:
            return VK_FORMAT_R8G8_SINT;
        case VertexFormat::Sint8x4:
            return VK_FORMAT_R8G8B8A8_SINT;
        case VertexFormat::Unorm8x2:
            return VK_FORMAT_R8G8_UNORM;
        case VertexFormat::Unorm8x4:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case VertexFormat::Snorm8x2:
            return VK_FORMAT_R8G8_SNORM;
        case VertexFormat::Snorm8x4:
            return VK_FORMAT_R8G8B8A8_SNORM;
        case VertexFormat::Uint16x2:
            return VK_FORMAT_R16G16_UINT;
        case VertexFormat::Uint16x4:
            return VK_FORMAT_R16G16B16A16_UINT;
        case VertexFormat::Sint16x2:
            return VK_FORMAT_R16G16_SINT;
        case VertexFormat::Sint16x4:
            return VK_FORMAT_R16G16B16A16_SINT;
        case VertexFormat::Unorm16x2:
            return VK_FORMAT_R16G16_UNORM;
        case VertexFormat::Unorm16x4:
            return VK_FORMAT_R16G16B16A16_UNORM;
        case VertexFormat::Snorm16x2:
            return VK_FORMAT_R16G16_SNORM;
        case VertexFormat::Snorm16x4:
            return VK_FORMAT_R16G16B16A16_SNORM;
        case VertexFormat::Float16x2:
            return VK_FORMAT_R16G16_SFLOAT;
        case VertexFormat::Float16x4:
            return VK_FORMAT_R16G16B16A16_SFLOAT;
        case VertexFormat::Float32:
            return VK_FORMAT_R32_SFLOAT;
        case VertexFormat::Float32x2:
            return VK_FORMAT_R32G32_SFLOAT;
        case VertexFormat::Float32x3:
            return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexFormat::Float32x4:
            return VK_FORMAT_R32G32B32A32_SFLOAT;
        case VertexFormat::Uint32:
            return VK_FORMAT_R32_UINT;
        case VertexFormat::Uint32x2:
            return VK_FORMAT_R32G32_UINT;
        case VertexFormat::Uint32x3:
            return VK_FORMAT_R32G32B32_UINT;
        case VertexFormat::Uint32x4:
            return VK_FORMAT_R32G32B32A32_UINT;
        case VertexFormat::Sint32:
            return VK_FORMAT_R32_SINT;
        case VertexFormat::Sint32x2:
            return VK_FORMAT_R32G32_SINT;
        case VertexFormat::Sint32x3:
            return VK_FORMAT_R32G32B32_SINT;
        case VertexFormat::Sint32x4:
            return VK_FORMAT_R32G32B32A32_SINT;
    }
    return VK_FORMAT_UNDEFINED;
}

// Serves both the colour and the alpha equation. Vulkan's COLOR factors take the alpha component
// when used in the alpha equation, so Src, Dst and Constant need no separate alpha mapping. A
// value outside the list falls back to a factor of one.
VkBlendFactor vk_blend_factor(BlendFactor factor) {
    switch (factor) {
        case BlendFactor::Zero:
            return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::One:
            return VK_BLEND_FACTOR_ONE;
        case BlendFactor::Src:
            return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::OneMinusSrc:
            return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::SrcAlpha:
            return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::OneMinusSrcAlpha:
            return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::Dst:
            return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::OneMinusDst:
            return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::DstAlpha:
            return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::OneMinusDstAlpha:
            return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case BlendFactor::SrcAlphaSaturated:
            return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        // The constant itself is not part of the pipeline: blend constants are dynamic state and
        // are set while recording commands.
        case BlendFactor::Constant:
            return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case BlendFactor::OneMinusConstant:
            return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    }
    return VK_BLEND_FACTOR_ONE;
}

// Subtract is source minus destination and ReverseSubtract the opposite: with both factors One, a
// source of 0.75 and a destination of 0.25 give 0.5 and -0.5. Min and Max ignore the blend factors
// in Vulkan.
VkBlendOp vk_blend_op(BlendOperation op) {
    switch (op) {
        case BlendOperation::Add:
            return VK_BLEND_OP_ADD;
        case BlendOperation::Subtract:
            return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::ReverseSubtract:
            return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::Min:
            return VK_BLEND_OP_MIN;
        case BlendOperation::Max:
            return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

// The clamp and wrap pairs differ at the ends of the range: on an 8-bit stencil, incrementing 255
// stays at 255 with IncrementClamp and becomes 0 with IncrementWrap. An unlisted value leaves the
// stencil unchanged.
VkStencilOp vk_stencil_op(StencilOperation op) {
    switch (op) {
        case StencilOperation::Keep:
            return VK_STENCIL_OP_KEEP;
        case StencilOperation::Zero:
            return VK_STENCIL_OP_ZERO;
        case StencilOperation::Replace:
            return VK_STENCIL_OP_REPLACE;
        case StencilOperation::Invert:
            return VK_STENCIL_OP_INVERT;
        case StencilOperation::IncrementClamp:
            return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case StencilOperation::DecrementClamp:
            return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case StencilOperation::IncrementWrap:
            return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case StencilOperation::DecrementWrap:
            return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return VK_STENCIL_OP_KEEP;
}

// Called once per face. Operations and comparison come from the face, while both masks come from
// the shared state, so front and back always get the same masks. The reference stays zero here
// because it is dynamic state, set at recording time.
VkStencilOpState vk_stencil(const StencilFaceState& face, const DepthStencilState& state) {
    VkStencilOpState s{};
    s.failOp = vk_stencil_op(face.fail_op);
    s.passOp = vk_stencil_op(face.pass_op);
    s.depthFailOp = vk_stencil_op(face.depth_fail_op);
    s.compareOp = detail::vk_compare(face.compare);
    s.compareMask = state.stencil_read_mask;
    s.writeMask = state.stencil_write_mask;
    return s;
}

// Uses the enumerator's numeric value as the index into the adapter's table, so the table must
// stay in enumerator order. An index past the end gives VK_FORMAT_UNDEFINED, which the depth path
// in create_render_pipeline turns into an error.
VkFormat attachment_format(const Adapter& adapter, TextureFormat format) {
    auto index = static_cast<size_t>(format);
    return index < adapter->formats.size() ? adapter->formats[index].format : VK_FORMAT_UNDEFINED;
}

// Execution model numbers as SPIR-V defines them, compared with the first operand of an entry
// point instruction. They are not Vulkan shader stage bits and cannot be swapped for them.
constexpr uint32_t kModelVertex = 0, kModelFragment = 4, kModelCompute = 5;

// Walks the instruction stream and collects an (execution model, name) pair for each entry point
// it meets. An instruction's first word holds its length in words in the high half and its opcode
// in the low half: 0x0005000F is opcode 15 with a length of 5. Such an instruction can hold the
// model, the function id and the name "main", packed as 0x6E69616D followed by a zero word.
std::vector<std::pair<uint32_t, std::string>> scan_entry_points(std::span<const uint32_t> words) {
    std::vector<std::pair<uint32_t, std::string>> found;
    constexpr uint32_t kOpEntryPoint = 15;
    // The SPIR-V header takes five words, so instructions start at index 5. A module made of the
    // header alone yields an empty list.
    size_t i = 5;
    while (i < words.size()) {
        uint32_t count = words[i] >> 16;
        uint32_t opcode = words[i] & 0xFFFF;
        // A zero length would keep the loop on the same word forever, and a length past the end
        // would read outside the span. Either one ends the scan, keeping the entry points found so
        // far.
        if (count == 0 || i + count > words.size()) break;
        // Word 1 is the execution model, word 2 the function id and the name starts at word 3, so
        // fewer than four words leave no room for a name.
        if (opcode == kOpEntryPoint && count >= 4) {
            std::string name;
            // Interface ids follow the name inside the same instruction, so reading has to stop at
            // the zero byte and not at the instruction's end, or the ids would be appended as
            // characters.
            for (size_t w = i + 3; w < i + count; ++w) {
                bool ended = false;
                for (int b = 0; b < 4; ++b) {
                    // SPIR-V packs string characters from the low-order byte up. Shifting the word
                    // value gives that order whatever the host's byte order is.
                    char c = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
                    if (c == 0) {
                        ended = true;
                        break;
                    }
                    name.push_back(c);
                }
                if (ended) break;
            }
            found.emplace_back(words[i + 1], std::move(name));
        }
        i += count;
    }
    return found;
}

}  // namespace

// Finds the Vulkan module and entry name for one stage. Modules holding a single entry are tried
// before the combined module, and the first match wins. Model and name must both match, so a
// fragment entry called "main" does not satisfy a vertex request for "main". When nothing matches
// it returns false and leaves both outputs untouched.
bool ShaderModuleObject::resolve(uint32_t model, const std::string& name, VkShaderModule* out,
                                 const char** spirv_name) const {
    // For these modules the requested name serves just for the lookup; the name handed to Vulkan
    // is "main", so the SPIR-V in each of them must call its entry point that.
    for (const PerEntry& entry : per_entry) {
        if (entry.model == model && entry.name == name) {
            *out = entry.module;
            *spirv_name = "main";
            return true;
        }
    }
    // The binding has to be a reference: the returned name points into the string stored in
    // entry_points. It stays valid as long as this object lives and the list is not changed.
    for (const auto& [m, n] : entry_points) {
        // The null check covers an object that has its entry points listed but no combined module,
        // where a match would hand a null handle to pipeline creation.
        if (m == model && n == name && module != VK_NULL_HANDLE) {
            *out = module;
            *spirv_name = n.c_str();
            return true;
        }
    }
    return false;
}

// Vulkan lets a shader module be destroyed once the pipelines built from it exist, which is why
// the pipeline objects keep the layout but no reference to their shader modules.
ShaderModuleObject::~ShaderModuleObject() {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device->device, module, nullptr);
    for (const PerEntry& entry : per_entry) {
        vkDestroyShaderModule(device->device, entry.module, nullptr);
    }
}

// Does no deeper check of the words than length and magic. A module without entry points is still
// created, and the mistake shows up later, when a pipeline asks for an entry that is not listed.
Result<ShaderModule> create_shader_module_spirv(const Device& device,
                                                const ShaderModuleDescriptor& d) {
    if (!device) return Error{"no device"};
    // The length test must come first, as it guards the read of word 0. Five words is the size of
    // the header.
    if (d.spirv.size() < 5 || d.spirv[0] != kSpirvMagic) {
        return Error{"shader module '" + d.label + "': not SPIR-V"};
    }
    auto module = std::make_shared<ShaderModuleObject>();
    module->device = device->shared;
    module->entry_points = scan_entry_points(d.spirv);
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes although the code pointer is to words: a header of 5 words
    // counts as 20.
    ci.codeSize = d.spirv.size_bytes();
    ci.pCode = d.spirv.data();
    VkResult result = vkCreateShaderModule(device->shared->device, &ci, nullptr, &module->module);
    if (result != VK_SUCCESS) {
        // The handle is cleared so that the destructor, which runs on this return, does not
        // destroy something that was never created.
        module->module = VK_NULL_HANDLE;
        return Error{"shader module '" + d.label + "': " + detail::vk_result_text(result)};
    }
    return module;
}

// The handle is null when creation stopped early or failed. Vulkan requires that submitted work
// using the pipeline has finished before it is destroyed.
RenderPipelineObject::~RenderPipelineObject() {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->device, pipeline, nullptr);
}

// Arguments are checked before anything is allocated, then the state is translated section by
// section, with further checks along the way. The create structures point at locals of this
// function, so those must stay in place until vkCreateGraphicsPipelines returns. The fragment
// stage is optional: without it the pipeline has one stage and no colour attachments, as a
// depth-only pass needs.
Result<RenderPipeline> create_render_pipeline(const Device& device,
                                              const RenderPipelineDescriptor& d) {
    if (!device) return Error{"no device"};
    const auto& shared = device->shared;
    const Adapter& adapter = shared->adapter;
    auto fail = [&](const std::string& why) {
        return Error{"render pipeline '" + d.label + "': " + why};
    };
    if (!d.layout) return fail("a pipeline layout is required");
    if (!d.vertex.module) return fail("no vertex shader");
    if (d.fragment && !d.fragment->module) return fail("no fragment shader module");
    // Vulkan handles are meaningful just for the device that made them, so mixing devices has to
    // be stopped before any handle is used.
    if (!same_device(d.layout, shared.get()) || !same_device(d.vertex.module, shared.get()) ||
        (d.fragment && !same_device(d.fragment->module, shared.get()))) {
        return fail("the layout or a shader module belongs to another device");
    }
    // The name pointers filled in below may borrow strings owned by the shader modules; the
    // descriptor keeps those modules alive for the length of this call.
    VkShaderModule vertex_module = VK_NULL_HANDLE, fragment_module = VK_NULL_HANDLE;
    const char* vertex_name = nullptr;
    const char* fragment_name = nullptr;
    if (!d.vertex.module->resolve(kModelVertex, d.vertex.entry_point, &vertex_module,
                                  &vertex_name)) {
        return fail("the vertex module has no vertex entry point '" + d.vertex.entry_point + "'");
    }
    if (d.fragment && !d.fragment->module->resolve(kModelFragment, d.fragment->entry_point,
                                                   &fragment_module, &fragment_name)) {
        return fail("the fragment module has no fragment entry point '" + d.fragment->entry_point +
                    "'");
    }
    if (d.vertex.buffers.size() > shared->limits.max_vertex_buffers) {
        return fail("too many vertex buffers");
    }
    // The accepted counts can be cast straight to VkSampleCountFlagBits further down, because in
    // Vulkan the bit for 1 sample is 1 and the bit for 4 samples is 4.
    if (d.multisample.count != 1 && d.multisample.count != 4) {
        return fail("sample count must be 1 or 4");
    }

    auto pipeline = std::make_shared<RenderPipelineObject>();
    pipeline->device = shared;
    // The pipeline object holds on to the layout it was built with, and records the sample count
    // and attachment formats alongside it.
    pipeline->layout = d.layout;
    pipeline->sample_count = d.multisample.count;

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex_module;
    stages[0].pName = vertex_name;
    uint32_t stage_count = 1;
    if (d.fragment) {
        stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragment_module;
        stages[1].pName = fragment_name;
        stage_count = 2;
    }

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // The index in the descriptor is the Vulkan binding number, so skipped slots leave a gap and
    // do not renumber later ones. With attributes in slots 0 and 2 and none in slot 1, the mask
    // becomes 1 | 4 = 5 and two bindings are made.
    for (uint32_t slot = 0; slot < d.vertex.buffers.size(); ++slot) {
        const VertexBufferLayout& layout = d.vertex.buffers[slot];
        // Checked before the empty-slot test, so a bad stride is refused even in a slot with no
        // attributes. A stride of 0 passes, which makes all vertices read the same element.
        if (layout.array_stride > shared->limits.max_vertex_buffer_array_stride ||
            layout.array_stride % 4 != 0) {
            return fail("bad vertex stride");
        }
        if (layout.attributes.empty()) continue;
        pipeline->vertex_buffer_mask |= 1u << slot;
        bindings.push_back({slot, static_cast<uint32_t>(layout.array_stride),
                            layout.step_mode == VertexStepMode::Instance
                                ? VK_VERTEX_INPUT_RATE_INSTANCE
                                : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const VertexAttribute& attribute : layout.attributes) {
            if (attribute.shader_location >= shared->limits.max_vertex_attributes) {
                return fail("vertex attribute location out of range");
            }
            attributes.push_back({attribute.shader_location, slot,
                                  vk_vertex_format(attribute.format),
                                  static_cast<uint32_t>(attribute.offset)});
        }
    }
    VkPipelineVertexInputStateCreateInfo vertex_input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex_input.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertex_input.pVertexBindingDescriptions = bindings.data();
    vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    switch (d.primitive.topology) {
        case PrimitiveTopology::PointList:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
            break;
        case PrimitiveTopology::LineList:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
            break;
        case PrimitiveTopology::LineStrip:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
            break;
        case PrimitiveTopology::TriangleList:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            break;
        case PrimitiveTopology::TriangleStrip:
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
            break;
    }
    // The restart index cuts one strip from the next and has no use in lists, so a
    // strip_index_format given with a list topology is ignored. For strips, setting the format is
    // what turns restart on.
    bool strip = d.primitive.topology == PrimitiveTopology::LineStrip ||
                 d.primitive.topology == PrimitiveTopology::TriangleStrip;
    assembly.primitiveRestartEnable =
        strip && d.primitive.strip_index_format != IndexFormat::Undefined;

    // The counts are fixed at one while the rectangles stay null, which Vulkan permits because
    // viewport and scissor are dynamic states of this pipeline.
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = d.primitive.cull_mode == CullMode::Front  ? VK_CULL_MODE_FRONT_BIT
                      : d.primitive.cull_mode == CullMode::Back ? VK_CULL_MODE_BACK_BIT
                                                                : VK_CULL_MODE_NONE;
    raster.frontFace = d.primitive.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    // In Vulkan, enabling depth clamping also stops primitives from being clipped against the near
    // and far planes, which is the effect unclipped_depth asks for.
    raster.depthClampEnable = d.primitive.unclipped_depth;

    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(d.multisample.count);
    // Vulkan takes the mask by pointer, hence the local copy, which must outlive the create call.
    // One 32-bit word is enough for up to 32 samples.
    VkSampleMask sample_mask = d.multisample.mask;
    multisample.pSampleMask = &sample_mask;
    multisample.alphaToCoverageEnable = d.multisample.alpha_to_coverage_enabled;

    // Stays zeroed when the descriptor has no depth-stencil state, which means depth test, depth
    // writes and stencil test are all off.
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Dynamic rendering uses no render pass object, so the attachment formats are given through
    // this structure instead. Formats left at zero are VK_FORMAT_UNDEFINED, meaning no such
    // attachment.
    VkPipelineRenderingCreateInfoKHR rendering{
        VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
    if (d.depth_stencil) {
        const DepthStencilState& ds = *d.depth_stencil;
        FormatInfo info = format_info(ds.format);
        if (!info.depth) return fail("the depth-stencil format is not a depth format");
        VkFormat format = attachment_format(adapter, ds.format);
        if (format == VK_FORMAT_UNDEFINED) return fail("depth format not supported");
        pipeline->depth_format = ds.format;
        rendering.depthAttachmentFormat = format;
        // A combined format is named twice, once for each aspect, because Vulkan lists depth and
        // stencil attachments separately.
        if (info.stencil) rendering.stencilAttachmentFormat = format;
        // The test is on even when the comparison is Always, because Vulkan writes no depth at all
        // while the depth test is disabled.
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = ds.depth_write_enabled;
        depth.depthCompareOp = detail::vk_compare(ds.depth_compare);
        // Always combined with Keep in all operations can neither reject a fragment nor change the
        // buffer, so the stencil test is left off for it. One difference on either face is enough
        // to enable it, for example a pass_op of Replace on the back face.
        bool stencil_used =
            info.stencil && (ds.stencil_front.compare != CompareFunction::Always ||
                             ds.stencil_back.compare != CompareFunction::Always ||
                             ds.stencil_front.pass_op != StencilOperation::Keep ||
                             ds.stencil_back.pass_op != StencilOperation::Keep ||
                             ds.stencil_front.fail_op != StencilOperation::Keep ||
                             ds.stencil_back.fail_op != StencilOperation::Keep ||
                             ds.stencil_front.depth_fail_op != StencilOperation::Keep ||
                             ds.stencil_back.depth_fail_op != StencilOperation::Keep);
        depth.stencilTestEnable = stencil_used;
        depth.front = vk_stencil(ds.stencil_front, ds);
        depth.back = vk_stencil(ds.stencil_back, ds);
        // A clamp on its own does not enable the bias, since with both the constant and the slope
        // at zero there is nothing to limit.
        raster.depthBiasEnable = ds.depth_bias != 0 || ds.depth_bias_slope_scale != 0.0f;
        raster.depthBiasConstantFactor = static_cast<float>(ds.depth_bias);
        raster.depthBiasSlopeFactor = ds.depth_bias_slope_scale;
        raster.depthBiasClamp = ds.depth_bias_clamp;
    }

    // These two lists grow together, and the position in both is the colour attachment index that
    // the fragment shader's output location refers to.
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> color_formats;
    if (d.fragment) {
        if (d.fragment->targets.size() > shared->limits.max_color_attachments) {
            return fail("too many colour targets");
        }
        for (const ColorTargetState& target : d.fragment->targets) {
            FormatCapability caps = adapter_format_capabilities(adapter, target.format);
            // Depth formats are refused here even when the adapter can render to them, since they
            // belong in the depth-stencil state.
            if (format_info(target.format).depth ||
                !has(caps, FormatCapability::RenderAttachment)) {
                return fail(std::string("format ") + detail::texture_format_name(target.format) +
                            " is not a colour attachment format");
            }
            if (target.blend && !has(caps, FormatCapability::Blendable)) {
                return fail(std::string("format ") + detail::texture_format_name(target.format) +
                            " cannot blend");
            }
            VkPipelineColorBlendAttachmentState blend{};
            // The cast passes the bits through unchanged, so write_mask has to use Vulkan's layout
            // of red 1, green 2, blue 4 and alpha 8. Writing red and alpha alone is 1 | 8 = 9.
            blend.colorWriteMask = static_cast<VkColorComponentFlags>(target.write_mask);
            if (target.blend) {
                blend.blendEnable = VK_TRUE;
                blend.colorBlendOp = vk_blend_op(target.blend->color.operation);
                blend.srcColorBlendFactor = vk_blend_factor(target.blend->color.src_factor);
                blend.dstColorBlendFactor = vk_blend_factor(target.blend->color.dst_factor);
                blend.alphaBlendOp = vk_blend_op(target.blend->alpha.operation);
                blend.srcAlphaBlendFactor = vk_blend_factor(target.blend->alpha.src_factor);
                blend.dstAlphaBlendFactor = vk_blend_factor(target.blend->alpha.dst_factor);
            }
            // Added for targets without blending as well, because the number of blend states has
            // to equal the number of colour formats and each carries a write mask.
            blends.push_back(blend);
            color_formats.push_back(attachment_format(adapter, target.format));
            pipeline->color_formats.push_back(target.format);
        }
    }
    // The list pointers are taken after the loop is done, since growing a vector can move its
    // storage and leave an earlier pointer dangling.
    rendering.colorAttachmentCount = static_cast<uint32_t>(color_formats.size());
    rendering.pColorAttachmentFormats = color_formats.data();
    VkPipelineColorBlendStateCreateInfo blend_state{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend_state.attachmentCount = static_cast<uint32_t>(blends.size());
    blend_state.pAttachments = blends.data();

    // These values are left out of the pipeline, so the code recording commands has to set the
    // ones a draw depends on before that draw.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                             VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = static_cast<uint32_t>(std::size(dynamic_states));
    dynamic.pDynamicStates = dynamic_states;

    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    // Chaining the formats here is what lets renderPass stay null.
    ci.pNext = &rendering;
    ci.stageCount = stage_count;
    ci.pStages = stages;
    ci.pVertexInputState = &vertex_input;
    ci.pInputAssemblyState = &assembly;
    ci.pViewportState = &viewport;
    ci.pRasterizationState = &raster;
    ci.pMultisampleState = &multisample;
    ci.pDepthStencilState = &depth;
    ci.pColorBlendState = &blend_state;
    ci.pDynamicState = &dynamic;
    ci.layout = d.layout->layout;
    VkResult result = VK_SUCCESS;
    {
        // The inner block ends the scope right after the driver call, so the error text and object
        // naming below are leak-checked as usual.
        DriverCompileAllocations driver(*shared);
        result = vkCreateGraphicsPipelines(shared->device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                           &pipeline->pipeline);
    }
    if (result != VK_SUCCESS) {
        // Keeps the destructor from touching the handle after a failed create.
        pipeline->pipeline = VK_NULL_HANDLE;
        return fail(detail::vk_result_text(result));
    }
    shared->name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(pipeline->pipeline),
                        d.label);
    return pipeline;
}

ComputePipelineObject::~ComputePipelineObject() {
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->device, pipeline, nullptr);
}

// Follows the same order as the render version: check the arguments and device ownership, resolve
// the entry point, then compile. A compute pipeline has a single stage and no fixed-function
// state, so the layout and that stage are all it needs.
Result<ComputePipeline> create_compute_pipeline(const Device& device,
                                                const ComputePipelineDescriptor& d) {
    if (!device) return Error{"no device"};
    if (!d.layout)
        return Error{"compute pipeline '" + d.label + "': a pipeline layout is required"};
    if (!d.module) return Error{"compute pipeline '" + d.label + "': no shader module"};
    if (!same_device(d.layout, device->shared.get()) ||
        !same_device(d.module, device->shared.get())) {
        return Error{"compute pipeline '" + d.label +
                     "': the layout or module belongs to another device"};
    }
    VkShaderModule compute_module = VK_NULL_HANDLE;
    const char* compute_name = nullptr;
    // On success the name may point into d.module's own strings, which remain valid through the
    // create call because the descriptor still holds the module.
    if (!d.module->resolve(kModelCompute, d.entry_point, &compute_module, &compute_name)) {
        return Error{"compute pipeline '" + d.label + "': the module has no compute entry point '" +
                     d.entry_point + "'"};
    }
    auto pipeline = std::make_shared<ComputePipelineObject>();
    pipeline->device = device->shared;
    pipeline->layout = d.layout;
    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = compute_module;
    ci.stage.pName = compute_name;
    ci.layout = d.layout->layout;
    VkResult result = VK_SUCCESS;
    {
        // Same narrow scope as for render pipelines: the check resumes before the result is looked
        // at.
        DriverCompileAllocations driver(*device->shared);
        result = vkCreateComputePipelines(device->shared->device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                          &pipeline->pipeline);
    }
    if (result != VK_SUCCESS) {
        pipeline->pipeline = VK_NULL_HANDLE;
        return Error{"compute pipeline '" + d.label + "': " + detail::vk_result_text(result)};
    }
    // Reached after a successful create, so the name is attached to a real handle.
    device->shared->name_object(VK_OBJECT_TYPE_PIPELINE,
                                reinterpret_cast<uint64_t>(pipeline->pipeline), d.label);
    return pipeline;
}

}  // namespace gpu
