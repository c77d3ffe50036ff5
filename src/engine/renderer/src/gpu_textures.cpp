/*
 * Runs queued script commands on named GPU textures, samplers and shaders, and answers lookups by
 * name. process() takes the commands in order: it records compute dispatches into a shared batch,
 * handles the shader commands that need the buffers itself, and hands the rest to run(), which
 * works mostly on maps keyed by name. A dispatch whose shader is absent goes back to the caller's
 * pending list for a later call. One format table supplies texel sizes and storage support to
 * creation, upload and readback alike. A failed command is logged and does not stop the ones after
 * it.
 */
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/world_resources.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn::engine {
namespace {

namespace cmd = gpu_texture_command;

// One format's facts: two accepted script spellings, the name used in messages, the matching gpu
// format, bytes per texel, and whether a storage binding is allowed. Formats without a longer
// spelling repeat the first one.
struct FormatRow {
    std::string_view names[2];
    GpuTextureFormat format;
    const char* display;
    gpu::TextureFormat texel;
    std::uint32_t bytes;
    bool storage;
};
// Rows must stay in the order of the GpuTextureFormat enumerators, because row() uses the
// enumerator's value as the index. A new format needs its row at the matching place, or size and
// format lookups return another format's data.
constexpr FormatRow kFormats[] = {
    {{"r8", "r8"}, GpuTextureFormat::R8Unorm, "R8Unorm", gpu::TextureFormat::R8Unorm, 1, false},
    {{"r16f", "r16float"},
     GpuTextureFormat::R16Float,
     "R16Float",
     gpu::TextureFormat::R16Float,
     2,
     false},
    {{"r32f", "r32float"},
     GpuTextureFormat::R32Float,
     "R32Float",
     gpu::TextureFormat::R32Float,
     4,
     true},
    {{"rgba8", "rgba8"},
     GpuTextureFormat::Rgba8Unorm,
     "Rgba8Unorm",
     gpu::TextureFormat::RGBA8Unorm,
     4,
     true},
    {{"rgba16f", "rgba16float"},
     GpuTextureFormat::Rgba16Float,
     "Rgba16Float",
     gpu::TextureFormat::RGBA16Float,
     8,
     true},
    {{"rgba32f", "rgba32float"},
     GpuTextureFormat::Rgba32Float,
     "Rgba32Float",
     gpu::TextureFormat::RGBA32Float,
     16,
     true},
};

const FormatRow& row(GpuTextureFormat format) {
    return kFormats[static_cast<int>(format)];
}

// IEEE 754 half to single, subnormals, infinities and NaN included.
float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = (half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        // All exponent bits set means infinity or NaN. Shifting the 10-bit mantissa by 13 lines it
        // up with the 23-bit field, so a zero mantissa stays infinity and a NaN keeps its payload.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference between the exponent biases, 127 - 15. For 0x3C00 the exponent 15
        // becomes 127 and the result is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        // Only the sign is left, so 0x8000 becomes -0.0.
        bits = sign;
    } else {
        // Normalise the subnormal: shift until the implicit bit appears.
        exponent = 113;
        // Each shift doubles the mantissa, so the exponent drops by one to keep the value. For
        // 0x0001 ten shifts take the exponent from 113 to 103, giving 2^(103 - 127) = 2^-24, the
        // smallest half. The loop ends because the mantissa is not zero here.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float out;
    // Copies the bits as they are; reading them through a cast pointer would break the aliasing
    // rules.
    std::memcpy(&out, &bits, 4);
    return out;
}

// Usage for the 2D targets and histories: shaders can write or sample them, and they can be copied
// either way. Storage binding is always requested, so run() has to reject formats without storage
// support before it gets to make_2d().
gpu::TextureUsage storage_texture_usage() {
    return gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst |
           gpu::TextureUsage::TextureBinding | gpu::TextureUsage::StorageBinding;
}

// Errors come back without the resource's name; the callers in run() add the command and the name.
Result<std::pair<gpu::Texture, gpu::TextureView>> make_2d(const gpu::Device& device,
                                                          const std::string& label,
                                                          std::uint32_t width, std::uint32_t height,
                                                          GpuTextureFormat format) {
    gpu::TextureDescriptor descriptor;
    descriptor.label = label;
    descriptor.size = {width, height, 1};
    descriptor.format = gpu_texel_format(format);
    descriptor.usage = storage_texture_usage();
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    return std::pair{*texture, *view};
}

// Carries the map status from the callback to the polling loop. An empty status means that the
// callback has not run yet.
struct MapSlot {
    std::mutex mutex;
    std::optional<gpu::MapStatus> status;
};

// Copies a whole 3D texture to the CPU, blocking until the data is mapped or the wait runs out.
// The copy goes through a mappable buffer in a submission of its own, and the texels come back
// tightly packed, x fastest, then y, then z. Work that writes the texture must be submitted
// beforehand, which process() ensures by flushing its batch before each command that is not a
// dispatch.
Result<std::vector<std::uint8_t>> read_back(const gpu::Device& device, const gpu::Queue& queue,
                                            const std::string& name, const GpuTexture3D& volume) {
    const std::uint32_t texel = gpu_texture_format_bytes(volume.format);
    const std::uint32_t row_bytes = volume.width * texel;
    // Rows in a texture-to-buffer copy must start at multiples of the alignment, so the row size
    // is rounded up. With an alignment of 256, a row of 40 Rgba16Float texels holds 320 bytes and
    // takes up 512.
    const std::uint32_t padded = (row_bytes + gpu::kCopyBytesPerRowAlignment - 1) /
                                 gpu::kCopyBytesPerRowAlignment * gpu::kCopyBytesPerRowAlignment;
    // Widened to 64 bits before multiplying, so the size of a large volume does not wrap at 32
    // bits.
    const std::uint64_t size = std::uint64_t(padded) * volume.height * volume.depth;
    auto buffer =
        gpu::create_buffer(device, {"gpu_texture_readback_" + name, size,
                                    gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst, false});
    if (!buffer) return make_error(buffer.error());
    auto encoder =
        gpu::create_command_encoder(device, {"gpu_texture_readback_" + name + "_encoder"});
    gpu::copy_texture_to_buffer(encoder, {volume.texture, 0, {}, gpu::TextureAspect::All},
                                {*buffer, {0, padded, volume.height}},
                                {volume.width, volume.height, volume.depth});
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
        return make_error(submitted.error());
    // Ownership is shared with the callback, so the slot still exists if the callback runs after
    // this function has given up and returned.
    auto slot = std::make_shared<MapSlot>();
    gpu::map_async(*buffer, gpu::MapMode::Read, 0, size, [slot](gpu::MapStatus status) {
        std::lock_guard lock(slot->mutex);
        slot->status = status;
    });
    std::optional<gpu::MapStatus> status;
    // Polls without blocking and sleeps at least 200 microseconds between tries, so the limit is
    // about 200 ms, or longer where the system sleeps more coarsely. The lock covers a callback
    // that arrives on another thread.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        gpu::poll(device, false);
        {
            std::lock_guard lock(slot->mutex);
            status = slot->status;
        }
        if (status) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!status) return make_error("GPU texture readback timed out!");
    if (*status != gpu::MapStatus::Success)
        return make_error(
            fmt::format("GPU texture readback map failed: status {}", static_cast<int>(*status)));
    const auto mapped = gpu::mapped_range(*buffer, 0, size);
    std::vector<std::uint8_t> texels;
    texels.reserve(std::size_t(row_bytes) * volume.height * volume.depth);
    for (std::uint32_t z = 0; z < volume.depth; ++z)
        for (std::uint32_t y = 0; y < volume.height; ++y) {
            // Drops the padding: the source advances by the padded size while only row_bytes are
            // kept. With 512 padded bytes and a height of 4, row 1 of slice 2 starts at 512 * (1 +
            // 2 * 4) = 4608.
            const auto* start = reinterpret_cast<const std::uint8_t*>(mapped.data()) +
                                std::size_t(padded) * (y + std::size_t(z) * volume.height);
            texels.insert(texels.end(), start, start + row_bytes);
        }
    // The mapped range may not be read after this, which is why the texels were copied out first.
    gpu::unmap(*buffer);
    if (volume.format != GpuTextureFormat::R16Float &&
        volume.format != GpuTextureFormat::Rgba16Float)
        return texels;
    // Half floats are handed to scripts as 32-bit floats.
    std::vector<std::uint8_t> widened(texels.size() * 2);
    // Each two-byte half, read low byte first, becomes a four-byte float, so the value at byte i
    // lands at byte 2 * i. An Rgba16Float texel thus grows from 8 to 16 bytes.
    for (std::size_t i = 0; i + 1 < texels.size(); i += 2) {
        const float value = half_to_float(std::uint16_t(texels[i] | (texels[i + 1] << 8)));
        std::memcpy(widened.data() + i * 2, &value, 4);
    }
    return widened;
}

}  // namespace

