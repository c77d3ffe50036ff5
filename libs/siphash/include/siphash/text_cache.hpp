#pragma once
// What a pure function made of some texts, kept once per process for each distinct input.
#include "siphash/siphash.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorn::hash {

// 128 bits from two independently keyed digests: far too wide to collide among the few thousand
// texts a process sees, so an entry is found by its digest alone and the texts are not kept.
struct TextDigest {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const TextDigest&) const = default;
};

// Each part's length goes in before its bytes, so ("ab", "c") and ("a", "bc") differ.
inline TextDigest text_digest(std::initializer_list<std::string_view> parts) {
    SipHasher13 first(0x76f26e2d63616368ULL, 0x652d746578742d31ULL);
    SipHasher13 second(0x0b5c81e9d4a7f3c2ULL, 0x93e1f04a6d2c5b87ULL);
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
