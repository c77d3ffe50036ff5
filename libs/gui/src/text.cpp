// Text layout over FreeType (faces, rasterising), HarfBuzz (shaping), libunibreak (line
// breaking), FriBidi (bidirectional levels) and stb_rect_pack (the atlas). None of their headers
// leave this file.
#include "gui/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fribidi.h>
#include <harfbuzz/hb-ot.h>
#include <harfbuzz/hb.h>
#include <linebreak.h>
#include <stb/stb_rect_pack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <unordered_map>

namespace gui {

LayoutJob LayoutJob::simple(std::string text, TextFormat format, float wrap_width) {
    LayoutJob job;
    job.text = std::move(text);
    job.sections.push_back({0, static_cast<uint32_t>(job.text.size()), 0, std::move(format)});
    job.wrap_width = wrap_width;
    return job;
}

void LayoutJob::append(std::string_view more, float leading_space, TextFormat format) {
    uint32_t begin = static_cast<uint32_t>(text.size());
    text.append(more);
    sections.push_back(
        {begin, static_cast<uint32_t>(text.size()), leading_space, std::move(format)});
}

namespace {

constexpr uint32_t atlas_width = 2048;
constexpr uint32_t atlas_initial_height = 256;

// UTF-8 decoding that never fails: each invalid byte becomes U+FFFD on its own.
struct Char {
    uint32_t cp;
    uint32_t byte;
    uint32_t len;
};

std::vector<Char> decode_utf8(std::string_view s) {
    std::vector<Char> out;
    out.reserve(s.size());
    size_t i = 0;
    auto cont = [&](size_t k) { return k < s.size() && (uint8_t(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp = 0xFFFD, len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) |
                 (uint8_t(s[i + 2]) & 0x3Fu);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
        } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((c & 0x07u) << 18) | ((uint8_t(s[i + 1]) & 0x3Fu) << 12) |
                 ((uint8_t(s[i + 2]) & 0x3Fu) << 6) | (uint8_t(s[i + 3]) & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        out.push_back({cp, static_cast<uint32_t>(i), len});
        i += len;
    }
    return out;
}

size_t utf8_floor(std::string_view s, size_t at) {
    at = std::min(at, s.size());
    while (at > 0 && at < s.size() && (uint8_t(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Galley cache keys: eight bytes a step (every label is hashed every pass), the high half folded
// down each step so that every byte reaches the low bits the index uses.
uint64_t hash_bytes(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    auto step = [&h](uint64_t w) {
        h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 32;
    };
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        step(w);
    }
    if (n > 0) {
        // Byte by byte: a copy of variable length is a library call, dearer than the hash.
        uint64_t w = 0;
        for (size_t i = 0; i < n; ++i)
            w |= uint64_t(p[i]) << (8 * i);
        step(w ^ (uint64_t(n) << 59));
    }
    return h;
}

}  // namespace

struct Fonts::Impl {
    struct Face {
        FaceInfo info;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        FT_Face ft = nullptr;
        hb_blob_t* blob = nullptr;
        hb_face_t* hb_face = nullptr;
        hb_font_t* hb_font = nullptr;
        int upem = 1000;
        float raster_px = 0;  // the size FT_Set_Char_Size last got
    };
    struct GlyphKey {
        FaceId face;
        uint32_t glyph;
        uint32_t px64;
        bool operator==(const GlyphKey&) const = default;
    };
    struct GlyphKeyHash {
        size_t operator()(const GlyphKey& k) const {
            return (uint64_t(k.face) * 0x9e3779b97f4a7c15ull) ^ (uint64_t(k.glyph) << 20) ^ k.px64;
        }
    };
    struct AtlasGlyph {
        Rect uv;                  // texels
        float left = 0, top = 0;  // bitmap offset from the pen, raster pixels (top: up)
    };
    struct Region {
        uint32_t y = 0, height = 0;
        stbrp_context ctx{};
        std::vector<stbrp_node> nodes;
    };
    struct CacheEntry {
        uint64_t key = 0;
        LayoutJob job;
        float ppp;
        std::shared_ptr<const Galley> galley;
        size_t bytes = 0;
        uint64_t last_used = 0;  // the pass that last asked for it
        // A job's only section, kept in the entry itself: a label's lookup then reads nothing
        // outside the entry, which the pass walks in order.
        std::optional<LayoutSection> only_section;
    };
    // Entries kept densely in the order they were made, found through an open-addressed index
    // of (key, entry). A pass usually asks for the same texts in the same order as the last one,
    // so the entry after the last hit is tried first: the lookups then walk the entries in
    // order instead of hopping through the heap.
    class GalleyCache {
      public:
        template <class Same>
        CacheEntry* find(uint64_t key, float ppp, const Same& same) {
            auto matches = [&](const CacheEntry& e) {
                return e.key == key && e.ppp == ppp && same(e);
            };
            if (next_ < entries_.size() && matches(entries_[next_])) return hit(next_);
            if (index_.empty()) return nullptr;
            const size_t mask = index_.size() - 1;
            for (size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
                const Slot& slot = index_[i];
                if (slot.entry == empty_slot) return nullptr;
                if (slot.key == key && matches(entries_[slot.entry])) return hit(slot.entry);
            }
        }
        // The entry after the last one found, when it is the one asked for: a pass that asks
        // for the texts of the last one in order then needs no key at all.
        template <class Same>
        CacheEntry* find_next(float ppp, const Same& same) {
            if (next_ < entries_.size() && entries_[next_].ppp == ppp && same(entries_[next_]))
                return hit(next_);
            return nullptr;
        }
        void insert(CacheEntry entry) {
            if ((entries_.size() + 1) * 2 > index_.size())
                rebuild(std::max<size_t>(64, index_.size() * 2));
            entries_.push_back(std::move(entry));
            place(uint32_t(entries_.size() - 1));
            next_ = entries_.size();
        }
        // Drops the entries `drop` says to, keeping the others in their order.
        template <class Drop>
        void erase_if(const Drop& drop) {
            const size_t before = entries_.size();
            std::erase_if(entries_, drop);
            if (entries_.size() != before) rebuild(index_.size());
            next_ = 0;
        }
        void clear() {
            entries_.clear();
            index_.clear();
            next_ = 0;
        }

      private:
        static constexpr uint32_t empty_slot = UINT32_MAX;
        struct Slot {
            uint64_t key;
            uint32_t entry;
        };
        static size_t slot_of(uint64_t key) {
            return size_t((key ^ (key >> 29)) * 0xbf58476d1ce4e5b9ull >> 16);
        }
        CacheEntry* hit(size_t i) {
            next_ = i + 1;
            return &entries_[i];
        }
        void place(uint32_t e) {
            const size_t mask = index_.size() - 1;
            size_t i = slot_of(entries_[e].key) & mask;
            while (index_[i].entry != empty_slot)
                i = (i + 1) & mask;
            index_[i] = {entries_[e].key, e};
        }
        void rebuild(size_t slots) {
            while (slots < (entries_.size() + 1) * 2)
                slots *= 2;
            index_.assign(slots, Slot{0, empty_slot});
            for (uint32_t e = 0; e < entries_.size(); ++e)
                place(e);
        }

        std::vector<CacheEntry> entries_;
        std::vector<Slot> index_;  // a power of two in size, at most half full
        size_t next_ = 0;          // the entry after the last one found
    };

    FT_Library ft = nullptr;
    std::vector<Face> faces;
    std::map<std::string, FaceId, std::less<>> face_by_name;
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    std::vector<uint8_t> atlas;  // coverage, atlas_width x height
    uint32_t height = atlas_initial_height;
    // The packer keeps pointers into itself: each region stays where it was made.
    std::vector<std::unique_ptr<Region>> regions;
    std::unordered_map<GlyphKey, AtlasGlyph, GlyphKeyHash> glyphs;
    uint64_t generation = 1;
    bool full_delta = true;
    uint32_t dirty_y0 = UINT32_MAX, dirty_y1 = 0;

    GalleyCache cache;
    size_t cache_bytes = 0;
    uint64_t pass = 0;

    Impl() {
        FT_Init_FreeType(&ft);
        init_linebreak();
        reset_atlas(atlas_initial_height);
    }
    ~Impl() {
        for (Face& f : faces)
            release(f);
        if (ft) FT_Done_FreeType(ft);
    }
    static void release(Face& f) {
        if (f.hb_font) hb_font_destroy(f.hb_font);
        if (f.hb_face) hb_face_destroy(f.hb_face);
        if (f.blob) hb_blob_destroy(f.blob);
        if (f.ft) FT_Done_Face(f.ft);
        f = Face{};
    }

    void add_region(uint32_t y, uint32_t h) {
        auto r = std::make_unique<Region>();
        r->y = y;
        r->height = h;
        r->nodes.resize(atlas_width);
        stbrp_init_target(&r->ctx, atlas_width, static_cast<int>(h), r->nodes.data(), atlas_width);
        regions.push_back(std::move(r));
    }

    void reset_atlas(uint32_t h) {
        height = h;
        atlas.assign(size_t(atlas_width) * height, 0);
        regions.clear();
        glyphs.clear();
        add_region(0, height);
        // The white block that untextured vertices sample at uv (0, 0).
        stbrp_rect white{0, 2, 2, 0, 0, 0};
        stbrp_pack_rects(&regions[0]->ctx, &white, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                atlas[size_t(y) * atlas_width + x] = 255;
        ++generation;
        full_delta = true;
        // Galleys refer to atlas places that no longer hold their glyphs.
        cache.clear();
        cache_bytes = 0;
    }

    // A place for w x h texels: in a region with room, else in a new region below (the atlas
    // grows, old texel coordinates stay valid), else after a reset at the largest size.
    std::optional<std::pair<uint32_t, uint32_t>> allocate(uint32_t w, uint32_t h) {
        if (w > atlas_width || h > max_atlas_side / 2) return std::nullopt;
        for (auto& r : regions) {
            stbrp_rect rect{0, int(w), int(h), 0, 0, 0};
            if (stbrp_pack_rects(&r->ctx, &rect, 1) && rect.was_packed)
                return std::pair<uint32_t, uint32_t>{uint32_t(rect.x), r->y + uint32_t(rect.y)};
        }
        if (height < max_atlas_side) {
            uint32_t old = height;
            height = std::min(max_atlas_side, height * 2);
            atlas.resize(size_t(atlas_width) * height, 0);
            add_region(old, height - old);
            full_delta = true;
            return allocate(w, h);
        }
        return std::nullopt;
    }

    Face* face(FaceId id) { return id < faces.size() && faces[id].ft ? &faces[id] : nullptr; }

    const AtlasGlyph* glyph(FaceId fid, uint32_t glyph_index, float px) {
        float raster = std::min(px, max_glyph_pixels);
        GlyphKey key{fid, glyph_index, static_cast<uint32_t>(std::lround(raster * 64))};
        if (auto it = glyphs.find(key); it != glyphs.end()) return &it->second;
        Face* f = face(fid);
        if (!f || key.px64 == 0) return nullptr;
        if (f->raster_px != raster) {
            FT_Set_Char_Size(f->ft, 0, key.px64, 72, 72);
            f->raster_px = raster;
        }
        AtlasGlyph g;
        if (FT_Load_Glyph(f->ft, glyph_index, FT_LOAD_NO_HINTING) == 0 &&
            FT_Render_Glyph(f->ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = f->ft->glyph->bitmap;
            g.left = float(f->ft->glyph->bitmap_left);
            g.top = float(f->ft->glyph->bitmap_top);
            if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                auto place = allocate(bm.width + 2, bm.rows + 2);
                if (!place) {
                    // Full at the largest size: start over; this pass's galleys are rebuilt.
                    reset_atlas(max_atlas_side);
                    place = allocate(bm.width + 2, bm.rows + 2);
                }
                if (place) {
                    uint32_t x0 = place->first + 1, y0 = place->second + 1;
                    for (uint32_t y = 0; y < bm.rows; ++y)
                        std::memcpy(&atlas[size_t(y0 + y) * atlas_width + x0],
                                    bm.buffer + ptrdiff_t(y) * bm.pitch, bm.width);
                    g.uv = {float(x0), float(y0), float(bm.width), float(bm.rows)};
                    dirty_y0 = std::min(dirty_y0, y0);
                    dirty_y1 = std::max(dirty_y1, y0 + bm.rows);
                }
            }
        }
        return &glyphs.emplace(key, g).first->second;
    }

    // The faces that may draw a format's text, best style match first, fallback order kept.
    std::vector<FaceId> candidates(const TextFormat& fmt) const {
        std::vector<FaceId> out;
        auto fam = families.find(fmt.family);
        auto add_name = [&](std::string_view name) {
            auto it = face_by_name.find(name);
            if (it != face_by_name.end() &&
                std::find(out.begin(), out.end(), it->second) == out.end())
                out.push_back(it->second);
        };
        if (fam != families.end()) {
            for (const std::string& n : fam->second)
                add_name(n);
        } else {
            add_name(fmt.family);
        }
        if (out.empty()) {
            // An unknown family falls back to "default", then to any face at all.
            if (auto d = families.find("default"); d != families.end())
                for (const std::string& n : d->second)
                    add_name(n);
            for (FaceId i = 0; out.empty() && i < faces.size(); ++i)
                if (faces[i].ft) out.push_back(i);
        }
        std::stable_sort(out.begin(), out.end(), [&](FaceId a, FaceId b) {
            auto score = [&](FaceId id) {
                const FaceInfo& i = faces[id].info;
                return (i.italic != fmt.italic ? 1000 : 0) +
                       std::abs(int(i.weight) - int(fmt.weight));
            };
            return score(a) < score(b);
        });
        return out;
    }

    struct Metrics {
        float ascent = 0, descent = 0, gap = 0;  // points, descent positive downward
        float underline_offset = 0, underline_size = 0, strike_offset = 0, strike_size = 0;
    };

    Metrics metrics(FaceId id, float size) {
        Metrics m;
        Face* f = face(id);
        if (!f) {
            m.ascent = size * 0.8f;
            m.descent = size * 0.2f;
            return m;
        }
        float k = size / float(f->upem);
        hb_font_extents_t ext{};
        hb_font_set_scale(f->hb_font, f->upem, f->upem);
        hb_font_get_h_extents(f->hb_font, &ext);
        m.ascent = ext.ascender * k;
        m.descent = -ext.descender * k;
        m.gap = ext.line_gap * k;
        hb_position_t v = 0;
        m.underline_offset =
            hb_ot_metrics_get_position(f->hb_font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v)
                ? -v * k
                : size * 0.1f;
        m.underline_size =
            hb_ot_metrics_get_position(f->hb_font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v) && v > 0
                ? v * k
                : size / 14;
        m.strike_offset =
            hb_ot_metrics_get_position(f->hb_font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &v)
                ? v * k
                : size * 0.3f;
        m.strike_size =
            hb_ot_metrics_get_position(f->hb_font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &v) && v > 0
                ? v * k
                : m.underline_size;
        return m;
    }

    static TextFormat sanitized(TextFormat f) {
        f.size = clamp_finite(f.size, min_font_size, max_font_size, 14);
        f.letter_spacing = clamp_finite(f.letter_spacing, -max_font_size, max_font_size, 0);
        if (f.line_height)
            f.line_height = clamp_finite(*f.line_height, 0, max_font_size * 4, f.size);
        f.weight = std::clamp<uint16_t>(f.weight, 1, 1000);
        return f;
    }

    float row_height(const TextFormat& raw) {
        TextFormat f = sanitized(raw);
        if (f.line_height) return *f.line_height;
        auto c = candidates(f);
        Metrics m = metrics(c.empty() ? FaceId(UINT32_MAX) : c[0], f.size);
        return m.ascent + m.descent + m.gap;
    }

    LayoutJob sanitized(const LayoutJob& in) const {
        LayoutJob job;
        job.text = in.text.substr(0, utf8_floor(in.text, max_job_bytes));
        job.wrap_width = std::isnan(in.wrap_width) ? std::numeric_limits<float>::infinity()
                                                   : std::max(in.wrap_width, 0.0f);
        job.max_rows = in.max_rows;
        job.break_anywhere = in.break_anywhere;
        job.halign = in.halign;
        uint32_t len = static_cast<uint32_t>(job.text.size());
        if (in.sections.empty()) job.sections.push_back({0, len, 0, TextFormat{}});
        uint32_t last_end = 0;
        for (const LayoutSection& s : in.sections) {
            if (job.sections.size() >= max_job_sections) break;
            uint32_t b =
                static_cast<uint32_t>(utf8_floor(job.text, std::max(s.byte_begin, last_end)));
            uint32_t e = static_cast<uint32_t>(utf8_floor(job.text, std::min(s.byte_end, len)));
            b = std::max(b, last_end);
            if (e < b) continue;
            LayoutSection c = s;
            c.byte_begin = b;
            c.byte_end = e;
            c.leading_space = clamp_finite(s.leading_space, 0, max_font_size, 0);
            c.format = sanitized(s.format);
            job.sections.push_back(std::move(c));
            last_end = e;
        }
        return job;
    }

    std::shared_ptr<const Galley> layout(const LayoutJob& raw, float ppp_raw);
    std::shared_ptr<const Galley> layout_simple(std::string_view text, const TextFormat& format,
                                                float wrap, float ppp_raw);
    template <class Same>
    std::shared_ptr<const Galley> cached(uint64_t key, float ppp, const Same& same) {
        CacheEntry* e = cache.find(key, ppp, same);
        if (!e) return nullptr;
        e->last_used = pass;
        return e->galley;
    }
    template <class Same>
    std::shared_ptr<const Galley> cached_next(float ppp, const Same& same) {
        CacheEntry* e = cache.find_next(ppp, same);
        if (!e) return nullptr;
        e->last_used = pass;
        return e->galley;
    }
    std::shared_ptr<const Galley> layout_uncached(uint64_t key, const LayoutJob& raw, float ppp);
};

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------
namespace {

struct ShapedGlyph {
    uint32_t glyph;
    uint32_t cluster;                   // byte offset
    float advance, x_offset, y_offset;  // points
};

// A run: characters of one section, one face and one bidi level, shaped together.
struct Run {
    uint32_t section;
    FaceId face;
    int level;
    uint32_t byte_begin, byte_end;
    std::vector<ShapedGlyph> glyphs;  // HarfBuzz's order: visual for right-to-left runs
};

// One character position for line breaking, in logical order.
struct Unit {
    uint32_t byte_begin, byte_end;
    float width;
    bool space;
    bool newline;
    char brk;  // break after this unit
};

}  // namespace

namespace {

uint64_t hash_format(uint64_t h, const TextFormat& f) {
    h = hash_bytes(h, f.family.data(), f.family.size());
    const float numbers[] = {f.size, f.letter_spacing, f.line_height ? *f.line_height : -1.0f};
    h = hash_bytes(h, numbers, sizeof numbers);
    const uint8_t flags[] = {f.color.r,
                             f.color.g,
                             f.color.b,
                             f.color.a,
                             f.background.r,
                             f.background.g,
                             f.background.b,
                             f.background.a,
                             uint8_t(f.italic),
                             uint8_t(f.underline),
                             uint8_t(f.strikethrough),
                             uint8_t(f.valign),
                             uint8_t(f.weight),
                             uint8_t(f.weight >> 8),
                             uint8_t(f.line_height.has_value())};
    return hash_bytes(h, flags, sizeof flags);
}

// The cache key of a job as the caller wrote it (before clamping), so a hit costs no copy.
uint64_t job_key(std::string_view text, float wrap, uint32_t max_rows, bool anywhere,
                 uint8_t halign, float ppp) {
    uint64_t h = hash_bytes(0xcbf29ce484222325ull, text.data(), text.size());
    const float numbers[] = {wrap, ppp};
    h = hash_bytes(h, numbers, sizeof numbers);
    const uint32_t rest[] = {max_rows, uint32_t(anywhere), halign};
    return hash_bytes(h, rest, sizeof rest);
}

uint64_t section_key(uint64_t h, uint32_t byte_begin, uint32_t byte_end, float leading_space,
                     const TextFormat& format) {
    const uint32_t range[] = {byte_begin, byte_end};
    h = hash_bytes(h, range, sizeof range);
    h = hash_bytes(h, &leading_space, sizeof leading_space);
    return hash_format(h, format);
}

}  // namespace

std::shared_ptr<const Galley> Fonts::Impl::layout_simple(std::string_view text,
                                                         const TextFormat& format, float wrap,
                                                         float ppp_raw) {
    const float ppp = clamp_finite(ppp_raw, 1, 8, 1);
    // The one section a simple job has, compared field by field: building it would copy the
    // format for every label.
    const uint32_t end = uint32_t(std::min<size_t>(text.size(), UINT32_MAX));
    auto same = [&](const CacheEntry& e) {
        const LayoutJob& j = e.job;
        const std::optional<LayoutSection>& one = e.only_section;
        return one && j.text == text && one->byte_begin == 0 && one->byte_end == end &&
               one->leading_space == 0 && one->format == format && j.max_rows == UINT32_MAX &&
               !j.break_anywhere && j.halign == LayoutJob::Align::Left &&
               (j.wrap_width == wrap || (std::isnan(j.wrap_width) && std::isnan(wrap)));
    };
    if (auto hit = cached_next(ppp, same)) return hit;
    uint64_t key = section_key(job_key(text, wrap, UINT32_MAX, false, 0, ppp), 0, end, 0, format);
    if (auto hit = cached(key, ppp, same)) return hit;
    return layout_uncached(key, LayoutJob::simple(std::string(text), format, wrap), ppp);
}

std::shared_ptr<const Galley> Fonts::Impl::layout(const LayoutJob& raw, float ppp_raw) {
    const float ppp = clamp_finite(ppp_raw, 1, 8, 1);
    auto same = [&](const CacheEntry& e) { return e.job == raw; };
    if (auto hit = cached_next(ppp, same)) return hit;
    uint64_t key = job_key(raw.text, raw.wrap_width, raw.max_rows, raw.break_anywhere,
                           uint8_t(raw.halign), ppp);
    for (const LayoutSection& s : raw.sections)
        key = section_key(key, s.byte_begin, s.byte_end, s.leading_space, s.format);
    if (auto hit = cached(key, ppp, same)) return hit;
    return layout_uncached(key, raw, ppp);
}

std::shared_ptr<const Galley> Fonts::Impl::layout_uncached(uint64_t key, const LayoutJob& raw,
                                                           float ppp) {
    LayoutJob job = sanitized(raw);
    const std::string& text = job.text;
    std::vector<Char> chars = decode_utf8(text);
    auto galley = std::make_shared<Galley>();
    galley->text = text;
    galley->pixels_per_point = ppp;

    // Section of every character (characters outside every section are not shown).
    std::vector<int32_t> section_of(chars.size(), -1);
    {
        size_t s = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
            while (s < job.sections.size() && job.sections[s].byte_end <= chars[i].byte)
                ++s;
            if (s < job.sections.size() && job.sections[s].byte_begin <= chars[i].byte)
                section_of[i] = static_cast<int32_t>(s);
        }
    }
    std::vector<std::vector<FaceId>> section_faces(job.sections.size());
    for (size_t s = 0; s < job.sections.size(); ++s)
        section_faces[s] = candidates(job.sections[s].format);

    // Bidi levels per paragraph.
    std::vector<int> levels(chars.size(), 0);
    {
        size_t p = 0;
        while (p < chars.size()) {
            size_t e = p;
            while (e < chars.size() && chars[e].cp != '\n')
                ++e;
            size_t n = e - p;
            if (n > 0) {
                std::vector<FriBidiChar> u(n);
                for (size_t i = 0; i < n; ++i)
                    u[i] = chars[p + i].cp;
                std::vector<FriBidiCharType> types(n);
                std::vector<FriBidiBracketType> brackets(n);
                std::vector<FriBidiLevel> lv(n);
                fribidi_get_bidi_types(u.data(), FriBidiStrIndex(n), types.data());
                fribidi_get_bracket_types(u.data(), FriBidiStrIndex(n), types.data(),
                                          brackets.data());
                FriBidiParType base = FRIBIDI_PAR_ON;
                if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                                        FriBidiStrIndex(n), &base, lv.data()))
                    for (size_t i = 0; i < n; ++i)
                        levels[p + i] = lv[i];
            }
            p = e + 1;
        }
    }

    // Face per character: the first candidate that has it; marks and controls keep the face
    // before them, so a combining sequence stays in one run.
    std::vector<FaceId> face_of(chars.size(), UINT32_MAX);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (section_of[i] < 0) continue;
        const auto& cands = section_faces[section_of[i]];
        if (cands.empty()) continue;
        uint32_t cp = chars[i].cp;
        bool keep = i > 0 && section_of[i - 1] == section_of[i] && face_of[i - 1] != UINT32_MAX &&
                    (cp < 0x20 || (cp >= 0x300 && cp < 0x370) || cp == 0x200D ||
                     (cp >= 0xFE00 && cp < 0xFE10));
        if (keep) {
            face_of[i] = face_of[i - 1];
            continue;
        }
        face_of[i] = cands[0];
        for (FaceId f : cands) {
            if (FT_Get_Char_Index(faces[f].ft, cp) != 0) {
                face_of[i] = f;
                break;
            }
        }
    }

    // Runs, shaped.
    std::vector<Run> runs;
    hb_buffer_t* buf = hb_buffer_create();
    for (size_t i = 0; i < chars.size();) {
        if (section_of[i] < 0 || chars[i].cp == '\n' || face_of[i] == UINT32_MAX) {
            ++i;
            continue;
        }
        size_t e = i + 1;
        while (e < chars.size() && section_of[e] == section_of[i] && face_of[e] == face_of[i] &&
               levels[e] == levels[i] && chars[e].cp != '\n')
            ++e;
        Run run{uint32_t(section_of[i]),
                face_of[i],
                levels[i],
                chars[i].byte,
                chars[e - 1].byte + chars[e - 1].len,
                {}};
        Face& f = faces[run.face];
        float size = job.sections[run.section].format.size;
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf8(buf, text.data(), int(text.size()), run.byte_begin,
                           int(run.byte_end - run.byte_begin));
        hb_buffer_set_direction(buf, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buf);
        hb_font_set_scale(f.hb_font, f.upem, f.upem);
        hb_shape(f.hb_font, buf, nullptr, 0);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        float k = size / float(f.upem);
        run.glyphs.reserve(n);
        for (unsigned g = 0; g < n; ++g)
            run.glyphs.push_back({info[g].codepoint, info[g].cluster, pos[g].x_advance * k,
                                  pos[g].x_offset * k, pos[g].y_offset * k});
        runs.push_back(std::move(run));
        i = e;
    }
    hb_buffer_destroy(buf);

    // Advance of every character position (glyph advances land on their cluster's first byte).
    std::vector<float> advance_at(text.size() + 1, 0);
    for (const Run& r : runs)
        for (const ShapedGlyph& g : r.glyphs)
            advance_at[g.cluster] += g.advance;
    for (const LayoutSection& s : job.sections) {
        if (s.byte_begin < text.size()) advance_at[s.byte_begin] += s.leading_space;
    }

    // The break rules run over our own decoding: libunibreak's UTF-8 reader asserts (aborting
    // the process) on some malformed input, and the text may come from anywhere.
    std::vector<utf32_t> code_points(chars.size());
    for (size_t i = 0; i < chars.size(); ++i)
        code_points[i] = chars[i].cp;
    std::vector<char> brks(chars.size(), LINEBREAK_NOBREAK);
    if (!chars.empty())
        set_linebreaks_utf32(code_points.data(), chars.size(), nullptr, brks.data());

    std::vector<Unit> units;
    units.reserve(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const Char& c = chars[i];
        float w = advance_at[c.byte];
        if (section_of[i] >= 0 && c.cp != '\n')
            w += job.sections[section_of[i]].format.letter_spacing;
        if (section_of[i] < 0) w = 0;
        units.push_back({c.byte, c.byte + c.len, w, c.cp == ' ' || c.cp == '\t' || c.cp == 0x3000,
                         c.cp == '\n', brks[i]});
    }

    // Greedy line breaking. Spaces at a row's end hang past the wrap width.
    struct Line {
        size_t first, last;  // units [first, last)
        bool newline;
    };
    std::vector<Line> lines;
    const float wrap = job.wrap_width;
    size_t start = 0;
    float width = 0;
    size_t last_break = SIZE_MAX;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        if (u.newline) {
            lines.push_back({start, i, true});
            start = i + 1;
            width = 0;
            last_break = SIZE_MAX;
            continue;
        }
        if (!u.space && width + u.width > wrap && i > start) {
            if (last_break != SIZE_MAX && last_break > start) {
                lines.push_back({start, last_break, false});
                start = last_break;
                width = 0;
                for (size_t k = start; k < i; ++k)
                    width += units[k].width;
                last_break = SIZE_MAX;
            } else if (job.break_anywhere) {
                lines.push_back({start, i, false});
                start = i;
                width = 0;
                last_break = SIZE_MAX;
            }
        }
        width += u.width;
        if (u.brk == LINEBREAK_ALLOWBREAK) last_break = i + 1;
    }
    lines.push_back({start, units.size(), false});

