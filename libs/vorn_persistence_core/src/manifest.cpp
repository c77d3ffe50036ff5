/*
 * Converts manifest entries and asset origins to JSON trees and back, with text forms on top.
 * Object and array input share decode_entry_field, which picks the target member by field index.
 * The read helpers check a value's JSON type and parse identifiers, and assign either stores the
 * result or passes the error text on. Reading stops at the first error, and the caller then gets
 * only the text, not a partly filled entry.
 */
#include "vorn_persistence_core/manifest.hpp"

#include <array>

namespace vorn::persistence {
namespace {

// For a number under "path" the text is: invalid type: integer, expected a string at `path`.
std::string type_error(const JsonValue& v, std::string_view expected, std::string_view key) {
    return std::string("invalid type: ") + v.type_name() + ", expected " + std::string(expected) +
           " at `" + std::string(key) + "`";
}

Result<std::string> read_string(const JsonValue& v, std::string_view key) {
    if (!v.is_string()) return err(type_error(v, "a string", key));
    return v.string;
}

Result<bool> read_bool(const JsonValue& v, std::string_view key) {
    if (v.type != JsonValue::Type::Bool) return err(type_error(v, "a boolean", key));
    return v.boolean;
}

Result<std::uint64_t> read_u64(const JsonValue& v, std::string_view key) {
    // Negative integers are Signed, and fractions or integers beyond 64 bits are Float, so this
    // one test refuses them all.
    if (v.type != JsonValue::Type::Unsigned) {
        return err(type_error(v, "a non-negative integer that fits in 64 bits", key));
    }
    return v.unsigned_number;
}

// Checks for a string first, then runs the identifier parser. A type error names the key, while
// the parser's own message is passed on without it.
template <class Id, class Parser>
Result<Id> read_id(const JsonValue& v, std::string_view key, Parser parse) {
    auto text = read_string(v, key);
    if (!text) return err(std::move(text).error());
    auto id = parse(*text);
    if (!id) return err(id.error().message());
    return std::move(id).value();
}

Result<Guid> read_guid(const JsonValue& v, std::string_view key) {
    return read_id<Guid>(v, key, parse_uuid);
}
Result<Ulid> read_ulid(const JsonValue& v, std::string_view key) {
    return read_id<Ulid>(v, key, parse_ulid);
}
Result<Sha256Hex> read_sha(const JsonValue& v, std::string_view key) {
    return read_id<Sha256Hex>(v, key, parse_sha256_hex);
}

// Assigns the read value to `out`, or returns the error text.
template <class T>
std::optional<std::string> assign(Result<T> r, T& out) {
    // An empty optional means success, so callers treat a filled one as the failure branch.
    if (!r) return std::move(r).error();
    out = std::move(r).value();
    return std::nullopt;
}
// Chosen for optional members: T comes from the Result, and the overload above cannot match
// because its target would have to be a plain T.
template <class T>
std::optional<std::string> assign(Result<T> r, std::optional<T>& out) {
    if (!r) return std::move(r).error();
    out = std::move(r).value();
    return std::nullopt;
}

// The position of a name is its index in the array form, in kEntryRequired and in the switch of
// decode_entry_field. Reordering the names would make existing arrays decode into the wrong
// members, so the three must change together.
constexpr std::array<std::string_view, 12> kEntryFields = {
    "path",        "asset_guid", "asset_version_id", "checksum", "kind",        "is_composite",
    "blob_sha256", "size_bytes", "is_text",          "origin",   "is_override", "refs_json"};
// Applies to the object form. An array has no keys, so asset_version_id must still hold its place
// there, as null when absent.
constexpr std::array<bool, 12> kEntryRequired = {true,  true,  false, true,  true,  true,
                                                 false, false, false, false, false, false};
constexpr std::size_t kMinEntryElements = 6;  // through is_composite, the last required field

// Decodes the value of field `index` into `entry`; absent-on-null fields take null as absent.
std::optional<std::string> decode_entry_field(ManifestEntry& e, std::size_t index,
                                              const JsonValue& v) {
    std::string_view key = kEntryFields[index];
    switch (index) {
        case 0:
            return assign(read_string(v, key), e.path);
        case 1:
            return assign(read_guid(v, key), e.asset_guid);
        case 2:
            // The comma expression clears the member and then returns the empty optional, meaning
            // success. Null and a missing key therefore end the same way.
            if (v.is_null()) return e.asset_version_id.reset(), std::nullopt;
            return assign(read_ulid(v, key), e.asset_version_id);
        case 3:
            return assign(read_sha(v, key), e.checksum);
        case 4:
            return assign(read_string(v, key), e.kind);
        case 5:
            return assign(read_bool(v, key), e.is_composite);
        case 6:
            if (v.is_null()) return e.blob_sha256.reset(), std::nullopt;
            return assign(read_sha(v, key), e.blob_sha256);
        case 7:
            if (v.is_null()) return e.size_bytes.reset(), std::nullopt;
            return assign(read_u64(v, key), e.size_bytes);
        case 8:
            return assign(read_bool(v, key), e.is_text);
        case 9: {
            // Unlike the optional members, origin may be left out but not be null. When it is left
            // out, the entry keeps its default, LocalOrigin.
            if (v.is_null()) return type_error(v, "an asset origin object", key);
            auto origin = asset_origin_from_json(v);
            if (!origin) return std::move(origin).error();
            e.origin = std::move(origin).value();
            return std::nullopt;
        }
        case 10:
            return assign(read_bool(v, key), e.is_override);
        case 11:
            if (v.is_null()) return e.refs_json.reset(), std::nullopt;
            return assign(read_string(v, key), e.refs_json);
    }
    // Not reached for an index taken from kEntryFields, since the cases cover 0 to 11.
    return std::nullopt;
}

}  // namespace

JsonValue asset_origin_to_json(const AssetOrigin& origin) {
    JsonValue out = JsonValue::object();
    if (const auto* pulled = std::get_if<PulledOrigin>(&origin)) {
        out.add("kind", JsonValue::from_string("pulled"));
        out.add("world_guid", JsonValue::from_string(pulled->world_guid.str()));
        out.add("commit_id", JsonValue::from_string(pulled->commit_id.str()));
        out.add("source_asset_guid", JsonValue::from_string(pulled->source_asset_guid.str()));
        out.add("source_path", JsonValue::from_string(pulled->source_path));
        out.add("source_checksum", JsonValue::from_string(pulled->source_checksum.str()));
    } else {
        out.add("kind", JsonValue::from_string("local"));
    }
    return out;
}

// Reads "kind" first, because it decides which other keys are needed. The key list is walked by
// hand: JsonValue::find would return the last duplicate and hide the others. For "local" the
// remaining keys are not looked at, and for "pulled" unknown ones are ignored.
Result<AssetOrigin> asset_origin_from_json(const JsonValue& value) {
    if (!value.is_object()) return err(type_error(value, "an asset origin object", "origin"));
    const JsonValue* kind = nullptr;
    for (std::size_t i = 0; i < value.keys.size(); ++i) {
        if (value.keys[i] != "kind") continue;
        if (kind) return err(std::string("duplicate field `kind`"));
        kind = &value.items[i];
    }
    if (!kind) return err(std::string("missing field `kind`"));
    auto tag = read_string(*kind, "kind");
    if (!tag) return err(std::move(tag).error());
    if (*tag == "local") return AssetOrigin{LocalOrigin{}};
    if (*tag != "pulled") {
        return err("unknown variant `" + *tag + "`, expected `local` or `pulled`");
    }

    constexpr std::array<std::string_view, 5> fields = {
        "world_guid", "commit_id", "source_asset_guid", "source_path", "source_checksum"};
    // Slot f points at the value for fields[f] inside the input tree. Null means not seen yet,
    // which serves both the duplicate test and the missing test.
    std::array<const JsonValue*, 5> found{};
    for (std::size_t i = 0; i < value.keys.size(); ++i) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (value.keys[i] != fields[f]) continue;
            if (found[f]) return err("duplicate field `" + std::string(fields[f]) + "`");
            found[f] = &value.items[i];
        }
    }
    // Runs before any value is decoded, so a missing field is reported ahead of a malformed one,
    // and the dereferences below are valid.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (!found[f]) return err("missing field `" + std::string(fields[f]) + "`");
    }
    PulledOrigin pulled;
    if (auto e = assign(read_guid(*found[0], fields[0]), pulled.world_guid))
        return err(std::move(*e));
    if (auto e = assign(read_ulid(*found[1], fields[1]), pulled.commit_id))
        return err(std::move(*e));
    if (auto e = assign(read_guid(*found[2], fields[2]), pulled.source_asset_guid))
        return err(std::move(*e));
    if (auto e = assign(read_string(*found[3], fields[3]), pulled.source_path))
        return err(std::move(*e));
    if (auto e = assign(read_sha(*found[4], fields[4]), pulled.source_checksum))
        return err(std::move(*e));
    return AssetOrigin{std::move(pulled)};
}

