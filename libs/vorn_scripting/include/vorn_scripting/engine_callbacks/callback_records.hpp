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

// A world-space value in the local space of an entity's parent.
enum class LocalConversion : std::uint8_t {
    Converted = 0,
    Missing = 1,     // no context, id not in the index, a value that is not finite, failure caught
    Collapsed = 2,   // the parent's world transform collapses an axis: no local value exists
};
struct LocalValueResult {
    LocalConversion status = LocalConversion::Missing;
    float x = 0, y = 0, z = 0, w = 1;  // w only for a rotation
};

struct ReflectSchemaEntry {
    std::string name;
    std::string type;
    bool operator==(const ReflectSchemaEntry&) const = default;
};

}  // namespace vorn::scripting
