#include "vorn_asset_loader/ui_image_cache.hpp"

#include <vorn_log/log.hpp>
#include <vorn_texture/image.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace vorn::asset_loader {

struct UiImageCache::Completed {
    std::mutex mutex;
    std::vector<ImageLoadResult> results;
};

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb rgb(std::uint32_t hex) {
    return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex)};
}

enum class Emblem : std::uint8_t { Triangle, Circle, Square, Diamond, Composite, None };

struct CardTheme {
    std::string_view name;
    Rgb background, panel, accent, emblem_colour;
    Emblem emblem;
};

constexpr std::array<CardTheme, 8> kThemes = {{
    {"ember", rgb(0xFFD6C3), rgb(0xB6402E), rgb(0xE46E4C), rgb(0xFFE8DC), Emblem::Triangle},
    {"tide", rgb(0xCCE4FF), rgb(0x4068B0), rgb(0x588CD2), rgb(0xDCEEFF), Emblem::Circle},
    {"stone", rgb(0xDCDEEA), rgb(0x606270), rgb(0x808496), rgb(0xECECF4), Emblem::Square},
    {"spark", rgb(0xFFECB4), rgb(0xC4A028), rgb(0xDCB644), rgb(0xFFF4CE), Emblem::Diamond},
    {"frost", rgb(0xCEECFF), rgb(0x468CC4), rgb(0x6CAEE0), rgb(0xE4F6FF), Emblem::Circle},
    {"bloom", rgb(0xC6EAD2), rgb(0x3E8C5C), rgb(0x5CB078), rgb(0xE0FAE8), Emblem::Triangle},
    {"wild", rgb(0xE8CCFF), rgb(0x763C9E), rgb(0x965ABE), rgb(0xF6E6FF), Emblem::Composite},
    {"back", rgb(0xAA96D6), rgb(0x302446), rgb(0x544078), rgb(0xCCBAF2), Emblem::None},
}};

class Card {
  public:
    Card() : pixels_(std::size_t(kCardWidth) * kCardHeight * 4, 255) {}

    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= int(kCardWidth) || y >= int(kCardHeight)) return;
        std::uint8_t* p = &pixels_[(std::size_t(y) * kCardWidth + std::size_t(x)) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
    void fill(int x, int y, int w, int h, Rgb c) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                set(i, j, c);
    }
    // Every pixel of the box around the centre (clipped to the card) that passes `inside`.
    template <typename Inside>
    void box(int cx, int cy, int r, Rgb c, Inside inside) {
        for (int y = std::max(cy - r, 0); y <= std::min(cy + r, int(kCardHeight) - 1); ++y)
            for (int x = std::max(cx - r, 0); x <= std::min(cx + r, int(kCardWidth) - 1); ++x)
                if (inside(x - cx, y - cy)) set(x, y, c);
    }
    void triangle(int cx, int cy, int w, int h, Rgb c) {
        const int g = h / 2;
        for (int y = cy - g; y <= cy + g; ++y) {
            const int half =
                g == 0 ? 0 : int(float(y - (cy - g)) / float(2 * g) * (float(w) * 0.5f));
            for (int x = cx - half; x <= cx + half; ++x)
                set(x, y, c);
        }
    }
    void emblem(Emblem kind, int cx, int cy, int s, Rgb c) {
        const int r = s / 2;
        switch (kind) {
            case Emblem::Triangle:
                triangle(cx, cy, s, s, c);
                break;
            case Emblem::Circle:
                box(cx, cy, r, c, [r](int dx, int dy) { return dx * dx + dy * dy <= r * r; });
                break;
            case Emblem::Square:
                fill(cx - s / 2, cy - s / 2, s, s, c);
                break;
            case Emblem::Diamond:
                box(cx, cy, r, c, [r](int dx, int dy) { return std::abs(dx) + std::abs(dy) <= r; });
                break;
            case Emblem::Composite: {
                const int k = (s % 256) / 6;
                emblem(Emblem::Diamond, cx, cy, s, c);
                emblem(Emblem::Square, cx, cy, r, c);
                triangle(cx, cy - k, r, r, c);
                triangle(cx, cy + k, r, r, c);
                break;
            }
            case Emblem::None:
                break;
        }
    }
    std::vector<std::uint8_t> take() { return std::move(pixels_); }

  private:
    std::vector<std::uint8_t> pixels_;
};

