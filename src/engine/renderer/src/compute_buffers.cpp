#include "vorn_engine/compute_buffers.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn::engine {
namespace {

// Bindings and queue writes deal in whole words, so a buffer is made at least one word long
// and padded to a whole number of them.
std::uint64_t padded_size(std::uint64_t size) {
    return std::max<std::uint64_t>((size + 3) / 4 * 4, 4);
}

gpu::BufferUsage to_gpu_usage(std::uint32_t usage) {
    return static_cast<gpu::BufferUsage>(usage);
}

}  // namespace

std::shared_ptr<ReadbackSlot> new_readback_slot() {
    return std::make_shared<ReadbackSlot>();
}

void ComputeBufferStore::attach(gpu::Device device, gpu::Queue queue) {
    device_ = std::move(device);
    queue_ = std::move(queue);
}

std::uint64_t ComputeBufferStore::max_buffer_bytes() const {
    if (!device_) return kMaxComputeBufferBytes;
    return std::min(kMaxComputeBufferBytes, gpu::device_limits(device_).max_buffer_size);
}

bool ComputeBufferStore::create(const std::string& name, std::uint64_t size, bool vertex,
                                bool index) {
    auto refuse = [&](const std::string& reason) {
        VORN_ERROR("[compute] Failed to create buffer '{}': {}", name, reason);
        return false;
    };
    if (!device_) return refuse("the renderer has no GPU device to hold it");
    if (size > max_buffer_bytes())
        return refuse(fmt::format("{} bytes is past the device's maximum buffer size of {} bytes",
                                  size, max_buffer_bytes()));
    ComputeBufferRecord record;
    record.label = "compute_buf_" + name;
    record.size = size;
    record.usage = kBufferUsageStorage | kBufferUsageCopySrc | kBufferUsageCopyDst;
    if (vertex) record.usage |= kBufferUsageVertex;
    if (index) record.usage |= kBufferUsageIndex;
    auto buffer =
        gpu::create_buffer(device_, {record.label, padded_size(size), to_gpu_usage(record.usage)});
    if (!buffer) return refuse(buffer.error());
    // A new buffer reads as zeros, never as what its memory held before.
    gpu::CommandEncoder encoder = gpu::create_command_encoder(device_, {record.label});
    gpu::clear_buffer(encoder, *buffer);
    auto commands = gpu::finish(encoder);
    if (!commands) return refuse(commands.error());
    if (auto submitted = gpu::queue_submit(queue_, *commands); !submitted)
        return refuse(submitted.error());
    record.buffer = *buffer;
    record.generation = ++next_generation_;
    buffers_.insert_or_assign(name, std::move(record));
    VORN_INFO("[compute] Created buffer '{}' (size: {} bytes)", name, size);
    return true;
}

std::optional<std::string> ComputeBufferStore::create_uniform(const std::string& name,
                                                              std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "Uniform buffer size must be > 0";
    if (!device_) return "the renderer has no GPU device to hold it";
    if (bytes.size() > max_buffer_bytes())
        return fmt::format("{} bytes is past the device's maximum buffer size", bytes.size());
    ComputeBufferRecord record;
    record.label = "compute_uniform_" + name;
    record.size = bytes.size();
    record.usage = kBufferUsageUniform | kBufferUsageCopySrc | kBufferUsageCopyDst;
    // Uniform blocks are sized in 16-byte steps.
    const std::uint64_t size = std::max<std::uint64_t>((bytes.size() + 15) / 16 * 16, 16);
    auto buffer = gpu::create_buffer(device_, {record.label, size, to_gpu_usage(record.usage)});
    if (!buffer) return buffer.error();
    std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
    padded.resize(size, 0);
    if (auto written = gpu::queue_write_buffer(queue_, *buffer, 0, std::as_bytes(std::span(padded)));
        !written)
        return written.error();
    record.buffer = *buffer;
    record.generation = ++next_generation_;
    buffers_.insert_or_assign(name, std::move(record));
    VORN_INFO("[compute] Created uniform buffer '{}' ({} bytes)", name, bytes.size());
    return std::nullopt;
}

