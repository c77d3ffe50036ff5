#pragma once
// Fonts and text layout. Faces are loaded from bytes (a font file in memory, a face index in it,
// its weight and italic flag as the file states them) and shared by reference: one Fonts object
// may serve several contexts, and adding a face never copies the bytes of the others. A family
// is an ordered fallback list of face names: a character the first face lacks is taken from the
// next one that has it.
//
// A layout job is text in sections (each with its own family, size, colour and decorations),
// a wrap width and a row limit; laying it out shapes every run, breaks lines where the Unicode
// line-breaking rules allow, orders bidirectional rows for display and rasterises the glyphs
// into the font atlas at the requested scale. The result is an immutable galley.
//
// Every number in a job may come from script data: sizes, spacing and widths are clamped to the
// limits below, and texts beyond the length limit are cut at a character boundary.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/galley.hpp"
#include "gui/geometry.hpp"
#include "result/result.hpp"

namespace gui {

inline constexpr float min_font_size = 0.5f;     // points
inline constexpr float max_font_size = 4096.0f;  // points; layout is exact up to here
inline constexpr float max_glyph_pixels =
    256.0f;  // larger glyphs are rasterised at this size and stretched
inline constexpr size_t max_job_bytes = 1u << 20;  // text of one job
inline constexpr uint32_t max_job_sections = 4096;
inline constexpr uint32_t max_atlas_side = 4096;  // texels, so the atlas stays under 16 MiB
inline constexpr size_t max_galley_cache_bytes = 32u << 20;
inline constexpr uint64_t galley_sweep_passes = 8;  // galleys unused this many passes are dropped

enum class VerticalAlign : uint8_t { Baseline, Top, Center, Bottom };

struct TextFormat {
    bool operator==(const TextFormat&) const = default;
    std::string family = "default";
    float size = 14;  // points
    Color32 color = Color32::from_unmultiplied(200, 200, 200, 255);
    Color32 background = Color32::transparent();
    bool italic = false;
    uint16_t weight = 400;  // 100 to 900
    bool underline = false;
    bool strikethrough = false;
    VerticalAlign valign = VerticalAlign::Baseline;
    float letter_spacing = 0;          // points added after every character
    std::optional<float> line_height;  // points; none: the face's own
};

struct LayoutSection {
    bool operator==(const LayoutSection&) const = default;
    uint32_t byte_begin = 0, byte_end = 0;  // into the job's text
    float leading_space = 0;                // points before the section's first character
    TextFormat format;
};

struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;  // empty: the whole text in the default format
    float wrap_width = std::numeric_limits<float>::infinity();  // points; NaN or inf: no wrap
    uint32_t max_rows = UINT32_MAX;  // further rows are dropped and the galley marked elided
    bool break_anywhere = false;     // break inside words when a word is wider than a row
    enum class Align : uint8_t { Left, Center, Right } halign = Align::Left;

    bool operator==(const LayoutJob&) const = default;
    static LayoutJob simple(std::string text, TextFormat format,
                            float wrap_width = std::numeric_limits<float>::infinity());
    void append(std::string_view text, float leading_space, TextFormat format);
};

using FaceId = uint32_t;

struct FaceInfo {
    std::string name;    // as added
    std::string family;  // as the file names it
    uint16_t weight = 400;
    bool italic = false;
};

// The font atlas: coverage of every rasterised glyph, with a white texel block at (0, 0) for
// untextured shapes. Changes since the last take are reported as a delta for the painter.
struct AtlasDelta {
    bool full = false;  // replace the whole texture (first use, growth or reset)
    uint32_t x = 0, y = 0, width = 0, height = 0;  // the region below, in texels
    std::vector<uint8_t> rgba;                     // premultiplied white at each texel's coverage
    uint32_t atlas_width = 0, atlas_height = 0;
    bool empty() const { return width == 0 || height == 0; }
};

struct SystemFont {
    std::string path;
    uint32_t face_index = 0;
    std::string family;
};

// Installed-font lookup through the system's font configuration. The configuration always
// substitutes something; a match whose family is not the one asked for is refused.
vorn::Result<SystemFont> find_system_font(std::string_view family, uint16_t weight = 400,
                                          bool italic = false);

class Fonts {
  public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Adds a face under a name (a later face of the same name replaces it for new layouts).
    // Bytes are kept by reference. Weight and italic come from the file when not given.
    vorn::Result<FaceId> add_face(std::string name,
                                  std::shared_ptr<const std::vector<uint8_t>> bytes,
                                  uint32_t face_index = 0, std::optional<uint16_t> weight = {},
                                  std::optional<bool> italic = {});
    vorn::Result<FaceId> add_face_file(std::string name, const std::string& path,
                                       uint32_t face_index = 0);
    // A family: an ordered list of face names. Unknown names are skipped when text is laid out.
    void set_family(std::string family, std::vector<std::string> face_names);
    std::vector<std::string> family(std::string_view family) const;
    std::optional<FaceInfo> face_info(FaceId id) const;

    // Lays a job out at `pixels_per_point` (1 to 8). Cached: the same job at the same scale gives
    // the same galley while some pass asks for it at least every `galley_sweep_passes` passes.
    std::shared_ptr<const Galley> layout(const LayoutJob& job, float pixels_per_point);
    std::shared_ptr<const Galley> layout_text(std::string_view text, const TextFormat& format,
                                              float wrap_width, float pixels_per_point);
    // Row height of a format, in points.
    float row_height(const TextFormat& format);

    // Ends a pass of the galley cache: galleys unused for `galley_sweep_passes` passes are
    // dropped (checked every that many passes), and the cache is trimmed to its byte limit.
    void end_pass();
    AtlasDelta take_atlas_delta();
    Size atlas_size() const;
    uint64_t atlas_generation() const;
    size_t galley_cache_bytes() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
};

}  // namespace gui
