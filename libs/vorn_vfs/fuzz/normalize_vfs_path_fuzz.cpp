// Every path a script or an agent names is normalised first; the checks below are what the
// routing behind it relies on (one root, no dot segments, no empty segments).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn_vfs/route.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string canonical = vorn::vfs::normalize_vfs_path(input);
    require(canonical == "/vorn" || canonical.rfind("/vorn/", 0) == 0);
    require(canonical.back() != '/');
    require(canonical.find("//") == std::string::npos);
    require(canonical.find("/./") == std::string::npos &&
            canonical.find("/../") == std::string::npos);
    require(canonical.size() < 3 || canonical.compare(canonical.size() - 3, 3, "/..") != 0);
    require(canonical.size() < 2 || canonical.compare(canonical.size() - 2, 2, "/.") != 0);
    require(vorn::vfs::normalize_vfs_path(canonical) == canonical);
    const auto route = vorn::vfs::VfsRoute::parse(canonical);
    require(route.kind != vorn::vfs::VfsRouteKind::Root);
    (void)vorn::vfs::VfsRoute::parse(input);
    (void)vorn::vfs::classify_source_file("data", input);
    return 0;
}
