/*
 * Builds ids from a prefix and 16 hex digits of a SipHash: entity and promise ids hash values that
 * vary from call to call, asset ids hash the path alone and so stay the same between runs.
 */
#include "vorn_scripting/generated_ids.hpp"

#include <siphash/siphash.hpp>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

namespace vorn::scripting {
namespace {

std::atomic<std::uint64_t> g_id_counter{0};

std::string entity_id_digits() {
    // The counter keeps the hashed input distinct within the process when two calls read the same
    // clock value.
    const std::uint64_t count = g_id_counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before the epoch is clamped to 0, as the cast would wrap a negative count.
    const std::uint64_t clock = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
    const std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    hash::SipHasher13 hasher(0, 0);
    hasher.write_le(clock, 8);
    hasher.write_le(count, 8);
    hasher.write_le(thread, 8);
    hasher.write_le(static_cast<std::uint32_t>(::getpid()), 4);
    return fmt::format("{:016x}", hasher.finish());
}

}  // namespace

std::string new_entity_id() {
    return "ent_" + entity_id_digits();
}

std::string new_promise_id() {
    return "promise_" + entity_id_digits();
}

std::string asset_id_from_path(std::string_view path) {
    // Leading slashes are dropped, so "/a/b" and "a/b" share an id.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    hash::SipHasher13 hasher(0, 0);
    hasher.write(path);
    // This byte is part of the hashed input; dropping it would change the asset ids.
    hasher.write_byte(0xff);
    return fmt::format("asset_{:016x}", hasher.finish());
}

}  // namespace vorn::scripting