bool valid_utf8(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t b = bytes[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, code = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;  // a character cut at the end
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        constexpr std::array<std::uint32_t, 4> least = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool ends_with_svg(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    constexpr std::string_view ext = ".svg";
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != ext[i]) return false;
    return true;
}

constexpr std::uint32_t kSvgSideLimit = 4096;

std::uint32_t svg_side(float extent) {
    const float rounded = std::round(extent);
    if (!(rounded >= 1.0f)) return 1;
    return rounded >= float(kSvgSideLimit) ? kSvgSideLimit : std::uint32_t(rounded);
}

ImageLoadResult failed(const std::string& source, std::string message) {
    ImageLoadResult out;
    out.source = source;
    out.message = std::move(message);
    return out;
}

ImageLoadResult loaded(const std::string& source, std::vector<std::uint8_t> rgba,
                       std::uint32_t width, std::uint32_t height) {
    ImageLoadResult out;
    out.source = source;
    out.loaded = true;
    out.rgba = std::move(rgba);
    out.width = width;
    out.height = height;
    return out;
}

ImageLoadResult rasterise(const std::string& source, std::span<const std::uint8_t> bytes) {
    auto size = gui::svg_intrinsic_size(bytes);
    if (!size) return failed(source, size.error());
    auto image = gui::render_svg(bytes, svg_side(size->width), svg_side(size->height));
    if (!image) return failed(source, image.error());
    // The rasteriser gives premultiplied pixels; results carry straight alpha.
    std::vector<std::uint8_t>& px = image->pixels;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        if (a == 0 || a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c)
            px[i + c] = std::uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
    }
    return loaded(source, std::move(px), image->width, image->height);
}

std::shared_ptr<const gui::RgbaImage> premultiplied(ImageLoadResult& result) {
    auto image = std::make_shared<gui::RgbaImage>();
    image->width = result.width;
    image->height = result.height;
    image->pixels = std::move(result.rgba);
    std::vector<std::uint8_t>& px = image->pixels;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c)
            px[i + c] = std::uint8_t((px[i + c] * a + 127) / 255);
    }
    return image;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> card_image(std::string_view source) {
    constexpr std::string_view scheme = "card://";
    if (!source.starts_with(scheme)) return std::nullopt;
    const std::string_view theme_name = source.substr(scheme.size());
    const auto theme = std::find_if(kThemes.begin(), kThemes.end(),
                                    [&](const CardTheme& t) { return t.name == theme_name; });
    if (theme == kThemes.end()) return std::nullopt;
    Card card;
    card.fill(0, 0, int(kCardWidth), int(kCardHeight), theme->background);
    card.fill(6, 6, 148, 228, theme->panel);
    card.fill(10, 10, 140, 2, theme->accent);
    card.fill(10, 228, 140, 2, theme->accent);
    card.fill(10, 10, 2, 220, theme->accent);
    card.fill(148, 10, 2, 220, theme->accent);
    if (theme->emblem == Emblem::None) {
        for (int y = 14; y < 226; ++y)
            for (int x = 14; x < 146; ++x)
                if (((x + y) & 8) == 0) card.set(x, y, theme->accent);
        card.emblem(Emblem::Diamond, 80, 120, 52, theme->emblem_colour);
    } else {
        card.emblem(theme->emblem, 80, 106, 76, theme->emblem_colour);
        card.emblem(theme->emblem, 28, 36, 18, theme->accent);
        card.emblem(theme->emblem, 132, 204, 18, theme->accent);
    }
    return card.take();
}