// Matches the whole name and its letter case: "rgba16f" and "rgba16float" both give Rgba16Float,
// while "RGBA16F" gives nullopt, which run() reports as an unknown format.
std::optional<GpuTextureFormat> parse_gpu_texture_format(std::string_view name) {
    for (const FormatRow& format : kFormats)
        if (name == format.names[0] || name == format.names[1]) return format.format;
    return std::nullopt;
}
const char* gpu_texture_format_display_name(GpuTextureFormat format) {
    return row(format).display;
}
gpu::TextureFormat gpu_texel_format(GpuTextureFormat format) {
    return row(format).texel;
}
std::uint32_t gpu_texture_format_bytes(GpuTextureFormat format) {
    return row(format).bytes;
}
bool gpu_texture_format_storage_capable(GpuTextureFormat format) {
    return row(format).storage;
}
// Tells whether a linear sampler may read the format; sampleable_view() depends on it. The 32-bit
// float formats are left out because WebGPU filters them only with an optional feature.
bool gpu_texture_format_filterable(GpuTextureFormat format) {
    return format == GpuTextureFormat::R8Unorm || format == GpuTextureFormat::R16Float ||
           format == GpuTextureFormat::Rgba8Unorm || format == GpuTextureFormat::Rgba16Float;
}

// Milliseconds since the first call, not since the process started. The steady clock does not jump
// when the system time is changed, so differences between two readings hold.
double process_clock_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// One address mode serves all three axes, and one filter serves magnification, minification and
// mip levels. A sampler of the same name is replaced; if creation fails, the error is logged and
// an existing entry stays.
void GpuTextureManager::create_sampler(const gpu::Device& device, const std::string& name,
                                       bool linear, bool clamp) {
    gpu::SamplerDescriptor descriptor;
    descriptor.label = "gpu_sampler_" + name;
    const auto address = clamp ? gpu::AddressMode::ClampToEdge : gpu::AddressMode::Repeat;
    descriptor.address_mode_u = descriptor.address_mode_v = descriptor.address_mode_w = address;
    const auto filter = linear ? gpu::FilterMode::Linear : gpu::FilterMode::Nearest;
    descriptor.mag_filter = descriptor.min_filter = descriptor.mipmap_filter = filter;
    if (auto sampler = gpu::create_sampler(device, descriptor))
        samplers_.insert_or_assign(name, *sampler);
    else
        VORN_ERROR("[gpu] sampler '{}': {}", name, sampler.error());
}

