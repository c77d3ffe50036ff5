#pragma once
// Argument readers and result helpers shared by the mesh and texture namespaces.

#include "vorn_scripting/codec/mesh_streams.hpp"

#include <luau/api.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting::codec {

// A string or number argument as text (cut at NUL, invalid UTF-8 replaced); else empty.
std::string read_text_arg(lua_State* L, int idx);
// Only a Luau string counts.
std::optional<std::string> read_string_arg(lua_State* L, int idx);
// A Luau number as an unsigned value: negative and NaN give 0, the fraction is dropped, values
// beyond the range saturate; any other type gives 0.
std::uint64_t read_u64_arg(lua_State* L, int idx);
// Coordinates and sizes: a number floored, NaN 0, saturating; any other type 0.
std::int64_t read_coordinate(lua_State* L, int idx);
// The bytes of a buffer or string argument.
std::optional<std::vector<std::uint8_t>> lua_arg_bytes(lua_State* L, int idx);

// Pushes nil and the message; the caller returns the 2.
int push_nil_message(lua_State* L, const std::string& message);
void push_bytes(lua_State* L, const std::vector<std::uint8_t>& bytes);

std::vector<float> read_flat_floats(lua_State* L, int table, const char* key);
std::vector<std::uint32_t> read_flat_indices(lua_State* L, int table);
std::optional<std::uint32_t> read_u32_field(lua_State* L, int table, const char* key);
std::optional<std::array<float, 3>> read_vec3_field(lua_State* L, int table, const char* key);

// Saturating conversions of script numbers.
std::uint32_t saturate_u32(double value);
std::uint8_t round_channel(double value);  // nearest, halves away from 0, clamped to 0..255

// { pos, uv, uv1, normal } of vertex i.
void push_vertex_table(lua_State* L, const asset_loader::MeshBlob& mesh, std::size_t i);
void push_number_array(lua_State* L, const std::vector<float>& values);

}  // namespace vorn::scripting::codec

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/codec/readback_status.hpp"

#include <atomic>

namespace vorn::scripting::codec {

// The key of a new readback of the guid in argument 1, "<prefix>_<guid>_<n>" with n from the
// counter; none (after a WARN record naming the function) when the guid is missing.
std::optional<std::string> new_readback_key(lua_State* L, const char* function, const char* prefix,
                                            std::atomic<std::uint64_t>& counter);
// Pushes what takeReadback answers for a result that is not ready and returns the count;
// 0 for a ready one, which the caller stores and answers itself.
int push_unready_status(lua_State* L, ReadbackStatus status, const std::string& reason);

// Every codec function reads and judges its own arguments and never raises for them.
inline constexpr tables::BindingRows::Defaults kCodecRows{.internal = true,
                                                          .own_argument_checks = true};

// The guid argument most codec functions start with.
inline ApiFunctionBuilder& guid_param(ApiFunctionBuilder& row, const char* what) {
    return row.param("guid", "any", what);
}

// `__texturecpu`'s compositing and PNG/JPEG export, published with the rest of it.
void add_texturecpu_compose_rows(tables::BindingRows& rows);
// `__texturegpu`'s render targets, published with the rest of it.
void add_render_target_rows(tables::BindingRows& rows);

}  // namespace vorn::scripting::codec
