#include "vorn_engine/compute_buffers.hpp"

#include <fmt/format.h>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <utility>

namespace vorn::engine {

bool ComputeBufferStore::create(const std::string& name, std::uint64_t size, bool vertex,
                                bool index) {
    if (size > kMaxComputeBufferBytes) {
        VORN_ERROR(
            "[compute] Failed to create buffer '{}': {} bytes is past the device's maximum buffer "
            "size of {} bytes",
            name, size, kMaxComputeBufferBytes);
        return false;
    }
    ComputeBufferRecord record;
    record.label = "compute_buf_" + name;
    record.bytes.assign(static_cast<std::size_t>(size), 0);
    record.size = size;
    record.usage = kBufferUsageStorage | kBufferUsageCopySrc | kBufferUsageCopyDst;
    if (vertex) record.usage |= kBufferUsageVertex;
    if (index) record.usage |= kBufferUsageIndex;
    buffers_.insert_or_assign(name, std::move(record));
    VORN_INFO("[compute] Created buffer '{}' (size: {} bytes)", name, size);
    return true;
}

std::optional<std::string> ComputeBufferStore::create_uniform(const std::string& name,
                                                              std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "Uniform buffer size must be > 0";
    if (bytes.size() > kMaxComputeBufferBytes)
        return fmt::format("{} bytes is past the device's maximum buffer size", bytes.size());
    ComputeBufferRecord record;
    record.label = "compute_uniform_" + name;
    record.bytes.assign(bytes.begin(), bytes.end());
    record.size = bytes.size();
    record.usage = kBufferUsageUniform | kBufferUsageCopyDst;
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
    }
    if (error) {
        VORN_ERROR("[compute] Failed to write buffer '{}': {}", name, *error);
        return error;
    }
    std::copy(bytes.begin(), bytes.end(),
              it->second.bytes.begin() + static_cast<std::ptrdiff_t>(byte_offset));
    return std::nullopt;
}

void ComputeBufferStore::destroy(const std::string& name) {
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
    if (error) {
        VORN_ERROR("[compute] Read-back failed for '{}': {}", name, *error);
        failed_.push_back({key, *error});
        return error;
    }
    const auto first = it->second.bytes.begin() + static_cast<std::ptrdiff_t>(start);
    pending_.insert_or_assign(
        key, std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length)));
    VORN_INFO("[compute] Read-back started for buffer '{}' (key: {})", name, key);
    return std::nullopt;
}

void ComputeBufferStore::deliver() {
    for (auto& [key, bytes] : pending_)
        completed_.insert_or_assign(key, std::move(bytes));
    pending_.clear();
}

std::map<std::string, std::vector<std::uint8_t>> ComputeBufferStore::take_completed() {
    return std::exchange(completed_, {});
}

std::vector<FailedReadback> ComputeBufferStore::take_failed() {
    return std::exchange(failed_, {});
}

const ComputeBufferRecord* ComputeBufferStore::get(std::string_view name) const {
    auto it = buffers_.find(name);
    return it == buffers_.end() ? nullptr : &it->second;
}

}  // namespace vorn::engine
