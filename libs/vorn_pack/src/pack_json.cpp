// The JSON forms of the pack header and index. Objects are what the exporter writes;
// arrays of the values in declaration order are accepted as well.

#include <array>
#include <functional>
#include <optional>

#include "pack_json_internal.hpp"
#include "vorn_pack/pack.hpp"
#include "vorn_persistence_core/json.hpp"

namespace vorn::pack {
namespace {

using persistence::JsonValue;
using Error = std::optional<std::string>;  // set when a field fails

std::string type_error(const JsonValue& v, std::string_view expected, std::string_view key) {
    return std::string("invalid type: ") + v.type_name() + ", expected " + std::string(expected) +
           " at `" + std::string(key) + "`";
}

Error read_string(const JsonValue& v, std::string_view key, std::string& out) {
    if (!v.is_string()) return type_error(v, "a string", key);
    out = v.string;
    return std::nullopt;
}

// Only a value parsed as unsigned gets through; a string or another number type is a type error.
// The limit is inclusive: with max 255, 255 passes and 300 is reported as an invalid value. The
// output is written only on success.
Error read_uint(const JsonValue& v, std::string_view key, std::uint64_t max, std::string_view what,
                std::uint64_t& out) {
    if (v.type != JsonValue::Type::Unsigned) return type_error(v, what, key);
    if (v.unsigned_number > max) {
        return "invalid value: integer `" + std::to_string(v.unsigned_number) + "`, expected " +
               std::string(what) + " at `" + std::string(key) + "`";
    }
    out = v.unsigned_number;
    return std::nullopt;
}

Error read_bytes(const JsonValue& v, std::string_view key, Bytes& out) {
    if (!v.is_array()) return type_error(v, "an array of bytes", key);
    // A failing item leaves the bytes before it in out, so callers must drop the result on error.
    out.clear();
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        std::uint64_t b = 0;
        if (auto e = read_uint(item, key, 255, "u8", b)) return e;
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return std::nullopt;
}

// A record read field by field: `decode(i, value)` for field i; object members are
// matched by name, duplicates and missing fields are errors, unknown keys are skipped.
template <std::size_t N>
Error read_record(const JsonValue& v, std::string_view what,
                  const std::array<std::string_view, N>& fields, bool accept_array,
                  const std::function<Error(std::size_t, const JsonValue&)>& decode) {
    // In array form the position stands for the name, so the length must be exactly N and no value
    // can be left out.
    if (accept_array && v.is_array()) {
        if (v.items.size() != N) {
            return "invalid length " + std::to_string(v.items.size()) + ", expected " +
                   std::string(what) + " with " + std::to_string(N) + " elements";
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (auto e = decode(i, v.items[i])) return e;
        }
        return std::nullopt;
    }
    if (!v.is_object())
        return std::string("invalid type: ") + v.type_name() + ", expected " + std::string(what);
    std::array<bool, N> seen{};
    // keys[m] names items[m]. Members are decoded in document order, so a bad value or a duplicate
    // is reported ahead of a missing field.
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
        for (std::size_t f = 0; f < N; ++f) {
            if (v.keys[m] != fields[f]) continue;
            if (seen[f]) return "duplicate field `" + std::string(fields[f]) + "`";
            seen[f] = true;
            if (auto e = decode(f, v.items[m])) return e;
        }
    }
    for (std::size_t f = 0; f < N; ++f) {
        if (!seen[f]) return "missing field `" + std::string(fields[f]) + "`";
    }
    return std::nullopt;
}

// Two passes over the members: the first finds kind, the second the one field that kind calls for,
// because kind may come after it in the document. Other members are skipped, so a branch beside
// kind pondrake is ignored. The output is assigned only once the text has been read.
Error read_source(const JsonValue& v, PackSource& out) {
    if (!v.is_object()) return type_error(v, "a pack source object", "source");
    const JsonValue* kind = nullptr;
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
        if (v.keys[m] != "kind") continue;
        if (kind) return std::string("duplicate field `kind`");
        kind = &v.items[m];
    }
    if (!kind) return std::string("missing field `kind`");
    std::string tag;
    if (auto e = read_string(*kind, "kind", tag)) return e;
    std::string_view field;
    if (tag == "pondrake")
        field = "commit";
    else if (tag == "spacetime")
        field = "branch";
    else
        return "unknown variant `" + tag + "`, expected `pondrake` or `spacetime`";
    const JsonValue* value = nullptr;
    for (std::size_t m = 0; m < v.keys.size(); ++m) {
        if (v.keys[m] != field) continue;
        if (value) return "duplicate field `" + std::string(field) + "`";
        value = &v.items[m];
    }
    if (!value) return "missing field `" + std::string(field) + "`";
    std::string text;
    if (auto e = read_string(*value, field, text)) return e;
    if (tag == "pondrake")
        out = PondrakeSource{std::move(text)};
    else
        out = SpacetimeSource{std::move(text)};
    return std::nullopt;
}

}  // namespace

// Lengths are limited to 32 bits, while the offset may use all 64. Fields are stored as they are
// decoded, so on failure out may be half filled.
std::optional<std::string> read_blob_ref(const JsonValue& v, PackBlobRef& out) {
    static constexpr std::array<std::string_view, 3> fields = {"offset", "sealed_len", "plain_len"};
    return read_record(
        v, "a blob reference", fields, true, [&](std::size_t i, const JsonValue& f) -> Error {
            std::uint64_t n = 0;
            if (i == 0) return read_uint(f, fields[i], UINT64_MAX, "u64", out.offset);
            // Lengths go through n because read_uint fills 64 bits; the limit makes the narrowing
            // lossless, so 4294967295 is kept and 4294967296 refused.
            if (auto e = read_uint(f, fields[i], UINT32_MAX, "u32", n)) return e;
            (i == 1 ? out.sealed_len : out.plain_len) = static_cast<std::uint32_t>(n);
            return std::nullopt;
        });
}

