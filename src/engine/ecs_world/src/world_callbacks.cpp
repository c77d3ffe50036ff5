#include "vorn_engine/world_callbacks.hpp"

#include <vorn_scripting/world_list_provider.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorn::engine {
namespace {

bool valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = c < 0x80           ? 0
                            : (c >> 5) == 0x6  ? 1
                            : (c >> 4) == 0xE  ? 2
                            : (c >> 3) == 0x1E ? 3
                                               : 4;
        if (extra > 3 || (extra > 0 && i + extra >= text.size())) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string> saved_world_names(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        std::error_code entry_error;
        std::string name = entry.path().filename().string();
        if (entry.is_directory(entry_error) &&
            fs::exists(entry.path() / "world.json", entry_error)) {
            if (valid_utf8(name)) names.push_back(name);
        } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
            names.push_back(name.substr(0, name.size() - 5));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void install_saved_world_lister(const std::string& folder) {
    scripting::install_world_list_provider([folder] {
        scripting::ScriptArray worlds;
        for (std::string& name : saved_world_names(folder))
            worlds.emplace_back(
                scripting::ScriptObject{{"name", scripting::ScriptValue(std::move(name))}});
        return scripting::ScriptValue(std::move(worlds));
    });
}

}  // namespace vorn::engine