bool is_svg_source(std::string_view source, std::span<const std::uint8_t> data) {
    if (ends_with_svg(source.substr(0, source.find_first_of("?#")))) return true;
    std::span<const std::uint8_t> head = data.first(std::min<std::size_t>(data.size(), 512));
    if (!valid_utf8(head)) return false;
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    std::string_view trimmed = text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    if (trimmed.starts_with("<svg") || trimmed.starts_with("<?xml")) return true;
    for (std::size_t at = text.find("<svg"); at != std::string_view::npos;
         at = text.find("<svg", at + 1)) {
        if (at + 4 >= text.size()) break;
        const char next = text[at + 4];
        if (next == '\t' || next == '\n' || next == '\r' || next == ' ' || next == '/' ||
            next == '>')
            return true;
    }
    return false;
}

UiImageCache::UiImageCache(Loader load, std::uint64_t first_texture_id)
    : load_(std::move(load)),
      completed_(std::make_shared<Completed>()),
      next_texture_id_(first_texture_id) {}

UiImageCache::~UiImageCache() = default;

ImageLoadResult UiImageCache::resolve(const std::string& source, const Loader& load) {
    if (auto card = card_image(source))
        return loaded(source, std::move(*card), kCardWidth, kCardHeight);
    if (!load) return failed(source, "no loader for UI images");
    auto bytes = load(source);
    if (!bytes) return failed(source, bytes.error());
    if (is_svg_source(source, *bytes)) return rasterise(source, *bytes);
    auto decoded = texture::decode_image_rgba8(*bytes);
    if (!decoded) return failed(source, "decode error: " + decoded.error());
    return loaded(source, std::move(decoded->data), decoded->width, decoded->height);
}

void UiImageCache::request(const std::string& source, Clock::time_point now) {
    if (source.empty() || textures_.contains(source) || pending_.contains(source)) return;
    if (auto failure = failed_.find(source);
        failure != failed_.end() && now - failure->second < retry_after)
        return;
    pending_.insert(source);
    VORN_DEBUG("UiImageCache: requesting '{}'", source);
    ++workers_started_;
    auto work = [source, load = load_, completed = completed_] {
        ImageLoadResult result;
        try {
            result = resolve(source, load);
        } catch (const std::exception& e) {
            result = failed(source, std::string("panic during image decode: ") + e.what());
        } catch (...) {
            result = failed(source, "panic during image decode: <non-string panic payload>");
        }
        std::lock_guard lock(completed->mutex);
        completed->results.push_back(std::move(result));
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        std::lock_guard lock(completed_->mutex);
        completed_->results.push_back(
            failed(source, std::string("could not start the image loader: ") + e.what()));
    }
}

bool UiImageCache::poll(Clock::time_point now) {
    std::vector<ImageLoadResult> results;
    {
        std::lock_guard lock(completed_->mutex);
        results.swap(completed_->results);
    }
    bool bound = false;
    for (ImageLoadResult& result : results) {
        pending_.erase(result.source);
        const bool valid = result.loaded && result.width > 0 && result.height > 0 &&
                           result.rgba.size() == std::size_t(result.width) * result.height * 4;
        if (!valid) {
            const std::string message =
                result.loaded ? std::string("decoded image of the wrong size") : result.message;
            if (failed_.contains(result.source))
                VORN_DEBUG("UiImageCache: load failed for '{}': {}", result.source, message);
            else
                VORN_WARN("UiImageCache: load failed for '{}': {}", result.source, message);
            failed_[result.source] = now;
            continue;
        }
        VORN_INFO("UiImageCache: bound '{}' {}x{}", result.source, result.width, result.height);
        textures_[result.source] = next_texture_id_++;
        images_[result.source] = premultiplied(result);
        failed_.erase(result.source);
        bound = true;
    }
    return bound;
}

std::unordered_set<std::string> UiImageCache::failed_unbound() const {
    std::unordered_set<std::string> out;
    for (const auto& [source, when] : failed_)
        if (!textures_.contains(source)) out.insert(source);
    return out;
}

}  // namespace vorn::asset_loader
