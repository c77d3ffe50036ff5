// libFuzzer target for the Luau literal reader and the reference scan; not part of the
// normal build. Build like normalize_vfs_path_fuzz.cpp, adding ../src/luau_value.cpp,
// ../src/luau_scan.cpp and ../src/require_literal.cpp ../src/asset_categories.cpp.

#include <cstdint>
#include <string_view>

#include "vorn_vfs/luau_scan.hpp"
#include "vorn_vfs/luau_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)vorn::vfs::parse_luau_value(input);
    (void)vorn::vfs::scan_luau_refs(input);
    (void)vorn::vfs::scan_asset_list_calls(input);
    return 0;
}
