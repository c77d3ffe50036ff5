#pragma once
// Records that cross more than one of the engine callback tables.

#include <cstdint>
#include <string>

namespace vorn::scripting {

struct CallbackVec3 {
    float x = 0, y = 0, z = 0;
};
struct CallbackQuat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct Vec3Result {
    bool found = false;
    float x = 0, y = 0, z = 0;
};
struct QuatResult {
    bool found = false;
    float x = 0, y = 0, z = 0, w = 0;
};
struct Mat4Result {
    bool found = false;
    float m[16] = {};  // column-major, column 0 first
};

enum class WorldWriteStatus : std::uint8_t {
    Written = 0,
    NotWritten = 1,  // no context, id not in the index, no transform, failure caught
    Skipped = 2,     // the parent's world transform collapses an axis
};

struct ReflectSchemaEntry {
    std::string name;
    std::string type;
    bool operator==(const ReflectSchemaEntry&) const = default;
};

}  // namespace vorn::scripting
