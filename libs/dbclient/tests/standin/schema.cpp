/*
 * Holds a fixed set of table layouts and uses them to turn rows into bytes and back, and to answer
 * a small subset of SELECT. The layout drives everything: encode_row and decode_row walk the
 * columns in declared order and put no names or type marks into the bytes, so both ends must use
 * the same layout. parse_query checks table and column names against the layouts and yields a
 * Query, which matches then tests against a decoded row by comparing text. table_specs packs
 * decoding and re-encoding into functions that pull one unique column out of an encoded row.
 */
#include "schema.hpp"

#include <algorithm>
#include <cctype>

namespace dbclient::standin {

// Returns the position of the column, which is also the position of its cell in a Row. The
// comparison is case-sensitive and an unknown name gives nullopt.
std::optional<std::size_t> TableSchema::column(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) return i;
    }
    return std::nullopt;
}

// Built once and kept until the process ends, so references to it and pointers from find_table
// into it stay valid. The order of the columns is the order of their bytes in a row: moving,
// adding or removing one changes the encoding of the whole table. A trailing true marks a column
// that may be null and so gets an option tag. The names listed after the columns must match a
// column exactly, because table_specs looks them up and relies on finding them.
const std::vector<TableSchema>& world_module_tables() {
    static const std::vector<TableSchema> tables = {
        {"blob_records",
         {{"sha_256", ColumnKind::String},
          {"size_bytes", ColumnKind::U64},
          {"content_type", ColumnKind::String},
          {"is_text", ColumnKind::Bool},
          {"refcount", ColumnKind::U32},
          {"registered_at", ColumnKind::Timestamp}},
         {"sha_256"}},
        {"branch_heads",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"commit_id", ColumnKind::String},
          {"updated_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"checkout_state",
         {{"world_guid", ColumnKind::String},
          {"pd_commit_id", ColumnKind::String},
          {"started_at", ColumnKind::Timestamp}},
         {"world_guid"}},
        {"client_tasks",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"kind", ColumnKind::String},
          {"request_json", ColumnKind::String},
          {"state", ColumnKind::String},
          {"responder_identity", ColumnKind::Identity, true},
          {"response_json", ColumnKind::String, true},
          {"error_message", ColumnKind::String, true},
          {"followup_handle", ColumnKind::U64},
          {"state_digest", ColumnKind::String},
          {"created_at", ColumnKind::Timestamp},
          {"expires_at", ColumnKind::Timestamp},
          {"updated_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"commit_manifest_entries",
         {{"row_id", ColumnKind::U64},
          {"commit_id", ColumnKind::String},
          {"world_guid", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"manifest_row_id", ColumnKind::U64},
          {"path", ColumnKind::String},
          {"asset_guid", ColumnKind::String},
          {"checksum_sha_256", ColumnKind::String},
          {"blob_sha_256", ColumnKind::String, true},
          {"kind", ColumnKind::String},
          {"size_bytes", ColumnKind::U64, true},
          {"is_text", ColumnKind::Bool},
          {"refs_json", ColumnKind::String, true},
          {"origin_kind", ColumnKind::String, true},
          {"origin_world_guid", ColumnKind::String, true},
          {"origin_commit_id", ColumnKind::String, true},
          {"origin_asset_guid", ColumnKind::String, true},
          {"origin_path", ColumnKind::String, true},
          {"origin_checksum", ColumnKind::String, true},
          {"is_override", ColumnKind::Bool}},
         {"row_id"}},
        {"commits",
         {{"commit_id", ColumnKind::String},
          {"world_guid", ColumnKind::String},
          {"parent_commit_id", ColumnKind::String, true},
          {"branch", ColumnKind::String},
          {"tag", ColumnKind::String, true},
          {"message", ColumnKind::String},
          {"author_identity", ColumnKind::Identity},
          {"created_at", ColumnKind::Timestamp},
          {"manifest_row_ids", ColumnKind::U64Array},
          {"tessaloy_pushed", ColumnKind::Bool},
          {"tessaloy_commit_id", ColumnKind::String, true},
          {"merge_parent_id", ColumnKind::String, true}},
         {"commit_id"}},
        {"manifest_entries",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"path", ColumnKind::String},
          {"asset_guid", ColumnKind::String},
          {"asset_version_id", ColumnKind::String, true},
          {"checksum_sha_256", ColumnKind::String},
          {"kind", ColumnKind::String},
          {"blob_sha_256", ColumnKind::String, true},
          {"size_bytes", ColumnKind::U64, true},
          {"is_text", ColumnKind::Bool},
          {"dirty", ColumnKind::Bool},
          {"dirty_since", ColumnKind::Timestamp, true},
          {"dirty_by", ColumnKind::Identity, true},
          {"last_synced_checksum", ColumnKind::String, true},
          {"last_synced_blob_sha_256", ColumnKind::String, true},
          {"origin_kind", ColumnKind::String},
          {"origin_world_guid", ColumnKind::String, true},
          {"origin_commit_id", ColumnKind::String, true},
          {"origin_asset_guid", ColumnKind::String, true},
          {"origin_path", ColumnKind::String, true},
          {"origin_checksum", ColumnKind::String, true},
          {"is_override", ColumnKind::Bool},
          {"refs_json", ColumnKind::String, true},
          {"conflicted", ColumnKind::Bool},
          {"conflict_base_checksum", ColumnKind::String, true},
          {"conflict_theirs_checksum", ColumnKind::String, true},
          {"conflict_theirs_blob_sha_256", ColumnKind::String, true},
          {"conflict_theirs_commit_id", ColumnKind::String, true},
          {"conflict_theirs_path", ColumnKind::String, true}},
         {"row_id"},
         {{"world_guid", "branch", "path"}}},
        {"merge_conflicts",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"target_branch", ColumnKind::String},
          {"source_branch", ColumnKind::String},
          {"source_commit_id", ColumnKind::String},
          {"target_commit_id", ColumnKind::String},
          {"path", ColumnKind::String},
          {"kind", ColumnKind::String},
          {"base_sha", ColumnKind::String, true},
          {"source_sha", ColumnKind::String, true},
          {"target_sha", ColumnKind::String, true}},
         {"row_id"}},
        {"module_config",
         {{"id", ColumnKind::U64},
          {"bucket_endpoint", ColumnKind::String},
          {"bucket_signing_key", ColumnKind::Bytes},
          {"blob_url_ttl_seconds", ColumnKind::U64},
          {"pondrake_url", ColumnKind::String},
          {"relay_url", ColumnKind::String},
          {"text_inline_threshold_bytes", ColumnKind::U64}},
         {"id"}},
        {"pending_destructive_ops",
         {{"row_id", ColumnKind::U64},
          {"token", ColumnKind::String},
          {"minted_by", ColumnKind::Identity},
          {"op_kind", ColumnKind::String},
          {"op_args_json", ColumnKind::String},
          {"world_guid", ColumnKind::String},
          {"minted_at", ColumnKind::Timestamp},
          {"expires_at", ColumnKind::Timestamp}},
         {"row_id", "token"}},
        {"pending_publishes",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"commit_id", ColumnKind::String},
          {"author_user_id", ColumnKind::String},
          {"state", ColumnKind::String},
          {"error_message", ColumnKind::String, true},
          {"tessaloy_commit_id", ColumnKind::String, true},
          {"enqueued_at", ColumnKind::Timestamp},
          {"updated_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"play_mode_sessions",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"user_identity", ColumnKind::Identity},
          {"joined_at", ColumnKind::Timestamp},
          {"last_heartbeat_at", ColumnKind::Timestamp},
          {"resolved_source", ColumnKind::String}},
         {"row_id"}},
        {"remote_refs",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"remote", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"pondrake_commit_id", ColumnKind::String},
          {"local_commit_id", ColumnKind::String},
          {"behind_count", ColumnKind::U32},
          {"fetched_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"stage_entries",
         {{"row_id", ColumnKind::U64},
          {"stage_row_id", ColumnKind::U64},
          {"manifest_row_id", ColumnKind::U64},
          {"staged_checksum", ColumnKind::String},
          {"staged_blob_sha_256", ColumnKind::String, true},
          {"staged_kind", ColumnKind::String},
          {"staged_action", ColumnKind::String},
          {"rename_from_path", ColumnKind::String, true},
          {"staged_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"stages",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"owner_identity", ColumnKind::Identity},
          {"name", ColumnKind::String},
          {"base_commit_id", ColumnKind::String, true},
          {"created_at", ColumnKind::Timestamp},
          {"updated_at", ColumnKind::Timestamp},
          {"message_draft", ColumnKind::String}},
         {"row_id"}},
        {"stashes",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"branch", ColumnKind::String},
          {"author", ColumnKind::Identity},
          {"label", ColumnKind::String},
          {"snapshot_json", ColumnKind::String},
          {"created_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"text_blobs",
         {{"sha_256", ColumnKind::String},
          {"text", ColumnKind::String},
          {"size_bytes", ColumnKind::U64},
          {"refcount", ColumnKind::U32},
          {"registered_at", ColumnKind::Timestamp}},
         {"sha_256"}},
        {"trash_entries",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"destroyed_by", ColumnKind::Identity},
          {"op_kind", ColumnKind::String},
          {"path", ColumnKind::String, true},
          {"snapshot_kind", ColumnKind::String},
          {"snapshot_text", ColumnKind::String, true},
          {"snapshot_blob_sha_256", ColumnKind::String, true},
          {"recovery_args_json", ColumnKind::String},
          {"destroyed_at", ColumnKind::Timestamp},
          {"expires_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"world_acl_mirror",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"pondrake_user_id", ColumnKind::String},
          {"role", ColumnKind::String},
          {"updated_at", ColumnKind::Timestamp}},
         {"row_id"}},
        {"world_data",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"namespace", ColumnKind::String},
          {"key", ColumnKind::String},
          {"value_json", ColumnKind::String},
          {"updated_at", ColumnKind::Timestamp},
          {"updated_by", ColumnKind::String}},
         {"row_id"}},
        {"world_meta_mirror",
         {{"world_guid", ColumnKind::String},
          {"owner_user_id", ColumnKind::String},
          {"visibility", ColumnKind::String},
          {"updated_at", ColumnKind::Timestamp},
          {"spacetime_known", ColumnKind::Bool}},
         {"world_guid"}},
        {"world_user_data",
         {{"row_id", ColumnKind::U64},
          {"world_guid", ColumnKind::String},
          {"pondrake_user_id", ColumnKind::String},
          {"namespace", ColumnKind::String},
          {"key", ColumnKind::String},
          {"value_json", ColumnKind::String},
          {"updated_at", ColumnKind::Timestamp}},
         {"row_id"}},
    };
    return tables;
}