    // Rows.
    float y = 0;
    float widest = 0;
    bool any_ink = false;
    Rect ink;
    std::vector<GalleyRow> rows;
    std::vector<GalleyGlyph>& galley_glyphs = galley->glyphs;
    std::vector<GalleyDecoration>& galley_decorations = galley->decorations;
    {
        size_t shaped = 0;
        for (const Run& r : runs)
            shaped += r.glyphs.size();
        galley_glyphs.reserve(shaped);
    }
    for (size_t li = 0; li < lines.size(); ++li) {
        if (rows.size() >= job.max_rows) {
            galley->elided = true;
            break;
        }
        const Line& line = lines[li];
        GalleyRow row;
        row.byte_begin =
            line.first < units.size() ? units[line.first].byte_begin : uint32_t(text.size());
        row.byte_end = line.last > line.first ? units[line.last - 1].byte_end : row.byte_begin;
        row.ends_with_newline = line.newline;
        row.glyph_begin = uint32_t(galley_glyphs.size());
        row.decoration_begin = uint32_t(galley_decorations.size());

        // Segments: the parts of runs on this row, then in visual order (rule L2 over levels).
        struct Segment {
            const Run* run;
            uint32_t b, e;
        };
        std::vector<Segment> segs;
        for (const Run& r : runs) {
            uint32_t b = std::max(r.byte_begin, row.byte_begin),
                     e = std::min(r.byte_end, row.byte_end);
            if (b < e) segs.push_back({&r, b, e});
        }
        int max_level = 0, min_odd = 255;
        for (const Segment& s : segs) {
            max_level = std::max(max_level, s.run->level);
            if (s.run->level & 1) min_odd = std::min(min_odd, s.run->level);
        }
        for (int lvl = max_level; lvl >= min_odd && lvl > 0; --lvl) {
            for (size_t a = 0; a < segs.size();) {
                if (segs[a].run->level < lvl) {
                    ++a;
                    continue;
                }
                size_t b = a;
                while (b < segs.size() && segs[b].run->level >= lvl)
                    ++b;
                std::reverse(segs.begin() + ptrdiff_t(a), segs.begin() + ptrdiff_t(b));
                a = b;
            }
        }

        // Row metrics: the tallest line height of the sections on it.
        const TextFormat& first_fmt =
            job.sections[!segs.empty() ? segs.front().run->section
                                       : std::min<size_t>(job.sections.size() - 1,
                                                          [&] {
                                                              size_t s = 0;
                                                              while (s + 1 < job.sections.size() &&
                                                                     job.sections[s].byte_end <
                                                                         row.byte_begin)
                                                                  ++s;
                                                              return s;
                                                          }())]
                .format;
        float ascent = 0, descent = 0, line_h = 0;
        auto account = [&](const TextFormat& f, FaceId face) {
            Metrics m = metrics(face, f.size);
            float h = f.line_height ? *f.line_height : m.ascent + m.descent + m.gap;
            float extra = (h - (m.ascent + m.descent)) * 0.5f;
            ascent = std::max(ascent, m.ascent + extra);
            descent = std::max(descent, m.descent + extra);
            line_h = std::max(line_h, h);
        };
        if (segs.empty()) {
            auto c = candidates(first_fmt);
            account(first_fmt, c.empty() ? FaceId(UINT32_MAX) : c[0]);
        }
        for (const Segment& s : segs)
            account(job.sections[s.run->section].format, s.run->face);
        float row_h = std::max(line_h, ascent + descent);
        row.baseline = y + ascent;

        float pen = 0;
        // Leading spaces and letter spacing of characters the row holds (advances are per byte).
        for (const Segment& s : segs) {
            const LayoutSection& sec = job.sections[s.run->section];
            const TextFormat& fmt = sec.format;
            Metrics m = metrics(s.run->face, fmt.size);
            float baseline = row.baseline;
            if (fmt.valign == VerticalAlign::Top) baseline = y + m.ascent;
            if (fmt.valign == VerticalAlign::Center)
                baseline = y + (row_h - m.ascent - m.descent) * 0.5f + m.ascent;
            if (fmt.valign == VerticalAlign::Bottom) baseline = y + row_h - m.descent;
            if (s.b == sec.byte_begin) pen += sec.leading_space;
            float seg_start = pen;
            // Glyphs of this segment in HarfBuzz's order (already visual for RTL runs).
            uint32_t last_cluster = UINT32_MAX;
            for (const ShapedGlyph& g : s.run->glyphs) {
                if (g.cluster < s.b || g.cluster >= s.e) continue;
                float px = fmt.size * ppp;
                const AtlasGlyph* ag = glyph(s.run->face, g.glyph, px);
                // Glyphs above the raster limit are drawn at it and stretched.
                const float stretch = px / std::min(px, max_glyph_pixels);
                GalleyGlyph out;
                out.section = s.run->section;
                out.face = s.run->face;
                out.byte_offset = g.cluster;
                out.x = pen + g.x_offset;
                out.advance = g.advance;
                out.color = fmt.color;
                if (ag && ag->uv.width > 0) {
                    // Snapped to the pixel grid so glyphs stay crisp at every scale.
                    float ox = std::round((pen + g.x_offset) * ppp),
                          oy = std::round((baseline - g.y_offset) * ppp);
                    out.rect = {(ox + ag->left * stretch) / ppp, (oy - ag->top * stretch) / ppp,
                                ag->uv.width * stretch / ppp, ag->uv.height * stretch / ppp};
                    out.uv = ag->uv;
                    ink = any_ink ? ink.union_with(out.rect) : out.rect;
                    any_ink = true;
                }
                galley_glyphs.push_back(out);
                pen += g.advance;
                if (g.cluster != last_cluster) pen += fmt.letter_spacing;
                last_cluster = g.cluster;
            }
            float seg_w = pen - seg_start;
            if (!fmt.background.is_transparent())
                galley_decorations.insert(
                    galley_decorations.begin() + ptrdiff_t(row.decoration_begin),
                    {{seg_start, y, seg_w, row_h}, fmt.background});
            if (fmt.underline)
                galley_decorations.push_back(
                    {{seg_start, baseline + m.underline_offset - m.underline_size * 0.5f, seg_w,
                      std::max(m.underline_size, 1.0f / ppp)},
                     fmt.color});
            if (fmt.strikethrough)
                galley_decorations.push_back(
                    {{seg_start, baseline - m.strike_offset - m.strike_size * 0.5f, seg_w,
                      std::max(m.strike_size, 1.0f / ppp)},
                     fmt.color});
        }
        // The row's width leaves out the spaces that hang at its end.
        float trailing = 0;
        for (size_t k = line.last; k > line.first && units[k - 1].space; --k)
            trailing += units[k - 1].width;
        bool rtl_row =
            !segs.empty() && (segs.front().run->level & 1) && (segs.back().run->level & 1);
        float row_w = std::max(0.0f, pen - trailing);
        row.rect = {rtl_row ? trailing : 0, y, row_w, row_h};
        row.glyph_end = uint32_t(galley_glyphs.size());
        row.decoration_end = uint32_t(galley_decorations.size());
        widest = std::max(widest, row_w);
        y += row_h;
        rows.push_back(std::move(row));
    }