// Runs one round of commands and returns the readbacks that succeeded. The pending list is both
// input and output: dispatches deferred by earlier calls come in and those still waiting go out,
// so the caller must keep the list between calls or lose them.
std::vector<GpuReadbackResult> GpuTextureManager::process(
    const gpu::Device& device, const gpu::Queue& queue,
    std::vector<PendingGpuTextureCommand>& pending, std::vector<GpuTextureCommand> commands,
    double now_ms, const ComputeDispatchSources& sources) {
    struct Default {
        const char* name;
        bool linear, clamp;
    };
    // Tested by name on each call, so a default that could not be created is tried again the next
    // time.
    for (const Default& fixed :
         {Default{"linear_clamp", true, true}, Default{"linear_repeat", true, false},
          Default{"nearest_clamp", false, true}})
        if (!samplers_.contains(fixed.name))
            create_sampler(device, fixed.name, fixed.linear, fixed.clamp);

    // Deferred dispatches go ahead of the new commands and keep their first deferral time; new
    // commands start at 0, meaning never deferred. The list is moved out first because the loop
    // below appends to pending while it walks the work.
    std::vector<PendingGpuTextureCommand> work = std::move(pending);
    pending.clear();
    for (auto& command : commands)
        work.push_back({std::move(command), 0});
    // The caller may supply a registry of compile requests; without one the manager's own is used.
    NameUseRegistry& requests =
        sources.compile_requests != nullptr ? *sources.compile_requests : compile_requests_;
    std::vector<GpuReadbackResult> results;
    // Consecutive dispatches share one encoder and one submission.
    gpu::CommandEncoder batch;
    // Finishes and submits the open batch, if there is one. The handle is reset before the error
    // check, so a batch that fails to finish is dropped and the next dispatch does not record into
    // it.
    auto submit_batch = [&] {
        if (!batch) return;
        auto commands = gpu::finish(batch);
        batch = {};
        if (!commands) {
            VORN_ERROR("[gpu] script compute batch: {}", commands.error());
            return;
        }
        if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
            VORN_ERROR("[gpu] script compute batch: {}", submitted.error());
    };
    for (PendingGpuTextureCommand& entry : work) {
        if (auto* dispatch = std::get_if<cmd::Dispatch>(&entry.command)) {
            if (!has_shader(dispatch->shader)) {
                // The shader may still be on its way; it gets a while to arrive.
                requests.mark(dispatch->shader, now_ms);
                if (sources.lazy_compiles != nullptr)
                    sources.lazy_compiles->request(dispatch->shader);
                // Within the wait the dispatch goes back to pending and the loop moves on, so
                // later commands of this call run before it. The first deferral time survives
                // repeated deferrals: deferred at 500 and again at 516, the entry still carries
                // 500.
                if (requests.recent(dispatch->shader, now_ms, kComputeShaderWaitMs)) {
                    const double first =
                        entry.first_deferred_ms > 0 ? entry.first_deferred_ms : now_ms;
                    pending.push_back({std::move(entry.command), first});
                    continue;
                }
                const std::string error = fmt::format(
                    "the compute shader never compiled within {}ms, so the dispatch was dropped",
                    static_cast<int>(kComputeShaderWaitMs));
                VORN_ERROR("[gpu] dispatch '{}': {}", dispatch->shader, error);
                scripting::record_compute_dispatch(dispatch->shader, "", false, now_ms, error);
                continue;
            }
            requests.forget(dispatch->shader);
            if (auto done = this->dispatch(device, queue, *dispatch, sources, batch, now_ms); !done)
                VORN_ERROR("[gpu] dispatch '{}': {}", dispatch->shader, done.error());
            continue;
        }
        // Earlier dispatches must reach the queue before this command acts, since it may write,
        // read back or destroy a texture they use. Dispatches with another command between them
        // therefore end up in separate submissions.
        submit_batch();
        // A target that goes away is no longer one that compute work wrote.
        if (sources.target_uses != nullptr)
            std::visit(
                [&](const auto& c) {
                    using T = std::decay_t<decltype(c)>;
                    if constexpr (std::is_same_v<T, cmd::DestroyTexture3D> ||
                                  std::is_same_v<T, cmd::DestroyStorageTarget> ||
                                  std::is_same_v<T, cmd::DestroyTextureHistory>)
                        sources.target_uses->forget(c.name);
                },
                entry.command);
        // These shader commands need the buffers from the sources, which run() does not receive,
        // so they are handled here.
        if (auto* c = std::get_if<cmd::DestroyShader>(&entry.command)) {
            destroy_shader(c->name, sources.buffers);
        } else if (auto* c = std::get_if<cmd::InitShaderParams>(&entry.command)) {
            init_shader_params(*c, sources.buffers);
        } else if (auto* c = std::get_if<cmd::SetShaderParam>(&entry.command)) {
            set_shader_param(*c, sources.buffers);
        } else if (auto done = run(device, queue, entry.command, results); !done) {
            VORN_ERROR("{}", done.error());
        }
    }
    submit_batch();
    return results;
}

