#pragma once
// The renderer's named compute buffers: what compute shaders bind by name and scripts write and
// read back through their GPU substrate buffers. Until the GPU layer lands the software device
// keeps each buffer's bytes in memory; a read-back copies its window when the command is
// applied and is handed out by the delivery step of a later frame, never within the request.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// GPU buffer usage bits.
inline constexpr std::uint32_t kBufferUsageCopySrc = 0x04;
inline constexpr std::uint32_t kBufferUsageCopyDst = 0x08;
inline constexpr std::uint32_t kBufferUsageIndex = 0x10;
inline constexpr std::uint32_t kBufferUsageVertex = 0x20;
inline constexpr std::uint32_t kBufferUsageUniform = 0x40;
inline constexpr std::uint32_t kBufferUsageStorage = 0x80;

// The largest buffer the software device makes; a script's element count must not be able to
// exhaust the process's memory.
inline constexpr std::uint64_t kMaxComputeBufferBytes = std::uint64_t(1) << 28;

struct ComputeBufferRecord {
    std::string label;  // "compute_buf_<name>"
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::uint32_t usage = 0;
};

struct FailedReadback {
    std::string key;
    std::string reason;
};

class ComputeBufferStore {
  public:
    // Storage, copy source and copy destination, plus vertex and index when asked; replaces a
    // buffer already under the name. False (logged) only for a size past the device's maximum.
    bool create(const std::string& name, std::uint64_t size, bool vertex, bool index);
    // Error text when nothing was written: no such buffer, or the bytes do not fit.
    std::optional<std::string> write(const std::string& name, std::uint64_t byte_offset,
                                     std::span<const std::uint8_t> bytes);
    // A uniform buffer ("compute_uniform_<name>") holding `bytes`, replacing one of the name;
    // the error text when `bytes` is empty.
    std::optional<std::string> create_uniform(const std::string& name,
                                              std::span<const std::uint8_t> bytes);
    // Logs when a buffer was there; later work against the name finds nothing.
    void destroy(const std::string& name);
    // Copies the window for the key's later delivery; a word count of 0 reads to the end. A read
    // that cannot start is logged and recorded under the key as failed, with the text answered.
    std::optional<std::string> read(const std::string& name, const std::string& key,
                                    std::uint32_t first_word, std::uint32_t word_count);

    // Once per frame: the copies made before this call become results.
    void deliver();
    std::map<std::string, std::vector<std::uint8_t>> take_completed();
    std::vector<FailedReadback> take_failed();

    const ComputeBufferRecord* get(std::string_view name) const;
    // The script compute batch starts each run here: what the latest run destroyed becomes
    // what the run before destroyed.
    void begin_batch_run();
    // Destroyed by the latest run or the one before.
    bool recently_destroyed(std::string_view name) const;
    bool has_pending_readbacks() const { return !pending_.empty(); }

  private:
    std::map<std::string, ComputeBufferRecord, std::less<>> buffers_;
    std::map<std::string, std::vector<std::uint8_t>> pending_;
    std::map<std::string, std::vector<std::uint8_t>> completed_;
    std::vector<FailedReadback> failed_;
    std::set<std::string, std::less<>> destroyed_latest_, destroyed_before_;
};

}  // namespace vorn::engine
