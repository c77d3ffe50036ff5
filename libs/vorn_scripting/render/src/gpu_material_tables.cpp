/*
 * Takes material and shader requests from Luau scripts and holds them until the C++ side collects
 * them. The script handlers check their arguments, answer false for a request they reject, and
 * otherwise append a command and answer true, which means queued and not yet carried out. The take
 * functions drain the two queues, and set_shader_status writes compile results back for scripts to
 * read through status. Queues and results are thread-local, so draining and reporting have to
 * happen on the thread that runs the scripts.
 */
#include "vorn_scripting/ffi_callbacks/gpu_material_tables.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/lua_pull.hpp"

#include <luau/api.hpp>

#include <map>

namespace vorn::scripting {

using namespace tables;

namespace {

// Limit handed to pull_script_value_with_cap when a material struct or a shader's property list is
// copied out of Lua; 1 << 20 is 1,048,576.
constexpr std::size_t kGpuMaterialTablesValueCap = 1 << 20;

// Materials and shaders are drained separately, so order is kept within one queue, but the order
// between a material command and a shader command is lost.
struct GpuMaterialState {
    std::vector<MaterialGpuCommand> materials;
    std::vector<ShaderCommand> shaders;
    // A key without an entry reads as "pending", so erasing an entry is how a new compile hides
    // the previous outcome.
    std::map<std::string, std::pair<std::string, std::string>> status;  // key -> (status, error)
};
GpuMaterialState& gpu_material_tables_state() {
    // One instance per thread, used without a lock. A call from another thread would see that
    // thread's own state and not the commands queued here.
    thread_local GpuMaterialState s;
    return s;
}

int gpu_material_tables_answer(lua_State* L, bool queued) {
    lua_pushboolean(L, queued ? 1 : 0);
    return 1;
}

// One key or an array of keys; empty when neither (or an empty key).
std::vector<std::string> keys_arg(lua_State* L, int idx) {
    // Array elements that are not strings are skipped, not rejected, and duplicates stay: {"a", 5,
    // "", "b"} gives a and b. Callers treat an empty result as a bad request.
    std::vector<std::string> keys;
    if (lua_type(L, idx) == LUA_TSTRING) {
        keys.push_back(text_arg(L, idx));
    } else if (lua_type(L, idx) == LUA_TTABLE) {
        const int n = lua_objlen(L, idx);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, idx, i);
            if (lua_type(L, -1) == LUA_TSTRING) keys.push_back(text_arg(L, -1));
            lua_pop(L, 1);
        }
    }
    std::erase_if(keys, [](const std::string& key) { return key.empty(); });
    return keys;
}

int material_register(lua_State* L) {
    const std::string id = text_arg(L, 1);
    // Just the presence of a text field named shader is tested; its content travels inside the
    // struct pulled below.
    if (id.empty() || !text_field(L, 2, "shader")) return gpu_material_tables_answer(L, false);
    MaterialGpuCommand command;
    command.kind = MaterialGpuCommand::Kind::Register;
    command.material = id;
    command.data = pull_script_value_with_cap(L, 2, kGpuMaterialTablesValueCap);
    gpu_material_tables_state().materials.push_back(std::move(command));
    return gpu_material_tables_answer(L, true);
}

int material_set_property(lua_State* L) {
    MaterialGpuCommand command;
    command.kind = MaterialGpuCommand::Kind::SetProperty;
    command.material = text_arg(L, 1);
    command.name = text_arg(L, 2);
    // A single number becomes a one-element list, so 0.5 is queued as {0.5} and the consumer sees
    // one shape. An array counts only if number_array returned as many values as the table is
    // long; otherwise values stays empty and the check below answers false.
    if (lua_type(L, 3) == LUA_TNUMBER) {
        command.values.push_back(lua_tonumber(L, 3));
    } else if (auto numbers = number_array(L, 3);
               numbers && !numbers->empty() &&
               static_cast<int>(numbers->size()) == lua_objlen(L, 3)) {
        command.values = std::move(*numbers);
    }
    if (command.material.empty() || command.name.empty() || command.values.empty())
        return gpu_material_tables_answer(L, false);
    gpu_material_tables_state().materials.push_back(std::move(command));
    return gpu_material_tables_answer(L, true);
}

int material_set_texture(lua_State* L) {
    MaterialGpuCommand command;
    command.kind = MaterialGpuCommand::Kind::SetTexture;
    command.material = text_arg(L, 1);
    command.name = text_arg(L, 2);
    command.texture_ref = text_arg(L, 3);
    // The texture reference is not part of this test, so an empty one is still queued.
    if (command.material.empty() || command.name.empty())
        return gpu_material_tables_answer(L, false);
    gpu_material_tables_state().materials.push_back(std::move(command));
    return gpu_material_tables_answer(L, true);
}