// The result points into the given vector, so it is valid only while that vector lives and is not
// changed. Names are compared case-sensitively, and an unknown one gives nullptr.
const TableSchema* find_table(const std::vector<TableSchema>& tables, std::string_view name) {
    for (const TableSchema& t : tables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

namespace {

// Writes the bare value without an option tag; encode_row adds the tag. Each kind accepts exactly
// one alternative of Value, and on a mismatch the function returns false before writing anything.
// A null matches no kind, so it is refused in a column that is not optional.
bool write_value(Writer& w, ColumnKind kind, const Value& v) {
    switch (kind) {
        case ColumnKind::U32:
            // 32-bit cells are held as 64-bit numbers in a Value, so the range is checked before
            // narrowing: 4294967295 is written, 4294967296 is refused instead of being cut to 0.
            if (!std::holds_alternative<std::uint64_t>(v) ||
                std::get<std::uint64_t>(v) > 0xffffffffu)
                return false;
            write_u32(w, static_cast<std::uint32_t>(std::get<std::uint64_t>(v)));
            return true;
        case ColumnKind::U64:
            if (!std::holds_alternative<std::uint64_t>(v)) return false;
            write_u64(w, std::get<std::uint64_t>(v));
            return true;
        case ColumnKind::Bool:
            if (!std::holds_alternative<bool>(v)) return false;
            write_bool(w, std::get<bool>(v));
            return true;
        case ColumnKind::String:
            if (!std::holds_alternative<std::string>(v)) return false;
            write_string(w, std::get<std::string>(v));
            return true;
        case ColumnKind::Bytes:
            if (!std::holds_alternative<Bytes>(v)) return false;
            write_bytes(w, std::get<Bytes>(v));
            return true;
        case ColumnKind::Identity:
            if (!std::holds_alternative<U256>(v)) return false;
            write_u256(w, std::get<U256>(v));
            return true;
        case ColumnKind::Timestamp:
            // Timestamps are the signed 64-bit alternative; an unsigned number in such a column
            // counts as the wrong kind.
            if (!std::holds_alternative<std::int64_t>(v)) return false;
            write_i64(w, std::get<std::int64_t>(v));
            return true;
        case ColumnKind::U64Array: {
            if (!std::holds_alternative<std::vector<std::uint64_t>>(v)) return false;
            const auto& list = std::get<std::vector<std::uint64_t>>(v);
            // The count goes first because read_value needs it to know how many numbers follow.
            write_count(w, list.size());
            for (std::uint64_t x : list)
                write_u64(w, x);
            return true;
        }
    }
    // Reached only if kind holds a value outside the enumerators handled above.
    return false;
}

// Mirror of write_value: each kind is read with the counterpart of the call that wrote it and
// comes back as the same alternative. Failures are not reported here but stay in the Reader, so a
// returned value means something only once decode_row has found r.ok() true.
Value read_value(Reader& r, ColumnKind kind) {
    switch (kind) {
        case ColumnKind::U32:
            // Widened on purpose, since write_value expects a 32-bit cell as the 64-bit
            // alternative. A row can therefore be decoded and encoded again unchanged in kind.
            return std::uint64_t{read_u32(r)};
        case ColumnKind::U64:
            return read_u64(r);
        case ColumnKind::Bool:
            return read_bool(r);
        case ColumnKind::String:
            return read_string(r);
        case ColumnKind::Bytes:
            return read_bytes(r);
        case ColumnKind::Identity:
            return read_u256(r);
        case ColumnKind::Timestamp:
            return read_i64(r);
        case ColumnKind::U64Array: {
            // The list gets its full length from the count first, then the loop fills it in place.
            std::vector<std::uint64_t> list(read_count(r, 8));
            for (auto& x : list)
                x = read_u64(r);
            return list;
        }
    }
    return std::monostate{};
}

// Two lowercase digits per byte. With reverse set the bytes are taken from last to first while the
// digits inside a byte keep their order: 01 2f gives "2f01" reversed and "012f" otherwise.
std::string hex_le(ByteView bytes, bool reverse) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t b = bytes[reverse ? bytes.size() - 1 - i : i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// Joins the cells in column order with no separators. An error returns no bytes at all, even if
// earlier columns were already written, because the Writer is local.
vorn::Result<Bytes> encode_row(const TableSchema& schema, const Row& row) {
    // Must come before the loop, which uses the row's index to pick the column.
    if (row.size() != schema.columns.size()) {
        return vorn::make_error("table " + schema.name + " has " +
                                std::to_string(schema.columns.size()) + " columns, the row " +
                                std::to_string(row.size()));
    }
    Writer w;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Column& c = schema.columns[i];
        if (c.optional) {
            // An optional column is written as a tag, followed by the value only if there is one.
            // The monostate alternative stands for null.
            bool some = !std::holds_alternative<std::monostate>(row[i]);
            write_option_tag(w, some);
            if (!some) continue;
        }
        if (!write_value(w, c.kind, row[i])) {
            return vorn::make_error("table " + schema.name + ": column " + c.name +
                                    " holds a value of the wrong kind");
        }
    }
    // An overlong length only sets a flag in the Writer, so one test after the last column covers
    // the whole row.
    if (w.length_overflow) return vorn::make_error("table " + schema.name + ": row too long");
    // The move is needed because bytes is a member of w, and returning it plainly would copy it.
    return std::move(w.bytes);
}

// Reads the cells in column order and gives back one cell per column. The loop does not stop at a
// failed read; the error is examined once after it, and the partly filled row is then dropped.
vorn::Result<Row> decode_row(const TableSchema& schema, ByteView bytes) {
    Reader r(bytes);
    Row row;
    for (const Column& c : schema.columns) {
        // The order of the test matters: for a column that is not optional the tag read is
        // skipped, just as encode_row wrote none. Reading one anyway would shift all later
        // columns.
        if (c.optional && !read_option_tag(r)) {
            row.emplace_back(std::monostate{});
            continue;
        }
        row.push_back(read_value(r, c.kind));
    }
    // Called before r.ok() is tested, so that an error it records also fails the row.
    read_end(r, "row");
    if (!r.ok()) return vorn::make_error("table " + schema.name + ": " + to_string(*r.error()));
    return row;
}

// Gives the text that matches compares with a query literal. The number 42 becomes "42", a bool
// "true" or "false", and bytes 0a ff become "0aff". Null and number lists have no text form and
// give nullopt, so no condition can match them.
std::optional<std::string> sql_text(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, std::uint64_t> ||
                                 std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return hex_le(v, false);
            } else if constexpr (std::is_same_v<T, U256>) {
                // The bytes are stored least significant first; reversing them gives the usual
                // notation with the most significant digits in front.
                return hex_le(v.le, true);
            } else {
                // Left for the list of 64-bit numbers, the one alternative without a branch of its
                // own.
                return std::nullopt;
            }
        },
        value);
}

