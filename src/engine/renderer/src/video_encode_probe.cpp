// Whether the adapter can encode H.264 through Vulkan Video. Only the physical device is
// queried; nothing is created.

#include "video_encode_probe.hpp"

#include <vulkan/vulkan.h>
#include <gpu/vulkan_interop.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::engine {
namespace {

// Debian's headers carry video encode only as the provisional extension, whose records have
// since changed shape: the released records are declared here with their structure types.
struct EncodeH264ProfileInfo {
    VkStructureType sType = static_cast<VkStructureType>(1000038007);
    const void* pNext = nullptr;
    std::int32_t stdProfileIdc = 77;  // Main
};
struct EncodeUsageInfo {
    VkStructureType sType = static_cast<VkStructureType>(1000299004);
    const void* pNext = nullptr;
    VkFlags videoUsageHints = 0x2;    // streaming
    VkFlags videoContentHints = 0x4;  // rendered
    std::int32_t tuningMode = 2;      // low latency
};
struct EncodeCapabilities {
    VkStructureType sType = static_cast<VkStructureType>(1000299003);
    void* pNext = nullptr;
    VkFlags flags = 0;
    VkFlags rateControlModes = 0;
    std::uint32_t maxRateControlLayers = 0;
    std::uint64_t maxBitrate = 0;
    std::uint32_t maxQualityLevels = 0;
    VkExtent2D encodeInputPictureGranularity{};
    VkFlags supportedEncodeFeedbackFlags = 0;
};
struct EncodeH264Capabilities {
    VkStructureType sType = static_cast<VkStructureType>(1000038000);
    void* pNext = nullptr;
    VkFlags flags = 0;
    std::int32_t maxLevelIdc = 0;
    std::uint32_t maxSliceCount = 0;
    std::uint32_t maxPPictureL0ReferenceCount = 0;
    std::uint32_t maxBPictureL0ReferenceCount = 0;
    std::uint32_t maxL1ReferenceCount = 0;
    std::uint32_t maxTemporalLayerCount = 0;
    VkBool32 expectDyadicTemporalLayerPattern = VK_FALSE;
    std::int32_t minQp = 0;
    std::int32_t maxQp = 0;
    VkBool32 prefersGopRemainingFrames = VK_FALSE;
    VkBool32 requiresGopRemainingFrames = VK_FALSE;
    VkFlags stdSyntaxFlags = 0;
};
constexpr VkImageUsageFlags kVideoEncodeSource = 0x00004000;

// The profile the encode session uses, linked into one chain.
struct H264EncodeProfile {
    EncodeUsageInfo usage;
    EncodeH264ProfileInfo h264;
    VkVideoProfileInfoKHR profile{VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
    H264EncodeProfile() {
        h264.pNext = &usage;
        profile.pNext = &h264;
        profile.videoCodecOperation =
            static_cast<VkVideoCodecOperationFlagBitsKHR>(kCodecOperationEncodeH264);
        profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
        profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
        profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    }
    H264EncodeProfile(const H264EncodeProfile&) = delete;
    H264EncodeProfile& operator=(const H264EncodeProfile&) = delete;
};

av::VideoExtent extent_of(VkExtent2D extent) {
    return {extent.width, extent.height};
}

class VulkanProbeDriver final : public EncodeProbeDriver {
  public:
    explicit VulkanProbeDriver(const gpu::Adapter& adapter)
        : handles_(gpu::adapter_vulkan_handles(adapter)) {
        if (!handles_) return;
        get_proc_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles_->get_instance_proc_addr);
        instance_ = reinterpret_cast<VkInstance>(handles_->instance);
        physical_ = reinterpret_cast<VkPhysicalDevice>(handles_->physical_device);
    }

    bool vulkan_backed() override { return handles_.has_value() && get_proc_ != nullptr; }

    Result<std::vector<std::string>> device_extensions() override {
        auto enumerate =
            load<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
        if (enumerate == nullptr) return make_error("vkEnumerateDeviceExtensionProperties missing");
        uint32_t count = 0;
        VkResult r = enumerate(physical_, nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> extensions(count);
        if (r == VK_SUCCESS) r = enumerate(physical_, nullptr, &count, extensions.data());
        if (r != VK_SUCCESS && r != VK_INCOMPLETE)
            return make_error("reading the device extensions failed (" +
                              gpu::vulkan_result_text(r) + ")");
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count && i < extensions.size(); ++i)
            names.emplace_back(extensions[i].extensionName);
        return names;
    }