// Key order follows kEntryFields. A local folder entry without version or refs gets seven keys,
// path to size_bytes without asset_version_id.
JsonValue manifest_entry_to_json(const ManifestEntry& e) {
    JsonValue out = JsonValue::object();
    out.add("path", JsonValue::from_string(e.path));
    out.add("asset_guid", JsonValue::from_string(e.asset_guid.str()));
    if (e.asset_version_id)
        out.add("asset_version_id", JsonValue::from_string(e.asset_version_id->str()));
    out.add("checksum", JsonValue::from_string(e.checksum.str()));
    out.add("kind", JsonValue::from_string(e.kind));
    out.add("is_composite", JsonValue::from_bool(e.is_composite));
    // An absent blob_sha256 or size_bytes is written as null, whereas an absent asset_version_id
    // is left out. The reader accepts both forms for all three.
    out.add("blob_sha256",
            e.blob_sha256 ? JsonValue::from_string(e.blob_sha256->str()) : JsonValue::null());
    out.add("size_bytes",
            e.size_bytes ? JsonValue::from_unsigned(*e.size_bytes) : JsonValue::null());
    // From here on a key is written only when it differs from the ManifestEntry default, which is
    // what the reader falls back to.
    if (e.is_text) out.add("is_text", JsonValue::from_bool(true));
    if (is_pulled(e.origin)) out.add("origin", asset_origin_to_json(e.origin));
    if (e.is_override) out.add("is_override", JsonValue::from_bool(true));
    if (e.refs_json) out.add("refs_json", JsonValue::from_string(*e.refs_json));
    return out;
}

