#include "vorn_scripting/ffi_callbacks/compute_table.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"

#include "vorn_log/log.hpp"
#include "vorn_render_pass/compute_call_order.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace vorn::scripting {

using namespace tables;

namespace {

constexpr std::size_t kValueCap = 1 << 22;

struct Readback {
    enum class State { Pending, Ready, Failed } state = State::Pending;
    std::vector<std::uint8_t> bytes;
    std::string reason;
};

struct DispatchRecord {
    std::string shader, target;
    double dispatches = 0, failures = 0, last_frame = 0;
    bool ok = true;
    std::optional<double> last_failed_frame;
    std::optional<std::string> last_error;
    std::uint64_t order = 0;
};

struct Volume {
    double width = 0, height = 0, depth = 0;
    std::string format;
};

struct ComputeState {
    std::vector<ComputeCommand> commands;
    std::map<std::string, Readback> readbacks;
    std::map<std::string, std::vector<std::uint8_t>> buffer_readbacks;
    std::uint64_t next_readback = 0;
    std::map<std::pair<std::string, std::string>, DispatchRecord> dispatches;
    std::uint64_t dispatch_order = 0;
    std::map<std::string, Volume> volumes;
    std::set<std::string> samplers{"linear_clamp", "linear_repeat", "nearest_clamp"};
    std::map<std::string, std::map<std::string, std::string>>
        params;  // compiled shader -> param -> type
    ComputeMeshService mesh;
};
ComputeState& state() {
    thread_local ComputeState s;
    return s;
}

const std::set<std::string> kDefaultSamplers{"linear_clamp", "linear_repeat", "nearest_clamp"};

int answer(lua_State* L, bool ok) {
    lua_pushboolean(L, ok ? 1 : 0);
    return 1;
}

// A name, or an asset handle table carrying its key.
std::string name_or_handle(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TSTRING) return text_arg(L, idx);
    for (const char* key : {"guid", "key", "name", "id"}) {
        if (auto text = text_field(L, idx, key)) return *text;
    }
    return {};
}

ScriptValue opts_value(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TTABLE ? pull_script_value_with_cap(L, idx, kValueCap)
                                          : ScriptValue();
}

void queue(std::string op, std::string name, ScriptValue opts = {}) {
    state().commands.push_back({std::move(op), std::move(name), std::move(opts),
                                render_pass::next_compute_call_order()});
}

// workgroups: one count, or {x, y, z}.
bool workgroups_ok(lua_State* L, int opts) {
    if (lua_type(L, opts) != LUA_TTABLE) return false;
    lua_getfield(L, opts, "workgroups");
    bool ok = lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) >= 1;
    if (lua_type(L, -1) == LUA_TTABLE) {
        auto counts = number_array(L, -1);
        ok = counts && !counts->empty() && counts->size() <= 3 &&
             std::all_of(counts->begin(), counts->end(), [](double v) { return v >= 1; });
    }
    lua_pop(L, 1);
    return ok;
}

// ---- Base stage ---------------------------------------------------------------------------------

int register_shader(lua_State* L) {
    const std::string name = name_or_handle(L, 1);
    if (name.empty()) return answer(L, false);
    if (lua_type(L, 1) == LUA_TSTRING && !text_field(L, 2, "source")) return answer(L, false);
    queue("registerShader", name, opts_value(L, 2));
    return answer(L, true);
}

int build_bvh(lua_State* L) {
    std::vector<std::string> missing;
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        const std::string guid = text_field(L, lua_gettop(L), "guid").value_or("");
        lua_pop(L, 1);
        const auto& resident = state().mesh.is_resident;
        if (guid.empty() || !resident || !resident(guid))
            missing.push_back(guid.empty() ? "<no guid>" : guid);
    }
    if (n == 0 || !missing.empty() || !state().mesh.build_bvh) {
        std::string message =
            n == 0 ? "compute.buildBvh: no instances" : "compute.buildBvh: meshes not resident:";
        for (const auto& guid : missing)
            message += " " + guid;
        if (n > 0 && missing.empty()) message = "compute.buildBvh: the mesh store is not available";
        lua_pushnil(L);
        push_text(L, message);
        return 2;
    }
    const std::string nodes = text_field(L, 2, "nodesBuffer").value_or("scene_bvh_nodes");
    const std::string tris = text_field(L, 2, "trisBuffer").value_or("scene_bvh_tris");
    const double max_leaf = number_field(L, 2, "maxLeaf").value_or(4);
    auto built = state().mesh.build_bvh(L, pull_script_value_with_cap(L, 1, kValueCap), nodes, tris,
                                        max_leaf);
    if (!built) {
        lua_pushnil(L);
        push_text(L, "compute.buildBvh: " + built.error());
        return 2;
    }
    auto [node_count, tri_count] = *built;
    lua_createtable(L, 0, 4);
    set_text(L, "nodesBuffer", nodes);
    set_text(L, "trisBuffer", tris);
    set_number(L, "nodeCount", node_count);
    set_number(L, "triCount", tri_count);
    return 1;
}

