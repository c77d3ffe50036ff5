// libFuzzer target for path normalisation and routing; not part of the normal build.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//     -I../include -I../src -I../../vorn_fs/include \
//     normalize_vfs_path_fuzz.cpp ../src/route.cpp ../src/json_reader.cpp \
//     ../../vorn_fs/src/path.cpp ../../vorn_fs/src/file_system.cpp -o normalize_vfs_path_fuzz
//   ./normalize_vfs_path_fuzz -max_total_time=60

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
