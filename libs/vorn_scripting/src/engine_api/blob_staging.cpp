#include "vorn_scripting/blob_staging.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <luau/api.hpp>

#include <atomic>
#include <map>
#include <mutex>

namespace vorn::scripting {
namespace {

struct Store {
    std::mutex mutex;
    std::map<std::uint64_t, std::string> payloads;
};

Store& blob_staging_store() {
    static auto* instance = new Store();  // shared with native threads until the process ends
    return *instance;
}

std::atomic<std::uint64_t> g_next_handle{1};

// A string or a number (its text form); anything else reads as nothing.
std::optional<std::string> bytes_arg(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    size_t length = 0;
    const char* data = lua_tolstring(L, index, &length);
    return std::string(data, length);
}

int blobs_set(lua_State* L) {
    auto bytes = bytes_arg(L, 1);
    if (!bytes) raise_lua_message(L, "blobs.set: arg 1 must be a byte string");
    const std::string handle = stage_blob(std::move(*bytes));
    lua_pushlstring(L, handle.data(), handle.size());
    return 1;
}

int blobs_get(lua_State* L) {
    auto handle = bytes_arg(L, 1).value_or(std::string());
    if (auto payload = staged_blob(handle))
        lua_pushlstring(L, payload->data(), payload->size());
    else
        lua_pushnil(L);
    return 1;
}

int blobs_clear(lua_State* L) {
    if (auto handle = bytes_arg(L, 1)) clear_staged_blob(*handle);
    return 0;
}

}  // namespace

std::optional<std::uint64_t> parse_blob_handle(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string stage_blob(std::string bytes) {
    const std::uint64_t handle = g_next_handle.fetch_add(1);
    {
        std::lock_guard lock(blob_staging_store().mutex);
        blob_staging_store().payloads[handle] = std::move(bytes);
    }
    return std::to_string(handle);
}

std::optional<std::string> staged_blob(std::string_view handle) {
    auto number = parse_blob_handle(handle);
    if (!number) return std::nullopt;
    std::lock_guard lock(blob_staging_store().mutex);
    auto found = blob_staging_store().payloads.find(*number);
    if (found == blob_staging_store().payloads.end()) return std::nullopt;
    return found->second;
}

void clear_staged_blob(std::string_view handle) {
    auto number = parse_blob_handle(handle);
    if (!number) return;
    std::lock_guard lock(blob_staging_store().mutex);
    blob_staging_store().payloads.erase(*number);
}

std::optional<std::string> take_staged_blob(std::string_view handle) {
    auto number = parse_blob_handle(handle);
    if (!number) return std::nullopt;
    std::lock_guard lock(blob_staging_store().mutex);
    auto found = blob_staging_store().payloads.find(*number);
    if (found == blob_staging_store().payloads.end()) return std::nullopt;
    std::string bytes = std::move(found->second);
    blob_staging_store().payloads.erase(found);
    return bytes;
}

Result<void> install_blobs_module(lua_State* L) {
    tables::BindingRows rows("blobs");
    rows.fn("set", blobs_set, "(bytes)",
            "Stages a copy of binary bytes (for example a file read from the VFS) and answers "
            "its handle, to put into a component field such as AudioSource.bytes_handle.")
        .param("bytes", "any", "the payload: a string (binary-safe) or a number")
        .returns("string", "handle");
    rows.fn("get", blobs_get, "(handle)",
            "A copy of the bytes staged under a handle, or nil once they were taken or "
            "cleared.")
        .param("handle", "any?", "handle from set")
        .returns("string | nil", "bytes");
    rows.fn("clear", blobs_clear, "(handle)", "Drops a staged payload that nothing will consume.")
        .param("handle", "any?", "handle from set");
    return tables::publish_rows(L, std::move(rows), true);
}

}  // namespace vorn::scripting