std::optional<std::string> ComputeBufferStore::write(const std::string& name,
                                                     std::uint64_t byte_offset,
                                                     std::span<const std::uint8_t> bytes) {
    std::optional<std::string> error;
    auto it = buffers_.find(name);
    if (it == buffers_.end()) {
        error = "Buffer '" + name + "' not found";
    } else if (byte_offset > it->second.size || bytes.size() > it->second.size - byte_offset) {
        error = "Write exceeds buffer size: offset " + std::to_string(byte_offset) + " + data " +
                std::to_string(bytes.size()) + " > buffer " + std::to_string(it->second.size);
    } else if (byte_offset % 4 != 0 || bytes.size() % 4 != 0) {
        error = "Write of " + std::to_string(bytes.size()) + " bytes at offset " +
                std::to_string(byte_offset) +
                " is not in whole 4-byte words, which is how the GPU takes buffer writes";
    } else if (auto written = gpu::queue_write_buffer(queue_, it->second.buffer, byte_offset,
                                                      std::as_bytes(bytes));
               !written) {
        error = written.error();
    }
    if (error) {
        VORN_ERROR("[compute] Failed to write buffer '{}': {}", name, *error);
        return error;
    }
    it->second.generation = ++next_generation_;
    return std::nullopt;
}

void ComputeBufferStore::destroy(const std::string& name) {
    // Work already submitted keeps the GPU buffer alive until it is done with it.
    if (buffers_.erase(name) > 0) VORN_INFO("[compute] Destroyed buffer '{}'", name);
    destroyed_latest_.insert(name);
}

void ComputeBufferStore::begin_batch_run() {
    destroyed_before_ = std::move(destroyed_latest_);
    destroyed_latest_.clear();
}

bool ComputeBufferStore::recently_destroyed(std::string_view name) const {
    return destroyed_latest_.contains(name) || destroyed_before_.contains(name);
}

