#pragma once
// What each locally written path held before its first write since the engine started: the
// library or generated text it customises, or nothing. The world-state report compares the
// current text of a path against it line by line.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::vfs {

struct ProvenanceBase {
    std::string label;  // the library-relative path for library files, else the full path
    std::string text;   // the served text before the first write, decoded lossily
    bool operator==(const ProvenanceBase&) const = default;
};

// The label of a path: without its "/vorn/source/libs/" prefix when it has one.
std::string provenance_label(std::string_view path);

struct LineOp {
    enum class Kind { Keep, Delete, Insert };
    Kind kind = Kind::Keep;
    std::vector<std::string> lines;  // Insert only: the inserted lines, in order
    bool operator==(const LineOp&) const = default;
};

struct ProvenanceDiff {
    enum class Kind { Changed, Unchanged, New };
    Kind kind = Kind::New;
    std::string path;
    std::string label;        // Changed, Unchanged
    std::vector<LineOp> ops;  // Changed
    std::string content;      // New: JSON text (the text parsed as JSON, else a JSON string)
};

// Line diff of `base` against `current` ("\n" splits, a trailing "\r" is dropped, a final line
// terminator adds no empty line); deletions come before insertions at the same place.
std::vector<LineOp> line_diff(std::string_view base, std::string_view current);

class ProvenanceStore {
  public:
    void record(const std::string& path, std::string label, std::string text);
    // Keeps an existing entry.
    void record_absent(const std::string& path);
    void forget(const std::string& path);
    // Removes every entry at or below `path`.
    void forget_tree(const std::string& path);
    // Removes and returns the entry: outer none when the path had none, inner none for an
    // absent base.
    std::optional<std::optional<ProvenanceBase>> take(const std::string& path);
    bool has(const std::string& path) const;
    std::vector<std::string> paths() const;
    ProvenanceDiff diff(const std::string& path, std::string_view current) const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::optional<ProvenanceBase>> entries_;
};

}  // namespace vorn::vfs
