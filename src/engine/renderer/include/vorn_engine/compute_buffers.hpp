#pragma once
// The renderer's named compute buffers: what compute shaders bind by name and scripts write and
// read back through their GPU substrate buffers. Each lives on the GPU; a read-back copies its
// window into a staging buffer that is mapped asynchronously and handed out by the delivery
// step of a later frame, never within the request.

#include <gpu/types.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// GPU buffer usage bits.
inline constexpr std::uint32_t kBufferUsageMapRead = 0x01;
inline constexpr std::uint32_t kBufferUsageCopySrc = 0x04;
inline constexpr std::uint32_t kBufferUsageCopyDst = 0x08;
inline constexpr std::uint32_t kBufferUsageIndex = 0x10;
inline constexpr std::uint32_t kBufferUsageVertex = 0x20;
inline constexpr std::uint32_t kBufferUsageUniform = 0x40;
inline constexpr std::uint32_t kBufferUsageStorage = 0x80;

// The largest buffer a script may ask for, whatever the device allows: a script's element count
// must not be able to exhaust the device's memory.
inline constexpr std::uint64_t kMaxComputeBufferBytes = std::uint64_t(1) << 28;

struct ComputeBufferRecord {
    std::string label;  // "compute_buf_<name>"
    gpu::Buffer buffer;
    std::uint64_t size = 0;  // as asked; the GPU buffer may be padded to whole words
    std::uint32_t usage = 0;
    // Changes with every write the store makes and every dispatch or pass that binds the buffer
    // (which may have written it), so a reader of its bytes can tell they are the same.
    mutable std::uint64_t generation = 0;
};

// A raw-WGSL compute shader: every group-0 slot a storage buffer.
struct ComputeShaderRecord {
    gpu::ComputePipeline pipeline;
    gpu::BindGroupLayout layout;
    std::uint32_t binding_count = 0;
};

struct FailedReadback {
    std::string key;
    std::string reason;
};

// Where a read-back's map lands: pending until the GPU layer's callback says done or failed.
struct ReadbackSlot {
    enum class State { Pending, Done, Failed };
    std::mutex mutex;
    State state = State::Pending;
    std::string error;
};
std::shared_ptr<ReadbackSlot> new_readback_slot();

class ComputeBufferStore {
  public:
    // The device the buffers live on; until then every creation is refused.
    void attach(gpu::Device device, gpu::Queue queue);
    bool attached() const { return device_ != nullptr; }
    // The largest size `create` accepts on this device.
    std::uint64_t max_buffer_bytes() const;

    // Storage, copy source and copy destination, plus vertex and index when asked; replaces a
    // buffer already under the name. False (logged) for a size past the limit, or no device.
    bool create(const std::string& name, std::uint64_t size, bool vertex, bool index);
    // Error text when nothing was written: no such buffer, or the bytes do not fit.
    std::optional<std::string> write(const std::string& name, std::uint64_t byte_offset,
                                     std::span<const std::uint8_t> bytes);
    // A uniform buffer ("compute_uniform_<name>") holding `bytes`, replacing one of the name;
    // the error text when `bytes` is empty or too large.
    std::optional<std::string> create_uniform(const std::string& name,
                                              std::span<const std::uint8_t> bytes);
    // Logs when a buffer was there; later work against the name finds nothing.
    void destroy(const std::string& name);
    // Copies the window into a staging buffer and asks for its map; a word count of 0 reads to
    // the end. A read that cannot start is logged and recorded under the key as failed, with
    // the text answered. Submitted at once, so it sees every GPU write submitted before it.
    std::optional<std::string> read(const std::string& name, const std::string& key,
                                    std::uint32_t first_word, std::uint32_t word_count);

    // The buffer's bytes now, waiting for the GPU to finish everything submitted before; none
    // for an unknown name or when the copy fails. For what must see the bytes this frame.
    std::optional<std::vector<std::uint8_t>> read_now(std::string_view name) const;

    // Once per frame: read-backs whose maps have completed become results.
    void deliver();
    std::map<std::string, std::vector<std::uint8_t>> take_completed();
    // The same completed bytes by the name of the buffer they were read from, the latest read
    // of each buffer only.
    std::map<std::string, std::vector<std::uint8_t>> take_completed_by_buffer();
    std::vector<FailedReadback> take_failed();

    const ComputeBufferRecord* get(std::string_view name) const;
    // A dispatch or pass bound the buffer: its contents may have changed on the GPU.
    void note_bound(std::string_view name) const;
    // The script compute batch starts each run here: what the latest run destroyed becomes
    // what the run before destroyed.
    void begin_batch_run();
    // Destroyed by the latest run or the one before.
    bool recently_destroyed(std::string_view name) const;
    bool has_pending_readbacks() const { return !pending_.empty(); }

  private:
    struct PendingReadback {
        gpu::Buffer staging;
        std::uint64_t length = 0;
        std::shared_ptr<ReadbackSlot> slot;
        std::string buffer;
        std::uint64_t sequence = 0;  // when the read was started, so the latest one wins
    };

    gpu::Device device_;
    gpu::Queue queue_;
    std::map<std::string, ComputeBufferRecord, std::less<>> buffers_;
    std::map<std::string, PendingReadback> pending_;
    std::map<std::string, std::vector<std::uint8_t>> completed_;
    std::map<std::string, std::pair<std::uint64_t, std::vector<std::uint8_t>>> completed_by_buffer_;
    std::uint64_t next_read_sequence_ = 0;
    std::vector<FailedReadback> failed_;
    std::set<std::string, std::less<>> destroyed_latest_, destroyed_before_;
    mutable std::uint64_t next_generation_ = 0;
};

}  // namespace vorn::engine