    std::vector<VideoQueueFamilyReport> queue_families() override {
        auto read = load<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
            "vkGetPhysicalDeviceQueueFamilyProperties2");
        if (read == nullptr) return {};
        uint32_t count = 0;
        read(physical_, &count, nullptr);
        std::vector<VkQueueFamilyVideoPropertiesKHR> video(
            count,
            VkQueueFamilyVideoPropertiesKHR{VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR});
        std::vector<VkQueueFamilyProperties2> properties(
            count, VkQueueFamilyProperties2{VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
        for (uint32_t i = 0; i < count; ++i)
            properties[i].pNext = &video[i];
        read(physical_, &count, properties.data());
        std::vector<VideoQueueFamilyReport> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(
                {properties[i].queueFamilyProperties.queueFlags, video[i].videoCodecOperations});
        return out;
    }

    VideoCapabilityReport h264_encode_capabilities() override {
        VideoCapabilityReport out;
        auto query = load<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
            "vkGetPhysicalDeviceVideoCapabilitiesKHR");
        if (query == nullptr) {
            out.vk_result = VK_ERROR_EXTENSION_NOT_PRESENT;
            return out;
        }
        H264EncodeProfile profile;
        EncodeH264Capabilities h264;
        EncodeCapabilities encode;
        encode.pNext = &h264;
        VkVideoCapabilitiesKHR video{VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR};
        video.pNext = &encode;
        out.vk_result = query(physical_, &profile.profile, &video);
        if (out.vk_result != VK_SUCCESS) return out;
        av::EncodeCaps& caps = out.caps;
        caps.min_bitstream_buffer_offset_alignment = video.minBitstreamBufferOffsetAlignment;
        caps.min_bitstream_buffer_size_alignment = video.minBitstreamBufferSizeAlignment;
        caps.picture_access_granularity = extent_of(video.pictureAccessGranularity);
        caps.min_coded_extent = extent_of(video.minCodedExtent);
        caps.max_coded_extent = extent_of(video.maxCodedExtent);
        caps.max_dpb_slots = video.maxDpbSlots;
        caps.max_active_reference_pictures = video.maxActiveReferencePictures;
        caps.std_header_name.assign(
            video.stdHeaderVersion.extensionName,
            strnlen(video.stdHeaderVersion.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
        caps.std_header_version = video.stdHeaderVersion.specVersion;
        caps.rate_control_modes = encode.rateControlModes;
        caps.max_rate_control_layers = encode.maxRateControlLayers;
        caps.max_bitrate = encode.maxBitrate;
        caps.max_quality_levels = encode.maxQualityLevels;
        caps.input_picture_granularity = extent_of(encode.encodeInputPictureGranularity);
        caps.supported_feedback_flags = encode.supportedEncodeFeedbackFlags;
        caps.max_level_idc = h264.maxLevelIdc;
        return out;
    }

    VideoFormatReport encode_source_formats() override {
        VideoFormatReport out;
        auto query = load<PFN_vkGetPhysicalDeviceVideoFormatPropertiesKHR>(
            "vkGetPhysicalDeviceVideoFormatPropertiesKHR");
        if (query == nullptr) {
            out.vk_result = VK_ERROR_EXTENSION_NOT_PRESENT;
            return out;
        }
        H264EncodeProfile profile;
        VkVideoProfileListInfoKHR list{VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR};
        list.profileCount = 1;
        list.pProfiles = &profile.profile;
        VkPhysicalDeviceVideoFormatInfoKHR info{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_FORMAT_INFO_KHR};
        info.pNext = &list;
        info.imageUsage = kVideoEncodeSource;
        uint32_t count = 0;
        out.vk_result = query(physical_, &info, &count, nullptr);
        if (out.vk_result != VK_SUCCESS) return out;
        std::vector<VkVideoFormatPropertiesKHR> formats(
            count, VkVideoFormatPropertiesKHR{VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR});
        out.vk_result = query(physical_, &info, &count, formats.data());
        if (out.vk_result == VK_INCOMPLETE) out.vk_result = VK_SUCCESS;
        for (uint32_t i = 0; i < count && i < formats.size(); ++i)
            out.formats.push_back(formats[i].format);
        return out;
    }

  private:
    template <class F>
    F load(const char* name) const {
        return reinterpret_cast<F>(get_proc_(instance_, name));
    }

    std::optional<gpu::VulkanAdapterHandles> handles_;
    PFN_vkGetInstanceProcAddr get_proc_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
};

}  // namespace

bool lists_h264_encode_extensions(const std::vector<std::string>& extensions) {
    for (const char* name :
         {"VK_KHR_video_queue", "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264"}) {
        if (std::find(extensions.begin(), extensions.end(), name) == extensions.end()) return false;
    }
    return true;
}

std::optional<std::uint32_t> h264_encode_family(
    const std::vector<VideoQueueFamilyReport>& families) {
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        if ((families[i].queue_flags & kQueueVideoEncodeBit) != 0 &&
            (families[i].video_codec_operations & kCodecOperationEncodeH264) != 0)
            return i;
    }
    return std::nullopt;
}

bool offers_nv12_source(const VideoFormatReport& formats) {
    return formats.vk_result == VK_SUCCESS &&
           std::find(formats.formats.begin(), formats.formats.end(), kFormatNv12) !=
               formats.formats.end();
}

Result<std::optional<av::EncodeCaps>> probe_encode_support(EncodeProbeDriver& driver) {
    const std::optional<av::EncodeCaps> none;
    if (!driver.vulkan_backed()) return none;
    auto extensions = driver.device_extensions();
    if (!extensions) return make_error(extensions.error());
    if (!lists_h264_encode_extensions(*extensions)) return none;
    auto family = h264_encode_family(driver.queue_families());
    if (!family) return none;
    VideoCapabilityReport capabilities = driver.h264_encode_capabilities();
    if (capabilities.vk_result != VK_SUCCESS) return none;
    if (!offers_nv12_source(driver.encode_source_formats())) return none;
    av::EncodeCaps caps = std::move(capabilities.caps);
    caps.queue_family_index = *family;
    return std::optional<av::EncodeCaps>{std::move(caps)};
}

Result<std::optional<av::EncodeCaps>> probe_encode_support(const gpu::Adapter& adapter) {
    VulkanProbeDriver driver(adapter);
    return probe_encode_support(driver);
}

}  // namespace vorn::engine