namespace {

// Gives the form that read_bytes takes back: the bytes 1 and 255 become [1,255].
JsonValue bytes_json(std::span<const std::uint8_t> bytes) {
    JsonValue out = JsonValue::array();
    out.items.reserve(bytes.size());
    for (auto b : bytes)
        out.push(JsonValue::from_unsigned(b));
    return out;
}

}  // namespace

std::string pack_source_kind(const PackSource& source) {
    return std::holds_alternative<PondrakeSource>(source) ? "pondrake" : "spacetime";
}

// The reference points into source, so it must not be used after source is changed or destroyed.
const std::string& pack_source_field(const PackSource& source) {
    if (const auto* p = std::get_if<PondrakeSource>(&source)) return p->commit;
    return std::get<SpacetimeSource>(source).branch;
}

// Each field is decoded straight into h, which is returned only when all seven were read; a
// failure in the JSON text or in a field comes back as a malformed error. The version number is
// only range checked here; pack_read_header compares it with the supported one.
Result<PackHeader, PackError> parse_pack_header(std::string_view json) {
    auto doc = persistence::parse_json(json);
    if (!doc) return err(PackError::malformed(std::move(doc).error()));
    // The place in this list is the case number in the switch below and also the position in array
    // form, so reordering it without the switch would decode values into the wrong members.
    static constexpr std::array<std::string_view, 7> fields = {
        "format_version", "key_id", "ephemeral_pubkey",  "sealed_content_key",
        "world_guid",     "source", "engine_min_version"};
    PackHeader h;
    auto e = read_record(*doc, "a pack header", fields, true,
                         [&](std::size_t i, const JsonValue& v) -> Error {
                             switch (i) {
                                 case 0: {
                                     std::uint64_t n = 0;
                                     // The limit keeps the cast below lossless: 65535 still fits,
                                     // 65536 is refused.
                                     if (auto e2 = read_uint(v, fields[i], UINT16_MAX, "u16", n))
                                         return e2;
                                     h.format_version = static_cast<std::uint16_t>(n);
                                     return std::nullopt;
                                 }
                                 case 1:
                                     return read_string(v, fields[i], h.key_id);
                                 case 2: {
                                     Bytes b;
                                     if (!v.is_array())
                                         return type_error(v, "an array of 32 bytes", fields[i]);
                                     // The count is checked before any byte is read, since the
                                     // copy below writes as many bytes as b holds into a
                                     // fixed-size key; 31 or 33 items are refused here.
                                     if (v.items.size() != 32) {
                                         return "invalid length " + std::to_string(v.items.size()) +
                                                ", expected an array of 32 bytes at `" +
                                                std::string(fields[i]) + "`";
                                     }
                                     if (auto e2 = read_bytes(v, fields[i], b)) return e2;
                                     std::copy(b.begin(), b.end(), h.ephemeral_pubkey.begin());
                                     return std::nullopt;
                                 }
                                 case 3:
                                     return read_bytes(v, fields[i], h.sealed_content_key);
                                 case 4:
                                     return read_string(v, fields[i], h.world_guid);
                                 case 5:
                                     // read_source takes the object form only, so a header in
                                     // array form still needs an object in its sixth place.
                                     return read_source(v, h.source);
                                 default:
                                     return read_string(v, fields[i], h.engine_min_version);
                             }
                         });
    if (e) return err(PackError::malformed(std::move(*e)));
    return h;
}

// Writes the names that the field list in parse_pack_header matches, so a renamed key must change
// in both places or reading back fails with a missing field.
std::string pack_header_to_json(const PackHeader& h) {
    JsonValue out = JsonValue::object();
    out.add("format_version", JsonValue::from_unsigned(h.format_version));
    out.add("key_id", JsonValue::from_string(h.key_id));
    out.add("ephemeral_pubkey", bytes_json(h.ephemeral_pubkey));
    out.add("sealed_content_key", bytes_json(h.sealed_content_key));
    out.add("world_guid", JsonValue::from_string(h.world_guid));
    JsonValue source = JsonValue::object();
    source.add("kind", JsonValue::from_string(pack_source_kind(h.source)));
    // The key must agree with the kind just written, as read_source looks for commit with pondrake
    // and branch with spacetime and reports a missing field otherwise.
    source.add(std::holds_alternative<PondrakeSource>(h.source) ? "commit" : "branch",
               JsonValue::from_string(pack_source_field(h.source)));
    out.add("source", std::move(source));
    out.add("engine_min_version", JsonValue::from_string(h.engine_min_version));
    return persistence::write_json(out);
}

// Entries keep the order they were given in; blobs become an object keyed by digest, in the order
// index.blobs iterates.
std::string pack_index_to_json(const PackIndex& index) {
    JsonValue out = JsonValue::object();
    JsonValue entries = JsonValue::array();
    entries.items.reserve(index.entries.size());
    for (const auto& e : index.entries)
        entries.push(persistence::manifest_entry_to_json(e));
    out.add("entries", std::move(entries));
    JsonValue blobs = JsonValue::object();
    for (const auto& [sha, ref] : index.blobs) {
        // These are the three names read_blob_ref asks for; it needs all of them, so a value of 0
        // is still written out.
        JsonValue r = JsonValue::object();
        r.add("offset", JsonValue::from_unsigned(ref.offset));
        r.add("sealed_len", JsonValue::from_unsigned(ref.sealed_len));
        r.add("plain_len", JsonValue::from_unsigned(ref.plain_len));
        blobs.add(sha, std::move(r));
    }
    out.add("blobs", std::move(blobs));
    return persistence::write_json(out);
}

}  // namespace vorn::pack
