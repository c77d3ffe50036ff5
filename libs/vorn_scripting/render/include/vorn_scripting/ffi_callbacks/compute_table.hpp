#pragma once
// `__compute`: compute shaders, dispatches, read-backs and scene BVHs (the base stage), and the
// volume textures, storage textures, history pairs, samplers and volume shaders the extension
// stage adds to the same table. Mutating calls queue their work for the renderer; read-back
// results and dispatch outcomes come back through the functions below.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include "result/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> compute_functions();
std::vector<ApiFunctionBuilder> compute_texture_functions();
// `__featuretexture`: the shared feature texture array's size and GPU copies into its layers,
// queued on the compute stream below.
std::vector<ApiFunctionBuilder> featuretexture_functions();

// One queued piece of GPU work: the function's name, the resource it names, its options and
// its call stamp, shared with the world's compute queue so the two keep one order.
struct ComputeCommand {
    std::string op;
    std::string name;
    ScriptValue opts;
    std::uint64_t order = 0;
};
std::vector<ComputeCommand> take_compute_commands();

// ---- Read-backs -------------------------------------------------------------------------------

// A new pending read-back key; the renderer delivers or abandons it later.
std::string issue_readback();
// "<prefix>_readback_<n>" from a process-wide counter that starts at 0, registered as pending
// in this thread's registry.
std::string issue_readback_key(std::string_view prefix);
void deliver_readback(const std::string& key, std::vector<std::uint8_t> bytes);
void fail_readback(const std::string& key, std::string reason);
// The bytes the latest finished read-back of a compute buffer brought, by the buffer's name,
// for engine work that builds from a buffer rather than polling a key. Taking one leaves
// nothing under the name until the next read-back of it finishes.
void note_buffer_readback(const std::string& buffer, std::vector<std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> take_buffer_readback(const std::string& buffer);

// ---- Dispatch outcomes ------------------------------------------------------------------------

void record_compute_dispatch(const std::string& shader, const std::string& target, bool ok,
                             double frame, const std::string& error = {});

// Which meshes the CPU mesh store holds; unset: none is resident. The BVH builder uploads the
// hierarchy and answers (nodes, triangles), or why the buffers could not be made.
struct ComputeMeshService {
    std::function<bool(const std::string& guid)> is_resident;
    // Handed the calling script's state: the buffers are its world's.
    std::function<Result<std::pair<double, double>>(
        lua_State* L, const ScriptValue& instances, const std::string& nodes_buffer,
        const std::string& tris_buffer, double max_leaf)>
        build_bvh;
};
void install_compute_mesh_service(ComputeMeshService service);

// Bytes per voxel of a format name; 0 for any other name.
int texture_format_bytes(std::string_view format);

void reset_compute_state();

}  // namespace vorn::scripting