// Makes one spec per table, in the same order. For each unique column it adds a function that
// takes an encoded row and returns the encoded bytes of that column's cell, so rows can be
// compared on the column without knowing its kind.
std::vector<TableSpec> table_specs(const std::vector<TableSchema>& tables) {
    std::vector<TableSpec> specs;
    for (const TableSchema& schema : tables) {
        TableSpec spec{schema.name, {}};
        for (const std::string& column : schema.unique_columns) {
            // Looked up once here instead of on every call. The name must exist in the table,
            // since the optional is dereferenced directly.
            std::size_t index = *schema.column(column);
            spec.unique_columns.emplace_back(
                column, [schema, index](ByteView bytes) -> std::optional<Bytes> {
                    auto row = decode_row(schema, bytes);
                    if (!row) return std::nullopt;
                    Writer w;
                    // The cell is encoded afresh without an option tag, so equal values give equal
                    // bytes. A null cell is refused by write_value and gives nullopt, as does a
                    // row that cannot be decoded.
                    if (!write_value(w, schema.columns[index].kind, (*row)[index]))
                        return std::nullopt;
                    return std::move(w.bytes);
                });
        }
        specs.push_back(std::move(spec));
    }
    return specs;
}

namespace {

// A cursor over the query text that parse_query moves forward piece by piece. It keeps only a
// view, so the text must outlive it. Each reading method skips leading blanks itself. A failed
// accept consumes nothing but blanks, which lets the caller try something else; after a failed
// identifier or literal the position may have moved, and parse_query gives up at that point.
class SqlLexer {
  public:
    explicit SqlLexer(std::string_view text) : text_(text) {}