// Carries out one command, with the branch chosen at compile time from its type. A type without a
// branch falls through to success, as Dispatch and the shader commands that process() takes itself
// would. Errors are returned with the command and name in front, for process() to log.
Result<void> GpuTextureManager::run(const gpu::Device& device, const gpu::Queue& queue,
                                    const GpuTextureCommand& command,
                                    std::vector<GpuReadbackResult>& results) {
    return std::visit(
        [&](const auto& c) -> Result<void> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::CreateTexture3D>) {
                auto format = parse_gpu_texture_format(c.format);
                if (!format)
                    return make_error(
                        fmt::format("[gpu] create '{}': unknown format '{}'", c.name, c.format));
                auto fail = [&](const std::string& error) {
                    return make_error(fmt::format("[gpu] create '{}': {}", c.name, error));
                };
                if (c.width == 0 || c.height == 0 || c.depth == 0)
                    return fail(fmt::format("create_texture_3d('{}'): zero-extent {}x{}x{}", c.name,
                                            c.width, c.height, c.depth));
                // Storage is optional for 3D textures, so r8 and r16f are accepted while it is off
                // and refused only when it is asked for.
                if (c.storage && !gpu_texture_format_storage_capable(*format))
                    return fail(fmt::format(
                        "create_texture_3d('{}'): format {} is not storage-binding-compatible "
                        "under the device's default features; use Rgba16Float, Rgba8Unorm, "
                        "Rgba32Float or R32Float",
                        c.name, gpu_texture_format_display_name(*format)));
                GpuTexture3D volume;
                volume.usage = gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst |
                               gpu::TextureUsage::TextureBinding;
                if (c.storage) volume.usage = volume.usage | gpu::TextureUsage::StorageBinding;
                gpu::TextureDescriptor descriptor;
                descriptor.label = "gpu_" + c.name;
                descriptor.size = {c.width, c.height, c.depth};
                descriptor.dimension = gpu::TextureDimension::D3;
                descriptor.format = gpu_texel_format(*format);
                descriptor.usage = volume.usage;
                auto texture = gpu::create_texture(device, descriptor);
                if (!texture) return fail(texture.error());
                gpu::TextureViewDescriptor view;
                view.label = "gpu_" + c.name + "_view";
                view.dimension = gpu::TextureViewDimension::D3;
                auto made_view = gpu::create_texture_view(*texture, view);
                if (!made_view) return fail(made_view.error());
                volume.texture = *texture;
                volume.view = *made_view;
                volume.width = c.width;
                volume.height = c.height;
                volume.depth = c.depth;
                volume.format = *format;
                // Reached only when both the texture and its view exist, so a failed create leaves
                // an earlier texture of that name in place. A successful one replaces the earlier
                // texture and its contents.
                textures_3d_.insert_or_assign(c.name, std::move(volume));
                VORN_INFO("[gpu] Created '{}' ({}x{}x{} {}, storage={})", c.name, c.width, c.height,
                          c.depth, gpu_texture_format_display_name(*format),
                          c.storage ? "true" : "false");
            } else if constexpr (std::is_same_v<T, cmd::WriteTexture3D>) {
                auto fail = [&](const std::string& error) {
                    return make_error(fmt::format("[gpu] write '{}': {}", c.name, error));
                };
                auto found = textures_3d_.find(c.name);
                if (found == textures_3d_.end())
                    return fail(fmt::format("write_texture_3d: '{}' not found", c.name));
                const GpuTexture3D& volume = found->second;
                const std::uint32_t texel = gpu_texture_format_bytes(volume.format);
                // An upload must cover the whole volume exactly. A 4x4x4 Rgba16Float texture takes
                // 8 * 64 = 512 bytes of half floats, whereas reading it returns 1024 bytes of
                // 32-bit floats, so a readback cannot be written back unchanged.
                const std::uint64_t expected =
                    std::uint64_t(texel) * volume.width * volume.height * volume.depth;
                if (c.data.size() != expected)
                    return fail(fmt::format(
                        "write_texture_3d('{}'): expected {} bytes for {}x{}x{} {}, got {}", c.name,
                        expected, volume.width, volume.height, volume.depth,
                        gpu_texture_format_display_name(volume.format), c.data.size()));
                // Rows are passed without padding, since the row alignment that read_back() has to
                // respect applies to buffer copies and not to queue writes.
                auto written = gpu::queue_write_texture(
                    queue, {volume.texture, 0, {}, gpu::TextureAspect::All},
                    std::as_bytes(std::span(c.data)), {0, volume.width * texel, volume.height},
                    {volume.width, volume.height, volume.depth});
                if (!written) return fail(written.error());
            } else if constexpr (std::is_same_v<T, cmd::ReadTexture3D>) {
                auto fail = [&](const std::string& error) {
                    return make_error(fmt::format("[gpu] read '{}': {}", c.name, error));
                };
                auto found = textures_3d_.find(c.name);
                if (found == textures_3d_.end())
                    return fail(fmt::format("GPU texture '{}' not found", c.name));
                // Stalls the calling thread until the data is mapped. A failed read adds no
                // result, so nothing comes back for its key.
                auto bytes = read_back(device, queue, c.name, found->second);
                if (!bytes) return fail(bytes.error());
                results.push_back({c.key, std::move(*bytes)});
            } else if constexpr (std::is_same_v<T, cmd::DestroyTexture3D>) {
                if (textures_3d_.erase(c.name) > 0) VORN_INFO("[gpu] Destroyed '{}'", c.name);
            } else if constexpr (std::is_same_v<T, cmd::DestroySampler>) {
                // Unlike its namesakes in the other branches, this helper logs a warning and
                // returns success, so process() does not report the same problem again as an
                // error.
                auto fail = [&](const std::string& error) {
                    VORN_WARN("[compute] destroySampler '{}': {}", c.name, error);
                    return Result<void>{};
                };
                // These names must match the defaults that process() creates.
                if (c.name == "linear_clamp" || c.name == "linear_repeat" ||
                    c.name == "nearest_clamp")
                    return fail(fmt::format(
                        "destroy_sampler: '{}' is an engine default sampler and is kept for the "
                        "session",
                        c.name));
                if (samplers_.erase(c.name) == 0)
                    return fail(fmt::format("destroy_sampler: '{}' not found", c.name));
                VORN_INFO("[gpu] Destroyed sampler '{}'", c.name);
            } else if constexpr (std::is_same_v<T, cmd::CreateStorageTarget> ||
                                 std::is_same_v<T, cmd::CreateTextureHistory>) {
                // Both commands share this branch, since they differ only in making one texture or
                // a pair. Neither has a storage switch, so r8 and r16f are always refused here.
                constexpr bool history = std::is_same_v<T, cmd::CreateTextureHistory>;
                const char* what = history ? "create_texture_history" : "create_storage_target";
                auto format = parse_gpu_texture_format(c.format);
                if (!format)
                    return make_error(
                        fmt::format("[gpu] {} '{}': unknown format '{}'", what, c.name, c.format));
                auto fail = [&](const std::string& error) {
                    return make_error(fmt::format("[gpu] {} '{}': {}", what, c.name, error));
                };
                if (c.width == 0 || c.height == 0)
                    return fail(fmt::format("{}('{}'): zero extent", what, c.name));
                if (!gpu_texture_format_storage_capable(*format))
                    return fail(fmt::format("{}('{}'): format {} not storage-compatible", what,
                                            c.name, gpu_texture_format_display_name(*format)));
                const char* display = gpu_texture_format_display_name(*format);
                if constexpr (history) {
                    GpuTextureHistory pair;
                    // Both textures must exist before the map is touched, so a failure on the
                    // second one leaves an earlier pair of that name as it was.
                    for (int i = 0; i < 2; ++i) {
                        auto made =
                            make_2d(device, "gpu_history_" + c.name + (i == 0 ? "_a" : "_b"),
                                    c.width, c.height, *format);
                        if (!made) return fail(made.error());
                        pair.textures[i] = made->first;
                        pair.views[i] = made->second;
                    }
                    pair.width = c.width;
                    pair.height = c.height;
                    pair.format = *format;
                    histories_.insert_or_assign(c.name, std::move(pair));
                    VORN_INFO("[gpu] Created history texture pair '{}' ({}x{} {})", c.name, c.width,
                              c.height, display);
                } else {
                    auto made = make_2d(device, "gpu_rt_" + c.name, c.width, c.height, *format);
                    if (!made) return fail(made.error());
                    storage_targets_.insert_or_assign(
                        c.name,
                        GpuStorageTarget{made->first, made->second, c.width, c.height, *format});
                    VORN_INFO("[gpu] Created storage target '{}' ({}x{} {})", c.name, c.width,
                              c.height, display);
                }
            } else if constexpr (std::is_same_v<T, cmd::DestroyStorageTarget>) {
                // Erasing an unknown name does nothing and is not reported; the same holds for
                // histories below.
                storage_targets_.erase(c.name);
            } else if constexpr (std::is_same_v<T, cmd::DestroyTextureHistory>) {
                histories_.erase(c.name);
            } else if constexpr (std::is_same_v<T, cmd::CreateSampler>) {
                create_sampler(device, c.name, c.linear, c.clamp);
            } else if constexpr (std::is_same_v<T, cmd::RegisterShader>) {
                register_shader(device, c);
            }
            return {};
        },
        command);
}