    // Horizontal alignment: within the wrap width when there is one, else the widest row.
    float box_w = std::isfinite(wrap) ? std::max(wrap, widest) : widest;
    if (job.halign != LayoutJob::Align::Left) {
        for (GalleyRow& row : rows) {
            float shift = box_w - row.rect.width;
            if (job.halign == LayoutJob::Align::Center) shift *= 0.5f;
            shift -= row.rect.x;
            row.rect.x += shift;
            for (uint32_t i = row.glyph_begin; i < row.glyph_end; ++i) {
                galley_glyphs[i].rect.x += shift;
                galley_glyphs[i].x += shift;
            }
            for (uint32_t i = row.decoration_begin; i < row.decoration_end; ++i)
                galley_decorations[i].rect.x += shift;
        }
    }
    Rect box{0, 0, job.halign == LayoutJob::Align::Left ? widest : box_w, y};
    galley->rows = std::move(rows);
    galley->rect = box;
    if (any_ink) {
        // After alignment moved the glyphs.
        Rect recomputed;
        bool first = true;
        for (const GalleyGlyph& g : galley_glyphs)
            if (g.rect.width > 0) {
                recomputed = first ? g.rect : recomputed.union_with(g.rect);
                first = false;
            }
        galley->ink_bounds = recomputed;
    } else {
        galley->ink_bounds = {0, 0, 0, 0};
    }
    galley->atlas_generation = generation;

