/*
 * Hands the binding registry the codec's function lists, with one named table each for the plain,
 * cpu and gpu variants of textures and of meshes.
 */
#include "vorn_scripting/codec/bind_codec.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/codec/codec_tables.hpp"

namespace vorn::scripting {

void bind_codec(BindingRegistry& registry) {
    registry.add_table("texture", true, texture_codec_functions);
    registry.add_table("texturecpu", true, texturecpu_functions);
    registry.add_table("texturegpu", true, texturegpu_functions);
    registry.add_table("mesh", true, mesh_codec_functions);
    registry.add_table("meshcpu", true, meshcpu_functions);
    registry.add_table("meshgpu", true, meshgpu_functions);
}

}  // namespace vorn::scripting