int dispatch(lua_State* L) {
    const std::string shader = name_or_handle(L, 1);
    if (shader.empty() || !workgroups_ok(L, 2)) return answer(L, false);
    queue("dispatch", shader, opts_value(L, 2));
    return answer(L, true);
}

int dispatch_on_vertices(lua_State* L) {
    const std::string shader = name_or_handle(L, 1);
    if (shader.empty() || !text_field(L, 2, "model") || !workgroups_ok(L, 2))
        return answer(L, false);
    queue("dispatchOnVertices", shader, opts_value(L, 2));
    return answer(L, true);
}

// The ready read-back under the key, consumed; none while pending or unknown.
std::optional<std::vector<std::uint8_t>> take_ready(const std::string& key) {
    auto& readbacks = state().readbacks;
    auto it = readbacks.find(key);
    if (it == readbacks.end() || it->second.state != Readback::State::Ready) return std::nullopt;
    auto bytes = std::move(it->second.bytes);
    readbacks.erase(it);
    return bytes;
}

template <typename T>
int push_words(lua_State* L, const std::string& key) {
    auto bytes = take_ready(key);
    if (!bytes) {
        lua_pushnil(L);
        return 1;
    }
    const std::size_t n = bytes->size() / sizeof(T);
    lua_createtable(L, static_cast<int>(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
        T word;
        std::memcpy(&word, bytes->data() + i * sizeof(T), sizeof(T));
        lua_pushnumber(L, static_cast<double>(word));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int get_readback_result(lua_State* L) {
    return push_words<float>(L, text_arg(L, 1));
}
int get_readback_result_u32(lua_State* L) {
    return push_words<std::uint32_t>(L, text_arg(L, 1));
}

int get_readback_result_bytes(lua_State* L) {
    auto bytes = take_ready(text_arg(L, 1));
    if (!bytes) {
        lua_pushnil(L);
        return 1;
    }
    void* out = lua_newbuffer(L, bytes->size());
    if (!bytes->empty()) std::memcpy(out, bytes->data(), bytes->size());
    return 1;
}

int is_readback_ready(lua_State* L) {
    const std::string key = text_arg(L, 1);
    auto it = state().readbacks.find(key);
    if (it == state().readbacks.end())
        raise_lua_message(L, "compute.isReadbackReady: unknown read-back key '" + key + "'");
    return answer(L, it->second.state == Readback::State::Ready);
}

int readback_state(lua_State* L) {
    auto& readbacks = state().readbacks;
    auto it = readbacks.find(text_arg(L, 1));
    if (it == readbacks.end()) {
        lua_pushstring(L, "unknown");
        return 1;
    }
    switch (it->second.state) {
        case Readback::State::Pending:
            lua_pushstring(L, "pending");
            return 1;
        case Readback::State::Ready:
            lua_pushstring(L, "ready");
            return 1;
        case Readback::State::Failed: {
            // The reason is delivered once; the key is then unknown.
            std::string reason = std::move(it->second.reason);
            readbacks.erase(it);
            lua_pushstring(L, "failed");
            push_text(L, reason);
            return 2;
        }
    }
    return 0;
}

int copy_buffer_to_texture(lua_State* L) {
    const std::string format = optional_text_arg(L, 5).value_or("rgba16f");
    if (format != "rgba16f" && format != "rgba32f" && format != "rgba8") return answer(L, false);
    const double width = lua_tonumber(L, 3), height = lua_tonumber(L, 4);
    if (width < 1 || height < 1) return answer(L, false);
    queue("copyBufferToTexture", text_arg(L, 2),
          ScriptValue(ScriptObject{{"buffer", ScriptValue(text_arg(L, 1))},
                                   {"width", ScriptValue(width)},
                                   {"height", ScriptValue(height)},
                                   {"format", ScriptValue(format)}}));
    return answer(L, true);
}

int destroy_texture(lua_State* L) {
    queue("destroyTexture", text_arg(L, 1));
    return answer(L, true);
}

int status(lua_State* L) {
    auto key = optional_text_arg(L, 1);
    std::vector<const DispatchRecord*> rows;
    for (const auto& [pair, record] : state().dispatches) {
        if (key ? record.shader == *key : !record.ok) rows.push_back(&record);
    }
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->order > b->order; });
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    int i = 0;
    for (const auto* record : rows) {
        lua_createtable(L, 0, 8);
        set_text(L, "shader", record->shader);
        set_text(L, "target", record->target);
        set_number(L, "dispatches", record->dispatches);
        set_number(L, "failures", record->failures);
        set_bool(L, "ok", record->ok);
        set_number(L, "lastFrame", record->last_frame);
        if (record->last_failed_frame) set_number(L, "lastFailedFrame", *record->last_failed_frame);
        if (record->last_error) set_text(L, "lastError", *record->last_error);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int destroy_shader(lua_State* L) {
    const std::string name = text_arg(L, 1);
    if (name.empty()) return answer(L, false);
    state().params.erase(name);
    queue("destroyShader", name);
    return answer(L, true);
}

// ---- Texture extension --------------------------------------------------------------------------

int create_texture_3d(lua_State* L) {
    const std::string name = text_arg(L, 1);
    Volume volume{number_field(L, 2, "width").value_or(0), number_field(L, 2, "height").value_or(0),
                  number_field(L, 2, "depth").value_or(0),
                  text_field(L, 2, "format").value_or("rgba16f")};
    if (name.empty() || volume.width < 1 || volume.height < 1 || volume.depth < 1 ||
        texture_format_bytes(volume.format) == 0)
        return answer(L, false);
    state().volumes[name] = volume;
    queue("createTexture3D", name, opts_value(L, 2));
    return answer(L, true);
}

double voxel_count(const Volume& v) {
    return v.width * v.height * v.depth;
}

int write_texture_3d(lua_State* L) {
    const std::string name = text_arg(L, 1);
    auto it = state().volumes.find(name);
    if (it == state().volumes.end())
        raise_lua_message(L, "compute.writeTexture3D: no volume named '" + name + "'");
    const double expected = voxel_count(it->second) * texture_format_bytes(it->second.format);
    const double given = lua_objlen(L, 2);
    if (given != expected)
        raise_lua_message(L, "compute.writeTexture3D: '" + name + "' takes " +
                                 std::to_string(static_cast<long long>(expected)) + " bytes, got " +
                                 std::to_string(static_cast<long long>(given)));
    queue("writeTexture3D", name, opts_value(L, 2));
    return answer(L, true);
}

int write_floats_texture_3d(lua_State* L) {
    const std::string name = text_arg(L, 1);
    auto it = state().volumes.find(name);
    if (it == state().volumes.end())
        raise_lua_message(L, "compute.writeFloatsTexture3D: no volume named '" + name + "'");
    std::string format = lua_type(L, 3) == LUA_TSTRING
                             ? text_arg(L, 3)
                             : text_field(L, 3, "format").value_or("rgba16f");
    if (texture_format_bytes(format) == 0)
        raise_lua_message(L, "compute.writeFloatsTexture3D: unknown format '" + format + "'");
    queue("writeFloatsTexture3D", name,
          ScriptValue(ScriptObject{{"format", ScriptValue(format)}, {"floats", opts_value(L, 2)}}));
    return answer(L, true);
}

int read_texture_3d(lua_State* L) {
    const std::string key = issue_readback();
    queue("readTexture3D", text_arg(L, 1), ScriptValue(ScriptObject{{"key", ScriptValue(key)}}));
    push_text(L, key);
    return 1;
}

int destroy_texture_3d(lua_State* L) {
    const std::string name = text_arg(L, 1);
    state().volumes.erase(name);
    queue("destroyTexture3D", name);
    return answer(L, true);
}

template <const char* Op>
int queue_named(lua_State* L) {
    const std::string name = text_arg(L, 1);
    if (name.empty()) return answer(L, false);
    queue(Op, name, opts_value(L, 2));
    return answer(L, true);
}
constexpr char kCreateStorage2D[] = "createStorageTexture2D";
constexpr char kDestroyStorage2D[] = "destroyStorageTexture2D";
constexpr char kCreateHistory[] = "createTextureHistory";
constexpr char kDestroyHistory[] = "destroyTextureHistory";
constexpr char kDestroyShaderEx[] = "destroyShaderEx";

int create_sampler(lua_State* L) {
    const std::string name = text_arg(L, 1);
    if (name.empty()) return answer(L, false);
    state().samplers.insert(name);
    queue("createSampler", name, opts_value(L, 2));
    return answer(L, true);
}

int destroy_sampler(lua_State* L) {
    const std::string name = text_arg(L, 1);
    if (kDefaultSamplers.count(name) || state().samplers.erase(name) == 0) return answer(L, false);
    queue("destroySampler", name);
    return answer(L, true);
}

int register_shader_ex(lua_State* L) {
    const std::string name = name_or_handle(L, 1);
    if (name.empty()) return answer(L, false);
    queue("registerShaderEx", name, opts_value(L, 2));
    return answer(L, true);
}

const std::vector<std::string> kResourceKinds{"texture_2d",   "texture_3d",   "storage_2d",
                                              "history_prev", "history_curr", "sampler",
                                              "buffer",       "scene_depth"};

int dispatch_ex(lua_State* L) {
    const std::string shader = name_or_handle(L, 1);
    lua_getfield(L, 2, "resources");
    const int resources = lua_gettop(L);
    if (lua_type(L, resources) == LUA_TTABLE) {
        const int n = lua_objlen(L, resources);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, resources, i);
            const int entry = lua_gettop(L);
            std::string kind = text_field(L, entry, "kind").value_or("");
            if (kind.empty()) {
                lua_rawgeti(L, entry, 1);
                if (lua_type(L, -1) == LUA_TSTRING) kind = text_arg(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            if (std::find(kResourceKinds.begin(), kResourceKinds.end(), kind) ==
                kResourceKinds.end()) {
                std::string accepted;
                for (const auto& k : kResourceKinds)
                    accepted += (accepted.empty() ? "" : ", ") + k;
                raise_lua_message(L, "compute.dispatchEx: resource kind '" + kind +
                                         "' is not one of " + accepted);
            }
        }
    }
    lua_pop(L, 1);
    if (shader.empty() || !workgroups_ok(L, 2)) return answer(L, false);
    queue("dispatchEx", shader, opts_value(L, 2));
    return answer(L, true);
}

int texture_format_bytes_fn(lua_State* L) {
    lua_pushnumber(L, texture_format_bytes(text_arg(L, 1)));
    return 1;
}

int compile(lua_State* L) {
    const std::string name = name_or_handle(L, 1);
    auto source = text_field(L, 2, "source");
    if (name.empty() || !source || source->empty()) return answer(L, false);
    std::map<std::string, std::string> params;
    lua_getfield(L, 2, "params");
    const int list = lua_gettop(L);
    bool well_formed = lua_type(L, list) == LUA_TNIL || lua_type(L, list) == LUA_TTABLE;
    if (lua_type(L, list) == LUA_TTABLE) {
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n && well_formed; ++i) {
            lua_rawgeti(L, list, i);
            auto param = text_field(L, lua_gettop(L), "name");
            auto type = text_field(L, lua_gettop(L), "type");
            lua_pop(L, 1);
            if (!param || !type || (*type != "f32" && *type != "i32" && *type != "u32"))
                well_formed = false;
            else
                params[*param] = *type;
        }
    }
    lua_pop(L, 1);
    if (!well_formed) return answer(L, false);
    state().params[name] = std::move(params);
    queue("compile", name, opts_value(L, 2));
    return answer(L, true);
}

int set_param(lua_State* L) {
    const std::string name = text_arg(L, 1);
    const std::string prop = text_arg(L, 2);
    auto shader = state().params.find(name);
    if (shader == state().params.end() || !shader->second.count(prop)) {
        VORN_WARN("[compute] setParam: '{}' has no param '{}'", name, prop);
        return answer(L, false);
    }
    queue("setParam", name,
          ScriptValue(ScriptObject{{"prop", ScriptValue(prop)},
                                   {"type", ScriptValue(shader->second[prop])},
                                   {"value", ScriptValue(lua_tonumber(L, 3))}}));
    return answer(L, true);
}

// A row over a named resource: the name first, the options after it when the call takes
// them, and the answer whether the command was queued.
ApiFunctionBuilder& compute_named(ApiFunctionBuilder& row, const char* opts_type = nullptr,
                                  bool opts_optional = false) {
    row.param("name", "string", "resource name");
    if (opts_type) {
        if (opts_optional)
            row.optional_param("opts", opts_type, "options");
        else
            row.param("opts", opts_type, "options");
    }
    return row.returns("boolean", "true when queued");
}

}  // namespace

std::vector<ComputeCommand> take_compute_commands() {
    return std::exchange(state().commands, {});
}

std::string issue_readback() {
    std::string key = "readback_" + std::to_string(++state().next_readback);
    state().readbacks[key] = Readback{};
    return key;
}

std::string issue_readback_key(std::string_view prefix) {
    static std::atomic<std::uint64_t> counter{0};
    std::string key = std::string(prefix) + "_readback_" + std::to_string(counter.fetch_add(1));
    state().readbacks[key] = Readback{};
    return key;
}

void deliver_readback(const std::string& key, std::vector<std::uint8_t> bytes) {
    auto it = state().readbacks.find(key);
    if (it == state().readbacks.end() || it->second.state != Readback::State::Pending) return;
    it->second.state = Readback::State::Ready;
    it->second.bytes = std::move(bytes);
}

void fail_readback(const std::string& key, std::string reason) {
    auto it = state().readbacks.find(key);
    if (it == state().readbacks.end() || it->second.state != Readback::State::Pending) return;
    it->second.state = Readback::State::Failed;
    it->second.reason = std::move(reason);
}

void note_buffer_readback(const std::string& buffer, std::vector<std::uint8_t> bytes) {
    state().buffer_readbacks.insert_or_assign(buffer, std::move(bytes));
}

std::optional<std::vector<std::uint8_t>> take_buffer_readback(const std::string& buffer) {
    auto found = state().buffer_readbacks.find(buffer);
    if (found == state().buffer_readbacks.end()) return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(found->second);
    state().buffer_readbacks.erase(found);
    return bytes;
}

void record_compute_dispatch(const std::string& shader, const std::string& target, bool ok,
                             double frame, const std::string& error) {
    auto& record = state().dispatches[{shader, target}];
    record.shader = shader;
    record.target = target;
    record.dispatches += 1;
    record.ok = ok;
    record.last_frame = frame;
    record.order = ++state().dispatch_order;
    if (!ok) {
        record.failures += 1;
        record.last_failed_frame = frame;
        record.last_error = error;
    }
}

void install_compute_mesh_service(ComputeMeshService service) {
    state().mesh = std::move(service);
}

int texture_format_bytes(std::string_view format) {
    if (format == "r8") return 1;
    if (format == "r16f") return 2;
    if (format == "r32f" || format == "rgba8") return 4;
    if (format == "rgba16f") return 8;
    if (format == "rgba32f") return 16;
    return 0;
}

void reset_compute_state() {
    state() = ComputeState{};
}

std::vector<ApiFunctionBuilder> compute_functions() {
    tables::BindingRows rows("compute");
    const char* workgroups = "{buffers: {string}, workgroups: {number} | number}";
    rows.fn("registerShader", register_shader, "(nameOrHandle, opts?)",
            "Registers a compute shader from an asset handle or from a name with inline WGSL. "
            "True on success.")
        .param("nameOrHandle", "string | table", "shader name or asset handle")
        .param("opts",
               "{source?: string, entryPoint?: string, bindings?: number, readOnlyBindings?: "
               "{number}}",
               "shader options")
        .returns("boolean", "true on success");
    rows.fn("buildBvh", build_bvh,
            "(instances, opts?) -> { nodesBuffer, trisBuffer, nodeCount, triCount "
            "} "
            "| nil, err",
            "Builds a bounding-volume hierarchy over the world-space triangles of mesh instances "
            "and uploads it as two named compute buffers. Failure returns nil and an error "
            "listing the guids that are not resident.")
        .param("instances", "{ { guid: string, transform: {number}, attributes: {number}? } }",
               "mesh instances")
        .optional_param("opts", "{ nodesBuffer?: string, trisBuffer?: string, maxLeaf?: number }",
                        "buffer names and leaf size")
        .returns("(table?, string?)", "the BVH, or nil and the error");
    rows.fn("dispatch", dispatch, "(shaderNameOrHandle, opts)",
            "Dispatches a shader with named buffers bound. True on success.")
        .param("shaderNameOrHandle", "string | table", "shader")
        .param("opts", workgroups, "buffers and workgroups")
        .returns("boolean", "true on success");
    rows.fn("dispatchOnVertices", dispatch_on_vertices, "(shaderNameOrHandle, opts)",
            "Dispatches with a model's vertex buffer bound read-write at binding 0.")
        .param("shaderNameOrHandle", "string | table", "shader")
        .param("opts", "{model: string, buffers?: {string}, workgroups: {number} | number}",
               "model, buffers and workgroups")
        .returns("boolean", "true on success");
    rows.fn("getReadbackResult", get_readback_result, "(resultKey)",
            "Polls a read-back: its bytes as a 1-indexed array of f32 values, or nil while "
            "pending; consumed on retrieval.")
        .param("resultKey", "string", "read-back key")
        .returns("{number} | nil", "f32 values")
        .see_also("compute.getReadbackResultBytes")
        .see_also("compute.getReadbackResultU32")
        .see_also("compute.isReadbackReady");
    rows.fn("copyBufferToTexture", copy_buffer_to_texture,
            "(bufferName, textureKey, width, height, format?)",
            "Copies a compute buffer into a cached GPU texture; format rgba16f (default), "
            "rgba32f or rgba8; true when queued.")
        .param("bufferName", "string", "buffer")
        .param("textureKey", "string", "texture key")
        .param("width", "number", "width")
        .param("height", "number", "height")
        .optional_param("format", "string", "texture format")
        .returns("boolean", "true when queued")
        .see_also("compute.destroyTexture");
    rows.fn("destroyTexture", destroy_texture, "(textureKey)",
            "Releases that cached texture. True when queued.")
        .param("textureKey", "string", "texture key")
        .returns("boolean", "true when queued")
        .see_also("compute.copyBufferToTexture");
    rows.fn("getReadbackResultBytes", get_readback_result_bytes, "(resultKey)",
            "The read-back as a Luau buffer, or nil while pending; consumed on retrieval.")
        .param("resultKey", "string", "read-back key")
        .returns("buffer | nil", "the bytes")
        .see_also("compute.getReadbackResult")
        .see_also("compute.getReadbackResultU32")
        .see_also("compute.isReadbackReady");
    rows.fn("getReadbackResultU32", get_readback_result_u32, "(resultKey)",
            "The read-back as a 1-indexed array of u32 values, or nil while pending; consumed on "
            "retrieval.")
        .param("resultKey", "string", "read-back key")
        .returns("{number} | nil", "u32 values")
        .see_also("compute.getReadbackResultBytes")
        .see_also("compute.getReadbackResult")
        .see_also("compute.isReadbackReady");
    rows.fn("isReadbackReady", is_readback_ready, "(resultKey)",
            "True when the result can be taken, without consuming it; raises for a key never "
            "issued or already drained.")
        .param("resultKey", "string", "read-back key")
        .returns("boolean", "whether ready");
    rows.fn("readbackState", readback_state,
            "(resultKey) -> \"pending\" | \"ready\" | \"failed\" | "
            "\"unknown\", reason: string?",
            "Never raises and never consumes a result: pending, ready, failed (with the reason, "
            "delivered once) or unknown.")
        .param("resultKey", "string", "read-back key")
        .returns("string", "the state");
    rows.fn("status", status,
            "(shaderKey?) -> { { shader, target, dispatches, failures, ok, "
            "lastFrame, "
            "lastFailedFrame?, lastError? } }",
            "One record per (shader, target) pair, most recently dispatched first; without a "
            "key only the pairs whose latest dispatch failed.")
        .optional_param("shaderKey", "string", "shader key")
        .returns("{table}", "dispatch records");
    rows.fn("destroyShader", destroy_shader, "(name)",
            "Destroys a named compute pipeline. True on success.")
        .param("name", "string", "shader name")
        .returns("boolean", "true on success");
    return rows.take();
}

std::vector<ApiFunctionBuilder> compute_texture_functions() {
    tables::BindingRows rows("compute");
    compute_named(
        rows.fn(
            "createTexture3D", create_texture_3d, "(name, opts)",
            "3D texture { width, height, depth, format = \"rgba16f\", storage = true }; format r8, "
            "r16f, r32f, rgba8, rgba16f or rgba32f."),
        "table");
    rows.fn("writeTexture3D", write_texture_3d, "(name, data)",
            "Uploads bytes (values 0..255); the count must equal the volume's dimensions times "
            "the bytes per voxel of its format.")
        .param("name", "string", "volume")
        .param("data", "{number}", "bytes")
        .returns("boolean", "true when queued");
    rows.fn("writeFloatsTexture3D", write_floats_texture_3d, "(name, floats, formatOrOpts?)",
            "Packs floats with the given format (default rgba16f), which should be the volume's "
            "own.")
        .param("name", "string", "volume")
        .param("floats", "{number}", "values")
        .optional_param("formatOrOpts", "string | table", "format or { format = ... }")
        .returns("boolean", "true when queued");
    rows.fn("readTexture3D", read_texture_3d, "(name)",
            "Starts a read-back of a volume and returns a result key for getReadbackResult.")
        .param("name", "string", "volume")
        .returns("string", "read-back key");
    compute_named(rows.fn("destroyTexture3D", destroy_texture_3d, "(name)",
                          "Destroys a volume and frees its memory."));
    compute_named(
        rows.fn("createStorageTexture2D", queue_named<kCreateStorage2D>, "(name, opts)",
                "2D storage texture used as a volume-shader output: { width, height, format = "
                "\"rgba16f\" }."),
        "table");
    compute_named(rows.fn("destroyStorageTexture2D", queue_named<kDestroyStorage2D>, "(name)",
                          "Destroys that render target."));
    compute_named(rows.fn("createTextureHistory", queue_named<kCreateHistory>, "(name, opts)",
                          "Double-buffered 2D storage pair for temporal accumulation; the renderer "
                          "flips them once "
                          "per frame."),
                  "table");
    compute_named(rows.fn("destroyTextureHistory", queue_named<kDestroyHistory>, "(name)",
                          "Destroys a history pair."));
    compute_named(rows.fn("createSampler", create_sampler, "(name, opts?)",
                          "Named sampler { filter = true, clamp = true }; the defaults "
                          "linear_clamp, linear_repeat "
                          "and nearest_clamp always exist."),
                  "table", true);
    compute_named(
        rows.fn("destroySampler", destroy_sampler, "(name)",
                "Frees a sampler made by createSampler; the three defaults are never removed."));
    rows.fn("registerShaderEx", register_shader_ex, "(nameOrHandle, opts?)",
            "Registers a volume compute shader from an asset handle or inline WGSL: { source?, "
            "entry = \"main\", bindings = {...} }.")
        .param("nameOrHandle", "string | table", "shader")
        .optional_param("opts", "table", "shader options")
        .returns("boolean", "true when queued");
    compute_named(rows.fn("destroyShaderEx", queue_named<kDestroyShaderEx>, "(name)",
                          "Destroys a volume shader."));
    rows.fn("dispatchEx", dispatch_ex, "(shaderNameOrHandle, opts)",
            "Dispatches a volume shader: { resources = { {kind, name}, ... }, workgroups = "
            "{x,y,z} }; any kind outside the accepted set raises naming it.")
        .param("shaderNameOrHandle", "string | table", "shader")
        .param("opts", "table", "resources and workgroups")
        .returns("boolean", "true when queued");
    rows.fn("textureFormatBytes", texture_format_bytes_fn, "(format)",
            "Bytes per voxel of a format name; 0 for any other name.")
        .param("format", "string", "format name")
        .returns("number", "bytes per voxel");
    rows.fn("compile", compile, "(nameOrHandle, opts)",
            "Compiles and registers a compute-shader asset whose author writes only the entry "
            "function; the engine generates the group-0 interface. source is required; false on "
            "malformed input.")
        .param("nameOrHandle", "string | table", "shader")
        .optional_param("opts", "table", "{ source, entryPoint, bindings, params }")
        .returns("boolean", "true when queued");
    rows.fn("setParam", set_param, "(name, prop, value)",
            "Writes one scalar of a compiled shader's params uniform; a shader or param that "
            "does not exist logs a warning and changes nothing.")
        .param("name", "string", "shader")
        .param("prop", "string", "param name")
        .param("value", "number", "value")
        .returns("boolean", "true when queued");
    return rows.take();
}

namespace {

// A script number as a 32-bit count: clamped, its fraction dropped, NaN 0.
double feature_count(lua_State* L, int idx) {
    const double value = lua_tonumber(L, idx);
    if (!(value > 0)) return 0;
    return value >= 4294967295.0 ? 4294967295.0 : std::floor(value);
}

// Both calls join the compute stream, so they run in order with the copies that make their
// textures.
int feature_configure(lua_State* L) {
    if (lua_gettop(L) < 3) {
        VORN_WARN("[featuretexture] configure: expected (width, height, layers)");
        return 0;
    }
    ScriptObject size;
    for (const auto& [index, name] : {std::pair{1, "width"}, {2, "height"}, {3, "layers"}})
        size[name] = ScriptValue(std::max(feature_count(L, index), 1.0));
    queue("featureTextureConfigure", "", ScriptValue(std::move(size)));
    return 0;
}

int feature_set_layer(lua_State* L) {
    const int given = lua_gettop(L);
    if (given < 2) {
        VORN_WARN("[featuretexture] setLayer: expected (layer, textureKey, x?, y?)");
        return 0;
    }
    if (lua_type(L, 2) != LUA_TSTRING) return 0;
    std::string key = text_arg(L, 2);
    if (const auto nul = key.find('\0'); nul != std::string::npos) key.resize(nul);
    if (key.empty()) return 0;
    queue("featureTextureSetLayer", std::move(key),
          ScriptValue(ScriptObject{{"layer", ScriptValue(feature_count(L, 1))},
                                   {"x", ScriptValue(given >= 3 ? feature_count(L, 3) : 0.0)},
                                   {"y", ScriptValue(given >= 4 ? feature_count(L, 4) : 0.0)}}));
    return 0;
}

}  // namespace

std::vector<ApiFunctionBuilder> featuretexture_functions() {
    tables::BindingRows rows("featuretexture", {.internal_signatures = true});
    rows.fn("configure", feature_configure, "(width, height, layers)",
            "Sizes the shared feature-texture array (group(0) `feature_textures`, read in surface "
            "shaders by `vorn_feature_texture(uv, layer)`); layers are rgba16f; resizing clears "
            "every layer to 0, so owners re-fill their layers afterwards. Queued onto the compute "
            "command stream and applied in the order the script issued it.")
        .param("width", "number", "texels across")
        .param("height", "number", "texels down")
        .param("layers", "number", "layer count")
        .own_argument_checks();
    rows.fn("setLayer", feature_set_layer, "(layer, textureKey, x?, y?)",
            "Copies a texture already resident on the GPU (rgba16f, fitting inside the array at "
            "the offset) into one layer of the shared feature-texture array with its top-left "
            "corner at (`x`, `y`), GPU to GPU; several small images can be packed into one layer "
            "at different offsets. `x` and `y` default to 0. Queued onto the compute command "
            "stream, so a source written by an earlier `compute.copyBufferToTexture` is in place "
            "when the copy runs.")
        .param("layer", "number", "layer index")
        .param("textureKey", "string", "cached texture")
        .optional_param("x", "number", "left column in the layer")
        .optional_param("y", "number", "top row in the layer")
        .own_argument_checks();
    return rows.take();
}

}  // namespace vorn::scripting