    const size_t bytes = sizeof(Galley) + text.size() * 2 +
                         galley->rows.size() * sizeof(GalleyRow) +
                         galley_glyphs.capacity() * sizeof(GalleyGlyph) +
                         galley_decorations.size() * sizeof(GalleyDecoration);
    if (bytes <= max_galley_cache_bytes / 4) {
        std::optional<LayoutSection> only;
        if (raw.sections.size() == 1) only = raw.sections[0];
        cache.insert(CacheEntry{key, raw, ppp, galley, bytes, pass, std::move(only)});
        cache_bytes += bytes;
    }
    return galley;
}

// ---------------------------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------------------------

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}
Fonts::~Fonts() = default;

vorn::Result<FaceId> Fonts::add_face(std::string name,
                                     std::shared_ptr<const std::vector<uint8_t>> bytes,
                                     uint32_t face_index, std::optional<uint16_t> weight,
                                     std::optional<bool> italic) {
    std::lock_guard lock(mutex_);
    if (!bytes || bytes->empty()) return vorn::make_error("font '" + name + "': no data");
    if (bytes->size() > size_t(INT32_MAX))
        return vorn::make_error("font '" + name + "': too large");
    if (face_index > 0xFFFF)
        return vorn::make_error("font '" + name + "': face index out of range");
    Impl::Face f;
    if (FT_New_Memory_Face(impl_->ft, bytes->data(), FT_Long(bytes->size()), FT_Long(face_index),
                           &f.ft) != 0)
        return vorn::make_error("font '" + name + "': not a font FreeType can read (face " +
                                std::to_string(face_index) + ")");
    if (!FT_IS_SCALABLE(f.ft)) {
        FT_Done_Face(f.ft);
        return vorn::make_error("font '" + name + "': only scalable faces are supported");
    }
    f.bytes = std::move(bytes);
    f.blob = hb_blob_create(reinterpret_cast<const char*>(f.bytes->data()),
                            unsigned(f.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    f.hb_face = hb_face_create(f.blob, face_index);
    f.hb_font = hb_font_create(f.hb_face);
    f.upem = std::max(16u, hb_face_get_upem(f.hb_face));
    f.info.name = name;
    f.info.family = f.ft->family_name ? f.ft->family_name : "";
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f.ft, FT_SFNT_OS2));
    f.info.weight = weight                                     ? *weight
                    : os2 && os2->usWeightClass > 0            ? os2->usWeightClass
                    : (f.ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700
                                                               : 400;
    f.info.italic = italic ? *italic : (f.ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    FaceId id = static_cast<FaceId>(impl_->faces.size());
    impl_->faces.push_back(std::move(f));
    impl_->face_by_name[name] = id;
    // Galleys laid out with the old face of this name must not be served again.
    impl_->cache.clear();
    impl_->cache_bytes = 0;
    return id;
}

vorn::Result<FaceId> Fonts::add_face_file(std::string name, const std::string& path,
                                          uint32_t face_index) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return vorn::make_error("font '" + name + "': cannot open " + path);
    // One read of the whole file: copied a byte at a time through stream iterators, the UI's
    // default faces took a tenth of an engine start-up under the sanitizers.
    std::error_code size_error;
    const auto size = std::filesystem::is_regular_file(path, size_error)
                          ? std::filesystem::file_size(path, size_error)
                          : std::uintmax_t{0};
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    if (size_error ||
        !in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size)))
        return vorn::make_error("font '" + name + "': cannot read " + path);
    return add_face(std::move(name), std::move(bytes), face_index);
}

