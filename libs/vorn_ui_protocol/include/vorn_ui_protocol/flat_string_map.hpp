#pragma once
// A string-keyed map kept as one contiguous list of entries in insertion order. A widget's style
// and props hold a handful of keys each, and a screen holds thousands of widgets: one block per
// map (keys mostly inside their strings' own storage) keeps a decoded tree compact and cheap to
// build, walk and free, where a hash map costs a node, a hash and a bucket array per key.
// Lookups scan; a map of a few keys is found faster that way than by hashing the key.
//
// The interface is the part of std::unordered_map the tree's users need. Unlike a node-based
// map, inserting may move the entries: a reference or iterator into the map is good only until
// the next insertion or erasure.

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorn::ui_protocol {

template <class V>
class FlatStringMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatStringMap() = default;
    FlatStringMap(std::initializer_list<std::pair<const std::string, V>> entries) {
        entries_.reserve(entries.size());
        for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator cbegin() const { return entries_.cbegin(); }
    const_iterator cend() const { return entries_.cend(); }

    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    void reserve(size_type n) { entries_.reserve(n); }

    iterator find(std::string_view key) { return entries_.begin() + index_of(key); }
    const_iterator find(std::string_view key) const { return entries_.begin() + index_of(key); }
    size_type count(std::string_view key) const { return index_of(key) != entries_.size(); }
    bool contains(std::string_view key) const { return index_of(key) != entries_.size(); }

    V& at(std::string_view key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatStringMap::at");
        return it->second;
    }
    const V& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatStringMap::at");
        return it->second;
    }

    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

    // Keys are taken as given (a string is moved in, a literal or view copied once).
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        std::size_t i = index_of(std::string_view(key));
        if (i != entries_.size()) return {entries_.begin() + i, false};
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        return {entries_.end() - 1, true};
    }
    template <class K, class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        std::size_t i = index_of(std::string_view(key));
        if (i != entries_.size()) {
            entries_[i].second = std::forward<M>(value);
            return {entries_.begin() + i, false};
        }
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<M>(value)));
        return {entries_.end() - 1, true};
    }
    template <class K, class M>
    std::pair<iterator, bool> emplace(K&& key, M&& value) {
        return try_emplace(std::forward<K>(key), std::forward<M>(value));
    }
    std::pair<iterator, bool> insert(value_type entry) {
        return try_emplace(std::move(entry.first), std::move(entry.second));
    }

    size_type erase(std::string_view key) {
        std::size_t i = index_of(key);
        if (i == entries_.size()) return 0;
        entries_.erase(entries_.begin() + i);
        return 1;
    }
    iterator erase(const_iterator it) { return entries_.erase(it); }

    // Equal when both hold the same keys with equal values, in any order.
    friend bool operator==(const FlatStringMap& a, const FlatStringMap& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.entries_.size(); ++i) {
            const value_type& entry = a.entries_[i];
            // Equal maps built the same way hold their keys in the same order.
            if (b.entries_[i].first == entry.first) {
                if (!(b.entries_[i].second == entry.second)) return false;
                continue;
            }
            auto it = b.find(entry.first);
            if (it == b.end() || !(it->second == entry.second)) return false;
        }
        return true;
    }

private:
    std::size_t index_of(std::string_view key) const {
        const std::size_t n = entries_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& k = entries_[i].first;
            if (k.size() == key.size() && (key.empty() || (k[0] == key[0] && k == key))) return i;
        }
        return n;
    }

    std::vector<value_type> entries_;
};

}  // namespace vorn::ui_protocol