int shader_compile(lua_State* L) {
    ShaderCommand command;
    command.kind = ShaderCommand::Kind::Compile;
    command.keys = keys_arg(L, 1);
    auto source = text_field(L, 2, "source");
    // Rejecting here, before a status is erased, leaves the last reported outcome readable after a
    // bad request.
    if (command.keys.empty() || !source || source->empty())
        return gpu_material_tables_answer(L, false);
    command.source = std::move(*source);
    command.domain = text_field(L, 2, "domain").value_or("");
    // lua_getfield pushes a value even when the field is missing, so the pop below stands outside
    // the type test to keep the stack balanced.
    lua_getfield(L, 2, "properties");
    if (lua_type(L, -1) == LUA_TTABLE)
        command.properties = pull_script_value_with_cap(L, -1, kGpuMaterialTablesValueCap);
    lua_pop(L, 1);
    // Each key reads "pending" until the renderer reports this compile.
    for (const auto& key : command.keys)
        gpu_material_tables_state().status.erase(key);
    // The move empties command.keys, so the loop that erases their statuses has to come first.
    gpu_material_tables_state().shaders.push_back(std::move(command));
    return gpu_material_tables_answer(L, true);
}

// Filing a module leaves the status map alone; compile is the one handler here that resets a
// status.
int shader_register_module(lua_State* L) {
    ShaderCommand command;
    command.kind = ShaderCommand::Kind::RegisterModule;
    command.keys = keys_arg(L, 1);
    command.source = text_arg(L, 2);
    if (command.keys.empty() || command.source.empty()) return gpu_material_tables_answer(L, false);
    gpu_material_tables_state().shaders.push_back(std::move(command));
    return gpu_material_tables_answer(L, true);
}

int shader_status_fn(lua_State* L) {
    auto [status, error] = shader_status(text_arg(L, 1));
    push_text(L, status);
    // Scripts get a second result just for a failed shader; for other statuses a single value is
    // returned.
    if (!error) return 1;
    push_text(L, *error);
    return 2;
}

}  // namespace

std::vector<MaterialGpuCommand> take_material_gpu_commands() {
    // std::exchange hands over the queue and leaves an empty one behind, so a command is delivered
    // once, in the order it was queued.
    return std::exchange(gpu_material_tables_state().materials, {});
}
std::vector<ShaderCommand> take_shader_commands() {
    return std::exchange(gpu_material_tables_state().shaders, {});
}

void set_shader_status(const std::string& key, std::string status, std::string error) {
    // Replaces the earlier outcome for the key. The error is stored with whatever status is given,
    // but shader_status passes it on only when the status is "failed".
    gpu_material_tables_state().status[key] = {std::move(status), std::move(error)};
}

std::pair<std::string, std::optional<std::string>> shader_status(const std::string& key) {
    auto it = gpu_material_tables_state().status.find(key);
    if (it == gpu_material_tables_state().status.end()) return {"pending", std::nullopt};
    if (it->second.first == "failed") return {"failed", it->second.second};
    return {it->second.first, std::nullopt};
}

void clear_gpu_material_state() {
    // Drops undelivered commands as well as statuses, for the calling thread; afterwards a lookup
    // reads "pending" again.
    gpu_material_tables_state() = GpuMaterialState{};
}

// The handlers read arguments by stack position, so the parameter order described here must stay
// in step with the indexes they use.
std::vector<ApiFunctionBuilder> materialgpu_functions() {
    tables::BindingRows rows("materialgpu");
    rows.fn("register", material_register, "(id, struct) -> boolean",
            "Internal. Files a material's GPU data under an opaque key: struct holds shader, "
            "properties, textures and optional aliases. An idempotent upsert keyed by id; true "
            "when queued.")
        .param("id", "string", "registration key")
        .param("struct", "table", "{ shader, properties, textures, aliases? }")
        .returns("boolean", "true when queued");
    rows.fn("setProperty", material_set_property, "(material, property, value) -> boolean",
            "Internal. Pushes a live change of one shader property (a number or an array of "
            "numbers) into the registered material; true when queued.")
        .param("material", "string", "registration key")
        .param("property", "string", "property name")
        .param("value", "any", "number or array of numbers")
        .returns("boolean", "true when queued");
    rows.fn("setTexture", material_set_texture, "(material, slot, textureRef) -> boolean",
            "Internal. Pushes a live change of one texture slot into the registered material; "
            "true when queued.")
        .param("material", "string", "registration key")
        .param("slot", "string", "texture slot")
        .param("textureRef", "string", "texture reference")
        .returns("boolean", "true when queued");
    return rows.take();
}

std::vector<ApiFunctionBuilder> shader_functions() {
    tables::BindingRows rows("shader");
    rows.fn("compile", shader_compile, "(keys, opts)",
            "Internal primitive: compiles a surface shader whose author wrote only vertex() and "
            "fragment(); the engine generates the material interface and entry points and "
            "registers the result under every key. True when the compile is queued.")
        .param("keys", "string | {string}", "one key or several")
        .param("opts",
               "{source: string, domain?: string, properties?: {{name: string, type: string, "
               "default?: number | {number}, min?: number, max?: number, textureDefault?: "
               "string}}}",
               "shader source and declared properties")
        .returns("boolean", "true when queued");
    rows.fn("registerModule", shader_register_module, "(keys, source) -> boolean",
            "Internal primitive: files a reusable WGSL chunk under every name it answers to, so "
            "that any shader can #include it. True when queued.")
        .param("keys", "string | {string}", "one name or several")
        .param("source", "string", "WGSL source")
        .returns("boolean", "true when queued");
    rows.fn("status", shader_status_fn, "(name) -> (status, error?)",
            "The latest compile outcome of a shader: \"compiled\", \"failed\" with the compiler "
            "error as second result, or \"pending\".")
        .param("name", "string", "shader key")
        .returns("(string, string?)", "status and error");
    return rows.take();
}

}  // namespace vorn::scripting
