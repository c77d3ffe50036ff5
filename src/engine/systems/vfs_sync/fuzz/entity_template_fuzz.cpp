// Entity templates are read back from the VFS, written by anyone: the reader must survive every
// text, and what it read must survive being written and read again unchanged.

#include "vorn_engine/entity_template.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

bool all_finite(const vorn::engine::EntityTemplateEntry& entry) {
    for (float v : entry.position)
        if (!std::isfinite(v)) return false;
    for (float v : entry.rotation)
        if (!std::isfinite(v)) return false;
    for (float v : entry.scale)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries =
        vorn::engine::read_entity_template_text({reinterpret_cast<const char*>(data), size});
    if (!entries) return 0;
    auto again =
        vorn::engine::read_entity_template_text(vorn::engine::entity_template_text(*entries));
    if (!again || again->size() != entries->size()) __builtin_trap();
    for (std::size_t i = 0; i < entries->size(); ++i)
        if (all_finite((*entries)[i]) && !((*entries)[i] == (*again)[i])) __builtin_trap();
    return 0;
}
