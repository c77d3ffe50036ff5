// The pack index is read as a stream: only one manifest entry or blob reference is
// held as a document at a time, and values under unknown keys are skipped without
// being built, so memory follows the records kept rather than the text's shape.

#include <nlohmann/json.hpp>

#include "pack_json_internal.hpp"

namespace vorn::pack {
namespace {

using persistence::JsonValue;

class IndexReader {
  public:
    bool null() { return scalar(JsonValue{}); }
    bool boolean(bool b) { return scalar(JsonValue::from_bool(b)); }
    bool number_integer(std::int64_t n) {
        JsonValue v;
        if (n >= 0) return scalar(JsonValue::from_unsigned(static_cast<std::uint64_t>(n)));
        v.type = JsonValue::Type::Signed;
        v.signed_number = n;
        return scalar(std::move(v));
    }
    bool number_unsigned(std::uint64_t n) { return scalar(JsonValue::from_unsigned(n)); }
    bool number_float(double d, const std::string&) {
        JsonValue v;
        v.type = JsonValue::Type::Float;
        v.float_number = d;
        return scalar(std::move(v));
    }
    bool string(std::string& s) { return scalar(JsonValue::from_string(std::move(s))); }
    bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail(ex.what());
    }

    bool key(std::string& k) {
        if (capturing_) {
            record_.key(std::move(k));
        } else if (depth_ == 1) {
            member_ = std::move(k);
        } else if (depth_ == 2 && section_ == Section::Blobs) {
            blob_key_ = std::move(k);
        }
        return true;
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    std::optional<std::string> finish() {
        if (!error_.empty()) return error_;
        static constexpr const char* names[] = {"entries", "blobs"};
        for (int f = 0; f < 2; ++f) {
            if (!seen_[f]) {
                if (root_is_array_) {
                    return "invalid length " + std::to_string(root_items_) +
                           ", expected a pack index with 2 elements";
                }
                return "missing field `" + std::string(names[f]) + "`";
            }
        }
        return std::nullopt;
    }
    const std::string& error() const { return error_; }
    PackIndex take() { return std::move(index_); }

  private:
    enum class Section { None, Entries, Blobs, Skip };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Which top-level field the next value at depth 1 belongs to: 0 entries, 1 blobs,
    // -1 an unknown key (skipped).
    bool begin_member(int& field) {
        if (root_is_array_) {
            field = root_items_++;
            if (field > 1)
                return fail("invalid length " + std::to_string(root_items_) +
                            ", expected a pack index with 2 elements");
        } else {
            field = member_ == "entries" ? 0 : member_ == "blobs" ? 1 : -1;
        }
        if (field >= 0) {
            if (seen_[field])
                return fail("duplicate field `" + std::string(field == 0 ? "entries" : "blobs") +
                            "`");
            seen_[field] = true;
        }
        return true;
    }

    bool scalar(JsonValue v) {
        if (capturing_) {
            record_.scalar(std::move(v));
            return record_.complete() ? take_record() : true;
        }
        if (depth_ == 0)
            return fail(std::string("invalid type: ") + v.type_name() + ", expected a pack index");
        if (depth_ == 1) {
            int field = -1;
            if (!begin_member(field)) return false;
            if (field == 0)
                return fail(std::string("invalid type: ") + v.type_name() +
                            ", expected an array of manifest entries at `entries`");
            if (field == 1)
                return fail(std::string("invalid type: ") + v.type_name() +
                            ", expected an object of blob references at `blobs`");
            return true;
        }
        if (section_ == Section::Entries || section_ == Section::Blobs) {
            record_.scalar(std::move(v));
            return take_record();
        }
        return true;  // inside a skipped value
    }

    bool open(bool object) {
        if (depth_ >= kDepthLimit)
            return fail("nesting deeper than " + std::to_string(kDepthLimit) + " levels");
        ++depth_;
        if (capturing_) {
            object ? record_.start_object() : record_.start_array();
            return true;
        }
        if (depth_ == 1) {
            root_is_array_ = !object;
            return true;
        }
        if (depth_ == 2) {
            int field = -1;
            if (!begin_member(field)) return false;
            if (field == 0 && object)
                return fail(
                    "invalid type: object, expected an array of manifest entries at `entries`");
            if (field == 1 && !object)
                return fail(
                    "invalid type: array, expected an object of blob references at `blobs`");
            section_ = field == 0 ? Section::Entries : field == 1 ? Section::Blobs : Section::Skip;
            return true;
        }
        if (depth_ == 3 && (section_ == Section::Entries || section_ == Section::Blobs)) {
            capturing_ = true;
            object ? record_.start_object() : record_.start_array();
        }
        return true;
    }

    bool close() {
        --depth_;
        if (capturing_) {
            record_.end_container();
            if (record_.complete()) return take_record();
            return true;
        }
        if (depth_ == 1) section_ = Section::None;
        return true;
    }

    // One entry or blob reference is complete: check it and keep only the record.
    bool take_record() {
        capturing_ = false;
        JsonValue value = record_.take();
        if (section_ == Section::Entries) {
            auto entry = persistence::manifest_entry_from_json(value);
            if (!entry)
                return fail("entry " + std::to_string(index_.entries.size()) + ": " +
                            entry.error());
            index_.entries.push_back(std::move(entry).value());
            return true;
        }
        PackBlobRef ref;
        if (auto e = read_blob_ref(value, ref)) return fail("blob " + blob_key_ + ": " + *e);
        index_.blobs[std::move(blob_key_)] = ref;  // a repeated key keeps its last value
        return true;
    }

    static constexpr int kDepthLimit = 128;
    int depth_ = 0;
    bool root_is_array_ = false;
    int root_items_ = 0;
    bool seen_[2] = {false, false};
    std::string member_;
    std::string blob_key_;
    Section section_ = Section::None;
    bool capturing_ = false;
    persistence::JsonDomBuilder record_;
    PackIndex index_;
    std::string error_;
};

}  // namespace

Result<PackIndex, PackError> parse_pack_index(std::string_view json) {
    IndexReader reader;
    bool ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
    if (!ok && reader.error().empty()) return err(PackError::malformed("invalid JSON"));
    if (auto e = reader.finish()) return err(PackError::malformed(std::move(*e)));
    return reader.take();
}

}  // namespace vorn::pack
