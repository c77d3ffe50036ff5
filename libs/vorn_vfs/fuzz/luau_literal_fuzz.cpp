// A world's scripts are read for literals and references before anything runs them, so the
// readers see whatever bytes a world folder holds.

#include <cstdint>
#include <string_view>

#include "vorn_vfs/asset_query_tree.hpp"
#include "vorn_vfs/luau_scan.hpp"
#include "vorn_vfs/luau_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)vorn::vfs::parse_luau_value(input);
    (void)vorn::vfs::scan_luau_refs(input);
    for (const auto& call : vorn::vfs::scan_asset_list_calls(input))
        if (auto query = vorn::vfs::parse_asset_query(call.query))
            (void)vorn::vfs::narrow_asset_query(*query);
    return 0;
}
