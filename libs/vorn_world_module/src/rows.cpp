#include "vorn_world_module/rows.hpp"

namespace vorn::world_module {

namespace {

template <class T, class Read>
Decoded<void> assign(FieldCursor& c, T& out, Read read) {
    auto v = read(c);
    if (!v) return v.error();
    out = std::move(*v);
    return {};
}

#define VORN_READ_U64 decode_u64_field
#define VORN_READ_U32 decode_u32_field
#define VORN_READ_Bool decode_bool_field
#define VORN_READ_Str decode_string_field
#define VORN_READ_Bytes decode_bytes_field
#define VORN_READ_Ident decode_identity_field
#define VORN_READ_Time decode_timestamp_field
#define VORN_READ_U64List decode_u64_list_field
#define VORN_READ_OptStr decode_optional_string_field
#define VORN_READ_OptU64 decode_optional_u64_field
#define VORN_READ_OptIdent decode_optional_identity_field
#define VORN_READ_OptTime decode_optional_timestamp_field

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + '"';
}
std::string show(std::uint64_t v) {
    return std::to_string(v);
}
std::string show(std::uint32_t v) {
    return std::to_string(v);
}
std::string show(bool v) {
    return v ? "true" : "false";
}
std::string show(const std::string& v) {
    return quoted(v);
}
std::string show(const Bytes& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
}
std::string show(const Identity& v) {
    return identity_text(v);
}
std::string show(const Timestamp& v) {
    return "Timestamp(" + std::to_string(v.micros) + ")";
}
std::string show(const std::vector<std::uint64_t>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
}
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? "Some(" + show(*v) + ")" : "None";
}

}  // namespace

#define VORN_DECODE_FIELD(kind, member, column) \
    if (auto done = assign(cursor, out.member, VORN_READ_##kind); !done) return done;
#define VORN_SHOW_FIELD(kind, member, column)                                   \
    text += std::string(first ? " " : ", ") + column + ": " + show(row.member); \
    first = false;
#define VORN_ROW_DEFINITIONS(table, Record, module)               \
    Decoded<void> decode_row(FieldCursor& cursor, Record& out) {  \
        VORN_FIELDS_##Record(VORN_DECODE_FIELD) return {};        \
    }                                                             \
    std::string debug_text(const Record& row) {                   \
        std::string text = #Record " {";                          \
        bool first = true;                                        \
        VORN_FIELDS_##Record(VORN_SHOW_FIELD) return text + " }"; \
    }
VORN_MODULE_TABLES(VORN_ROW_DEFINITIONS)

template <class Row>
Decoded<void> decode_row_list(const std::vector<ByteView>& rows,
                              std::vector<DecodedRow<Row>>& target) {
    target.reserve(target.size() + rows.size());
    for (ByteView bytes : rows) {
        FieldCursor cursor(bytes);
        DecodedRow<Row> decoded;
        if (auto done = decode_row(cursor, decoded.row); !done) {
            return parse_failure(std::string(RowInfo<Row>::full_name), "row data",
                                 std::move(done.error()));
        }
        decoded.bytes.assign(bytes.begin(), bytes.end());
        target.push_back(std::move(decoded));
    }
    return {};
}

#define VORN_INSTANTIATE(table, Record, module)                                  \
    template Decoded<void> decode_row_list<Record>(const std::vector<ByteView>&, \
                                                   std::vector<DecodedRow<Record>>&);
VORN_MODULE_TABLES(VORN_INSTANTIATE)
#undef VORN_INSTANTIATE

}  // namespace vorn::world_module