std::optional<std::string> ComputeBufferStore::read(const std::string& name, const std::string& key,
                                                    std::uint32_t first_word,
                                                    std::uint32_t word_count) {
    std::optional<std::string> error;
    std::uint64_t start = std::uint64_t(first_word) * 4, length = 0;
    auto it = buffers_.find(name);
    if (it == buffers_.end()) {
        error = "Buffer '" + name + "' not found";
    } else if ((it->second.usage & kBufferUsageCopySrc) == 0) {
        error = "Buffer '" + name +
                "' does not have COPY_SRC usage — create it with usage = { \"readback\" }";
    } else if (it->second.size < start) {
        error = "Buffer '" + name + "' is " + std::to_string(it->second.size / 4) +
                " words long; a read starting at word " + std::to_string(first_word) +
                " is past its end";
    } else {
        const std::uint64_t rest = it->second.size - start;
        const std::uint64_t asked = std::uint64_t(word_count) * 4;
        if (word_count > 0 && asked > rest) {
            error = "Buffer '" + name + "' has " + std::to_string(rest / 4) + " words after word " +
                    std::to_string(first_word) + "; a read of " + std::to_string(word_count) +
                    " would run " + std::to_string((asked - rest) / 4) + " words past its end";
        } else {
            length = word_count > 0 ? asked : rest;
            if (length == 0)
                error = "Buffer '" + name + "': a read of no words has nothing to answer with";
        }
    }
    PendingReadback readback;
    if (!error) {
        // A size that is not whole words (a buffer asked for in bytes) reads its padding too;
        // the answer is cut back to `length`.
        const std::uint64_t copied = padded_size(length);
        auto staging = gpu::create_buffer(
            device_, {"compute_staging_" + key, copied,
                      gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        if (!staging) {
            error = staging.error();
        } else {
            gpu::CommandEncoder encoder =
                gpu::create_command_encoder(device_, {"compute_readback_" + key});
            gpu::copy_buffer_to_buffer(encoder, it->second.buffer, start, *staging, 0, copied);
            auto commands = gpu::finish(encoder);
            if (!commands) {
                error = commands.error();
            } else if (auto submitted = gpu::queue_submit(queue_, *commands); !submitted) {
                error = submitted.error();
            } else {
                readback = {*staging, length, new_readback_slot(), name, ++next_read_sequence_};
                gpu::map_async(*staging, gpu::MapMode::Read, 0, copied,
                               [slot = readback.slot](gpu::MapStatus status) {
                                   std::lock_guard lock(slot->mutex);
                                   if (status == gpu::MapStatus::Success) {
                                       slot->state = ReadbackSlot::State::Done;
                                   } else {
                                       slot->state = ReadbackSlot::State::Failed;
                                       slot->error = status == gpu::MapStatus::DeviceLost
                                                         ? "the device was lost"
                                                     : status == gpu::MapStatus::Aborted
                                                         ? "the map was aborted"
                                                         : "the map failed validation";
                                   }
                               });
            }
        }
    }
    if (error) {
        VORN_ERROR("[compute] Read-back failed for '{}': {}", name, *error);
        failed_.push_back({key, *error});
        return error;
    }
    pending_.insert_or_assign(key, std::move(readback));
    VORN_INFO("[compute] Read-back started for buffer '{}' (key: {})", name, key);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ComputeBufferStore::read_now(
    std::string_view name) const {
    const ComputeBufferRecord* record = get(name);
    if (record == nullptr || !device_) return std::nullopt;
    const std::uint64_t copied = padded_size(record->size);
    auto staging = gpu::create_buffer(
        device_, {"compute_staging_" + std::string(name), copied,
                  gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!staging) return std::nullopt;
    gpu::CommandEncoder encoder = gpu::create_command_encoder(device_, {"compute_read_now"});
    gpu::copy_buffer_to_buffer(encoder, record->buffer, 0, *staging, 0, copied);
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue_, *commands)) return std::nullopt;
    bool mapped = false;
    gpu::map_async(*staging, gpu::MapMode::Read, 0, copied,
                   [&mapped](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    gpu::poll(device_, true);
    if (!mapped) return std::nullopt;
    auto range = gpu::mapped_range(*staging, 0, copied);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record->size));
    if (range.size() >= bytes.size() && !bytes.empty())
        std::memcpy(bytes.data(), range.data(), bytes.size());
    gpu::unmap(*staging);
    return bytes;
}

void ComputeBufferStore::deliver() {
    if (pending_.empty() || !device_) return;
    gpu::poll(device_, false);
    for (auto it = pending_.begin(); it != pending_.end();) {
        PendingReadback& readback = it->second;
        ReadbackSlot::State state;
        std::string map_error;
        {
            std::lock_guard lock(readback.slot->mutex);
            state = readback.slot->state;
            map_error = readback.slot->error;
        }
        if (state == ReadbackSlot::State::Pending) {
            ++it;
            continue;
        }
        if (state == ReadbackSlot::State::Done) {
            auto mapped = gpu::mapped_range(readback.staging, 0, padded_size(readback.length));
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(readback.length));
            if (mapped.size() >= bytes.size() && !bytes.empty())
                std::memcpy(bytes.data(), mapped.data(), bytes.size());
            gpu::unmap(readback.staging);
            // Maps may finish out of order: an older read never replaces a newer one's bytes.
            auto& latest = completed_by_buffer_[readback.buffer];
            if (readback.sequence >= latest.first) latest = {readback.sequence, bytes};
            completed_.insert_or_assign(it->first, std::move(bytes));
        } else {
            VORN_ERROR("[compute] Readback '{}' failed: {}", it->first, map_error);
            // A script polling the key learns why instead of waiting for ever.
            failed_.push_back({it->first, map_error});
        }
        it = pending_.erase(it);
    }
}

std::map<std::string, std::vector<std::uint8_t>> ComputeBufferStore::take_completed() {
    return std::exchange(completed_, {});
}

std::map<std::string, std::vector<std::uint8_t>> ComputeBufferStore::take_completed_by_buffer() {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (auto& [buffer, latest] : std::exchange(completed_by_buffer_, {}))
        out.emplace(buffer, std::move(latest.second));
    return out;
}

std::vector<FailedReadback> ComputeBufferStore::take_failed() {
    return std::exchange(failed_, {});
}

void ComputeBufferStore::note_bound(std::string_view name) const {
    if (auto it = buffers_.find(name); it != buffers_.end())
        it->second.generation = ++next_generation_;
}

const ComputeBufferRecord* ComputeBufferStore::get(std::string_view name) const {
    auto it = buffers_.find(name);
    return it == buffers_.end() ? nullptr : &it->second;
}

}  // namespace vorn::engine
