#pragma once
// The typed reader of ".meta" side files: a guid line and a checksum line, with an
// optional version and source.

#include <optional>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::persistence {

// The YAML form as read; missing "guid" or "checksum" read as empty text, a missing or
// null "version" or "source" as absent. Other keys are ignored.
struct YamlRepr {
    std::string guid;
    std::string checksum;
    std::optional<std::string> version;
    std::optional<std::string> source;
};

// The checked content of a side file.
struct MetaRecord {
    Guid guid;
    Sha256Hex checksum;
    std::optional<Ulid> version;
    std::optional<std::string> source;  // carried through unchecked

    bool operator==(const MetaRecord&) const = default;
};

struct MetaError {
    enum class Kind { MissingField, InvalidField, Syntax };
    Kind kind;
    std::string field;   // MissingField, InvalidField
    std::string detail;  // InvalidField: the identifier error's text; Syntax: the reader's message

    std::string message() const;
    bool operator==(const MetaError&) const = default;
};

// Exactly one YAML document that is a mapping; the first fault in the order guid
// present, checksum present, guid, checksum, version well-formed.
Result<YamlRepr, MetaError> parse_meta_yaml_repr(std::string_view text);
Result<MetaRecord, MetaError> parse_meta_yaml(std::string_view text);

}  // namespace vorn::persistence
