// Installed-font lookup. The font configuration answers every query with its best substitute,
// so the family of the match is compared with the one asked for.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "gui/text.hpp"

namespace gui {

vorn::Result<SystemFont> find_system_font(std::string_view family, uint16_t weight, bool italic) {
    if (family.empty() || family.find('\0') != std::string_view::npos)
        return vorn::make_error("font family name is empty or not text");
    // Our own configuration, loaded once and released at exit (the library's default one would
    // hold its allocations to the end and beyond).
    struct Config {
        FcConfig* config = FcInitLoadConfigAndFonts();
        ~Config() {
            if (config) FcConfigDestroy(config);
        }
    };
    static Config holder;
    FcConfig* config = holder.config;
    if (!config) return vorn::make_error("the system font configuration could not be loaded");
    static std::mutex mutex;  // the configuration object is not safe to query from two threads
    std::lock_guard lock(mutex);

    std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp<int>(weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return vorn::make_error("no installed font family '" + name + "'");

    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    SystemFont out;
    bool same = false;
    FcChar8* value = nullptr;
    for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &value) == FcResultMatch; ++n) {
        std::string fam = reinterpret_cast<const char*>(value);
        if (lower(fam) == lower(name)) {
            same = true;
            out.family = fam;
        }
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        out.path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index >= 0)
            out.face_index = static_cast<uint32_t>(index & 0xFFFF);
    }
    FcPatternDestroy(match);
    if (!same || out.path.empty())
        return vorn::make_error("no installed font family '" + name + "'");
    return out;
}

}  // namespace gui
