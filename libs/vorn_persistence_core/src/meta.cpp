/*
 * Turns the YAML text of a side file into a checked record in two passes. The first pass settles
 * the shape: one document, a mapping, known keys given at most once, string values. The second
 * takes that raw result, counts an empty guid or checksum as missing, and only then runs the id
 * parsers on the text. The first fault found ends the parse, so a caller gets one MetaError even
 * when several fields are bad.
 */
#include "vorn_persistence_core/meta.hpp"

#include <yaml-cpp/yaml.h>

#include <array>

namespace vorn::persistence {
namespace {

MetaError syntax(std::string message) {
    return {MetaError::Kind::Syntax, {}, std::move(message)};
}

// A scalar as the characters written; null reads as absent.
Result<std::optional<std::string>, MetaError> scalar_text(const YAML::Node& node,
                                                          std::string_view key) {
    if (node.IsNull()) return std::optional<std::string>{};
    if (!node.IsScalar())
        return err(syntax("invalid type for `" + std::string(key) + "`: expected a string"));
    // Scalar() gives the text before YAML typing, so an unquoted `version: 123` reads as the
    // string 123 and is not refused as a number.
    return std::optional<std::string>{node.Scalar()};
}

}  // namespace

std::string MetaError::message() const {
    switch (kind) {
        case Kind::MissingField:
            return "meta missing required field: " + field;
        case Kind::InvalidField:
            return "meta field " + field + " has invalid value: " + detail;
        case Kind::Syntax:
            return "meta YAML syntax: " + detail;
    }
    return detail;
}

Result<YamlRepr, MetaError> parse_meta_yaml_repr(std::string_view text) {
    std::vector<YAML::Node> docs;
    try {
        // LoadAll and not Load, because Load would return the first document and say nothing of
        // the ones after it.
        docs = YAML::LoadAll(std::string(text));
    } catch (const YAML::Exception& e) {
        return err(syntax(e.what()));
    }
    if (docs.size() != 1) {
        return err(syntax(docs.empty()
                              ? "expected one document, found none"
                              : "expected one document, found " + std::to_string(docs.size())));
    }
    const YAML::Node& doc = docs[0];
    if (!doc.IsMap()) return err(syntax("expected a mapping of the side file's fields"));

    // The position of a key carries meaning: `k < 2` below marks the required keys and the switch
    // picks the target field by the same index, so a reorder here must be matched there.
    static constexpr std::array<std::string_view, 4> keys = {"guid", "checksum", "version",
                                                             "source"};
    std::array<bool, 4> seen{};
    YamlRepr repr;
    for (const auto& pair : doc) {
        // Keys that are not scalars are passed over, and a scalar key outside the table falls
        // through the inner loop unmatched, so unknown fields are no error.
        if (!pair.first.IsScalar()) continue;
        const std::string& key = pair.first.Scalar();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (key != keys[k]) continue;
            if (seen[k]) return err(syntax("duplicate field `" + key + "`"));
            seen[k] = true;
            auto value = scalar_text(pair.second, key);
            if (!value) return err(value.error());
            // Only "version" and "source" may be null; for the two required keys null is a
            // value of the wrong shape, unlike a key that is missing.
            if (k < 2 && !value->has_value())
                return err(syntax("invalid type for `" + key + "`: null, expected a string"));
            switch (k) {
                case 0:
                    // One dereference goes through the Result and one through the optional, which
                    // the null check above has shown to be filled.
                    repr.guid = **value;
                    break;
                case 1:
                    repr.checksum = **value;
                    break;
                case 2:
                    // A single dereference keeps the optional, so a null version stays unset.
                    repr.version = *value;
                    break;
                default:
                    repr.source = *value;
                    break;
            }
        }
    }
    // A required key that never came up leaves its string empty, which parse_meta_yaml reports as
    // MissingField.
    return repr;
}

Result<MetaRecord, MetaError> parse_meta_yaml(std::string_view text) {
    auto repr = parse_meta_yaml_repr(text);
    if (!repr) return err(repr.error());
    auto invalid = [](const char* field, const IdError& e) {
        return err(MetaError{MetaError::Kind::InvalidField, field, e.message()});
    };
    // Both presence checks come before either parse, so text with a malformed guid and no checksum
    // reports the missing checksum.
    if (repr->guid.empty()) return err(MetaError{MetaError::Kind::MissingField, "guid", {}});
    if (repr->checksum.empty())
        return err(MetaError{MetaError::Kind::MissingField, "checksum", {}});
    auto guid = parse_uuid(repr->guid);
    if (!guid) return invalid("guid", guid.error());
    auto checksum = parse_sha256_hex(repr->checksum);
    if (!checksum) return invalid("checksum", checksum.error());
    std::optional<Ulid> version;
    if (repr->version) {
        auto v = parse_ulid(*repr->version);
        if (!v) return invalid("version", v.error());
        version = *v;
    }
    return MetaRecord{*guid, *checksum, version, repr->source};
}

}  // namespace vorn::persistence