Result<ManifestEntry> manifest_entry_from_json(const JsonValue& value) {
    ManifestEntry entry;
    if (value.is_array()) {
        const std::size_t n = value.items.size();
        // Six elements end at is_composite and leave the later members at their defaults. More
        // than twelve are refused, which also keeps the index inside kEntryFields.
        if (n < kMinEntryElements || n > kEntryFields.size()) {
            return err("invalid length " + std::to_string(n) + ", expected " +
                       std::to_string(kMinEntryElements) + " to " +
                       std::to_string(kEntryFields.size()) + " elements of a manifest entry");
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (auto e = decode_entry_field(entry, i, value.items[i])) return err(std::move(*e));
        }
        return entry;
    }
    if (!value.is_object()) return err(type_error(value, "a manifest entry object", "entry"));

    // Marks which fields have appeared. Keys that match no name are skipped without an error.
    std::array<bool, 12> seen{};
    for (std::size_t i = 0; i < value.keys.size(); ++i) {
        for (std::size_t f = 0; f < kEntryFields.size(); ++f) {
            if (value.keys[i] != kEntryFields[f]) continue;
            if (seen[f]) return err("duplicate field `" + std::string(kEntryFields[f]) + "`");
            seen[f] = true;
            // Decoding happens during the walk, so a malformed value is reported before a missing
            // field, the reverse of asset_origin_from_json.
            if (auto e = decode_entry_field(entry, f, value.items[i])) return err(std::move(*e));
        }
    }
    for (std::size_t f = 0; f < kEntryFields.size(); ++f) {
        if (kEntryRequired[f] && !seen[f])
            return err("missing field `" + std::string(kEntryFields[f]) + "`");
    }
    return entry;
}

std::string manifest_entry_to_json_text(const ManifestEntry& entry) {
    return write_json(manifest_entry_to_json(entry));
}

// A syntax error and a decoding error both come back as plain text in the same Result. Parsing
// uses the default depth limit of parse_json.
Result<ManifestEntry> manifest_entry_from_json_text(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return err(std::move(value).error());
    return manifest_entry_from_json(*value);
}

}  // namespace vorn::persistence
