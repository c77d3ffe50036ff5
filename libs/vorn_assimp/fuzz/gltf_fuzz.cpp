// Model files are outside input: the glTF rewrite (meshopt streams, quantized accessors, data
// URIs, views), the material steps over the document and the scene buffer reader and
// conversion must take any bytes without a crash, a hang or an unbounded allocation.
// The first byte picks the path so one corpus covers them all.

#include "vorn_assimp/convert.hpp"
#include "vorn_assimp/gltf.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using namespace vorn::assimp;
    const Bytes bytes(data + 1, data + size);
    const ResourceResolver resolver = absent_resolver();
    switch (data[0] % 3) {
        case 0: {
            std::optional<Bytes> out = preprocess_gltf(bytes, "gltf", resolver);
            const Bytes& next = out ? *out : bytes;
            (void)find_unsupported_required_extension(next, "gltf");
            (void)check_gltf_ranges(next, "gltf", resolver);
            (void)read_gltf_material_facts(next, "gltf");
            (void)collect_gltf_material_textures(next, "gltf", resolver);
            break;
        }
        case 1:
            (void)preprocess_gltf(bytes, "glb", resolver);
            break;
        default: {
            auto scene = decode_scene_buffer(bytes.data(), bytes.size());
            if (scene) (void)convert_scene(std::move(*scene));
            break;
        }
    }
    return 0;
}
