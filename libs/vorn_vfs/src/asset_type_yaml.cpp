// Readers of the classification document and of asset type documents. Kept apart from the
// table so the fuzz target can build them alone.

#include <yaml-cpp/yaml.h>

#include <set>

#include "vorn_vfs/asset_classification.hpp"

namespace vorn::vfs {
namespace {

// Type documents may come from any world; bound the input so the recursive reader cannot be
// driven into a stack overflow by deeply nested flow collections.
constexpr std::size_t kMaxDocumentBytes = 1 << 20;
// The limit applies to '[' and '{' together: 64 open at once are accepted, and the 65th refuses
// the document before the YAML parser sees it.
constexpr int kMaxFlowDepth = 64;

bool within_limits(std::string_view text) {
    if (text.size() > kMaxDocumentBytes) return false;
    int depth = 0;
    for (char c : text) {
        if (c == '[' || c == '{') {
            if (++depth > kMaxFlowDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Guarded by depth > 0 so that stray closing brackets cannot push the count below zero
            // and allow extra openers later.
            --depth;
        }
    }
    return true;
}

// Thrown by the helpers below when a document parses as YAML but has the wrong shape. Both parse
// functions catch it and return nullopt, so it does not leave them.
struct Invalid {};

// The mapping's entries, refusing a key that appears twice.
std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node& node) {
    std::vector<std::pair<std::string, YAML::Node>> out;
    // An empty document or a key without a value reads as null and counts as a mapping with no
    // entries.
    if (node.IsNull()) return out;
    if (!node.IsMap()) throw Invalid{};
    std::set<std::string> seen;
    for (const auto& item : node) {
        // A key that is itself a list or mapping has no name to compare, so it is passed over and
        // does not fail the document.
        if (!item.first.IsScalar()) continue;
        auto key = item.first.Scalar();
        if (!seen.insert(key).second) throw Invalid{};
        out.emplace_back(std::move(key), item.second);
    }
    return out;
}

// A key with nothing after it gives a null node, which is not a scalar, so it throws and the whole
// document is refused.
std::string text_of(const YAML::Node& node) {
    if (!node.IsScalar()) throw Invalid{};
    return node.Scalar();
}

bool flag_of(const YAML::Node& node) {
    if (!node.IsScalar()) throw Invalid{};
    bool value = false;
    // Uses yaml-cpp's own boolean rules, so spellings such as "yes" and "off" work too; any other
    // text throws.
    if (!YAML::convert<bool>::decode(node, value)) throw Invalid{};
    return value;
}

std::vector<std::string> texts_of(const YAML::Node& node) {
    if (!node.IsSequence()) throw Invalid{};
    std::vector<std::string> out;
    for (const auto& item : node)
        out.push_back(text_of(item));
    return out;
}

// Turns syntax errors into nullopt. Reading values out of the returned node can still throw, which
// is why the callers have their own YAML::Exception handler.
std::optional<YAML::Node> load(std::string_view text) {
    if (!within_limits(text)) return std::nullopt;
    try {
        return YAML::Load(std::string(text));
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

PluralCategoryCfg plural_of(const YAML::Node& node) {
    PluralCategoryCfg out;
    // Records which keys were present, not whether they hold anything: an empty `dirs` list is
    // accepted, a missing one is not. `is_text` is optional and keeps its default.
    bool name = false, dirs = false, extensions = false;
    for (const auto& [key, value] : entries(node)) {
        if (key == "name") {
            out.name = text_of(value);
            name = true;
        } else if (key == "dirs") {
            out.dirs = texts_of(value);
            dirs = true;
        } else if (key == "extensions") {
            out.extensions = texts_of(value);
            extensions = true;
        } else if (key == "is_text") {
            out.is_text = flag_of(value);
        }
    }
    if (!name || !dirs || !extensions) throw Invalid{};
    return out;
}

}  // namespace

// Succeeds or fails as a whole: one bad plural category discards the entire configuration. Unknown
// keys are ignored.
std::optional<ClassifyConfig> parse_classify_yaml(std::string_view text) {
    auto root = load(text);
    if (!root) return std::nullopt;
    try {
        ClassifyConfig out;
        for (const auto& [key, value] : entries(*root)) {
            if (key == "text_extensions") {
                out.text_extensions = texts_of(value);
            } else if (key == "plural_categories") {
                if (!value.IsSequence()) throw Invalid{};
                for (const auto& item : value)
                    out.plural_categories.push_back(plural_of(item));
            }
        }
        return out;
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

std::optional<AssetCategory> parse_type_yaml(std::string_view name, std::string_view text) {
    auto root = load(text);
    if (!root) return std::nullopt;
    try {
        AssetCategory out;
        out.name = std::string(name);
        // Kept optional until the end so that a suffix written in the document can be told apart
        // from an absent one.
        std::optional<std::string> suffix;
        for (const auto& [key, value] : entries(*root)) {
            if (key == "suffix") {
                suffix = text_of(value);
            } else if (key == "is_container") {
                out.is_container = flag_of(value);
            } else if (key == "is_opaque_walker") {
                out.is_opaque_walker = flag_of(value);
            } else if (key == "primary_aliases") {
                out.primary_aliases = texts_of(value);
            } else if (key == "entry_files") {
                out.entry_files = texts_of(value);
            } else if (key == "primary") {
                out.primary_files = texts_of(value);
            } else if (key == "plural_dir") {
                out.plural = text_of(value);
            } else if (key == "classify_exts") {
                out.classify_exts = texts_of(value);
            } else if (key == "is_text_default") {
                out.is_text_default = flag_of(value);
            } else if (key == "runtime_copy") {
                out.runtime_copy = flag_of(value);
            } else if (key == "broadcasts_subassets") {
                out.broadcasts_subassets = flag_of(value);
            } else if (key == "contract_ref") {
                // An explicit null leaves both contract fields at their defaults. Any other value
                // must be a mapping with both `field` and `category`, as half a reference throws.
                if (value.IsNull()) continue;
                std::optional<std::string> field, category;
                for (const auto& [inner, part] : entries(value)) {
                    if (inner == "field") field = text_of(part);
                    if (inner == "category") category = text_of(part);
                }
                if (!field || !category) throw Invalid{};
                out.contract_field = std::move(field);
                out.contract_category = std::move(category);
            }
        }
        // Without a `suffix` key the name supplies it, so "mesh" gets ".mesh". An empty document
        // therefore still yields a usable category with default settings.
        out.suffix = suffix ? *suffix : "." + out.name;
        return out;
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

}  // namespace vorn::vfs
