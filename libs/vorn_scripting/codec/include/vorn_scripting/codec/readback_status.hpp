#pragma once
// How a GPU readback that the render side served came out, shared by meshes and textures.

namespace vorn::scripting::codec {

enum class ReadbackStatus { Ready, NotResident, Failed };

}  // namespace vorn::scripting::codec