    void skip_blanks() {
        // The cast matters here and in the other character tests: passing a negative char to these
        // functions is undefined behaviour.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool at_end() {
        skip_blanks();
        return pos_ == text_.size();
    }
    // A keyword or symbol, case-insensitively for words.
    bool accept(std::string_view word) {
        skip_blanks();
        // pos_ never exceeds the size, so the subtraction cannot wrap. Passing this test also
        // keeps the loop below inside the text.
        if (text_.size() - pos_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text_[pos_ + i])) !=
                std::tolower(static_cast<unsigned char>(word[i])))
                return false;
        }
        // A word must end at a word boundary, so "FROM" is not found at the start of "FROMAGE".
        // Symbols skip this check, which is why "SELECT*FROM t" parses. The word must not be empty
        // because its last character is read.
        bool word_like = std::isalpha(static_cast<unsigned char>(word.back()));
        std::size_t end = pos_ + word.size();
        if (word_like && end < text_.size() && is_ident(text_[end])) return false;
        pos_ = end;
        return true;
    }
    std::optional<std::string> identifier() {
        skip_blanks();
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_ident(text_[pos_]))
            ++pos_;
        // The empty case is tested first, so text_[start] is not read at the end of the text. A
        // leading digit is refused: "9lives" is no identifier, while "sha_256" is.
        if (start == pos_ || std::isdigit(static_cast<unsigned char>(text_[start])))
            return std::nullopt;
        return std::string(text_.substr(start, pos_ - start));
    }
    // Reads a single-quoted string in which a doubled quote stands for one quote: 'it''s' gives
    // it's. There are no backslash escapes. A missing opening or closing quote gives nullopt,
    // while '' is a valid empty literal.
    std::optional<std::string> literal() {
        skip_blanks();
        if (pos_ >= text_.size() || text_[pos_] != '\'') return std::nullopt;
        std::string out;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] != '\'') {
                out += text_[pos_];
                continue;
            }
            // Looks one character ahead to tell a doubled quote from the closing one; the extra
            // step here plus the one in the loop header passes over both.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                out += '\'';
                ++pos_;
                continue;
            }
            // Steps past the closing quote, so that the next read starts after the literal.
            ++pos_;
            return out;
        }
        return std::nullopt;
    }

  private:
    // Accepts digits in any place; identifier() rules out a leading one by itself.
    static bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Accepts SELECT * FROM table, then optionally WHERE with one or two column = 'value' conditions
