#pragma once
// The images script UI shows by source text: each distinct source is loaded once on a thread
// of its own, decoded (PNG, JPEG, WebP and the other formats the image library reads, or SVG
// at its own size), and bound as a GUI texture on the main thread's next poll. "card://" and
// a theme name draws a playing card instead of loading anything.

#include <result/result.hpp>

#include <gui/svg.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::asset_loader {

// One finished load: pixels (straight alpha, rows top to bottom), or why there are none.
struct ImageLoadResult {
    std::string source;
    bool loaded = false;
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    std::string message;  // failed
};

class UiImageCache {
  public:
    using Clock = std::chrono::steady_clock;
    // The bytes a source names; called on the workers, so it must be safe from any thread.
    using Loader = std::function<Result<std::vector<std::uint8_t>>(const std::string& source)>;
    static constexpr std::chrono::seconds retry_after{5};

    // Texture ids are handed out from `first_texture_id` on (managed GUI textures).
    explicit UiImageCache(Loader load, std::uint64_t first_texture_id = std::uint64_t(1) << 44);
    ~UiImageCache();
    UiImageCache(const UiImageCache&) = delete;
    UiImageCache& operator=(const UiImageCache&) = delete;

    // Starts loading the source unless it is empty, bound, loading, or failed under five
    // seconds ago.
    void request(const std::string& source, Clock::time_point now = Clock::now());
    // Binds every load that finished; whether any texture was bound.
    bool poll(Clock::time_point now = Clock::now());

    const std::unordered_map<std::string, std::uint64_t>& textures() const { return textures_; }
    // The bound pixels (premultiplied, as the GUI draws them), by source.
    const std::unordered_map<std::string, std::shared_ptr<const gui::RgbaImage>>& images() const {
        return images_;
    }
    const std::unordered_set<std::string>& pending() const { return pending_; }
    // Sources whose last load failed and that are not bound.
    std::unordered_set<std::string> failed_unbound() const;
    // Loads started so far.
    std::uint64_t workers_started() const { return workers_started_; }

    // What a worker does with a source.
    static ImageLoadResult resolve(const std::string& source, const Loader& load);

  private:
    struct Completed;
    Loader load_;
    std::shared_ptr<Completed> completed_;
    std::unordered_map<std::string, std::uint64_t> textures_;
    std::unordered_map<std::string, std::shared_ptr<const gui::RgbaImage>> images_;
    std::unordered_set<std::string> pending_;
    std::unordered_map<std::string, Clock::time_point> failed_;
    std::uint64_t next_texture_id_;
    std::uint64_t workers_started_ = 0;
};

// The card of a "card://<theme>" source, 160 x 240 straight-alpha RGBA; none for any other.
std::optional<std::vector<std::uint8_t>> card_image(std::string_view source);
inline constexpr std::uint32_t kCardWidth = 160, kCardHeight = 240;
// Whether a source's data is SVG: by the name's extension before any "?" or "#", else by the
// first 512 bytes.
bool is_svg_source(std::string_view source, std::span<const std::uint8_t> data);

}  // namespace vorn::asset_loader
