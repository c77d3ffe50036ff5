// The UI image cache: one worker per source in flight, cards drawn without loading, SVG told
// from raster by name or content, failures retried only after five seconds, and what a poll
// binds.

#include "vorn_asset_loader/ui_image_cache.hpp"

#include <vorn_log/log.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vorn::asset_loader {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::array<std::uint8_t, 3> pixel(const std::vector<std::uint8_t>& card, int x, int y) {
    const std::uint8_t* p = &card.at((std::size_t(y) * kCardWidth + std::size_t(x)) * 4);
    return {p[0], p[1], p[2]};
}

TEST(UiImageCards, ThemesAreDrawnAndOtherSourcesAreNotCards) {
    auto ember = card_image("card://ember");
    ASSERT_TRUE(ember);
    EXPECT_EQ(ember->size(), std::size_t(160) * 240 * 4);
    EXPECT_EQ(pixel(*ember, 0, 0), (std::array<std::uint8_t, 3>{0xFF, 0xD6, 0xC3}));
    EXPECT_EQ(pixel(*ember, 7, 7), (std::array<std::uint8_t, 3>{0xB6, 0x40, 0x2E}));
    EXPECT_EQ(pixel(*ember, 80, 106), (std::array<std::uint8_t, 3>{0xFF, 0xE8, 0xDC}));

    auto back = card_image("card://back");
    ASSERT_TRUE(back);
    EXPECT_EQ(pixel(*back, 80, 120), (std::array<std::uint8_t, 3>{0xCC, 0xBA, 0xF2}));
    EXPECT_EQ(pixel(*back, 16, 16), (std::array<std::uint8_t, 3>{0x54, 0x40, 0x78}));
    EXPECT_EQ(pixel(*back, 14, 14), (std::array<std::uint8_t, 3>{0x30, 0x24, 0x46}));
    for (std::size_t i = 3; i < back->size(); i += 4)
        ASSERT_EQ((*back)[i], 255);

    for (const char* other : {"card://Ember", "card://ember2", "card://", "ember"})
        EXPECT_FALSE(card_image(other)) << other;
    // Every theme draws inside the card.
    for (const char* theme : {"tide", "stone", "spark", "frost", "bloom", "wild"})
        EXPECT_TRUE(card_image(std::string("card://") + theme)) << theme;
}

TEST(UiImageSniff, SvgByNameOrByContent) {
    struct Case {
        const char* source;
        std::string data;
        bool svg;
    };
    std::string cut(511, 'a');
    cut += "\xC3";  // a two-byte character cut at byte 512
    cut += "\xA9<svg>";
    const Case cases[] = {
        {"icons/A.SVG?v=2", "\x89PNG", true},
        {"icons/a.png#x.svg", "\x89PNG", false},
        {"a", "\n<svg xmlns='x'/>", true},
        {"a", "  <?xml version='1.0'?>", true},
        {"a", "junk <svg\tviewBox='0 0 1 1'/>", true},
        {"a", "junk <svgx> <svgy>", false},
        {"a", "junk <svg", false},
        {"a", cut, false},
        {"a", "\xFF\xFE<svg>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_svg_source(c.source, bytes_of(c.data)), c.svg) << c.source << " " << c.data;
}

// A loader that holds every load until released, counting the loads.
struct GatedLoader {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> loads{0};
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

const char* kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='4'>"
    "<rect width='8' height='4' fill='#ff0000'/></svg>";

// Polls until `done` holds or two seconds pass.
template <typename Done>
bool poll_until(UiImageCache& cache, Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        cache.poll();
        if (!done()) std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(UiImageCacheLoads, OneWorkerPerSourceAndBoundOnPoll) {
    auto gate = std::make_shared<GatedLoader>();
    UiImageCache cache([gate](const std::string& source) -> Result<std::vector<std::uint8_t>> {
        ++gate->loads;
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
        if (source == "missing.png") return make_error("not found: missing.png");
        return bytes_of(kSvg);
    });
    cache.request("");
    cache.request("pic.svg");
    cache.request("pic.svg");
    EXPECT_EQ(cache.workers_started(), 1u);
    EXPECT_TRUE(cache.pending().contains("pic.svg"));
    EXPECT_FALSE(cache.poll());
    gate->release();
    ASSERT_TRUE(poll_until(cache, [&] { return cache.textures().contains("pic.svg"); }));
    EXPECT_EQ(gate->loads.load(), 1);
    EXPECT_TRUE(cache.pending().empty());
    const auto& image = *cache.images().at("pic.svg");
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(image.pixels[0], 255);
    EXPECT_EQ(image.pixels[1], 0);
    cache.request("pic.svg");  // bound: never loaded again
    EXPECT_EQ(cache.workers_started(), 1u);

    cache.request("card://ember");  // drawn, not loaded
    ASSERT_TRUE(poll_until(cache, [&] { return cache.textures().contains("card://ember"); }));
    EXPECT_EQ(gate->loads.load(), 1);
    EXPECT_NE(cache.textures().at("card://ember"), cache.textures().at("pic.svg"));
}

TEST(UiImageCacheLoads, FailuresWarnOnceAndRetryAfterFiveSeconds) {
    std::vector<std::string> warnings;  // a repeated failure logs at DEBUG
    log::set_log_listener([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("UiImageCache: load failed"))
            warnings.push_back(e.message);
    });
    UiImageCache cache([](const std::string& source) -> Result<std::vector<std::uint8_t>> {
        if (source == "throws") throw std::runtime_error("boom");
        if (source == "garbage.png") return bytes_of("not an image");
        return make_error("not found: " + source);
    });
    const auto t0 = UiImageCache::Clock::now();
    cache.request("missing.png", t0);
    ASSERT_TRUE(poll_until(cache, [&] { return cache.pending().empty(); }));
    EXPECT_TRUE(cache.failed_unbound().contains("missing.png"));
    // poll_until stamps the failure with the real clock; retries count from then.
    const auto failed_at = UiImageCache::Clock::now();
    cache.request("missing.png", failed_at + 3s);
    EXPECT_EQ(cache.workers_started(), 1u);
    cache.request("missing.png", failed_at + 6s);
    EXPECT_EQ(cache.workers_started(), 2u);
    ASSERT_TRUE(poll_until(cache, [&] { return cache.pending().empty(); }));

    cache.request("throws");
    cache.request("garbage.png");
    ASSERT_TRUE(poll_until(cache, [&] { return cache.pending().empty(); }));
    log::set_log_listener(nullptr);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "UiImageCache: load failed for 'missing.png': not found: missing.png");
    const auto has = [&](std::string_view text) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("'throws': panic during image decode: boom"));
    EXPECT_TRUE(has("'garbage.png': decode error: "));
    EXPECT_TRUE(cache.textures().empty());
}

}  // namespace
}  // namespace vorn::asset_loader