// Toggles each pair's index between 0 and 1, so two calls restore the first state. process() does
// not flip, which leaves the moment to the caller.
void GpuTextureManager::flip_histories() {
    for (auto& [name, pair] : histories_)
        pair.current = 1 - pair.current;
}

// Null means that no texture has this name. The pointer refers to the map's own entry, which a
// later process() call may replace or destroy, so look it up again instead of keeping it.
const GpuTexture3D* GpuTextureManager::texture_3d(std::string_view name) const {
    auto found = textures_3d_.find(name);
    return found == textures_3d_.end() ? nullptr : &found->second;
}
const GpuStorageTarget* GpuTextureManager::storage_target(std::string_view name) const {
    auto found = storage_targets_.find(name);
    return found == storage_targets_.end() ? nullptr : &found->second;
}
std::vector<std::string> GpuTextureManager::storage_target_names() const {
    std::vector<std::string> names;
    names.reserve(storage_targets_.size());
    for (const auto& [name, target] : storage_targets_)
        names.push_back(name);
    return names;
}
const GpuTextureHistory* GpuTextureManager::history(std::string_view name) const {
    auto found = histories_.find(name);
    return found == histories_.end() ? nullptr : &found->second;
}
// Returns the handle by value. The default samplers are found only after process() has run once,
// as that is where they are created.
std::optional<gpu::Sampler> GpuTextureManager::sampler(std::string_view name) const {
    auto found = samplers_.find(name);
    if (found == samplers_.end()) return std::nullopt;
    return found->second;
}
std::optional<gpu::TextureView> GpuTextureManager::storage_target_view(
    std::string_view name) const {
    if (const GpuStorageTarget* target = storage_target(name)) return target->view;
    return std::nullopt;
}
// A storage target hides a history of the same name, even when the target's format cannot be
// filtered. For a history the result is the current view, so it has to be fetched again after
// flip_histories().
std::optional<gpu::TextureView> GpuTextureManager::sampleable_view(std::string_view name) const {
    if (const GpuStorageTarget* target = storage_target(name))
        return gpu_texture_format_filterable(target->format)
                   ? std::optional<gpu::TextureView>(target->view)
                   : std::nullopt;
    if (const GpuTextureHistory* pair = history(name))
        if (gpu_texture_format_filterable(pair->format)) return pair->current_view();
    return std::nullopt;
}
// The counterpart of sampleable_view(), with the same lookup order: for a known name exactly one
// of the two returns a value. An r32f target has no sampleable view and gives R32Float here, while
// an unknown name gives nullopt from both, so a caller can tell an unsuitable format from a
// missing texture.
std::optional<GpuTextureFormat> GpuTextureManager::unsampleable_format(
    std::string_view name) const {
    if (const GpuStorageTarget* target = storage_target(name))
        return gpu_texture_format_filterable(target->format)
                   ? std::nullopt
                   : std::optional<GpuTextureFormat>(target->format);
    if (const GpuTextureHistory* pair = history(name))
        if (!gpu_texture_format_filterable(pair->format)) return pair->format;
    return std::nullopt;
}

}  // namespace vorn::engine
