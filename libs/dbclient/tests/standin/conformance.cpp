/*
 * Registers two reducers and a procedure on the service: they set a keyed value in world_data,
 * store a text under its digest and read such a text back. Each decodes its arguments with
 * string_args, which the manifest calls use too, and then works through ctx.db. The reducers
 * report a refusal as the error of their Result, while the procedure encodes it in its result
 * bytes behind a false tag.
 */
#include "service.hpp"

namespace dbclient::standin {

// Reads a record of strings; the module's refusal text when the arguments do not decode.
vorn::Result<std::vector<std::string>> string_args(ByteView args, std::size_t count) {
    Reader r(args);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(read_string(r));
    read_end(r, "arguments");
    if (!r.ok()) return vorn::make_error("malformed arguments: " + to_string(*r.error()));
    return out;
}

void add_conformance_calls(Service& service) {
    service.add_reducer("world_data_set", [](CallContext& ctx) -> vorn::Result<void> {
        auto args = string_args(ctx.args, 4);
        if (!args) return vorn::make_error(args.error());
        const auto& a = *args;
        if (a[2].empty()) return vorn::make_error("key must be a non-empty string");
        // The first three arguments together identify a value, but no lookup by key is made for
        // them, so this scan is what keeps one row per triple.
        for (const Row& row : ctx.db.rows("world_data")) {
            if (row[1] == Value(a[0]) && row[2] == Value(a[1]) && row[3] == Value(a[2])) {
                // Starting from a copy keeps the row's id, by which update finds the row to
                // replace.
                Row updated = row;
                updated[4] = a[3];
                updated[5] = ctx.now_micros;
                updated[6] = identity_hex(ctx.caller);
                return ctx.db.update("world_data", std::move(updated));
            }
        }
        return ctx.db.insert("world_data", Row{ctx.db.next_id("world_data"), a[0], a[1], a[2], a[3],
                                               ctx.now_micros, identity_hex(ctx.caller)});
    });
    service.add_reducer("put_text_blob", [](CallContext& ctx) -> vorn::Result<void> {
        auto args = string_args(ctx.args, 3);
        if (!args) return vorn::make_error(args.error());
        const auto& a = *args;
        if (a[1].empty()) return vorn::make_error("sha_256 must be a non-empty string");
        // The size is counted here from the bytes of the text, not taken from the caller.
        return ctx.db.upsert("text_blobs", Row{a[1], a[2], std::uint64_t{a[2].size()},
                                               std::uint64_t{1}, ctx.now_micros});
    });
    service.add_procedure("get_text_blob", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Writer w;
        auto args = string_args(ctx.args, 1);
        if (!args) {
            write_result_tag(w, false);
            write_string(w, args.error());
            return std::move(w.bytes);
        }
        // An unknown digest is no refusal: the result is a success that holds an empty option.
        auto row = ctx.db.find("text_blobs", "sha_256", (*args)[0]);
        write_result_tag(w, true);
        write_option_tag(w, row.has_value());
        if (row) write_string(w, std::get<std::string>((*row)[1]));
        return std::move(w.bytes);
    });
}

}  // namespace dbclient::standin
