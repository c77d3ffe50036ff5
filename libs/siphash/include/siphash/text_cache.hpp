#pragma once
// What a pure function made of some texts, kept once per process for each distinct input.
#include "siphash/siphash.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorn::hash {

// 128 bits from two independently keyed digests: far too wide to collide among the few thousand
// texts a process sees, so an entry is found by its digest alone and the texts are not kept.
// The keys are drawn afresh in every process: with keys anyone could read, a world's text
// could be made to share a built-in text's digest and be handed, or hand others, its result.
struct TextDigest {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const TextDigest&) const = default;
};

namespace detail {
struct TextDigestKeys {
    std::uint64_t k[4];
    TextDigestKeys() {
        std::random_device random;
        for (std::uint64_t& key : k)
            key = (static_cast<std::uint64_t>(random()) << 32) ^ static_cast<std::uint64_t>(random());
    }
};
inline const TextDigestKeys& text_digest_keys() {
    static const TextDigestKeys keys;
    return keys;
}
}  // namespace detail

// Each part's length goes in before its bytes, so ("ab", "c") and ("a", "bc") differ.
inline TextDigest text_digest(std::initializer_list<std::string_view> parts) {
    const detail::TextDigestKeys& keys = detail::text_digest_keys();
    SipHasher13 first(keys.k[0], keys.k[1]);
    SipHasher13 second(keys.k[2], keys.k[3]);
    for (std::string_view part : parts) {
        first.write_le(part.size(), 8);
        first.write(part);
        second.write_le(part.size(), 8);
        second.write(part);
    }
    return {first.finish(), second.finish()};
}

template <class Value>
class TextCache {
  public:
    // Past `capacity` entries the cache starts over: a process that keeps making new texts (an
    // editor saving a module over and over) must not grow it without bound.
    explicit TextCache(std::size_t capacity) : capacity_(capacity) {}

    // The value `make()` gives for these parts, made on the first call only. `make` runs
    // outside the lock; two threads meeting a new text may both make it, and either result
    // is kept.
    template <class Make>
    std::shared_ptr<const Value> get(std::initializer_list<std::string_view> parts, Make&& make) {
        const TextDigest digest = text_digest(parts);
        if (auto found = find(digest)) return found;
        return keep(digest, std::make_shared<const Value>(std::forward<Make>(make)()));
    }

    // For callers that keep only some results (a shader that fails to compile is compiled
    // anew, so that each caller gets its own error).
    std::shared_ptr<const Value> find(const TextDigest& digest) {
        std::lock_guard lock(mutex_);
        auto found = kept_.find(digest);
        return found == kept_.end() ? nullptr : found->second;
    }
    std::shared_ptr<const Value> keep(const TextDigest& digest, std::shared_ptr<const Value> made) {
        std::lock_guard lock(mutex_);
        if (kept_.size() >= capacity_) kept_.clear();
        return kept_.try_emplace(digest, std::move(made)).first->second;
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

  private:
    struct DigestHash {
        std::size_t operator()(const TextDigest& digest) const {
            return static_cast<std::size_t>(digest.first);
        }
    };
    std::mutex mutex_;
    std::unordered_map<TextDigest, std::shared_ptr<const Value>, DigestHash> kept_;
    std::size_t capacity_;
};

}  // namespace vorn::hash