void Fonts::set_family(std::string family, std::vector<std::string> face_names) {
    std::lock_guard lock(mutex_);
    impl_->families[std::move(family)] = std::move(face_names);
    impl_->cache.clear();
    impl_->cache_bytes = 0;
}

std::vector<std::string> Fonts::family(std::string_view family) const {
    std::lock_guard lock(mutex_);
    auto it = impl_->families.find(family);
    return it == impl_->families.end() ? std::vector<std::string>{} : it->second;
}

std::optional<FaceInfo> Fonts::face_info(FaceId id) const {
    std::lock_guard lock(mutex_);
    if (id >= impl_->faces.size()) return std::nullopt;
    return impl_->faces[id].info;
}

std::shared_ptr<const Galley> Fonts::layout(const LayoutJob& job, float pixels_per_point) {
    std::lock_guard lock(mutex_);
    return impl_->layout(job, pixels_per_point);
}

std::shared_ptr<const Galley> Fonts::layout_text(std::string_view text, const TextFormat& format,
                                                 float wrap_width, float pixels_per_point) {
    std::lock_guard lock(mutex_);
    return impl_->layout_simple(text, format, wrap_width, pixels_per_point);
}

float Fonts::row_height(const TextFormat& format) {
    std::lock_guard lock(mutex_);
    return impl_->row_height(format);
}