// joined by AND, then an optional semicolon. Keywords may be in any case, but table and column
// names must match the schema exactly. Unknown names are reported here, so a returned Query names
// only things that exist in the given tables.
vorn::Result<Query> parse_query(std::string_view sql, const std::vector<TableSchema>& tables) {
    const std::string quoted = "'" + std::string(sql) + "'";
    SqlLexer lex(sql);
    if (!lex.accept("SELECT") || !lex.accept("*") || !lex.accept("FROM")) {
        return vorn::make_error("unsupported query " + quoted + ": expected SELECT * FROM");
    }
    Query query;
    auto table = lex.identifier();
    if (!table) return vorn::make_error("unsupported query " + quoted + ": expected a table");
    const TableSchema* schema = find_table(tables, *table);
    if (!schema) return vorn::make_error("no such table: " + *table);
    query.table = *table;
    if (lex.accept("WHERE")) {
        do {
            auto column = lex.identifier();
            if (!column || !lex.accept("=")) {
                return vorn::make_error("unsupported query " + quoted +
                                        ": expected column = 'value'");
            }
            // Values of every kind are written in quotes, numbers too, as in row_id = '7'. They
            // stay text, and matches compares them with sql_text.
            auto value = lex.literal();
            if (!value) {
                return vorn::make_error("unsupported query " + quoted +
                                        ": expected a quoted literal");
            }
            if (!schema->column(*column)) {
                return vorn::make_error("table " + *table + " has no column " + *column);
            }
            // The count is tested before AND is looked for. After two conditions a further AND is
            // therefore left unread, and the at_end check below turns it into an error.
            query.conditions.emplace_back(*column, *value);
        } while (query.conditions.size() < 2 && lex.accept("AND"));
    }
    // The semicolon may be missing, so the result is ignored. Whatever else follows, apart from
    // blanks, makes the query unsupported.
    lex.accept(";");
    if (!lex.at_end()) return vorn::make_error("unsupported query " + quoted);
    return query;
}

// True if the row belongs to the queried table and meets all conditions; a query without
// conditions takes every row of its table. The comparison is on exact text: a cell holding 7
// matches '7' but not '07', a bool matches 'true' but not 'TRUE', and hex digits must be lowercase
// without a prefix.
bool matches(const Query& query, const TableSchema& schema, const Row& row) {
    if (query.table != schema.name) return false;
    for (const auto& [column, literal] : query.conditions) {
        auto index = schema.column(column);
        // Covers a Query or Row that does not fit this schema: a missing column or cell counts as
        // no match.
        if (!index || *index >= row.size()) return false;
        auto text = sql_text(row[*index]);
        // A null cell has no text, so it differs from every literal, even the empty one.
        if (!text || *text != literal) return false;
    }
    return true;
}

}  // namespace dbclient::standin
