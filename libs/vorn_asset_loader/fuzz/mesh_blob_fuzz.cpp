// libFuzzer entry point for the mesh blob reader. Whatever decodes is a valid mesh, so it must
// encode, and the encoded blob must decode back to the same topology and skins. Built by CMake
// wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_asset_loader_fuzz -max_len=4096 libs/vorn_asset_loader/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vorn_asset_loader/mesh_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace al = vorn::asset_loader;
    auto mesh = al::decode_mesh_blob(std::span<const std::uint8_t>(data, size));
    if (!mesh.ok()) return 0;
    auto bytes = al::encode_mesh_blob(*mesh);
    if (!bytes.ok()) std::abort();
    auto again = al::decode_mesh_blob(*bytes);
    if (!again.ok()) std::abort();
    if (again->positions.size() != mesh->positions.size() || again->indices != mesh->indices ||
        again->skins.size() != mesh->skins.size() ||
        again->skinning.has_value() != mesh->skinning.has_value())
        std::abort();
    // Matrices may hold NaN, which never compares equal; the rest of a skin must survive.
    for (std::size_t s = 0; s < mesh->skins.size(); ++s) {
        const auto& a = mesh->skins[s];
        const auto& b = again->skins[s];
        if (a.joints != b.joints || a.joint_names != b.joint_names ||
            a.joint_parents != b.joint_parents || a.name != b.name ||
            a.inverse_bind_matrices.size() != b.inverse_bind_matrices.size() ||
            a.joint_rest_locals.size() != b.joint_rest_locals.size())
            std::abort();
    }
    return 0;
}