void Fonts::end_pass() {
    std::lock_guard lock(mutex_);
    Impl& im = *impl_;
    ++im.pass;
    // Sweeping every entry each pass costs as much as the lookups it saves; once every few
    // passes is enough, and at once when the cache is over its budget.
    bool over = im.cache_bytes > max_galley_cache_bytes;
    if (!over && im.pass % galley_sweep_passes != 0) return;
    im.cache.erase_if([&](const Impl::CacheEntry& e) {
        if (e.last_used + galley_sweep_passes >= im.pass &&
            im.cache_bytes <= max_galley_cache_bytes)
            return false;
        im.cache_bytes -= e.bytes;
        return true;
    });
}

AtlasDelta Fonts::take_atlas_delta() {
    std::lock_guard lock(mutex_);
    Impl& im = *impl_;
    AtlasDelta d;
    d.atlas_width = atlas_width;
    d.atlas_height = im.height;
    uint32_t y0 = 0, y1 = 0;
    if (im.full_delta) {
        d.full = true;
        y1 = im.height;
    } else if (im.dirty_y0 < im.dirty_y1) {
        y0 = im.dirty_y0;
        y1 = im.dirty_y1;
    }
    im.full_delta = false;
    im.dirty_y0 = UINT32_MAX;
    im.dirty_y1 = 0;
    if (y1 <= y0) return d;
    d.x = 0;
    d.y = y0;
    d.width = atlas_width;
    d.height = y1 - y0;
    d.rgba.resize(size_t(d.width) * d.height * 4);
    const uint8_t* src = &im.atlas[size_t(y0) * atlas_width];
    for (size_t i = 0, n = size_t(d.width) * d.height; i < n; ++i)
        std::memset(&d.rgba[i * 4], src[i], 4);
    return d;
}

Size Fonts::atlas_size() const {
    std::lock_guard lock(mutex_);
    return {float(atlas_width), float(impl_->height)};
}

uint64_t Fonts::atlas_generation() const {
    std::lock_guard lock(mutex_);
    return impl_->generation;
}

size_t Fonts::galley_cache_bytes() const {
    std::lock_guard lock(mutex_);
    return impl_->cache_bytes;
}

}  // namespace gui
